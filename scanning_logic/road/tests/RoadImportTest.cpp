// The import of a scan folder as one record, through the road's program,
// as a school's day meets it: a sheet the road's user cannot read, a sheet
// the scanner is still writing, a sub-folder that is a link to a share not
// mounted, a folder archived once its import went through. Each stops the
// day where it should, with a true last line and exit 1, and only then;
// run again once the cause is gone, the import goes on in its own batch at
// the entry it stopped at, and the day ends with every student posted once
// with his own sheets.
#include "RoadTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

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
    int run(const QString &root, const QString &ws, const QString &what, const QStringList &launcher = {})
    {
        QByteArray out;
        int exitCode = -1;
        runRoadProgram(root, 900000, out, exitCode, ws, launcher);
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
    for (const bool empty : {true, false}) {
        SCOPED_TRACE(empty ? "empty" : "half written");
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
        ASSERT_EQ(file.write(empty ? QByteArray() : whole.left(whole.size() / 2)), empty ? 0 : whole.size() / 2);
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

} // namespace
