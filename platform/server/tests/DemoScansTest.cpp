// The demo scan folders: every kind of paper is there, each sheet file is
// written, papers have all their sides except the one with a missing page,
// all papers of one student in a folder are one duplicate paper, the blank
// sheet and the page of another layout are what the recognition makes of
// them, and the expected counts agree with the sheets.

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>

#include "RawNames.h"

#include <functional>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

TEST(DemoScans, FoldersWithTheirTruth)
{
    // Bulk papers go through the 50 students from the roster's eleventh on,
    // so the first two of them come round again.
    constexpr int kBulk = 52;
    QTemporaryDir out;
    ASSERT_TRUE(out.isValid());
    QProcess run;
    run.start(QStringLiteral(TALLMARK_BIN_DIR "/tallmark-demo-scans"), {out.path(), QString::number(kBulk)});
    ASSERT_TRUE(run.waitForFinished(120000));
    ASSERT_EQ(run.exitCode(), 0) << run.readAllStandardError().toStdString();
    for (const char *folder : {"import", "scanner"}) {
        const QDir dir(out.filePath(QString::fromLatin1(folder)));
        QFile f(dir.filePath(QStringLiteral("truth.json")));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << folder;
        const QJsonObject truth = QJsonDocument::fromJson(f.readAll()).object();
        QMap<int, int> sidesOfPaper;
        QMap<int, QString> statusOfPaper;
        QMap<QString, QSet<int>> papersOfKind;
        for (const QJsonValue &v : truth.value("sheets").toArray()) {
            const QJsonObject s = v.toObject();
            const QFileInfo file(dir.filePath(s.value("file").toString()));
            EXPECT_TRUE(file.exists() && file.size() > 1000) << file.filePath().toStdString();
            const int paper = s.value("paper").toInt();
            papersOfKind[s.value("kind").toString()].insert(paper);
            if (paper == 0)
                continue;
            ++sidesOfPaper[paper];
            if (statusOfPaper.contains(paper)) {
                EXPECT_EQ(statusOfPaper.value(paper), s.value("status").toString()) << folder << " paper " << paper;
            }
            statusOfPaper[paper] = s.value("status").toString();
        }
        const QJsonObject expected = truth.value("expected").toObject();
        EXPECT_EQ(expected.value("papers").toInt(), sidesOfPaper.size()) << folder;
        int normal = 0, absent = 0, exceptions = 0;
        for (const QString &status : statusOfPaper)
            (status == "normal" ? normal : status == "absent" ? absent : exceptions) += 1;
        EXPECT_EQ(expected.value("normal").toInt(), normal) << folder;
        EXPECT_EQ(expected.value("absent").toInt(), absent) << folder;
        EXPECT_EQ(expected.value("exceptions").toInt(), exceptions) << folder;
        if (QLatin1String(folder) == QLatin1String("import")) {
            for (const char *kind : {"normal", "absent", "duplicate", "not in the roster", "other subject", "missing page",
                                     "blank", "bulk", "laid by hand"})
                EXPECT_TRUE(papersOfKind.contains(QString::fromLatin1(kind))) << kind;
            // The two papers of one student in a row are one duplicate paper;
            // so are the bulk papers of a student who comes round again.
            const auto one = [&](const char *kind) {
                const QSet<int> papers = papersOfKind.value(QString::fromLatin1(kind));
                return papers.size() == 1 ? *papers.cbegin() : -1;
            };
            EXPECT_EQ(statusOfPaper.value(one("duplicate")), QStringLiteral("试卷重复"));
            EXPECT_EQ(one("blank"), 0) << "the blank sheet belongs to no paper";
            EXPECT_EQ(statusOfPaper.value(one("other subject")), QStringLiteral("识别失败"));
            EXPECT_EQ(statusOfPaper.value(one("not in the roster")), QStringLiteral("考生未找到"));
            EXPECT_EQ(statusOfPaper.value(one("missing page")), QStringLiteral("题卡缺页"));
            EXPECT_EQ(papersOfKind.value("bulk").size(), 50);
            // The side found only by hand fails alone; the other side is a
            // missing-page paper.
            QStringList byHand;
            for (int paper : papersOfKind.value("laid by hand"))
                byHand << statusOfPaper.value(paper);
            byHand.sort();
            EXPECT_EQ(byHand, QStringList({QStringLiteral("识别失败"), QStringLiteral("题卡缺页")}));
            EXPECT_EQ(normal, 4 + 48);
            EXPECT_EQ(expected.value("papers").toInt(), 4 + 1 + 1 + 1 + 1 + 1 + 2 + 50);
        } else {
            EXPECT_EQ(exceptions, 0);
        }
        // Whole papers have both sides of the card, duplicates twice that;
        // the others one sheet.
        for (auto it = sidesOfPaper.cbegin(); it != sidesOfPaper.cend(); ++it) {
            const QString status = statusOfPaper.value(it.key());
            const bool single = status == QStringLiteral("题卡缺页") || status == QStringLiteral("识别失败");
            EXPECT_EQ(it.value(), single ? 1 : status == QStringLiteral("试卷重复") ? 4 : 2) << folder << " paper " << it.key();
        }
    }
}

namespace {

struct DemoScansRun
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

DemoScansRun writeDemoScans(const QString &folder)
{
    QProcess run;
    run.start(QStringLiteral(TALLMARK_BIN_DIR "/tallmark-demo-scans"), {folder});
    DemoScansRun result;
    if (!run.waitForFinished(120000))
        return result;
    result.exitCode = run.exitStatus() == QProcess::NormalExit ? run.exitCode() : -1;
    result.out = run.readAllStandardOutput();
    result.err = run.readAllStandardError();
    return result;
}

QByteArray demoBytesOf(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void demoPutBytes(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(bytes);
}

// The names and bytes of the files of a folder.
QMap<QString, QByteArray> demoFilesOf(const QString &folder)
{
    QMap<QString, QByteArray> files;
    const QDir dir(folder);
    for (const QString &name : dir.entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot))
        files.insert(name, demoBytesOf(dir.filePath(name)));
    return files;
}

// The names (as bytes, whatever their encoding) and bytes of the files of a
// folder; a folder in it counts with no bytes.
QMap<QByteArray, QByteArray> demoRawFilesOf(const QString &folder)
{
    QMap<QByteArray, QByteArray> files;
    const QByteArray raw = QFile::encodeName(folder);
    DIR *d = ::opendir(raw.constData());
    if (!d)
        return files;
    while (const dirent *e = ::readdir(d)) {
        const QByteArray name(e->d_name);
        if (name == "." || name == "..")
            continue;
        QByteArray bytes;
        const int fd = ::open((raw + '/' + name).constData(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            char buffer[65536];
            ssize_t n = 0;
            while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
                bytes.append(buffer, int(n));
            ::close(fd);
        }
        files.insert(name, bytes);
    }
    ::closedir(d);
    return files;
}

} // namespace

// Written again (the run command does so at every start), the demo folders
// are replaced only while they hold nothing but what an earlier run wrote:
// sheets a user put there (under names in any encoding: a GBK name, stray
// bytes), or a demo sheet the user replaced or renamed, keep the folder as it
// is, named on stderr; nothing of the user's is removed or overwritten.
TEST(DemoScans, WritesAnewOnlyFoldersThatHoldNothingButItsOwnFiles)
{
    QTemporaryDir out;
    ASSERT_TRUE(out.isValid());
    const QString import = out.filePath(QStringLiteral("import"));
    const QString scanner = out.filePath(QStringLiteral("scanner"));
    DemoScansRun run = writeDemoScans(out.path());
    ASSERT_EQ(run.exitCode, 0) << run.err.constData();
    const QMap<QString, QByteArray> demoImport = demoFilesOf(import);
    ASSERT_TRUE(demoImport.contains(QStringLiteral("0003.jpg")));
    // truth.json keeps what was written.
    const QJsonObject truth = QJsonDocument::fromJson(demoImport.value(QStringLiteral("truth.json"))).object();
    const QJsonObject first = truth.value(QStringLiteral("sheets")).toArray().first().toObject();
    EXPECT_EQ(first.value(QStringLiteral("sha256")).toString().toLatin1(),
              QCryptographicHash::hash(demoImport.value(first.value(QStringLiteral("file")).toString()),
                                       QCryptographicHash::Sha256)
                  .toHex());

    // Only its own files there: written anew, the same sheets.
    run = writeDemoScans(out.path());
    ASSERT_EQ(run.exitCode, 0) << run.err.constData();
    EXPECT_EQ(demoFilesOf(import), demoImport);
    EXPECT_FALSE(run.err.contains("did not write")) << run.err.constData();

    struct Case
    {
        const char *name;
        std::function<void()> arrange;
        QByteArray file;    // of the user's, the bytes of its name
        QByteArray bytes;   // what it holds
        QString shown;      // its name as the message gives it
    };
    // Names as a Windows machine or a USB stick gives them: "0005考生答题卡"
    // in GBK, and a name with stray bytes.
    const QByteArray gbkSheet("0005\xbf\xbc\xc9\xfa\xb4\xf0\xcc\xe2\xbf\xa8.jpg");
    const QByteArray strayBytes("mine\xff\xfe.jpg");
    const QByteArray rawImport = QFile::encodeName(import);
    const QList<Case> cases = {
        {"a sheet of the user's beside the demo's",
         [&] { demoPutBytes(import + QStringLiteral("/mine.jpg"), "my own sheet"); }, "mine.jpg", "my own sheet",
         QStringLiteral("mine.jpg")},
        {"a demo sheet the user replaced",
         [&] { demoPutBytes(import + QStringLiteral("/0003.jpg"), "my own 0003"); }, "0003.jpg", "my own 0003",
         QStringLiteral("0003.jpg")},
        {"a folder of the user's", [&] { QDir().mkpath(import + QStringLiteral("/mine/inner")); }, "mine", QByteArray(),
         QStringLiteral("mine")},
        {"a demo sheet renamed to a GBK name",
         [&] {
             ASSERT_EQ(::rename((rawImport + "/0005.jpg").constData(), (rawImport + '/' + gbkSheet).constData()), 0);
         },
         gbkSheet, QByteArray(), QStringLiteral("0005考生答题卡.jpg")},
        {"a sheet whose name is not UTF-8",
         [&] { ASSERT_TRUE(tallmark::test::writeUnderRawName(import, strayBytes, "my stray sheet")); }, strayBytes,
         "my stray sheet", QStringLiteral("mine\\xFF\\xFE.jpg")},
        {"a hidden file of the user's",
         [&] { demoPutBytes(import + QStringLiteral("/.mine"), "hidden"); }, ".mine", "hidden", QStringLiteral(".mine")},
        {"sheets of the user's that the user listed in its truth.json with their bytes",
         [&] {
             // 0022.jpg to 0032.jpg: scans of the user's, added to the truth
             // so that the headless road compares them too.
             QJsonObject truth = QJsonDocument::fromJson(demoBytesOf(import + QStringLiteral("/truth.json"))).object();
             QJsonArray sheets = truth.value(QStringLiteral("sheets")).toArray();
             for (int n = 22; n <= 32; ++n) {
                 const QString name = QStringLiteral("%1.jpg").arg(n, 4, 10, QLatin1Char('0'));
                 const QByteArray bytes = "my own sheet " + QByteArray::number(n);
                 demoPutBytes(import + QLatin1Char('/') + name, bytes);
                 sheets.append(QJsonObject{
                     {"file", name}, {"kind", "normal"}, {"paper", n}, {"status", "normal"},
                     {"sha256", QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex())}});
             }
             truth.insert(QStringLiteral("sheets"), sheets);
             demoPutBytes(import + QStringLiteral("/truth.json"), QJsonDocument(truth).toJson());
         },
         "0022.jpg", "my own sheet 22", QStringLiteral("0022.jpg")},
    };
    const tallmark::test::RawNamesCleanup cleanup(out.path());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        tallmark::test::removeFolderContents(rawImport);
        ::rmdir(rawImport.constData());
        run = writeDemoScans(out.path());
        ASSERT_EQ(run.exitCode, 0) << run.err.constData();
        c.arrange();
        const QMap<QByteArray, QByteArray> before = demoRawFilesOf(import);
        // The scanner folder, the demo's alone, is written anew meanwhile.
        QFile::remove(scanner + QStringLiteral("/0001.jpg"));

        run = writeDemoScans(out.path());
        ASSERT_EQ(run.exitCode, 0) << run.err.constData();
        EXPECT_EQ(demoRawFilesOf(import), before) << "nothing of the folder removed or overwritten";
        struct stat st {};
        EXPECT_EQ(::lstat((rawImport + '/' + c.file).constData(), &st), 0);
        if (!c.bytes.isEmpty()) {
            EXPECT_EQ(before.value(c.file), c.bytes);
        }
        EXPECT_TRUE(run.err.contains(import.toUtf8()) && run.err.contains(c.shown.toUtf8())) << run.err.constData();
        EXPECT_TRUE(run.out.contains(import.toUtf8() + " left as it is")) << run.out.constData();
        EXPECT_TRUE(QFileInfo::exists(scanner + QStringLiteral("/0001.jpg")));
    }
    tallmark::test::removeFolderContents(rawImport);

    // A truth.json of an older build, without the record: the files that
    // have the bytes this run makes are its own. A staging folder a killed
    // run left goes.
    QDir(import).removeRecursively();
    ASSERT_EQ(writeDemoScans(out.path()).exitCode, 0);
    QJsonObject old = QJsonDocument::fromJson(demoBytesOf(import + QStringLiteral("/truth.json"))).object();
    QJsonArray sheets;
    for (const QJsonValue &v : old.value(QStringLiteral("sheets")).toArray()) {
        QJsonObject sheet = v.toObject();
        sheet.remove(QStringLiteral("sha256"));
        sheets.append(sheet);
    }
    old.insert(QStringLiteral("sheets"), sheets);
    demoPutBytes(import + QStringLiteral("/truth.json"), QJsonDocument(old).toJson());
    QDir().mkpath(out.filePath(QStringLiteral(".demo-scans-AbC123/import")));
    run = writeDemoScans(out.path());
    ASSERT_EQ(run.exitCode, 0) << run.err.constData();
    EXPECT_FALSE(run.err.contains("did not write")) << run.err.constData();
    EXPECT_EQ(demoFilesOf(import), demoImport);
    EXPECT_EQ(QDir(out.path()).entryList({QStringLiteral(".demo-scans-*")}, QDir::Dirs | QDir::Hidden), QStringList());
}
