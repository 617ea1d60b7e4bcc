#pragma once

#include <QAbstractProxyModel>
#include <QMap>
#include <QTimer>
#include <QVector>

// The totals of the exam scan status page: the students of the student
// model regrouped by school and, within a school, by class (or by exam room
// with arrangement 1), with per school and per group the counts
// "mine/uploaded/all". It maps no rows; every rebuild is a model reset, done
// at once by setStudentModel and setArrangement and otherwise on the next
// tick of a 1000 ms timer when the student model changed in a way that
// matters (rows, or columns 0, 22, 23).
class UploadSchoolTotalModel : public QAbstractProxyModel
{
    Q_OBJECT
public:
    enum Column {
        ColSequence = 0,
        ColSchoolId = 1,
        ColSchoolName = 2,
        ColSchoolProgress = 3,
        ColGroupId = 4,
        ColGroupName = 5,
        ColGroupProgress = 6,
        ColOperate = 7,
        ColumnCount = 8,
    };

    explicit UploadSchoolTotalModel(QObject *parent = nullptr);

    virtual void setStudentModel(QAbstractItemModel *students, const QString &loginId);
    void setArrangement(int arrangement);
    int arrangement() const { return m_arrangement; }
    void setSchoolFilter(const QString &schoolName);

    // Rows of the school group starting at row (0 when row starts none).
    int groupSpan(int row) const { return m_spans.value(row, 0); }
    QMap<int, int> groupSpans() const { return m_spans; }
    bool isAlternate(int row) const { return row >= 0 && row < m_alternate.size() && m_alternate.at(row); }
    bool isDirty() const { return m_dirty; }
    int regroupCount() const { return m_regroups; }

    QModelIndex index(int row, int column, const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    QModelIndex sibling(int row, int column, const QModelIndex &idx) const override;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    bool hasChildren(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QMap<int, QVariant> itemData(const QModelIndex &index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QSize span(const QModelIndex &index) const override;
    QModelIndex mapToSource(const QModelIndex &proxyIndex) const override;
    QModelIndex mapFromSource(const QModelIndex &sourceIndex) const override;

public slots:
    void regroup();

private:
    void markDirty() { m_dirty = true; }
    void onSourceDataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight);

    bool m_dirty = false;
    QString m_loginId;
    QTimer m_timer;
    QVector<QVector<QVariant>> m_rows;
    QMap<int, int> m_spans;
    QVector<bool> m_alternate;
    int m_arrangement = 0;
    QString m_schoolFilter;
    QList<QMetaObject::Connection> m_connections;
    int m_regroups = 0;
};
