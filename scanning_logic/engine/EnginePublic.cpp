/*
 * Opens and swaps workspace engines behind one process-wide object and passes calls on to the
 * current one. setWorkspace opens a new engine, decides whether it replaces the one in use, and
 * then connects the engine's signals to this object's own, so listeners stay connected across a
 * switch. The query methods forward to the current engine, or give an empty value when there is
 * none. The first setWorkspace with a non-empty path also registers a close for the application's
 * end.
 */
#include "engine/EnginePublic.h"

#include "batch/FolderFeeder.h"
#include "db/StoreFull.h"
#include "engine/Engine.h"
#include "engine/ExamEngine.h"
#include "scanner/TwainFeeder.h"
#include "upload/UploadManager.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QStandardItemModel>

#include <atomic>

namespace pm {

namespace {

// Whether the close at the application's end is registered (until it runs).
std::atomic_bool g_closeAtEndRegistered{false};

// Whether two paths name one folder (as far as the file system tells).
bool sameFolder(const QString &a, const QString &b)
{
    // canonicalFilePath resolves symbolic links and is empty for a path that does not exist, so
    // two existing folders match even when one is reached through a link.
    const QString ca = QFileInfo(a).canonicalFilePath();
    const QString cb = QFileInfo(b).canonicalFilePath();
    if (!ca.isEmpty() && !cb.isEmpty())
        return ca == cb;
    // With a folder missing, only the spelling can be compared: made absolute and cleaned,
    // "ws/../ws" and "ws/" become the same path.
    return QDir::cleanPath(QDir(a).absolutePath()) == QDir::cleanPath(QDir(b).absolutePath());
}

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
    // Initialized once, on the first call, even when several threads make it at the same time.
    static const QSharedPointer<EnginePublic> instance = createInstance();
    return instance;
}

void EnginePublic::closeAtApplicationEnd()
{
    // Cleared first, so that a setWorkspace after this run registers the routine again.
    g_closeAtEndRegistered = false;
    curInstance()->close();
}

void EnginePublic::close()
{
    if (!m_engine)
        return;
    // Cut before the release, so that signals the engine emits while it shuts down no longer reach
    // this object's listeners.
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
    // exchange returns the old value, so only the call that finds false adds the routine;
    // otherwise every switch of workspace would add another close.
    if (!g_closeAtEndRegistered.exchange(true))
        qAddPostRoutine(&EnginePublic::closeAtApplicationEnd);
    // The workspace in use, set again, is opened anew: its engine lets its
    // files go (its workers stopped) before they are opened again.
    if (m_engine && sameFolder(m_engine->rootDir(), workspace))
        close();
    // Another workspace is opened beside the one in use (they share no
    // file): only once it is usable does it replace that one.
    QSharedPointer<Engine> engine(new Engine);
    engine->setSelf(engine);
    engine->setWorkspace(workspace, QString());
    const bool usable = engine->isEnabled();
    if (usable) {
        m_refused.clear();
        m_refusedHeldElsewhere = false;
        m_refusedFullDisk = false;
        m_refusedHolder = WorkspaceHolder();
    } else {
        m_refused = workspace;
        m_refusedHeldElsewhere = engine->isHeldElsewhere();
        m_refusedHolder = engine->heldBy();
        // Room is checked only when no other program holds the workspace, so the two reasons are
        // never both true.
        m_refusedFullDisk = !m_refusedHeldElsewhere && !StoreFull::hasRoom(workspace);
        if (m_refusedFullDisk)
            qCritical().noquote() << QStringLiteral("工作区所在的磁盘空间已满，无法打开: %1").arg(workspace);
        // With A usable, a failed switch to B ends here and A is kept. When A itself was set
        // again, close() has already emptied m_engine, so a failure goes on below and the failed
        // engine is kept.
        if (m_engine && m_engine->isEnabled()) {
            // The workspace in use stays as it was, its uploads going on.
            engine->release();
            emit workspaceFailed(workspace);
            return false;
        }
    }
    // The old engine is closed and replaced before reset goes out, so a slot that asks for data
    // during that signal reaches the new engine.
    close();
    m_engine = engine;
    // Connected only after the engine's setWorkspace returned, so what it emits while opening is
    // not relayed.
    connect(engine.data(), &Engine::scanningBatchEngineChanged, this, &EnginePublic::scanningBatchEngineChanged);
    connect(engine.data(), &Engine::DetectedStudentDeletedPaper, this, &EnginePublic::DetectedStudentDeletedPaper);
    connect(engine.data(), &Engine::DetectedDeletedSchemaPaper, this, &EnginePublic::DetectedDeletedSchemaPaper);
    connect(engine.data(), &Engine::DetectedDiffVersionSchemaPaper, this,
            &EnginePublic::DetectedDiffVersionSchemaPaper);
    connect(engine.data(), &Engine::DetectedDiffStudentMatchTypePaper, this,
            &EnginePublic::DetectedDiffStudentMatchTypePaper);
    connect(engine.data(), &Engine::uploadSubmissionsTakenBack, this, &EnginePublic::uploadSubmissionsTakenBack);
    connect(engine.data(), &Engine::uploadSubmissionsNotTakenBack, this,
            &EnginePublic::uploadSubmissionsNotTakenBack);
    emit reset();
    emit scanningBatchEngineChanged(QSharedPointer<BatchEngine>(), QSharedPointer<BatchEngine>());
    if (!usable)
        emit workspaceFailed(workspace);
    return usable;
}

bool EnginePublic::isEnabled() { return m_engine && m_engine->isEnabled(); }

bool EnginePublic::isHeldElsewhere() const { return m_refusedHeldElsewhere; }

WorkspaceHolder EnginePublic::heldElsewhereBy() const
{
    // After a refusal for another reason this is a default holder, whatever heldBy() gave at that
    // time.
    return m_refusedHeldElsewhere ? m_refusedHolder : WorkspaceHolder();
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

// Called on the class and not through m_engine, so it needs no workspace and a switch does not
// affect it.
QSharedPointer<TwainFeeder> EnginePublic::twainFeeder(unsigned int winId) { return Engine::twainFeeder(winId); }

} // namespace pm
