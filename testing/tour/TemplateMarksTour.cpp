// Tour pictures 290 to 294: the optional-question marks of the demo template
// in the editor: their panel beside the page, its drop-down of groups, a group
// another marks region holds refused, the marks dialog with its chips and the
// held group greyed, and the dialog of new marks refusing an empty choice.
#include "AttrEditDlgBase.h"
#include "SchemaEditWidget.h"
#include "SchemaModel.h"
#include "TihaoComboBox.h"
#include "TihaoSelectView.h"
#include "ToastTip.h"
#include "XuanzuotiAttr.h"
#include "XuanzuotiAttrEditDlg.h"

#include "DQLaunchContext.h"
#include "DemoData.h"
#include "ExamRoutes.h"
#include "ObjectStorage.h"
#include "StandInServer.h"
#include "DemoTemplates.h"
#include "TemplateTourTools.h"
#include "TourWait.h"

#include <QApplication>
#include <QGraphicsView>
#include <QJsonArray>
#include <QJsonObject>
#include <QMouseEvent>
#include <QPushButton>
#include <QStandardItem>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTest>

#include <functional>

namespace {

using M = SchemaModel;
using Shoot = std::function<void(const QString &, QWidget *)>;
using tour::waitFor;

QRect regionRect(QStandardItem *elements, int row)
{
    auto cell = [&](int c) { return M::cellInt(elements->child(row, c)->data(Qt::EditRole)); };
    return QRect(cell(M::ObjectX), cell(M::ObjectY), cell(M::ObjectWidth), cell(M::ObjectHeight));
}

// A click at a scene point of the editor's page, as the mouse gives it.
void clickScene(SchemaEditWidget &editor, const QPointF &scenePoint)
{
    QGraphicsView *graphics = editor.graphicsView();
    const QPoint at = graphics->mapFromScene(scenePoint);
    QTest::mouseMove(graphics->viewport(), at);
    QTest::mouseClick(graphics->viewport(), Qt::LeftButton, Qt::NoModifier, at);
}

// Ticks an entry of the open drop-down by a click on its text.
void tickEntry(TihaoComboBox *picker, int row)
{
    MyTreeView *view = picker->treeView();
    const QModelIndex entry = picker->model()->index(row, 0);
    const QRect r = view->visualRect(entry);
    QStyleOptionViewItem option;
    option.initFrom(view);
    option.rect = r;
    option.features |= QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDisplay;
    const QRect check = view->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, view);
    const QPoint at((check.right() + r.right()) / 2, r.center().y());
    QTest::mousePress(view->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    QTest::mouseRelease(view->viewport(), Qt::LeftButton, Qt::NoModifier, at);
}

// The demo card numbers its optional questions without the numbers users
// see; the tour gives the two marks regions' questions a structure as a
// paper has it: questions 22 to 24 in one group, and question 25 with its
// parts in the other.
void giveOptionalQuestions(SchemaModel &model, const QList<QVariantList> &held)
{
    QJsonArray questions;
    int sn = 22;
    for (const QVariant &mcsn : held.value(0))
        questions.append(QJsonObject{{"mcsn", mcsn.toInt()}, {"sn", sn++}, {"objectiveStem", 1}, {"isOption", 1},
                                     {"optionNo", 1}});
    QJsonArray parts;
    int part = 1;
    for (const QVariant &mcsn : held.value(1))
        parts.append(QJsonObject{{"mcsn", mcsn.toInt()}, {"sn", 25}, {"subQuestionID", part++}, {"objectiveStem", 1},
                                 {"isOption", 1}, {"optionNo", 2}});
    questions.append(QJsonObject{{"mcsn", 250}, {"sn", 25}, {"objectiveStem", 1}, {"isOption", 1}, {"optionNo", 2},
                                 {"childrens", parts}});
    const QJsonObject section{{"structName", QStringLiteral("选做题")}, {"questions", questions}};
    model.setPaperStruct(QJsonObject{{"struct_md5", "tour"}, {"structs", QJsonArray{section}}});
}

// A rectangle of the size free of every region of the page (30 px apart),
// searched downwards from `near`.
QRectF freeSpot(QStandardItem *elements, const QRect &near, const QSize &page)
{
    for (int y = near.top(); y + near.height() < page.height(); y += 20) {
        for (int x = 40; x + near.width() < page.width(); x += 20) {
            const QRect spot(x, y, near.width(), near.height());
            bool free = true;
            for (int r = 0; free && r < elements->rowCount(); ++r)
                free = !regionRect(elements, r).adjusted(-30, -30, 30, 30).intersects(spot);
            if (free)
                return spot;
        }
    }
    return QRectF(near.translated(0, near.height() + 60));
}

XuanzuotiAttrEditDlg *shownDialog(SchemaEditWidget &editor)
{
    for (AttrEditDlgBase *dialog : editor.openAttrDialogs())
        if (auto *marks = dynamic_cast<XuanzuotiAttrEditDlg *>(dialog); marks && marks->isVisible())
            return marks;
    return nullptr;
}

} // namespace

void tourTemplateMarks(standin::StandInServer &server, standin::ExamRoutes &exams, const Shoot &shoot)
{
    // The demo template of another layout with its page image in the storage.
    const tour::DemoTemplates demo(server, exams);
    {
        SchemaEditWidget editor;
        editor.setExamInfo(1001, QString::fromUtf8(standin::demo::kExamName), 100101, QStringLiteral("数学"));
        editor.resize(1167, 760);
        editor.show();
        editor.downloadSchema();
        waitFor([&] { return editor.isSceneReady(); });
        QStandardItem *elements = editor.schemaModel()->surfacesItem()->child(0, M::SurfaceElements);
        int marks = -1;
        QList<QVariantList> held;
        for (int r = 0; elements && r < elements->rowCount(); ++r) {
            if (M::cellInt(elements->child(r, M::ObjectType)->data(Qt::EditRole)) != M::Xuanzuoti)
                continue;
            if (marks < 0)
                marks = r;
            held << elements->child(r, M::ObjectQuestionMcsns)->data(Qt::EditRole).toList();
        }
        if (held.size() < 2)
            return;
        giveOptionalQuestions(*editor.schemaModel(), held);
        const QRect area = regionRect(elements, marks);
        editor.graphicsView()->centerOn(area.center());
        clickScene(editor, area.center());
        // The dialog the first click may open is not this picture's.
        for (AttrEditDlgBase *dialog : editor.openAttrDialogs())
            dialog->reject();
        waitFor([&] { return qobject_cast<XuanzuotiAttr *>(editor.attrPanel()) != nullptr; }, 3000);
        if (auto *panel = qobject_cast<XuanzuotiAttr *>(editor.attrPanel())) {
            shoot(QStringLiteral("290-editor-optional-marks-panel"), &editor);
            TihaoComboBox *picker = panel->picker();
            picker->showPopup();
            waitFor([&] { return picker->treeView()->isVisible(); }, 2000);
            shoot(QStringLiteral("291-optional-marks-panel-groups"), picker->treeView()->window());
            // The other group is held by the second marks region.
            for (int row = 0; row < picker->model()->rowCount(); ++row)
                if (picker->model()->index(row, 0).data(Qt::CheckStateRole).toInt() != Qt::Checked)
                    tickEntry(picker, row);
            picker->hidePopup();
            tour::pump(350);
            shoot(QStringLiteral("292-optional-marks-panel-refused"), &editor);
        }

        // Clicked again, the region opens its dialog: its own group chosen,
        // the held one greyed.
        for (ToastTip *toast : editor.findChildren<ToastTip *>())
            delete toast;
        clickScene(editor, area.center());
        waitFor([&] { return shownDialog(editor) != nullptr; }, 3000);
        if (shownDialog(editor)) {
            tour::pump(100);
            shoot(QStringLiteral("293-optional-marks-dialog"), &editor);
            shownDialog(editor)->reject();
        }

        // New marks framed below: both groups are held, "保存" is refused.
        editor.setCreateType(M::Xuanzuoti);
        QStandardItem *page = editor.schemaModel()->surfacesItem()->child(0, M::SurfaceWidth);
        QStandardItem *pageHeight = editor.schemaModel()->surfacesItem()->child(0, M::SurfaceHeight);
        const QSize pageSize(page ? M::cellInt(page->data(Qt::EditRole)) : 1000,
                             pageHeight ? M::cellInt(pageHeight->data(Qt::EditRole)) : 1000);
        const QRectF fresh = freeSpot(elements, area, pageSize);
        editor.graphicsView()->centerOn(fresh.center());
        tour::dragOnScene(editor.graphicsView(), fresh);
        waitFor([&] { return shownDialog(editor) != nullptr; }, 3000);
        if (XuanzuotiAttrEditDlg *dialog = shownDialog(editor)) {
            QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("btnSave")), Qt::LeftButton);
            tour::pump(350);
            shoot(QStringLiteral("294-optional-marks-dialog-nothing-chosen"), &editor);
            dialog->reject();
        }
    }
}
