// Queries, counts, deletions and writes of the exam database, on one seeded
// database.
#include "DbTestSupport.h"

#include "LogCapture.h"

#include "db/DBHelper.h"
#include "db/ExamDao.h"

#include <QTemporaryDir>

#include <algorithm>
#include <functional>

#include <gtest/gtest.h>

using namespace pmtest;

namespace {

// The seed: three batches of an exam with the status combinations the counts
// must tell apart. Students S1..S6 exist; X7, X8, X9 were deleted on the
// server (no student row).
std::vector<SurfaceRow> seedSurfaces()
{
    // Papers 101, 102 and 203 have two surfaces each, which is what lets the tests tell a count of
    // papers from a count of surfaces. Trailing values left out of a row take the defaults of
    // SurfaceRow. The tests below repeat these ids and totals as literals, so a row added or
    // changed here shifts many expected values at once.
    std::vector<SurfaceRow> rows = {
        // id batch paper student status commit img paperUp num
        {1, 1, 101, "S1", 0x1},
        {2, 1, 101, "S1", 0x1, 0, 0, 0, 2},
        {3, 1, 102, "S2", 0x4 | 0x100000, 1, 2, 2},
        {4, 1, 102, "S2", 0x4 | 0x100000, 1, 2, 2, 2},
        {5, 1, 103, "S3", 0x400 | 0x1000 | 0x100000, 1, 0, 0},
        {6, 1, 104, "", 0x2000},
        {7, 1, 105, "S4", 0x1 | 0x40000},
        {8, 1, 106, "S5", 0x1 | 0x4000},
        {9, 1, 107, "", 0x2},
        {10, 2, 201, "S6", 0x1 | 0x100 | 0x100000, 3, 2, 2},
        {11, 2, 202, "S1", 0x1 | 0x400000 | 0x100000, 2, 2, 2},
        {12, 2, 203, "X9", 0x1 | 0x8000},
        {13, 2, 203, "X9", 0x1 | 0x8000, 0, 0, 0, 2},
        {14, 2, 204, "S2", 0x4 | 0x100000 | 0x20000, 2, 2, 0},
        {15, 3, 301, "X8", 0x4 | 0x10000},
        {16, 3, 302, "", 0x80000 | 0x20},
        {17, 3, 303, "S3", 0x40},
        {18, 3, 304, "X7", 0x20},
    };
    // Indexes are zero-based while ids start at 1, so rows[14] is surface 15. Surface 15 gets
    // another template version, 16 gets NULL for both version and match type, and 17 gets another
    // match type. Each of the two "other ..." counts must then find one surface and pass over the
    // NULL.
    rows[14].schemaVersion = QStringLiteral("v2");
    rows[15].schemaVersion = QVariant(QVariant::String);
    rows[15].matchType = QVariant(QVariant::Int);
    rows[16].matchType = 2;
    return rows;
}

// Fixture that builds a new database file in its own temporary directory for each test, so a test
// may delete rows or drop tables without disturbing the others.
class ExamDaoTest : public ::testing::Test
{
protected:
    // Seeds students, surfaces, results and batches in one transaction. A failed ASSERT returns
    // from here before the commit, and the test body is then not run.
    void SetUp() override
    {
        dao = QSharedPointer<pm::ExamDao>::create();
        ASSERT_TRUE(dao->open(dir.filePath("exam.db")));
        PM_DB_HELPER(h, dao);
        ASSERT_TRUE(h.beginTransction());
        const QSqlDatabase db = h.database();
        auto students = studentColumns({"S1", "S2", "S3", "S4", "S5", "S6"});
        ASSERT_TRUE(dao->insertStudent(db, students));
        auto surfaces = surfaceColumns(seedSurfaces());
        ASSERT_TRUE(dao->insertStudentSurface(db, surfaces));
        // Seven parallel column lists: position i across all of them forms one result row, so each
        // pass of the loop must append to every list. Surface 12 appears twice on purpose, giving
        // it two results that a deletion has to remove together.
        QVector<QList<QVariant>> results(7);
        for (int id : {1, 3, 12, 12, 13, 15}) {
            results[0] << id;
            results[1] << "obj";
            results[2] << "q1";
            results[3] << "A";
            results[4] << QVariant(QVariant::String);
            results[5] << "";
            results[6] << 0;
        }
        ASSERT_TRUE(dao->insertStudentSurfaceResult(db, results));
        // The three batches start with zero totals. The Writes test relies on this when it updates
        // batches 1 and 2 and expects batch 3 to still read 0:0:0.
        for (int b : {1, 2, 3})
            ASSERT_TRUE(dao->insertBatch(db, b, 0, 0, 0, QString("20260101_%1_x").arg(b)));
        // Marks S2 and S6 as uploaded by direct SQL; ListFinds reads this back on S2, the second
        // student.
        execOrFail(db, "update student set uploadStatus=1 where examineeID in ('S2','S6')");
        ASSERT_TRUE(h.commit());
    }

    QVariant value(const QString &sql)
    {
        PM_DB_HELPER(h, dao);
        return scalar(h.database(), sql);
    }

    // Reduces rows to sorted surface ids, so comparisons don't depend on the order a query
    // returns. Duplicates are kept, so a surface returned twice still makes the comparison fail.
    static std::vector<int> ids(const std::vector<pm::STUDENT_SURFACE> &rows)
    {
        std::vector<int> out;
        for (const auto &r : rows)
            out.push_back(r.surface_id);
        std::sort(out.begin(), out.end());
        return out;
    }

    // Members are destroyed in reverse order, so the fixture lets go of dao before the temporary
    // directory is removed. Keep dir declared first.
    QTemporaryDir dir;
    QSharedPointer<pm::ExamDao> dao;
};

// One row of the Counts table. run receives an empty vector, sizes it to the number of outputs its
// query has and passes the elements by reference; both the return value and the whole vector are
// then compared.
struct CountCase
{
    const char *name;
    std::function<bool(pm::ExamDao &, const QSqlDatabase &, std::vector<int> &)> run;
    bool ok;
    std::vector<int> expected;
};

} // namespace

TEST_F(ExamDaoTest, Counts)
{
    using V = std::vector<int>;
    // The three totals are papers, committed papers and exception papers. Batch 1 has seven
    // papers, of which six count; papers 102 and 103 are committed, and 102 counts once despite
    // its two surfaces. The exam row is the sum of the batches: 6+2+4=12, 2+1+0=3 and 2+2+2=6.
    // Cases that expect zeros for an unknown batch or commit fill the outputs with 9 first, so a
    // query that left them untouched would fail. Deleted students are counted by surface: 12, 13
    // and 15 give 3, not the two papers they belong to.
    const CountCase cases[] = {
        {"batch 1 (blank left out, absent and ignored conflict no exception)",
         [](auto &d, auto &db, V &o) { o.resize(3); return d.countBatchTotalInfo(db, 1, o[0], o[1], o[2]); }, true, {6, 2, 2}},
        {"batch 2 (deleted and hidden left out)",
         [](auto &d, auto &db, V &o) { o.resize(3); return d.countBatchTotalInfo(db, 2, o[0], o[1], o[2]); }, true, {2, 1, 2}},
        {"batch 3", [](auto &d, auto &db, V &o) { o.resize(3); return d.countBatchTotalInfo(db, 3, o[0], o[1], o[2]); }, true, {4, 0, 2}},
        {"batch without surfaces",
         [](auto &d, auto &db, V &o) { o.assign(3, 9); return d.countBatchTotalInfo(db, 9, o[0], o[1], o[2]); }, true, {0, 0, 0}},
        {"exam", [](auto &d, auto &db, V &o) { o.resize(3); return d.countExamTotalInfo(db, o[0], o[1], o[2]); }, true, {12, 3, 6}},
        {"commit 1", [](auto &d, auto &db, V &o) { o.resize(2); return d.countCommitTotalInfo(db, 1, o[0], o[1]); }, true, {2, 1}},
        {"commit 2 (hidden counts for uploads)",
         [](auto &d, auto &db, V &o) { o.resize(2); return d.countCommitTotalInfo(db, 2, o[0], o[1]); }, true, {2, 1}},
        {"commit 3 (only deleted surfaces)",
         [](auto &d, auto &db, V &o) { o.resize(2); return d.countCommitTotalInfo(db, 3, o[0], o[1]); }, true, {0, 0}},
        {"unknown commit", [](auto &d, auto &db, V &o) { o.assign(2, 9); return d.countCommitTotalInfo(db, 99, o[0], o[1]); }, true, {0, 0}},
        {"already uploaded in batch 1",
         [](auto &d, auto &db, V &o) { o.resize(1); return d.countAlreadyUploadCount(db, 1, o[0]); }, true, {1}},
        {"already uploaded counts a deleted surface",
         [](auto &d, auto &db, V &o) { o.resize(1); return d.countAlreadyUploadCount(db, 2, o[0]); }, true, {2}},
        {"other match type (NULL not counted)",
         [](auto &d, auto &db, V &o) { o.resize(1); return d.countDiffStudentMatchTypePaper(db, 1, o[0]); }, true, {1}},
        {"other template version (NULL not counted)",
         [](auto &d, auto &db, V &o) { o.resize(1); return d.countDiffVersionSchemaPaper(db, "v1", o[0]); }, true, {1}},
        {"surfaces of deleted students",
         [](auto &d, auto &db, V &o) { o.resize(1); return d.countStudentDeletedPaper(db, o[0]); }, true, {3}},
        {"max surface id", [](auto &d, auto &db, V &o) { o.resize(1); return d.countMaxSurfaceId(db, o[0]); }, true, {18}},
        {"students", [](auto &d, auto &db, V &o) { o.resize(1); QSqlDatabase c = db; return d.countStudentCount(c, o[0]); }, true, {6}},
        {"surfaces of batch 1 (no mask)",
         [](auto &d, auto &db, V &o) { o.resize(1); return d.countSurfaceCountByBatchNo(db, 1, o[0]); }, true, {9}},
        {"max batch id", [](auto &d, auto &db, V &o) { o.resize(1); return d.findMaxBatchId(db, o[0]); }, true, {3}},
        {"max paper id", [](auto &d, auto &db, V &o) { o.resize(1); return d.findMaxPaperId(db, o[0]); }, true, {304}},
    };
    PM_DB_HELPER(h, dao);
    const QSqlDatabase db = h.database();
    for (const CountCase &c : cases) {
        // A fresh vector per case keeps one query's outputs from passing as those of the next.
        std::vector<int> out;
        EXPECT_EQ(c.run(*dao, db, out), c.ok) << c.name;
        EXPECT_EQ(out, c.expected) << c.name;
    }
}

TEST_F(ExamDaoTest, UploadGroups)
{
    PM_DB_HELPER(h, dao);
    const QSqlDatabase db = h.database();
    std::vector<pm::UPLOAD_TASK> tasks;
    // The list form gives one entry per commit that still has papers to count. Commit 1 covers
    // papers 102 and 103 with 102 uploaded; commit 2 covers 202 and 204 with 202 uploaded,
    // although 202 is hidden. The indexes below expect commit order.
    ASSERT_TRUE(dao->countExamUploadInfo(db, tasks));
    ASSERT_EQ(tasks.size(), 2u) << "no group for the deleted-only commit 3";
    EXPECT_EQ(std::make_tuple(tasks[0].batch_id, tasks[0].commit_id, tasks[0].total_count, tasks[0].upload_count),
              std::make_tuple(1, 1, 2, 1));
    EXPECT_EQ(std::make_tuple(tasks[1].batch_id, tasks[1].commit_id, tasks[1].total_count, tasks[1].upload_count),
              std::make_tuple(2, 2, 2, 1));

    std::unique_ptr<pm::UPLOAD_TASK> one;
    // The single form fills the counts but leaves batch_id at 0, even though commit 1 belongs to
    // batch 1.
    ASSERT_TRUE(dao->countExamUploadInfo(db, 1, 1, one));
    ASSERT_TRUE(one);
    EXPECT_EQ(std::make_tuple(one->commit_id, one->total_count, one->upload_count, one->batch_id),
              std::make_tuple(1, 2, 1, 0));
    // Emptying the pointer first proves that the next call creates its own object. When nothing
    // matches, the result is an object full of zeros and not a null pointer, so callers must look
    // at the counts to detect absence.
    one.reset();
    ASSERT_TRUE(dao->countExamUploadInfo(db, 5, 1, one));
    ASSERT_TRUE(one);
    EXPECT_EQ(std::make_tuple(one->commit_id, one->total_count, one->upload_count), std::make_tuple(0, 0, 0));
}

TEST_F(ExamDaoTest, SingleRowFinds)
{
    PM_DB_HELPER(h, dao);
    const QSqlDatabase db = h.database();

    // A missing key is not an error: the call succeeds and clears the old value. Callers have to
    // test the string, not the return value, to learn whether the key exists.
    QString value = "old";
    EXPECT_TRUE(dao->findBaseInfoByKey(db, "missing", value));
    EXPECT_TRUE(value.isEmpty());
    ASSERT_TRUE(dao->insertBaseInfo(db, "schema_version", "7"));
    EXPECT_TRUE(dao->findBaseInfoByKey(db, "schema_version", value));
    EXPECT_EQ(value, "7");

    std::unique_ptr<pm::BATCH> batch;
    EXPECT_TRUE(dao->findBatchById(db, 2, batch));
    ASSERT_TRUE(batch);
    EXPECT_EQ(batch->batch_status, 1);
    EXPECT_EQ(batch->batch_workspace, "20260101_2_x");
    EXPECT_TRUE(batch->create_time.isValid());
    EXPECT_EQ(batch->create_time, batch->last_time);
    // For an unknown id the find succeeds and leaves the pointer null, unlike the single upload
    // count above. The reset keeps the record of batch 2 from hiding a wrong answer.
    batch.reset();
    EXPECT_TRUE(dao->findBatchById(db, 42, batch));
    EXPECT_FALSE(batch);

    std::unique_ptr<pm::STUDENT_SURFACE> s;
    EXPECT_TRUE(dao->findOneSurfaceById(db, 3, s));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->paper_id, 102);
    EXPECT_EQ(s->student_id, "S2");
    EXPECT_EQ(s->commit_id, 1);
    EXPECT_EQ(s->remote_path, "1/2/b/3.norvel.png");
    EXPECT_EQ(s->surface_result, "{\"id\":3}");
    EXPECT_TRUE(s->create_time.isValid());
    EXPECT_TRUE(s->schema_version.isEmpty()) << "not read by this query";
    EXPECT_EQ(s->student_match_type, 0);

    s.reset();
    // The last surface by id in batch 1 is 9, of paper 107, but this query passes over it and
    // returns surface 8, of paper 106.
    EXPECT_TRUE(dao->findLastSurfaceByBatch(db, 1, s));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->paper_id, 106);
    EXPECT_EQ(s->surface_status, 0x1 | 0x4000);

    s.reset();
    // In commit 1 the images of surfaces 3 and 4 have upload status 2 and that of surface 5 has 0,
    // so 5 is next.
    EXPECT_TRUE(dao->findNextUploadImgSurfaceInfo(db, 1, s));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->surface_id, 5);
    EXPECT_EQ(s->remote_path, "1/2/b/5.norvel.png");

    s.reset();
    // A paper is offered once its images are done but the paper itself is not. In commit 1, paper
    // 102 is already uploaded and 103 waits for its image, so nothing is found and the call still
    // succeeds. In commit 2, paper 202 is uploaded, which leaves 204.
    EXPECT_TRUE(dao->find_next_upload_paper(db, 1, s));
    EXPECT_FALSE(s) << "paper 103 still has an image to upload";
    EXPECT_TRUE(dao->find_next_upload_paper(db, 2, s));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->paper_id, 204);
    EXPECT_EQ(s->student_id, "S2");

    // Student lookups return their result directly, and an id without a student row gives an empty
    // result.
    auto student = dao->findStudentInfoByStudentId(db, "S3");
    ASSERT_TRUE(student);
    EXPECT_EQ(student->examineeName, "姓名S3");
    EXPECT_EQ(student->norvelID, "nvS3");
    EXPECT_EQ(student->examSeatNo, "seat3");
    EXPECT_EQ(student->studentIDType, 0);
    EXPECT_EQ(student->examSiteNo, "site3");
    EXPECT_EQ(student->examSiteNum, 3);
    EXPECT_EQ(student->className, "c11_S3");
    EXPECT_TRUE(student->uploadNorvelID.isEmpty());
    EXPECT_FALSE(dao->findStudentInfoByStudentId(db, "X9"));
    EXPECT_TRUE(dao->findStudentByExamineeID(db, "S4"));
    EXPECT_FALSE(dao->findStudentByExamineeID(db, "X9"));

    // The question is whether the student has a committed surface in a batch other than the one
    // given. S2 is committed in batches 1 and 2, so each sees the other. S3 has a page in batch 3
    // without a commit, so batch 1 finds none. S1 is committed in batch 2 alone, on a hidden
    // surface, which still counts when asked from batch 1.
    struct OtherBatch
    {
        int batch;
        const char *student;
        bool found;
    } cases[] = {{1, "S2", true}, {2, "S2", true}, {1, "S3", false}, {2, "S1", false}, {1, "S1", true}};
    for (const auto &c : cases) {
        // Starts as the opposite of the expected answer, so the case passes only if the call
        // writes the flag.
        bool found = !c.found;
        EXPECT_TRUE(dao->findStudentCommitedOtherBatch(db, c.batch, c.student, found));
        EXPECT_EQ(found, c.found) << c.student << " batch " << c.batch;
    }
}

TEST_F(ExamDaoTest, ListFinds)
{
    using V = std::vector<int>;
    // Same table form as CountCase, for finds that fill a list of surfaces. "Duplicate students"
    // expects all surfaces of students with more than one matched paper: S1 has papers 101 and
    // 202, S2 has 102 and 204. X9 has two surfaces of a single paper and is not listed, and S3's
    // second paper, surface 17, is not matched to a student. An empty list of papers gives no rows
    // and still succeeds.
    struct ListCase
    {
        const char *name;
        std::function<bool(pm::ExamDao &, const QSqlDatabase &, std::vector<pm::STUDENT_SURFACE> &)> run;
        V expected;
    } cases[] = {
        {"by batch", [](auto &d, auto &db, auto &o) { return d.findSurfaceByBatch(db, 3, o); }, {15, 16, 17, 18}},
        {"by sheet", [](auto &d, auto &db, auto &o) { return d.findSurfacesByBatchSheetNo(db, 1, 3, o); }, {3}},
        {"by paper", [](auto &d, auto &db, auto &o) { return d.findSurfacesByPaperId(db, 203, o); }, {12, 13}},
        {"by paper (id, status)", [](auto &d, auto &db, auto &o) { return d.findSurfaceByPaperId(db, 101, o); }, {1, 2}},
        {"by papers", [](auto &d, auto &db, auto &o) { return d.findSurfaceByPaperId2(db, {101, 203}, o); }, {1, 2, 12, 13}},
        {"by no papers", [](auto &d, auto &db, auto &o) { return d.findSurfaceByPaperId2(db, {}, o); }, {}},
        {"duplicate flag", [](auto &d, auto &db, auto &o) { return d.findSurfaceConflict(db, o); }, {5}},
        {"duplicate students", [](auto &d, auto &db, auto &o) { return d.findSurfaceConflictStill(db, o); }, {1, 2, 3, 4, 11, 14}},
        {"hidden with student", [](auto &d, auto &db, auto &o) { return d.findSurfaceHideByBatch(db, 2, o); }, {11}},
        {"not uploaded", [](auto &d, auto &db, auto &o) { return d.findUnuploadSurfaces(db, 1, o); }, {5}},
    };
    PM_DB_HELPER(h, dao);
    const QSqlDatabase db = h.database();
    for (const auto &c : cases) {
        // The vector must be new for each case because the finds add to what it already holds.
        std::vector<pm::STUDENT_SURFACE> rows;
        EXPECT_TRUE(c.run(*dao, db, rows)) << c.name;
        EXPECT_EQ(ids(rows), c.expected) << c.name;
    }

    // The seven key members, in surface order; NULL student reads empty.
    std::vector<pm::STUDENT_SURFACE> rows;
    // Read directly and not through ids(), so rows[1] being surface 16 also checks the order of
    // the query.
    ASSERT_TRUE(dao->findSurfaceByBatch(db, 3, rows));
    EXPECT_EQ(rows[1].surface_id, 16);
    EXPECT_TRUE(rows[1].student_id.isEmpty());
    EXPECT_EQ(rows[1].surface_status, 0x80000 | 0x20);
    EXPECT_EQ(rows[1].paper_id, 302);
    EXPECT_EQ(rows[1].batch_sheet_no, 16);
    EXPECT_EQ(rows[1].batch_no, 3);
    // A list find appends: called twice, it holds the rows twice.
    ASSERT_TRUE(dao->findSurfaceByBatch(db, 3, rows));
    EXPECT_EQ(rows.size(), 8u);

    std::vector<pm::STUDENT_SURFACE> paper;
    // Surface 16 was seeded with NULL version and match type; the record shows them as an empty
    // string and 0, so a reader of the record can't tell NULL from those values.
    ASSERT_TRUE(dao->findPaperSufaceListByPaperId(db, 302, paper));
    ASSERT_EQ(paper.size(), 1u);
    EXPECT_TRUE(paper[0].schema_version.isEmpty());
    EXPECT_EQ(paper[0].student_match_type, 0);
    EXPECT_EQ(paper[0].surface_result, "{\"id\":16}");

    std::vector<pm::STUDENT> students;
    ASSERT_TRUE(dao->findAllStudent(db, students));
    ASSERT_EQ(students.size(), 6u);
    EXPECT_EQ(students[1].uploadStatus, 1);
    EXPECT_EQ(students[1].norvelID, "nvS2");
    EXPECT_TRUE(students[1].examineeName.isEmpty()) << "not read by this query";

    // Surface 18 names the absent student X7 but is not matched to a student, so it isn't listed.
    QList<QVariant> deleted;
    ASSERT_TRUE(dao->findDeletedStudentSurfaces(db, deleted));
    std::vector<int> deletedIds;
    for (const QVariant &v : deleted)
        deletedIds.push_back(v.toInt());
    std::sort(deletedIds.begin(), deletedIds.end());
    EXPECT_EQ(deletedIds, (V{12, 13, 15}));
    QVector<int> batches;
    ASSERT_TRUE(dao->findDeletedStudentPaperBatchs(db, batches));
    std::sort(batches.begin(), batches.end());
    // Surfaces 12 and 13 are both in batch 2, yet the batch is reported once.
    EXPECT_EQ(batches, (QVector<int>{2, 3}));
}

TEST_F(ExamDaoTest, DeletedStudentDeletionsRemoveResultsAndSurfaces)
{
    PM_DB_HELPER(h, dao);
    const QSqlDatabase db = h.database();
    // Results are deleted and checked while the surfaces are still there, so each deletion is seen
    // on its own. Both results of surface 12 go, along with those of 13 and 15, which leaves 1 and
    // 3.
    ASSERT_TRUE(dao->deleteDeletedStudentPaperResult(db));
    EXPECT_EQ(scalar(db, "select group_concat(surface_id) from student_surface_result").toString(), "1,3");
    ASSERT_TRUE(dao->deleteDeletedStudentPaper(db));
    // The seed has 18 surfaces; removing 12, 13 and 15 leaves 15.
    EXPECT_EQ(scalar(db, "select count(0) from student_surface").toInt(), 15);
    EXPECT_EQ(scalar(db, "select count(0) from student_surface where student_id='X7'").toInt(), 1)
        << "no student bit: kept";

    // Deleting a batch removes the batch row but not its surfaces: 16, 17 and 18 remain, 15 having
    // gone in the step before. A caller that wants the surfaces gone must delete them separately.
    ASSERT_TRUE(dao->deleteBatchById(db, 3));
    EXPECT_EQ(scalar(db, "select count(0) from student_surface where batch_no=3").toInt(), 3);
    // A modifiable copy of the const handle; copies of a QSqlDatabase refer to the same
    // connection.
    QSqlDatabase c = db;
    ASSERT_TRUE(dao->insertBaseInfo(db, "k", "v"));
    ASSERT_TRUE(dao->deleteBaseInfo(c, "k"));
    EXPECT_EQ(scalar(db, "select count(0) from baseinfo").toInt(), 0);
    ASSERT_TRUE(dao->DeleteAllStudentSurfaceResult(db));
    ASSERT_TRUE(dao->DeleteAllStudentSurface(db));
    ASSERT_TRUE(dao->DeleteAllBatch(db));
    ASSERT_TRUE(dao->deleteAllStudent(db));
    // Row counts can't be negative, so a sum of 0 proves that all four tables are empty.
    EXPECT_EQ(scalar(db, "select (select count(0) from student_surface)+(select count(0) from batch)+(select "
                         "count(0) from student)+(select count(0) from student_surface_result)")
                  .toInt(),
              0);
}

// A page is of a dropped student only when no student of the roster holds
// its student id as any of his ids: one the roster keys by another of his
// ids now (exam number, student number, platform id) is re-keyed, not
// dropped; an empty student table drops no one.
TEST_F(ExamDaoTest, PagesOfDroppedStudentsAreThoseNoIdOfTheRosterNames)
{
    PM_DB_HELPER(h, dao);
    const QSqlDatabase db = h.database();
    // X9's paper (12, 13) now names ecS4, X8's (15) nvS5, the absent S3's
    // (17) ucS6: each another id of a student on the roster.
    execOrFail(db, "update student_surface set student_id='ecS4' where surface_id in (12,13)");
    execOrFail(db, "update student_surface set student_id='nvS5' where surface_id=15");
    execOrFail(db, "update student_surface set student_id='ucS6' where surface_id=17");
    // Z1 matches no id of any student, which makes surface 19 the one dropped page.
    execOrFail(db, "insert into student_surface (surface_id,batch_no,paper_id,student_id,surface_status) values "
                   "(19,3,305,'Z1',1)");
    struct Counts
    {
        int dropped, rekeyed, matched;
        std::vector<int> droppedIds;
    };
    // Gathers the three counts and the dropped ids in one go, so the same checks can run before
    // and after the student table is emptied. The counts start at -1, a value no count can
    // produce, to show up a query that doesn't write its output.
    const auto counts = [&] {
        Counts c{-1, -1, -1, {}};
        EXPECT_TRUE(dao->countStudentDeletedPaper(db, c.dropped));
        EXPECT_TRUE(dao->countRekeyedStudentPaper(db, c.rekeyed));
        EXPECT_TRUE(dao->countStudentPaper(db, c.matched));
        QList<QVariant> ids;
        EXPECT_TRUE(dao->findDeletedStudentSurfaces(db, ids));
        for (const QVariant &id : ids)
            c.droppedIds.push_back(id.toInt());
        std::sort(c.droppedIds.begin(), c.droppedIds.end());
        return c;
    };
    Counts c = counts();
    EXPECT_EQ(c.dropped, 1);
    EXPECT_EQ(c.droppedIds, std::vector<int>{19});
    EXPECT_EQ(c.rekeyed, 3) << "12, 13 and 15; 17 is matched to no student";
    // Of the 19 surfaces, 6, 9, 16, 17 and 18 are not matched to a student, which leaves 14. The
    // deleted surface 10 and the hidden surface 11 are included.
    EXPECT_EQ(c.matched, 14);

    // With an empty roster no page can be told apart as dropped, so the deletion below must leave
    // all 19 surfaces in place. Otherwise a roster not yet loaded would cost the exam its pages.
    execOrFail(db, "delete from student");
    c = counts();
    EXPECT_EQ(c.dropped, 0);
    EXPECT_TRUE(c.droppedIds.empty());
    EXPECT_EQ(c.rekeyed, 0);
    ASSERT_TRUE(dao->deleteDeletedStudentPaper(db));
    EXPECT_EQ(scalar(db, "select count(0) from student_surface").toInt(), 19);
}

TEST_F(ExamDaoTest, FourHundredFiftyIdsAreQueriedInChunksOf200)
{
    PM_DB_HELPER(h, dao);
    const QSqlDatabase db = h.database();
    std::vector<SurfaceRow> many;
    // Each id gets its own paper in batch 5, well clear of the seeded ids 1 to 18.
    for (int id = 1000; id < 1450; ++id)
        many.push_back({id, 5, id, "S1", 0x1});
    auto cols = surfaceColumns(many);
    ASSERT_TRUE(dao->insertStudentSurface(db, cols));

    std::vector<int> wanted;
    // The ids are asked for in descending order, the reverse of how they were inserted.
    for (int id = 1449; id >= 1000; --id)
        wanted.push_back(id);
    StatementTrace trace(db);
    std::vector<pm::STUDENT_SURFACE> rows;
    ASSERT_TRUE(dao->findSurfacesByIds(db, wanted, rows));
    // 450 ids are split as 200+200+50, the last statement having just the placeholders it needs.
    // The text includes the two spaces before "where", so rewording the query in the dao means
    // changing it here as well.
    EXPECT_EQ(trace.placeholderCounts("select * from student_surface ss  where ss.surface_id in("),
              (std::vector<int>{200, 200, 50}));
    EXPECT_EQ(rows.size(), 450u);
    std::vector<int> got = ids(rows);
    EXPECT_EQ(got.front(), 1000);
    EXPECT_EQ(got.back(), 1449);

    // For an empty id list no statement is sent, since there is nothing to put in the "in" list.
    // The call succeeds and leaves the 450 rows already in the vector alone.
    trace.clear();
    std::vector<int> none;
    EXPECT_TRUE(dao->findSurfacesByIds(db, none, rows));
    EXPECT_TRUE(trace.statements().isEmpty());
    EXPECT_EQ(rows.size(), 450u);
}

TEST_F(ExamDaoTest, FailedQueryIsLoggedWithItsOperation)
{
    // Created before the failing query, so that its message is captured.
    tallmark::test::LogCapture log;
    {
        PM_DB_HELPER(h, dao);
        execOrFail(h.database(), "drop view student_surface_v");
        execOrFail(h.database(), "drop table student_surface");
    }
    PM_DB_HELPER(h, dao);
    // The outputs start at 7 to show that a failed count returns false and also sets them to 0. A
    // caller that ignores the return value would therefore see an empty exam.
    int total = 7, commit = 7, exception = 7;
    EXPECT_FALSE(dao->countExamTotalInfo(h.database(), total, commit, exception));
    EXPECT_EQ(std::make_tuple(total, commit, exception), std::make_tuple(0, 0, 0));
    ASSERT_FALSE(log.lines().isEmpty());
    const auto line = log.lines().last();
    EXPECT_EQ(line.type, QtCriticalMsg);
    EXPECT_TRUE(line.text.contains("no such table")) << line.text.toStdString();
    EXPECT_TRUE(line.function.contains("countExamTotalInfo")) << line.function.toStdString();
}

TEST_F(ExamDaoTest, Writes)
{
    PM_DB_HELPER(h, dao);
    const QSqlDatabase db = h.database();
    // Renders a surface as student|paper|status|commit|image upload|paper upload. In SQL, joining
    // with NULL makes the whole string NULL, hence the ifnull around the columns that these writes
    // may leave empty.
    auto row = [&](int id) {
        return scalar(db, QString("select ifnull(student_id,'NULL')||'|'||ifnull(paper_id,'NULL')||'|'||"
                                  "printf('0x%x',surface_status)||'|'||ifnull(commit_id,'NULL')||'|'||"
                                  "image_upload_status||'|'||paper_upload_status from student_surface where surface_id=%1")
                                  .arg(id))
            .toString();
    };

    // This form replaces the status and also clears the student and the paper; updateSurfaceById2
    // sets them again, together with the paper upload status.
    ASSERT_TRUE(dao->updateSurfaceById(db, 1, 0x20));
    EXPECT_EQ(row(1), "NULL|NULL|0x20|NULL|0|0");
    ASSERT_TRUE(dao->updateSurfaceById2(db, 1, "S4", 105, 3, 0x401));
    EXPECT_EQ(row(1), "S4|105|0x401|NULL|0|3");

    // The extra bits show which part of the status survives the deletion: 0x100021 becomes 0x120,
    // so 0x20 stays, 0x100 is added, and 0x100000 and 0x1 are dropped. Surface 15 had no 0x20 and
    // ends as plain 0x100. Student and paper are kept throughout.
    execOrFail(db, "update student_surface set surface_status=1048609 where surface_id=17"); // 0x100021
    ASSERT_TRUE(dao->updateSurfaceStatusToDeleteByBatch(db, 3));
    EXPECT_EQ(row(17), "S3|303|0x120|NULL|0|0");
    EXPECT_EQ(row(16), "NULL|302|0x120|NULL|0|0");
    EXPECT_EQ(row(15), "X8|301|0x100|NULL|0|0");

    // Guarded writes: a mismatch changes nothing and still succeeds.
    ASSERT_TRUE(dao->updateSurfaceImgUploadStatus(db, 1, 5, 1, 2));
    EXPECT_EQ(row(5), "S3|103|0x101400|1|0|0");
    ASSERT_TRUE(dao->updateSurfaceImgUploadStatus(db, 1, 5, 0, 1));
    EXPECT_EQ(row(5), "S3|103|0x101400|1|1|0");
    ASSERT_TRUE(dao->updatePaperUploadStatus(db, 1, 102, 0, 1));
    EXPECT_EQ(row(3), "S2|102|0x100004|1|2|2");
    ASSERT_TRUE(dao->updatePaperUploadStatus(db, 1, 102, 2, 3));
    EXPECT_EQ(row(4), "S2|102|0x100004|1|2|3");

    // Gives the commit three different image statuses: 2, 3 and 1 for surfaces 3, 4 and 5. Here
    // the first number is the status to spare, not the one to match: 2 stays, and 3 and 1 both
    // become 0. That is the reverse of the guarded writes above.
    execOrFail(db, "update student_surface set image_upload_status=3 where surface_id=4");
    ASSERT_TRUE(dao->updateCommitSurfaceImgUploadStatus(db, 1, 2, 0));
    EXPECT_EQ(scalar(db, "select group_concat(image_upload_status) from (select * from student_surface where "
                         "commit_id=1 order by surface_id)").toString(),
              "2,0,0");
    // Same rule for papers: surface 3 is put back to 2 and is spared, while surface 4, left at 3
    // by the earlier write, falls to 0.
    execOrFail(db, "update student_surface set paper_upload_status=2 where surface_id=3");
    ASSERT_TRUE(dao->updateCommitSurfacePaperUploadStatus(db, 1, 2, 0));
    EXPECT_EQ(scalar(db, "select group_concat(paper_upload_status) from (select * from student_surface where "
                         "commit_id=1 order by surface_id)").toString(),
              "2,0,0");

    // The vector form binds its first four lists only.
    QVector<QList<QVariant>> four = {{7, 7}, {0x100001, 0x100004}, {0, 0}, {7, 8}, {"ignored"}};
    ASSERT_TRUE(dao->updateSurfaceStatus(db, four));
    EXPECT_EQ(row(7), "S4|105|0x100001|7|0|0");
    EXPECT_EQ(row(8), "S5|106|0x100004|7|0|0");
    // The short form takes statuses and ids and leaves the rest alone: surface 8 keeps commit 7.
    ASSERT_TRUE(dao->updateSurfaceStatus(db, {0x2, 0x2}, {7, 8}));
    EXPECT_EQ(row(8), "S5|106|0x2|7|0|0");

    // These lists are shared by the next three writes, with position 0 for surface 7 and position
    // 1 for surface 8. The NULL entry checks that a student can be cleared in the same batch that
    // sets another.
    QList<QVariant> sid = {"S5", QVariant(QVariant::String)}, pid = {500, 501}, st = {0x1, 0x2000}, id = {7, 8};
    ASSERT_TRUE(dao->updateSurfaces(db, sid, pid, st, id));
    EXPECT_EQ(row(8), "NULL|501|0x2000|7|0|0");
    QList<QVariant> pus = {2, 3};
    ASSERT_TRUE(dao->updateSurfaceById3(db, sid, pid, st, pus, id));
    EXPECT_EQ(row(7), "S5|500|0x1|7|0|2");
    // A NULL commit id takes surface 7 out of its commit, while surface 8 moves from 7 to 9. The
    // paper upload statuses 2 and 3 from the previous write remain.
    QList<QVariant> cid = {QVariant(QVariant::Int), 9};
    ASSERT_TRUE(dao->updateSurfacesByIds(db, cid, st, id));
    EXPECT_EQ(row(7), "S5|500|0x1|NULL|0|2");
    EXPECT_EQ(row(8), "NULL|501|0x2000|9|0|3");

    auto whole = surfaceColumns({{2, 4, 600, "S6", 0x4, 4, 1, 1, 3}});
    // updateStudentSurface takes surface_id last.
    QVector<QList<QVariant>> update;
    // surfaceColumns puts the id first, as the insert needs it. The loop copies columns 1 to 15
    // and the id is added after them; the bound of 16 has to follow if the surface gains a column.
    for (int i = 1; i < 16; ++i)
        update << whole[i];
    update << whole[0];
    ASSERT_TRUE(dao->updateStudentSurface(db, update));
    EXPECT_EQ(row(2), "S6|600|0x4|4|1|1");
    EXPECT_EQ(scalar(db, "select batch_no||'/'||surface_num from student_surface where surface_id=2").toString(), "4/3");

    // The lists are totals, commit counts, exception counts and, last, batch ids, so batch 1 gets
    // 5:1:0 and batch 2 gets 6:2:3.
    ASSERT_TRUE(dao->updateBatchTotalInfo(db, {5, 6}, {1, 2}, {0, 3}, {1, 2}));
    EXPECT_EQ(scalar(db, "select group_concat(total_count||':'||commit_count||':'||exception_count) from batch").toString(),
              "5:1:0,6:2:3,0:0:0");
    ASSERT_TRUE(dao->updateBatchStatusById(db, 2, 3));
    EXPECT_EQ(scalar(db, "select batch_status from batch where batch_id=2").toInt(), 3);

    // Two ways to address a student: the first looks for norvelID, the second for examineeID. Both
    // store the given teacher in uploadNorvelID, not in the student's own norvelID.
    ASSERT_TRUE(dao->updateStudentUploadStatus(db, "nvS4", "teacher1", 1));
    ASSERT_TRUE(dao->updateStudentUploadStatusByExamineeID(db, "S5", "teacher2", 1));
    EXPECT_EQ(scalar(db, "select group_concat(examineeID||':'||uploadStatus||':'||ifnull(uploadNorvelID,'')) from "
                         "student where examineeID in ('S4','S5')").toString(),
              "S4:1:teacher1,S5:1:teacher2");
    // examRoomArrangement is written but never read into a record.
    EXPECT_EQ(scalar(db, "select examRoomArrangement from student where examineeID='S4'").toInt(), 2);

    ASSERT_TRUE(dao->insertBaseInfo(db, "k", "1"));
    // Keys are unique: a second insert fails and doesn't overwrite, so changing a value takes
    // updateBaseInfo.
    EXPECT_FALSE(dao->insertBaseInfo(db, "k", "2"));
    ASSERT_TRUE(dao->updateBaseInfo(db, "k", "3"));
    QString v;
    ASSERT_TRUE(dao->findBaseInfoByKey(db, "k", v));
    EXPECT_EQ(v, "3");
}
