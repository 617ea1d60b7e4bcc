// The panels' question-number models (objective and subjective trees, the
// optional groups) and the picker that shows them: ticks by mouse and Space,
// parents and children kept consistent, the field following every tick, and
// one end-of-choice signal per closed drop-down.
#include "DialogTestSupport.h"
#include "PanelTestSupport.h"
#include "SchemaFixtureModel.h"

#include "ObjAttrEditor.h"
#include "TihaoComboBox.h"
#include "WaitUntil.h"

#include <QLineEdit>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace schematest;

namespace {

// One line per item, depth first: indentation, text, check state (" ", "~",
// "x", or "-" when not checkable) and the numbers the item stands for.
QStringList dump(const QAbstractItemModel *m, const QModelIndex &parent = {}, int depth = 0)
{
    QStringList lines;
    for (int r = 0; r < m->rowCount(parent); ++r) {
        // Only column 0 is read and followed down, so further columns would not show in the dump.
        const QModelIndex i = m->index(r, 0, parent);
        QString state = QStringLiteral("-");
        // The flag decides, not the state: an item that can't be ticked prints "-" even if it
        // holds a state, which keeps it apart from an unticked one.
        if (i.flags() & Qt::ItemIsUserCheckable) {
            const int s = i.data(Qt::CheckStateRole).toInt();
            state = s == Qt::Checked ? QStringLiteral("x") : s == Qt::PartiallyChecked ? QStringLiteral("~")
                                                                                        : QStringLiteral(" ");
        }
        QStringList numbers;
        // An item without numbers of its own gives an empty list and gets no tail, as "  11[~]"
        // does, while its sub-question gives "    11.1[x] 111".
        for (const QVariant &v : i.data(Qt::UserRole).toList())
            numbers << QString::number(v.toInt());
        QString line = QString(depth * 2, QLatin1Char(' ')) + i.data(Qt::DisplayRole).toString() + QLatin1Char('[')
                       + state + QLatin1Char(']');
        if (!numbers.isEmpty())
            line += QLatin1Char(' ') + numbers.join(QLatin1Char(','));
        lines << line;
        // Children follow their parent directly, two spaces deeper, so comparing the lines checks
        // order and nesting as well as texts.
        lines += dump(m, i, depth + 1);
    }
    return lines;
}

// The dump expected of the fixture's objective tree: one section, questions 1 to 10, and 11 with
// two sub-questions. The arguments are the numbers to show as "x" and "~"; the parent goes by 11,
// its sub-questions by 111 and 112. A number outside these adds no line.
QStringList objectiveLines(std::initializer_list<int> checked, std::initializer_list<int> partly)
{
    // A number in both lists counts as checked, since that list is searched first.
    auto state = [&](int n) {
        for (int c : checked)
            if (c == n)
                return QStringLiteral("x");
        for (int p : partly)
            if (p == n)
                return QStringLiteral("~");
        return QStringLiteral(" ");
    };
    QStringList lines{QStringLiteral("选择题[-]")};
    // arg() fills both places of %1, so n = 3 when checked gives "  3[x] 3".
    for (int n = 1; n <= 10; ++n)
        lines << QStringLiteral("  %1[%2] %1").arg(n).arg(state(n));
    // 11 has no number behind its brackets because only its sub-questions stand for numbers.
    lines << QStringLiteral("  11[%1]").arg(state(11)) << QStringLiteral("    11.1[%1] 111").arg(state(111))
          << QStringLiteral("    11.2[%1] 112").arg(state(112));
    return lines;
}

} // namespace

// Builds the three kinds of model from one template and compares their full dumps. The fixture's
// question 11 mixes kinds: 11.1 and 11.2 appear in the objective tree, 11.3 in the subjective one,
// and 11 itself in both.
TEST(QuestionModels, TreesAndGroupsOfTheSharedTemplate)
{
    PanelFixture f;
    const struct
    {
        const char *what;
        std::function<QStandardItemModel *(const SchemaModel *, const QVariantList &)> build;
        // The numbers ticked from the start. Those the tree doesn't hold, such as 999, must
        // neither add a line nor change one.
        QVariantList chosen;
        QStringList lines;
    } cases[] = {
        {"objective, nothing chosen", ObjAttrEditor::objectiveQuestionModel, {}, objectiveLines({}, {})},
        // Two of the three sub-questions of 11 (the third is subjective):
        // partly; unknown numbers show nowhere.
        {"objective, 2 of 11's 3 chosen", ObjAttrEditor::objectiveQuestionModel, ints({3, 111, 112, 999, 12}),
         objectiveLines({3, 111, 112}, {11})},
        {"objective, one sub-question", ObjAttrEditor::objectiveQuestionModel, ints({112}),
         objectiveLines({112}, {11})},
        {"subjective", ObjAttrEditor::subjectiveQuestionModel, ints({113, 14}),
         {QStringLiteral("选择题[-]"), QStringLiteral("  11[~]"), QStringLiteral("    11.3[x] 113"),
          QStringLiteral("解答题[-]"), QStringLiteral("  12[ ] 12"), QStringLiteral("  13[ ] 13"),
          QStringLiteral("  14[x] 14"), QStringLiteral("  15[ ] 15")}},
        // A group is checked only when all its numbers are chosen.
        {"optional", ObjAttrEditor::optionalQuestionModel, ints({16, 17, 191, 192, 5}),
         {QStringLiteral("16-18[ ] 16,17,18"), QStringLiteral("19[x] 191,192"), QStringLiteral("20[ ] 20")}},
    };
    for (const auto &c : cases) {
        // The caller owns the model it gets, and the check below that it has no QObject parent
        // guards this: a parent would delete it a second time.
        std::unique_ptr<QStandardItemModel> m(c.build(&f.model, c.chosen));
        EXPECT_EQ(dump(m.get()), c.lines) << c.what;
        // The qualified call asks for the QObject owner; the item model's own parent() takes an
        // index.
        EXPECT_EQ(m->QObject::parent(), nullptr) << c.what;
        // Nothing is selectable: the items are only checked.
        std::function<void(const QModelIndex &)> noneSelectable = [&](const QModelIndex &parent) {
            // The lambda calls itself for each item's children, which is why it is held in a
            // std::function declared with its type and captured by reference.
            for (int r = 0; r < m->rowCount(parent); ++r) {
                const QModelIndex i = m->index(r, 0, parent);
                EXPECT_FALSE(i.flags() & Qt::ItemIsSelectable) << c.what << ": " << i.data().toString().toStdString();
                noneSelectable(i);
            }
        };
        noneSelectable(QModelIndex());
    }
}

// Small templates, each for one rule of the builders. Questions with the same optionNo share one
// row, labelled "3-5" for a run and "3、5" when there is a gap, sorted even if given as 5, 3. With
// objectiveStem 0 a question goes to the objective tree, and a section left without questions has
// no row at all.
TEST(QuestionModels, StructuresOfEachShape)
{
    const struct
    {
        const char *what;
        // The JSON is the bare array of questions; the section's name comes back as the "s[-]"
        // line of the trees, while the optional groups have no section line.
        const char *questions; // one section "s"
        std::function<QStandardItemModel *(const SchemaModel *, const QVariantList &)> build;
        QVariantList chosen;
        QStringList lines;
    } cases[] = {
        {"optional run", R"([{"mcsn":3,"sn":3,"objectiveStem":1,"isOption":1,"optionNo":1},
                             {"mcsn":4,"sn":4,"objectiveStem":1,"isOption":1,"optionNo":1},
                             {"mcsn":5,"sn":5,"objectiveStem":1,"isOption":1,"optionNo":1}])",
         ObjAttrEditor::optionalQuestionModel, ints({3, 4, 5}), {QStringLiteral("3-5[x] 3,4,5")}},
        {"optional gap, given out of order", R"([{"mcsn":5,"sn":5,"objectiveStem":1,"isOption":1,"optionNo":2},
                             {"mcsn":3,"sn":3,"objectiveStem":1,"isOption":1,"optionNo":2}])",
         ObjAttrEditor::optionalQuestionModel, ints({5}), {QStringLiteral("3、5[ ] 3,5")}},
        {"optional single, groups in ascending order", R"([{"mcsn":8,"sn":8,"objectiveStem":1,"isOption":1,"optionNo":9},
                             {"mcsn":7,"sn":7,"objectiveStem":1,"isOption":1,"optionNo":4}])",
         ObjAttrEditor::optionalQuestionModel, ints({7}), {QStringLiteral("7[x] 7"), QStringLiteral("8[ ] 8")}},
        // A question whose sub-questions are all of the other kind stands for itself.
        {"leaf in place of its sub-questions", R"([{"mcsn":4,"sn":4,"objectiveStem":0,"isOption":0,"childrens":[
                             {"mcsn":41,"sn":4,"subQuestionID":1,"objectiveStem":1,"isOption":0}]}])",
         ObjAttrEditor::objectiveQuestionModel, ints({4}), {QStringLiteral("s[-]"), QStringLiteral("  4[x] 4")}},
        {"all sub-questions chosen", R"([{"mcsn":4,"sn":4,"objectiveStem":0,"isOption":0,"childrens":[
                             {"mcsn":41,"sn":4,"subQuestionID":1,"objectiveStem":0,"isOption":0},
                             {"mcsn":42,"sn":4,"subQuestionID":2,"objectiveStem":0,"isOption":0}]}])",
         ObjAttrEditor::objectiveQuestionModel, ints({41, 42}),
         {QStringLiteral("s[-]"), QStringLiteral("  4[x]"), QStringLiteral("    4.1[x] 41"), QStringLiteral("    4.2[x] 42")}},
        {"section without a qualifying question", R"([{"mcsn":4,"sn":4,"objectiveStem":1,"isOption":0}])",
         ObjAttrEditor::objectiveQuestionModel, {}, {}},
        {"empty structure", "[]", ObjAttrEditor::subjectiveQuestionModel, {}, {}},
        {"empty structure, groups", "[]", ObjAttrEditor::optionalQuestionModel, {}, {}},
    };
    for (const auto &c : cases) {
        // Declared before the built model and so destroyed after it, in each round anew.
        SchemaModel model;
        loadQuestions(model, c.questions);
        std::unique_ptr<QStandardItemModel> m(c.build(&model, c.chosen));
        EXPECT_EQ(dump(m.get()), c.lines) << c.what;
    }
    // Without a template the builder still returns a model, an empty one, so callers can use the
    // result without a null check.
    std::unique_ptr<QStandardItemModel> none(ObjAttrEditor::objectiveQuestionModel(nullptr, {}));
    EXPECT_EQ(none->rowCount(), 0);
}

namespace {

// A picker in a shown window, over the fixture's objective tree with question 1 ticked. Each test
// starts from this state, so "1" leads the field's text until a test changes it or sets another
// model.
class QuestionPicker : public ::testing::Test
{
protected:
    void SetUp() override
    {
        window = std::make_unique<QWidget>();
        window->resize(400, 600);
        // The window owns the picker as its parent; the fixture keeps a plain pointer that is
        // valid until the window is reset.
        picker = new TihaoComboBox(window.get());
        picker->setGeometry(10, 10, 200, 30);
        window->show();
        questions.reset(ObjAttrEditor::objectiveQuestionModel(&f.model, ints({1})));
        picker->setQuestionModel(questions.get());
        // The spy comes after the model is set, so the counts in the tests start from zero
        // whatever the set-up sent.
        completed = std::make_unique<QSignalSpy>(picker, &TihaoComboBox::selectQuestionCompleted);
    }
    // The order matters: the drop-down is closed while the picker lives, then the window takes the
    // picker with it. Left to the members' destruction, which runs in reverse order of
    // declaration, the question model would go before the picker that shows it.
    void TearDown() override
    {
        picker->hidePopup();
        window.reset();
    }

    // Searches the model the picker has now, so it follows a later setQuestionModel().
    QModelIndex find(const QString &text) const { return paneltest::findItem(picker->model(), text); }

    // A failed ASSERT in clickItem() ends only that helper; the test goes on and its own checks
    // then fail too.
    void click(const QString &text, Qt::MouseButton button = Qt::LeftButton, bool onCheckBox = false)
    {
        paneltest::clickItem(picker, text, button, onCheckBox);
    }

    // An unknown text or an item without a check state also reads as 0, which is Qt::Unchecked.
    // Where that difference counts, test the index or the data for validity instead.
    int state(const QString &text) const { return find(text).data(Qt::CheckStateRole).toInt(); }

    PanelFixture f;
    std::unique_ptr<QWidget> window;
    TihaoComboBox *picker = nullptr;
    std::unique_ptr<QStandardItemModel> questions;
    std::unique_ptr<QSignalSpy> completed;
};

} // namespace

TEST_F(QuestionPicker, ModelSetShowsTheCheckedItemsAndNoCurrentItem)
{
    // A combo box normally makes a row current when it is given a model. Here there must be none,
    // since the field shows the ticked items and not a current row.
    EXPECT_EQ(picker->currentIndex(), -1);
    EXPECT_EQ(picker->currentText(), QStringLiteral("1"));
    EXPECT_EQ(picker->field()->toolTip(), QStringLiteral("1"));
    EXPECT_EQ(dialogtest::ints(picker->checkedValues()), QList<int>({1}));
    EXPECT_TRUE(picker->field()->isReadOnly());
    // Every branch is open.
    EXPECT_TRUE(picker->treeView()->isExpanded(find(QStringLiteral("选择题"))));
    EXPECT_TRUE(picker->treeView()->isExpanded(find(QStringLiteral("11"))));

    std::unique_ptr<QStandardItemModel> other(ObjAttrEditor::objectiveQuestionModel(&f.model, ints({2, 111, 112})));
    picker->setQuestionModel(other.get());
    EXPECT_EQ(picker->currentIndex(), -1);
    // The field lists the texts of ticked items in tree order and checkedValues() their numbers,
    // so 11.1 in the one is 111 in the other. The partly checked 11 is in neither.
    EXPECT_EQ(picker->currentText(), QStringLiteral("2、11.1、11.2"));
    EXPECT_EQ(picker->field()->toolTip(), picker->currentText());
    EXPECT_EQ(dialogtest::ints(picker->checkedValues()), QList<int>({2, 111, 112}));
    // A text given afterwards shows until the checks are read again; the
    // chosen numbers do not follow it.
    picker->setCurrentText(QStringLiteral("2题"));
    EXPECT_EQ(picker->currentText(), QStringLiteral("2题"));
    EXPECT_EQ(dialogtest::ints(picker->checkedValues()), QList<int>({2, 111, 112}));
    // Setting even the same model again reads its checks and replaces the text given by hand.
    picker->setQuestionModel(other.get());
    EXPECT_EQ(picker->currentText(), QStringLiteral("2、11.1、11.2"));
}

TEST_F(QuestionPicker, ClicksOnTextOrBoxToggleOtherButtonsDoNothing)
{
    picker->showPopup();
    click(QStringLiteral("3"));
    EXPECT_EQ(state(QStringLiteral("3")), Qt::Checked);
    EXPECT_EQ(picker->currentText(), QStringLiteral("1、3"));
    // The item is checked at this point, so a click on the box that toggled twice, once for the
    // box and once for the item, would leave it checked and fail here.
    click(QStringLiteral("3"), Qt::LeftButton, true);
    EXPECT_EQ(state(QStringLiteral("3")), Qt::Unchecked);
    click(QStringLiteral("5"), Qt::RightButton);
    click(QStringLiteral("5"), Qt::MiddleButton);
    EXPECT_EQ(state(QStringLiteral("5")), Qt::Unchecked);
    // A section is no choice.
    click(QStringLiteral("选择题"));
    // Asks for the data itself, because state() would give 0 for a section as for an unticked
    // question.
    EXPECT_FALSE(find(QStringLiteral("选择题")).data(Qt::CheckStateRole).isValid());
    EXPECT_EQ(picker->currentText(), QStringLiteral("1"));
    // The drop-down stays open while ticking and the picker keeps no item.
    EXPECT_TRUE(picker->treeView()->isVisible());
    EXPECT_EQ(picker->currentIndex(), -1);
    // Ticks alone don't end the choice; the signal waits for the drop-down to close.
    EXPECT_EQ(completed->count(), 0);
}

TEST_F(QuestionPicker, SpaceTogglesTheCurrentItem)
{
    picker->showPopup();
    MyTreeView *view = picker->treeView();
    // Space acts on the view's current item, which is separate from the picker's current index.
    view->setCurrentIndex(find(QStringLiteral("4")));
    QTest::keyClick(view, Qt::Key_Space);
    EXPECT_EQ(state(QStringLiteral("4")), Qt::Checked);
    EXPECT_EQ(picker->currentText(), QStringLiteral("1、4"));
    QTest::keyClick(view, Qt::Key_Space);
    EXPECT_EQ(state(QStringLiteral("4")), Qt::Unchecked);
    // The item is unticked before this key, so a toggle by any key at all would show as checked.
    QTest::keyClick(view, Qt::Key_A);
    EXPECT_EQ(state(QStringLiteral("4")), Qt::Unchecked);
}

// Ticks made here set 11 by the two sub-questions the tree shows: with 11.1 and 11.2 ticked it is
// fully checked. A model built with 111 and 112 chosen starts with 11 only partly checked, because
// 11.3 counts there as well.
TEST_F(QuestionPicker, ParentsAndChildrenFollow)
{
    picker->showPopup();
    const struct
    {
        const char *click;
        // The states expected after the click, of 11, 11.1 and 11.2 in this order.
        int question, sub1, sub2;
        const char *field;
    } steps[] = {
        {"11.1", Qt::PartiallyChecked, Qt::Checked, Qt::Unchecked, "1、11.1"},
        {"11.2", Qt::Checked, Qt::Checked, Qt::Checked, "1、11.1、11.2"},
        {"11.1", Qt::PartiallyChecked, Qt::Unchecked, Qt::Checked, "1、11.2"},
        // A partly checked question becomes checked with all of its sub-questions.
        {"11", Qt::Checked, Qt::Checked, Qt::Checked, "1、11.1、11.2"},
        {"11", Qt::Unchecked, Qt::Unchecked, Qt::Unchecked, "1"},
    };
    // Each step starts from the state the one before left, so the rows can't be reordered or run
    // alone. The fourth, for example, needs 11 partly checked by the third.
    for (const auto &s : steps) {
        click(QString::fromUtf8(s.click));
        EXPECT_EQ(state(QStringLiteral("11")), s.question) << s.click;
        EXPECT_EQ(state(QStringLiteral("11.1")), s.sub1) << s.click;
        EXPECT_EQ(state(QStringLiteral("11.2")), s.sub2) << s.click;
        // 11 itself is never named, even when fully checked; its ticked sub-questions stand for
        // it.
        EXPECT_EQ(picker->currentText(), QString::fromUtf8(s.field)) << s.click;
        EXPECT_EQ(picker->field()->toolTip(), QString::fromUtf8(s.field)) << s.click;
    }
}

TEST_F(QuestionPicker, EveryCloseEndsTheChoiceOnce)
{
    picker->showPopup();
    picker->hidePopup();
    // Closing without a single tick counts as an end of choice too. The spy is not cleared, so the
    // counts below run on to 2 and 3.
    EXPECT_EQ(completed->count(), 1);
    picker->showPopup();
    click(QStringLiteral("2"));
    picker->hidePopup();
    EXPECT_EQ(completed->count(), 2);
    EXPECT_EQ(dialogtest::ints(picker->checkedValues()), QList<int>({1, 2}));
    // Escape closes it too.
    picker->showPopup();
    QTest::keyClick(picker->treeView(), Qt::Key_Escape);
    // The view may still be visible when the key call returns, so the test waits for it to hide
    // before it counts.
    EXPECT_TRUE(tallmark::test::waitUntil([&] { return !picker->treeView()->isVisible(); }));
    // Exactly one more than before: closing by key must not signal both for the key and for the
    // hiding.
    EXPECT_EQ(completed->count(), 3);
    EXPECT_EQ(picker->currentIndex(), -1);
}

// The view alone, without a picker. A change counts when its column range includes column 0 and
// its roles are empty, which in Qt means any role may have changed, or include the check state.
TEST(QuestionPickerView, ChecksStateChangesOfItsColumnOnly)
{
    QStandardItemModel m(2, 2);
    MyTreeView view;
    // The spy must exist before setModel(), or the signal expected from setting the model would be
    // missed.
    QSignalSpy changed(&view, &MyTreeView::checkedIndexsChanged);
    view.setModel(&m);
    EXPECT_EQ(changed.count(), 1) << "a model set counts as a change";
    const struct
    {
        // First and last column of the announced change; the rows are 0 to 1 in each case. Columns
        // 0 to 1 count because column 0 is among them, 1 to 1 does not.
        int left, right;
        QVector<int> roles;
        bool counts;
    } cases[] = {
        {0, 0, {}, true},
        {0, 1, {Qt::CheckStateRole}, true},
        {0, 0, {Qt::DisplayRole, Qt::CheckStateRole}, true},
        {0, 0, {Qt::DisplayRole}, false},
        {1, 1, {}, false},
        {1, 1, {Qt::CheckStateRole}, false},
    };
    for (const auto &c : cases) {
        changed.clear();
        // Only the announcement is sent and no data changes, so the result depends on the range
        // and roles alone.
        emit m.dataChanged(m.index(0, c.left), m.index(1, c.right), c.roles);
        EXPECT_EQ(changed.count(), c.counts ? 1 : 0) << c.left << "-" << c.right;
    }
    // The old model is left when another one comes.
    QStandardItemModel other(1, 1);
    other.setItem(0, 0, new QStandardItem(QStringLiteral("1")));
    view.setModel(&other);
    // Setting the model has itself counted as a change, so the spy is cleared before the old model
    // speaks.
    changed.clear();
    emit m.dataChanged(m.index(0, 0), m.index(0, 0), {});
    EXPECT_EQ(changed.count(), 0);
    // A real tick in the new model must arrive, which shows that the view moved its connection and
    // did not merely drop the old one.
    other.item(0, 0)->setCheckState(Qt::Checked);
    EXPECT_EQ(changed.count(), 1);
}
