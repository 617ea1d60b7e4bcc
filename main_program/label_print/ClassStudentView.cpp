/*
 * Lays out one tile per class row of the model and carries tile actions back into the model.
 * doItemsLayout is the centre: it matches the number of tiles to the rows, refills each tile and
 * sets the scroll range, and model changes and resizes merely schedule it. Tiles are bound to rows
 * by position alone, so a tile's signal carries the class id, which classRow looks up again. The
 * slots write the students first, then the selected count in column 3, then the tile.
 */
#include "ClassStudentView.h"

#include "QFlowLayout.h"
#include "SelectClassStudentDlg.h"
#include "SelectStudentViewClassWidget.h"

#include <QDebug>
#include <QPointer>
#include <QScrollBar>

ClassStudentView::ClassStudentView(QWidget *parent) : QAbstractItemView(parent)
{
    m_container = new QWidget(viewport());
    m_container->setObjectName(QStringLiteral("classTileContainer"));
    m_flow = new QFlowLayout(m_container, 40, 20);
    // The flow starts a new row only after a tile that reaches its right
    // edge, so that tile would stand out of the view: the room of a tile
    // (they are all alike) is kept free at the right.
    m_flow->setContentsMargins(0, 0, SelectStudentViewClassWidget::kWidth - 1, 0);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

// The list is in flow order, which is row order: doItemsLayout, indexAt and visualRect all use a
// position in it as the model row.
QList<SelectStudentViewClassWidget *> ClassStudentView::tiles() const
{
    QList<SelectStudentViewClassWidget *> list;
    for (int i = 0; i < m_flow->count(); ++i)
        if (auto *tile = qobject_cast<SelectStudentViewClassWidget *>(m_flow->itemAt(i)->widget()))
            list.append(tile);
    return list;
}

void ClassStudentView::doItemsLayout()
{
    QAbstractItemModel *m = model();
    // Without a model there are no rows, so the tiles are all removed and the loop that reads the
    // model does not run.
    const int rows = m ? m->rowCount(rootIndex()) : 0;
    while (m_flow->count() < rows) {
        auto *tile = new SelectStudentViewClassWidget(m_container);
        connect(tile, &SelectStudentViewClassWidget::selectClass, this, &ClassStudentView::onSelectClass);
        connect(tile, &SelectStudentViewClassWidget::unselectClass, this, &ClassStudentView::onUnselectClass);
        connect(tile, &SelectStudentViewClassWidget::selectStudent, this, &ClassStudentView::onSelectStudent);
        m_flow->addWidget(tile);
        // A child added to a parent that is already visible stays hidden until it is shown.
        tile->show();
    }
    while (m_flow->count() > rows) {
        QLayoutItem *item = m_flow->takeAt(m_flow->count() - 1);
        if (QWidget *widget = item->widget()) {
            widget->hide();
            // Deletion waits for the event loop, since the tile may still be in the middle of a
            // signal; hiding it takes it off the screen at once. Deleting the layout item does not
            // delete the widget.
            widget->deleteLater();
        }
        delete item;
    }
    const QList<SelectStudentViewClassWidget *> list = tiles();
    for (int d = 0; d < list.size(); ++d) {
        SelectStudentViewClassWidget *tile = list.at(d);
        // The id goes through a number to decimal text, the same form classRow compares with.
        tile->setClassId(QString::number(m->index(d, 0, rootIndex()).data().toLongLong()));
        tile->setClassName(m->index(d, 1, rootIndex()).data().toString());
        // The tile is judged against the students it lists, which is what
        // its box ticks; the server's own count of the class may be larger.
        tile->setStudentNum(listedStudents(m->index(d, 0, rootIndex())));
        tile->setSelectedCount(m->index(d, 3, rootIndex()).data().toInt());
    }

    int width = this->width();
    int h = m_flow->heightForWidth(width);
    if (h > height()) {
        // A scroll bar will show: measure again in the narrower viewport.
        width = viewport()->width();
        h = m_flow->heightForWidth(width);
    }
    m_container->resize(width, qMax(h, 10));
    QAbstractItemView::doItemsLayout();
    verticalScrollBar()->setPageStep(viewport()->height());
    // The range is the part that does not fit: a flow 900 high in a viewport of 600 gives 0 to
    // 300.
    verticalScrollBar()->setRange(0, qMax(0, h - viewport()->height()));
    // A smaller range can pull the scroll value back, so the container is placed from the value
    // itself and not moved by a difference.
    m_container->move(0, -verticalScrollBar()->value());
    updateGeometry();
}

QModelIndex ClassStudentView::indexAt(const QPoint &point) const
{
    // Tiles lie in the container, which the scroll bar moves in the viewport.
    const QPoint p = point + QPoint(horizontalOffset(), verticalOffset());
    const QList<SelectStudentViewClassWidget *> list = tiles();
    for (int i = 0; i < list.size(); ++i) {
        if (list.at(i)->geometry().contains(p) && model())
            return model()->index(i, 0, rootIndex());
    }
    return QModelIndex();
}

// The reverse of indexAt, from container to viewport coordinates. Every column of a class row gets
// the whole tile; groups, students and rows that have no tile yet get an empty rectangle.
QRect ClassStudentView::visualRect(const QModelIndex &index) const
{
    if (!index.isValid() || index.parent() != rootIndex())
        return QRect();
    const QList<SelectStudentViewClassWidget *> list = tiles();
    if (index.row() >= list.size())
        return QRect();
    return list.at(index.row())->geometry().translated(-horizontalOffset(), -verticalOffset());
}

// Changing the current index never moves the view; scrolling is left to the scroll bar.
void ClassStudentView::scrollTo(const QModelIndex &, ScrollHint) {}

bool ClassStudentView::isIndexHidden(const QModelIndex &index) const { return index.parent().isValid(); }

QModelIndex ClassStudentView::moveCursor(CursorAction, Qt::KeyboardModifiers) { return QModelIndex(); }

int ClassStudentView::horizontalOffset() const { return horizontalScrollBar()->value(); }

int ClassStudentView::verticalOffset() const { return verticalScrollBar()->value(); }

// Choice is kept as values in the model, not in Qt's item selection, so both selection overrides
// are empty.
void ClassStudentView::setSelection(const QRect &, QItemSelectionModel::SelectionFlags) {}

QRegion ClassStudentView::visualRegionForSelection(const QItemSelection &) const { return QRegion(); }

// Scrolling down by 20 arrives as dy = -20 and moves the container up.
void ClassStudentView::scrollContentsBy(int dx, int dy) { m_container->move(m_container->pos() + QPoint(dx, dy)); }

void ClassStudentView::dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight,
                                   const QVector<int> &roles)
{
    QAbstractItemView::dataChanged(topLeft, bottomRight, roles);
    // Delayed layouts merge, so the many writes of setClassStudents lead to one layout and not to
    // one per student.
    scheduleDelayedItemsLayout();
}

void ClassStudentView::rowsInserted(const QModelIndex &parent, int start, int end)
{
    QAbstractItemView::rowsInserted(parent, start, end);
    scheduleDelayedItemsLayout();
}

void ClassStudentView::rowsAboutToBeRemoved(const QModelIndex &parent, int start, int end)
{
    QAbstractItemView::rowsAboutToBeRemoved(parent, start, end);
    // The rows are still in the model at this point. The layout has to be the delayed one, which
    // counts them after they are gone; an immediate one would keep their tiles.
    scheduleDelayedItemsLayout();
}

void ClassStudentView::resizeEvent(QResizeEvent *event)
{
    QAbstractItemView::resizeEvent(event);
    // A new width can change how many tiles fit in a row, and with it the height and the scroll
    // range.
    scheduleDelayedItemsLayout();
}

void ClassStudentView::setupViewport(QWidget *) { qDebug() << "setupViewport"; }

QSize ClassStudentView::viewportSizeHint() const
{
    const QSize hint = m_flow->sizeHint();
    if (hint.isValid())
        return hint;
    // Fallback for a flow without a valid hint: a square one text line high, at least 10 pixels.
    const int side = qMax(fontMetrics().height(), 10);
    return QSize(side, side);
}

bool ClassStudentView::hasHeightForWidth() const { return true; }

int ClassStudentView::heightForWidth(int width) const { return m_flow->heightForWidth(width); }

bool ClassStudentView::eventFilter(QObject *, QEvent *) { return false; }

// Adds up the students of the class's groups: groups of 20 and 15 give 35. It needs a model, which
// holds for doItemsLayout as it calls this only for existing rows.
int ClassStudentView::listedStudents(const QModelIndex &classIndex) const
{
    const QAbstractItemModel *m = model();
    int count = 0;
    const int groups = m->rowCount(classIndex);
    for (int g = 0; g < groups; ++g)
        count += m->rowCount(m->index(g, 0, classIndex));
    return count;
}

QModelIndex ClassStudentView::classRow(const QString &classId) const
{
    QAbstractItemModel *m = model();
    if (!m)
        return QModelIndex();
    const int rows = m->rowCount(rootIndex());
    for (int r = 0; r < rows; ++r) {
        const QModelIndex index = m->index(r, 0, rootIndex());
        // Column 0 is converted as in doItemsLayout, so the text a tile was given matches its row
        // again.
        if (QString::number(index.data().toLongLong()) == classId)
            return index;
    }
    return QModelIndex();
}

int ClassStudentView::setClassStudents(const QModelIndex &classIndex, int value)
{
    QAbstractItemModel *m = model();
    int count = 0;
    const int groups = m->rowCount(classIndex);
    for (int g = 0; g < groups; ++g) {
        const QModelIndex group = m->index(g, 0, classIndex);
        const int students = m->rowCount(group);
        for (int s = 0; s < students; ++s) {
            // Written in the edit role but read elsewhere in the display role, so the model must
            // keep both as one value, as QStandardItemModel does.
            m->setData(m->index(s, 0, group), value);
            // Counts the students visited, not those changed, so a class that was partly ticked
            // still yields its full number for onSelectClass to store.
            ++count;
        }
    }
    return count;
}

void ClassStudentView::onSelectClass(const QString &classId)
{
    auto *tile = qobject_cast<SelectStudentViewClassWidget *>(sender());
    const QModelIndex row = classRow(classId);
    if (!row.isValid())
        return;
    const int count = setClassStudents(row, 1);
    model()->setData(row.siblingAtColumn(3), count);
    // The tile is updated directly, so its box is right without waiting for a delayed layout.
    if (tile)
        tile->setSelectedCount(count);
}

void ClassStudentView::onUnselectClass(const QString &classId)
{
    auto *tile = qobject_cast<SelectStudentViewClassWidget *>(sender());
    const QModelIndex row = classRow(classId);
    if (row.isValid()) {
        setClassStudents(row, 0);
        model()->setData(row.siblingAtColumn(3), 0);
    }
    // The tile is cleared even when its class is no longer in the model.
    if (tile)
        tile->setSelectedCount(0);
}

void ClassStudentView::onSelectStudent(const QString &classId)
{
    // The model may change while the dialog runs; the tile may go with it.
    QPointer<SelectStudentViewClassWidget> tile = qobject_cast<SelectStudentViewClassWidget *>(sender());
    const QPersistentModelIndex row = classRow(classId);
    if (!row.isValid())
        return;
    SelectClassStudentDlg dialog(window());
    dialog.setClassData(m_idType, model(), row);
    // Only result 1 goes on. The persistent index follows its row if others are inserted or
    // removed during the dialog and turns invalid if the row itself goes, in which case there is
    // nothing to count.
    if (dialog.exec() != 1 || !row.isValid())
        return;
    QAbstractItemModel *m = model();
    int count = 0;
    const int groups = m->rowCount(row);
    for (int g = 0; g < groups; ++g) {
        const QModelIndex group = m->index(g, 0, row);
        const int students = m->rowCount(group);
        // The count is taken afresh from the model: students holding 1, 0 and 1 in column 0 give
        // 2.
        for (int s = 0; s < students; ++s)
            count += m->index(s, 0, group).data().toInt() == 1 ? 1 : 0;
    }
    m->setData(QModelIndex(row).siblingAtColumn(3), count);
    if (tile)
        tile->setSelectedCount(count);
}
