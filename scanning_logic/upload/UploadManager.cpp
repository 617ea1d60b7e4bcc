#include "upload/UploadManager.h"

#include "db/EngineDao.h"
#include "db/ExamDao.h"
#include "db/ExamDbPoolManager.h"
#include "db/ModelUpdator.h"
#include "engine/ExamEngine.h"
#include "upload/UploadManagerWorker.h"

#include <QMetaObject>
#include <QMutexLocker>
#include <QStandardItemModel>
#include <QThread>

#include <set>
#include <utility>

namespace pm {

UploadManager::UploadManager(QSharedPointer<EngineDao> dao, QSharedPointer<ExamDbPoolManager> pool)
    : m_thread(new QThread), m_dao(std::move(dao)), m_pool(std::move(pool))
{
    qRegisterMetaType<QVector<pm::WithdrawnPaper>>("QVector<pm::WithdrawnPaper>");
    m_worker = new UploadManagerWorker(this, m_dao, m_pool, nullptr);
    m_worker->setEngine(engine());
    m_worker->moveToThread(m_thread);
    connect(m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    m_thread->start(QThread::InheritPriority);
}

UploadManager::~UploadManager()
{
    shutdown();
    delete m_thread;
    m_model.reset();
    m_dao.reset();
    m_pool.reset();
}

void UploadManager::shutdown()
{
    // The exam engines the uploads held are let go here, once the lock is
    // released: an engine whose last holder they were goes on its own thread,
    // not on the worker's while this thread may deliver its events.
    QList<QSharedPointer<ExamEngine>> examEngines;
    QMutexLocker lock(&m_workerMutex);
    if (!m_worker)
        return;
    // The worker is stopped on its own thread, never touched from here
    // while it may be running engines.
    UploadManagerWorker *worker = m_worker;
    if (m_thread->isRunning()) {
        if (QThread::currentThread() != m_thread)
            QMetaObject::invokeMethod(
                worker, [worker, &examEngines] { worker->shutdown(&examEngines); }, Qt::BlockingQueuedConnection);
        else
            worker->shutdown(&examEngines);
    }
    m_worker = nullptr;
    // The worker goes with its thread (deleted when the thread finishes);
    // it waits for nothing, so neither does this.
    m_thread->quit();
    if (QThread::currentThread() != m_thread)
        m_thread->wait();
    QMutexLocker modelLock(&m_modelMutex);
    m_dao.reset();
    m_pool.reset();
}

bool UploadManager::isShutDown() const
{
    QMutexLocker lock(&m_workerMutex);
    return !m_worker;
}

void UploadManager::afterSetWorkspace()
{
    QMutexLocker lock(&m_workerMutex);
    if (!m_worker)
        return;
    m_worker->setEngine(engine());
    m_worker->setWorkspace(rootDir(), QString());
    m_worker->start();
}

QSharedPointer<QStandardItemModel> UploadManager::uploadTaskModel()
{
    QMutexLocker lock(&m_modelMutex);
    if (!m_model) {
        auto model = QSharedPointer<QStandardItemModel>::create();
        model->setColumnCount(13);
        model->moveToThread(thread());
        if (m_dao)
            UploadModelUpdator::reloadAll(model, m_dao);
        m_model = model;
    }
    return m_model;
}

void UploadManager::invokeBlocking(const char *slot, const QString &task)
{
    QMutexLocker lock(&m_workerMutex);
    if (!m_worker)
        return;
    if (QThread::currentThread() == m_thread) {
        // Never on the worker's own thread: a blocking call would deadlock.
        QMetaObject::invokeMethod(m_worker, slot, Qt::DirectConnection, Q_ARG(QString, task));
        return;
    }
    QMetaObject::invokeMethod(m_worker, slot, Qt::BlockingQueuedConnection, Q_ARG(QString, task));
}

bool UploadManager::makeTasksOfCommit(EngineDao &workspace, const QSqlDatabase &workspaceDb, ExamDao &exam,
                                      const QSqlDatabase &examDb, const QString &scanexam_id, int commitId,
                                      QList<QVariant> *made)
{
    std::vector<UPLOAD_TASK> groups, tasks;
    if (!exam.countExamUploadInfo(examDb, groups) || !workspace.findExamUploadTasks(workspaceDb, scanexam_id, tasks))
        return false;
    std::set<std::pair<int, int>> existing;
    for (const UPLOAD_TASK &t : tasks)
        existing.insert({t.batch_id, t.commit_id});
    QVector<QList<QVariant>> columns(7);
    QList<QVariant> ids;
    for (const UPLOAD_TASK &g : groups)
        if (g.commit_id == commitId && !existing.count({g.batch_id, g.commit_id}))
            ids.append(UploadManagerWorker::appendNewTask(columns, scanexam_id, g));
    if (!ids.isEmpty() && !workspace.insertUploadTask(workspaceDb, columns))
        return false;
    if (made)
        *made = ids;
    return true;
}

void UploadManager::pause(QString task) { invokeBlocking("pause", task); }
void UploadManager::resume(QString task) { invokeBlocking("resume", task); }
void UploadManager::cancel(QString task) { invokeBlocking("cancel", task); }
void UploadManager::remove(QString task) { invokeBlocking("remove", task); }

void UploadManager::recount(QString scanexam_id)
{
    QMutexLocker lock(&m_workerMutex);
    if (!m_worker)
        return;
    QMetaObject::invokeMethod(m_worker, "recount", Qt::QueuedConnection, Q_ARG(QString, scanexam_id));
}

} // namespace pm
