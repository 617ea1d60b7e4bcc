#include "os/WholeFile.h"

#include "WriteFailures.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>

#include <gtest/gtest.h>

namespace {

using tallmark::test::FileSizeLimit;

QByteArray bytesOf(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<none>");
}

// A file is replaced whole, or, when the disk cannot take all its bytes,
// stays as it was (absent, or with its earlier bytes), and nothing is left
// beside it; the reason is the disk's.
TEST(WholeFile, AFileIsReplacedWholeOrStaysAsItWas)
{
    // Bytes a write buffer holds until the file is committed, and more.
    const QByteArray small(8 * 1024, 'n'), big(256 * 1024, 'n');
    const struct
    {
        const char *what;
        QByteArray before; // "<none>": no file before
        QByteArray bytes;
        bool limited;      // the disk takes no more than 4 KB in a file
    } cases[] = {
        {"a new file", "<none>", "new bytes", false},
        {"a file replaced", "old bytes", "new bytes", false},
        {"an empty file written", "old bytes", "", false},
        {"a new file on a full disk", "<none>", small, true},
        {"a file replaced on a full disk", "old bytes", small, true},
        {"a large file replacing another on a full disk", "old bytes", big, true},
    };
    for (const auto &c : cases) {
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("run.json"));
        if (c.before != "<none>") {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.write(c.before) == c.before.size());
        }
        bool ok = false;
        QString why;
        {
            FileSizeLimit limit(c.limited ? 4096 : RLIM_INFINITY);
            ASSERT_TRUE(limit.ok());
            ok = platform::writeWholeFile(path, c.bytes, &why);
        }
        EXPECT_EQ(ok, !c.limited) << c.what;
        EXPECT_EQ(bytesOf(path), c.limited ? c.before : c.bytes) << c.what;
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), c.before == "<none>" && c.limited ? 0 : 1)
            << c.what << ": nothing beside it";
        if (c.limited) {
            EXPECT_EQ(why, QString::fromLocal8Bit(strerror(EFBIG))) << c.what;
        }
    }
}

} // namespace
