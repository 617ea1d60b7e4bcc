// The subjective answer area's dialog used as a user uses it: the kind
// buttons, numbers clicked in the picker (ranges of required questions,
// whole groups of optional ones), the "?" hint, the answer-area number,
// "保存" and "取消"; what the area's row then holds, also after the template
// is written and read again.
#include "DialogTestSupport.h"
#include "SchemaFixtureModel.h"

#include "SchemaEditWidget.h"
#include "TihaoLabelView.h"
#include "TihaoSelectView.h"
#include "ZhuguantiAttrEditDlg.h"

#include "WaitUntil.h"

#include <QComboBox>
#include <QJsonArray>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QToolButton>

#include <gtest/gtest.h>

#include <memory>

using namespace dialogtest;
using namespace schematest;

namespace {

class SubjectiveDialog : public ::testing::Test
{
protected:
    void SetUp() override
    {
        window = std::make_unique<QWidget>();
        window->resize(1000, 700);
        window->show();
    }

    void TearDown() override { closeHints(); }

    // Opens the dialog over the window the way the editor does.
    ZhuguantiAttrEditDlg *openDialog(SchemaModel *model, const QModelIndex &index)
    {
        auto *dlg = new ZhuguantiAttrEditDlg(window.get());
        dlg->setAttribute(Qt::WA_DeleteOnClose);
        done = std::make_unique<QSignalSpy>(dlg, &MoveableDlg::dialogDone);
        writes = std::make_unique<QSignalSpy>(model, &QAbstractItemModel::dataChanged);
        dlg->setObject(model, index);
        dlg->show();
        QCoreApplication::processEvents();
        dialog = dlg;
        return dlg;
    }
    ZhuguantiAttrEditDlg *openDialog(const QModelIndex &index) { return openDialog(&f.model, index); }

    void click(QAbstractButton *button) { QTest::mouseClick(button, Qt::LeftButton); }
    void save() { click(dialog->findChild<QPushButton *>(QStringLiteral("btnSave"))); }
    bool closed() { return tallmark::test::waitUntil([&] { return dialog.isNull(); }); }
    TihaoSelectView *picker() const { return dialog->selectView(); }
    QList<int> selected() const { return ints(picker()->selectedValues()); }
    // The row of the picker's list holding the number.
    int rowOf(int mcsn) const
    {
        const QAbstractItemModel *m = picker()->model();
        for (int r = 0; m && r < m->rowCount(); ++r)
            if (m->index(r, 0).data(Qt::UserRole).toInt() == mcsn)
                return r;
        ADD_FAILURE() << "no row for " << mcsn;
        return 0;
    }
    void clickNumber(int mcsn) { clickRow(picker(), rowOf(mcsn)); }
    // A double click picks one number.
    void pickNumber(int mcsn) { doubleClickRow(picker(), rowOf(mcsn)); }
    void chooseNumber(int number)
    {
        QComboBox *box = dialog->areaNumberBox();
        // On the closed list: Home for the first entry, a digit for the
        // others ("1" would run on to "10").
        if (number == 1)
            QTest::keyClick(box, Qt::Key_Home);
        else
            QTest::keyClick(box, char('0' + number));
        ASSERT_EQ(box->currentText(), QString::number(number));
    }
    static QVariantList rowCells(const QModelIndex &region)
    {
        QVariantList out;
        for (int c = 0; c < M::ObjectCellCount; ++c)
            out << PanelFixture::cell(region, c);
        return out;
    }

    PanelFixture f;
    std::unique_ptr<QWidget> window;
    QPointer<ZhuguantiAttrEditDlg> dialog;
    std::unique_ptr<QSignalSpy> done;
    std::unique_ptr<QSignalSpy> writes;
};

} // namespace

// Subjective questions of the fixture in list order: 11.3, 12, 13, 14, 15.
TEST_F(SubjectiveDialog, ARangePickedAndSavedWritesExactlyTheAreasColumns)
{
    const QModelIndex fresh = f.addFramed(1, M::Zhuguanti, {100, 1900, 1400, 300});
    openDialog(fresh);
    EXPECT_EQ(dialog->frameWidget()->size(), QSize(420, 418));
    EXPECT_EQ(dialog->titleLabel()->text(), QStringLiteral("主观题设置"));
    EXPECT_TRUE(dialog->requiredButton()->isChecked());
    EXPECT_TRUE(dialog->requiredButton()->isVisible());
    EXPECT_TRUE(dialog->optionalButton()->isVisible());
    EXPECT_EQ(picker()->groupColumn(), -1);
    EXPECT_EQ(picker()->model()->rowCount(), 5);
    EXPECT_TRUE(selected().isEmpty());
    EXPECT_EQ(dialog->areaNumberBox()->currentText(), QStringLiteral("1"));

    QVariantList expected = rowCells(fresh);
    clickNumber(13);
    clickNumber(15);
    EXPECT_EQ(dialog->labelView()->text(), QStringLiteral("13-15题"));
    chooseNumber(3);
    save();
    ASSERT_TRUE(closed());
    EXPECT_EQ(done->count(), 1);
    expected[M::ObjectQuestionType] = 1;
    expected[M::ObjectIsOption] = 0;
    expected[M::ObjectAnswerAreaNum] = 3;
    expected[M::ObjectQuestionMcsns] = ints({13, 14, 15});
    expected[M::ObjectQuestionsText] = QStringLiteral("13-15题");
    EXPECT_EQ(rowCells(fresh), expected) << "nothing else, the frame included";

    // Opened again it shows what was saved.
    openDialog(fresh);
    EXPECT_EQ(selected(), QList<int>({13, 14, 15}));
    EXPECT_EQ(dialog->areaNumberBox()->currentText(), QStringLiteral("3"));
    dialog->reject();
}

TEST_F(SubjectiveDialog, RefusalsInTheirOrderKeepTheDialogOpen)
{
    // An objective area holds question 12 by hand; question 15 has an area
    // numbered 1.
    f.addFramed(1, M::Keguanti, {600, 500, 200, 40}, {{M::ObjectQuestionMcsns, ints({12})}});
    f.addFramed(0, M::Zhuguanti, {100, 1900, 1400, 200},
                {{M::ObjectQuestionType, 1}, {M::ObjectQuestionMcsns, ints({15})}, {M::ObjectAnswerAreaNum, 1}});
    const QModelIndex fresh = f.addFramed(1, M::Zhuguanti, {100, 1900, 1400, 300});
    openDialog(fresh);

    save();
    EXPECT_EQ(toasts(window.get()), QStringList{QStringLiteral("请选择题号")});
    EXPECT_TRUE(shownHints().isEmpty());

    // A range opened and not closed: the hint under "?" and a toast.
    clickNumber(14);
    save();
    EXPECT_TRUE(toasts(window.get()).contains(QStringLiteral("请先完成题号选择")));
    const QList<TihaoPopupTip *> hints = shownHints();
    ASSERT_EQ(hints.size(), 1);
    auto *tip = dialog->findChild<QToolButton *>(QStringLiteral("btnTihaoTip"));
    const QPoint under = tip->mapToGlobal(QPoint(tip->width() / 2, tip->height()));
    EXPECT_LE(std::abs(hints[0]->geometry().center().x() - under.x()), 2) << "centred under the button";
    EXPECT_GE(hints[0]->geometry().top(), under.y() - 1) << "below the button";
    closeHints();

    clickNumber(15); // 14-15, numbered 1 like the other area of 15
    save();
    EXPECT_TRUE(toasts(window.get()).contains(QStringLiteral("所选试题的作答区域编号重复！")));

    picker()->selectValues({});
    pickNumber(12);
    save();
    EXPECT_TRUE(toasts(window.get()).contains(QStringLiteral("题目[12]已存在于第[2]页")));

    EXPECT_FALSE(dialog.isNull());
    EXPECT_EQ(done->count(), 0);
    EXPECT_EQ(writes->count(), 0);

    // Corrected, the same button saves and closes.
    picker()->selectValues({});
    clickNumber(14);
    clickNumber(15);
    chooseNumber(3); // 13 and 14's area carries 2, 15's other area 1
    save();
    ASSERT_TRUE(closed());
    EXPECT_EQ(ints(PanelFixture::cell(fresh, M::ObjectQuestionMcsns).toList()), QList<int>({14, 15}));
    EXPECT_EQ(PanelFixture::cell(fresh, M::ObjectAnswerAreaNum).toInt(), 3);
}

TEST_F(SubjectiveDialog, TheHintButtonPopsUpTheHint)
{
    openDialog(f.zhuguantiQ12);
    click(dialog->findChild<QToolButton *>(QStringLiteral("btnTihaoTip")));
    EXPECT_EQ(shownHints().size(), 1);
    EXPECT_TRUE(toasts(window.get()).isEmpty());
}

// The hint tells how the list shown is picked: ranges (two clicks, or a
// double click for one number) for required questions; a click for a whole
// group, and another to give it back, for optional ones.
TEST_F(SubjectiveDialog, TheHintMatchesHowTheListIsPicked)
{
    const QModelIndex fresh = f.addFramed(1, M::Zhuguanti, {100, 1900, 1400, 300});
    openDialog(fresh);
    auto *tip = dialog->findChild<QToolButton *>(QStringLiteral("btnTihaoTip"));
    const auto hintText = [&]() {
        const QList<TihaoPopupTip *> hints = shownHints();
        EXPECT_EQ(hints.size(), 1);
        const QString text = hints.isEmpty() ? QString() : hints.first()->messageLabel()->text();
        closeHints();
        return text;
    };
    click(tip);
    const QString ranges = hintText();
    EXPECT_TRUE(ranges.contains(QStringLiteral("双击"))) << ranges.toStdString();

    click(dialog->optionalButton());
    ASSERT_EQ(picker()->groupColumn(), 1);
    click(tip);
    const QString groups = hintText();
    EXPECT_FALSE(groups.contains(QStringLiteral("双击"))) << groups.toStdString();
    EXPECT_FALSE(groups.contains(QStringLiteral("起"))) << "no first and last number";
    EXPECT_TRUE(groups.contains(QStringLiteral("整组"))) << groups.toStdString();
    // What the hint says is what a click does.
    clickNumber(17);
    EXPECT_EQ(selected(), QList<int>({16, 17, 18}));
    clickNumber(16);
    EXPECT_TRUE(selected().isEmpty());

    click(dialog->requiredButton());
    click(tip);
    EXPECT_EQ(hintText(), ranges);
}

TEST_F(SubjectiveDialog, OptionalQuestionsArePickedByGroup)
{
    const QModelIndex fresh = f.addFramed(1, M::Zhuguanti, {100, 1900, 1400, 300});
    openDialog(fresh);
    click(dialog->optionalButton());
    EXPECT_TRUE(dialog->optionalButton()->isChecked());
    EXPECT_EQ(picker()->groupColumn(), 1);
    // 16, 17, 18, 19.1, 19.2, 20; the marks of group 1 elsewhere disable
    // nothing here.
    ASSERT_EQ(picker()->model()->rowCount(), 6);
    for (int r = 0; r < 6; ++r)
        EXPECT_TRUE(picker()->model()->index(r, 0).flags() & Qt::ItemIsEnabled) << r;
    clickNumber(17);
    EXPECT_EQ(selected(), QList<int>({16, 17, 18})) << "a click selects the whole group";
    EXPECT_TRUE(dialog->labelView()->text().endsWith(QStringLiteral("题")));
    const QString text = dialog->labelView()->text();
    save();
    ASSERT_TRUE(closed());
    EXPECT_EQ(PanelFixture::cell(fresh, M::ObjectIsOption).toInt(), 1);
    EXPECT_EQ(PanelFixture::cell(fresh, M::ObjectQuestionType).toInt(), 1);
    EXPECT_EQ(ints(PanelFixture::cell(fresh, M::ObjectQuestionMcsns).toList()), QList<int>({16, 17, 18}));
    EXPECT_EQ(PanelFixture::cell(fresh, M::ObjectQuestionsText).toString(), text);

    // Opened again: the optional kind and its group.
    openDialog(fresh);
    EXPECT_TRUE(dialog->optionalButton()->isChecked());
    EXPECT_EQ(picker()->groupColumn(), 1);
    EXPECT_EQ(selected(), QList<int>({16, 17, 18}));
    dialog->reject();
}

TEST_F(SubjectiveDialog, SwitchingTheKindSelectsTheSavedNumbersAgain)
{
    // Saved by a subjective dialog: 12 and 13 (question_type 1).
    const QModelIndex area = f.addFramed(1, M::Zhuguanti, {100, 1900, 1400, 300},
                                         {{M::ObjectQuestionType, 1}, {M::ObjectAnswerAreaNum, 3},
                                          {M::ObjectQuestionMcsns, ints({12, 13})}});
    openDialog(area);
    pickNumber(15);
    EXPECT_EQ(selected(), QList<int>({12, 13, 15}));
    click(dialog->optionalButton());
    EXPECT_TRUE(selected().isEmpty()) << "the optional list holds none of them";
    click(dialog->requiredButton());
    EXPECT_EQ(selected(), QList<int>({12, 13})) << "the saved numbers, not the unsaved 15";
    // A click on the kind already checked rebuilds the list too.
    pickNumber(15);
    click(dialog->requiredButton());
    EXPECT_EQ(selected(), QList<int>({12, 13}));
    EXPECT_FALSE(dialog->loading());
    EXPECT_EQ(writes->count(), 0);
    dialog->reject();

    // An area not saved by a subjective panel or dialog starts each switch
    // with nothing selected.
    f.model.setData(area.sibling(area.row(), M::ObjectQuestionType), 0);
    openDialog(area);
    EXPECT_EQ(selected(), QList<int>({12, 13})) << "loading selects the stored numbers";
    click(dialog->requiredButton());
    EXPECT_TRUE(selected().isEmpty());
    dialog->reject();
}

TEST_F(SubjectiveDialog, CancelAndCloseWriteNothing)
{
    const QModelIndex area = f.zhuguantiQ13Q14;
    const QVariantList before = rowCells(area);
    for (const char *how : {"btnCancel", "btnClose"}) {
        openDialog(area);
        click(dialog->optionalButton());
        clickNumber(20);
        chooseNumber(5);
        auto *dlg = dialog.data();
        if (QByteArray(how) == "btnClose")
            click(dlg->closeButton());
        else
            click(dlg->findChild<QPushButton *>(QLatin1String(how)));
        EXPECT_EQ(done->count(), 1) << how;
        ASSERT_TRUE(closed()) << how;
        EXPECT_EQ(writes->count(), 0) << how;
        EXPECT_EQ(rowCells(area), before) << how;
    }
}

// A structure without optional questions has no "选做题"; one without
// required subjective questions has no "必答题" and opens on the optional
// ones, and what it saves is the optional kind it shows, also after the
// template is written and read back.
TEST_F(SubjectiveDialog, TheKindShownIsTheKindSavedWhenOneKindIsMissing)
{
    const struct
    {
        const char *name;
        const char *questions;
        bool required, optional;
    } structures[] = {
        {"required only", R"([{"mcsn":21,"sn":21,"objectiveStem":1,"isOption":0},
                              {"mcsn":22,"sn":22,"objectiveStem":1,"isOption":0}])",
         true, false},
        {"optional only", R"([{"mcsn":1,"sn":1,"objectiveStem":0,"isOption":0,"optionCount":4},
                              {"mcsn":21,"sn":21,"objectiveStem":1,"isOption":1,"optionNo":1},
                              {"mcsn":22,"sn":22,"objectiveStem":1,"isOption":1,"optionNo":1}])",
         false, true},
    };
    for (const auto &s : structures) {
        SCOPED_TRACE(s.name);
        SchemaEditWidget editor;
        SchemaModel &model = *editor.schemaModel();
        loadQuestions(model, s.questions);
        addPage(model, QStringLiteral("p1"));
        const QModelIndex area =
            addRegion(model, 0, {{M::ObjectId, 10001}, {M::ObjectType, M::Zhuguanti}, {M::ObjectX, 100},
                                 {M::ObjectY, 200}, {M::ObjectWidth, 1200}, {M::ObjectHeight, 400},
                                 {M::ObjectIsOption, 0}, {M::ObjectQuestionType, 0}, {M::ObjectAnswerAreaNum, 0}})
                ->index();
        openDialog(&model, area);
        EXPECT_EQ(dialog->requiredButton()->isVisible(), s.required);
        EXPECT_EQ(dialog->optionalButton()->isVisible(), s.optional);
        EXPECT_EQ(dialog->optionalButton()->isChecked(), s.optional);
        EXPECT_EQ(picker()->groupColumn(), s.optional ? 1 : -1);
        ASSERT_EQ(picker()->model()->rowCount(), 2);
        clickNumber(21);
        if (s.required)
            clickNumber(22);
        EXPECT_EQ(selected(), QList<int>({21, 22}));
        save();
        ASSERT_TRUE(closed());
        const int kind = s.optional ? 1 : 0;
        EXPECT_EQ(area.sibling(area.row(), M::ObjectIsOption).data(Qt::EditRole).toInt(), kind);

        // Written and read back: the kind and the saver's mark stay.
        SchemaEditWidget reread;
        loadQuestions(*reread.schemaModel(), s.questions);
        reread.fromSchemaJson(editor.toSchemaJson());
        const QStandardItem *row = elements(*reread.schemaModel(), 0);
        ASSERT_TRUE(row && row->rowCount() == 1);
        EXPECT_EQ(M::cellInt(row->child(0, M::ObjectIsOption)->data(Qt::EditRole)), kind);
        EXPECT_EQ(M::cellInt(row->child(0, M::ObjectQuestionType)->data(Qt::EditRole)), 1);
        EXPECT_EQ(M::cellInt(row->child(0, M::ObjectAnswerAreaNum)->data(Qt::EditRole)), 1);
        EXPECT_EQ(ints(row->child(0, M::ObjectQuestionMcsns)->data(Qt::EditRole).toList()), QList<int>({21, 22}));

        // Opened on the read template, the dialog shows the same kind.
        openDialog(reread.schemaModel().data(), row->child(0, M::ObjectId)->index());
        EXPECT_EQ(dialog->optionalButton()->isChecked(), s.optional);
        EXPECT_EQ(selected(), QList<int>({21, 22}));
        dialog->reject();
        ASSERT_TRUE(closed());
    }
}
