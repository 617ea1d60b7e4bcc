#include "os/FolderNames.h"

#include "RawNames.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>

#include <sys/stat.h>

namespace {

using tallmark::test::RawNamesCleanup;
using tallmark::test::writeUnderRawName;

// "考生答题卡" as a Windows machine writes it (GBK).
const QByteArray kGbkName("0005\xbf\xbc\xc9\xfa\xb4\xf0\xcc\xe2\xbf\xa8.jpg");

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

// Every name of a folder is listed, whatever its encoding: a name a QString
// holds as it is, one that it cannot hold through a link of ours that reads
// the same bytes, shown as GB18030 when it is that, else with its stray
// bytes written out. Hidden names are left out.
TEST(FolderNames, EveryNameIsListedAndReadsItsOwnBytes)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const RawNamesCleanup cleanup(dir.path());
    struct Case
    {
        QByteArray raw;
        QString shown;
        bool linked;
    };
    const QList<Case> cases = {
        {"plain.jpg", QStringLiteral("plain.jpg"), false},
        {"\xe7\xad\x94\xe9\xa2\x98\xe5\x8d\xa1.png", QStringLiteral("答题卡.png"), false},
        {kGbkName, QStringLiteral("0005考生答题卡.jpg"), true},
        {"0005\xff\xfe.jpg", QStringLiteral("0005\\xFF\\xFE.jpg"), true},
        {"\xe7\xad\x94\xff\x01.png", QStringLiteral("答\\xFF\\x01.png"), true},
    };
    for (const Case &c : cases)
        ASSERT_TRUE(writeUnderRawName(dir.path(), c.raw, "bytes of " + c.raw)) << c.raw.toHex().toStdString();
    ASSERT_TRUE(writeUnderRawName(dir.path(), ".hidden\xff.jpg", "hidden"));

    QList<platform::FolderEntry> entries;
    ASSERT_TRUE(platform::listFolder(dir.path(), &entries));
    ASSERT_EQ(entries.size(), cases.size());
    for (const Case &c : cases) {
        const auto it = std::find_if(entries.cbegin(), entries.cend(),
                                     [&](const platform::FolderEntry &e) { return e.rawName == c.raw; });
        ASSERT_NE(it, entries.cend()) << c.raw.toHex().toStdString();
        EXPECT_EQ(it->shownName, c.shown);
        EXPECT_EQ(it->shownPath, dir.filePath(c.shown));
        EXPECT_EQ(it->linked, c.linked);
        EXPECT_EQ(platform::nameFitsQString(c.raw), !c.linked);
        EXPECT_EQ(readAll(it->path), "bytes of " + c.raw) << it->path.toStdString();
        EXPECT_EQ(platform::shownPath(it->path), it->shownPath);
        if (c.linked) {
            EXPECT_TRUE(it->path.startsWith(platform::linkFolder() + QLatin1Char('/')));
            EXPECT_EQ(QFileInfo(it->path).fileName(), c.shown);
            // Its real path is the name's bytes, which no QString holds.
            EXPECT_EQ(platform::realPath(it->path), platform::realPath(dir.path()) + '/' + c.raw);
            EXPECT_TRUE(platform::canonicalPath(it->path).isEmpty());
        } else {
            EXPECT_EQ(it->path, dir.filePath(c.shown));
        }
    }
    // Listed again, an entry keeps its link.
    QList<platform::FolderEntry> again;
    ASSERT_TRUE(platform::listFolder(dir.path(), &again));
    for (const platform::FolderEntry &e : again) {
        for (const platform::FolderEntry &before : entries) {
            if (e.rawName == before.rawName) {
                EXPECT_EQ(e.path, before.path);
            }
        }
    }
}

// A folder whose name a QString cannot hold is listed through its link: its
// files read, and their shown paths run through the folder's shown name.
TEST(FolderNames, AFolderInAnotherEncodingIsListedThroughItsLink)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const RawNamesCleanup cleanup(dir.path());
    const QByteArray folderName("\xbf\xbc\xca\xd4"); // "考试" in GBK
    ASSERT_EQ(::mkdir((QFile::encodeName(dir.path()) + '/' + folderName).constData(), 0700), 0);
    QList<platform::FolderEntry> top;
    ASSERT_TRUE(platform::listFolder(dir.path(), &top));
    ASSERT_EQ(top.size(), 1);
    EXPECT_EQ(top.first().shownName, QStringLiteral("考试"));
    ASSERT_TRUE(top.first().linked);
    ASSERT_TRUE(QFileInfo(top.first().path).isDir());
    ASSERT_TRUE(writeUnderRawName(top.first().path, "1.jpg", "one"));
    ASSERT_TRUE(writeUnderRawName(top.first().path, kGbkName, "two"));

    QList<platform::FolderEntry> inner;
    ASSERT_TRUE(platform::listFolder(top.first().path, &inner));
    ASSERT_EQ(inner.size(), 2);
    for (const platform::FolderEntry &e : inner) {
        EXPECT_EQ(e.shownPath, dir.filePath(QStringLiteral("考试/") + platform::shownName(e.rawName)));
        EXPECT_EQ(platform::shownPath(e.path), e.shownPath);
        EXPECT_EQ(readAll(e.path), e.rawName == kGbkName ? QByteArray("two") : QByteArray("one"));
    }
}

TEST(FolderNames, AFolderThatCannotBeReadIsAFailureWithItsReason)
{
    QList<platform::FolderEntry> entries;
    QString why;
    EXPECT_FALSE(platform::listFolder(QStringLiteral("/nonexistent-folder-of-tallmark"), &entries, &why));
    EXPECT_FALSE(why.isEmpty());
    EXPECT_TRUE(entries.isEmpty());
}

} // namespace
