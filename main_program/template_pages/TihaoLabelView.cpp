/*
 * Turns the selection of the selection model into chips laid out in the viewport, one chip for
 * each run of consecutive picked rows. Changes of the column, the rows, the data or the selection
 * do not touch the chips directly: they post a delayed layout, and doItemsLayout then works out
 * the runs and fits the chips to them. Readers such as chips() and heightForWidth() run a posted
 * layout first, so they do not answer from stale chips. The way back goes through cancelChip,
 * which only deselects rows in the selection model; the chips follow from that change.
 */
#include "TihaoLabelView.h"

#include "QFlowLayout.h"
#include "TihaoLabel.h"

#include <QFontMetrics>
#include <QItemSelectionModel>

TihaoLabelView::TihaoLabelView(QWidget *parent) : QAbstractItemView(parent)
{
    setObjectName(QStringLiteral("TihaoLabelView"));
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setFocusPolicy(Qt::NoFocus);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The layout sits on the viewport, so the chips are child widgets of the viewport and the
    // height for a width can be asked of it.
    m_flow = new QFlowLayout(viewport(), 10, 10);
    m_flow->setContentsMargins(0, 0, 0, 0);
}

TihaoLabelView::~TihaoLabelView() = default;

void TihaoLabelView::setModelColumn(int column)
{
    m_modelColumn = column;
    scheduleDelayedItemsLayout();
}

QList<TihaoLabel *> TihaoLabelView::chips() const
{
    // The chips follow the selection even before the posted layout ran.
    const_cast<TihaoLabelView *>(this)->executeDelayedItemsLayout();
    QList<TihaoLabel *> out;
    for (int i = 0; i < m_flow->count(); ++i) {
        if (auto *chip = qobject_cast<TihaoLabel *>(m_flow->itemAt(i)->widget()))
            out.append(chip);
    }
    return out;
}

namespace {

QString joinedChipTexts(const QStringList &parts)
{
    // Two runs "1-5" and "7" give "1-5、7题"; without parts the text stays empty and gets no suffix.
    QString joined = parts.join(QStringLiteral("、"));
    if (!joined.isEmpty())
        joined += QStringLiteral("题");
    return joined;
}

} // namespace

QString TihaoLabelView::text() const
{
    QStringList parts;
    for (const TihaoLabel *chip : chips())
        parts.append(chip->text());
    return joinedChipTexts(parts);
}

QString TihaoLabelView::text(const QAbstractItemModel *list, int column, const QVariantList &values)
{
    QStringList parts;
    QStringList run;
    const int rows = list ? list->rowCount() : 0;
    // The loop goes one step past the last row: that step has an invalid index, so it closes a run
    // that reaches the end of the list. With rows 1 to 5 and the values of 1, 2, 3 and 5, row 4
    // closes "1-3" and the extra step closes "5". A null list has no rows and gives an empty text.
    for (int row = 0; row <= rows; ++row) {
        const QModelIndex index = row < rows ? list->index(row, column) : QModelIndex();
        if (index.isValid() && values.contains(index.data(Qt::UserRole))) {
            run << index.data(Qt::DisplayRole).toString();
            continue;
        }
        if (!run.isEmpty())
            parts.append(TihaoLabel::runText(run));
        run.clear();
    }
    return joinedChipTexts(parts);
}

void TihaoLabelView::setSelectionModel(QItemSelectionModel *selectionModel)
{
    // The old connections go first, or a selection model the view has left would still post
    // layouts here.
    QObject::disconnect(m_selectionFollow);
    QObject::disconnect(m_selectionGone);
    if (!selectionModel)
        return;
    QAbstractItemView::setSelectionModel(selectionModel);
    if (this->selectionModel() != selectionModel)
        return; // refused: it works on another model
    // Qt's setModel installs a fresh selection model through this method, so a shared one has to
    // be set after the model. The connection is kept so that the next change can drop exactly this
    // one.
    m_selectionFollow = connect(selectionModel, &QItemSelectionModel::selectionChanged, this,
                                [this] { scheduleDelayedItemsLayout(); });
    m_selectionGone = connect(selectionModel, &QObject::destroyed, this,
                              [this] { QObject::disconnect(m_selectionFollow); });
    scheduleDelayedItemsLayout();
}

// Takes a chip out of the flow at once but destroys it later, since its own signal may still be on
// the call stack. takeAt hands the layout item to the caller, and deleting that item does not
// delete the widget, so both are disposed of here.
void TihaoLabelView::removeChipAt(int position)
{
    QLayoutItem *item = m_flow->takeAt(position);
    if (!item)
        return;
    if (QWidget *chip = item->widget()) {
        chip->hide();
        chip->setParent(nullptr);
        chip->deleteLater();
    }
    delete item;
}

void TihaoLabelView::doItemsLayout()
{
    // Without a model or a selection there are no runs, so all chips go.
    if (!model() || !selectionModel()) {
        while (m_flow->count() > 0)
            removeChipAt(m_flow->count() - 1);
        return;
    }
    // Runs of consecutive rows in the selection. A selection holds only items
    // that are selectable and enabled, so a disabled row splits a span.
    const QItemSelection selection = selectionModel()->selection();
    QVector<QVector<QPersistentModelIndex>> runs;
    bool inRun = false;
    const int rows = model()->rowCount(rootIndex());
    // With rows 0, 1, 2 and 5 picked, row 3 ends the first run and row 5 starts a new one, giving
    // {0, 1, 2} and {5}.
    for (int row = 0; row < rows; ++row) {
        const QModelIndex index = model()->index(row, m_modelColumn, rootIndex());
        const Qt::ItemFlags flags = index.flags();
        const bool picked = selection.contains(index) && (flags & Qt::ItemIsSelectable) && (flags & Qt::ItemIsEnabled);
        if (!picked) {
            inRun = false;
            continue;
        }
        if (!inRun)
            runs.append(QVector<QPersistentModelIndex>());
        runs.last().append(index);
        inRun = true;
    }
    // Existing chips are reused: only the surplus is taken off the end, or the shortfall added,
    // and then each chip gets its run anew.
    while (m_flow->count() > runs.size())
        removeChipAt(m_flow->count() - 1);
    while (m_flow->count() < runs.size()) {
        auto *chip = new TihaoLabel(viewport());
        // A child added to a parent that is already visible stays hidden until it is shown.
        chip->show();
        connect(chip, &TihaoLabel::CancelSelect, this, &TihaoLabelView::cancelChip);
        m_flow->addWidget(chip);
    }
    QList<TihaoLabel *> shown;
    for (int i = 0; i < m_flow->count(); ++i)
        shown.append(static_cast<TihaoLabel *>(m_flow->itemAt(i)->widget()));
    for (int j = 0; j < shown.size() && j < runs.size(); ++j)
        shown.at(j)->setIndexes(runs.at(j));
    m_flow->invalidate();
    updateGeometries();
    // Another number of chips may need another height, so the parent layout is told to ask again.
    updateGeometry();
    viewport()->update();
}

void TihaoLabelView::cancelChip()
{
    auto *chip = qobject_cast<TihaoLabel *>(sender());
    if (!chip || !selectionModel())
        return;
    QItemSelection run;
    // The chip may still hold indexes of rows that are gone; those are skipped. Deselect takes off
    // this run and leaves the other picks alone.
    for (const QPersistentModelIndex &index : chip->indexes()) {
        if (index.isValid())
            run.select(index, index);
    }
    selectionModel()->select(run, QItemSelectionModel::Deselect);
    scheduleDelayedItemsLayout();
}

bool TihaoLabelView::hasHeightForWidth() const { return viewport()->hasHeightForWidth(); }

int TihaoLabelView::heightForWidth(int width) const
{
    const_cast<TihaoLabelView *>(this)->executeDelayedItemsLayout();
    const int frame = 2 * frameWidth();
    // The chips wrap inside the frame: with a frame width of 1, a width of 300 asks the viewport
    // for 298 and adds 2 to the height it answers.
    return viewport()->heightForWidth(width - frame) + frame;
}

QSize TihaoLabelView::minimumSizeHint() const
{
    const int frame = 2 * frameWidth();
    return QSize(frame, 24 + frame);
}

QSize TihaoLabelView::viewportSizeHint() const
{
    // A widget without a usable layout hint answers with negative sizes; a small square based on
    // the font height stands in for them.
    const QSize hint = viewport()->sizeHint();
    if (hint.width() >= 0 && hint.height() >= 0)
        return hint;
    const int side = qMax(fontMetrics().height(), 10);
    return QSize(side, side);
}

// Scrolling moves the viewport with its chips, so the offsets below are read back from the
// viewport's position.
void TihaoLabelView::scrollContentsBy(int dx, int dy) { viewport()->move(viewport()->pos() + QPoint(dx, dy)); }

// The chips are widgets and no item is painted, so the item geometry methods here answer with
// empty values.
QRect TihaoLabelView::visualRect(const QModelIndex &) const { return QRect(); }

void TihaoLabelView::scrollTo(const QModelIndex &, ScrollHint) {}

QModelIndex TihaoLabelView::indexAt(const QPoint &) const { return QModelIndex(); }

QModelIndex TihaoLabelView::moveCursor(CursorAction, Qt::KeyboardModifiers) { return QModelIndex(); }

int TihaoLabelView::horizontalOffset() const { return -viewport()->x(); }

int TihaoLabelView::verticalOffset() const { return -viewport()->y(); }

bool TihaoLabelView::isIndexHidden(const QModelIndex &) const { return true; }

void TihaoLabelView::setSelection(const QRect &, QItemSelectionModel::SelectionFlags) {}

QRegion TihaoLabelView::visualRegionForSelection(const QItemSelection &) const { return QRegion(); }

void TihaoLabelView::dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight, const QVector<int> &roles)
{
    QAbstractItemView::dataChanged(topLeft, bottomRight, roles);
    scheduleDelayedItemsLayout();
}

void TihaoLabelView::rowsInserted(const QModelIndex &parent, int start, int end)
{
    QAbstractItemView::rowsInserted(parent, start, end);
    scheduleDelayedItemsLayout();
}

void TihaoLabelView::rowsAboutToBeRemoved(const QModelIndex &parent, int start, int end)
{
    // The rows are still in the model at this point, so the layout is posted, not run here.
    QAbstractItemView::rowsAboutToBeRemoved(parent, start, end);
    scheduleDelayedItemsLayout();
}
