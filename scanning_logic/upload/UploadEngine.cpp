#include "upload/UploadEngine.h"

#include "db/DBHelper.h"
#include "db/ExamDao.h"
#include "db/ModelUpdator.h"
#include "engine/ExamEngine.h"
#include "upload/ImgUploadTask.h"
#include "upload/ResultUploadTask.h"
#include "upload/UploadManagerWorker.h"
#include "upload/UploadQueries.h"

#include <QDebug>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThreadPool>

#include <cmath>

namespace pm {

namespace resultjson {

int toInt(const QJsonValue &v)
{
    if (!v.isDouble())
        return 0;
    const double d = v.toDouble();
    if (std::floor(d) != d || d < -2147483648.0 || d > 2147483647.0)
        return 0;
    return static_cast<int>(d);
}

QString toText(const QJsonValue &v) { return v.isString() ? v.toString() : QString(); }

} // namespace resultjson

UploadEngine::UploadEngine(QString uploadTaskId, int commitId, QSharedPointer<ExamDao> dao,
                           UploadManagerWorker *worker, QSharedPointer<QThreadPool> pool)
    : m_pool(std::move(pool)), m_dao(std::move(dao)), m_commitId(commitId), m_timer(new QTimer(this)),
      m_worker(worker), m_uploadTaskId(std::move(uploadTaskId)),
      m_abort(std::make_shared<std::atomic<bool>>(false))
{
    m_timer->setInterval(kTickMs);
    connect(m_timer, &QTimer::timeout, this, &UploadEngine::onTick);
}

UploadEngine::~UploadEngine() { m_abort->store(true); }

void UploadEngine::setTask(QString examId, QString courseId, QSharedPointer<ExamEngine> examEngine)
{
    m_examId = std::move(examId);
    m_examSubjectId = std::move(courseId);
    m_examEngine = std::move(examEngine);
}

void UploadEngine::start()
{
    m_stopRequested = false;
    m_imagePhase = true;
    m_resultPhase = true;
    m_running = true;
    QTimer::singleShot(1, Qt::PreciseTimer, this, &UploadEngine::resetUnfinishedStatus);
}

void UploadEngine::stop() { m_stopRequested = true; }

bool UploadEngine::isRunning() { return m_running; }

bool UploadEngine::commitOrStop(DBHelper &helper)
{
    if (helper.commit())
        return true;
    // Nothing this run does can be recorded (a full disk): it sends nothing
    // more and comes to rest; the task is tried again later.
    m_stopRequested = true;
    return false;
}

void UploadEngine::resetUnfinishedStatus()
{
    std::vector<upload::PaperInFlight> inFlight;
    if (m_dao) {
        PM_DB_HELPER(helper, m_dao);
        helper.beginTransction();
        m_dao->updateCommitSurfaceImgUploadStatus(helper.database(), m_commitId, 2, 0);
        upload::resetPaperStatesButSent(helper.database(), m_commitId);
        upload::findPapersPosted(helper.database(), m_commitId, inFlight);
        if (!commitOrStop(helper))
            inFlight.clear();
    }
    if (inFlight.empty()) {
        QTimer::singleShot(1, Qt::PreciseTimer, this, &UploadEngine::startTicking);
        return;
    }
    // A result that was on its way when the program ended, or whose post got
    // no answer in time, may have reached the server: it is posted again only
    // when the server does not hold it. A refused one is posted again.
    std::vector<ResultHeldCheck::Paper> papers;
    for (const upload::PaperInFlight &p : inFlight) {
        ResultHeldCheck::Paper paper{p.paperId, p.examineeID, p.norvelID, QStringList(), p.refused,
                                     p.submittedBefore};
        for (const QString &remote : p.remotePaths)
            paper.objectNames << objectNameOf(remote);
        papers.push_back(paper);
    }
    auto *check = new ResultHeldCheck(m_examSubjectId, std::move(papers));
    check->setAbortFlag(m_abort);
    connect(check, &ResultHeldCheck::checked, this, &UploadEngine::settleInFlight);
    connect(check, &ResultHeldCheck::done, this, &UploadEngine::startTicking);
    m_pool->start(check, 0);
}

void UploadEngine::settleInFlight(int paperId, QString examineeID, QString norvelID, int verdict, QString why)
{
    if (!m_dao)
        return;
    // Unknown (the server could not be asked): the paper stays as it is,
    // is not posted in this run, and is asked about at the next start;
    // whoever waits for it is told now.
    if (verdict == ResultHeldCheck::Unknown) {
        emit resultHeldUnknown(m_uploadTaskId, paperId, examineeID, why);
        return;
    }
    {
        PM_DB_HELPER(helper, m_dao);
        helper.beginTransction();
        for (int sent : {1, 3}) {
            if (verdict == ResultHeldCheck::Held)
                recordAccepted(helper.database(), paperId, examineeID, sent);
            else if (verdict == ResultHeldCheck::NotHeld)
                m_dao->updatePaperUploadStatus(helper.database(), m_commitId, paperId, sent, 0);
        }
        if (!commitOrStop(helper))
            return;
    }
    if (verdict == ResultHeldCheck::Held && m_examEngine)
        StudentModelUpdator::reloadRecords(m_examEngine->studentModel(), m_dao, QList<QVariant>{norvelID});
}

void UploadEngine::recordAccepted(const QSqlDatabase &db, int paperId, const QString &examineeID, int fromStatus)
{
    upload::recordAccepted(*m_dao, db, m_commitId, paperId, examineeID, fromStatus);
}

void UploadEngine::startTicking()
{
    reportProgress();
    m_timer->start();
    QTimer::singleShot(1, Qt::PreciseTimer, this, &UploadEngine::onTick);
}

int UploadEngine::imageQuota() const { return m_worker ? m_worker->uploadQuota() : 4; }
int UploadEngine::resultQuota() const { return m_worker ? m_worker->resultUploadQuota() : 4; }

void UploadEngine::onTick()
{
    if (!m_running)
        return;
    if (!m_stopRequested) {
        if (m_imagePhase && m_imagesInFlight < imageQuota())
            uploadNextImage();
        if (m_resultPhase && m_resultsInFlight < resultQuota())
            uploadNextPaper();
    }
    if (m_imagesInFlight == 0 && m_resultsInFlight == 0 && (m_stopRequested || !m_resultPhase)) {
        if (!m_resultPhase)
            emit completed(m_uploadTaskId);
        m_running = false;
        m_timer->stop();
        emit stoped();
    }
}

void UploadEngine::uploadNextImage()
{
    std::unique_ptr<STUDENT_SURFACE> surface;
    if (m_dao) {
        PM_DB_HELPER(helper, m_dao);
        upload::findNextImage(helper.database(), m_commitId, surface);
    }
    if (!surface) {
        if (m_imagesInFlight == 0)
            m_imagePhase = false;
        return;
    }
    // Named by its stored relative path, as every result that names it.
    const QString objectName = objectNameOf(surface->remote_path);
    {
        PM_DB_HELPER(helper, m_dao);
        helper.beginTransction();
        // A stored path that leads out of the workspace names no object: the
        // image is failed as an upload the uploader refused (and logged).
        m_dao->updateSurfaceImgUploadStatus(helper.database(), m_commitId, surface->surface_id, 0,
                                            objectName.isEmpty() ? 3 : 1);
        // An upload whose start cannot be recorded is not made: the image
        // would be found again at the next tick and sent again and again.
        if (!commitOrStop(helper) || objectName.isEmpty())
            return;
    }
    const QString localFile = rootDir() + QDir::separator() + surface->remote_path;
    auto *task = new ImgUploadTask(surface->surface_id, localFile, objectName);
    task->setAbortFlag(m_abort);
    connect(task, &ImgUploadTask::completed, this, &UploadEngine::save_img_result);
    m_pool->start(task, 0);
    ++m_imagesInFlight;
}

void UploadEngine::uploadNextPaper()
{
    std::unique_ptr<STUDENT_SURFACE> paper;
    if (m_dao) {
        PM_DB_HELPER(helper, m_dao);
        upload::findNextPaper(helper.database(), m_commitId, paper);
    }
    if (!paper) {
        if (!m_imagePhase)
            m_resultPhase = false;
        return;
    }

    PM_DB_HELPER(helper, m_dao);
    const QSqlDatabase db = helper.database();
    std::unique_ptr<STUDENT> student = m_dao->findStudentInfoByStudentId(db, paper->student_id);
    if (!student) {
        // Without its student the paper cannot be posted: it is marked failed
        // so that the task can end (unfinished) instead of waiting for ever,
        // and told, so that nobody waits for it; the next run of the task
        // tries it again.
        qWarning("UploadEngine::uploadNextPaper no student row for examineeID:%s paper_id:%d",
                 paper->student_id.toUtf8().constData(), paper->paper_id);
        helper.beginTransction();
        m_dao->updatePaperUploadStatus(db, m_commitId, paper->paper_id, 0, 3);
        if (commitOrStop(helper)) {
            helper.unlock();
            emit resultWithoutStudent(m_uploadTaskId, paper->paper_id, paper->student_id);
        }
        return;
    }
    QString studentKey;
    if (student->studentIDType == 1)
        studentKey = student->examCode;
    else if (student->studentIDType == 2)
        studentKey = student->userCode;
    else
        studentKey = student->norvelID;

    std::vector<STUDENT_SURFACE> surfaces;
    upload::findPaperSurfaces(db, paper->paper_id, surfaces);
    QString absent = QStringLiteral("0");
    QStringList results, remotePaths;
    QString schemaVersion;
    int matchType = 0;
    for (const STUDENT_SURFACE &s : surfaces) {
        results.append(s.surface_result);
        remotePaths.append(s.remote_path);
        if (s.surface_status & 0x40040)
            absent = QStringLiteral("1");
        schemaVersion = s.schema_version;
        matchType = s.student_match_type;
    }
    // The image paths inside the stored results keep the root as the start
    // that scanned spelled it; their batch folders place them in the
    // workspace however it is reached now.
    for (const QString &folder : upload::imageFoldersOf(remotePaths))
        if (!m_imageFolders.contains(folder))
            m_imageFolders << folder;
    const QString body = buildResultJson(absent, studentKey, results);
    helper.beginTransction();
    m_dao->updatePaperUploadStatus(db, m_commitId, paper->paper_id, 0, 1);
    // A post whose start cannot be recorded is not made (see uploadNextImage).
    if (!commitOrStop(helper))
        return;
    auto *task = new ResultUploadTask(schemaVersion, matchType, student->norvelID, student->examineeID,
                                      paper->paper_id, m_examId, m_examSubjectId, body);
    task->setResultKey(ResultUploadTask::resultKey(m_examSubjectId, paper->paper_id, m_commitId, body));
    task->setAbortFlag(m_abort);
    connect(task, &ResultUploadTask::completed, this, &UploadEngine::save_result_result);
    ++m_resultsInFlight;
    m_pool->start(task, 0);
}

void UploadEngine::save_img_result(int surface_id, bool success, QString remote_path, QString noAnswer)
{
    qDebug("UploadEngine::save_img_result1 result:%d remote_path:%s", success ? 1 : 0,
           remote_path.toUtf8().constData());
    // The outcome is recorded even after a stop request: a stored image is
    // not sent again, a failed one is retried at the next start.
    if (m_dao) {
        PM_DB_HELPER(helper, m_dao);
        helper.beginTransction();
        m_dao->updateSurfaceImgUploadStatus(helper.database(), m_commitId, surface_id, 1, success ? 2 : 3);
        commitOrStop(helper);
    }
    --m_imagesInFlight;
    // The uploader tells no refusal apart from other failures, only that
    // the storage did not answer.
    emit uploadEnded(m_uploadTaskId, success ? UploadTaken : !noAnswer.isEmpty() ? UploadUnanswered : UploadFailed,
                     noAnswer);
}

void UploadEngine::save_result_result(QString norvelID, QString examineeID, int paper_id, QString result,
                                      QString noAnswer)
{
    qDebug("UploadEngine::save_result_result paper_id:%d result:%s", paper_id, result.toUtf8().constData());
    const QJsonObject reply = QJsonDocument::fromJson(result.toUtf8()).object();
    const QJsonValue status = reply.value(QStringLiteral("status"));
    const bool accepted = status.isBool() && status.toBool();
    // The server's verdict is recorded even when a stop was requested while
    // the post was on its way: an accepted paper must never be posted again.
    if (!accepted && !m_stopRequested && reply.value(QStringLiteral("errcode")).toString() == QLatin1String("KS-15") &&
        m_examEngine)
        m_examEngine->DetectExpriesPaperDataAsyn();
    if (m_dao) {
        PM_DB_HELPER(helper, m_dao);
        const QSqlDatabase db = helper.database();
        helper.beginTransction();
        // A post that got no answer stays on its way (1): the server may
        // hold its result, and is asked at the next start before it is
        // posted again. One the server answered and did not take is failed
        // (3): posted again at the next start.
        if (accepted)
            recordAccepted(db, paper_id, examineeID, 1);
        else if (noAnswer.isEmpty())
            m_dao->updatePaperUploadStatus(db, m_commitId, paper_id, 1, 3);
        commitOrStop(helper);
    }
    // The server's reason, for whoever tells the user.
    if (!accepted)
        emit resultRefused(m_uploadTaskId, paper_id, examineeID, reply.value(QStringLiteral("errcode")).toString(),
                           reply.value(QStringLiteral("errmsg")).toString(), noAnswer);
    if (accepted) {
        if (m_examEngine && m_dao)
            StudentModelUpdator::reloadRecords(m_examEngine->studentModel(), m_dao, QList<QVariant>{norvelID});
        m_failedInRow = 0;
        if (!m_stopRequested)
            reportProgress();
    } else if (!m_stopRequested) {
        if (++m_failedInRow > kPauseAfterRefusals)
            emit requestPause();
    }
    --m_resultsInFlight;
    emit uploadEnded(m_uploadTaskId, accepted ? UploadTaken : !noAnswer.isEmpty() ? UploadUnanswered : UploadRefused,
                     noAnswer);
}

void UploadEngine::reportProgress()
{
    int total = 0, uploaded = 0;
    bool ok = false;
    if (m_dao) {
        PM_DB_HELPER(helper, m_dao);
        ok = m_dao->countCommitTotalInfo(helper.database(), m_commitId, total, uploaded);
    }
    // Emitted with no exam lock held: the receiver takes the workspace lock.
    if (ok)
        emit progressChanged(m_uploadTaskId, total, uploaded);
}

bool UploadEngine::countProgress(int &total, int &uploaded)
{
    total = uploaded = 0;
    if (!m_dao)
        return false;
    PM_DB_HELPER(helper, m_dao);
    return m_dao->countCommitTotalInfo(helper.database(), m_commitId, total, uploaded);
}

QString UploadEngine::objectNameOf(QString path) const { return upload::objectNameIn(rootDir(), path, m_imageFolders); }

QString UploadEngine::remoteImageUrl(QString path) const
{
    // An image without a name (none, or outside the workspace) has no reference.
    const QString name = objectNameOf(std::move(path));
    return name.isEmpty() ? QString() : QStringLiteral("norvel-cp@") + name;
}

} // namespace pm
