#include "batch/BatchExam.h"

#include "db/DBHelper.h"
#include "db/ExamDao.h"
#include "engine/Engine.h"
#include "engine/ExamEngine.h"
#include "result/IdAllocator.h"
#include "result/Parsers.h"
#include "template/SchemaLoader.h"

#include <QAbstractItemModel>
#include <QSqlDatabase>
#include <QStandardItemModel>


namespace pm {

BatchExam::~BatchExam() = default;

ExamEngineBatchExam::ExamEngineBatchExam(QSharedPointer<ExamEngine> engine)
    : m_engine(std::move(engine))
{
}

ExamEngineBatchExam::~ExamEngineBatchExam() = default;

QString ExamEngineBatchExam::scanExamId1() { return m_engine ? m_engine->scanExamId() : QString(); }

QSharedPointer<SchemaLoader> ExamEngineBatchExam::getSchemaLoader()
{
    return m_engine ? m_engine->getSchemaLoader() : nullptr;
}

QSharedPointer<ParserFactory> ExamEngineBatchExam::getParserFactory()
{
    // The exam's own factory: it is made anew once the exam's template or
    // students have been reloaded.
    return m_engine ? m_engine->getParserFactory() : nullptr;
}

QSharedPointer<PaperIdGenerator> ExamEngineBatchExam::GetPaperIdGenerator()
{
    return m_engine ? m_engine->GetPaperIdGenerator() : nullptr;
}

QSharedPointer<QStandardItemModel> ExamEngineBatchExam::examBatchModel()
{
    return m_engine ? m_engine->examBatchModel() : nullptr;
}

QSharedPointer<QStandardItemModel> ExamEngineBatchExam::exameSurfaceModel()
{
    return m_engine ? m_engine->exameSurfaceModel() : nullptr;
}

QSharedPointer<QAbstractItemModel> ExamEngineBatchExam::examPaperModel()
{
    return m_engine ? m_engine->examPaperModel() : nullptr;
}

void ExamEngineBatchExam::LoadBaseInfoAsyn()
{
    if (m_engine)
        m_engine->LoadBaseInfoAsyn();
}

int ExamEngineBatchExam::SchemaInfoLastRefreshStatus()
{
    // The loader answers an exam without template information with an empty
    // template; a template without pages cannot read any page. While the
    // exam engine is still loading from the server (the first open of an
    // exam), a template without pages is not judged yet.
    const QSharedPointer<SchemaLoader> loader = getSchemaLoader();
    const QSharedPointer<const SchemaBase> schema = loader ? loader->schema() : nullptr;
    if (schema && schema->pageCount > 0)
        return Loaded;
    return m_engine && m_engine->SchemaInfoLastRefreshStatus() == Loading ? Loading : Failed;
}

int ExamEngineBatchExam::baseInfoLastRefreshStatus()
{
    // Read before the students are counted: a load that ends in between is
    // then seen as loading, and asked again.
    const int engineStatus = m_engine ? m_engine->baseInfoLastRefreshStatus() : NotRequested;
    const int schema = SchemaInfoLastRefreshStatus();
    if (schema != Loaded)
        return schema;
    // Papers are matched to the exam's students: without any, every paper
    // would be "student not found". Students stored by an earlier load
    // serve while the server cannot be reached.
    int students = 0;
    const QSharedPointer<ExamDao> dao = m_engine ? m_engine->examDao() : nullptr;
    if (dao) {
        PM_DB_HELPER(helper, dao);
        QSqlDatabase db = helper.database();
        if (!dao->countStudentCount(db, students))
            students = 0;
    }
    if (students > 0)
        return Loaded;
    return engineStatus == Loading ? Loading : Failed;
}

int ExamEngineBatchExam::nextCommitId()
{
    // The workspace's one counter, shared with the uploads.
    const QSharedPointer<Engine> workspace = m_engine ? m_engine->engine() : nullptr;
    return workspace ? workspace->nextCommitId() : -1;
}

} // namespace pm
