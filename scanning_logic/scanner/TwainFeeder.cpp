#include "scanner/TwainFeeder.h"

#include "scanner/PipeClientMethodInvoker.h"

#include "os/Process.h"

#include <QCoreApplication>
#include <QDebug>
#include <QEventLoop>
#include <QFileInfo>
#include <QJsonDocument>
#include <QTimer>
#include <QUuid>

#include <chrono>
#include <stdexcept>

#include <pthread.h>

namespace pm {
namespace {

std::atomic<int> g_callTimeoutMs{TwainFeeder::kDefaultCallTimeoutMs};
std::atomic<int> g_pipeWaitTries{200};
QString g_daemonProgram;
std::mutex g_programMutex;

QString daemonProgram()
{
    std::lock_guard<std::mutex> lock(g_programMutex);
    if (!g_daemonProgram.isEmpty())
        return g_daemonProgram;
    return QCoreApplication::applicationDirPath() + QStringLiteral("/Tolvrith");
}

// Waits that keep this thread's events flowing.
bool pauseWithEvents(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
    return true;
}

// Set on a feeder's own thread: its remote calls wait without an event loop.
thread_local bool t_onFeederThread = false;

} // namespace

std::atomic<bool> TwainFeeder::noFeederYet_{true};

void TwainFeeder::setCallTimeoutMs(int ms) { g_callTimeoutMs = ms; }
int TwainFeeder::callTimeoutMs() { return g_callTimeoutMs; }
void TwainFeeder::setPipeWaitTries(int tries) { g_pipeWaitTries = tries; }
void TwainFeeder::setDaemonProgram(const QString &path)
{
    std::lock_guard<std::mutex> lock(g_programMutex);
    g_daemonProgram = path;
}

TwainFeeder::TwainFeeder(Startup startup)
{
    bool expected = true;
    if (!noFeederYet_.compare_exchange_strong(expected, false))
        throw std::runtime_error("只允许开启一个扫描仪实例");
    if (startup == Startup::Wait)
        connectDaemon(pauseWithEvents);
}

TwainFeeder::~TwainFeeder()
{
    {
        std::lock_guard<std::mutex> lock(jobMutex_);
        quit_ = true;
        jobs_.clear();
    }
    jobCondition_.notify_all();
    // The daemon's notices call into this feeder: end the connection (and so
    // the daemon) before the feeder goes. Ending it also ends the waits of
    // the feeder's own thread, which is then joined.
    std::shared_ptr<PipeClientMethodInvoker> live;
    std::shared_ptr<PipeClientMethodInvoker> registering;
    {
        std::lock_guard<std::mutex> lock(invokerMutex_);
        live = invoker_;
        registering = registering_;
    }
    if (registering)
        registering->stop();
    if (live)
        live->stop();
    if (worker_.joinable())
        worker_.join();
}

void TwainFeeder::post(std::function<void()> job)
{
    {
        std::lock_guard<std::mutex> lock(jobMutex_);
        if (quit_)
            return;
        jobs_.push_back(std::move(job));
        if (!worker_.joinable())
            worker_ = std::thread([this] { workerLoop(); });
    }
    jobCondition_.notify_all();
}

void TwainFeeder::workerLoop()
{
    t_onFeederThread = true;
    pthread_setname_np(pthread_self(), "scanner feeder");
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock<std::mutex> lock(jobMutex_);
            jobCondition_.wait(lock, [this] { return quit_ || !jobs_.empty(); });
            if (quit_)
                return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        job();
    }
}

bool TwainFeeder::pauseUnlessQuitting(int ms)
{
    std::unique_lock<std::mutex> lock(jobMutex_);
    return !jobCondition_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return quit_.load(); });
}

bool TwainFeeder::ensureConnected()
{
    if (isConnected())
        return true;
    connecting_ = true;
    const bool ok = connectDaemon([this](int ms) { return pauseUnlessQuitting(ms); });
    connecting_ = false;
    return ok;
}

void TwainFeeder::requestScanners()
{
    {
        std::lock_guard<std::mutex> lock(jobMutex_);
        // One answer reaches every receiver: a request already waiting
        // serves this one too.
        if (listQueued_)
            return;
        listQueued_ = true;
    }
    post([this] {
        {
            std::lock_guard<std::mutex> lock(jobMutex_);
            listQueued_ = false;
        }
        QStringList names;
        QString current;
        if (ensureConnected()) {
            if (const auto r = remote(METHOD_SCANNER_LIST))
                names = r->resultStringList();
            if (const auto r = remote(METHOD_DEFAULT_SCANNER))
                current = r->resultString();
        }
        if (!quit_)
            emit scannersListed(names, current);
    });
}

std::shared_ptr<PipeClientMethodInvoker> TwainFeeder::invoker() const
{
    std::lock_guard<std::mutex> lock(invokerMutex_);
    return invoker_;
}

bool TwainFeeder::isConnected() const
{
    const auto inv = invoker();
    return inv && inv->state() == INVOKER_STATE_WORKING;
}

bool TwainFeeder::connectDaemon(const std::function<bool(int)> &pause)
{
    // A connection that failed is ended (its threads joined) before a new
    // daemon is started.
    std::shared_ptr<PipeClientMethodInvoker> old;
    {
        std::lock_guard<std::mutex> lock(invokerMutex_);
        old.swap(invoker_);
    }
    if (old)
        old->stop();
    old.reset();

    const quint64 number = ++connections_;
    const QString connection = QUuid::createUuid().toString().remove(QLatin1Char('{')).remove(QLatin1Char('}'))
                                   .remove(QLatin1Char('-'));
    const QString program = daemonProgram();
    // Spawned, not forked (a forked copy of this many-threaded process can
    // hang before its exec).
    const bool started = platform::startDetached(program, {connection});
    qDebug("QProcess::startDetached %s  %s", qUtf8Printable(program), started ? "successed" : "failed");

    auto inv = std::make_shared<PipeClientMethodInvoker>(QStringLiteral("//./pipe/") + connection);
    inv->pause = pause;
    inv->registerMethod<void>(METHOD_IMG_READY, [this](ArgReader &args) {
        const int sheetNo = args.readInt();
        const QString path = args.readString();
        // Only pages inside the scan folder are taken: whatever answers on
        // the pipe cannot pull another file into the batch.
        if (!insideWorkDir(path)) {
            qWarning() << "TwainFeeder: a page outside the scan folder is ignored:" << path;
            return;
        }
        emit imgReady(sheetNo, path);
    });
    inv->registerMethod<void>(METHOD_ONTWAINDAEMONSTOPED, [this, number](ArgReader &args) {
        // A run that failed (a jam, a scanner gone, a full disk) ends with
        // the daemon's message.
        const QString failure = args.readString();
        if (!failure.isEmpty()) {
            qWarning().noquote() << "TwainFeeder: the scan run failed:" << failure;
            emit daemonFailed(failure);
        }
        OnTwainDaemonStoped(number);
    });
    inv->registerMethod<void>(METHOD_SCANNER_LIST_CHANGED, [this](ArgReader &) { emit scannerListChanged(); });
    inv->registerMethod<void>(METHOD_ONTWAINDAEMONSETTINGFINISHED, [this](ArgReader &) {
        emit settingFinished();
        setStatus(TWAINFEEDER_STATUS_IDLE);
    });
    inv->errorHook = [this, number] { onConnectionLost(number); };
    // A connection that fails before it is registered is told once, below.
    lossReported_ = true;

    bool ok = started && inv->WaitForPipes(g_pipeWaitTries);
    qDebug(" wait pipe create finish (%s),will registry ", ok ? "successed" : "failed");
    if (ok) {
        ok = inv->ConnectToServer();
        qDebug(" client ConnectToServer %s ", ok ? "successed" : "failed");
    }
    if (ok) {
        std::lock_guard<std::mutex> lock(invokerMutex_);
        ok = !quit_;
        if (ok)
            registering_ = inv;
    }
    if (ok) {
        ok = inv->RegisterClient(g_callTimeoutMs);
        qDebug(" client RegisterClient %s ", ok ? "successed" : "failed");
    }
    {
        std::lock_guard<std::mutex> lock(invokerMutex_);
        registering_.reset();
        ok = ok && !quit_;
        if (ok) {
            lossReported_ = false;
            invoker_ = inv;
            invokerNumber_ = number;
        }
    }
    if (!ok) {
        inv->stop();
        if (!quit_)
            emit daemonFailed(QStringLiteral("扫描服务无法启动或连接"));
        return false;
    }
    qDebug("TwainFeeder: connection %llu works", number);
    if (const unsigned int id = winId_.load())
        remote(METHOD_SETWINDOWHANDLE, {RemoteArg(id)});
    return true;
}

void TwainFeeder::abandonDaemon()
{
    qWarning() << "TwainFeeder: the scan daemon does not answer; its connection is ended";
    if (const auto inv = invoker())
        inv->stop();
    // The run given up is the caller's, whichever connection it was on.
    onConnectionLost(kAnyConnection);
}

void TwainFeeder::onConnectionLost(quint64 connection)
{
    // A connection ended because the feeder goes is no failure to tell.
    if (quit_)
        return;
    bool reported = false;
    if (lossReported_.compare_exchange_strong(reported, true)) {
        qWarning() << "TwainFeeder: the scan daemon's connection failed";
        emit daemonFailed(QStringLiteral("扫描服务已断开"));
    }
    // A run started since (the failure told, the user scans again) waits
    // for a new daemon: this connection's end, however late, is not its end.
    endRun(connection);
}

void TwainFeeder::endRun(quint64 connection)
{
    bool ended = false;
    bool idled = false;
    quint64 run = 0;
    {
        std::lock_guard<std::mutex> lock(runMutex_);
        if (connection != kAnyConnection && running_.load() && runConnection_ != connection) {
            qDebug("TwainFeeder: run %llu goes on: connection %llu is not its own", runId_.load(), connection);
            return;
        }
        ended = running_.exchange(false);
        idled = status_.exchange(TWAINFEEDER_STATUS_IDLE) != TWAINFEEDER_STATUS_IDLE;
        run = runId_.load();
    }
    if (ended) {
        qDebug("TwainFeeder: run %llu ends", run);
        emit stoped();
    }
    if (ended || idled)
        emit twainfeederStatusChanged();
}

quint64 TwainFeeder::connectionNumber() const
{
    std::shared_ptr<PipeClientMethodInvoker> inv;
    quint64 number = 0;
    {
        std::lock_guard<std::mutex> lock(invokerMutex_);
        inv = invoker_;
        number = invokerNumber_;
    }
    return inv && inv->state() == INVOKER_STATE_WORKING ? number : 0;
}

void TwainFeeder::setStatus(TWAINFEEDER_STATUS s)
{
    status_ = s;
    emit twainfeederStatusChanged();
}

std::shared_ptr<InvokeResponse> TwainFeeder::remote(int methodId, const std::vector<RemoteArg> &args)
{
    const auto inv = invoker();
    if (!inv)
        return nullptr;
    if (!t_onFeederThread)
        return invokeBlocking(*inv, methodId, args, g_callTimeoutMs);
    // The feeder's own thread has no events to keep flowing.
    const auto call = inv->call(methodId, args);
    if (!call->wait(g_callTimeoutMs)) {
        inv->abandon(call);
        qWarning("TwainFeeder: %s got no answer within %d ms", remoteMethodName(methodId), g_callTimeoutMs.load());
        return nullptr;
    }
    return call->failed() ? nullptr : call;
}

void TwainFeeder::start()
{
    const quint64 run = ++runId_;
    // The run goes on the daemon connected now; without one, on the one the
    // feeder's own thread brings up (0 until then).
    const quint64 connection = connectionNumber();
    {
        std::lock_guard<std::mutex> lock(runMutex_);
        runConnection_ = connection;
        running_ = true;
    }
    qDebug("TwainFeeder: run %llu starts on connection %llu", run, connection);
    setStatus(TWAINFEEDER_STATUS_SCANNING);
    if (connection != 0) {
        if (!remote(METHOD_SCAN))
            abandonDaemon();
        return;
    }
    // The daemon is gone (or not up yet): the feeder's own thread brings up
    // a new one, and the run begins once it answers, unless it was stopped
    // or another run started meanwhile.
    post([this, run] {
        const auto current = [&] { return running_.load() && runId_.load() == run; };
        if (!current())
            return;
        if (!ensureConnected()) {
            if (current())
                endRun();
            return;
        }
        const quint64 connection = connectionNumber();
        {
            std::lock_guard<std::mutex> lock(runMutex_);
            if (running_.load() && runId_.load() == run)
                runConnection_ = connection;
        }
        qDebug("TwainFeeder: run %llu goes on connection %llu", run, connection);
        QString folder;
        {
            std::lock_guard<std::mutex> lock(invokerMutex_);
            folder = workDir_;
        }
        if (!folder.isEmpty())
            remote(METHOD_SETSAVEPATH, {RemoteArg(folder)});
        if (current() && !remote(METHOD_SCAN))
            abandonDaemon();
    });
}

void TwainFeeder::stop()
{
    // A run still waiting for its daemon has nothing to stop there: it ends
    // here, and the daemon, once up, is not asked to scan.
    if (!isConnected()) {
        endRun();
        return;
    }
    // A daemon that cannot even answer the stop hangs: the run would never
    // end. It is given up, so the run ends now and the next one starts a new
    // daemon.
    if (!remote(METHOD_STOP) && running_.load())
        abandonDaemon();
}

bool TwainFeeder::insideWorkDir(const QString &path) const
{
    QString folder;
    {
        std::lock_guard<std::mutex> lock(invokerMutex_);
        folder = workDir_;
    }
    if (folder.isEmpty() || path.isEmpty())
        return false;
    const QString dir = QFileInfo(folder).canonicalFilePath();
    const QString file = QFileInfo(path).canonicalFilePath();
    return !dir.isEmpty() && !file.isEmpty() && file.startsWith(dir + QLatin1Char('/'));
}

void TwainFeeder::setWorkDir(QString workDir)
{
    {
        std::lock_guard<std::mutex> lock(invokerMutex_);
        workDir_ = workDir;
    }
    remote(METHOD_SETSAVEPATH, {RemoteArg(workDir)});
}

QStringList TwainFeeder::scannerList()
{
    const auto r = remote(METHOD_SCANNER_LIST);
    return r ? r->resultStringList() : QStringList();
}

QString TwainFeeder::currentScanner()
{
    const auto r = remote(METHOD_DEFAULT_SCANNER);
    return r ? r->resultString() : QString();
}

void TwainFeeder::setCurrentScanner(QString name)
{
    remote(METHOD_SETDEFAULTSCANNER, {RemoteArg(name)});
}

bool TwainFeeder::currentSetable()
{
    const auto r = remote(METHOD_GETCURRENTSTATE);
    return r && r->resultInt() < 5;
}

QString TwainFeeder::showSetting(QString name)
{
    setStatus(TWAINFEEDER_STATUS_SETTING);
    const auto r = remote(METHOD_SHOWSETTING, {RemoteArg(name)});
    const QString text = r ? r->resultString() : QStringLiteral("扫描服务没有响应");
    if (!text.isEmpty())
        setStatus(TWAINFEEDER_STATUS_IDLE);
    return text;
}

void TwainFeeder::setSavePath(QString path)
{
    remote(METHOD_SETSAVEPATH, {RemoteArg(path)});
}

QJsonObject TwainFeeder::scannerOptions(const QString &name, QString *error)
{
    const auto r = remote(METHOD_GETOPTIONS, {RemoteArg(name)});
    QString why;
    QJsonObject options;
    if (!r) {
        why = QStringLiteral("扫描服务没有响应");
    } else {
        const QJsonDocument doc = QJsonDocument::fromJson(r->resultString().toUtf8());
        options = doc.object();
        why = options.value(QStringLiteral("error")).toString();
        if (!doc.isObject())
            why = QStringLiteral("扫描服务的回答无法读取");
        if (!why.isEmpty())
            options = QJsonObject();
        else if (options.isEmpty())
            why = QStringLiteral("该扫描仪没有可设置的选项");
    }
    if (error)
        *error = why;
    return options;
}

QString TwainFeeder::setScannerOptions(const QString &name, const QJsonObject &choice)
{
    const QString text = QString::fromUtf8(QJsonDocument(choice).toJson(QJsonDocument::Compact));
    const auto r = remote(METHOD_SETOPTIONS, {RemoteArg(name), RemoteArg(text)});
    return r ? r->resultString() : QStringLiteral("扫描服务没有响应");
}

void TwainFeeder::setWinId(unsigned int id)
{
    // Kept for the daemons started later, too.
    winId_ = id;
    remote(METHOD_SETWINDOWHANDLE, {RemoteArg(id)});
}

void TwainFeeder::OnTwainDaemonStoped(quint64 connection)
{
    qDebug() << "TwainFeeder::OnTwainDaemonStoped";
    quint64 run = 0;
    {
        // Only the run on this connection ends: a late notice of a daemon
        // that failed since leaves a run that waits for a new one alone.
        std::lock_guard<std::mutex> lock(runMutex_);
        if (!running_.load() || runConnection_ != connection)
            return;
        running_ = false;
        status_ = TWAINFEEDER_STATUS_IDLE;
        run = runId_.load();
    }
    qDebug("TwainFeeder: run %llu ends", run);
    emit stoped();
    emit twainfeederStatusChanged();
}

} // namespace pm
