// The import of a scan folder as one record, through the road's program,
// as a school's day meets it: a sheet the road's user cannot read, a sheet
// the scanner is still writing, a sub-folder that is a link to a share not
// mounted, a folder archived once its import went through. Each stops the
// day where it should, with a true last line and exit 1, and only then;
// run again once the cause is gone, the import goes on in its own batch at
// the entry it stopped at, and the day ends with every student posted once
// with his own sheets.
#include "RoadTestSupport.h"

#include "batch/FolderFeeder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>

#include <opencv2/imgcodecs.hpp>

#include <cstdio>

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
    int run(const QString &root, const QString &ws, const QString &what, const QStringList &launcher = {},
            const QStringList &extraArgs = {})
    {
        QByteArray out;
        int exitCode = -1;
        runRoadProgram(root, 900000, out, exitCode, ws, launcher, extraArgs);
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
// listed: it stops at 0008.jpg, which is another file now, saying so and
// how to go on, and takes no sheet of the new scan into its batch, run
// after run. Given up, the rest of the import is named as given up and the
// new scan is a stack of its own, in a new batch; each student is posted
// once.
TEST_F(RoadImportAgain, AFolderFilledAgainWithAnotherScanStopsItsImportUntilItIsGivenUp)
{
    Day day;
    ASSERT_NO_FATAL_FAILURE(newDay(day));
    const QString eighth = QDir(day.folders[0]).filePath(QStringLiteral("0008.jpg"));
    HalfWritten half{eighth, {}};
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
        EXPECT_TRUE(stopLine().contains(QStringLiteral("%1（%2）").arg(eighth, pm::FolderFeeder::replacedText())))
            << stopLine().toStdString();
        EXPECT_TRUE(stopLine().contains(QStringLiteral("--give-up"))) << stopLine().toStdString();
        EXPECT_EQ(storedIn(day.ws, 1), QStringLiteral("7")) << "no sheet of the new scan joins the batch";
        EXPECT_FALSE(last.contains(QStringLiteral("\ndone: ")));
        EXPECT_EQ(results->postCount(), 0);
    }

    EXPECT_EQ(run(day.root.path(), day.ws, QStringLiteral("given up"), {}, {QStringLiteral("--give-up")}), 0);
    EXPECT_TRUE(last.contains(QStringLiteral("not imported: %1 (%2)")
                                  .arg(eighth, pm::FolderFeeder::givenUpText(pm::FolderFeeder::replacedText()))))
        << last.toStdString();
    EXPECT_FALSE(last.contains(QStringLiteral("文件夹中没有可识别的图像"))) << "a folder of images given up";
    EXPECT_EQ(storedIn(day.ws, 1), QStringLiteral("7"));
    EXPECT_EQ(storedIn(day.ws, 2), QStringLiteral("21")) << "the new scan is a stack of its own";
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
// file of mode 000): it is stored, and the day is done.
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

} // namespace
