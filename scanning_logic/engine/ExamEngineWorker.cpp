/*
 * Keeps a local copy of one exam subject's template and student roster in step with a server,
 * inside a Qt object driven by two timers and by signals it queues to itself. A refresh run
 * compares versions first, then replaces the template and the roster where they differ, and tells
 * the outcome by signals and by two statuses that can be polled. The atomic load step ties
 * requests to runs: 0 is idle, 1 a request not yet taken up, 2 to 4 the stages of a run that
 * serves one. Stored versions and the student count are cached in members that change after a
 * commit, so a rolled-back write leaves them as they were. After changes, a separate check looks
 * for scanned papers that no longer fit the stored data and pauses itself once it has given a
 * notice.
 */
#include "engine/ExamEngineWorker.h"

#include "Corriden.h"
#include "DQGlobalVariableMgr.h"
#include "DQLaunchContext.h"
#include "MyNetWorkMgr.h"
#include "db/DBHelper.h"
#include "db/DbRecords.h"
#include "db/ExamDao.h"
#include "db/ModelUpdator.h"
#include "engine/ExamEngine.h"
#include "template/QLNJsonHelper.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QStandardItemModel>
#include <QDebug>
#include <QTime>
#include <QTimer>

namespace pm {

namespace {

// The base values that make up a template, removed as one set before a new one is written or when
// the template is cleared. A key that loadSchemaInfo inserts but that is absent here would outlive
// its template.
const QStringList &schemaKeys()
{
    static const QStringList keys{QStringLiteral("markCardInfo"), QStringLiteral("surfaceCount"),
                                  QStringLiteral("schema_version"), QStringLiteral("studentIDType"),
                                  QStringLiteral("examRoomArrangement")};
    return keys;
}

// Runs a slot's work; an error is logged instead of leaving the slot.
template <typename F>
bool guardedWork(const QString &what, F work)
{
    try {
        work();
        return true;
    } catch (const std::exception &e) {
        qCritical().noquote() << what << QString::fromLocal8Bit(e.what());
    } catch (...) {
        qCritical().noquote() << what;
    }
    // Only loadBaseInfo acts on this result, to end the run as failed; the other slots simply wait
    // for their next trigger.
    return false;
}

// The expected value is a copy, so the value compare_exchange_strong writes back on a mismatch is
// dropped; callers learn only whether the swap took place.
bool casInt(std::atomic<int> &value, int expected, int desired)
{
    return value.compare_exchange_strong(expected, desired);
}

} // namespace

ExamEngineWorker::ExamEngineWorker()
    : m_scanInfoTimer(new QTimer(this))
    , m_refreshTimer(new QTimer(this))
{
    // Both timers are children of the worker, so they follow it when it moves to another thread.
    // They are started in onStart, because a QTimer has to be started on the thread it lives on.
    m_scanInfoTimer->setInterval(60000);
    m_refreshTimer->setInterval(5000);
    connect(m_scanInfoTimer, &QTimer::timeout, this, &ExamEngineWorker::loadStudentScanInfo);
    connect(m_refreshTimer, &QTimer::timeout, this, &ExamEngineWorker::loadBaseInfo);
    // These self-connections are queued so that an emit from the middle of a run returns at once
    // and the slot runs later from the worker's event loop, on the worker's thread whichever
    // thread emitted.
    connect(this, &ExamEngineWorker::requestManualLoad, this, &ExamEngineWorker::onManualLoad, Qt::QueuedConnection);
    connect(this, &ExamEngineWorker::requestStart, this, &ExamEngineWorker::onStart, Qt::QueuedConnection);
    connect(this, &ExamEngineWorker::requestLoadStudentScanInfoLater, this, &ExamEngineWorker::loadStudentScanInfo,
            Qt::QueuedConnection);
    connect(this, &ExamEngineWorker::requestCheckExpriesPaperData, this, &ExamEngineWorker::checkExpriesPaperData,
            Qt::QueuedConnection);
}

ExamEngineWorker::~ExamEngineWorker()
{
    if (m_scanInfoTimer->isActive())
        m_scanInfoTimer->stop();
    if (m_refreshTimer->isActive())
        m_refreshTimer->stop();
}

// The engine is held as a plain pointer and not deleted here. Either pointer may be null: without
// the dao nothing is read or stored, and without the engine only the model updates and its
// completion signal are left out.
void ExamEngineWorker::init(const QString &examSubjectId, ExamEngine *engine, QSharedPointer<ExamDao> dao)
{
    m_examSubjectId = examSubjectId;
    m_examEngine = engine;
    m_dao = std::move(dao);
}

void ExamEngineWorker::setIntervals(int refreshMs, int scanInfoMs)
{
    m_refreshTimer->setInterval(refreshMs);
    m_scanInfoTimer->setInterval(scanInfoMs);
}

// May overlap a run in progress: writing 1 over that run's step makes its next checkpoint hand
// over to a fresh run. The statuses are written before the step because a timer-driven run can
// claim the request as soon as the step is 1, and a late Loading could then cover its result.
void ExamEngineWorker::startManualLoad()
{
    m_baseInfoStatus.store(Loading);
    m_schemaInfoStatus.store(Loading);
    m_loadStep.store(1);
    emit requestManualLoad();
}

// A repeated start leaves running timers alone, so their countdown is not reset. The paper checks
// run at once, while the first load waits for the refresh timer or a manual request.
void ExamEngineWorker::onStart()
{
    if (!m_scanInfoTimer->isActive())
        m_scanInfoTimer->start();
    if (!m_refreshTimer->isActive())
        m_refreshTimer->start();
    checkExpriesPaperData();
}

// Several requests may be queued for one load. The first run moves the step away from 1, and the
// signals still waiting then find nothing to do.
void ExamEngineWorker::onManualLoad()
{
    if (m_loadStep.load() == 1)
        loadBaseInfo();
}

namespace {

// Takes the server, version and login id afresh on construction, so one object serves one
// operation and a later one picks up changed values.
struct ServerCall
{
    QString server;
    QString version;
    QString loginId;

    ServerCall()
    {
        DQLaunchContext::GetInstance()->GetNorVelServer(server);
        DQLaunchContext::GetInstance()->GetVersion(version);
        DQGlobalVariableMgr::GetInstance()->GetLoginNorVelID(loginId);
    }

    // Every value is percent-encoded by the signer, so an id holding "&" or
    // "%" cannot add or change items.
    QJsonObject get(const QString &path, const Corriden::QueryItems &items, bool &ok) const
    {
        const QString url = server + path + QLatin1Char('?') + Corriden::MD5SignedParams(items);
        QString reply;
        MyNetWorkMgr().GetData(url, reply, -1, QEventLoop::AllEvents);
        const QJsonObject object = QJsonDocument::fromJson(reply.toUtf8()).object();
        // Only a JSON boolean true counts as success. An empty or unreadable reply parses to an
        // empty object and so fails here, as would a status sent as text or as 1. The object is
        // returned even then, because loadSchemaInfo reads the error code from it.
        const QJsonValue status = object.value(QLatin1String("status"));
        ok = status.isBool() && status.toBool();
        return object;
    }

    Corriden::QueryItems subjectItems(const QString &examSubjectId) const
    {
        return {{QStringLiteral("examSubjectID"), examSubjectId},
                {QStringLiteral("norvelID"), loginId},
                {QStringLiteral("platform"), QStringLiteral("PC")},
                {QStringLiteral("version"), version}};
    }
};

} // namespace

// Until a run has succeeded once, failures are told as load failures, afterwards as refresh
// failures. Timer-driven runs come through here too, so the signal can repeat at each refresh
// while the trouble lasts.
void ExamEngineWorker::emitFail()
{
    if (m_loadedOnce)
        emit schemaStudentRefreshFail();
    else
        emit schemaStudentLoadFail();
}

// Ends a failed run without losing a newer request. A run that served a request standing at step 2
// swaps 2 for 0; if a new request wrote 1 between the first test and the swap, the swap fails and
// another run is queued. A run without a request leaves the step alone.
void ExamEngineWorker::finishFailed(bool requested, int expectedStep)
{
    if (m_loadStep.load() == 1)
        emit requestManualLoad();
    else if (requested && !casInt(m_loadStep, expectedStep, 0))
        emit requestManualLoad();
}

void ExamEngineWorker::loadBaseInfo()
{
    // Lets one run through at a time. A request arriving meanwhile is not lost by this return: its
    // step of 1 stays in place, and the active run looks for it at its checkpoints and at its end.
    if (!casInt(m_runGuard, 0, 1))
        return;
    if (!guardedWork(QStringLiteral("加载考试基础信息出错"), [this] { runLoad(); }))
        abandonRun();
    // Reached after an exception as well, since guardedWork swallows it. If the guard stayed at 1,
    // no later run would get past the swap above.
    m_runGuard.store(0);
}

// The exchange also takes up a request that came in during the broken run, so that one ends as
// failed too. A timer-driven run with the step at 0 and no Loading status leaves both statuses
// unchanged. No signal is sent from here; the statuses and the log carry the failure.
void ExamEngineWorker::abandonRun()
{
    // A run cut short by an error ends as failed; nothing of it was stored
    // beyond its committed steps.
    if (m_loadStep.exchange(0) != 0 || m_baseInfoStatus.load() == Loading) {
        m_baseInfoStatus.store(Failed);
        m_schemaInfoStatus.store(Failed);
    }
}

void ExamEngineWorker::runLoad()
{
    // Claims a waiting request. A run that finds none keeps the step at 0 and never writes the
    // statuses, so periodic refreshes do not disturb what an earlier request reported.
    const bool requested = casInt(m_loadStep, 1, 2);
    if (requested) {
        m_baseInfoStatus.store(Loading);
        m_schemaInfoStatus.store(Loading);
    }
    // A template this worker stored (or removed) that no signal announced
    // yet (its run failed later, or handed over to a new request): its
    // loader reads it again on this thread, before the statuses tell the
    // failure, or it would keep the one it had (none, at an exam's first
    // open).
    auto announceTemplate = [&] {
        if (m_templateUnannounced) {
            m_templateUnannounced = false;
            emit schemaChangedInFailedLoad();
        }
    };
    // The expected step is the stage the run has reached. The statuses are set before the signal
    // goes out, so a receiver that polls them directly sees Failed; finishing comes last because
    // it may queue the next run.
    auto fail = [&](int expectedStep) {
        announceTemplate();
        if (requested) {
            m_baseInfoStatus.store(Failed);
            m_schemaInfoStatus.store(Failed);
        }
        emitFail();
        finishFailed(requested, expectedStep);
    };
    // A new request that came in during the run hands over to a fresh run.
    auto checkpoint = [&](int from, int to) {
        // A run without a request notices a new one only through this test, since it makes no
        // swap. For a run that serves a request, the swap below also catches one arriving just
        // after the test.
        if (m_loadStep.load() == 1) {
            emit requestManualLoad();
            return false;
        }
        if (requested && !casInt(m_loadStep, from, to)) {
            emit requestManualLoad();
            return false;
        }
        return true;
    };

    m_schemaChanged = false;
    m_studentChanged = false;
    if (!checkVersion()) {
        fail(2);
        return;
    }
    if (!checkpoint(2, 3)) {
        return;
    }
    // A load that fails without clearing the template leaves the old version recorded, so the next
    // run sees the same difference and tries again. Meanwhile this run goes on with the stored
    // template, if there is one.
    if (m_schemaChanged) {
        if (m_schemaDeleted)
            clearSchemaInfoAsAnswered(QStringLiteral("its version answer named no template version"));
        else
            loadSchemaInfo();
        m_templateUnannounced = true;
        emit requestCheckExpriesPaperData();
    }
    // An empty stored version is the mark for having no template. The run ends here, before any
    // roster is read.
    if (storedSchemaVersion().isEmpty()) {
        fail(3);
        return;
    }
    if (!checkpoint(3, 4)) {
        return;
    }
    if (m_studentChanged) {
        // A version answer without a student version says nothing of the
        // roster by itself (the platform's answer may be empty for a
        // moment): the roster is read, and only what it lists is stored;
        // one that lists no student keeps the stored students. Read again
        // at each run while the answer stays so, a roster of the version
        // stored changes nothing, and a run that stored nothing tells no
        // change.
        bool keptAsIs = false;
        // The pointer is passed only when the student version alone has vanished. If the template
        // changed in the same run, a roster that lists students is stored again even when its
        // version equals the stored one.
        loadStudentInfo(m_studentDeleted && !m_schemaChanged ? &keptAsIs : nullptr);
        if (keptAsIs)
            m_studentChanged = false;
        else
            emit requestCheckExpriesPaperData();
    }
    // Looks at what is stored rather than at the result of the roster load, so a failed load
    // passes as long as earlier students remain. With none, the template still counts as Ready
    // because its stored version was confirmed above.
    if (!hasStudents()) {
        announceTemplate();
        if (requested) {
            m_baseInfoStatus.store(Failed);
            m_schemaInfoStatus.store(Ready);
        }
        emitFail();
        finishFailed(requested, 4);
        return;
    }
    // The third flag covers a template stored by an earlier run that handed over. Say run A stores
    // version 8 and a new request stops it at a checkpoint: run B finds 8 on both sides and no
    // change, yet still has to announce it.
    if (m_schemaChanged || m_studentChanged || m_templateUnannounced) {
        m_templateUnannounced = false;
        if (m_loadedOnce) {
            emit schemaStudentRefreshSuccess();
        } else {
            m_loadedOnce = true;
            emit schemaStudentLoadSuccess();
        }
    }
    if (m_loadStep.load() == 1) {
        emit requestManualLoad();
    } else if (requested) {
        // Ready is written only if the step is still 4. If a new request has replaced it, the
        // statuses are left to the run that serves that request.
        if (casInt(m_loadStep, 4, 0)) {
            m_baseInfoStatus.store(Ready);
            m_schemaInfoStatus.store(Ready);
        } else {
            emit requestManualLoad();
        }
    }
}

// Compares versions as text and sets the four flags for runLoad; false means no usable answer, and
// the flags are then not set from it. A missing field, or one that is not a JSON string, reads as
// empty text.
bool ExamEngineWorker::checkVersion()
{
    const ServerCall call;
    bool ok = false;
    const QJsonObject reply =
        call.get(QStringLiteral("/korvane-api/korvane/version/") + m_examSubjectId, call.subjectItems(m_examSubjectId), ok);
    if (!ok)
        return false;
    const QJsonObject result = reply.value(QLatin1String("result")).toObject();
    const QString serverSchema = result.value(QLatin1String("schema_version")).toString();
    const QString serverStudent = result.value(QLatin1String("studentVersion")).toString();
    const QString localSchema = storedSchemaVersion();
    const QString localStudent = storedStudentVersion();
    // With "7" stored and an empty answer, the template counts as both deleted and changed. With
    // both sides empty it is neither, and the run then stops at its test for a stored version.
    m_schemaDeleted = !localSchema.isEmpty() && serverSchema.isEmpty();
    m_studentDeleted = !localStudent.isEmpty() && serverStudent.isEmpty();
    m_schemaChanged = localSchema != serverSchema;
    // A template change forces a roster reload even when the student versions agree.
    m_studentChanged = localStudent != serverStudent || m_schemaChanged;
    return true;
}

bool ExamEngineWorker::loadSchemaInfo()
{
    const ServerCall call;
    bool ok = false;
    const QJsonObject reply =
        call.get(QStringLiteral("/korvane-api/korvane/examSubjectInfo"), call.subjectItems(m_examSubjectId), ok);
    if (!ok) {
        // Only this error code removes the stored template. A lost connection or any other refusal
        // returns with the template kept.
        if (reply.value(QLatin1String("errcode")).toString() == QLatin1String("scan-999"))
            clearSchemaInfoAsAnswered(QStringLiteral("its template answer did not know the exam subject (scan-999)"));
        return false;
    }
    ExamSubjectInfo info;
    QLNJsonHelper helper;
    if (!helper.JsonToExamSubjectInfo(QString::fromUtf8(QJsonDocument(reply).toJson(QJsonDocument::Compact)), info))
        return false;

    // Cards of other layouts list their pages under "surfaces", our own
    // cards under "oneSurfaceInfo".
    const QJsonObject card = QJsonDocument::fromJson(info.markCardInfo.toUtf8()).object();
    const bool otherLayout = card.value(QLatin1String("schema_type")).toString() == QLatin1String("thirdcardschema");
    // A card whose list holds two entries is stored with a surface count of 2; a missing list, or
    // an unreadable card, gives 0.
    const int surfaceCount =
        card.value(otherLayout ? QLatin1String("surfaces") : QLatin1String("oneSurfaceInfo")).toArray().size();

    if (!m_dao)
        return false;
    {
        PM_DB_HELPER(scope, m_dao);
        QSqlDatabase db = scope.database();
        if (!scope.beginTransction())
            return false;
        for (const QString &key : schemaKeys())
            m_dao->deleteBaseInfo(db, key);
        // Unlike the deletes, a failed insert keeps the stored template: the
        // scope rolls back, and the version is not recorded as loaded.
        if (!m_dao->insertBaseInfo(db, QStringLiteral("markCardInfo"), info.markCardInfo)
            || !m_dao->insertBaseInfo(db, QStringLiteral("surfaceCount"), QString::number(surfaceCount))
            || !m_dao->insertBaseInfo(db, QStringLiteral("schema_version"), info.schema_version)
            || !m_dao->insertBaseInfo(db, QStringLiteral("studentIDType"), QString::number(info.studentIDType))
            || !m_dao->insertBaseInfo(db, QStringLiteral("examRoomArrangement"),
                                      QString::number(info.examRoomArrangement)))
            return false;
        if (!scope.commit())
            return false;
    }
    // Updated only once the commit has succeeded. Set earlier, the cache would name a version the
    // database does not hold after a rollback, and the next comparison would take it as loaded.
    m_cachedSchemaVersion = info.schema_version;
    m_schemaVersionCached = true;
    {
        QMutexLocker lock(&m_clearedMutex);
        m_templateClearedBy.clear();
    }
    emit requestCheckExpriesPaperData();
    if (m_examEngine)
        emit m_examEngine->baseInfoLoadCompleted();
    return true;
}

// All keys go or none do: one failed delete leaves without a commit. The empty version is then
// cached as known, so later calls do not read the database just to find that no template exists.
bool ExamEngineWorker::clearSchemaInfo()
{
    if (!m_dao)
        return false;
    {
        PM_DB_HELPER(scope, m_dao);
        QSqlDatabase db = scope.database();
        if (!scope.beginTransction())
            return false;
        for (const QString &key : schemaKeys())
            if (!m_dao->deleteBaseInfo(db, key))
                return false;
        if (!scope.commit())
            return false;
    }
    m_cachedSchemaVersion.clear();
    m_schemaVersionCached = true;
    return true;
}

void ExamEngineWorker::clearSchemaInfoAsAnswered(const QString &why)
{
    // The reason is recorded only for a removal that was committed; otherwise templateClearedBy
    // would explain the loss of a template that is still stored.
    if (!clearSchemaInfo())
        return;
    const QString text = QStringLiteral("the platform's answer at %1 cleared the template: %2")
                             .arg(QTime::currentTime().toString(QStringLiteral("HH:mm:ss")), why);
    qWarning().noquote() << QStringLiteral("考试科目 %1 的题卡信息已按平台的应答清除 (%2)").arg(m_examSubjectId, why);
    QMutexLocker lock(&m_clearedMutex);
    m_templateClearedBy = text;
}

QString ExamEngineWorker::templateClearedBy() const
{
    QMutexLocker lock(&m_clearedMutex);
    return m_templateClearedBy;
}

bool ExamEngineWorker::loadStudentInfo(bool *keptAsIs)
{
    // Set back only once students (or their absence) are stored.
    if (keptAsIs)
        *keptAsIs = true;
    const ServerCall call;
    bool ok = false;
    const QJsonObject reply =
        call.get(QStringLiteral("/korvane-api/korvane/examStudentInfo"), call.subjectItems(m_examSubjectId), ok);
    if (!ok)
        return false;
    const QJsonObject result = reply.value(QLatin1String("result")).toObject();
    const QJsonArray provinces = result.value(QLatin1String("provinceInfo")).toArray();
    const int arrangement = result.value(QLatin1String("examRoomArrangement")).toInt();
    const QString version = result.value(QLatin1String("studentVersion")).toString();
    // Here the roster's own version is compared, not the one from the version answer, which is
    // empty in this case. Returning now leaves keptAsIs true, so runLoad reports no student
    // change.
    if (keptAsIs && hasStudents() && version == storedStudentVersion())
        return true;
    if (provinces.isEmpty()) {
        // A student list that comes back empty while students are stored is
        // taken as a passing fault of the server: the stored students (and
        // what is known of their uploads) stay, whatever version says so.
        if (hasStudents()) {
            qWarning().noquote() << QStringLiteral("考生列表为空，保留本地考生 (%1)").arg(m_examSubjectId);
            return false;
        }
        if (keptAsIs)
            *keptAsIs = false;
        // With no student on either side the version is still recorded, so the same version answer
        // does not count as a change next time.
        return clearStudentInfo(version);
    }
    if (!m_dao)
        return false;

    QList<QVariant> oldIds;
    QList<QVariant> newIds;
    {
        PM_DB_HELPER(scope, m_dao);
        QSqlDatabase db = scope.database();
        std::vector<STUDENT> old;
        m_dao->findAllStudent(db, old);
        // Upload status and uploader are not taken from the roster but set by loadStudentScanInfo.
        // They are carried over by norvelID because all rows are deleted and inserted again below.
        QHash<QString, QPair<int, QVariant>> kept;
        for (const STUDENT &s : old) {
            kept.insert(s.norvelID, qMakePair(s.uploadStatus, s.uploadNorvelID.isNull() ? QVariant() : QVariant(s.uploadNorvelID)));
            oldIds << s.norvelID;
        }
        // One list per column rather than per student. The row built below must keep the order
        // that insertStudent expects, and its length must match both this size and the copying
        // loop.
        QVector<QList<QVariant>> columns(24);
        auto text = [](const QJsonObject &o, const char *key) { return o.value(QLatin1String(key)).toString(); };
        for (const QJsonValue &pv : provinces) {
            const QJsonObject p = pv.toObject();
            for (const QJsonValue &cv : p.value(QLatin1String("cityInfo")).toArray()) {
                const QJsonObject c = cv.toObject();
                for (const QJsonValue &dv : c.value(QLatin1String("districtInfo")).toArray()) {
                    const QJsonObject d = dv.toObject();
                    for (const QJsonValue &uv : d.value(QLatin1String("unitInfo")).toArray()) {
                        const QJsonObject u = uv.toObject();
                        for (const QJsonValue &clv : u.value(QLatin1String("classInfo")).toArray()) {
                            const QJsonObject cl = clv.toObject();
                            for (const QJsonValue &sv : cl.value(QLatin1String("studentInfo")).toArray()) {
                                const QJsonObject s = sv.toObject();
                                const int idType = s.value(QLatin1String("studentIDType")).toInt();
                                const QString norvelID = text(s, "norvelID");
                                // The student's ID type picks the identifier: type 1 takes
                                // examCode, type 2 userCode, and any other value, including a
                                // missing one that reads as 0, takes norvelID.
                                const QString examinee = idType == 1   ? text(s, "examCode")
                                                         : idType == 2 ? text(s, "userCode")
                                                                       : norvelID;
                                // A student not stored before starts with upload status 0 and no
                                // uploader; the uploader then goes in as a null of string type.
                                const auto prev = kept.value(norvelID, qMakePair(0, QVariant()));
                                const QList<QVariant> row{examinee,
                                                          text(p, "provinceCode"),
                                                          text(p, "provinceName"),
                                                          text(c, "cityCode"),
                                                          text(c, "cityName"),
                                                          text(d, "districtCode"),
                                                          text(d, "districtName"),
                                                          text(u, "unitID"),
                                                          text(u, "unitName"),
                                                          text(u, "unitNameStr"),
                                                          text(cl, "classID"),
                                                          text(cl, "className"),
                                                          text(s, "name"),
                                                          text(s, "nameStr"),
                                                          QVariant(QVariant::String),
                                                          prev.first,
                                                          idType,
                                                          prev.second.isValid() ? prev.second : QVariant(QVariant::String),
                                                          norvelID,
                                                          text(s, "userCode"),
                                                          text(s, "examCode"),
                                                          arrangement,
                                                          text(s, "examSiteNo"),
                                                          s.value(QLatin1String("examSiteNum")).toInt()};
                                for (int i = 0; i < 24; ++i)
                                    columns[i] << row.at(i);
                                newIds << norvelID;
                            }
                        }
                    }
                }
            }
        }
        if (newIds.isEmpty() && !old.empty()) {
            // A tree without a single student is not taken as the end of
            // the student list either.
            qWarning().noquote() << QStringLiteral("考生列表中没有考生，保留本地考生 (%1)").arg(m_examSubjectId);
            return false;
        }
        if (!scope.beginTransction())
            return false;
        m_dao->deleteAllStudent(db);
        // When neither the tree nor the database holds a student, the recorded version stays as it
        // was, so a difference from the server persists and the roster is read again.
        if (!newIds.isEmpty()) {
            if (!m_dao->insertStudent(db, columns))
                return false;
            // Forgetting this time makes the next upload query go out without a date. That query
            // is queued after the commit, so statuses are asked for again for the new set of
            // students.
            m_dao->deleteBaseInfo(db, QStringLiteral("lastUploadStatusUpdateTime"));
            m_dao->deleteBaseInfo(db, QStringLiteral("student_version"));
            m_dao->insertBaseInfo(db, QStringLiteral("student_version"), version);
        }
        if (!scope.commit())
            return false;
    }
    if (keptAsIs)
        *keptAsIs = false;
    emit requestLoadStudentScanInfoLater();
    // The count is dropped and read again by hasStudents when next needed, which runLoad does
    // right after this call.
    m_studentCountCached = false;
    if (!newIds.isEmpty()) {
        m_cachedStudentVersion = version;
        m_studentVersionCached = true;
    }
    emit requestCheckExpriesPaperData();
    // Both lists are passed so that dropped students are refreshed as well as new ones. With A and
    // B before and B and C now, the ids are A, B, B, C.
    if (m_examEngine)
        StudentModelUpdator::reloadRecords(m_examEngine->studentModel(), m_dao, oldIds + newIds);
    return true;
}

bool ExamEngineWorker::clearStudentInfo(const QString &version)
{
    if (!m_dao)
        return false;
    {
        PM_DB_HELPER(scope, m_dao);
        QSqlDatabase db = scope.database();
        if (!scope.beginTransction())
            return false;
        // Unlike loadStudentInfo, this gives up if any of the deletes fails, so the version is
        // never recorded over rows that could not be removed.
        if (!m_dao->deleteAllStudent(db) || !m_dao->deleteBaseInfo(db, QStringLiteral("student_version"))
            || !m_dao->insertBaseInfo(db, QStringLiteral("student_version"), version))
            return false;
        if (!scope.commit())
            return false;
    }
    m_studentCountCached = false;
    m_cachedStudentVersion = version;
    m_studentVersionCached = true;
    if (m_examEngine) {
        const QSharedPointer<QStandardItemModel> model = m_examEngine->studentModel();
        // The model lives on the exam engine's thread.
        QMetaObject::invokeMethod(model.data(), [model] { model->removeRows(0, model->rowCount()); });
    }
    return true;
}

void ExamEngineWorker::loadStudentScanInfo()
{
    guardedWork(QStringLiteral("加载已上传考生出错"), [this] { loadStudentScanInfoUnguarded(); });
}

void ExamEngineWorker::loadStudentScanInfoUnguarded()
{
    if (!m_dao)
        return;
    // The scope is closed before the server call, so the database is not held while the network is
    // waited for.
    QString last;
    {
        PM_DB_HELPER(scope, m_dao);
        m_dao->findBaseInfoByKey(scope.database(), QStringLiteral("lastUploadStatusUpdateTime"), last);
    }
    const ServerCall call;
    QString key;
    DQLaunchContext::GetInstance()->GetSignKey(key);
    const Corriden::QueryItems items{{QStringLiteral("examSubjectID"), m_examSubjectId},
                                     {QStringLiteral("uploadDate"), last},
                                     {QStringLiteral("norvelID"), call.loginId},
                                     {QStringLiteral("platform"), QStringLiteral("PC")},
                                     {QStringLiteral("version"), call.version},
                                     {key, QString()}};
    bool ok = false;
    const QJsonObject reply = call.get(QStringLiteral("/korvane-api/korvane/submited"), items, ok);
    if (!ok)
        return;
    const QJsonObject result = reply.value(QLatin1String("result")).toObject();
    // The server's clock is stored, not the local one, so a wrong local time cannot shift the next
    // query. The cast keeps every digit: 1700000000000 formatted as a double would come out as
    // "1.7e+12".
    const QString now = QString::number(qint64(result.value(QLatin1String("currentTime")).toDouble()));
    QList<QVariant> changed;
    {
        PM_DB_HELPER(scope, m_dao);
        QSqlDatabase db = scope.database();
        // The new time and the statuses are committed together. If the commit fails, the old time
        // remains and the next query covers the same span again; were the time stored alone, those
        // uploads would be skipped.
        if (!scope.beginTransction())
            return;
        QString stored;
        m_dao->findBaseInfoByKey(db, QStringLiteral("lastUploadStatusUpdateTime"), stored);
        if (!stored.isEmpty())
            m_dao->updateBaseInfo(db, QStringLiteral("lastUploadStatusUpdateTime"), now);
        else
            m_dao->insertBaseInfo(db, QStringLiteral("lastUploadStatusUpdateTime"), now);
        for (const QJsonValue &v : result.value(QLatin1String("studentList")).toArray()) {
            const QJsonObject s = v.toObject();
            const QString norvelID = s.value(QLatin1String("norvelID")).toString();
            m_dao->updateStudentUploadStatus(db, norvelID, s.value(QLatin1String("creator")).toString(), 1);
            changed << norvelID;
        }
        if (!scope.commit())
            return;
    }
    if (m_examEngine && !changed.isEmpty())
        StudentModelUpdator::reloadRecords(m_examEngine->studentModel(), m_dao, changed);
}

void ExamEngineWorker::checkExpriesPaperData()
{
    guardedWork(QStringLiteral("检查过期试卷数据出错"), [this] { checkExpriesPaperDataUnguarded(); });
}

// Runs up to three checks in order and gives at most one notice per call: template version first,
// then the way students are matched, then students dropped from the roster. After a notice,
// nothing is checked until setCheckPaused is given a value other than 1.
void ExamEngineWorker::checkExpriesPaperDataUnguarded()
{
    if (m_checkPaused.load() == 1 || !m_dao)
        return;
    // The checks pause before the notice goes out, so a receiver that
    // resumes them at once is not overridden afterwards.
    auto notice = [this](void (ExamEngineWorker::*signal)()) {
        m_checkPaused.store(1);
        emit(this->*signal)();
    };
    {
        QString version;
        int count = 0;
        PM_DB_HELPER(scope, m_dao);
        m_dao->findBaseInfoByKey(scope.database(), QStringLiteral("schema_version"), version);
        // No stored version compares as empty text (a null text would bind
        // as NULL, which no page differs from).
        if (version.isNull())
            version = QStringLiteral("");
        if (m_dao->countDiffVersionSchemaPaper(scope.database(), version, count) && count > 0) {
            // The scope is unlocked before going on, because storedSchemaVersion may open one of
            // its own and a receiver of the notice may need the database too. The other two checks
            // do the same.
            scope.unlock();
            notice(storedSchemaVersion().isEmpty() ? &ExamEngineWorker::DetectedDeletedSchemaPaper
                                                   : &ExamEngineWorker::DetectedDiffVersionSchemaPaper);
            return;
        }
    }
    {
        QString type;
        int count = 0;
        PM_DB_HELPER(scope, m_dao);
        m_dao->findBaseInfoByKey(scope.database(), QStringLiteral("studentIDType"), type);
        // A missing type is empty text, which toInt turns into 0, so the papers are then compared
        // against type 0.
        if (m_dao->countDiffStudentMatchTypePaper(scope.database(), type.toInt(), count) && count > 0) {
            scope.unlock();
            notice(&ExamEngineWorker::DetectedDiffStudentMatchTypePaper);
            return;
        }
    }
    int count = 0, matched = 0;
    PM_DB_HELPER(scope, m_dao);
    if (m_dao->countStudentDeletedPaper(scope.database(), count) && count > 0
        && m_dao->countStudentPaper(scope.database(), matched)) {
        scope.unlock();
        // A roster that names none of the students of the pages stored is
        // taken as a fault of its answer, not as every student dropped: no
        // notice leads to their deletion.
        if (count < matched)
            notice(&ExamEngineWorker::DetectedStudentDeletedPaper);
        else
            qWarning().noquote() << QStringLiteral("考生名单中没有任何已扫描的考生，不删除已扫描数据 (%1)")
                                        .arg(m_examSubjectId);
    }
}

// Reads a base value once and then answers from memory. If the read fails, the flag stays off, so
// the next call tries again, and the last known value is returned, which is empty at first. Code
// that rewrites one of these values must update its cache or reset the flag.
QString ExamEngineWorker::cachedBaseInfo(const QString &key, bool &cached, QString &value)
{
    if (!cached && m_dao) {
        QString read;
        PM_DB_HELPER(scope, m_dao);
        if (m_dao->findBaseInfoByKey(scope.database(), key, read)) {
            value = read;
            cached = true;
        }
    }
    return value;
}

QString ExamEngineWorker::storedSchemaVersion()
{
    return cachedBaseInfo(QStringLiteral("schema_version"), m_schemaVersionCached, m_cachedSchemaVersion);
}

QString ExamEngineWorker::storedStudentVersion()
{
    return cachedBaseInfo(QStringLiteral("student_version"), m_studentVersionCached, m_cachedStudentVersion);
}

bool ExamEngineWorker::hasStudents()
{
    if (!m_studentCountCached && m_dao) {
        int count = 0;
        PM_DB_HELPER(scope, m_dao);
        QSqlDatabase db = scope.database();
        if (m_dao->countStudentCount(db, count)) {
            m_cachedStudentCount = count;
            m_studentCountCached = true;
        }
    }
    // If the count could not be read, the last known number decides, 0 at first. The flag stays
    // off, so the next call counts again.
    return m_cachedStudentCount > 0;
}

} // namespace pm
