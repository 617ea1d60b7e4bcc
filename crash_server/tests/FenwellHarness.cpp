/*
 * Builds a throwaway surrounding for one crash server process and watches it from outside. The
 * constructor lays out the scratch folders and one environment, which start() and startCrasher()
 * hand to their processes, so both sides share the pipe name and the folders. Settings and
 * environment changes must therefore come before start(). Afterwards a test follows the run by
 * polling the console text gathered in m_out and the marker file, while storedWhole() checks a
 * stored file against what the console said.
 */
#include "FenwellHarness.h"

#include "WaitUntil.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QUuid>

#include <csignal>

namespace fenwelltest {

::testing::AssertionResult storedWhole(const QString &storedPath, const QByteArray &console, const QString &dumpPath)
{
    // The path is escaped because its dots would match any character, and MultilineOption lets ^
    // and $ bind to one line inside the whole console text.
    const QRegularExpression told(QStringLiteral("^dump %1: (\\d+) bytes, SHA-256 ([0-9a-f]{64})$")
                                      .arg(QRegularExpression::escape(dumpPath)),
                                  QRegularExpression::MultilineOption);
    const QRegularExpressionMatch m = told.match(QString::fromUtf8(console));
    if (!m.hasMatch())
        return ::testing::AssertionFailure() << "the console tells no size and digest of " << dumpPath.toStdString() << ":\n"
                                             << console.constData();
    const QByteArray stored = tallmark::test::fileBytes(storedPath);
    const QByteArray digest = QCryptographicHash::hash(stored, QCryptographicHash::Sha256).toHex();
    if (QString::number(stored.size()) != m.captured(1) || QString::fromLatin1(digest) != m.captured(2))
        return ::testing::AssertionFailure() << storedPath.toStdString() << " holds " << stored.size() << " bytes, SHA-256 "
                                             << digest.constData() << "; the dump Fenwell read had " << m.captured(1).toStdString()
                                             << " bytes, SHA-256 " << m.captured(2).toStdString();
    return ::testing::AssertionSuccess();
}

// m_valid stays false when the scratch folder or a needed copy fails, so tests check valid()
// before start().
FenwellHarness::FenwellHarness(Uploader uploader)
{
    if (!m_scratch.isValid())
        return;
    QDir dir(m_scratch.path());
    for (const char *sub : {"program", "rt", "tmp", "data"})
        dir.mkpath(QString::fromLatin1(sub));
    QFile::setPermissions(runtimeDir(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // Fenwell looks for Ferrandel in its own folder, so running a copy from here decides whether
    // it finds one.
    m_valid = QFile::copy(QStringLiteral(TALLMARK_BIN_DIR "/Fenwell"), programDir() + QStringLiteral("/Fenwell"));
    if (uploader != NoUploader)
        m_valid = m_valid
                  && QFile::copy(QStringLiteral(TALLMARK_BIN_DIR "/Ferrandel"), programDir() + QStringLiteral("/Ferrandel"));
    m_pipe = QStringLiteral("\\\\.\\pipe\\korvane_") + QUuid::createUuid().toString(QUuid::Id128);

    m_env = QProcessEnvironment::systemEnvironment();
    m_env.remove(QStringLiteral("TALLMARK_PROGRAM_DIR"));
    m_env.remove(QStringLiteral("DISPLAY"));
    m_env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir());
    m_env.insert(QStringLiteral("TMPDIR"), tempDir());
    // Fenwell's pending folder derives from the application data location, which follows this
    // variable; pendingDir() relies on it.
    m_env.insert(QStringLiteral("XDG_DATA_HOME"), m_scratch.path() + QStringLiteral("/data"));
    // Object names carry local time, so a fixed zone lets tests compare the stamps.
    m_env.insert(QStringLiteral("TZ"), QStringLiteral("Asia/Shanghai"));
    m_env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    m_env.insert(QStringLiteral("TALLMARK_ANSWER_STARTUP_BOXES"), QStringLiteral("1"));
    m_env.insert(QStringLiteral("CRASHER_MARKER"), markerFile());
    m_env.insert(QStringLiteral("CRASHER_PIPE"), m_pipe);
    m_env.insert(QStringLiteral("FERRANDEL_CALL_LOG"), uploaderLog());
    if (uploader == UploaderAndStore) {
        m_store = std::make_unique<tallmark::test::ServerProcess>();
        m_valid = m_valid && m_store->start();
        m_env.insert(QStringLiteral("FERRANDEL_STORAGE_URL"), storageUrl());
    }
}

QString FenwellHarness::storedObject(const QString &name) const
{
    return m_store ? m_store->dataDir() + QStringLiteral("/storage/") + name : QString();
}

QString FenwellHarness::storageUrl() const
{
    return m_store ? m_store->baseUrl() + QStringLiteral("/storage/") : QString();
}

// Processes are killed and waited for here, before the members go and the scratch folder is
// deleted under them.
FenwellHarness::~FenwellHarness()
{
    for (auto &crasher : m_crashers) {
        if (crasher->state() != QProcess::NotRunning) {
            crasher->kill();
            crasher->waitForFinished(5000);
        }
    }
    if (m_fenwell.state() != QProcess::NotRunning) {
        m_fenwell.kill();
        m_fenwell.waitForFinished(5000);
    }
    // Crashers started again by Fenwell end by themselves at once.
}

bool FenwellHarness::setAppSetting(const QString &key, const QString &value)
{
    QSettings ini(programDir() + QStringLiteral("/Application.ini"), QSettings::IniFormat);
    ini.setValue(QStringLiteral("App/") + key, value);
    // Writes the file now, so that status() reports the result and Fenwell finds the setting when
    // it starts.
    ini.sync();
    return ini.status() == QSettings::NoError;
}

bool FenwellHarness::start(const QStringList &arguments)
{
    // A lone "-" stands for the harness's pipe; an empty list passes through and makes Fenwell
    // serve its default pipe.
    const QStringList args = arguments == QStringList{QStringLiteral("-")} ? QStringList{m_pipe} : arguments;
    m_fenwell.setProcessEnvironment(m_env);
    m_fenwell.setProcessChannelMode(QProcess::SeparateChannels);
    // Taken before the launch, so the time a test measures is never shorter than Fenwell's own.
    m_startedAtMs = QDateTime::currentMSecsSinceEpoch();
    m_fenwell.start(programDir() + QStringLiteral("/Fenwell"), args);
    return m_fenwell.waitForStarted(10000);
}

QStringList FenwellHarness::lines()
{
    // Each read drains the process buffer, so the text is appended; line indexes returned earlier
    // stay valid.
    m_out += m_fenwell.readAllStandardOutput();
    QStringList all = QString::fromUtf8(m_out).split(QLatin1Char('\n'));
    // "a\nb\npar" gives a and b, as "par" may still grow. With no output split() yields one empty
    // string, so there is always an element to remove.
    all.removeLast(); // the part after the last line end
    return all;
}

int FenwellHarness::waitForLine(const QRegularExpression &re, int deadlineMs, int from)
{
    int found = -1;
    tallmark::test::waitUntil(
        [&] {
            const QStringList all = lines();
            for (int i = qMax(0, from); i < all.size(); ++i) {
                if (re.match(all[i]).hasMatch()) {
                    found = i;
                    return true;
                }
            }
            return false;
        },
        deadlineMs);
    return found;
}

int FenwellHarness::waitForLine(const QString &exact, int deadlineMs, int from)
{
    // Anchored at both ends: "0 clients" would otherwise also be found inside "10 clients".
    return waitForLine(QRegularExpression(QStringLiteral("^") + QRegularExpression::escape(exact) + QStringLiteral("$")),
                       deadlineMs, from);
}

bool FenwellHarness::waitForExit(int deadlineMs)
{
    return tallmark::test::waitUntil([&] { return m_fenwell.state() == QProcess::NotRunning; }, deadlineMs);
}

QProcess *FenwellHarness::startCrasher(const QString &kind, const QString &program)
{
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(m_env);
    process->start(program, {kind});
    process->waitForStarted(10000);
    // The harness owns the process; the returned pointer survives growth of the vector, which
    // moves only the unique_ptr.
    m_crashers.push_back(std::move(process));
    return m_crashers.back().get();
}

QString FenwellHarness::crasherCopy(const QString &name)
{
    const QString path = m_scratch.path() + QLatin1Char('/') + name;
    // QFile::copy keeps the permissions, so the copy can be run, and it never replaces an existing
    // file.
    QFile::copy(kCrasher, path);
    return path;
}

QStringList FenwellHarness::markerLines() const
{
    QFile file(markerFile());
    // Before the first crasher writes there is no file, which counts as no lines, so tests can
    // poll from the start.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace fenwelltest
