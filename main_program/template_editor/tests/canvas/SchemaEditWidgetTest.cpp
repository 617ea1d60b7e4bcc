// The template editor as a user works with it: importing pages, paging,
// moving, deleting and turning pages, zooming, the read-only view, framing
// regions and their attribute dialogs, selection, resizing and deletion.
#include "CanvasTestSupport.h"

#include "KeguantiAttr.h"
#include "KeguantiAttrEditDlg.h"
#include "KuangxuanAttrEditDlg.h"
#include "SchemaExampleDlg.h"

#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QSignalSpy>

namespace canvastest {
namespace {

class EditorTest : public CanvasTest
{
protected:
    // Page files of blank cards (A4 at `dpi`), written once per test.
    QStringList cardFiles(int count, float dpi = 150.0f)
    {
        QStringList paths;
        for (int i = 0; i < count; ++i)
            paths << writeFile(QStringLiteral("card%1.jpg").arg(i + 1), cardJpeg(dpi, std::uint64_t(i + 1)));
        return paths;
    }

    // Imports the files and waits until every page is deskewed, uploaded
    // and the current page is shown.
    void importAndSettle(const QStringList &paths)
    {
        answeringBoxes([&] { editor->importImages(paths); });
        ASSERT_TRUE(waitUntil([&] { return settled(); }, 60000));
    }

    // Scene point -> the view shows it (the page scrolled to its top left).
    void showTopLeft()
    {
        ui().horizontalScrollBar->setValue(ui().horizontalScrollBar->minimum());
        ui().verticalScrollBar->setValue(ui().verticalScrollBar->minimum());
    }

    QStandardItem *elements(int page = 0) { return schematest::elements(model(), page); }

    QList<SchemaObjectItem *> sceneItems()
    {
        QList<SchemaObjectItem *> items;
        for (QGraphicsItem *g : editor->scene()->items())
            if (auto *item = dynamic_cast<SchemaObjectItem *>(g))
                items << item;
        return items;
    }

    SchemaObjectItem *itemOfRow(int row)
    {
        for (SchemaObjectItem *item : sceneItems())
            if (item->index().row() == row)
                return item;
        return nullptr;
    }

    // A region appended to the current page as a finished one.
    QModelIndex addRegion(int type, const QRect &r, int rows = 0, int cols = 0)
    {
        QList<QStandardItem *> row = rows > 0 ? makeRegionRow(model().takeObjectIds(1), type, r.x(), r.y(), r.width(),
                                                              r.height(), rows, cols, 20, 14)
                                              : makeRegionRow(model().takeObjectIds(1), type, r.x(), r.y(), r.width(),
                                                              r.height());
        return editor->appendRegion(row, false, false);
    }

    template <class T>
    QList<T *> visible()
    {
        QList<T *> shown;
        for (T *w : window->findChildren<T *>())
            if (w->isVisible())
                shown << w;
        return shown;
    }
};

// Three pages imported, the middle file missing: one message box, two pages
// numbered 1 and 2, the loading label while the first page has no working
// image, the three images of every page stored in the order the editor asked
// (imported first, then the deskewed one, then the working one).
TEST_F(EditorTest, ImportingPagesWithAMissingFile)
{
    openEditor();
    const QStringList cards = cardFiles(2, 200.0f);
    const QStringList paths = {cards[0], files.filePath(QStringLiteral("missing.jpg")), cards[1]};

    // The moment a page without its working image arrives, the loading label
    // is up and the view is hidden.
    int loadingWhenAdded = 0;
    QObject::connect(editor->schemaModel().data(), &QAbstractItemModel::rowsInserted, editor,
                     [&](const QModelIndex &parent, int first) {
                         if (M::indexKind(parent) == M::RootIndex && first == 0 && editor->currentSurfaceIndex() == 0
                             && ui().labelLoading->isVisible() && !ui().graphicsViewContainer->isVisible())
                             ++loadingWhenAdded;
                     });
    const QStringList boxes = answeringBoxes([&] { editor->importImages(paths); });
    EXPECT_EQ(boxes, QStringList{QStringLiteral("文件打开失败")});
    ASSERT_EQ(editor->surfaceCount(), 2);
    EXPECT_EQ(pageNum(0), 1);
    EXPECT_EQ(pageNum(1), 2);
    EXPECT_EQ(loadingWhenAdded, 1);
    EXPECT_EQ(editor->currentSurfaceIndex(), 0);
    EXPECT_TRUE(editor->isSchemaChanged());
    EXPECT_FALSE(editor->isSchemaFromServer());

    ASSERT_TRUE(waitUntil([&] { return settled(); }, 60000));
    EXPECT_FALSE(ui().labelLoading->isVisible());
    EXPECT_TRUE(ui().graphicsViewContainer->isVisible());
    ASSERT_TRUE(editor->scene());
    EXPECT_TRUE(editor->operateTool());
    EXPECT_TRUE(editor->currentPageImage());

    const QStringList stored = storedNames();
    EXPECT_EQ(stored.size(), 6);
    for (int p = 0; p < 2; ++p) {
        SCOPED_TRACE(p);
        const QString id = pageId(p);
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{14}_[0-9a-f]{32}$")).match(id).hasMatch()) << id.toStdString();
        const QString org = pageCell(p, M::SurfaceOrgImageName).toString();
        const QString rotated = pageCell(p, M::SurfaceRotatedImageName).toString();
        const QString rotated0 = pageCell(p, M::SurfaceRotated0ImageName).toString();
        EXPECT_TRUE(imageNamePattern(id, QStringLiteral("org")).match(org).hasMatch()) << org.toStdString();
        EXPECT_TRUE(imageNamePattern(id, QStringLiteral("rotated")).match(rotated).hasMatch()) << rotated.toStdString();
        EXPECT_TRUE(imageNamePattern(id, QStringLiteral("rotated0")).match(rotated0).hasMatch());
        EXPECT_LT(stored.indexOf(org), stored.indexOf(rotated0));
        EXPECT_LT(stored.indexOf(rotated0), stored.indexOf(rotated));
        EXPECT_EQ(storedObject(org), pageCell(p, M::SurfaceOrgImage).toByteArray());
        EXPECT_EQ(storedObject(rotated), pageCell(p, M::SurfaceRotatedImage).toByteArray());
        EXPECT_EQ(pageCell(p, M::SurfaceOrgImage).toByteArray(), schematest::readFile(cards[p]));
        EXPECT_EQ(pageCell(p, M::SurfaceWidth).toInt(), 1653);
        EXPECT_EQ(pageCell(p, M::SurfaceHeight).toInt(), 2338);
    }
    EXPECT_TRUE(editor->isSchemaChanged());
}

TEST_F(EditorTest, ObjectNamesAreNewForEveryCallAndKnowOnlyThreeKinds)
{
    openEditor();
    const QString a = editor->makeImageObjectName(QStringLiteral("20240101120000_abc"), 1);
    const QString b = editor->makeImageObjectName(QStringLiteral("20240101120000_abc"), 1);
    EXPECT_TRUE(imageNamePattern(QStringLiteral("20240101120000_abc"), QStringLiteral("rotated")).match(a).hasMatch());
    EXPECT_NE(a, b);
    EXPECT_TRUE(editor->makeImageObjectName(QStringLiteral("x"), 0).endsWith(QStringLiteral("_org.png")));
    EXPECT_TRUE(editor->makeImageObjectName(QStringLiteral("x"), 2).endsWith(QStringLiteral("_rotated0.png")));
    EXPECT_EQ(editor->makeImageObjectName(QStringLiteral("x"), 3), QString());
    EXPECT_EQ(editor->makeImageObjectName(QStringLiteral("x"), -1), QString());
}

// Choosing "2" in the page combo box swaps the two pages; the page that was
// current moves and stays current. The buttons follow the pages.
TEST_F(EditorTest, PageComboSwapsPagesAndTheMovedPageStaysCurrent)
{
    openEditor();
    importAndSettle(cardFiles(3));
    const QString first = pageId(0);
    const QString second = pageId(1);
    EXPECT_EQ(ui().cbxSufaceSetting->count(), 3);
    EXPECT_EQ(ui().cbxSufaceSetting->currentText(), QStringLiteral("1"));
    EXPECT_TRUE(ui().btnPre->isVisible());
    EXPECT_FALSE(ui().btnPre->isEnabled());
    EXPECT_TRUE(ui().btnNext->isEnabled());

    QSignalSpy current(editor, &SchemaEditWidget::cureentSurfaceChanged);
    ui().cbxSufaceSetting->setCurrentIndex(1); // the user picks "2"
    EXPECT_EQ(pageId(0), second);
    EXPECT_EQ(pageId(1), first);
    EXPECT_EQ(pageNum(0), 1);
    EXPECT_EQ(pageNum(1), 2);
    EXPECT_EQ(editor->currentSurfaceIndex(), 1);
    EXPECT_EQ(ui().cbxSufaceSetting->currentText(), QStringLiteral("2"));
    EXPECT_EQ(current.count(), 1);
    EXPECT_TRUE(ui().btnPre->isEnabled());
    EXPECT_TRUE(ui().btnNext->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return editor->isSceneReady(); }));
    EXPECT_TRUE(editor->currentPageImage());

    // Next and previous pages with the buttons.
    QTest::mouseClick(ui().btnNext, Qt::LeftButton);
    EXPECT_EQ(editor->currentSurfaceIndex(), 2);
    EXPECT_FALSE(ui().btnNext->isEnabled());
    QTest::mouseClick(ui().btnPre, Qt::LeftButton);
    EXPECT_EQ(editor->currentSurfaceIndex(), 1);
    ASSERT_TRUE(waitUntil([&] { return editor->isSceneReady(); }));
    EXPECT_EQ(editor->scene()->items().size(), 2); // the page image and the tool overlay
}

// Deleting page 2 of 4 renumbers the pages after it and makes the next page
// current; the last remaining page leaves no page, the loading label and an
// empty combo box.
TEST_F(EditorTest, DeletingPagesRenumbersAndMovesOn)
{
    openEditor();
    importAndSettle(cardFiles(4));
    const QString third = pageId(2);
    editor->setCurrentSurface(1);
    QSignalSpy count(editor, &SchemaEditWidget::surfaceCountChanged);
    editor->deleteCurrentSurface(); // an imported template goes without a question
    EXPECT_TRUE(visibleBoxes().isEmpty());
    ASSERT_EQ(editor->surfaceCount(), 3);
    EXPECT_EQ(editor->currentSurfaceIndex(), 1);
    EXPECT_EQ(pageId(1), third);
    EXPECT_EQ((QList<int>{pageNum(0), pageNum(1), pageNum(2)}), (QList<int>{1, 2, 3}));
    EXPECT_EQ(ui().cbxSufaceSetting->count(), 3);
    EXPECT_EQ(ui().cbxSufaceSetting->currentText(), QStringLiteral("2"));
    EXPECT_GE(count.count(), 1);

    editor->setCurrentSurface(2);
    editor->deleteCurrentSurface();
    EXPECT_EQ(editor->currentSurfaceIndex(), 1); // the last page: the one before it
    editor->deleteCurrentSurface();
    editor->deleteCurrentSurface();
    EXPECT_EQ(editor->surfaceCount(), 0);
    EXPECT_EQ(editor->currentSurfaceIndex(), -1);
    EXPECT_EQ(ui().cbxSufaceSetting->count(), 0);
    EXPECT_TRUE(ui().labelLoading->isVisible());
    EXPECT_FALSE(ui().btnPre->isVisible());
    EXPECT_FALSE(ui().btnNext->isVisible());
    EXPECT_EQ(editor->scene(), nullptr);
}

// A page of a downloaded template goes only when the user says "确定";
// closing the question any other way keeps it.
TEST_F(EditorTest, DeletingAPageOfADownloadedTemplateNeedsYes)
{
    openEditor();
    SchemaEditWidget writer;
    schematest::addPage(*writer.schemaModel(), QStringLiteral("p1"));
    schematest::addPage(*writer.schemaModel(), QStringLiteral("p2"));
    answeringBoxes([&] { editor->fromSchemaJson(writer.toSchemaJson()); });
    ASSERT_EQ(editor->surfaceCount(), 2);
    ASSERT_TRUE(editor->isSchemaFromServer());

    struct Case
    {
        const char *name;
        std::function<void(MyMessageBox *)> answer;
        int pagesLeft;
    };
    const Case cases[] = {
        {"close button", [](MyMessageBox *box) { box->closeButton()->click(); }, 2},
        {"Escape", [](MyMessageBox *box) { QTest::keyClick(box, Qt::Key_Escape); if (box->isVisible()) box->reject(); }, 2},
        {"取消", [](MyMessageBox *box) {
             for (QPushButton *b : box->findChildren<QPushButton *>())
                 if (b->text() == QStringLiteral("取消"))
                     b->click();
         }, 2},
        {"确定", [](MyMessageBox *box) {
             for (QPushButton *b : box->findChildren<QPushButton *>())
                 if (b->text() == QStringLiteral("确定"))
                     b->click();
         }, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QString asked;
        QTimer poll;
        poll.setInterval(5);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            for (MyMessageBox *box : visibleBoxes()) {
                asked = box->messageLabel()->text();
                c.answer(box);
            }
        });
        poll.start();
        editor->deleteCurrentSurface();
        poll.stop();
        EXPECT_EQ(asked, QStringLiteral("是否确认删除当前页题卡?"));
        EXPECT_EQ(editor->surfaceCount(), c.pagesLeft);
    }
}

// A framed page refuses a quarter turn with a toast; an empty page turns:
// width and height swap, the working image's name is emptied and a new one
// is uploaded, while the imported and deskewed images stay.
TEST_F(EditorTest, QuarterTurns)
{
    openEditor();
    importAndSettle(cardFiles(1));
    const QByteArray before = pageCell(0, M::SurfaceRotatedImage).toByteArray();
    const QString oldName = pageCell(0, M::SurfaceRotatedImageName).toString();
    const QString rotated0 = pageCell(0, M::SurfaceRotated0ImageName).toString();
    const int width = pageCell(0, M::SurfaceWidth).toInt();
    const int height = pageCell(0, M::SurfaceHeight).toInt();

    addRegion(M::InfoMaskArea, QRect(100, 100, 200, 80));
    editor->rotateCurrentSurfaceRight();
    EXPECT_TRUE(toasts().contains(QStringLiteral("当前页已经框选，如果需要旋转，请先清空已框选内容")));
    EXPECT_EQ(pageCell(0, M::SurfaceRotatedImage).toByteArray(), before);

    EXPECT_TRUE(editor->clearCurrentSurface());
    EXPECT_FALSE(editor->clearCurrentSurface());
    const int storedBefore = storedNames().size();
    editor->rotateCurrentSurfaceLeft();
    EXPECT_EQ(pageCell(0, M::SurfaceWidth).toInt(), height);
    EXPECT_EQ(pageCell(0, M::SurfaceHeight).toInt(), width);
    EXPECT_NE(pageCell(0, M::SurfaceRotatedImage).toByteArray(), before);
    EXPECT_TRUE(pageCell(0, M::SurfaceRotatedImageName).toString().isEmpty());
    EXPECT_EQ(pageCell(0, M::SurfaceRotated0ImageName).toString(), rotated0);
    ASSERT_TRUE(waitUntil([&] { return uploaded(0) && editor->isSceneReady(); }, 30000));
    const QString newName = pageCell(0, M::SurfaceRotatedImageName).toString();
    EXPECT_NE(newName, oldName);
    EXPECT_TRUE(imageNamePattern(pageId(0), QStringLiteral("rotated")).match(newName).hasMatch());
    EXPECT_EQ(storedNames().mid(storedBefore), QStringList{newName});
    EXPECT_EQ(storedObject(newName), pageCell(0, M::SurfaceRotatedImage).toByteArray());
    // The scene shows the turned page.
    QGraphicsPixmapItem *pixmap = nullptr;
    for (QGraphicsItem *item : editor->scene()->items())
        if (auto *p = qgraphicsitem_cast<QGraphicsPixmapItem *>(item))
            pixmap = p;
    ASSERT_TRUE(pixmap);
    EXPECT_EQ(pixmap->pixmap().size(), QSize(height, width));
}

TEST_F(EditorTest, ZoomStopsAt25And1000)
{
    openEditor();
    EXPECT_EQ(editor->zoomPercent(), 100);
    for (int i = 0; i < 3; ++i)
        editor->zoomOut();
    EXPECT_EQ(editor->zoomPercent(), 25);
    editor->zoomOut();
    EXPECT_EQ(editor->zoomPercent(), 25);
    EXPECT_DOUBLE_EQ(editor->graphicsView()->transform().m11(), 0.25);
    for (int i = 0; i < 40; ++i)
        editor->zoomIn();
    EXPECT_EQ(editor->zoomPercent(), 1000);
    editor->zoomIn();
    EXPECT_EQ(editor->zoomPercent(), 1000);
    EXPECT_DOUBLE_EQ(editor->graphicsView()->transform().m22(), 10.0);
    editor->zoomOut();
    EXPECT_EQ(editor->zoomPercent(), 975);
}

// The read-only view has no hint bar and no attribute area, and its page
// only pans: a drag moves the view and frames nothing.
TEST_F(EditorTest, ReadOnlyAllowsDraggingOnly)
{
    openEditor();
    editor->setReadOnly(true);
    importAndSettle(cardFiles(1));
    addRegion(M::Keguanti, QRect(300, 300, 200, 100), 2, 4);
    EXPECT_FALSE(ui().widgetTop->isVisible());
    EXPECT_FALSE(ui().widgetAttr->isVisible());
    ASSERT_TRUE(editor->operateTool());
    EXPECT_EQ(editor->operateTool()->toolMask(), SchemaMouseOperateTool::DragMask);
    editor->setDragMode(false);
    EXPECT_EQ(editor->operateTool()->toolMask(), SchemaMouseOperateTool::DragMask);

    QSignalSpy created(editor->changeNotifier().data(), &SchemaObjectChangeNotifier::objectCreate);
    QSignalSpy selected(editor->changeNotifier().data(), &SchemaObjectChangeNotifier::objectSelected);
    showTopLeft();
    const int v = ui().verticalScrollBar->value();
    click(QPointF(400, 350)); // on the region
    dragView(QPoint(400, 500), QPoint(400, 300));
    EXPECT_EQ(created.count(), 0);
    EXPECT_EQ(selected.count(), 0);
    EXPECT_GT(ui().verticalScrollBar->value(), v);
    EXPECT_EQ(elements()->rowCount(), 1);
    EXPECT_TRUE(visible<AttrEditDlgBase>().isEmpty());
}

// Framing an objective region opens its dialog at once; cancelling it
// removes the region. A region selected later opens its dialog too, but
// cancelling that keeps the region.
TEST_F(EditorTest, CancellingTheDialogOfANewRegionRemovesItButNotOfALaterOne)
{
    openEditor();
    importAndSettle(cardFiles(1));
    editor->setCreateType(M::Keguanti);
    showTopLeft();
    const QString counterRead = model().rootCell(M::RootLastObjectId)->data(Qt::EditRole).toString();
    drag(QPointF(200, 250), QPointF(420, 360));
    ASSERT_EQ(elements()->rowCount(), 1);
    EXPECT_EQ(model().rootCell(M::RootLastObjectId)->data(Qt::EditRole).toInt(), 10001);
    EXPECT_TRUE(editor->isCreatingObject());
    EXPECT_EQ(sceneItems().size(), 1);
    QList<AttrEditDlgBase *> dialogs = visible<AttrEditDlgBase>();
    ASSERT_EQ(dialogs.size(), 1);
    EXPECT_TRUE(dynamic_cast<KeguantiAttrEditDlg *>(dialogs[0]));
    // While it is pending, neither framing nor selecting starts.
    drag(QPointF(600, 600), QPointF(700, 700));
    EXPECT_EQ(elements()->rowCount(), 1);

    dialogs[0]->findChild<QPushButton *>(QStringLiteral("btnCancel"))->click();
    EXPECT_EQ(elements()->rowCount(), 0);
    EXPECT_FALSE(editor->isCreatingObject());
    EXPECT_TRUE(sceneItems().isEmpty());
    // The id it took is given back: the counter holds what it held before.
    EXPECT_EQ(model().rootCell(M::RootLastObjectId)->data(Qt::EditRole).toString(), counterRead);

    // A region that is already there: clicking it opens its dialog (reason 2).
    const QModelIndex older = addRegion(M::Keguanti, QRect(200, 250, 220, 110), 1, 4);
    click(QPointF(300, 300));
    dialogs = visible<AttrEditDlgBase>();
    ASSERT_EQ(dialogs.size(), 1);
    dialogs[0]->findChild<QPushButton *>(QStringLiteral("btnCancel"))->click();
    EXPECT_EQ(elements()->rowCount(), 1);
    EXPECT_TRUE(older.isValid());
    EXPECT_EQ(sceneItems().size(), 1);
}

// An accepted dialog keeps the new region; the end of a student-number
// region's dialog announces the change of the page's student number.
TEST_F(EditorTest, AcceptedDialogKeepsTheNewRegion)
{
    openEditor();
    importAndSettle(cardFiles(1));
    editor->setCreateType(M::Tiaoma);
    QSignalSpy kaohao(editor, &SchemaEditWidget::kaohaoBiaoshiStateChanged);
    showTopLeft();
    drag(QPointF(150, 150), QPointF(450, 230));
    ASSERT_EQ(elements()->rowCount(), 1);
    EXPECT_EQ(elements()->child(0, M::ObjectStudentIdType)->data(Qt::EditRole).toInt(), 2);
    QList<AttrEditDlgBase *> dialogs = visible<AttrEditDlgBase>();
    ASSERT_EQ(dialogs.size(), 1);
    dialogs[0]->findChild<QPushButton *>(QStringLiteral("btnSave"))->click();
    EXPECT_FALSE(editor->isCreatingObject());
    EXPECT_EQ(elements()->rowCount(), 1);
    EXPECT_EQ(kaohao.count(), 1);
    EXPECT_TRUE(editor->hasKaohaoBiaoshi());
    EXPECT_TRUE(editor->isKaohaoBiaoshiTiaoma());
}

// Types without a dialog of their own stay as framed, with nothing pending;
// the completeness check then asks for the questions of a subjective area
// that has none.
TEST_F(EditorTest, RegionsWithoutADialogStayAsFramed)
{
    openEditor();
    importAndSettle(cardFiles(1));
    schematest::loadStruct(model(), "template1_struct.json");
    // Subjective areas and marks are framed through their dialogs (tested on
    // their own); a subjective area without questions is laid in directly.
    addRegion(M::Zhuguanti, QRect(600, 400, 300, 60));
    for (int type : {int(M::Quekao), int(M::InfoMaskArea)}) {
        SCOPED_TRACE(type);
        ASSERT_FALSE(SchemaEditWidget::hasAttrDialog(type));
        QSignalSpy quekao(editor, &SchemaEditWidget::queKaoStateChanged);
        editor->setCreateType(type);
        const int before = elements()->rowCount();
        showTopLeft();
        drag(QPointF(150, 150 + 60 * before), QPointF(450, 190 + 60 * before));
        ASSERT_EQ(elements()->rowCount(), before + 1);
        EXPECT_FALSE(editor->isCreatingObject());
        EXPECT_TRUE(visible<AttrEditDlgBase>().isEmpty());
        EXPECT_EQ(quekao.count(), type == M::Quekao ? 1 : 0);
    }
    EXPECT_TRUE(editor->hasQueKao());
    QString message;
    EXPECT_EQ(editor->checkSchema(message), 5); // no student number yet
    addRegion(M::Tiaoma, QRect(600, 100, 200, 60));
    EXPECT_EQ(editor->checkSchema(message), 7);
    EXPECT_EQ(message, QStringLiteral("第1页有主观题块未选择题目"));
}

// Deleting a region with its hover button: the row goes, and an absence mark
// or a student-number grid announces it once.
TEST_F(EditorTest, DeletingRegionsAnnouncesAbsenceAndStudentNumberOnce)
{
    openEditor();
    importAndSettle(cardFiles(1));
    addRegion(M::Quekao, QRect(150, 150, 60, 30), 1, 1);
    addRegion(M::Tiantu, QRect(400, 150, 200, 300), 10, 4);
    QSignalSpy quekao(editor, &SchemaEditWidget::queKaoStateChanged);
    QSignalSpy kaohao(editor, &SchemaEditWidget::kaohaoBiaoshiStateChanged);
    showTopLeft();
    struct Case
    {
        const char *name;
        QPointF at;
        int quekao;
        int kaohao;
    };
    const Case cases[] = {{"absence mark", QPointF(180, 165), 1, 0}, {"student-number grid", QPointF(500, 300), 1, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const int before = elements()->rowCount();
        hover(c.at);
        const QRect button = editor->operateTool()->deleteTool()->deleteButton();
        ASSERT_FALSE(button.isEmpty());
        clickView(button);
        EXPECT_EQ(elements()->rowCount(), before - 1);
        EXPECT_EQ(sceneItems().size(), before - 1);
        EXPECT_EQ(quekao.count(), c.quekao);
        EXPECT_EQ(kaohao.count(), c.kaohao);
    }
    EXPECT_FALSE(editor->hasQueKao());
    EXPECT_FALSE(editor->hasKaohaoBiaoshi());
}

// Resizing a region by its corner writes cells 2 to 5 and the item follows;
// a change of the grid cells reaches the item too.
TEST_F(EditorTest, ResizingWritesTheCellsAndTheItemFollows)
{
    openEditor();
    importAndSettle(cardFiles(1));
    const QModelIndex region = addRegion(M::Keguanti, QRect(200, 200, 200, 100), 2, 4);
    showTopLeft();
    click(QPointF(300, 250));
    const QList<AttrEditDlgBase *> dialogs = visible<AttrEditDlgBase>();
    ASSERT_EQ(dialogs.size(), 1);
    dialogs[0]->findChild<QPushButton *>(QStringLiteral("btnCancel"))->click();
    QSignalSpy changed(editor->schemaModel().data(), &QAbstractItemModel::dataChanged);

    // Drag the bottom-right corner 60 right and 40 down.
    drag(QPointF(402, 302), QPointF(460, 340)); // from just outside the corner
    auto cell = [&](int c) { return region.sibling(region.row(), c).data(Qt::EditRole).toDouble(); };
    EXPECT_NEAR(cell(M::ObjectX), 200, 1.5);
    EXPECT_NEAR(cell(M::ObjectY), 200, 1.5);
    EXPECT_NEAR(cell(M::ObjectWidth), 260, 1.5);
    EXPECT_NEAR(cell(M::ObjectHeight), 140, 1.5);
    ASSERT_GE(changed.count(), 1);
    // One notice per change, covering cells 2 to 5.
    const QModelIndex topLeft = changed.last().at(0).toModelIndex();
    const QModelIndex bottomRight = changed.last().at(1).toModelIndex();
    EXPECT_EQ(topLeft.column(), M::ObjectX);
    EXPECT_EQ(bottomRight.column(), M::ObjectHeight);
    SchemaObjectItem *item = itemOfRow(region.row());
    ASSERT_TRUE(item);
    EXPECT_EQ(item->objectRect(), QRectF(cell(M::ObjectX), cell(M::ObjectY), cell(M::ObjectWidth), cell(M::ObjectHeight)).toRect());

    model().setData(region.sibling(region.row(), M::ObjectCols), 5, Qt::EditRole);
    model().setData(region.sibling(region.row(), M::ObjectRows), 3, Qt::EditRole);
    auto *matrix = dynamic_cast<MatrixItem *>(item);
    ASSERT_TRUE(matrix);
    EXPECT_EQ(matrix->cols(), 5);
    EXPECT_EQ(matrix->rows(), 3);
}

// A region row of an unknown type stays in the model without an item; the
// page shows its other regions, also after the scene is built again.
TEST_F(EditorTest, ARowOfAnUnknownTypeGetsNoItem)
{
    openEditor();
    importAndSettle(cardFiles(2));
    addRegion(M::Keguanti, QRect(200, 200, 200, 100), 2, 4);
    addRegion(12, QRect(100, 100, 50, 50));
    addRegion(M::InfoMaskArea, QRect(500, 500, 100, 100));
    EXPECT_EQ(elements()->rowCount(), 3);
    EXPECT_EQ(sceneItems().size(), 2);
    editor->setCurrentSurface(1);
    editor->setCurrentSurface(0);
    ASSERT_TRUE(waitUntil([&] { return editor->isSceneReady(); }));
    QList<int> types;
    for (SchemaObjectItem *item : sceneItems())
        types << item->objectType();
    std::sort(types.begin(), types.end());
    EXPECT_EQ(types, (QList<int>{M::Keguanti, M::InfoMaskArea}));
}

// The hint's "查看示例" link opens the example of the create type.
TEST_F(EditorTest, TheExampleLinkOpensTheCreateTypesExample)
{
    openEditor();
    emit ui().labelTipMsg->linkActivated(QStringLiteral("viewsample")); // no scene: nothing opens
    importAndSettle(cardFiles(1));
    struct Case
    {
        int type;
        int kind; // -1: the verification-area example
        QString hint;
    };
    const Case cases[] = {
        {M::Keguanti, 3, QStringLiteral("选择客观题填涂区域")},
        {M::Tiantu, 0, QStringLiteral("请完整框选考号填涂区域")},
        {M::InfoMaskArea, 7, QStringLiteral("请确保框选区域大于密封区域")},
        {M::Yanzhengqu, -1, QStringLiteral("请框选试卷的一行文字作为文字定位区")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        editor->setCreateType(c.type);
        EXPECT_TRUE(ui().labelTipMsg->text().contains(c.hint));
        EXPECT_EQ(ui().labelTipMsg->text().contains(QStringLiteral("viewsample")), c.type != M::InfoMaskArea);
        QString opened;
        QTimer poll;
        poll.setInterval(5);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            for (SchemaExampleDlg *d : visible<SchemaExampleDlg>()) {
                opened = d->picturePath();
                d->done(0);
            }
            for (SchemaYanzhengquExampleDlg *d : visible<SchemaYanzhengquExampleDlg>()) {
                opened = QStringLiteral("yanzhengqu");
                d->done(0);
            }
        });
        poll.start();
        emit ui().labelTipMsg->linkActivated(QStringLiteral("viewsample"));
        poll.stop();
        EXPECT_EQ(opened, c.kind < 0 ? QStringLiteral("yanzhengqu") : SchemaExampleDlg(c.kind).picturePath());
    }
    // Types 2 and 3 leave the hint as it was.
    const QString hint = ui().labelTipMsg->text();
    editor->setCreateType(M::LocateLineCross);
    EXPECT_EQ(ui().labelTipMsg->text(), hint);
}

// The queries of the template pages, on a page whose image has not arrived.
TEST_F(EditorTest, QueriesOfThePageAndTheQuestionStructure)
{
    openEditor();
    EXPECT_FALSE(editor->hasKaohaoBiaoshi());
    EXPECT_FALSE(editor->hasObjectiveQuestions());
    EXPECT_EQ(editor->currentSurfaceIndex(), -1);
    schematest::addPage(model(), QStringLiteral("p1"));
    ASSERT_EQ(editor->currentSurfaceIndex(), 0);
    struct Case
    {
        const char *name;
        QList<int> types; // in row order
        bool kaohao;
        bool tiaoma;
        bool quekao;
    };
    const Case cases[] = {
        {"none", {M::Keguanti}, false, false, false},
        {"barcode before grid: the first decides", {M::Tiaoma, M::Tiantu}, true, true, false},
        {"grid before barcode", {M::Tiantu, M::Tiaoma}, true, false, false},
        {"absence mark", {M::Quekao}, false, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        editor->clearCurrentSurface();
        for (int type : c.types)
            addRegion(type, QRect(10, 10, 50, 50));
        EXPECT_EQ(editor->hasKaohaoBiaoshi(), c.kaohao);
        EXPECT_EQ(editor->isKaohaoBiaoshiTiaoma(), c.tiaoma);
        EXPECT_EQ(editor->hasQueKao(), c.quekao);
    }
    schematest::loadQuestions(model(), R"([{"mcsn":1,"sn":1,"objectiveStem":0},
        {"mcsn":2,"sn":2,"objectiveStem":1,"childrens":[{"mcsn":21,"sn":2,"subQuestionID":1,"objectiveStem":1,"isOption":1}]}])");
    EXPECT_TRUE(editor->hasObjectiveQuestions());
    EXPECT_TRUE(editor->hasSubjectiveQuestions());
    EXPECT_TRUE(editor->hasOptionalQuestions()); // a sub-question counts as the leaf
    schematest::loadQuestions(model(), R"([{"mcsn":1,"sn":1,"objectiveStem":1,"childrens":[{"mcsn":11,"sn":1,"subQuestionID":1,"objectiveStem":0}]}])");
    EXPECT_TRUE(editor->hasObjectiveQuestions());
    EXPECT_FALSE(editor->hasSubjectiveQuestions()); // the question itself is no leaf
    EXPECT_FALSE(editor->hasOptionalQuestions());

    // The pages hide the loading label and the view while they load elsewhere.
    editor->stopLoadingAnimation();
    EXPECT_FALSE(ui().labelLoading->isVisible());
    EXPECT_FALSE(ui().graphicsViewContainer->isVisible());

    // A reset model leaves no page current and an empty page combo box.
    QSignalSpy current(editor, &SchemaEditWidget::cureentSurfaceChanged);
    model().clear();
    EXPECT_EQ(editor->surfaceCount(), 0);
    EXPECT_EQ(editor->currentSurfaceIndex(), -1);
    EXPECT_EQ(current.count(), 1);
    EXPECT_EQ(ui().cbxSufaceSetting->count(), 0);
    EXPECT_FALSE(editor->hasQueKao());
}

// A registered panel shows beside the page while its region is selected; its
// save confirms a region just framed. Types without a panel hide the area.
class TestPanel : public QWidget
{
    Q_OBJECT
public:
    using QWidget::QWidget;
    void setObject(SchemaModel *model, const QModelIndex &index)
    {
        m_model = model;
        m_index = index;
    }
    void save()
    {
        m_model->setData(m_index.sibling(m_index.row(), M::ObjectQuestionsText), QStringLiteral("1-4题"), Qt::EditRole);
        emit objectAttrSaved();
    }
    SchemaModel *m_model = nullptr;
    QPersistentModelIndex m_index;

signals:
    void objectAttrSaved();
};

TEST_F(EditorTest, PanelOfTheSelectedRegionConfirmsANewRegion)
{
    SchemaEditWidget::registerAttrPanel<TestPanel>(M::Keguanti);
    openEditor();
    importAndSettle(cardFiles(1));
    editor->setCreateType(M::Keguanti);
    showTopLeft();
    drag(QPointF(200, 250), QPointF(420, 360));
    ASSERT_TRUE(editor->isCreatingObject());
    auto *panel = qobject_cast<TestPanel *>(editor->attrPanel());
    ASSERT_TRUE(panel);
    EXPECT_TRUE(ui().widgetAttr->isVisible());
    EXPECT_EQ(QModelIndex(panel->m_index), editor->pendingObject());
    panel->save();
    EXPECT_FALSE(editor->isCreatingObject());
    QList<AttrEditDlgBase *> dialogs = visible<AttrEditDlgBase>();
    ASSERT_EQ(dialogs.size(), 1);
    dialogs[0]->findChild<QPushButton *>(QStringLiteral("btnCancel"))->click();
    EXPECT_EQ(elements()->rowCount(), 1); // confirmed by the panel's save

    // A region of a type without a panel: the area goes.
    addRegion(M::InfoMaskArea, QRect(600, 600, 100, 100));
    click(QPointF(650, 650));
    EXPECT_EQ(editor->attrPanel(), nullptr);
    EXPECT_FALSE(ui().widgetAttr->isVisible());
    SchemaEditWidget::registerAttrPanel<KeguantiAttr>(M::Keguanti); // the built-in one again
}

// An attribute dialog still open when its editor goes ends as cancelled:
// the frame dialog puts back what it changed, nothing is left holding the
// model.
TEST_F(EditorTest, AnOpenDialogEndsWhenItsEditorGoes)
{
    openEditor();
    importAndSettle(cardFiles(1));
    const QModelIndex region = addRegion(M::Keguanti, QRect(200, 200, 200, 100), 2, 4);
    emit editor->changeNotifier()->objectAdjustRequest(region); // the "微调" button
    QList<AttrEditDlgBase *> dialogs = visible<AttrEditDlgBase>();
    ASSERT_EQ(dialogs.size(), 1);
    QPointer<AttrEditDlgBase> dialog = dialogs[0];
    ASSERT_TRUE(dynamic_cast<KuangxuanAttrEditDlg *>(dialog.data()));
    QSignalSpy done(dialog.data(), &MoveableDlg::dialogDone);
    delete editor;
    editor = nullptr;
    EXPECT_EQ(done.count(), 1);
    EXPECT_EQ(dialog ? dialog->result() : 0, 0);
    ASSERT_TRUE(waitUntil([&] { return dialog.isNull(); }));
}

} // namespace
} // namespace canvastest

#include "SchemaEditWidgetTest.moc"
