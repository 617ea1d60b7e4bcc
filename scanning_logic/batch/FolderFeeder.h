#pragma once

#include "PellmorExport.h"
#include "batch/FolderTree.h"
#include "batch/IFeeder.h"

#include <QHash>
#include <QMutex>
#include <QPair>
#include <QSet>
#include <QSize>
#include <QStringList>
#include <QThreadPool>
#include <QVector>

#include <atomic>
#include <memory>

class QTimer;

namespace pm {

struct FileBytes;

// Which image of a fed folder a copy is: the file's path inside the folder
// (as shown to the user), the page of a TIFF (-1 for a file taken whole) and
// the SHA-256 of the file's bytes as they were read from the folder, or for
// a page of a TIFF the page's own key (tiffPageKey, ImageIntake.h), which
// pages appended to the file later leave as it is. It
// stays true of the copy whatever the intake does to it afterwards (a page
// turned upright, say), so a later import of the folder knows by it which
// images are stored already. See recordImageSource (BatchRun.h).
struct PELLMOR_EXPORT FeedSource
{
    QString name;
    int page = -1;
    QByteArray sha256; // raw bytes; empty when not known (the page key of a TIFF's page)
    // The entry of the import's record the copy was taken from (-1: none).
    int entry = -1;
    bool isKnown() const { return !sha256.isEmpty(); }
};

// Feeds the images of a folder tree into a batch: the tree is walked breadth
// first, the images and sub-folders of each folder in the order a file
// manager shows their names (os/FileNameOrder.h: "scan9" before "scan10",
// the order a scanner wrote them); each image is copied into the work
// folder as "<number>.<suffix>.norvel.png" and announced with imgReady, one
// per timer tick, holding back while too many copies wait for recognition.
// Source images are only ever read.
//
// An import keeps its record in the work folder (ImportRecord): the tree is
// listed whole as the feed begins and written there, with what became of
// each entry as the feed meets it. A feed into a work folder whose record
// is of the same folder (known by the files it holds, however it is reached) and,
// judged by what the batch holds (setCopiesHeld), not done goes on with
// that import, at its first entry not taken, never past it (a sheet
// renamed meanwhile is known by what it is), and only with the files it
// listed: a file put in the place of a listed one ends the feed there
// (replacedText). Any other feed begins a new record, which takes nothing
// that a done import of the same folder in the work folder took of the
// very same files.
//
// Names in every encoding are imported: a file or folder whose name a
// QString cannot hold (GBK, a stray byte) is reached through a link of ours
// and named for the user as os/FolderNames.h shows it.
//
// Every file is looked at before it is taken: only regular files whose
// header the decoders read (PNG, JPEG, BMP, TIFF) within the image limits of
// the settings are imported; each page of a TIFF (of one page or several)
// becomes an image of its own, written as PNG off the feeder's thread, since
// the viewers read no TIFF; so does a BMP whose pixels are run-length coded,
// which the recognition's decoder misreads (decodedOnIntake). Whatever is
// passed over (a format the decoders do not read, a file or page beyond the
// limits, an empty or special file, a folder that a link leads back to) is
// announced with fileRejected and its reason.
//
// A file or folder of the tree that cannot be opened or read when its turn
// comes (moved away or renamed meanwhile, a share that went away, a link
// that leads nowhere, no right to read it) ends the feed there: it is
// announced with fileRejected, and with sourceFailed once the feed had
// begun to take images, and the feed has not gone through its tree
// (wentThroughAll). The images after it are not taken, so the import taken
// up again later goes on at it. With setTakeOnlyWhole, so does a file that
// is not whole yet (empty, or shorter than its image says: a scanner still
// writing it), and one whose decoder meets damaged data as it reads it (a
// JPEG or PNG whole, a TIFF page by page as its pages are taken).
//
// What comes into the tree while the import runs (a sheet copied in or
// scanned meanwhile, a sub-folder, pages appended to a TIFF the import
// took) belongs to the stack being imported: once the feed has taken all
// its record lists (and recognition has caught up, for a while at most),
// it looks at the tree again, off the feeder's thread, and the record
// takes what came in (ImportRecord::noteCameIn), after what it listed, in
// the tree's order; the feed takes it into the same batch, so a paper whose
// second side came a moment later is whole, and looks again, until a look
// that began once the tree had stayed as it was for a while (QuietMs since
// the feed's last copy or the last thing come in) finds nothing new: a
// scanner writing its stack leaves a moment between two sheets. A sheet
// that came in is taken only whole: while one is still being written the
// feed waits a moment and looks again; one that is not whole when its turn
// comes ends the feed there, as above. The
// looks that find something are bounded (LooksAgain): what still keeps
// coming after them is added to the record, named (fileRejected,
// keptComingText) and not taken, and the feed ends before it went through
// (the import goes on with it when the folder is fed again).
class PELLMOR_EXPORT FolderFeeder : public IFeeder
{
    Q_OBJECT
public:
    // Milliseconds between two copies.
    static constexpr int TickMs = 100;
    // Copies that may wait for recognition before the feeder holds back.
    static constexpr int MaxAhead = 5;
    // How often a feed takes what came into its tree while it ran before it
    // names what still comes and ends.
    static constexpr int LooksAgain = 30;
    // How long the tree stays as it is before a feed ends.
    static constexpr int QuietMs = 1000;
    // Ticks a feed waits before it looks again at a sheet that came in and
    // is still being written, and at most for recognition to catch up
    // before it looks.
    static constexpr int SettleTicks = 5;
    static constexpr int CatchUpTicks = 50;

    FolderFeeder();
    ~FolderFeeder() override;

    void setRootDir(QString rootDir);
    QString sourceDir() const { return rootDir_; }
    // The images a feed of root would offer, in feeding order; workDir (the
    // folder copies go to) is left out. What the feed would pass over while
    // it lists the tree goes into passedOver, when given, as fileRejected
    // names it (the path for the user, the reason); so do folders that
    // cannot be listed and links that lead nowhere, which a feed stops at.
    static QStringList imagesUnder(const QString &root, const QString &workDir,
                                   QList<QPair<QString, QString>> *passedOver = nullptr);
    // How many images a feed of root would deliver: one for each file taken
    // in as it is, one for each page of a TIFF that is not refused; files it
    // would pass over count for nothing, one that cannot be read now (the
    // feed stops at it) for one. Reads each file's header. The folders of
    // the tree that cannot be listed (their images not known) go into
    // unknownFolders, as the user knows them, when given.
    static int imageCountUnder(const QString &root, const QString &workDir, QStringList *unknownFolders = nullptr);
    // The source file of a copy this feed made (as shown to the user; a
    // page of a TIFF with its number); empty for another path.
    QString sourceOf(const QString &copy) const;
    // Which image of the folder a copy this feed made is; not known for
    // another path.
    FeedSource feedSourceOf(const QString &copy) const;
    // The name FeedSource gives a file of the tree (its path inside the
    // tree, as bytes).
    static QString feedName(const QByteArray &rel);
    // Images a new import of the folder takes as had before (stored by an
    // earlier import): path inside the tree (bytes) -> pages (-1 for a file
    // taken whole). A feed that goes on with an import marks those of its
    // entries not taken yet the same way. Kept across feeds.
    void setHadBefore(const QHash<QByteArray, QSet<int>> &had);
    // Files of the folder an earlier import gave up (path inside the tree
    // -> why): a new import passes them over the same way, named. Kept
    // across feeds.
    void setGivenUpBefore(const QHash<QByteArray, QString> &givenUp);
    // A file that is not whole when its turn comes (empty, shorter than its
    // image says, or data its decoder finds damaged) ends the feed there,
    // not taken, as one that cannot be read does; otherwise it is passed
    // over (empty) or taken and reported (fileIncomplete). Kept across
    // feeds.
    void setTakeOnlyWhole(bool on) { takeOnlyWhole_ = on; }
    // The next feed begins a new import whatever the work folder's record
    // holds (a feed of a folder made anew for it).
    void setBeginAnew(bool on) { beginAnew_ = on; }
    // The user gives up what the import cannot take as it listed it (a file
    // or folder gone, replaced, unreadable or not whole): instead of ending
    // the feed there, each is passed over, named with its reason
    // (givenUpText), and the import goes on with the rest. Kept across feeds.
    void setGiveUp(bool on) { giveUp_ = on; }
    // The copies the batch holds (stores or keeps, see copiesHeld): a
    // copy the work folder's import record says was taken that is not one
    // of them was not stored, and a feed that goes on with the import takes
    // its image again. Given for the next feed only; without it the record
    // is taken as it is.
    void setCopiesHeld(const QSet<QString> &copies);
    // Not owned; must outlive the feed or be cleared with nullptr.
    void setParseService(PraseService *service);

    bool isRunning() override;
    // Whether the last feed ended because it had gone through its whole
    // tree (every file taken in or passed over with its reason), not by a
    // stop, a work folder that took no copy, a file or folder of the tree
    // that could not be read or an error; false while a feed runs.
    bool wentThroughAll() const { return wentThroughAll_; }
    // Whether the last feed went on with an import its work folder's record
    // had not finished (set once the feed has begun).
    bool continuedImport() const { return continued_; }

    // The reasons fileRejected gives for a folder of the tree that does not
    // exist, and for one that cannot be listed.
    static QString folderMissingText();
    static QString folderUnreadableText();
    // The reason given for a file put in the place of one the import
    // listed (another file under its name now): it is not taken into the
    // import's batch.
    static QString replacedText();
    // The reason a file or folder the user gave up is passed over with.
    static QString givenUpText(const QString &why);
    // The reason given for a listed file whose bytes are no whole image
    // now (a TIFF being written anew as pages are appended to it): it is
    // neither taken nor called another file.
    static QString notWholeNowText();
    // The reason images that kept coming into the tree after the feed's
    // last look are named with: not taken by this feed.
    static QString keptComingText();

    // The copy name of the source file fileName for copy number n.
    static QString copyName(const QString &fileName, int n);
    // The number a copy in a batch folder is named by ("000012.jpg…" is 12),
    // of its name or path; 0 for other names.
    static int copyNumber(const QString &name);
    // The names of the files imported: those of the formats the decoders
    // read ("*.png", "*.jpg", ...).
    static QStringList imageNameFilters();
    // The image files a feed of the tree would take, in feeding order
    // (before their contents are looked at); nothing is reported, but what
    // the listing passes over goes into passedOver when given (see
    // imagesUnder).
    static QStringList imagesInFeedOrder(const QString &rootDir, QList<QPair<QString, QString>> *passedOver = nullptr);

signals:
    void noimage();
    // A file or folder of the tree that is not imported, or one page of a
    // TIFF that is not, with the reason (a sentence for the user); the feed
    // goes on. Also written to the log.
    void fileRejected(QString path, QString reason);
    // A file imported although it is cut short (it will hardly be
    // recognised), with the reason; its copy follows with imgReady. Also
    // written to the log with the copy's name.
    void fileIncomplete(QString path, QString reason);
    // A copy could not be written into the work folder (a full disk, a
    // folder that went away), or the import's record could not: the feed
    // ends. Also written to the log.
    void workFolderFailed(QString path, QString reason);
    // A file or folder of the tree could not be opened or read when its
    // turn came (path as shown to the user): the feed ends there, the
    // images after it not taken. Also written to the log.
    void sourceFailed(QString path, QString reason);

public slots:
    void start() override;
    void stop() override;
    void setWorkDir(QString workDir) override;
    int type() override;

private slots:
    void doWork();

private:
    struct PageJob;
    struct LookJob;
    struct Feed;
    enum class Take { Fed, Skipped, Pages, Fatal };
    // What a look at the tree once the record's entries are all met gives:
    // wait for it (a tick later), entries to take, nothing new (the feed
    // went through), images named and left (the feed ends before it went
    // through), or a record that took no line.
    enum class Look { Wait, Again, Nothing, Left, Fatal };

    void doWorkUnguarded();
    void endFeed();
    void reject(const QString &path, const QString &reason);
    // Names what the record passes over that this feed has not named yet.
    void tellPassed();
    // The next step of the record not done: passes over (and names) what
    // is done, lists a folder whose turn has come; false when none is left
    // or the feed cannot go on (fatal set).
    bool nextStep(bool *fatal);
    // Looks at the tree again once every entry of the record is met (off
    // this thread, a tick or more), and adds what came in to the record.
    Look lookAgain();
    Look applyLook(LookJob &job);
    // Takes the entry at the cursor: copies it (Fed), passes it over
    // (Skipped, reported already), or starts on its pages (Pages). Fatal
    // when the feed ends at it.
    Take takeEntry(int entry);
    // The next free copy path for a file of this name.
    QString nextTarget(const QString &fileName);
    // A copy placed in the work folder goes to the batch; from says which
    // image of the folder it is.
    Take feed(const QString &copy, const QString &source, const FeedSource &from);
    // The work folder took no copy (or no line of the record): the feed
    // ends (Fatal).
    Take failWorkFolder(const QString &target, const QString &why);
    // A file or folder of the tree cannot be read: the feed ends there
    // (Fatal).
    Take failSource(const QString &path, const QString &why);
    // The entry cannot be taken as it was listed: the feed ends there
    // (failSource), or, where the user gave such entries up, it is passed
    // over with why (Skipped); notWhole is what the file held when it is
    // given up because it was not whole (ImportRecord::noteGivenUp).
    Take cannotTake(int entry, const QString &path, const QString &why, const FileBytes &notWhole = FileBytes());
    // A fate of the record could not be written: the feed ends.
    bool recorded(bool ok, const QString &why);
    // The entry's decoder met damaged data in the file that now holds
    // `now`: when those are the bytes the entry is pinned to, it was never
    // whole, and is pinned to nothing again (ImportRecord::noteDamaged).
    // False when the record takes no line (the feed ends).
    bool noteDamaged(int entry, const FileBytes &now);

    // Starts writing the next page of the current TIFF; false when none is
    // left.
    bool startNextPage();
    // Hands the finished page job over: imgReady, or the page is reported.
    Take finishPage();
    int highestExistingNumber(const QString &workDir) const;

    QString rootDir_;
    std::atomic_int stopRequested_{0};
    std::atomic_bool running_{false};
    QTimer *timer_ = nullptr;
    QString workDir_;
    mutable QMutex mutex_; // guards workDir_, numberBase_, sources_, feedSources_ and copiesHeld_
    int fedCount_ = 0;
    std::atomic<PraseService *> parseService_{nullptr};
    std::atomic_int copiedCount_{0};
    // The feed under way: the tree as listed, its record, where it is.
    std::unique_ptr<Feed> feed_;
    QHash<QByteArray, QSet<int>> hadBefore_;
    QHash<QByteArray, QString> givenUpBefore_;
    QSet<QString> copiesHeld_; // guarded by mutex_
    bool copiesHeldKnown_ = false;
    bool takeOnlyWhole_ = false;
    bool beginAnew_ = false;
    bool giveUp_ = false;
    // Copy -> source file, for the user, and which image it is.
    QHash<QString, QString> sources_;
    QHash<QString, FeedSource> feedSources_;
    // The work folder took no copy in this feed (workFolderFailed).
    bool workFolderFailed_ = false;
    bool sourceFailureTold_ = false; // through sourceFailed
    std::atomic_bool wentThroughAll_{false};
    std::atomic_bool continued_{false};
    // Copies are numbered after this, so a later run never overwrites the
    // images of an earlier one in the same folder.
    int numberBase_ = 0;
    // The TIFF whose pages are being taken, page by page (or the file
    // decoded on intake, page -1): its entry, path, and the pages left.
    int pagesEntry_ = -1;
    QString pagesSource_;
    QList<QPair<int, QSize>> pagesLeft_;
    // The page being written; one at a time.
    std::shared_ptr<PageJob> pageJob_;
    QThreadPool pageThread_;
};

} // namespace pm
