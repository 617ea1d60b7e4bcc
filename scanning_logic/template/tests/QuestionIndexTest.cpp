// The question index of a template of another layout: leaf questions,
// virtual questions, objective item keys, optional choices, answer groups
// and the pages everything is read on.

#include "SchemaLoader.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QJsonArray>
#include <QSet>

#include <climits>

namespace {

QJsonObject q(int mcsn, int virtualMcsn, int sn, int sub, int objective, int isoption = 0, int optionno = 0,
              QJsonArray subquestions = {})
{
    return {{"mcsn", mcsn},          {"virtualMcsn", virtualMcsn}, {"sn", sn},
            {"subquestionid", sub},  {"question_code", QString::number(mcsn)},
            {"objective", objective}, {"isoption", isoption},     {"optionno", optionno},
            {"subquestions", subquestions}};
}

QJsonObject indexElement(int type, int objectId, const QList<int>& mcsns, int answerAreaNum = 0)
{
    QJsonArray list;
    for (int m : mcsns)
        list.append(m);
    return {{"type", type}, {"objectId", objectId}, {"question_mcsns", list}, {"answerAreaNum", answerAreaNum}};
}

QJsonObject indexSurface(int num, const QJsonArray& elements)
{
    return {{"surfaceNum", num}, {"elements", elements}};
}

QSharedPointer<pm::ThirdCardSchema> index(const QJsonArray& questions, const QJsonArray& surfaces)
{
    QJsonObject root{{"schema_type", "thirdcardschema"}, {"surfaces", surfaces}};
    if (!questions.isEmpty())
        root["questions"] = QJsonArray{QJsonObject{{"questions", questions}}};
    auto s = QSharedPointer<pm::ThirdCardSchema>::create();
    pm::DefaultSchemaLoader::parseThirdCardQuestions(root, s->questions, s->virtualQuestions, s->surfaces,
                                                     s->objectiveItems, s->subjectiveAreas, s->optionalAreas,
                                                     s->answerGroups);
    return s;
}

QList<int> mcsnsOf(const QList<pm::ThirdCardQuestion*>& list)
{
    QList<int> out;
    for (auto* x : list)
        out.append(x->mcsn);
    return out;
}

QList<int> surfaceNums(const QList<pm::ThirdCardSurface*>& list)
{
    QList<int> out;
    for (auto* x : list)
        out.append(x->surfaceNum);
    return out;
}

} // namespace

TEST(QuestionIndex, WithoutQuestionsOnlySurfacesAreIndexed)
{
    const auto s = index({}, {indexSurface(1, {}), indexSurface(2, {indexElement(8, 5, {1})})});
    EXPECT_TRUE(s->questions.isEmpty());
    EXPECT_TRUE(s->virtualQuestions.isEmpty());
    EXPECT_TRUE(s->answerGroups.isEmpty());
    EXPECT_EQ(s->surfaces.keys(), (QList<int>{1, 2}));
    ASSERT_TRUE(s->subjectiveAreas.contains(5));
    EXPECT_TRUE(s->subjectiveAreas[5]->questions.isEmpty()); // an unknown mcsn is left out
}

TEST(QuestionIndex, SubQuestionsReplaceTheirParentAndShareTheSmallestMcsnsVirtualQuestion)
{
    // Sub-question 12 comes first in the document; the virtual question still takes 11's values.
    const QJsonArray subs{q(12, 5, 1, 2, 0, 1, 3), q(11, 5, 1, 1, 1, 0, 0)};
    const auto s = index({q(1, 1, 1, 0, 1, 0, 0, subs), q(2, 2, 2, 0, 0)},
                         {indexSurface(1, {indexElement(8, 30, {11, 12}), indexElement(7, 31, {12, 2})})});
    EXPECT_EQ(s->questions.keys(), (QList<int>{2, 11, 12}));
    EXPECT_EQ(s->questions[12]->subquestionid, 2);
    EXPECT_EQ(s->questions[11]->question_code, "11");
    ASSERT_TRUE(s->virtualQuestions.contains(5));
    const pm::ThirdCardVirtualQuestion& vq = *s->virtualQuestions[5];
    EXPECT_EQ(mcsnsOf(vq.questions), (QList<int>{11, 12}));
    EXPECT_EQ(vq.objective, 1);
    EXPECT_EQ(vq.isoption, 0);
    EXPECT_EQ(vq.optionno, 0);
    EXPECT_EQ(s->questions[12]->virtualQuestion, &vq);
    EXPECT_FALSE(s->virtualQuestions.contains(1));
}

TEST(QuestionIndex, ObjectiveItemKeysPastTheIntRange)
{
    QJsonArray questions;
    QList<int> mcsns;
    for (int m = 1; m <= 24; ++m) {
        questions.append(q(m, m, m, 0, 0));
        mcsns.append(m);
    }
    const auto s = index(questions, {indexSurface(1, {indexElement(7, 7, mcsns.mid(0, 2))}), indexSurface(2, {indexElement(7, 9, mcsns.mid(2))})});
    ASSERT_EQ(s->objectiveItems.size(), 24);
    EXPECT_EQ(s->objectiveItems.value(7 + 100000000LL)->question->mcsn, 1);
    EXPECT_EQ(s->objectiveItems.value(7 + 2 * 100000000LL)->question->mcsn, 2);
    // The 22nd question of the second element: 9 + 22 x 10^8 does not fit an int.
    const qint64 key22 = 9 + 22 * 100000000LL;
    ASSERT_GT(key22, qint64(INT_MAX));
    ASSERT_TRUE(s->objectiveItems.contains(key22));
    const pm::ThirdCardObjectiveItem& item = *s->objectiveItems[key22];
    EXPECT_EQ(item.key, key22);
    EXPECT_EQ(item.question->mcsn, 24);
    EXPECT_EQ(item.surface->surfaceNum, 2);
    EXPECT_EQ(s->questions[24]->objectiveItem, &item);
    EXPECT_EQ(surfaceNums(s->questions[24]->surfaces), (QList<int>{2}));
    EXPECT_EQ(s->virtualQuestions[24]->objectiveItem, &item);
    EXPECT_EQ(s->surfaces[2]->questions.size(), 22);
    EXPECT_EQ(s->surfaces[2]->virtualQuestions.size(), 22);
    EXPECT_EQ(pm::objectiveItemKey(7, 1), 100000007);
}

TEST(QuestionIndex, OptionalChoicesPerQuestionOrPerSn)
{
    // Element 40: sn 3, 3, 3 -> one choice per question, by subquestionid.
    // Element 41: sn 3, 4, 3 -> one choice per sn, in ascending sn.
    const QJsonArray questions{q(21, 21, 3, 3, 1, 1, 1), q(22, 22, 3, 1, 1, 1, 1), q(23, 23, 3, 2, 1, 1, 1),
                               q(31, 31, 3, 2, 1, 1, 2), q(32, 32, 4, 1, 1, 1, 2), q(33, 33, 3, 1, 1, 1, 2)};
    const auto s = index(questions, {indexSurface(1, {indexElement(9, 40, {21, 22, 23}), indexElement(9, 41, {31, 32, 33})})});
    const pm::ThirdCardOptionalArea& a = *s->optionalAreas[40];
    EXPECT_EQ(mcsnsOf(a.questions), (QList<int>{22, 23, 21}));
    ASSERT_EQ(a.choices.size(), 3);
    EXPECT_EQ(a.choices[0].name, "mcsn22");
    EXPECT_EQ(a.choices[1].name, "mcsn23");
    EXPECT_EQ(a.choices[2].name, "mcsn21");
    EXPECT_EQ(mcsnsOf(a.choices[2].questions), (QList<int>{21}));
    const pm::ThirdCardOptionalArea& b = *s->optionalAreas[41];
    EXPECT_EQ(mcsnsOf(b.questions), (QList<int>{31, 32, 33}));
    ASSERT_EQ(b.choices.size(), 2);
    EXPECT_EQ(b.choices[0].name, "sn3");
    EXPECT_EQ(mcsnsOf(b.choices[0].questions), (QList<int>{33, 31}));
    EXPECT_EQ(b.choices[1].name, "sn4");
    EXPECT_EQ(mcsnsOf(b.choices[1].questions), (QList<int>{32}));
    EXPECT_EQ(b.surface->surfaceNum, 1);
}

TEST(QuestionIndex, AnswerGroupsLinkThroughAreasAndVirtualQuestions)
{
    // 1 and 3 share area 50 on page 1; 5 (area 51, page 2) shares virtualMcsn 1 with 1;
    // 2 is objective (no group); 4 has its own area 52; 6 has no area.
    const QJsonArray questions{q(1, 1, 1, 0, 1), q(2, 2, 2, 0, 0), q(3, 3, 3, 0, 1),
                               q(4, 4, 4, 0, 1), q(5, 1, 5, 0, 1), q(6, 6, 6, 0, 1)};
    const auto s = index(questions, {indexSurface(1, {indexElement(8, 50, {3, 1}, 1), indexElement(7, 60, {2}), indexElement(8, 52, {4}, 2)}),
                                     indexSurface(2, {indexElement(8, 51, {5}, 1)})});
    ASSERT_EQ(s->answerGroups.keys(), (QList<int>{1, 2, 3}));
    const pm::ThirdCardAnswerGroup& g1 = *s->answerGroups[1];
    EXPECT_EQ(g1.index, 1);
    // Members join through the virtual question first, then through the areas.
    EXPECT_EQ(mcsnsOf(g1.questions), (QList<int>{1, 5, 3}));
    EXPECT_EQ(g1.subjectiveAreas.size(), 2);
    EXPECT_EQ(surfaceNums(g1.surfaces), (QList<int>{1, 2}));
    EXPECT_EQ(g1.virtualQuestions.size(), 2); // virtual 1 (questions 1, 5) and 3
    EXPECT_EQ(mcsnsOf(s->answerGroups[2]->questions), (QList<int>{4}));
    EXPECT_EQ(surfaceNums(s->answerGroups[2]->surfaces), (QList<int>{1}));
    EXPECT_EQ(mcsnsOf(s->answerGroups[3]->questions), (QList<int>{6}));
    EXPECT_TRUE(s->answerGroups[3]->surfaces.isEmpty());
    EXPECT_EQ(s->questions[2]->answerGroup, nullptr);

    EXPECT_EQ(s->subjectiveAreas[50]->answerGroup, &g1);
    EXPECT_EQ(s->subjectiveAreas[51]->answerGroup, &g1);
    EXPECT_EQ(s->questions[3]->subjectiveAreas.size(), 1);
    EXPECT_EQ(surfaceNums(s->questions[5]->surfaces), (QList<int>{1, 2}));
    EXPECT_EQ(surfaceNums(s->questions[2]->surfaces), (QList<int>{1}));
    EXPECT_EQ(s->virtualQuestions[1]->answerGroup, &g1);
    EXPECT_EQ(surfaceNums(s->virtualQuestions[1]->surfaces), (QList<int>{1, 2}));

    const pm::ThirdCardSurface& page1 = *s->surfaces[1];
    EXPECT_EQ(mcsnsOf(page1.questions), (QList<int>{1, 2, 3, 4, 5}));
    EXPECT_EQ(page1.subjectiveAreas.size(), 2);
    EXPECT_EQ(page1.answerGroups.size(), 2);
    EXPECT_EQ(mcsnsOf(s->surfaces[2]->questions), (QList<int>{1, 3, 5}));
    EXPECT_EQ(s->surfaces[2]->answerGroups.size(), 1);
}

TEST(QuestionIndex, BrokenReferencesAreDroppedNotFollowed)
{
    // Area and objective element name unknown questions; an objective question
    // no element names; a repeated surface number.
    const QJsonArray questions{q(1, 1, 1, 0, 0), q(2, 2, 2, 0, 1)};
    const auto s = index(questions, {indexSurface(1, {indexElement(7, 70, {99, 1})}), indexSurface(1, {indexElement(8, 71, {98, 2})})});
    ASSERT_EQ(s->surfaces.size(), 1);
    EXPECT_EQ(s->objectiveItems.keys(), (QList<qint64>{70 + 2 * 100000000LL}));
    EXPECT_EQ(mcsnsOf(s->subjectiveAreas[71]->questions), (QList<int>{2}));
    EXPECT_EQ(s->subjectiveAreas[71]->surface, s->surfaces[1].data());
    EXPECT_EQ(mcsnsOf(s->surfaces[1]->questions), (QList<int>{1, 2}));
}

// 1,000 subjective areas on 1,000 pages, each naming the same 1,000
// questions: a text of a million question numbers is indexed in time that
// follows its length (it took minutes when every join searched the group
// and every member walked every area again). One group holds every question
// once, every area once, every page once.
TEST(QuestionIndex, ManyAreasNamingTheSameQuestionsAreIndexedInOnePass)
{
    const int n = 1000;
    QJsonArray questions;
    QList<int> all;
    for (int m = 1; m <= n; ++m) {
        questions.append(q(m, m, m, 0, 1));
        all.append(m);
    }
    QJsonArray surfaces;
    for (int a = 1; a <= n; ++a)
        surfaces.append(indexSurface(a, {indexElement(8, a, all)}));
    QElapsedTimer clock;
    clock.start();
    const auto s = index(questions, surfaces);
    const qint64 ms = clock.elapsed();
    // Generous for a loaded machine and the sanitizer build: one pass over
    // the text takes well under a second.
    EXPECT_LT(ms, 60000);

    ASSERT_EQ(s->answerGroups.size(), 1);
    const pm::ThirdCardAnswerGroup& group = *s->answerGroups.first();
    EXPECT_EQ(group.questions.size(), n);
    EXPECT_EQ(QSet<pm::ThirdCardQuestion*>(group.questions.begin(), group.questions.end()).size(), n);
    EXPECT_EQ(group.subjectiveAreas.size(), n);
    EXPECT_EQ(group.surfaces.size(), n);
    EXPECT_EQ(group.virtualQuestions.size(), n);
    EXPECT_EQ(s->questions[500]->subjectiveAreas.size(), n);
    EXPECT_EQ(s->questions[500]->surfaces.size(), n);
    EXPECT_EQ(s->surfaces[7]->answerGroups.size(), 1);
    EXPECT_EQ(s->surfaces[7]->questions.size(), n);
}

// An optional element naming many questions of many sn values: one choice
// per sn in ascending order, each with its questions by sn then sub-question.
TEST(QuestionIndex, OptionalChoicesOfManySnValues)
{
    QJsonArray questions;
    QList<int> listed;
    for (int m = 1; m <= 600; ++m) {
        questions.append(q(m, m, 300 - (m - 1) / 2, m % 2, 0));
        listed.prepend(m);
    }
    const auto s = index(questions, {indexSurface(1, {indexElement(9, 90, listed)})});
    const pm::ThirdCardOptionalArea& area = *s->optionalAreas[90];
    EXPECT_EQ(mcsnsOf(area.questions), listed);
    ASSERT_EQ(area.choices.size(), 300);
    EXPECT_EQ(area.choices.first().name, QStringLiteral("sn1"));
    EXPECT_EQ(mcsnsOf(area.choices.first().questions), (QList<int>{600, 599}));
    EXPECT_EQ(area.choices.last().name, QStringLiteral("sn300"));
    EXPECT_EQ(mcsnsOf(area.choices.last().questions), (QList<int>{2, 1}));
}
