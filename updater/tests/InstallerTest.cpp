// The installation transaction in-process: modes, rollback on a failure in
// the replace phase, and the lock that keeps two installations apart.
#include "Installer.h"

#include "ArchiveWriter.h"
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

class InstallerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(scratch.isValid());
        program = scratch.filePath(QStringLiteral("program"));
        QDir().mkpath(program + QStringLiteral("/lib"));
        write(QStringLiteral("run"), "old run", 0700);
        write(QStringLiteral("lib/a.so"), "old a", 0640);
        write(QStringLiteral("keep.txt"), "untouched", 0600);
    }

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

    QString package(const QVector<NewEntry> &entries)
    {
        const QString path = scratch.filePath(QStringLiteral("package.7z"));
        Lib7z::createArchive(path, entries);
        return path;
    }

    Installer::VersionWriter recordVersion()
    {
        return [this](const QString &v) {
            versions << v;
            return true;
        };
    }

    QTemporaryDir scratch;
    QString program;
    QStringList versions;
};

} // namespace

TEST_F(InstallerTest, EntriesWithoutModeKeepTheOldFilesMode)
{
    const QString pkg = package({NewEntry::file(QStringLiteral("run"), "new run", 0),
                                 NewEntry::file(QStringLiteral("lib/a.so"), "new a", 0644),
                                 NewEntry::file(QStringLiteral("lib/b.so"), "new b", 0)});
    EXPECT_EQ(Installer(program).install(pkg, QStringLiteral("1.0.0"), QStringLiteral("1.1.0"), recordVersion()), QString());
    const Snapshot now = updatertest::snapshotOf(program);
    EXPECT_EQ(now.value(QStringLiteral("run")).bytes, QByteArray("new run"));
    EXPECT_EQ(now.value(QStringLiteral("run")).mode, 0700u);
    EXPECT_EQ(now.value(QStringLiteral("lib/a.so")).mode, 0644u);
    EXPECT_EQ(now.value(QStringLiteral("lib/b.so")).mode, 0644u);
    EXPECT_EQ(now.value(QStringLiteral("keep.txt")).bytes, QByteArray("untouched"));
    EXPECT_EQ(versions, QStringList{QStringLiteral("1.1.0")});
    EXPECT_FALSE(QFileInfo::exists(program + QStringLiteral("/.ravelin-update")));
}

TEST_F(InstallerTest, AFailureInTheReplacePhaseRollsEverythingBack)
{
    const Snapshot before = updatertest::snapshotOf(program);
    const QString pkg = package({NewEntry::file(QStringLiteral("run"), "new run", 0755),
                                 NewEntry::folder(QStringLiteral("plugins")),
                                 NewEntry::file(QStringLiteral("plugins/deep/p.so"), "new plugin", 0644),
                                 NewEntry::file(QStringLiteral("lib/a.so"), "new a", 0644)});
    // The version cannot be written (a full disk, say): every file goes back.
    int calls = 0;
    const QString error = Installer(program).install(pkg, QStringLiteral("1.0.0"), QStringLiteral("1.1.0"),
                                                     [&](const QString &v) {
                                                         versions << v;
                                                         return ++calls > 1;
                                                     });
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(updatertest::snapshotOf(program), before) << updatertest::differences(updatertest::snapshotOf(program), before);
    EXPECT_EQ(versions, (QStringList{QStringLiteral("1.1.0"), QStringLiteral("1.0.0")}));
}

TEST_F(InstallerTest, ConflictsAreFoundBeforeAnythingIsReplaced)
{
    const Snapshot before = updatertest::snapshotOf(program);
    struct Case
    {
        const char *name;
        QVector<NewEntry> entries;
    };
    const QList<Case> cases = {
        {"a file where a folder stands", {NewEntry::file(QStringLiteral("run"), "x"), NewEntry::file(QStringLiteral("lib"), "x")}},
        {"a folder where a file stands", {NewEntry::file(QStringLiteral("run"), "x"), NewEntry::file(QStringLiteral("keep.txt/inner"), "x")}},
        {"the work folder", {NewEntry::file(QStringLiteral("run"), "x"), NewEntry::file(QStringLiteral(".ravelin-update/journal.json"), "{}")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(Installer(program).install(package(c.entries), QStringLiteral("1.0.0"), QStringLiteral("1.1.0"), recordVersion()).isEmpty());
        EXPECT_EQ(updatertest::snapshotOf(program), before) << updatertest::differences(updatertest::snapshotOf(program), before);
        EXPECT_TRUE(versions.isEmpty());
    }
}

TEST_F(InstallerTest, ARunningInstallationKeepsOthersAndRecoveryAway)
{
    const QString work = program + QStringLiteral("/.ravelin-update");
    ASSERT_TRUE(QDir().mkpath(work));
    const int fd = ::open(QFile::encodeName(work).constData(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    const QString pkg = package({NewEntry::file(QStringLiteral("run"), "new run", 0755)});
    EXPECT_EQ(Installer::recover(program, recordVersion()), Installer::Recovery::Busy);
    EXPECT_FALSE(Installer(program).install(pkg, QStringLiteral("1.0.0"), QStringLiteral("1.1.0"), recordVersion()).isEmpty());
    EXPECT_TRUE(QFileInfo::exists(work));
    ::close(fd);
    // Left without a journal, the folder is only a staging area: removed.
    EXPECT_EQ(Installer::recover(program, recordVersion()), Installer::Recovery::Nothing);
    EXPECT_FALSE(QFileInfo::exists(work));
    EXPECT_TRUE(versions.isEmpty());
}
