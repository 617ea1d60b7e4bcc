// The 7z layer over libarchive: listing, extraction with modes, and the
// entries that must refuse a whole archive before anything is written.
#include "ArchiveWriter.h"
#include "Lib7z.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>

#include <sys/stat.h>

using Lib7z::File;
using Lib7z::NewEntry;

namespace {

// Uses lstat, so a link reports its own mode. The failure value has bits outside 07777 and so can
// never equal a real mode.
quint32 modeOf(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : 0xffffffff;
}

// The marker makes a missing file show up as a readable mismatch instead of passing for an empty
// one.
QByteArray contents(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Hidden and system entries are included so that a stray pipe or dot file is not overlooked.
// Sorting is needed because the iterator promises no order.
QStringList everythingUnder(const QString &folder)
{
    QStringList out;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        out << QDir(folder).relativeFilePath(it.next());
    out.sort();
    return out;
}

// GoogleTest builds a new fixture for each test, so each one gets its own scratch folder, removed
// when the fixture is destroyed.
class ArchiveTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so no test works with an
        // unusable folder.
        ASSERT_TRUE(scratch.isValid());
        Lib7z::init();
    }
    QString path(const QString &name) const { return scratch.filePath(name); }

    QTemporaryDir scratch;
};

} // namespace

// Packs a folder, lists it and unpacks it again, comparing both the index and the files on disk
// with the source.
TEST_F(ArchiveTest, FolderRoundTripKeepsModesAndFolders)
{
    const QString src = path(QStringLiteral("src"));
    QDir().mkpath(src + QStringLiteral("/lib"));
    QFile run(src + QStringLiteral("/run.sh"));
    ASSERT_TRUE(run.open(QIODevice::WriteOnly));
    run.write("#!/bin/sh\necho hi\n");
    // Closing flushes the data before createArchive reads the file; the mode is then set
    // explicitly because the umask shapes the one given at creation.
    run.close();
    ::chmod(QFile::encodeName(run.fileName()).constData(), 0755);
    QFile lib(src + QStringLiteral("/lib/data.bin"));
    ASSERT_TRUE(lib.open(QIODevice::WriteOnly));
    // 70000 + 4 = 70004 bytes, more than the 65536-byte blocks the reader uses on the archive
    // file; the distinct tail would reveal a lost or misplaced end.
    lib.write(QByteArray(70000, 'x') + "tail");
    lib.close();
    ::chmod(QFile::encodeName(lib.fileName()).constData(), 0640);

    const QString pkg = path(QStringLiteral("pkg.7z"));
    Lib7z::createArchive(pkg, Lib7z::entriesOfFolder(src));
    // Never opened: the Lib7z calls take only its file name.
    QFile archive(pkg);
    EXPECT_TRUE(Lib7z::isSupportedArchive(archive));
    const QVector<File> files = Lib7z::listArchive(archive);
    // The folder "lib" and the two files; the source folder itself is no entry.
    ASSERT_EQ(files.size(), 3);
    QMap<QString, File> byPath;
    for (const File &f : files)
        byPath.insert(f.path, f);
    ASSERT_TRUE(byPath.contains(QStringLiteral("lib")));
    EXPECT_TRUE(byPath[QStringLiteral("lib")].isDirectory);
    // Looking up an absent key yields a default File, which is also no directory. The mode check
    // on the next line is what proves the entry exists, as the default mode is 0.
    EXPECT_FALSE(byPath[QStringLiteral("run.sh")].isDirectory);
    EXPECT_EQ(byPath[QStringLiteral("run.sh")].permissions, 0755u);
    EXPECT_EQ(byPath[QStringLiteral("lib/data.bin")].size, 70004u);

    const QString out = path(QStringLiteral("out"));
    Lib7z::extractArchive(archive, out);
    EXPECT_EQ(contents(out + QStringLiteral("/run.sh")), contents(run.fileName()));
    EXPECT_EQ(contents(out + QStringLiteral("/lib/data.bin")), contents(lib.fileName()));
    // Both modes differ from the 0644 default, so they can only match if they came through the
    // archive.
    EXPECT_EQ(modeOf(out + QStringLiteral("/run.sh")), 0755u);
    EXPECT_EQ(modeOf(out + QStringLiteral("/lib/data.bin")), 0640u);
}

// A folder named relatively (as on a command line) gives the same entries
// as the folder named absolutely: paths relative to the folder itself.
TEST_F(ArchiveTest, EntriesOfAFolderNamedRelativelyAreRelativeToIt)
{
    QDir().mkpath(path(QStringLiteral("release/lib")));
    QFile program(path(QStringLiteral("release/Korvane")));
    ASSERT_TRUE(program.open(QIODevice::WriteOnly));
    program.write("program");
    program.close();
    QFile lib(path(QStringLiteral("release/lib/a.so")));
    ASSERT_TRUE(lib.open(QIODevice::WriteOnly));
    lib.write("library");
    lib.close();

    // The working directory belongs to the whole process, so it is put back before the
    // comparisons.
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(scratch.path()));
    QStringList relative;
    for (const NewEntry &e : Lib7z::entriesOfFolder(QStringLiteral("release")))
        relative << e.path;
    // Neither the leading "./" nor the trailing slash may show up in the entry paths.
    QStringList dotted;
    for (const NewEntry &e : Lib7z::entriesOfFolder(QStringLiteral("./release/")))
        dotted << e.path;
    QDir::setCurrent(previous);

    // The order is part of the expectation: the folder "lib" comes before the file inside it.
    const QStringList expected{QStringLiteral("lib"), QStringLiteral("Korvane"), QStringLiteral("lib/a.so")};
    EXPECT_EQ(relative, expected);
    EXPECT_EQ(dotted, expected);
    QStringList absolute;
    for (const NewEntry &e : Lib7z::entriesOfFolder(path(QStringLiteral("release"))))
        absolute << e.path;
    EXPECT_EQ(absolute, expected);
}

// Tries plain text, a truncated archive and a missing file; each must give false from the probe
// and an exception from listing and extraction.
TEST_F(ArchiveTest, WhatIsNoArchiveIsNotAccepted)
{
    const QString text = path(QStringLiteral("text.7z"));
    QFile t(text);
    ASSERT_TRUE(t.open(QIODevice::WriteOnly));
    t.write("plain text, no archive\n");
    t.close();
    const QString whole = path(QStringLiteral("whole.7z"));
    Lib7z::createArchive(whole, {NewEntry::file(QStringLiteral("a.txt"), QByteArray(5000, 'a'))});
    QFile w(whole);
    ASSERT_TRUE(w.open(QIODevice::ReadOnly));
    const QByteArray bytes = w.readAll();
    w.close();
    const QString cut = path(QStringLiteral("cut.7z"));
    QFile c(cut);
    ASSERT_TRUE(c.open(QIODevice::WriteOnly));
    // The index sits at the end of a 7z file, so the first half lacks it although it starts like a
    // real archive.
    c.write(bytes.left(bytes.size() / 2));
    c.close();

    for (const QString &name : {text, cut, path(QStringLiteral("missing.7z"))}) {
        QFile f(name);
        EXPECT_FALSE(Lib7z::isSupportedArchive(f)) << name.toStdString();
        EXPECT_THROW(Lib7z::listArchive(f), Lib7z::SevenZipException) << name.toStdString();
        EXPECT_THROW(Lib7z::extractArchive(f, path(QStringLiteral("never"))), Lib7z::SevenZipException);
    }
    // Extraction reads the index before it creates the target, so a bad archive must not even
    // leave an empty folder.
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("never"))));
}

TEST_F(ArchiveTest, AnUnsafeEntryRefusesTheWholeArchiveBeforeAnythingIsWritten)
{
    const QString outside = path(QStringLiteral("outside"));
    // The folder exists beforehand, so an absolute path that slipped through would really be
    // written and be noticed.
    QDir().mkpath(outside);
    const QString absolute = outside + QStringLiteral("/absolute.txt");
    struct Case
    {
        const char *name;
        NewEntry entry;
    };
    // The cases cover the refusals in entryProblem: parent segments in both slash styles, absolute
    // and drive paths, a link, a special file, and "." which normalises to an empty path.
    const QList<Case> cases = {
        {"dot-dot", NewEntry::file(QStringLiteral("../escape.txt"), "x")},
        {"backslash dot-dot", NewEntry::file(QStringLiteral("..\\escape.txt"), "x")},
        {"nested dot-dot", NewEntry::file(QStringLiteral("lib/../../escape.txt"), "x")},
        {"absolute", NewEntry::file(absolute, "x")},
        {"drive", NewEntry::file(QStringLiteral("C:\\escape.txt"), "x")},
        {"symbolic link", NewEntry::symlink(QStringLiteral("lib"), QStringLiteral(".."))},
        {"fifo", NewEntry::fifo(QStringLiteral("pipe"))},
        {"only a dot", NewEntry::file(QStringLiteral("."), "x")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString pkg = path(QStringLiteral("bad.7z"));
        // Two levels deep, so that escapes stay within scratch: "lib/../../escape.txt" from
        // target/program would land in target/escape.txt, which is checked below.
        const QString target = path(QStringLiteral("target/program"));
        // The good entry comes first, so writing entries as they are met would leave first.txt
        // behind.
        Lib7z::createArchive(pkg, {NewEntry::file(QStringLiteral("first.txt"), "first"), c.entry});
        QFile archive(pkg);
        bool refused = false;
        // Listing does not refuse such an archive; it returns the entry, and entryProblem tells
        // the caller what is wrong with it.
        for (const File &f : Lib7z::listArchive(archive))
            refused = refused || !Lib7z::entryProblem(f).isEmpty();
        EXPECT_TRUE(refused);
        EXPECT_THROW(Lib7z::extractArchive(archive, target), Lib7z::SevenZipException);
        EXPECT_FALSE(QFileInfo::exists(target + QStringLiteral("/first.txt")));
        EXPECT_TRUE(everythingUnder(path(QStringLiteral("target"))).isEmpty());
        EXPECT_TRUE(everythingUnder(outside).isEmpty());
        EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("target/escape.txt"))));
        EXPECT_FALSE(QFileInfo::exists(scratch.path() + QStringLiteral("/escape.txt")));
        // Leftovers of one case would make the next one fail.
        QDir(path(QStringLiteral("target"))).removeRecursively();
    }
}

TEST_F(ArchiveTest, BackslashesAreFolderSeparatorsAndEntriesWithoutModeGetDefaultsOrTheCallers)
{
    const QString pkg = path(QStringLiteral("win.7z"));
    // The last argument is the mode; 0 reads back as an entry without permissions.
    Lib7z::createArchive(pkg, {NewEntry::file(QStringLiteral("dir\\win.txt"), "w", 0),
                               NewEntry::file(QStringLiteral("keep.bin"), "k", 0),
                               NewEntry::file(QStringLiteral("./plain.txt"), "p", 0)});
    QFile archive(pkg);
    const QVector<File> files = Lib7z::listArchive(archive);
    ASSERT_EQ(files.size(), 3);
    EXPECT_EQ(files[0].path, QStringLiteral("dir/win.txt"));
    EXPECT_EQ(files[0].storedPath, QStringLiteral("dir\\win.txt"));
    EXPECT_FALSE(files[0].hasPermissions());
    EXPECT_EQ(files[2].path, QStringLiteral("plain.txt"));

    // Gives one entry a mode of its own and records what extraction reports, in the order it
    // reports it.
    struct KeepExec : Lib7z::ExtractCallback
    {
        void prepare(File &entry) override
        {
            if (entry.path == QLatin1String("keep.bin"))
                entry.permissions = 0750;
            seen << entry.path;
        }
        // Each call overwrites the last, so what remains is the final report.
        void progress(quint64 written, quint64 total) override { last = {written, total}; }
        QStringList seen;
        QPair<quint64, quint64> last;
    } callback;
    const QString out = path(QStringLiteral("out"));
    Lib7z::extractArchive(archive, out, &callback);
    EXPECT_EQ(contents(out + QStringLiteral("/dir/win.txt")), QByteArray("w"));
    EXPECT_EQ(modeOf(out + QStringLiteral("/dir/win.txt")), 0644u);
    EXPECT_EQ(modeOf(out + QStringLiteral("/keep.bin")), 0750u);
    // The archive has no entry for "dir", so prepare is not called for it; the folder is created
    // on the way to win.txt.
    EXPECT_EQ(callback.seen, (QStringList{QStringLiteral("dir/win.txt"), QStringLiteral("keep.bin"), QStringLiteral("plain.txt")}));
    // Three files of one byte each, so 3 bytes written of 3.
    EXPECT_EQ(callback.last, (QPair<quint64, quint64>(3, 3)));
}

// A write the system refuses says which entry and why, so that the caller
// can tell the user (a name too long is not a damaged archive).
TEST_F(ArchiveTest, AFailedWriteCarriesTheSystemsErrorAndTheEntry)
{
    // The index check does not look at length, so this name passes it and fails only on writing,
    // where common Linux file systems allow 255 bytes per name.
    const QString longName = QStringLiteral("share/") + QString(300, QLatin1Char('n'));
    const QString pkg = path(QStringLiteral("long.7z"));
    Lib7z::createArchive(pkg, {NewEntry::file(QStringLiteral("a.txt"), "a"), NewEntry::file(longName, "long")});
    QFile archive(pkg);
    // A try block instead of EXPECT_THROW, because the code and path of the exception are
    // examined.
    try {
        Lib7z::extractArchive(archive, path(QStringLiteral("out")));
        FAIL() << "a name of 300 bytes was written";
    } catch (const Lib7z::SevenZipException &e) {
        EXPECT_EQ(e.code(), ENAMETOOLONG) << e.message().toStdString();
        // The path is the one inside the archive, without the target folder in front.
        EXPECT_EQ(e.path(), longName);
    }
}
