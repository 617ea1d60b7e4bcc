// The attribute panels beside the editor's page: the base's save protocol
// (loading never saves; a check's result decides save, toast or silence), the
// objective area's panel (numbers held elsewhere, rows and columns by
// direction) and the exam-number panel, the frame edges both share, and the
// question models the panels own.
#include "DialogTestSupport.h"
#include "PanelTestSupport.h"
#include "PanelWindowTest.h"
#include "SchemaFixtureModel.h"

#include "KeguantiAttr.h"
#include "ObjAttrEditor.h"
#include "TiantukaohaoAttr.h"
#include "TihaoComboBox.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPointer>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using namespace schematest;
using paneltest::enter;
using paneltest::pick;

namespace {

// A panel whose check answers what the test says; it counts its saves.
class ScriptedPanel : public ObjAttrEditor
{
public:
    using ObjAttrEditor::ObjAttrEditor;
    // With changeDuringLoad set it calls trySave() in the middle of a load, where the base is
    // expected to drop it before check().
    void loadFromModel() override
    {
        ++loads;
        if (changeDuringLoad)
            trySave(); // what a widget signal fired by the load does
    }
    void hook() override {}
    int check(QString &message) override
    {
        // The running count goes into the message, so a toast can be matched to the very check
        // that caused it.
        ++checks;
        message = QStringLiteral("第%1次检查").arg(checks);
        return result;
    }
    // Changes a real cell and emits the signal as the real panels do, so a save shows in the model
    // and in the signal count.
    void saveToModel() override
    {
        ++saves;
        setRegionCell(SchemaModel::ObjectQuestionsText, QStringLiteral("saved"));
        emit objectAttrSaved();
    }
    // 0 by default, so a scripted panel accepts changes unless a test says otherwise.
    int result = 0;
    bool changeDuringLoad = false;
    int loads = 0, checks = 0, saves = 0;
};

// Adds nothing to its base; it gives the tests below a suite name of their own while they share
// the base's fixture, save count and toast helpers.
class Panels : public paneltest::PanelWindowTest
{
};

} // namespace

TEST_F(Panels, LoadingNeverSaves)
{
    auto *objective = openPanel<KeguantiAttr>(f.keguantiQ1toQ5);
    EXPECT_EQ(saved->count(), 0);
    EXPECT_EQ(changes->count(), 0);
    // Loading another region into the same panel changes every widget.
    objective->setObject(&f.model, f.keguantiQ6toQ8);
    // Proves that the second region really was loaded: entry 1 is the vertical direction. Without
    // this, zero saves could just mean that no widget had changed.
    EXPECT_EQ(objective->orientationBox()->currentIndex(), 1);
    EXPECT_EQ(saved->count(), 0);
    EXPECT_EQ(changes->count(), 0);

    openPanel<TiantukaohaoAttr>(f.tiantu);
    EXPECT_EQ(saved->count(), 0);
    EXPECT_EQ(changes->count(), 0);

    auto *scripted = openPanel<ScriptedPanel>(f.quekao);
    scripted->changeDuringLoad = true;
    scripted->setObject(&f.model, f.quekao);
    // One load comes from openPanel() and one from setObject(), which loads again although the
    // region is the same.
    EXPECT_EQ(scripted->loads, 2);
    // Not even a check may run: trySave() has to stop at the loading flag, since a check could
    // already raise a toast.
    EXPECT_EQ(scripted->checks, 0);
    EXPECT_EQ(scripted->saves, 0);
    // The flag must be down again after the load, or later changes by the user would be dropped as
    // well.
    EXPECT_FALSE(scripted->isLoading());
}

TEST_F(Panels, CheckResultDecidesSaveToastOrSilence)
{
    auto *panel = openPanel<ScriptedPanel>(f.quekao);
    // Just 0 saves and just 2 raises a toast; 1, 3 and 7 stand for other results, which stop the
    // save without a word.
    const struct
    {
        int result;
        int saves;
        bool toast;
    } cases[] = {{1, 0, false}, {3, 0, false}, {7, 0, false}, {2, 0, true}, {0, 1, false}};
    for (const auto &c : cases) {
        // Toasts, signal count and save count start afresh for each case, while checks runs on
        // across them.
        dropToasts();
        saved->clear();
        panel->saves = 0;
        panel->result = c.result;
        panel->trySave();
        EXPECT_EQ(panel->saves, c.saves) << c.result;
        EXPECT_EQ(saved->count(), c.saves) << c.result;
        // checks is read after trySave(), so the expected text carries the number of the check
        // that has just run.
        EXPECT_EQ(toasts(), c.toast ? QStringList{QStringLiteral("第%1次检查").arg(panel->checks)} : QStringList())
            << c.result;
    }
    // Destroying the panel leaves the model as it was.
    const QVariantList row = rowOf(f.quekao);
    // The case with result 0 changed the model, so the count is cleared to leave just what the
    // destructor might do.
    changes->clear();
    delete panel;
    EXPECT_EQ(changes->count(), 0);
    EXPECT_EQ(rowOf(f.quekao), row);
}

TEST_F(Panels, ObjectivePanelShowsTheRegion)
{
    auto *panel = openPanel<KeguantiAttr>(f.keguantiQ6toQ8);
    EXPECT_EQ(panel->questionTypeBox()->currentText(), QStringLiteral("多选题"));
    EXPECT_EQ(panel->orientationBox()->currentText(), QStringLiteral("竖排"));
    EXPECT_EQ(panel->optionCountBox()->currentText(), QStringLiteral("4")) << "options down: rows";
    EXPECT_EQ(panel->picker()->currentText(), QStringLiteral("6-8题")) << "the stored text";
    EXPECT_EQ(dialogtest::ints(panel->picker()->checkedValues()), QList<int>({6, 7, 8}));
    EXPECT_EQ(panel->frame().top->value(), 500);
    // The bottom edge belongs to the frame: 300 pixels from 500 end at 500 + 300 - 1 = 799. In the
    // same way 200 pixels from 100 end at 299.
    EXPECT_EQ(panel->frame().bottom->value(), 799);
    EXPECT_EQ(panel->frame().left->value(), 100);
    EXPECT_EQ(panel->frame().right->value(), 299);
    // These two are not the size of the frame, which is 200 by 300 here, but that of an option:
    // StoredValuesWithoutAnEntry enters a height of 20 and finds it in ObjectOptionHeight.
    EXPECT_EQ(panel->frame().width->value(), 28);
    EXPECT_EQ(panel->frame().height->value(), 16);
}

TEST_F(Panels, ObjectivePanelRefusesNumbersHeldByObjectiveOrSubjectiveAreas)
{
    // A subjective area on page 2 holding the objective number 9, and an
    // optional-marks area holding 10: only the first conflicts.
    f.addFramed(1, M::Zhuguanti, {100, 1800, 800, 200}, {{M::ObjectQuestionMcsns, ints({9})}});
    f.addFramed(1, M::Xuanzuoti, {100, 2000, 200, 40}, {{M::ObjectQuestionMcsns, ints({10})}});
    f.addFramed(1, M::Quekao, {100, 2100, 60, 30}, {{M::ObjectQuestionMcsns, ints({10})}});
    // Page arguments count from 0 and messages from 1: the area holding 9 was added with page 1,
    // and its toast names page 2.
    const QModelIndex fresh = f.addFramed(0, M::Keguanti, {600, 800, 200, 200});
    const struct
    {
        QStringList ticks;
        QString toast; // empty: saved
    } cases[] = {
        {{QStringLiteral("4")}, QStringLiteral("题目[4]已存在于第[1]页")},
        {{QStringLiteral("7")}, QStringLiteral("题目[7]已存在于第[2]页")},
        {{QStringLiteral("9")}, QStringLiteral("题目[9]已存在于第[2]页")},
        {{QStringLiteral("11.1")}, QStringLiteral("题目[11.1]已存在于第[2]页")},
        // The walk goes by page and region: Q1-Q5 on page 1 comes before
        // Q6-Q8 on page 2, whatever the order of the choice.
        {{QStringLiteral("7"), QStringLiteral("4")}, QStringLiteral("题目[4]已存在于第[1]页")},
        {{QStringLiteral("10")}, QString()},
        {{QStringLiteral("10"), QStringLiteral("11.2")}, QString()},
    };
    for (const auto &c : cases) {
        // Each case gets a new panel and with it a new save count, which is why both accepted
        // cases can expect exactly 1 without clearing it.
        auto *panel = openPanel<KeguantiAttr>(fresh);
        const QVariantList before = rowOf(fresh);
        dropToasts();
        // Picks several ticks as one change: the case with 10 and 11.2 ends in a single save.
        pick(panel->picker(), c.ticks);
        const std::string what = c.ticks.join(QLatin1Char(',')).toStdString();
        if (c.toast.isEmpty()) {
            EXPECT_TRUE(toasts().isEmpty()) << what;
            EXPECT_EQ(saved->count(), 1) << what;
            // As the objective dialog stores them: no two of the ticks
            // here are neighbours in its list.
            EXPECT_EQ(PanelFixture::cell(fresh, M::ObjectQuestionsText).toString(),
                      c.ticks.join(QStringLiteral("、")) + QStringLiteral("题"));
        } else {
            EXPECT_EQ(toasts(), QStringList{c.toast}) << what;
            EXPECT_EQ(saved->count(), 0) << what;
            // A refusal has to leave the whole row alone, not just the numbers.
            EXPECT_EQ(rowOf(fresh), before) << what;
        }
        // Back to nothing chosen for the next case.
        f.model.setData(fresh.sibling(fresh.row(), M::ObjectQuestionMcsns), QVariantList());
        delete panel;
    }
    // The region's own numbers never conflict with themselves.
    auto *own = openPanel<KeguantiAttr>(f.keguantiQ1toQ5);
    dropToasts();
    // Any accepted change writes the whole choice, so changing the type also tests questions 1 to
    // 5 against the areas that hold them. The region must be left out of that search, or it would
    // refuse itself.
    own->questionTypeBox()->setCurrentIndex(2);
    EXPECT_TRUE(toasts().isEmpty());
    EXPECT_EQ(saved->count(), 1);
    // The entry's index is the stored type: entry 2 is saved as 2.
    EXPECT_EQ(PanelFixture::cell(f.keguantiQ1toQ5, M::ObjectQuestionType).toInt(), 2);
    EXPECT_EQ(dialogtest::ints(PanelFixture::cell(f.keguantiQ1toQ5, M::ObjectQuestionMcsns).toList()),
              QList<int>({1, 2, 3, 4, 5}));
}

TEST_F(Panels, ObjectivePanelRefusesEveryChangeUntilANumberIsChosen)
{
    const QModelIndex fresh = f.addFramed(0, M::Keguanti, {600, 800, 200, 200});
    auto *panel = openPanel<KeguantiAttr>(fresh);
    const QVariantList before = rowOf(fresh);
    // Closing the list without a tick still counts as a change and runs the check, which finds
    // nothing chosen.
    panel->picker()->showPopup();
    panel->picker()->hidePopup();
    EXPECT_EQ(toasts(), QStringList{QStringLiteral("请选择题号")});
    dropToasts();
    // A control that has nothing to do with the numbers is refused for the same reason, since the
    // check covers the panel as a whole.
    panel->optionCountBox()->setCurrentIndex(3);
    EXPECT_EQ(toasts(), QStringList{QStringLiteral("请选择题号")});
    EXPECT_EQ(saved->count(), 0);
    EXPECT_EQ(rowOf(fresh), before);
}

TEST_F(Panels, ObjectiveRowsAndColumnsFollowTheDirection)
{
    // With three questions ticked, direction 0 gives a row to each question and a column to each
    // option, so 4 options make 3 x 4. Direction 1 swaps them: 2 options make 2 rows and 3
    // columns. The stored orientation is the entry's index plus 1.
    const struct
    {
        int direction; // entry of 选项排列
        int options;   // entry text of 选项个数
        int rows, cols, orientation;
    } cases[] = {{0, 4, 3, 4, 1}, {1, 4, 4, 3, 2}, {1, 2, 2, 3, 2}, {0, 10, 3, 10, 1}};
    for (const auto &c : cases) {
        const QModelIndex fresh = f.addFramed(0, M::Keguanti, {600, 800, 200, 200});
        auto *panel = openPanel<KeguantiAttr>(fresh);
        // The three objective numbers no other area holds, ticked out of order.
        pick(panel->picker(), {QStringLiteral("11.2"), QStringLiteral("10"), QStringLiteral("9")});
        // Direction and option count are each saved on their own; the cells are read after the
        // second change, so they must reflect both.
        panel->orientationBox()->setCurrentIndex(c.direction);
        panel->optionCountBox()->setCurrentIndex(panel->optionCountBox()->findText(QString::number(c.options)));
        EXPECT_EQ(PanelFixture::cell(fresh, M::ObjectRows).toInt(), c.rows) << c.direction << "/" << c.options;
        EXPECT_EQ(PanelFixture::cell(fresh, M::ObjectCols).toInt(), c.cols) << c.direction << "/" << c.options;
        EXPECT_EQ(PanelFixture::cell(fresh, M::ObjectOrientation).toInt(), c.orientation);
        EXPECT_EQ(PanelFixture::cell(fresh, M::ObjectIsOption).toInt(), 0);
        // Tree order, whatever order the ticks came in.
        EXPECT_EQ(dialogtest::ints(PanelFixture::cell(fresh, M::ObjectQuestionMcsns).toList()),
                  QList<int>({9, 10, 112}));
        // As the objective dialog stores them: 9 and 10 neighbours, 11.1 between 10 and 11.2.
        EXPECT_EQ(PanelFixture::cell(fresh, M::ObjectQuestionsText).toString(), QStringLiteral("9-10、11.2题"));
        // Each number stored as an int.
        for (const QVariant &v : PanelFixture::cell(fresh, M::ObjectQuestionMcsns).toList())
            EXPECT_EQ(v.userType(), QMetaType::Int);
        delete panel;
        // The region now holds 9, 10 and 11.2. Left in the model, it would make the next case's
        // region fail with numbers held elsewhere.
        f.model.removeRow(fresh.row(), fresh.parent());
    }
}

TEST_F(Panels, StoredValuesWithoutAnEntry)
{
    // Options 12 and direction 0 on an objective area, 12 digits and a
    // question type 5 on the exam number: the first entries show, and the
    // next accepted change writes what shows.
    const QModelIndex objective = f.addFramed(0, M::Keguanti, {600, 800, 200, 200},
                                              {{M::ObjectRows, 3}, {M::ObjectCols, 12}, {M::ObjectOrientation, 0},
                                               {M::ObjectQuestionType, 5}, {M::ObjectQuestionMcsns, ints({9})}});
    // Loading alone must cope with these values; the cells keep them until the change of the
    // option height below.
    auto *panel = openPanel<KeguantiAttr>(objective);
    EXPECT_EQ(panel->optionCountBox()->currentText(), QStringLiteral("2"));
    EXPECT_EQ(panel->orientationBox()->currentText(), QStringLiteral("横排"));
    EXPECT_EQ(panel->questionTypeBox()->currentText(), QStringLiteral("单选题"));
    // Changes something unrelated to the odd values, to show that a save writes the shown entries
    // along with it.
    enter(panel->frame().height, 20);
    EXPECT_EQ(saved->count(), 1);
    // 2 is the option count now shown. The stored 3 rows become 1, because the rows are counted
    // again from the single question 9 in the horizontal direction.
    EXPECT_EQ(PanelFixture::cell(objective, M::ObjectCols).toInt(), 2);
    EXPECT_EQ(PanelFixture::cell(objective, M::ObjectRows).toInt(), 1);
    EXPECT_EQ(PanelFixture::cell(objective, M::ObjectOrientation).toInt(), 1);
    EXPECT_EQ(PanelFixture::cell(objective, M::ObjectQuestionType).toInt(), 0);
    EXPECT_EQ(PanelFixture::cell(objective, M::ObjectOptionHeight).toInt(), 20);

    const QModelIndex number = f.addFramed(0, M::Tiantu, {900, 800, 300, 400}, {{M::ObjectCols, 12}});
    auto *digits = openPanel<TiantukaohaoAttr>(number);
    EXPECT_EQ(digits->digitsBox()->currentText(), QStringLiteral("2"));
    // As above, the option width is what changes, and the shown digit count of 2 replaces the
    // stored 12.
    enter(digits->frame().width, 25);
    EXPECT_EQ(PanelFixture::cell(number, M::ObjectCols).toInt(), 2);
}

TEST_F(Panels, ExamNumberPanelAlwaysSavesTenRowsDownwards)
{
    // Starts with 7 rows and orientation 1, both different from what a save should write, so a
    // panel that left these cells alone would fail.
    const QModelIndex number =
        f.addFramed(0, M::Tiantu, {900, 800, 300, 400},
                    {{M::ObjectRows, 7}, {M::ObjectCols, 6}, {M::ObjectOrientation, 1}, {M::ObjectStudentIdType, 1}});
    auto *panel = openPanel<TiantukaohaoAttr>(number);
    EXPECT_EQ(panel->digitsBox()->currentText(), QStringLiteral("6"));
    panel->digitsBox()->setCurrentIndex(panel->digitsBox()->findText(QStringLiteral("8")));
    EXPECT_EQ(saved->count(), 1);
    // Ten rows and orientation 2 are written whatever was stored; of the three values here only
    // the column count follows the digits chosen, 8.
    EXPECT_EQ(PanelFixture::cell(number, M::ObjectRows).toInt(), 10);
    EXPECT_EQ(PanelFixture::cell(number, M::ObjectCols).toInt(), 8);
    EXPECT_EQ(PanelFixture::cell(number, M::ObjectOrientation).toInt(), 2);
    // The kind of number is the dialog's.
    EXPECT_EQ(PanelFixture::cell(number, M::ObjectStudentIdType).toInt(), 1);
    EXPECT_TRUE(toasts().isEmpty());
}

TEST_F(Panels, FrameEdgesAreInclusiveAndAFrameOfNoSizeIsRefused)
{
    // Edges are inclusive, so a size is last - first + 1: 100 to 199 is 100 high and 20 to 219 is
    // 200 wide. Equal edges give the smallest accepted frame, 1 by 1; a bottom of 99 under a top
    // of 100 gives 0 and is refused.
    const struct
    {
        int top, bottom, left, right;
        QRect saved;   // empty: refused
        QString toast;
    } cases[] = {
        {100, 199, 20, 219, {20, 100, 200, 100}, {}},
        {50, 349, 20, 219, {20, 50, 200, 300}, {}},
        {100, 100, 20, 20, {20, 100, 1, 1}, {}},
        {100, 99, 20, 219, {}, QStringLiteral("外框的下边不能在上边之上")},
        {100, 40, 20, 219, {}, QStringLiteral("外框的下边不能在上边之上")},
        {100, 199, 20, 19, {}, QStringLiteral("外框的右边不能在左边之左")},
        {100, 199, 300, 0, {}, QStringLiteral("外框的右边不能在左边之左")},
    };
    for (int kind : {int(M::Keguanti), int(M::Tiantu)}) {
        for (const auto &c : cases) {
            // Question 9 is there for the objective panel, which refuses any change while no
            // number is chosen; the test would then see that toast instead of the frame's.
            const QModelIndex region = f.addFramed(0, kind, {0, 0, 10, 10},
                                                   {{M::ObjectQuestionMcsns, ints({9})}, {M::ObjectCols, 4},
                                                    {M::ObjectRows, 1}, {M::ObjectOrientation, 1}});
            ObjAttrEditor *panel = kind == M::Keguanti ? static_cast<ObjAttrEditor *>(openPanel<KeguantiAttr>(region))
                                                       : openPanel<TiantukaohaoAttr>(region);
            auto *frameOwner = panel;
            // Found by object name through the common base, so the same steps drive both kinds of
            // panel.
            auto spin = [frameOwner](const char *name) { return frameOwner->findChild<QSpinBox *>(QLatin1String(name)); };
            // Bottom and right first, so no step on the way is a frame of no size.
            enter(spin("spinBoxXia"), 9999);
            enter(spin("spinBoxYou"), 9999);
            enter(spin("spinBoxShang"), c.top);
            enter(spin("spinBoxZuo"), c.left);
            // The four entries above have saved too; after this, toasts and saves come from the
            // two edges under test.
            dropToasts();
            saved->clear();
            enter(spin("spinBoxXia"), c.bottom);
            enter(spin("spinBoxYou"), c.right);
            const std::string what = std::to_string(kind) + ": " + std::to_string(c.top) + "," + std::to_string(c.bottom)
                                     + "," + std::to_string(c.left) + "," + std::to_string(c.right);
            const QRect frame(PanelFixture::cell(region, M::ObjectX).toInt(), PanelFixture::cell(region, M::ObjectY).toInt(),
                              PanelFixture::cell(region, M::ObjectWidth).toInt(),
                              PanelFixture::cell(region, M::ObjectHeight).toInt());
            if (c.toast.isEmpty()) {
                EXPECT_EQ(frame, c.saved) << what;
                // Two accepted entries, bottom and then right, give one save each.
                EXPECT_EQ(saved->count(), 2) << what;
                EXPECT_TRUE(toasts().isEmpty()) << what;
                // Reloaded, the panel shows the edges that were entered.
                panel->setObject(&f.model, region);
                EXPECT_EQ(spin("spinBoxShang")->value(), c.top) << what;
                EXPECT_EQ(spin("spinBoxXia")->value(), c.bottom) << what;
                EXPECT_EQ(spin("spinBoxZuo")->value(), c.left) << what;
                EXPECT_EQ(spin("spinBoxYou")->value(), c.right) << what;
            } else {
                // contains() and not equality, because one bad edge can be reported twice: a
                // bottom of 99 is still in its box when the right edge is entered and checked.
                EXPECT_TRUE(toasts().contains(c.toast)) << what;
                // The bad edge must not reach the model, so the stored frame keeps a real size
                // from an earlier accepted entry.
                EXPECT_GT(frame.width(), 0) << what;
                EXPECT_GT(frame.height(), 0) << what;
                EXPECT_GT(PanelFixture::cell(region, M::ObjectHeight).toInt(), 0) << what;
            }
            delete panel;
            // Frees question 9 for the next case, whose objective region would otherwise be
            // refused it.
            f.model.removeRow(region.row(), region.parent());
        }
    }
}

TEST_F(Panels, QuestionModelsAreOwnedByThePanel)
{
    auto *panel = openPanel<KeguantiAttr>(f.keguantiQ1toQ5);
    int made = 0, freed = 0;
    // Turns null when its model is destroyed, so a new model counts as new even if it is given the
    // address of the old one.
    QPointer<QAbstractItemModel> last;
    for (int i = 0; i < 1000; ++i) {
        // The two regions take turns, even rounds loading questions 6 to 8 and odd ones 1 to 5.
        // The last round, 999, is odd, which is why 1 to 5 are ticked at the end.
        panel->setObject(&f.model, i % 2 ? f.keguantiQ1toQ5 : f.keguantiQ6toQ8);
        QAbstractItemModel *shown = panel->picker()->model();
        if (shown != last.data()) {
            ++made;
            // Connected once for each model seen. The lambda writes to a local, so the panel has
            // to be deleted before the test returns.
            QObject::connect(shown, &QObject::destroyed, [&freed] { ++freed; });
            last = shown;
        }
    }
    EXPECT_EQ(made, 1000);
    // The model made by openPanel() was never connected and is not counted. Of the 1000 counted
    // ones, the last is still shown, which leaves 999.
    EXPECT_EQ(freed, 999) << "each model goes when the next one comes";
    EXPECT_EQ(dialogtest::ints(panel->picker()->checkedValues()), QList<int>({1, 2, 3, 4, 5}));
    delete panel;
    EXPECT_EQ(freed, 1000) << "the last one goes with the panel";
    EXPECT_TRUE(last.isNull());
}
