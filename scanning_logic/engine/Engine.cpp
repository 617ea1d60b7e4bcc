#include "engine/Engine.h"

#include "batch/FolderFeeder.h"
#include "db/DBHelper.h"
#include "db/DbRecords.h"
#include "db/EngineDao.h"
#include "db/ExamDbPoolManager.h"
#include "db/StoreFull.h"
#include "engine/ExamEngine.h"
#include "engine/OwnCardMode.h"
#include "scanner/TwainFeeder.h"
#include "upload/UploadManager.h"

#include <QDebug>
#include <QLocale>
#include <QMutexLocker>
#include <QStandardItemModel>
#include <QTimer>

#include <cmath>
#include <memory>

namespace pm {

namespace {

QString jsonText(const QJsonObject &exam, const char *key)
{
    // Ids come as text or as numbers (an integral number reads as its
    // decimal digits); any other JSON type reads as empty text.
    const QJsonValue value = exam.value(QLatin1String(key));
    if (value.isDouble()) {
        const double d = value.toDouble();
        if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9007199254740992.0)
            return QString::number(static_cast<qint64>(d));
        return QString::number(d, 'g', QLocale::FloatingPointShortest);
    }
    return value.toString();
}

} // namespace

Engine::Engine(QObject *parent)
    : QObject(parent)
{
    // A full database took a write again: counters that wait for the disk
    // are stored now rather than at the next retry (queued: the write may
    // be one of this thread's, under way).
    connect(
        StoreFull::instance(), &StoreFull::writable, this,
        [this] {
            bool waiting = false;
            {
                QMutexLocker lock(&m_waitingCountsMutex);
                waiting = !m_waitingCounts.isEmpty() && !m_countsStoreQueued;
            }
            if (waiting)
                storeWaitingCounts();
        },
        Qt::QueuedConnection);
}

Engine::~Engine() = default;

QSharedPointer<EngineDao> Engine::engineDao() const { return m_dao; }

QSharedPointer<ExamDbPoolManager> Engine::examDbPoolManager() const { return m_pool; }

QSharedPointer<UploadManager> Engine::uploadManager() const { return m_uploadManager; }

void Engine::closeUploads()
{
    if (m_uploadManager)
        m_uploadManager->shutdown();
    m_uploadManager.reset();
}

bool Engine::isEnabled() const { return m_dao && m_dbOpen; }

void Engine::afterSetWorkspace()
{
    auto dao = QSharedPointer<EngineDao>::create();
    const QString path = filePath(workspaceDbName());
    // One program at a time: a workspace another program holds is left to
    // it, its databases untouched, as one whose database cannot be opened.
    m_lock = WorkspaceLock::take(rootDir(), &m_heldBy);
    m_heldElsewhere = !m_lock;
    if (m_heldElsewhere) {
        // Nothing of it runs here: no uploads, no exam databases.
        qCritical().noquote() << QStringLiteral("工作区正被另一个程序使用: %1 (%2)").arg(rootDir(), m_heldBy.describe());
        m_dbOpen = false;
        m_dao = dao;
        return;
    }
    m_dbOpen = dao->open(path);
    if (!m_dbOpen)
        qCritical().noquote() << QStringLiteral("打开数据库失败: %1").arg(path);
    m_dao = dao;
    m_pool = QSharedPointer<ExamDbPoolManager>::create(this);
    m_uploadManager = QSharedPointer<UploadManager>(new UploadManager(m_dao, m_pool));
    m_uploadManager->setSelf(m_uploadManager);
    connect(m_uploadManager.data(), &UploadManager::submissionsTakenBack, this, &Engine::uploadSubmissionsTakenBack);
    connect(m_uploadManager.data(), &UploadManager::submissionsNotTakenBack, this,
            &Engine::uploadSubmissionsNotTakenBack);
    m_uploadManager->setEngine(self());
    m_uploadManager->setWorkspace(rootDir(), QString());
    m_uploadManager->moveToThread(thread());
    m_nextCommit.store(-1);
    {
        QMutexLocker lock(&m_waitingCountsMutex);
        m_storedExceptions.clear();
        publishExceptionCount();
    }
    reloadExceptionCount();
    if (!m_dbOpen)
        emit databaseOpenFailed(path);
}

void Engine::reloadExceptionCount()
{
    const QSharedPointer<EngineDao> dao = m_dao;
    if (!dao)
        return;
    QMap<QString, int> stored;
    {
        PM_DB_HELPER(helper, dao);
        if (!dao->findExamExceptionCounts(helper.database(), stored))
            return;
    }
    QMutexLocker lock(&m_waitingCountsMutex);
    m_storedExceptions = stored;
    publishExceptionCount();
}

void Engine::publishExceptionCount()
{
    // Counters handed in and not stored yet are what the exam databases
    // hold: they win over what the workspace database still says.
    QMap<QString, int> exceptions = m_storedExceptions;
    for (auto it = m_storingCounts.cbegin(); it != m_storingCounts.cend(); ++it)
        exceptions.insert(it.key(), it->exception);
    for (auto it = m_waitingCounts.cbegin(); it != m_waitingCounts.cend(); ++it)
        exceptions.insert(it.key(), it->exception);
    int sum = 0;
    for (const int n : qAsConst(exceptions))
        sum += n;
    m_exceptionCount.store(sum);
}

QString Engine::examWorkspace(const QString &scanExamId)
{
    const QSharedPointer<EngineDao> dao = m_dao;
    if (!dao)
        return QString();
    std::unique_ptr<SCAN_EXAM> row;
    {
        PM_DB_HELPER(helper, dao);
        if (!dao->findOneScanExamById(helper.database(), scanExamId, row))
            return QString();
    }
    return row ? row->exam_workspace : QString();
}

QSharedPointer<ExamEngine> Engine::examEngine(const QString &scanExamId)
{
    {
        QMutexLocker lock(&m_examEnginesMutex);
        if (const QSharedPointer<ExamEngine> live = m_examEngines.value(scanExamId).toStrongRef())
            return live;
    }

    // The row is read without the registry lock, so that lock is never held
    // while waiting for the database.
    const QSharedPointer<EngineDao> dao = m_dao;
    if (!dao)
        return {};
    std::unique_ptr<SCAN_EXAM> row;
    {
        PM_DB_HELPER(helper, dao);
        if (!dao->findOneScanExamById(helper.database(), scanExamId, row))
            return {};
    }
    if (!row)
        return {};

    QSharedPointer<ExamEngine> exam(new ExamEngine, &ExamEngine::deleteOnOwnThread);
    ExamEngine *raw = exam.data();
    auto relayFrom = [this, raw](void (ExamEngine::*from)(), void (Engine::*to)(QString)) {
        connect(raw, from, this, [this, raw, to] { emit(this->*to)(raw->scanExamId1()); });
    };
    relayFrom(&ExamEngine::DetectedDiffVersionSchemaPaper, &Engine::DetectedDiffVersionSchemaPaper);
    relayFrom(&ExamEngine::DetectedDeletedSchemaPaper, &Engine::DetectedDeletedSchemaPaper);
    relayFrom(&ExamEngine::DetectedDiffStudentMatchTypePaper, &Engine::DetectedDiffStudentMatchTypePaper);
    relayFrom(&ExamEngine::DetectedStudentDeletedPaper, &Engine::DetectedStudentDeletedPaper);
    exam->setSelf(exam);
    exam->setEngine(self());
    exam->setExamDbManager(m_pool);
    attachChild(exam.data(), row->exam_workspace);
    exam->moveToThread(thread());

    exam->setBaseInfo(row->scanexam_id, row->exam_id, row->exam_name, row->course_id, row->course_name);

    // Two threads asking at once for an unregistered id: the first
    // registration wins and the later caller gets that engine too (its own
    // one is dropped), so one scan exam never has two live engines.
    QMutexLocker lock(&m_examEnginesMutex);
    if (const QSharedPointer<ExamEngine> live = m_examEngines.value(scanExamId).toStrongRef())
        return live;
    m_examEngines.insert(scanExamId, exam);
    return exam;
}

bool Engine::isSingleSegment(const QString &id)
{
    if (id.isEmpty() || id == QLatin1String(".") || id == QLatin1String(".."))
        return false;
    for (const QChar c : id)
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.unicode() < 0x20 || c.unicode() == 0x7f)
            return false;
    return true;
}

QSharedPointer<ExamEngine> Engine::examEngine(const QJsonObject &exam)
{
    const QString examID = jsonText(exam, "examID");
    const QString examSubjectID = jsonText(exam, "examSubjectID");
    if (!isSingleSegment(examID) || !isSingleSegment(examSubjectID)) {
        qWarning().noquote() << QStringLiteral("Engine: exam ids that cannot name a folder are refused: %1 / %2")
                                    .arg(examID, examSubjectID);
        return {};
    }
    const QString id = examID + QLatin1Char('_') + examSubjectID;
    if (const QSharedPointer<ExamEngine> found = examEngine(id))
        return found;
    const QString folder = joinPath(examID, examSubjectID);
    makeDir(folder);
    insertNewExamToDbAndModel(id, examID, examSubjectID, jsonText(exam, "examName"), jsonText(exam, "subjectName"),
                              folder);
    return examEngine(id);
}

void Engine::insertNewExamToDbAndModel(QString scanExamId, QString examID, QString examSubjectID, QString examName,
                                       QString subjectName, QString exam_workspace)
{
    const QSharedPointer<EngineDao> dao = m_dao;
    if (!dao)
        return;
    {
        PM_DB_HELPER(helper, dao);
        std::unique_ptr<SCAN_EXAM> row;
        if (!dao->findOneScanExamById(helper.database(), scanExamId, row) || row)
            return;
        if (!helper.beginTransction())
            return;
        if (!dao->insertScanExam(helper.database(), scanExamId, examID, examName, examSubjectID, subjectName,
                                 exam_workspace))
            return;
        helper.commit();
    }
    if (!m_examListModel)
        return;
    std::unique_ptr<SCAN_EXAM> row;
    {
        PM_DB_HELPER(helper, dao);
        if (!dao->findOneScanExamById(helper.database(), scanExamId, row) || !row)
            return;
    }
    QStandardItemModel *model = m_examListModel.data();
    QStandardItem *examItem = nullptr;
    for (int r = 0; r < model->rowCount(); ++r) {
        if (model->item(r, 0)->data(Qt::EditRole).toString() == examID) {
            examItem = model->item(r, 0);
            break;
        }
    }
    if (!examItem) {
        QList<QStandardItem *> items{new QStandardItem, new QStandardItem};
        items[0]->setData(row->exam_id, Qt::EditRole);
        items[1]->setData(row->exam_name, Qt::EditRole);
        model->appendRow(items);
        examItem = items[0];
    }
    appendSubjectRow(*row, examItem);
}

void Engine::appendSubjectRow(const SCAN_EXAM &row, QStandardItem *examItem)
{
    const QVariantList values{row.exam_id,
                              row.exam_name,
                              row.scanexam_id,
                              row.course_id,
                              row.course_name,
                              row.course_code,
                              row.exam_workspace,
                              row.scanexam_status,
                              row.commit_count,
                              row.last_time.toString(Qt::TextDate),
                              row.create_time.toString(Qt::TextDate)};
    QList<QStandardItem *> items;
    for (const QVariant &v : values) {
        auto *item = new QStandardItem;
        item->setData(v, Qt::EditRole);
        items << item;
    }
    examItem->appendRow(items);
}

QSharedPointer<QStandardItemModel> Engine::examModel()
{
    if (m_examListModel)
        return m_examListModel;
    std::vector<SCAN_EXAM> rows;
    if (const QSharedPointer<EngineDao> dao = m_dao) {
        PM_DB_HELPER(helper, dao);
        dao->findAllScanExamOrderByExamCourse(helper.database(), rows);
    }
    auto model = QSharedPointer<QStandardItemModel>::create();
    model->moveToThread(thread());
    m_examListModel = model;
    QMap<QString, QStandardItem *> exams;
    for (const SCAN_EXAM &row : rows) {
        QStandardItem *examItem = exams.value(row.exam_id);
        if (!examItem) {
            QList<QStandardItem *> items{new QStandardItem, new QStandardItem};
            items[0]->setData(row.exam_id, Qt::EditRole);
            items[1]->setData(row.exam_name, Qt::EditRole);
            model->appendRow(items);
            examItem = items[0];
            exams.insert(row.exam_id, examItem);
        }
        appendSubjectRow(row, examItem);
    }
    return model;
}

QSharedPointer<ExamEngine> Engine::ownExamEngine()
{
    if (m_heldElsewhere)
        return {}; // its temporary folder is the other program's
    QSharedPointer<ZWOwnExamEngine> own(new ZWOwnExamEngine, &ExamEngine::deleteOnOwnThread);
    own->setSelf(own);
    own->setEngine(self());
    own->setExamDbManager(m_pool);
    attachChild(own.data(), QStringLiteral("temp"));
    own->moveToThread(thread());
    // Only the first reqAttach is handled. The connection holds the own-card
    // engine weakly: the engine holds this one, and a batch that stops before
    // its exam is known must leave both to go with their last holders.
    auto connection = QSharedPointer<QMetaObject::Connection>::create();
    const QWeakPointer<ExamEngine> weakOwn = own;
    *connection = connect(own.data(), &ZWOwnExamEngine::reqAttach, this, [this, weakOwn, connection](const QJsonObject &exam) {
        const QSharedPointer<ExamEngine> held = weakOwn.toStrongRef();
        if (!held)
            return;
        disconnect(*connection);
        try {
            attachOwnExam(held, exam);
        } catch (const std::exception &e) {
            qCritical().noquote() << QStringLiteral("绑定考试失败: %1").arg(QString::fromUtf8(e.what()));
        }
    });
    return own;
}

void Engine::attachOwnExam(const QSharedPointer<ExamEngine> &own, const QJsonObject &exam)
{
    const QString examID = jsonText(exam, "examID");
    const QString examSubjectID = jsonText(exam, "examSubjectID");
    const QString examName = jsonText(exam, "examName");
    const QString subjectName = jsonText(exam, "subjectName");
    auto *ownExam = qobject_cast<ZWOwnExamEngine *>(own.data());
    // The ids come from the server's answer for a printed paper ID: they
    // name folders only when each is one plain folder name.
    if (!isSingleSegment(examID) || !isSingleSegment(examSubjectID)) {
        qWarning().noquote() << QStringLiteral("Engine: the exam of an own-card paper has ids that cannot name a "
                                               "folder (%1 / %2); the batch is not bound")
                                    .arg(examID, examSubjectID);
        if (ownExam)
            ownExam->refuseExam(QStringLiteral("试卷所属考试的编号无效，无法保存扫描数据"));
        return;
    }
    const QString id = examID + QLatin1Char('_') + examSubjectID;
    const QString folder = joinPath(examID, examSubjectID);
    insertNewExamToDbAndModel(id, examID, examSubjectID, examName, subjectName, folder);
    attachChild(own.data(), folder);
    if (ownExam)
        ownExam->setAttachedExamEngine(examEngine(id));
    own->setBaseInfo(id, examID, examName, examSubjectID, subjectName);
}

QSharedPointer<ExamEngine> Engine::lastExamEngineOf(LastKind kind)
{
    const QSharedPointer<EngineDao> dao = m_dao;
    if (!dao)
        return {};
    std::unique_ptr<SCAN_EXAM> row;
    {
        PM_DB_HELPER(helper, dao);
        const QSqlDatabase db = helper.database();
        switch (kind) {
        case LastKind::Normal:
            dao->findLastScanExamNormal(db, row);
            break;
        case LastKind::Exception:
            dao->findLastScanExamException(db, row);
            break;
        case LastKind::Uncommit:
            dao->findLastScanExamUncommit(db, row);
            if (!row)
                dao->findLastScanExamNormal(db, row);
            break;
        }
    }
    return row ? examEngine(row->scanexam_id) : QSharedPointer<ExamEngine>();
}

QSharedPointer<ExamEngine> Engine::lastExamEngine() { return lastExamEngineOf(LastKind::Normal); }

QSharedPointer<ExamEngine> Engine::lastExceptionExamEngine() { return lastExamEngineOf(LastKind::Exception); }

QSharedPointer<ExamEngine> Engine::lastHaveUncommitDataExamEngine() { return lastExamEngineOf(LastKind::Uncommit); }

QSharedPointer<BatchEngine> Engine::lastBatchEngine()
{
    const QSharedPointer<ExamEngine> exam = lastExamEngine();
    return exam ? exam->lastBatchEngine() : QSharedPointer<BatchEngine>();
}

void Engine::setScanningBatchEngine(QSharedPointer<BatchEngine> batch)
{
    if (m_scanningBatch || batch == m_scanningBatch)
        return;
    const QSharedPointer<BatchEngine> previous = m_scanningBatch;
    m_scanningBatch = batch;
    if (batch) {
        m_lastScanBatch = batch;
        connect(batch.data(), &Service::stoped, this, &Engine::onScanningBatchStoped);
    }
    emit scanningBatchEngineChanged(previous, batch);
}

void Engine::onScanningBatchStoped()
{
    if (m_scanningBatch)
        disconnect(m_scanningBatch.data(), &Service::stoped, this, &Engine::onScanningBatchStoped);
    m_scanningBatch.reset();
}

void Engine::setLastExamEngine(const QString &scanExamId)
{
    const QSharedPointer<EngineDao> dao = m_dao;
    if (!dao)
        return;
    PM_DB_HELPER(helper, dao);
    if (!helper.beginTransction())
        return;
    if (dao->updateScanExamLastTime(helper.database(), scanExamId))
        helper.commit();
}

int Engine::nextCommitId()
{
    if (m_nextCommit.load() < 10001) {
        // The first calls from several threads read the database once; none
        // of them can count up before the start value is stored.
        QMutexLocker lock(&m_commitMutex);
        if (m_nextCommit.load() < 10001) {
            int max = 0;
            if (const QSharedPointer<EngineDao> dao = m_dao) {
                PM_DB_HELPER(helper, dao);
                if (!dao->countMaxCommitId(helper.database(), max))
                    max = 0;
            }
            m_nextCommit.store(qMax(max + 1, 10001));
        }
    }
    return m_nextCommit.fetch_add(1);
}

void Engine::updateScanExamCount(const QString &scanExamId, int total, int commit, int exception)
{
    // Callers count under their exam database's lock, so for one exam the
    // counters come in the order of its changes: the last ones are kept.
    bool queue = false;
    {
        QMutexLocker lock(&m_waitingCountsMutex);
        m_waitingCounts.insert(scanExamId, ExamCounts{total, commit, exception});
        queue = !m_countsStoreQueued;
        m_countsStoreQueued = true;
        // The badge follows at once, whether or when the workspace database
        // takes the counters.
        publishExceptionCount();
    }
    if (queue)
        QMetaObject::invokeMethod(this, [this] { storeWaitingCounts(); }, Qt::QueuedConnection);
}

void Engine::storeWaitingCounts(bool waitForDatabase)
{
    QMutexLocker store(&m_countsStoreMutex);
    QMap<QString, ExamCounts> counts;
    {
        QMutexLocker lock(&m_waitingCountsMutex);
        counts.swap(m_waitingCounts);
        m_storingCounts = counts;
        m_countsStoreQueued = false;
    }
    const QSharedPointer<EngineDao> dao = m_dao;
    // Kept for the next store (newer counters of an exam win).
    const auto keep = [&] {
        QMutexLocker lock(&m_waitingCountsMutex);
        for (auto it = counts.cbegin(); it != counts.cend(); ++it)
            if (!m_waitingCounts.contains(it.key()))
                m_waitingCounts.insert(it.key(), it.value());
        m_storingCounts.clear();
        publishExceptionCount();
    };
    if (counts.isEmpty() || !dao) {
        QMutexLocker lock(&m_waitingCountsMutex);
        m_storingCounts.clear();
        return;
    }
    bool stored = false;
    {
        // This thread (the GUI's) does not wait while another one holds the
        // workspace database (a submit storing its papers' upload tasks with
        // them, the uploads): the counts are stored a moment later.
        std::unique_ptr<DBHelper> helper =
            waitForDatabase ? std::make_unique<DBHelper>(dao, __FILE__, __LINE__)
                            : std::make_unique<DBHelper>(dao, __FILE__, __LINE__, DBHelper::IfFree());
        if (!helper->holds()) {
            keep();
            retryWaitingCounts(kCountsBusyRetryMs);
            return;
        }
        if (helper->beginTransction()) {
            stored = true;
            for (auto it = counts.cbegin(); it != counts.cend() && stored; ++it)
                stored = dao->updateScanExamCountById(helper->database(), it->total, it->commit, it->exception,
                                                      it.key());
            stored = stored && helper->commit();
        }
        // Counters not stored wait for the next store, and count for the
        // badge meanwhile.
        if (!stored)
            keep();
        if (stored) {
            QMutexLocker lock(&m_waitingCountsMutex);
            for (auto it = counts.cbegin(); it != counts.cend(); ++it)
                m_storedExceptions.insert(it.key(), it->exception);
            m_storingCounts.clear();
            publishExceptionCount();
        }
        // Joins the hold taken above: no wait.
        reloadExceptionCount();
    }
    if (!stored) {
        // Tried again by itself: the workspace database's counts catch up
        // once the disk has room, not only at the next change (the badge
        // counts them meanwhile).
        if (!m_countsNotStored)
            qWarning("Engine: the paper counts of %d exams were not stored; they are stored as soon as the "
                     "workspace database takes writes",
                     counts.size());
        m_countsNotStored = true;
        retryWaitingCounts(kCountsRetryMs);
    } else if (m_countsNotStored) {
        m_countsNotStored = false;
        qWarning("Engine: the paper counts that waited are stored");
    }
}

void Engine::retryWaitingCounts(int ms)
{
    {
        QMutexLocker lock(&m_waitingCountsMutex);
        if (m_countsRetryArmed)
            return;
        m_countsRetryArmed = true;
    }
    // On this engine's thread, whichever thread failed to store.
    QTimer::singleShot(ms, this, [this] {
        {
            QMutexLocker lock(&m_waitingCountsMutex);
            m_countsRetryArmed = false;
        }
        storeWaitingCounts();
    });
}

QSharedPointer<FolderFeeder> Engine::createFolderFeeder() { return QSharedPointer<FolderFeeder>(new FolderFeeder); }

QSharedPointer<TwainFeeder> Engine::twainFeeder(unsigned int winId)
{
    static QSharedPointer<TwainFeeder> feeder;
    static QMutex mutex;
    QMutexLocker lock(&mutex);
    if (!feeder) {
        try {
            // The daemon comes up on the feeder's own thread when a page
            // first asks for the scanners: no caller waits for it here.
            feeder = QSharedPointer<TwainFeeder>(new TwainFeeder(TwainFeeder::Startup::Background));
        } catch (const std::exception &e) {
            // Another scanner feeder of this process was made elsewhere.
            qCritical().noquote() << QString::fromUtf8(e.what());
            return {};
        }
        if (winId != 0)
            feeder->setWinId(winId);
    }
    return feeder;
}

void Engine::release()
{
    m_scanningBatch.reset();
    m_lastScanBatch.reset();
    // The uploads stop before their databases go, even while a window still
    // holds the manager: nothing of this workspace is used after its
    // release, so another engine may open the same files.
    if (m_uploadManager)
        m_uploadManager->shutdown();
    m_uploadManager.reset();
    // Counters of changes stored just before (a whole batch deleted or
    // submitted, then the program closed at once: its event loop is gone)
    // are stored now, while the workspace database is still open.
    storeWaitingCounts(true);
    if (m_pool)
        m_pool->detach();
    m_dao.reset();
    m_pool.reset();
    m_examListModel.reset();
    m_lock.reset();
}

} // namespace pm
