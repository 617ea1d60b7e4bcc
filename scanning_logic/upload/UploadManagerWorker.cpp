#include "upload/UploadManagerWorker.h"

#include "db/DBHelper.h"
#include "db/EngineDao.h"
#include "db/ExamDao.h"
#include "db/ExamDbPoolManager.h"
#include "db/ModelUpdator.h"
#include "db/StoreFull.h"
#include "engine/Engine.h"
#include "engine/ExamEngine.h"
#include "result/ResultTotals.h"
#include "template/SchemaLoader.h"
#include "upload/UploadEngine.h"
#include "upload/UploadManager.h"
#include "upload/ResultUploadTask.h"
#include "upload/UploadQueries.h"

#include <QCoreApplication>
#include <QDebug>
#include <QMutex>
#include <QMutexLocker>
#include <QSqlQuery>
#include <QStandardItemModel>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <utility>
#include <map>
#include <set>

namespace pm {

namespace {
QString groupKey(int batch, int commit) { return QStringLiteral("%1_%2").arg(batch).arg(commit); }

// The upload pools of the workers shut down, while their uploads end, and
// whether the application's end waits for them.
QMutex g_leftMutex;
std::atomic_bool g_waitAtEnd{false};
QList<QWeakPointer<QThreadPool>> &poolsLeft()
{
    static QList<QWeakPointer<QThreadPool>> pools;
    return pools;
}
} // namespace

UploadManagerWorker::UploadManagerWorker(UploadManager *manager, QSharedPointer<EngineDao> dao,
                                         QSharedPointer<ExamDbPoolManager> pool, QObject *parent)
    : Service(parent), m_dao(std::move(dao)), m_timer(new QTimer(this)), m_pool(QSharedPointer<QThreadPool>::create()),
      m_examPool(std::move(pool)), m_abort(std::make_shared<std::atomic<bool>>(false)), m_manager(manager)
{
    m_timer->setInterval(kScheduleMs);
    connect(m_timer, &QTimer::timeout, this, &UploadManagerWorker::startNextTask);
    connect(this, &UploadManagerWorker::requestStart, this, &UploadManagerWorker::OnStarting, Qt::QueuedConnection);
    m_pool->setMaxThreadCount(kPoolThreads);
}

UploadManagerWorker::~UploadManagerWorker() { shutdown(); }

void UploadManagerWorker::shutdown(QList<QSharedPointer<ExamEngine>> *handBack)
{
    m_stopping = 1;
    m_running = 0;
    m_timer->stop();
    m_abort->store(true);
    if (handBack)
        for (const QSharedPointer<UploadEngine> &upload : qAsConst(m_engines))
            if (QSharedPointer<ExamEngine> exam = upload->examEngine())
                handBack->append(std::move(exam));
    // Engines first: they tell their uploads to give up, and what their
    // uploads still report reaches nobody.
    m_engines.clear();
    m_dao.reset();
    m_examPool.reset();
    // The uploads still on their way end soon, given up; their pool goes
    // once they have, on a thread that may wait for them. The program's end
    // waits for them (waitForUploadsLeft).
    if (QSharedPointer<QThreadPool> pool = std::move(m_pool)) {
        if (pool->activeThreadCount() == 0)
            return;
        {
            QMutexLocker lock(&g_leftMutex);
            // Waited for among the routines the application object runs
            // first when it goes (one made during those runs in their next
            // round), while events are still delivered.
            if (!g_waitAtEnd.exchange(true))
                qAddPostRoutine(&UploadManagerWorker::waitForUploadsLeft);
            QList<QWeakPointer<QThreadPool>> &left = poolsLeft();
            left.erase(std::remove_if(left.begin(), left.end(), [](const QWeakPointer<QThreadPool> &p) {
                           return p.isNull();
                       }),
                       left.end());
            left.append(pool);
        }
        QThreadPool::globalInstance()->start([pool]() mutable {
            pool->waitForDone();
            pool.reset();
        });
    }
}

void UploadManagerWorker::waitForUploadsLeft()
{
    QList<QSharedPointer<QThreadPool>> pools;
    {
        QMutexLocker lock(&g_leftMutex);
        g_waitAtEnd = false;
        for (const QWeakPointer<QThreadPool> &weak : qAsConst(poolsLeft()))
            if (QSharedPointer<QThreadPool> pool = weak.toStrongRef())
                pools.append(pool);
        poolsLeft().clear();
    }
    for (const QSharedPointer<QThreadPool> &pool : qAsConst(pools))
        pool->waitForDone();
}

void UploadManagerWorker::start()
{
    m_running = 1;
    m_stopping = 0;
    emit requestStart();
}

void UploadManagerWorker::stop()
{
    m_stopping = 1;
    const auto engines = m_engines.values();
    for (const QSharedPointer<UploadEngine> &engine : engines)
        engine->stop();
    // With nothing running there is nothing to wait for: the worker has come
    // to rest at once.
    if (m_engines.isEmpty())
        OnStoping();
}

bool UploadManagerWorker::isRunning() { return m_running != 0; }

int UploadManagerWorker::uploadQuota() const { return quotaFor(static_cast<int>(m_engines.size())); }

int UploadManagerWorker::resultUploadQuota() const { return uploadQuota(); }

void UploadManagerWorker::refreshRows(const QList<QVariant> &ids)
{
    if (!m_manager || !m_dao || ids.isEmpty())
        return;
    UploadModelUpdator::reloadRecords(m_manager->uploadTaskModel(), m_dao, ids);
}

void UploadManagerWorker::OnStarting()
{
    QList<QVariant> reset;
    if (m_dao) {
        PM_DB_HELPER(helper, m_dao);
        helper.beginTransction();
        std::vector<UPLOAD_TASK> running;
        m_dao->findUploadTaskByStatus(helper.database(), 1, running);
        QList<QVariant> zeros;
        for (const UPLOAD_TASK &t : running) {
            reset.append(t.upload_task_id);
            zeros.append(0);
        }
        if (!reset.isEmpty())
            m_dao->updateTaskStatusById(helper.database(), zeros, reset);
        m_dao->resetTaskLastRunTime(helper.database());
        helper.commit();
    }
    refreshRows(reset);
    // A task is counted after its papers were committed: papers committed
    // just before the program died may have none. Every exam that has a
    // database is counted again, so that no committed paper is left out of
    // the uploads. Its paper counts are taken again too: a program that died
    // right after a change (a whole batch deleted or submitted) left the
    // counts of before it, which the scan section's exception badge shows.
    if (m_dao && m_examPool) {
        std::vector<SCAN_EXAM> exams;
        {
            PM_DB_HELPER(helper, m_dao);
            m_dao->findAllScanExamOrderByExamCourse(helper.database(), exams);
        }
        for (const SCAN_EXAM &exam : exams)
            if (m_examPool->hasExamDb(exam.scanexam_id)) {
                recount(exam.scanexam_id);
                recountExamTotals(exam.scanexam_id);
            }
        // A task cancelled or removed while its engine still waited for
        // answers (the program ended first) keeps papers it did not send:
        // they go back now, as the cancel or removal asked.
        std::vector<UPLOAD_TASK> ended;
        {
            PM_DB_HELPER(helper, m_dao);
            m_dao->findUploadTaskByStatus(helper.database(), 16, ended);
            m_dao->findUploadTaskByStatus(helper.database(), 32, ended);
        }
        for (const UPLOAD_TASK &t : ended)
            if (t.upload_count < t.total_count)
                recall(t.upload_task_id);
    }
    QTimer::singleShot(1, this, &UploadManagerWorker::startNextTask);
    m_timer->start();
}

bool UploadManagerWorker::settleStopped()
{
    if (m_unsettled.isEmpty())
        return true;
    {
        PM_DB_HELPER(helper, m_dao);
        helper.beginTransction();
        for (auto it = m_unsettled.cbegin(); it != m_unsettled.cend(); ++it)
            m_dao->updateTaskStatus(helper.database(), it.value(), it.key(), 1);
        if (!helper.commit())
            return false;
    }
    const QStringList tasks = m_unsettled.keys();
    m_unsettled.clear();
    for (const QString &task : tasks)
        recountTask(task);
    return true;
}

void UploadManagerWorker::putBack(const QString &taskId, int currentState)
{
    PM_DB_HELPER(helper, m_dao);
    helper.beginTransction();
    // Unfinished, stamped now: picked again no sooner than 30 s from now.
    m_dao->updateTaskStatus(helper.database(), 8, taskId, currentState);
    helper.commit();
}

void UploadManagerWorker::retryRecalls()
{
    const QSet<QString> tasks = std::exchange(m_recallWhenWritable, {});
    for (const QString &task : tasks)
        recall(task);
}

void UploadManagerWorker::retryRecounts()
{
    const QSet<QString> exams = std::exchange(m_recountWhenWritable, {});
    for (const QString &exam : exams)
        recount(exam);
}

void UploadManagerWorker::startNextTask()
{
    if (m_stopping || !m_dao)
        return;
    // Task lists and take-backs a full disk held back are tried again first:
    // the tasks of submitted papers are made before a task is picked.
    retryRecounts();
    retryRecalls();
    if (m_engines.size() >= kMaxEngines)
        return;
    // While the workspace database takes no write (a full disk) no task can
    // be marked running: the next turn of the scheduler tries again.
    if (!settleStopped())
        return;

    PM_DB_HELPER(helper, m_dao);
    helper.beginTransction();
    std::unique_ptr<UPLOAD_TASK> task;
    int pickedState = 0;
    m_dao->findOneByStatus(helper.database(), 0, task);
    if (!task) {
        pickedState = 8;
        m_dao->findOneByStatus(helper.database(), 8, task);
    }
    if (!task) {
        helper.commit();
        helper.unlock();
        return;
    }
    qDebug("UploadManagerWorker::startNextTask3  upload_task_id:%s", task->upload_task_id.toUtf8().constData());

    const QSharedPointer<ExamDao> examDao = m_examPool ? m_examPool->getExamDao(task->scanexam_id) : nullptr;
    const QSharedPointer<Engine> owner = engine();
    const QSharedPointer<ExamEngine> examEngine = owner ? owner->examEngine(task->scanexam_id) : nullptr;
    const QSharedPointer<SchemaLoader> loader = examEngine ? examEngine->getSchemaLoader() : nullptr;
    const QSharedPointer<const SchemaBase> schema = loader ? loader->schema() : nullptr;
    if (!examDao || !examEngine || !schema) {
        qWarning("UploadManagerWorker::startNextTask task %s cannot start: %s", task->upload_task_id.toUtf8().constData(),
                 !examDao ? "no exam database" : !examEngine ? "no exam engine" : "no template");
        putBack(task->upload_task_id, pickedState);
        const bool written = helper.commit();
        helper.unlock();
        if (!written)
            return;
        refreshRows({task->upload_task_id});
        QTimer::singleShot(1, this, &UploadManagerWorker::startNextTask);
        return;
    }

    // The task is marked running before its engine is made: when that
    // cannot be written (a full disk) no engine starts, and the task, still
    // waiting, is not picked again until the next turn of the scheduler.
    m_dao->updateOneTaskStatusById(helper.database(), task->upload_task_id, 1);
    const bool written = helper.commit();
    helper.unlock();
    if (!written)
        return;

    QSharedPointer<UploadEngine> upload;
    if (schema->kind == 0)
        upload = QSharedPointer<NorvelUploadEngine>::create(task->upload_task_id, task->commit_id, examDao, this, m_pool);
    else
        upload = QSharedPointer<ThirdCardUploadEngine>::create(task->upload_task_id, task->commit_id, examDao, this,
                                                               m_pool);
    upload->setWorkspace(rootDir(), QString());
    upload->setTask(task->exam_id, task->course_id, examEngine);
    m_engines.insert(task->upload_task_id, upload);
    connect(upload.data(), &UploadEngine::completed, this, &UploadManagerWorker::recountTask);
    connect(upload.data(), &UploadEngine::progressChanged, this, &UploadManagerWorker::onProgressChanged);
    connect(upload.data(), &Service::stoped, this, &UploadManagerWorker::onTaskStoped);
    connect(upload.data(), &UploadEngine::resultRefused, this, &UploadManagerWorker::resultRefused);
    connect(upload.data(), &UploadEngine::uploadEnded, this, &UploadManagerWorker::uploadEnded);
    connect(upload.data(), &UploadEngine::resultHeldUnknown, this, &UploadManagerWorker::resultHeldUnknown);
    connect(upload.data(), &UploadEngine::resultWithoutStudent, this, &UploadManagerWorker::resultWithoutStudent);
    QTimer::singleShot(1, upload.data(), &UploadEngine::start);
    refreshRows({task->upload_task_id});
    if (m_engines.size() < kMaxEngines)
        QTimer::singleShot(1, this, &UploadManagerWorker::startNextTask);
}

void UploadManagerWorker::onProgressChanged(QString upload_task_id, int total, int count)
{
    if (!m_dao)
        return;
    {
        PM_DB_HELPER(helper, m_dao);
        helper.beginTransction();
        m_dao->updateUploadTask(helper.database(), upload_task_id, total, count);
        helper.commit();
    }
    refreshRows({upload_task_id});
}

void UploadManagerWorker::onTaskStoped()
{
    auto *sender = qobject_cast<UploadEngine *>(QObject::sender());
    if (!sender)
        return;
    const QString taskId = sender->uploadTaskId();
    int total = 0, uploaded = 0;
    const bool counted = sender->countProgress(total, uploaded);
    const int state = counted && uploaded == total ? 4 : 8;
    if (m_dao) {
        PM_DB_HELPER(helper, m_dao);
        helper.beginTransction();
        m_dao->updateTaskStatus(helper.database(), state, taskId, 1);
        // Not written (a full disk): the task would stay marked running
        // with no engine; it gets its state once the database takes writes.
        if (!helper.commit())
            m_unsettled.insert(taskId, state);
        helper.unlock();
    }
    refreshRows({taskId});
    recountTask(taskId);

    // The engine is still inside its own stoped() emission: it is released
    // from the event loop, after that emission has returned.
    QSharedPointer<UploadEngine> keep = m_engines.take(taskId);
    if (keep)
        QMetaObject::invokeMethod(this, [keep]() mutable { keep.reset(); }, Qt::QueuedConnection);
    // A task cancelled or removed while it ran: what it did not send goes back.
    if (m_recallWhenStopped.remove(taskId))
        recall(taskId);

    if (!m_stopping)
        startNextTask();
    else if (m_engines.isEmpty())
        OnStoping();
}

void UploadManagerWorker::recountTask(QString upload_task_id)
{
    if (!m_dao)
        return;
    {
        PM_DB_HELPER(helper, m_dao);
        helper.beginTransction();
        std::unique_ptr<UPLOAD_TASK> task;
        m_dao->findUploadTaskById(helper.database(), upload_task_id, task);
        if (task) {
            const QSharedPointer<ExamDao> examDao = m_examPool ? m_examPool->getExamDao(task->scanexam_id) : nullptr;
            if (examDao) {
                PM_DB_HELPER(examHelper, examDao);
                std::unique_ptr<UPLOAD_TASK> count;
                if (examDao->countExamUploadInfo(examHelper.database(), task->commit_id, task->batch_id, count)) {
                    const int total = count ? count->total_count : 0;
                    const int uploaded = count ? count->upload_count : 0;
                    int state = task->status;
                    if (total == 0)
                        state = 32;
                    else if (uploaded < total && task->status == 4)
                        state = 0;
                    m_dao->updateUploadTask(helper.database(), upload_task_id, total, uploaded, state);
                }
            }
        }
        helper.commit();
    }
    refreshRows({upload_task_id});
}

void UploadManagerWorker::pause(QString task)
{
    if (!m_dao)
        return;
    {
        PM_DB_HELPER(helper, m_dao);
        helper.beginTransction();
        m_dao->updateUploadTaskStatus(helper.database(), 2, task);
        if (const QSharedPointer<UploadEngine> engine = m_engines.value(task))
            engine->stop();
        helper.commit();
    }
    refreshRows({task});
}

void UploadManagerWorker::resume(QString task)
{
    if (!m_dao)
        return;
    {
        PM_DB_HELPER(helper, m_dao);
        helper.beginTransction();
        m_dao->updateUploadTaskStatus(helper.database(), 0, task);
        helper.commit();
    }
    refreshRows({task});
}

void UploadManagerWorker::setTaskStateAndRecount(const QString &task, int state)
{
    if (m_dao) {
        PM_DB_HELPER(helper, m_dao);
        helper.beginTransction();
        m_dao->updateUploadTaskStatus(helper.database(), state, task);
        helper.commit();
    }
    if (const QSharedPointer<UploadEngine> engine = m_engines.value(task)) {
        // The papers not sent go back now; a paper whose post is on its way
        // waits for the platform's answer (the engine records it), and what
        // the platform did not take goes back once the engine has stopped.
        engine->stop();
        m_recallWhenStopped.insert(task);
    }
    recall(task);
}

void UploadManagerWorker::cancel(QString task) { setTaskStateAndRecount(task, 16); }

void UploadManagerWorker::remove(QString task) { setTaskStateAndRecount(task, 32); }

void UploadManagerWorker::recountExamTotals(const QString &scanexam_id)
{
    const QSharedPointer<ExamDao> examDao = m_examPool ? m_examPool->getExamDao(scanexam_id) : nullptr;
    if (!examDao)
        return;
    // Counted under the exam's lock, so that these counts take their place
    // among those of the changes made meanwhile; the workspace engine stores
    // them on its own thread.
    PM_DB_HELPER(helper, examDao);
    if (!updateExamTotals(examDao, engine(), scanexam_id, helper.database()))
        qWarning("UploadManagerWorker: the papers of %s could not be counted", scanexam_id.toUtf8().constData());
}

void UploadManagerWorker::recount(QString scanexam_id)
{
    if (!m_dao || !m_manager)
        return;
    m_manager->uploadTaskModel();
    const QSharedPointer<ExamDao> examDao = m_examPool ? m_examPool->getExamDao(scanexam_id) : nullptr;
    if (!examDao)
        return;
    withdrawChangedSubmissions(scanexam_id, examDao);

    QList<QVariant> touched;
    {
        PM_DB_HELPER(helper, m_dao);
        helper.beginTransction();
        std::vector<UPLOAD_TASK> existingRows;
        const bool tasksRead = m_dao->findExamUploadTasks(helper.database(), scanexam_id, existingRows);

        PM_DB_HELPER(examHelper, examDao);
        std::vector<UPLOAD_TASK> countedRows;
        const bool counted = examDao->countExamUploadInfo(examHelper.database(), countedRows);
        // A failed read would make every group look new (rows inserted twice)
        // or every task look stale (rows deleted): write nothing then.
        if (!tasksRead || !counted) {
            qWarning("UploadManagerWorker::recount %s: a read failed, the task list is left as it was",
                     scanexam_id.toUtf8().constData());
            helper.rollback();
            return;
        }

        std::map<QString, UPLOAD_TASK> existing, groups;
        for (const UPLOAD_TASK &t : existingRows)
            existing[groupKey(t.batch_id, t.commit_id)] = t;
        // Surfaces without a commit have nothing an upload could send: no
        // task is made for them, and one made so before goes as stale.
        for (const UPLOAD_TASK &g : countedRows)
            if (g.commit_id > 0)
                groups[groupKey(g.batch_id, g.commit_id)] = g;
        for (const auto &entry : existing)
            if (entry.second.commit_id <= 0)
                qWarning().noquote() << QStringLiteral("上传任务 %1 没有提交编号，没有可上传的内容，已删除")
                                            .arg(entry.second.upload_task_id);

        QList<QVariant> staleIds, newIds;
        QVector<QList<QVariant>> insertColumns(7);
        QList<QVariant> updTotals, updUploads, updStatus, updIds;
        for (const auto &entry : existing) {
            const auto group = groups.find(entry.first);
            if (group == groups.end()) {
                staleIds.append(entry.second.upload_task_id);
                continue;
            }
            int status = entry.second.status;
            if (status == 4 && group->second.upload_count < group->second.total_count)
                status = 0;
            updTotals.append(group->second.total_count);
            updUploads.append(group->second.upload_count);
            updStatus.append(status);
            updIds.append(entry.second.upload_task_id);
        }
        for (const auto &entry : groups)
            if (!existing.count(entry.first))
                newIds.append(appendNewTask(insertColumns, scanexam_id, entry.second));
        m_dao->deleteUploadTask(helper.database(), staleIds);
        m_dao->insertUploadTask(helper.database(), insertColumns);
        m_dao->updateUploadTask(helper.database(), updTotals, updUploads, updStatus, updIds);
        if (!helper.commit()) {
            // Not stored (a full disk): the tasks of papers submitted
            // meanwhile would wait for the next start. The recount is done
            // again at the scheduler's turns until it is stored.
            if (!m_recountWhenWritable.contains(scanexam_id))
                qWarning("UploadManagerWorker::recount %s: the task list was not stored; it is counted again once "
                         "the workspace database takes writes",
                         scanexam_id.toUtf8().constData());
            m_recountWhenWritable.insert(scanexam_id);
            return;
        }
        m_recountWhenWritable.remove(scanexam_id);
        touched = staleIds + newIds + updIds;
    }
    refreshRows(touched);
}

QString UploadManagerWorker::appendNewTask(QVector<QList<QVariant>> &columns, const QString &scanexam_id,
                                           const UPLOAD_TASK &group)
{
    const QString id = scanexam_id + QLatin1Char('_') + QString::number(group.commit_id);
    columns[0].append(id);
    columns[1].append(scanexam_id);
    columns[2].append(group.batch_id);
    columns[3].append(group.commit_id);
    columns[4].append(0);
    columns[5].append(group.upload_count);
    columns[6].append(group.total_count);
    return id;
}

void UploadManagerWorker::withdrawChangedSubmissions(const QString &scanexam_id,
                                                     const QSharedPointer<ExamDao> &examDao)
{
    QList<QVariant> surfaceIds;
    std::vector<int> changed;
    std::set<int> batches;
    std::set<int> papers;
    {
        PM_DB_HELPER(helper, examDao);
        const QSqlDatabase db = helper.database();
        QSqlQuery q(db);
        // Every active surface of such a paper: the paper goes back whole.
        // A paper submitted as it is has all its active pages marked
        // submitted under one commit, and its result is posted for all of
        // them at once.
        if (!q.exec(QStringLiteral("select surface_id, surface_status, batch_no, paper_id from student_surface where "
                                   "(surface_status&%1)=0 and paper_id in (select paper_id from student_surface "
                                   "where paper_id>0 and (surface_status&%1)=0 group by paper_id having "
                                   "sum((surface_status&%2)!=0)>0 and (sum((surface_status&%2)=0)>0 or "
                                   "sum(ifnull(commit_id,0)<=0)>0 or count(distinct ifnull(commit_id,0))>1 or "
                                   "(sum(paper_upload_status=2)>0 and sum(paper_upload_status!=2)>0))) "
                                   "order by surface_id")
                        .arg(ExamDao::kNotUploadedMask)
                        .arg(ExamDao::kCommitted))) {
            qWarning().noquote() << QStringLiteral("%1: cannot look for papers marked submitted that were changed")
                                        .arg(scanexam_id);
            return;
        }
        QVector<QList<QVariant>> columns(4);
        while (q.next()) {
            columns[0].append(QVariant(QVariant::Int)); // commit_id NULL
            columns[1].append(q.value(1).toInt() & ~ExamDao::kCommitted);
            columns[2].append(0);
            columns[3].append(q.value(0));
            surfaceIds.append(q.value(0));
            batches.insert(q.value(2).toInt());
            papers.insert(q.value(3).toInt());
        }
        if (surfaceIds.isEmpty())
            return;
        helper.beginTransction();
        if (!examDao->updateSurfaceStatus(db, columns)) {
            helper.rollback();
            return;
        }
        updateDuplicateFlags(examDao, db, changed);
        updateBatchTotals(examDao, db, batches);
        updateExamTotals(examDao, engine(), scanexam_id, db);
        helper.commit();
        helper.unlock();
    }
    QStringList paperIds;
    for (int paper : papers)
        paperIds << QString::number(paper);
    qWarning().noquote() << QStringLiteral("%1: 试卷 %2 标记为已提交，但其页面与提交时不符，无法按提交上传；其提交已撤回，需重新提交")
                                .arg(scanexam_id, paperIds.join(QStringLiteral(", ")));
    QList<QVariant> batchIds;
    for (int b : batches)
        batchIds.append(b);
    refreshExamModels(scanexam_id, examDao, surfaceIds, changed, batchIds);
}

void UploadManagerWorker::refreshExamModels(const QString &scanexam_id, const QSharedPointer<ExamDao> &examDao,
                                            QList<QVariant> surfaceIds, const std::vector<int> &changed,
                                            const QList<QVariant> &batchIds)
{
    const QSharedPointer<Engine> owner = engine();
    const QSharedPointer<ExamEngine> examEngine = owner ? owner->examEngine(scanexam_id) : nullptr;
    if (!examEngine)
        return;
    for (int id : changed)
        surfaceIds.append(id);
    SurfaceModelUpdator::reloadRecords(examEngine->exameSurfaceModel(), examDao, surfaceIds);
    BatchModelUpdator::reloadRecords(examEngine->examBatchModel(), examDao, batchIds);
}

void UploadManagerWorker::recall(QString task)
{
    if (!m_dao)
        return;
    std::unique_ptr<UPLOAD_TASK> row;
    {
        PM_DB_HELPER(helper, m_dao);
        helper.beginTransction();
        m_dao->findUploadTaskById(helper.database(), task, row);
        helper.commit();
        helper.unlock();
    }
    if (!row)
        return;
    const QString examKey = row->exam_id + QLatin1Char('_') + row->course_id;
    const QSharedPointer<ExamDao> examDao = m_examPool ? m_examPool->getExamDao(examKey) : nullptr;
    if (!examDao)
        return;

    // A result that was sent may be on the platform: on its way when its
    // engine ended (the program died, say), or no answer came in time. The
    // platform is asked first, as at a start (one it refused is not asked
    // about: it goes back). While the engine runs, those wait until it has
    // stopped (it records the answers on their way itself).
    std::vector<upload::PaperInFlight> inFlight;
    if (!m_engines.contains(task)) {
        PM_DB_HELPER(helper, examDao);
        upload::findPapersPosted(helper.database(), row->commit_id, inFlight);
    }
    if (inFlight.empty() || !m_pool) {
        withdrawUnsent(task, *row, examDao);
        return;
    }
    std::vector<ResultHeldCheck::Paper> papers;
    for (const upload::PaperInFlight &p : inFlight) {
        ResultHeldCheck::Paper paper{p.paperId, p.examineeID, p.norvelID, QStringList(), p.refused,
                                     p.submittedBefore};
        for (const QString &remote : p.remotePaths)
            paper.objectNames << upload::objectNameIn(rootDir(), remote);
        papers.push_back(paper);
    }
    auto *check = new ResultHeldCheck(row->course_id, std::move(papers));
    check->setAbortFlag(m_abort);
    const int commitId = row->commit_id;
    connect(check, &ResultHeldCheck::checked, this,
            [this, examDao, examKey, commitId](int paperId, QString examineeID, QString norvelID, int verdict,
                                               const QString &) {
                {
                    PM_DB_HELPER(helper, examDao);
                    helper.beginTransction();
                    for (int sent : {1, 3}) {
                        if (verdict == ResultHeldCheck::Held)
                            upload::recordAccepted(*examDao, helper.database(), commitId, paperId, examineeID, sent);
                        else if (verdict == ResultHeldCheck::NotHeld)
                            examDao->updatePaperUploadStatus(helper.database(), commitId, paperId, sent, 0);
                    }
                    // Unknown: the platform could not be asked; the paper
                    // stays submitted, asked about again later.
                    helper.commit();
                }
                const QSharedPointer<Engine> owner = engine();
                const QSharedPointer<ExamEngine> exam = owner ? owner->examEngine(examKey) : nullptr;
                if (verdict == ResultHeldCheck::Held && exam)
                    StudentModelUpdator::reloadRecords(exam->studentModel(), examDao, QList<QVariant>{norvelID});
            });
    const UPLOAD_TASK settled = *row;
    connect(check, &ResultHeldCheck::done, this,
            [this, task, settled, examDao] { withdrawUnsent(task, settled, examDao); });
    m_pool->start(check, 0);
}

void UploadManagerWorker::withdrawUnsent(const QString &task, const UPLOAD_TASK &row,
                                         const QSharedPointer<ExamDao> &examDao)
{
    const QString examKey = row.exam_id + QLatin1Char('_') + row.course_id;
    QList<QVariant> surfaceIds;
    std::vector<int> changed;
    QVector<WithdrawnPaper> papers;
    {
        PM_DB_HELPER(helper, examDao);
        const QSqlDatabase db = helper.database();
        helper.beginTransction();
        std::vector<STUDENT_SURFACE> unuploaded;
        examDao->findUnuploadSurfaces(db, row.commit_id, unuploaded);
        // Only papers never sent go back: one whose result was sent and
        // not settled with the platform (on its way, no answer, or the
        // platform could not be asked) stays submitted, as it may be there.
        std::set<int> mayBeHeld;
        for (const STUDENT_SURFACE &s : unuploaded)
            if (s.paper_upload_status != 0 && s.paper_id > 0)
                mayBeHeld.insert(s.paper_id);
        QVector<QList<QVariant>> columns(4);
        std::set<int> batches{row.batch_id};
        std::vector<SURFACE_SUBMISSION> records;
        std::map<int, QString> taken;
        for (const STUDENT_SURFACE &s : unuploaded) {
            if (mayBeHeld.count(s.paper_id))
                continue;
            columns[0].append(QVariant(QVariant::Int)); // commit_id NULL
            columns[1].append(s.surface_status & ~ExamDao::kCommitted);
            columns[2].append(0);
            columns[3].append(s.surface_id);
            surfaceIds.append(s.surface_id);
            if (s.batch_no > 0)
                batches.insert(s.batch_no);
            if (s.paper_id > 0 && (s.surface_status & ExamDao::kCommitted)) {
                SURFACE_SUBMISSION record;
                record.surface_id = s.surface_id;
                record.commit_id = s.commit_id;
                record.paper_id = s.paper_id;
                record.student_id = s.student_id;
                records.push_back(record);
                QString &student = taken[s.paper_id];
                if (student.isEmpty())
                    student = s.student_id;
            }
        }
        bool written = true;
        if (!surfaceIds.isEmpty())
            written = examDao->updateSurfaceStatus(db, columns) && examDao->recordSubmissions(db, records);
        if (written) {
            updateDuplicateFlags(examDao, db, changed);
            // Every batch the withdrawn surfaces came from is recounted, not
            // only the task's own.
            updateBatchTotals(examDao, db, batches);
            updateExamTotals(examDao, engine(), examKey, db);
            written = helper.commit();
        } else {
            helper.rollback();
        }
        helper.unlock();
        if (!written) {
            // Nothing was taken back (a full disk): the papers are still
            // submitted, and nobody is told otherwise. The take-back is
            // tried again at the scheduler's turns until it is stored.
            m_recallWhenWritable.insert(task);
            if (!m_toldNotTakenBack.contains(task)) {
                m_toldNotTakenBack.insert(task);
                const QString database = examDao->name();
                const QString error = StoreFull::instance()->errorOf(database);
                qWarning().noquote()
                    << QStringLiteral("上传任务%1停止：未上传试卷的提交没有撤回（%2 无法写入%3），可以写入后再撤回")
                           .arg(task, database, error.isEmpty() ? QString() : QStringLiteral("：") + error);
                if (m_manager)
                    emit m_manager->submissionsNotTakenBack(examKey, database, error);
            }
            recountTask(task);
            return;
        }
        m_toldNotTakenBack.remove(task);
        for (const auto &paper : taken) {
            WithdrawnPaper p;
            p.paperId = paper.first;
            p.student = paper.second;
            p.submittedFor = paper.second;
            papers.append(p);
        }
    }
    refreshExamModels(examKey, examDao, surfaceIds, changed, {row.batch_id});
    recountTask(task);
    // The papers whose submission this took back are told to the window.
    if (!papers.isEmpty() && m_manager) {
        QStringList ids;
        for (const WithdrawnPaper &p : qAsConst(papers))
            ids << QString::number(p.paperId);
        qWarning().noquote() << QStringLiteral("上传任务%1停止：未上传的试卷 %2 的提交已撤回，需重新提交")
                                    .arg(task, ids.join(QStringLiteral(", ")));
        emit m_manager->submissionsTakenBack(examKey, papers);
    }
}

void UploadManagerWorker::OnStoping()
{
    m_timer->stop();
    emit stoped();
}

} // namespace pm
