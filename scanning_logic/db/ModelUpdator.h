#pragma once

#include "PellmorExport.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QObject>
#include <QPair>
#include <QSharedPointer>
#include <QSqlQuery>
#include <QStandardItemModel>
#include <QThread>
#include <QVariant>
#include <QVector>
#include <QWeakPointer>

#include <functional>

class QStandardItemModel;

namespace pm {

class BaseDao;

// Copies SQL rows into a QStandardItemModel. reloadAll fills the model at
// once on the calling thread; reloadRecords refreshes the rows of a list of
// keys later on the model's own thread and removes the rows whose record is
// gone. Asked from a batch run's thread, the rows are read on a reader
// thread, so the model's thread never waits for the database; a row never
// goes back to what an earlier read saw. The
// database lock is always released before the model changes.
class PELLMOR_EXPORT ModelUpdator : public QObject
{
    Q_OBJECT
public:
    // Keys are queried in chunks of this many placeholders.
    static constexpr int kKeyChunk = 100;

    ModelUpdator(QSharedPointer<QStandardItemModel> model, QSharedPointer<BaseDao> dao);
    ~ModelUpdator() override;

    virtual QVector<QPair<int, QString>> columnFields() = 0;
    virtual int keyColumn() = 0;
    virtual bool queryRecord(QSqlQuery &query, QList<QVariant> &ids) = 0;
    virtual bool queryAll(QSqlQuery &query) = 0;

    void reloadAllRows();
    void reloadRecordRows(QList<QVariant> ids);

    // The key of a cell or id as compared by the updators: numbers by value
    // whatever their integer type, everything else by its text.
    static QString normalizedKey(const QVariant &key);

    // Marks the calling thread as one whose refreshes are read on the
    // reader thread (a batch run's thread: nothing waits for its refreshes,
    // and its writes would hold the model's thread up). Other threads'
    // refreshes are read on the model's thread, so a caller that waits for
    // its job and the updates it queued sees them when it goes on.
    static void setReadsOffModelThread(bool on);
    static bool readsOffModelThread();

    // Runs fn once every refresh asked so far to be read on the reader
    // thread, for a model of context's thread, has reached its model: at
    // once when none is in flight, else queued to context's thread after the
    // last of them is applied (never when context is gone by then). A batch
    // run tells of its end this way, so whoever counts the models then sees
    // the run's last rows.
    static void whenOffThreadReadsApplied(QObject *context, std::function<void()> fn);

signals:
    void reqDelayExec();

protected:
    // Runs statement directly (queryAll) or with one placeholder per key
    // (queryRecord); false after logging when it fails.
    static bool execAll(QSqlQuery &query, const QString &statement);
    static bool execRecords(QSqlQuery &query, const QString &prefix, const QList<QVariant> &ids);

    // Creates an updator, moves it to the model's thread and runs the full
    // reload at once.
    template <typename T>
    static void runReloadAll(QSharedPointer<QStandardItemModel> model, QSharedPointer<BaseDao> dao)
    {
        T *updator = new T(model, std::move(dao));
        updator->moveToModelThread();
        updator->reloadAllRows();
        delete updator;
    }
    // Creates an updator, moves it to the model's thread and posts the
    // refresh of ids there.
    template <typename T>
    static void runReloadRecords(QSharedPointer<QStandardItemModel> model, QSharedPointer<BaseDao> dao,
                                 QList<QVariant> ids)
    {
        if (!model)
            return;
        T *updator = new T(model, std::move(dao));
        updator->m_readOffModelThread = readsOffModelThread() && QThread::currentThread() != model->thread();
        updator->moveToModelThread();
        if (updator->m_readOffModelThread)
            updator->beginOffThreadRead();
        updator->m_ids = std::move(ids);
        emit updator->reqDelayExec();
    }

private:
    // What one refresh read of the keys: their rows, and the keys of chunks
    // that could not be read (their rows are kept as they are).
    struct RecordRead
    {
        QList<QVector<QVariant>> rows;
        QSet<QString> unread;
        quint64 generation = 0; // reads are numbered in the order they held the database
    };
    static QList<QVariant> uniqueKeys(const QList<QVariant> &ids);
    RecordRead readRecords(const QList<QVariant> &unique);
    void applyRecords(const QList<QVariant> &unique, const RecordRead &read);
    // A read off the model's thread cut into the slices applied one per turn
    // of the model thread's event loop.
    struct Slices
    {
        QList<QList<QVariant>> keys;
        QList<RecordRead> reads;
    };
    void applySlice(QSharedPointer<const Slices> slices, int at);
    void delayExec();
    void moveToModelThread();
    void beginOffThreadRead();
    void endOffThreadRead();
    using Row = QVector<QVariant>;
    using RowIndex = QHash<QString, int>;
    RowIndex buildIndex(QStandardItemModel *model);
    void applyRows(QStandardItemModel *model, const QVector<QPair<int, QString>> &fields, const QList<Row> &rows,
                   const RowIndex &index, QSet<QString> *seen);

    QWeakPointer<QStandardItemModel> m_model;
    QSharedPointer<BaseDao> m_dao;
    QList<QVariant> m_ids;
    bool m_readOffModelThread = false;
    QThread *m_countedOn = nullptr; // counted among its model thread's reads in flight until applied
};

class PELLMOR_EXPORT BatchModelUpdator : public ModelUpdator
{
    Q_OBJECT
public:
    using ModelUpdator::ModelUpdator;
    static void reloadAll(QSharedPointer<QStandardItemModel> model, QSharedPointer<BaseDao> dao);
    static void reloadRecords(QSharedPointer<QStandardItemModel> model, QSharedPointer<BaseDao> dao,
                              QList<QVariant> ids);
    QVector<QPair<int, QString>> columnFields() override;
    int keyColumn() override { return 0; }
    bool queryRecord(QSqlQuery &query, QList<QVariant> &ids) override;
    bool queryAll(QSqlQuery &query) override;
};

class PELLMOR_EXPORT StudentModelUpdator : public ModelUpdator
{
    Q_OBJECT
public:
    using ModelUpdator::ModelUpdator;
    static void reloadAll(QSharedPointer<QStandardItemModel> model, QSharedPointer<BaseDao> dao);
    static void reloadRecords(QSharedPointer<QStandardItemModel> model, QSharedPointer<BaseDao> dao,
                              QList<QVariant> ids);
    QVector<QPair<int, QString>> columnFields() override;
    int keyColumn() override { return 15; }
    bool queryRecord(QSqlQuery &query, QList<QVariant> &ids) override;
    bool queryAll(QSqlQuery &query) override;
};

class PELLMOR_EXPORT SurfaceModelUpdator : public ModelUpdator
{
    Q_OBJECT
public:
    using ModelUpdator::ModelUpdator;
    static void reloadAll(QSharedPointer<QStandardItemModel> model, QSharedPointer<BaseDao> dao);
    static void reloadRecords(QSharedPointer<QStandardItemModel> model, QSharedPointer<BaseDao> dao,
                              QList<QVariant> ids);
    QVector<QPair<int, QString>> columnFields() override;
    int keyColumn() override { return 0; }
    bool queryRecord(QSqlQuery &query, QList<QVariant> &ids) override;
    bool queryAll(QSqlQuery &query) override;
};

class PELLMOR_EXPORT UploadModelUpdator : public ModelUpdator
{
    Q_OBJECT
public:
    using ModelUpdator::ModelUpdator;
    static void reloadAll(QSharedPointer<QStandardItemModel> model, QSharedPointer<BaseDao> dao);
    static void reloadRecords(QSharedPointer<QStandardItemModel> model, QSharedPointer<BaseDao> dao,
                              QList<QVariant> ids);
    QVector<QPair<int, QString>> columnFields() override;
    int keyColumn() override { return 0; }
    bool queryRecord(QSqlQuery &query, QList<QVariant> &ids) override;
    bool queryAll(QSqlQuery &query) override;
};

} // namespace pm
