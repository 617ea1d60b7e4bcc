#include "ScanEngines.h"

#include "ScanServerCalls.h"
#include "WorkFolder.h"

#include "batch/BatchEngine.h"
#include "batch/FolderFeeder.h"
#include "db/DBHelper.h"
#include "db/EngineDao.h"
#include "db/ExamDao.h"
#include "db/ModelUpdator.h"
#include "engine/Engine.h"
#include "engine/ExamEngine.h"
#include "scanner/TwainFeeder.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QVector>

#include <stdexcept>

void registerScanMetaTypes()
{
    qRegisterMetaType<QSharedPointer<pm::BatchEngine>>("QSharedPointer<pm::BatchEngine>");
    qRegisterMetaType<QSharedPointer<pm::ExamEngine>>("QSharedPointer<pm::ExamEngine>");
    qRegisterMetaType<QVector<int>>("QVector<int>");
}

namespace {

QString batchKey(const QString &scanExamId, int batchNo)
{
    return scanExamId + QLatin1Char('#') + QString::number(batchNo);
}

} // namespace

ScanEngines::ScanEngines(QObject *parent) : QObject(parent)
{
    registerScanMetaTypes();
}

ScanEngines *ScanEngines::instance()
{
    static QPointer<ScanEngines> self;
    if (!self)
        self = new ScanEngines(QCoreApplication::instance());
    return self;
}

bool ScanEngines::setWorkspace(const QString &folder)
{
    const QSharedPointer<pm::BatchEngine> previous = m_scanning;
    if (m_scanning && m_scanning->isRunning())
        m_scanning->stop();
    m_scanning.reset();
    m_lastScan.reset();
    m_batches.clear();
    m_examModel.reset();
    // The workspace the main window opened is shared, never closed here.
    const QSharedPointer<pm::Engine> opened = currentWorkspaceEngine();
    if (m_engine && m_engine != opened)
        m_engine->closeUploads();
    m_engine.reset();
    bool ok = false;
    if (!folder.isEmpty() && QDir().mkpath(folder)) {
        const QString path = QDir(folder).absolutePath();
        // One engine per workspace folder: the one the main window opened for
        // this folder is used rather than a second one on the same database.
        if (opened && opened->engineDao()
            && QFileInfo(opened->rootDir()).canonicalFilePath() == QFileInfo(path).canonicalFilePath()) {
            m_engine = opened;
            ok = true;
        } else {
            auto engine = QSharedPointer<pm::Engine>::create();
            engine->setSelf(engine);
            ok = engine->setWorkspace(path, QString()) && engine->engineDao();
            if (ok)
                m_engine = engine;
        }
    }
    if (!ok)
        qWarning().noquote() << QStringLiteral("工作区不可用: %1").arg(folder);
    emit reset();
    emit scanningBatchEngineChanged(previous, {});
    return ok;
}

bool ScanEngines::isEnabled() const
{
    return m_engine && m_engine->engineDao();
}

QString ScanEngines::workspaceFolder() const
{
    return m_engine ? m_engine->rootDir() : QString();
}

QSharedPointer<pm::TwainFeeder> ScanEngines::twainFeeder()
{
    if (!m_twain && !m_twainFailed) {
        try {
            m_twain = QSharedPointer<pm::TwainFeeder>::create();
        } catch (const std::exception &e) {
            m_twainFailed = true;
            qWarning().noquote() << QStringLiteral("扫描仪送入器不可用: %1").arg(QString::fromUtf8(e.what()));
        }
    }
    return m_twain;
}

QSharedPointer<pm::FolderFeeder> ScanEngines::createFolderFeeder()
{
    return QSharedPointer<pm::FolderFeeder>::create();
}

QSharedPointer<pm::ExamEngine> ScanEngines::examEngine(const QJsonObject &exam)
{
    if (!isEnabled())
        return {};
    const QString examId = scanIdText(exam.value(QStringLiteral("examID")));
    const QString subjectId = scanIdText(exam.value(QStringLiteral("examSubjectID")));
    if (examId.isEmpty() || subjectId.isEmpty())
        return {};
    // The ids name the exam's folders: only plain names may do so.
    for (const QString &id : {examId, subjectId})
        if (id == QLatin1String(".") || id == QLatin1String("..") || id.contains(QLatin1Char('/'))
            || id.contains(QLatin1Char('\\')))
            return {};
    const QString scanExamId = examId + QLatin1Char('_') + subjectId;
    if (m_engine->examWorkspace(scanExamId).isEmpty()) {
        const QString relative = examId + QLatin1Char('/') + subjectId;
        QDir(m_engine->rootDir()).mkpath(relative);
        const QSharedPointer<pm::EngineDao> dao = m_engine->engineDao();
        PM_DB_HELPER(helper, dao);
        if (!dao->insertScanExam(helper.database(), scanExamId, examId, exam.value(QStringLiteral("examName")).toString(),
                                 subjectId, exam.value(QStringLiteral("subjectName")).toString(), relative))
            return {};
        m_examModel.reset();
    }
    return m_engine->examEngine(scanExamId);
}

QSharedPointer<pm::ExamEngine> ScanEngines::examEngine(const QString &scanExamId)
{
    if (!isEnabled() || scanExamId.isEmpty())
        return {};
    return m_engine->examEngine(scanExamId);
}

QSharedPointer<QStandardItemModel> ScanEngines::examModel()
{
    if (!isEnabled())
        return {};
    if (!m_examModel)
        m_examModel = QSharedPointer<QStandardItemModel>::create(0, 11);
    std::vector<pm::SCAN_EXAM> rows;
    {
        const QSharedPointer<pm::EngineDao> dao = m_engine->engineDao();
        PM_DB_HELPER(helper, dao);
        if (!dao->findAllScanExamOrderByExamCourse(helper.database(), rows))
            return m_examModel;
    }
    // Newest exam first; subjects under their exam in the order read.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const pm::SCAN_EXAM &a, const pm::SCAN_EXAM &b) { return a.create_time > b.create_time; });
    QStandardItemModel *model = m_examModel.data();
    auto subjectValues = [](const pm::SCAN_EXAM &r) {
        return QVariantList{r.exam_id,        r.exam_name,       r.scanexam_id,     r.course_id,
                            r.course_name,    r.course_code,     r.exam_workspace,  r.scanexam_status,
                            r.commit_count,   r.last_time,       r.create_time};
    };
    for (const pm::SCAN_EXAM &r : rows) {
        QStandardItem *examItem = nullptr;
        for (int i = 0; i < model->rowCount(); ++i)
            if (model->item(i, 0)->text() == r.exam_id)
                examItem = model->item(i, 0);
        if (!examItem) {
            examItem = new QStandardItem(r.exam_id);
            model->appendRow({examItem, new QStandardItem(r.exam_name)});
        }
        bool known = false;
        for (int c = 0; c < examItem->rowCount(); ++c)
            known = known || examItem->child(c, 2)->text() == r.scanexam_id;
        if (known)
            continue;
        QList<QStandardItem *> cells;
        for (const QVariant &v : subjectValues(r)) {
            auto *cell = new QStandardItem;
            cell->setData(v, Qt::DisplayRole);
            cells << cell;
        }
        examItem->appendRow(cells);
    }
    return m_examModel;
}

void ScanEngines::setLastExamEngine(const QString &scanExamId)
{
    if (!isEnabled() || scanExamId.isEmpty())
        return;
    const QSharedPointer<pm::EngineDao> dao = m_engine->engineDao();
    PM_DB_HELPER(helper, dao);
    dao->updateScanExamLastTime(helper.database(), scanExamId);
}

QSharedPointer<pm::ExamEngine> ScanEngines::lastHaveUncommitDataExamEngine()
{
    if (!isEnabled())
        return {};
    std::unique_ptr<pm::SCAN_EXAM> row;
    const QSharedPointer<pm::EngineDao> dao = m_engine->engineDao();
    {
        PM_DB_HELPER(helper, dao);
        if (!dao->findLastScanExamUncommit(helper.database(), row) || !row)
            dao->findLastScanExamNormal(helper.database(), row);
    }
    return row ? examEngine(row->scanexam_id) : QSharedPointer<pm::ExamEngine>();
}

QSharedPointer<pm::ExamEngine> ScanEngines::lastExceptionExamEngine()
{
    if (!isEnabled())
        return {};
    std::unique_ptr<pm::SCAN_EXAM> row;
    const QSharedPointer<pm::EngineDao> dao = m_engine->engineDao();
    {
        PM_DB_HELPER(helper, dao);
        dao->findLastScanExamException(helper.database(), row);
    }
    return row ? examEngine(row->scanexam_id) : QSharedPointer<pm::ExamEngine>();
}

int ScanEngines::getExceptionCount()
{
    if (!isEnabled())
        return 0;
    int count = 0;
    const QSharedPointer<pm::EngineDao> dao = m_engine->engineDao();
    PM_DB_HELPER(helper, dao);
    if (!dao->countAllExamException(helper.database(), count))
        return 0;
    return count;
}

QSharedPointer<pm::BatchEngine> ScanEngines::createBatch(const QSharedPointer<pm::ExamEngine> &exam)
{
    if (!exam)
        return {};
    int number = 0;
    QString folder;
    if (!exam->insertNewBatchToDb(number, folder))
        return {};
    QDir(exam->rootDir()).mkpath(folder);
    QSharedPointer<pm::BatchEngine> batch = batchEngine(exam, number);
    refreshBatchRow(batch);
    return batch;
}

QSharedPointer<pm::BatchEngine> ScanEngines::batchEngine(const QSharedPointer<pm::ExamEngine> &exam, int batchNo)
{
    if (!exam || !exam->examDao())
        return {};
    const QString key = batchKey(exam->scanExamId(), batchNo);
    const auto found = m_batches.constFind(key);
    if (found != m_batches.constEnd())
        return found->batch;
    std::unique_ptr<pm::BATCH> row;
    {
        const QSharedPointer<pm::ExamDao> dao = exam->examDao();
        PM_DB_HELPER(helper, dao);
        if (!dao->findBatchById(helper.database(), batchNo, row) || !row)
            return {};
    }
    // The exam engine makes the batch wired to itself: its template, parsers
    // and models reach the batch's runs through it.
    const QSharedPointer<pm::BatchEngine> batch = exam->batch_engine(batchNo);
    if (!batch)
        return {};
    m_batches.insert(key, {batch, exam, batch->feeder(), {}});
    return batch;
}

QSharedPointer<pm::ExamEngine> ScanEngines::examOfBatch(const QSharedPointer<pm::BatchEngine> &batch) const
{
    for (const BatchEntry &e : m_batches)
        if (e.batch == batch)
            return e.exam;
    return {};
}

void ScanEngines::setBatchFeeder(const QSharedPointer<pm::BatchEngine> &batch, const QSharedPointer<pm::IFeeder> &feeder)
{
    if (!batch || batch->isRunning())
        return;
    for (BatchEntry &e : m_batches)
        if (e.batch == batch)
            e.feeder = feeder;
    // The batch engine runs its images from its own feeder.
    batch->setFeeder(feeder);
}

QSharedPointer<pm::IFeeder> ScanEngines::batchFeeder(const QSharedPointer<pm::BatchEngine> &batch) const
{
    for (const BatchEntry &e : m_batches)
        if (e.batch == batch)
            return e.feeder;
    return {};
}

int ScanEngines::feederType(const QSharedPointer<pm::BatchEngine> &batch) const
{
    const QSharedPointer<pm::IFeeder> feeder = batchFeeder(batch);
    return feeder ? feeder->type() : 0;
}

void ScanEngines::startBatch(const QSharedPointer<pm::BatchEngine> &batch)
{
    if (!batch)
        return;
    if (!batchFeeder(batch))
        throw std::runtime_error("你必须先设置送入器");
    batch->start();
    refreshBatchRow(batch);
}

void ScanEngines::refreshBatchRow(const QSharedPointer<pm::BatchEngine> &batch)
{
    const QSharedPointer<pm::ExamEngine> exam = examOfBatch(batch);
    if (!exam || !exam->examDao())
        return;
    pm::BatchModelUpdator::reloadRecords(exam->examBatchModel(), exam->examDao(), {batch->batchNo()});
}

void ScanEngines::setScanningBatchEngine(const QSharedPointer<pm::BatchEngine> &batch)
{
    if (m_scanning || !batch)
        return;
    m_scanning = batch;
    m_lastScan = batch;
    connect(batch.data(), &pm::Service::stoped, this, &ScanEngines::onScanningStopped, Qt::UniqueConnection);
    emit scanningBatchEngineChanged({}, batch);
}

void ScanEngines::onScanningStopped()
{
    auto *sender = qobject_cast<pm::BatchEngine *>(QObject::sender());
    if (!m_scanning || m_scanning.data() != sender)
        return;
    disconnect(sender, &pm::Service::stoped, this, &ScanEngines::onScanningStopped);
    const QSharedPointer<pm::BatchEngine> previous = m_scanning;
    refreshBatchRow(previous);
    m_scanning.reset();
    emit scanningBatchEngineChanged(previous, {});
}

namespace {

QString baseInfo(const QSharedPointer<pm::ExamEngine> &exam, const QString &key)
{
    if (!exam || !exam->examDao())
        return QString();
    QString value;
    const QSharedPointer<pm::ExamDao> dao = exam->examDao();
    PM_DB_HELPER(helper, dao);
    if (!dao->findBaseInfoByKey(helper.database(), key, value))
        return QString();
    return value;
}

} // namespace

int ScanEngines::studentIdType(const QSharedPointer<pm::ExamEngine> &exam) const
{
    return baseInfo(exam, QStringLiteral("studentIDType")).toInt();
}

int ScanEngines::examRoomArrangement(const QSharedPointer<pm::ExamEngine> &exam) const
{
    return baseInfo(exam, QStringLiteral("examRoomArrangement")).toInt();
}

bool ScanEngines::isBaseInfoEnsured(const QSharedPointer<pm::ExamEngine> &exam) const
{
    return !baseInfo(exam, QStringLiteral("studentIDType")).isEmpty();
}

QSharedPointer<QAbstractItemModel> ScanEngines::batchPaperModel(const QSharedPointer<pm::BatchEngine> &batch) const
{
    for (const BatchEntry &e : m_batches)
        if (e.batch == batch && e.papers)
            return e.papers;
    return batch ? batch->batchPaperModel() : QSharedPointer<QAbstractItemModel>();
}

void ScanEngines::setBatchPaperModel(const QSharedPointer<pm::BatchEngine> &batch,
                                     const QSharedPointer<QAbstractItemModel> &model)
{
    for (BatchEntry &e : m_batches)
        if (e.batch == batch)
            e.papers = model;
}

bool ScanEngines::submitPapers(const QSharedPointer<pm::BatchEngine> &batch, const QVector<int> &paperIds)
{
    qWarning().noquote() << QStringLiteral("提交试卷: 批次引擎尚不能提交 (批次 %1, %2 份)")
                                .arg(batch ? batch->batchNo() : -1)
                                .arg(paperIds.size());
    return false;
}

bool ScanEngines::deletePapers(const QSharedPointer<pm::BatchEngine> &batch, const QVector<int> &paperIds)
{
    qWarning().noquote() << QStringLiteral("删除试卷: 批次引擎尚不能删除 (批次 %1, %2 份)")
                                .arg(batch ? batch->batchNo() : -1)
                                .arg(paperIds.size());
    return false;
}

void ScanEngines::forgetScanningBatchEngine(const QSharedPointer<pm::BatchEngine> &batch)
{
    if (!batch || m_scanning != batch || batch->isRunning())
        return;
    disconnect(batch.data(), &pm::Service::stoped, this, &ScanEngines::onScanningStopped);
    m_scanning.reset();
    emit scanningBatchEngineChanged(batch, {});
}
