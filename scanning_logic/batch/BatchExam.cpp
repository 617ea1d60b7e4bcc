#include "batch/BatchExam.h"

#include "db/DBHelper.h"
#include "db/EngineDao.h"
#include "engine/Engine.h"
#include "engine/ExamEngine.h"
#include "result/IdAllocator.h"
#include "result/Parsers.h"
#include "template/SchemaLoader.h"

#include <QAbstractItemModel>
#include <QMutex>
#include <QStandardItemModel>

#include <algorithm>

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
    if (!m_parsers)
        m_parsers = QSharedPointer<DelaySchemaByDbParserFactory>::create(getSchemaLoader());
    return m_parsers;
}

QSharedPointer<PaperIdGenerator> ExamEngineBatchExam::GetPaperIdGenerator()
{
    if (!m_paperIds && m_engine)
        m_paperIds = QSharedPointer<DefaultPaperIdGenerator>::create(m_engine->examDao());
    return m_paperIds;
}

QSharedPointer<QStandardItemModel> ExamEngineBatchExam::examBatchModel()
{
    return m_engine ? m_engine->examBatchModel() : nullptr;
}

QSharedPointer<QStandardItemModel> ExamEngineBatchExam::exameSurfaceModel()
{
    return m_engine ? m_engine->exameSurfaceModel() : nullptr;
}

QSharedPointer<QAbstractItemModel> ExamEngineBatchExam::examPaperModel() { return nullptr; }

void ExamEngineBatchExam::LoadBaseInfoAsyn() {}

int ExamEngineBatchExam::SchemaInfoLastRefreshStatus()
{
    // The loader answers an exam without template information with an empty
    // template; a template without pages cannot read any page.
    const QSharedPointer<SchemaLoader> loader = getSchemaLoader();
    const QSharedPointer<const SchemaBase> schema = loader ? loader->schema() : nullptr;
    return schema && schema->pageCount > 0 ? Loaded : Failed;
}

int ExamEngineBatchExam::baseInfoLastRefreshStatus() { return SchemaInfoLastRefreshStatus(); }

int ExamEngineBatchExam::nextCommitId()
{
    static QMutex mutex;
    static int last = 10000;
    const QSharedPointer<Engine> workspace = m_engine ? m_engine->engine() : nullptr;
    const QSharedPointer<EngineDao> dao = workspace ? workspace->engineDao() : nullptr;
    int stored = 0;
    if (dao) {
        PM_DB_HELPER(helper, dao);
        if (!dao->countMaxCommitId(helper.database(), stored))
            return -1;
    }
    QMutexLocker lock(&mutex);
    last = std::max({last + 1, stored + 1, 10001});
    return last;
}

} // namespace pm
