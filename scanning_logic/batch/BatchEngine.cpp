#include "batch/BatchEngine.h"

#include "batch/BatchExam.h"
#include "batch/BatchRun.h"
#include "batch/BatchWorker.h"
#include "batch/FolderFeeder.h"
#include "db/DBHelper.h"
#include "db/ExamDao.h"
#include "db/ModelUpdator.h"
#include "result/NorvelResultHandler.h"
#include "result/Parsers.h"
#include "result/ThirdCardResultHandler.h"
#include "template/SchemaLoader.h"

#include <QDebug>
#include <QDeadlineTimer>
#include <QMutex>
#include <QMutexLocker>
#include <QStandardItemModel>
#include <QThread>

#include <algorithm>

namespace pm {

// ---- batch views ----

BatchFilterModel::BatchFilterModel(int batchNo, int column, QObject *parent)
    : QSortFilterProxyModel(parent)
    , m_batchNo(batchNo)
    , m_column(column)
{
}

void BatchFilterModel::setBatchNo(int batchNo)
{
    m_batchNo = batchNo;
    invalidateFilter();
}

bool BatchFilterModel::filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const
{
    const QAbstractItemModel *source = sourceModel();
    if (!source)
        return false;
    return source->data(source->index(sourceRow, m_column, sourceParent), Qt::DisplayRole).toInt() == m_batchNo;
}

BatchPaperModel::BatchPaperModel(int batchNo, QObject *parent)
    : BatchFilterModel(batchNo, 1, parent)
{
}

BatchSurfaceModel::BatchSurfaceModel(int batchNo, QObject *parent)
    : BatchFilterModel(batchNo, 2, parent)
{
}

// ---- the engine ----

QString BatchEngine::errorText(int code)
{
    switch (code) {
    case SubjectMismatch:
        return QStringLiteral("检测到试卷与当前科目不匹配");
    case NoImage:
        return QStringLiteral("文件夹中没有可识别的图像");
    case DuplicatesOnServer:
        return QStringLiteral("您正在扫描的学生试卷，有超过5份与服务器中的重复，您确定要继续扫描吗？");
    case SchemaLoadFailed:
        return QStringLiteral("加载题卡信息失败");
    case StudentLoadFailed:
        return QStringLiteral("加载考生信息失败");
    default:
        return {};
    }
}

BatchEngine::BatchEngine(QObject *parent)
    : Service(parent)
{
    qRegisterMetaType<QVector<int>>("QVector<int>");
}

BatchEngine::~BatchEngine()
{
    endRunThread();
}

void BatchEngine::endRunThread()
{
    if (!m_thread)
        return;
    m_thread->quit();
    // The worker's thread only blocks in bounded waits; should it not end
    // anyway, it is left running rather than destroyed under its feet.
    if (m_thread->wait(QDeadlineTimer(150000))) {
        delete m_thread;
    } else {
        qCritical() << "BatchEngine: the run thread of batch" << m_batchNo << "did not end; it is left behind";
    }
    m_thread = nullptr;
    m_worker = nullptr;
}

void BatchEngine::emitError(int code)
{
    emit errord(code, errorText(code));
}

void BatchEngine::setBatchNo(int batchNo)
{
    m_batchNo = batchNo;
    if (m_surfaceModel)
        m_surfaceModel->setBatchNo(batchNo);
    if (m_paperModel)
        m_paperModel->setBatchNo(batchNo);
    if (m_worker) {
        const int n = batchNo;
        BatchWorker *worker = m_worker;
        QMetaObject::invokeMethod(worker, [worker, n] { worker->setBatchNo(n); }, Qt::QueuedConnection);
    }
}

void BatchEngine::setExamEngine(QSharedPointer<ExamEngine> engine)
{
    m_examEngine = engine;
    m_exam = engine ? QSharedPointer<BatchExam>(new ExamEngineBatchExam(engine)) : nullptr;
}

void BatchEngine::setBatchExam(QSharedPointer<BatchExam> exam) { m_exam = std::move(exam); }

void BatchEngine::setFeeder(QSharedPointer<IFeeder> feeder)
{
    m_feeder = feeder;
    if (feeder && feeder->type() == 1)
        if (auto *folder = qobject_cast<FolderFeeder *>(feeder.data()))
            connect(folder, &FolderFeeder::noimage, this, [this] { emitError(NoImage); });
}

int BatchEngine::getFeederType() { return m_feeder ? m_feeder->type() : 0; }

void BatchEngine::start()
{
    // start is a slot and may be reached through a queued call, where an
    // exception would end the program: a start without a feeder is refused
    // with a log line instead.
    if (!m_feeder) {
        qCritical().noquote() << QStringLiteral("你必须先设置送入器");
        return;
    }
    m_subjectMismatchReported = false;
    // The previous run's end is told before this run's start.
    announceStop();

    // A run that is still going is asked to end; its thread is ended before
    // a new one is made.
    if (m_thread) {
        if (m_worker)
            m_worker->stop();
        endRunThread();
    }
    m_thread = new QThread;
    m_worker = new BatchWorker(m_batchNo, surfaceNoGenerator());
    m_worker->setBatchEngine(this);
    m_worker->setBaseInfoTimeoutMs(m_baseInfoTimeoutMs);
    m_worker->setWorkspace(rootDir(), relativeDir());
    m_worker->moveToThread(m_thread);

    connect(m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    // The run's writes must not make the GUI thread wait for the database.
    connect(m_thread, &QThread::started, m_worker, [] { ModelUpdator::setReadsOffModelThread(true); },
            Qt::DirectConnection);
    connect(this, &BatchEngine::startWorker, m_worker, &BatchWorker::dowork);
    connect(m_worker, &BatchWorker::stopByLoadSchemaError, this, [this] { emitError(SchemaLoadFailed); });
    connect(m_worker, &BatchWorker::stopByLoadStudentError, this, [this] { emitError(StudentLoadFailed); });
    connect(m_worker, &BatchWorker::stoped, this, &BatchEngine::endOfRun);
    m_thread->start(QThread::InheritPriority);

    const QSharedPointer<ParserFactory> parsers = m_exam ? m_exam->getParserFactory() : nullptr;
    m_feeder->setWorkDir(fullDir());
    m_worker->setFeeder(m_feeder);
    m_worker->setParserFactory(parsers);

    m_running = true;
    // The folder remembers the run until it ends: a run cut short by a quit
    // or a crash is told as such after a restart.
    beginBatchRun(*this);
    emit startWorker();
    updateBatchStatus(1);
    emit started();
}

void BatchEngine::endOfRun()
{
    m_running = false;
    endBatchRun(*this);
    updateBatchStatus(2);
    deleteBatchIfNoPaperScan();
    // The run's last refreshes are read for the models on the reader thread:
    // the end is told once they are in, so a page that counts the models on
    // stoped sees every paper of the run.
    m_stopPending = true;
    ModelUpdator::whenOffThreadReadsApplied(this, [this] { announceStop(); });
}

void BatchEngine::announceStop()
{
    if (!m_stopPending)
        return;
    m_stopPending = false;
    emit stoped();
}

void BatchEngine::stop()
{
    if (m_worker && m_running)
        m_worker->stop();
}

QSharedPointer<IResultHandler> BatchEngine::getResultHandler()
{
    static QMutex creation;
    QMutexLocker lock(&creation);
    if (m_resultHandler)
        return m_resultHandler;
    if (!m_exam || m_exam->scanExamId1().isEmpty())
        return nullptr;
    const QSharedPointer<SchemaLoader> loader = m_exam->getSchemaLoader();
    const QSharedPointer<const SchemaBase> schema = loader ? loader->schema() : nullptr;
    qDebug().noquote() << QStringLiteral("创建结果处理器,获取到的模板页数：%1").arg(schema ? schema->pageCount : 0);
    if (!schema)
        return nullptr;
    QSharedPointer<ResultHandlerBase> handler;
    if (schema->kind == 1)
        handler = QSharedPointer<ThirdCardResultHandler>(new ThirdCardResultHandler(m_dao), &QObject::deleteLater);
    else if (schema->kind == 0)
        handler = QSharedPointer<NorvelResultHandler>(new NorvelResultHandler(m_dao), &QObject::deleteLater);
    else
        return nullptr;
    handler->moveToThread(thread());
    handler->setPaperIdGenerator(m_exam->GetPaperIdGenerator());
    handler->setModels(m_exam->exameSurfaceModel(), m_exam->examBatchModel());
    handler->setSchema(schema);
    handler->setScanExam(m_exam->scanExamId1(), m_batchNo);
    handler->setWorkspace(rootDir(), relativeDir());
    handler->setEngine(engine());
    connect(handler.data(), &ResultHandlerBase::courseError, this, [this] {
        if (m_subjectMismatchReported)
            return;
        m_subjectMismatchReported = true;
        emitError(SubjectMismatch);
    });
    connect(handler.data(), &ResultHandlerBase::uploadedpapertip, this, [this] {
        if (m_duplicatesReported)
            return;
        m_duplicatesReported = true;
        emitError(DuplicatesOnServer);
    });
    m_resultHandler = handler;
    return m_resultHandler;
}

QSharedPointer<SurfaceNoGenerator> BatchEngine::surfaceNoGenerator()
{
    if (QSharedPointer<SurfaceNoGenerator> existing = m_surfaceNos.toStrongRef())
        return existing;
    auto generator = QSharedPointer<DefaultSurfaceGenerator>::create();
    generator->setBatchEngine(this);
    m_surfaceNos = generator;
    return generator;
}

int BatchEngine::nextSurfaceNo()
{
    if (!m_dao)
        return -1;
    int max = 0;
    PM_DB_HELPER(helper, m_dao);
    if (!m_dao->countMaxSurfaceId(helper.database(), max))
        return -1;
    return max > 0 ? max : 1;
}

int BatchEngine::highestSheetNo()
{
    if (!m_dao || m_batchNo < 1)
        return 0;
    std::vector<STUDENT_SURFACE> surfaces;
    {
        PM_DB_HELPER(helper, m_dao);
        if (!m_dao->findSurfaceByBatch(helper.database(), m_batchNo, surfaces))
            return 0;
    }
    int highest = 0;
    for (const STUDENT_SURFACE &s : surfaces)
        highest = std::max(highest, s.batch_sheet_no);
    return highest;
}

void BatchEngine::refreshBatchRow()
{
    const QSharedPointer<QStandardItemModel> model = m_exam ? m_exam->examBatchModel() : nullptr;
    if (model && m_dao)
        BatchModelUpdator::reloadRecords(model, m_dao, {m_batchNo});
}

bool BatchEngine::updateBatchStatus(int batch_status)
{
    if (m_batchNo < 1 || !m_dao)
        return false;
    {
        PM_DB_HELPER(helper, m_dao);
        if (!helper.beginTransction())
            return false;
        if (!m_dao->updateBatchStatusById(helper.database(), m_batchNo, batch_status))
            return false;
        if (!helper.commit())
            return false;
    }
    refreshBatchRow();
    return true;
}

void BatchEngine::deleteBatchIfNoPaperScan()
{
    if (m_batchNo < 1 || !m_dao)
        return;
    {
        PM_DB_HELPER(helper, m_dao);
        if (!helper.beginTransction())
            return;
        int count = 0;
        if (!m_dao->countSurfaceCountByBatchNo(helper.database(), m_batchNo, count))
            return;
        if (count == 0)
            m_dao->deleteBatchById(helper.database(), m_batchNo);
        helper.commit();
    }
    refreshBatchRow();
}

QSharedPointer<QAbstractItemModel> BatchEngine::batchPaperModel()
{
    if (!m_paperModel) {
        m_paperModel = QSharedPointer<BatchPaperModel>(new BatchPaperModel(m_batchNo), &QObject::deleteLater);
        m_paperModel->moveToThread(thread());
        if (m_exam)
            m_paperModel->setSourceModel(m_exam->examPaperModel().data());
    }
    return m_paperModel;
}

QSharedPointer<QAbstractItemModel> BatchEngine::batchSurfaceModel()
{
    if (!m_surfaceModel) {
        m_surfaceModel = QSharedPointer<BatchSurfaceModel>(new BatchSurfaceModel(m_batchNo), &QObject::deleteLater);
        m_surfaceModel->moveToThread(thread());
        if (m_exam)
            m_surfaceModel->setSourceModel(m_exam->exameSurfaceModel().data());
    }
    return m_surfaceModel;
}

void BatchEngine::afterSetWorkspace()
{
    if (m_worker)
        m_worker->setWorkspace(rootDir(), relativeDir());
}

} // namespace pm
