/*
 * Supplies paper and surface lists to a viewer, from a local scan batch or from the server. Two
 * filter proxies pick rows by a status column, and the remote one also remaps the columns. The
 * surface model fetches its own rows: a changed id schedules a reload, the reload empties the
 * table and starts a request on a private pool, and the answer is queued back to the application's
 * thread, where it fills the table. A generation counter shared by these steps decides whether an
 * answer still counts.
 */
#include "PaperViewModels.h"

#include "ServerCall.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QJsonArray>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>

#include <limits>

namespace {

// The student requests block a thread each until the server answers or the
// request times out; they get threads of their own, so a slow server never
// holds up the image decoding on the global pool.
QThreadPool &requestPool()
{
    static QThreadPool pool;
    // The initializer of a static local runs once, so the thread limit is set on the first call
    // only.
    static const bool configured = [] {
        pool.setMaxThreadCount(4);
        return true;
    }();
    Q_UNUSED(configured);
    return pool;
}

} // namespace

LocalPaperModel::LocalPaperModel(QObject *parent) : QSortFilterProxyModel(parent) {}

bool LocalPaperModel::filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const
{
    const int status = sourceModel()->index(sourceRow, 9, sourceParent).data().toInt();
    return (status & 0x100000) == 0;
}

RemotePaperModel::RemotePaperModel(QObject *parent) : QSortFilterProxyModel(parent) {}

bool RemotePaperModel::filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const
{
    return sourceModel()->index(sourceRow, 22, sourceParent).data().toInt() == 1;
}

// Limits the proxy to 11 columns; data() still reaches source columns beyond that, such as 15 and
// 19, because it asks the source model directly.
bool RemotePaperModel::filterAcceptsColumn(int sourceColumn, const QModelIndex &) const { return sourceColumn < 11; }

QVariant RemotePaperModel::data(const QModelIndex &index, int role) const
{
    if (role != Qt::DisplayRole || !index.isValid() || index.model() != this || !sourceModel())
        return QVariant();
    // Only the row is mapped. The proxy's column numbers have their own meaning, so the switch
    // picks the source column.
    const int sourceRow = mapToSource(index).row();
    auto cell = [&](int column) { return sourceModel()->index(sourceRow, column).data(); };
    switch (index.column()) {
    case 0: {
        bool ok = false;
        // An id that is not a number, or is too large for an int, becomes 0 here; column 3 keeps
        // the unconverted value.
        const int id = cell(15).toString().toInt(&ok);
        return ok ? id : 0;
    }
    case 3: return cell(15);
    case 4: return cell(0);
    case 5: return cell(12);
    case 6: return cell(8);
    case 7: return cell(11);
    case 8: return cell(19);
    default: return QVariant();
    }
}

RemoteSurfaceModel::RemoteSurfaceModel(QObject *parent) : QStandardItemModel(0, 16, parent) {}

void RemoteSurfaceModel::setNorvelId(const QString &norvelId)
{
    if (norvelId == m_norvelId)
        return;
    m_norvelId = norvelId;
    scheduleReload();
}

void RemoteSurfaceModel::setExamSubjectId(const QString &examSubjectId)
{
    if (examSubjectId == m_examSubjectId)
        return;
    m_examSubjectId = examSubjectId;
    scheduleReload();
}

void RemoteSurfaceModel::scheduleReload()
{
    // Any answer still on its way is for an earlier student.
    ++m_generation;
    // Set already here, so isLoading() also covers the wait until the timer fires.
    m_loading = true;
    // Several changes in one pass of the event loop share one request: setting the student and
    // then the exam subject loads once, with both new values.
    if (m_reloadPending)
        return;
    m_reloadPending = true;
    QTimer::singleShot(0, this, &RemoteSurfaceModel::loadRemotePapers);
}

bool RemoteSurfaceModel::surfaceIdFor(const QString &norvelId, int surfaceNum, int &id)
{
    bool ok = false;
    qint64 platformId = norvelId.toLongLong(&ok);
    if (!ok)
        platformId = 0; // not a decimal number: reads as 0
    // Checked before the multiplication, so that 100 times the id cannot overflow 64 bits.
    if (platformId > std::numeric_limits<int>::max() || platformId < std::numeric_limits<int>::min())
        return false;
    // Student 12345 with surface 2 gives 1234502. Student 21474836 with surface 47 gives
    // 2147483647, the largest int; surface 48 no longer fits and returns false.
    const qint64 wide = 100 * platformId + surfaceNum;
    if (wide < 0 || wide > std::numeric_limits<int>::max())
        return false;
    id = static_cast<int>(wide);
    return true;
}

void RemoteSurfaceModel::loadRemotePapers()
{
    m_reloadPending = false;
    // Counts up again because this method is public and may be called without scheduleReload(); an
    // earlier request's answer then no longer matches.
    const quint64 generation = ++m_generation;
    // The old rows go before the request starts, so a failed or empty answer leaves an empty
    // table.
    removeRows(0, rowCount());
    // With either id missing there is nothing to ask for; this ends as a successful load without
    // rows, and loadFinished() is still emitted.
    if (m_norvelId.isEmpty() || m_examSubjectId.isEmpty()) {
        m_loading = false;
        m_lastLoadFailed = false;
        emit loadFinished();
        return;
    }
    m_loading = true;
    const Corriden::QueryItems items = {{QStringLiteral("examSubjectID"), m_examSubjectId},
                                        {QStringLiteral("norvelID"), m_norvelId},
                                        {QStringLiteral("platform"), QStringLiteral("PC")},
                                        {QStringLiteral("version"), installedVersion()}};
    QPointer<RemoteSurfaceModel> self(this);
    // The request blocks its own pool thread, never the GUI thread.
    requestPool().start([self, generation, items] {
        const ServerReply reply = getFromServer(QStringLiteral("/korvane-api/korvane/student"), items);
        QList<Surface> surfaces;
        if (reply.ok) {
            for (const QJsonValue &v : reply.object.value(QStringLiteral("result")).toArray()) {
                const QJsonObject o = v.toObject();
                surfaces.append({static_cast<qint64>(o.value(QStringLiteral("createDate")).toDouble()),
                                 o.value(QStringLiteral("surfaceNum")).toInt(),
                                 o.value(QStringLiteral("paperOringeImageURL")).toString()});
            }
        }
        const bool ok = reply.ok;
        // Queued to the application object, since the model may be gone by the time the server
        // answers; self is then null and the answer is discarded.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, generation, ok, surfaces] {
                if (self)
                    self->applyReply(generation, ok, surfaces);
            },
            Qt::QueuedConnection);
    });
}

void RemoteSurfaceModel::applyReply(quint64 generation, bool ok, const QList<Surface> &surfaces)
{
    if (generation != m_generation)
        return; // the student or exam subject changed meanwhile
    m_loading = false;
    m_lastLoadFailed = !ok;
    if (ok && !surfaces.isEmpty()) {
        // 100 × platform id + surface number; a platform id too large for
        // that numbers the student's surfaces 1, 2, ... instead.
        QList<int> ids;
        for (const Surface &s : surfaces) {
            int id = 0;
            if (!surfaceIdFor(m_norvelId, s.surfaceNum, id)) {
                // One id that does not fit renumbers the whole list, dropping those already
                // computed, so the two numbering schemes never mix: three surfaces become 1, 2, 3.
                ids.clear();
                for (int i = 0; i < surfaces.size(); ++i)
                    ids.append(i + 1);
                break;
            }
            ids.append(id);
        }
        QList<QList<QStandardItem *>> rows;
        for (int i = 0; i < surfaces.size(); ++i) {
            const Surface &s = surfaces.at(i);
            QList<QStandardItem *> row;
            for (int c = 0; c < 16; ++c)
                row.append(new QStandardItem);
            row[0]->setData(ids.at(i), Qt::DisplayRole);
            row[7]->setData(s.surfaceNum, Qt::DisplayRole);
            row[8]->setData(s.url, Qt::DisplayRole);
            // createDate is in milliseconds; the division drops the fraction of a second, and the
            // text shows local time.
            row[14]->setData(QDateTime::fromSecsSinceEpoch(s.createDate / 1000).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                             Qt::DisplayRole);
            rows.append(row);
        }
        for (const auto &row : rows)
            appendRow(row);
    }
    // Emitted after failures too, so a receiver tells them from an empty result by
    // lastLoadFailed(). An outdated answer returns above without emitting.
    emit loadFinished();
}
