#include "Fenwell.h"

#include "Console.h"
#include "CrashBox.h"

#include "DQLaunchContext.h"
#include "SecretStore.h"
#include "os/Process.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QProcess>

#include <csignal>
#include <cerrno>

#include <sys/stat.h>

namespace fenwell {

namespace {

// Fenwell reads only the program's settings, never a remembered password.
class NoSecrets : public SecretStore
{
public:
    bool write(const QString &, const QString &) override { return false; }
    bool read(const QString &, QString &) override { return false; }
    void remove(const QString &) override {}
};

QString box(const char *utf8) { return QString::fromUtf8(utf8); }

// Leaves the server-alive count when the dump callback ends, however it ends.
class InHand
{
public:
    explicit InHand(std::atomic<int> &count) : m_count(count) { ++m_count; }
    ~InHand() { --m_count; }
    InHand(const InHand &) = delete;
    InHand &operator=(const InHand &) = delete;

private:
    std::atomic<int> &m_count;
};

} // namespace

const char *const Fenwell::kDefaultPipeName = "\\\\.\\pipe\\BreakpadCrashServices\\TestServer";

Fenwell::Fenwell(qint64 startMs, const QStringList &arguments, QObject *parent)
    : QObject(parent), m_startMs(startMs), m_pipeName(arguments.size() == 1 ? arguments.first()
                                                                             : QString::fromLatin1(kDefaultPipeName))
{
    m_timer.setInterval(kTickMs);
    connect(&m_timer, &QTimer::timeout, this, &Fenwell::IdleTimerProc);
    DQLaunchContext::GetInstance()->setSecretStore(std::make_shared<NoSecrets>());
}

Fenwell::~Fenwell()
{
    // Any callback still running ends before the state it uses goes.
    m_server.reset();
}

bool Fenwell::StartDumpServer()
{
    if (m_server)
        return true;
    // The temp folder the environment names, made when it is missing (Qt
    // reports no temp folder at all then).
    QString temp = QDir::tempPath();
    if (temp.isEmpty())
        temp = QDir::cleanPath(qEnvironmentVariable("TMPDIR"));
    m_dumpDir = temp + QLatin1Char('/');
    const QByteArray native = QFile::encodeName(m_dumpDir);
    if ((::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) || !QFileInfo(m_dumpDir).isDir()) {
        consoleLine(QStringLiteral("Unable to create dump directory"));
        return false;
    }
    auto server = std::make_unique<platform::CrashServer>(
        m_pipeName.toStdString(), [this](const platform::CrashClientInfo &info) { OnClientConnected(info); },
        [this](const platform::CrashClientInfo &info, const std::string &path) { OnClientDumpRequested(info, path); },
        [this](const platform::CrashClientInfo &info) { OnClientExited(info); }, native.toStdString());
    server->setLogger([](const std::string &line) { consoleLine(QString::fromStdString(line)); });
    if (!server->start()) {
        consoleLine(QStringLiteral("Unable to start server: %1").arg(QString::fromStdString(server->errorString())));
        return false;
    }
    m_server = std::move(server);
    return true;
}

void Fenwell::startIdleTimer() { m_timer.start(); }

void Fenwell::OnClientConnected(const platform::CrashClientInfo &info)
{
    ++m_connected;
    consoleLine(QStringLiteral("Client connected:\t\t%1").arg(info.pid));
}

void Fenwell::OnClientExited(const platform::CrashClientInfo &info)
{
    // Logged first, so the console never shows the end before the exit.
    consoleLine(QStringLiteral("Client exited:\t\t%1").arg(info.pid));
    --m_connected;
}

QString Fenwell::customInfoLine(const platform::CrashClient::Info &entries)
{
    QStringList parts;
    for (const auto &entry : entries)
        parts << QString::fromStdString(entry.first) + QStringLiteral(": ") + QString::fromStdString(entry.second);
    return parts.join(QStringLiteral(", "));
}

QString Fenwell::uploaderPath() { return QCoreApplication::applicationDirPath() + QStringLiteral("/Ferrandel"); }

QString Fenwell::nextObjectName(const QDateTime &now)
{
    const QString stamp = now.toString(QStringLiteral("yyyyMMdd_HHmmss"));
    int same = 0;
    {
        QMutexLocker lock(&m_mutex);
        if (stamp == m_lastStamp) {
            same = ++m_sameStampCount;
        } else {
            m_lastStamp = stamp;
            m_sameStampCount = 0;
        }
    }
    return QStringLiteral("korvane/") + now.toString(QStringLiteral("yyyyMMdd")) + QStringLiteral("/crash/") + stamp
           + (same > 0 ? QStringLiteral("_%1").arg(same + 1) : QString()) + QStringLiteral(".dmp");
}

bool Fenwell::upload(const QString &program, const QString &dumpPath, const QString &objectName)
{
    int timeoutMs = DQLaunchContext::kDefaultUploaderTimeoutMs;
    DQLaunchContext::GetInstance()->GetUploaderTimeoutMs(timeoutMs);
    QProcess uploader;
    uploader.setProcessChannelMode(QProcess::ForwardedChannels);
    uploader.setStandardInputFile(QProcess::nullDevice());
    uploader.start(program, {dumpPath, objectName});
    if (!uploader.waitForStarted(-1))
        return false;
    if (!uploader.waitForFinished(timeoutMs)) {
        consoleLine(QStringLiteral("the uploader did not end within %1 ms and was stopped").arg(timeoutMs));
        uploader.kill();
        uploader.waitForFinished(-1);
        return false;
    }
    return uploader.exitStatus() == QProcess::NormalExit && uploader.exitCode() == 0;
}

void Fenwell::OnClientDumpRequested(const platform::CrashClientInfo &info, const std::string &dumpPath)
{
    const InHand inHand(m_dumpsInHand);
    consoleLine(QStringLiteral("Client requested dump:\t%1").arg(info.pid));
    const QString customInfo = customInfoLine(info.entries);
    const QString dump = QFile::decodeName(QByteArray::fromStdString(dumpPath));
    const QString uploader = uploaderPath();
    const QString objectName = nextObjectName(QDateTime::currentDateTime());
    consoleLine(QStringLiteral("\"%1\" \"%2\" \"%3\"").arg(uploader, dump, objectName));
    consoleLine(upload(uploader, dump, objectName) ? QStringLiteral("upload success") : QStringLiteral("upload fail"));
    const QString executable = QFile::decodeName(QByteArray::fromStdString(info.executable));
    // Under the mutex, so the information lines stand in the queue's order.
    QMutexLocker lock(&m_mutex);
    consoleLine(customInfo);
    m_restartQueue.enqueue(executable);
}

void Fenwell::RestartCrashedClient()
{
    QString path;
    {
        QMutexLocker lock(&m_mutex);
        if (m_restartQueue.isEmpty())
            return;
        path = m_restartQueue.head();
    }
    m_restartInProgress = true;
    if (path.isEmpty()) {
        messageBox(box(kBoxTitle), box(kNoRestartText));
    } else {
        messageBox(box(kBoxTitle), box(kRestartText));
        if (!platform::startDetached(path, {}, QString()))
            consoleLine(QStringLiteral("cannot start %1").arg(path));
    }
    {
        QMutexLocker lock(&m_mutex);
        m_restartQueue.dequeue();
    }
    m_restartInProgress = false;
}

void Fenwell::IdleTimerProc()
{
    // A box's own event loop keeps the timer ticking; those ticks wait.
    if (m_restartInProgress)
        return;
    RestartCrashedClient();

    bool keepRunning = false;
    const int connected = m_connected;
    {
        QMutexLocker lock(&m_mutex);
        const qint64 elapsed = QDateTime::currentMSecsSinceEpoch() - m_startMs;
        keepRunning = !m_restartQueue.isEmpty()
                      || (m_server
                          && (elapsed < 0 || elapsed <= kIdleLimitMs || connected >= 1 || m_dumpsInHand > 0));
    }
    if (keepRunning) {
        consoleLine(QString::number(connected) + QStringLiteral(" clients connected ,server still running."));
        return;
    }
    if (m_server) {
        m_timer.stop();
        consoleLine(QStringLiteral("no client connected ,server will shutdown"));
        // Waits for a client thread that was still starting a callback.
        m_server.reset();
        QMutexLocker lock(&m_mutex);
        if (!m_restartQueue.isEmpty()) {
            // A dump came in while the server went down: its restart first.
            m_timer.start();
            return;
        }
    }
    QCoreApplication::exit(0);
}

int runFenwell(int argc, char **argv)
{
    const qint64 startMs = QDateTime::currentMSecsSinceEpoch();
    // The console may go away before Fenwell does (its reader ended).
    std::signal(SIGPIPE, SIG_IGN);
    std::unique_ptr<QCoreApplication> app;
    if (boxesOnConsole()) {
        app = std::make_unique<QCoreApplication>(argc, argv);
    } else {
        auto gui = std::make_unique<QApplication>(argc, argv);
        // Closing a crash box must not end the server: it quits by its idle rule.
        gui->setQuitOnLastWindowClosed(false);
        app = std::move(gui);
    }
    Fenwell fenwell(startMs, app->arguments().mid(1));
    if (!fenwell.StartDumpServer())
        return -1;
    fenwell.startIdleTimer();
    return app->exec();
}

} // namespace fenwell
