#include "UpdateFixture.h"

#include "ObjectStorage.h"
#include "WaitUntil.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QSettings>

#include <csignal>

#include <sys/stat.h>

namespace updatertest {

namespace {

// A file that cannot be opened reads as empty, just like an empty one. markerCount relies on this:
// before the first start there is no marker file, and the count is 0.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The mode is set by chmod after the write because a newly created file gets its mode from the
// umask. The assertions leave only this function, so a caller carries on after a failure here,
// with the test marked as failed.
void writeFile(const QString &path, const QByteArray &bytes, quint32 mode)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(f.write(bytes), bytes.size());
    f.close();
    ::chmod(QFile::encodeName(path).constData(), mode);
}

QByteArray standInKorvane()
{
    return readAll(QStringLiteral(TALLMARK_BIN_DIR "/ravelin_standin_korvane"));
}

} // namespace

// The two output texts go in through a single two-argument arg call, so a "%5" that happens to
// stand in stdout is not replaced by stderr.
std::string describe(const RavelinRun &run)
{
    return QStringLiteral("finished=%1 crashed=%2 exit=%3\n--- stdout\n%4--- stderr\n%5")
        .arg(run.finished)
        .arg(run.crashed)
        .arg(run.exitCode)
        .arg(QString::fromUtf8(run.out), QString::fromUtf8(run.err))
        .toStdString();
}

// Reads as the way from a to b: "+" is only in b, "-" only in a, "~" in both but changed. With the
// old library in a and the new one in b, the line is "~ lib/libtallmark.so (3011 bytes, mode 644 /
// 5011 bytes, mode 644)". Equal snapshots give an empty string.
std::string differences(const Snapshot &a, const Snapshot &b)
{
    QStringList paths = a.keys() + b.keys();
    paths.removeDuplicates();
    paths.sort();
    QStringList out;
    for (const QString &p : paths) {
        if (!a.contains(p))
            out << QStringLiteral("+ %1").arg(p);
        else if (!b.contains(p))
            out << QStringLiteral("- %1").arg(p);
        else if (!(a[p] == b[p]))
            out << QStringLiteral("~ %1 (%2 bytes, mode %3 / %4 bytes, mode %5)")
                       .arg(p)
                       .arg(a[p].bytes.size())
                       .arg(a[p].mode, 0, 8)
                       .arg(b[p].bytes.size())
                       .arg(b[p].mode, 0, 8);
    }
    return out.join(QLatin1Char('\n')).toStdString();
}

void UpdateFixture::SetUp()
{
    ASSERT_TRUE(scratch.isValid());
    programDir = scratch.filePath(QStringLiteral("program"));
    binDir = scratch.filePath(QStringLiteral("bin"));
    marker = scratch.filePath(QStringLiteral("korvane-started"));
    QDir().mkpath(programDir);
    QDir().mkpath(binDir);
    QDir().mkpath(scratch.filePath(QStringLiteral("server")));
    // A copy of its own, so that parallel tests do not share the updater's
    // single-instance key (the program's path).
    ravelin = binDir + QStringLiteral("/Ravelin");
    ASSERT_TRUE(QFile::copy(QStringLiteral(TALLMARK_BIN_DIR "/Ravelin"), ravelin));

    keys = ravelin::package::generateKeyPair();
    ASSERT_FALSE(keys.publicBase64.isEmpty());

    // The route objects below are built on this server by reference. The header declares them
    // after it, so they are destroyed before it.
    server = std::make_unique<standin::StandInServer>(
        standin::StandInServer::Options{QString::fromLatin1(kSignKey), scratch.filePath(QStringLiteral("server"))});
    standin::installTransportTestRoutes(*server);
    standin::ObjectStorage::install(*server);
    accounts = std::make_unique<standin::AccountRoutes>(*server);
    storage = std::make_unique<standin::ExamRoutes>(*server);
    ASSERT_TRUE(server->start(0));

    // Comes after the key pair and the server's start, because it writes the public key and the
    // server's base URL into the settings.
    writeIni(QStringLiteral("1.0.0"));
    installOldProgram();
}

// Also runs when an assertion stopped SetUp halfway, so the server may not exist yet. Children are
// ended first, while the server they may be talking to is still up.
void UpdateFixture::TearDown()
{
    for (QProcess *p : qAsConst(children)) {
        if (p->state() != QProcess::NotRunning) {
            p->kill();
            p->waitForFinished(10000);
        }
        delete p;
    }
    children.clear();
    if (server)
        server->stop();
}

void UpdateFixture::writeIni(const QString &version, const QMap<QString, QString> &extra)
{
    // Starting from no file keeps keys of an earlier call, such as ones added through extra, from
    // lingering.
    QFile::remove(programDir + QStringLiteral("/Application.ini"));
    QSettings ini(programDir + QStringLiteral("/Application.ini"), QSettings::IniFormat);
    ini.setIniCodec("UTF-8");
    ini.setValue(QStringLiteral("App/Version"), version);
    ini.setValue(QStringLiteral("App/NorVelServer"), server->baseUrl());
    ini.setValue(QStringLiteral("App/SignKey"), QString::fromLatin1(kSignKey));
    ini.setValue(QStringLiteral("App/UpdatePublicKey"), QString::fromLatin1(keys.publicBase64));
    // Long enough for a loaded machine; the test of a stalled download sets its own.
    ini.setValue(QStringLiteral("App/UpdateStallTimeoutMs"), 20000);
    // Applied last, so extra can override any value set above. A null string removes the key
    // altogether, while an empty but non-null string stays as an empty value.
    for (auto it = extra.cbegin(); it != extra.cend(); ++it) {
        if (it.value().isNull())
            ini.remove(it.key());
        else
            ini.setValue(it.key(), it.value());
    }
    // Forces the values to disk now, since another process reads the file, and makes status()
    // report the result of the write.
    ini.sync();
    ASSERT_EQ(ini.status(), QSettings::NoError);
}

QString UpdateFixture::installedVersion() const
{
    QSettings ini(programDir + QStringLiteral("/Application.ini"), QSettings::IniFormat);
    ini.setIniCodec("UTF-8");
    return ini.value(QStringLiteral("App/Version")).toString();
}

// The four files carry four different modes, so a snapshot comparison also shows a mode that was
// lost or changed.
void UpdateFixture::installOldProgram()
{
    const QByteArray korvane = standInKorvane();
    ASSERT_FALSE(korvane.isEmpty());
    writeFile(programDir + QStringLiteral("/Korvane"), korvane, 0755);
    writeFile(programDir + QStringLiteral("/lib/libtallmark.so"), QByteArray(3000, 'o') + "old library", 0644);
    writeFile(programDir + QStringLiteral("/bin/tool"), "#!/bin/sh\necho old\n", 0750);
    writeFile(programDir + QStringLiteral("/readme.txt"), "old readme\n", 0600);
}

// Differs from the old program in several ways at once: bin/tool goes from mode 0750 to 0755, bin
// has no folder entry of its own, share is new, and readme.txt is not in the package at all.
QVector<Lib7z::NewEntry> UpdateFixture::newProgramEntries(const QString &version) const
{
    using Lib7z::NewEntry;
    // Trailing bytes after an ELF program change its contents, not its running.
    return {NewEntry::file(QStringLiteral("Korvane"), standInKorvane() + "\nversion " + version.toUtf8() + "\n", 0755),
            NewEntry::folder(QStringLiteral("lib")),
            NewEntry::file(QStringLiteral("lib/libtallmark.so"), QByteArray(5000, 'n') + "new library", 0644),
            NewEntry::file(QStringLiteral("bin/tool"), "#!/bin/sh\necho new\n", 0755),
            NewEntry::folder(QStringLiteral("share")),
            NewEntry::file(QStringLiteral("share/new.txt"), "a file of " + version.toUtf8() + "\n", 0644)};
}

// The file on disk behind packageUrl: both build on the same object name, so a package written
// here is the one that address names.
QString UpdateFixture::storedPackage(const QString &version) const
{
    return standin::ObjectStorage::filePath(server->options().dataDir, standin::AccountRoutes::packageObject(version));
}

QString UpdateFixture::packageUrl(const QString &version) const
{
    return server->baseUrl() + QStringLiteral("/storage/") + standin::AccountRoutes::packageObject(version);
}

QString UpdateFixture::packageInFolder(const QString &version) const
{
    return programDir + QStringLiteral("/Ravelin") + version + QStringLiteral(".7z");
}

// The signature is made over the finished archive together with the version, so the archive must
// be written first. Passing another private key gives a signature that does not belong to the
// public key in Application.ini.
void UpdateFixture::publishPackage(const QString &version, const QVector<Lib7z::NewEntry> &entries,
                                   Lib7z::Compression compression, const QByteArray &privatePem)
{
    const QString path = storedPackage(version);
    QDir().mkpath(QFileInfo(path).absolutePath());
    Lib7z::createArchive(path, entries, compression);
    QString error;
    const QByteArray signature =
        ravelin::package::signPackage(path, version, privatePem.isEmpty() ? keys.privatePem : privatePem, &error);
    ASSERT_FALSE(signature.isEmpty()) << error.toStdString();
    QFile sig(path + QStringLiteral(".sig"));
    ASSERT_TRUE(sig.open(QIODevice::WriteOnly));
    sig.write(signature + '\n');
}

QProcessEnvironment UpdateFixture::env() const
{
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.insert(QStringLiteral("TALLMARK_PROGRAM_DIR"), programDir);
    e.insert(QStringLiteral("TALLMARK_ANSWER_STARTUP_BOXES"), QStringLiteral("1"));
    e.insert(QStringLiteral("TALLMARK_STANDIN_MARKER"), marker);
    e.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    e.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    e.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    e.remove(QStringLiteral("TALLMARK_STANDIN_HOLD"));
    e.remove(QStringLiteral("RAVELIN_FAULT_STEP"));
    return e;
}

// Returns without waiting for the start. The fixture keeps ownership through children, so callers
// must not delete the process.
QProcess *UpdateFixture::startRavelin(const QStringList &args, const QProcessEnvironment &environment)
{
    auto *p = new QProcess;
    children << p;
    p->setProcessEnvironment(environment);
    p->setWorkingDirectory(scratch.path());
    p->start(ravelin, args);
    return p;
}

// Reading drains the process, so output already taken by waitForOutput is missing here. The exit
// code stays -1 unless the process ended normally.
RavelinRun UpdateFixture::collect(QProcess &process, bool finished)
{
    RavelinRun run;
    run.finished = finished;
    run.crashed = finished && process.exitStatus() == QProcess::CrashExit;
    run.exitCode = finished && !run.crashed ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    // The text after the prefix is kept: "MSGBOX title|text" becomes the box "title|text". Each
    // kind has its own list, so the order between a box and a label can only be seen in out.
    for (const QByteArray &line : run.out.split('\n')) {
        if (line.startsWith("MSGBOX "))
            run.boxes << QString::fromUtf8(line.mid(7));
        else if (line.startsWith("LABEL "))
            run.labels << QString::fromUtf8(line.mid(6));
        else if (line.startsWith("BUTTONS "))
            run.buttons << QString::fromUtf8(line.mid(8));
    }
    return run;
}

// A run that misses the deadline is not killed here; its output so far is collected and TearDown
// ends it.
RavelinRun UpdateFixture::runRavelin(const QStringList &args, const QProcessEnvironment &environment, int deadlineMs)
{
    QProcess *p = startRavelin(args, environment);
    const bool finished = p->waitForFinished(deadlineMs);
    return collect(*p, finished);
}

QProcess *UpdateFixture::holdKorvane()
{
    // Taken before the start, because the marker file keeps the lines of earlier starts. A higher
    // count then means that this program has reached its own code.
    const int before = markerCount();
    QProcess *p = holdProgram(QStringLiteral("Korvane"));
    EXPECT_TRUE(tallmark::test::waitUntil([&] { return markerCount() > before; }, 20000));
    return p;
}

QProcess *UpdateFixture::holdProgram(const QString &name)
{
    const QString path = programDir + QLatin1Char('/') + name;
    // A program already in the folder is run as it is. One copied in here stays there and shows up
    // in later snapshots.
    if (!QFileInfo::exists(path))
        writeFile(path, standInKorvane(), 0755);
    auto *p = new QProcess;
    children << p;
    QProcessEnvironment e = env();
    e.insert(QStringLiteral("TALLMARK_STANDIN_HOLD"), QStringLiteral("1"));
    p->setProcessEnvironment(e);
    p->start(path, QStringList());
    // Started means the program was executed: its file is busy from here.
    EXPECT_TRUE(p->waitForStarted(20000)) << path.toStdString();
    return p;
}

// Gathering into out finds a text that arrives split over two reads. If out already holds the text
// from an earlier call, the wait succeeds at once.
bool UpdateFixture::waitForOutput(QProcess *process, const QByteArray &text, QByteArray &out, int deadlineMs)
{
    return tallmark::test::waitUntil(
        [&] {
            out += process->readAllStandardOutput();
            return out.contains(text);
        },
        deadlineMs);
}

int UpdateFixture::markerCount() const
{
    return readAll(marker).count("started");
}

Snapshot UpdateFixture::snapshot() const
{
    return snapshotOf(programDir);
}

Snapshot snapshotOf(const QString &folder)
{
    Snapshot out;
    // Hidden entries are included so that a leftover such as .ravelin-update shows up as a
    // difference.
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat st;
        // lstat looks at a link itself, so a link is recorded with its own mode, but with the
        // contents of the file it leads to. An entry that vanished since it was listed is skipped.
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
            continue;
        const QString rel = QDir(folder).relativeFilePath(path);
        if (rel == QLatin1String("Application.ini"))
            continue; // its version is compared on its own
        // The slash keeps a folder and a file of the same name apart: one replaced by the other
        // appears as a "+" and a "-" line. The mask drops the file type and keeps the permission
        // bits.
        if (S_ISDIR(st.st_mode))
            out.insert(rel + QLatin1Char('/'), FileState{QByteArray(), st.st_mode & 07777});
        else
            out.insert(rel, FileState{readAll(path), st.st_mode & 07777});
    }
    return out;
}

} // namespace updatertest
