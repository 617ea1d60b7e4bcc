#pragma once

#include "PellmorExport.h"
#include "result/ParseTypes.h"
#include "result/SurfaceStatus.h"

#include <QQueue>
#include <QSharedPointer>
#include <QString>
#include <QVector>

#include <atomic>

namespace pm {

// One scanned surface of a batch on its way from the feeder to the exam
// database.
struct PELLMOR_EXPORT SurfaceData
{
    enum State : int { Queued = 1, Parsed = 2, Stored = 3 };

    std::atomic_int state{Queued};
    QString localPath;    // absolute image path
    QString relativePath; // image path relative to the workspace root (stored as remote_path)
    QString examNumber;   // exam number given with a re-recognition request
    int paperId = 0;      // paper of a re-recognised stored surface; 0 or less when none
    QSharedPointer<ParseRequest> request;
    QSharedPointer<ParseOutcome> outcome;
    // Why the page image could not be read at all (its data damaged, a page
    // beyond the limits), for the user; empty when it was read or when it
    // was read but not recognised. Written before the parse completes.
    QString unreadable;
    // Papers whose submission storing this surface after a re-recognition
    // took back (see ResultHandlerBase::handleReparsed), for the caller to tell.
    QVector<WithdrawnPaper> withdrawn;
};

using SurfaceQueue = QQueue<QSharedPointer<SurfaceData>>;

} // namespace pm
