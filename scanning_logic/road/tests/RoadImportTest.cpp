// The import of a scan folder as one record, through the road's program,
// as a school's day meets it: a sheet the road's user cannot read, a sheet
// the scanner is still writing, a sub-folder that is a link to a share not
// mounted, a folder archived once its import went through. Each stops the
// day where it should, with a true last line and exit 1, and only then;
// run again once the cause is gone, the import goes on in its own batch at
// the entry it stopped at, and the day ends with every student posted once
// with his own sheets.
#include "RoadTestSupport.h"
#include "MountedAgain.h"
#include "UnreadableFiles.h"
#include "WaitUntil.h"

#include "batch/FolderFeeder.h"
#include "batch/ImportRecord.h"

#include <QJsonArray>
#include <QJsonDocument>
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
    static bool writeInPlace(const QString &path, const QByteArray &bytes)
    {
        QFile f(path);
        return f.open(QIODevice::ReadWrite | QIODevice::Truncate) && f.write(bytes) == bytes.size();
    }
    static QByteArray readAll(const QString &path) { return tallmark::test::fileBytes(path); }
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
    // The batch folders of the first subject, oldest first.
    static QStringList batchFolders(const QString &ws)
    {
        static const QRegularExpression batchFolder(QStringLiteral("^\\d{8}_\\d+_[0-9a-f]{32}$"));
        const QDir exam(QFileInfo(subjectDatabase(ws, 0)).absolutePath());
        QStringList out;
        for (const QString &name : exam.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Time | QDir::Reversed))
            if (batchFolder.match(name).hasMatch())
                out << exam.filePath(name);
        return out;
    }
    // Whose sheet each image is, by its bytes: the students drawn on the
    // sheets of that bytes (the sides of the demo's card that carry nothing
    // of the student are alike on every paper).
    using Owners = QHash<QByteArray, QSet<QString>>;
    static void addOwners(Owners &owners, const QString &folder)
    {
        for (const TruthSheet &t : readTruth(folder).sheets)
            owners[fileHash(t.file)].insert(t.student);
    }
    // Each student posted once at most, every page of his result in the
    // import folder's subject one of his own sheets (owners, by its bytes),
    // and the students named posted there.
    void expectPostedWithHisOwnSheets(const Owners &owners, const QStringList &mustBePosted)
    {
        static const QRegularExpression remote(QStringLiteral("^norvel-cp@(.+)$"));
        const QString subject = demoSubjects().first().value(QStringLiteral("examSubjectID")).toString();
        QMap<QString, int> posts;
        for (const standin::PostedResult &p : results->record()) {
            if (p.repeat || p.answer != standin::PostedResult::Accepted)
                continue;
            ++posts[p.value(QStringLiteral("examSubjectID")) + QLatin1Char(' ') + p.examinationNum()];
            if (p.value(QStringLiteral("examSubjectID")) != subject)
                continue;
            const QJsonArray pages = postedPaper(p).value(QStringLiteral("onePageImage")).toArray();
            EXPECT_FALSE(pages.isEmpty()) << p.examinationNum().toStdString();
            for (const QJsonValue &page : pages) {
                const QRegularExpressionMatch m =
                    remote.match(page.toObject().value(QStringLiteral("orgImageURL")).toString());
                ASSERT_TRUE(m.hasMatch());
                const QString object = standin::ObjectStorage::filePath(serverData->path(), m.captured(1));
                EXPECT_TRUE(owners.value(fileHash(object)).contains(p.examinationNum()))
                    << "a page of " << p.examinationNum().toStdString() << "'s result: " << object.toStdString();
            }
        }
        for (auto it = posts.cbegin(); it != posts.cend(); ++it)
            EXPECT_EQ(it.value(), 1) << it.key().toStdString();
        for (const QString &student : mustBePosted)
            EXPECT_EQ(posts.value(subject + QLatin1Char(' ') + student), 1) << student.toStdString() << " posted";
    }
    QString storedIn(const QString &ws, int batch) const
    {
        const QList<int> n =
            subjectNumbers(ws, 0, QStringLiteral("select count(*) from student_surface where batch_no=%1").arg(batch));
        return n.isEmpty() ? QStringLiteral("?") : QString::number(n.first());
    }
};

// The import stopped at a sheet the scanner was still writing (0008.jpg
// cut short, or 0010.jpg zero at its start); the folder is then emptied and
// filled again with another scan of the stack, in its order or in another
// (the first paper scanned last: 0010.jpg is a sheet of 20240001 now). The
// sheet listed before it was whole is taken once whole only while the
// folder is still the one listed: with the files not taken yet holding
// other bytes, the file under its name now is not known to be it, and the
// import stops there, saying so and how to go on, taking no sheet of the
// new scan into its batch. Given up, the rest of the import is named as
// given up and the new scan is a stack of its own, in a new batch; each
// student is posted once at most, with his own sheets (one whose sheets
// both batches hold has two papers, duplicates left for the exception
// pages), and one whose sheets only the new scan holds is posted.
TEST_F(RoadImportAgain, AFolderFilledAgainWithAnotherScanStopsItsImportUntilItIsGivenUp)
{
    struct Case
    {
        const char *name;
        int notWhole;   // the sheet being written when the import met it
        bool zeroStart; // its first 600 bytes zero, else cut short
        int shift;      // the new scan's sheet n is the old n + shift (in turn)
        QStringList posted;
    };
    const QList<Case> cases = {
        {"the stack scanned again in its order", 8, false, 0, {"20240006"}},
        {"the stack scanned again in another order", 10, true, 2, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Day day;
        ASSERT_NO_FATAL_FAILURE(newDay(day));
        const QString import = day.folders[0];
        const auto sheet = [&](int n) { return QDir(import).filePath(QStringLiteral("%1.jpg").arg(n, 4, 10, QLatin1Char('0'))); };
        Owners owners;
        addOwners(owners, import);
        QMap<QString, QString> ownerByName;
        for (const TruthSheet &t : readTruth(import).sheets)
            ownerByName.insert(QFileInfo(t.file).fileName(), t.student);
        const QString stopped = sheet(c.notWhole);
        const QByteArray whole = readAll(stopped);
        ASSERT_TRUE(writeInPlace(stopped, c.zeroStart ? QByteArray(600, '\0') + whole.mid(600) : whole.left(whole.size() / 2)));
        EXPECT_EQ(run(day.root.path(), day.ws, QStringLiteral("%1 not whole").arg(stopped)), 1);
        EXPECT_EQ(subjectStoredSurfaces(day.ws, 0), c.notWhole - 1);
        ASSERT_TRUE(writeInPlace(stopped, whole));

        // Emptied and filled again with another scan of the stack.
        for (const QString &name : QDir(import).entryList({QStringLiteral("*.jpg")}, QDir::Files))
            ASSERT_TRUE(QFile::rename(QDir(import).filePath(name), day.aside.filePath(name)));
        for (int n = 1; n <= 21; ++n) {
            const QString from = QStringLiteral("%1.jpg").arg((n - 1 + c.shift) % 21 + 1, 4, 10, QLatin1Char('0'));
            ASSERT_TRUE(scanAgain(day.aside.filePath(from), sheet(n)));
            owners[fileHash(sheet(n))].insert(ownerByName.value(from));
        }
        for (int again = 0; again < 2; ++again) {
            EXPECT_EQ(run(day.root.path(), day.ws, QStringLiteral("filled again with another scan")), 1);
            EXPECT_TRUE(stopLine().contains(QStringLiteral("%1（无法确认是本次导入列出的那张").arg(stopped)))
                << stopLine().toStdString();
            EXPECT_TRUE(stopLine().contains(QStringLiteral("--give-up"))) << stopLine().toStdString();
            EXPECT_EQ(storedIn(day.ws, 1), QString::number(c.notWhole - 1)) << "no sheet of the new scan joins the batch";
            EXPECT_FALSE(last.contains(QStringLiteral("\ndone: ")));
            EXPECT_EQ(results->postCount(), 0);
        }

        EXPECT_EQ(run(day.root.path(), day.ws, QStringLiteral("given up"), {}, {QStringLiteral("--give-up")}), 0);
        EXPECT_TRUE(last.contains(QStringLiteral("not imported: %1 (已放弃导入（无法确认是本次导入列出的那张").arg(stopped)))
            << last.toStdString();
        EXPECT_TRUE(last.contains(QStringLiteral("not imported: %1 (%2)")
                                      .arg(sheet(c.notWhole + 1), pm::FolderFeeder::givenUpText(pm::FolderFeeder::replacedText()))))
            << last.toStdString();
        EXPECT_FALSE(last.contains(QStringLiteral("文件夹中没有可识别的图像"))) << "a folder of images given up";
        EXPECT_FALSE(last.contains(QStringLiteral("images kept coming"))) << last.toStdString();
        EXPECT_EQ(storedIn(day.ws, 1), QString::number(c.notWhole - 1));
        EXPECT_EQ(storedIn(day.ws, 2), QStringLiteral("21")) << "the new scan is a stack of its own";
        EXPECT_TRUE(last.contains(QStringLiteral("\ndone: everything submitted is on the server\n")));
        // The students of the first batch's papers are in the second too:
        // their papers are duplicates now, left for the exception pages.
        expectPostedWithHisOwnSheets(owners, c.posted);
        expectAFolderForEachBatch(day.ws);
        if (HasFailure())
            return;
    }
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

// A sheet that came into the folder while its import was cut short belongs
// to the stack being imported: the run that goes on with the import takes
// it into the import's batch, after the sheets it listed, before it says
// the day is done.
TEST_F(RoadImportAgain, ASheetThatCameInWhileItsImportWasCutShortIsTakenByTheImport)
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
    EXPECT_TRUE(last.contains(QStringLiteral("\ncontinue batch 1 of 1002_100201 with %1: 14 not taken yet")
                                  .arg(day.folders[0])))
        << last.toStdString();
    EXPECT_FALSE(last.contains(QStringLiteral("into a new batch"))) << last.toStdString();
    EXPECT_EQ(storedIn(day.ws, 1), QStringLiteral("22"));
    EXPECT_EQ(subjectNumbers(day.ws, 0, QStringLiteral("select count(*) from batch")), QList<int>{1});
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

// A sheet given up while it was not whole is given up as what it was then:
// 0010.jpg listed with its start zero, or 0005.jpg listed whole and cut
// short (written again) by the time the run gives up 0003.jpg, gone (a link
// to a share not mounted). The run that gives them up takes the rest and is
// done, trying no given-up sheet again as one that came in; while the sheet
// is as it was it stays given up, named, and once it is whole it is a file
// not seen before: stored, in a batch of its own.
TEST_F(RoadImportForgetsNothing, ASheetGivenUpWhileNotWholeIsStoredOnceItIsWhole)
{
    struct Case
    {
        const char *name;
        int sheet;
        bool listedWhole;
        int gone; // a sheet before it on a share not mounted; 0: none
    };
    const QList<Case> cases = {
        {"0010.jpg zero at its start when listed", 10, false, 0},
        {"0005.jpg cut short after it was listed, 0003.jpg gone", 5, true, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Day day;
        ASSERT_NO_FATAL_FAILURE(newDay(day));
        const QString import = day.folders[0];
        const auto at = [&](int n) { return QDir(import).filePath(QStringLiteral("%1.jpg").arg(n, 4, 10, QLatin1Char('0'))); };
        const QString sheet = at(c.sheet);
        const QByteArray whole = readAll(sheet);
        if (c.gone > 0) {
            ASSERT_TRUE(QFile::remove(at(c.gone)));
            ASSERT_TRUE(QFile::link(day.aside.filePath(QStringLiteral("share/x.jpg")), at(c.gone)));
        }
        if (!c.listedWhole) {
            ASSERT_TRUE(writeInPlace(sheet, QByteArray(600, '\0') + whole.mid(600)));
        }
        EXPECT_EQ(run(day.root.path(), day.ws, QStringLiteral("stopped")), 1);
        EXPECT_EQ(subjectStoredSurfaces(day.ws, 0), (c.gone > 0 ? c.gone : c.sheet) - 1);
        if (c.listedWhole) {
            ASSERT_TRUE(writeInPlace(sheet, whole.left(whole.size() / 2)));
        }

        const int images = c.gone > 0 ? 20 : 21; // a link that leads nowhere is no image
        EXPECT_EQ(run(day.root.path(), day.ws, QStringLiteral("given up"), {}, {QStringLiteral("--give-up")}), 0);
        EXPECT_TRUE(last.contains(QStringLiteral("not imported: %1 (已放弃导入（文件不完整").arg(sheet))) << last.toStdString();
        EXPECT_FALSE(last.contains(QStringLiteral("images kept coming"))) << last.toStdString();
        EXPECT_FALSE(last.contains(QStringLiteral("into a new batch"))) << "no sheet given up is tried again";
        EXPECT_EQ(storedIn(day.ws, 1), QString::number(images - 1));
        EXPECT_EQ(subjectNumbers(day.ws, 0, QStringLiteral("select count(*) from batch")), QList<int>{1});
        EXPECT_TRUE(last.contains(QStringLiteral("\ndone: everything submitted is on the server\n")));

        // As it was, it is the sheet given up (and so is the link that still
        // leads nowhere).
        EXPECT_EQ(run(day.root.path(), day.ws, QStringLiteral("as it was")), 0);
        const QString givenUp = c.gone > 0 ? QStringLiteral("2 given up: %1, %2").arg(at(c.gone), sheet)
                                           : QStringLiteral("1 given up: %1").arg(sheet);
        EXPECT_TRUE(last.contains(QStringLiteral("\nall %1 images of %2 are stored already but %3\n")
                                      .arg(images - 1)
                                      .arg(import, givenUp)))
            << last.toStdString();

        ASSERT_TRUE(writeInPlace(sheet, whole));
        EXPECT_EQ(run(day.root.path(), day.ws, QStringLiteral("whole")), 0);
        EXPECT_TRUE(last.contains(QStringLiteral("\nimport %1 into a new batch of 1002_100201: 1 of %2 images not stored yet (%3)")
                                      .arg(import)
                                      .arg(images)
                                      .arg(sheet)))
            << last.toStdString();
        EXPECT_TRUE(c.gone == 0 || last.contains(QStringLiteral("not imported: %1 (已放弃导入（").arg(at(c.gone))))
            << last.toStdString();
        EXPECT_EQ(storedIn(day.ws, 2), QStringLiteral("1"));
        EXPECT_EQ(subjectStoredSurfaces(day.ws, 0), images);
        EXPECT_TRUE(last.contains(QStringLiteral("\ndone: everything submitted is on the server\n")));
        expectEachStudentPostedOnce();
        expectAFolderForEachBatch(day.ws);
        if (HasFailure())
            return;
    }
}

// The scans on a disk mounted again after a stop, two sheets not taken yet
// written again (scanned again) while the import ran, or one: the import
// stops at the first, and the folder is known by the files it holds, not
// by its device number, which a disk mounted again may change (the record
// an import on the other device number wrote). The import goes on in its
// batch and stops there again, as on its own device; given up, only the
// sheets rewritten are given up, the rest goes into the batch and their new
// scans into a stack of their own: nothing is stored twice, and each
// student is posted once with his own sheets.
TEST_F(RoadImportForgetsNothing, TheScansOnADiskMountedAgainAreKnownByTheFilesTheyHold)
{
    struct Case
    {
        const char *name;
        bool otherDevice;
        QList<int> rewritten;
    };
    const QList<Case> cases = {
        {"on its own device, two sheets rewritten", false, {12, 15}},
        {"mounted again, two sheets rewritten", true, {12, 15}},
        {"mounted again, one sheet rewritten", true, {15}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Day day;
        ASSERT_NO_FATAL_FAILURE(newDay(day));
        const QString import = day.folders[0];
        const auto at = [&](int n) { return QDir(import).filePath(QStringLiteral("%1.jpg").arg(n, 4, 10, QLatin1Char('0'))); };
        Owners owners;
        addOwners(owners, import);
        const QString first = at(c.rewritten.first());
        // Scanned again once the import has taken its ninth sheet.
        int fed = 0;
        bool rewritten = true;
        const auto rewrite = [&](const QByteArray &line) {
            if (line != "image fed" || ++fed != 9)
                return;
            for (int n : c.rewritten) {
                const QSet<QString> whose = owners.value(fileHash(at(n)));
                rewritten = rewritten && scanAgain(at(n), at(n));
                owners[fileHash(at(n))] += whose;
            }
        };
        EXPECT_EQ(run(day.root.path(), day.ws, QStringLiteral("sheets rewritten"), {}, {}, rewrite), 1);
        ASSERT_TRUE(rewritten && fed >= 9);
        EXPECT_TRUE(stopLine().contains(QStringLiteral("%1（%2）").arg(first, pm::FolderFeeder::replacedText())))
            << stopLine().toStdString();
        EXPECT_EQ(storedIn(day.ws, 1), QString::number(c.rewritten.first() - 1));
        if (c.otherDevice) {
            const QString batchDir = batchFolders(day.ws).value(0);
            ASSERT_FALSE(batchDir.isEmpty());
            ASSERT_TRUE(tallmark::test::listedOnAnotherDevice(pm::ImportRecord::fileIn(batchDir)));
        }

        EXPECT_EQ(run(day.root.path(), day.ws, QStringLiteral("again")), 1);
        EXPECT_TRUE(stopLine().contains(QStringLiteral("%1（%2）").arg(first, pm::FolderFeeder::replacedText())))
            << stopLine().toStdString();
        EXPECT_TRUE(last.contains(QStringLiteral("\ncontinue batch 1 of 1002_100201 with %1: ").arg(import)))
            << last.toStdString();
        EXPECT_FALSE(last.contains(QStringLiteral("is not the folder its import"))) << last.toStdString();
        EXPECT_EQ(storedIn(day.ws, 1), QString::number(c.rewritten.first() - 1));

        EXPECT_EQ(run(day.root.path(), day.ws, QStringLiteral("given up"), {}, {QStringLiteral("--give-up")}), 0);
        const QStringList lines = last.split(QLatin1Char('\n'));
        const QStringList givenUp = lines.filter(QStringLiteral("已放弃导入"));
        EXPECT_EQ(givenUp.size(), c.rewritten.size()) << givenUp.join(QLatin1Char('\n')).toStdString();
        for (int n : c.rewritten)
            EXPECT_TRUE(last.contains(QStringLiteral("not imported: %1 (%2)")
                                          .arg(at(n), pm::FolderFeeder::givenUpText(pm::FolderFeeder::replacedText()))))
                << n;
        EXPECT_FALSE(last.contains(QStringLiteral("gave up the import into batch"))) << last.toStdString();
        EXPECT_EQ(storedIn(day.ws, 1), QString::number(21 - c.rewritten.size()));
        EXPECT_EQ(storedIn(day.ws, 2), QString::number(c.rewritten.size())) << "their new scans, a stack of their own";
        EXPECT_EQ(subjectStoredSurfaces(day.ws, 0), 21) << "nothing stored twice";
        EXPECT_TRUE(last.contains(QStringLiteral("\ndone: everything submitted is on the server\n")));
        expectPostedWithHisOwnSheets(owners, {"20240002", "20240003", "20240004", "20240005", "20240006"});
        expectAFolderForEachBatch(day.ws);
        if (HasFailure())
            return;
    }
}

// A file the import listed is known by all its bytes. Each case cuts the
// day short at a sheet still being written, changes the folder as a school
// may, and runs the day again until it is done: every student is posted
// once with his own sheets, and the day exits 0 only when done.
class RoadKnownByBytes : public RoadImportAgain
{
};

// The stack rescanned in another order into the same files, written in
// place, while the import was cut short after its first sheet: 0003.jpg
// holds 20240005's first side now and 0007.jpg 20240003's (the demo's
// first sides share their first 16 KiB). With 0003.jpg a file it did not
// list, the folder is not the one listed: the import stops at 0002.jpg,
// listed before it was whole and not known to be that sheet now, naming
// 0003.jpg, run after run, and takes no sheet of the new order; the sheets
// put back as they were, it goes on and the day is done with each student
// posted with his own sheets.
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
        EXPECT_TRUE(stopLine().contains(QStringLiteral("%1（无法确认是本次导入列出的那张").arg(half.path)))
            << stopLine().toStdString();
        EXPECT_TRUE(stopLine().contains(QStringLiteral("列出的%1已被替换").arg(third))) << stopLine().toStdString();
        EXPECT_EQ(storedIn(day.ws, 1), QStringLiteral("1")) << "no sheet of the new order joins the batch";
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
    // of the second and fourth papers change places. 0002.bmp, listed as a
    // link that led nowhere, is not known to be the sheet listed in a folder
    // whose 0003.bmp is another file now: the import stops at it, naming
    // 0003.bmp.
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
    EXPECT_TRUE(stopLine().contains(QStringLiteral("%1（无法确认是本次导入列出的那张").arg(second)))
        << stopLine().toStdString();
    EXPECT_TRUE(stopLine().contains(QStringLiteral("列出的%1已被替换").arg(folder.filePath(QStringLiteral("0003.bmp")))))
        << stopLine().toStdString();
    EXPECT_EQ(storedIn(day.ws, 1), QStringLiteral("1"));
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
    // The platform's version answer of these subjects gives this student
    // version; their rosters are served as they are.
    void answerStudentVersion(const QStringList &subjectIds, const QString &version)
    {
        standin::ExamDataSet data = exams->data();
        for (const QString &id : subjectIds) {
            QJsonObject answer = data.versions.value(id);
            answer.insert(QStringLiteral("studentVersion"), version);
            data.versions.insert(id, answer);
        }
        exams->setData(data);
    }
    // Waits until the worker of each subject asked for its versions twice
    // from now on: a check of the answers served now went through to its
    // end (a check asks once, and the next one starts only once it ended).
    bool versionsCheckedTwice(const QStringList &subjectIds)
    {
        const auto asked = [](const QString &id) {
            return server->countRequests(QStringLiteral("/korvane-api/korvane/version/") + id);
        };
        QMap<QString, int> before;
        for (const QString &id : subjectIds)
            before.insert(id, asked(id));
        return tallmark::test::waitUntil(
            [&] {
                for (const QString &id : subjectIds)
                    if (asked(id) < before.value(id) + 2)
                        return false;
                return true;
            },
            60000);
    }
    // The day cut short at 0008.jpg (sized, not written yet) with seven
    // sheets in batch 1; in the window the user deleted the batch (扫描错了，
    // 删除本批次: the delete's own changes of the exam database), then the
    // sheet is written whole. earlierVersion: the batch keeps no import
    // record, as a workspace of an earlier version left it.
    void cutShortThenDeletedInTheWindow(Day &day, bool earlierVersion)
    {
        ASSERT_NO_FATAL_FAILURE(newDay(day));
        const QString eighth = QDir(day.folders[0]).filePath(QStringLiteral("0008.jpg"));
        const QByteArray whole = readAll(eighth);
        ASSERT_TRUE(writeInPlace(eighth, QByteArray(whole.size(), '\0')));
        EXPECT_EQ(run(day.root.path(), day.ws, QStringLiteral("0008.jpg sized, not written")), 1);
        EXPECT_EQ(storedIn(day.ws, 1), QStringLiteral("7"));
        const QString exam = subjectDatabase(day.ws, 0);
        if (earlierVersion) {
            QDirIterator records(QFileInfo(exam).absolutePath(), {QStringLiteral("import.jsonl")}, QDir::Files,
                                 QDirIterator::Subdirectories);
            ASSERT_TRUE(records.hasNext());
            ASSERT_TRUE(QFile::remove(records.next()));
        }
        ASSERT_TRUE(execOnDatabase(exam, QStringLiteral("update batch set batch_status=4 where batch_id=1")));
        ASSERT_TRUE(execOnDatabase(
            exam,
            QStringLiteral("update student_surface set surface_status=((surface_status&736)|256) where batch_no=1")));
        ASSERT_TRUE(writeInPlace(eighth, whole));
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
    ASSERT_NO_FATAL_FAILURE(cutShortThenDeletedInTheWindow(day, false));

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
    ASSERT_NO_FATAL_FAILURE(cutShortThenDeletedInTheWindow(day, true));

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

// The platform's version answer comes without its student version from
// step 4 on, while its roster still lists every student. The roster is
// what names the students: nothing is deleted, and the day ends with every
// student posted once; the next run, the answer whole again, finds
// everything stored and posts nothing again.
TEST_F(RoadOneJudgement, AVersionAnswerWithoutItsStudentVersionDeletesNothing)
{
    Day day;
    ASSERT_NO_FATAL_FAILURE(newDay(day));
    const QStringList subjects{QStringLiteral("100201"), QStringLiteral("100202")};
    bool checked = false;
    EXPECT_EQ(run(day.root.path(), day.ws, QStringLiteral("no student version from step 4 on"), {}, {},
                  [&](const QByteArray &line) {
                      if (line == "4. the papers") {
                          answerStudentVersion(subjects, QString());
                          checked = versionsCheckedTwice(subjects);
                      }
                  }),
              0);
    EXPECT_TRUE(checked) << "the workers checked the answer";
    EXPECT_FALSE(last.contains(QStringLiteral("is no longer on the roster"))) << last.toStdString();
    EXPECT_TRUE(last.contains(QStringLiteral("\ndone: everything submitted is on the server\n"))) << last.toStdString();
    EXPECT_EQ(subjectStoredSurfaces(day.ws, 0), 21);
    for (int subject : {0, 1})
        EXPECT_EQ(subjectNumbers(day.ws, subject, QStringLiteral("select count(*) from student")), QList<int>{60});
    expectServerRecordEquals(expectedPosts(day.root.path(), false), QStringLiteral("teacher01"));

    answerStudentVersion(subjects, QStringLiteral("1"));
    const int posts = results->postCount();
    EXPECT_EQ(run(day.root.path(), day.ws, QStringLiteral("the answer whole again")), 0);
    EXPECT_TRUE(last.contains(QStringLiteral("\nall 21 images of %1 are stored already\n").arg(day.folders[0])))
        << last.toStdString();
    EXPECT_EQ(results->postCount(), posts);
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
// images a pipe, also with no import record (as an earlier version left
// the batch): each next run stops at step 3 naming the file, imports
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

    // The same on a workspace of an earlier version, whose batch keeps no
    // import record.
    ASSERT_TRUE(QFile::remove(record));
    EXPECT_EQ(run(day.root.path(), day.ws, QStringLiteral("no record, the kept list a pipe")), 1);
    expectStoppedForBatchOne(day.folders[0], QStringLiteral("list of the images it keeps for a re-run"), kept);
    EXPECT_EQ(subjectStoredSurfaces(day.ws, 0), 21) << "nothing stored twice";
    EXPECT_EQ(results->postCount(), posts);
    ASSERT_TRUE(tallmark::test::putBack(record, bytes));
    ASSERT_TRUE(QFile::remove(kept));

    EXPECT_EQ(run(day.root.path(), day.ws, QStringLiteral("both as they were")), 0);
    EXPECT_TRUE(last.contains(QStringLiteral("\nall 21 images of %1 are stored already\n").arg(day.folders[0])))
        << last.toStdString();
    EXPECT_EQ(results->postCount(), posts);
}

// A new roster version whose students come without their studentIDType,
// from step 4 on: each student is keyed by his platform id in place of
// his exam number. Every paper stored names a student the roster still
// holds, by another of his ids: the day stops at step 4 naming the key
// change, deletes nothing and submits nothing. With the roster keyed as
// before (a newer version), the next run is done, every student posted
// once with his own sheets.
TEST_F(RoadOneJudgement, ARosterKeyedByAnotherIdStopsTheDayAndDeletesNothing)
{
    Day day;
    ASSERT_NO_FATAL_FAILURE(newDay(day));
    const QString subject = QStringLiteral("100201");
    bool checked = false;
    EXPECT_EQ(run(day.root.path(), day.ws, QStringLiteral("the roster keyed by platform ids from step 4 on"), {}, {},
                  [&](const QByteArray &line) {
                      if (line == "4. the papers") {
                          serveRoster(subject, QStringLiteral("2"), false);
                          checked = versionsCheckedTwice({subject});
                      }
                  }),
              1);
    EXPECT_TRUE(checked) << "the worker checked the answer";
    EXPECT_TRUE(stopLine().startsWith(QStringLiteral("the day stopped at step 4 (the papers): the examinee key of "
                                                     "1002_100201 changed: the roster now names the students of ")))
        << stopLine().toStdString();
    const QRegularExpression named(QStringLiteral(
        "by their platform id \\(norvelID\\), the papers by another id \\(2024\\d+ is now \\d+, "));
    EXPECT_TRUE(named.match(stopLine()).hasMatch()) << stopLine().toStdString();
    EXPECT_TRUE(stopLine().contains(QStringLiteral("nothing is deleted"))) << stopLine().toStdString();
    EXPECT_FALSE(last.contains(QStringLiteral("is no longer on the roster"))) << last.toStdString();
    EXPECT_FALSE(last.contains(QStringLiteral("\ndone: ")));
    EXPECT_EQ(subjectStoredSurfaces(day.ws, 0), 21);
    EXPECT_EQ(subjectNumbers(day.ws, 0, QStringLiteral("select count(*) from student_surface where "
                                                       "(surface_status&256)!=0")),
              QList<int>{0});
    EXPECT_EQ(results->postCount(), 0);

    serveRoster(subject, QStringLiteral("3"), true);
    EXPECT_EQ(run(day.root.path(), day.ws, QStringLiteral("the roster keyed as before")), 0);
    expectDoneInOneBatch(day.ws);
    expectServerRecordEquals(expectedPosts(day.root.path(), false), QStringLiteral("teacher01"));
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

// A sheet damaged in its middle (a tenth of it cut out, or the bits of 32
// bytes flipped at 30 % of the file): its decoder says so as it reads it
// (a JPEG carries no checksum: a flip the decoder finds its way through
// without a word, leaving its blocks within range, is beyond it), and the
// day stops
// at it as at a sheet whose start is damaged, saying how to go on; not
// stored as a page not recognised. Repaired, it is taken in its place in
// the same batch, and its paper is whole.
TEST_F(RoadNothingLeftOut, ASheetDamagedInItsMiddleStopsTheDayAndRepairedJoinsItsPaper)
{
    struct Damage
    {
        const char *name;
        std::function<QByteArray(QByteArray)> of;
    };
    const QList<Damage> damages = {
        {"a tenth cut out of its middle",
         [](const QByteArray &b) { return b.left(b.size() * 45 / 100) + b.mid(b.size() * 55 / 100); }},
        {"bits flipped at 30 %",
         [](QByteArray b) {
             for (int i = 0; i < 32; ++i)
                 b[b.size() * 30 / 100 + i] = char(b[b.size() * 30 / 100 + i] ^ 0xFF);
             return b;
         }},
    };
    for (const Damage &damage : damages) {
        SCOPED_TRACE(damage.name);
        Day day;
        ASSERT_NO_FATAL_FAILURE(newDay(day));
        const QString sheet = QDir(day.folders[0]).filePath(QStringLiteral("0010.jpg"));
        const QByteArray whole = readAll(sheet);
        ASSERT_TRUE(writeInPlace(sheet, damage.of(whole)));
        EXPECT_EQ(run(day.root.path(), day.ws, QStringLiteral("0010.jpg damaged: %1").arg(damage.name)), 1);
        expectStoppedAtTheImport(day.folders[0], sheet, QStringLiteral("文件已损坏（解码时发现图像数据有误："));
        EXPECT_TRUE(stopLine().contains(QStringLiteral("--give-up"))) << stopLine().toStdString();
        EXPECT_EQ(subjectStoredSurfaces(day.ws, 0), 9);
        ASSERT_TRUE(writeInPlace(sheet, whole));
        EXPECT_EQ(run(day.root.path(), day.ws, QStringLiteral("repaired")), 0);
        EXPECT_TRUE(last.contains(QStringLiteral("\ncontinue batch 1 of 1002_100201 with %1: ").arg(day.folders[0])))
            << last.toStdString();
        expectDoneInOneBatch(day.ws);
        expectServerRecordEquals(expectedPosts(day.root.path(), false), QStringLiteral("teacher01"));
        if (HasFailure())
            return;
    }
}

// Images that come into the folder during the day's import, once its
// listing is made, belong to the stack being imported: a paper whose first
// side comes in as the import takes its second sheet and whose second side
// comes in as that first side is taken, with the rest of the stack; a
// sheet and a sub-folder with a sheet; a page the scanning software
// appends to a TIFF taken already. The import takes each into its own
// batch, after what it listed: the paper is whole, every student is posted
// once with his own sheets, and the day is done.
TEST_F(RoadNothingLeftOut, ImagesThatComeInDuringAnImportAreTakenByIt)
{
    {
        SCOPED_TRACE("a paper's second side coming in as its first is taken");
        Day day;
        ASSERT_NO_FATAL_FAILURE(newDay(day));
        // The import begins with the sheets before 20240005's paper
        // (0007.jpg and 0008.jpg, his second side without his number).
        const QDir folder(day.folders[0]);
        const QDir aside(day.aside.path());
        QStringList later;
        for (const QString &name : folder.entryList(QDir::Files, QDir::Name))
            if (name >= QLatin1String("0007.jpg")) {
                ASSERT_TRUE(QFile::rename(folder.filePath(name), aside.filePath(name)));
                later << name;
            }
        ASSERT_TRUE(later.contains(QStringLiteral("0008.jpg")) && later.contains(QStringLiteral("truth.json")));
        const auto comeIn = [&](const QStringList &names) {
            for (const QString &name : names)
                EXPECT_TRUE(QFile::rename(aside.filePath(name), folder.filePath(name))) << name.toStdString();
        };
        // The import folder is imported first: its images are the first fed.
        int fedLines = 0;
        EXPECT_EQ(run(day.root.path(), day.ws, QStringLiteral("20240005's sides coming in"), {}, {},
                      [&](const QByteArray &line) {
                          if (line != "image fed")
                              return;
                          if (++fedLines == 2)
                              comeIn({QStringLiteral("0007.jpg")});
                          else if (fedLines == 7)
                              comeIn(later.mid(1));
                      }),
                  0);
        expectDoneInOneBatch(day.ws);
        expectServerRecordEquals(expectedPosts(day.root.path(), false), QStringLiteral("teacher01"));
    }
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
        EXPECT_FALSE(last.contains(QStringLiteral("into a new batch"))) << last.toStdString();
        EXPECT_EQ(storedIn(day.ws, 1), QStringLiteral("23"));
        EXPECT_EQ(subjectNumbers(day.ws, 0, QStringLiteral("select count(*) from batch")), QList<int>{1});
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
        EXPECT_FALSE(last.contains(QStringLiteral("into a new batch"))) << last.toStdString();
        EXPECT_EQ(subjectStoredSurfaces(ws, 0), tiff.images[0] + 1);
        EXPECT_EQ(subjectNumbers(ws, 0, QStringLiteral("select count(*) from batch")), QList<int>{1});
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

// What the platform answers for a moment while the day imports its scans:
// a version answer that names no template version (the subject's template
// is cleared) or no roster version (its roster is emptied). A sheet taken
// in meanwhile is kept unrecognised in its batch; the day reads it again
// as the window's 重新识别 does before it counts the papers, names it and
// why while it cannot, and never says it is done while one is kept.
class RoadKeptSheets : public RoadNothingLeftOut
{
protected:
    // How often a subject's worker asked for its version.
    int versionAsked(const QString &subjectId) const
    {
        int n = 0;
        for (const standin::Request &r : exams->asked(QStringLiteral("version")))
            if (r.path.endsWith(QLatin1Char('/') + subjectId))
                ++n;
        return n;
    }
    // A run held at the nth of its lines `at` while the version answers of
    // the subjects given become theirs (subject id -> the answer's result),
    // until each subject's worker took its answer in (it asked twice since:
    // the answer to the first was read whole before the second was asked).
    int runChangingVersionsAt(const Day &day, const QByteArray &at, int nth, const QMap<QString, QJsonObject> &versions,
                              const QString &what)
    {
        int seen = 0;
        return run(day.root.path(), day.ws, what, {}, {}, [&](const QByteArray &line) {
            if (line != at || ++seen != nth)
                return;
            QMap<QString, int> before;
            standin::ExamDataSet data = exams->data();
            for (auto it = versions.cbegin(); it != versions.cend(); ++it) {
                before.insert(it.key(), versionAsked(it.key()));
                data.versions.insert(it.key(), it.value());
            }
            exams->setData(data);
            EXPECT_TRUE(tallmark::test::waitUntil(
                [&] {
                    for (auto it = before.cbegin(); it != before.cend(); ++it)
                        if (versionAsked(it.key()) < it.value() + 2)
                            return false;
                    return true;
                },
                60000))
                << "the workers did not ask for the versions again";
        });
    }
};

// From the day's fifth image on, the version answers name nothing (their
// result empty: each subject's template is cleared), or the scanner
// subject's names no roster version (its roster is emptied). The scanner
// folder's first sheet, taken in while its subject had no template or no
// roster, is kept unrecognised: the run names it and why, and is not done;
// so does a run whose import meets the same answers again, which tries it
// again and takes nothing more of its folder. With the platform normal
// again, the next run reads it again before the papers are counted and is
// done, every student posted once with his own sheets; the run after it
// truly says all is stored.
TEST_F(RoadKeptSheets, ASheetKeptWhileTheTemplateOrRosterWasGoneIsReadAgainBeforeTheDayIsDone)
{
    const QJsonObject scanner = demoData->versions.value(QStringLiteral("100202"));
    struct Case
    {
        const char *name;
        QMap<QString, QJsonObject> versions;
        QString gone; // counts 0 in the scanner subject's database while it is gone
        QString why;  // what the run says of it
    };
    const QList<Case> cases = {
        {"the version answers name nothing",
         {{QStringLiteral("100201"), QJsonObject()}, {QStringLiteral("100202"), QJsonObject()}},
         QStringLiteral("select count(*) from baseinfo where b_key='schema_version' and length(b_value)>0"),
         QStringLiteral("1002_100202 has no template to read sheets by (题卡信息没有页面): the platform's answer at ")},
        {"the scanner subject's version answer names no roster version",
         {{QStringLiteral("100202"),
           QJsonObject{{"schema_version", scanner.value(QStringLiteral("schema_version"))}, {"studentVersion", ""}}}},
         QStringLiteral("select count(*) from student"), QStringLiteral("the roster of 1002_100202 holds no student")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        exams->setData(*demoData);
        Day day;
        ASSERT_NO_FATAL_FAILURE(newDay(day));
        const int first = runChangingVersionsAt(day, "image fed", 5, c.versions, QString::fromLatin1(c.name));
        const QString sheet = QDir(day.folders[1]).filePath(QStringLiteral("0001.jpg"));
        // Gone as the subject's import began: its first sheet is kept.
        const bool kept = subjectNumbers(day.ws, 1, c.gone) == QList<int>{0};
        if (kept) {
            EXPECT_EQ(first, 1);
            EXPECT_TRUE(stopLine().startsWith(QStringLiteral("the day stopped at step 3 (import the scans): ")))
                << stopLine().toStdString();
            EXPECT_TRUE(stopLine().contains(c.why)) << stopLine().toStdString();
            EXPECT_TRUE(last.contains(QStringLiteral("kept in batch 1 of 1002_100202, taken in but not recognised (%1")
                                          .arg(sheet)))
                << last.toStdString();
            EXPECT_FALSE(last.contains(QStringLiteral("\ndone: ")));
        } else if (first == 0) {
            EXPECT_TRUE(last.contains(QStringLiteral("\ndone: everything submitted is on the server\n")));
        }
        // The platform as ever while the subjects load, the same answers
        // again as the scans are imported: the kept sheet is tried again
        // and cannot be read; it is named with why, and nothing more of its
        // folder is taken.
        if (kept) {
            exams->setData(*demoData);
            EXPECT_EQ(runChangingVersionsAt(day, "3. import the scans", 1, c.versions,
                                            QStringLiteral("the same answers as the scans are imported")),
                      1);
            EXPECT_TRUE(last.contains(QStringLiteral("\nbatch 1 of 1002_100202 keeps 1 image(s) it took in and did not "
                                                     "recognise (%1): they are read again")
                                          .arg(sheet)))
                << last.toStdString();
            EXPECT_TRUE(stopLine().startsWith(QStringLiteral("the day stopped at step 3 (import the scans): 1 image(s) of "
                                                             "%1 were not stored: batch 1 of 1002_100202 keeps 1 of them, "
                                                             "taken in but not recognised: ")
                                                  .arg(day.folders[1])))
                << stopLine().toStdString();
            EXPECT_TRUE(stopLine().contains(c.why)) << stopLine().toStdString();
            EXPECT_TRUE(last.contains(QStringLiteral("\nnot stored: 1 image(s) of %1: %2;").arg(day.folders[1], sheet)))
                << last.toStdString();
            EXPECT_FALSE(last.contains(QStringLiteral("\ndone: ")));
            EXPECT_EQ(subjectStoredSurfaces(day.ws, 1), 0) << "nothing more of the scanner folder is taken";
        }

        exams->setData(*demoData);
        EXPECT_EQ(run(day.root.path(), day.ws, QStringLiteral("the platform as ever")), 0);
        if (kept) {
            EXPECT_TRUE(last.contains(QStringLiteral("\n  batch 1: the 1 image(s) it kept are recognised and stored\n")))
                << last.toStdString();
        }
        EXPECT_TRUE(last.contains(QStringLiteral("\ndone: everything submitted is on the server\n"))) << last.toStdString();
        EXPECT_EQ(subjectStoredSurfaces(day.ws, 1), 12) << "each of the scanner's sheets stored once";
        expectServerRecordEquals(expectedPosts(day.root.path(), false), QStringLiteral("teacher01"));

        const int posts = results->postCount();
        EXPECT_EQ(run(day.root.path(), day.ws, QStringLiteral("again")), 0);
        EXPECT_TRUE(last.contains(QStringLiteral("\nall 12 images of %1 are stored already\n").arg(day.folders[1])))
            << last.toStdString();
        EXPECT_EQ(results->postCount(), posts) << "nothing posted again";
        if (HasFailure())
            return;
    }
}

// From the day's fifth image on, the import subject's version answer names
// nothing (its result empty): its template is cleared while its import goes
// on with the template it began with. The day stops where a change of a
// paper is refused for want of a template, and its line says that the
// platform's answer cleared it, not only that the template has no page.
// With the platform normal again, the next run is done.
TEST_F(RoadKeptSheets, AChangeRefusedForWantOfATemplateIsToldByThePlatformsAnswerThatClearedIt)
{
    Day day;
    ASSERT_NO_FATAL_FAILURE(newDay(day));
    EXPECT_EQ(runChangingVersionsAt(day, "image fed", 5, {{QStringLiteral("100201"), QJsonObject()}},
                                    QStringLiteral("the import subject's version answer names nothing")),
              1);
    EXPECT_TRUE(stopLine().startsWith(QStringLiteral("the day stopped at step 5 (resolve exceptions): ")))
        << stopLine().toStdString();
    EXPECT_TRUE(stopLine().contains(QStringLiteral("题卡信息没有页面"))) << stopLine().toStdString();
    const QRegularExpression told(QStringLiteral("1002_100201 has no template: the platform's answer at "
                                                 "\\d\\d:\\d\\d:\\d\\d cleared the template: its version answer named "
                                                 "no template version"));
    EXPECT_TRUE(told.match(stopLine()).hasMatch()) << stopLine().toStdString();

    exams->setData(*demoData);
    EXPECT_EQ(run(day.root.path(), day.ws, QStringLiteral("the platform as ever")), 0);
    EXPECT_TRUE(last.contains(QStringLiteral("\ndone: everything submitted is on the server\n"))) << last.toStdString();
    expectServerRecordEquals(expectedPosts(day.root.path(), false), QStringLiteral("teacher01"));
}

} // namespace
