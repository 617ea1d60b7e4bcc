// Paper and surface operations of a batch on a prepared exam database: the
// exact low status bits, students and paper ids they leave, the moving-set
// rule of a sheet given to another student, submits in chunks of 100 under
// one commit id, and whether each transaction was stored.
#include "BatchTestSupport.h"

#include "DbTestSupport.h"
#include "batch/BatchWorker.h"
#include "result/SurfaceStatus.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <functional>
#include <map>
#include <set>

using namespace pm;

namespace {

// The bits the operations themselves set or keep; the paper bits above them
// are the paper-status helper's.
constexpr int kLow = 0xfff;

class BatchOperations : public ::testing::Test
{
protected:
    void SetUp() override
    {
        exam = QSharedPointer<btest::TestExam>::create(db.dao, rtest::schemaWithPages(2, 0));
        batch = btest::makeBatch(exam, root.path());
    }
    int low(int id) { return db.surfaces().at(id).status & kLow; }

    QTemporaryDir root;
    rtest::ExamDb db{{"S1", "S2", "S3"}, {1}};
    QSharedPointer<btest::TestExam> exam;
    QSharedPointer<BatchEngine> batch;
};

TEST_F(BatchOperations, DeleteSurfaceDeletesBothSidesKeepingTheirMarksAndSkipsReleasedOnes)
{
    db.insert({{1, 1, 1, 1, 1001, 0x201 | 0x20, "S1"},
               {2, 1, 1, 2, 1001, 0x1 | 0x80 | 0x40, "S1"},
               {3, 1, 1, 2, 0, 0x2 | 0x20, ""},
               {4, 1, 2, 1, 1002, 0x201, "S2"},
               {5, 1, 2, 2, 1002, 0x1, "S2"}});
    EXPECT_TRUE(batch->delete_surface(2));
    const auto s = db.surfaces();
    EXPECT_EQ(s.at(1).status & kLow, 0x300 | 0x20);
    EXPECT_EQ(s.at(2).status & kLow, 0x100 | 0x80 | 0x40);
    EXPECT_EQ(s.at(3).status & kLow, 0x2 | 0x20); // released: left alone
    for (int id : {1, 2}) {
        EXPECT_EQ(s.at(id).student, QString()) << id;
        EXPECT_EQ(s.at(id).paper, 0) << id;
    }
    EXPECT_EQ(s.at(4).student, "S2"); // another sheet: untouched
    EXPECT_EQ(s.at(4).paper, 1002);
}

TEST_F(BatchOperations, DeletePaperReleasesDeletePapersDeletes)
{
    db.insert({{1, 1, 1, 1, 1001, 0x201, "S1"},
               {2, 1, 1, 2, 1001, 0x1 | 0x40, "S1"},
               {3, 1, 2, 1, 1002, 0x201, "S2"},
               {4, 1, 2, 2, 1002, 0x1, "S2"}});
    EXPECT_TRUE(batch->delete_paper(1001));
    auto s = db.surfaces();
    EXPECT_EQ(s.at(1).status & kLow, 0x200 | 0x2);
    EXPECT_EQ(s.at(2).status & kLow, 0x40 | 0x2);
    EXPECT_EQ(s.at(1).paper, 0);
    EXPECT_EQ(s.at(2).student, QString());

    EXPECT_TRUE(batch->delete_papers({1002, 4711}));
    s = db.surfaces();
    EXPECT_EQ(s.at(3).status & kLow, 0x200 | 0x100);
    EXPECT_EQ(s.at(4).status & kLow, 0x100);
    EXPECT_EQ(s.at(3).paper, 0);
    EXPECT_EQ(s.at(4).student, QString());
}

// Every paper of a batch deleted (on the result page, all checked) is a
// delete of the batch, as the window's "扫描错了，删除本批次" is: it is marked
// deleted, and its pages of no paper (a blank sheet, which the page never
// shows) are deleted with it. While a page of a paper is left, or an image
// it keeps for a re-run (or its list of them cannot be read), it is not.
TEST_F(BatchOperations, DeletingEveryPaperOfABatchDeletesTheBatch)
{
    const auto status = [&] { return db.count("select batch_status from batch where batch_id=1"); };
    const int before = status();
    ASSERT_NE(before, 4);
    db.insert({{1, 1, 1, 1, 1001, 0x201, "S1"},
               {2, 1, 1, 2, 1001, 0x1, "S1"},
               {3, 1, 2, 1, 1002, 0x201, "S2"},
               {4, 1, 2, 2, 1002, 0x1, "S2"},
               {5, 1, 3, 1, 0, 0x2, ""}});
    EXPECT_TRUE(batch->delete_papers({1001}));
    EXPECT_EQ(status(), before) << "a paper left";

    // An image kept for a re-run, then a list of them that cannot be read.
    const QString keptList = QDir(batch->fullDir()).filePath(QString::fromLatin1(BatchWorker::kKeptList));
    ASSERT_TRUE(QDir().mkpath(batch->fullDir()));
    {
        QFile image(QDir(batch->fullDir()).filePath(QStringLiteral("000009.jpg.norvel.png")));
        ASSERT_TRUE(image.open(QIODevice::WriteOnly));
        image.write(btest::seededPng(9));
    }
    ASSERT_TRUE(BatchWorker::addKeptImage(batch->fullDir(), 5, QStringLiteral("000009.jpg.norvel.png"), nullptr));
    EXPECT_TRUE(batch->delete_papers({1002}));
    EXPECT_EQ(status(), before) << "an image kept";
    ASSERT_TRUE(QFile::remove(keptList));
    ASSERT_TRUE(QDir().mkpath(keptList));
    EXPECT_TRUE(batch->delete_papers({1002}));
    EXPECT_EQ(status(), before) << "what it keeps not known";

    ASSERT_TRUE(QDir(keptList).removeRecursively());
    EXPECT_TRUE(batch->delete_papers({1002}));
    EXPECT_EQ(status(), 4);
    EXPECT_EQ(db.surfaces().at(5).status & 0x100, 0x100) << "the blank sheet goes with the batch";
}

TEST_F(BatchOperations, UpdatePaperGivesEverySurfaceTheStudent)
{
    db.insert({{1, 1, 1, 1, 1001, 0x201 | 0x2000 | 0x4 | 0x80, "S9"}, {2, 1, 1, 2, 1001, 0x1 | 0x100000, "S9"}});
    EXPECT_TRUE(batch->update_paper(1001, "S2", true));
    const auto s = db.surfaces();
    EXPECT_EQ(s.at(1).status & kLow, 0x200 | 0x1 | 0x40);
    EXPECT_EQ(s.at(2).status & kLow, 0x1 | 0x40);
    EXPECT_EQ(s.at(2).status & 0x100000, 0); // no longer committed
    EXPECT_EQ(s.at(1).student, "S2");
    EXPECT_EQ(s.at(2).paper, 1001);
}

struct SheetCase
{
    const char *name;
    std::vector<rtest::Row> rows;
    int surface;
    QString student;
    bool absent;
    bool updateAbsent;
    // expected (student, low status) per surface id; paper ids compared by group
    std::map<int, std::pair<QString, int>> expected;
    std::vector<std::vector<int>> samePaper; // surface ids sharing one paper id
    std::vector<int> keepPaperOf;            // these keep the paper id they had
    std::vector<int> newPaperFor;            // these get a paper id not in the database before
};

class UpdateSurface : public BatchOperations, public ::testing::WithParamInterface<SheetCase>
{
};

TEST_P(UpdateSurface, SheetsAndPapersAsTheRuleSays)
{
    const SheetCase c = GetParam();
    db.insert(c.rows);
    std::map<int, int> paperBefore;
    std::set<int> papersBefore;
    for (const rtest::Row &r : c.rows) {
        paperBefore[r.id] = r.paper;
        papersBefore.insert(r.paper);
    }
    EXPECT_TRUE(batch->update_surface(c.surface, c.student, c.absent, c.updateAbsent));
    const auto s = db.surfaces();
    for (const auto &[id, e] : c.expected) {
        EXPECT_EQ(s.at(id).student, e.first) << id;
        EXPECT_EQ(s.at(id).status & kLow, e.second) << id << " status " << std::hex << s.at(id).status;
    }
    for (const auto &group : c.samePaper)
        for (int id : group)
            EXPECT_EQ(s.at(id).paper, s.at(group.front()).paper) << id;
    for (int id : c.keepPaperOf)
        EXPECT_EQ(s.at(id).paper, paperBefore.at(id)) << id;
    for (int id : c.newPaperFor) {
        EXPECT_GT(s.at(id).paper, 0) << id;
        EXPECT_EQ(papersBefore.count(s.at(id).paper), 0u) << id;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UpdateSurface,
    ::testing::Values(
        // A: nobody's sheet goes to the student whole, under its paper id.
        SheetCase{"NoStudentYet",
                  {{1, 1, 1, 1, 1001, 0x20 | 0x200, ""}, {2, 1, 1, 2, 1001, 0x20 | 0x4, ""}},
                  1, "S2", false, true,
                  {{1, {"S2", 0x400 | 0x20 | 0x200}}, {2, {"S2", 0x400 | 0x20}}},
                  {{1, 2}}, {1, 2}, {}},
        // A: the student it already has: the same, with the absent mark.
        SheetCase{"SameStudentAbsent",
                  {{1, 1, 1, 1, 1001, 0x201, "S1"}, {2, 1, 1, 2, 1001, 0x1 | 0x80, "S1"}},
                  2, "S1", true, true,
                  {{1, {"S1", 0x400 | 0x200 | 0x40}}, {2, {"S1", 0x400 | 0x40}}},
                  {{1, 2}}, {1, 2}, {}},
        // Absent asked but not to be written: the mark is cleared.
        SheetCase{"AbsentNotUpdated",
                  {{1, 1, 1, 1, 1001, 0x40 | 0x20, ""}, {2, 1, 1, 2, 1001, 0x40, ""}},
                  1, "S3", true, false,
                  {{1, {"S3", 0x400 | 0x20}}, {2, {"S3", 0x400}}},
                  {{1, 2}}, {1, 2}, {}},
        // A released or deleted side of the sheet is left alone.
        SheetCase{"ReleasedSideUntouched",
                  {{1, 1, 1, 1, 1001, 0x20, ""}, {2, 1, 1, 2, 0, 0x2, ""}},
                  1, "S2", false, true,
                  {{1, {"S2", 0x400 | 0x20}}, {2, {"", 0x2}}},
                  {}, {1}, {}},
        // B: the middle sheet of a three-sheet paper whose first and third
        // sheets carry identifying pages moves alone, under a new paper id.
        SheetCase{"MiddleSheetMovesAlone",
                  {{1, 1, 1, 1, 1001, 0x201, "S1"},
                   {2, 1, 2, 2, 1001, 0x1, "S1"},
                   {3, 1, 3, 1, 1001, 0x201, "S1"}},
                  2, "S2", false, true,
                  {{1, {"S1", 0x201}}, {2, {"S2", 0x400}}, {3, {"S1", 0x201}}},
                  {}, {1}, {2}},
        // B: an identifying page on the sheet: it and the sheets after it up
        // to the next identifying sheet move.
        SheetCase{"IdentifyingSheetTakesItsFollowers",
                  {{1, 1, 1, 1, 1001, 0x201, "S1"},
                   {2, 1, 2, 1, 1001, 0x201, "S1"},
                   {3, 1, 3, 2, 1001, 0x1, "S1"},
                   {4, 1, 4, 1, 1001, 0x201, "S1"}},
                  2, "S2", false, true,
                  {{1, {"S1", 0x201}}, {2, {"S2", 0x600}}, {3, {"S2", 0x1}}, {4, {"S1", 0x201}}},
                  {{2, 3}}, {1}, {2, 3}},
        // B: the only identifying sheet: everything moves and keeps the paper id.
        SheetCase{"OnlyIdentifyingSheetMovesAll",
                  {{1, 1, 1, 1, 1001, 0x201, "S1"}, {2, 1, 2, 2, 1001, 0x1, "S1"}},
                  1, "S2", false, true,
                  {{1, {"S2", 0x600}}, {2, {"S2", 0x1}}},
                  {{1, 2}}, {1, 2}, {}}),
    [](const ::testing::TestParamInfo<SheetCase> &info) { return std::string(info.param.name); });

// Three papers submitted under one commit and posted (S1, S2, S3: sheet 1
// with the identifying first page, sheet 2 with the second page), and a
// lone second page without a student, never submitted. Whatever changes a
// submitted paper's pages (a page joins or leaves it, its student
// changes) takes that paper's submission back, whole: nothing stays marked
// submitted (or keeps a commit an upload would send) that is not what was
// submitted, and the batch names the papers to submit again. A paper with
// repeated pages is then a duplicate the user sees.
struct SubmittedChange
{
    const char *name;
    std::function<bool(BatchEngine &)> change;
    std::set<int> stillSubmitted;   // surfaces still marked submitted, with their commit
    std::vector<QString> told;      // what the notice names, in order ("S2（试卷编号1001）")
    std::vector<QString> staying;   // posted results it says stay on the platform ("S1（试卷编号1001）")
    std::set<int> duplicates;       // surfaces of a duplicate paper afterwards
    std::set<int> submittedOnce;    // surfaces with "submitted once" afterwards
};

class SubmittedPaperChange : public BatchOperations, public ::testing::WithParamInterface<SubmittedChange>
{
};

TEST_P(SubmittedPaperChange, TakesTheSubmissionBackWholeAndSaysSo)
{
    const SubmittedChange &c = GetParam();
    constexpr int kFirst = 0x201 | SUBMIT_BITS, kSecond = AUTO_MARK | SUBMIT_BITS;
    db.insert({{1, 1, 1, 1, 1001, kFirst, "S1"}, {2, 1, 2, 2, 1001, kSecond, "S1"},
               {3, 1, 3, 1, 1002, kFirst, "S2"}, {4, 1, 4, 2, 1002, kSecond, "S2"},
               {5, 1, 5, 1, 1003, kFirst, "S3"}, {6, 1, 6, 2, 1003, kSecond, "S3"},
               {7, 1, 7, 2, 1004, PAPER_ID_NOT_EXIST | PAPER_SURFACE_MISS, ""}});
    db.exec(QStringLiteral("update student_surface set commit_id=10001, paper_upload_status=2, image_upload_status=2 "
                           "where surface_id<=6"));
    ASSERT_TRUE(c.change(*batch));

    const auto s = db.surfaces();
    for (int id = 1; id <= 7; ++id) {
        const bool submitted = c.stillSubmitted.count(id);
        EXPECT_EQ(bool(s.at(id).status & PAPER_COMMIT), submitted) << "surface " << id;
        // A commit and a posted result stay only with what is still
        // submitted (a deleted page takes part in no upload).
        if (isActiveSurface(s.at(id).status)) {
            EXPECT_EQ(db.count(QStringLiteral("select count(*) from student_surface where surface_id=%1 and %2")
                                   .arg(id)
                                   .arg(submitted ? QStringLiteral("commit_id=10001 and paper_upload_status=2")
                                                  : QStringLiteral("commit_id is null and paper_upload_status=0"))),
                      1)
                << "surface " << id;
        }
        EXPECT_EQ(bool(s.at(id).status & PAPER_ID_CONFLICT), c.duplicates.count(id) > 0) << "surface " << id;
        EXPECT_EQ(bool(s.at(id).status & PAPER_COMMITED), c.submittedOnce.count(id) > 0) << "surface " << id;
    }
    QString told;
    if (!c.told.empty()) {
        QStringList names;
        for (const QString &n : c.told)
            names << n;
        told = BatchEngine::errorText(BatchEngine::SubmissionWithdrawn) + QStringLiteral("：") +
               names.join(QStringLiteral("、"));
    }
    if (!c.staying.empty()) {
        QStringList names;
        for (const QString &n : c.staying)
            names << n;
        told += QString(told.isEmpty() ? QString() : QStringLiteral("。")) +
                QStringLiteral("以下考生的成绩已上传到平台，本程序无法撤回，仍留在平台上，请到平台上删除：") +
                names.join(QStringLiteral("、"));
    }
    EXPECT_EQ(batch->takeWithdrawnNotice(), told);
    EXPECT_EQ(batch->takeWithdrawnNotice(), QString()) << "told once";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SubmittedPaperChange,
    ::testing::Values(
        // S1's paper given to S2, whose submitted paper is in the batch:
        // the two become one paper with every page twice. Both submissions
        // are taken back and named; S1's posted result stays on the platform.
        SubmittedChange{"PaperGivenToAnotherSubmittedStudent",
                        [](BatchEngine &b) { return b.update_paper(1001, "S2", false); },
                        {5, 6},
                        {QStringLiteral("S2（试卷编号1001）"), QStringLiteral("S2（试卷编号1002）")},
                        {QStringLiteral("S1（试卷编号1001）")},
                        {1, 2, 3, 4},
                        {1, 2, 3, 4, 5, 6}},
        // Its student changed (here only its absent mark): what was posted is
        // no longer the paper; submitted again, it replaces S1's result.
        SubmittedChange{"PaperMarkedAbsent",
                        [](BatchEngine &b) { return b.update_paper(1001, "S1", true); },
                        {3, 4, 5, 6},
                        {QStringLiteral("S1（试卷编号1001）")},
                        {},
                        {},
                        {1, 2, 3, 4, 5, 6}},
        // Saved with the student and absent mark it has: nothing changes,
        // the submission stays.
        SubmittedChange{"SavedAsItIs",
                        [](BatchEngine &b) { return b.update_paper(1001, "S1", false); },
                        {1, 2, 3, 4, 5, 6},
                        {},
                        {},
                        {},
                        {1, 2, 3, 4, 5, 6}},
        // The lone page given to S1 joins S1's paper: a page twice.
        SubmittedChange{"APageJoins",
                        [](BatchEngine &b) { return b.update_surface(7, "S1", false); },
                        {3, 4, 5, 6},
                        {QStringLiteral("S1（试卷编号1001）")},
                        {},
                        {1, 2, 7},
                        {1, 2, 3, 4, 5, 6}},
        // A page of S1's paper is deleted: the rest is no longer what was sent.
        SubmittedChange{"APageLeaves",
                        [](BatchEngine &b) { return b.delete_surface(2); },
                        {3, 4, 5, 6},
                        {QStringLiteral("S1（试卷编号1001）")},
                        {},
                        {},
                        {1, 3, 4, 5, 6}},
        // S1's whole posted paper deleted: nothing is left to submit, and
        // the result posted for S1 stays on the platform.
        SubmittedChange{"APostedPaperIsDeleted",
                        [](BatchEngine &b) { return b.delete_paper(1001); },
                        {3, 4, 5, 6},
                        {},
                        {QStringLiteral("S1（试卷编号1001）")},
                        {},
                        {3, 4, 5, 6}},
        // S2's second sheet given to S1: it leaves S2's paper and joins S1's.
        SubmittedChange{"ASheetMovesToAnotherSubmittedPaper",
                        [](BatchEngine &b) { return b.update_surface(4, "S1", false); },
                        {5, 6},
                        {QStringLiteral("S1（试卷编号1001）"), QStringLiteral("S2（试卷编号1002）")},
                        {},
                        {1, 2, 4},
                        {1, 2, 3, 4, 5, 6}},
        // The lone page given to a student without a paper: no submitted
        // paper changes.
        SubmittedChange{"NoSubmittedPaperChanges",
                        [](BatchEngine &b) { return b.update_surface(7, "S4", false); },
                        {1, 2, 3, 4, 5, 6},
                        {},
                        {},
                        {},
                        {1, 2, 3, 4, 5, 6}}),
    [](const ::testing::TestParamInfo<SubmittedChange> &info) { return std::string(info.param.name); });

// Two posted papers given one student by mistake become one paper; each
// submission is kept where it is taken back, so the sheets submitted
// together go back together (and only they), whichever of them is shown,
// and can be deleted alone. A page that joined later never goes with them.
struct SubmissionMove
{
    const char *name;
    std::function<bool(BatchEngine &)> change;
    std::map<int, QString> students; // surface -> student afterwards ("" released)
    std::vector<std::set<int>> papers; // surfaces sharing one paper afterwards
};

class SubmissionsKeptApart : public BatchOperations, public ::testing::WithParamInterface<SubmissionMove>
{
};

TEST_P(SubmissionsKeptApart, AfterTheirPapersMerged)
{
    const SubmissionMove &c = GetParam();
    constexpr int kFirst = 0x201 | SUBMIT_BITS, kSecond = AUTO_MARK | SUBMIT_BITS;
    db.insert({{1, 1, 1, 1, 1001, kFirst, "S1"}, {2, 1, 2, 2, 1001, kSecond, "S1"},
               {3, 1, 3, 1, 1002, kFirst, "S2"}, {4, 1, 4, 2, 1002, kSecond, "S2"},
               {7, 1, 7, 2, 1004, PAPER_ID_NOT_EXIST | PAPER_SURFACE_MISS, ""}});
    db.exec(QStringLiteral("update student_surface set commit_id=10001, paper_upload_status=2, image_upload_status=2 "
                           "where surface_id<=4"));
    // The mistake: S1's posted paper given to S2; then the lone page too.
    ASSERT_TRUE(batch->update_paper(1001, "S2", false));
    ASSERT_TRUE(batch->update_surface(7, "S2", false));
    auto s = db.surfaces();
    ASSERT_EQ(s.at(1).paper, s.at(3).paper) << "one paper of every page";
    ASSERT_EQ(s.at(7).paper, s.at(3).paper);
    batch->takeWithdrawnNotice();

    ASSERT_TRUE(c.change(*batch));
    s = db.surfaces();
    for (const auto &[id, student] : c.students)
        EXPECT_EQ(s.at(id).student, student) << "surface " << id;
    for (const std::set<int> &together : c.papers) {
        const int paper = s.at(*together.begin()).paper;
        EXPECT_GT(paper, 0);
        for (const auto &[id, row] : s) {
            if (isActiveSurface(row.status)) {
                EXPECT_EQ(row.paper == paper, together.count(id) > 0) << "surface " << id;
            }
        }
    }
    EXPECT_EQ(batch->takeWithdrawnNotice(), QString()) << "nothing submitted changed again";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SubmissionsKeptApart,
    ::testing::Values(
        SubmissionMove{"FirstSheetBackToItsStudent",
                       [](BatchEngine &b) { return b.update_submission(1, "S1", false); },
                       {{1, "S1"}, {2, "S1"}, {3, "S2"}, {4, "S2"}, {7, "S2"}},
                       {{1, 2}, {3, 4, 7}}},
        SubmissionMove{"ShownByItsSecondSheet",
                       [](BatchEngine &b) { return b.update_submission(2, "S3", false); },
                       {{1, "S3"}, {2, "S3"}, {3, "S2"}, {4, "S2"}, {7, "S2"}},
                       {{1, 2}, {3, 4, 7}}},
        SubmissionMove{"TheOtherSubmissionMoves",
                       [](BatchEngine &b) { return b.update_submission(4, "S3", false); },
                       {{1, "S2"}, {2, "S2"}, {3, "S3"}, {4, "S3"}, {7, "S2"}},
                       {{3, 4}, {1, 2, 7}}},
        SubmissionMove{"DeletedAlone",
                       [](BatchEngine &b) { return b.delete_submission(1); },
                       {{1, ""}, {2, ""}, {3, "S2"}, {4, "S2"}, {7, "S2"}},
                       {{3, 4, 7}}},
        SubmissionMove{"SavedWithTheStudentItHasChangesNothing",
                       [](BatchEngine &b) { return b.update_submission(3, "S2", false); },
                       {{1, "S2"}, {2, "S2"}, {3, "S2"}, {4, "S2"}, {7, "S2"}},
                       {{1, 2, 3, 4, 7}}}),
    [](const ::testing::TestParamInfo<SubmissionMove> &info) { return std::string(info.param.name); });

// A workspace of the version before keeps no record of the submissions it
// took back: pages "submitted once" of one paper then go together, as they
// always did.
TEST_F(BatchOperations, PagesTakenBackWithoutARecordGoTogether)
{
    constexpr int kOnce = PAPER_COMMITED;
    db.insert({{1, 1, 1, 1, 1001, 0x201 | kOnce, "S2"}, {2, 1, 2, 2, 1001, AUTO_MARK | kOnce, "S2"},
               {3, 1, 3, 1, 1001, 0x201 | kOnce, "S2"}, {4, 1, 4, 2, 1001, AUTO_MARK | kOnce, "S2"}});
    ASSERT_TRUE(batch->update_submission(1, "S1", false));
    const auto s = db.surfaces();
    for (int id = 1; id <= 4; ++id) {
        EXPECT_EQ(s.at(id).student, "S1") << "surface " << id;
        EXPECT_EQ(s.at(id).paper, 1001) << "surface " << id;
    }
}

TEST_F(BatchOperations, SubmitInChunksOf100UnderOneCommitId)
{
    std::vector<rtest::Row> rows;
    QVector<int> papers;
    for (int i = 0; i < 250; ++i) {
        rows.push_back({i + 1, 1, i + 1, 1, 2001 + i, 0x201, QStringLiteral("S%1").arg(i % 3 + 1)});
        papers << 2001 + i;
    }
    db.insert(rows);
    QStringList statements;
    std::vector<int> chunkSizes;
    {
        PM_DB_HELPER(h, db.dao);
        pmtest::StatementTrace trace(h.database());
        EXPECT_TRUE(batch->submit_papers(papers));
        statements = trace.statements();
        chunkSizes = trace.placeholderCounts(QStringLiteral("select surface_id,surface_status,paper_id from "
                                                            "student_surface where paper_id in("));
    }
    EXPECT_EQ(chunkSizes, (std::vector<int>{100, 100, 50}));
    EXPECT_EQ(exam->commitIdsTaken, 1);
    EXPECT_EQ(db.count("select count(distinct commit_id) from student_surface"), 1);
    EXPECT_EQ(db.count("select min(commit_id) from student_surface"), exam->lastCommitId);
    EXPECT_EQ(db.count("select count(*) from student_surface where surface_status & 3145728 = 3145728"), 250);
    EXPECT_EQ(statements.filter(QStringLiteral("update batch set batch_status")).size(), 1);
    EXPECT_EQ(db.count("select batch_status from batch where batch_id=1"), 3);
}

TEST_F(BatchOperations, EmptySubmitTakesNoCommitIdAndWritesNothing)
{
    db.insert({{1, 1, 1, 1, 1001, 0x201, "S1"}});
    const int statusBefore = db.count("select batch_status from batch where batch_id=1");
    EXPECT_TRUE(batch->submit_papers({}));
    EXPECT_EQ(exam->commitIdsTaken, 0);
    EXPECT_EQ(db.count("select count(*) from student_surface where commit_id is not null"), 0);
    EXPECT_EQ(db.count("select batch_status from batch where batch_id=1"), statusBefore);
}

TEST_F(BatchOperations, UnknownIdsChangeNothing)
{
    db.insert({{1, 1, 1, 1, 1001, 0x201, "S1"}, {2, 1, 1, 2, 1001, 0x1, "S1"}});
    const auto before = db.surfaces();
    EXPECT_TRUE(batch->delete_surface(99));
    EXPECT_TRUE(batch->delete_paper(99));
    EXPECT_TRUE(batch->delete_papers({98, 99}));
    EXPECT_TRUE(batch->update_surface(99, "S2", false));
    EXPECT_TRUE(batch->update_paper(99, "S2", false));
    EXPECT_FALSE(batch->reCon(99, 1, {}));
    EXPECT_FALSE(batch->reCon(99, QStringLiteral("S2"), 1));
    const auto after = db.surfaces();
    ASSERT_EQ(after.size(), before.size());
    for (const auto &[id, s] : before) {
        EXPECT_EQ(after.at(id).student, s.student);
        EXPECT_EQ(after.at(id).paper, s.paper);
        EXPECT_EQ(after.at(id).status & kLow, s.status & kLow);
    }
}

TEST_F(BatchOperations, AFailedStepStoresNothingAndSaysSo)
{
    db.insert({{1, 1, 1, 1, 1001, 0x201, "S1"}, {2, 1, 1, 2, 1001, 0x1, "S1"}});
    {
        PM_DB_HELPER(h, db.dao);
        pmtest::execOrFail(h.database(), "create trigger refuse before update on student_surface "
                                         "when new.surface_id=2 begin select raise(abort,'refused'); end");
    }
    const auto before = db.surfaces();
    EXPECT_FALSE(batch->delete_surface(1));
    EXPECT_FALSE(batch->update_surface(1, "S2", false));
    EXPECT_FALSE(batch->delete_paper(1001));
    EXPECT_FALSE(batch->submit_papers({1001}));
    const auto after = db.surfaces();
    for (const auto &[id, s] : before) {
        EXPECT_EQ(after.at(id).status, s.status) << id;
        EXPECT_EQ(after.at(id).student, s.student) << id;
    }
    EXPECT_EQ(db.count("select count(*) from student_surface where commit_id is not null"), 0);
}

// Submitting reads the papers' bits when it commits, not as the caller saw
// them: a paper that became a duplicate meanwhile, one still incomplete and
// one submitted already are held back; the others are committed.
TEST_F(BatchOperations, SubmitCommitsOnlyPapersWhoseBitsAllowItAtCommitTime)
{
    db.insert({{1, 1, 1, 1, 1001, 0x201, "S1"},
               {2, 1, 1, 2, 1001, 0x1, "S1"},
               {3, 1, 2, 1, 1002, 0x201 | PAPER_ID_CONFLICT, "S2"},
               {4, 1, 2, 2, 1002, 0x1 | PAPER_ID_CONFLICT, "S2"},
               {5, 1, 3, 1, 1003, 0x201 | PAPER_HIDE_UNCOUNT | PAPER_SURFACE_MISS, "S3"},
               // another student's: a paper of S1 would join S1's first
               // paper of the batch at the regrouping, and its submission
               // would be taken back
               {6, 1, 4, 1, 1004, 0x201 | SUBMIT_BITS, "S4"}});
    db.exec(QStringLiteral("update student_surface set commit_id=10000 where surface_id=6")); // submitted before, with its commit
    QVector<int> heldBack;
    EXPECT_EQ(batch->submitPapers({1001, 1002, 1003, 1004, 1999}, &heldBack), 1);
    EXPECT_EQ(heldBack, (QVector<int>{1002, 1003, 1004, 1999}));
    EXPECT_EQ(db.count("select count(*) from student_surface where commit_id is not null and surface_id<>6"), 2);
    EXPECT_EQ(db.count("select min(commit_id) from student_surface where surface_id in (1,2)"), exam->lastCommitId);
    EXPECT_EQ(db.count("select count(*) from student_surface where surface_id in (1,2) and (surface_status&3145728)=3145728"), 2);
    // Nothing to commit: the batch is not marked submitted again.
    const int status = db.count("select batch_status from batch where batch_id=1");
    EXPECT_EQ(batch->submitPapers({1001, 1004}, &heldBack), 0);
    EXPECT_EQ(heldBack, (QVector<int>{1001, 1004}));
    EXPECT_EQ(db.count("select batch_status from batch where batch_id=1"), status);
}

} // namespace
