// Regrouping a batch's surfaces into papers: one table of batches with the
// papers, ids, students and bits each must come out with.
#include "result/IdAllocator.h"
#include "result/StudentPaperStatusHelperV2.h"
#include "result/SurfaceStatus.h"

#include <gtest/gtest.h>

#include <ostream>

using namespace pm;

namespace pm {
// GoogleTest finds this by argument-dependent lookup, so it must stand in the namespace of the
// type. The status is printed in hex to compare with the table's 0x values. The std::dec after it
// is needed because std::hex sticks and would print sheet 10 as "a".
void PrintTo(const OnePaperSurface &s, std::ostream *os)
{
    *os << "{id " << s.surfaceId << ", page " << s.pageNum << ", paper " << s.paperId << ", status 0x" << std::hex
        << s.status << std::dec << ", sheet " << s.sheetNo << ", batch " << s.batchNo << ", student \"" << s.student
        << "\"}";
}
} // namespace pm

namespace {

// Hands out 1001, 1002 and so on, so the expected paper ids are fixed and last - 1000 is the
// number of ids drawn.
class CountingIds : public PaperIdGenerator
{
public:
    int next() override { return ++last; }
    int last = 1000;
};

// Shorthand for one table entry. In the inputs paper 0 means no paper yet, while the expected rows
// use -1 for a surface that ends without one. Page 0 stands for a side with no page number, such
// as a failed or blank one.
OnePaperSurface S(int id, int page, int paper, int status, int sheet, const char *student = "", int batch = 1)
{
    OnePaperSurface s;
    s.surfaceId = id;
    s.pageNum = page;
    s.paperId = paper;
    s.status = status;
    s.sheetNo = sheet;
    s.batchNo = batch;
    s.student = student;
    return s;
}

struct RegroupCase
{
    // Also becomes part of the test's name, so it must be unique and made of letters, digits and
    // underscores.
    const char *name;
    int pageCount;
    std::vector<OnePaperSurface> in;
    // Same length and order as in: deleted, blank and badly numbered surfaces are returned too,
    // not dropped.
    std::vector<OnePaperSurface> out;
    // Can be higher than the number of new ids seen in out. When a later paper of S1 joins the
    // first one, three ids are drawn but only 1001 and 1002 remain.
    int idsUsed; // paper ids taken from the generator
};

constexpr int kIdPage = MARKED | ID_PAGE; // 0x201: a first page whose student was found

// Inputs name their status bits, and many results are plain hex. A side that is not marked itself
// gets AUTO_MARK (0x4) and its paper's student, if there is one. Paper bits go on each active side
// of the paper: 0x2000 where no student is known, 0x8000 where a two-page paper lacks a page,
// 0x20000 where a side failed. So a marked first side, 0x201, beside a failed second side becomes
// 0x28201, and the failed side becomes 0x20 + 0x4 + 0x28000 = 0x28024.
std::vector<RegroupCase> cases()
{
    // Without students, pages 1, 2, 1, 2 split into two papers where the numbering starts again.
    // An id that a paper already has is kept and spreads to the sheet that joins it, so 555 costs
    // no new id. Papers of one student merge only within a batch. Repeated pages get no conflict
    // bit here, and an old PAPER_ID_CONFLICT is dropped; that flag depends on other papers and is
    // set again after regrouping. Surfaces with sheet or batch 0 come back untouched, old paper
    // bits included.
    return {
        {"DuplexPairsOfTwoStudents", 2,
         {S(1, 1, 0, kIdPage, 1, "S1"), S(2, 2, 0, 0, 1), S(3, 1, 0, kIdPage, 2, "S2"), S(4, 2, 0, 0, 2)},
         {S(1, 1, 1001, 0x201, 1, "S1"), S(2, 2, 1001, AUTO_MARK, 1, "S1"), S(3, 1, 1002, 0x201, 2, "S2"),
          S(4, 2, 1002, AUTO_MARK, 2, "S2")},
         2},
        {"PageNumbersStartAgainWithoutStudents", 2,
         {S(1, 1, 0, 0, 1), S(2, 2, 0, 0, 1), S(3, 1, 0, 0, 2), S(4, 2, 0, 0, 2)},
         {S(1, 1, 1001, 0x2004, 1), S(2, 2, 1001, 0x2004, 1), S(3, 1, 1002, 0x2004, 2), S(4, 2, 1002, 0x2004, 2)},
         2},
        {"SingleSidedSheetsContinueOnePaper", 2,
         {S(1, 1, 0, kIdPage, 1, "S1"), S(2, 2, 0, 0, 2)},
         {S(1, 1, 1001, 0x201, 1, "S1"), S(2, 2, 1001, AUTO_MARK, 2, "S1")},
         1},
        {"FailedSheetIsAPaperOfItsOwn", 2,
         {S(1, 1, 0, kIdPage, 1, "S1"), S(2, 2, 0, 0, 1), S(3, 0, 0, PRASE_FAIL, 2), S(4, 0, 0, PRASE_FAIL, 2),
          S(5, 1, 0, kIdPage, 3, "S2"), S(6, 2, 0, 0, 3)},
         {S(1, 1, 1001, 0x201, 1, "S1"), S(2, 2, 1001, 0x4, 1, "S1"), S(3, 0, 1002, 0x2A024, 2),
          S(4, 0, 1002, 0x2A024, 2), S(5, 1, 1003, 0x201, 3, "S2"), S(6, 2, 1003, 0x4, 3, "S2")},
         3},
        {"FailedSheetKeepsAMarkedStudent", 2,
         {S(1, 1, 0, kIdPage, 1, "S1"), S(2, 0, 0, PRASE_FAIL, 1)},
         {S(1, 1, 1001, 0x28201, 1, "S1"), S(2, 0, 1001, 0x28024, 1, "S1")},
         1},
        {"KeptIdStaysWhenANewSheetJoins", 2,
         {S(1, 1, 555, kIdPage, 1, "S1"), S(2, 2, 0, 0, 2), S(3, 1, 0, kIdPage, 3, "S2")},
         {S(1, 1, 555, 0x201, 1, "S1"), S(2, 2, 555, AUTO_MARK, 2, "S1"), S(3, 1, 1001, 0x8201, 3, "S2")},
         1},
        {"BlankSheetJoinsThePaperBeforeIt", 2,
         {S(1, 1, 0, kIdPage, 1, "S1"), S(2, 2, 0, 0, 1), S(3, 0, 0, DONT_MARK, 2), S(4, 0, 0, DONT_MARK, 2),
          S(5, 1, 0, kIdPage, 3, "S2"), S(6, 2, 0, 0, 3)},
         {S(1, 1, 1001, 0x201, 1, "S1"), S(2, 2, 1001, 0x4, 1, "S1"), S(3, 0, -1, DONT_MARK, 2),
          S(4, 0, -1, DONT_MARK, 2), S(5, 1, 1002, 0x201, 3, "S2"), S(6, 2, 1002, 0x4, 3, "S2")},
         2},
        // A blank sheet at the start of a batch is no paper: it joins the
        // first sheet with pages and takes no paper id of its own.
        {"BlankSheetAtTheStartMakesNoPaper", 2,
         {S(1, 0, 0, DONT_MARK, 1), S(2, 0, 0, DONT_MARK, 1), S(3, 1, 0, kIdPage, 2, "S1"), S(4, 2, 0, 0, 2)},
         {S(1, 0, -1, DONT_MARK, 1), S(2, 0, -1, DONT_MARK, 1), S(3, 1, 1001, 0x201, 2, "S1"),
          S(4, 2, 1001, 0x4, 2, "S1")},
         1},
        // A blank sheet hides no page restart: the second side before it
        // and the first side after it are two papers, whether the second
        // side is new or has its paper already.
        {"ALoneSecondSideABlankSheetAndAnotherStudentsFirstSide", 2,
         {S(1, 2, 0, 0, 1), S(2, 0, 0, DONT_MARK, 2), S(3, 1, 0, kIdPage, 3, "S2")},
         {S(1, 2, 1001, 0xA004, 1), S(2, 0, -1, DONT_MARK, 2), S(3, 1, 1002, 0x8201, 3, "S2")},
         2},
        {"ALoneSecondSideWithItsPaperThenABlankSheetAndAFirstSide", 2,
         {S(1, 2, 555, 0xA004, 1), S(2, 0, 0, DONT_MARK, 2), S(3, 0, 0, DONT_MARK, 3), S(4, 1, 0, kIdPage, 4, "S2"),
          S(5, 2, 0, 0, 5)},
         {S(1, 2, 555, 0xA004, 1), S(2, 0, -1, DONT_MARK, 2), S(3, 0, -1, DONT_MARK, 3),
          S(4, 1, 1001, 0x201, 4, "S2"), S(5, 2, 1001, AUTO_MARK, 5, "S2")},
         1},
        // Blank backs between the sides of one paper keep it whole.
        {"BlankSheetsBetweenTheSidesOfOnePaper", 2,
         {S(1, 1, 0, kIdPage, 1, "S1"), S(2, 0, 0, DONT_MARK, 2), S(3, 2, 0, 0, 3), S(4, 0, 0, DONT_MARK, 4),
          S(5, 1, 0, kIdPage, 5, "S2"), S(6, 0, 0, DONT_MARK, 6), S(7, 2, 0, 0, 7)},
         {S(1, 1, 1001, 0x201, 1, "S1"), S(2, 0, -1, DONT_MARK, 2), S(3, 2, 1001, AUTO_MARK, 3, "S1"),
          S(4, 0, -1, DONT_MARK, 4), S(5, 1, 1002, 0x201, 5, "S2"), S(6, 0, -1, DONT_MARK, 6),
          S(7, 2, 1002, AUTO_MARK, 7, "S2")},
         2},
        {"PaperWithoutActiveSurfaceStillTakesAnId", 2,
         {S(1, 0, 0, PRASE_FAIL, 1), S(2, 0, 0, DONT_MARK, 2)},
         {S(1, 0, 1001, 0x2A024, 1), S(2, 0, -1, DONT_MARK, 2)},
         2},
        {"PageCountZero", 0,
         {S(1, 1, 0, kIdPage, 1, "S1"), S(2, 0, 0, PRASE_FAIL, 2)},
         {S(1, 1, 1001, 0x8201, 1, "S1"), S(2, 0, 1002, 0x22024, 2)},
         2},
        {"BadBatchOrSheetNumbersAreLeftAsRead", 2,
         {S(1, 1, 7, MARKED | PAPER_ID_CONFLICT, 0, "S1"), S(2, 1, 8, 0x1, 3, "S2", 0), S(3, 1, 0, kIdPage, 4, "S3"),
          S(4, 2, 0, 0, 4)},
         {S(1, 1, 7, MARKED | PAPER_ID_CONFLICT, 0, "S1"), S(2, 1, 8, 0x1, 3, "S2", 0),
          S(3, 1, 1001, 0x201, 4, "S3"), S(4, 2, 1001, 0x4, 4, "S3")},
         1},
        {"LaterPaperOfTheSameStudentJoinsTheFirst", 2,
         {S(1, 1, 0, kIdPage, 1, "S1"), S(2, 2, 0, 0, 1), S(3, 1, 0, kIdPage, 2, "S2"), S(4, 2, 0, 0, 2),
          S(5, 1, 0, kIdPage, 3, "S1"), S(6, 2, 0, 0, 3)},
         {S(1, 1, 1001, 0x201, 1, "S1"), S(2, 2, 1001, 0x4, 1, "S1"), S(3, 1, 1002, 0x201, 2, "S2"),
          S(4, 2, 1002, 0x4, 2, "S2"), S(5, 1, 1001, 0x201, 3, "S1"), S(6, 2, 1001, 0x4, 3, "S1")},
         3},
        {"SameStudentInAnotherBatchIsNotMerged", 2,
         {S(1, 1, 0, kIdPage, 1, "S1"), S(2, 2, 0, 0, 1), S(3, 1, 0, kIdPage, 1, "S1", 2), S(4, 2, 0, 0, 1, "", 2)},
         {S(1, 1, 1001, 0x201, 1, "S1"), S(2, 2, 1001, 0x4, 1, "S1"), S(3, 1, 1002, 0x201, 1, "S1", 2),
          S(4, 2, 1002, 0x4, 1, "S1", 2)},
         2},
        {"DeletedSurfaceLosesPaperToNull", 2,
         {S(1, 1, 1001, kIdPage, 1, "S1"), S(2, 2, 1001, DELETED | PRASE_FAIL, 1, "S1")},
         {S(1, 1, 1001, 0x8201, 1, "S1"), S(2, 2, -1, DELETED | PRASE_FAIL, 1)},
         0},
        {"ReleasedFailedPageNoLongerFailsThePaper", 2,
         {S(1, 1, 0, kIdPage, 1, "S1"), S(2, 0, 0, DONT_MARK | PRASE_FAIL, 1)},
         {S(1, 1, 1001, 0x8201, 1, "S1"), S(2, 0, -1, DONT_MARK | PRASE_FAIL, 1)},
         1},
        {"PageOrderNeedsConfirmUnlessConfirmed", 2,
         {S(1, 1, 0, kIdPage | NEED_CONFIRM, 1, "S1"), S(2, 2, 0, NEED_CONFIRM | CONFIRMED, 1),
          S(3, 1, 0, kIdPage | NEED_CONFIRM | CONFIRMED, 2, "S2"), S(4, 2, 0, 0, 2)},
         {S(1, 1, 1001, 0x10209, 1, "S1"), S(2, 2, 1001, 0x1001C, 1, "S1"), S(3, 1, 1002, 0x219, 2, "S2"),
          S(4, 2, 1002, 0x4, 2, "S2")},
         2},
        // "Submitted once" is no paper bit: it stays with the page that was
        // submitted (the page beside it never was).
        {"AbsentWrongSubjectAndSubmittedSpreadOverThePaper", 2,
         {S(1, 1, 0, kIdPage | ABSENT | COURSE_ERROR | PAPER_COMMIT | PAPER_COMMITED, 1, "S1"), S(2, 2, 0, 0, 1)},
         {S(1, 1, 1001, 0x3C02C1, 1, "S1"), S(2, 2, 1001, 0x1C0004, 1, "S1")},
         1},
        {"OldPaperBitsAreDroppedAndIdsKept", 2,
         {S(1, 1, 1001, kIdPage | PAPER_ID_CONFLICT | PAPER_HIDE_UNCOUNT | PAPER_SURFACE_MISS, 1, "S1"),
          S(2, 2, 1001, AUTO_MARK | PAPER_ID_CONFLICT | PAPER_HIDE_UNCOUNT | PAPER_IGNORE_ID_CONFLICT, 1, "S1")},
         {S(1, 1, 1001, 0x201, 1, "S1"), S(2, 2, 1001, AUTO_MARK, 1, "S1")},
         0},
        {"ManualMarkWinsWithinOneSurface", 2,
         {S(1, 1, 0, MANUAL_MARK | ID_PAGE, 1, "S9"), S(2, 2, 0, 0, 1)},
         {S(1, 1, 1001, 0x600, 1, "S9"), S(2, 2, 1001, AUTO_MARK, 1, "S9")},
         1},
    };
}

// Prints only the name; without this GoogleTest would dump the raw bytes of the struct beside each
// failing case.
void PrintTo(const RegroupCase &c, std::ostream *os) { *os << c.name; }

class RegroupTable : public ::testing::TestWithParam<RegroupCase>
{
};

// Runs once for each table entry with a fresh generator, so the ids of every case start at 1001
// whatever ran before. No database is needed, as regroupPapers takes the surfaces and returns them
// with their papers.
TEST_P(RegroupTable, GivesEachSurfaceItsPaper)
{
    const RegroupCase &c = GetParam();
    CountingIds ids;
    const std::vector<OnePaperSurface> out = CStudentPaperStatusHelperV2::regroupPapers(c.in, c.pageCount, &ids);
    // Has to stop the test on a mismatch, because the loop below indexes c.out with positions from
    // out.
    ASSERT_EQ(out.size(), c.out.size());
    for (size_t i = 0; i < out.size(); ++i)
        EXPECT_EQ(out[i], c.out[i]) << "surface " << i;
    // Checked apart from the surfaces, since an id that was drawn and then given up leaves no
    // trace in out.
    EXPECT_EQ(ids.last - 1000, c.idsUsed);
}

// The lambda puts the case name in place of a running number, so one case can be picked with a
// filter ending in, for example, /PageCountZero.
INSTANTIATE_TEST_SUITE_P(Regroup, RegroupTable, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<RegroupCase> &info) { return info.param.name; });

TEST(SurfaceStatus, ExceptionAndCountMasks)
{
    EXPECT_FALSE(isExceptionPaper(PAPER_ABSENT | ABSENT | MARKED));
    // Each bit must be enough by itself, so the bits are tried one at a time and the failing one
    // is printed.
    for (int bit : {PAPER_ID_CONFLICT, PAPER_ID_NOT_EXIST, PAPER_SURFACE_MISS, PAPER_NEED_CONFIRM, PAPER_PRASE_FAIL,
                    PAPER_COURSE_ERROR})
        EXPECT_TRUE(isExceptionPaper(bit)) << bit;
    // Hiding wins over the exception: a hidden paper stays out of the totals even when one of its
    // sides failed.
    EXPECT_FALSE(isCountedSurface(PAPER_HIDE_UNCOUNT | PAPER_PRASE_FAIL));
    EXPECT_FALSE(isCountedSurface(DONT_MARK));
    EXPECT_FALSE(isCountedSurface(DELETED));
    EXPECT_TRUE(isCountedSurface(PAPER_COMMITED | MARKED));
    // Deleting a surface masks its status with this and then adds DELETED. A marked first page
    // therefore keeps ID_PAGE but loses MARKED and its paper bits.
    EXPECT_EQ(KEEP_ON_DELETE, PRASE_FAIL | ABSENT | COURSE_ERROR | ID_PAGE);
    EXPECT_EQ(STUDENT_KIND_MASK, MARKED | DONT_MARK | AUTO_MARK | DELETED | MANUAL_MARK);
}

} // namespace
