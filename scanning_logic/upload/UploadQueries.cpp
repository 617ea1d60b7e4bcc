#include "upload/UploadQueries.h"

#include "db/ExamDao.h"
#include "DQGlobalVariableMgr.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace pm::upload {

namespace {

bool run(QSqlQuery &q, const QString &sql, const QVariantList &binds)
{
    if (!q.prepare(sql)) {
        qCritical().noquote() << q.lastError().text();
        return false;
    }
    for (int i = 0; i < binds.size(); ++i)
        q.bindValue(i, binds.at(i));
    if (!q.exec()) {
        qCritical().noquote() << q.lastError().text();
        return false;
    }
    return true;
}

} // namespace

bool findNextImage(const QSqlDatabase &db, int commitId, std::unique_ptr<STUDENT_SURFACE> &surface)
{
    QSqlQuery q(db);
    if (!run(q,
             QStringLiteral("select surface_id,remote_path from student_surface where commit_id=? and "
                            "image_upload_status=0 and (surface_status&?)=0 and (surface_status&?)!=0 "
                            "order by surface_id limit 1"),
             {commitId, ExamDao::kNotUploadedMask, ExamDao::kCommitted}))
        return false;
    if (q.next()) {
        surface = std::make_unique<STUDENT_SURFACE>();
        surface->surface_id = q.value(0).toInt();
        surface->remote_path = q.value(1).toString();
    }
    return true;
}

bool findNextPaper(const QSqlDatabase &db, int commitId, std::unique_ptr<STUDENT_SURFACE> &surface)
{
    QSqlQuery q(db);
    if (!run(q,
             // The papers not to send now are listed once (not looked up
             // again for every candidate row): those still waiting for an
             // image, and those with a page that is not marked submitted
             // under this commit (what the user submitted is what is sent).
             QStringLiteral("select paper_id,student_id from student_surface where commit_id=? and "
                            "(surface_status&?)=0 and (surface_status&?)!=0 and paper_upload_status=0 and "
                            "image_upload_status=2 and paper_id not in (select paper_id from student_surface where "
                            "(surface_status&?)=0 and paper_id is not null and (image_upload_status!=2 or "
                            "(surface_status&?)=0 or ifnull(commit_id,0)!=?)) order by paper_id limit 1"),
             {commitId, ExamDao::kNotUploadedMask, ExamDao::kCommitted, ExamDao::kNotUploadedMask,
              ExamDao::kCommitted, commitId}))
        return false;
    if (q.next()) {
        surface = std::make_unique<STUDENT_SURFACE>();
        surface->paper_id = q.value(0).toInt();
        surface->student_id = q.value(1).toString();
    }
    return true;
}

bool findPaperSurfaces(const QSqlDatabase &db, int paperId, std::vector<STUDENT_SURFACE> &surfaces)
{
    QSqlQuery q(db);
    if (!run(q,
             QStringLiteral("select surface_id,surface_result,surface_status,student_id,schema_version,"
                            "student_match_type,remote_path from student_surface where paper_id=? order by surface_id"),
             {paperId}))
        return false;
    while (q.next()) {
        STUDENT_SURFACE s;
        s.surface_id = q.value(0).toInt();
        s.surface_result = q.value(1).toString();
        s.surface_status = q.value(2).toInt();
        s.student_id = q.value(3).toString();
        s.schema_version = q.value(4).toString();
        s.student_match_type = q.value(5).toInt();
        s.remote_path = q.value(6).toString();
        surfaces.push_back(s);
    }
    return true;
}

namespace {

bool findPapersIn(const QSqlDatabase &db, int commitId, const QString &states, std::vector<PaperInFlight> &papers)
{
    // The submissions taken back are kept in a table made with its first
    // row: without it, no page was submitted before.
    QSqlQuery tables(db);
    if (!run(tables, QStringLiteral("select count(0) from sqlite_master where type='table' and name=?"),
             {ExamDao::submissionTableName()}) ||
        !tables.next())
        return false;
    const QString before = tables.value(0).toInt() > 0
                               ? QStringLiteral("exists (select 1 from %1 sub where sub.surface_id=ss.surface_id)")
                                     .arg(ExamDao::submissionTableName())
                               : QStringLiteral("0");
    QSqlQuery q(db);
    if (!run(q,
             QStringLiteral("select ss.paper_id, ss.student_id, ifnull(st.norvelID,''), ss.remote_path, "
                            "ss.paper_upload_status, %2 from student_surface ss "
                            "left join student st on st.examineeID=ss.student_id where ss.commit_id=? and "
                            "ss.paper_upload_status in (%1) and (ss.surface_status&?)=0 and (ss.surface_status&?)!=0 and "
                            "ss.paper_id is not null order by ss.paper_id, ss.surface_id")
                 .arg(states, before),
             {commitId, ExamDao::kNotUploadedMask, ExamDao::kCommitted}))
        return false;
    while (q.next()) {
        const int paperId = q.value(0).toInt();
        if (papers.empty() || papers.back().paperId != paperId) {
            PaperInFlight paper;
            paper.paperId = paperId;
            paper.examineeID = q.value(1).toString();
            paper.norvelID = q.value(2).toString();
            papers.push_back(paper);
        }
        PaperInFlight &paper = papers.back();
        paper.remotePaths << q.value(3).toString();
        // A paper's surfaces share its state; one refused is enough to
        // know that the server did not take what was sent.
        paper.refused = paper.refused || q.value(4).toInt() == 3;
        paper.submittedBefore = paper.submittedBefore || q.value(5).toInt() != 0;
    }
    return true;
}

} // namespace

bool findPapersPosted(const QSqlDatabase &db, int commitId, std::vector<PaperInFlight> &papers)
{
    return findPapersIn(db, commitId, QStringLiteral("1,3"), papers);
}

bool resetPaperStatesButSent(const QSqlDatabase &db, int commitId)
{
    QSqlQuery q(db);
    return run(q,
               QStringLiteral("update student_surface set paper_upload_status=0 where commit_id=? and "
                              "paper_upload_status not in (1,2,3)"),
               {commitId});
}

bool recordAccepted(ExamDao &dao, const QSqlDatabase &db, int commitId, int paperId, const QString &examineeID,
                    int fromStatus)
{
    QString loginId;
    DQGlobalVariableMgr::GetInstance()->GetLoginNorVelID(loginId);
    const bool student = dao.updateStudentUploadStatusByExamineeID(db, examineeID, loginId, 1);
    return dao.updatePaperUploadStatus(db, commitId, paperId, fromStatus, 2) && student;
}

namespace {

// A path relative to the root, cleaned and with '/' separators; empty when it
// names the root itself or climbs out of it.
QString insideRoot(const QString &relative)
{
    const QString clean = QDir::cleanPath(QDir::fromNativeSeparators(relative));
    if (clean.isEmpty() || clean == QLatin1String(".") || clean == QLatin1String("..") ||
        clean.startsWith(QLatin1String("../")) || !QDir::isRelativePath(clean))
        return QString();
    return clean;
}

// The path relative to the root when it lies under it; empty otherwise.
QString underRoot(const QString &root, const QString &path)
{
    if (root.isEmpty() || path.isEmpty())
        return QString();
    return insideRoot(QDir(root).relativeFilePath(path));
}

// The path with every link of its folder followed (the file itself need not
// exist); empty while that folder does not exist.
QString realPathOf(const QString &path)
{
    const QFileInfo info(path);
    const QString folder = QFileInfo(info.path()).canonicalFilePath();
    return folder.isEmpty() ? QString() : folder + QLatin1Char('/') + info.fileName();
}

} // namespace

QString workspaceRelativePath(const QString &root, const QString &path, const QStringList &folders)
{
    if (path.isEmpty())
        return QString();
    const QString clean = QDir::cleanPath(QDir::fromNativeSeparators(path));
    if (QDir::isRelativePath(clean))
        return insideRoot(clean);
    const QString cleanRoot = root.isEmpty() ? QString() : QDir::cleanPath(QDir::fromNativeSeparators(root));
    QString relative = underRoot(cleanRoot, clean);
    if (!relative.isEmpty())
        return relative;
    // Written under another spelling of the root: the folder the image is
    // known to lie in is found by its segments. Its last place counts, since
    // what follows it is ours (a surface's sub-folders), while the old root
    // may be called anything.
    for (const QString &folder : folders) {
        const QString inner = insideRoot(folder);
        if (inner.isEmpty())
            continue;
        const QString needle = QLatin1Char('/') + inner + QLatin1Char('/');
        const int at = clean.lastIndexOf(needle);
        if (at < 0)
            continue;
        relative = insideRoot(inner + QLatin1Char('/') + clean.mid(at + needle.size()));
        if (!relative.isEmpty())
            return relative;
    }
    const QString realRoot = cleanRoot.isEmpty() ? QString() : QFileInfo(cleanRoot).canonicalFilePath();
    return realRoot.isEmpty() ? QString() : underRoot(realRoot, realPathOf(clean));
}

QString objectNameIn(const QString &root, const QString &path, const QStringList &folders)
{
    if (path.isEmpty())
        return QString();
    QString relative = workspaceRelativePath(root, path, folders);
    if (relative.isEmpty()) {
        // No name is better than one that points out of the exam's objects
        // (or at another image): the image is not named.
        qWarning().noquote() << QStringLiteral("an image outside the workspace %1 has no object name: %2").arg(root, path);
        return QString();
    }
    if (relative.endsWith(QLatin1String(".norvel.png")))
        relative.chop(11);
    return QStringLiteral("exam/") + relative;
}

QStringList imageFoldersOf(const QStringList &remotePaths)
{
    QStringList folders;
    for (const QString &remote : remotePaths) {
        const QString relative = insideRoot(remote);
        const int slash = relative.lastIndexOf(QLatin1Char('/'));
        if (slash > 0 && !folders.contains(relative.left(slash)))
            folders << relative.left(slash);
    }
    return folders;
}

} // namespace pm::upload
