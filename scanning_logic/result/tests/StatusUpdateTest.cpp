// The update rules after regrouping, on a real exam database: repeated
// pages, duplicates against submitted papers, minimal writes, the hidden
// last paper and the totals.
#include "ResultTestSupport.h"

#include "result/ResultTotals.h"
#include "result/StudentPaperStatusHelperV2.h"
#include "result/SurfaceStatus.h"

#include <QSqlQuery>

#include <gtest/gtest.h>

#include <algorithm>

using namespace pm;
using rtest::Row;

namespace {

class StatusUpdate : public ::testing::Test
{
protected:
    rtest::ExamDb exam;
    QSharedPointer<rtest::CountingIds> ids = QSharedPointer<rtest::CountingIds>::create();
    QSharedPointer<const SchemaBase> schema = rtest::schemaWithPages(2);

    // One operation on a batch: snapshot, change, flush, commit.
    template <class Change>
    void operate(int batch, int hideMode, Change &&change)
    {
        PM_DB_HELPER(h, exam.dao);
        ASSERT_TRUE(h.beginTransction());
        CStudentPaperStatusHelperV2 helper({}, ids, exam.dao, h.database(), "exam-1", batch, schema, {}, {}, true);
        helper.hideLastPaperMode = hideMode;
        change(h.database(), helper);
        helper.flush();
        EXPECT_TRUE(helper.flushSucceeded());
        withdrawn.clear();
        for (const WithdrawnPaper &p : helper.withdrawnPapers())
            withdrawn.push_back(p.paperId);
        ASSERT_TRUE(h.commit());
    }
    std::vector<int> withdrawn; // by the last operation
    void insertAndFlush(int batch, int hideMode, const std::vector<Row> &rows)
    {
        operate(batch, hideMode, [&](const QSqlDatabase &, CStudentPaperStatusHelperV2 &) { exam.insert(rows); });
    }
    // Marks surfaces submitted under a commit, as a submission does.
    void submit(int batch, std::initializer_list<int> surfaces, int commit)
    {
        operate(batch, 0, [&](const QSqlDatabase &db, CStudentPaperStatusHelperV2 &helper) {
            QSqlQuery q(db);
            for (int id : surfaces) {
                setStatus(id, exam.surfaces().at(id).status | SUBMIT_BITS);
                ASSERT_TRUE(q.exec(
                    QStringLiteral("update student_surface set commit_id=%1 where surface_id=%2").arg(commit).arg(id)));
                helper.addChangedSurface(id);
            }
        });
    }
    void setStatus(int id, int status)
    {
        PM_DB_HELPER(h, exam.dao);
        exam.dao->updateSurfaceStatus(h.database(), QList<QVariant>{status}, QList<QVariant>{id});
    }
    std::vector<int> batchTotals(int batch)
    {
        PM_DB_HELPER(h, exam.dao);
        QSqlQuery q(h.database());
        q.exec(QStringLiteral("select total_count, commit_count, exception_count from batch where batch_id=%1")
                   .arg(batch));
        q.next();
        return {q.value(0).toInt(), q.value(1).toInt(), q.value(2).toInt()};
    }
};

std::vector<Row> paper(int firstId, int batch, int sheet, const QString &student, int pages = 2)
{
    std::vector<Row> rows;
    for (int p = 1; p <= pages; ++p)
        rows.push_back({firstId + p - 1, batch, sheet, p, 0, p == 1 ? (MARKED | ID_PAGE) : 0,
                        p == 1 ? student : QString()});
    return rows;
}

TEST_F(StatusUpdate, RepeatedPagesOfOneStudentAreADuplicateNotAMissingPage)
{
    std::vector<Row> rows = paper(1, 1, 1, "S1");
    const std::vector<Row> again = paper(3, 1, 2, "S1");
    rows.insert(rows.end(), again.begin(), again.end());
    insertAndFlush(1, 1, rows);
    const auto s = exam.surfaces();
    for (int id = 1; id <= 4; ++id) {
        EXPECT_EQ(s.at(id).paper, 1001) << id;
        EXPECT_TRUE(s.at(id).status & PAPER_ID_CONFLICT) << id;
        EXPECT_FALSE(s.at(id).status & PAPER_SURFACE_MISS) << id;
        EXPECT_EQ(s.at(id).student, "S1");
    }
    EXPECT_EQ(batchTotals(1), (std::vector<int>{1, 0, 1}));
}

// A paper submitted (and posted) with its first page only; its second page
// is scanned later and joins it. Regrouping would mark that page submitted
// without the commit that uploads it, so the paper's result would never be
// sent with it: the paper's submission is taken back instead, whole, and
// the paper waits to be submitted again.
TEST_F(StatusUpdate, APageThatJoinsASubmittedPaperTakesItsSubmissionBack)
{
    insertAndFlush(1, 0, paper(1, 1, 1, "S1", 1));
    EXPECT_TRUE(withdrawn.empty());
    ASSERT_EQ(exam.surfaces().at(1).paper, 1001);
    submit(1, {1}, 10001);
    exam.exec(QStringLiteral("update student_surface set paper_upload_status=2, image_upload_status=2"));
    EXPECT_TRUE(withdrawn.empty());
    EXPECT_EQ(batchTotals(1), (std::vector<int>{1, 1, 1}));

    insertAndFlush(1, 0, {{2, 1, 2, 2, 0, 0, QString()}});
    EXPECT_EQ(withdrawn, std::vector<int>{1001});
    const auto s = exam.surfaces();
    for (int id : {1, 2}) {
        EXPECT_EQ(s.at(id).paper, 1001) << id;
        EXPECT_FALSE(s.at(id).status & PAPER_COMMIT) << id;
        EXPECT_FALSE(isExceptionPaper(s.at(id).status)) << id << std::hex << " " << s.at(id).status;
    }
    EXPECT_TRUE(s.at(1).status & PAPER_COMMITED) << "submitted once, as before";
    EXPECT_FALSE(s.at(2).status & PAPER_COMMITED) << "the page that joined was never submitted";
    EXPECT_EQ(exam.count("select count(*) from student_surface where commit_id is not null"), 0);
    EXPECT_EQ(exam.count("select count(*) from student_surface where paper_upload_status<>0"), 0);
    EXPECT_EQ(exam.count("select count(*) from student_surface where image_upload_status=2"), 1)
        << "the stored image is not sent again";
    EXPECT_EQ(batchTotals(1), (std::vector<int>{1, 0, 0}));

    // Submitted again with both pages, nothing is taken back.
    submit(1, {1, 2}, 10002);
    EXPECT_TRUE(withdrawn.empty());
    EXPECT_EQ(batchTotals(1), (std::vector<int>{1, 1, 0}));
}

TEST_F(StatusUpdate, PaperWithoutStudentIsNeverADuplicate)
{
    insertAndFlush(1, 0, {{1, 1, 1, 1, 0, 0, ""}, {2, 1, 1, 1, 0, 0, ""}});
    const auto s = exam.surfaces();
    EXPECT_FALSE(s.at(1).status & PAPER_ID_CONFLICT);
    EXPECT_TRUE(s.at(1).status & PAPER_ID_NOT_EXIST);
}

TEST_F(StatusUpdate, TwoPapersOfOneStudentInTwoBatchesAreBothDuplicatesBeforeEitherIsSubmitted)
{
    // The same sheets imported twice (a run killed before it submitted, run
    // again): both papers are duplicates at once, so neither can be
    // submitted while the other is there.
    {
        PM_DB_HELPER(h, exam.dao);
        ASSERT_TRUE(exam.dao->insertBatch(h.database(), 3, 0, 0, 0, QStringLiteral("b3")));
    }
    insertAndFlush(1, 0, paper(1, 1, 1, "S1"));
    insertAndFlush(2, 0, paper(3, 2, 1, "S1"));
    for (const auto &s : exam.surfaces())
        EXPECT_TRUE(s.second.status & PAPER_ID_CONFLICT) << s.first;
    EXPECT_EQ(batchTotals(1), (std::vector<int>{1, 0, 1}));
    EXPECT_EQ(batchTotals(2), (std::vector<int>{1, 0, 1}));

    // Throwing the second paper away leaves the first one normal.
    operate(2, 0, [&](const QSqlDatabase &db, CStudentPaperStatusHelperV2 &helper) {
        QSqlQuery q(db);
        ASSERT_TRUE(q.exec(QStringLiteral("update student_surface set surface_status=(surface_status&%1)|%2, "
                                          "student_id=null, paper_id=null where surface_id in (3,4)")
                               .arg(KEEP_ON_DELETE)
                               .arg(DELETED)));
        helper.addChangedSurface(3);
        helper.addChangedSurface(4);
    });
    EXPECT_FALSE(exam.surfaces().at(1).status & PAPER_ID_CONFLICT);
    EXPECT_FALSE(exam.surfaces().at(2).status & PAPER_ID_CONFLICT);
    EXPECT_EQ(batchTotals(1), (std::vector<int>{1, 0, 0}));

    // Submitted, it is never flagged; a paper of the student scanned later
    // is flagged against it in the same operation.
    submit(1, {1, 2}, 10001);
    insertAndFlush(3, 0, paper(5, 3, 1, "S1"));
    auto s = exam.surfaces();
    EXPECT_FALSE(s.at(1).status & PAPER_ID_CONFLICT);
    EXPECT_FALSE(s.at(2).status & PAPER_ID_CONFLICT);
    EXPECT_TRUE(s.at(5).status & PAPER_ID_CONFLICT);
    EXPECT_TRUE(s.at(6).status & PAPER_ID_CONFLICT);
    EXPECT_EQ(batchTotals(1), (std::vector<int>{1, 1, 0}));

    // A later regrouping of batch 3 drops the flag and puts it back in
    // memory: nothing is written for those surfaces.
    QStringList statements = exam.statementsDuring([&] { operate(3, 0, [](const auto &, auto &) {}); });
    for (const QString &st : statements)
        EXPECT_FALSE(st.startsWith("update", Qt::CaseInsensitive)) << st.toStdString();
    EXPECT_TRUE(exam.surfaces().at(5).status & PAPER_ID_CONFLICT);

    // The exam's totals, summed from the batch rows, equal the exam-wide count.
    int total = 0, commit = 0, exception = 0;
    {
        PM_DB_HELPER(h, exam.dao);
        ASSERT_TRUE(exam.dao->countExamTotalInfo(h.database(), total, commit, exception));
    }
    EXPECT_EQ(exam.count("select sum(total_count) from batch"), total);
    EXPECT_EQ(exam.count("select sum(commit_count) from batch"), commit);
    EXPECT_EQ(exam.count("select sum(exception_count) from batch"), exception);
    EXPECT_EQ(std::vector<int>({total, commit, exception}), std::vector<int>({2, 1, 1}));
}

TEST_F(StatusUpdate, NothingChangedWritesNothingButRecountsTheExam)
{
    insertAndFlush(1, 0, paper(1, 1, 1, "S1"));
    const QStringList statements = exam.statementsDuring([&] { operate(1, 0, [](const auto &, auto &) {}); });
    bool examCounted = false;
    for (const QString &st : statements) {
        EXPECT_FALSE(st.startsWith("update", Qt::CaseInsensitive)) << st.toStdString();
        EXPECT_FALSE(st.contains("where ss.batch_no=?", Qt::CaseInsensitive) && st.contains("total_count"))
            << "batch recounted: " << st.toStdString();
        if (st.contains("total_count") && !st.contains("batch_no"))
            examCounted = true;
    }
    EXPECT_TRUE(examCounted);
}

TEST_F(StatusUpdate, LastPaperHiddenWhileScannedAndCountedOnceComplete)
{
    std::vector<Row> rows = paper(1, 1, 1, "S1");
    rows.push_back({3, 1, 2, 1, 0, MARKED | ID_PAGE, "S2"}); // the last paper lacks page 2
    insertAndFlush(1, 1, rows);
    auto s = exam.surfaces();
    EXPECT_FALSE(s.at(1).status & PAPER_HIDE_UNCOUNT);
    EXPECT_TRUE(s.at(3).status & PAPER_HIDE_UNCOUNT);
    EXPECT_TRUE(s.at(3).status & PAPER_SURFACE_MISS);
    EXPECT_EQ(batchTotals(1), (std::vector<int>{1, 0, 0})); // the hidden paper is not counted

    insertAndFlush(1, 1, {{4, 1, 2, 2, 0, 0, ""}});
    s = exam.surfaces();
    EXPECT_FALSE(s.at(3).status & (PAPER_HIDE_UNCOUNT | PAPER_SURFACE_MISS));
    EXPECT_EQ(s.at(4).paper, s.at(3).paper);
    EXPECT_EQ(batchTotals(1), (std::vector<int>{2, 0, 0}));
}

TEST_F(StatusUpdate, RefreshAtTheEndLeavesTheIncompleteLastPaperVisible)
{
    std::vector<Row> rows = paper(1, 1, 1, "S1");
    rows.push_back({3, 1, 2, 1, 0, MARKED | ID_PAGE, "S2"});
    insertAndFlush(1, 1, rows);
    operate(1, 2, [](const auto &, auto &) {});
    const auto s = exam.surfaces();
    EXPECT_FALSE(s.at(3).status & PAPER_HIDE_UNCOUNT);
    EXPECT_EQ(batchTotals(1), (std::vector<int>{2, 0, 1})); // now a page-missing exception
}

TEST_F(StatusUpdate, OtherOperationsKeepHidingOnlyInABatchThatHadAHiddenPaper)
{
    // Batch 1 had a hidden paper: deleting its last paper moves the mark to
    // the paper before, which lacks a page too.
    insertAndFlush(1, 1,
                   {{1, 1, 1, 1, 0, MARKED | ID_PAGE, "S1"},
                    {2, 1, 2, 1, 0, MARKED | ID_PAGE, "S2"}});
    auto s = exam.surfaces();
    ASSERT_FALSE(s.at(1).status & PAPER_HIDE_UNCOUNT);
    ASSERT_TRUE(s.at(2).status & PAPER_HIDE_UNCOUNT);
    operate(1, 0, [&](const QSqlDatabase &db, CStudentPaperStatusHelperV2 &helper) {
        exam.dao->updateSurfaceById2(db, 2, QString(), 0, 0, (s.at(2).status & KEEP_ON_DELETE) | DELETED);
        helper.addChangedSurface(2);
    });
    s = exam.surfaces();
    EXPECT_TRUE(s.at(1).status & PAPER_HIDE_UNCOUNT);
    EXPECT_FALSE(s.at(2).status & PAPER_HIDE_UNCOUNT);

    // Batch 2 never had one: an incomplete last paper stays visible.
    insertAndFlush(2, 0, {{5, 2, 1, 1, 0, MARKED | ID_PAGE, "S3"}});
    EXPECT_FALSE(exam.surfaces().at(5).status & PAPER_HIDE_UNCOUNT);
}

TEST_F(StatusUpdate, HelperLifecycle)
{
    insertAndFlush(1, 0, paper(1, 1, 1, "S1"));
    PM_DB_HELPER(h, exam.dao);
    ASSERT_TRUE(h.beginTransction());
    {
        CStudentPaperStatusHelperV2 idle({}, ids, exam.dao, h.database(), "e", 1, schema, {}, {}, false);
        EXPECT_FALSE(idle.isPending());
        EXPECT_FALSE(idle.isFlushed());
        idle.begin(false);
        EXPECT_TRUE(idle.isPending());
        idle.flush();
        EXPECT_TRUE(idle.isFlushed());
        EXPECT_FALSE(idle.isPending());
    }
    {
        // The destructor of a pending helper flushes: a surface added after
        // the snapshot gets its paper.
        CStudentPaperStatusHelperV2 pending({}, ids, exam.dao, h.database(), "e", 1, schema, {}, {}, true);
        exam.insert({{3, 1, 2, 1, 0, MARKED | ID_PAGE, "S2"}});
        EXPECT_TRUE(pending.isPending());
    }
    EXPECT_GT(exam.surfaces().at(3).paper, 0);
    {
        // begin(true) on a pending helper flushes first and takes a new snapshot.
        CStudentPaperStatusHelperV2 helper({}, ids, exam.dao, h.database(), "e", 1, schema, {}, {}, true);
        exam.insert({{4, 1, 3, 1, 0, MARKED | ID_PAGE, "S3"}});
        helper.begin(true);
        EXPECT_GT(exam.surfaces().at(4).paper, 0);
        EXPECT_TRUE(helper.isPending());
    }
    ASSERT_TRUE(h.commit());
}

} // namespace

namespace {

// The constants' names are the names the exam database's view prints.
TEST(SurfaceStatusNames, MatchTheDatabaseView)
{
    rtest::ExamDb exam;
    std::vector<Row> rows;
    for (int bit = 0; bit < 23; ++bit)
        rows.push_back({bit + 1, 1, bit + 1, 1, 0, 1 << bit, ""});
    rows.push_back({30, 1, 30, 1, 0, MARKED | PRASE_FAIL | PAPER_ID_NOT_EXIST | PAPER_HIDE_UNCOUNT, ""});
    exam.insert(rows);
    PM_DB_HELPER(h, exam.dao);
    QSqlQuery q(h.database());
    ASSERT_TRUE(q.exec("select surface_status, name_status from student_surface_v"));
    int n = 0;
    while (q.next()) {
        ++n;
        EXPECT_EQ(statusNames(q.value(0).toInt()), q.value(1).toString()) << std::hex << q.value(0).toInt();
    }
    EXPECT_EQ(n, 24);
    EXPECT_EQ(statusNames(MARKED | PAPER_ABSENT), ",MARKED,PAPER_ABSENT");
}

} // namespace

namespace {

// The duplicate rule run for a list of students gives what the exam-wide
// rule gives, on a mixed exam of three batches.
TEST(DuplicateRule, ForTheStudentsOfABatchAsForTheWholeExam)
{
    std::vector<Row> rows;
    int id = 0;
    for (int batch = 1; batch <= 3; ++batch)
        for (int sheet = 1; sheet <= 12; ++sheet) {
            const int student = (sheet * 7 + batch * 3) % 9;
            const int paper = batch * 100 + (sheet + 1) / 2;
            const int commit = (student + batch) % 4 == 0 ? SUBMIT_BITS : 0;
            const int flagged = sheet % 5 == 0 ? PAPER_ID_CONFLICT : 0;
            for (int page = 1; page <= 2; ++page)
                rows.push_back({++id, batch, sheet, sheet % 3 == 0 ? 1 : page, paper,
                                (page == 1 ? MARKED : AUTO_MARK) | commit | flagged,
                                QStringLiteral("S%1").arg(student)});
        }
    rtest::ExamDb whole({}, {1, 2, 3}), scoped({}, {1, 2, 3});
    whole.insert(rows);
    scoped.insert(rows);
    std::vector<int> changedWhole, changedScoped;
    {
        PM_DB_HELPER(h, whole.dao);
        ASSERT_TRUE(updateDuplicateFlags(whole.dao, h.database(), changedWhole));
    }
    QStringList students;
    for (int s = 0; s < 9; ++s)
        students << QStringLiteral("S%1").arg(s);
    {
        PM_DB_HELPER(h, scoped.dao);
        ASSERT_TRUE(updateDuplicateFlagsOfStudents(scoped.dao, h.database(), students, changedScoped));
    }
    EXPECT_FALSE(changedWhole.empty());
    std::sort(changedWhole.begin(), changedWhole.end());
    std::sort(changedScoped.begin(), changedScoped.end());
    EXPECT_EQ(changedWhole, changedScoped);
    const auto a = whole.surfaces(), b = scoped.surfaces();
    for (const auto &s : a)
        EXPECT_EQ(s.second.status, b.at(s.first).status) << s.first;
}

} // namespace
