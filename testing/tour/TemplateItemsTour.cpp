// Tour pictures of a template page's scene: the region items of every type on
// a card drawn by the test cards, the mouse tools at work, and the attribute
// frame's shadow.
#include "TemplateItemsTour.h"

#include "BorderShadow.h"
#include "SchemaEditWidget.h"
#include "SchemaMouseOperateTool.h"
#include "SchemaObjectItem.h"

#include "cards/EditorTemplateJson.h"
#include "cards/OtherLayoutCard.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QLabel>
#include <QMouseEvent>
#include <QScrollBar>
#include <QStandardItem>
#include <QVBoxLayout>

namespace {

using M = SchemaModel;
namespace tt = tallmark::test;

// A card of another layout, half an A4 page at 200 dpi: objective items, an
// exam-number grid, an absence box, optional-question marks, a barcode, two
// subjective areas and a seal area, plus a table corner, a printed logo and a
// title line for the three locator kinds.
tt::OtherLayoutCard tourCard()
{
    using Mk = tt::Mark;
    // A short name for an unmarked place, so the tables below read as blank answers: {_, _, _, _}
    // is one question with four options, none filled.
    const Mk _ = Mk::None;
    tt::OtherLayoutCard card;
    // A4 is 210 mm wide, which gives 210 / 25.4 * 200 = 1654 pixels, and half of its 2339 pixel
    // height is 1169.
    card.layout.width = 1654;
    card.layout.height = 1169;
    // Five rows, one for each question, in step with the label "1-5题" that loadTourCard() writes
    // for this block.
    card.marks.push_back(tt::objectiveBlock("客观题", {150, 200}, 1.0f, {{_, _, _, _}, {_, _, _, _}, {_, _, _, _},
                                                                       {_, _, _, _}, {_, _, _, _}}));
    card.marks.push_back(tt::examNumberGrid("考号", {470, 200}, 1.0f, {"", "", "", "", "", "", "", ""}));
    card.marks.push_back(tt::absentBox("缺考", {820, 200}, 1.0f, _));
    card.marks.push_back(tt::optionalBoxes("选做题", {820, 300}, 1.0f, {_, _, _}));
    card.symbols.push_back({false, "20240137", {150, 460}, 2});
    card.areas.push_back({tt::AreaKind::Subjective, "主观题1", {150, 620, 620, 220}, 1, false});
    card.areas.push_back({tt::AreaKind::Subjective, "主观题2", {150, 880, 1350, 200}, 1, false});
    card.areas.push_back({tt::AreaKind::Mosaic, "密封", {820, 420, 300, 130}, 0, false});
    auto &items = card.layout.items;
    items.push_back(tt::CardItem::label({820, 650}, "MATHEMATICS  FINAL EXAM  2024", 0.8, 30));
    items.push_back(tt::CardItem::outline({1180, 180, 320, 220}, 40, 3));
    // The two thin bars divide the table outline and cross at about (1300, 260). The line-cross
    // locator in loadTourCard() is centred on that point, so the two must move together.
    items.push_back(tt::CardItem::fill({1180, 260, 320, 3}, 40));
    items.push_back(tt::CardItem::fill({1300, 180, 3, 220}, 40));
    // The filled and the outlined square together span 1230 to 1390 across and 460 to 530 down.
    // The feature-area locator frames them with a margin of 15 pixels on each side.
    items.push_back(tt::CardItem::fill({1230, 460, 70, 70}, 30));
    items.push_back(tt::CardItem::outline({1320, 460, 70, 70}, 30, 6));
    return card;
}

// The card's page as the editor shows it, and its regions in the model.
// The scene is shown here without the editor's own reactions (scene,
// dialogs, image downloads): the editor only holds the model and the notifier.
void detachEditor(SchemaEditWidget &editor)
{
    // Null for the signal and the slot cuts all connections from the sender to the editor. The
    // last call cuts the image request from whoever listens to it.
    QObject::disconnect(editor.changeNotifier().data(), nullptr, &editor, nullptr);
    QObject::disconnect(editor.schemaModel().data(), nullptr, &editor, nullptr);
    QObject::disconnect(&editor, &SchemaEditWidget::schemaImageRequested, nullptr, nullptr);
}

QPixmap loadTourCard(SchemaEditWidget &editor)
{
    // This has to come first: filling the model below sends change signals, and the editor would
    // react to them.
    detachEditor(editor);
    const tt::OtherLayoutCard card = tourCard();
    std::vector<cv::Rect> symbols;
    // Rendering also fills in the rectangles of the printed symbols, and the template text needs
    // them, so the page is drawn before the JSON is made.
    const cv::Mat page = tt::renderOtherLayoutCard(card, &symbols);
    editor.fromSchemaJson(tt::makeEditorTemplate({{card, 1, "tour", symbols}}).text());

    SchemaModel &model = *editor.schemaModel();
    QStandardItem *elements = model.surfacesItem()->child(0, M::SurfaceElements);
    // Counts up at subjective regions only, so in row order they are labelled 13题 and 14题,
    // whatever other types stand between them.
    int subjective = 13;
    for (int r = 0; r < elements->rowCount(); ++r) {
        const int type = M::cellInt(elements->child(r, M::ObjectType)->data(Qt::EditRole));
        if (type == M::Keguanti)
            elements->child(r, M::ObjectQuestionsText)->setData(QStringLiteral("1-5题"), Qt::EditRole);
        if (type == M::Zhuguanti)
            elements->child(r, M::ObjectQuestionsText)->setData(QStringLiteral("%1题").arg(subjective++), Qt::EditRole);
        if (type == M::Tiantu)
            elements->child(r, M::ObjectStudentIdType)->setData(1, Qt::EditRole);
    }
    // Writes the first six columns by position, so the values must stand in the model's column
    // order: id, type, x, y, width, height. The id is taken from the model itself.
    auto add = [&](int type, QRect rect) {
        QList<QStandardItem *> row = SchemaModel::newRow(M::ObjectCellCount);
        const int values[] = {model.takeObjectIds(), type, rect.x(), rect.y(), rect.width(), rect.height()};
        for (int c = 0; c < 6; ++c)
            row[c]->setData(values[c], Qt::EditRole);
        elements->appendRow(row);
    };
    // A square of 60 centred on the table's crossing: 1270 + 30 = 1300 and 230 + 30 = 260.
    add(M::LocateLineCross, QRect(1270, 230, 60, 60));
    add(M::LocateFeatureArea, QRect(1215, 445, 190, 100));
    add(M::Yanzhengqu, QRect(812, 618, 560, 44));

    // The image only wraps the matrix's pixels, and the matrix dies with this function, so copy()
    // takes the pixels over first. The row length is passed explicitly because matrix rows may be
    // padded.
    QImage image(page.data, page.cols, page.rows, int(page.step), QImage::Format_Grayscale8);
    return QPixmap::fromImage(image.copy());
}

// The editor's view of one page: the page image at the scene origin, an item
// per region, the overlay on top holding the mouse.
struct TourPage
{
    explicit TourPage(const QPixmap &pixmap, SchemaEditWidget &editor)
    {
        view.setFrameShape(QFrame::NoFrame);
        // Hidden scroll bars still hold the scroll position, and zoom() moves the page through
        // them.
        view.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        view.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        view.setBackgroundBrush(QColor(232, 236, 240));
        view.resize(1000, 700);
        QGraphicsPixmapItem *page = scene.addPixmap(pixmap);
        // The overlay gets the editor's notifier, the same object on which tourTemplateItems()
        // listens for resized regions.
        overlay = SchemaMouseOperateTool::addToScene(&scene, &view, page->boundingRect(),
                                                     editor.changeNotifier().data(), &editor, M::Keguanti,
                                                     SchemaMouseOperateTool::EditMask);
        QStandardItem *elements = editor.schemaModel()->surfacesItem()->child(0, M::SurfaceElements);
        for (int r = 0; r < elements->rowCount(); ++r) {
            // Items are made once, from the rows present now, so a row added to the model later
            // gets no item here. A row for which no item is created is passed over, and the scene
            // owns the others.
            if (SchemaObjectItem *item = createSchemaObjectItem(elements->child(r)->index())) {
                scene.addItem(item);
                regions.append(item);
            }
        }
        view.setScene(&scene);
        // Qt drops a move without a held button when the widget does not track the mouse, and
        // hover() sends exactly such moves.
        view.viewport()->setMouseTracking(true);
        view.show();
    }

    // Gives the first region of the type in row order, or null when there is none. The callers use
    // the result directly, so they may ask only for types that the card holds.
    SchemaObjectItem *region(int type) const
    {
        for (SchemaObjectItem *item : regions)
            if (item->objectType() == type)
                return item;
        return nullptr;
    }

    // Brings the scene point topLeft to the upper left corner of the viewport, as far as the
    // scroll range allows.
    void zoom(qreal z, QPointF topLeft)
    {
        view.setTransform(QTransform::fromScale(z, z));
        view.horizontalScrollBar()->setValue(int(topLeft.x() * z) + view.horizontalScrollBar()->minimum());
        view.verticalScrollBar()->setValue(int(topLeft.y() * z) + view.verticalScrollBar()->minimum());
        // The first setting takes the scroll minimum for scene coordinate 0, which need not be
        // true. The corner really shown is measured and the rest is added: if x 790 is wanted at
        // zoom 2 and 780 is shown, the bar moves on by 20.
        const QPointF shown = view.mapToScene(QPoint(0, 0));
        view.horizontalScrollBar()->setValue(view.horizontalScrollBar()->value() + int((topLeft.x() - shown.x()) * z));
        view.verticalScrollBar()->setValue(view.verticalScrollBar()->value() + int((topLeft.y() - shown.y()) * z));
    }

    void send(QEvent::Type type, QPointF scenePoint, Qt::MouseButton button, Qt::MouseButtons buttons)
    {
        QWidget *viewport = view.viewport();
        const QPoint at = view.mapFromScene(scenePoint);
        // The real cursor moves along, so code that reads QCursor::pos() sees the same place as
        // the event.
        QCursor::setPos(viewport->mapToGlobal(at));
        QMouseEvent event(type, QPointF(at), QPointF(viewport->mapTo(viewport->window(), at)),
                          QPointF(viewport->mapToGlobal(at)), button, buttons, Qt::NoModifier);
        QApplication::sendEvent(viewport, &event);
    }
    void hover(QPointF p) { send(QEvent::MouseMove, p, Qt::NoButton, Qt::NoButton); }
    void press(QPointF p) { send(QEvent::MouseButtonPress, p, Qt::LeftButton, Qt::LeftButton); }
    // In a move, the button that changed is none and the held one is given in the button state.
    // This is what sets a drag apart from hover().
    void drag(QPointF p) { send(QEvent::MouseMove, p, Qt::NoButton, Qt::LeftButton); }
    void release(QPointF p) { send(QEvent::MouseButtonRelease, p, Qt::LeftButton, Qt::NoButton); }
    void click(QPointF p)
    {
        press(p);
        release(p);
    }

    // The scene is declared before the view, so the view is destroyed first and never outlives
    // what it shows. The region pointers below belong to the scene.
    QGraphicsScene scene;
    QGraphicsView view;
    SchemaMouseOperateTool *overlay = nullptr;
    QList<SchemaObjectItem *> regions;
};

// Texts painted on the page whose characters have no glyph in the item font.
void checkItemGlyphs(const QString &text, int pointSize, QStringList &missing)
{
    const QFontMetrics metrics(SchemaObjectItem::itemFont(pointSize));
    for (const QChar ch : text) {
        // Characters below U+2E80, Latin letters and digits among them, are not tested. The first
        // character without a glyph ends the check, so one text adds at most one entry.
        if (ch.unicode() >= 0x2E80 && !metrics.inFont(ch)) {
            missing << QStringLiteral("template page: %1 in \"%2\"").arg(QString(ch), text);
            return;
        }
    }
}

void checkRegionTexts(const QList<SchemaObjectItem *> &regions, QStringList &missing)
{
    for (SchemaObjectItem *item : regions) {
        if (auto *text = dynamic_cast<TextSchemaObjectItem *>(item))
            checkItemGlyphs(text->labelText(), 12, missing);
        if (auto *grid = dynamic_cast<TiantuItem *>(item))
            checkItemGlyphs(grid->labelText(), 12, missing);
        checkItemGlyphs(item->cell(M::ObjectQuestionsText).toString(), 12, missing);
    }
    // These characters belong to no region's text, so they are checked by themselves, at point
    // size 9 instead of 12.
    checkItemGlyphs(QStringLiteral("删除微调"), 9, missing);
}

} // namespace

QStringList tourTemplateItems(const std::function<void(const QString &, QWidget *)> &shoot)
{
    QStringList missing;
    {
        // The order of the three locals matters: the card fills the model from which TourPage
        // builds its items, and the page is destroyed before the editor whose model and notifier
        // it uses.
        SchemaEditWidget editor;
        const QPixmap card = loadTourCard(editor);
        TourPage page(card, editor);
        // What the editor does when a region is resized: the row takes the new
        // rectangle and the item follows.
        QObject::connect(editor.changeNotifier().data(), &SchemaObjectChangeNotifier::objectLocationChanged,
                         [&](QModelIndex index, QRectF, QRectF now) {
                             // The index may come from any column, so the cells are reached by the
                             // row's siblings. detachEditor() has cut the editor's own handling,
                             // and this handler does the update in its place.
                             const QModelIndex row = index.sibling(index.row(), M::ObjectX);
                             editor.schemaModel()->setData(row, now.x(), Qt::EditRole);
                             editor.schemaModel()->setData(row.sibling(row.row(), M::ObjectY), now.y(), Qt::EditRole);
                             editor.schemaModel()->setData(row.sibling(row.row(), M::ObjectWidth), now.width(), Qt::EditRole);
                             editor.schemaModel()->setData(row.sibling(row.row(), M::ObjectHeight), now.height(), Qt::EditRole);
                             // The item is given its index again only after all four cells are
                             // written, so that it does not take up half of a new rectangle.
                             if (SchemaObjectItem *item = page.overlay->itemForIndex(index))
                                 item->setIndex(index);
                         });
        checkRegionTexts(page.regions, missing);

        // At half size the page is 827 by about 585 pixels and fits the 1000 by 700 view whole.
        page.zoom(0.5, {-60, -40});
        shoot(QStringLiteral("220-template-page-every-region"), &page.view);

        page.zoom(1.0, {60, 140});
        SchemaObjectItem *objective = page.region(M::Keguanti);
        // The selection made here is still needed for pictures 226 and 227.
        page.click(objective->objectRect().center());
        shoot(QStringLiteral("221-template-region-selected"), &page.view);

        page.hover(page.region(M::Tiantu)->objectRect().center());
        shoot(QStringLiteral("222-template-hover-delete-and-adjust"), &page.view);

        page.hover(page.region(M::Tiaoma)->objectRect().center());
        shoot(QStringLiteral("223-template-hover-barcode-delete-only"), &page.view);

        // The band starts between the barcode and the subjective area whose top is at y 620, so
        // that the press meets free paper. The picture is taken before the release.
        page.hover({300, 560});
        page.press({300, 560});
        page.drag({500, 590});
        page.drag({760, 600});
        shoot(QStringLiteral("224-template-band-being-drawn"), &page.view);
        page.release({310, 565}); // a band too small to make a region

        // At zoom 2 the view covers 500 by 350 scene units, here x 790 to 1290 and y 280 to 630.
        // That takes in both the optional boxes at y 300 and the seal area at y 420.
        page.zoom(2.0, {790, 280});
        page.hover(page.region(M::Xuanzuoti)->objectRect().center());
        shoot(QStringLiteral("225-template-zoom-200-mask-and-optional"), &page.view);

        page.zoom(2.0, {110, 160});
        page.hover(objective->objectRect().center());
        shoot(QStringLiteral("226-template-zoom-200-selected-hovered"), &page.view);

        page.zoom(1.0, {60, 140});
        // The press lands 4 units outside the corner and still has to take hold of it. The release
        // comes at the point of the last move, so it adds nothing to the size already shown.
        const QPointF corner = objective->objectRect().bottomRight() + QPointF(4, 4);
        page.hover(corner);
        page.press(corner);
        page.drag(corner + QPointF(30, 20));
        page.drag(corner + QPointF(60, 36));
        shoot(QStringLiteral("227-template-resize-by-corner"), &page.view);
        page.release(corner + QPointF(60, 36));
    }
    {   // The labels of the student-number regions by the kind they identify.
        SchemaEditWidget editor;
        detachEditor(editor);
        SchemaModel &model = *editor.schemaModel();
        QList<QStandardItem *> pageRow = SchemaModel::newRow(M::SurfaceCellCount);
        // The model owns the row now, but the pointers in pageRow stay usable, and add() appends
        // the regions through them.
        model.surfacesItem()->appendRow(pageRow);
        auto add = [&](int type, int kind, QRect r) {
            QList<QStandardItem *> row = SchemaModel::newRow(M::ObjectCellCount);
            // Ten values for the first ten columns, in column order. The loop bound has to follow
            // the length of this array.
            const int values[] = {model.takeObjectIds(), type, r.x(), r.y(), r.width(), r.height(), 10, 6, 14, 10};
            for (int c = 0; c < 10; ++c)
                row[c]->setData(values[c], Qt::EditRole);
            if (kind >= 0)
                row[M::ObjectStudentIdType]->setData(kind, Qt::EditRole);
            pageRow.at(M::SurfaceElements)->appendRow(row);
        };
        for (int kind = 0; kind < 3; ++kind)
            add(M::Tiantu, kind, QRect(40 + kind * 300, 60, 200, 240));
        for (int kind = 0; kind < 4; ++kind)
            add(M::Tiaoma, kind == 3 ? 5 : kind, QRect(40 + kind * 230, 380, 190, 60));
        QPixmap white(960, 480);
        white.fill(Qt::white);
        TourPage page(white, editor);
        // Resized before zoom(), since the scroll range depends on the view's size. The view is 20
        // pixels larger than the page each way, which matches the margin of 10 asked for below.
        page.view.resize(980, 500);
        checkRegionTexts(page.regions, missing);
        page.zoom(1.0, {-10, -10});
        shoot(QStringLiteral("228-template-student-number-labels"), &page.view);
    }
    {   // The attribute frame with its shadow, on the editor's grey.
        QWidget panel;
        panel.setObjectName(QStringLiteral("tourAttr"));
        panel.setStyleSheet(QStringLiteral("#tourAttr{background:rgb(232,236,240);}"
                                           "#attrContainer{background:white;border-radius:5px;}"
                                           "QLabel{font-family:\"微软雅黑\";font-size:12px;color:#2B3440;}"));
        panel.resize(240, 300);
        auto *frame = new QWidget(&panel);
        // The name ties the widget to the #attrContainer rule above. Without it the frame has no
        // white background or round corners.
        frame->setObjectName(QStringLiteral("attrContainer"));
        frame->setAttribute(Qt::WA_StyledBackground);
        // Leaves 20 and 50 pixels free at the sides and 30 and 50 above and below, so the shadow
        // has room inside the panel.
        frame->setGeometry(20, 30, 170, 220);
        auto *column = new QVBoxLayout(frame);
        column->addWidget(new QLabel(QStringLiteral("框选属性"), frame));
        column->addWidget(new QLabel(QStringLiteral("题号：1-5题"), frame));
        column->addStretch();
        frame->setGraphicsEffect(new BorderShadow);
        panel.show();
        shoot(QStringLiteral("229-attribute-frame-shadow"), &panel);
    }
    return missing;
}
