#pragma once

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
// surface_status, student_id, schema_version and student_match_type.
bool findPaperSurfaces(const QSqlDatabase &db, int paperId, std::vector<STUDENT_SURFACE> &surfaces);

// A paper of the commit whose result was being posted when the program
// ended (paper_upload_status 1): its student and the remote paths of its
// uploadable surfaces.
struct PaperInFlight
{
    int paperId = 0;
    QString examineeID;
    QString norvelID; // the student's platform id (empty when the student is not in the roster)
    QStringList remotePaths;
};
bool findPapersInFlight(const QSqlDatabase &db, int commitId, std::vector<PaperInFlight> &papers);
// The same for the papers whose post may have reached the server: on its
// way (1), or sent without the server's acceptance (3: refused, or no
// answer at all).
bool findPapersPosted(const QSqlDatabase &db, int commitId, std::vector<PaperInFlight> &papers);

// Every paper upload state of the commit other than uploaded (2) and in
// flight (1) goes back to waiting (0).
bool resetPaperStatesButInFlight(const QSqlDatabase &db, int commitId);

// Records that the platform took the paper's result (its surfaces of the
// commit in upload state fromStatus become 2) and that its student's result
// was uploaded by this login.
bool recordAccepted(ExamDao &dao, const QSqlDatabase &db, int commitId, int paperId, const QString &examineeID,
                    int fromStatus);

// The object name of a page image under the workspace root: "exam/" and its
// path relative to the root ('/' separators), without a trailing
// ".norvel.png"; empty for an empty path.
QString objectNameIn(const QString &root, QString path);

} // namespace pm::upload
