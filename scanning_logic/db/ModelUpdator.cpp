/*
 * Brings the rows of a QStandardItemModel in line with a database table or join. A full reload
 * updates and appends rows; a reload by keys also removes rows whose keys the query no longer
 * finds. Rows are first read into plain lists under the database helper, then matched to model
 * rows by key. A delayed refresh either does both on the updator's own thread, or reads on the
 * reader thread and applies in slices back on its own. Read numbers kept per model and key decide
 * which refresh by keys wins. The subclasses supply the column tables and the queries.
 */
#include "db/ModelUpdator.h"

#include "db/BaseDao.h"
#include "db/DBHelper.h"

#include <QDateTime>
#include <QDebug>
#include <QSqlError>
#include <QSqlRecord>
#include <QStandardItem>
#include <QStandardItemModel>
#include <QMutex>
#include <QPointer>
#include <QThreadPool>

#include <algorithm>
#include <atomic>

namespace pm {

namespace {

// Reads are numbered while they hold the database, and each model keeps the
// number of the read that last set each of its rows, so a read that is
// applied late never undoes a later one.
std::atomic<quint64> g_readCount{0};

struct Generations
{
    QMutex mutex;
    // Model address, then normalized key, to the highest read number recorded. The address serves
    // as a key here and is not dereferenced through the hash.
    QHash<const QObject *, QHash<QString, quint64>> byModel;
};

// Never destroyed: models held by process-wide objects may be deleted during
// static destruction, after a function-local static would already be gone.
Generations &generations()
{
    static Generations *const g = new Generations;
    return *g;
}

// Returns a copy, so the caller can compare numbers without holding the mutex. A model with no
// record gives an empty hash, which counts as number 0 for each key.
QHash<QString, quint64> generationsOf(const QObject *model)
{
    Generations &g = generations();
    QMutexLocker lock(&g.mutex);
    return g.byModel.value(model);
}

// The first record of a model also hooks its destruction, which drops the entry; otherwise a new
// model at the same address would inherit the old numbers and refuse fresh rows. The entry is
// created even for an empty key list, so the hook is connected once per model.
void recordGenerations(QObject *model, const QList<QString> &keys, quint64 generation)
{
    Generations &g = generations();
    QMutexLocker lock(&g.mutex);
    if (!g.byModel.contains(model))
        QObject::connect(model, &QObject::destroyed, [model] {
            Generations &all = generations();
            QMutexLocker gone(&all.mutex);
            all.byModel.remove(model);
        });
    QHash<QString, quint64> &known = g.byModel[model];
    for (const QString &key : keys) {
        quint64 &last = known[key];
        // Numbers only grow: if read 9 is recorded and read 7 comes in after it, the key stays at
        // 9.
        last = std::max(last, generation);
    }
}

// One flag per thread, off at first, so a batch run that turns it on leaves the other threads as
// they are.
thread_local bool t_readsOffModelThread = false;

// Keys whose rows a refresh read off the model's thread applies in one turn
// of the model thread's event loop.
constexpr int kApplySlice = 20;

// Refreshes asked to be read on the reader thread and not yet applied, by
// the thread of their model, and who waits for them all to be in. Never
// destroyed, as the generations.
struct PendingReads
{
    struct Waiter
    {
        QThread *thread;
        // Becomes null when the context is deleted, and the callback is then dropped instead of
        // being posted to a dead object.
        QPointer<QObject> context;
        std::function<void()> fn;
    };
    QMutex mutex;
    // Reads begun and not yet ended, by model thread. A thread whose count falls to zero is taken
    // out, and a missing entry reads as zero.
    QHash<QThread *, int> inFlight;
    QList<Waiter> waiting;
};

PendingReads &pendingReads()
{
    static PendingReads *const p = new PendingReads;
    return *p;
}

// The one thread that reads the rows of refreshes asked by batch runs.
QThreadPool *readerPool()
{
    // With a single thread the reads run one after another instead of competing with each other
    // for the database.
    static QThreadPool *const pool = [] {
        auto *p = new QThreadPool;
        p->setMaxThreadCount(1);
        return p;
    }();
    return pool;
}

// Date-times become text in one fixed format, so the model shows the same form whatever the
// locale; an invalid one becomes an empty string. Other types pass unchanged.
QVariant cellValue(const QVariant &value)
{
    if (value.type() == QVariant::DateTime)
        return value.toDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    return value;
}

} // namespace

ModelUpdator::ModelUpdator(QSharedPointer<QStandardItemModel> model, QSharedPointer<BaseDao> dao)
    : m_model(model)
    , m_dao(std::move(dao))
{
    // Queued, so delayExec runs from the event loop of the thread this object lives in, and not
    // inside the emit.
    connect(this, &ModelUpdator::reqDelayExec, this, &ModelUpdator::delayExec, Qt::QueuedConnection);
}

ModelUpdator::~ModelUpdator()
{
    // An updator dropped before its rows were applied (its model's thread
    // ended) no longer holds anyone up.
    endOffThreadRead();
}

// Counts against thread() as it is at this moment, so moveToModelThread has to come first for the
// count to fall on the model's thread. The thread is remembered so that endOffThreadRead takes the
// count back from the same entry.
void ModelUpdator::beginOffThreadRead()
{
    PendingReads &p = pendingReads();
    QMutexLocker lock(&p.mutex);
    m_countedOn = thread();
    ++p.inFlight[m_countedOn];
}

// Does nothing when no read is counted. Clearing m_countedOn makes a repeat call harmless, which
// matters because the last slice calls this and the destructor calls it again.
void ModelUpdator::endOffThreadRead()
{
    if (!m_countedOn)
        return;
    QThread *const on = m_countedOn;
    m_countedOn = nullptr;
    PendingReads &p = pendingReads();
    QList<PendingReads::Waiter> ready;
    {
        QMutexLocker lock(&p.mutex);
        if (--p.inFlight[on] > 0)
            return;
        p.inFlight.remove(on);
        // Walks backwards so that takeAt does not shift entries still to be looked at; prepend
        // restores the order of asking. With A, B, C waiting and B on another thread, C is taken,
        // then A, and ready ends as A, C.
        for (int i = p.waiting.size() - 1; i >= 0; --i)
            if (p.waiting.at(i).thread == on)
                ready.prepend(p.waiting.takeAt(i));
    }
    // Posted after the mutex is released, and queued, so each callback runs on its context's
    // thread and may ask to wait again.
    for (const PendingReads::Waiter &w : ready)
        if (w.context)
            QMetaObject::invokeMethod(w.context.data(), w.fn, Qt::QueuedConnection);
}

// Runs fn at once on the calling thread when no read is in flight for the context's thread;
// otherwise fn is posted to that thread later. The count is checked and the waiter added under one
// lock, so the last read cannot end between the two and leave the waiter behind.
void ModelUpdator::whenOffThreadReadsApplied(QObject *context, std::function<void()> fn)
{
    {
        PendingReads &p = pendingReads();
        QMutexLocker lock(&p.mutex);
        QThread *const on = context->thread();
        if (p.inFlight.value(on) > 0) {
            p.waiting.append({on, QPointer<QObject>(context), std::move(fn)});
            return;
        }
    }
    fn();
}

void ModelUpdator::setReadsOffModelThread(bool on)
{
    t_readsOffModelThread = on;
}

bool ModelUpdator::readsOffModelThread()
{
    return t_readsOffModelThread;
}

// Makes keys of different integer types comparable: an int 12 from a caller and a 64-bit 12 from
// the database both give "n:12". The text "12" gives "s:12" and stays a different key, so callers
// must pass ids of the same kind as the key column holds.
QString ModelUpdator::normalizedKey(const QVariant &key)
{
    switch (key.type()) {
    case QVariant::Int:
    case QVariant::UInt:
    case QVariant::LongLong:
    case QVariant::ULongLong:
    case QVariant::Bool:
        return QStringLiteral("n:") + QString::number(key.toLongLong());
    default:
        return QStringLiteral("s:") + key.toString();
    }
}

// The model may only be changed on its own thread, so the updator goes there to apply rows. If the
// model is already gone, the updator stays where it is. Qt requires the call to come from the
// updator's current thread.
void ModelUpdator::moveToModelThread()
{
    if (const auto model = m_model.toStrongRef())
        moveToThread(model->thread());
}

// Ends the life of the updator on every path through deleteLater, so the object has to be on the
// heap. With the model gone or no ids, nothing is read, but a counted read is still ended so that
// waiters are not held up.
void ModelUpdator::delayExec()
{
    const QList<QVariant> unique = m_model.toStrongRef() ? uniqueKeys(m_ids) : QList<QVariant>();
    if (unique.isEmpty()) {
        endOffThreadRead();
        deleteLater();
        return;
    }
    if (!m_readOffModelThread) {
        // Asked on the model's thread (a change the user made) or by a job
        // its caller waits for: read now, so it shows in this pass.
        applyRecords(unique, readRecords(unique));
        deleteLater();
        return;
    }
    // Asked by a batch run, which may hold the database for a whole write
    // while the model's thread is the GUI thread: the rows are read on the
    // reader thread and applied here, a slice of keys per turn of the event
    // loop, so that a refresh of a whole batch's rows never holds the GUI
    // thread long. A later read of a key still wins (the generations).
    readerPool()->start([this, unique] {
        const RecordRead read = readRecords(unique);
        QSharedPointer<Slices> slices(new Slices);
        QHash<QString, int> sliceOf;
        // Cuts the keys into slices, 45 keys giving 20, 20 and 5, and notes for each key the slice
        // it belongs to. All parts carry the number of the one read they come from, so they
        // compare alike with other reads.
        for (int from = 0; from < unique.size(); from += kApplySlice) {
            slices->keys.append(unique.mid(from, kApplySlice));
            RecordRead part;
            part.generation = read.generation;
            for (const QVariant &id : slices->keys.last())
                sliceOf.insert(normalizedKey(id), slices->keys.size() - 1);
            slices->reads.append(part);
        }
        // Rows go by key and not by position, since the query may return them in another order or
        // leave some out. A slice must hold its own rows, because applyRecords removes an asked
        // key that has none.
        for (const Row &row : read.rows) {
            const auto found = sliceOf.constFind(normalizedKey(row.value(keyColumn())));
            if (found != sliceOf.constEnd())
                slices->reads[found.value()].rows.append(row);
        }
        // Failed keys travel with their slice too; without them their rows would look deleted.
        for (const QString &key : read.unread) {
            const auto found = sliceOf.constFind(key);
            if (found != sliceOf.constEnd())
                slices->reads[found.value()].unread.insert(key);
        }
        // Goes back to the updator's thread, as the reader thread must not touch the model. There
        // is at least one slice, because an empty key list returned earlier.
        QMetaObject::invokeMethod(
            this, [this, slices] { applySlice(slices, 0); }, Qt::QueuedConnection);
    });
}

bool ModelUpdator::execAll(QSqlQuery &query, const QString &statement)
{
    if (!query.exec(statement)) {
        qCritical().noquote() << query.lastError().text();
        return false;
    }
    return true;
}

// The prefix has to end with an open bracket, which is closed here: three ids turn "in(" into
// "in(?,?,?)". The ids are bound and not written into the text, so they need no quoting and keep
// their types.
bool ModelUpdator::execRecords(QSqlQuery &query, const QString &prefix, const QList<QVariant> &ids)
{
    QString statement = prefix;
    for (int i = 0; i < ids.size(); ++i)
        statement += i == 0 ? QStringLiteral("?") : QStringLiteral(",?");
    statement += QLatin1Char(')');
    if (!query.prepare(statement)) {
        qCritical().noquote() << query.lastError().text();
        return false;
    }
    for (const QVariant &id : ids)
        query.addBindValue(id, QSql::In);
    if (!query.exec()) {
        qCritical().noquote() << query.lastError().text();
        return false;
    }
    return true;
}

// Maps each normalized key to its row number. The numbers hold while rows are only appended;
// removing a row shifts those below it, so the index is rebuilt for each apply.
ModelUpdator::RowIndex ModelUpdator::buildIndex(QStandardItemModel *model)
{
    RowIndex index;
    const int keyCol = keyColumn();
    for (int r = 0; r < model->rowCount(); ++r)
        index.insert(normalizedKey(model->index(r, keyCol).data(Qt::EditRole)), r);
    return index;
}

// Applies one slice and posts the next as a new event, letting other events run in between. Those
// may change the model, which is why row numbers are not carried from slice to slice. The last
// slice ends the counted read and then lets the updator go.
void ModelUpdator::applySlice(QSharedPointer<const Slices> slices, int at)
{
    applyRecords(slices->keys.at(at), slices->reads.at(at));
    if (at + 1 < slices->keys.size()) {
        QMetaObject::invokeMethod(
            this, [this, slices, at] { applySlice(slices, at + 1); }, Qt::QueuedConnection);
        return;
    }
    endOffThreadRead();
    deleteLater();
}

// Updates the row of a known key and appends one for a new key. Rows are matched against the index
// as it was at the start, so each new key should occur once in rows. A column without a field name
// is not written: it keeps what other code put there, and a new row gets an empty item.
void ModelUpdator::applyRows(QStandardItemModel *model, const QVector<QPair<int, QString>> &fields,
                             const QList<Row> &rows, const RowIndex &index, QSet<QString> *seen)
{
    const int keyCol = keyColumn();
    for (const Row &values : rows) {
        const QString key = normalizedKey(values.value(keyCol));
        if (seen)
            seen->insert(key);
        const auto found = index.constFind(key);
        if (found == index.constEnd()) {
            QList<QStandardItem *> items;
            items.reserve(fields.size());
            for (int i = 0; i < fields.size(); ++i)
                items << new QStandardItem();
            // Items are placed by their position in fields, while the update below uses the column
            // number. The two agree because the column tables list their columns from 0 without
            // gaps, and a new table must do the same.
            for (int i = 0; i < fields.size(); ++i) {
                if (!fields.at(i).second.isEmpty())
                    items.at(i)->setData(values.value(fields.at(i).first), Qt::EditRole);
            }
            model->appendRow(items);
        } else {
            for (const auto &field : fields) {
                if (!field.second.isEmpty())
                    model->setData(model->index(found.value(), field.first), values.value(field.first), Qt::EditRole);
            }
        }
    }
}

// Reads the whole table and then updates or appends; it removes no row, so one whose record is
// gone stays in the model. A failed or empty query leaves the model unchanged.
void ModelUpdator::reloadAllRows()
{
    const QSharedPointer<QStandardItemModel> model = m_model.toStrongRef();
    if (!model)
        return;
    const RowIndex index = buildIndex(model.data());
    const QVector<QPair<int, QString>> fields = columnFields();
    // One cell more than the highest column number, so a last column 15 gives 16 cells. Cells
    // without a field stay invalid variants.
    int width = 0;
    for (const auto &f : fields)
        width = std::max(width, f.first + 1);

    QList<Row> rows;
    quint64 generation = 0;
    {
        PM_DB_HELPER(helper, m_dao);
        // Taken while the helper is held and before the query; taken earlier, two reads could be
        // numbered in the opposite order to what they saw.
        generation = ++g_readCount;
        QSqlQuery query(helper.database());
        if (queryAll(query) && query.next()) {
            const QSqlRecord record = query.record();
            // Field positions are looked up once by name instead of for each row. An unnamed or
            // missing field stays at -1 and its cell is left empty.
            QVector<int> positions(fields.size(), -1);
            for (int i = 0; i < fields.size(); ++i)
                if (!fields.at(i).second.isEmpty())
                    positions[i] = record.indexOf(fields.at(i).second);
            // The condition above has already fetched the first row, so the loop handles it before
            // calling next.
            do {
                Row values(width);
                for (int i = 0; i < fields.size(); ++i)
                    if (positions.at(i) >= 0)
                        values[fields.at(i).first] = cellValue(query.value(positions.at(i)));
                rows.append(values);
            } while (query.next());
        }
        // The database is let go before the model is touched, so views reacting to the changes do
        // not hold up other users of it.
        helper.unlock();
    }
    QList<QString> keys;
    for (const Row &row : rows)
        keys.append(normalizedKey(row.value(keyColumn())));
    recordGenerations(model.data(), keys, generation);
    applyRows(model.data(), fields, rows, index, nullptr);
}

// Compares by normalized key: a 32-bit 5, a 64-bit 5 and the text "5" leave the first and the
// third.
QList<QVariant> ModelUpdator::uniqueKeys(const QList<QVariant> &ids)
{
    // First occurrence kept, order kept.
    QList<QVariant> unique;
    QSet<QString> keys;
    for (const QVariant &id : ids) {
        const QString key = normalizedKey(id);
        if (!keys.contains(key)) {
            keys.insert(key);
            unique.append(id);
        }
    }
    return unique;
}

// Reads the keys in chunks of kKeyChunk, which limits the placeholders per statement, within one
// transaction and under one read number. Expects keys without duplicates, and does not touch the
// model, so it can run on the reader thread.
ModelUpdator::RecordRead ModelUpdator::readRecords(const QList<QVariant> &unique)
{
    RecordRead read;
    const QVector<QPair<int, QString>> fields = columnFields();
    int width = 0;
    for (const auto &f : fields)
        width = std::max(width, f.first + 1);
    PM_DB_HELPER(helper, m_dao);
    read.generation = ++g_readCount;
    helper.beginTransction();
    for (int start = 0; start < unique.size(); start += kKeyChunk) {
        QList<QVariant> chunk = unique.mid(start, kKeyChunk);
        QSqlQuery query(helper.database());
        // A failed chunk does not stop the others. Its keys are marked unread, so applyRecords can
        // tell "could not be read" from "no longer there" and leaves their rows alone.
        if (!queryRecord(query, chunk)) {
            for (const QVariant &id : chunk)
                read.unread.insert(normalizedKey(id));
            continue;
        }
        while (query.next()) {
            Row values(width);
            for (const auto &field : fields)
                if (!field.second.isEmpty())
                    values[field.first] = cellValue(query.value(field.second));
            read.rows.append(values);
        }
    }
    helper.commit();
    helper.unlock();
    return read;
}

// Treats the asked keys in one of three ways: a returned row is updated or appended, a key the
// query did not return loses its row, and a key that is unread or was set by a later read is left
// as it is. Has to run on the model's thread.
void ModelUpdator::applyRecords(const QList<QVariant> &unique, const RecordRead &read)
{
    const QSharedPointer<QStandardItemModel> model = m_model.toStrongRef();
    if (!model)
        return;
    const RowIndex index = buildIndex(model.data());
    // Rows a later read already set stay as they are.
    const QHash<QString, quint64> known = generationsOf(model.data());
    // Strictly greater: when read 9 has set a key, read 8 arriving late neither overwrites nor
    // removes its row, while its other keys are still applied.
    auto newer = [&](const QString &key) { return known.value(key, 0) > read.generation; };
    const int keyCol = keyColumn();
    QList<Row> rows;
    QList<QString> keys;
    for (const Row &row : read.rows) {
        const QString key = normalizedKey(row.value(keyCol));
        if (!newer(key))
            rows.append(row);
    }
    // Keys that returned no row are recorded as well. Otherwise an older read that still held such
    // a row could append it again after its removal. Unread keys are left out, since this read
    // learned nothing about them.
    for (const QVariant &id : unique)
        if (!read.unread.contains(normalizedKey(id)))
            keys.append(normalizedKey(id));
    recordGenerations(model.data(), keys, read.generation);
    QSet<QString> seen;
    applyRows(model.data(), columnFields(), rows, index, &seen);

    QList<int> toRemove;
    for (const QVariant &id : unique) {
        const QString key = normalizedKey(id);
        if (seen.contains(key) || read.unread.contains(key) || newer(key))
            continue;
        const auto found = index.constFind(key);
        if (found != index.constEnd())
            toRemove.append(found.value());
    }
    // The indexed row numbers are still right here, because applyRows only appends at the end.
    // Removal goes from the bottom up: with rows 2 and 5, taking 2 first would move 5 to 4 and the
    // wrong row would go.
    std::sort(toRemove.begin(), toRemove.end());
    for (int i = toRemove.size() - 1; i >= 0; --i)
        model->removeRow(toRemove.at(i));
}

// Reads and applies before returning, on the calling thread, so that must be the model's thread.
// It uses neither the reader thread nor the slices.
void ModelUpdator::reloadRecordRows(QList<QVariant> ids)
{
    if (!m_model.toStrongRef())
        return;
    const QList<QVariant> unique = uniqueKeys(ids);
    if (unique.isEmpty())
        return;
    applyRecords(unique, readRecords(unique));
}

// --- the four kinds ---

void BatchModelUpdator::reloadAll(QSharedPointer<QStandardItemModel> model, QSharedPointer<BaseDao> dao)
{
    runReloadAll<BatchModelUpdator>(std::move(model), std::move(dao));
}

void BatchModelUpdator::reloadRecords(QSharedPointer<QStandardItemModel> model, QSharedPointer<BaseDao> dao,
                                      QList<QVariant> ids)
{
    runReloadRecords<BatchModelUpdator>(std::move(model), std::move(dao), std::move(ids));
}

// Pairs a model column with the name of a result field. Changing a number here moves the data to
// another model column, so views and the key column have to follow.
QVector<QPair<int, QString>> BatchModelUpdator::columnFields()
{
    static const QVector<QPair<int, QString>> fields = {
        {0, QStringLiteral("batch_id")},        {1, QStringLiteral("total_count")},
        {2, QStringLiteral("commit_count")},    {3, QStringLiteral("exception_count")},
        {4, QStringLiteral("create_time")},     {5, QStringLiteral("last_time")},
        {6, QStringLiteral("batch_status")},
    };
    return fields;
}

bool BatchModelUpdator::queryRecord(QSqlQuery &query, QList<QVariant> &ids)
{
    return execRecords(query, QStringLiteral("select * from batch where batch_id in("), ids);
}

bool BatchModelUpdator::queryAll(QSqlQuery &query) { return execAll(query, QStringLiteral("select * from batch")); }

void StudentModelUpdator::reloadAll(QSharedPointer<QStandardItemModel> model, QSharedPointer<BaseDao> dao)
{
    runReloadAll<StudentModelUpdator>(std::move(model), std::move(dao));
}

void StudentModelUpdator::reloadRecords(QSharedPointer<QStandardItemModel> model, QSharedPointer<BaseDao> dao,
                                        QList<QVariant> ids)
{
    runReloadRecords<StudentModelUpdator>(std::move(model), std::move(dao), std::move(ids));
}

QVector<QPair<int, QString>> StudentModelUpdator::columnFields()
{
    static const QVector<QPair<int, QString>> fields = {
        {0, QStringLiteral("examineeID")},          {1, QStringLiteral("provinceCode")},
        {2, QStringLiteral("provinceName")},        {3, QStringLiteral("cityCode")},
        {4, QStringLiteral("cityName")},            {5, QStringLiteral("districtCode")},
        {6, QStringLiteral("districtName")},        {7, QStringLiteral("unitID")},
        {8, QStringLiteral("unitName")},            {9, QStringLiteral("unitNamePinyin")},
        {10, QStringLiteral("classID")},            {11, QStringLiteral("className")},
        {12, QStringLiteral("examineeName")},       {13, QStringLiteral("examineeNamePinyin")},
        {14, QStringLiteral("studentIDType")},      {15, QStringLiteral("norvelID")},
        {16, QStringLiteral("userCode")},           {17, QStringLiteral("examCode")},
        {18, QStringLiteral("examRoomArrangement")}, {19, QStringLiteral("examSiteNo")},
        {20, QStringLiteral("examSiteNum")},        {21, QStringLiteral("examSeatNo")},
        {22, QStringLiteral("uploadStatus")},       {23, QStringLiteral("uploadNorvelID")},
    };
    return fields;
}

// The ids are norvelID values, although column 0 holds examineeID. applyRecords matches asked ids
// with returned rows through the key column, so ids of another field would find no row.
bool StudentModelUpdator::queryRecord(QSqlQuery &query, QList<QVariant> &ids)
{
    return execRecords(query, QStringLiteral("select * from student where norvelID in("), ids);
}

bool StudentModelUpdator::queryAll(QSqlQuery &query)
{
    return execAll(query, QStringLiteral("select * from student "));
}

void SurfaceModelUpdator::reloadAll(QSharedPointer<QStandardItemModel> model, QSharedPointer<BaseDao> dao)
{
    runReloadAll<SurfaceModelUpdator>(std::move(model), std::move(dao));
}

void SurfaceModelUpdator::reloadRecords(QSharedPointer<QStandardItemModel> model, QSharedPointer<BaseDao> dao,
                                        QList<QVariant> ids)
{
    runReloadRecords<SurfaceModelUpdator>(std::move(model), std::move(dao), std::move(ids));
}

// Mixes fields of the surface with fields of its student, so one row needs the join of both
// tables. Column 15 has no field and is left alone by a refresh.
QVector<QPair<int, QString>> SurfaceModelUpdator::columnFields()
{
    static const QVector<QPair<int, QString>> fields = {
        {0, QStringLiteral("surface_id")},     {1, QStringLiteral("paper_id")},
        {2, QStringLiteral("batch_no")},       {3, QStringLiteral("batch_sheet_no")},
        {4, QStringLiteral("batch_surface_no")}, {5, QStringLiteral("student_id")},
        {6, QStringLiteral("examineeID")},     {7, QStringLiteral("surface_num")},
        {8, QStringLiteral("local_path")},     {9, QStringLiteral("examineeName")},
        {10, QStringLiteral("unitName")},      {11, QStringLiteral("className")},
        {12, QStringLiteral("examSiteNo")},    {13, QStringLiteral("surface_status")},
        {14, QStringLiteral("create_time")},   {15, QString()},
    };
    return fields;
}

// The left join keeps a surface whose student_id matches no examineeID; its student fields are
// then null. With an inner join applyRecords would take such a surface as gone and remove its row.
bool SurfaceModelUpdator::queryRecord(QSqlQuery &query, QList<QVariant> &ids)
{
    return execRecords(query,
                       QStringLiteral("select * from student_surface ss left join student s on "
                                      "s.examineeID=ss.student_id where ss.surface_id in("),
                       ids);
}

bool SurfaceModelUpdator::queryAll(QSqlQuery &query)
{
    return execAll(query,
                   QStringLiteral("select * from student_surface ss left join student s on s.examineeID=ss.student_id"));
}

void UploadModelUpdator::reloadAll(QSharedPointer<QStandardItemModel> model, QSharedPointer<BaseDao> dao)
{
    runReloadAll<UploadModelUpdator>(std::move(model), std::move(dao));
}

void UploadModelUpdator::reloadRecords(QSharedPointer<QStandardItemModel> model, QSharedPointer<BaseDao> dao,
                                       QList<QVariant> ids)
{
    runReloadRecords<UploadModelUpdator>(std::move(model), std::move(dao), std::move(ids));
}

// Column 12 has no field, so reloads leave its content as it is.
QVector<QPair<int, QString>> UploadModelUpdator::columnFields()
{
    static const QVector<QPair<int, QString>> fields = {
        {0, QStringLiteral("upload_task_id")}, {1, QStringLiteral("scanexam_id")},
        {2, QStringLiteral("exam_id")},        {3, QStringLiteral("exam_name")},
        {4, QStringLiteral("course_id")},      {5, QStringLiteral("course_name")},
        {6, QStringLiteral("batch_id")},       {7, QStringLiteral("commit_id")},
        {8, QStringLiteral("commit_time")},    {9, QStringLiteral("status")},
        {10, QStringLiteral("upload_count")},  {11, QStringLiteral("total_count")},
        {12, QString()},
    };
    return fields;
}

// The inner join returns a task only together with its scanexam row. A task without one counts as
// not found, and a reload by keys removes it from the model.
bool UploadModelUpdator::queryRecord(QSqlQuery &query, QList<QVariant> &ids)
{
    return execRecords(query,
                       QStringLiteral("select * from upload_task u inner join scanexam e on "
                                      "e.scanexam_id=u.scanexam_id where upload_task_id in("),
                       ids);
}

// Tasks without a scanexam row are left out here too, but a full reload does not remove a row the
// model already has.
bool UploadModelUpdator::queryAll(QSqlQuery &query)
{
    return execAll(query,
                   QStringLiteral("select * from upload_task u inner join scanexam e on e.scanexam_id=u.scanexam_id "));
}

} // namespace pm
