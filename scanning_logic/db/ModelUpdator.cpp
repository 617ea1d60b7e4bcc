#include "db/ModelUpdator.h"

#include "db/BaseDao.h"
#include "db/DBHelper.h"

#include <QDateTime>
#include <QDebug>
#include <QSqlError>
#include <QSqlRecord>
#include <QStandardItem>
#include <QStandardItemModel>

#include <algorithm>

namespace pm {

namespace {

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
    connect(this, &ModelUpdator::reqDelayExec, this, &ModelUpdator::delayExec, Qt::QueuedConnection);
}

ModelUpdator::~ModelUpdator() = default;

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

void ModelUpdator::moveToModelThread()
{
    if (const auto model = m_model.toStrongRef())
        moveToThread(model->thread());
}

void ModelUpdator::delayExec()
{
    reloadRecordRows(m_ids);
    deleteLater();
}

bool ModelUpdator::execAll(QSqlQuery &query, const QString &statement)
{
    if (!query.exec(statement)) {
        qCritical().noquote() << query.lastError().text();
        return false;
    }
    return true;
}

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

ModelUpdator::RowIndex ModelUpdator::buildIndex(QStandardItemModel *model)
{
    RowIndex index;
    const int keyCol = keyColumn();
    for (int r = 0; r < model->rowCount(); ++r)
        index.insert(normalizedKey(model->index(r, keyCol).data(Qt::EditRole)), r);
    return index;
}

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

void ModelUpdator::reloadAllRows()
{
    const QSharedPointer<QStandardItemModel> model = m_model.toStrongRef();
    if (!model)
        return;
    const RowIndex index = buildIndex(model.data());
    const QVector<QPair<int, QString>> fields = columnFields();
    int width = 0;
    for (const auto &f : fields)
        width = std::max(width, f.first + 1);

    QList<Row> rows;
    {
        PM_DB_HELPER(helper, m_dao);
        QSqlQuery query(helper.database());
        if (queryAll(query) && query.next()) {
            const QSqlRecord record = query.record();
            QVector<int> positions(fields.size(), -1);
            for (int i = 0; i < fields.size(); ++i)
                if (!fields.at(i).second.isEmpty())
                    positions[i] = record.indexOf(fields.at(i).second);
            do {
                Row values(width);
                for (int i = 0; i < fields.size(); ++i)
                    if (positions.at(i) >= 0)
                        values[fields.at(i).first] = cellValue(query.value(positions.at(i)));
                rows.append(values);
            } while (query.next());
        }
        helper.unlock();
    }
    applyRows(model.data(), fields, rows, index, nullptr);
}

void ModelUpdator::reloadRecordRows(QList<QVariant> ids)
{
    const QSharedPointer<QStandardItemModel> model = m_model.toStrongRef();
    if (!model)
        return;
    const RowIndex index = buildIndex(model.data());
    const QVector<QPair<int, QString>> fields = columnFields();
    int width = 0;
    for (const auto &f : fields)
        width = std::max(width, f.first + 1);

    // Unique keys, first occurrence kept, order kept.
    QList<QVariant> unique;
    QSet<QString> uniqueKeys;
    for (const QVariant &id : ids) {
        const QString key = normalizedKey(id);
        if (!uniqueKeys.contains(key)) {
            uniqueKeys.insert(key);
            unique.append(id);
        }
    }
    if (unique.isEmpty())
        return;

    QList<Row> rows;
    // Keys whose chunk could not be read: their rows are kept as they are.
    QSet<QString> unread;
    {
        PM_DB_HELPER(helper, m_dao);
        helper.beginTransction();
        for (int start = 0; start < unique.size(); start += kKeyChunk) {
            QList<QVariant> chunk = unique.mid(start, kKeyChunk);
            QSqlQuery query(helper.database());
            if (!queryRecord(query, chunk)) {
                for (const QVariant &id : chunk)
                    unread.insert(normalizedKey(id));
                continue;
            }
            while (query.next()) {
                Row values(width);
                for (const auto &field : fields)
                    if (!field.second.isEmpty())
                        values[field.first] = cellValue(query.value(field.second));
                rows.append(values);
            }
        }
        helper.commit();
        helper.unlock();
    }

    QSet<QString> seen;
    applyRows(model.data(), fields, rows, index, &seen);

    QList<int> toRemove;
    for (const QVariant &id : unique) {
        const QString key = normalizedKey(id);
        if (seen.contains(key) || unread.contains(key))
            continue;
        const auto found = index.constFind(key);
        if (found != index.constEnd())
            toRemove.append(found.value());
    }
    std::sort(toRemove.begin(), toRemove.end());
    for (int i = toRemove.size() - 1; i >= 0; --i)
        model->removeRow(toRemove.at(i));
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

bool UploadModelUpdator::queryRecord(QSqlQuery &query, QList<QVariant> &ids)
{
    return execRecords(query,
                       QStringLiteral("select * from upload_task u inner join scanexam e on "
                                      "e.scanexam_id=u.scanexam_id where upload_task_id in("),
                       ids);
}

bool UploadModelUpdator::queryAll(QSqlQuery &query)
{
    return execAll(query,
                   QStringLiteral("select * from upload_task u inner join scanexam e on e.scanexam_id=u.scanexam_id "));
}

} // namespace pm
