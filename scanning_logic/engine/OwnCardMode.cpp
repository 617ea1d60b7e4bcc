/*
 * Scans cards whose exam is not known in advance: the paper ID read from a page decides which exam
 * the batch joins. ZWOwnFeederWrapper sits between the real feeder and the batch engine and holds
 * pages until the server has named the exam. examFind then passes through ZWOwnBatchEngine to
 * ZWOwnExamEngine, whose attachBatchToExam runs once the base info is ensured, gives the batch its
 * number and folder, and emits requestDispath to release the held pages. If the exam is not found,
 * the wrapper says so and the batch engine reports the error and stops.
 */
#include "engine/OwnCardMode.h"

#include "Corriden.h"
#include "DQGlobalVariableMgr.h"
#include "DQLaunchContext.h"
#include "MyNetWorkMgr.h"
#include "PageCutter/ZWOwnParseor.h"
#include "batch/FolderFeeder.h"
#include "db/ExamDao.h"
#include "db/ModelUpdator.h"
#include "engine/BatchHooks.h"
#include "engine/Engine.h"

#include <QDebug>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMutex>
#include <QStandardItemModel>

namespace pm {

namespace {

QMutex g_readerMutex;
ZWOwnFeederWrapper::PaperIdReader g_reader;

} // namespace

// ---------------------------------------------------------------------------
// ZWOwnFeederWrapper

ZWOwnFeederWrapper::ZWOwnFeederWrapper(QSharedPointer<IFeeder> inner)
    : m_inner(std::move(inner))
{
    {
        QMutexLocker lock(&g_readerMutex);
        // Each wrapper keeps the reader that was set when it was made; a later setPaperIdReader
        // affects only wrappers made after it.
        m_reader = g_reader;
    }
    // Queued, because the signal is emitted from the exam engine, while m_heldImages is worked on
    // in the wrapper's thread; dispatching there needs no lock.
    connect(this, &ZWOwnFeederWrapper::requestDispath, this, &ZWOwnFeederWrapper::dispatchHeldImages,
            Qt::QueuedConnection);
    if (m_inner) {
        connect(m_inner.data(), &IFeeder::imgReady, this, &ZWOwnFeederWrapper::OnImageReady);
        connect(m_inner.data(), &Service::started, this, &Service::started);
        connect(m_inner.data(), &Service::stoped, this, &ZWOwnFeederWrapper::OnStop);
    }
}

ZWOwnFeederWrapper::~ZWOwnFeederWrapper() = default;

void ZWOwnFeederWrapper::setPaperIdReader(PaperIdReader reader)
{
    QMutexLocker lock(&g_readerMutex);
    g_reader = std::move(reader);
}

void ZWOwnFeederWrapper::start()
{
    m_state = 0;
    m_running = true;
    // Called through the meta-object, so that the feeder's start runs in the feeder's own thread.
    if (m_inner)
        QMetaObject::invokeMethod(m_inner.data(), "start");
}

void ZWOwnFeederWrapper::stop()
{
    if (m_inner)
        QMetaObject::invokeMethod(m_inner.data(), "stop");
}

void ZWOwnFeederWrapper::setWorkDir(QString workDir)
{
    if (m_inner)
        m_inner->setWorkDir(workDir);
}

bool ZWOwnFeederWrapper::readPaperIdFromImage(const QString &path, QString &paperId)
{
    if (m_reader)
        return m_reader(path, paperId);
    std::string file = QFile::encodeName(path).toStdString();
    std::string text;
    ZWOwnParseor reader;
    if (!reader.parse(file, text))
        return false;
    paperId = QString::fromStdString(text);
    return true;
}

// Returns true only with exam filled. A refusal by the server fills errcode and errmsg; a reply
// without a boolean status leaves both untouched, so the caller sees an empty errcode.
bool ZWOwnFeederWrapper::requestSubjectByPaperId(const QString &paperId, QJsonObject &exam, QString &errcode,
                                                 QString &errmsg)
{
    QString server, version, loginId;
    DQLaunchContext::GetInstance()->GetNorVelServer(server);
    DQLaunchContext::GetInstance()->GetVersion(version);
    DQGlobalVariableMgr::GetInstance()->GetLoginNorVelID(loginId);
    // The paper ID comes from a printed code: every value is encoded, so it
    // cannot add items to the query.
    const QString url = server + QStringLiteral("/korvane-api/korvane/subject?")
                        + Corriden::MD5SignedParams({{QStringLiteral("paperID"), paperId},
                                                     {QStringLiteral("norvelID"), loginId},
                                                     {QStringLiteral("platform"), QStringLiteral("PC")},
                                                     {QStringLiteral("version"), version}});
    QString reply;
    MyNetWorkMgr().GetData(url, reply, -1, QEventLoop::AllEvents);
    const QJsonObject object = QJsonDocument::fromJson(reply.toUtf8()).object();
    const QJsonValue status = object.value(QLatin1String("status"));
    if (!status.isBool())
        return false;
    if (!status.toBool()) {
        errcode = object.value(QLatin1String("errcode")).toString();
        errmsg = object.value(QLatin1String("errmsg")).toString();
        return false;
    }
    for (const QJsonValue &v : object.value(QLatin1String("result")).toArray()) {
        const QJsonObject e = v.toObject();
        const QJsonArray subjects = e.value(QLatin1String("subjectListInfo")).toArray();
        // The first exam that has a subject wins, and its first subject is taken; exams without
        // subjects are passed over.
        if (subjects.isEmpty())
            continue;
        const QJsonObject s = subjects.first().toObject();
        exam.insert(QStringLiteral("examID"), e.value(QLatin1String("examID")));
        exam.insert(QStringLiteral("examName"), e.value(QLatin1String("examName")));
        exam.insert(QStringLiteral("examSubjectID"), s.value(QLatin1String("examSubjectID")));
        exam.insert(QStringLiteral("subjectName"), s.value(QLatin1String("subjectName")));
        return true;
    }
    return false;
}

void ZWOwnFeederWrapper::OnImageReady(int sheetNo, QString image_path)
{
    qDebug("ZWOwnFeederWrapper::OnImageReady %d  %s", sheetNo, image_path.toUtf8().constData());
    if (m_passThrough) {
        emit imgReady(sheetNo, image_path);
    } else {
        // Held before the ID is looked for, so pages without a readable ID are also passed on
        // later, in the order they arrived.
        m_heldImages.append(qMakePair(sheetNo, image_path));
        if (!m_paperIdRead) {
            QString paperId;
            if (!readPaperIdFromImage(image_path, paperId)) {
                // Not final: m_paperIdRead stays false and the next page is tried. State 2 is
                // reported only if the wrapper stops while still in it.
                m_state = 2;
            } else {
                m_paperIdRead = true;
                QJsonObject exam;
                QString errcode, errmsg;
                // The request spins a nested event loop: further pages that
                // arrive meanwhile are held (m_paperIdRead is already set).
                if (requestSubjectByPaperId(paperId, exam, errcode, errmsg)) {
                    m_examFound = 1;
                    m_state = 1;
                    emit examFind(exam);
                } else {
                    m_requestFailed = true;
                    // This one code separates a missing permission from the other failures, which
                    // are reported as an unknown exam, an empty errcode included.
                    if (errcode == QLatin1String("SCAN-10008")) {
                        m_state = 4;
                        emit examNoPermission(paperId);
                    } else {
                        m_state = 3;
                        emit examNotExist(paperId);
                    }
                    // The stop signal may have come in during the nested loop. OnStop then kept
                    // waiting, as the request had not failed yet, so the wrapper has to be ended
                    // here.
                    if (m_innerStopped) {
                        stopWrapper();
                        return;
                    }
                }
            }
        }
    }
    if (m_heldImages.isEmpty() && m_inner && !m_inner->isRunning())
        stopWrapper();
}

void ZWOwnFeederWrapper::dispatchHeldImages()
{
    // Copied and cleared first, so that a second dispatch cannot send the same pages again.
    // Pass-through is switched on after the held pages have gone out, which keeps later pages
    // behind them.
    const QList<QPair<int, QString>> held = m_heldImages;
    m_heldImages.clear();
    for (const auto &image : held)
        emit imgReady(image.first, image.second);
    m_passThrough = true;
    if (m_innerStopped)
        stopWrapper();
}

// Ends the wrapper at once if no page is held, no ID was read or the request failed, since nothing
// is left to wait for. Otherwise dispatchHeldImages or the failing request ends it.
void ZWOwnFeederWrapper::OnStop()
{
    m_innerStopped = true;
    // Held pages with a paper ID and an answered request wait for the attach.
    if (!m_requestFailed && !m_heldImages.isEmpty() && m_paperIdRead)
        return;
    stopWrapper();
}

void ZWOwnFeederWrapper::stopWrapper()
{
    // A page that came after the feeder stopped running ends the wrapper;
    // the feeder's stop signal, already on its way, must not end it again.
    if (m_wrapperStopped)
        return;
    m_wrapperStopped = true;
    // Cuts the feeder's signals, imgReady included, before stoped is emitted, so that no page
    // follows the stop.
    if (m_inner)
        disconnect(m_inner.data(), nullptr, this, nullptr);
    m_running = false;
    emit stoped();
}

// ---------------------------------------------------------------------------
// ZWOwnBatchEngine

ZWOwnBatchEngine::ZWOwnBatchEngine(QObject *parent)
    : BatchEngine(parent)
{
    m_wrapperThread.start(QThread::InheritPriority);
}

ZWOwnBatchEngine::~ZWOwnBatchEngine()
{
    // The thread must have finished before its QThread member is destroyed; destroying a running
    // QThread aborts the program.
    m_wrapperThread.quit();
    m_wrapperThread.wait();
}

void ZWOwnBatchEngine::refuseExam(const QString &message)
{
    reportError(2, message);
    stop();
}

void ZWOwnBatchEngine::reportError(int code, const QString &msg)
{
    batchhooks::emitErrord(static_cast<BatchEngine *>(this), code, msg, 0);
    emit ownCardError(code, msg);
}

void ZWOwnBatchEngine::setFeeder(QSharedPointer<IFeeder> feeder)
{
    m_wrapper = QSharedPointer<ZWOwnFeederWrapper>(new ZWOwnFeederWrapper(feeder));
    m_wrapper->moveToThread(&m_wrapperThread);
    // A raw pointer for the lambda below: a shared pointer captured in one of the wrapper's own
    // connections would keep the wrapper alive.
    ZWOwnFeederWrapper *wrapper = m_wrapper.data();
    connect(wrapper, &ZWOwnFeederWrapper::examFind, this, &ZWOwnBatchEngine::onExamFind);
    connect(wrapper, &ZWOwnFeederWrapper::examNotExist, this, [this] {
        reportError(2, QStringLiteral("该账号中无此试卷"));
        stop();
    });
    connect(wrapper, &ZWOwnFeederWrapper::examNoPermission, this, [this] {
        reportError(4, QStringLiteral("对不起,您没有权限对该次考试进行扫描!"));
        stop();
    });
    // An unreadable page is not reported when it occurs, as a later page may still give the ID.
    // Only when the wrapper has ended in state 2 is the failure certain.
    connect(wrapper, &Service::stoped, this, [this, wrapper] {
        if (wrapper->examFound() != 1 && wrapper->state() == 2)
            reportError(2, QStringLiteral("未能成功解析试卷"));
    });
    if (feeder && feeder->type() == 1) {
        if (auto *folder = qobject_cast<FolderFeeder *>(feeder.data())) {
            connect(folder, &FolderFeeder::noimage, this,
                    [this] { reportError(3, QStringLiteral("文件夹中没有可识别的图像")); });
            watchFolderFeeder(folder, false);
        }
    }
    batchhooks::giveFeeder(static_cast<BatchEngine *>(this), QSharedPointer<IFeeder>(m_wrapper), 0);
}

// ---------------------------------------------------------------------------
// ZWOwnExamEngine

ZWOwnExamEngine::ZWOwnExamEngine(QObject *parent)
    : ExamEngine(parent)
{
}

ZWOwnExamEngine::~ZWOwnExamEngine() = default;

// Once the base info is ensured, an ordinary batch will do. Before that, the batch is attached
// under the name temp, until attachBatchToExam gives it a number.
QSharedPointer<BatchEngine> ZWOwnExamEngine::create_batch()
{
    if (isBaseInfoEnsured())
        return ExamEngine::create_batch();
    QSharedPointer<ZWOwnBatchEngine> batch(new ZWOwnBatchEngine);
    batch->setSelf(batch);
    batchhooks::giveExamEngine(static_cast<BatchEngine *>(batch.data()), self(), 0);
    batch->setEngine(engine());
    attachChild(batch.data(), QStringLiteral("temp"));
    m_ownBatch = batch;
    batch->moveToThread(thread());
    connect(batch.data(), &ZWOwnBatchEngine::onExamFind, this, &ZWOwnExamEngine::reqAttach);
    // Unique, because each call of create_batch before the base info is ensured passes here; a
    // second connection would attach the batch twice for one signal.
    connect(this, &ExamEngine::baseInfoEnsured, this, &ZWOwnExamEngine::attachBatchToExam, Qt::UniqueConnection);
    return batch;
}

void ZWOwnExamEngine::refuseExam(const QString &message)
{
    if (auto *own = qobject_cast<ZWOwnBatchEngine *>(m_ownBatch.toStrongRef().data()))
        own->refuseExam(message);
}

// A negative number means the batch that has none yet; attachBatchToExam later caches it under its
// real number as well.
QSharedPointer<BatchEngine> ZWOwnExamEngine::batch_engine(int batch_no)
{
    if (batch_no < 0)
        return m_ownBatch.toStrongRef();
    return ExamEngine::batch_engine(batch_no);
}

// Prefers the engine already attached, and otherwise looks up the found exam ID with the owner.
// Empty until an ID is known, so the model getters below return null pointers till then.
QSharedPointer<ExamEngine> ZWOwnExamEngine::foundExam()
{
    if (m_attachedExamEngine)
        return m_attachedExamEngine;
    const QSharedPointer<Engine> owner = engine();
    if (!owner || scanExamId1().isEmpty())
        return {};
    return owner->examEngine(scanExamId1());
}

QSharedPointer<QStandardItemModel> ZWOwnExamEngine::examBatchModel()
{
    const QSharedPointer<ExamEngine> exam = foundExam();
    return exam ? exam->examBatchModel() : QSharedPointer<QStandardItemModel>();
}

QSharedPointer<QAbstractItemModel> ZWOwnExamEngine::examPaperModel()
{
    const QSharedPointer<ExamEngine> exam = foundExam();
    return exam ? exam->examPaperModel() : QSharedPointer<QAbstractItemModel>();
}

QSharedPointer<QStandardItemModel> ZWOwnExamEngine::exameSurfaceModel()
{
    const QSharedPointer<ExamEngine> exam = foundExam();
    return exam ? exam->exameSurfaceModel() : QSharedPointer<QStandardItemModel>();
}

// The order matters: the record is inserted first, as it yields the number and folder; the batch
// then gets database, number and workspace; only then are the pages released, so the first one
// finds them set.
void ZWOwnExamEngine::attachBatchToExam()
{
    const QSharedPointer<QStandardItemModel> model = examBatchModel();
    int batchNo = 0;
    QString folder;
    insertNewBatchToDb(batchNo, folder);
    if (model && examDao())
        BatchModelUpdator::reloadRecords(model, examDao(), {batchNo});
    const QSharedPointer<BatchEngine> batch = m_ownBatch.toStrongRef();
    if (!batch)
        return;
    batch->setExamDbPool(examDao());
    batch->setBatchNo(batchNo);
    batch->setWorkspace(rootDir(), folder);
    if (auto *own = qobject_cast<ZWOwnBatchEngine *>(batch.data()))
        if (own->wrapper())
            emit own->wrapper()->requestDispath();
    cacheBatchEngine(batchNo, batch);
}

} // namespace pm
