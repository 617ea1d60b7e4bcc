#include "batch/BatchEngine.h"

#include "batch/BatchExam.h"
#include "batch/BatchRun.h"
#include "batch/BatchWorker.h"
#include "batch/FolderFeeder.h"
#include "db/DBHelper.h"
#include "db/ExamDao.h"
#include "db/ModelUpdator.h"
#include "db/StoreFull.h"
#include "result/NorvelResultHandler.h"
#include "result/Parsers.h"
#include "result/ThirdCardResultHandler.h"
#include "scanner/TwainFeeder.h"
#include "template/SchemaLoader.h"

#include <QDebug>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QMutex>
#include <QMutexLocker>
#include <QStandardItemModel>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <sys/stat.h>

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
    case StoreFailed:
        return QStringLiteral("识别结果无法保存，扫描已停止");
    case WriteFailed:
        return QStringLiteral("图片无法写入工作文件夹，扫描已停止");
    case ScannerFailed:
        return QStringLiteral("扫描仪出错，扫描已停止");
    case SourceUnreadable:
        return QStringLiteral("图像无法读取，导入已停止");
    case SubmissionWithdrawn:
        return QStringLiteral("有已提交的试卷在提交后又有改动（加入或移出了页面，或换了考生），这些试卷的提交已撤回，请核对后重新提交");
    default:
        return {};
    }
}

QString BatchEngine::withdrawnText(const QVector<WithdrawnPaper> &papers)
{
    QStringList names, staying;
    for (const WithdrawnPaper &p : papers) {
        if (!p.deleted)
            names << (p.student.isEmpty() ? QStringLiteral("试卷编号%1").arg(p.paperId)
                                          : QStringLiteral("%1（试卷编号%2）").arg(p.student).arg(p.paperId));
        if (p.resultStays)
            staying << QStringLiteral("%1（试卷编号%2）").arg(p.submittedFor).arg(p.paperId);
    }
    QString text;
    if (!names.isEmpty())
        text = errorText(SubmissionWithdrawn) + QStringLiteral("：") + names.join(QStringLiteral("、"));
    // The platform has no call to withdraw a result: what it took for a
    // student whose pages went elsewhere (or were deleted) stays there until
    // it is removed there.
    if (!staying.isEmpty()) {
        if (!text.isEmpty())
            text += QStringLiteral("。");
        text += QStringLiteral("以下考生的成绩已上传到平台，本程序无法撤回，仍留在平台上，请到平台上删除：") +
                staying.join(QStringLiteral("、"));
    }
    return text;
}

BatchEngine::BatchEngine(QObject *parent)
    : Service(parent)
{
    qRegisterMetaType<QVector<int>>("QVector<int>");
    qRegisterMetaType<QVector<pm::WithdrawnPaper>>("QVector<pm::WithdrawnPaper>");
    // Whichever thread tells it.
    connect(this, &BatchEngine::errord, this, &BatchEngine::noteRunStop, Qt::DirectConnection);
}

void BatchEngine::noteRunStop(int code, const QString &text)
{
    switch (code) {
    case SchemaLoadFailed:
    case StudentLoadFailed:
    case StoreFailed:
    case WriteFailed:
    case ScannerFailed:
    case SourceUnreadable: {
        QMutexLocker lock(&m_operationMutex);
        if (m_runStoppedBy.isEmpty())
            m_runStoppedBy = text;
        break;
    }
    default:
        break;
    }
}

QString BatchEngine::runStoppedBy() const
{
    QMutexLocker lock(&m_operationMutex);
    return m_runStoppedBy;
}

BatchEngine::~BatchEngine()
{
    endRunThread();
    // What the disk did not take of the last run's end is tried once more
    // (the room may have been freed meanwhile).
    writeRunEnd(false);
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
            watchFolderFeeder(folder);
}

void BatchEngine::watchFolderFeeder(FolderFeeder *folder, bool reportNoImage)
{
    m_folderFeeder = folder;
    if (reportNoImage)
        connect(folder, &FolderFeeder::noimage, this, [this] { emitError(NoImage); });
    // Files the import passes over are listed for the run's summary.
    connect(folder, &FolderFeeder::fileRejected, this, &BatchEngine::noteRejectedFile, Qt::UniqueConnection);
    connect(folder, &FolderFeeder::fileIncomplete, this, &BatchEngine::noteIncompleteFile, Qt::UniqueConnection);
    connect(folder, &FolderFeeder::workFolderFailed, this, &BatchEngine::reportWriteFailure, Qt::UniqueConnection);
    connect(folder, &FolderFeeder::sourceFailed, this, &BatchEngine::reportSourceFailure, Qt::UniqueConnection);
}

FolderFeeder *BatchEngine::folderFeeder() const { return m_folderFeeder.data(); }

void BatchEngine::noteRejectedFile(const QString &path, const QString &reason)
{
    {
        QMutexLocker lock(&m_operationMutex);
        m_rejectedFiles.append({path, reason});
    }
    emit fileRejected(path, reason);
}

void BatchEngine::noteIncompleteFile(const QString &path, const QString &reason)
{
    QMutexLocker lock(&m_operationMutex);
    m_incompleteFiles.append({path, reason});
}

void BatchEngine::noteUnreadableImage(const QString &copy, const QString &reason)
{
    // Named by the file the user gave, as files cut short are; the copy in
    // the batch folder is named in the log beside it.
    const QString source = m_folderFeeder ? m_folderFeeder->sourceOf(copy) : QString();
    if (source.isEmpty())
        qWarning().noquote() << QStringLiteral("BatchEngine: the page %1 cannot be read: %2").arg(copy, reason);
    else
        qWarning().noquote() << QStringLiteral("BatchEngine: %1 (taken in as %2) cannot be read: %3").arg(source, copy, reason);
    const QString path = source.isEmpty() ? copy : source;
    QMutexLocker lock(&m_operationMutex);
    // A file named already (cut short) is named once.
    for (const auto &file : qAsConst(m_incompleteFiles))
        if (file.first == path)
            return;
    m_incompleteFiles.append({path, reason});
}

void BatchEngine::reportScannerFailure(const QString &message)
{
    // Only while this batch runs: a failure between runs is the pages' to tell.
    if (!m_running || !qobject_cast<TwainFeeder *>(m_runFeeder.data()))
        return;
    emit errord(ScannerFailed, errorText(ScannerFailed) + QStringLiteral("：") + message);
}

void BatchEngine::reportWriteFailure(const QString &path, const QString &reason)
{
    emit errord(WriteFailed, errorText(WriteFailed) + QStringLiteral("：%1 (%2)").arg(path, reason));
}

QString BatchEngine::sourceUnreadableText(const QString &path, const QString &reason)
{
    return errorText(SourceUnreadable) + QStringLiteral("：%1（%2）。其后的图像没有导入。").arg(path, reason)
           + sourceUnreadableAdvice();
}

QString BatchEngine::sourceUnreadableAdvice()
{
    return QStringLiteral("请找回该文件或文件夹（原样放回原处），再将该文件夹重新导入本科目，导入会在本批次中从这里接着进行；"
                          "如果它已无法找回，可以删除本批次，再重新导入该文件夹。");
}

void BatchEngine::reportSourceFailure(const QString &path, const QString &reason)
{
    emit errord(SourceUnreadable, sourceUnreadableText(path, reason));
}

QList<QPair<QString, QString>> BatchEngine::rejectedFiles() const
{
    QMutexLocker lock(&m_operationMutex);
    return m_rejectedFiles;
}

QList<QPair<QString, QString>> BatchEngine::incompleteFiles() const
{
    QMutexLocker lock(&m_operationMutex);
    return m_incompleteFiles;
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
    startRun(m_feeder, false);
}

namespace {

// Feeds the images a batch kept for a re-run, each with its sheet number,
// then ends.
class KeptImagesFeeder : public IFeeder
{
public:
    explicit KeptImagesFeeder(QList<QPair<int, QString>> images) : m_images(std::move(images)) {}
    bool isRunning() override { return false; }
    void start() override
    {
        emit started();
        for (const auto &image : qAsConst(m_images))
            emit imgReady(image.first, image.second);
        emit stoped();
    }
    void stop() override {}
    void setWorkDir(QString) override {}
    int type() override { return 4; }

private:
    QList<QPair<int, QString>> m_images;
};

// The kept-image list of a batch folder: sheet number and file name per
// entry, in the order the images were kept, each file once. A list that is
// there and cannot be read leaves unknown, when given, saying why.
QList<QPair<int, QString>> readKeptList(const QString &folder, QString *unknown = nullptr)
{
    QList<QPair<int, QString>> entries;
    if (folder.isEmpty())
        return entries;
    QByteArray bytes;
    QString why;
    if (!BatchWorker::readKeptList(folder, &bytes, &why)) {
        if (unknown)
            *unknown = why;
        return entries;
    }
    QSet<QString> seen;
    for (const QByteArray &raw : bytes.split('\n')) {
        const int tab = raw.indexOf('\t');
        if (tab <= 0)
            continue;
        bool ok = false;
        const int sheet = raw.left(tab).toInt(&ok);
        const QString name = QString::fromUtf8(raw.mid(tab + 1)).trimmed();
        // Only plain names of files in the folder itself.
        if (!ok || name.isEmpty() || name.contains(QLatin1Char('/')) || name == QLatin1String("..")
            || seen.contains(name))
            continue;
        seen.insert(name);
        entries.append({sheet, name});
    }
    return entries;
}

// Why a batch folder is no folder now (moved away, removed, a file in its
// place), as the system says it; empty when it is one.
QString folderGoneReason(const QString &folder)
{
    struct stat st;
    if (::stat(QFile::encodeName(folder).constData(), &st) != 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    return S_ISDIR(st.st_mode) ? QString() : QString::fromLocal8Bit(std::strerror(ENOTDIR));
}

} // namespace

QString BatchEngine::keptListIn(const QString &batchDir)
{
    return QDir(batchDir).filePath(QString::fromLatin1(BatchWorker::kKeptList));
}

QStringList BatchEngine::keptImages()
{
    return keptImages(fullDir(), m_batchNo, m_dao);
}

QStringList BatchEngine::keptImages(const QString &folder, int batchNo, const QSharedPointer<ExamDao> &dao)
{
    return keptImagesOf(folder, batchNo, dao).images;
}

BatchEngine::Kept BatchEngine::keptImagesOf(const QString &folder, int batchNo, const QSharedPointer<ExamDao> &dao)
{
    Kept kept;
    const QList<QPair<int, QString>> entries = readKeptList(folder, &kept.unknown);
    if (entries.isEmpty())
        return kept;
    QSet<QString> stored;
    if (dao && batchNo > 0) {
        QStringList paths;
        PM_DB_HELPER(helper, dao);
        if (!dao->findLocalPathsByBatch(helper.database(), batchNo, paths))
            return kept; // unknown: nothing is offered twice
        for (const QString &path : qAsConst(paths))
            stored.insert(QFileInfo(path).fileName());
    }
    for (const auto &entry : entries) {
        const QString path = QDir(folder).filePath(entry.second);
        if (!stored.contains(entry.second) && QFileInfo(path).isFile())
            kept.images << path;
    }
    return kept;
}

bool BatchEngine::recogniseKeptImages()
{
    if (m_running)
        return false;
    const QStringList kept = keptImages();
    if (kept.isEmpty())
        return false;
    QList<QPair<int, QString>> images;
    const QList<QPair<int, QString>> entries = readKeptList(fullDir());
    for (const auto &entry : entries) {
        const QString path = QDir(fullDir()).filePath(entry.second);
        if (kept.contains(path))
            images.append({entry.first, path});
    }
    // The user asks again: the template is tried again at once.
    if (const QSharedPointer<SchemaLoader> loader = m_exam ? m_exam->getSchemaLoader() : nullptr)
        loader->retryNow();
    startRun(QSharedPointer<IFeeder>(new KeptImagesFeeder(images)), true);
    return true;
}

void BatchEngine::startRun(QSharedPointer<IFeeder> feeder, bool keptImagesRun)
{
    m_subjectMismatchReported = false;
    {
        QMutexLocker lock(&m_operationMutex);
        m_rejectedFiles.clear();
        m_incompleteFiles.clear();
        m_runStoppedBy.clear();
    }
    // The previous run's end is told before this run's start.
    announceStop();

    // A run that is still going is asked to end; its thread is ended before
    // a new one is made.
    if (m_thread) {
        if (m_worker)
            m_worker->stop();
        endRunThread();
    }
    // A new run's record replaces what was left to write of the last one.
    m_runEndPending = 0;
    if (m_runEndRetry)
        m_runEndRetry->stop();
    m_runFeeder = feeder;
    m_stopAsked = false;
    m_thread = new QThread;
    m_worker = new BatchWorker(m_batchNo, surfaceNoGenerator());
    m_worker->setBatchEngine(this);
    m_worker->setBaseInfoTimeoutMs(m_baseInfoTimeoutMs);
    m_worker->setWorkspace(rootDir(), relativeDir());
    m_worker->setTakeInPlace(keptImagesRun);
    m_worker->moveToThread(m_thread);

    connect(m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    // The run's writes must not make the GUI thread wait for the database.
    connect(m_thread, &QThread::started, m_worker, [] { ModelUpdator::setReadsOffModelThread(true); },
            Qt::DirectConnection);
    connect(this, &BatchEngine::startWorker, m_worker, &BatchWorker::dowork);
    connect(m_worker, &BatchWorker::stopByLoadSchemaError, this, [this](const QString &why) {
        const QString text = errorText(SchemaLoadFailed);
        emit errord(SchemaLoadFailed, why.isEmpty() ? text : text + QStringLiteral("：") + why);
    });
    connect(m_worker, &BatchWorker::stopByLoadStudentError, this, [this] { emitError(StudentLoadFailed); });
    connect(m_worker, &BatchWorker::writeFailed, this, &BatchEngine::reportWriteFailure);
    connect(m_worker, &BatchWorker::imageUnreadable, this, &BatchEngine::noteUnreadableImage);
    connect(m_worker, &BatchWorker::sourceNotRecorded, this, &BatchEngine::sourceNotRecorded);
    // The scanner's failures end its run; the user is told what the daemon said.
    if (auto *scanner = qobject_cast<TwainFeeder *>(feeder.data()))
        connect(scanner, &TwainFeeder::daemonFailed, this, &BatchEngine::reportScannerFailure, Qt::UniqueConnection);
    connect(m_worker, &BatchWorker::stopByStoreError, this, [this](const QString &why) {
        emit errord(StoreFailed, errorText(StoreFailed) + QStringLiteral("：") + why);
    });
    // A new run tries storing again (the kept images get new surface ids).
    if (m_resultHandler)
        m_resultHandler->clearStoreFailure();
    connect(m_worker, &BatchWorker::stoped, this, &BatchEngine::endOfRun);
    m_thread->start(QThread::InheritPriority);

    const QSharedPointer<ParserFactory> parsers = m_exam ? m_exam->getParserFactory() : nullptr;
    if (!keptImagesRun)
        feeder->setWorkDir(fullDir());
    m_worker->setFeeder(feeder);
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
    // The batch folder holds the run's images and records: one that went
    // after the run's last copy and record line (the last sheets' page
    // images then went nowhere, and the run's end cannot be kept) is told as
    // a folder that cannot be written, never as a run that went through.
    const QString folder = fullDir();
    const QString gone = folder.isEmpty() ? QString() : folderGoneReason(folder);
    if (!gone.isEmpty() && !runStoppedBy().startsWith(errorText(WriteFailed)))
        reportWriteFailure(folder, gone);
    m_runEndPending = RunRecordPending | (runStoppedBy().isEmpty() ? 0 : StopLinePending);
    writeRunEnd();
    updateBatchStatus(2);
    deleteBatchIfNoPaperScan();
    // The run's last refreshes are read for the models on the reader thread:
    // the end is told once they are in, so a page that counts the models on
    // stoped sees every paper of the run.
    m_stopPending = true;
    ModelUpdator::whenOffThreadReadsApplied(this, [this] { announceStop(); });
}

void BatchEngine::writeRunEnd(bool retryLater)
{
    if (m_runEndPending == 0 || m_running)
        return;
    if ((m_runEndPending & RunRecordPending) && endBatchRun(*this))
        m_runEndPending &= ~RunRecordPending;
    if (m_runEndPending & StopLinePending) {
        // What stopped the run, in the import's record: told as it is after
        // a restart too, whatever the run record says.
        const bool folderRun = qobject_cast<const FolderFeeder *>(m_runFeeder.data()) != nullptr;
        const QString why = runStoppedBy();
        if (!folderRun || why.isEmpty() || !QFileInfo::exists(ImportRecord::fileIn(fullDir()))
            || ImportRecord::appendStop(fullDir(), why))
            m_runEndPending &= ~StopLinePending;
    }
    if (m_runEndPending == 0 || !retryLater)
        return;
    // The disk took no more (a full disk): tried again once it has room,
    // and at the latest as the batch goes (the program closed).
    if (!m_runEndRetry) {
        m_runEndRetry = new QTimer(this);
        m_runEndRetry->setInterval(RunEndRetryMs);
        connect(m_runEndRetry, &QTimer::timeout, this, [this] { writeRunEnd(true); });
        connect(StoreFull::instance(), &StoreFull::writable, this, [this] { writeRunEnd(true); }, Qt::QueuedConnection);
    }
    m_runEndRetry->start();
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
    if (m_worker && m_running) {
        m_stopAsked = true;
        m_worker->stop();
    }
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
    connect(handler.data(), &ResultHandlerBase::submissionsWithdrawn, this,
            [this](const QVector<WithdrawnPaper> &papers) { emit errord(SubmissionWithdrawn, withdrawnText(papers)); });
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
    // Images kept for a re-run belong to this batch: its row stays, and so
    // it does while the list of them cannot be read.
    const Kept kept = keptImagesOf(fullDir(), m_batchNo, m_dao);
    if (!kept.images.isEmpty() || kept.isUnknown())
        return;
    // So does an import cut short before it stored a page (a sheet it
    // could not read first, the program killed): its record says where it
    // goes on, and the batch is where it goes on. A record that cannot be
    // read may say so too.
    const QString folder = fullDir();
    ImportRecord import = ImportRecord::read(folder);
    if (import.isUnknown())
        return;
    if (!import.isNull()) {
        const QSet<QString> none;
        import.judge(&none, {});
        if (!import.done())
            return;
    }
    bool deleted = false;
    {
        PM_DB_HELPER(helper, m_dao);
        if (!helper.beginTransction())
            return;
        int count = 0;
        if (!m_dao->countSurfaceCountByBatchNo(helper.database(), m_batchNo, count))
            return;
        if (count == 0)
            deleted = m_dao->deleteBatchById(helper.database(), m_batchNo) && helper.commit();
        else
            helper.commit();
    }
    // No folder is left that no batch owns.
    if (deleted && !folder.isEmpty() && folder != rootDir() && QFileInfo(folder).isDir()
        && !QDir(folder).removeRecursively())
        qWarning().noquote() << QStringLiteral("BatchEngine: the folder of batch %1, which held no page, cannot be "
                                               "removed: %2")
                                    .arg(m_batchNo)
                                    .arg(folder);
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

QString BatchEngine::lastOperationError() const
{
    QMutexLocker lock(&m_operationMutex);
    return m_operationError;
}

QString BatchEngine::takeWithdrawnNotice()
{
    QVector<WithdrawnPaper> papers;
    {
        QMutexLocker lock(&m_operationMutex);
        papers.swap(m_withdrawnNotice);
    }
    return withdrawnText(papers);
}

void BatchEngine::noteWithdrawn(const QVector<WithdrawnPaper> &papers)
{
    QMutexLocker lock(&m_operationMutex);
    for (const WithdrawnPaper &p : papers) {
        // A paper taken back twice before the user was told is named once,
        // under its latest student; a result of it left on the platform is
        // still told, for the student it was first posted for.
        auto same = std::find_if(m_withdrawnNotice.begin(), m_withdrawnNotice.end(),
                                 [&](const WithdrawnPaper &q) { return q.paperId == p.paperId; });
        if (same != m_withdrawnNotice.end()) {
            const WithdrawnPaper earlier = *same;
            *same = p;
            if (earlier.resultStays) {
                same->resultStays = true;
                same->submittedFor = earlier.submittedFor;
            }
        } else
            m_withdrawnNotice.append(p);
    }
}

void BatchEngine::setOperationError(const QString &text)
{
    QMutexLocker lock(&m_operationMutex);
    m_operationError = text;
}

QString BatchEngine::notStoredOnFullDiskText()
{
    return QStringLiteral("磁盘空间已满，没有保存。请清理该磁盘的空间后再试。");
}

bool BatchEngine::refusedOnFullDisk(const QString &why)
{
    return StoreFull::instance()->isFull() && why == notStoredOnFullDiskText();
}

void BatchEngine::noteNotStored()
{
    if (StoreFull::instance()->isFull())
        setOperationError(notStoredOnFullDiskText());
}

void BatchEngine::afterSetWorkspace()
{
    if (m_worker)
        m_worker->setWorkspace(rootDir(), relativeDir());
}

} // namespace pm
