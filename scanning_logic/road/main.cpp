// tallmark-road: one exam's day on the stand-in server without the windows.
//
//   tallmark-road --server <address> --scans <folder> --workspace <folder> [--login <id>] [--give-up]
//
// <id> is the user's platform id (demo01, the demo account's, by default),
// which the window names the account's workspace folder by.
//
// Its settings (the program's "Application.ini") are kept in
// $TALLMARK_PROGRAM_DIR, else in "program" beside the workspace folder.
// Opens the workspace, loads both subjects of the scanning demo exam from
// the server, imports <scans>/import into the first subject and
// <scans>/scanner into the second (folders written by tallmark-demo-scans,
// with their truth.json), prints the papers and their states beside what
// truth.json expects (only while the folder is the one its truth.json
// describes: a folder the user changed is imported as it is and its papers
// are compared with nothing, and the run says so), resolves the exceptions
// that truth makes certain (only on such a folder: a paper whose student is
// not found goes to the roster student drawn on it, a page of no student
// that cannot be read is thrown away; every other exception paper stays as
// it is for the exception pages of the window, named with its state),
// submits every paper without an exception and waits until the server
// holds every image and result; its last lines count the papers left for
// the window. Exits 0 only when everything submitted was uploaded (and
// every image stored), else 1. The uploads are waited for up to 15 minutes,
// and no longer than they can go on: the results the server refuses are
// named with its reasons, a paper whose student the platform dropped as
// the uploads began is deleted as step 4 deletes it, and the wait ends once
// no paper left can be posted in this run (each refused, unanswered, one
// the server did not say whether it holds, or without a roster student,
// each named with why and what the next run does with it), once the
// workspace's disk has no room, or once no
// upload got an answer from the server for two minutes (every one that
// ended in that time met a refused connection, a time-out, …;
// TALLMARK_ROAD_NO_ANSWER_MS sets another time); while it waits and
// nothing changes it says now and then what it waits for. The line that
// ends step 7 tells what ended the wait, as it was then. A step that
// cannot be done (an import that could not store every image its folder
// held when the import began, a folder that cannot be read, a change of a
// paper that was not stored, papers that cannot be read) ends the day
// there, exit 1; whichever way the day ends, its last lines name the step
// that stopped it and the images not stored. Run again on the same
// workspace (after it was killed, say) it resumes: it reads again the
// sheets its batches keep unrecognised (taken in while the template or the
// roster was gone), as the window's 重新识别 does, then imports only
// the images not stored yet (in the batch a killed run left, also when that
// run stored no page; images that came into a folder after its import went
// through it whole, in a new batch of their own), submits what is ready and
// not submitted, and lets the uploads finish. Files it does not import are
// listed with their reasons. An import goes on only with the files it
// listed, in the folder it listed: one it cannot take as it listed it (gone,
// replaced by another file, unreadable, not whole yet) stops it there until
// it can; --give-up passes such files (and a folder gone or replaced) over,
// naming each as given up, and the import goes on with the rest.
//
// With TALLMARK_ROAD_PACED=1 it waits, after each line it prints, for a line
// on its standard input: a driver (a test) can stop it at a line of its
// choosing. Paced, it also prints "  image fed" for every image it hands to
// a batch: while that line waits for its answer no further image is taken
// from the folder, and those handed over before are recognised and stored
// as ever, so a driver can hold an import at any image and kill it there.
#include "road/HeadlessRoad.h"

#include "DQGlobalVariableMgr.h"
#include "DQLaunchContext.h"
#include "engine/ExamEngine.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMap>
#include <QNetworkProxy>

#include <cstdio>

namespace {

bool paced()
{
    static const bool on = qEnvironmentVariable("TALLMARK_ROAD_PACED") == QLatin1String("1");
    return on;
}

void print(const QString &line)
{
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
    if (paced()) {
        int c = 0;
        while ((c = std::getchar()) != EOF && c != '\n') {
        }
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("One exam's scanning day on the stand-in server, without windows"));
    parser.addHelpOption();
    const QCommandLineOption serverOpt(QStringLiteral("server"), QStringLiteral("Server address."), QStringLiteral("url"));
    const QCommandLineOption scansOpt(QStringLiteral("scans"), QStringLiteral("Demo scan folders."), QStringLiteral("dir"));
    const QCommandLineOption workspaceOpt(QStringLiteral("workspace"), QStringLiteral("Workspace folder."),
                                          QStringLiteral("dir"));
    const QCommandLineOption loginOpt(QStringLiteral("login"),
                                      QStringLiteral("Platform id of the user (the demo account's, demo01, by default)."),
                                      QStringLiteral("id"), QStringLiteral("demo01"));
    const QCommandLineOption giveUpOpt(
        QStringLiteral("give-up"),
        QStringLiteral("Give up what a cut-short import cannot take as it listed it (a sheet gone, replaced, damaged "
                       "or unreadable, a folder gone or replaced): each is passed over and named, and the import goes "
                       "on with the rest."));
    parser.addOptions({serverOpt, scansOpt, workspaceOpt, loginOpt, giveUpOpt});
    parser.process(app);
    if (!parser.isSet(serverOpt) || !parser.isSet(scansOpt) || !parser.isSet(workspaceOpt)) {
        std::fprintf(stderr, "tallmark-road: --server, --scans and --workspace are needed\n");
        return 2;
    }
    // The program's settings ("Application.ini") go beside the workspace,
    // never beside this program in the build tree, unless a folder is given.
    if (qEnvironmentVariableIsEmpty("TALLMARK_PROGRAM_DIR")) {
        const QString settings = QDir(parser.value(workspaceOpt)).absoluteFilePath(QStringLiteral("../program"));
        QDir().mkpath(settings);
        qputenv("TALLMARK_PROGRAM_DIR", QFile::encodeName(QDir::cleanPath(settings)));
    }
    qputenv("QT_LOGGING_RULES", "*.debug=false;*.info=false");
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    const QString server = parser.value(serverOpt);
    DQLaunchContext::GetInstance()->SetNorVelServer(server);
    DQLaunchContext::GetInstance()->SetObjectStorage(server + QStringLiteral("/storage"));
    qputenv("FERRANDEL_STORAGE_URL", (server + QStringLiteral("/storage/")).toUtf8());
    DQGlobalVariableMgr::GetInstance()->SetLoginNorVelID(parser.value(loginOpt));

    pm::road::HeadlessRoad road(print);
    road.setGiveUp(parser.isSet(giveUpOpt));
    const int noAnswerMs = qEnvironmentVariableIntValue("TALLMARK_ROAD_NO_ANSWER_MS");
    if (noAnswerMs > 0)
        road.setNoAnswerWindow(noAnswerMs);
    // The feed hands its images over on this thread, one per turn of its
    // timer: the wait for the answer holds the next one back.
    if (paced())
        road.onImageFed([] { print(QStringLiteral("  image fed")); });
    constexpr int kLoadMs = 60000, kBatchMs = 600000, kModelMs = 30000, kUploadMs = 900000;
    const QStringList folders = {QDir(parser.value(scansOpt)).filePath(QStringLiteral("import")),
                                 QDir(parser.value(scansOpt)).filePath(QStringLiteral("scanner"))};
    int foldersImported = 0;
    // Images of a folder the day could not store (a batch folder that takes
    // no file, a full disk) leave the day unfinished, whatever was posted:
    // they are named last, whichever way the day ends.
    const auto sayNotStored = [&] {
        const QMap<QString, QStringList> notStored = road.notStored();
        const QMap<QString, QStringList> foldersNotRead = road.foldersNotRead();
        bool all = notStored.isEmpty() && foldersNotRead.isEmpty() && foldersImported == folders.size();
        for (int i = 0; i < foldersImported; ++i) {
            // A folder that could not be read at all: none of its images.
            const QString unreadable = road.unreadable(folders[i]);
            if (!unreadable.isEmpty()) {
                all = false;
                print(QStringLiteral("not stored: the images of %1, which cannot be read (%2); the day is not done: "
                                     "run again once it can be read")
                          .arg(folders[i], unreadable));
            }
        }
        for (auto it = notStored.cbegin(); it != notStored.cend(); ++it)
            if (road.unreadable(it.key()).isEmpty())
                print(QStringLiteral("not stored: %1 image(s) of %2: %3; the day is not done: run again once they can "
                                     "be stored (step 3 says what failed)")
                          .arg(it.value().size())
                          .arg(it.key(), pm::road::someNames(it.value(), 10)));
        for (auto it = foldersNotRead.cbegin(); it != foldersNotRead.cend(); ++it)
            print(QStringLiteral("not read: %1 folder(s) of %2, whose images are not known: %3; the day is not done: "
                                 "run again once they can be read")
                      .arg(it.value().size())
                      .arg(it.key(), pm::road::someNames(it.value(), 10)));
        for (int i = foldersImported; i < folders.size(); ++i)
            print(QStringLiteral("not imported in this run: %1 (the day stopped before its import)").arg(folders[i]));
        return all;
    };
    // A step that cannot be done ends the day there; its last lines say
    // which and why, and what is not stored. A full disk met on the way is
    // told before them.
    const auto stopAt = [&](const QString &step, const QString &what) {
        road.tellFull();
        const QString full = pm::road::HeadlessRoad::storeFull();
        print(QStringLiteral("the day stopped at step %1: %2%3")
                  .arg(step, what, full.isEmpty() ? QString() : QStringLiteral("; ") + full));
        sayNotStored();
        return 1;
    };
    print(QStringLiteral("1. open the workspace"));
    if (!road.openWorkspace(parser.value(workspaceOpt)))
        return stopAt(QStringLiteral("1 (open the workspace)"), QStringLiteral("the workspace cannot be used"));

    print(QStringLiteral("2. load both subjects of the demo exam"));
    const QString examName = QStringLiteral("2024学年第一学期月考");
    const QList<QJsonObject> subjects = {
        {{"examID", "1002"}, {"examSubjectID", "100201"}, {"examName", examName}, {"subjectName", "英语"}},
        {{"examID", "1002"}, {"examSubjectID", "100202"}, {"examName", examName}, {"subjectName", "物理"}},
    };
    QList<QSharedPointer<pm::ExamEngine>> exams;
    for (const QJsonObject &s : subjects) {
        const QSharedPointer<pm::ExamEngine> exam = road.openSubject(s, kLoadMs);
        if (!exam)
            return stopAt(QStringLiteral("2 (load both subjects)"),
                          QStringLiteral("the subject %1 cannot be loaded").arg(s.value(QStringLiteral("subjectName")).toString()));
        exams << exam;
    }

    print(QStringLiteral("3. import the scans"));
    // Run again on the same workspace, the road goes on where it stopped:
    // only the images not stored yet are imported.
    for (int i = 0; i < exams.size(); ++i) {
        // Sheets read while the roster names the students of the papers
        // stored by another key than those papers do would be matched to
        // no one: such a change stops the day before it imports.
        if (!road.checkStudentKeys(exams[i]))
            return stopAt(QStringLiteral("3 (import the scans)"), road.lastFailure());
        const bool imported = !road.importOrResume(exams[i], folders[i], kBatchMs).isNull();
        ++foldersImported;
        // What the exam holds of the folder is not known (a batch's record
        // cannot be read): nothing of it was imported, lest it be stored
        // twice.
        const QString unknown = road.heldUnknown(folders[i]);
        if (!unknown.isEmpty())
            return stopAt(QStringLiteral("3 (import the scans)"), unknown);
        // A folder that cannot be read (moved away, a link to a share not
        // mounted) while no import of it went through it holds images the
        // day has not stored, however many.
        const QString unreadable = road.unreadable(folders[i]);
        if (!unreadable.isEmpty()) {
            const int listed = road.notStored().value(folders[i]).size();
            return stopAt(QStringLiteral("3 (import the scans)"),
                          QStringLiteral("%1 cannot be read (%2), so none of its %3images was imported")
                              .arg(folders[i], unreadable,
                                   listed > 0 ? QStringLiteral("%1 ").arg(listed) : QString()));
        }
        if (!imported)
            return stopAt(QStringLiteral("3 (import the scans)"),
                          QStringLiteral("the import of %1 did not end (the lines above say why)").arg(folders[i]));
        // Images the import did not store (a file or folder it could not
        // read, a sheet not whole yet, a disk with no room, a batch folder
        // that takes no file) end the day here: the papers they belong to
        // would be submitted without them.
        const int missing = road.notStored().value(folders[i]).size();
        const QStringList foldersLeft = road.foldersNotRead().value(folders[i]);
        if (missing > 0 || !foldersLeft.isEmpty()) {
            const QString why = road.stoppedBy(folders[i]).isEmpty() ? road.importError() : road.stoppedBy(folders[i]);
            // A full database is named by stopAt; a disk that took no image
            // before any database met it is named here.
            const bool noRoom = !road.workspaceHasRoom() && pm::road::HeadlessRoad::storeFull().isEmpty();
            QStringList what;
            if (missing > 0)
                what << QStringLiteral("%1 image(s)").arg(missing);
            if (!foldersLeft.isEmpty())
                what << QStringLiteral("the images of %1 folder(s) that could not be read (%2)")
                            .arg(foldersLeft.size())
                            .arg(pm::road::someNames(foldersLeft, 3));
            // What it stopped at can be put back, or given up.
            const QString way =
                road.stoppedAtWhatCannotBeTaken(folders[i])
                    ? QStringLiteral("; to go on, put back what the import listed, as it was, where it was (a sheet "
                                     "still being written: once it is whole) and run again; if it cannot be had "
                                     "again, run the day with --give-up (bash scripts/run --headless --give-up): what "
                                     "cannot be had is then passed over, named as given up, and the import goes on "
                                     "with the rest")
                    : QString();
            return stopAt(QStringLiteral("3 (import the scans)"),
                          QStringLiteral("%1 of %2 were not stored%3%4%5")
                              .arg(what.join(QStringLiteral(" and ")),
                                   folders[i],
                                   why.isEmpty() ? QStringLiteral(" (the lines above say why)")
                                                 : QStringLiteral(": ") + why,
                                   noRoom ? QStringLiteral("; the workspace's disk has no room") : QString(), way));
        }
    }

    print(QStringLiteral("4. the papers"));
    // Beside what the truth expects, while the folder is the one it
    // describes: a folder the user changed (or one without a truth) is
    // imported as it is, and its papers are compared with nothing.
    QStringList notCompared;
    for (int i = 0; i < exams.size(); ++i) {
        // Papers of students the roster no longer names go first, as the
        // window deletes them; a roster that names its students by another
        // key than their papers do drops no one and stops the day.
        if (!road.checkStudentKeys(exams[i]) || road.clearDroppedStudents(exams[i]) < 0)
            return stopAt(QStringLiteral("4 (the papers)"), road.lastFailure());
        bool read = false;
        road.papers(exams[i], kModelMs, &read);
        if (!read)
            return stopAt(QStringLiteral("4 (the papers)"), road.lastFailure());
        QString why;
        const QJsonObject expected =
            pm::road::folderTruth(folders[i], &why, pm::road::HeadlessRoad::storedBytesOf(exams[i], folders[i]));
        if (expected.isEmpty()) {
            print(QStringLiteral("  not compared with a truth: %1").arg(why));
            notCompared << folders[i];
            continue;
        }
        print(QStringLiteral("  truth.json expects %1 papers: %2 normal, %3 absent, %4 exceptions")
                  .arg(expected.value(QStringLiteral("papers")).toInt())
                  .arg(expected.value(QStringLiteral("normal")).toInt())
                  .arg(expected.value(QStringLiteral("absent")).toInt())
                  .arg(expected.value(QStringLiteral("exceptions")).toInt()));
    }

    print(QStringLiteral("5. resolve exceptions"));
    // Only on a folder whose truth.json describes it, and only what that
    // truth makes certain: the papers of any other folder are the user's to
    // resolve on the exception pages, which know what the road cannot.
    for (int i = 0; i < exams.size(); ++i)
        if (road.resolveExceptions(exams[i], folders[i], kModelMs) < 0)
            return stopAt(QStringLiteral("5 (resolve exceptions)"), road.lastFailure());

    print(QStringLiteral("6. submit"));
    for (const auto &exam : exams)
        if (!road.checkStudentKeys(exam) || road.clearDroppedStudents(exam) < 0
            || road.submitReady(exam, kModelMs) < 0)
            return stopAt(QStringLiteral("6 (submit)"), road.lastFailure());

    print(QStringLiteral("7. upload"));
    const bool uploaded = road.waitForUploads(exams, kUploadMs);
    // Images that came into a folder after its import (during the papers,
    // the submit or the uploads) are not stored: the day is not done
    // while one is there, and they are named; the next run takes them.
    QMap<QString, QStringList> cameIn;
    for (int i = 0; i < exams.size(); ++i) {
        const QStringList late = road.notStoredNow(exams[i], folders[i]);
        if (!late.isEmpty())
            cameIn.insert(folders[i], late);
    }
    print(QStringLiteral("8. final counts"));
    QMap<QString, int> left;
    QStringList subjectsLeft; // as the window lists them
    QString unread;           // the papers of an exam that cannot be read now
    for (int i = 0; i < exams.size(); ++i) {
        const QSharedPointer<pm::ExamEngine> &exam = exams[i];
        bool read = false;
        const QList<pm::road::PaperRow> rows = road.papers(exam, kModelMs, &read);
        const pm::road::UploadCounts c = road.uploadCounts(exam);
        if (!read) {
            // Its counts of papers and exceptions would be made up.
            unread = road.lastFailure();
            print(QStringLiteral("  %1: %2 submitted, %3 results posted, %4 of %5 images stored; its papers cannot "
                                 "be counted")
                      .arg(exam->scanExamId())
                      .arg(c.papersSubmitted)
                      .arg(c.papersPosted)
                      .arg(c.imagesStored)
                      .arg(c.images));
            continue;
        }
        const QMap<QString, int> leftHere = pm::road::exceptionsByState(rows);
        if (!leftHere.isEmpty())
            subjectsLeft << subjects[i].value(QStringLiteral("subjectName")).toString();
        for (auto it = leftHere.cbegin(); it != leftHere.cend(); ++it)
            left[it.key()] += it.value();
        print(QStringLiteral("  %1: %2 papers, %3 submitted, %4 results posted, %5 of %6 images stored, "
                             "exceptions left: %7")
                  .arg(exam->scanExamId())
                  .arg(rows.size())
                  .arg(c.papersSubmitted)
                  .arg(c.papersPosted)
                  .arg(c.imagesStored)
                  .arg(c.images)
                  .arg(pm::road::describeExceptions(leftHere)));
    }
    if (!unread.isEmpty())
        return stopAt(QStringLiteral("8 (final counts)"), unread);
    // Why the wait ended, as it was then: a full disk that has room again
    // by now, or a paper posted since, changes nothing of it. Everything
    // uploaded is no day done while images of its folders are not stored.
    if (uploaded && !cameIn.isEmpty())
        print(QStringLiteral("the day is not done: everything submitted is on the server, but images came into %1 "
                             "after its import and are not stored (named below); run again to import them")
                  .arg(cameIn.keys().join(QStringLiteral(" and "))));
    else
        print(road.uploadsEndLine());
    if (!notCompared.isEmpty())
        print(QStringLiteral("  the papers of %1 were imported as the folder is and not compared with a truth (step 4 "
                             "says why)")
                  .arg(notCompared.join(QStringLiteral(" and "))));
    // The papers left are in this road's workspace, not in the one the
    // window opened at its start: the window opens a workspace as the
    // account's folder inside the work folder it is given.
    const QString workspace = QDir::cleanPath(QDir(parser.value(workspaceOpt)).absolutePath());
    const QString login = parser.value(loginOpt);
    const QString counted = pm::road::describeExceptions(left);
    if (left.isEmpty()) {
        print(QStringLiteral("papers left for the exception pages of the window: none"));
    } else if (QFileInfo(workspace).fileName() == login) {
        print(QStringLiteral("papers left for the exception pages of the window: %1, in this road's workspace %2; "
                             "the window shows them once it opens that workspace: log in to the account whose "
                             "platform id is %3, open 扫描题卡 and set its 存储路径 (修改) to %4, then choose %5 and "
                             "the subject %6")
                  .arg(counted, workspace, login, QFileInfo(workspace).absolutePath(), examName,
                       subjectsLeft.join(QStringLiteral(" or "))));
    } else {
        print(QStringLiteral("papers left for the exception pages of the window: %1, in this road's workspace %2, "
                             "which the window cannot open (it opens a workspace only as a folder named after the "
                             "account, %3, inside the work folder it is given)")
                  .arg(counted, workspace, login));
    }
    const bool allStored = sayNotStored();
    for (auto it = cameIn.cbegin(); it != cameIn.cend(); ++it)
        print(QStringLiteral("not stored: %1 image(s) of %2 came in after its import: %3; the day is not done: run "
                             "again to import them")
                  .arg(it.value().size())
                  .arg(it.key(), pm::road::someNames(it.value(), 10)));
    return uploaded && allStored && cameIn.isEmpty() ? 0 : 1;
}
