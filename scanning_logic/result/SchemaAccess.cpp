/*
 * Answers what a schema holds about its card when the concrete schema type is known only at run
 * time: each public function tries dynamic casts and has a fallback for a schema that is none of
 * the expected types. A card is then converted from the template's JSON text, while pages and
 * lookups come back as empty objects, never as null pointers. Results are copies; a lookup built
 * here flattens the template's linked questions, areas and groups into plain values.
 */
#include "result/SchemaAccess.h"

#include "QLNJsonHelper.h"

namespace pm {

QLNFMarkCardStruct norvelCardOf(const SchemaBase &schema)
{
    // The loader has converted the card already; a template made elsewhere
    // is converted from its text.
    if (const auto *norvel = dynamic_cast<const NorvelSchema *>(&schema); norvel && !norvel->card.surfaces.empty())
        return norvel->card;
    // Also reached by a NorvelSchema whose card has no surfaces. This result isn't stored in the
    // schema, so each such call parses the text again.
    QLNFMarkCardStruct card;
    QLNJsonHelper().JsonToMarkCardStruct(schema.templateJson, card);
    return card;
}

std::shared_ptr<const std::vector<marlet::schema::SchemaPage>> thirdCardPagesOf(const SchemaBase &schema)
{
    if (const auto *third = dynamic_cast<const ThirdCardSchema *>(&schema))
        return std::make_shared<const std::vector<marlet::schema::SchemaPage>>(third->pages);
    return std::make_shared<const std::vector<marlet::schema::SchemaPage>>();
}

namespace {

// A null question gives a default-constructed ref, so refsOf keeps positions: three questions with
// a null second one still give three refs.
ThirdCardQuestionRef refOf(const ThirdCardQuestion *q)
{
    ThirdCardQuestionRef r;
    if (q != nullptr) {
        r.virtualMcsn = q->virtualMcsn;
        r.mcsn = q->mcsn;
        r.question_code = q->question_code;
    }
    return r;
}

QVector<ThirdCardQuestionRef> refsOf(const QList<ThirdCardQuestion *> &questions)
{
    QVector<ThirdCardQuestionRef> out;
    for (const ThirdCardQuestion *q : questions)
        out.append(refOf(q));
    return out;
}

// The lookups of a loaded template, from its question index.
ThirdCardLookup lookupOf(const ThirdCardSchema &schema)
{
    ThirdCardLookup l;
    l.objectIdByElementId = schema.objectIdByElementId;
    // An item without a question gets no entry at all, unlike the null questions in refsOf.
    for (auto it = schema.objectiveItems.constBegin(); it != schema.objectiveItems.constEnd(); ++it)
        if (it.value() && it.value()->question)
            l.objectiveItems.insert(it.key(), refOf(it.value()->question));
    for (const auto &area : schema.optionalAreas) {
        if (!area)
            continue;
        ThirdCardOptionalAreaRef ref;
        ref.objectId = area->objectId;
        ref.questions = refsOf(area->questions);
        for (const ThirdCardOptionalChoice &choice : area->choices)
            ref.choices.append(refsOf(choice.questions));
        l.optionalAreas.insert(area->objectId, ref);
    }
    for (const auto &area : schema.subjectiveAreas) {
        if (!area)
            continue;
        ThirdCardSubjectiveAreaRef ref;
        ref.answerAreaNum = area->answerAreaNum;
        // Group data is repeated in each area of the group: with three areas in one group, each
        // gets groupAreaCount 3 and the same lists. An area without a group keeps the ref's
        // defaults.
        if (const ThirdCardAnswerGroup *group = area->answerGroup) {
            ref.groupIndex = group->index;
            ref.groupAreaCount = group->subjectiveAreas.size();
            for (const ThirdCardVirtualQuestion *v : group->virtualQuestions)
                ref.virtualMcsns.append(v->virtualMcsn);
            for (const ThirdCardQuestion *q : group->questions)
                ref.mcsns.append(q->mcsn);
            for (const ThirdCardSurface *s : group->surfaces)
                ref.surfaceNums.append(s->surfaceNum);
        }
        l.subjectiveAreas.insert(area->objectId, ref);
    }
    return l;
}

} // namespace

QSharedPointer<const ThirdCardLookup> thirdCardLookupOf(const SchemaBase &schema)
{
    // This type carries its lookup ready-made, so nothing is derived from a question index.
    if (const auto *built = dynamic_cast<const BuiltThirdCardSchema *>(&schema))
        return QSharedPointer<const ThirdCardLookup>::create(built->lookup);
    if (const auto *third = dynamic_cast<const ThirdCardSchema *>(&schema))
        return QSharedPointer<const ThirdCardLookup>::create(lookupOf(*third));
    return QSharedPointer<const ThirdCardLookup>::create();
}

} // namespace pm
