/*
 * Runs the SQL of an exam database: batches, students, their surfaces with result rows, and
 * submissions that were taken back. Writes go through runWrite, runDirect or runBatch; reads copy
 * rows into the records of DbRecords.h, often only a few members of them. Much of the logic is bit
 * tests on surface_status whose masks are bound as values, so the order of the binds matters as
 * much as the SQL text. The condition for dropped students is built in one place and shared by
 * counting, finding and deleting. No transaction is begun here; steps that belong together need
 * the caller's.
 */
#include "db/ExamDao.h"

#include "db/SqlOps.h"

#include <QSqlRecord>

#include <algorithm>

namespace pm {

using sql::prepareExec;

namespace {

// The select list for readKeyMembers, which reads these columns by name. A member added there
// needs its column here too, or it comes out as 0 or empty.
const QString kKeyColumns = QStringLiteral("batch_no,surface_status,paper_id,student_id,surface_id,surface_num,"
                                           "batch_sheet_no,commit_id,paper_upload_status");

// Every id the roster holds of its students, whichever of them each
// student's id type makes his examinee id.
const QString kAnyStudentId = QStringLiteral(
    "select examineeID from student where examineeID is not null union select examCode from student where "
    "examCode is not null union select userCode from student where userCode is not null union select norvelID "
    "from student where norvelID is not null");

// Selects the surfaces that droppedStudentCondition matches. The text holds one placeholder, so
// each statement built from it has to bind kStudentMask there.
QString deletedStudentSelection()
{
    return QStringLiteral("select ss.surface_id from student_surface ss where ") + ExamDao::droppedStudentCondition();
}

// Builds a view of student_surface with an extra text column, name_status, that spells out the set
// bits of surface_status. Each table entry becomes a CASE giving a comma and the name, or an empty
// string, and the pieces are joined in table order. A status of 0x11 has bits 0 and 4 set and
// gives ",MARKED,CONFIRMED"; a status without listed bits gives an empty string.
QString viewStatement()
{
    // Bits 8 to 11 have no entry and so leave no trace in name_status. The names end up in the
    // text of the view, and upgrade() does not rebuild it, so a change here reaches only databases
    // created afterwards.
    static const struct
    {
        // A bit number, not a mask: 20 stands for 1 << 20, that is 0x100000.
        int bit;
        const char *name;
    } bits[] = {
        {0, "MARKED"},          {1, "DONT_MARK"},          {2, "AUTO_MARK"},
        {3, "NEED_CONFIRM"},    {4, "CONFIRMED"},          {5, "PRASE_FAIL"},
        {6, "ABSENT"},          {7, "COURSE_ERROR"},       {12, "PAPER_ID_CONFLICT"},
        {13, "PAPER_ID_NOT_EXIST"}, {14, "PAPER_IGNORE_ID_CONFLICT"}, {15, "PAPER_SURFACE_MISS"},
        {16, "PAPER_NEED_CONFIRM"}, {17, "PAPER_PRASE_FAIL"}, {18, "PAPER_ABSENT"},
        {19, "PAPER_COURSE_ERROR"}, {20, "PAPER_COMMIT"},    {21, "PAPER_COMMITED"},
        {22, "PAPER_HIDE_UNCOUNT"},
    };
    QStringList terms;
    for (const auto &b : bits)
        terms << QStringLiteral("CASE WHEN (surface_status & (1 << %1) ) THEN ',%2' ELSE '' END")
                     .arg(b.bit)
                     .arg(QLatin1String(b.name));
    return QStringLiteral("CREATE VIEW student_surface_v AS SELECT *, ") + terms.join(QStringLiteral(" || "))
           + QStringLiteral(" name_status FROM student_surface");
}

// The seven key members of a surface.
STUDENT_SURFACE readKeyMembers(const QSqlQuery &q)
{
    // NULL numbers come out as 0 and a NULL student_id as an empty string, so a surface cleared by
    // updateSurfaceById reads as paper 0 without a student.
    STUDENT_SURFACE s;
    s.batch_no = q.value(QStringLiteral("batch_no")).toInt();
    s.surface_status = q.value(QStringLiteral("surface_status")).toInt();
    s.paper_id = q.value(QStringLiteral("paper_id")).toInt();
    s.student_id = q.value(QStringLiteral("student_id")).toString();
    s.surface_id = q.value(QStringLiteral("surface_id")).toInt();
    s.surface_num = q.value(QStringLiteral("surface_num")).toInt();
    s.batch_sheet_no = q.value(QStringLiteral("batch_sheet_no")).toInt();
    s.commit_id = q.value(QStringLiteral("commit_id")).toInt();
    s.paper_upload_status = q.value(QStringLiteral("paper_upload_status")).toInt();
    return s;
}

// Every member but schema_version and student_match_type.
STUDENT_SURFACE readSurface(const QSqlQuery &q)
{
    // The statement behind q has to select the columns below as well, as select * does;
    // kKeyColumns alone does not cover them.
    STUDENT_SURFACE s = readKeyMembers(q);
    s.batch_surface_no = q.value(QStringLiteral("batch_surface_no")).toInt();
    s.commit_id = q.value(QStringLiteral("commit_id")).toInt();
    s.local_path = q.value(QStringLiteral("local_path")).toString();
    s.remote_path = q.value(QStringLiteral("remote_path")).toString();
    s.surface_result = q.value(QStringLiteral("surface_result")).toString();
    s.image_upload_status = q.value(QStringLiteral("image_upload_status")).toInt();
    s.paper_upload_status = q.value(QStringLiteral("paper_upload_status")).toInt();
    s.create_time = q.value(QStringLiteral("create_time")).toDateTime();
    return s;
}

// Runs one statement with bound values, filled in from left to right. True means it ran; an update
// or delete that matched no row is true as well.
bool runWrite(const QSqlDatabase &db, const QString &statement, const QVariantList &binds)
{
    QSqlQuery q(db);
    if (!prepareExec(q, statement, binds))
        PM_SQL_FAIL(q);
    return true;
}

// For statements without placeholders, which need no prepare step.
bool runDirect(const QSqlDatabase &db, const QString &statement)
{
    QSqlQuery q(db);
    if (!q.exec(statement))
        PM_SQL_FAIL(q);
    return true;
}

// Runs one statement for many rows. columns holds one list per placeholder, in the order of the
// statement, and the entries at one position of all lists form one row; count is the number of
// placeholders and has to change with the SQL.
bool runBatch(const QSqlDatabase &db, const QString &statement, const QVector<QVariantList> &columns, int count)
{
    PM_CHECK_COLUMNS(columns, count);
    QSqlQuery q(db);
    if (!sql::prepareExecBatch(q, statement, columns, count))
        PM_SQL_FAIL(q);
    return true;
}

// Common part of the searches that select kKeyColumns. It appends to surfaces, so a caller that
// reuses a vector keeps the earlier rows in it.
bool keyList(const QSqlDatabase &db, const QString &statement, const QVariantList &binds,
             std::vector<STUDENT_SURFACE> &surfaces)
{
    QSqlQuery q(db);
    if (!prepareExec(q, statement, binds))
        PM_SQL_FAIL(q);
    while (q.next())
        surfaces.push_back(readKeyMembers(q));
    return true;
}

// A single count(0) with binds; false with count 0 when no row comes.
bool countOne(const QSqlDatabase &db, const QString &statement, const QVariantList &binds, int &count)
{
    count = 0;
    QSqlQuery q(db);
    if (!prepareExec(q, statement, binds))
        PM_SQL_FAIL(q);
    if (!q.next())
        return false;
    count = q.value(0).toInt();
    return true;
}

} // namespace

// The complete schema of a new exam database. It already contains the columns that upgrade() adds
// to older ones, so a new column has to be put in both places. student_surface_result has no key,
// as one surface can have many result rows. The table for submissions taken back is not listed:
// recordSubmissions creates it on first use, and findSubmissions copes with its absence.
QStringList ExamDao::createStatements()
{
    return {
        QStringLiteral("CREATE TABLE baseinfo ( b_key VARCHAR PRIMARY KEY, b_value TEXT )"),
        QStringLiteral("CREATE TABLE batch (batch_id INTEGER  PRIMARY KEY,create_time  DATETIME,last_time    "
                       "DATETIME,total_count  INTEGER,commit_count INTEGER,exception_count INTEGER,batch_workspace "
                       "VARCHAR,batch_status INTEGER)"),
        QStringLiteral("CREATE TABLE student ( examineeID VARCHAR PRIMARY KEY, provinceCode VARCHAR, provinceName "
                       "VARCHAR, cityCode VARCHAR, cityName VARCHAR, districtCode VARCHAR, districtName VARCHAR, "
                       "unitID VARCHAR, unitName VARCHAR, unitNamePinyin VARCHAR, classID VARCHAR, className "
                       "VARCHAR, examineeName VARCHAR, examineeNamePinyin VARCHAR, examSeatNo VARCHAR, uploadStatus "
                       "INTEGER,uploadNorvelID VARCHAR,studentIDType INTEGER,norvelID VARCHAR, userCode VARCHAR, "
                       "examCode VARCHAR, examRoomArrangement INTEGER, examSiteNo VARCHAR, examSiteNum INTEGER)"),
        QStringLiteral("CREATE TABLE student_surface ( surface_id INTEGER PRIMARY KEY, batch_no INTEGER, "
                       "batch_sheet_no INTEGER, batch_surface_no INTEGER, surface_num INTEGER, commit_id INTEGER, "
                       "local_path VARCHAR, remote_path VARCHAR, student_id VARCHAR, paper_id INTEGER, "
                       "surface_status INTEGER, surface_result TEXT, image_upload_status INTEGER, "
                       "paper_upload_status INTEGER ,create_time DATETIME, schema_version VARCHAR , "
                       "student_match_type INTEGER )"),
        QStringLiteral("CREATE TABLE student_surface_result ( surface_id INTEGER, type VARCHAR, identifier "
                       "VARCHAR, value1 VARCHAR, value2 VARCHAR, value3 TEXT, result_status INTEGER )"),
        viewStatement(),
    };
}

bool ExamDao::createTables(QSqlDatabase db)
{
    // A statement that fails leaves the file unusable: report it, so the
    // version is never stamped on a file without its tables.
    for (const QString &s : createStatements()) {
        const QSqlQuery q = db.exec(s);
        // exec() on the connection hands back a query and no success flag, so a failure shows only
        // in its lastError().
        if (q.lastError().type() != QSqlError::NoError) {
            qCritical().noquote() << q.lastError().text();
            return false;
        }
    }
    return true;
}

// Collects the missing columns by the version the file has now: from 100 all ten are added, from
// 101 only the two of student_surface, from 102 on none. Adding a column that exists is an error,
// so the version bounds have to match what each version really contains. Existing rows hold NULL
// in the new columns. The target version is not looked at.
bool ExamDao::upgrade(QSqlDatabase &db, int from, int)
{
    QStringList steps;
    if (from < 101) {
        steps << QStringLiteral("ALTER TABLE student ADD COLUMN uploadNorvelID VARCHAR")
              << QStringLiteral("ALTER TABLE student ADD COLUMN studentIDType INTEGER")
              << QStringLiteral("ALTER TABLE student ADD COLUMN norvelID VARCHAR")
              << QStringLiteral("ALTER TABLE student ADD COLUMN userCode VARCHAR")
              << QStringLiteral("ALTER TABLE student ADD COLUMN examCode VARCHAR")
              << QStringLiteral("ALTER TABLE student ADD COLUMN examRoomArrangement INTEGER")
              << QStringLiteral("ALTER TABLE student ADD COLUMN examSiteNo VARCHAR")
              << QStringLiteral("ALTER TABLE student ADD COLUMN examSiteNum INTEGER");
    }
    if (from < 102) {
        steps << QStringLiteral("ALTER TABLE student_surface ADD COLUMN schema_version VARCHAR")
              << QStringLiteral("ALTER TABLE student_surface ADD COLUMN student_match_type INTEGER");
    }
    for (const QString &s : steps) {
        const QSqlQuery q = db.exec(s);
        if (q.lastError().type() != QSqlError::NoError)
            return false;
    }
    return true;
}

// --- writes ---

bool ExamDao::insertBaseInfo(const QSqlDatabase &db, const QString &key, const QString &value)
{
    // b_key is the primary key, so a key that is already stored makes this fail; updateBaseInfo is
    // for those.
    return runWrite(db, QStringLiteral("insert into baseinfo(b_key,b_value)values(?,?)"), {key, value});
}

// Changes an existing key only. A key that is not stored yet is left out and the result is still
// true, so findBaseInfoByKey or insertBaseInfo has to settle that first.
bool ExamDao::updateBaseInfo(const QSqlDatabase &db, const QString &key, const QString &value)
{
    return runWrite(db, QStringLiteral("update  baseinfo set b_value=? where b_key=?"), {value, key});
}

// A new batch starts with batch_status 1, and both times are set to local time by the database.
// The id is given by the caller; one that is in use fails on the primary key, and findMaxBatchId
// gives the highest one taken.
bool ExamDao::insertBatch(const QSqlDatabase &db, int batch_id, int total_count, int commit_count,
                          int exception_count, const QString &batch_workspace)
{
    return runWrite(db,
                    QStringLiteral("insert into batch( batch_id , total_count , commit_count , batch_status , "
                                   "exception_count,batch_workspace, create_time , last_time )values(?,?,?,?,?,?,"
                                   "datetime('now','localtime'),datetime('now','localtime'))"),
                    {batch_id, total_count, commit_count, 1, exception_count, batch_workspace});
}

bool ExamDao::updateBatchStatusById(const QSqlDatabase &db, int batch_id, int batch_status)
{
    return runWrite(db, QStringLiteral("update batch set batch_status=? where batch_id=?"), {batch_status, batch_id});
}

// Detaches the surface from its student and paper: the two typed null values store NULL, not an
// empty string or 0. That matters for the counts, since count(distinct paper_id) skips NULL but
// would count 0 as a paper. The commit and the upload states stay as they are.
bool ExamDao::updateSurfaceById(const QSqlDatabase &db, int surface_id, int surface_status)
{
    return runWrite(db,
                    QStringLiteral("update student_surface set student_id=?,paper_id=?,surface_status=? where "
                                   "surface_id=?"),
                    {QVariant(QVariant::String), QVariant(QVariant::Int), surface_status, surface_id});
}

// The statement takes surface_status before paper_upload_status, the reverse of the argument
// order. Both are int, so a mix-up in the bind list would compile and store each in the other's
// column.
bool ExamDao::updateSurfaceById2(const QSqlDatabase &db, int surface_id, const QString &student_id, int paper_id,
                                 int paper_upload_status, int surface_status)
{
    return runWrite(db,
                    QStringLiteral("update student_surface set student_id=?,paper_id=?, "
                                   "surface_status=?,paper_upload_status=?  where surface_id=?"),
                    {student_id, paper_id, surface_status, paper_upload_status, surface_id});
}

// Keeps only the bits of 0x2e0, which are 5, 6, 7 and 9, and sets bit 8 (0x100) on each surface of
// the batch. All other bits go, among them the paper bits from 12 up: 0x100021 becomes 0x20 after
// the mask and 0x120 in the end. The rows themselves stay in the table, with their student, paper
// and commit.
bool ExamDao::updateSurfaceStatusToDeleteByBatch(const QSqlDatabase &db, int batch_no)
{
    return runWrite(
        db, QStringLiteral("update student_surface set surface_status=((surface_status&?)|?) where batch_no=?"),
        {0x2e0, 0x100, batch_no});
}

// Moves the image state on only if the surface still belongs to commit_id and still is in
// old_status. A late answer for a surface that has since been put into another commit therefore
// changes nothing, and the result is true all the same.
bool ExamDao::updateSurfaceImgUploadStatus(const QSqlDatabase &db, int commit_id, int surface_id, int old_status,
                                           int new_status)
{
    return runWrite(db,
                    QStringLiteral("update student_surface set image_upload_status=? where surface_id=? and "
                                   "commit_id=? and image_upload_status=?"),
                    {new_status, surface_id, commit_id, old_status});
}

// Sets the paper state on the paper's surfaces within this commit that are still in old_status.
// Surfaces of the same paper that belong to another commit are not touched.
bool ExamDao::updatePaperUploadStatus(const QSqlDatabase &db, int commit_id, int paper_id, int old_status,
                                      int new_status)
{
    return runWrite(db,
                    QStringLiteral("update student_surface set paper_upload_status=? where paper_id=? and "
                                   "commit_id=? and paper_upload_status=?"),
                    {new_status, paper_id, commit_id, old_status});
}

// Resets a whole commit except for the surfaces already in kept_status. With kept_status 2 and
// new_status 0, image states 0, 1 and 2 become 0, 0 and 2, so finished images are not offered
// again by findNextUploadImgSurfaceInfo. A NULL state never satisfies != and stays NULL.
bool ExamDao::updateCommitSurfaceImgUploadStatus(const QSqlDatabase &db, int commit_id, int kept_status,
                                                 int new_status)
{
    return runWrite(db,
                    QStringLiteral("update student_surface set image_upload_status=? where commit_id=? and "
                                   "image_upload_status!=?"),
                    {new_status, commit_id, kept_status});
}

// The same reset for the paper state. With kept_status 2, papers that count as uploaded in
// countCommitTotalInfo go on counting.
bool ExamDao::updateCommitSurfacePaperUploadStatus(const QSqlDatabase &db, int commit_id, int kept_status,
                                                   int new_status)
{
    return runWrite(db,
                    QStringLiteral("update student_surface set paper_upload_status=? where commit_id=? and "
                                   "paper_upload_status!=?"),
                    {new_status, commit_id, kept_status});
}

// norvelID is not unique in the table, so this can change several students at once. uploadNorvelID
// is stored beside the state in the same statement.
bool ExamDao::updateStudentUploadStatus(const QSqlDatabase &db, const QString &norvelID,
                                        const QString &uploadNorvelID, int uploadStatus)
{
    return runWrite(db, QStringLiteral("update student set uploadStatus=?,uploadNorvelID=? where norvelID=?"),
                    {uploadStatus, uploadNorvelID, norvelID});
}

// Goes by the primary key and so changes one student at most.
bool ExamDao::updateStudentUploadStatusByExamineeID(const QSqlDatabase &db, const QString &examineeID,
                                                    const QString &uploadNorvelID, int uploadStatus)
{
    return runWrite(db, QStringLiteral("update student set uploadStatus=?,uploadNorvelID=? where examineeID=?"),
                    {uploadStatus, uploadNorvelID, examineeID});
}

// Expects 24 lists in the order of the column names in the statement, which is not the order of
// the table: studentIDType (list 16, counted from 0) comes before uploadNorvelID (17) here. An
// examineeID that occurs twice, or is already stored, violates the primary key.
bool ExamDao::insertStudent(const QSqlDatabase &db, QVector<QList<QVariant>> &columns)
{
    return runBatch(db,
                    QStringLiteral("insert into student ( examineeID , provinceCode , provinceName , cityCode , "
                                   "cityName , districtCode , districtName , unitID , unitName , unitNamePinyin , "
                                   "classID , className , examineeName , examineeNamePinyin , examSeatNo , "
                                   "uploadStatus,studentIDType ,uploadNorvelID,norvelID,userCode,examCode,"
                                   "examRoomArrangement,examSiteNo,examSiteNum ) values( ?,?, ?, ?, ?, ?, ?, ?, ?, "
                                   "?, ?, ?, ?, ?, ?, ?, ?,?,?,?,?,?,?,?)"),
                    columns, 24);
}

// Names 17 columns but takes 16 lists, because create_time is filled in by the database between
// paper_upload_status (list 13, counted from 0) and schema_version (14). surface_id is list 0 and
// has to be new; countMaxSurfaceId gives the highest one in use.
bool ExamDao::insertStudentSurface(const QSqlDatabase &db, QVector<QList<QVariant>> &columns)
{
    return runBatch(db,
                    QStringLiteral("insert into student_surface(surface_id , batch_no , batch_sheet_no "
                                   ",batch_surface_no, surface_num , commit_id , local_path , remote_path , "
                                   "student_id , paper_id , surface_status , surface_result , image_upload_status "
                                   ", paper_upload_status ,create_time,schema_version,student_match_type)values( "
                                   "?, ?, ?,?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?,datetime('now','localtime'),?,?)"),
                    columns, 16);
}

// Adds rows without looking for earlier ones. The table has no key, so storing the results of a
// surface twice keeps both sets.
bool ExamDao::insertStudentSurfaceResult(const QSqlDatabase &db, QVector<QList<QVariant>> &columns)
{
    return runBatch(db,
                    QStringLiteral("insert into student_surface_result(surface_id,type,identifier,value1,value2,"
                                   "value3,result_status)values( ?, ?, ?,?, ?, ?, ?)"),
                    columns, 7);
}

// Overwrites the whole row except for create_time. The 16 lists are those of insertStudentSurface
// with surface_id moved from the front to the end, so batch_no is list 0 and surface_id list 15;
// the same set of lists does not serve both calls.
bool ExamDao::updateStudentSurface(const QSqlDatabase &db, QVector<QList<QVariant>> &columns)
{
    return runBatch(db,
                    QStringLiteral("update student_surface set  batch_no=? , batch_sheet_no=? ,batch_surface_no=?, "
                                   "surface_num =?, commit_id =?, local_path=? , remote_path=? , student_id =?, "
                                   "paper_id =?, surface_status =?, surface_result=? , image_upload_status=? , "
                                   "paper_upload_status =?,schema_version=?,student_match_type=? where "
                                   "surface_id=?"),
                    columns, 16);
}

// The four lists run in parallel, one entry per batch. The counts are stored as given;
// countBatchTotalInfo is the query that works them out for a batch. last_time is not renewed.
bool ExamDao::updateBatchTotalInfo(const QSqlDatabase &db, const QList<QVariant> &total_count,
                                   const QList<QVariant> &commit_count, const QList<QVariant> &exception_count,
                                   const QList<QVariant> &batch_id)
{
    return runBatch(
        db, QStringLiteral("update batch set total_count=?,commit_count=?,exception_count=? where batch_id=?"),
        {total_count, commit_count, exception_count, batch_id}, 4);
}

// Replaces the complete status value, so the caller has to put the bits that should survive into
// the new number.
bool ExamDao::updateSurfaceStatus(const QSqlDatabase &db, const QList<QVariant> &surface_status,
                                  const QList<QVariant> &surface_id)
{
    return runBatch(db, QStringLiteral("update student_surface set surface_status =? where surface_id=?"),
                    {surface_status, surface_id}, 2);
}

// Takes the lists in the order commit_id, surface_status, paper_upload_status, surface_id. Writing
// the three together keeps a surface from showing its new commit with the paper state of the old
// one.
bool ExamDao::updateSurfaceStatus(const QSqlDatabase &db, const QVector<QList<QVariant>> &columns)
{
    return runBatch(db,
                    QStringLiteral("update student_surface set commit_id=?,surface_status=? "
                                   ",paper_upload_status=? where surface_id=? "),
                    columns, 4);
}

// Batch form of assigning surfaces to a student and a paper. The paper upload state is left alone;
// updateSurfaceById3 is the variant that sets it too.
bool ExamDao::updateSurfaces(const QSqlDatabase &db, QList<QVariant> &student_id, QList<QVariant> &paper_id,
                             QList<QVariant> &surface_status, QList<QVariant> &surface_id)
{
    return runBatch(db,
                    QStringLiteral("update student_surface set student_id=?,paper_id=?,surface_status=? where "
                                   "surface_id=?"),
                    {student_id, paper_id, surface_status, surface_id}, 4);
}

// Unlike in updateSurfaceById2, the arguments here are in the same order as the placeholders, with
// the status before the upload state.
bool ExamDao::updateSurfaceById3(const QSqlDatabase &db, QList<QVariant> &student_id, QList<QVariant> &paper_id,
                                 QList<QVariant> &surface_status, QList<QVariant> &paper_upload_status,
                                 QList<QVariant> &surface_id)
{
    return runBatch(db,
                    QStringLiteral("update student_surface set student_id=?,paper_id=?,surface_status=?,"
                                   "paper_upload_status=? where surface_id=?"),
                    {student_id, paper_id, surface_status, paper_upload_status, surface_id}, 5);
}

// Sets commit and status but neither upload state, so these keep the values they had before the
// surface joined the commit.
bool ExamDao::updateSurfacesByIds(const QSqlDatabase &db, QList<QVariant> &commit_id,
                                  QList<QVariant> &surface_status, QList<QVariant> &surface_id)
{
    return runBatch(db, QStringLiteral("update student_surface set commit_id=?, surface_status=? where surface_id=?"),
                    {commit_id, surface_status, surface_id}, 3);
}

// --- deletions ---

bool ExamDao::DeleteAllBatch(const QSqlDatabase &db) { return runDirect(db, QStringLiteral("delete from batch")); }

// Removes the surfaces only. The tables have no foreign keys, so the result rows stay until
// DeleteAllStudentSurfaceResult is called as well.
bool ExamDao::DeleteAllStudentSurface(const QSqlDatabase &db)
{
    return runDirect(db, QStringLiteral("delete from student_surface"));
}

// Independent of DeleteAllStudentSurface: both delete without a condition, so their order does not
// matter, unlike for the two deletions by dropped student.
bool ExamDao::DeleteAllStudentSurfaceResult(const QSqlDatabase &db)
{
    return runDirect(db, QStringLiteral("delete from student_surface_result"));
}

// While the table is empty, droppedStudentCondition matches nothing, so clearing the roster before
// loading a new one does not mark the scanned papers as dropped.
bool ExamDao::deleteAllStudent(const QSqlDatabase &db) { return runDirect(db, QStringLiteral("delete from student")); }

bool ExamDao::deleteBaseInfo(QSqlDatabase &db, const QString &key)
{
    return runWrite(db, QStringLiteral("delete from baseinfo where b_key=?"), {key});
}

// Deletes just the batch row; surfaces with this batch_no stay in student_surface.
bool ExamDao::deleteBatchById(const QSqlDatabase &db, const int batch_id)
{
    return runWrite(db, QStringLiteral("delete from batch where batch_id=?"), {batch_id});
}

// Removes the surfaces of dropped students. Call deleteDeletedStudentPaperResult first: it finds
// its rows through the surfaces that are deleted here, and would find none afterwards.
bool ExamDao::deleteDeletedStudentPaper(const QSqlDatabase &db)
{
    return runWrite(db,
                    QStringLiteral("delete  from student_surface where surface_id in(\t\t\t")
                        + deletedStudentSelection() + QStringLiteral("\t\t\t)"),
                    {kStudentMask});
}

// Has to run while the surfaces still exist, since the inner select reads student_surface. The
// same selection in both deletions makes them cover the same surfaces, as long as the roster does
// not change in between.
bool ExamDao::deleteDeletedStudentPaperResult(const QSqlDatabase &db)
{
    return runWrite(db,
                    QStringLiteral("delete  from student_surface_result where surface_id in(\t\t\t")
                        + deletedStudentSelection() + QStringLiteral("\t\t\t)"),
                    {kStudentMask});
}

// --- counts ---

bool ExamDao::countAlreadyUploadCount(const QSqlDatabase &db, const int batch_no, int &count)
{
    // Counts papers, not surfaces, of the batch whose student has uploadStatus 1. The join goes by
    // examineeID, the primary key, so a surface meets one student at most and one without a known
    // student drops out.
    count = 0;
    QSqlQuery q(db);
    if (!prepareExec(q,
                     QStringLiteral("select count(distinct paper_id) from student_surface ss inner join student s "
                                    "on s.examineeID=ss.student_id where ss.batch_no=? and s.uploadStatus=?"),
                     {batch_no, 1}))
        PM_SQL_FAIL(q);
    if (q.next())
        count = q.value(0).toInt();
    return true;
}

// Counts distinct papers of the batch. The CASE gives the paper id for surfaces with the bit and
// NULL for the others, and NULL is not counted, so one marked surface is enough for its paper. If
// paper 7 has an exception on one of two surfaces and paper 8 is fully committed, the result is
// total 2, commit 1, exception 1. A paper can count as both. Surfaces with a bit of kUncountedMask
// are ignored.
bool ExamDao::countBatchTotalInfo(const QSqlDatabase &db, const int batch_no, int &total, int &commit,
                                  int &exception)
{
    total = commit = exception = 0;
    QSqlQuery q(db);
    if (!prepareExec(q,
                     QStringLiteral("select ss.batch_no,count(distinct paper_id) total_count,count(distinct (case "
                                    "when (ss.surface_status&?)!=0 then paper_id end)) commit_count ,count(distinct "
                                    "(case when (ss.surface_status&?)!=0 then paper_id end)) exception_count from "
                                    "student_surface ss where ss.batch_no=? and (ss.surface_status&?)=0"),
                     {kCommitted, kExceptionMask, batch_no, kUncountedMask}))
        PM_SQL_FAIL(q);
    // Without a group clause the statement gives one row even for a batch without surfaces, with
    // all counts 0.
    if (q.next()) {
        total = q.value(QStringLiteral("total_count")).toInt();
        commit = q.value(QStringLiteral("commit_count")).toInt();
        exception = q.value(QStringLiteral("exception_count")).toInt();
    }
    return true;
}

// Sorts each paper of the batch into one class. max() over the surfaces is 1 as soon as one of
// them has the bit, and exceptions go before absence: the pairs (1,0), (0,1) and (1,1) give total
// 3, exceptions 2, absent 1. It leaves out surfaces by kNotUploadedMask, while countBatchTotalInfo
// uses kUncountedMask, so the two totals need not agree.
bool ExamDao::countBatchPapers(const QSqlDatabase &db, int batch_no, int &total, int &exceptions, int &absent)
{
    total = exceptions = absent = 0;
    QSqlQuery q(db);
    if (!prepareExec(q,
                     QStringLiteral("select max((surface_status&?)!=0), max((surface_status&?)!=0) from "
                                    "student_surface where batch_no=? and (surface_status&?)=0 group by paper_id"),
                     {kExceptionMask, kAbsent, batch_no, kNotUploadedMask}))
        PM_SQL_FAIL(q);
    while (q.next()) {
        ++total;
        if (q.value(0).toInt())
            ++exceptions;
        else if (q.value(1).toInt())
            ++absent;
    }
    return true;
}

// The counts of countBatchTotalInfo over all batches. It is not simply their sum: a paper with
// surfaces in two batches counts once here, but once in each of the batches.
bool ExamDao::countExamTotalInfo(const QSqlDatabase &db, int &total, int &commit, int &exception)
{
    total = commit = exception = 0;
    QSqlQuery q(db);
    if (!prepareExec(q,
                     QStringLiteral("select count(distinct paper_id) total_count,count(distinct (case when "
                                    "(ss.surface_status&?)!=0 then paper_id end)) commit_count ,count(distinct "
                                    "(case when (ss.surface_status&?)!=0 then paper_id end)) exception_count from "
                                    "student_surface ss where (ss.surface_status&?)=0"),
                     {kCommitted, kExceptionMask, kUncountedMask}))
        PM_SQL_FAIL(q);
    if (q.next()) {
        total = q.value(QStringLiteral("total_count")).toInt();
        commit = q.value(QStringLiteral("commit_count")).toInt();
        exception = q.value(QStringLiteral("exception_count")).toInt();
    }
    return true;
}

// Counts the committed papers of a commit and those that were uploaded. A paper is uploaded here
// as soon as one of its surfaces has paper_upload_status 2. Both masks are needed: one shuts out
// surfaces that are not to be sent, the other demands kCommitted.
bool ExamDao::countCommitTotalInfo(const QSqlDatabase &db, const int commit_id, int &total, int &upload)
{
    total = upload = 0;
    QSqlQuery q(db);
    if (!prepareExec(q,
                     QStringLiteral("select count(distinct ss.paper_id) total_count,count(distinct(case when "
                                    "ss.paper_upload_status=? then ss.paper_id end )) upload_count from "
                                    "student_surface ss where ss.commit_id=? and (ss.surface_status&?)=0 and "
                                    "(ss.surface_status&?)!=0 "),
                     {2, commit_id, kNotUploadedMask, kCommitted}))
        PM_SQL_FAIL(q);
    if (q.next()) {
        total = q.value(QStringLiteral("total_count")).toInt();
        upload = q.value(QStringLiteral("upload_count")).toInt();
    }
    return true;
}

// Works out the upload progress from the surfaces themselves, one record per pair of batch and
// commit. The task id, the scan exam and the status are not known in this database and keep their
// initial values, so a caller matches the records to tasks by batch_id and commit_id.
bool ExamDao::countExamUploadInfo(const QSqlDatabase &db, std::vector<UPLOAD_TASK> &tasks)
{
    QSqlQuery q(db);
    if (!prepareExec(q,
                     QStringLiteral("select ss.batch_no,ss.commit_id,ss.batch_no,count(distinct paper_id) "
                                    "total_count,count(distinct (case when paper_upload_status=? then paper_id "
                                    "end)) upload_count from student_surface ss where (ss.surface_status&?)=0 and "
                                    "(ss.surface_status&?)!=0 group by ss.batch_no,ss.commit_id"),
                     {2, kNotUploadedMask, kCommitted})) {
        qDebug().noquote() << q.lastError().text();
        return false;
    }
    while (q.next()) {
        UPLOAD_TASK t;
        t.batch_id = q.value(QStringLiteral("batch_no")).toInt();
        t.commit_id = q.value(QStringLiteral("commit_id")).toInt();
        t.total_count = q.value(QStringLiteral("total_count")).toInt();
        t.upload_count = q.value(QStringLiteral("upload_count")).toInt();
        tasks.push_back(t);
    }
    return true;
}

// The same count for one batch and commit. Having no group clause it gives a row in any case, so a
// successful call sets task even when no surface matches; both counts and commit_id are then 0.
// batch_id is not filled in.
bool ExamDao::countExamUploadInfo(const QSqlDatabase &db, const int commit_id, const int batch_no,
                                  std::unique_ptr<UPLOAD_TASK> &task)
{
    QSqlQuery q(db);
    if (!prepareExec(q,
                     QStringLiteral("select ss.commit_id,count(distinct paper_id) total_count,count(distinct (case "
                                    "when paper_upload_status=? then paper_id end)) upload_count from "
                                    "student_surface ss where ss.batch_no=? and ss.commit_id=? and "
                                    "(ss.surface_status&?)=0 and (ss.surface_status&?)!=0"),
                     {2, batch_no, commit_id, kNotUploadedMask, kCommitted}))
        PM_SQL_FAIL(q);
    if (q.next()) {
        auto t = std::make_unique<UPLOAD_TASK>();
        t->commit_id = q.value(QStringLiteral("commit_id")).toInt();
        t->total_count = q.value(QStringLiteral("total_count")).toInt();
        t->upload_count = q.value(QStringLiteral("upload_count")).toInt();
        task = std::move(t);
    }
    return true;
}

// Matches surfaces assigned to a student id that no student of the roster has in any of the four
// id columns. The exists test is vital: against an empty roster, "not in" holds for each id, and
// the deletions would remove all assigned papers. The id list leaves out NULL, because one NULL in
// it would keep "not in" from ever being true. The text needs the alias ss for student_surface and
// one bind, kStudentMask.
QString ExamDao::droppedStudentCondition()
{
    return QStringLiteral("(ss.surface_status&?)!=0 and length(ss.student_id)>0 and exists (select 1 from student) "
                          "and ss.student_id not in (")
           + kAnyStudentId + QLatin1Char(')');
}

// Matches surfaces whose student is still in the roster, but under another of his ids than the
// examinee id. If a surface holds A17 and A17 is now only an examCode, it is rekeyed, not dropped;
// no surface can be both. An empty roster needs no extra test, as nothing is in an empty list.
// Same alias and same single bind as droppedStudentCondition.
QString ExamDao::rekeyedStudentCondition()
{
    return QStringLiteral("(ss.surface_status&?)!=0 and length(ss.student_id)>0 and ss.student_id not in (select "
                          "examineeID from student where examineeID is not null) and ss.student_id in (")
           + kAnyStudentId + QLatin1Char(')');
}

// Counts surfaces, not papers, stored with another match type. A NULL type, as upgrade() leaves in
// older rows, is not counted, since a comparison with NULL is not true.
bool ExamDao::countDiffStudentMatchTypePaper(const QSqlDatabase &db, int matchType, int &count)
{
    return countOne(db, QStringLiteral("select count(0) from student_surface where student_match_type!=?"),
                    {matchType}, count);
}

// Counts surfaces stored under another schema version. Here too, rows with a NULL version are left
// out.
bool ExamDao::countDiffVersionSchemaPaper(const QSqlDatabase &db, const QString &schemaVersion, int &count)
{
    return countOne(db, QStringLiteral("select count(0) from student_surface where   schema_version !=?"),
                    {schemaVersion}, count);
}

// Counts surfaces by the same condition as the deletion, so with unchanged data it tells how many
// rows deleteDeletedStudentPaper would remove.
bool ExamDao::countStudentDeletedPaper(const QSqlDatabase &db, int &count)
{
    return countOne(db, QStringLiteral("select count(0) from student_surface ss where ") + droppedStudentCondition(),
                    {kStudentMask}, count);
}

// Counts the surfaces that still carry an older id of a student who is in the roster; none of them
// is included in countStudentDeletedPaper.
bool ExamDao::countRekeyedStudentPaper(const QSqlDatabase &db, int &count)
{
    return countOne(db, QStringLiteral("select count(0) from student_surface ss where ") + rekeyedStudentCondition(),
                    {kStudentMask}, count);
}

// Counts all surfaces assigned to a student, in the roster or not. The dropped and the rekeyed
// ones are separate parts of this number, so it can serve as the whole to compare them with.
bool ExamDao::countStudentPaper(const QSqlDatabase &db, int &count)
{
    return countOne(db,
                    QStringLiteral("select count(0) from student_surface ss where (ss.surface_status&?)!=0 and "
                                   "length(ss.student_id)>0"),
                    {kStudentMask}, count);
}

// Gives 0 for an empty table, where max() is NULL, so the first id after it is 1.
bool ExamDao::countMaxSurfaceId(const QSqlDatabase &db, int &max)
{
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("select max(surface_id) from student_surface")))
        PM_SQL_FAIL(q);
    max = q.next() ? q.value(0).toInt() : 0;
    return true;
}

// The number of roster rows; 0 is the state in which droppedStudentCondition matches nothing.
bool ExamDao::countStudentCount(QSqlDatabase &db, int &count)
{
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("select count(0) from student")))
        PM_SQL_FAIL(q);
    count = q.next() ? q.value(0).toInt() : 0;
    return true;
}

// Counts each surface of the batch whatever its status bits, unlike countBatchTotalInfo, which
// counts papers and skips some surfaces.
bool ExamDao::countSurfaceCountByBatchNo(const QSqlDatabase &db, const int batch_no, int &count)
{
    count = 0;
    QSqlQuery q(db);
    if (!prepareExec(q, QStringLiteral("select count(0) from student_surface where batch_no=?"), {batch_no}))
        PM_SQL_FAIL(q);
    if (q.next())
        count = q.value(0).toInt();
    return true;
}

// Never gives less than 0: an empty table yields NULL and so 0, and if only negative ids were
// stored, the lower bound would still make it 0.
bool ExamDao::findMaxBatchId(const QSqlDatabase &db, int &max)
{
    max = 0;
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("select max(batch_id) from batch")))
        PM_SQL_FAIL(q);
    if (q.next())
        max = std::max(0, q.value(0).toInt());
    return true;
}

// The highest paper id in use over all batches, with the same lower bound of 0. Surfaces without a
// paper hold NULL and do not affect it.
bool ExamDao::findMaxPaperId(const QSqlDatabase &db, int &max)
{
    max = 0;
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("select max(student_surface.paper_id) from student_surface")))
        PM_SQL_FAIL(q);
    if (q.next())
        max = std::max(0, q.value(0).toInt());
    return true;
}

// --- single-row finds ---

bool ExamDao::findBaseInfoByKey(const QSqlDatabase &db, const QString &key, QString &value)
{
    QSqlQuery q(db);
    if (!prepareExec(q, QStringLiteral("select * from baseinfo where b_key=?"), {key}))
        PM_SQL_FAIL(q);
    // A missing key is no failure: value becomes a null string and the result is true. An old
    // content of value is replaced in either case.
    value = q.next() ? q.value(QStringLiteral("b_value")).toString() : QString();
    return true;
}

// batch is set only when the row exists, so it has to be null on entry for the caller to tell a
// missing batch from a found one.
bool ExamDao::findBatchById(const QSqlDatabase &db, const int batch_id, std::unique_ptr<BATCH> &batch)
{
    QSqlQuery q(db);
    if (!prepareExec(q, QStringLiteral("select * from batch where batch_id=?"), {batch_id}))
        PM_SQL_FAIL(q);
    if (q.next()) {
        auto b = std::make_unique<BATCH>();
        b->batch_id = q.value(QStringLiteral("batch_id")).toInt();
        b->create_time = q.value(QStringLiteral("create_time")).toDateTime();
        b->last_time = q.value(QStringLiteral("last_time")).toDateTime();
        b->total_count = q.value(QStringLiteral("total_count")).toInt();
        b->commit_count = q.value(QStringLiteral("commit_count")).toInt();
        b->exception_count = q.value(QStringLiteral("exception_count")).toInt();
        b->batch_workspace = q.value(QStringLiteral("batch_workspace")).toString();
        b->batch_status = q.value(QStringLiteral("batch_status")).toInt();
        batch = std::move(b);
    }
    return true;
}

// Filled by readSurface, so schema_version and student_match_type keep their initial values;
// findPaperSufaceListByPaperId is the search that reads those two.
bool ExamDao::findOneSurfaceById(const QSqlDatabase &db, const int surface_id,
                                 std::unique_ptr<STUDENT_SURFACE> &surface)
{
    QSqlQuery q(db);
    if (!prepareExec(q, QStringLiteral("select * from student_surface  where surface_id=?"), {surface_id}))
        PM_SQL_FAIL(q);
    if (q.next())
        surface = std::make_unique<STUDENT_SURFACE>(readSurface(q));
    return true;
}

// Takes the highest surface_id among the surfaces of the batch that have a bit of kStudentMask;
// surfaces without it are passed over even if they are newer. Only paper_id and surface_status are
// filled in.
bool ExamDao::findLastSurfaceByBatch(const QSqlDatabase &db, const int batch_no,
                                     std::unique_ptr<STUDENT_SURFACE> &surface)
{
    QSqlQuery q(db);
    if (!prepareExec(q,
                     QStringLiteral("select paper_id,surface_status from student_surface where batch_no=? and "
                                    "(surface_status&?)!=0 order by surface_id desc limit 1"),
                     {batch_no, kStudentMask}))
        PM_SQL_FAIL(q);
    if (q.next()) {
        auto s = std::make_unique<STUDENT_SURFACE>();
        s->paper_id = q.value(QStringLiteral("paper_id")).toInt();
        s->surface_status = q.value(QStringLiteral("surface_status")).toInt();
        surface = std::move(s);
    }
    return true;
}

// Gives a surface of the commit whose image state is 0, or leaves the pointer alone when none is
// left. The search does not mark what it returns, so the state has to be changed with
// updateSurfaceImgUploadStatus, or the next call can return the same surface. Only surface_id and
// remote_path are filled in.
bool ExamDao::findNextUploadImgSurfaceInfo(const QSqlDatabase &db, const int commit_id,
                                           std::unique_ptr<STUDENT_SURFACE> &surface)
{
    QSqlQuery q(db);
    if (!prepareExec(q,
                     QStringLiteral("select * from student_surface where commit_id=? and image_upload_status=? "
                                    "limit 1"),
                     {commit_id, 0}))
        PM_SQL_FAIL(q);
    if (q.next()) {
        auto s = std::make_unique<STUDENT_SURFACE>();
        s->surface_id = q.value(QStringLiteral("surface_id")).toInt();
        s->remote_path = q.value(QStringLiteral("remote_path")).toString();
        surface = std::move(s);
    }
    return true;
}

// Finds a paper of the commit that is ready to go: its paper state is 0 and all its images have
// state 2. The inner select counts the surfaces of the paper whose image is not at 2, in any
// commit. With image states 2 and 0 it gives 1 and the paper waits; once both are 2 it gives 0 and
// the paper is returned. Only paper_id and student_id are filled in.
bool ExamDao::find_next_upload_paper(const QSqlDatabase &db, const int commit_id,
                                     std::unique_ptr<STUDENT_SURFACE> &surface)
{
    QSqlQuery q(db);
    if (!prepareExec(q,
                     QStringLiteral("select distinct paper_id,student_id from student_surface ss where commit_id=? "
                                    "and (surface_status&?)=0 and paper_upload_status=? and image_upload_status=? "
                                    "and (select count(0) from student_surface where paper_id=ss.paper_id and "
                                    "image_upload_status!=?)=0 limit 1"),
                     {commit_id, kNotUploadedMask, 0, 2, 2}))
        PM_SQL_FAIL(q);
    if (q.next()) {
        auto s = std::make_unique<STUDENT_SURFACE>();
        s->paper_id = q.value(QStringLiteral("paper_id")).toInt();
        s->student_id = q.value(QStringLiteral("student_id")).toString();
        surface = std::move(s);
    }
    return true;
}

// Returns null both when the query fails and when there is no such student; only the failure is
// logged. The id has to be the examineeID, as the other id columns are not searched.
std::unique_ptr<STUDENT> ExamDao::findStudentInfoByStudentId(const QSqlDatabase &db, const QString &examineeID)
{
    QSqlQuery q(db);
    if (!prepareExec(q, QStringLiteral("select * from student where examineeID=?"), {examineeID})) {
        qCritical().noquote() << q.lastError().text();
        return nullptr;
    }
    if (!q.next())
        return nullptr;
    auto s = std::make_unique<STUDENT>();
    // Reads a text column of the row q stands on; a NULL column becomes an empty string.
    auto text = [&q](const char *name) { return q.value(QLatin1String(name)).toString(); };
    s->examineeID = text("examineeID");
    s->provinceCode = text("provinceCode");
    s->provinceName = text("provinceName");
    s->cityCode = text("cityCode");
    s->cityName = text("cityName");
    s->districtCode = text("districtCode");
    s->districtName = text("districtName");
    s->unitID = text("unitID");
    s->unitName = text("unitName");
    s->unitNamePinyin = text("unitNamePinyin");
    s->classID = text("classID");
    s->className = text("className");
    s->examineeName = text("examineeName");
    s->examineeNamePinyin = text("examineeNamePinyin");
    s->examSeatNo = text("examSeatNo");
    s->studentIDType = q.value(QStringLiteral("studentIDType")).toInt();
    s->norvelID = text("norvelID");
    s->userCode = text("userCode");
    s->examCode = text("examCode");
    s->examSiteNo = text("examSiteNo");
    s->examSiteNum = q.value(QStringLiteral("examSiteNum")).toInt();
    s->uploadStatus = q.value(QStringLiteral("uploadStatus")).toInt();
    s->uploadNorvelID = text("uploadNorvelID");
    return s;
}

// Answers whether the student exists, not whether the query ran: a failed query gives false too.
// The spelling examineeid works because SQLite ignores case in column names.
bool ExamDao::findStudentByExamineeID(const QSqlDatabase &db, QString examineeID)
{
    int count = 0;
    if (!countOne(db, QStringLiteral("select count(0) from student where examineeid=?"), {examineeID}, count))
        return false;
    return count > 0;
}

// Looks for a committed surface of the student outside this batch. The two masks are tested
// separately because both have to hit; a single test against the combined mask would accept a
// surface with only one of them. found carries the answer, the return value only tells whether the
// query ran.
bool ExamDao::findStudentCommitedOtherBatch(const QSqlDatabase &db, const int batch_no, const QString &student_id,
                                            bool &found)
{
    QSqlQuery q(db);
    if (!prepareExec(q,
                     QStringLiteral("select count(0)  from student_surface where student_id=? and batch_no != ? "
                                    "and (surface_status & ?) != 0 and (surface_status & ?) != 0"),
                     {student_id, batch_no, kStudentMask, kCommitted}))
        PM_SQL_FAIL(q);
    found = q.next() && q.value(0).toInt() > 0;
    return true;
}

// The same question without the commit condition, so it also finds papers in other batches that
// were scanned but not committed.
bool ExamDao::findStudentPaperOtherBatch(const QSqlDatabase &db, const int batch_no, const QString &student_id,
                                         bool &found)
{
    QSqlQuery q(db);
    if (!prepareExec(q,
                     QStringLiteral("select count(0) from student_surface where student_id=? and batch_no != ? "
                                    "and (surface_status & ?) != 0"),
                     {student_id, batch_no, kStudentMask}))
        PM_SQL_FAIL(q);
    found = q.next() && q.value(0).toInt() > 0;
    return true;
}

// --- list finds ---

bool ExamDao::findAllStudent(const QSqlDatabase &db, std::vector<STUDENT> &students)
{
    // Loads only the ids and the upload state of each student, not the names and places;
    // findStudentInfoByStudentId reads the full row of one student.
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("select examineeID,uploadStatus,uploadNorvelID,norvelID from student")))
        PM_SQL_FAIL(q);
    while (q.next()) {
        STUDENT s;
        s.examineeID = q.value(QStringLiteral("examineeID")).toString();
        s.norvelID = q.value(QStringLiteral("norvelID")).toString();
        s.uploadStatus = q.value(QStringLiteral("uploadStatus")).toInt();
        s.uploadNorvelID = q.value(QStringLiteral("uploadNorvelID")).toString();
        students.push_back(s);
    }
    return true;
}

// Sorted by surface_id, so surfaces come in the order of their numbers. All surfaces of the batch
// are included, hidden ones too; filtering by status is left to the caller.
bool ExamDao::findSurfaceByBatch(const QSqlDatabase &db, const int batch_no, std::vector<STUDENT_SURFACE> &surfaces)
{
    return keyList(db,
                   QStringLiteral("select ") + kKeyColumns
                       + QStringLiteral(" from student_surface ss where ss.batch_no=? order by ss.surface_id"),
                   {batch_no}, surfaces);
}

// Gives one entry per surface, in no fixed order; a surface without a path adds an empty string,
// so check before using an entry as a file name.
bool ExamDao::findLocalPathsByBatch(const QSqlDatabase &db, const int batch_no, QStringList &paths)
{
    QSqlQuery q(db);
    if (!prepareExec(q, QStringLiteral("select local_path from student_surface where batch_no=?"), {batch_no}))
        PM_SQL_FAIL(q);
    while (q.next())
        paths << q.value(0).toString();
    return true;
}

// Needs the batch as well as the sheet number, because batch_sheet_no is looked up within its
// batch and can occur again in another.
bool ExamDao::findSurfacesByBatchSheetNo(const QSqlDatabase &db, const int batch_no, const int batch_sheet_no,
                                         std::vector<STUDENT_SURFACE> &surfaces)
{
    return keyList(db,
                   QStringLiteral("select ") + kKeyColumns
                       + QStringLiteral(" from student_surface ss where ss.batch_no=? and ss.batch_sheet_no=? order "
                                        "by ss.surface_id"),
                   {batch_no, batch_sheet_no}, surfaces);
}

// Gives the key members of all surfaces of the paper, in order of surface_id and across batches.
bool ExamDao::findSurfacesByPaperId(const QSqlDatabase &db, const int paper_id,
                                    std::vector<STUDENT_SURFACE> &surfaces)
{
    return keyList(db,
                   QStringLiteral("select ") + kKeyColumns
                       + QStringLiteral(" from student_surface ss where ss.paper_id=? order by ss.surface_id"),
                   {paper_id}, surfaces);
}

// Lighter than findSurfacesByPaperId: only surface_id and surface_status are filled in, and the
// order is not fixed. The two names differ by one letter, so check which one a call needs.
bool ExamDao::findSurfaceByPaperId(const QSqlDatabase &db, const int paper_id, std::vector<STUDENT_SURFACE> &surfaces)
{
    QSqlQuery q(db);
    if (!prepareExec(q, QStringLiteral("select surface_id,surface_status from student_surface  where paper_id=?"),
                     {paper_id}))
        PM_SQL_FAIL(q);
    while (q.next()) {
        STUDENT_SURFACE s;
        s.surface_id = q.value(QStringLiteral("surface_id")).toInt();
        s.surface_status = q.value(QStringLiteral("surface_status")).toInt();
        surfaces.push_back(s);
    }
    return true;
}

// Reads the surfaces of several papers with one statement, and paper_id in the records tells which
// paper each belongs to. The ids are not split into chunks as in findSurfacesByIds, so the list
// has to stay within the number of bound values SQLite accepts.
bool ExamDao::findSurfaceByPaperId2(const QSqlDatabase &db, const std::vector<int> &paper_ids,
                                    std::vector<STUDENT_SURFACE> &surfaces)
{
    QSqlQuery q(db);
    if (!q.prepare(QStringLiteral("select surface_id,surface_status,paper_id from student_surface where paper_id in(")
                   + sql::placeholders(static_cast<int>(paper_ids.size())) + QStringLiteral(")")))
        PM_SQL_FAIL(q);
    for (int id : paper_ids)
        q.addBindValue(id, QSql::In);
    if (!q.exec())
        PM_SQL_FAIL(q);
    while (q.next()) {
        STUDENT_SURFACE s;
        s.surface_id = q.value(QStringLiteral("surface_id")).toInt();
        s.surface_status = q.value(QStringLiteral("surface_status")).toInt();
        s.paper_id = q.value(QStringLiteral("paper_id")).toInt();
        surfaces.push_back(s);
    }
    return true;
}

// Splits the ids into statements of at most kIdChunk values, since SQLite limits the bound values
// of one statement. With 2 * kIdChunk + 1 ids three statements run, the last for a single id; with
// none, no statement runs. Unknown ids are simply missing from the result, which therefore can be
// shorter than the input and need not follow its order.
bool ExamDao::findSurfacesByIds(const QSqlDatabase &db, std::vector<int> &surface_ids,
                                std::vector<STUDENT_SURFACE> &surfaces)
{
    const size_t n = surface_ids.size();
    for (size_t start = 0; start < n; start += kIdChunk) {
        const size_t end = std::min(n, start + kIdChunk);
        QSqlQuery q(db);
        if (!q.prepare(QStringLiteral("select * from student_surface ss  where ss.surface_id in(")
                       + sql::placeholders(static_cast<int>(end - start)) + QStringLiteral(")")))
            PM_SQL_FAIL(q);
        for (size_t i = start; i < end; ++i)
            q.addBindValue(surface_ids[i], QSql::In);
        if (!q.exec())
            PM_SQL_FAIL(q);
        while (q.next())
            surfaces.push_back(readSurface(q));
    }
    return true;
}

// Reads the members that describe how the paper was recognised: result, status, student, schema
// version and match type. surface_id is not filled in, so the records cannot be used to address a
// row.
bool ExamDao::findPaperSufaceListByPaperId(const QSqlDatabase &db, const int paper_id,
                                           std::vector<STUDENT_SURFACE> &surfaces)
{
    QSqlQuery q(db);
    if (!prepareExec(q, QStringLiteral("select * from student_surface where paper_id=?"), {paper_id}))
        PM_SQL_FAIL(q);
    while (q.next()) {
        STUDENT_SURFACE s;
        s.surface_result = q.value(QStringLiteral("surface_result")).toString();
        s.surface_status = q.value(QStringLiteral("surface_status")).toInt();
        s.student_id = q.value(QStringLiteral("student_id")).toString();
        s.schema_version = q.value(QStringLiteral("schema_version")).toString();
        s.student_match_type = q.value(QStringLiteral("student_match_type")).toInt();
        surfaces.push_back(s);
    }
    return true;
}

// Lists the surfaces that are flagged as duplicates, going by the stored kDuplicate bit. Whether
// the conflict still exists is not checked; findSurfaceConflictStill works that out from the rows.
// Only surface_id and surface_status are filled in.
bool ExamDao::findSurfaceConflict(const QSqlDatabase &db, std::vector<STUDENT_SURFACE> &surfaces)
{
    QSqlQuery q(db);
    if (!prepareExec(q,
                     QStringLiteral("select surface_id,surface_status,batch_no,student_id from student_surface "
                                    "where (surface_status&?)!=0 and (surface_status&?)!=0"),
                     {kStudentMask, kDuplicate}))
        PM_SQL_FAIL(q);
    while (q.next()) {
        STUDENT_SURFACE s;
        s.surface_id = q.value(QStringLiteral("surface_id")).toInt();
        s.surface_status = q.value(QStringLiteral("surface_status")).toInt();
        surfaces.push_back(s);
    }
    return true;
}

// Works out the conflicts from the data, not from the flag. A student is in conflict with more
// than one paper, such as papers 5 and 6, or when one surface_num occurs twice for him, such as
// two first pages on paper 5. The mask and the length test apply to finding the students; the
// outer select then returns all surfaces with those student ids, so that the caller sees both
// sides of a conflict.
bool ExamDao::findSurfaceConflictStill(const QSqlDatabase &db, std::vector<STUDENT_SURFACE> &surfaces)
{
    QSqlQuery q(db);
    if (!prepareExec(q,
                     QStringLiteral("select surface_id,surface_status,batch_no,student_id,paper_id,surface_num from "
                                    "student_surface where student_id in(select student_id from student_surface "
                                    "where (surface_status&?)!=0 and length(student_id)>0 group by student_id "
                                    "having count(distinct paper_id)>1) or student_id in(select distinct student_id "
                                    "from student_surface where (surface_status&?)!=0 and length(student_id)>0 "
                                    "group by student_id,student_surface.surface_num having count(0)>1)"),
                     {kStudentMask, kStudentMask}))
        PM_SQL_FAIL(q);
    while (q.next()) {
        STUDENT_SURFACE s;
        s.surface_id = q.value(QStringLiteral("surface_id")).toInt();
        s.surface_status = q.value(QStringLiteral("surface_status")).toInt();
        s.student_id = q.value(QStringLiteral("student_id")).toString();
        s.paper_id = q.value(QStringLiteral("paper_id")).toInt();
        s.batch_no = q.value(QStringLiteral("batch_no")).toInt();
        s.surface_num = q.value(QStringLiteral("surface_num")).toInt();
        surfaces.push_back(s);
    }
    return true;
}

// Wants surfaces with a bit of kHidden and a bit of kStudentMask, tested separately so that both
// are required. Only the id and the status are filled in.
bool ExamDao::findSurfaceHideByBatch(const QSqlDatabase &db, const int batch_no,
                                     std::vector<STUDENT_SURFACE> &surfaces)
{
    QSqlQuery q(db);
    if (!prepareExec(q,
                     QStringLiteral("select surface_id,surface_status from student_surface where batch_no=?  and "
                                    "(surface_status&?)!=0  and (surface_status&?)!=0 "),
                     {batch_no, kHidden, kStudentMask}))
        PM_SQL_FAIL(q);
    while (q.next()) {
        STUDENT_SURFACE s;
        s.surface_id = q.value(QStringLiteral("surface_id")).toInt();
        s.surface_status = q.value(QStringLiteral("surface_status")).toInt();
        surfaces.push_back(s);
    }
    return true;
}

// Lists the surfaces of the commit whose paper state is not 2. Status bits are not looked at, so
// surfaces that countCommitTotalInfo leaves out by kNotUploadedMask can be among them;
// surface_status is filled in for the caller to tell.
bool ExamDao::findUnuploadSurfaces(const QSqlDatabase &db, const int commit_id, std::vector<STUDENT_SURFACE> &surfaces)
{
    QSqlQuery q(db);
    if (!prepareExec(q, QStringLiteral("select * from  student_surface where commit_id=? and paper_upload_status !=? "),
                     {commit_id, 2}))
        PM_SQL_FAIL(q);
    while (q.next()) {
        STUDENT_SURFACE s;
        s.surface_id = q.value(QStringLiteral("surface_id")).toInt();
        s.batch_no = q.value(QStringLiteral("batch_no")).toInt();
        s.surface_status = q.value(QStringLiteral("surface_status")).toInt();
        s.paper_id = q.value(QStringLiteral("paper_id")).toInt();
        s.student_id = q.value(QStringLiteral("student_id")).toString();
        s.commit_id = q.value(QStringLiteral("commit_id")).toInt();
        s.paper_upload_status = q.value(QStringLiteral("paper_upload_status")).toInt();
        surfaces.push_back(s);
    }
    return true;
}

// Collects the ids that the two deletions would cover. They are appended as variants, the form a
// batch update such as updateSurfaceStatus takes as a column.
bool ExamDao::findDeletedStudentSurfaces(const QSqlDatabase &db, QList<QVariant> &ids)
{
    QSqlQuery q(db);
    if (!prepareExec(q,
                     deletedStudentSelection(), {kStudentMask}))
        PM_SQL_FAIL(q);
    while (q.next())
        ids.append(QVariant(q.value(QStringLiteral("surface_id")).toInt()));
    return true;
}

// Names each batch with surfaces of dropped students once. Ask before deleteDeletedStudentPaper:
// afterwards the condition finds nothing, and the batches whose counts have changed are no longer
// known.
bool ExamDao::findDeletedStudentPaperBatchs(const QSqlDatabase &db, QVector<int> &batches)
{
    QSqlQuery q(db);
    if (!prepareExec(q,
                     QStringLiteral("select distinct ss.batch_no from student_surface ss where ")
                         + droppedStudentCondition(),
                     {kStudentMask}))
        PM_SQL_FAIL(q);
    while (q.next())
        batches.append(q.value(QStringLiteral("batch_no")).toInt());
    return true;
}

// Keeps at most one submission per surface: surface_id is the primary key and "insert or replace"
// puts a later record in place of the earlier one. The table is created on demand, so databases
// from before it need no upgrade step. With no records the method returns before that and the file
// stays unchanged.
bool ExamDao::recordSubmissions(const QSqlDatabase &db, const std::vector<SURFACE_SUBMISSION> &records)
{
    if (records.empty())
        return true;
    if (!runDirect(db, QStringLiteral("create table if not exists %1 (surface_id INTEGER PRIMARY KEY, commit_id "
                                      "INTEGER, paper_id INTEGER, student_id VARCHAR, posted INTEGER)")
                           .arg(submissionTableName())))
        return false;
    // One list per column of the insert, in the same order; all five grow by one entry per record
    // and so stay equally long. The table name goes in as text, because SQL cannot bind a name.
    QVector<QVariantList> columns(5);
    for (const SURFACE_SUBMISSION &r : records) {
        columns[0].append(r.surface_id);
        columns[1].append(r.commit_id);
        columns[2].append(r.paper_id);
        columns[3].append(r.student_id);
        columns[4].append(r.posted ? 1 : 0);
    }
    return runBatch(db,
                    QStringLiteral("insert or replace into %1 (surface_id,commit_id,paper_id,student_id,posted) "
                                   "values (?,?,?,?,?)")
                        .arg(submissionTableName()),
                    columns, 5);
}

// Looks up the recorded submissions of the given surfaces. A surface without one gets no record,
// so the caller has to match by surface_id and not by position.
bool ExamDao::findSubmissions(const QSqlDatabase &db, const std::vector<int> &surface_ids,
                              std::vector<SURFACE_SUBMISSION> &records)
{
    if (surface_ids.empty())
        return true;
    // A database in which nothing was recorded yet has no such table, and selecting from it would
    // fail. Asking sqlite_master first makes that case an empty result with true.
    int tables = 0;
    if (!countOne(db, QStringLiteral("select count(0) from sqlite_master where type='table' and name=?"),
                  {submissionTableName()}, tables))
        return false;
    if (tables == 0)
        return true;
    for (size_t from = 0; from < surface_ids.size(); from += kIdChunk) {
        // The last chunk ends at the size of the list. The placeholders are made from the number
        // of binds, so their count is right for a shorter chunk too.
        const size_t to = std::min(surface_ids.size(), from + size_t(kIdChunk));
        QVariantList binds;
        for (size_t i = from; i < to; ++i)
            binds << surface_ids[i];
        QSqlQuery q(db);
        if (!prepareExec(q,
                         QStringLiteral("select surface_id,commit_id,paper_id,student_id,posted from %1 where "
                                        "surface_id in (%2) order by surface_id")
                             .arg(submissionTableName(), sql::placeholders(binds.size())),
                         binds))
            PM_SQL_FAIL(q);
        while (q.next()) {
            // Read by position, so these indexes follow the select list. Rows are sorted by
            // surface_id within a chunk; over several chunks the order depends on how the ids were
            // passed in.
            SURFACE_SUBMISSION r;
            r.surface_id = q.value(0).toInt();
            r.commit_id = q.value(1).toInt();
            r.paper_id = q.value(2).toInt();
            r.student_id = q.value(3).toString();
            r.posted = q.value(4).toInt() != 0;
            records.push_back(r);
        }
    }
    return true;
}

} // namespace pm
