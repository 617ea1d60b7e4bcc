#pragma once

#include <QSharedPointer>
#include <QString>
#include <QStringList>

class QWidget;

namespace pm {
class BatchEngine;
class ExamEngine;
struct UnknownHeld;
} // namespace pm

// The batch an import of a folder into an exam subject goes on in. An
// import of the same folder into the same subject that was cut short (the
// program closed or killed, stopped, a file or folder it could not read, a
// full disk) is not begun again in a new batch, where every image it took
// would be stored twice and every paper of it would be a duplicate: the
// user is told, and the import goes on in its own batch at the first image
// it did not take, as its record says. An import cut short that was begun
// at the same path in a folder that is not the one there now (the folder
// moved away and another made in its place, a link that leads elsewhere
// now) cannot go on from this folder: the user is told so and what to do,
// and imports this folder as a new batch only when he says so. A batch
// whose import record (or list of kept images) cannot be read may hold
// an import of the folder, cut short or not: the user is told which file
// cannot be read and what to do, and nothing is imported.
struct ImportContinuation
{
    // The batch to go on in; empty when the import begins anew.
    QSharedPointer<pm::BatchEngine> batch;
    // The user chose not to import now.
    bool cancelled = false;
};

// Looks for such an import (its record is read off this thread, the window
// kept responsive meanwhile) and asks the user over window to go on with it,
// or, for one begun in another folder at this path, whether to import this
// folder as a new batch.
ImportContinuation continueCutShortImport(QWidget *window, const QSharedPointer<pm::ExamEngine> &exam,
                                          const QString &folder);

// The question asked before an import goes on in batch batchNo: how many
// images it has not taken (-1: not known), the first of them, and the
// folders it has not read whose images cannot be counted now.
QString continueImportQuestion(int batchNo, int imagesLeft, const QString &first,
                               const QStringList &foldersLeft = QStringList());

// The question asked before a folder is imported at whose path an import
// into batch batchNo was begun and cut short, in a folder that is not the
// one there now: that import cannot go on from it.
QString otherFolderQuestion(int batchNo, const QString &folder);

// What a batch whose import record (or list of kept images) cannot be read
// leaves unknown, naming the file and why; told where an import of a folder
// is refused for it, and on the batch's result page.
QString unknownHeldText(const pm::UnknownHeld &unknown);
// The box that refuses an import of folder for such batches: each named,
// and what to do.
QString unknownHeldRefusal(const QList<pm::UnknownHeld> &unknown, const QString &folder);
