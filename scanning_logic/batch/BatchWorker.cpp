#include "batch/BatchWorker.h"

#include "os/ImageMemory.h"
#include "os/WholeFile.h"
#include "batch/BatchEngine.h"
#include "batch/BatchExam.h"
#include "batch/BatchRun.h"
#include "batch/FolderFeeder.h"
#include "batch/ImportRecord.h"
#include "batch/ImageIntake.h"
#include "batch/ParseTask.h"
#include "batch/SurfaceSequenceTracker.h"
#include "engine/ExamEngine.h"
#include "result/Parsers.h"
#include "template/SchemaLoader.h"

#include <QDebug>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <exception>
#include <mutex>

namespace pm {

namespace {

// Runs a slot body; no exception may leave a Qt slot.
template <class Fn>
void guardedSlot(const char *where, Fn &&fn)
{
    try {
        fn();
    } catch (const std::exception &e) {
        qCritical() << "BatchWorker:" << where << "failed:" << e.what();
    } catch (...) {
        qCritical() << "BatchWorker:" << where << "failed";
    }
}

// The process that reads pages keeps freed image memory for the next page.
void setImageMemoryPolicyOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { platform::keepFreedImageMemory(); });
}

} // namespace

BatchWorker::BatchWorker(int batchNo, QSharedPointer<SurfaceNoGenerator> surfaceNos)
    : m_pool(QSharedPointer<QThreadPool>::create())
    , m_surfaceNos(std::move(surfaceNos))
    , m_tracker(QSharedPointer<SurfaceSequenceTracker>::create())
    , m_batchNo(batchNo)
{
    setImageMemoryPolicyOnce();
    loadImageLimits();
    m_pool->setMaxThreadCount(QThread::idealThreadCount());
}

BatchWorker::~BatchWorker()
{
    // Parse tasks still running finish before their surfaces go.
    m_pool->waitForDone();
    if (m_feeder && m_feeder->type() == 1)
        if (auto *folder = qobject_cast<FolderFeeder *>(m_feeder.data()))
            folder->setParseService(nullptr);
}

void BatchWorker::setFeeder(QSharedPointer<IFeeder> feeder) { m_feeder = std::move(feeder); }

void BatchWorker::setParserFactory(QSharedPointer<ParserFactory> factory) { m_parsers = std::move(factory); }

void BatchWorker::setBatchNo(int batchNo) { m_batchNo = batchNo; }

void BatchWorker::afterSetWorkspace()
{
    if (m_feeder)
        m_feeder->setWorkDir(fullDir());
}

void BatchWorker::stop()
{
    // Asked from the batch's thread, maybe before this run's thread has
    // started the feeder: the start then finds the stop asked (a feeder's
    // start clears a stop asked before it).
    m_stopAsked = true;
    guardedSlot("stop", [&] {
        if (m_feeder)
            m_feeder->stop();
    });
}

QString BatchWorker::copyName(int n, const QString &sourcePath)
{
    return QStringLiteral("%1.%2").arg(n, 6, 10, QLatin1Char('0')).arg(QFileInfo(sourcePath).completeSuffix());
}

int BatchWorker::highestNumberedFile(const QString &dir)
{
    if (dir.isEmpty())
        return 0;
    static const QRegularExpression numbered(QStringLiteral("^(\\d+)\\."));
    int highest = 0;
    for (const QString &name : QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        const QRegularExpressionMatch m = numbered.match(name);
        bool ok = false;
        const int n = m.hasMatch() ? m.captured(1).toInt(&ok) : 0;
        if (ok)
            highest = std::max(highest, n);
    }
    return highest;
}

void BatchWorker::dowork()
{
    guardedSlot("dowork", [&] {
        m_lastSheetNo = -1;
        m_running = 1;
        m_feederStopped = false;
        m_flushTimer.start();
        m_runTimer.start();
        m_accepted = 0;
        m_dropped = 0;
        // A run in a batch folder that holds images of an earlier run numbers
        // its copies after them; the folder feeder does the same, so both
        // agree on the names.
        m_imageCount = std::max(m_imageCount, highestNumberedFile(fullDir()));
        // Sheets likewise: sheets of two runs sharing a number would be taken
        // for one sheet (and one paper), and an operation on one sheet would
        // reach the other run's sheet too.
        if (m_engine)
            m_sheetCount = std::max(m_sheetCount, m_engine->highestSheetNo());
        if (!m_feeder) {
            qCritical() << "BatchWorker: a run without a feeder ends at once";
            m_feederStopped = true;
            flushOrEnd();
            return;
        }
        if (m_feeder->type() == 1)
            if (auto *folder = qobject_cast<FolderFeeder *>(m_feeder.data()))
                folder->setParseService(this);
        // Images an import this batch goes on with took in but never stored
        // (the program ended first) are taken again.
        FolderFeeder *folder = qobject_cast<FolderFeeder *>(m_feeder.data());
        if (!folder && m_engine)
            folder = m_engine->folderFeeder();
        if (folder && m_engine && QFileInfo::exists(ImportRecord::fileIn(fullDir()))) {
            bool known = false;
            const QSet<QString> held = copiesHeld(fullDir(), m_batchNo, m_engine->examDao(), &known);
            if (known)
                folder->setCopiesHeld(held);
        }
        // A stop asked before the run began ends it before its feeder takes
        // anything: the user who stopped at once gets no import or scan.
        if (m_stopAsked) {
            qInfo("BatchWorker: batch %d was stopped before its run began; the feeder is not started", m_batchNo);
            m_feederStopped = true;
            flushOrEnd();
            return;
        }
        connect(m_feeder.data(), &IFeeder::imgReady, this, &BatchWorker::dowork1, Qt::QueuedConnection);
        connect(
            m_feeder.data(), &Service::stoped, this, [this] { guardedSlot("feeder stopped", [&] { feederStopped(); }); },
            Qt::QueuedConnection);
        m_feeder->start();
        // A stop asked while the feeder started may have come before its
        // start cleared it: asked again, now that the feeder runs.
        if (m_stopAsked)
            m_feeder->stop();
        if (m_engine && m_engine->batchExam())
            m_engine->batchExam()->LoadBaseInfoAsyn();
    });
}

void BatchWorker::feederStopped()
{
    if (m_feeder)
        disconnect(m_feeder.data(), nullptr, this, nullptr);
    m_feederStopped = true;
    dowork2();
}

void BatchWorker::failBaseInfo(const char *why)
{
    m_baseInfoState = BatchExam::Failed;
    qCritical() << "BatchWorker: the exam's base information is not available (" << why
                << "); the run stops and later images are kept for a re-run";
    if (m_feeder)
        m_feeder->stop();
    const QSharedPointer<BatchExam> exam = m_engine ? m_engine->batchExam() : nullptr;
    if (exam && exam->SchemaInfoLastRefreshStatus() != BatchExam::Loaded)
        emit stopByLoadSchemaError(templateFailure());
    else
        emit stopByLoadStudentError();
}

QString BatchWorker::templateFailure() const
{
    const QSharedPointer<BatchExam> exam = m_engine ? m_engine->batchExam() : nullptr;
    const QSharedPointer<SchemaLoader> loader = exam ? exam->getSchemaLoader() : nullptr;
    return loader ? loader->lastError() : QString();
}

bool BatchWorker::stopOnce(bool &stopped, const QString &line)
{
    if (stopped)
        return false;
    stopped = true;
    qCritical().noquote() << line;
    if (m_feeder)
        m_feeder->stop();
    return true;
}

void BatchWorker::failTemplate()
{
    const QString why = templateFailure();
    if (stopOnce(m_templateFailed, QStringLiteral("BatchWorker: batch %1 has no template (%2); the run stops and "
                                                  "later images are kept for a re-run")
                                       .arg(m_batchNo)
                                       .arg(why)))
        emit stopByLoadSchemaError(why);
}

void BatchWorker::failStore(const QString &why)
{
    if (stopOnce(m_storeFailed, QStringLiteral("BatchWorker: batch %1 cannot store its results (%2); the run stops "
                                               "and what is not stored is kept for a re-run")
                                    .arg(m_batchNo)
                                    .arg(why)))
        emit stopByStoreError(why);
}

void BatchWorker::keepParsedSurfaces(const char *why)
{
    while (!m_queue.isEmpty() && m_queue.head()->state == SurfaceData::Parsed) {
        const QSharedPointer<SurfaceData> surface = m_queue.dequeue();
        ++m_dropped;
        noteKept(surface->request ? surface->request->batchSheetNo : 0, surface->localPath);
        qCritical().noquote() << QStringLiteral("BatchWorker: %1; image not taken in, kept in the batch folder for a "
                                                "re-run: %2")
                                     .arg(QString::fromLatin1(why), surface->localPath);
    }
}

void BatchWorker::keepImage(int sheetNo, const QString &imgPath, const char *why)
{
    // The image is not recognised now; a copy in the batch folder is kept
    // for a re-run, and its path is named so that it can be found.
    ++m_dropped;
    ++m_imageCount;
    const QString name = placeCopy(imgPath);
    const QString kept = name.isEmpty() ? imgPath : filePath(name);
    if (!name.isEmpty()) {
        if (!recordSource(name, imgPath)) {
            --m_dropped; // counted once, by dropCopy
            dropCopy(name, imgPath);
            return;
        }
        noteKept(sheetNo, kept);
    }
    qWarning().noquote() << QStringLiteral("BatchWorker: image not taken in (%1), kept in the batch folder for a "
                                           "re-run: %2 (%3)")
                                .arg(QString::fromLatin1(why), imgPath, kept);
}

bool BatchWorker::recordSource(const QString &name, const QString &imgPath)
{
    // Images taken in where they lie were recorded when they first came.
    if (m_inPlace || fullDir().isEmpty())
        return true;
    // A folder feed may reach the batch through a wrapper of its own (the
    // own-card mode's): the batch knows the feed whose reports it takes.
    const FolderFeeder *folder = qobject_cast<const FolderFeeder *>(m_feeder.data());
    if (!folder && m_engine)
        folder = m_engine->folderFeeder();
    if (!folder || !QFileInfo::exists(filePath(name)))
        return true;
    const FeedSource source = folder->feedSourceOf(imgPath);
    QString why;
    // The import's record says the image is taken: a feed that goes on with
    // the import never takes it again. A copy whose line the record does
    // not take is not taken in (a copy stored that the record does not know
    // would be taken again by the feed that goes on with the import), and
    // the run ends, as when the batch folder takes no copy.
    if (source.entry >= 0 && !ImportRecord::appendTaken(fullDir(), source.entry, source.page, name, &why)) {
        failWrite(ImportRecord::fileIn(fullDir()), why);
        return false;
    }
    if (source.isKnown() && !recordImageSource(fullDir(), name, source, &why))
        emit sourceNotRecorded(imageSourcesFile(fullDir()), folder->sourceOf(imgPath), why);
    return true;
}

// A copy placed in the batch folder that the batch does not take in after
// all: removed, so that nothing of it is stored or kept.
void BatchWorker::dropCopy(const QString &name, const QString &imgPath)
{
    ++m_dropped;
    QFile::remove(filePath(name));
    qWarning().noquote() << QStringLiteral("BatchWorker: image not taken in (the import's record cannot be written), "
                                           "it stays at %1")
                                .arg(imgPath);
}

void BatchWorker::noteKept(int sheetNo, const QString &copyPath)
{
    if (fullDir().isEmpty() || !QFileInfo::exists(copyPath))
        return;
    QString why;
    if (!addKeptImage(fullDir(), sheetNo, QFileInfo(copyPath).fileName(), &why))
        qCritical().noquote() << QStringLiteral("BatchWorker: the list of kept images cannot be written (%1); %2 "
                                                "stays in the batch folder")
                                     .arg(why, copyPath);
}

bool BatchWorker::readKeptList(const QString &batchDir, QByteArray *bytes, QString *why)
{
    // A pipe or a device in its place is not read, nor a file grown beyond
    // any such list.
    bool missing = false;
    if (!platform::readPlainFile(QDir(batchDir).filePath(QString::fromLatin1(kKeptList)), 64LL * 1024 * 1024, bytes,
                                 why, &missing))
        return false;
    if (!missing && bytes->isEmpty()) {
        if (why)
            *why = QStringLiteral("it is empty");
        return false;
    }
    return true;
}

bool BatchWorker::addKeptImage(const QString &batchDir, int sheetNo, const QString &fileName, QString *why)
{
    // Never left empty or cut short: the list is read, and written anew
    // whole with the new line. A list that is there and cannot be read is
    // left as it is.
    const QString path = QDir(batchDir).filePath(QString::fromLatin1(kKeptList));
    QByteArray bytes;
    QString unreadable;
    if (!readKeptList(batchDir, &bytes, &unreadable)) {
        if (why)
            *why = QStringLiteral("the list there cannot be read (%1)").arg(unreadable);
        return false;
    }
    if (!bytes.isEmpty() && !bytes.endsWith('\n'))
        bytes += '\n';
    bytes += QByteArray::number(sheetNo) + '\t' + fileName.toUtf8() + '\n';
    return platform::writeWholeFile(path, bytes, why);
}

bool BatchWorker::WaitBaseInfoLoad()
{
    if (m_baseInfoState == BatchExam::Failed)
        return false;
    if (m_baseInfoState != 0)
        return true;
    const QSharedPointer<BatchExam> exam = m_engine ? m_engine->batchExam() : nullptr;
    if (!exam) {
        failBaseInfo("the batch has no exam");
        return false;
    }
    // Bounded: an exam whose loading never ends must not hold the batch
    // thread (and the images waiting on it) forever.
    QDeadlineTimer deadline(m_baseInfoTimeoutMs);
    for (;;) {
        const int status = exam->baseInfoLastRefreshStatus();
        if (status == BatchExam::Loaded) {
            m_baseInfoState = BatchExam::Loaded;
            return true;
        }
        if (status == BatchExam::Failed) {
            failBaseInfo("loading failed");
            return false;
        }
        if (deadline.hasExpired()) {
            failBaseInfo("loading did not end in time");
            return false;
        }
        QThread::msleep(BaseInfoPollMs);
        if (m_baseInfoState != 0)
            return m_baseInfoState == BatchExam::Loaded;
    }
}

void BatchWorker::dowork1(int sheetNo, QString img_path)
{
    guardedSlot("taking an image in", [&] {
        if (!WaitBaseInfoLoad()) {
            keepImage(sheetNo, img_path, "no base information");
            return;
        }
        if (m_templateFailed || m_storeFailed) {
            keepImage(sheetNo, img_path, m_templateFailed ? "no template" : "results cannot be stored");
            return;
        }
        if (m_writeFailed) {
            ++m_dropped;
            qWarning().noquote() << QStringLiteral("BatchWorker: image not taken in (the batch folder cannot be "
                                                   "written), it stays at %1")
                                        .arg(img_path);
            return;
        }
        takeImage(sheetNo, img_path);
    });
}

QString BatchWorker::placeCopy(const QString &imgPath)
{
    QString name = copyName(m_imageCount, imgPath);
    if (QFileInfo(imgPath) == QFileInfo(filePath(name)))
        return name;
    if (m_inPlace && QFileInfo(imgPath).absoluteDir() == QDir(fullDir()))
        return QFileInfo(imgPath).fileName();
    // A copy the folder feeder placed in the batch folder is taken in under
    // its own name: the feeder numbers past every name the batch's records
    // give an image (a copy never stored, removed since), and the count
    // moves on to it.
    {
        static const QRegularExpression numbered(QStringLiteral("^(\\d+)\\."));
        const QFileInfo placed(imgPath);
        const QRegularExpressionMatch m = numbered.match(placed.fileName());
        bool ok = false;
        const int n = m.hasMatch() ? m.captured(1).toInt(&ok) : 0;
        if (ok && n > m_imageCount && placed.absoluteDir() == QDir(fullDir())
            && placed.fileName() == copyName(n, imgPath)) {
            m_imageCount = n;
            return placed.fileName();
        }
    }
    QFile source;
    QString why;
    if (!openRegularFile(imgPath, source, &why)) {
        qWarning().noquote() << QStringLiteral("BatchWorker: cannot read %1: %2").arg(imgPath, why);
        return name;
    }
    // Never overwrite a copy of an earlier run: move on to the next free
    // number. The bytes go a block at a time, never the whole file at once.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const QString target = filePath(name);
        if (!QFileInfo::exists(target)) {
            if (source.seek(0) && copyOpenFile(source, target, &why))
                return name;
            // A part of a page is no page: the copy is gone (removed by
            // the copy itself), and the run stops rather than store it.
            if (!QFileInfo::exists(target)) {
                failWrite(target, why);
                return QString();
            }
        }
        ++m_imageCount;
        name = copyName(m_imageCount, imgPath);
    }
    return name;
}

void BatchWorker::failWrite(const QString &path, const QString &reason)
{
    if (stopOnce(m_writeFailed, QStringLiteral("BatchWorker: cannot write %1 (%2); the run stops").arg(path, reason)))
        emit writeFailed(path, reason);
}

void BatchWorker::takeImage(int sheetNo, const QString &imgPath)
{
    // A factory that has no template makes no parser: the run cannot
    // recognise anything, so the image is kept for a re-run rather than
    // stored as not recognised. A factory that fails otherwise still lets
    // the page be stored.
    QSharedPointer<IParser> parser;
    bool parserFailed = false;
    try {
        parser = m_parsers ? m_parsers->create() : nullptr;
    } catch (const std::exception &e) {
        parserFailed = true;
        qCritical() << "BatchWorker: no parser for" << imgPath << ":" << e.what();
    } catch (...) {
        parserFailed = true;
        qCritical() << "BatchWorker: no parser for" << imgPath;
    }
    if (!parser && !parserFailed && m_parsers) {
        failTemplate();
        keepImage(sheetNo, imgPath, "no template");
        return;
    }

    ++m_imageCount;
    const QString name = placeCopy(imgPath);
    if (name.isEmpty()) {
        qWarning().noquote() << QStringLiteral("BatchWorker: image not taken in (no copy in the batch folder), it "
                                               "stays at %1")
                                    .arg(imgPath);
        ++m_dropped;
        return;
    }
    if (!recordSource(name, imgPath)) {
        dropCopy(name, imgPath);
        return;
    }
    ++m_accepted;
    const int surfaceId = m_surfaceNos ? m_surfaceNos->next() : -1;
    if (sheetNo != m_lastSheetNo) {
        ++m_sheetCount;
        m_lastSheetNo = sheetNo;
    }
    const QString full = filePath(name);
    const QString relative = relativeFilePath(name);

    m_tracker->addSheet(surfaceId);

    auto request = QSharedPointer<AutoParseRequest>::create();
    request->imagePath = full;
    request->surfaceId = surfaceId;
    request->batchNo = m_batchNo;
    request->batchSheetNo = m_sheetCount;
    request->batchSurfaceNo = m_imageCount;
    request->surfaceStem = filePath(QString::number(surfaceId));
    // In the batch folder only: one gone meanwhile is never made anew (empty,
    // the run going on into it); the run's end finds it gone.
    QDir().mkdir(request->surfaceStem);

    auto surface = QSharedPointer<SurfaceData>::create();
    surface->state = 0;
    surface->localPath = full;
    surface->relativePath = relative;
    surface->request = request;
    m_queue.enqueue(surface);
    qDebug().noquote() << QStringLiteral("新添加一张题卡进入处理队列当前队列大小为：%1").arg(m_queue.size());

    // Without a parser the task still completes and the surface is stored
    // as not recognised; the image is never left out of the run.
    surface->state = SurfaceData::Queued;
    auto *task = new ParseTask(m_tracker, parser, surface);
    connect(task, &ParseTask::oneParseCompleted, this, &BatchWorker::dowork2);
    connect(task, &ParseTask::oneParseCompleted, this, [this, surface] {
        ++m_processed;
        if (!surface->unreadable.isEmpty())
            emit imageUnreadable(surface->localPath, surface->unreadable);
    });
    m_pool->start(task, 0);
}

void BatchWorker::dowork2()
{
    guardedSlot("handing results over", [&] { flushOrEnd(); });
}

void BatchWorker::flushOrEnd()
{
    if (!m_queue.isEmpty()) {
        const qint64 since = m_flushTimer.isValid() ? m_flushTimer.elapsed() : FlushSpacingMs;
        const bool more = !m_feederStopped || (m_feeder && m_feeder->isRunning());
        qint64 wait = FlushSpacingMs - since;
        // Once no image can come any more, a hand-over that would leave
        // surfaces still being recognised behind waits for them, within the
        // longest spacing: the run's last hand-over then follows the last
        // recognition at once instead of a spacing after a partial one.
        if (wait <= 0 && !more &&
            std::any_of(m_queue.cbegin(), m_queue.cend(),
                        [](const QSharedPointer<SurfaceData> &s) { return s->state != SurfaceData::Parsed; }))
            wait = FlushRepeatMs - since;
        if (wait > 0) {
            // Retry once the wait has passed, so that a skipped hand-over
            // never waits for an event that may not come.
            if (!m_retryPending) {
                m_retryPending = true;
                QTimer::singleShot(int(wait), this, [this] {
                    m_retryPending = false;
                    dowork2();
                });
            }
            return;
        }
        qDebug().noquote() << QStringLiteral("开始处理识别结果,当前需要处理的数量为：%1").arg(m_queue.size());
        const QSharedPointer<IResultHandler> handler = m_engine ? m_engine->getResultHandler() : nullptr;
        if (handler && !m_storeFailed) {
            handler->handle(m_queue, more);
            const QString failure = handler->storeFailure();
            if (!failure.isEmpty())
                failStore(failure);
        } else if (!handler) {
            // Nothing can store them (the exam has no template): the run
            // stops, and their images stay in the batch folder, kept for a
            // re-run and named in the log.
            failTemplate();
        }
        if (!handler || m_storeFailed)
            keepParsedSurfaces(handler ? "results cannot be stored" : "no result handler");
        QTimer::singleShot(FlushRepeatMs, this, &BatchWorker::dowork2);
        m_flushTimer.restart();
        // Surfaces still being recognised: the repeat or their completion
        // hands them over. Otherwise this was the last hand-over, and a run
        // whose feeder has ended ends now rather than a repeat later.
        if (!m_queue.isEmpty())
            return;
    }
    if (!m_feederStopped)
        return;
    if (m_feeder && m_feeder->isRunning())
        return;
    if (!m_queue.isEmpty())
        return;
    int expected = 1;
    if (!m_running.compare_exchange_strong(expected, 0))
        return;
    const QSharedPointer<IResultHandler> handler = m_engine ? m_engine->getResultHandler() : nullptr;
    if (handler) {
        // The refresh shows the paper the run hid while it scanned. One that
        // is not stored (a full disk) is stored later by the exam, which
        // then shows the paper; the batch counts without it until then.
        const bool shown = handler->refreshStatus(m_queue);
        if (const QSharedPointer<ExamEngine> exam = m_engine->examEngine())
            exam->runEndRefreshed(m_batchNo, shown);
        else if (!shown)
            qCritical("BatchWorker: batch %d keeps the last paper of its run hidden: its refresh was not stored",
                      m_batchNo);
    }
    if (m_feeder && m_feeder->type() == 1)
        if (auto *folder = qobject_cast<FolderFeeder *>(m_feeder.data()))
            folder->setParseService(nullptr);
    const qint64 total = m_runTimer.isValid() ? m_runTimer.elapsed() : 0;
    const qint64 average = m_accepted > 0 ? total / qint64(m_accepted) : 0;
    qDebug().noquote() << QStringLiteral("本次扫描共扫描(%1)页，总用时(%2ms),平均每页用时(%3ms/页)")
                              .arg(m_accepted)
                              .arg(total)
                              .arg(average);
    if (m_dropped > 0)
        qWarning().noquote() << QStringLiteral("BatchWorker: %1 images of this run were not taken in").arg(m_dropped);
    emit stoped();
}

} // namespace pm
