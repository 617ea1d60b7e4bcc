#pragma once

#include <QAbstractItemModel>
#include <QIcon>
#include <QMap>
#include <QPair>
#include <QVector>

class QAction;

// One row of the grouped list: the papers it stands for and its serial, the
// row's identity for as long as it lives. Serials grow in the order rows are
// appended, so a larger serial means a row further down.
struct PaperGroup
{
    int serial = -1;
    QString key;             // examinee id of the row (source column 4); may be empty
    QVector<int> paperIds;   // source column 0 of the papers, in source order
};

// A flat copy of a paper model (11 columns: 0 paper id, 4 examinee id,
// 5 name, 9 status bits) that keeps the papers of one mode. Exception mode
// keeps the papers with an exception bit and folds papers of one examinee
// into one row; normal mode keeps the uncommitted papers without one, one
// row each. Changes of the source are applied as inserts, removals and data
// changes, never as a reset, once per pass of the event loop, so a view keeps
// its selection and scroll position while papers come and go.
class GroupedPaperModel : public QAbstractItemModel
{
public:
    explicit GroupedPaperModel(QObject *parent = nullptr);
    ~GroupedPaperModel() override;

    // The roles copied from the source: display up to initial sort order.
    static constexpr int kCopiedRoles = 15;
    static constexpr int kColumns = 11;

    QModelIndex index(int row, int column, const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;

    void setSourceModel(QAbstractItemModel *source);
    QAbstractItemModel *sourceModel() const { return m_source; }
    void setExceptionMode(bool on);
    bool exceptionMode() const { return m_exceptionMode; }

    // Rebuilds the wanted rows from the source and applies the difference.
    void refresh();
    // Asks for one refresh on the next pass of the event loop.
    void scheduleRefresh();
    // Drops every row inside a model reset, restarts the serials and
    // refreshes at once.
    void clear();

    // Column 0 of the first row standing for the paper; invalid when none.
    QModelIndex indexOfPaper(int paperId) const;
    // Column 0 of the first row whose serial is greater; invalid when none.
    QModelIndex indexAfterKey(int serial) const;
    // The group of a row; null outside the rows.
    const PaperGroup *groupAt(int row) const;
    int nextSerial() const { return m_nextSerial; }

    static QIcon makeKindIcon(const QString &imagePath);

private:
    // Values of one row: roles 0..14 of each source column in one array, and
    // whatever else setData stored.
    struct RowTable
    {
        int columns = 0;
        QVector<QVariant> cells;
        QMap<QPair<int, int>, QVariant> extra;
        bool operator==(const RowTable &o) const
        {
            return columns == o.columns && cells == o.cells && extra == o.extra;
        }
        bool operator!=(const RowTable &o) const { return !(*this == o); }
        QVariant value(int column, int role) const;
    };

    // What the last refresh read of one source row; rows the source has not
    // reported changed since are not read again.
    struct SourceRow
    {
        int status = 0;
        int id = 0;
        QString key;
        bool kept = false;
        RowTable table;   // only for kept rows
    };

    RowTable copyRow(int sourceRow, int columns) const;
    void markChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight);
    void markAllChanged();
    void applyRows(QVector<RowTable> &newRows, QVector<PaperGroup> &newGroups);
    void disconnectSource();

    QAbstractItemModel *m_source = nullptr;
    bool m_exceptionMode = false;
    QVector<RowTable> m_rows;
    QVector<PaperGroup> m_groups;
    int m_nextSerial = 1;
    QAction *m_refreshTrigger = nullptr;
    bool m_refreshPending = false;
    QVector<QMetaObject::Connection> m_sourceConnections;
    QVector<SourceRow> m_sourceRows;
    QVector<bool> m_changed;
    bool m_allChanged = true;
    int m_sourceColumns = 0;
};
