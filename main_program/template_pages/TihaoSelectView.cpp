/*
 * Draws the rows of a model as a grid of number squares and turns clicks into changes of the
 * selection model. doItemsLayout computes the squares in content coordinates and keeps them in
 * m_items; painting, hit testing and scrolling shift them by the scroll bar values. A click goes
 * to pick, which either opens and closes a range or, when a group column is set, hands over to
 * pickGroup. The open range lives in m_rangeStart and m_hoverEnd and is only a preview until the
 * second click selects it. Painting asks itemPosition for the look of each square and switches the
 * style sheet through applyItemLook.
 */
#include "TihaoSelectView.h"

#include <QApplication>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>

#include <algorithm>

namespace {

// The style sheet tells the looks apart by this dynamic property, so the name here must match the
// one in the constructor's rules, and the strings from lookName must match their values.
const char *const kLookProperty = "item_group_position";

QString lookName(TihaoSelectView::ItemPosition position)
{
    switch (position) {
    case TihaoSelectView::ItemPosition::Ends:
        return QStringLiteral("ends");
    case TihaoSelectView::ItemPosition::Middle:
        return QStringLiteral("middle");
    case TihaoSelectView::ItemPosition::None:
        break;
    }
    return QStringLiteral("none");
}

// Events a re-polish sends to the view and its children (the style sheet's
// font and palette are taken off and put back); each would schedule a paint.
bool isRestyleEvent(QEvent::Type type)
{
    switch (type) {
    case QEvent::FontChange:
    case QEvent::PaletteChange:
    case QEvent::StyleChange:
    case QEvent::LayoutRequest:
    case QEvent::UpdateRequest:
        return true;
    default:
        return false;
    }
}

// Swallows the change events of a re-polish sent to the view or its children.
class RestyleGuard : public QObject
{
public:
    RestyleGuard(QWidget *view) : QObject(view), m_view(view) {}

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The filter is installed on the application, so it sees events for all objects; only
        // those for the view and its descendants are dropped. The widget check comes before the
        // cast, which needs it.
        return isRestyleEvent(event->type()) && watched->isWidgetType()
               && (watched == m_view || m_view->isAncestorOf(static_cast<QWidget *>(watched)));
    }

private:
    QWidget *m_view;
};

} // namespace

// Shrinks the font in half-point steps until the text fits into kTextRoom or the smallest size is
// reached; at that size the text may still be too wide. An empty text, or one that fits, keeps the
// font as it is.
QFont TihaoSelectView::fittedFont(const QFont &font, const QString &text)
{
    if (text.isEmpty() || QFontMetrics(font).horizontalAdvance(text) <= kTextRoom)
        return font;
    QFont smaller = font;
    // A font set in pixels reports a point size of -1, as the one from the constructor does, so
    // the search then starts at 9.0 and tries 8.5 first.
    qreal size = font.pointSizeF() > 0 ? font.pointSizeF() : 9.0;
    while (size > kSmallestTextPoint) {
        // The last step is clamped to the smallest size, which also ends the loop.
        size = std::max(kSmallestTextPoint, size - 0.5);
        smaller.setPointSizeF(size);
        if (QFontMetrics(smaller).horizontalAdvance(text) <= kTextRoom)
            break;
    }
    return smaller;
}

TihaoSelectView::TihaoSelectView(QWidget *parent) : QAbstractItemView(parent)
{
    setObjectName(QStringLiteral("TihaoSelectView"));
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The base class must not select on a press: what a click selects is decided in pick.
    setSelectionMode(QAbstractItemView::NoSelection);
    // Moves have to arrive without a button held, because the preview of an open range follows the
    // pointer between two clicks.
    setMouseTracking(true);
    setFocusPolicy(Qt::NoFocus);
    QFont numbers = font();
    numbers.setPixelSize(12);
    setFont(numbers);
    // Set before the style sheet, so that its first use already finds a look to match.
    setProperty(kLookProperty, lookName(ItemPosition::None));
    setStyleSheet(QStringLiteral(
        "TihaoSelectView::item{border:1px solid rgb(210,226,229);border-radius:3px;color:rgb(71,77,94);}"
        "TihaoSelectView::item:disabled{background:rgba(242,246,249,255);color:rgb(146,160,175);}"
        "TihaoSelectView[item_group_position=\"middle\"]::item{background:rgba(43,212,141,40);color:rgb(71,77,94);}"
        "TihaoSelectView[item_group_position=\"ends\"]::item{background:rgb(43,212,141);color:rgb(255,255,255);"
        "border:1px solid rgb(43,212,141);}"));
    horizontalScrollBar()->setSingleStep(kColumnPitch);
    verticalScrollBar()->setSingleStep(kLinePitch);
    m_restyleGuard = new RestyleGuard(this);
    // The base class emits clicked on the release over the square that was pressed, so a press
    // dragged to another square picks nothing.
    connect(this, &QAbstractItemView::clicked, this, &TihaoSelectView::pick);
}

TihaoSelectView::~TihaoSelectView() = default;

void TihaoSelectView::setModelColumn(int column)
{
    m_modelColumn = column;
    scheduleDelayedItemsLayout();
}

void TihaoSelectView::setGroupColumn(int column)
{
    // A column of 0 or more switches to group picking with one line for each group; a negative one
    // means ranges in a wrapping grid.
    m_groupColumn = column;
    scheduleDelayedItemsLayout();
}

void TihaoSelectView::setModel(QAbstractItemModel *model)
{
    // A range opened on the previous model means nothing on the next one.
    closeRange();
    // The squares and groups belong to the old model, so they go before the base class takes the
    // new one and starts asking about it.
    m_items.clear();
    m_groups.clear();
    m_groupKeys.clear();
    QAbstractItemView::setModel(model);
}

QModelIndex TihaoSelectView::cell(int row) const
{
    // Maps a row to its item in the model column. Selection and drawing go through this index,
    // whichever column a caller's index came from.
    return model() ? model()->index(row, m_modelColumn, rootIndex()) : QModelIndex();
}

bool TihaoSelectView::isSelectedRow(int row) const
{
    const QModelIndex index = cell(row);
    return index.isValid() && selectionModel() && selectionModel()->isSelected(index);
}

bool TihaoSelectView::isEnabledRow(int row) const
{
    const QModelIndex index = cell(row);
    return index.isValid() && (index.flags() & Qt::ItemIsEnabled);
}

void TihaoSelectView::selectValues(const QVariantList &values)
{
    if (!model() || !selectionModel())
        return;
    QItemSelection selection;
    const int rows = model()->rowCount(rootIndex());
    for (int row = 0; row < rows; ++row) {
        const QModelIndex index = cell(row);
        if (values.contains(index.data(Qt::UserRole)))
            selection.select(index, index);
    }
    // A single call replaces the whole selection, so listeners hear of one change. Values that
    // match no row are ignored, and an empty list clears the selection.
    selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
}

QVariantList TihaoSelectView::selectedValues() const
{
    QVariantList values;
    if (!model() || !selectionModel())
        return values;
    QModelIndexList indexes = selectionModel()->selectedIndexes();
    // The selection lists its indexes range by range in the order they were picked; sorting by row
    // makes picks of 5-7 and then 1-2 come out as 1, 2, 5, 6, 7.
    std::sort(indexes.begin(), indexes.end(),
              [](const QModelIndex &a, const QModelIndex &b) { return a.row() < b.row(); });
    for (const QModelIndex &index : qAsConst(indexes))
        values.append(index.data(Qt::UserRole));
    return values;
}

void TihaoSelectView::closeRange()
{
    // An invalid m_rangeStart is what marks that no range is open.
    m_rangeStart = QPersistentModelIndex();
    m_hoverEnd = QPersistentModelIndex();
}

// Handles one click in range mode. With a range open, an enabled square ends it; otherwise a
// selected square gives up its whole run, and an enabled unselected one opens a range. A disabled
// square neither opens nor ends a range.
void TihaoSelectView::pick(const QModelIndex &index)
{
    if (!index.isValid() || !model() || !selectionModel() || index.model() != model())
        return;
    if (m_groupColumn >= 0) {
        pickGroup(index);
        return;
    }
    const QModelIndex clicked = cell(index.row());
    const bool enabled = clicked.flags() & Qt::ItemIsEnabled;
    // Tested before the selected case, so a range can end on a number that is already picked.
    // Clicks on rows 7 and then 3 give the same rows 3 to 7 as the other way round, and Select
    // adds them to the earlier picks.
    if (m_rangeStart.isValid() && enabled) {
        const int from = std::min(m_rangeStart.row(), clicked.row());
        const int to = std::max(m_rangeStart.row(), clicked.row());
        // The bounds are computed before this, since it clears the start. It runs before the
        // selection changes, so listeners and the repaint no longer find an open range.
        closeRange();
        selectionModel()->select(QItemSelection(cell(from), cell(to)), QItemSelectionModel::Select);
        // If all these rows were selected before, no selection change is reported, and this update
        // is what removes the preview.
        viewport()->update();
        return;
    }
    if (selectionModel()->isSelected(clicked)) {
        // Grows outwards from the clicked row to both ends of its run: with rows 2 to 6 selected,
        // a click on row 4 deselects 2 to 6.
        int first = clicked.row();
        int last = clicked.row();
        while (first > 0 && isSelectedRow(first - 1))
            --first;
        const int rows = model()->rowCount(rootIndex());
        while (last + 1 < rows && isSelectedRow(last + 1))
            ++last;
        selectionModel()->select(QItemSelection(cell(first), cell(last)), QItemSelectionModel::Deselect);
        return;
    }
    if (enabled) {
        // Nothing is selected yet; start and end on the same row make itemPosition show the square
        // as an end.
        m_rangeStart = clicked;
        m_hoverEnd = clicked;
        viewport()->update();
    }
}

void TihaoSelectView::pickGroup(const QModelIndex &index)
{
    const QModelIndex clicked = cell(index.row());
    if (!(clicked.flags() & Qt::ItemIsEnabled))
        return;
    // m_groupKeys and m_groups are filled by the layout, so a posted one has to run before they
    // are searched.
    layoutIfPending();
    // The key must be read from the same column and role as in doItemsLayout, or it would not be
    // found there.
    const QVariant key = model()->index(clicked.row(), m_groupColumn, rootIndex()).data(Qt::DisplayRole);
    const int group = m_groupKeys.indexOf(key);
    if (group < 0)
        return;
    QItemSelection selection;
    for (int row : m_groups.at(group)) {
        const QModelIndex member = cell(row);
        selection.select(member, member);
    }
    const bool selected = selectionModel()->selection().contains(clicked);
    // A selected group is given back. Otherwise the clicked group replaces whatever was selected,
    // so taking group B while group A is picked drops A.
    selectionModel()->select(selection, selected ? QItemSelectionModel::Deselect : QItemSelectionModel::ClearAndSelect);
}

void TihaoSelectView::layoutIfPending() const
{
    // Answers about squares follow the model even before the posted layout ran.
    const_cast<TihaoSelectView *>(this)->executeDelayedItemsLayout();
}

// Places one square for each row, in content coordinates that do not depend on scrolling, and sets
// the scroll ranges to match. m_items is filled in row order, which storedRect relies on for its
// quick lookup.
void TihaoSelectView::doItemsLayout()
{
    if (!model())
        return;
    const int rows = model()->rowCount(rootIndex());
    const int width = viewport()->width();
    m_items.clear();
    m_items.reserve(rows);
    m_groups.clear();
    m_groupKeys.clear();
    if (m_groupColumn < 0) {
        // The last column needs no gap after it, so one gap is added to the width before dividing.
        // With a pitch of 40, a side of 30 and a width of 150 this gives (150 + 40 - 30) / 40 = 4
        // columns, which take 3 * 40 + 30 = 150. A narrower viewport still gets one column.
        m_columns = std::max(1, (width + kColumnPitch - kItemSide) / kColumnPitch);
        // Rounds up: 23 rows in 10 columns give (23 + 9) / 10 = 3 lines.
        m_lines = std::max(1, (rows + m_columns - 1) / m_columns);
        for (int row = 0; row < rows; ++row) {
            const QPoint at((row % m_columns) * kColumnPitch, (row / m_columns) * kLinePitch);
            m_items.append({cell(row), QRect(at, QSize(kItemSide, kItemSide))});
        }
    } else {
        QVector<QRect> rects(rows);
        int widest = 0;
        for (int row = 0; row < rows; ++row) {
            const QVariant key = model()->index(row, m_groupColumn, rootIndex()).data(Qt::DisplayRole);
            int group = m_groupKeys.indexOf(key);
            if (group < 0) {
                group = m_groups.size();
                m_groupKeys.append(key);
                m_groups.append(QVector<int>());
            }
            const int k = m_groups[group].size();
            m_groups[group].append(row);
            // The longest group sets the number of columns. Groups do not wrap, so a long one is
            // reached by the horizontal scroll bar.
            widest = std::max(widest, k + 1);
            rects[row] = QRect(QPoint(k * kColumnPitch, group * kLinePitch), QSize(kItemSide, kItemSide));
        }
        for (int row = 0; row < rows; ++row)
            m_items.append({cell(row), rects.at(row)});
        m_columns = std::max(1, widest);
        m_lines = std::max(1, int(m_groups.size()));
    }
    horizontalScrollBar()->setPageStep(viewport()->width());
    verticalScrollBar()->setPageStep(viewport()->height());
    // The content ends with a square, so the gap after the last one is taken off. Five columns
    // with a pitch of 40 and a side of 30 take 5 * 40 - 10 = 190; a viewport of 150 can then
    // scroll from 0 to 40.
    horizontalScrollBar()->setRange(0, std::max(0, m_columns * kColumnPitch - (kColumnPitch - kItemSide) - width));
    verticalScrollBar()->setRange(
        0, std::max(0, m_lines * kLinePitch - (kLinePitch - kItemSide) - viewport()->height()));
    viewport()->update();
}

// Looks up a square in content coordinates without running a posted layout, so callers that need
// current squares run it first.
QRect TihaoSelectView::storedRect(const QModelIndex &index) const
{
    if (!index.isValid() || index.model() != model())
        return QRect();
    const int row = index.row();
    // The row number is normally the position in m_items. The index is compared as well, because
    // rows may have shifted since the last layout; the scan below then finds the square.
    if (row < m_items.size() && m_items.at(row).index == index)
        return m_items.at(row).rect;
    for (const Item &item : m_items) {
        if (item.index == index)
            return item.rect;
    }
    return QRect();
}

QRect TihaoSelectView::visualRect(const QModelIndex &index) const
{
    layoutIfPending();
    const QRect rect = storedRect(index);
    return rect.isNull() ? QRect() : rect.translated(-horizontalOffset(), -verticalOffset());
}

QModelIndex TihaoSelectView::indexAt(const QPoint &point) const
{
    layoutIfPending();
    // Viewport points become content points by adding the scroll offsets, the reverse of
    // visualRect. A point in a gap between squares gives an invalid index.
    const QPoint content = point + QPoint(horizontalOffset(), verticalOffset());
    for (const Item &item : m_items) {
        if (item.rect.contains(content))
            return item.index;
    }
    return QModelIndex();
}

void TihaoSelectView::setSelection(const QRect &rect, QItemSelectionModel::SelectionFlags command)
{
    if (!selectionModel())
        return;
    layoutIfPending();
    // A rectangle dragged up or to the left has a negative size, so it is normalized before the
    // squares are tested against it.
    const QRect content = rect.normalized().translated(horizontalOffset(), verticalOffset());
    QItemSelection selection;
    for (const Item &item : qAsConst(m_items)) {
        if (item.index.isValid() && item.rect.intersects(content))
            selection.select(item.index, item.index);
    }
    selectionModel()->select(selection, command);
}

QRegion TihaoSelectView::visualRegionForSelection(const QItemSelection &selection) const
{
    QRegion region;
    for (const QModelIndex &index : selection.indexes())
        region += visualRect(index);
    return region;
}

void TihaoSelectView::scrollTo(const QModelIndex &index, ScrollHint hint)
{
    if (!index.isValid() || index.parent() != rootIndex() || index.column() != m_modelColumn)
        return;
    const QRect shown = visualRect(index);
    const QRect area = viewport()->rect();
    if (hint == EnsureVisible && area.contains(shown)) {
        viewport()->update(shown);
        return;
    }
    // visualRect has already run a posted layout, so the stored square is current here. The
    // content square is needed because the scroll values are content positions.
    const QRect r = storedRect(index);
    const int w = area.width();
    const int h = area.height();
    int x = horizontalOffset();
    // Horizontally the view moves only if the square sticks out on one side; the hint affects the
    // vertical position alone.
    if (r.left() < x)
        x = r.left();
    else if (r.right() > x + w)
        x = r.right() - w;
    int y = verticalOffset();
    switch (hint) {
    case EnsureVisible:
        if (r.top() < y)
            y = r.top();
        else if (r.bottom() > y + h)
            y = r.bottom() - h;
        break;
    case PositionAtTop:
        y = r.top();
        break;
    case PositionAtBottom:
        y = std::max(0, r.bottom() - h);
        break;
    case PositionAtCenter:
        // With a height of 200, a square of height 30 at 500 gives 500 - 85 = 415.
        y = std::max(0, r.top() - (h - r.height()) / 2);
        break;
    }
    // The scroll bars clamp the values to their ranges, so a square near the end may not reach the
    // place the hint asks for.
    verticalScrollBar()->setValue(y);
    horizontalScrollBar()->setValue(x);
    viewport()->update();
}

int TihaoSelectView::horizontalOffset() const { return horizontalScrollBar()->value(); }

int TihaoSelectView::verticalOffset() const { return verticalScrollBar()->value(); }

// No pixels are moved: the squares are shifted by the scroll values while painting, so a full
// repaint is enough.
void TihaoSelectView::scrollContentsBy(int, int) { viewport()->update(); }

bool TihaoSelectView::isIndexHidden(const QModelIndex &) const { return false; }

QModelIndex TihaoSelectView::moveCursor(CursorAction, Qt::KeyboardModifiers) { return QModelIndex(); }

QSize TihaoSelectView::sizeHint() const { return QAbstractScrollArea::sizeHint(); }

void TihaoSelectView::resizeEvent(QResizeEvent *event)
{
    // The number of columns and the scroll ranges depend on the size of the viewport.
    scheduleDelayedItemsLayout();
    QAbstractItemView::resizeEvent(event);
}

// Repaints everything, because a change can alter the look of squares next to it: taking row 5 out
// of 3-7 turns rows 4 and 6 from middles into ends.
void TihaoSelectView::selectionChanged(const QItemSelection &, const QItemSelection &) { viewport()->update(); }

void TihaoSelectView::dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight, const QVector<int> &roles)
{
    // A changed group key moves squares; anything else only repaints.
    if (m_groupColumn >= topLeft.column() && m_groupColumn <= bottomRight.column())
        scheduleDelayedItemsLayout();
    QAbstractItemView::dataChanged(topLeft, bottomRight, roles);
    viewport()->update();
}

void TihaoSelectView::rowsInserted(const QModelIndex &parent, int start, int end)
{
    QAbstractItemView::rowsInserted(parent, start, end);
    scheduleDelayedItemsLayout();
}

void TihaoSelectView::rowsAboutToBeRemoved(const QModelIndex &parent, int start, int end)
{
    // The rows still exist here; the posted layout rebuilds the squares later.
    QAbstractItemView::rowsAboutToBeRemoved(parent, start, end);
    scheduleDelayedItemsLayout();
}

void TihaoSelectView::mouseDoubleClickEvent(QMouseEvent *event)
{
    // The second press of a double click is a press like the first, so its
    // release is a second click on the same number: the first click opens a
    // range there and the second closes it, which picks that one number.
    QMouseEvent press(QEvent::MouseButtonPress, event->localPos(), event->windowPos(), event->screenPos(),
                      event->button(), event->buttons(), event->modifiers(), event->source());
    mousePressEvent(&press);
    const QModelIndex index = indexAt(event->pos());
    // The base handler for double clicks is not called, so its signal is sent from here.
    if (index.isValid())
        emit doubleClicked(index);
}

void TihaoSelectView::mouseMoveEvent(QMouseEvent *event)
{
    QAbstractItemView::mouseMoveEvent(event);
    if (!m_rangeStart.isValid())
        return;
    const QModelIndex under = indexAt(event->pos());
    // A disabled square or a gap leaves the preview at the last enabled square, and a repaint is
    // asked for only when the end really changes.
    if (under.isValid() && (under.flags() & Qt::ItemIsEnabled) && under != m_hoverEnd) {
        m_hoverEnd = under;
        viewport()->update();
    }
}

// Chooses the look of a square. An open range comes first and hides the real selection inside it:
// with the start at row 3 and the pointer at row 7, rows 3 and 7 are ends and 4 to 6 middles,
// while rows outside fall through to their selection state.
TihaoSelectView::ItemPosition TihaoSelectView::itemPosition(const QModelIndex &index) const
{
    if (!index.isValid() || index.model() != model())
        return ItemPosition::None;
    const int row = index.row();
    if (m_rangeStart.isValid() && m_hoverEnd.isValid()) {
        const int from = std::min(m_rangeStart.row(), m_hoverEnd.row());
        const int to = std::max(m_rangeStart.row(), m_hoverEnd.row());
        if (row == from || row == to)
            return ItemPosition::Ends;
        if (row > from && row < to)
            return ItemPosition::Middle;
    }
    if (!isSelectedRow(row))
        return ItemPosition::None;
    const int rows = model()->rowCount(rootIndex());
    // A middle needs a selected neighbour on both sides, so the first and last rows and a single
    // picked row are shown as ends.
    if (row > 0 && row + 1 < rows && isSelectedRow(row - 1) && isSelectedRow(row + 1))
        return ItemPosition::Middle;
    return ItemPosition::Ends;
}

void TihaoSelectView::applyItemLook(ItemPosition position)
{
    const QString look = lookName(position);
    // Re-polishing is costly, so nothing happens when the look is already in force.
    if (property(kLookProperty).toString() == look)
        return;
    // Taking the style sheet off and putting it back changes the palette,
    // the font and the background fill of the view and its children and then
    // changes them back; each change asks for a paint, and a paint that asks
    // for the next paint never ends. Those requests are dropped: when the
    // item is drawn, everything but the look is as it was.
    const bool viewBlocked = testAttribute(Qt::WA_UpdatesDisabled);
    const bool viewportBlocked = viewport()->testAttribute(Qt::WA_UpdatesDisabled);
    setAttribute(Qt::WA_UpdatesDisabled, true);
    viewport()->setAttribute(Qt::WA_UpdatesDisabled, true);
    qApp->installEventFilter(m_restyleGuard);
    setProperty(kLookProperty, look);
    // A changed property does not make the style sheet match its rules again; unpolishing and
    // polishing does.
    style()->unpolish(this);
    style()->polish(this);
    qApp->removeEventFilter(m_restyleGuard);
    viewport()->setAttribute(Qt::WA_UpdatesDisabled, viewportBlocked);
    setAttribute(Qt::WA_UpdatesDisabled, viewBlocked);
}

void TihaoSelectView::paintEvent(QPaintEvent *event)
{
    QAbstractItemDelegate *delegate = itemDelegate();
    if (!delegate || !model())
        return;
    // This has to come before the squares are collected: they point into m_items, which a layout
    // would refill.
    layoutIfPending();
    QPainter painter(viewport());
    const QStyleOptionViewItem base = viewOptions();
    const QPoint offset(horizontalOffset(), verticalOffset());
    // The dirty area is moved into content coordinates, where the stored squares are.
    const QRect dirty = event->rect().translated(offset);
    const bool viewEnabled = isEnabled();
    const bool focused = hasFocus() || viewport()->hasFocus();
    const QModelIndex current = currentIndex();
    const QColor gapFill(43, 212, 141, 40);

    // The squares to draw, in row order, with their looks; consecutive
    // selected squares on one line read as one band.
    struct Square
    {
        const Item *item;
        ItemPosition position;
    };
    QVector<Square> squares;
    for (const Item &item : qAsConst(m_items)) {
        if (!item.index.isValid() || !item.rect.intersects(dirty))
            continue;
        const int row = item.index.row();
        // Fills the gap to the previous row's square when both are selected. The line check keeps
        // a run that wraps from being joined across lines. With squares at 0 to 29 and from 40 on,
        // the fill covers 30 to 39.
        if (row > 0 && isSelectedRow(row) && isSelectedRow(row - 1)) {
            const QRect previous = storedRect(cell(row - 1));
            if (previous.top() == item.rect.top() && previous.right() + 1 < item.rect.left())
                painter.fillRect(QRect(QPoint(previous.right() + 1, previous.top()),
                                       QPoint(item.rect.left() - 1, previous.bottom()))
                                     .translated(-offset),
                                 gapFill);
        }
        squares.append({&item, itemPosition(item.index)});
    }

    // Squares do not overlap, so they are drawn a look at a time: the style
    // sheet is re-polished once per look, not once per square. The look in
    // force comes first.
    QVector<ItemPosition> looks = {ItemPosition::None, ItemPosition::Ends, ItemPosition::Middle};
    const QString inForce = property(kLookProperty).toString();
    // Starting with the look in force saves a re-polish: with all three looks present, two
    // switches are enough.
    std::stable_partition(looks.begin(), looks.end(), [&](ItemPosition p) { return lookName(p) == inForce; });
    for (const ItemPosition look : qAsConst(looks)) {
        bool restyled = false;
        for (const Square &square : qAsConst(squares)) {
            if (square.position != look)
                continue;
            // The switch waits for the first square of this look, so a look without squares costs
            // nothing.
            if (!restyled) {
                applyItemLook(look);
                restyled = true;
            }
            const QModelIndex index = square.item->index;
            // Each square starts from a fresh copy, so a disabled state or a shrunken font does
            // not carry over to the next one.
            QStyleOptionViewItem option = base;
            option.rect = square.item->rect.translated(-offset);
            option.rect.setWidth(std::min(option.rect.width(), viewport()->width()));
            if (selectionModel() && selectionModel()->isSelected(index))
                option.state |= QStyle::State_Selected;
            else
                option.state &= ~QStyle::State_Selected;
            // A disabled row in an enabled view loses the enabled state, which makes the :disabled
            // rule of the style sheet apply to it.
            if (viewEnabled && !(index.flags() & Qt::ItemIsEnabled)) {
                option.state &= ~QStyle::State_Enabled;
                option.palette.setCurrentColorGroup(QPalette::Disabled);
            } else {
                option.palette.setCurrentColorGroup(QPalette::Active);
            }
            option.state &= ~QStyle::State_HasFocus;
            if (index == current && focused) {
                option.state |= QStyle::State_HasFocus;
                if (state() == EditingState)
                    option.state |= QStyle::State_Editing;
            }
            option.state &= ~QStyle::State_MouseOver;
            option.font = fittedFont(option.font, index.data(Qt::DisplayRole).toString());
            // The metrics have to follow the fitted font, or the text would be measured with the
            // old size.
            option.fontMetrics = QFontMetrics(option.font);
            delegate->paint(&painter, option, index);
        }
    }
}
