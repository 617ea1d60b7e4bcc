#include "Fenwell.h"

#include "Console.h"
#include "CrashBox.h"

#include "DQLaunchContext.h"
#include "SecretStore.h"
#include "os/Process.h"

#include <QApplication>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryFile>

#include <algorithm>
#include <cerrno>
#include <csignal>

#include <sys/stat.h>
#include <unistd.h>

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

// "<yyyyMMdd>_<HHmmss>" with any "_<n>" suffixes, then ".dmp".
const QRegularExpression kPendingName(QStringLiteral("^(\\d{8})_\\d{6}(_\\d+)*\\.dmp$"));

// Gives the file `from` a second name in `folder`: stem + ".dmp", or with
// "_2", "_3"... when that is taken (never replacing a file). False with
// errno set when it cannot (EXDEV: another file system).
bool linkUnder(const QString &from, const QString &folder, const QString &stem, QString *placed)
{
    const QByteArray source = QFile::encodeName(from);
    for (int n = 1; n <= 100; ++n) {
        const QString name = stem + (n == 1 ? QString() : QStringLiteral("_%1").arg(n)) + QStringLiteral(".dmp");
        const QString target = folder + QLatin1Char('/') + name;
        if (::link(source.constData(), QFile::encodeName(target).constData()) == 0) {
            *placed = target;
            return true;
        }
        if (errno != EEXIST)
            return false;
    }
    errno = EEXIST;
    return false;
}

// "dump <path>: <n> bytes, SHA-256 <hex>" of the dump as it is handed to
// the uploader, so that what the storage holds can be checked against it.
QString dumpLine(const QString &path)
{
    QFile file(path);
    QCryptographicHash sha(QCryptographicHash::Sha256);
    if (!file.open(QIODevice::ReadOnly) || !sha.addData(&file))
        return QStringLiteral("dump %1 cannot be read: %2").arg(path, file.errorString());
    return QStringLiteral("dump %1: %2 bytes, SHA-256 %3")
        .arg(path, QString::number(file.size()), QString::fromLatin1(sha.result().toHex()));
}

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
    : QObject(parent),
      m_startMs(startMs),
      m_pipeName(arguments.size() == 1 ? arguments.first() : QString::fromLatin1(kDefaultPipeName)),
      m_pendingDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/pending-dumps"))
{
    m_timer.setInterval(kTickMs);
    connect(&m_timer, &QTimer::timeout, this, &Fenwell::IdleTimerProc);
    DQLaunchContext::GetInstance()->setSecretStore(std::make_shared<NoSecrets>());
}

Fenwell::~Fenwell()
{
    // Any callback still running ends before the state it uses goes.
    m_server.reset();
    if (m_pendingUploads.joinable())
        m_pendingUploads.join();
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

QString Fenwell::pendingObjectName(const QString &fileName)
{
    const QRegularExpressionMatch m = kPendingName.match(fileName);
    return m.hasMatch() ? QStringLiteral("korvane/") + m.captured(1) + QStringLiteral("/crash/") + fileName : QString();
}

bool Fenwell::upload(const QString &program, const QString &dumpPath, const QString &objectName)
{
    int timeoutMs = DQLaunchContext::kDefaultUploaderTimeoutMs;
    DQLaunchContext::GetInstance()->GetUploaderTimeoutMs(timeoutMs);
    // The object storage address of the settings travels in the environment,
    // as the upload engine hands it to the uploader (an address the
    // environment already names stays).
    QString storage;
    DQLaunchContext::GetInstance()->GetObjectStorage(storage);
    const platform::ProgramRun run = platform::runProgram(program, {dumpPath, objectName}, timeoutMs, nullptr,
                                                          {{QByteArrayLiteral("FERRANDEL_STORAGE_URL"), storage.toUtf8()}});
    if (run.timedOut)
        consoleLine(QStringLiteral("the uploader did not end within %1 ms and was stopped").arg(timeoutMs));
    return run.succeeded();
}

bool Fenwell::keepForLater(const QString &dumpPath, const QString &objectName)
{
    if (!QDir().mkpath(m_pendingDir)
        || !QFile::setPermissions(m_pendingDir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner)) {
        consoleLine(QStringLiteral("cannot make the folder for dumps to upload later: %1").arg(m_pendingDir));
        return false;
    }
    const QString stem = objectName.section(QLatin1Char('/'), -1).chopped(4); // without ".dmp"
    QString placed;
    bool kept = linkUnder(dumpPath, m_pendingDir, stem, &placed);
    if (!kept && errno == EXDEV) {
        // Another file system: a whole copy first, then its final name.
        QFile source(dumpPath);
        QTemporaryFile copy(m_pendingDir + QStringLiteral("/.incoming-XXXXXX"));
        kept = source.open(QIODevice::ReadOnly) && copy.open() && copy.write(source.readAll()) == source.size()
               && copy.flush() && linkUnder(copy.fileName(), m_pendingDir, stem, &placed);
    }
    if (!kept) {
        consoleLine(QStringLiteral("cannot keep %1 for a later upload").arg(dumpPath));
        return false;
    }
    QFile::remove(dumpPath);
    consoleLine(QStringLiteral("kept for the next start: %1").arg(placed));
    // The oldest go when there are too many.
    QStringList names = QDir(m_pendingDir).entryList({QStringLiteral("*.dmp")}, QDir::Files, QDir::Name);
    names.erase(std::remove_if(names.begin(), names.end(),
                               [](const QString &name) { return pendingObjectName(name).isEmpty(); }),
                names.end());
    for (int i = 0; i + kMaxPendingDumps < names.size(); ++i) {
        QFile::remove(m_pendingDir + QLatin1Char('/') + names[i]);
        consoleLine(QStringLiteral("dropped the kept dump %1: more than %2 are waiting").arg(names[i]).arg(kMaxPendingDumps));
    }
    return true;
}

void Fenwell::uploadPendingDumps()
{
    const QDir folder(m_pendingDir);
    if (!folder.exists())
        return;
    QLockFile lock(m_pendingDir + QStringLiteral("/.lock"));
    lock.setStaleLockTime(0); // stale only when its owner has ended
    if (!lock.tryLock(0))
        return;
    for (const QString &name : folder.entryList({QStringLiteral("*.dmp")}, QDir::Files, QDir::Name)) {
        const QString objectName = pendingObjectName(name);
        if (objectName.isEmpty())
            continue;
        const QString dump = folder.filePath(name);
        const QString uploader = uploaderPath();
        consoleLine(QStringLiteral("uploading a kept dump"));
        consoleLine(dumpLine(dump));
        consoleLine(QStringLiteral("\"%1\" \"%2\" \"%3\"").arg(uploader, dump, objectName));
        if (upload(uploader, dump, objectName)) {
            QFile::remove(dump);
            consoleLine(QStringLiteral("upload success"));
        } else {
            consoleLine(QStringLiteral("upload fail"));
        }
    }
}

void Fenwell::startPendingUploads()
{
    ++m_dumpsInHand;
    try {
        m_pendingUploads = std::thread([this] {
            uploadPendingDumps();
            --m_dumpsInHand;
        });
    } catch (const std::exception &e) {
        --m_dumpsInHand;
        consoleLine(QStringLiteral("the kept dumps wait for another start: %1").arg(QString::fromLocal8Bit(e.what())));
    }
}

void Fenwell::OnClientDumpRequested(const platform::CrashClientInfo &info, const std::string &dumpPath)
{
    const InHand inHand(m_dumpsInHand);
    consoleLine(QStringLiteral("Client requested dump:\t%1").arg(info.pid));
    const QString customInfo = customInfoLine(info.entries);
    const QString dump = QFile::decodeName(QByteArray::fromStdString(dumpPath));
    const QString uploader = uploaderPath();
    const QString objectName = nextObjectName(QDateTime::currentDateTime());
    consoleLine(dumpLine(dump));
    consoleLine(QStringLiteral("\"%1\" \"%2\" \"%3\"").arg(uploader, dump, objectName));
    QString note;
    if (upload(uploader, dump, objectName)) {
        // Stored: the copy in the temp folder has served.
        QFile::remove(dump);
        consoleLine(QStringLiteral("upload success"));
    } else {
        consoleLine(QStringLiteral("upload fail"));
        note = box(keepForLater(dump, objectName) ? kUploadKeptText : kUploadFailedText);
    }
    const QString executable = QFile::decodeName(QByteArray::fromStdString(info.executable));
    // Under the mutex, so the information lines stand in the queue's order.
    QMutexLocker lock(&m_mutex);
    consoleLine(customInfo);
    m_restartQueue.enqueue({executable, note});
}

void Fenwell::RestartCrashedClient()
{
    Restart restart;
    {
        QMutexLocker lock(&m_mutex);
        if (m_restartQueue.isEmpty())
            return;
        restart = m_restartQueue.head();
    }
    m_restartInProgress = true;
    if (restart.executable.isEmpty()) {
        messageBox(box(kBoxTitle), box(kNoRestartText), restart.note);
    } else {
        messageBox(box(kBoxTitle), box(kRestartText), restart.note);
        if (!platform::startDetached(restart.executable, {}, QString()))
            consoleLine(QStringLiteral("cannot start %1").arg(restart.executable));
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
    int restarts = 0;
    const int connected = m_connected;
    {
        QMutexLocker lock(&m_mutex);
        const qint64 elapsed = QDateTime::currentMSecsSinceEpoch() - m_startMs;
        restarts = m_restartQueue.size();
        keepRunning = !m_restartQueue.isEmpty()
                      || (m_server
                          && (elapsed < 0 || elapsed <= kIdleLimitMs || connected >= 1 || m_dumpsInHand > 0));
    }
    if (keepRunning) {
        // Told when it changes, not every second.
        if (connected != m_shownConnected || restarts != m_shownRestarts)
            consoleLine(QString::number(connected) + QStringLiteral(" clients connected ,server still running."));
        m_shownConnected = connected;
        m_shownRestarts = restarts;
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
    fenwell.startPendingUploads();
    fenwell.startIdleTimer();
    return app->exec();
}

} // namespace fenwell
