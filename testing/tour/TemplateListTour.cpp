// Tour pictures 270 to 283: the template list (first page with its grey
// operations, page 3, a search, the delete confirmation, a failed request),
// the read-only view (its pages, zoomed out, the refusal toast, its delete
// confirmation) and the attribute panels beside the editor's page (the
// objective panel, its question-number drop-down, a refused number, the
// exam-number panel).
#include "AttrEditDlgBase.h"
#include "KeguantiAttr.h"
#include "Korvane.h"
#include "MaskDialog.h"
#include "MyMessageBox.h"
#include "PageNavgator.h"
#include "SchemaEditWidget.h"
#include "SchemaList.h"
#include "SchemaListPage.h"
#include "SchemaModel.h"
#include "SchemaPage.h"
#include "TiantukaohaoAttr.h"
#include "TihaoComboBox.h"
#include "UniversalOperateWidget.h"
#include "ViewSchemaPage.h"

#include "DQLaunchContext.h"
#include "DemoData.h"
#include "ExamRoutes.h"
#include "ObjectStorage.h"
#include "DemoTemplates.h"
#include "TemplateTourTools.h"
#include "TourWait.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QGraphicsView>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <functional>

namespace {

using M = SchemaModel;
using Shoot = std::function<void(const QString &, QWidget *)>;

using tour::waitFor;

// Runs the action; the first message box that shows meanwhile is shot over
// the window and answered with the button captioned `answer`.
void shootBox(Korvane &window, const Shoot &shoot, const QString &name, const QString &answer,
              const std::function<void()> &action)
{
    // The timer fires inside whatever event loop the action runs, be it the box's own or a wait.
    // It dies with this function, so the box must appear before the action returns.
    QTimer poll;
    poll.setInterval(10);
    bool shot = false;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        for (MyMessageBox *box : window.findChildren<MyMessageBox *>()) {
            if (!box->isVisible() || box->property("answered").toBool())
                continue;
            // Marked before the picture is taken, so a tick that arrives meanwhile, or before the
            // queued click has run, passes this box over.
            box->setProperty("answered", true);
            // Later boxes are answered as well but not shot, so the picture's name is used once.
            if (!shot) {
                shoot(name, &window);
                shot = true;
            }
            for (QPushButton *button : box->findChildren<QPushButton *>())
                if (button->text() == answer) {
                    // Queued so that the click, which may close the box, runs after this handler
                    // has left its loop over the boxes.
                    QMetaObject::invokeMethod(button, "click", Qt::QueuedConnection);
                    return;
                }
            // Without a button of that caption the box is cancelled, so an action that waits for
            // it can go on.
            box->done(QMessageBox::Cancel);
        }
    });
    poll.start();
    action();
}

void clickPage(SchemaListPage *page, const QString &number)
{
    // The count is read before the click. Read afterwards, it might already include the reply, and
    // the wait would find nothing new.
    const int before = page->appliedReplies();
    for (QPushButton *b : page->pageBar()->findChildren<QPushButton *>())
        if (b->isVisible() && b->text() == number) {
            QTest::mouseClick(b, Qt::LeftButton);
            break;
        }
    waitFor([&] { return page->appliedReplies() > before; });
}

} // namespace

void tourTemplateList(Korvane &window, standin::StandInServer &server, standin::ExamRoutes &exams, const Shoot &shoot)
{
    // The template list's records, and the demo page images in the storage
    // for the view and the editor.
    const tour::DemoTemplates demo(server, exams);

    for (QDialog *dialog : window.findChildren<QDialog *>())
        if (dialog->isVisible())
            dialog->hide();
    for (MaskDialog *mask : window.findChildren<MaskDialog *>())
        if (mask->isVisible())
            mask->hide();

    SchemaList *list = window.schemaPage()->schemaList();
    auto *page = qobject_cast<SchemaListPage *>(list->listStep());
    auto *view = qobject_cast<ViewSchemaPage *>(list->viewStep());
    // Without both steps in their expected types there is nothing to drive, and the function ends
    // without a picture.
    if (!page || !view)
        return;
    int before = page->appliedReplies();
    window.navigate(QStringLiteral("/korvane/schemapage/schemalist"));
    waitFor([&] { return page->appliedReplies() > before; });
    shoot(QStringLiteral("270-template-list"), &window);
    clickPage(page, QStringLiteral("3"));
    shoot(QStringLiteral("271-template-list-page-3"), &window);

    page->searchBox()->setFocus();
    QInputMethodEvent typed;
    // The text is committed as an input method does it, because these characters have no keys that
    // could be pressed.
    typed.setCommitString(QStringLiteral("期末考试"));
    QApplication::sendEvent(page->searchBox(), &typed);
    // Each wait needs a fresh count: the earlier one is already exceeded by the replies since
    // then, and the wait would end at once.
    before = page->appliedReplies();
    QTest::mouseClick(page->searchButton(), Qt::LeftButton);
    waitFor([&] { return page->appliedReplies() > before; });
    shoot(QStringLiteral("272-template-list-search"), &window);
    // The empty search brings the full list back, since the steps below look for their rows in it.
    page->searchBox()->clear();
    before = page->appliedReplies();
    QTest::mouseClick(page->searchButton(), Qt::LeftButton);
    waitFor([&] { return page->appliedReplies() > before; });

    // Delete of an editable row: the confirmation, cancelled.
    for (int r = 0; r < page->tableModel()->rowCount(); ++r) {
        UniversalOperateWidget *ops = page->operateWidget(r);
        // Takes the first row whose delete button is enabled and stops there. The box is answered
        // with cancel, so the list keeps all its rows.
        if (ops && ops->button(SchemaListPage::ButtonDelete)->isEnabled()) {
            shootBox(window, shoot, QStringLiteral("273-template-list-delete-confirmation"), QStringLiteral("取消"),
                     [&] { QTest::mouseClick(ops->button(SchemaListPage::ButtonDelete), Qt::LeftButton); });
            break;
        }
    }
    // A failed request.
    exams.script(QStringLiteral("templateList"), standin::ExamRoutes::Script(standin::ExamRoutes::Answer::NotJson, 0, 1));
    // The scripted answer above is not JSON, so the request for page 2 fails. The box is met by
    // the timer in shootBox() while clickPage() is waiting.
    shootBox(window, shoot, QStringLiteral("274-template-list-request-failed"), QStringLiteral("确定"),
             [&] { clickPage(page, QStringLiteral("2")); });
    // Loads an ordinary page again, because the search for rows below reads the table.
    clickPage(page, QStringLiteral("1"));

    // The view of a three-page template, then zoomed out.
    int threePages = -1, scanned = -1;
    for (int r = 0; r < page->tableModel()->rowCount(); ++r) {
        UniversalOperateWidget *ops = page->operateWidget(r);
        const int pages = page->tableModel()->index(r, SchemaListPage::ColPageCount).data().toInt();
        const bool editable = ops->buttonData(SchemaListPage::DataEditable).toBool();
        // Remembers the first editable row with three pages and, below, the first row that is not
        // editable. A value left at -1 means that no such row was found, and its pictures are
        // skipped.
        if (threePages < 0 && pages == 3 && editable)
            threePages = r;
        if (scanned < 0 && !editable)
            scanned = r;
    }
    if (threePages >= 0) {
        QTest::mouseClick(page->operateWidget(threePages)->button(SchemaListPage::ButtonView), Qt::LeftButton);
        // The surface count is checked together with the scene, so that a scene not yet holding
        // the three pages does not end the wait.
        waitFor([&] { return view->schemaEditWidget()->surfaceCount() == 3 && view->schemaEditWidget()->isSceneReady(); });
        shoot(QStringLiteral("275-template-view"), &window);
        // Three clicks on btnZoominView lead to the zoomed-out picture.
        for (int i = 0; i < 3; ++i)
            QTest::mouseClick(view->findChild<QPushButton *>(QStringLiteral("btnZoominView")), Qt::LeftButton);
        shoot(QStringLiteral("276-template-view-zoomed-out"), &window);
        shootBox(window, shoot, QStringLiteral("278-template-view-delete-confirmation"), QStringLiteral("取消"),
                 [&] { QTest::mouseClick(view->findChild<QPushButton *>(QStringLiteral("btnDeleteTemplate")), Qt::LeftButton); });
        // Going back makes the list load again. The reply is awaited because the next block
        // presses a button in one of its rows.
        before = page->appliedReplies();
        QTest::mouseClick(view->findChild<QToolButton *>(QStringLiteral("btnFanhui")), Qt::LeftButton);
        waitFor([&] { return page->appliedReplies() > before; });
    }
    if (scanned >= 0) {
        // The row number was found before the list was reloaded. It still fits because the delete
        // was cancelled and the same page is shown.
        QTest::mouseClick(page->operateWidget(scanned)->button(SchemaListPage::ButtonView), Qt::LeftButton);
        // The page count of this row was not looked at, so any number of surfaces above zero will
        // do.
        waitFor([&] { return view->schemaEditWidget()->surfaceCount() > 0 && view->schemaEditWidget()->isSceneReady(); });
        // The row was chosen for not being editable, so the edit button brings the refusal instead
        // of the editor.
        QTest::mouseClick(view->findChild<QPushButton *>(QStringLiteral("btnEditTemplate")), Qt::LeftButton);
        tour::pump(350); // the toast springs up
        shoot(QStringLiteral("277-template-view-refused"), &window);
        QTest::mouseClick(view->findChild<QToolButton *>(QStringLiteral("btnFanhui")), Qt::LeftButton);
    }

    // The panels beside the editor's page, on the demo template.
    {
        SchemaEditWidget editor;
        // The exam and subject are set before downloadSchema(), which has no arguments of its own
        // to say whose template is wanted.
        editor.setExamInfo(1001, QString::fromUtf8(standin::demo::kExamName), 100101, QStringLiteral("数学"));
        editor.resize(1167, 760);
        editor.show();
        editor.downloadSchema();
        waitFor([&] { return editor.isSceneReady(); });
        QStandardItem *elements = editor.schemaModel()->surfacesItem()->child(0, M::SurfaceElements);
        // Selects the first region of the type by a real click on its centre, then closes the
        // dialogs this opened. When there is no such region, or no page, it does nothing.
        auto select = [&](int type) {
            for (int r = 0; elements && r < elements->rowCount(); ++r) {
                if (M::cellInt(elements->child(r, M::ObjectType)->data(Qt::EditRole)) != type)
                    continue;
                auto cell = [&](int c) { return M::cellInt(elements->child(r, c)->data(Qt::EditRole)); };
                const QRect area(cell(M::ObjectX), cell(M::ObjectY), cell(M::ObjectWidth), cell(M::ObjectHeight));
                QGraphicsView *graphics = editor.graphicsView();
                // Scrolling changes the mapping from scene to viewport, so the click point is
                // worked out only after the region has been centred.
                graphics->centerOn(area.center());
                const QPoint at = graphics->mapFromScene(QPointF(area.center()));
                QTest::mouseMove(graphics->viewport(), at);
                QTest::mouseClick(graphics->viewport(), Qt::LeftButton, Qt::NoModifier, at);
                // The region's dialog, when one opened, is not this picture's.
                for (AttrEditDlgBase *dialog : editor.openAttrDialogs())
                    dialog->reject();
                return;
            }
        };
        select(M::Keguanti);
        // The panel appears some time after the click, so its type serves as the sign. If the wait
        // ends without it, the check below leaves out pictures 279 to 281.
        waitFor([&] { return qobject_cast<KeguantiAttr *>(editor.attrPanel()) != nullptr; }, 3000);
        if (auto *panel = qobject_cast<KeguantiAttr *>(editor.attrPanel())) {
            shoot(QStringLiteral("279-editor-objective-panel"), &editor);
            panel->picker()->showPopup();
            waitFor([&] { return panel->picker()->treeView()->isVisible(); }, 2000);
            // The drop-down list is in a window of its own, so that window is shot and not the
            // editor.
            shoot(QStringLiteral("280-objective-panel-question-numbers"), panel->picker()->treeView()->window());
            panel->picker()->hidePopup();
            // A frame whose bottom lies above its top is refused.
            panel->findChild<QSpinBox *>(QStringLiteral("spinBoxXia"))->setValue(10);
            tour::pump(350);
            shoot(QStringLiteral("281-objective-panel-refused"), &editor);
        }
        // A new exam-number grid framed at the top of the page: its panel
        // shows beside the page (its dialog over the page).
        editor.setCreateType(M::Tiantu);
        QGraphicsView *graphics = editor.graphicsView();
        const QRectF fresh(520, 60, 300, 200);
        // Centred first, so that both ends of the drag from (520, 60) to (820, 260) lie in the
        // visible part of the view.
        graphics->centerOn(fresh.center());
        tour::dragOnScene(graphics, fresh);
        waitFor([&] { return qobject_cast<TiantukaohaoAttr *>(editor.attrPanel()) != nullptr; }, 3000);
        // Checked once more because the wait can also end by its time limit, with no such panel
        // there.
        if (qobject_cast<TiantukaohaoAttr *>(editor.attrPanel()))
            shoot(QStringLiteral("282-editor-exam-number-panel"), &editor);
        // The new region's dialog may still be open over the page. It is rejected here, while the
        // editor still exists.
        for (AttrEditDlgBase *dialog : editor.openAttrDialogs())
            dialog->reject();
    }
}
