#pragma once

#include "PellmorExport.h"

#include <QByteArray>
#include <QHash>
#include <QMap>
#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVector>

#include "batch/FolderTree.h"

#include <functional>

class QJsonObject;

namespace pm {

struct FeedSource;

// What one import of a folder set out to take, and what became of each
// entry: the record is written into the batch folder ("import.jsonl") as
// the import begins, with every entry the folder tree lists in feeding
// order, and each entry's fate is added as it is met: taken into the batch
// (its copy named), passed over with its reason, or had before (stored by
// an earlier import of the folder). An entry with none is not taken yet.
// A folder that could not be listed is an entry of its own until it is.
//
// Whether an import is done (every entry taken or passed over) and where
// it goes on (its first entry not taken) is read from this record alone,
// by the feed that continues it, by the day without windows and by the
// window: an import cut short (the program killed or closed, stopped, a
// file or folder it could not read, a full disk) goes on at that entry
// and never past it, in its own batch.
//
// What the import has taken is judged by what its batch holds (judge): a
// copy taken in and never stored (the program ended first, the disk was
// full) is not taken, and its image is taken again; one stored and deleted
// on purpose since (a student dropped from the roster) stays taken. Every
// reader judges it so, from the same record and the same batch. A line
// names one image: a copy name is the copy of the image its last line
// took it for, never of an image an earlier line named it for.
//
// An entry the import finds damaged when it takes it (its decoder reports
// damaged data) was not whole when it was listed, whatever its bytes
// seemed then: it is pinned to nothing again (noteDamaged), and the file
// under its name is taken once it is whole.
//
// An import goes on only in the folder it listed, known by the files it
// holds, however it is reached (a link, a share or a disk mounted anew with
// another device number), and only with the files it listed, each known by
// all its bytes, never by its name, its inode or a part of it: a file put
// in the place of a listed one (another scan of the stack written under the
// same names, in place or anew) is not taken into its batch.
//
// The record is appended to line by line (one JSON object a line); a line
// cut short by a crash or a full disk is passed over when it is read.
class PELLMOR_EXPORT ImportRecord
{
public:
    // GivenUp: passed over because the user gave it up (it could not be had
    // as listed); an import of the folder later passes the same file over
    // too, as given up.
    enum Fate { NotTaken = 0, Taken, Passed, HadBefore, GivenUp };
    struct Outcome
    {
        Fate fate = NotTaken;
        QString text; // the copy (Taken), the reason (Passed, GivenUp), the batch (HadBefore)
    };
    struct Folder
    {
        int id = 0;
        int parent = -1;
        QVector<int> key; // the parent's key and its place among its siblings
        QByteArray rel;   // path inside the tree, as bytes ("" for the root)
        QString why;      // why it could not be listed; empty once it was
        QString givenUp;  // why the import went on without it (the user gave it up)
    };
    struct Entry
    {
        int id = 0;
        int folder = 0;
        int index = 0;
        QByteArray rawName;
        bool dangling = false;
        quint64 device = 0;
        quint64 inode = 0;
        qint64 size = -1;
        qint64 mtimeNs = 0;
        // What its bytes were when it was listed, or when the import took
        // it; not known of one listed before it was whole (being written,
        // cut short, damaged), until it is taken.
        FileBytes bytes;
        // An earlier version knew it by the SHA-256 of its first 16 KiB.
        QByteArray oldHead;
        // Whether the entry is pinned to the bytes of one file.
        bool pinned() const { return bytes.known() || !oldHead.isEmpty(); }
        // What its file held when the user gave it up while it was not
        // whole (being written, cut short, damaged): the file given up is
        // that one, by those bytes, and no other (isGivenUp). Not known of
        // one given up for another cause.
        FileBytes givenUpBytes;
        // Pages of a file taken page by page (a TIFF), once its header was
        // read; 0 while not known.
        int pages = 0;
        // Came into the folder while the import ran, after it was listed:
        // taken only whole (see noteCameIn).
        bool cameIn = false;
        QMap<int, Outcome> outcomes; // page (-1: the whole file) -> fate
        bool complete() const;
        // Whether the page (or the whole file, -1) has a fate.
        bool has(int page) const { return outcomes.contains(page); }
    };
    // One step of the import: a file entry, or a folder not listed yet.
    struct Step
    {
        int entry = -1;
        int folder = -1;
    };

    // The record's file in a batch folder.
    static QString fileIn(const QString &batchDir);
    // The record of a batch folder: the record, none (null: nothing is
    // there), or unknown (null too, and isUnknown: a record is there that
    // cannot be read: not a plain file, beyond any record's size, not
    // readable to this user, empty, or not a record of ours; problem says
    // why, when given). What a batch whose record is unknown took is not
    // known: never taken for a batch that took nothing.
    static ImportRecord read(const QString &batchDir, QString *problem = nullptr);
    // Begins the record of an import of the tree into the batch folder,
    // written whole or not at all: every entry with the fate its listing
    // gives (passed over), those had before (path inside the tree ->
    // pages, -1 for a whole file) and those an earlier import gave up
    // (path inside the tree -> why). A record the folder held is kept aside
    // under another name. False, with why, when it cannot be written.
    static bool begin(const QString &batchDir, const FolderTree &tree, const QHash<QByteArray, QSet<int>> &hadBefore,
                      ImportRecord *out, QString *why, const QHash<QByteArray, QString> &givenUp = {});

    // Fates added as they are met; each is one line appended to the record
    // of the batch folder (false, with why, when it cannot be written).
    // Any thread; lines of two threads never mix.
    static bool appendTaken(const QString &batchDir, int entry, int page, const QString &copy, QString *why = nullptr);
    bool notePassed(const QString &batchDir, int entry, int page, const QString &reason, QString *why = nullptr);
    // The user gave the entry up (the whole file): passed over with reason.
    // notWhole: what the file held then, when it was given up because it
    // was not whole (read, not whole); otherwise nothing.
    bool noteGivenUp(const QString &batchDir, int entry, const QString &reason, QString *why = nullptr,
                     const FileBytes &notWhole = FileBytes());
    bool notePages(const QString &batchDir, int entry, int pages, QString *why = nullptr);
    // The page (-1: the whole file) was stored by an earlier import.
    bool noteHad(const QString &batchDir, int entry, int page, QString *why = nullptr);
    // The entry is known by another name now (renamed in its folder).
    bool noteMoved(const QString &batchDir, int entry, const QByteArray &rawName, QString *why = nullptr);
    // A folder that could not be listed when the record began is listed now:
    // its part of the tree is added.
    bool noteListed(const QString &batchDir, int folder, const FolderTree &tree, int treeFolder,
                    QString *why = nullptr);
    // What came into the folder while the import ran, as the tree listed
    // again shows it: its files and folders the record does not list (none
    // under a folder given up) are added, each folder's after the entries
    // it lists, in the order the tree lists them, so that the import takes
    // them after what it listed, in the folder's order among themselves.
    // Their entries are pinned to the bytes the tree read of them, when it
    // read them whole. Written in one append; added says how many entries
    // and folders were added (0: nothing new), when given.
    bool noteCameIn(const QString &batchDir, const FolderTree &tree, int *added = nullptr, QString *why = nullptr);
    // What noteCameIn would add of the tree: its folders and files (indexes
    // into the tree's) that the record does not list.
    struct CameIn
    {
        QVector<int> folders;
        QVector<int> files;
        bool isEmpty() const { return folders.isEmpty() && files.isEmpty(); }
    };
    CameIn cameInFrom(const FolderTree &tree) const;
    // The user gave up a folder that cannot be listed: the import goes on
    // without it.
    bool noteFolderGivenUp(const QString &batchDir, int folder, const QString &reason, QString *why = nullptr);
    // Why the import stopped before it was done, and at which entry (or
    // folder); told again after a restart, until a feed of the import
    // begins again (noteFeed).
    bool noteStop(const QString &batchDir, const QString &reason, QString *why = nullptr);
    static bool appendStop(const QString &batchDir, const QString &reason, QString *why = nullptr);
    // A feed goes on with the import: what stopped an earlier feed is past.
    bool noteFeed(const QString &batchDir, QString *why = nullptr);
    // Copies of the batch, stored and deleted on purpose since (their
    // student dropped from the roster): taken all the same, never to be
    // taken again. Any thread.
    static bool appendGone(const QString &batchDir, const QStringList &copies, QString *why = nullptr);

    // No record to read: none, or one that cannot be read (isUnknown).
    bool isNull() const { return m_folder.isEmpty(); }
    // A record is there that cannot be read: the file that cannot be (the
    // record, or what it is judged by: the batch's list of kept images),
    // and why ("not a plain file", "Permission denied", "it is empty").
    bool isUnknown() const { return !m_unknown.isEmpty(); }
    QString unknownFile() const { return m_unknownFile; }
    QString unknownWhy() const { return m_unknown; }
    // An unknown record: file cannot be read, for why.
    static ImportRecord unknownAt(const QString &file, const QString &why);
    // The folder imported, as it was given, and its real path then.
    QString folder() const { return m_folder; }
    // Whether the folder at path is the one this record imports, by what it
    // is, however it is reached: Same, Other (another folder is there now:
    // replaced, a link that leads elsewhere now), or Unknown (nothing can
    // be read there now). A folder is known by the files it holds, not by
    // its device number: the folder the import began in (its device and
    // inode) is this one, and so is any other that holds one of the files
    // listed at least, by all its bytes (a share or a disk mounted anew,
    // the folder written again), whatever became of the others (a sheet
    // rewritten is another file in it, stopped at when its turn comes). A
    // folder that holds none of them is another. A record of an earlier
    // version, which kept no identity of its folder, is judged by the
    // folder's real path.
    enum Sameness { Same, Other, Unknown };
    Sameness sameAs(const QString &path) const;
    // Whether the import was begun with the folder given by this path (as
    // it was spelled, or by its real path then).
    bool madeAt(const QString &path) const;
    // Whether the folder at path is the one this record imports (Same).
    bool isOf(const QString &path) const { return sameAs(path) == Same; }
    // Whether a file whose bytes are now `now` is the file the entry listed,
    // known by all its bytes and by nothing else (FileBytes::heldBy): the
    // same bytes, written anew or not (copied back, a share mounted anew),
    // or a TIFF with pages appended; a file rewritten, grown, shrunk or of
    // other bytes is another. An entry listed before it was whole (a sheet
    // being written, cut short or damaged) is pinned to nothing until the
    // import takes it: any file under its name is it once whole. A file
    // whose bytes cannot be read now is not known to be it.
    bool holds(const Entry &e, const FileBytes &now) const;
    // The same for the file at path (read whole).
    bool holdsFileAt(const Entry &e, const QString &path) const;
    // Whether the user gave the entry up and a file whose bytes are now
    // `now` is the very file given up: given up while it was not whole, the
    // file that held those bytes then (whole later, or written otherwise,
    // it is a file not seen before); given up for another cause (gone,
    // replaced, unreadable), the file the entry listed (holds); a link
    // that led nowhere when listed, while nothing can be read there still.
    // An entry listed before it was whole and given up for another cause is
    // pinned to nothing: no file is it.
    bool isGivenUp(const Entry &e, const FileBytes &now) const;
    // The import took an entry that was pinned to nothing: it is pinned to
    // the bytes it was taken with.
    bool notePinned(const QString &batchDir, int entry, const FileBytes &bytes, QString *why = nullptr);
    // The bytes the entry is pinned to are damaged (its decoder said so
    // when the import came to take it): it was not whole, and is pinned to
    // nothing again.
    bool noteDamaged(const QString &batchDir, int entry, QString *why = nullptr);

    const QVector<Folder> &folders() const { return m_folders; }
    const QVector<Entry> &entries() const { return m_entries; }
    Entry &entry(int id) { return m_entries[id]; }
    const Entry &entry(int id) const { return m_entries.at(id); }
    // Judges what the import has taken by what its batch holds: the
    // copies it stores as surfaces (in any state) or keeps for a re-run
    // (held; null when that cannot be known, and every copy recorded is
    // taken for held). A copy taken whose line never reached the record (a
    // full disk) is known by the batch's record of its copies' sources
    // (sources, copy -> which image of the folder) when the batch holds it;
    // a copy taken and neither held nor gone on purpose (appendGone) was
    // never stored: its image is not taken, and is taken again.
    void judge(const QSet<QString> *held, const QHash<QString, FeedSource> &sources);
    // Marks a page as fed in this run (it is recorded as taken by the
    // batch that takes it in).
    void markFed(int entry, int page);
    // Whether the page (or the whole file, -1) has a fate or was fed in
    // this run.
    bool hasOrFed(int entry, int page) const;

    // The steps in feeding order: folders breadth first, each folder's
    // entries in their order; a folder not listed is one step.
    QVector<Step> order() const;
    bool stepDone(const Step &step) const;
    // Every entry taken, passed over or had before.
    bool done() const;
    // The entries (and folders not listed) that are not done, as the user
    // knows them, in feeding order: files, pages of a TIFF ("…（第 2 页）"
    // is not known before its header is read: the file), folders.
    QStringList notTaken() const;
    // How many images are not taken yet (a file counts once, a TIFF with
    // its pages known for each page not taken).
    int notTakenCount() const;
    // The last reason recorded for a stop; empty when none.
    QString stoppedBy() const { return m_stoppedBy; }
    // The copies the import took into the batch (their file names).
    QStringList takenCopies() const;
    // Every copy name a line of the record gives an image (taken, gone),
    // whatever the batch holds of it now: no copy of another image may be
    // given one of them while the record names it.
    const QSet<QString> &namedCopies() const { return m_named; }
    // Whether a copy was stored and deleted on purpose since (appendGone).
    bool isGone(const QString &copy) const { return m_gone.contains(copy); }
    QStringList goneCopies() const { return m_gone.values(); }
    // The user gives up what the import has not taken (its folder is not
    // there any more, or another is in its place): every entry not taken
    // is passed over with the reason, every folder not listed given up,
    // and the import is done. False, with why, when the record takes no
    // line.
    bool giveUpRest(const QString &batchDir, const QString &reason, QString *why = nullptr);
    // The name an image of the folder is recorded by in the batch's record
    // of its copies' sources: its path inside the tree, as the user knows it.
    static QString nameOf(const QByteArray &rel);

    // The path inside the tree of an entry or folder, as bytes, and as the
    // user knows it (under the folder).
    QByteArray relOf(const Entry &e) const;
    QString shownOf(const Entry &e) const;
    QString shownOfFolder(const Folder &f) const;
    // The entry whose path inside the tree is rel; -1 when none.
    int entryAt(const QByteArray &rel) const;

private:
    void apply(const QJsonObject &line);
    static bool append(const QString &batchDir, const QJsonObject &line, QString *why);
    static bool appendBytes(const QString &batchDir, QByteArray bytes, QString *why);
    // A file of a listing taken into the record: its line added to bytes,
    // and its fate to fates when the listing passed it over.
    void addListed(Entry e, const FolderTree::File &file, QByteArray &bytes, QByteArray &fates);

    QString m_folder;
    QByteArray m_real;
    // Why the record that is there cannot be read, and the file; empty
    // when it was read or none is there.
    QString m_unknown;
    QString m_unknownFile;
    // What the folder was when the import began; 0 when not known (a record
    // of an earlier version).
    quint64 m_rootDevice = 0;
    quint64 m_rootInode = 0;
    QSet<QString> m_gone;
    QSet<QString> m_named;
    // Which image (entry, page) the last line naming a copy took it for.
    QHash<QString, QPair<int, int>> m_takenBy;
    QVector<Folder> m_folders;
    QVector<Entry> m_entries;
    QHash<QByteArray, int> m_byRel;
    QString m_stoppedBy;
    // Pages fed in this run (entry -> pages), not yet recorded as taken.
    QHash<int, QSet<int>> m_fed;
};

} // namespace pm
