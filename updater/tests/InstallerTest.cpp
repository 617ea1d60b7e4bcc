// The installation transaction in-process: modes, rollback on a failure in
// the replace phase, and the lock that keeps two installations apart.
#include "Installer.h"

#include "ArchiveWriter.h"
#include "LaunchContext.h"
#include "UpdateFixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using Lib7z::NewEntry;
using ravelin::Installer;
using updatertest::Snapshot;

namespace {

// Gives each test its own temporary program folder with an old installation of four files, whose
// four modes all differ so that a mix-up shows. Tests build a package, run the Installer on the
// folder and compare it with a snapshot or with expected values.
class InstallerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(scratch.isValid());
        program = scratch.filePath(QStringLiteral("program"));
        QDir().mkpath(program + QStringLiteral("/lib"));
        write(QStringLiteral("Korvane"), "old program", 0755);
        write(QStringLiteral("run"), "old run", 0700);
        write(QStringLiteral("lib/a.so"), "old a", 0640);
        write(QStringLiteral("keep.txt"), "untouched", 0600);
    }

    // Puts a file into the program folder, making its parent folders first. The chmod sets the
    // mode exactly, whatever the umask took away at creation. A failed ASSERT leaves only this
    // helper: the test is marked as failed but goes on.
    void write(const QString &relative, const QByteArray &bytes, mode_t mode)
    {
        const QString path = program + QLatin1Char('/') + relative;
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
        f.close();
        ::chmod(QFile::encodeName(path).constData(), mode);
    }

    // All packages of a test share one path, so each has to be used before the next is made.
    QString package(const QVector<NewEntry> &entries)
    {
        const QString path = scratch.filePath(QStringLiteral("package.7z"));
        Lib7z::createArchive(path, entries);
        return path;
    }

    // A version writer that always succeeds and notes each version it is given. It captures the
    // fixture, so it must not outlive the test.
    Installer::VersionWriter recordVersion()
    {
        return [this](const QString &v) {
            versions << v;
            return true;
        };
    }

    // Deletes the folder and everything in it when the fixture is destroyed.
    QTemporaryDir scratch;
    QString program;
    QStringList versions;
};

} // namespace

// A mode of 0 stands for an entry that carries none. The replaced "run" then keeps its old 0700,
// the new lib/b.so gets 0644, and the 0644 stored for lib/a.so wins over the old 0640.
TEST_F(InstallerTest, EntriesWithoutModeKeepTheOldFilesMode)
{
    const QString pkg = package({NewEntry::file(QStringLiteral("Korvane"), "new program", 0755),
                                 NewEntry::file(QStringLiteral("run"), "new run", 0),
                                 NewEntry::file(QStringLiteral("lib/a.so"), "new a", 0644),
                                 NewEntry::file(QStringLiteral("lib/b.so"), "new b", 0)});
    // install returns the error text, so an empty string means success.
    EXPECT_EQ(Installer(program).install(pkg, QStringLiteral("1.0.0"), QStringLiteral("1.1.0"), recordVersion()), QString());
    const Snapshot now = updatertest::snapshotOf(program);
    EXPECT_EQ(now.value(QStringLiteral("run")).bytes, QByteArray("new run"));
    EXPECT_EQ(now.value(QStringLiteral("run")).mode, 0700u);
    EXPECT_EQ(now.value(QStringLiteral("lib/a.so")).mode, 0644u);
    EXPECT_EQ(now.value(QStringLiteral("lib/b.so")).mode, 0644u);
    // A file the package does not name stays in place; an installation does not clear the folder
    // first.
    EXPECT_EQ(now.value(QStringLiteral("keep.txt")).bytes, QByteArray("untouched"));
    EXPECT_EQ(versions, QStringList{QStringLiteral("1.1.0")});
    EXPECT_FALSE(QFileInfo::exists(program + QStringLiteral("/.ravelin-update")));
}

// The package replaces three files and adds a plugins tree, so the rollback has to bring old files
// back and also remove new ones, including plugins/deep, which has no entry of its own.
TEST_F(InstallerTest, AFailureInTheReplacePhaseRollsEverythingBack)
{
    const Snapshot before = updatertest::snapshotOf(program);
    const QString pkg = package({NewEntry::file(QStringLiteral("Korvane"), "new program", 0755),
                                 NewEntry::file(QStringLiteral("run"), "new run", 0755),
                                 NewEntry::folder(QStringLiteral("plugins")),
                                 NewEntry::file(QStringLiteral("plugins/deep/p.so"), "new plugin", 0644),
                                 NewEntry::file(QStringLiteral("lib/a.so"), "new a", 0644)});
    // The version cannot be written (a full disk, say): every file goes back.
    ravelin::InstallProblem problem;
    const QString error = Installer(program).install(
        pkg, QStringLiteral("1.0.0"), QStringLiteral("1.1.0"),
        [&](const QString &v) {
            versions << v;
            return false;
        },
        Installer::Progress(), &problem);
    EXPECT_FALSE(error.isEmpty());
    EXPECT_TRUE(problem.restored);
    EXPECT_EQ(updatertest::snapshotOf(program), before) << updatertest::differences(updatertest::snapshotOf(program), before);
    // There was no settings file: none is left, and nothing was written back.
    EXPECT_FALSE(QFileInfo::exists(program + QStringLiteral("/Application.ini")));
    // Only the refused attempt is listed; writing the old version back through the writer would
    // have added 1.0.0.
    EXPECT_EQ(versions, QStringList{QStringLiteral("1.1.0")});
}

// Written by hand and by other tools: comments, blank lines, unsorted keys,
// a byte-order mark and CRLF line ends.
const QByteArray kHandWrittenSettings = "\xef\xbb\xbf; settings of this computer\r\n\r\n[App]\r\n"
                                        "Zeta=last\r\nVersion = 1.0.0\r\n# the test server\r\n"
                                        "NorVelServer=http://127.0.0.1:9\r\nno equals sign here\r\n";

// The real version writer against such a file: an installation whose
// version cannot be committed gives the settings file back byte for byte,
// and one that succeeds changes its version line only.
TEST_F(InstallerTest, TheSettingsFileComesBackByteForByteAndKeepsItsLinesWhenWritten)
{
    const QString ini = program + QStringLiteral("/Application.ini");
    write(QStringLiteral("Application.ini"), kHandWrittenSettings, 0640);
    // Points the launch context at the scratch folder, so that WriteVersion edits the settings
    // file written above. It is set before the context is fetched and initialized.
    qputenv("TALLMARK_PROGRAM_DIR", program.toUtf8());
    ravelin::DQLaunchContext *ctx = ravelin::DQLaunchContext::GetInstance();
    ctx->InitializeLanuchContext();
    auto readIni = [&] {
        QFile f(ini);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    const Snapshot before = updatertest::snapshotOf(program);
    const QVector<NewEntry> entries = {NewEntry::file(QStringLiteral("Korvane"), "new program", 0755),
                                       NewEntry::file(QStringLiteral("lib/a.so"), "new a", 0644)};

    // The version is written, then the commit fails. Also for a file that
    // named no version (the default one), which writing the old version
    // back could not give back.
    QByteArray withoutVersion = kHandWrittenSettings;
    withoutVersion.replace("Version = 1.0.0\r\n", "");
    // The order matters: the last round ends with kHandWrittenSettings restored, and the
    // successful installation below starts from that file.
    for (const QByteArray &settings : {withoutVersion, kHandWrittenSettings}) {
        write(QStringLiteral("Application.ini"), settings, 0640);
        ravelin::InstallProblem problem;
        const QString error = Installer(program).install(
            package(entries), QStringLiteral("1.0.0"), QStringLiteral("1.1.0"),
            [&](const QString &v) {
                // The file really is changed before the failure is reported, so the restore has
                // something to undo. Only 1.1.0 is refused: a call with the old version would
                // succeed and show up as changed bytes.
                versions << v;
                EXPECT_TRUE(ctx->WriteVersion(v));
                return v != QStringLiteral("1.1.0");
            },
            Installer::Progress(), &problem);
        EXPECT_FALSE(error.isEmpty());
        EXPECT_TRUE(problem.restored) << error.toStdString();
        EXPECT_EQ(readIni(), settings);
        struct stat st;
        ASSERT_EQ(::stat(QFile::encodeName(ini).constData(), &st), 0);
        // The mask drops the file type bits from st_mode. The 0640 given by write must survive as
        // well as the contents.
        EXPECT_EQ(st.st_mode & 07777, 0640u);
        EXPECT_EQ(updatertest::snapshotOf(program), before) << updatertest::differences(updatertest::snapshotOf(program), before);
        EXPECT_FALSE(QFileInfo::exists(program + QStringLiteral("/.ravelin-update")));
    }

    // Installed with the real writer: only the version's line changed.
    versions.clear();
    EXPECT_EQ(Installer(program).install(package(entries), QStringLiteral("1.0.0"), QStringLiteral("1.1.0"),
                                         [&](const QString &v) { return ctx->WriteVersion(v); }),
              QString());
    // The spaces around "=", the byte-order mark, the CRLF ends and the line without "=" all have
    // to stay; just 1.0.0 turns into 1.1.0.
    QByteArray expected = kHandWrittenSettings;
    expected.replace("Version = 1.0.0", "Version = 1.1.0");
    EXPECT_EQ(readIni(), expected);
    EXPECT_FALSE(QFileInfo::exists(program + QStringLiteral("/.ravelin-update")));
    // The context is a singleton and the variable belongs to the process, so both are cleared lest
    // later tests work on this deleted folder.
    ravelin::DQLaunchContext::DeleteInstance();
    qunsetenv("TALLMARK_PROGRAM_DIR");
}

// A package made of the wrong folder (here the program folder's parent, as
// a package tool given a relative folder once made them) would install the
// program into a sub-folder and leave the old one running.
TEST_F(InstallerTest, APackageWithoutTheProgramAtItsTopIsRefusedBeforeAnythingIsWritten)
{
    const Snapshot before = updatertest::snapshotOf(program);
    // Every path is one level too deep: the program is there, but as program/Korvane instead of
    // Korvane.
    const QString pkg = package({NewEntry::folder(QStringLiteral("program")),
                                 NewEntry::file(QStringLiteral("program/Korvane"), "new program", 0755),
                                 NewEntry::file(QStringLiteral("program/lib/a.so"), "new a", 0644)});
    ravelin::InstallProblem problem;
    EXPECT_FALSE(Installer(program)
                     .install(pkg, QStringLiteral("1.0.0"), QStringLiteral("1.1.0"), recordVersion(), Installer::Progress(),
                              &problem)
                     .isEmpty());
    EXPECT_EQ(problem.kind, ravelin::InstallProblem::Kind::NoProgram);
    EXPECT_EQ(updatertest::snapshotOf(program), before) << updatertest::differences(updatertest::snapshotOf(program), before);
    // An empty list shows that the refusal came without the version writer being called.
    EXPECT_TRUE(versions.isEmpty());
    // A folder named like the program is no program either.
    const QString folder = package({NewEntry::folder(QStringLiteral("Korvane")),
                                    NewEntry::file(QStringLiteral("Korvane/x"), "x", 0644)});
    QFile f(folder);
    QStringList files;
    // Asks for the plan straight from the archive's listing, with no installation started; here
    // too a text that is not empty is the refusal.
    EXPECT_FALSE(Installer(program).plannedFiles(Lib7z::listArchive(f), &files, &problem).isEmpty());
    EXPECT_EQ(problem.kind, ravelin::InstallProblem::Kind::NoProgram);
}

// Each case carries one conflict beside a valid Korvane entry, so the answer cannot be NoProgram
// and the reported kind and path must come from that conflict.
TEST_F(InstallerTest, ConflictsAreFoundBeforeAnythingIsReplaced)
{
    const Snapshot before = updatertest::snapshotOf(program);
    using Kind = ravelin::InstallProblem::Kind;
    struct Case
    {
        const char *name;
        QVector<NewEntry> entries;
        Kind kind;
        // The path the problem should name. It can be shorter than the entry's own: keep.txt/inner
        // is stopped by the existing file keep.txt, so keep.txt is reported.
        QString path;
    };
    const NewEntry korvane = NewEntry::file(QStringLiteral("Korvane"), "new program", 0755);
    // The last case uses a name of 300 characters, above the 255 bytes that common Linux file
    // systems allow for one name, so the refusal is of kind System.
    const QList<Case> cases = {
        {"a file where a folder stands", {korvane, NewEntry::file(QStringLiteral("run"), "x"), NewEntry::file(QStringLiteral("lib"), "x")},
         Kind::FolderInTheWay, QStringLiteral("lib")},
        {"a folder where a file stands", {korvane, NewEntry::file(QStringLiteral("run"), "x"), NewEntry::file(QStringLiteral("keep.txt/inner"), "x")},
         Kind::FileInTheWay, QStringLiteral("keep.txt")},
        {"the work folder", {korvane, NewEntry::file(QStringLiteral("run"), "x"), NewEntry::file(QStringLiteral(".ravelin-update/journal.json"), "{}")},
         Kind::Unsafe, QStringLiteral(".ravelin-update/journal.json")},
        {"a name too long", {korvane, NewEntry::file(QStringLiteral("lib/") + QString(300, QLatin1Char('n')), "x")},
         Kind::System, QStringLiteral("lib/") + QString(300, QLatin1Char('n'))},
    };
    for (const Case &c : cases) {
        // Adds the case's name to any failure message from this round of the loop.
        SCOPED_TRACE(c.name);
        ravelin::InstallProblem problem;
        EXPECT_FALSE(Installer(program)
                         .install(package(c.entries), QStringLiteral("1.0.0"), QStringLiteral("1.1.0"), recordVersion(),
                                  Installer::Progress(), &problem)
                         .isEmpty());
        EXPECT_EQ(problem.kind, c.kind);
        EXPECT_EQ(problem.path, c.path);
        // restored says that the program folder is as it was, which also holds when nothing had
        // been replaced yet.
        EXPECT_TRUE(problem.restored);
        EXPECT_EQ(updatertest::snapshotOf(program), before) << updatertest::differences(updatertest::snapshotOf(program), before);
        EXPECT_TRUE(versions.isEmpty());
    }
}

// The test plays the other updater by locking the work folder itself, then lets go and checks that
// recovery cleans up.
TEST_F(InstallerTest, ARunningInstallationKeepsOthersAndRecoveryAway)
{
    const QString work = program + QStringLiteral("/.ravelin-update");
    ASSERT_TRUE(QDir().mkpath(work));
    // flock belongs to the opened description, not to the process, so this lock also shuts out a
    // second open of the folder made by the Installer in the same process.
    const int fd = ::open(QFile::encodeName(work).constData(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    const QString pkg = package({NewEntry::file(QStringLiteral("Korvane"), "new program", 0755)});
    EXPECT_EQ(Installer::recover(program, recordVersion()), Installer::Recovery::Busy);
    EXPECT_FALSE(Installer(program).install(pkg, QStringLiteral("1.0.0"), QStringLiteral("1.1.0"), recordVersion()).isEmpty());
    // Neither refused call may remove the folder while its lock is held elsewhere.
    EXPECT_TRUE(QFileInfo::exists(work));
    ::close(fd);
    // Left without a journal, the folder is only a staging area: removed.
    EXPECT_EQ(Installer::recover(program, recordVersion()), Installer::Recovery::Nothing);
    EXPECT_FALSE(QFileInfo::exists(work));
    // All three calls were handed a writer and none used it: a busy folder or one without a
    // journal changes no version.
    EXPECT_TRUE(versions.isEmpty());
}
