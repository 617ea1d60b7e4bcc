// The import of a scan folder as one record, through the road's program,
// as a school's day meets it: a sheet the road's user cannot read, a sheet
// the scanner is still writing, a sub-folder that is a link to a share not
// mounted, a folder archived once its import went through. Each stops the
// day where it should, with a true last line and exit 1, and only then;
// run again once the cause is gone, the import goes on in its own batch at
// the entry it stopped at, and the day ends with every student posted once
// with his own sheets.
#include "RoadTestSupport.h"
#include "UnreadableFiles.h"

#include "batch/FolderFeeder.h"

#include <QJsonArray>
#include <QJsonObject>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QElapsedTimer>
#include <QRegularExpression>

#include <opencv2/imgcodecs.hpp>

#include <cstdio>
#include <functional>

#include <unistd.h>

namespace {

using namespace roadtest;

class RoadImport : public RoadFixture
{
protected:
    void TearDown() override
    {
        if (HasFailure() || qEnvironmentVariableIsSet("ROAD_VERBOSE"))
            std::printf("%s\n", log.toUtf8().constData());
    }
    // A run of the road's program over the folders under root in the
    // workspace ws; returns its exit code, what it printed in last.
    // With onLine, it runs paced: each line it prints goes to onLine first.
    int run(const QString &root, const QString &ws, const QString &what, const QStringList &launcher = {},
            const QStringList &extraArgs = {}, const std::function<void(const QByteArray &)> &onLine = {})
    {
        QByteArray out;
        int exitCode = -1;
        runRoadProgram(root, 900000, out, exitCode, ws, launcher, extraArgs, onLine);
        last = QString::fromUtf8(out);
        log += QStringLiteral("==== %1 (exit %2)\n").arg(what).arg(exitCode) + last;
        return exitCode;
    }
    // The line that stopped the day; empty when none did.
    QString stopLine() const
    {
        for (const QString &line : last.split(QLatin1Char('\n')))
            if (line.startsWith(QStringLiteral("the day stopped at step ")))
                return line;
        return QString();
    }
    // A server that saw no day.
    void freshServer()
    {
        QDir(serverData->filePath(QStringLiteral("storage/exam"))).removeRecursively();
        results->clear();
        results->setAnswer(standin::PostedResult::Accepted);
    }
    // A day stopped at step 3 (import the scans) for the import folder:
    // nothing later ran, nothing was posted, no line says it is done.
    void expectStoppedAtTheImport(const QString &folder, const QString &at, const QString &why)
    {
        EXPECT_TRUE(stopLine().startsWith(QStringLiteral("the day stopped at step 3 (import the scans): ")))
            << stopLine().toStdString();
        EXPECT_TRUE(stopLine().contains(QStringLiteral(" of %1 were not stored: error 12 图像无法读取，导入已停止：%2（%3")
                                            .arg(folder, at, why)))
            << stopLine().toStdString();
        EXPECT_FALSE(last.contains(QStringLiteral("\n4. the papers\n")));
        EXPECT_FALSE(last.contains(QStringLiteral("\ndone: ")));
        EXPECT_EQ(results->postCount(), 0);
    }
    // The day done, the import folder's 21 sheets stored in one batch.
    void expectDoneInOneBatch(const QString &ws)
    {
        EXPECT_TRUE(last.contains(QStringLiteral("\ndone: everything submitted is on the server\n")));
        EXPECT_EQ(subjectStoredSurfaces(ws, 0), 21) << "each sheet stored once";
        EXPECT_EQ(subjectNumbers(ws, 0, QStringLiteral("select count(*) from batch")), QList<int>{1});
    }
    QString last;
    QString log;
};

// A sheet the road's user may not read (another account's file, mode 000),
// first, in the middle or last of its folder: the import stops at it, the
// day stops at step 3 naming it with its reason, and runs again while it
// still cannot be read stop there again without taking a sheet past it;
// once it can be read, the import goes on with it in its batch and the day
// is done. The road runs as a user without the right to read every file
// (root without its capability to pass file permissions by).
TEST_F(RoadImport, ASheetTheRoadsUserCannotReadStopsTheImportThereUntilItCan)
{
    QStringList launcher;
    if (::geteuid() == 0)
        launcher = QStringList{QStringLiteral("setpriv"), QStringLiteral("--bounding-set=-dac_override,-dac_read_search")};
    for (const char *name : {"0001.jpg", "0010.jpg", "0021.jpg"}) {
        SCOPED_TRACE(name);
        freshServer();
        QTemporaryDir root, place;
        ASSERT_TRUE(root.isValid() && place.isValid());
        const QStringList folders = copyScans(scans->path(), root.path());
        const QString ws = place.filePath(QStringLiteral("teacher01"));
        const QString sheet = QDir(folders[0]).filePath(QString::fromLatin1(name));
        const int before = QString::fromLatin1(name).left(4).toInt() - 1;
        ASSERT_TRUE(QFile::setPermissions(sheet, QFileDevice::Permissions()));
        QStringList probe = launcher;
        probe << QStringLiteral("test") << QStringLiteral("-r") << sheet;
        if (QProcess::execute(probe.takeFirst(), probe) == 0)
            GTEST_SKIP() << "a program started here reads a file of mode 000 (setpriv cannot drop the capability)";

        EXPECT_EQ(run(root.path(), ws, QStringLiteral("%1 unreadable").arg(sheet), launcher), 1);
        expectStoppedAtTheImport(folders[0], sheet, QStringLiteral("无法读取：Permission denied"));
        EXPECT_EQ(subjectStoredSurfaces(ws, 0), before);

        EXPECT_EQ(run(root.path(), ws, QStringLiteral("%1 still unreadable").arg(sheet), launcher), 1);
        expectStoppedAtTheImport(folders[0], sheet, QStringLiteral("无法读取：Permission denied"));
        // A batch that took no page is not kept: the import begins again.
        if (before > 0) {
            EXPECT_TRUE(last.contains(QStringLiteral("\ncontinue batch 1 of 1002_100201 with %1: %2 not taken yet, from %3\n")
                                          .arg(folders[0])
                                          .arg(21 - before)
                                          .arg(sheet)))
                << last.toStdString();
        }
        EXPECT_EQ(subjectStoredSurfaces(ws, 0), before) << "no sheet taken past it";

        ASSERT_TRUE(QFile::setPermissions(sheet, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        EXPECT_EQ(run(root.path(), ws, QStringLiteral("%1 readable").arg(sheet), launcher), 0);
        expectDoneInOneBatch(ws);
        expectServerRecordEquals(expectedPosts(root.path(), false), QStringLiteral("teacher01"));
        if (HasFailure())
            return;
    }
}

// A sheet the scanner is still writing when its turn comes (empty, or half
// of it): the import stops at it, not taking it (no paper of a damaged
// page is made), the day stops at step 3 naming it; with the whole file
// there, the next run goes on with it in the same batch and the day is done.
TEST_F(RoadImport, ASheetTheScannerIsStillWritingIsTakenOnceItIsWhole)
{
    enum Written { Empty, Half, SizedOnly };
    for (const Written written : {Empty, Half, SizedOnly}) {
        SCOPED_TRACE(written == Empty ? "empty" : written == Half ? "half written" : "sized, not written yet");
        freshServer();
        QTemporaryDir root, place;
        ASSERT_TRUE(root.isValid() && place.isValid());
        const QStringList folders = copyScans(scans->path(), root.path());
        const QString ws = place.filePath(QStringLiteral("teacher01"));
        const QString sheet = QDir(folders[0]).filePath(QStringLiteral("0007.jpg"));
        QFile file(sheet);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray whole = file.readAll();
        file.close();
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        const QByteArray now = written == Empty ? QByteArray()
                               : written == Half ? whole.left(whole.size() / 2)
                                                 : QByteArray(whole.size(), '\0');
        ASSERT_EQ(file.write(now), now.size());
        file.close();

        EXPECT_EQ(run(root.path(), ws, QStringLiteral("0007.jpg being written")), 1);
        expectStoppedAtTheImport(folders[0], sheet, QStringLiteral("文件不完整"));
        EXPECT_EQ(subjectStoredSurfaces(ws, 0), 6);

        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(whole), whole.size());
        file.close();
        EXPECT_EQ(run(root.path(), ws, QStringLiteral("0007.jpg whole")), 0);
        expectDoneInOneBatch(ws);
        expectServerRecordEquals(expectedPosts(root.path(), false), QStringLiteral("teacher01"));
        if (HasFailure())
            return;
    }
}

// The second half of the import folder's sheets in a sub-folder that is a
// link to a share not mounted: the import stops at that folder, the day
// stops at step 3 naming it; with the share mounted, the next run goes on
// with its sheets in the same batch, in the folder's order, and every paper
// that spans both halves holds its own student's sheets.
TEST_F(RoadImport, ASubFolderOnAShareNotMountedStopsTheImportUntilItIsThere)
{
    QTemporaryDir root, place, share;
    ASSERT_TRUE(root.isValid() && place.isValid() && share.isValid());
    const QStringList folders = copyScans(scans->path(), root.path());
    const QString ws = place.filePath(QStringLiteral("teacher01"));
    const QString mounted = QDir(share.path()).filePath(QStringLiteral("b"));
    const QString link = QDir(folders[0]).filePath(QStringLiteral("b"));
    // Sheets 0012 to 0021 go to the share, which is not mounted yet.
    QMap<QString, QString> movedTo;
    const QString aside = share.filePath(QStringLiteral("aside"));
    ASSERT_TRUE(QDir().mkpath(aside));
    for (int n = 12; n <= 21; ++n) {
        const QString name = QStringLiteral("%1.jpg").arg(n, 4, 10, QLatin1Char('0'));
        ASSERT_TRUE(QFile::rename(QDir(folders[0]).filePath(name), QDir(aside).filePath(name)));
        movedTo.insert(QDir(demoFolders(scans->path()).first()).filePath(name), QDir(link).filePath(name));
    }
    ASSERT_TRUE(QFile::link(mounted, link));

    EXPECT_EQ(run(root.path(), ws, QStringLiteral("the share not mounted")), 1);
    expectStoppedAtTheImport(folders[0], link, QStringLiteral("链接指向的文件不存在"));
    // A folder whose images are not known is no image.
    EXPECT_TRUE(stopLine().contains(QStringLiteral(": the images of 1 folder(s) that could not be read (%1) of %2 were not "
                                                   "stored")
                                        .arg(link, folders[0])))
        << stopLine().toStdString();
    EXPECT_EQ(subjectStoredSurfaces(ws, 0), 11);

    ASSERT_TRUE(QDir().rename(aside, mounted));
    EXPECT_EQ(run(root.path(), ws, QStringLiteral("the share mounted")), 0);
    expectDoneInOneBatch(ws);
    // The sheets are the truth's under other paths: the folder is not the
    // one its truth describes, and the road resolves nothing on it.
    QList<ExpectedPost> expected;
    for (ExpectedPost post : expectedPosts(root.path(), false)) {
        for (QString &file : post.files)
            if (QFileInfo(file).absolutePath() == folders[0] && !QFileInfo::exists(file))
                file = QDir(link).filePath(QFileInfo(file).fileName());
        expected << post;
    }
    expectServerRecordEquals(expected, QStringLiteral("teacher01"));
}

// A day whose results the server refused ends at the uploads; the import
// folder, gone through whole, is then archived (moved away). The next day
// says the import of that folder is done and goes on: the scanner's folder
// is imported as it is, and the refused results are posted again, each
// once; the day is done.
TEST_F(RoadImport, AFolderArchivedAfterItsImportWentThroughIsDoneAndTheDayGoesOn)
{
    QTemporaryDir root, place, archive;
    ASSERT_TRUE(root.isValid() && place.isValid() && archive.isValid());
    const QStringList folders = copyScans(scans->path(), root.path());
    const QString ws = place.filePath(QStringLiteral("teacher01"));
    results->setAnswer(standin::PostedResult::Refused);
    EXPECT_EQ(run(root.path(), ws, QStringLiteral("the server refusing")), 1);
    EXPECT_TRUE(stopLine().startsWith(QStringLiteral("the day stopped at step 7 (upload): the server refused the results")))
        << stopLine().toStdString();
    const QList<ExpectedPost> expected = expectedPosts(root.path(), false);

    const QString archived = archive.filePath(QStringLiteral("import"));
    ASSERT_TRUE(QDir().rename(folders[0], archived));
    results->setAnswer(standin::PostedResult::Accepted);
    EXPECT_EQ(run(root.path(), ws, QStringLiteral("the import folder archived")), 0);
    EXPECT_TRUE(last.contains(QStringLiteral("\n%1 cannot be read now (文件夹不存在); its import into batch 1 of "
                                             "1002_100201 went through it whole, so nothing of it is left to import\n")
                                  .arg(folders[0])))
        << last.toStdString();
    EXPECT_TRUE(stopLine().isEmpty()) << stopLine().toStdString();
    EXPECT_TRUE(last.contains(QStringLiteral("\ndone: everything submitted is on the server\n")));
    EXPECT_EQ(subjectStoredSurfaces(ws, 0), 21);
    EXPECT_EQ(subjectStoredSurfaces(ws, 1), readTruth(folders[1]).sheets.size());
    QList<ExpectedPost> moved = expected;
    for (ExpectedPost &post : moved)
        for (QString &file : post.files)
            if (file.startsWith(folders[0] + QLatin1Char('/')))
                file = archived + file.mid(folders[0].size());
    // Every result is accepted once (those refused before were not accepted).
    QList<standin::PostedResult> accepted;
    for (const standin::PostedResult &p : results->record())
        if (p.answer == standin::PostedResult::Accepted)
            accepted << p;
    expectRecordEquals(accepted, serverData->path(), moved, QStringLiteral("teacher01"));
}

// A workspace moved elsewhere after a day that went through (its folder
// renamed, as a disk mounted under another path): the day run again on it
// finds every image stored where it lies now, imports nothing twice and
// posts nothing again.
TEST_F(RoadImport, AWorkspaceMovedElsewhereImportsNothingTwice)
{
    QTemporaryDir root, place;
    ASSERT_TRUE(root.isValid() && place.isValid());
    const QStringList folders = copyScans(scans->path(), root.path());
    EXPECT_EQ(run(root.path(), place.filePath(QStringLiteral("old/teacher01")), QStringLiteral("the day")), 0);
    const int posts = results->postCount();
    ASSERT_GT(posts, 0);
    ASSERT_TRUE(QDir().rename(place.filePath(QStringLiteral("old")), place.filePath(QStringLiteral("new"))));
    const QString ws = place.filePath(QStringLiteral("new/teacher01"));
    EXPECT_EQ(run(root.path(), ws, QStringLiteral("the workspace moved")), 0);
    for (int i = 0; i < folders.size(); ++i)
        EXPECT_TRUE(last.contains(QStringLiteral("\nall %1 images of %2 are stored already\n")
                                      .arg(readTruth(folders[i]).sheets.size())
                                      .arg(folders[i])))
            << folders[i].toStdString();
    EXPECT_EQ(subjectStoredSurfaces(ws, 0), readTruth(folders[0]).sheets.size());
    EXPECT_EQ(subjectStoredSurfaces(ws, 1), readTruth(folders[1]).sheets.size());
    EXPECT_EQ(results->postCount(), posts) << "nothing posted again";
    expectServerRecordEquals(expectedPosts(root.path(), false), QStringLiteral("teacher01"));
}

// The record of each import against what the folder holds when the import
// is taken up again: a folder emptied and filled with another scan, the
// folder reached by another mount, a sheet that came in meanwhile, a
// folder put in the place of the one imported, a sheet stored that cannot
// be read now, a sheet damaged. Run again until done, every student is
// posted once with his own sheets, and the day exits 0 only when done.
class RoadImportAgain : public RoadImport
{
protected:
    // A day's folders: the demo's scans copied, a workspace, a server that
    // saw no day.
    struct Day
    {
        QTemporaryDir root, place, aside;
        QStringList folders;
        QString ws;
    };
    void newDay(Day &day)
    {
        freshServer();
        ASSERT_TRUE(day.root.isValid() && day.place.isValid() && day.aside.isValid());
        day.folders = copyScans(scans->path(), day.root.path());
        day.ws = day.place.filePath(QStringLiteral("teacher01"));
    }
    // The sheets of a folder scanned again: the same sheets, other bytes.
    static bool scanAgain(const QString &from, const QString &to)
    {
        const cv::Mat sheet = cv::imread(QFile::encodeName(from).toStdString(), cv::IMREAD_UNCHANGED);
        return !sheet.empty() && cv::imwrite(QFile::encodeName(to).toStdString(), sheet, {cv::IMWRITE_JPEG_QUALITY, 71});
    }
    // Each subject's results posted once at most, by student.
    void expectEachStudentPostedOnce()
    {
        QMap<QString, int> posts;
        for (const standin::PostedResult &p : results->record())
            if (!p.repeat && p.answer == standin::PostedResult::Accepted)
                ++posts[p.value(QStringLiteral("examSubjectID")) + QLatin1Char(' ') + p.examinationNum()];
        EXPECT_FALSE(posts.isEmpty());
        for (auto it = posts.cbegin(); it != posts.cend(); ++it)
            EXPECT_EQ(it.value(), 1) << it.key().toStdString();
    }
    // The batch folders of the first subject, and its batches: one folder
    // for each batch, no folder that no batch owns.
    static void expectAFolderForEachBatch(const QString &ws)
    {
        static const QRegularExpression batchFolder(QStringLiteral("^\\d{8}_\\d+_[0-9a-f]{32}$"));
        const QStringList dirs = QDir(QFileInfo(subjectDatabase(ws, 0)).absolutePath())
                                     .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
                                     .filter(batchFolder);
        EXPECT_EQ(QList<int>{dirs.size()}, subjectNumbers(ws, 0, QStringLiteral("select count(*) from batch")))
            << dirs.join(QLatin1Char(' ')).toStdString();
    }
    // 0008.jpg still being written (half of it there): the import stops at
    // it; whole returns it whole (written in place, as the scanner ends it).
    struct HalfWritten
    {
        QString path;
        QByteArray whole;
        bool cut()
        {
            QFile f(path);
            if (!f.open(QIODevice::ReadOnly))
                return false;
            whole = f.readAll();
            f.close();
            return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(whole.left(whole.size() / 2)) > 0;
        }
        bool mend() const
        {
            QFile f(path);
            return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(whole) == whole.size();
        }
    };
    QString storedIn(const QString &ws, int batch) const
    {
        const QList<int> n =
            subjectNumbers(ws, 0, QStringLiteral("select count(*) from student_surface where batch_no=%1").arg(batch));
        return n.isEmpty() ? QStringLiteral("?") : QString::number(n.first());
    }
};

// The import stopped at 0008.jpg (the scanner still writing it); the
// folder is then emptied and filled again under the same names with
// another scan of the stack. Its import goes on only with the files it
// listed, each by all its bytes: 0008.jpg, listed before it was whole, is
// taken whole as it is now, and the import stops at 0009.jpg, which is
// another file now, saying so and how to go on, and takes no further sheet
// of the new scan into its batch, run after run. Given up, the rest of the
// import is named as given up and the new scan is a stack of its own, in
// a new batch; each student is posted once.
TEST_F(RoadImportAgain, AFolderFilledAgainWithAnotherScanStopsItsImportUntilItIsGivenUp)
{
    Day day;
    ASSERT_NO_FATAL_FAILURE(newDay(day));
    const QString ninth = QDir(day.folders[0]).filePath(QStringLiteral("0009.jpg"));
    HalfWritten half{QDir(day.folders[0]).filePath(QStringLiteral("0008.jpg")), {}};
    ASSERT_TRUE(half.cut());
    EXPECT_EQ(run(day.root.path(), day.ws, QStringLiteral("0008.jpg half written")), 1);
    EXPECT_EQ(subjectStoredSurfaces(day.ws, 0), 7);
    ASSERT_TRUE(half.mend());

    // Emptied and filled again.
    for (const QString &name : QDir(day.folders[0]).entryList({QStringLiteral("*.jpg")}, QDir::Files))
        ASSERT_TRUE(QFile::rename(QDir(day.folders[0]).filePath(name), day.aside.filePath(name)));
    for (const QString &name : QDir(day.aside.path()).entryList({QStringLiteral("*.jpg")}, QDir::Files))
        ASSERT_TRUE(scanAgain(day.aside.filePath(name), QDir(day.folders[0]).filePath(name)));
    for (int again = 0; again < 2; ++again) {
        EXPECT_EQ(run(day.root.path(), day.ws, QStringLiteral("filled again with another scan")), 1);
        EXPECT_TRUE(stopLine().contains(QStringLiteral("%1（%2）").arg(ninth, pm::FolderFeeder::replacedText())))
            << stopLine().toStdString();
        EXPECT_TRUE(stopLine().contains(QStringLiteral("--give-up"))) << stopLine().toStdString();
        EXPECT_EQ(storedIn(day.ws, 1), QStringLiteral("8")) << "no sheet of the new scan listed whole joins the batch";
        EXPECT_FALSE(last.contains(QStringLiteral("\ndone: ")));
        EXPECT_EQ(results->postCount(), 0);
    }

    EXPECT_EQ(run(day.root.path(), day.ws, QStringLiteral("given up"), {}, {QStringLiteral("--give-up")}), 0);
    EXPECT_TRUE(last.contains(QStringLiteral("not imported: %1 (%2)")
                                  .arg(ninth, pm::FolderFeeder::givenUpText(pm::FolderFeeder::replacedText()))))
        << last.toStdString();
    EXPECT_FALSE(last.contains(QStringLiteral("文件夹中没有可识别的图像"))) << "a folder of images given up";
    EXPECT_EQ(storedIn(day.ws, 1), QStringLiteral("8"));
    EXPECT_EQ(storedIn(day.ws, 2), QStringLiteral("20")) << "the rest of the new scan is a stack of its own";
    EXPECT_TRUE(last.contains(QStringLiteral("\ndone: everything submitted is on the server\n")));
    expectEachStudentPostedOnce();
    expectAFolderForEachBatch(day.ws);
}

// The scans folder reached by another mount of it after its import was
// cut short (a share mounted elsewhere): the import goes on in its batch.
TEST_F(RoadImportAgain, TheScansFolderReachedThroughAnotherMountGoesOnInItsBatch)
{
    Day day;
    ASSERT_NO_FATAL_FAILURE(newDay(day));
    QTemporaryDir other;
    ASSERT_TRUE(other.isValid());
    HalfWritten half{QDir(day.folders[0]).filePath(QStringLiteral("0008.jpg")), {}};
    ASSERT_TRUE(half.cut());
    EXPECT_EQ(run(day.root.path(), day.ws, QStringLiteral("0008.jpg half written")), 1);
    EXPECT_EQ(subjectStoredSurfaces(day.ws, 0), 7);
    ASSERT_TRUE(half.mend());

    QProcess mount;
    mount.start(QStringLiteral("mount"), {QStringLiteral("--bind"), day.root.path(), other.path()});
    if (!mount.waitForFinished(30000) || mount.exitCode() != 0)
        GTEST_SKIP() << "no other mount of a folder can be made here: " << mount.readAllStandardError().toStdString();
    struct Unmount
    {
        QString path;
        ~Unmount() { QProcess::execute(QStringLiteral("umount"), {path}); }
    } unmount{other.path()};
    const QString reached = QDir(other.path()).filePath(QStringLiteral("import"));
    EXPECT_EQ(run(other.path(), day.ws, QStringLiteral("the folder reached through another mount")), 0);
    EXPECT_TRUE(last.contains(QStringLiteral("\ncontinue batch 1 of 1002_100201 with %1: 14 not taken yet").arg(reached)))
        << last.toStdString();
    expectDoneInOneBatch(day.ws);
    expectEachStudentPostedOnce();
}

// A sheet that came into the folder while its import was cut short: the run
// that goes on with the import to its end takes it too, as a late page of
// a stack of its own, before it says the day is done.
TEST_F(RoadImportAgain, ASheetThatCameInWhileItsImportWasCutShortIsTakenBeforeTheDayIsDone)
{
    Day day;
    ASSERT_NO_FATAL_FAILURE(newDay(day));
    HalfWritten half{QDir(day.folders[0]).filePath(QStringLiteral("0008.jpg")), {}};
    ASSERT_TRUE(half.cut());
    EXPECT_EQ(run(day.root.path(), day.ws, QStringLiteral("0008.jpg half written")), 1);
    // A page scanned again meanwhile, and the sheet written whole.
    const QString late = QDir(day.folders[0]).filePath(QStringLiteral("0030.jpg"));
    ASSERT_TRUE(scanAgain(QDir(day.folders[0]).filePath(QStringLiteral("0001.jpg")), late));
    ASSERT_TRUE(half.mend());

    EXPECT_EQ(run(day.root.path(), day.ws, QStringLiteral("the sheet whole, a late page in")), 0);
    EXPECT_TRUE(last.contains(QStringLiteral("\nimport %1 into a new batch of 1002_100201: 1 of 22 images not stored yet (%2)")
                                  .arg(day.folders[0], late)))
        << last.toStdString();
    EXPECT_EQ(storedIn(day.ws, 1), QStringLiteral("21"));
    EXPECT_EQ(storedIn(day.ws, 2), QStringLiteral("1"));
    EXPECT_TRUE(last.contains(QStringLiteral("\ndone: everything submitted is on the server\n")));
    expectEachStudentPostedOnce();
}

class RoadImportForgetsNothing : public RoadImportAgain
{
};

// An import cut short before it stored a page (its first sheet a link to a
// share not mounted) keeps its batch, which owns its folder. The folder
// then put in the place of the one imported holds no sheet of it (only a
// note): the day stops, saying that the folder is not the one its import
// listed and how to go on, run after run; given up, the day is done.
TEST_F(RoadImportForgetsNothing, AnImportCutShortBeforeItStoredAPageIsKnownByItsRecord)
{
    Day day;
    ASSERT_NO_FATAL_FAILURE(newDay(day));
    const QString first = QDir(day.folders[0]).filePath(QStringLiteral("0001.jpg"));
    ASSERT_TRUE(QFile::remove(first));
    ASSERT_TRUE(QFile::link(day.aside.filePath(QStringLiteral("share/0001.jpg")), first));
    EXPECT_EQ(run(day.root.path(), day.ws, QStringLiteral("0001.jpg on a share not mounted")), 1);
    expectStoppedAtTheImport(day.folders[0], first, QStringLiteral("链接指向的文件不存在"));
    EXPECT_EQ(subjectStoredSurfaces(day.ws, 0), 0);
    EXPECT_EQ(subjectNumbers(day.ws, 0, QStringLiteral("select count(*) from batch")), QList<int>{1})
        << "the batch of the import cut short stays";
    expectAFolderForEachBatch(day.ws);

    // Another folder in its place, holding only a note.
    ASSERT_TRUE(QDir().rename(day.folders[0], day.aside.filePath(QStringLiteral("import"))));
    ASSERT_TRUE(QDir().mkpath(day.folders[0]));
    {
        QFile note(QDir(day.folders[0]).filePath(QStringLiteral("notes.txt")));
        ASSERT_TRUE(note.open(QIODevice::WriteOnly));
        note.write("scanned on Monday\n");
    }
    for (int again = 0; again < 2; ++again) {
        EXPECT_EQ(run(day.root.path(), day.ws, QStringLiteral("another folder in its place")), 1);
        EXPECT_TRUE(stopLine().contains(QStringLiteral("21 image(s) of %1 were not stored: %1 is not the folder its "
                                                       "import into batch 1 of 1002_100201 listed")
                                            .arg(day.folders[0])))
            << stopLine().toStdString();
        EXPECT_TRUE(stopLine().contains(QStringLiteral("--give-up"))) << stopLine().toStdString();
        EXPECT_FALSE(last.contains(QStringLiteral("\ndone: ")));
        expectAFolderForEachBatch(day.ws);
    }
    EXPECT_EQ(run(day.root.path(), day.ws, QStringLiteral("given up"), {}, {QStringLiteral("--give-up")}), 0);
    EXPECT_TRUE(last.contains(QStringLiteral("\ngave up the import into batch 1 of 1002_100201")))
        << last.toStdString();
    EXPECT_TRUE(last.contains(QStringLiteral("\ndone: everything submitted is on the server\n")));
    expectAFolderForEachBatch(day.ws);
}

// A sheet the last import stored that the road's user cannot read now (a
// file of mode 000): it is stored, and the day is done. The folder is still
// the one its truth describes (the sheet stored holds the bytes the truth
// records), so its papers are compared with the truth.
TEST_F(RoadImportForgetsNothing, ASheetStoredThatCannotBeReadNowIsStoredAllTheSame)
{
    QStringList launcher;
    if (::geteuid() == 0)
        launcher = QStringList{QStringLiteral("setpriv"), QStringLiteral("--bounding-set=-dac_override,-dac_read_search")};
    Day day;
    ASSERT_NO_FATAL_FAILURE(newDay(day));
    EXPECT_EQ(run(day.root.path(), day.ws, QStringLiteral("the day"), launcher), 0);
    const int posts = results->postCount();
    const QString sheet = QDir(day.folders[0]).filePath(QStringLiteral("0005.jpg"));
    ASSERT_TRUE(QFile::setPermissions(sheet, QFileDevice::Permissions()));
    QStringList probe = launcher;
    probe << QStringLiteral("test") << QStringLiteral("-r") << sheet;
    if (QProcess::execute(probe.takeFirst(), probe) == 0)
        GTEST_SKIP() << "a program started here reads a file of mode 000 (setpriv cannot drop the capability)";
    EXPECT_EQ(run(day.root.path(), day.ws, QStringLiteral("0005.jpg unreadable now"), launcher), 0);
    EXPECT_TRUE(last.contains(QStringLiteral("\nall 21 images of %1 are stored already\n").arg(day.folders[0])))
        << last.toStdString();
    EXPECT_EQ(subjectStoredSurfaces(day.ws, 0), 21);
    EXPECT_EQ(results->postCount(), posts) << "nothing posted again";
    EXPECT_FALSE(last.contains(QStringLiteral("named there with other bytes"))) << last.toStdString();
    EXPECT_EQ(last.count(QStringLiteral("\n  truth.json expects ")), 2) << "both folders compared with their truth";
}

// A damaged sheet (its start zeroed): the import stops at it, saying how
// to go on; while it is as it is, every run stops there; given up, the
// import goes on without it in its batch and the day is done, each student
// posted once (the paper that lost a side left for the exception pages).
TEST_F(RoadImportForgetsNothing, ADamagedSheetGivenUpLetsTheDayEnd)
{
    Day day;
    ASSERT_NO_FATAL_FAILURE(newDay(day));
    const QString sheet = QDir(day.folders[0]).filePath(QStringLiteral("0007.jpg"));
    {
        QFile f(sheet);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_EQ(f.write(QByteArray(600, '\0')), 600);
    }
    for (int again = 0; again < 2; ++again) {
        EXPECT_EQ(run(day.root.path(), day.ws, QStringLiteral("0007.jpg damaged")), 1);
        expectStoppedAtTheImport(day.folders[0], sheet, QStringLiteral("文件不完整或已损坏（文件开头全是零"));
        EXPECT_TRUE(stopLine().contains(QStringLiteral("--give-up"))) << stopLine().toStdString();
        EXPECT_EQ(subjectStoredSurfaces(day.ws, 0), 6);
    }
    EXPECT_EQ(run(day.root.path(), day.ws, QStringLiteral("given up"), {}, {QStringLiteral("--give-up")}), 0);
    EXPECT_TRUE(last.contains(QStringLiteral("not imported: %1 (已放弃导入（文件不完整或已损坏").arg(sheet)))
        << last.toStdString();
    EXPECT_EQ(storedIn(day.ws, 1), QStringLiteral("20"));
    EXPECT_EQ(subjectNumbers(day.ws, 0, QStringLiteral("select count(*) from batch")), QList<int>{1});
    EXPECT_TRUE(last.contains(QStringLiteral("\ndone: everything submitted is on the server\n")));
    expectEachStudentPostedOnce();
}

// A file the import listed is known by all its bytes. Each case cuts the
// day short at a sheet still being written, changes the folder as a school
// may, and runs the day again until it is done: every student is posted
// once with his own sheets, and the day exits 0 only when done.
class RoadKnownByBytes : public RoadImportAgain
{
protected:
    static bool writeInPlace(const QString &path, const QByteArray &bytes)
    {
        QFile f(path);
        return f.open(QIODevice::ReadWrite | QIODevice::Truncate) && f.write(bytes) == bytes.size();
    }
    static QByteArray readAll(const QString &path) { return tallmark::test::fileBytes(path); }
};

// The stack rescanned in another order into the same files, written in
// place, while the import was cut short after its first sheet: 0003.jpg
// holds 20240005's first side now and 0007.jpg 20240003's (the demo's
// first sides share their first 16 KiB). The import stops at 0003.jpg, a
// file it did not list, run after run, and takes no sheet of the new
// order; the sheets put back as they were, it goes on and the day is done
// with each student posted with his own sheets.
TEST_F(RoadKnownByBytes, AStackRescannedInAnotherOrderIsNotTakenForTheSheetsItListed)
{
    Day day;
    ASSERT_NO_FATAL_FAILURE(newDay(day));
    const QString import = day.folders[0];
    HalfWritten half{QDir(import).filePath(QStringLiteral("0002.jpg")), {}};
    ASSERT_TRUE(half.cut());
    EXPECT_EQ(run(day.root.path(), day.ws, QStringLiteral("0002.jpg half written")), 1);
    EXPECT_EQ(subjectStoredSurfaces(day.ws, 0), 1);
    ASSERT_TRUE(half.mend());

    const QString third = QDir(import).filePath(QStringLiteral("0003.jpg"));
    const QString seventh = QDir(import).filePath(QStringLiteral("0007.jpg"));
    const QByteArray thirdBytes = readAll(third), seventhBytes = readAll(seventh);
    ASSERT_NE(thirdBytes, seventhBytes);
    ASSERT_EQ(thirdBytes.left(16384), seventhBytes.left(16384)) << "the first sides share their first 16 KiB";
    ASSERT_TRUE(writeInPlace(third, seventhBytes));
    ASSERT_TRUE(writeInPlace(seventh, thirdBytes));
    for (int again = 0; again < 2; ++again) {
        EXPECT_EQ(run(day.root.path(), day.ws, QStringLiteral("rescanned in another order")), 1);
        EXPECT_TRUE(stopLine().contains(QStringLiteral("%1（%2）").arg(third, pm::FolderFeeder::replacedText())))
            << stopLine().toStdString();
        EXPECT_EQ(storedIn(day.ws, 1), QStringLiteral("2")) << "no sheet of the new order joins the batch";
        EXPECT_FALSE(last.contains(QStringLiteral("\ndone: ")));
        EXPECT_EQ(results->postCount(), 0);
    }

    ASSERT_TRUE(writeInPlace(third, thirdBytes));
    ASSERT_TRUE(writeInPlace(seventh, seventhBytes));
    EXPECT_EQ(run(day.root.path(), day.ws, QStringLiteral("put back")), 0);
    expectDoneInOneBatch(day.ws);
    expectServerRecordEquals(expectedPosts(day.root.path(), false), QStringLiteral("teacher01"));
}

// The same with uncompressed scans, as a scanner setting writes them: every
// BMP of the stack has one size and the same first 16 KiB. After a stop the
// folder is emptied and filled with the stack rescanned in another order
// (new files): the import stops at the first sheet that is another one
// now; the sheets copied back, the day is done, each student posted once.
TEST_F(RoadKnownByBytes, UncompressedScansOfOneSizeAndStartAreKnownByAllTheirBytes)
{
    Day day;
    ASSERT_NO_FATAL_FAILURE(newDay(day));
    const QString import = day.folders[0];
    QDir folder(import);
    for (const QString &name : folder.entryList({QStringLiteral("*.jpg")}, QDir::Files)) {
        const cv::Mat sheet = cv::imread(QFile::encodeName(folder.filePath(name)).toStdString(), cv::IMREAD_GRAYSCALE);
        ASSERT_FALSE(sheet.empty());
        const QString bmp = folder.filePath(QFileInfo(name).completeBaseName() + QStringLiteral(".bmp"));
        ASSERT_TRUE(cv::imwrite(QFile::encodeName(bmp).toStdString(), sheet));
        ASSERT_TRUE(folder.remove(name));
    }
    ASSERT_TRUE(folder.remove(QStringLiteral("truth.json")));
    QMap<QString, QByteArray> listed;
    for (const QString &name : folder.entryList({QStringLiteral("*.bmp")}, QDir::Files))
        listed.insert(name, readAll(folder.filePath(name)));
    ASSERT_EQ(listed.value(QStringLiteral("0003.bmp")).size(), listed.value(QStringLiteral("0007.bmp")).size());
    ASSERT_EQ(listed.value(QStringLiteral("0003.bmp")).left(16384), listed.value(QStringLiteral("0007.bmp")).left(16384));

    // The second sheet on a share not mounted: the import stops at it.
    const QString second = folder.filePath(QStringLiteral("0002.bmp"));
    ASSERT_TRUE(folder.remove(QStringLiteral("0002.bmp")));
    ASSERT_TRUE(QFile::link(day.aside.filePath(QStringLiteral("share/0002.bmp")), second));
    EXPECT_EQ(run(day.root.path(), day.ws, QStringLiteral("0002.bmp on a share not mounted")), 1);
    EXPECT_EQ(subjectStoredSurfaces(day.ws, 0), 1);
    ASSERT_TRUE(QFile::remove(second));

    // Emptied, and filled with the stack in another order: the first sides
    // of the second and fourth papers change places.
    QMap<QString, QByteArray> rescanned = listed;
    rescanned[QStringLiteral("0003.bmp")] = listed.value(QStringLiteral("0007.bmp"));
    rescanned[QStringLiteral("0007.bmp")] = listed.value(QStringLiteral("0003.bmp"));
    const auto fill = [&](const QMap<QString, QByteArray> &sheets) {
        for (const QString &name : folder.entryList({QStringLiteral("*.bmp")}, QDir::Files))
            if (!folder.remove(name))
                return false;
        for (auto it = sheets.cbegin(); it != sheets.cend(); ++it)
            if (!writeInPlace(folder.filePath(it.key()), it.value()))
                return false;
        return true;
    };
    ASSERT_TRUE(fill(rescanned));
    EXPECT_EQ(run(day.root.path(), day.ws, QStringLiteral("filled with another order")), 1);
    EXPECT_TRUE(stopLine().contains(
        QStringLiteral("%1（%2）").arg(folder.filePath(QStringLiteral("0003.bmp")), pm::FolderFeeder::replacedText())))
        << stopLine().toStdString();
    EXPECT_EQ(storedIn(day.ws, 1), QStringLiteral("2"));
    EXPECT_FALSE(last.contains(QStringLiteral("\ndone: ")));

    ASSERT_TRUE(fill(listed));
    EXPECT_EQ(run(day.root.path(), day.ws, QStringLiteral("copied back")), 0);
    EXPECT_TRUE(last.contains(QStringLiteral("\ndone: everything submitted is on the server\n")));
    EXPECT_EQ(storedIn(day.ws, 1), QStringLiteral("21"));
    expectEachStudentPostedOnce();
}

// A sheet the day stopped at because it was not whole (its header written
// last, or cut short and then copied whole under a temporary name and
// renamed, as copy tools do) is taken into its paper once it is whole, as
// the stop line says: the day is done in one batch with every student
// posted with his own sheets.
TEST_F(RoadKnownByBytes, ASheetStoppedAtAsNotWholeIsTakenOnceItIsWhole)
{
    struct Case
    {
        const char *name;
        std::function<QByteArray(const QByteArray &)> partial;
        bool byRename;
        const char *why;
    };
    const QList<Case> cases = {
        {"its header written last", [](const QByteArray &whole) { return QByteArray(600, '\0') + whole.mid(600); },
         false, "文件不完整或已损坏（文件开头全是零"},
        {"cut short, then copied whole and renamed", [](const QByteArray &whole) { return whole.left(whole.size() / 2); },
         true, "文件不完整"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Day day;
        ASSERT_NO_FATAL_FAILURE(newDay(day));
        const QString sheet = QDir(day.folders[0]).filePath(QStringLiteral("0009.jpg"));
        const QByteArray whole = readAll(sheet);
        ASSERT_TRUE(writeInPlace(sheet, c.partial(whole)));
        EXPECT_EQ(run(day.root.path(), day.ws, QStringLiteral("0009.jpg not whole")), 1);
        expectStoppedAtTheImport(day.folders[0], sheet, QString::fromUtf8(c.why));
        EXPECT_EQ(subjectStoredSurfaces(day.ws, 0), 8);
        if (c.byRename) {
            const QString temp = QDir(day.folders[0]).filePath(QStringLiteral(".0009.jpg.part"));
            ASSERT_TRUE(writeInPlace(temp, whole));
            ASSERT_EQ(::rename(QFile::encodeName(temp).constData(), QFile::encodeName(sheet).constData()), 0);
        } else {
            ASSERT_TRUE(writeInPlace(sheet, whole));
        }
        EXPECT_EQ(run(day.root.path(), day.ws, QStringLiteral("0009.jpg whole")), 0);
        expectDoneInOneBatch(day.ws);
        expectServerRecordEquals(expectedPosts(day.root.path(), false), QStringLiteral("teacher01"));
        if (HasFailure())
            return;
    }
}

// What the day stores is judged as the window judges it: by the records of
// the folder's imports, each by what its batch holds.
class RoadOneJudgement : public RoadKnownByBytes
{
protected:
    // The platform drops a student from the subject's roster: its student
    // list no longer names him, under a new version.
    void dropFromRoster(const QString &subjectId, const QString &number)
    {
        std::function<QJsonValue(const QJsonValue &)> without = [&](const QJsonValue &v) -> QJsonValue {
            if (v.isArray()) {
                QJsonArray out;
                for (const QJsonValue &item : v.toArray()) {
                    const QJsonObject o = item.toObject();
                    if (o.value(QStringLiteral("userCode")).toString() == number
                        || o.value(QStringLiteral("examCode")).toString() == number
                        || o.value(QStringLiteral("examineeID")).toString() == number)
                        continue;
                    out.append(without(item));
                }
                return out;
            }
            if (!v.isObject())
                return v;
            QJsonObject o = v.toObject();
            for (auto it = o.begin(); it != o.end(); ++it)
                it.value() = without(it.value());
            return o;
        };
        standin::ExamDataSet data = exams->data();
        QJsonObject info = without(data.studentInfo.value(subjectId)).toObject();
        info.insert(QStringLiteral("studentVersion"), QStringLiteral("2"));
        data.studentInfo.insert(subjectId, info);
        QJsonObject version = data.versions.value(subjectId);
        version.insert(QStringLiteral("studentVersion"), QStringLiteral("2"));
        data.versions.insert(subjectId, version);
        exams->setData(data);
    }
    // Each student of a subject whose result the server accepted, by the
    // number of results accepted.
    QMap<QString, int> acceptedBy() const
    {
        QMap<QString, int> out;
        for (const standin::PostedResult &p : results->record())
            if (!p.repeat && p.answer == standin::PostedResult::Accepted)
                ++out[p.examinationNum()];
        return out;
    }
};

// The day stopped at 0008.jpg (sized, not written yet) with seven sheets
// in batch 1; in the window the user deleted the batch (as its stop box
// advises for a sheet that cannot be had again); the sheet is then written
// whole. The batch deleted holds nothing: the next run imports all 21
// sheets into a batch of their own, as the window would, every student is
// posted, and the run after it says truly that all 21 are stored.
TEST_F(RoadOneJudgement, ABatchDeletedInTheWindowHoldsNothingTheDayTakesAgain)
{
    Day day;
    ASSERT_NO_FATAL_FAILURE(newDay(day));
    const QString eighth = QDir(day.folders[0]).filePath(QStringLiteral("0008.jpg"));
    const QByteArray whole = readAll(eighth);
    ASSERT_TRUE(writeInPlace(eighth, QByteArray(whole.size(), '\0')));
    EXPECT_EQ(run(day.root.path(), day.ws, QStringLiteral("0008.jpg sized, not written")), 1);
    EXPECT_EQ(storedIn(day.ws, 1), QStringLiteral("7"));

    // 扫描错了，删除本批次: the delete's own changes of the exam database.
    const QString exam = subjectDatabase(day.ws, 0);
    ASSERT_TRUE(execOnDatabase(exam, QStringLiteral("update batch set batch_status=4 where batch_id=1")));
    ASSERT_TRUE(execOnDatabase(
        exam, QStringLiteral("update student_surface set surface_status=((surface_status&736)|256) where batch_no=1")));
    ASSERT_TRUE(writeInPlace(eighth, whole));

    EXPECT_EQ(run(day.root.path(), day.ws, QStringLiteral("the batch deleted, the sheet whole")), 0);
    EXPECT_TRUE(last.contains(QStringLiteral("\nimport %1 into 1002_100201\n").arg(day.folders[0]))) << last.toStdString();
    EXPECT_EQ(storedIn(day.ws, 2), QStringLiteral("21"));
    EXPECT_TRUE(last.contains(QStringLiteral("\ndone: everything submitted is on the server\n")));
    expectServerRecordEquals(expectedPosts(day.root.path(), false), QStringLiteral("teacher01"));

    const int posts = results->postCount();
    EXPECT_EQ(run(day.root.path(), day.ws, QStringLiteral("again")), 0);
    EXPECT_TRUE(last.contains(QStringLiteral("\nall 21 images of %1 are stored already\n").arg(day.folders[0])))
        << last.toStdString();
    EXPECT_EQ(subjectNumbers(day.ws, 0, QStringLiteral("select count(*) from student_surface where batch_no=2")),
              QList<int>{21});
    EXPECT_EQ(subjectStoredSurfaces(day.ws, 0), 28) << "the deleted batch's seven and the new batch's 21";
    EXPECT_EQ(results->postCount(), posts) << "nothing posted again";
}

// The same on a workspace of an earlier version, whose batch keeps no
// import record (its run's record says its import of the folder was cut
// short): deleted in the window, the batch is never gone on in, and the
// folder goes into a batch of its own.
TEST_F(RoadOneJudgement, ABatchOfAnEarlierVersionDeletedInTheWindowIsNotGoneOnIn)
{
    Day day;
    ASSERT_NO_FATAL_FAILURE(newDay(day));
    const QString eighth = QDir(day.folders[0]).filePath(QStringLiteral("0008.jpg"));
    const QByteArray whole = readAll(eighth);
    ASSERT_TRUE(writeInPlace(eighth, QByteArray(whole.size(), '\0')));
    EXPECT_EQ(run(day.root.path(), day.ws, QStringLiteral("0008.jpg sized, not written")), 1);
    EXPECT_EQ(storedIn(day.ws, 1), QStringLiteral("7"));
    // As an earlier version left it: no import record.
    QDirIterator records(QFileInfo(subjectDatabase(day.ws, 0)).absolutePath(), {QStringLiteral("import.jsonl")},
                         QDir::Files, QDirIterator::Subdirectories);
    ASSERT_TRUE(records.hasNext());
    ASSERT_TRUE(QFile::remove(records.next()));

    const QString exam = subjectDatabase(day.ws, 0);
    ASSERT_TRUE(execOnDatabase(exam, QStringLiteral("update batch set batch_status=4 where batch_id=1")));
    ASSERT_TRUE(execOnDatabase(
        exam, QStringLiteral("update student_surface set surface_status=((surface_status&736)|256) where batch_no=1")));
    ASSERT_TRUE(writeInPlace(eighth, whole));

    EXPECT_EQ(run(day.root.path(), day.ws, QStringLiteral("the batch deleted, the sheet whole")), 0);
    EXPECT_TRUE(last.contains(QStringLiteral("\nimport %1 into 1002_100201\n").arg(day.folders[0]))) << last.toStdString();
    EXPECT_EQ(storedIn(day.ws, 1), QStringLiteral("7")) << "nothing goes on in the deleted batch";
    EXPECT_EQ(storedIn(day.ws, 2), QStringLiteral("21"));
    EXPECT_EQ(subjectNumbers(day.ws, 0, QStringLiteral("select batch_status from batch where batch_id=1")),
              QList<int>{4});
    EXPECT_TRUE(last.contains(QStringLiteral("\ndone: everything submitted is on the server\n")));
    expectServerRecordEquals(expectedPosts(day.root.path(), false), QStringLiteral("teacher01"));
}

// The platform drops student 20240002 from the roster mid-day: before his
// paper was submitted (the day cut short at 0008.jpg), or after it was
// submitted and its result refused. The next run deletes his paper as the
// window does, naming him and his sheets, submits and waits for no paper
// without a roster student, and is done; the run after it takes none of
// his sheets again.
TEST_F(RoadOneJudgement, AStudentDroppedFromTheRosterIsDeletedAsTheWindowDoesAndTheDayEnds)
{
    for (const bool submitted : {false, true}) {
        SCOPED_TRACE(submitted ? "his paper submitted, its result refused" : "his paper not submitted yet");
        exams->setData(*demoData);
        Day day;
        ASSERT_NO_FATAL_FAILURE(newDay(day));
        HalfWritten half{QDir(day.folders[0]).filePath(QStringLiteral("0008.jpg")), {}};
        if (submitted) {
            results->setAnswer(standin::PostedResult::Refused);
            EXPECT_EQ(run(day.root.path(), day.ws, QStringLiteral("the server refusing")), 1);
            EXPECT_TRUE(stopLine().startsWith(QStringLiteral("the day stopped at step 7 (upload)"))) << stopLine().toStdString();
            results->setAnswer(standin::PostedResult::Accepted);
        } else {
            ASSERT_TRUE(half.cut());
            EXPECT_EQ(run(day.root.path(), day.ws, QStringLiteral("0008.jpg half written")), 1);
            EXPECT_EQ(storedIn(day.ws, 1), QStringLiteral("7"));
            ASSERT_TRUE(half.mend());
        }
        dropFromRoster(QStringLiteral("100201"), QStringLiteral("20240002"));

        QElapsedTimer clock;
        clock.start();
        EXPECT_EQ(run(day.root.path(), day.ws, QStringLiteral("20240002 dropped from the roster")), 0);
        EXPECT_LT(clock.elapsed(), 240000) << "no wait for a paper that is never posted";
        const QRegularExpression named(QStringLiteral("\n  examinee 20240002 is no longer on the roster of 1002_100201: "
                                                      "his paper \\d+ of batch 1 \\(0001\\.jpg, 0002\\.jpg\\) is deleted"));
        EXPECT_TRUE(named.match(last).hasMatch()) << last.toStdString();
        EXPECT_TRUE(last.contains(QStringLiteral("\ndone: everything submitted is on the server\n")));
        EXPECT_FALSE(acceptedBy().contains(QStringLiteral("20240002")));
        QList<ExpectedPost> expected;
        for (const ExpectedPost &e : expectedPosts(day.root.path(), false))
            if (e.examinationNum != QLatin1String("20240002"))
                expected << e;
        if (submitted) {
            // His images were stored before he was dropped; every other
            // student's result is accepted once.
            QMap<QString, int> want;
            for (const ExpectedPost &e : expected)
                ++want[e.examinationNum];
            EXPECT_EQ(acceptedBy(), want);
        } else {
            expectServerRecordEquals(expected, QStringLiteral("teacher01"));
        }

        const int posts = results->postCount();
        EXPECT_EQ(run(day.root.path(), day.ws, QStringLiteral("again")), 0);
        EXPECT_TRUE(last.contains(QStringLiteral("\nall 21 images of %1 are stored already\n").arg(day.folders[0])))
            << last.toStdString();
        EXPECT_EQ(results->postCount(), posts);
        if (HasFailure())
            return;
    }
}

// A batch's record that is there and cannot be read: what the batch holds
// is not known, and the day never takes it for a batch that holds nothing.
class RoadRecordUnknown : public RoadOneJudgement
{
protected:
    // The folder of the first subject's batch 1, the only one it has.
    static QString firstBatchFolder(const QString &ws)
    {
        QDirIterator it(QFileInfo(subjectDatabase(ws, 0)).absolutePath(), {QStringLiteral("import.jsonl")},
                        QDir::Files, QDirIterator::Subdirectories);
        return it.hasNext() ? QFileInfo(it.next()).absolutePath() : QString();
    }
    // The day stopped at step 3 for the import folder, naming what of
    // batch 1 cannot be read and what to do; nothing later ran, nothing
    // was imported.
    void expectStoppedForBatchOne(const QString &folder, const QString &what, const QString &file)
    {
        EXPECT_TRUE(stopLine().startsWith(
            QStringLiteral("the day stopped at step 3 (import the scans): what batch 1 of 1002_100201 holds is not "
                           "known: its %1, %2, cannot be read (")
                .arg(what, file)))
            << stopLine().toStdString();
        EXPECT_TRUE(stopLine().contains(QStringLiteral(", so none of the images of %1 was imported").arg(folder)))
            << stopLine().toStdString();
        EXPECT_TRUE(stopLine().contains(QStringLiteral("delete batch 1 of 1002_100201 in the window")))
            << stopLine().toStdString();
        EXPECT_FALSE(last.contains(QStringLiteral("\n4. the papers\n")));
        EXPECT_FALSE(last.contains(QStringLiteral("\ndone: ")));
    }
};

// The day cut short at 0008.jpg (half written) with seven sheets in batch
// 1; the sheet is then whole, and batch 1's import record is larger than
// any record, a pipe, a link to /dev/zero or to nothing, a folder, not
// readable to the day's user, or empty. Each run then stops at step 3
// naming the record, why it cannot be read and what to do, imports
// nothing (no batch 2, no sheet stored twice, nothing posted); with the
// record readable again the import goes on in batch 1 and the day is done,
// every student posted once.
TEST_F(RoadRecordUnknown, ARecordThatCannotBeReadStopsTheDayNamingItAndNothingIsStoredTwice)
{
    using tallmark::test::Unreadable;
    const QStringList launcher = tallmark::test::launcherWithoutRightsToPassBy();
    Day day;
    ASSERT_NO_FATAL_FAILURE(newDay(day));
    HalfWritten half{QDir(day.folders[0]).filePath(QStringLiteral("0008.jpg")), {}};
    ASSERT_TRUE(half.cut());
    EXPECT_EQ(run(day.root.path(), day.ws, QStringLiteral("0008.jpg half written"), launcher), 1);
    ASSERT_EQ(storedIn(day.ws, 1), QStringLiteral("7"));
    ASSERT_TRUE(half.mend());
    const QString batchFolder = firstBatchFolder(day.ws);
    ASSERT_FALSE(batchFolder.isEmpty());
    const QString record = QDir(batchFolder).filePath(QStringLiteral("import.jsonl"));
    const QByteArray bytes = readAll(record);
    ASSERT_FALSE(bytes.isEmpty());
    for (const Unreadable kind : tallmark::test::everyUnreadable()) {
        SCOPED_TRACE(nameOf(kind));
        QString why;
        ASSERT_TRUE(tallmark::test::makeUnreadable(record, kind, 256LL * 1024 * 1024, bytes, &why)) << why.toStdString();
        if (kind == Unreadable::NoRightToRead && tallmark::test::readableThrough(launcher, record)) {
            std::printf("not tried: a program started here reads a file of mode 000 (setpriv cannot drop the "
                        "capability)\n");
            ASSERT_TRUE(tallmark::test::putBack(record, bytes));
            continue;
        }
        const QString what = QStringLiteral("batch 1's record %1").arg(QString::fromLatin1(nameOf(kind)));
        EXPECT_EQ(run(day.root.path(), day.ws, what, launcher), 1);
        expectStoppedForBatchOne(day.folders[0], QStringLiteral("import's record"), record);
        EXPECT_EQ(subjectNumbers(day.ws, 0, QStringLiteral("select count(*) from batch")), QList<int>{1});
        EXPECT_EQ(subjectStoredSurfaces(day.ws, 0), 7) << "nothing stored twice";
        EXPECT_EQ(results->postCount(), 0);
        ASSERT_TRUE(tallmark::test::putBack(record, bytes));
        if (HasFailure())
            return;
    }

    EXPECT_EQ(run(day.root.path(), day.ws, QStringLiteral("the record readable again"), launcher), 0);
    EXPECT_TRUE(last.contains(QStringLiteral("\ncontinue batch 1 of 1002_100201 with %1: 14 not taken yet, from %2\n")
                                  .arg(day.folders[0], half.path)))
        << last.toStdString();
    EXPECT_EQ(subjectNumbers(day.ws, 0, QStringLiteral("select count(*) from batch")), QList<int>{1});
    EXPECT_EQ(storedIn(day.ws, 1), QStringLiteral("21")) << "each sheet stored once";
    EXPECT_TRUE(last.contains(QStringLiteral("\ndone: everything submitted is on the server\n")));
    expectServerRecordEquals(expectedPosts(day.root.path(), false), QStringLiteral("teacher01"));
}

// After a whole day, batch 1's import record emptied, then its list of kept
// images a pipe: each next run stops at step 3 naming the file, imports
// nothing again and posts nothing again; with both as they were, the run
// says that all 21 images are stored already.
TEST_F(RoadRecordUnknown, AfterAWholeDayARecordOrKeptListThatCannotBeReadStopsTheNextRun)
{
    using tallmark::test::Unreadable;
    Day day;
    ASSERT_NO_FATAL_FAILURE(newDay(day));
    EXPECT_EQ(run(day.root.path(), day.ws, QStringLiteral("the day")), 0);
    ASSERT_EQ(storedIn(day.ws, 1), QStringLiteral("21"));
    const int posts = results->postCount();
    const QString batchFolder = firstBatchFolder(day.ws);
    ASSERT_FALSE(batchFolder.isEmpty());
    const QString record = QDir(batchFolder).filePath(QStringLiteral("import.jsonl"));
    const QByteArray bytes = readAll(record);

    ASSERT_TRUE(tallmark::test::makeUnreadable(record, Unreadable::Empty, 0, bytes));
    EXPECT_EQ(run(day.root.path(), day.ws, QStringLiteral("batch 1's record emptied")), 1);
    expectStoppedForBatchOne(day.folders[0], QStringLiteral("import's record"), record);
    EXPECT_TRUE(stopLine().contains(QStringLiteral("cannot be read (it is empty)"))) << stopLine().toStdString();
    EXPECT_EQ(subjectStoredSurfaces(day.ws, 0), 21) << "nothing stored twice";
    EXPECT_EQ(results->postCount(), posts);
    ASSERT_TRUE(tallmark::test::putBack(record, bytes));

    const QString kept = QDir(batchFolder).filePath(QStringLiteral("kept-images.txt"));
    ASSERT_FALSE(QFileInfo::exists(kept));
    ASSERT_TRUE(tallmark::test::makeUnreadable(kept, Unreadable::Pipe, 0, {}));
    EXPECT_EQ(run(day.root.path(), day.ws, QStringLiteral("batch 1's kept list a pipe")), 1);
    expectStoppedForBatchOne(day.folders[0], QStringLiteral("list of the images it keeps for a re-run"), kept);
    EXPECT_EQ(subjectStoredSurfaces(day.ws, 0), 21) << "nothing stored twice";
    EXPECT_EQ(results->postCount(), posts);
    ASSERT_TRUE(QFile::remove(kept));

    EXPECT_EQ(run(day.root.path(), day.ws, QStringLiteral("both as they were")), 0);
    EXPECT_TRUE(last.contains(QStringLiteral("\nall 21 images of %1 are stored already\n").arg(day.folders[0])))
        << last.toStdString();
    EXPECT_EQ(results->postCount(), posts);
}

// Nothing is left out while the day says it is done.
class RoadNothingLeftOut : public RoadOneJudgement
{
};

// A sheet whose first bytes were lost (damaged) stops the day as a damaged
// sheet does, saying how to go on; repaired, it is taken in its place and
// its paper is whole.
TEST_F(RoadNothingLeftOut, ASheetNamedAsAnImageThatReadsAsNoneStopsTheDay)
{
    Day day;
    ASSERT_NO_FATAL_FAILURE(newDay(day));
    const QString sheet = QDir(day.folders[0]).filePath(QStringLiteral("0009.jpg"));
    const QByteArray whole = readAll(sheet);
    ASSERT_TRUE(writeInPlace(sheet, QByteArray(4, '\0') + whole.mid(4)));
    for (int again = 0; again < 2; ++again) {
        EXPECT_EQ(run(day.root.path(), day.ws, QStringLiteral("0009.jpg damaged")), 1);
        expectStoppedAtTheImport(day.folders[0], sheet, QStringLiteral("文件已损坏或不是图像"));
        EXPECT_TRUE(stopLine().contains(QStringLiteral("--give-up"))) << stopLine().toStdString();
    }
    ASSERT_TRUE(writeInPlace(sheet, whole));
    EXPECT_EQ(run(day.root.path(), day.ws, QStringLiteral("repaired")), 0);
    expectDoneInOneBatch(day.ws);
    expectServerRecordEquals(expectedPosts(day.root.path(), false), QStringLiteral("teacher01"));
}

// Images that come into the folder during the day's first import, once
// its listing is made: a sheet, a sub-folder with a sheet, a page the
// scanning software appends to a TIFF taken already. The run takes each in
// a batch of its own before it says the day is done.
TEST_F(RoadNothingLeftOut, ImagesThatCameInDuringTheFirstImportAreTakenBeforeTheDayIsDone)
{
    {
        SCOPED_TRACE("a sheet and a folder of JPEG scans");
        Day day;
        ASSERT_NO_FATAL_FAILURE(newDay(day));
        const QString late = QDir(day.folders[0]).filePath(QStringLiteral("0030.jpg"));
        const QString lateFolder = QDir(day.folders[0]).filePath(QStringLiteral("later"));
        int fedLines = 0;
        EXPECT_EQ(run(day.root.path(), day.ws, QStringLiteral("sheets coming in"), {}, {},
                      [&](const QByteArray &line) {
                          if (line == "image fed" && ++fedLines == 5) {
                              EXPECT_TRUE(scanAgain(QDir(day.folders[0]).filePath(QStringLiteral("0001.jpg")), late));
                              EXPECT_TRUE(QDir().mkpath(lateFolder));
                              EXPECT_TRUE(scanAgain(QDir(day.folders[0]).filePath(QStringLiteral("0003.jpg")),
                                                    QDir(lateFolder).filePath(QStringLiteral("0031.jpg"))));
                          }
                      }),
                  0);
        EXPECT_TRUE(last.contains(QStringLiteral("\nimport %1 into a new batch of 1002_100201: 2 of 23 images not "
                                                 "stored yet")
                                      .arg(day.folders[0])))
            << last.toStdString();
        EXPECT_EQ(storedIn(day.ws, 1), QStringLiteral("21"));
        EXPECT_EQ(storedIn(day.ws, 2), QStringLiteral("2"));
        EXPECT_TRUE(last.contains(QStringLiteral("\ndone: everything submitted is on the server\n")));
        expectEachStudentPostedOnce();
    }
    {
        SCOPED_TRACE("a page appended to a TIFF taken already");
        freshServer();
        QTemporaryDir place;
        const TiffScans tiff(scans->path());
        ASSERT_EQ(tiff.tiffs.size(), 20);
        const QString ws = place.filePath(QStringLiteral("teacher01"));
        int fedLines = 0;
        EXPECT_EQ(run(tiff.root.path(), ws, QStringLiteral("a page appended"), {}, {},
                      [&](const QByteArray &line) {
                          if (line != "image fed" || ++fedLines != 5)
                              return;
                          std::vector<cv::Mat> pages;
                          EXPECT_TRUE(cv::imreadmulti(tiff.firstPaper.toStdString(), pages, cv::IMREAD_UNCHANGED));
                          pages.push_back(cv::Mat(pages.front().size(), pages.front().type(), cv::Scalar::all(255)));
                          EXPECT_TRUE(cv::imwrite(tiff.firstPaper.toStdString(), pages));
                      }),
                  0);
        EXPECT_TRUE(last.contains(QStringLiteral("into a new batch of 1002_100201: 1 of %1 images not stored yet (%2, "
                                                 "page 3)")
                                      .arg(tiff.images[0] + 1)
                                      .arg(tiff.firstPaper)))
            << last.toStdString();
        EXPECT_EQ(subjectStoredSurfaces(ws, 0), tiff.images[0] + 1);
        EXPECT_TRUE(last.contains(QStringLiteral("\ndone: everything submitted is on the server\n")));
    }
}

// A folder of TIFFs of two pages each, its import cut short: the lines
// that stop the day count the pages not stored, not the files.
TEST_F(RoadNothingLeftOut, TheStopLineOfAFolderOfTiffsCountsTheirPages)
{
    Day day;
    ASSERT_NO_FATAL_FAILURE(newDay(day));
    QDir folder(day.folders[0]);
    QStringList sheets = folder.entryList({QStringLiteral("*.jpg")}, QDir::Files, QDir::Name);
    ASSERT_EQ(sheets.size(), 21);
    // Two sheets a file: ten TIFFs of two pages and one of one.
    int pagesAfterTheSecond = 0;
    for (int i = 0; i < sheets.size(); i += 2) {
        std::vector<cv::Mat> pages;
        for (int j = i; j < std::min(i + 2, int(sheets.size())); ++j)
            pages.push_back(cv::imread(QFile::encodeName(folder.filePath(sheets[j])).toStdString(), cv::IMREAD_GRAYSCALE));
        const QString tif = folder.filePath(QStringLiteral("p%1.tif").arg(i / 2 + 1, 2, 10, QLatin1Char('0')));
        ASSERT_TRUE(cv::imwrite(QFile::encodeName(tif).toStdString(), pages));
        if (i / 2 + 1 > 2)
            pagesAfterTheSecond += int(pages.size());
    }
    for (const QString &name : sheets)
        ASSERT_TRUE(folder.remove(name));
    ASSERT_TRUE(folder.remove(QStringLiteral("truth.json")));
    // The second file on a share not mounted.
    const QString second = folder.filePath(QStringLiteral("p02.tif"));
    ASSERT_TRUE(QFile::rename(second, day.aside.filePath(QStringLiteral("p02.tif"))));
    ASSERT_TRUE(QFile::link(day.aside.filePath(QStringLiteral("share/p02.tif")), second));
    EXPECT_EQ(run(day.root.path(), day.ws, QStringLiteral("p02.tif on a share not mounted")), 1);
    // p02.tif cannot be read (one image, as far as is known); every page of
    // the files after it.
    EXPECT_TRUE(stopLine().contains(QStringLiteral(": %1 image(s) of %2 were not stored")
                                        .arg(1 + pagesAfterTheSecond)
                                        .arg(day.folders[0])))
        << stopLine().toStdString();
}

// A sheet an import met whole and passed over with its reason (pixels the
// decoder cannot read) is named and passed over again by every run while it
// holds the same bytes: no run takes it anew in a batch of its own, and the
// day is done.
TEST_F(RoadNothingLeftOut, ASheetAnImportPassedOverIsNamedAndNotTakenAgainAndAgain)
{
    Day day;
    ASSERT_NO_FATAL_FAILURE(newDay(day));
    // A BMP whose header says run-length coded pixels of 24 bits, which no
    // decoder reads.
    QByteArray bmp("BM");
    const QByteArray data = QByteArray::fromHex("00010001000100010001000100010001");
    const auto le32 = [](quint32 v) {
        return QByteArray(1, char(v & 0xff)) + char((v >> 8) & 0xff) + char((v >> 16) & 0xff) + char(v >> 24);
    };
    const auto le16 = [](quint16 v) { return QByteArray(1, char(v & 0xff)) + char(v >> 8); };
    bmp += le32(14 + 40 + data.size()) + le32(0) + le32(54);
    bmp += le32(40) + le32(200) + le32(200) + le16(1) + le16(24) + le32(1) + le32(data.size()) + le32(2835)
           + le32(2835) + le32(0) + le32(0) + data;
    const QString odd = QDir(day.folders[0]).filePath(QStringLiteral("0022.bmp"));
    ASSERT_TRUE(writeInPlace(odd, bmp));
    for (int r = 1; r <= 2; ++r) {
        EXPECT_EQ(run(day.root.path(), day.ws, QStringLiteral("run %1").arg(r)), 0);
        EXPECT_TRUE(last.contains(QStringLiteral("not imported: %1 (无法解码").arg(odd))) << last.toStdString();
        EXPECT_EQ(subjectNumbers(day.ws, 0, QStringLiteral("select count(*) from batch")), QList<int>{1});
        EXPECT_EQ(storedIn(day.ws, 1), QStringLiteral("21"));
        EXPECT_TRUE(last.contains(QStringLiteral("\ndone: everything submitted is on the server\n")));
    }
    EXPECT_TRUE(last.contains(QStringLiteral("\nall 21 images of %1 are stored already\n").arg(day.folders[0])))
        << last.toStdString();
}

} // namespace
