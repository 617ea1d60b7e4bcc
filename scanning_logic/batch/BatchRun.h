#pragma once

#include "PellmorExport.h"
#include "batch/FolderFeeder.h"
#include "batch/ImportRecord.h"

#include <QHash>
#include <QMap>
#include <QSet>
#include <QSharedPointer>
#include <QString>
#include <QStringList>

namespace pm {

class BatchEngine;
class ExamDao;

// What a batch folder remembers of the batch's run ("run.json" beside the
// batch's images): where the images came from, and whether the run ended
// by itself or was cut short because the program closed (or died) while it
// ran. The program reads it after a restart to tell the user that a batch
// is incomplete and how many images it did not read.
struct PELLMOR_EXPORT BatchRunRecord
{
    enum State { None, Running, Ended, Quit };
    State state = None;
    int feederType = 0;   // 1 folder, 2 scanner
    QString sourceFolder; // the folder a folder run read from
    // The images of the run are numbered above this in the batch folder
    // (those of earlier runs of the batch are not).
    int numberedAbove = 0;
    // How many images the run was given, when it is fed only a part of its
    // folder (the images an earlier run did not store); -1: the images a
    // feed of the whole folder delivers.
    int images = -1;
    // Once the run has ended: 1 when its feed went through everything it
    // was given (a folder feed through its whole folder), 0 when it ended
    // before (stopped, or by a failure), -1 when that is not known (a run
    // still going or killed, a feed that does not tell, a record of an
    // earlier version). Images that arrive in a folder after a run of it
    // went through it whole belong to no paper of that run.
    int fedWhole = -1;
};

PELLMOR_EXPORT bool writeBatchRun(const QString &batchDir, const BatchRunRecord &record);
// State None when the folder has no record or it cannot be read.
PELLMOR_EXPORT BatchRunRecord readBatchRun(const QString &batchDir);

// Which image of a fed folder each copy in a batch folder is
// ("sources.tsv" beside the copies): a line for every copy a folder feed
// handed to the batch, appended when the batch takes the copy in, so before
// it is recognised and stored. A later import of the folder tells by it the
// images stored already, whatever became of their copies (turned upright,
// re-encoded).
// False, with why, when the line cannot be written.
PELLMOR_EXPORT bool recordImageSource(const QString &batchDir, const QString &copyName, const FeedSource &source,
                                      QString *why = nullptr);
// The record's file in a batch folder.
PELLMOR_EXPORT QString imageSourcesFile(const QString &batchDir);
// The record of a batch folder by copy name (the last line of a name
// counts: the copy the batch took in last under it; a line that cannot be
// read is passed over); empty without one.
// What of it cannot be read (the file itself, a line cut short, a line
// whose fields are not what a line holds) goes into problems, a phrase each
// ("line 3 is cut short"), when given.
PELLMOR_EXPORT QHash<QString, FeedSource> readImageSources(const QString &batchDir, QStringList *problems = nullptr);

// The copies a batch folder holds as images of the batch: those it stores
// as surfaces (in any state), and those it keeps for a re-run. A copy an
// import's record says was taken that is neither (nor deleted on purpose
// since) was not stored (the program ended between the two), and a feed
// that goes on with the import takes its image again (ImportRecord::judge).
// Reads the exam database: not for the GUI thread. known is false when the
// database cannot tell, or the batch's list of kept images is there and
// cannot be read (unknownKept, when given, says why).
PELLMOR_EXPORT QSet<QString> copiesHeld(const QString &batchDir, int batchNo, const QSharedPointer<ExamDao> &dao,
                                        bool *known, QString *unknownKept = nullptr);

// The import a batch folder keeps, judged by what the batch holds
// (ImportRecord::judge): what it has taken and what is left, as every
// reader sees it (the feed that goes on with it, the window's question and
// foot, the day without windows). Null when the folder keeps no record;
// unknown (ImportRecord::isUnknown, problem says why, when given) when the
// record, or the list of the images the batch keeps, is there and cannot
// be read. Without a database (dao null) the copies recorded are taken for
// held. Reads the exam database and the batch folder: not for the GUI
// thread.
PELLMOR_EXPORT ImportRecord judgedImport(const QString &batchDir, int batchNo, const QSharedPointer<ExamDao> &dao,
                                         QString *problem = nullptr);

// A batch (not deleted) whose import's record, or whose list of kept
// images, is there and cannot be read: what it holds is not known, and an
// import that took it for a batch holding nothing would store its images
// again. Every reader stops at it and names it.
struct PELLMOR_EXPORT UnknownHeld
{
    int batchNo = 0;
    QString file;          // what cannot be read
    QString why;           // why ("not a plain file", "Permission denied", "it is empty")
    bool keptList = false; // the list of kept images, not the import's record
    // The folder the batch's run imported, as its run's record names it;
    // empty when that does not tell.
    QString folder;
};
// The unknown of a batch whose record (or judgement) reads as unknown.
PELLMOR_EXPORT UnknownHeld unknownHeldOf(int batchNo, const QString &batchDir, const ImportRecord &record);

// The exam's last import of a folder: the newest batch (not deleted) whose
// import record is of that folder, known by what it is however it is
// reached (ImportRecord::sameAs; one of a folder that cannot be read now,
// by the path it was begun at), with its record judged (judgedImport);
// batchNo 0 and a null record when no batch keeps one. The newest import
// begun at the same path whose folder is another one than the folder there
// now (replaced since, a link that leads elsewhere now), when it is newer
// than that, is given as other. root is the exam engine's root, where the
// batch folders are. Reads the exam database and the batch folders: not
// for the GUI thread. The batches whose record cannot be read (any of
// them may hold an import of the folder), and the one of the folder whose
// kept list cannot be, are given as unknown: while there is one, what the
// exam holds of the folder is not known.
struct PELLMOR_EXPORT FolderImport
{
    int batchNo = 0;
    QString batchDir;
    ImportRecord record;
    int otherBatchNo = 0;
    QString otherBatchDir;
    ImportRecord other;
    QList<UnknownHeld> unknown;
};
PELLMOR_EXPORT FolderImport lastImportOf(const QString &root, const QSharedPointer<ExamDao> &dao, const QString &folder);

// What the exam holds of a folder's images, as the records of its imports
// say, each judged by what its batch holds (judgedImport) — the one
// judgement the feed that goes on with an import, the window and the day
// without windows read. A batch deleted on purpose holds nothing; a copy
// taken in and never stored is not held; one stored and deleted on purpose
// since (its student dropped from the roster) is. Batches (not deleted)
// that keep no import record are listed apart: an earlier version's, whose
// images can only be known by their bytes.
struct PELLMOR_EXPORT TakenImage
{
    int batchNo = 0;
    QByteArray rel; // its path inside the folder, as bytes, as the import listed it
    int page = -1;  // of a TIFF; -1 for a file taken whole
    // What the image taken is known by (FeedSource): the SHA-256 of the
    // file's bytes as they were taken, or the key of a TIFF's page; empty
    // when the batch's record of its sources lost its line.
    QByteArray key;
    // What the entry of the import's record is pinned to (the file's bytes).
    FileBytes bytes;
};
// One image of a folder an import met and passed over with its reason (no
// image the decoders read, a page beyond the limits): an import of the
// same bytes passes it over again.
struct PELLMOR_EXPORT PassedImage
{
    QByteArray rel;
    int page = -1;
    QString reason;
    FileBytes bytes; // what the entry of the import's record is pinned to
};
struct PELLMOR_EXPORT FolderHeld
{
    QList<TakenImage> taken;
    QList<PassedImage> passed;
    QList<int> unrecorded; // batches without an import record, not deleted
    // Batches whose import's record cannot be read, and those of the folder
    // whose kept list cannot be: while there is one, what the exam holds of
    // the folder is not known.
    QList<UnknownHeld> unknown;
    // The records of the batches' sources that cannot be read in full
    // (record file -> what of it), whose images are known by the bytes
    // their import's record holds of them.
    QMap<QString, QStringList> sourceProblems;
};
// Reads the exam database and the batch folders: not for the GUI thread.
PELLMOR_EXPORT FolderHeld heldOfFolder(const QString &root, const QSharedPointer<ExamDao> &dao, const QString &folder);

// How many images an import has not taken yet, as a feed would take them
// now: a file it would pass over counts for nothing, a TIFF one for each
// page of it not taken, a folder not listed yet for the images under it, a
// file that cannot be read now for one. The folders whose images cannot be
// counted (they cannot be listed now) go into unknownFolders, as the user
// knows them, when given. Reads the files: not for the GUI thread.
PELLMOR_EXPORT int imagesLeftOf(const ImportRecord &record, QStringList *unknownFolders = nullptr);

// A run begins: written by the batch before its images arrive.
PELLMOR_EXPORT void beginBatchRun(BatchEngine &batch);
// The run has ended; a run marked as cut short by a quit stays so marked.
// Whether its feed went through everything it was given is kept with it.
// False when the record could not be written (a full disk).
PELLMOR_EXPORT bool endBatchRun(BatchEngine &batch);
// The program is closing while the batch runs: the run is marked as cut short
// before it is stopped.
PELLMOR_EXPORT void markBatchRunQuit(BatchEngine &batch);

// How the last run of a batch that is not running now ended, as the result
// page tells it. Reads the batch folder, the source folder and the exam
// database: not for the GUI thread.
struct PELLMOR_EXPORT BatchRunEnd
{
    // Stopped: the run ended before its import was done, stopped by the
    // user (why empty) or by a failure (why says it).
    enum Kind { Complete, CutByQuit, CutByKill, Stopped };
    Kind kind = Complete;
    QString why;
    int feederType = 0;
    // Images of the run that were not read: for a folder run the images a
    // feed of its folder delivers (files it passes over count for nothing,
    // a TIFF for each of its pages), or those it was given when it was fed
    // only a part of its folder, that the run did not take in; for a
    // scanner run the pages that arrived but were not taken in (sheets left
    // in the scanner are not known). Images the run kept for a re-run were
    // taken in. -1 when it cannot be told. A folder run whose import keeps
    // its record counts what the record has not taken yet (as the record
    // lists it when another folder is at its path now).
    int notRead = -1;
    // Folders of the import not read whose images cannot be counted (they
    // cannot be listed now, or another folder is at the import's path), as
    // the user knows them.
    QStringList foldersNotRead;
    // The path a folder run's import was begun at, when the import was cut
    // short and the folder there now is another one than the folder it
    // listed (moved away and another made in its place, a link that leads
    // elsewhere now): the batch cannot go on with the import from it.
    // Empty when the folder there is the one listed, and when nothing can
    // be read there now (moved away, a share not mounted).
    QString replacedFolder;
    // A folder run whose import's record (or list of kept images) is there
    // and cannot be read: what it took and what is left is not known
    // (notRead -1); batchNo 0 otherwise.
    UnknownHeld unknown;
};
PELLMOR_EXPORT BatchRunEnd batchRunEnd(BatchEngine &batch);
// What a batch engine knows of its last run in this process: whether it
// ran here, and the failure that ended it (BatchEngine::runStoppedBy). A
// run of this process is never taken for one a quit or a crash cut short,
// whatever its folder's record says (a record the disk took no more of).
struct PELLMOR_EXPORT BatchRunHere
{
    bool ran = false;
    QString stoppedBy;
};
PELLMOR_EXPORT BatchRunHere batchRunHere(BatchEngine &batch);
// The same from the batch's folder, number and exam database (held by the
// caller), for a batch known not to run: what a worker thread is given.
PELLMOR_EXPORT BatchRunEnd batchRunEnd(const QString &batchDir, int batchNo, const QSharedPointer<ExamDao> &dao,
                                       const BatchRunHere &here = BatchRunHere());

// The batches of an exam (not deleted) whose folders keep images a run took
// in but could not recognise (see BatchEngine::keptImages); root is the
// exam engine's root, where the batch folders are. Reads the exam database
// and the folders: not for the GUI thread.
PELLMOR_EXPORT QSet<int> batchesKeepingImages(const QString &root, const QSharedPointer<ExamDao> &dao);

} // namespace pm
