#pragma once

// One exam subject's day without the windows: open a workspace through the
// program's facade, load the subjects from the server, import a folder of
// scans into a new batch, read the papers the exam's paper model shows,
// resolve exceptions with the batch operations, submit and follow the
// uploads until the server has every image and result. Each step reports
// what it did through the log callback, so that a tool can print it and a
// test can keep it for a failure's diagnosis.

#include <QElapsedTimer>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QSet>
#include <QSharedPointer>
#include <QString>

#include <functional>
#include <memory>

namespace pm {
class BatchEngine;
class ExamEngine;
} // namespace pm

namespace pm::road {

class StoredSources;
struct FeedImage;
struct FolderLook;

// One row of an exam's paper model.
struct PaperRow
{
    int paperId = 0;
    int batchNo = 0;
    QString student;
    int status = 0; // the paper's status bits (as on its first surface)
};

// What the uploads of an exam have done so far.
struct UploadCounts
{
    int papersSubmitted = 0; // papers with a commit id
    int papersPosted = 0;    // papers whose result the server accepted
    int images = 0;          // uploadable surfaces with a commit id
    int imagesStored = 0;    // those whose image the object storage holds
    int tasks = 0;           // upload tasks of the workspace
    int tasksFinished = 0;
    bool done() const
    {
        return papersSubmitted > 0 && papersPosted == papersSubmitted && imagesStored == images && tasks > 0
               && tasksFinished == tasks;
    }
};

// How a wait for the uploads ended, as things stood when it ended (the
// state it looked at may change a moment later: a full database takes a
// write again, a paper is posted).
struct UploadsEnd
{
    enum Why {
        Done,       // every submitted paper posted, every image stored
        Full,       // a database of the workspace had no room on its disk
        NotPosted,  // no paper left can be posted in this run (each of the lists below)
        NoAnswer,   // no upload got an answer from the server for a while (setNoAnswerWindow)
        Deadline    // the time given was up
    };
    Why why = Deadline;
    QString full;         // Full: "<database> cannot be written: its disk has no room (<error>)"
    // The papers left that this run does not post, each with why
    // ("1002_100201 paper 3 (examinee 20240002): KS-10 上传失败"): results
    // the server refused (posted again at the next run), posts that got
    // no answer (the server may hold them: the next run asks it first),
    // results posted before without an answer about which the server did
    // not answer whether it holds them (asked again at the next run), and
    // papers whose student the roster as the exam holds it now does not
    // name (not deleted as a dropped student's: judged again at the next
    // run's step 4).
    QStringList refused;
    QStringList unanswered;
    QStringList heldUnknown;
    QStringList withoutStudent;
    QStringList noAnswer; // NoAnswer (and NotPosted, while no upload got an answer): what the uploads
                          // met, each with the address asked
    qint64 silentMs = 0;  // NoAnswer: for how long no upload had got an answer
    int imagesLeft = 0;   // images not stored and results not posted then
    int resultsLeft = 0;
    int waitedMs = 0;     // the time the wait was given
};

// The name of a paper's state, as the result page names it: "normal",
// "absent" or the exception ("试卷重复", "考生未找到", "考试科目异常",
// "题卡缺页", "识别失败", "页序错误").
QString paperStateName(int status);

// What a scan folder's truth.json expects of its papers (its "expected":
// papers, normal, absent, exceptions) while it describes the folder as it
// is: every file it names is there with the bytes it records, and the folder
// holds no other file (hidden ones aside). Otherwise empty, with why (no
// truth.json; the files it does not name, those missing, those changed) in
// *why: the papers of such a folder are not those of the truth.
// A sheet it names that cannot be read now (no right to read it any more)
// holds the bytes it records when the exam stored it with them
// (storedBytes: its name in the folder, as bytes -> the SHA-256 of the
// bytes stored); otherwise it is named as one that cannot be read.
QJsonObject folderTruth(const QString &folder, QString *why,
                        const QHash<QByteArray, QByteArray> &storedBytes = QHash<QByteArray, QByteArray>());

// Some names of a list, for a line: the first `most` and how many in all.
QString someNames(const QStringList &names, int most = 5, const QString &separator = QStringLiteral(", "));

// The exception papers among the rows, by the name of their state.
QMap<QString, int> exceptionsByState(const QList<PaperRow> &rows);
// How many papers such counts hold, with each state ("2 (1 考生未找到,
// 1 识别失败)"; "none").
QString describeExceptions(const QMap<QString, int> &byState);

// Spins the event loop until the predicate holds or the deadline passes;
// returns the predicate's last answer.
bool waitFor(const std::function<bool()> &predicate, int deadlineMs);

class HeadlessRoad
{
public:
    using Log = std::function<void(const QString &)>;
    // A database the disk has no room for is told through the log once,
    // whichever step meets it, and so is each paper whose result the
    // server refuses (with its reason).
    explicit HeadlessRoad(Log log = Log());
    ~HeadlessRoad();

    // The facade's workspace; false when it cannot be used.
    bool openWorkspace(const QString &root);
    // The exam engine of one subject ("examID", "examSubjectID", "examName",
    // "subjectName"), once its worker has loaded template and students;
    // empty when loading failed or did not end in time.
    QSharedPointer<ExamEngine> openSubject(const QJsonObject &subject, int deadlineMs);
    // A new batch of the exam fed by the folder's images; returns once the
    // batch has stopped (empty when it was not made or did not stop in time).
    QSharedPointer<BatchEngine> importFolder(const QSharedPointer<ExamEngine> &exam, const QString &folder,
                                             int deadlineMs);
    // A new import of the folder's images into the exam's last batch.
    QSharedPointer<BatchEngine> continueBatch(const QSharedPointer<ExamEngine> &exam, const QString &folder,
                                              int deadlineMs);
    // Imports the folder into the exam, as one import that may take several
    // runs. First the images the exam's batches took in and keep
    // unrecognised (the template or roster was not there, results could not
    // be stored) are read again, as the window's 重新识别 reads them; while
    // one cannot be, it is named with why (notStored, stoppedBy), nothing
    // more is imported and its batch is returned. Then the exam's last
    // import of the folder, when it was cut short
    // (killed, stopped, ended by a file or folder it could not read or by a
    // full disk), goes on in its batch at its first entry not taken, never
    // past it, as its record says (ImportRecord); else the images of the
    // folder the exam stores already (as a surface, kept or deleted; known
    // by what its batch recorded of the file each came from, the file's
    // name and bytes, so a sheet the intake turned upright counts too) are
    // passed over and the others go into a new batch of their own (a page
    // found later joins no paper of an earlier stack). A file that cannot
    // be read, or is not whole yet (a scanner still writing it), ends the
    // import there, not taken.
    // Returns the batch that took the images, or the exam's last batch when
    // there was nothing to take (every image stored already, or a folder
    // gone whose import went through it whole); empty on a failure.
    QSharedPointer<BatchEngine> importOrResume(const QSharedPointer<ExamEngine> &exam, const QString &folder,
                                               int deadlineMs);
    // The images of a folder that the exam does not hold now, by the same
    // judgement importOrResume takes them by (what came into it since its
    // import, what its last import has not taken), as the user knows them;
    // none when it holds every one (or the folder cannot be read now).
    // Reads the folder whole.
    QStringList notStoredNow(const QSharedPointer<ExamEngine> &exam, const QString &folder);
    // The images of each folder imported (by importOrResume) that its
    // import did not store, as the user knows them; none when every one was
    // stored.
    QMap<QString, QStringList> notStored() const { return m_notStored; }
    // The folders under each folder imported that its import could not
    // list, whose images are not known (as the user knows them).
    QMap<QString, QStringList> foldersNotRead() const { return m_foldersNotRead; }
    // Whether the import of a folder stopped at what it cannot take as it
    // listed it (a file or folder gone, replaced, unreadable or not whole
    // yet, or its folder not the one there now): put back, or given up
    // (setGiveUp), it goes on.
    bool stoppedAtWhatCannotBeTaken(const QString &folder) const { return m_cannotTake.value(folder); }
    // The user gives up what a cut-short import cannot take as it listed
    // it: each is passed over, named as given up, and the import goes on
    // with the rest (an import whose folder is gone or replaced ends where
    // it stopped).
    void setGiveUp(bool on) { m_giveUp = on; }
    // What stopped the import of a folder before it was done (the batch's
    // first error in this run, or what its record says); empty when none.
    QString stoppedBy(const QString &folder) const { return m_stoppedBy.value(folder); }
    // Why a folder given to importOrResume could not be read at all (it
    // does not exist: moved away, a link to a share not mounted; it cannot
    // be listed) while no import of it went through it; empty when it
    // could. Nothing of such a folder is imported.
    QString unreadable(const QString &folder) const { return m_unreadable.value(folder); }
    // Why what the exam holds of a folder given to importOrResume is not
    // known (a batch's import record or list of kept images is there and
    // cannot be read), naming each and what to do; empty when it is known.
    // Nothing of such a folder is imported.
    QString heldUnknown(const QString &folder) const { return m_heldUnknown.value(folder); }
    // The first error the batch of the last import or resume reported;
    // empty when it reported none.
    QString importError() const { return m_importError; }
    // Whether the disk of the workspace opened has room free.
    bool workspaceHasRoom() const;
    // The rows of the exam's paper model once it agrees with the exam
    // database (papers and their status bits). When they cannot be read
    // (the template is not at hand, the model does not agree with the
    // database in time) they are empty, read is false (when given) and
    // lastFailure() says why.
    QList<PaperRow> papers(const QSharedPointer<ExamEngine> &exam, int deadlineMs, bool *read = nullptr);
    // Submits every paper with no exception (absent papers too) that is not
    // submitted yet; the number of papers submitted, -1 on a failure
    // (lastFailure() says which and why).
    int submitReady(const QSharedPointer<ExamEngine> &exam, int deadlineMs);
    // Why the last step that failed failed (a sentence naming what was not
    // done); empty before any failed.
    QString lastFailure() const { return m_lastFailure; }
    // Resolves the exception papers of the exam only where the answer is
    // known: while the folder imported into it is one its truth.json
    // describes as it is (folderTruth), and then only what that truth makes
    // certain: a paper whose student is not found goes to the roster student
    // the truth draws on its sheets (never to a student it does not name),
    // and a page that cannot be read is thrown away when the truth gives it
    // no student at all (a page of another subject's card). Every other
    // exception paper, and all of them on any other folder, stays as it is,
    // named with its state, for the exception pages of the window.
    // Returns the papers it resolved; -1 when a change it made was not
    // stored or the papers could not be read (it stops there;
    // lastFailure() says which and why).
    int resolveExceptions(const QSharedPointer<ExamEngine> &exam, const QString &folder, int deadlineMs);
    // The bytes the exam holds of the files of a folder it took whole, by
    // the records of its imports: path inside the folder (bytes) -> the
    // SHA-256 of the bytes taken (see folderTruth).
    static QHash<QByteArray, QByteArray> storedBytesOf(const QSharedPointer<ExamEngine> &exam, const QString &folder);
    // False when the key the exam's students are named by changed under
    // its stored papers (lastFailure() names the change and what to do):
    // the template's examinee key type is another than some pages were
    // read with (the window's notice of it clears the scans once
    // confirmed), or the roster names students of stored papers by another
    // of their ids than the papers do (re-keyed). Such a paper is no drop:
    // nothing is deleted, and the day goes no further.
    bool checkStudentKeys(const QSharedPointer<ExamEngine> &exam);
    // Papers of students the roster as read no longer names by any of
    // their ids (the platform dropped them since their sheets were read)
    // are deleted, as the window deletes them once its notice is confirmed
    // (ExamEngine::DeleteAllDeletedStudentPaperData: their imports record
    // their images as gone, never to be taken again), each named with its
    // student and sheets: no such paper is submitted or waited for. An
    // empty roster drops no one, and a drop that would take every paper
    // matched to a student deletes nothing and stops (-1): such a roster
    // is taken as a fault of the platform's answer. Returns the papers
    // deleted; -1 when nothing was deleted for one of those reasons or the
    // delete was not stored (lastFailure() says why).
    int clearDroppedStudents(const QSharedPointer<ExamEngine> &exam);
    // Gives a paper to a student of the roster (by examinee id) with
    // update_paper; false when it was not stored (lastFailure() says why).
    bool assignStudent(const QSharedPointer<ExamEngine> &exam, const PaperRow &paper, const QString &examineeID);
    // Deletes every surface of a paper with delete_surface; false unless
    // every one was stored as deleted (lastFailure() says why).
    bool deleteSurfaces(const QSharedPointer<ExamEngine> &exam, const PaperRow &paper);
    // The examinee id of the roster's student with this student number.
    static QString examineeOf(const QSharedPointer<ExamEngine> &exam, const QString &userCode);
    UploadCounts uploadCounts(const QSharedPointer<ExamEngine> &exam);
    // Waits until every submitted paper of the exams is posted and every
    // image stored, reporting progress as it changes and, while nothing
    // changes, what it waits for at least every kQuietReportMs (half the
    // no-answer window when that is shorter). A paper the uploads meet
    // without a roster student (the platform dropped him as the uploads
    // began) is deleted as step 4 deletes it (clearDroppedStudents), named,
    // and not waited for. Stops waiting earlier when the uploads cannot go
    // on in this run: a database of the workspace has no room on its disk
    // (storeFull), no paper left can be posted in this run (each was
    // refused by the server, got no answer to its post, is one about which
    // the server did not answer whether it holds it, or still has no roster
    // student), or no upload got an answer from the
    // server for the no-answer window: every upload that ended in that time
    // failed for want of one (a refused connection, a time-out, as the
    // uploads report it), none was taken or refused. An upload that failed
    // in a way that says nothing of the server (an image file that cannot
    // be read) counts neither way. True when everything is uploaded;
    // uploadsEndLine() tells why it stopped.
    bool waitForUploads(const QList<QSharedPointer<ExamEngine>> &exams, int deadlineMs);
    // The line that tells why the last wait for the uploads ended, as it
    // was then: "done: …", or "the day stopped at step 7 (upload): " and
    // the reason.
    QString uploadsEndLine() const;
    // How long the uploads may go without an answer from the server before
    // the wait gives up on them (kNoAnswerMs unless set).
    static constexpr int kNoAnswerMs = 120000;
    static constexpr int kQuietReportMs = 30000;
    void setNoAnswerWindow(int ms) { m_noAnswerMs = ms; }
    // "<database> cannot be written: its disk has no room (<error>)" while a
    // database of the process has no room on its disk; empty otherwise.
    static QString storeFull();
    // Says, once a run, that a database has no room on its disk, while one
    // has none: the notice of a full disk, which may come from any thread,
    // is said here at the latest, before a line that stops the day.
    void tellFull();

    void say(const QString &line) const;
    // Called for every image a batch's feeder hands to the run.
    void onImageFed(std::function<void()> fed) { m_fed = std::move(fed); }

private:
    friend struct FolderLook;
    // How a batch is fed: what the exam stores already (path inside the
    // folder -> pages), and whether the feed begins a new import whatever
    // the batch's record holds.
    struct Import
    {
        QHash<QByteArray, QSet<int>> hadBefore;
        // Files the folder's last import gave up, as the very files they are
        // now: passed over, named (path inside the folder -> why).
        QHash<QByteArray, QString> givenUp;
        bool anew = false;
    };
    // importOrResume, after the road's own state is reset: one import of
    // the folder (going on with its last one, or of what the exam does not
    // hold of it).
    QSharedPointer<BatchEngine> takeFolder(const QSharedPointer<ExamEngine> &exam, const QString &folder,
                                           int deadlineMs);
    // The folder as it is now beside what the exam holds of it (FolderLook);
    // false, said, when the exam's stored images cannot be read.
    bool lookAt(const QSharedPointer<ExamEngine> &exam, const QString &folder, FolderLook *look);
    // The images the exam's batches took in and keep unrecognised (the
    // template or the roster was not there, results could not be stored)
    // are read again, through the window's 重新识别 (recogniseKeptImages):
    // true once none is kept. Otherwise those still kept go into
    // notStored(folder), what stopped them (the run's error, what the exam
    // lacks and why) into stoppedBy(folder), and keeping is their batch.
    bool readKeptAgain(const QSharedPointer<ExamEngine> &exam, const QString &folder, int deadlineMs,
                       QSharedPointer<BatchEngine> *keeping);
    // How often a run imports what came into a folder after its import's
    // feed went through it (the feed takes what comes in while it runs)
    // before it names what still keeps coming.
    static constexpr int kCameInRounds = 4;
    // Names the images of the batch's import of the folder that are not
    // stored, by its record judged by what the batch holds (notStored,
    // foldersNotRead), and what stopped it; listed are the images the day
    // listed as not stored before the import, which a feed that could not
    // begin its record (the folder gone meanwhile, a full disk) left.
    void checkImport(const QSharedPointer<ExamEngine> &exam, const QString &folder,
                     const QSharedPointer<BatchEngine> &batch, const QStringList &listed);
    // A step's failure, said and kept for lastFailure(); returns false.
    bool fail(const QString &why);
    // Names, once each, the records of stored images' sources that cannot
    // be read in full; byRecord: of batches whose import keeps its record
    // (their images are known by the bytes it lists), else of batches an
    // earlier version made (known by their stored bytes only).
    void sayRecordProblems(const QMap<QString, QStringList> &problems, bool byRecord);
    QSharedPointer<BatchEngine> runBatch(const QSharedPointer<BatchEngine> &batch, const QString &folder,
                                         int deadlineMs, const Import &import);
    // Removes the folder an earlier version placed the images it resumed
    // an import from in.
    static void removeResumeFolder(const QSharedPointer<ExamEngine> &exam);
    // Resolves one exception paper as the sheets of a folder's truth
    // (keyed by the SHA-256 of their bytes) make certain; false, with why
    // when there is a reason to give, when it stays as it is.
    // stored is false when it made a change that was not stored.
    bool resolveByTruth(const QSharedPointer<ExamEngine> &exam, const PaperRow &paper,
                        const QMultiHash<QByteArray, QJsonObject> &sheets, StoredSources &sources, QString *why,
                        bool *stored);
    // Error archives a killed run left out of the batch are made (a batch
    // that takes images makes them before its first store anyway).
    void completeErrorArchives(const QSharedPointer<ExamEngine> &exam, const QSharedPointer<BatchEngine> &batch,
                               int deadlineMs);
    void noteRefused(const QString &task, int paperId, const QString &examineeID, const QString &errcode,
                     const QString &errmsg, const QString &noAnswer);
    // The server did not answer whether it holds a result sent before
    // (UploadEngine::resultHeldUnknown): the paper is not posted in this run.
    void noteHeldUnknown(const QString &task, int paperId, const QString &examineeID, const QString &why);
    // The uploads met a paper whose student has no roster row
    // (UploadEngine::resultWithoutStudent): the wait handles it as step 4
    // does (clearDroppedStudents), at its next look.
    void noteWithoutStudent(const QString &task, int paperId, const QString &examineeID);
    // Deletes, as clearDroppedStudents does, the papers of the exams the
    // uploads met without a roster student; a paper it does not delete is
    // one this run does not post.
    void clearDroppedDuringUploads(const QList<QSharedPointer<ExamEngine>> &exams);
    // An upload ended (UploadEngine::UploadOutcome): whether the server
    // answered, and when, for the no-answer window.
    void noteUploadEnded(int outcome, const QString &what);
    // The notice of a full disk as storeFull() gave it, once a run.
    void tellFull(const QString &full);
    // Why the uploads of this run do not post a paper.
    struct NotPosted
    {
        enum Kind {
            Refused,        // the server answered its post and did not take it
            Unanswered,     // no answer came for its post (the server may hold it)
            HeldUnknown,    // the server did not answer whether it holds a result sent before
            WithoutStudent  // its student has no row in the roster the exam holds now
        };
        Kind kind = Refused;
        QString examineeID;
        QString reason;
        bool told = false; // WithoutStudent: said once as not deleted
    };
    Log m_log;
    // Context of the connections to notices that come from other threads.
    std::unique_ptr<QObject> m_context;
    // (scan exam, paper) -> why the uploads last left it unposted in this run.
    QMap<QPair<QString, int>, NotPosted> m_notPosted;
    // Scan exams whose uploads met a paper without a roster student since
    // the wait last looked.
    QSet<QString> m_withoutStudent;
    bool m_toldFull = false;
    // The road's clock, for the no-answer window.
    QElapsedTimer m_clock;
    int m_noAnswerMs = kNoAnswerMs;
    // Since when every upload that ended got no answer (-1: the last one
    // that ended was answered, or none ended yet), and what they met.
    qint64 m_noAnswerSince = -1;
    QStringList m_noAnswers;
    // When an upload last got an answer (-1: none yet).
    qint64 m_lastAnswerAt = -1;
    UploadsEnd m_uploadsEnd;
    std::function<void()> m_fed;
    QMap<QString, QStringList> m_notStored;
    QMap<QString, QStringList> m_foldersNotRead;
    QMap<QString, bool> m_cannotTake;
    bool m_giveUp = false;
    // Of the last run of a batch: why its feed could not list the folder,
    // and what it stopped at (path and why).
    QString m_rootRejected;
    QString m_sourceStop;
    QMap<QString, QString> m_unreadable;
    QMap<QString, QString> m_heldUnknown;
    QMap<QString, QString> m_stoppedBy;
    QString m_importError;
    int m_importErrorCode = 0;
    QString m_lastFailure;
    QString m_workspace;
    QSet<QString> m_toldRecords;
};

} // namespace pm::road
