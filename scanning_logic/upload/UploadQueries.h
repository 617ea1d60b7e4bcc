#pragma once

#include "PellmorExport.h"
#include "db/DbRecords.h"

#include <QSqlDatabase>
#include <QStringList>

#include <memory>
#include <vector>

namespace pm {
class ExamDao;
}

namespace pm::upload {

// Queries of the upload engine on an exam database connection (taken from a
// DBHelper on the exam's DAO). Surfaces that are deleted or blank (status
// bits 0x102) take no part in uploads: their images are not sent and they do
// not hold their paper back. Only what is marked submitted (PAPER_COMMIT) is
// sent: a page that keeps the commit id of a submission taken back is not.
// Failures are logged and return false.

// The next surface of the commit marked submitted whose image waits
// (image_upload_status 0), lowest surface_id first; surface_id and
// remote_path filled. None: surface stays empty.
bool findNextImage(const QSqlDatabase &db, int commitId, std::unique_ptr<STUDENT_SURFACE> &surface);

// A paper of the commit that waits for its result (paper_upload_status 0),
// all of whose uploadable surfaces are marked submitted under this commit
// and have their image stored (2); paper_id and student_id filled.
bool findNextPaper(const QSqlDatabase &db, int commitId, std::unique_ptr<STUDENT_SURFACE> &surface);

// Every surface of the paper in surface_id order, with surface_result,
// surface_status, student_id, schema_version, student_match_type and
// remote_path.
bool findPaperSurfaces(const QSqlDatabase &db, int paperId, std::vector<STUDENT_SURFACE> &surfaces);

// A paper of the commit whose result was sent and not settled with the
// server: its student and the remote paths of its uploadable surfaces.
struct PaperInFlight
{
    int paperId = 0;
    QString examineeID;
    QString norvelID; // the student's platform id (empty when the student is not in the roster)
    QStringList remotePaths;
    // The server answered its post, and did not take it (3): it does not
    // hold this result.
    bool refused = false;
    // A page of it was submitted before, in a submission taken back since
    // (a surface_submission row): a result of that submission may have put
    // the same images on the platform for the student.
    bool submittedBefore = false;
};
// The papers whose post was sent and not taken by the server: on its way,
// or no answer came in time (1: the server may hold the result), or refused
// (3: it does not).
bool findPapersPosted(const QSqlDatabase &db, int commitId, std::vector<PaperInFlight> &papers);

// Every paper upload state of the commit other than uploaded (2) and sent
// (1 on its way, 3 refused) goes back to waiting (0).
bool resetPaperStatesButSent(const QSqlDatabase &db, int commitId);

// Records that the platform took the paper's result (its surfaces of the
// commit in upload state fromStatus become 2) and that its student's result
// was uploaded by this login.
bool recordAccepted(ExamDao &dao, const QSqlDatabase &db, int commitId, int paperId, const QString &examineeID,
                    int fromStatus);

// Where an image of the workspace lies, as a path relative to the workspace
// root ('/' separators, cleaned); empty for an empty path and for one that
// lies outside the workspace (never a path that climbs out with "..").
//
// The absolute paths a workspace stores (in a surface's result JSON, say)
// keep the spelling of the start that wrote them: the root through a link,
// its real path, or a folder since moved, renamed or mounted elsewhere, where
// they no longer exist at all. A path is placed by the first of:
// - a relative path is taken as relative to the root;
// - a path under the root as spelled now;
// - a path that holds one of `folders` (folders relative to the root that the
//   image is known to lie in, such as its batch folder) as whole segments:
//   the part from that folder on, whatever the root was called then;
// - a path that, links followed, lies under the root, links followed (only
//   while its folder exists).
PELLMOR_EXPORT QString workspaceRelativePath(const QString &root, const QString &path, const QStringList &folders = {});

// The object name of a page image of the workspace: "exam/" and its path
// relative to the root (workspaceRelativePath), without a trailing
// ".norvel.png"; empty for an empty path and for a path outside the
// workspace (which is logged). An image's upload and every result that names
// it take their names from here.
PELLMOR_EXPORT QString objectNameIn(const QString &root, const QString &path, const QStringList &folders = {});

// The folders (relative to the workspace root, '/' separators) that hold the
// images of surfaces stored under these relative paths (remote_path): the
// batch folder of each, where its clipped images lie too. Each once.
PELLMOR_EXPORT QStringList imageFoldersOf(const QStringList &remotePaths);

} // namespace pm::upload
