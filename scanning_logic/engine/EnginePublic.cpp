#include "engine/EnginePublic.h"

#include "batch/FolderFeeder.h"
#include "engine/Engine.h"
#include "engine/ExamEngine.h"
#include "scanner/TwainFeeder.h"
#include "upload/UploadManager.h"

#include <QCoreApplication>
#include <QStandardItemModel>

#include <atomic>

namespace pm {

namespace {

// Whether the close at the application's end is registered (until it runs).
std::atomic_bool g_closeAtEndRegistered{false};

} // namespace

EnginePublic::EnginePublic() = default;

EnginePublic::~EnginePublic()
{
    if (m_engine)
        m_engine->release();
}

QSharedPointer<EnginePublic> EnginePublic::createInstance()
{
    return QSharedPointer<EnginePublic>(new EnginePublic);
}

QSharedPointer<EnginePublic> EnginePublic::curInstance()
{
    static const QSharedPointer<EnginePublic> instance = createInstance();
    return instance;
}

void EnginePublic::closeAtApplicationEnd()
{
    g_closeAtEndRegistered = false;
    curInstance()->close();
}

void EnginePublic::close()
{
    if (!m_engine)
        return;
    disconnect(m_engine.data(), nullptr, this, nullptr);
    m_engine->release();
    m_engine.reset();
}

bool EnginePublic::setWorkspace(const QString &workspace)
{
    // An empty root would be the current folder of the process: refused, and
    // the current workspace stays.
    if (workspace.isEmpty()) {
        qWarning("EnginePublic: an empty workspace is refused; the current one stays");
        return false;
    }
    close();
    QSharedPointer<Engine> engine(new Engine);
    m_engine = engine;
    if (!g_closeAtEndRegistered.exchange(true))
        qAddPostRoutine(&EnginePublic::closeAtApplicationEnd);
    engine->setSelf(engine);
    engine->setWorkspace(workspace, QString());
    connect(engine.data(), &Engine::scanningBatchEngineChanged, this, &EnginePublic::scanningBatchEngineChanged);
    connect(engine.data(), &Engine::DetectedStudentDeletedPaper, this, &EnginePublic::DetectedStudentDeletedPaper);
    connect(engine.data(), &Engine::DetectedDeletedSchemaPaper, this, &EnginePublic::DetectedDeletedSchemaPaper);
    connect(engine.data(), &Engine::DetectedDiffVersionSchemaPaper, this,
            &EnginePublic::DetectedDiffVersionSchemaPaper);
    connect(engine.data(), &Engine::DetectedDiffStudentMatchTypePaper, this,
            &EnginePublic::DetectedDiffStudentMatchTypePaper);
    emit reset();
    emit scanningBatchEngineChanged(QSharedPointer<BatchEngine>(), QSharedPointer<BatchEngine>());
    const bool usable = engine->isEnabled();
    if (!usable)
        emit workspaceFailed(workspace);
    return usable;
}

bool EnginePublic::isEnabled() { return m_engine && m_engine->isEnabled(); }

bool EnginePublic::isHeldElsewhere() const { return m_engine && m_engine->isHeldElsewhere(); }

WorkspaceHolder EnginePublic::heldElsewhereBy() const
{
    return isHeldElsewhere() ? m_engine->heldBy() : WorkspaceHolder();
}

QSharedPointer<ExamEngine> EnginePublic::examEngine(QJsonObject exam)
{
    return m_engine ? m_engine->examEngine(exam) : QSharedPointer<ExamEngine>();
}

QSharedPointer<ExamEngine> EnginePublic::examEngine(QString scanExamId)
{
    return m_engine ? m_engine->examEngine(scanExamId) : QSharedPointer<ExamEngine>();
}

QSharedPointer<ExamEngine> EnginePublic::examEngine()
{
    return m_engine ? m_engine->ownExamEngine() : QSharedPointer<ExamEngine>();
}

QSharedPointer<QAbstractItemModel> EnginePublic::examModel()
{
    return m_engine ? m_engine->examModel() : QSharedPointer<QAbstractItemModel>();
}

QString EnginePublic::examWorkspace(QString scanExamId)
{
    return m_engine ? m_engine->examWorkspace(scanExamId) : QString();
}

int EnginePublic::getExceptionCount() { return m_engine ? m_engine->getExceptionCount() : 0; }

QSharedPointer<ExamEngine> EnginePublic::lastExamEngine()
{
    return m_engine ? m_engine->lastExamEngine() : QSharedPointer<ExamEngine>();
}

QSharedPointer<ExamEngine> EnginePublic::lastExceptionExamEngine()
{
    return m_engine ? m_engine->lastExceptionExamEngine() : QSharedPointer<ExamEngine>();
}

QSharedPointer<ExamEngine> EnginePublic::lastHaveUncommitDataExamEngine()
{
    return m_engine ? m_engine->lastHaveUncommitDataExamEngine() : QSharedPointer<ExamEngine>();
}

QSharedPointer<BatchEngine> EnginePublic::lastBatchEngine()
{
    return m_engine ? m_engine->lastBatchEngine() : QSharedPointer<BatchEngine>();
}

QSharedPointer<BatchEngine> EnginePublic::lastScanBatchEngine()
{
    return m_engine ? m_engine->lastScanBatchEngine() : QSharedPointer<BatchEngine>();
}

QSharedPointer<BatchEngine> EnginePublic::scanningBatchEngine()
{
    return m_engine ? m_engine->scanningBatchEngine() : QSharedPointer<BatchEngine>();
}

void EnginePublic::setScanningBatchEngine(QSharedPointer<BatchEngine> batch)
{
    if (m_engine)
        m_engine->setScanningBatchEngine(batch);
}

void EnginePublic::setLastExamEngine(QString scanExamId)
{
    if (m_engine)
        m_engine->setLastExamEngine(scanExamId);
}

QSharedPointer<FolderFeeder> EnginePublic::createFolderFeeder()
{
    return m_engine ? m_engine->createFolderFeeder() : QSharedPointer<FolderFeeder>();
}

QSharedPointer<UploadManager> EnginePublic::uploadManager()
{
    return m_engine ? m_engine->uploadManager() : QSharedPointer<UploadManager>();
}

QSharedPointer<TwainFeeder> EnginePublic::twainFeeder(unsigned int winId) { return Engine::twainFeeder(winId); }

} // namespace pm
