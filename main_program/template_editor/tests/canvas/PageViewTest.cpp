// The page as the user sees it in the editor: it stays where it is when the
// attribute panel beside it comes and goes, its thin printed lines stay
// visible when it is zoomed out, and the panel's question picker says what
// the region holds (numbers other regions hold shown as held; after a
// refused choice the region's own numbers again).
#include "CanvasTestSupport.h"

#include "AttrEditDlgBase.h"
#include "DialogTestSupport.h"
#include "KeguantiAttr.h"
#include "PanelTestSupport.h"
#include "SchemaFixtureModel.h"
#include "TihaoComboBox.h"

#include <QBuffer>
#include <QGraphicsScene>
#include <QImage>
#include <QJsonDocument>
#include <QPainter>

#include <algorithm>

namespace canvastest {
namespace {

class PageView : public CanvasTest
{
protected:
    // One page imported from `bytes`, settled, shown from its top left.
    void openPage(const QByteArray &bytes, const QString &name = QStringLiteral("page.png"))
    {
        openEditor();
        const QString path = writeFile(name, bytes);
        answeringBoxes([&] { editor->importImages({path}); });
        ASSERT_TRUE(waitUntil([&] { return settled(); }, 60000));
    }

    QStandardItem *elements() { return schematest::elements(model(), 0); }

    // Where the page's top-left corner is on the screen.
    QPoint pageOnScreen() const
    {
        QGraphicsView *view = editor->graphicsView();
        return view->viewport()->mapToGlobal(view->mapFromScene(QPointF(0, 0)));
    }

    // Lets every pending layout pass run, so that widgets shown or hidden
    // have taken (or given up) their place.
    static void settleLayouts()
    {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            QCoreApplication::processEvents();
        }
    }

    AttrEditDlgBase *openDialog() const
    {
        const QList<AttrEditDlgBase *> open = editor->openAttrDialogs();
        return open.isEmpty() ? nullptr : open.last();
    }
};

QByteArray pngOf(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

TEST_F(PageView, ThePageStaysWhereItIsWhileThePanelComesAndGoes)
{
    openPage(cardJpeg(150.0f), QStringLiteral("card.jpg"));
    model().setPaperStruct(QJsonDocument::fromJson(schematest::PanelFixture::structureReply()).object());
    // Zoomed out, the page is narrower than the view and stands in its middle.
    editor->zoomOut();
    editor->zoomOut();
    editor->graphicsView()->centerOn(QPointF(400, 680));
    settleLayouts();
    ASSERT_EQ(editor->attrPanel(), nullptr);
    ASSERT_LT(editor->scene()->sceneRect().width() * 0.5, editor->graphicsView()->viewport()->width());
    const QPoint before = pageOnScreen();
    const int viewWidth = editor->graphicsView()->viewport()->width();

    // A frame: its dialog and the panel beside the page show.
    editor->setCreateType(M::Keguanti);
    drag(QPointF(150, 600), QPointF(650, 760));
    ASSERT_EQ(elements()->rowCount(), 1);
    ASSERT_NE(editor->attrPanel(), nullptr);
    settleLayouts();
    ASSERT_TRUE(ui().widgetAttr->isVisible());
    EXPECT_EQ(pageOnScreen(), before) << "the panel shows: the page stays";
    EXPECT_EQ(editor->graphicsView()->viewport()->width(), viewWidth);

    // Cancelled, the new region goes and the panel with it.
    AttrEditDlgBase *dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    dialog->reject();
    ASSERT_EQ(elements()->rowCount(), 0);
    ASSERT_EQ(editor->attrPanel(), nullptr);
    settleLayouts();
    EXPECT_FALSE(ui().widgetAttr->isVisible());
    EXPECT_EQ(pageOnScreen(), before) << "the panel hides: the page stays";

    // A region selected by a click, then deleted: the same.
    QList<QStandardItem *> kept = makeRegionRow(model().takeObjectIds(1), M::Keguanti, 150, 600, 500, 160, 4, 4, 28, 16);
    editor->appendRegion(kept, false, false);
    click(QPointF(400, 680));
    ASSERT_NE(editor->attrPanel(), nullptr);
    if (AttrEditDlgBase *d = openDialog())
        d->reject();
    settleLayouts();
    EXPECT_EQ(pageOnScreen(), before);
    model().removeRow(0, elements()->index());
    settleLayouts();
    EXPECT_EQ(editor->attrPanel(), nullptr);
    EXPECT_EQ(pageOnScreen(), before);
}

TEST_F(PageView, ThinPrintedLinesStayVisibleAtEveryZoomBelowFull)
{
    // A page of one-pixel lines, 13 pixels apart: bubble outlines and the
    // edges of answer areas are printed this thin on a scan.
    QImage page(1600, 2000, QImage::Format_Grayscale8);
    page.fill(255);
    QVector<int> columns;
    {
        QPainter p(&page);
        p.setPen(QPen(Qt::black, 1));
        for (int x = 200; x < 1400; x += 13) {
            p.drawLine(x, 100, x, 1900);
            columns << x;
        }
    }
    openPage(pngOf(page));
    QGraphicsView *view = editor->graphicsView();

    // The lines each show on the screen as pixels darker than the paper.
    const auto missingLines = [&]() {
        const QImage shot = view->viewport()->grab().toImage().convertToFormat(QImage::Format_Grayscale8);
        QVector<int> missing;
        for (int x : columns) {
            const QPoint at = view->mapFromScene(QPointF(x + 0.5, 1000));
            if (at.y() < 0 || at.y() >= shot.height() || at.x() < 1 || at.x() + 1 >= shot.width())
                continue;
            int darkest = 255;
            for (int dx = -1; dx <= 1; ++dx)
                darkest = std::min(darkest, qGray(shot.pixel(at.x() + dx, at.y())));
            if (darkest > 235)
                missing << x;
        }
        return missing;
    };
    for (int zoom : {75, 50, 25}) {
        editor->zoomOut();
        ASSERT_EQ(editor->zoomPercent(), zoom);
        view->centerOn(QPointF(800, 1000));
        QVector<int> missing;
        EXPECT_TRUE(waitUntil([&] {
            missing = missingLines();
            return missing.isEmpty();
        }, 10000)) << zoom << "%: lines at " << missing.size() << " of " << columns.size() << " places drop out";
    }
}

TEST_F(PageView, AfterARefusedChoiceThePanelPickerShowsWhatTheRegionHolds)
{
    openPage(cardJpeg(150.0f), QStringLiteral("card.jpg"));
    model().setPaperStruct(QJsonDocument::fromJson(schematest::PanelFixture::structureReply()).object());
    // Questions 1 to 5 in one objective block, question 6 in another.
    QList<QStandardItem *> first = makeRegionRow(model().takeObjectIds(1), M::Keguanti, 100, 300, 400, 200, 5, 4, 28, 16);
    first.at(M::ObjectQuestionMcsns)->setData(schematest::ints({1, 2, 3, 4, 5}), Qt::EditRole);
    first.at(M::ObjectQuestionsText)->setData(QStringLiteral("1-5题"), Qt::EditRole);
    editor->appendRegion(first, false, false);
    QList<QStandardItem *> second = makeRegionRow(model().takeObjectIds(1), M::Keguanti, 100, 700, 400, 60, 1, 4, 28, 16);
    second.at(M::ObjectQuestionMcsns)->setData(schematest::ints({6}), Qt::EditRole);
    second.at(M::ObjectQuestionsText)->setData(QStringLiteral("6题"), Qt::EditRole);
    editor->appendRegion(second, false, false);
    const QPersistentModelIndex region(elements()->child(1)->index());

    // The second block selected: its dialog is closed, its panel stays.
    editor->graphicsView()->centerOn(QPointF(300, 730));
    click(QPointF(300, 730));
    if (AttrEditDlgBase *d = openDialog())
        d->reject();
    auto *panel = qobject_cast<KeguantiAttr *>(editor->attrPanel());
    ASSERT_NE(panel, nullptr);
    TihaoComboBox *picker = panel->picker();
    EXPECT_EQ(dialogtest::ints(picker->checkedValues()), QList<int>({6}));

    // The numbers the first block holds are shown as held; free ones are not.
    const QModelIndex held = paneltest::findItem(picker->model(), QStringLiteral("1"));
    ASSERT_TRUE(held.isValid());
    EXPECT_TRUE(held.data(Qt::ToolTipRole).toString().contains(QStringLiteral("第1页"))) << "held numbers say so";
    EXPECT_TRUE(held.data(Qt::ForegroundRole).isValid()) << "held numbers look held";
    EXPECT_FALSE(paneltest::findItem(picker->model(), QStringLiteral("7")).data(Qt::ToolTipRole).isValid());
    EXPECT_FALSE(paneltest::findItem(picker->model(), QStringLiteral("6")).data(Qt::ToolTipRole).isValid());

    // Question 1 ticked: refused when the list closes; the field then shows
    // what the region holds, not the refused list.
    paneltest::pick(picker, {QStringLiteral("1")});
    EXPECT_TRUE(toasts().contains(QStringLiteral("题目[1]已存在于第[1]页")));
    EXPECT_EQ(dialogtest::ints(region.sibling(region.row(), M::ObjectQuestionMcsns).data(Qt::EditRole).toList()),
              QList<int>({6}));
    EXPECT_TRUE(waitUntil([&] { return dialogtest::ints(picker->checkedValues()) == QList<int>({6}); }))
        << "the field shows " << picker->currentText().toStdString();
    EXPECT_EQ(picker->currentText(), QStringLiteral("6题"));
    EXPECT_EQ(paneltest::findItem(picker->model(), QStringLiteral("1")).data(Qt::CheckStateRole).toInt(), Qt::Unchecked);

    // A free number is taken as before.
    paneltest::pick(picker, {QStringLiteral("7")});
    EXPECT_EQ(dialogtest::ints(region.sibling(region.row(), M::ObjectQuestionMcsns).data(Qt::EditRole).toList()),
              QList<int>({6, 7}));
    EXPECT_EQ(dialogtest::ints(picker->checkedValues()), QList<int>({6, 7}));
}

} // namespace
} // namespace canvastest
