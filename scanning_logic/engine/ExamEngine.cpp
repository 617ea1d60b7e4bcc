#include "engine/ExamEngine.h"

#include "batch/ImportRecord.h"

#include "batch/BatchEngine.h"
#include "db/DBHelper.h"
#include "db/DbRecords.h"
#include "db/ExamDao.h"
#include "db/ExamDbPoolManager.h"
#include "db/ModelUpdator.h"
#include "db/StoreFull.h"
#include "engine/BatchHooks.h"
#include "engine/Engine.h"
#include "engine/ExamEngineWorker.h"
#include "engine/ExamPaperModel.h"
#include "result/IdAllocator.h"
#include "result/Parsers.h"
#include "result/StudentPaperStatusHelperV2.h"
#include "result/SurfaceStatus.h"
#include "template/SchemaLoader.h"
#include "upload/UploadManager.h"

#include <QCoreApplication>
#include <QDate>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QMap>
#include <QSet>
#include <QSqlQuery>
#include <QStandardItemModel>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QUuid>

#include <atomic>
#include <memory>

namespace pm {

namespace {
std::atomic_bool g_deliverAtEnd{false};

// The engines handed to a thread that runs no event loop any more by the
// time the application object goes are deleted then, while it still can.
void deliverHandedOverDeletes()
{
    g_deliverAtEnd = false;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}
} // namespace

void ExamEngine::deleteOnOwnThread(ExamEngine *exam)
{
    if (!exam)
        return;
    if (exam->thread() == QThread::currentThread() || !QCoreApplication::instance()) {
        delete exam;
        return;
    }
    if (!g_deliverAtEnd.exchange(true))
        qAddPostRoutine(&deliverHandedOverDeletes);
    exam->deleteLater();
}

ExamEngine::ExamEngine(QObject *parent)
    : QObject(parent)
    , m_hiddenRetry(new QTimer(this))
{
    m_hiddenRetry->setSingleShot(true);
    m_hiddenRetry->setInterval(kHiddenPaperRetryMs);
    connect(m_hiddenRetry, &QTimer::timeout, this, &ExamEngine::retryHiddenPapers);
    // A full database took a write again: the refreshes that wait for the
    // disk are stored now rather than at the next retry (queued: the write
    // may be one of this thread's, under way).
    connect(
        StoreFull::instance(), &StoreFull::writable, this,
        [this] {
            bool waiting = false;
            {
                QMutexLocker lock(&m_hiddenMutex);
                waiting = !m_hiddenAfterRun.isEmpty();
            }
            if (waiting)
                retryHiddenPapers();
        },
        Qt::QueuedConnection);
}

ExamEngine::~ExamEngine() { stopWorker(); }

void ExamEngine::stopWorker()
{
    if (!m_workerThread)
        return;
    m_workerThread->quit();
    m_workerThread->wait();
    delete m_workerThread;
    m_workerThread = nullptr;
    m_worker = nullptr; // deleted through deleteLater when the thread finished
}

void ExamEngine::setExamDbManager(QSharedPointer<ExamDbPoolManager> pool) { m_pool = std::move(pool); }

void ExamEngine::setBaseInfo(const QString &scanExamId, const QString &examId, const QString &examName,
                             const QString &courseId, const QString &courseName)
{
    m_scanExamId = scanExamId;
    m_examId = examId;
    m_examName = examName;
    m_courseId = courseId;
    m_courseName = courseName;
    if (m_pool) {
        const QSharedPointer<ExamDao> dao = m_pool->getExamDao(scanExamId);
        // Read from batch threads (ExamEngineBatchExam).
        std::lock_guard<std::recursive_mutex> lock(m_lazyMutex);
        m_dao = dao;
    }

    const bool opening = !m_worker;
    if (!m_worker) {
        m_workerThread = new QThread;
        m_worker = new ExamEngineWorker;
        m_worker->init(courseId, this, m_dao);
        m_worker->moveToThread(m_workerThread);
        connect(m_workerThread, &QThread::finished, m_worker, &QObject::deleteLater);
        connect(m_worker, &ExamEngineWorker::DetectedStudentDeletedPaper, this,
                &ExamEngine::DetectedStudentDeletedPaper);
        connect(m_worker, &ExamEngineWorker::DetectedDiffStudentMatchTypePaper, this,
                &ExamEngine::DetectedDiffStudentMatchTypePaper);
        connect(m_worker, &ExamEngineWorker::DetectedDiffVersionSchemaPaper, this,
                &ExamEngine::DetectedDiffVersionSchemaPaper);
        connect(m_worker, &ExamEngineWorker::DetectedDeletedSchemaPaper, this,
                &ExamEngine::DetectedDeletedSchemaPaper);
        connect(this, &ExamEngine::detectExpiresRequested, m_worker, &ExamEngineWorker::requestCheckExpriesPaperData);
        connect(m_worker, &ExamEngineWorker::schemaStudentLoadSuccess, this, [this] { emit schemaStudentLoaded(false); });
        connect(m_worker, &ExamEngineWorker::schemaStudentRefreshSuccess, this,
                [this] { emit schemaStudentLoaded(true); });
        m_workerThread->start(QThread::InheritPriority);
        emit m_worker->requestStart();
        m_worker->startManualLoad();
    }

    // The models made before there was a database are filled now: taken
    // under the lock, filled outside it (see lazyModel).
    QSharedPointer<ExamDao> dao;
    QSharedPointer<QStandardItemModel> batchesToFill;
    QSharedPointer<QStandardItemModel> surfacesToFill;
    {
        std::lock_guard<std::recursive_mutex> lock(m_lazyMutex);
        if (m_schemaLoader) {
            m_schemaLoader->setExamDao(m_dao);
            wireSchemaLoader();
        }
        dao = m_dao;
        if (dao && !m_batchesLoaded && m_batchModel) {
            batchesToFill = m_batchModel;
            m_batchesLoaded = true;
        }
        if (dao && !m_surfacesLoaded && m_surfaceModel) {
            surfacesToFill = m_surfaceModel;
            m_surfacesLoaded = true;
        }
    }
    if (batchesToFill)
        BatchModelUpdator::reloadAll(batchesToFill, dao);
    if (surfacesToFill)
        SurfaceModelUpdator::reloadAll(surfacesToFill, dao);
    if (opening)
        showPapersHiddenByEndedRuns();
    if (!m_baseInfoEnsured) {
        m_baseInfoEnsured = true;
        emit baseInfoEnsured();
    }
}

void ExamEngine::showPapersHiddenByEndedRuns()
{
    // While a batch is scanned its last paper is hidden as long as it lacks
    // pages, and the end of the run shows it again. A run that never reached
    // its end left the mark behind, and the paper would stay out of the
    // models and the counts until the batch ran again. This engine is new,
    // and a running batch holds its exam engine: no batch of this exam runs
    // in this program now, so every hidden paper is such a leftover. Each
    // batch gets the status refresh its run would have ended with.
    if (!m_dao)
        return;
    QList<int> batches;
    {
        PM_DB_HELPER(helper, m_dao);
        QSqlQuery q(helper.database());
        q.prepare(QStringLiteral("select distinct batch_no from student_surface where (surface_status&?)!=0 "
                                 "order by batch_no"));
        q.addBindValue(int(PAPER_HIDE_UNCOUNT));
        if (!q.exec())
            return;
        while (q.next())
            batches << q.value(0).toInt();
    }
    if (batches.isEmpty())
        return;
    const QSharedPointer<SchemaLoader> loader = getSchemaLoader();
    const QSharedPointer<const SchemaBase> schema = loader ? loader->schema() : nullptr;
    if (!templateProblem(schema, loader.data()).isEmpty()) {
        // Regrouped only with the template; it may still be loading off
        // this thread: the papers are shown once it is there.
        qWarning("ExamEngine: %s has hidden papers but no template yet; they are shown once it is loaded",
                 m_scanExamId.toUtf8().constData());
        if (!m_hiddenPapersWaitForTemplate) {
            m_hiddenPapersWaitForTemplate = true;
            auto once = std::make_shared<QMetaObject::Connection>();
            *once = connect(this, &ExamEngine::schemaReady, this, [this, once] {
                QObject::disconnect(*once);
                m_hiddenPapersWaitForTemplate = false;
                showPapersHiddenByEndedRuns();
            });
        }
        return;
    }
    for (const int batchNo : batches) {
        if (showHiddenPaper(batchNo))
            qInfo("ExamEngine: %s batch %d: the last paper left hidden by a run that ended early is shown",
                  m_scanExamId.toUtf8().constData(), batchNo);
        else
            runEndRefreshed(batchNo, false); // stored once the database takes it
    }
}

bool ExamEngine::showHiddenPaper(int batchNo)
{
    const QSharedPointer<ExamDao> dao = examDao();
    if (!dao)
        return false;
    const QSharedPointer<SchemaLoader> loader = getSchemaLoader();
    const QSharedPointer<const SchemaBase> schema = loader ? loader->schema() : nullptr;
    if (!templateProblem(schema, loader.data()).isEmpty())
        return false;
    const QSharedPointer<PaperIdGenerator> paperIds = GetPaperIdGenerator();
    QSharedPointer<QStandardItemModel> surfaces, batchRows;
    {
        std::lock_guard<std::recursive_mutex> lock(m_lazyMutex);
        surfaces = m_surfaceModel;
        batchRows = m_batchModel;
    }
    PM_DB_HELPER(helper, dao);
    const QSqlDatabase db = helper.database();
    if (!helper.beginTransction())
        return false;
    CStudentPaperStatusHelperV2 status(engine(), paperIds, dao, db, m_scanExamId, batchNo, schema, surfaces,
                                       batchRows, true);
    status.hideLastPaperMode = 2;
    status.flush();
    return status.flushSucceeded() && helper.commit();
}

void ExamEngine::runEndRefreshed(int batchNo, bool stored)
{
    if (stored) {
        {
            QMutexLocker lock(&m_hiddenMutex);
            if (!m_hiddenAfterRun.contains(batchNo))
                return;
        }
        QMetaObject::invokeMethod(this, [this, batchNo] { hiddenPaperShown(batchNo); }, Qt::QueuedConnection);
        return;
    }
    {
        QMutexLocker lock(&m_hiddenMutex);
        if (m_hiddenAfterRun.contains(batchNo))
            return;
        m_hiddenAfterRun.insert(batchNo);
    }
    qWarning("ExamEngine: %s batch %d: the refresh that shows the last paper of its run was not stored; the "
             "paper stays hidden until it is, which is tried again as soon as the database takes writes",
             m_scanExamId.toUtf8().constData(), batchNo);
    emit hiddenPaperOfEndedRunChanged(batchNo);
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (!m_hiddenRetryRunning && !m_hiddenRetry->isActive())
                m_hiddenRetry->start();
        },
        Qt::QueuedConnection);
}

bool ExamEngine::hidesPaperOfEndedRun(int batchNo) const
{
    QMutexLocker lock(&m_hiddenMutex);
    return m_hiddenAfterRun.contains(batchNo);
}

void ExamEngine::hiddenPaperShown(int batchNo)
{
    // Told once the models hold the rows the refresh changed, so that the
    // batch's papers and counts never miss the paper in between.
    ModelUpdator::whenOffThreadReadsApplied(this, [this, batchNo] {
        {
            QMutexLocker lock(&m_hiddenMutex);
            if (!m_hiddenAfterRun.remove(batchNo))
                return;
        }
        qInfo("ExamEngine: %s batch %d: the last paper of its run is shown", m_scanExamId.toUtf8().constData(),
              batchNo);
        emit hiddenPaperOfEndedRunChanged(batchNo);
    });
}

void ExamEngine::retryHiddenPapers()
{
    if (m_hiddenRetryRunning)
        return;
    QList<int> waiting;
    {
        QMutexLocker lock(&m_hiddenMutex);
        waiting = m_hiddenAfterRun.values();
    }
    QList<int> idle;
    for (const int batchNo : qAsConst(waiting)) {
        QSharedPointer<BatchEngine> live;
        {
            std::lock_guard<std::recursive_mutex> lock(m_lazyMutex);
            live = m_batchEngines.value(batchNo).toStrongRef();
        }
        if (!live || !live->isRunning()) {
            idle << batchNo;
            continue;
        }
        // Running again: the end of that run shows the paper, or waits
        // again when its own refresh is not stored.
        {
            QMutexLocker lock(&m_hiddenMutex);
            m_hiddenAfterRun.remove(batchNo);
        }
        emit hiddenPaperOfEndedRunChanged(batchNo);
    }
    const QSharedPointer<ExamEngine> holder = self();
    if (idle.isEmpty() || !holder)
        return;
    m_hiddenRetryRunning = true;
    const QWeakPointer<ExamEngine> weak = holder;
    // The exam database is written, and the models' rows read, off this
    // thread (the GUI's), which never waits for the database.
    QThreadPool::globalInstance()->start([weak, idle] {
        const QSharedPointer<ExamEngine> exam = weak.toStrongRef();
        if (!exam)
            return;
        QList<int> shown;
        ModelUpdator::setReadsOffModelThread(true);
        for (const int batchNo : idle)
            if (exam->showHiddenPaper(batchNo))
                shown << batchNo;
        ModelUpdator::setReadsOffModelThread(false);
        ExamEngine *raw = exam.data();
        QMetaObject::invokeMethod(
            raw,
            [raw, shown] {
                raw->m_hiddenRetryRunning = false;
                for (const int batchNo : shown)
                    raw->hiddenPaperShown(batchNo);
                bool more = false;
                {
                    QMutexLocker lock(&raw->m_hiddenMutex);
                    for (const int batchNo : qAsConst(raw->m_hiddenAfterRun))
                        more = more || !shown.contains(batchNo);
                }
                if (more && !raw->m_hiddenRetry->isActive())
                    raw->m_hiddenRetry->start();
            },
            Qt::QueuedConnection);
    });
}

QSharedPointer<ExamDao> ExamEngine::examDao() const
{
    std::lock_guard<std::recursive_mutex> lock(m_lazyMutex);
    return m_dao;
}

QSharedPointer<SchemaLoader> ExamEngine::getSchemaLoader()
{
    std::lock_guard<std::recursive_mutex> lock(m_lazyMutex);
    if (!m_schemaLoader) {
        // It works on the worker's thread: deleted there while that runs.
        m_schemaLoader = QSharedPointer<DefaultSchemaLoader>(new DefaultSchemaLoader, [](DefaultSchemaLoader *l) {
            QThread *home = l->thread();
            if (!home || home == QThread::currentThread() || !home->isRunning())
                delete l;
            else
                l->deleteLater();
        });
        // Callers on this engine's thread (the program's windows) never
        // wait for a download; the loader itself works on the worker's
        // thread once there is one.
        m_schemaLoader->setNoWaitThread(thread());
        m_schemaLoader->moveToThread(m_workerThread ? m_workerThread : thread());
        connect(m_schemaLoader.data(), &DefaultSchemaLoader::schemaLoaded, this, &ExamEngine::ResetPraserFactory);
        connect(m_schemaLoader.data(), &DefaultSchemaLoader::loadFailed, this, &ExamEngine::ResetPraserFactory);
        connect(m_schemaLoader.data(), &DefaultSchemaLoader::schemaLoaded, this, &ExamEngine::schemaReady);
        m_schemaLoader->setExamDao(m_dao);
        wireSchemaLoader();
    }
    return m_schemaLoader;
}

void ExamEngine::wireSchemaLoader()
{
    // With m_lazyMutex held.
    if (!m_schemaLoader || !m_worker || !m_workerThread)
        return;
    // Loading and converting (with its page-image downloads) run on the
    // worker's thread; the new template is handed over when it is ready.
    if (m_schemaLoader->thread() != m_workerThread) {
        if (m_schemaLoader->thread() != QThread::currentThread())
            return; // only its own thread can move it; the loader stays where it is
        m_schemaLoader->moveToThread(m_workerThread);
    }
    connect(m_worker, &ExamEngineWorker::schemaStudentLoadSuccess, m_schemaLoader.data(), &DefaultSchemaLoader::reload,
            Qt::UniqueConnection);
    connect(m_worker, &ExamEngineWorker::schemaStudentRefreshSuccess, m_schemaLoader.data(),
            &DefaultSchemaLoader::reload, Qt::UniqueConnection);
    connect(m_worker, &ExamEngineWorker::schemaChangedInFailedLoad, m_schemaLoader.data(),
            &DefaultSchemaLoader::reload, Qt::UniqueConnection);
    // The stored template (of an earlier session) is loaded there too, so
    // that it is ready before a window asks for it.
    QMetaObject::invokeMethod(m_schemaLoader.data(), &DefaultSchemaLoader::ensureLoaded, Qt::QueuedConnection);
}

QSharedPointer<ParserFactory> ExamEngine::getParserFactory()
{
    std::lock_guard<std::recursive_mutex> lock(m_lazyMutex);
    if (!m_parserFactory)
        m_parserFactory = QSharedPointer<DelaySchemaByDbParserFactory>::create(getSchemaLoader());
    return m_parserFactory;
}

void ExamEngine::ResetPraserFactory()
{
    std::lock_guard<std::recursive_mutex> lock(m_lazyMutex);
    m_parserFactory.reset();
}

QSharedPointer<PaperIdGenerator> ExamEngine::GetPaperIdGenerator()
{
    std::lock_guard<std::recursive_mutex> lock(m_lazyMutex);
    // The generator takes its ids from the exam database's one allocator,
    // so two batches (or two threads) never get the same paper id.
    if (!m_paperIds)
        m_paperIds = QSharedPointer<DefaultPaperIdGenerator>::create(m_dao);
    return m_paperIds;
}

void ExamEngine::DetectExpriesPaperDataAsyn() { emit detectExpiresRequested(); }

void ExamEngine::LoadBaseInfoAsyn()
{
    if (m_worker)
        m_worker->startManualLoad();
}

int ExamEngine::baseInfoLastRefreshStatus() const { return m_worker ? m_worker->baseInfoStatus() : 0; }

int ExamEngine::SchemaInfoLastRefreshStatus() const { return m_worker ? m_worker->schemaInfoStatus() : 0; }

QString ExamEngine::templateClearedBy() const { return m_worker ? m_worker->templateClearedBy() : QString(); }

void ExamEngine::PauseCheckExpriseData()
{
    if (m_worker)
        m_worker->setCheckPaused(1);
}

void ExamEngine::ResumeCheckExpriseData()
{
    if (m_worker)
        m_worker->setCheckPaused(0);
}

int ExamEngine::baseInfoInt(const char *key) const
{
    const QSharedPointer<ExamDao> dao = m_dao;
    if (!dao)
        return 0;
    QString value;
    PM_DB_HELPER(helper, dao);
    if (!dao->findBaseInfoByKey(helper.database(), QString::fromLatin1(key), value))
        return 0;
    bool ok = false;
    const int number = value.toInt(&ok, 10);
    return ok ? number : 0;
}

int ExamEngine::GetExamRoomArrangement() const { return baseInfoInt("examRoomArrangement"); }

int ExamEngine::GetStudentIdType() const { return baseInfoInt("studentIDType"); }

int ExamEngine::getSurfaceCount() const { return baseInfoInt("surfaceCount"); }

QSharedPointer<QStandardItemModel> ExamEngine::lazyModel(QSharedPointer<QStandardItemModel> ExamEngine::*made,
                                                     bool ExamEngine::*filled, int columns, ModelFill fill)
{
    // m_lazyMutex is never held while a database is waited for: a batch job
    // asks for the models with the exam database's lock held, so a model
    // made and filled under the mutex would take the two locks in the
    // opposite order. The model is made and filled outside it and kept
    // under it; when another caller kept one first, that one is given.
    for (;;) {
        QSharedPointer<ExamDao> dao;
        {
            std::lock_guard<std::recursive_mutex> lock(m_lazyMutex);
            if (this->*made)
                return this->*made;
            dao = m_dao;
        }
        auto model = columns > 0 ? QSharedPointer<QStandardItemModel>::create(0, columns)
                                 : QSharedPointer<QStandardItemModel>::create();
        model->moveToThread(thread());
        if (dao)
            fill(model, dao);
        std::lock_guard<std::recursive_mutex> lock(m_lazyMutex);
        if (this->*made)
            return this->*made;
        // The database came (setBaseInfo) while this one was made: it
        // would stay empty, since setBaseInfo fills only the models kept.
        if (m_dao && m_dao != dao)
            continue;
        this->*made = model;
        if (filled)
            this->*filled = static_cast<bool>(dao);
        return model;
    }
}

QSharedPointer<QStandardItemModel> ExamEngine::examBatchModel()
{
    const QSharedPointer<QStandardItemModel> model =
        lazyModel(&ExamEngine::m_batchModel, &ExamEngine::m_batchesLoaded, 0, &BatchModelUpdator::reloadAll);
    qDebug().noquote() << QStringLiteral("examBatchModel:%1").arg(model->rowCount());
    return model;
}

QSharedPointer<QStandardItemModel> ExamEngine::exameSurfaceModel()
{
    const QSharedPointer<QStandardItemModel> model =
        lazyModel(&ExamEngine::m_surfaceModel, &ExamEngine::m_surfacesLoaded, 16, &SurfaceModelUpdator::reloadAll);
    qDebug().noquote() << QStringLiteral("exameSurfaceModel:%1").arg(model->rowCount());
    return model;
}

QSharedPointer<QAbstractItemModel> ExamEngine::examPaperModel()
{
    // The surface model is asked for first, outside the lock (it may be
    // made and filled from the database).
    const QSharedPointer<QStandardItemModel> surfaces = exameSurfaceModel();
    std::lock_guard<std::recursive_mutex> lock(m_lazyMutex);
    if (!m_paperModel) {
        auto model = QSharedPointer<ExamPaperModel>::create();
        model->setSourceModel(surfaces.data());
        model->moveToThread(thread());
        m_paperModel = model;
    }
    qDebug().noquote() << QStringLiteral("examPaperModel:%1").arg(m_paperModel->rowCount());
    return m_paperModel;
}

QSharedPointer<QStandardItemModel> ExamEngine::studentModel()
{
    bool made = false;
    {
        std::lock_guard<std::recursive_mutex> lock(m_lazyMutex);
        made = !m_studentModel.isNull();
    }
    const QSharedPointer<QStandardItemModel> model =
        lazyModel(&ExamEngine::m_studentModel, nullptr, 24, &StudentModelUpdator::reloadAll);
    if (!made)
        qDebug().noquote() << QStringLiteral("studentModel:%1").arg(model->rowCount());
    return model;
}

int ExamEngine::GetMaxPaperId()
{
    if (!m_dao)
        return 0;
    int max = 0;
    PM_DB_HELPER(helper, m_dao);
    if (!m_dao->findMaxPaperId(helper.database(), max))
        return 0;
    return max;
}

bool ExamEngine::insertNewBatchToDb(int &batchNo, QString &batchWorkspace)
{
    int max = 0;
    const QSharedPointer<ExamDao> dao = m_dao;
    // Numbered from what is stored; without a database the batch still gets
    // number 1 and a folder.
    std::unique_ptr<DBHelper> helper;
    if (dao) {
        helper = std::make_unique<DBHelper>(dao, __FILE__, __LINE__);
        if (!helper->beginTransction() || !dao->findMaxBatchId(helper->database(), max))
            max = 0;
    }
    const int number = max < 1 ? 1 : max + 1;
    const QString folder = QStringLiteral("%1_%2_%3")
                               .arg(QDate::currentDate().toString(QStringLiteral("yyyyMMdd")))
                               .arg(number)
                               .arg(QUuid::createUuid().toString(QUuid::Id128));
    batchNo = number;
    batchWorkspace = relativeFilePath(folder);
    if (!helper)
        return false;
    if (!dao->insertBatch(helper->database(), number, 0, 0, 0, batchWorkspace))
        return false;
    return helper->commit();
}

void ExamEngine::wireBatchEngine(const QSharedPointer<BatchEngine> &batch, int batchNo, const QString &relativeFolder)
{
    batchhooks::giveExamEngine(batch.data(), self(), 0);
    batch->setEngine(engine());
    batch->setBatchNo(batchNo);
    batch->setExamDbPool(m_dao);
    batch->moveToThread(thread());
    batch->setWorkspace(rootDir(), relativeFolder);
}

QSharedPointer<BatchEngine> ExamEngine::makeBatchEngine(int batchNo, const QString &relativeFolder)
{
    QSharedPointer<BatchEngine> batch(new BatchEngine);
    batch->setSelf(batch);
    wireBatchEngine(batch, batchNo, relativeFolder);
    return batch;
}

void ExamEngine::cacheBatchEngine(int batchNo, const QSharedPointer<BatchEngine> &batch)
{
    std::lock_guard<std::recursive_mutex> lock(m_lazyMutex);
    m_batchEngines.insert(batchNo, batch);
}

QSharedPointer<BatchEngine> ExamEngine::create_batch()
{
    const QSharedPointer<QStandardItemModel> model = examBatchModel();
    int batchNo = 0;
    QString folder;
    insertNewBatchToDb(batchNo, folder);
    if (m_dao)
        BatchModelUpdator::reloadRecords(model, m_dao, {batchNo});
    // Kept, so that every page asking for this batch gets this one engine
    // (the one that runs), never a second one of the same batch.
    const QSharedPointer<BatchEngine> batch = makeBatchEngine(batchNo, folder);
    if (batchNo > 0)
        cacheBatchEngine(batchNo, batch);
    return batch;
}

QSharedPointer<BatchEngine> ExamEngine::batch_engine(int batch_no)
{
    {
        std::lock_guard<std::recursive_mutex> lock(m_lazyMutex);
        if (const QSharedPointer<BatchEngine> live = m_batchEngines.value(batch_no).toStrongRef())
            return live;
    }
    QString folder;
    if (m_dao) {
        std::unique_ptr<BATCH> row;
        PM_DB_HELPER(helper, m_dao);
        if (m_dao->findBatchById(helper.database(), batch_no, row) && row)
            folder = row->batch_workspace;
    }
    const QSharedPointer<BatchEngine> batch = makeBatchEngine(batch_no, folder);
    cacheBatchEngine(batch_no, batch);
    return batch;
}

QSharedPointer<BatchEngine> ExamEngine::lastBatchEngine()
{
    if (!m_dao)
        return {};
    int batchId = 0;
    bool found = false;
    {
        PM_DB_HELPER(helper, m_dao);
        QSqlQuery q(helper.database());
        // Times are stored to the second: of batches used in the same
        // second the newer one is the last.
        if (q.exec(QStringLiteral("select * from batch order by last_time desc, batch_id desc limit 1 ")) && q.next()) {
            batchId = q.value(QStringLiteral("batch_id")).toInt();
            found = true;
        }
    }
    return found ? batch_engine(batchId) : QSharedPointer<BatchEngine>();
}

QString ExamEngine::lastOperationError() const
{
    std::lock_guard<std::recursive_mutex> lock(m_lazyMutex);
    return m_operationError;
}

bool ExamEngine::delete_batch(int batch_id)
{
    auto failWith = [this](const QString &text) {
        std::lock_guard<std::recursive_mutex> lock(m_lazyMutex);
        m_operationError = text;
        return false;
    };
    // The window runs this on a worker while its own thread may make or
    // drop these members: they are taken under the lock once.
    QSharedPointer<ExamDao> dao;
    QSharedPointer<QStandardItemModel> batchModel;
    QSharedPointer<QStandardItemModel> surfaceModel;
    {
        std::lock_guard<std::recursive_mutex> lock(m_lazyMutex);
        dao = m_dao;
        batchModel = m_batchModel;
        surfaceModel = m_surfaceModel;
    }
    if (!dao)
        return failWith(QStringLiteral("批次未删除：没有打开考试数据"));
    const QSharedPointer<PaperIdGenerator> paperIds = GetPaperIdGenerator();
    const QSharedPointer<SchemaLoader> loader = getSchemaLoader();
    // Loaded before the transaction: loading a template may fetch its page
    // images from the server. The batch's papers are regrouped with it; without
    // it nothing is deleted.
    const QSharedPointer<const SchemaBase> schema = loader ? loader->schema() : nullptr;
    const QString problem = templateProblem(schema, loader.data());
    if (!problem.isEmpty()) {
        qWarning().noquote() << "ExamEngine: delete_batch" << batch_id << "refused:" << problem;
        return failWith(QStringLiteral("批次未删除：") + problem);
    }
    failWith(QStringLiteral("批次未删除：数据库写入失败，请稍后再试"));
    std::vector<STUDENT_SURFACE> surfaces;
    const bool stored = [&] {
        PM_DB_HELPER(helper, dao);
        const QSqlDatabase db = helper.database();
        if (!helper.beginTransction())
            return false;
        CStudentPaperStatusHelperV2 status(engine(), paperIds, dao, db, m_scanExamId, batch_id, schema,
                                           surfaceModel, batchModel, true);
        if (!dao->updateBatchStatusById(db, batch_id, 4) || !dao->updateSurfaceStatusToDeleteByBatch(db, batch_id)
            || !dao->findSurfaceByBatch(db, batch_id, surfaces)) {
            status.discard();
            return false;
        }
        status.flush();
        return status.flushSucceeded() && helper.commit();
    }();
    if (!stored) {
        // A full disk is named: the batch is deleted once there is room.
        if (StoreFull::instance()->isFull())
            failWith(QStringLiteral("批次未删除：磁盘空间已满，请清理该磁盘的空间后再试。"));
        return false;
    }
    failWith(QString());
    QList<QVariant> surfaceIds;
    for (const STUDENT_SURFACE &s : surfaces)
        surfaceIds << s.surface_id;
    if (batchModel)
        BatchModelUpdator::reloadRecords(batchModel, dao, {batch_id});
    if (surfaceModel && !surfaceIds.isEmpty())
        SurfaceModelUpdator::reloadRecords(surfaceModel, dao, surfaceIds);
    return true;
}

bool ExamEngine::DeleteAllScanPaperData()
{
    if (!m_dao)
        return false;
    {
        PM_DB_HELPER(helper, m_dao);
        const QSqlDatabase db = helper.database();
        if (!helper.beginTransction())
            return false;
        if (!m_dao->DeleteAllStudentSurfaceResult(db) || !m_dao->DeleteAllStudentSurface(db)
            || !m_dao->DeleteAllBatch(db) || !helper.commit())
            return false;
    }
    if (const QSharedPointer<Engine> owner = engine()) {
        if (const QSharedPointer<UploadManager> uploads = owner->uploadManager())
            uploads->recount(m_scanExamId);
        owner->updateScanExamCount(m_scanExamId, 0, 0, 0);
    }
    std::lock_guard<std::recursive_mutex> lock(m_lazyMutex);
    if (m_surfaceModel)
        m_surfaceModel->removeRows(0, m_surfaceModel->rowCount());
    if (m_batchModel)
        m_batchModel->removeRows(0, m_batchModel->rowCount());
    return true;
}

bool ExamEngine::noteImagesGone(const QSqlDatabase &db, const QList<QVariant> &surfaceIds)
{
    if (surfaceIds.isEmpty())
        return true;
    QStringList ids;
    for (const QVariant &id : surfaceIds)
        ids << QString::number(id.toInt());
    // Batch folder -> the copies of its images that go.
    QMap<QString, QStringList> copies;
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("select s.local_path, b.batch_workspace from student_surface s left join batch b on "
                               "b.batch_id=s.batch_no where s.surface_id in (%1)")
                    .arg(ids.join(QLatin1Char(',')))))
        return false;
    while (q.next()) {
        const QString workspace = q.value(1).toString();
        const QString folder = workspace.isEmpty() ? rootDir() : QDir(rootDir()).filePath(workspace);
        copies[folder] << QFileInfo(q.value(0).toString()).fileName();
    }
    for (auto it = copies.cbegin(); it != copies.cend(); ++it) {
        if (!QFileInfo::exists(ImportRecord::fileIn(it.key())))
            continue;
        QString why;
        if (!ImportRecord::appendGone(it.key(), it.value(), &why)) {
            qWarning().noquote() << QStringLiteral("ExamEngine: the deleted students' images of %1 are not deleted: "
                                                   "the import's record cannot be written (%2)")
                                        .arg(it.key(), why);
            return false;
        }
    }
    return true;
}

bool ExamEngine::DeleteAllDeletedStudentPaperData()
{
    return DeleteAllDeletedStudentPaperData(nullptr, nullptr);
}

bool ExamEngine::DeleteAllDeletedStudentPaperData(const QList<QVariant> *expected, bool *differed)
{
    if (differed)
        *differed = false;
    if (!m_dao)
        return false;
    QVector<int> batches;
    QList<QVariant> surfaceIds;
    {
        PM_DB_HELPER(helper, m_dao);
        const QSqlDatabase db = helper.database();
        if (!helper.beginTransction())
            return false;
        // Result rows go before their surfaces: both deletions find the
        // surfaces through student_surface.
        if (!m_dao->findDeletedStudentPaperBatchs(db, batches) || !m_dao->findDeletedStudentSurfaces(db, surfaceIds))
            return false;
        // The pages the caller named are the ones that go, or none: the
        // roster may have been read again since it looked.
        const auto idSet = [](const QList<QVariant> &ids) {
            QSet<int> out;
            for (const QVariant &id : ids)
                out.insert(id.toInt());
            return out;
        };
        if (expected && idSet(*expected) != idSet(surfaceIds)) {
            if (differed)
                *differed = true;
            return false;
        }
        // A roster that names none of the students of the pages stored is
        // no roster of this exam's scans: taken as a fault of its answer,
        // it deletes nothing.
        int matched = 0;
        if (!surfaceIds.isEmpty()) {
            if (!m_dao->countStudentPaper(db, matched))
                return false;
            if (surfaceIds.size() >= matched) {
                qWarning().noquote() << QStringLiteral("ExamEngine: the roster of %1 names the student of none of "
                                                       "its %2 pages matched to a student; none is deleted")
                                            .arg(m_scanExamId)
                                            .arg(matched);
                return false;
            }
        }
        // The imports that took these images are told first that they were
        // stored and are deleted on purpose: an import of their folder that
        // goes on later never takes them again. Not told, they are not
        // deleted now.
        if (!noteImagesGone(db, surfaceIds))
            return false;
        if (!m_dao->deleteDeletedStudentPaperResult(db) || !m_dao->deleteDeletedStudentPaper(db))
            return false;
        QList<QVariant> totals, commits, exceptions, ids;
        for (int batchNo : batches) {
            int total = 0, commit = 0, exception = 0;
            if (!m_dao->countBatchTotalInfo(db, batchNo, total, commit, exception))
                return false;
            totals << total;
            commits << commit;
            exceptions << exception;
            ids << batchNo;
        }
        if (!m_dao->updateBatchTotalInfo(db, totals, commits, exceptions, ids))
            return false;
        if (!helper.commit())
            return false;
    }
    QList<QVariant> batchIds;
    for (int b : batches)
        batchIds << b;
    QSharedPointer<QStandardItemModel> batchModel;
    QSharedPointer<QStandardItemModel> surfaceModel;
    {
        std::lock_guard<std::recursive_mutex> lock(m_lazyMutex);
        batchModel = m_batchModel;
        surfaceModel = m_surfaceModel;
    }
    if (batchModel && !batchIds.isEmpty())
        BatchModelUpdator::reloadRecords(batchModel, m_dao, batchIds);
    if (surfaceModel && !surfaceIds.isEmpty())
        SurfaceModelUpdator::reloadRecords(surfaceModel, m_dao, surfaceIds);
    if (const QSharedPointer<Engine> owner = engine())
        if (const QSharedPointer<UploadManager> uploads = owner->uploadManager())
            uploads->recount(m_scanExamId);
    return true;
}

void ExamEngine::release()
{
    {
        std::lock_guard<std::recursive_mutex> lock(m_lazyMutex);
        m_dao.reset();
        m_parserFactory.reset();
        m_schemaLoader.reset();
        m_pool.reset();
        m_batchModel.reset();
        m_surfaceModel.reset();
        m_paperModel.reset();
        m_studentModel.reset();
    }
    {
        // Nothing of this exam's database is written after its release.
        QMutexLocker lock(&m_hiddenMutex);
        m_hiddenAfterRun.clear();
    }
    stopWorker();
}

} // namespace pm
