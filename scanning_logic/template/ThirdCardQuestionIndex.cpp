// The question index of a template of another layout.
#include "template/SchemaLoader.h"
#include "template/ThirdCardJson.h"

#include <QJsonArray>
#include <QJsonValue>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <limits>

namespace pm {

namespace {

using thirdcard::jint;


QSharedPointer<ThirdCardQuestion> readQuestion(const QJsonObject &o)
{
    auto q = QSharedPointer<ThirdCardQuestion>::create();
    q->virtualMcsn = jint(o.value(QLatin1String("virtualMcsn")));
    q->mcsn = jint(o.value(QLatin1String("mcsn")));
    q->sn = jint(o.value(QLatin1String("sn")));
    q->subquestionid = jint(o.value(QLatin1String("subquestionid")));
    q->question_code = o.value(QLatin1String("question_code")).toString();
    q->objective = jint(o.value(QLatin1String("objective")));
    q->optionno = jint(o.value(QLatin1String("optionno")));
    q->isoption = jint(o.value(QLatin1String("isoption")));
    return q;
}

bool bySnThenSub(const ThirdCardQuestion *a, const ThirdCardQuestion *b)
{
    if (a->sn != b->sn)
        return a->sn < b->sn;
    return a->subquestionid < b->subquestionid;
}

} // namespace

void DefaultSchemaLoader::parseThirdCardQuestions(
    const QJsonObject &root, QMap<int, QSharedPointer<ThirdCardQuestion>> &questions,
    QMap<int, QSharedPointer<ThirdCardVirtualQuestion>> &virtualQuestions,
    QMap<int, QSharedPointer<ThirdCardSurface>> &surfaces,
    QMap<qint64, QSharedPointer<ThirdCardObjectiveItem>> &objectiveItems,
    QMap<int, QSharedPointer<ThirdCardSubjectiveArea>> &subjectiveAreas,
    QMap<int, QSharedPointer<ThirdCardOptionalArea>> &optionalAreas,
    QMap<int, QSharedPointer<ThirdCardAnswerGroup>> &answerGroups)
{
    // 1. Leaf questions: a question with sub-questions is indexed by its
    // sub-questions only.
    for (const QJsonValue &section : root.value(QLatin1String("questions")).toArray()) {
        for (const QJsonValue &qv : section.toObject().value(QLatin1String("questions")).toArray()) {
            const QJsonObject qo = qv.toObject();
            const QJsonArray subs = qo.value(QLatin1String("subquestions")).toArray();
            if (subs.isEmpty()) {
                auto q = readQuestion(qo);
                questions.insert(q->mcsn, q);
                continue;
            }
            for (const QJsonValue &sv : subs) {
                auto q = readQuestion(sv.toObject());
                questions.insert(q->mcsn, q);
            }
        }
    }

    // 2. Virtual questions, from the question with the smallest mcsn.
    for (const auto &q : qAsConst(questions)) {
        auto vq = virtualQuestions.value(q->virtualMcsn);
        if (!vq) {
            vq = QSharedPointer<ThirdCardVirtualQuestion>::create();
            vq->virtualMcsn = q->virtualMcsn;
            vq->objective = q->objective;
            vq->isoption = q->isoption;
            vq->optionno = q->optionno;
            virtualQuestions.insert(vq->virtualMcsn, vq);
        }
        vq->questions.append(q.data());
        q->virtualQuestion = vq.data();
    }

    // The questions a "question_mcsns" list names; numbers naming no
    // question are left out.
    auto named = [&questions](const QJsonArray &mcsns) {
        QList<ThirdCardQuestion *> list;
        for (const QJsonValue &v : mcsns)
            if (ThirdCardQuestion *q = questions.value(jint(v)).data())
                list.append(q);
        return list;
    };

    // 3. Surfaces and the elements that name questions.
    for (const QJsonValue &sv : root.value(QLatin1String("surfaces")).toArray()) {
        const QJsonObject so = sv.toObject();
        const int surfaceNum = jint(so.value(QLatin1String("surfaceNum")));
        // A repeated surface number shares the record: elements already tied
        // to it keep a valid page.
        auto surface = surfaces.value(surfaceNum);
        if (!surface) {
            surface = QSharedPointer<ThirdCardSurface>::create();
            surface->surfaceNum = surfaceNum;
            surfaces.insert(surfaceNum, surface);
        }
        for (const QJsonValue &ev : so.value(QLatin1String("elements")).toArray()) {
            const QJsonObject eo = ev.toObject();
            const int type = jint(eo.value(QLatin1String("type")));
            const int objectId = jint(eo.value(QLatin1String("objectId")));
            const QJsonArray mcsns = eo.value(QLatin1String("question_mcsns")).toArray();
            if (type == 8) {
                auto area = QSharedPointer<ThirdCardSubjectiveArea>::create();
                area->questions = named(mcsns);
                area->answerAreaNum = jint(eo.value(QLatin1String("answerAreaNum")));
                area->objectId = objectId;
                area->surface = surface.data();
                subjectiveAreas.insert(objectId, area);
            } else if (type == 7) {
                for (int i = 1; i <= mcsns.size(); ++i) {
                    ThirdCardQuestion *q = questions.value(jint(mcsns.at(i - 1))).data();
                    if (!q)
                        continue;
                    auto item = QSharedPointer<ThirdCardObjectiveItem>::create();
                    item->question = q;
                    item->surface = surface.data();
                    item->key = objectiveItemKey(objectId, i);
                    // An item replaced under the same key must not stay linked.
                    if (auto old = objectiveItems.value(item->key))
                        if (old->question && old->question->objectiveItem == old.data())
                            old->question->objectiveItem = nullptr;
                    q->objectiveItem = item.data();
                    objectiveItems.insert(item->key, item);
                }
            } else if (type == 9) {
                auto area = QSharedPointer<ThirdCardOptionalArea>::create();
                area->objectId = objectId;
                area->surface = surface.data();
                // 4. Choices: one per question when they share one sn, else
                // one per sn (the questions of each sn in list order).
                const QList<ThirdCardQuestion *> listed = named(mcsns);
                QMap<int, QList<ThirdCardQuestion *>> bySn;
                for (ThirdCardQuestion *q : listed)
                    bySn[q->sn].append(q);
                if (bySn.size() <= 1) {
                    QList<ThirdCardQuestion *> sorted = listed;
                    std::stable_sort(sorted.begin(), sorted.end(), bySnThenSub);
                    area->questions = sorted;
                    for (ThirdCardQuestion *q : sorted)
                        area->choices.append({{q}, QStringLiteral("mcsn") + QString::number(q->mcsn)});
                } else {
                    area->questions = listed;
                    for (auto it = bySn.begin(); it != bySn.end(); ++it) {
                        ThirdCardOptionalChoice choice;
                        choice.questions = it.value();
                        std::stable_sort(choice.questions.begin(), choice.questions.end(), bySnThenSub);
                        choice.name = QStringLiteral("sn") + QString::number(it.key());
                        area->choices.append(choice);
                    }
                }
                optionalAreas.insert(objectId, area);
            }
        }
    }

    // 5.1 Questions learn their subjective areas.
    for (const auto &area : qAsConst(subjectiveAreas))
        for (ThirdCardQuestion *q : qAsConst(area->questions))
            q->subjectiveAreas.append(area.data());

    // 5.2 Answer groups: from each ungrouped question answered in areas,
    // everything reachable through shared virtual questions and areas. Each
    // virtual question and each area is walked once for the whole index, so
    // the work follows the size of the template, not the product of its
    // questions and areas.
    QSet<const ThirdCardVirtualQuestion *> walkedVirtual;
    QSet<const ThirdCardSubjectiveArea *> walkedAreas;
    for (const auto &q : qAsConst(questions)) {
        if (q->objective != 1 || q->answerGroup)
            continue;
        auto group = QSharedPointer<ThirdCardAnswerGroup>::create();
        group->index = answerGroups.size() + 1;
        group->questions.append(q.data());
        q->answerGroup = group.data();
        answerGroups.insert(group->index, group);
        // A question reached here joins this group: what it reaches is
        // reachable from the group's first question, so no earlier group
        // holds it.
        auto join = [&group](ThirdCardQuestion *x) {
            if (x->answerGroup != group.data()) {
                group->questions.append(x);
                x->answerGroup = group.data();
            }
        };
        for (int i = 0; i < group->questions.size(); ++i) {
            ThirdCardQuestion *member = group->questions.at(i);
            ThirdCardVirtualQuestion *vq = member->virtualQuestion;
            if (vq && !walkedVirtual.contains(vq)) {
                walkedVirtual.insert(vq);
                for (ThirdCardQuestion *x : qAsConst(vq->questions))
                    join(x);
            }
            for (ThirdCardSubjectiveArea *area : qAsConst(member->subjectiveAreas)) {
                if (walkedAreas.contains(area))
                    continue;
                walkedAreas.insert(area);
                for (ThirdCardQuestion *x : qAsConst(area->questions))
                    join(x);
            }
        }
    }

    // 5.3 Areas join the group of their first question and their page (each
    // area is visited once, so it is appended once).
    for (const auto &area : qAsConst(subjectiveAreas)) {
        if (!area->questions.isEmpty())
            area->answerGroup = area->questions.first()->answerGroup;
        if (area->answerGroup)
            area->answerGroup->subjectiveAreas.append(area.data());
        if (area->surface)
            area->surface->subjectiveAreas.append(area.data());
    }

    // 5.4 Virtual questions answered in areas join their group (once each,
    // likewise).
    for (const auto &vq : qAsConst(virtualQuestions)) {
        ThirdCardQuestion *first = vq->questions.isEmpty() ? nullptr : vq->questions.first();
        if (first && first->objective == 1 && first->answerGroup) {
            vq->answerGroup = first->answerGroup;
            vq->answerGroup->virtualQuestions.append(vq.data());
        }
    }

    // 5.5 Groups are read on the pages of their areas, each page once.
    for (const auto &group : qAsConst(answerGroups)) {
        QSet<const ThirdCardSurface *> seen;
        for (ThirdCardSubjectiveArea *area : qAsConst(group->subjectiveAreas)) {
            if (area->surface && !seen.contains(area->surface)) {
                seen.insert(area->surface);
                group->surfaces.append(area->surface);
            }
        }
        for (ThirdCardSurface *surface : qAsConst(group->surfaces))
            surface->answerGroups.append(group.data());
    }

    // 5.6 Questions are read on the pages of their group or objective item.
    for (const auto &q : qAsConst(questions)) {
        if (q->objective == 1) {
            if (q->answerGroup)
                q->surfaces = q->answerGroup->surfaces;
        } else if (q->objectiveItem && q->objectiveItem->surface) {
            q->surfaces = {q->objectiveItem->surface};
        }
        for (ThirdCardSurface *surface : qAsConst(q->surfaces))
            surface->questions.append(q.data());
    }

    // 5.7 Virtual questions likewise.
    for (const auto &vq : qAsConst(virtualQuestions)) {
        ThirdCardQuestion *first = vq->questions.isEmpty() ? nullptr : vq->questions.first();
        if (!first)
            continue;
        if (first->objective == 1) {
            vq->answerGroup = first->answerGroup;
            if (vq->answerGroup)
                vq->surfaces = vq->answerGroup->surfaces;
        } else {
            vq->objectiveItem = first->objectiveItem;
            if (vq->objectiveItem && vq->objectiveItem->surface)
                vq->surfaces = {vq->objectiveItem->surface};
        }
        for (ThirdCardSurface *surface : qAsConst(vq->surfaces))
            surface->virtualQuestions.append(vq.data());
    }
}

} // namespace pm
