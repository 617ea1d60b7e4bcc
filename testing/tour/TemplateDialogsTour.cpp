// Tour pictures 200 to 219: the region attribute dialogs over a template of a
// mathematics paper, the question-number picker with its chips and hint, and
// the framing example dialogs.
#include "KeguantiAttrEditDlg.h"
#include "KuangxuanAttrEditDlg.h"
#include "SchemaExampleDlg.h"
#include "SchemaModel.h"
#include "TiantukaohaoAttrEditDlg.h"
#include "TemplateTourTools.h"
#include "TourWait.h"
#include "TiaomaAttrEditDlg.h"
#include "TihaoLabelView.h"
#include "TihaoPopupTip.h"
#include "TihaoSelectView.h"
#include "ToastTip.h"

#include <QApplication>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QStandardItem>
#include <QTest>
#include <QVBoxLayout>

#include <functional>
#include <memory>

namespace {

using Shoot = std::function<void(const QString &, QWidget *)>;
using M = SchemaModel;
using tour::clickNumber;
using tour::closeHints;
using tour::closeToasts;
using tour::editorWindow;

// A mathematics paper: twenty choice questions (four options, 11 and 12 with
// five), four fill-in questions, an answered question with parts and two
// optional questions of one group.
QByteArray dialogsPaperStructure()
{
    // Each generated entry ends with a comma, and the closing block of questions 25 to 27 ends
    // without one. The array is therefore valid JSON only while that block stays last.
    QByteArray questions;
    // A question's mcsn is 100 plus its sn, so question 11 gets mcsn 111 and, by the condition
    // below, optionCount 5, while question 10 gets 110 and 4. The regions and selectValues()
    // further down name questions by this mcsn.
    for (int sn = 1; sn <= 20; ++sn)
        questions += QStringLiteral(R"({"mcsn":%1,"sn":%2,"objectiveStem":0,"isOption":0,"optionCount":%3},)")
                         .arg(100 + sn)
                         .arg(sn)
                         .arg(sn == 11 || sn == 12 ? 5 : 4)
                         .toUtf8();
    for (int sn = 21; sn <= 24; ++sn)
        questions += QStringLiteral(R"({"mcsn":%1,"sn":%2,"objectiveStem":1,"isOption":0},)").arg(100 + sn).arg(sn).toUtf8();
    // The two parts repeat sn 25 and are told apart by subQuestionID and by their own mcsn, 1251
    // and 1252. Questions 26 and 27 share optionNo 1, which puts them in one group.
    questions += R"({"mcsn":125,"sn":25,"objectiveStem":1,"isOption":0,"childrens":[
        {"mcsn":1251,"sn":25,"subQuestionID":1,"objectiveStem":1,"isOption":0},
        {"mcsn":1252,"sn":25,"subQuestionID":2,"objectiveStem":1,"isOption":0}]},
      {"mcsn":126,"sn":26,"objectiveStem":1,"isOption":1,"optionNo":1},
      {"mcsn":127,"sn":27,"objectiveStem":1,"isOption":1,"optionNo":1})";
    return QByteArray(R"({"struct_md5":"tour","structs":[{"structName":"数学","questions":[)") + questions + "]}]}";
}

// The dialogs get a pointer to this model, so the object must outlive them. The three indexes are
// plain QModelIndex values: they stay good because later regions are appended behind them or on
// the other page, and removing or inserting rows before them would make them point at the wrong
// region.
struct TourTemplate
{
    SchemaModel model;
    QModelIndex objective;  // page 1, questions 1-5 not yet chosen
    QModelIndex frame;      // an exam-number grid
    QModelIndex barcode;

    TourTemplate()
    {
        model.setPaperStruct(QJsonDocument::fromJson(dialogsPaperStructure()).object());
        // The pages must exist before the first region() call, which looks up its page by number
        // and appends to it.
        tour::addTwoPages(model);
        objective = region(0, 10001, M::Keguanti, {100, 700, 220, 180}, {});
        frame = region(0, 10002, M::Tiantu, {1080, 380, 272, 260}, {});
        // region() returns the index of the row's first cell, so the further columns of the same
        // row are reached through sibling().
        model.setData(frame.sibling(frame.row(), M::ObjectCols), 8);
        model.setData(frame.sibling(frame.row(), M::ObjectStudentIdType), 1);
        barcode = region(0, 10003, M::Tiaoma, {150, 340, 420, 190}, {});
        model.setData(barcode.sibling(barcode.row(), M::ObjectStudentIdType), 2);
        // Page 2: the choice questions 8 to 10 are framed, and the fill-in
        // area holds question 3 by mistake.
        region(1, 10004, M::Keguanti, {100, 300, 220, 120}, {108, 109, 110});
        // Value 103 is question 3. The objective dialog later selects 101 to 104, which overlaps
        // this region on that question and leads to picture 207.
        region(1, 10005, M::Zhuguanti, {100, 600, 1300, 400}, {103});
    }

    // Appends one region row to the given page, counted from 0, and returns the index of its first
    // cell. An empty mcsns list is stored as an empty list value, not left out.
    QModelIndex region(int page, int id, int type, QRect r, QList<int> mcsns)
    {
        QList<QStandardItem *> row = SchemaModel::newRow(M::ObjectCellCount);
        QVariantList numbers;
        for (int n : mcsns)
            numbers << n;
        const QList<QPair<int, QVariant>> cells = {
            {M::ObjectId, id}, {M::ObjectType, type}, {M::ObjectX, r.x()}, {M::ObjectY, r.y()},
            {M::ObjectWidth, r.width()}, {M::ObjectHeight, r.height()}, {M::ObjectOptionWidth, 24},
            {M::ObjectOptionHeight, 16}, {M::ObjectOrientation, 1}, {M::ObjectQuestionMcsns, numbers}};
        // The cells are addressed by column number, so the order of the list above does not
        // matter. Columns it does not name keep what newRow() gave them.
        for (const auto &[cell, value] : cells)
            row[cell]->setData(value, Qt::EditRole);
        // The row has to be in the model before index() is asked for, since an item outside a
        // model has only an invalid index. From here on the model owns the items.
        model.surfacesItem()->child(page, M::SurfaceElements)->appendRow(row);
        return row.first()->index();
    }
};

QPoint centreOf(TihaoSelectView *view, int row)
{
    // The point is in viewport coordinates, which is why the events below go to view->viewport()
    // and not to the view. The row is a row of the model, not a question number.
    return view->visualRect(view->model()->index(row, view->modelColumn())).center();
}

void doubleClickNumber(TihaoSelectView *view, int row)
{
    // Plays the sequence a real double click produces: press, release, the double-click event in
    // place of a second press, and a last release.
    const QPoint at = centreOf(view, row);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    QMouseEvent dbl(QEvent::MouseButtonDblClick, at, view->viewport()->mapToGlobal(at), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view->viewport(), &dbl);
    QTest::mouseRelease(view->viewport(), Qt::LeftButton, Qt::NoModifier, at);
}

void hoverNumber(TihaoSelectView *view, int row)
{
    const QPoint at = centreOf(view, row);
    // No button is held in this move, so the view sees hovering and not a drag. The event is sent
    // directly and has been handled when the function returns.
    QMouseEvent move(QEvent::MouseMove, at, view->viewport()->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QApplication::sendEvent(view->viewport(), &move);
}

template <class Dlg>
Dlg *openOver(QWidget *window, TourTemplate &t, const QModelIndex &region)
{
    // The dialog deletes itself once it is closed, so the returned pointer must not be used after
    // reject() or an accepted save.
    auto *dlg = new Dlg(window);
    dlg->setAttribute(Qt::WA_DeleteOnClose);
    // The region is set before show(), so the dialog is never shown without its data.
    dlg->setObject(&t.model, region);
    dlg->show();
    tour::pump(30);
    return dlg;
}

} // namespace

void tourTemplateDialogs(const Shoot &shoot)
{
    // Declared ahead of the windows so that it is destroyed after the dialogs that point into its
    // model.
    TourTemplate t;
    {   // The objective dialog: fresh, picked, a range being picked, refusals.
        auto window = editorWindow();
        auto *dlg = openOver<KeguantiAttrEditDlg>(window.get(), t, t.objective);
        shoot(QStringLiteral("200-objective-dialog"), window.get());

        dlg->findChild<QComboBox *>(QStringLiteral("cbxXuanxiangshu"))->setCurrentIndex(2);
        TihaoSelectView *picker = dlg->selectView();
        clickNumber(picker, 0);
        clickNumber(picker, 4);
        doubleClickNumber(picker, 6);
        shoot(QStringLiteral("201-objective-dialog-picked"), window.get());

        // This click opens a range and its end is left out on purpose: the hover on row 17
        // previews it, the save is tried on it, and the click on row 17 further down completes it.
        clickNumber(picker, 13);
        hoverNumber(picker, 17);
        shoot(QStringLiteral("202-picker-open-range-preview"), window.get());
        shoot(QStringLiteral("203-picker-open-range-close-up"), picker);

        // The steps after this save go on using dlg and picker, so the save must be refused. The
        // same holds for the two saves that follow.
        dlg->findChild<QPushButton *>(QStringLiteral("btnSave"))->click();
        shoot(QStringLiteral("204-objective-dialog-unfinished-range"), window.get());
        // The hint is looked up among the top-level widgets because it is a window of its own. It
        // must be shot before closeHints() below.
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *tip = qobject_cast<TihaoPopupTip *>(w); tip && tip->isVisible())
                shoot(QStringLiteral("205-picking-hint"), tip);
        closeHints();
        closeToasts(window.get());
        clickNumber(picker, 17);

        dlg->findChild<QComboBox *>(QStringLiteral("cbxXuanxiangshu"))->setCurrentIndex(3);
        dlg->findChild<QPushButton *>(QStringLiteral("btnSave"))->click();
        shoot(QStringLiteral("206-objective-dialog-option-count-differs"), window.get());

        // The option count goes back to the earlier choice so that the refusal comes from the
        // selection alone. selectValues() takes mcsn values, whereas the clicks take rows.
        dlg->findChild<QComboBox *>(QStringLiteral("cbxXuanxiangshu"))->setCurrentIndex(2);
        picker->selectValues({101, 102, 103, 104});
        dlg->findChild<QPushButton *>(QStringLiteral("btnSave"))->click();
        shoot(QStringLiteral("207-objective-dialog-question-held"), window.get());
        shoot(QStringLiteral("208-chips-close-up"), dlg->labelView());
        dlg->reject();
    }
    {   // The optional questions grouped in lines, as the optional dialogs pick them.
        QWidget panel;
        panel.setObjectName(QStringLiteral("tourGroups"));
        panel.setStyleSheet(QStringLiteral("#tourGroups{background:#FFFFFF;}"));
        panel.resize(420, 220);
        auto *column = new QVBoxLayout(&panel);
        auto *chips = new TihaoLabelView(&panel);
        chips->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
        auto *picker = new TihaoSelectView(&panel);
        picker->setFrameShape(QFrame::NoFrame);
        column->addWidget(chips);
        column->addWidget(picker, 1);
        auto *numbers = new QStandardItemModel(0, 2, &panel);
        // One group per number: 20 to 22 are in group 1, 23 and 24 in group 2, 25 to 28 in group
        // 3. The loop bound of 9 must match the length of this array.
        const int groups[] = {1, 1, 1, 2, 2, 3, 3, 3, 3};
        for (int i = 0; i < 9; ++i) {
            auto *number = new QStandardItem(QString::number(20 + i));
            number->setData(20 + i, Qt::UserRole);
            number->setData(int(Qt::AlignCenter), Qt::TextAlignmentRole);
            // Row 4, number 24, is disabled so that the picture also has a number that cannot be
            // picked.
            number->setEnabled(i != 4);
            numbers->appendRow({number, new QStandardItem(QString::number(groups[i]))});
        }
        picker->setModel(numbers);
        picker->setGroupColumn(1);
        chips->setModel(numbers);
        // Both views share one selection, so what is picked below appears as chips above. The
        // picker's model has to be set first, because setting a model gives an item view a new
        // selection model.
        chips->setSelectionModel(picker->selectionModel());
        panel.show();
        tour::pump(30);
        // Row 6 is number 26, in group 3.
        clickNumber(picker, 6);
        shoot(QStringLiteral("209-picker-grouped"), &panel);
    }
    {   // Frame adjustment, exam number, barcode.
        auto window = editorWindow();
        auto *frame = openOver<KuangxuanAttrEditDlg>(window.get(), t, t.frame);
        shoot(QStringLiteral("210-frame-dialog"), window.get());
        frame->reject();

        auto *exam = openOver<TiantukaohaoAttrEditDlg>(window.get(), t, t.frame);
        shoot(QStringLiteral("211-exam-number-dialog"), window.get());
        exam->digitsEdit()->setText(QStringLiteral("0"));
        // Zero digits are refused, so the dialog is still open for the picture and for reject().
        exam->findChild<QPushButton *>(QStringLiteral("btnSave"))->click();
        shoot(QStringLiteral("212-exam-number-dialog-refused"), window.get());
        exam->reject();
        closeToasts(window.get());

        auto *barcode = openOver<TiaomaAttrEditDlg>(window.get(), t, t.barcode);
        shoot(QStringLiteral("213-barcode-dialog"), window.get());
        barcode->reject();
    }
    {   // The framing examples.
        const struct
        {
            int kind;
            const char *name;
        } examples[] = {{0, "214-example-exam-number"}, {3, "215-example-objective"},
                        {5, "216-example-optional"}, {6, "217-example-locating-marks"}};
        for (const auto &e : examples) {
            auto window = editorWindow();
            // The dialog lives on the stack but has the window as its parent. Being declared after
            // the window, it is destroyed first, and the window never tries to delete it.
            SchemaExampleDlg dlg(e.kind, window.get());
            // execAsyn() returns while the dialog is still open, which lets the picture be taken
            // before done() closes it.
            dlg.execAsyn();
            shoot(QString::fromLatin1(e.name), window.get());
            dlg.done(0);
        }
        auto window = editorWindow();
        SchemaYanzhengquExampleDlg locating(window.get());
        locating.execAsyn();
        shoot(QStringLiteral("218-example-locating-area-first-page"), window.get());
        QTest::mouseClick(locating.dotButton(3), Qt::LeftButton);
        shoot(QStringLiteral("219-example-locating-area-third-tab"), window.get());
        locating.done(0);
    }
}
