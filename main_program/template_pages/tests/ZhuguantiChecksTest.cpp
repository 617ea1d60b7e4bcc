// The checks a subjective answer area passes before it is written, over the
// two-page template of every region kind: its questions against those of the
// objective areas, and the answer-area numbers of the areas that hang
// together through shared questions.
#include "DialogTestSupport.h"
#include "SchemaFixtureModel.h"

#include "AnswerAreaChecks.h"

#include <gtest/gtest.h>

using namespace schematest;
using dialogtest::ints;

namespace {

QVariantList values(const QList<int> &numbers)
{
    QVariantList out;
    for (int n : numbers)
        out << n;
    return out;
}

} // namespace

TEST(SubjectiveQuestionReuse, OnlyObjectiveAreasHoldNumbersAgainstASubjectiveArea)
{
    PanelFixture f;
    const QModelIndex fresh = f.addFramed(0, M::Zhuguanti, {100, 1900, 1400, 300});
    // An objective area on page 2 holding the subjective question 15 (a
    // template put together by hand).
    f.addFramed(1, M::Keguanti, {600, 500, 200, 40}, {{M::ObjectQuestionMcsns, ints({15})}});
    const struct
    {
        QList<int> chosen;
        int result;
        const char *message;
    } cases[] = {
        {{}, 2, "请选择题号"},
        {{15}, 2, "题目[15]已存在于第[2]页"},
        {{3}, 2, "题目[3]已存在于第[1]页"},
        {{111}, 2, "题目[11.1]已存在于第[2]页"},
        // Page and region order decide, then the order of the choice.
        {{15, 7}, 2, "题目[7]已存在于第[2]页"},
        {{7, 4}, 2, "题目[4]已存在于第[1]页"},
        // Another subjective area or optional-question marks: no conflict.
        {{12}, 0, ""},
        {{13, 14}, 0, ""},
        {{16, 17, 18}, 0, ""},
        {{191}, 0, ""},
    };
    for (const auto &c : cases) {
        QString message;
        EXPECT_EQ(checkSubjectiveQuestionReuse(&f.model, fresh, values(c.chosen), message), c.result)
            << c.message;
        EXPECT_EQ(message, QString::fromUtf8(c.message));
    }
    // An objective area is never held against itself: the walk skips the
    // edited row whatever its type.
    QString message;
    EXPECT_EQ(checkSubjectiveQuestionReuse(&f.model, f.keguantiQ1toQ5, values({1, 2}), message), 0) << message.toStdString();
}

TEST(AnswerAreaNumbering, AreasLinkedThroughTheirQuestionsCarryDifferentNumbers)
{
    // Each case adds areas (type, page, questions, stored number) to the
    // fixture and checks a new area of page 2 with its choice and number.
    struct Added
    {
        int type, page;
        QList<int> questions;
        int number;
    };
    const struct
    {
        const char *name;
        QVector<Added> added;
        QList<int> chosen;
        int number;
        int repeated; // -1: passes
    } cases[] = {
        {"first area of question 15", {}, {15}, 1, -1},
        {"second area of question 15 numbered 2", {{M::Zhuguanti, 0, {15}, 1}}, {15}, 2, -1},
        {"second area of question 15 numbered 1 as well", {{M::Zhuguanti, 0, {15}, 1}}, {15}, 1, 1},
        // Question 12's area carries 1, the area of 13 and 14 carries 2.
        {"unlinked areas may share a number", {}, {15}, 2, -1},
        {"the area of 13 and 14 reached through 14", {}, {14}, 2, 2},
        // A{13,14} numbered 2, B{14,15} numbered 3, the new area {15}.
        {"indirectly linked, A's number", {{M::Zhuguanti, 1, {14, 15}, 3}}, {15}, 2, 2},
        {"indirectly linked, B's number", {{M::Zhuguanti, 1, {14, 15}, 3}}, {15}, 3, 3},
        {"indirectly linked, a number of its own", {{M::Zhuguanti, 1, {14, 15}, 3}}, {15}, 1, -1},
        // B{15, 3} reaches the objective area of 1-5, which takes part with 0.
        {"an objective area reached through a shared number", {{M::Zhuguanti, 0, {15, 3}, 2}}, {15}, 1, -1},
        {"an objective area meets an area stored without a number",
         {{M::Zhuguanti, 0, {15, 3}, 0}}, {15}, 1, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        PanelFixture f;
        for (const Added &a : c.added)
            f.addFramed(a.page, a.type, {100, 1900, 1400, 200},
                        {{M::ObjectQuestionMcsns, values(a.questions)}, {M::ObjectAnswerAreaNum, a.number}});
        const QModelIndex fresh = f.addFramed(1, M::Zhuguanti, {100, 2000, 1400, 200});
        const AnswerAreaConflict conflict = findAnswerAreaConflict(&f.model, fresh, values(c.chosen), c.number);
        EXPECT_EQ(conflict.found, c.repeated >= 0);
        if (c.repeated >= 0) {
            EXPECT_EQ(conflict.areaNumber, c.repeated);
            EXPECT_EQ(conflict.visited.areaNumber(), c.repeated);
            EXPECT_EQ(conflict.reached.areaNumber(), c.repeated);
        }
    }
}

TEST(AnswerAreaNumbering, AnAreaNeverMeetsItsOwnStoredRow)
{
    PanelFixture f;
    // Each stored area checked with what it holds passes, on either page.
    EXPECT_FALSE(findAnswerAreaConflict(&f.model, f.zhuguantiQ12, values({12}), 1).found);
    EXPECT_FALSE(findAnswerAreaConflict(&f.model, f.zhuguantiQ13Q14, values({13, 14}), 2).found);
    // Given the other's number while linked to it, it is refused.
    EXPECT_TRUE(findAnswerAreaConflict(&f.model, f.zhuguantiQ12, values({12, 13}), 2).found);
}

TEST(AnswerAreaNumbering, ThePanelMessageNamesBothAreasThenTheNumber)
{
    PanelFixture f;
    f.addFramed(0, M::Zhuguanti, {100, 1900, 1400, 200},
                {{M::ObjectQuestionMcsns, ints({15, 3})}, {M::ObjectAnswerAreaNum, 0}});
    const QModelIndex fresh = f.addFramed(1, M::Zhuguanti, {100, 2000, 1400, 200});

    AnswerAreaConflict conflict = findAnswerAreaConflict(&f.model, fresh, values({14}), 2);
    ASSERT_TRUE(conflict.found);
    EXPECT_EQ(answerAreaConflictMessage(&f.model, conflict),
              QStringLiteral("第2页[14]题,作答区编号[2]\n第2页[13、14]题,作答区编号[2]\n作答区编号[2]重复"));

    // The objective area shows its questions with the number 0.
    conflict = findAnswerAreaConflict(&f.model, fresh, values({15}), 1);
    ASSERT_TRUE(conflict.found);
    EXPECT_EQ(answerAreaConflictMessage(&f.model, conflict),
              QStringLiteral("第1页[15、3]题,作答区编号[0]\n第1页[1、2、3、4、5]题,作答区编号[0]\n作答区编号[0]重复"));
    EXPECT_TRUE(answerAreaConflictMessage(&f.model, AnswerAreaConflict()).isEmpty());
}
