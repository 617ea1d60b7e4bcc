/*
 * Keeps the engine of the current workspace in one shared pointer and gives the scan pages access
 * to what hangs from it. setWorkspaceEngine replaces it; the functions that need it take their own
 * copy through workspaceEngine first and work on that. Without an engine they return null pointers
 * or do nothing, so callers must check what they get.
 */
#include "ScanEngineAccess.h"

#include "db/DBHelper.h"
#include "db/EngineDao.h"
#include "db/ExamDao.h"
#include "engine/Engine.h"
#include "engine/ExamEngine.h"
#include "upload/UploadManager.h"

#include <QMutex>
#include <QMutexLocker>
#include <QStandardItemModel>

namespace scanengine {

namespace {

// Guards the pointer g_engine alone, not the calls made on the engine it points to.
QMutex g_mutex;
QSharedPointer<pm::Engine> g_engine;

// Storing the value under the edit role keeps its type, so numbers sort as numbers. The item
// belongs to nobody until it is added to a model.
QStandardItem *cell(const QVariant &value)
{
    auto *item = new QStandardItem;
    item->setData(value, Qt::EditRole);
    return item;
}

} // namespace

void setWorkspaceEngine(const QSharedPointer<pm::Engine> &engine)
{
    QMutexLocker lock(&g_mutex);
    g_engine = engine;
}

// Returns a copy, which keeps the engine alive for the caller even if another is set meanwhile.
QSharedPointer<pm::Engine> workspaceEngine()
{
    QMutexLocker lock(&g_mutex);
    return g_engine;
}

// Builds a two-level tree: one top row per exam, with its subjects as child rows. Three records,
// two of exam A and one of B, give two top rows with two and one children. No engine gives a null
// model, a failed query an empty one.
QSharedPointer<QAbstractItemModel> examModel()
{
    const QSharedPointer<pm::Engine> engine = workspaceEngine();
    if (!engine || !engine->engineDao())
        return {};
    const QSharedPointer<pm::EngineDao> dao = engine->engineDao();
    std::vector<pm::SCAN_EXAM> rows;
    {
        // The helper's scope ends with this block, before the model is built.
        PM_DB_HELPER(helper, dao);
        if (!dao->findAllScanExamOrderByExamCourse(helper.database(), rows))
            rows.clear();
    }
    auto model = QSharedPointer<QStandardItemModel>::create(0, 11);
    // Finds the top row of an exam already met, so records of one exam need not be adjacent. The
    // model owns the items.
    QMap<QString, QStandardItem *> exams;
    for (const pm::SCAN_EXAM &row : rows) {
        QStandardItem *exam = exams.value(row.exam_id);
        if (!exam) {
            exam = cell(row.exam_id);
            model->appendRow({exam, cell(row.exam_name)});
            exams.insert(row.exam_id, exam);
        }
        // Readers find these fields by column number, from exam_id at 0 to create_time at 10, so
        // the order must not change.
        exam->appendRow({cell(row.exam_id), cell(row.exam_name), cell(row.scanexam_id), cell(row.course_id),
                         cell(row.course_name), cell(row.course_code), cell(row.exam_workspace),
                         cell(row.scanexam_status), cell(row.commit_count), cell(row.last_time),
                         cell(row.create_time)});
    }
    return model;
}

QSharedPointer<pm::UploadManager> uploadManager()
{
    const QSharedPointer<pm::Engine> engine = workspaceEngine();
    return engine ? engine->uploadManager() : QSharedPointer<pm::UploadManager>();
}

QSharedPointer<pm::ExamEngine> examEngine(const QString &scanExamId)
{
    const QSharedPointer<pm::Engine> engine = workspaceEngine();
    return engine ? engine->examEngine(scanExamId) : QSharedPointer<pm::ExamEngine>();
}

// Remembers nothing in memory: the exam is marked as last used by updating its time in the
// database.
void setLastExamEngine(const QString &scanExamId)
{
    const QSharedPointer<pm::Engine> engine = workspaceEngine();
    if (!engine || !engine->engineDao() || scanExamId.isEmpty())
        return;
    const QSharedPointer<pm::EngineDao> dao = engine->engineDao();
    PM_DB_HELPER(helper, dao);
    dao->updateScanExamLastTime(helper.database(), scanExamId);
}

QString scanExamId(const QSharedPointer<pm::ExamEngine> &exam)
{
    return exam ? exam->scanExamId() : QString();
}

// Without an exam the answer is 0, as in examRoomArrangement.
int studentIdType(const QSharedPointer<pm::ExamEngine> &exam)
{
    return exam ? exam->GetStudentIdType() : 0;
}

int examRoomArrangement(const QSharedPointer<pm::ExamEngine> &exam)
{
    return exam ? exam->GetExamRoomArrangement() : 0;
}

} // namespace scanengine
