// The subjective answer area's panel used as a user uses it: the kind
// buttons clicked, questions ticked in the picker's drop-down, an answer-area
// number chosen; what the area's row then holds, the toasts and the red
// "编号重复！" note.
#include "DialogTestSupport.h"
#include "PanelTestSupport.h"
#include "PanelWindowTest.h"
#include "SchemaFixtureModel.h"

#include "TihaoComboBox.h"
#include "ZhuguantiAttr.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using namespace schematest;
using dialogtest::ints;
using paneltest::pick;

namespace {

class SubjectivePanel : public paneltest::PanelWindowTest
{
protected:
    ZhuguantiAttr *openSubjectivePanel(const QModelIndex &region)
    {
        delete panel;
        panel = openPanel<ZhuguantiAttr>(region);
        return panel;
    }

    // Picks an entry of the answer-area number with the keyboard.
    void chooseNumber(int number)
    {
        QComboBox *box = panel->areaNumberBox();
        // On the closed list: Home for the first entry, a digit for the
        // others ("1" would run on to "10").
        if (number == 1)
            QTest::keyClick(box, Qt::Key_Home);
        else
            QTest::keyClick(box, char('0' + number));
        ASSERT_EQ(box->currentText(), QString::number(number));
    }
    QList<int> checked() const { return ints(panel->picker()->checkedValues()); }
    void set(const QModelIndex &region, int column, const QVariant &value)
    {
        f.model.setData(region.sibling(region.row(), column), value, Qt::EditRole);
    }

    ZhuguantiAttr *panel = nullptr;
};

} // namespace

TEST_F(SubjectivePanel, ShowsTheAreaWithoutSaving)
{
    openSubjectivePanel(f.zhuguantiQ13Q14);
    EXPECT_EQ(panel->size(), QSize(152, 243));
    EXPECT_TRUE(panel->requiredButton()->isChecked());
    EXPECT_FALSE(panel->optionalButton()->isChecked());
    EXPECT_EQ(panel->areaNumberBox()->currentText(), QStringLiteral("2"));
    EXPECT_EQ(checked(), QList<int>({13, 14}));
    EXPECT_EQ(panel->picker()->currentText(), QStringLiteral("13、14"));
    EXPECT_FALSE(panel->repeatLabel()->isVisible());
    EXPECT_EQ(saved->count(), 0);
    EXPECT_EQ(changes->count(), 0);

    // A newly drawn area: nothing chosen, number 1.
    const QModelIndex fresh = f.addFramed(0, M::Zhuguanti, {100, 1900, 1400, 300});
    openSubjectivePanel(fresh);
    EXPECT_EQ(panel->areaNumberBox()->currentText(), QStringLiteral("1"));
    EXPECT_TRUE(checked().isEmpty());
    EXPECT_EQ(changes->count(), 0);
}

// Loading an optional area whose number is not 1 checks "选做题" (which
// rebuilds the picker inside the load) and then sets the number: neither
// saves.
TEST_F(SubjectivePanel, AnOptionalAreaLoadsWithoutSaving)
{
    const QModelIndex area = f.addFramed(1, M::Zhuguanti, {100, 1900, 1400, 300},
                                         {{M::ObjectIsOption, 1}, {M::ObjectQuestionType, 1},
                                          {M::ObjectAnswerAreaNum, 3}, {M::ObjectQuestionMcsns, ints({20})},
                                          {M::ObjectQuestionsText, QStringLiteral("20")}});
    const QVariantList before = rowOf(area);
    openSubjectivePanel(area);
    EXPECT_TRUE(panel->optionalButton()->isChecked());
    EXPECT_EQ(panel->areaNumberBox()->currentText(), QStringLiteral("3"));
    EXPECT_EQ(checked(), QList<int>({20}));
    EXPECT_FALSE(panel->isLoading());
    EXPECT_EQ(saved->count(), 0);
    EXPECT_EQ(changes->count(), 0);
    EXPECT_TRUE(toasts().isEmpty());
    EXPECT_EQ(rowOf(area), before);

    // Loading a required area into the same panel switches back, unsaved.
    panel->setObject(&f.model, f.zhuguantiQ12);
    EXPECT_TRUE(panel->requiredButton()->isChecked());
    EXPECT_EQ(checked(), QList<int>({12}));
    EXPECT_EQ(changes->count(), 0);
}

TEST_F(SubjectivePanel, SwitchingTheKindRebuildsThePickerAndSavesNothing)
{
    // Saved by a subjective panel: required 12, optional group 1 (16-18).
    const QModelIndex area = f.addFramed(0, M::Zhuguanti, {100, 1900, 1400, 300},
                                         {{M::ObjectQuestionType, 1}, {M::ObjectAnswerAreaNum, 2},
                                          {M::ObjectQuestionMcsns, ints({12, 16, 17, 18})}});
    openSubjectivePanel(area);
    EXPECT_EQ(checked(), QList<int>({12})) << "the optional numbers are not in the required list";
    QSignalSpy required(panel->requiredButton(), &QAbstractButton::toggled);
    QSignalSpy optional(panel->optionalButton(), &QAbstractButton::toggled);

    QTest::mouseClick(panel->optionalButton(), Qt::LeftButton);
    EXPECT_EQ(required.count() + optional.count(), 2);
    EXPECT_EQ(checked(), QList<int>({16, 17, 18})) << "12 drops out of the optional list";
    EXPECT_EQ(panel->picker()->model()->rowCount(), 3) << "the three optional groups";
    EXPECT_FALSE(panel->isLoading());

    QTest::mouseClick(panel->requiredButton(), Qt::LeftButton);
    EXPECT_EQ(required.count() + optional.count(), 4);
    EXPECT_EQ(checked(), QList<int>({12}));
    EXPECT_FALSE(panel->isLoading());
    EXPECT_EQ(saved->count(), 0);
    EXPECT_EQ(changes->count(), 0);

    // An area not yet saved by a subjective panel (question_type 0) starts
    // each switch with nothing chosen, so the next change asks for numbers.
    set(area, M::ObjectQuestionType, 0);
    changes->clear();
    QTest::mouseClick(panel->optionalButton(), Qt::LeftButton);
    EXPECT_TRUE(checked().isEmpty());
    QTest::mouseClick(panel->requiredButton(), Qt::LeftButton);
    EXPECT_TRUE(checked().isEmpty());
    chooseNumber(3);
    EXPECT_EQ(toasts(), QStringList{QStringLiteral("请选择题号")});
    EXPECT_EQ(changes->count(), 0);
    EXPECT_EQ(saved->count(), 0);
}

// The kind reaches the row with the next accepted change, with everything
// else the panel shows, and nothing beyond its columns.
TEST_F(SubjectivePanel, AnAcceptedChangeWritesTheKindNumbersAndText)
{
    const QModelIndex fresh = f.addFramed(1, M::Zhuguanti, {100, 1900, 1400, 300});
    openSubjectivePanel(fresh);
    QVariantList expected = rowOf(fresh);
    QTest::mouseClick(panel->optionalButton(), Qt::LeftButton);
    pick(panel->picker(), {QStringLiteral("19")});
    EXPECT_TRUE(toasts().isEmpty()) << toasts().join('|').toStdString();
    ASSERT_EQ(saved->count(), 1);
    expected[M::ObjectQuestionType] = 1;
    expected[M::ObjectIsOption] = 1;
    expected[M::ObjectAnswerAreaNum] = 1;
    expected[M::ObjectQuestionMcsns] = ints({191, 192});
    expected[M::ObjectQuestionsText] = QStringLiteral("19.1-19.2题"); // as the dialog stores the group
    EXPECT_EQ(rowOf(fresh), expected);

    chooseNumber(4);
    EXPECT_EQ(saved->count(), 2);
    EXPECT_EQ(PanelFixture::cell(fresh, M::ObjectAnswerAreaNum).toInt(), 4);
}

TEST_F(SubjectivePanel, RefusalsToastAndWriteNothing)
{
    // Question 15 has an area numbered 1 on page 1; question 13's area (with
    // 14) is numbered 2 on page 2.
    f.addFramed(0, M::Zhuguanti, {100, 1900, 1400, 200},
                {{M::ObjectQuestionType, 1}, {M::ObjectQuestionMcsns, ints({15})}, {M::ObjectAnswerAreaNum, 1}});
    const QModelIndex fresh = f.addFramed(1, M::Zhuguanti, {100, 1900, 1400, 300});
    openSubjectivePanel(fresh);
    const QVariantList before = rowOf(fresh);

    chooseNumber(2);
    EXPECT_EQ(toasts(), QStringList{QStringLiteral("请选择题号")});
    chooseNumber(1);
    dropToasts();
    pick(panel->picker(), {QStringLiteral("15")});
    EXPECT_EQ(toasts(), QStringList{QStringLiteral("第2页[15]题,作答区编号[1]\n第1页[15]题,作答区编号[1]\n"
                                                   "作答区编号[1]重复")})
        << "the drop-down's close checks with the number shown";
    EXPECT_EQ(saved->count(), 0);
    EXPECT_EQ(rowOf(fresh), before);
}

// The red "编号重复！" shows while the last check found a repeated answer-area
// number, and only then.
TEST_F(SubjectivePanel, TheRepeatNoteFollowsTheLastCheck)
{
    const QModelIndex first = f.addFramed(0, M::Zhuguanti, {100, 1900, 1400, 200});
    const QModelIndex second = f.addFramed(1, M::Zhuguanti, {100, 1900, 1400, 300});
    openSubjectivePanel(first);
    EXPECT_FALSE(panel->repeatLabel()->isVisible());
    pick(panel->picker(), {QStringLiteral("15")});
    ASSERT_EQ(saved->count(), 1);
    EXPECT_FALSE(panel->repeatLabel()->isVisible());

    // The second area of question 15, numbered 1 as well: refused, red.
    openSubjectivePanel(second);
    EXPECT_FALSE(panel->repeatLabel()->isVisible());
    pick(panel->picker(), {QStringLiteral("15")});
    EXPECT_EQ(saved->count(), 0);
    EXPECT_TRUE(panel->repeatLabel()->isVisible());
    // Another refusal is not a repeat: the note goes.
    dropToasts();
    pick(panel->picker(), {QStringLiteral("15")}); // unticked
    EXPECT_EQ(toasts(), QStringList{QStringLiteral("请选择题号")});
    EXPECT_FALSE(panel->repeatLabel()->isVisible());
    pick(panel->picker(), {QStringLiteral("15")});
    EXPECT_TRUE(panel->repeatLabel()->isVisible());
    // Numbered 2 it is saved and the note goes.
    chooseNumber(2);
    EXPECT_EQ(saved->count(), 1);
    EXPECT_FALSE(panel->repeatLabel()->isVisible());
    EXPECT_EQ(PanelFixture::cell(second, M::ObjectAnswerAreaNum).toInt(), 2);
    EXPECT_EQ(ints(PanelFixture::cell(second, M::ObjectQuestionMcsns).toList()), QList<int>({15}));

    // Loading another area clears the note.
    chooseNumber(1);
    EXPECT_TRUE(panel->repeatLabel()->isVisible());
    panel->setObject(&f.model, f.zhuguantiQ12);
    EXPECT_FALSE(panel->repeatLabel()->isVisible());
}

TEST_F(SubjectivePanel, NumbersHeldByObjectiveAreasAreRefused)
{
    // An objective area of page 2 holds the subjective question 14 by hand.
    f.addFramed(1, M::Keguanti, {600, 500, 200, 40}, {{M::ObjectQuestionMcsns, ints({14})}});
    const QModelIndex fresh = f.addFramed(0, M::Zhuguanti, {100, 1900, 1400, 300});
    openSubjectivePanel(fresh);
    const QVariantList before = rowOf(fresh);
    pick(panel->picker(), {QStringLiteral("15"), QStringLiteral("14")});
    EXPECT_EQ(toasts(), QStringList{QStringLiteral("题目[14]已存在于第[2]页")});
    EXPECT_FALSE(panel->repeatLabel()->isVisible());
    EXPECT_EQ(rowOf(fresh), before);
    // Question 12 belongs to another subjective area: no conflict at this
    // stage, and numbered 2 it does not repeat that area's 1.
    dropToasts();
    pick(panel->picker(), {QStringLiteral("14"), QStringLiteral("12")});
    EXPECT_EQ(toasts(), QStringList{QStringLiteral("第1页[12、15]题,作答区编号[1]\n第1页[12]题,作答区编号[1]\n"
                                                   "作答区编号[1]重复")});
    chooseNumber(2);
    EXPECT_EQ(saved->count(), 1);
    EXPECT_EQ(ints(PanelFixture::cell(fresh, M::ObjectQuestionMcsns).toList()), QList<int>({12, 15}));
}
