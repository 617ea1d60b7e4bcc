// Own-card results: the stored JSON (checked against text written by hand),
// the status bits and exam number read from the pages, and one result row
// per question.
#include "ResultTestSupport.h"

#include "result/NorvelResultHandler.h"
#include "result/SurfaceStatus.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace pm;

namespace {

// Makes a page with one image. Page number 0 stands for a page that was not located, and its image
// is then marked as not parsed; any positive number gives a parsed one.
QLNOnePageResult page(int pageNum, const QString &norvelID = QString(), const QString &code = QString())
{
    QLNOnePageResult p;
    p.absent = QStringLiteral("0");
    QLNPageImage image;
    image.pageNum = pageNum;
    image.isParseSuccess = pageNum > 0 ? 1 : 0;
    p.onePageImage << image;
    p.norvelID = norvelID;
    p.classSubjectCodeInfoCode = code;
    return p;
}

// Fills an outcome with mostly different values, so that two fields swapped in the JSON would show
// up. Fields left unset, such as the seat number or perspectiveTransform, show how defaults are
// written.
QSharedPointer<NorvelParseOutcome> goldenOutcome()
{
    auto o = QSharedPointer<NorvelParseOutcome>::create();
    o->batchNo = 3;
    o->surfaceId = 1234;
    o->imagePath = QStringLiteral("/b/1234.jpg");
    QLNSurfaceParseResult &s = o->surfaceResult;
    s.imagePath = QStringLiteral("/org/1234.jpg");
    s.correctedImgWidth = 1653;
    s.correctedImgHeight = 2338;
    // The matrix is given row by row. The 2.5 and -3 check that fractions and signs are kept and
    // that whole numbers are written without a decimal point.
    s.rotatedOrg2correctedImagePerspectiveTransform = cv::Matx33d(1, 0, 2.5, 0, 1, -3, 0, 0, 1);
    QLNOnePageResult p;
    p.absent = QStringLiteral("0");
    p.onePageImage << QLNPageImage{QStringLiteral("/org/1234.jpg"), QStringLiteral("p1.jpg"), 1, 1, false,
                                   QStringLiteral("{}")};
    p.questionBlockImage << QLNQuestionBlockImage{QStringLiteral("b1.jpg"), 1};
    // The two questions cover both kinds of result: the first has a recognised answer and no
    // score, the second a score with its image and no answer.
    p.recognitionResult << QLNQuestionResult{QStringLiteral("q1.jpg"), 0, 1, QStringLiteral("AC"), "", "", ""};
    p.recognitionResult << QLNQuestionResult{QStringLiteral("s2.jpg"), 1, 2, "", QStringLiteral("5"),
                                             QStringLiteral("s2s.jpg"), QStringLiteral("23,25")};
    p.norvelID = QStringLiteral("20240001");
    p.norvelIDImageURL = QStringLiteral("OMR.jpg");
    p.classSubjectCodeInfoCode = QStringLiteral("1024");
    p.classSubjectCodeImageURL = QStringLiteral("SubjectCodeID.jpg");
    QLNPageCutInfo &c = p.onePageCutInfo;
    c.pageNum = 1;
    c.imgName = QStringLiteral("p1.jpg");
    c.imgURL = QStringLiteral("/b/1234/1_1/p1.jpg");
    c.rotatedOrg2CorrectedColumnPerspectiveTransform = cv::Matx33d(0.5, 0, 0, 0, 0.5, 0, 0, 0, 1);
    c.orgImgResizedWidth = 1653;
    c.orgImgResizedHeight = 2338;
    c.transformDestWidth = 1600;
    c.transformDestHeight = 2300;
    // The values are whetherCutImg, x, y, width and height, in that order; the option position
    // below adds the option name at the end.
    c.pageImgPosAtCol = {1, 0, 82, 1653, 2256};
    QLNBlockInfo b;
    b.blockType = 4;
    b.pageNum = 1;
    b.questionBlockNum = 1;
    b.questionNum = 1;
    b.posAtPageImg = {1, 10, 20, 300, 40};
    b.optionsPos.push_back({0, 12, 22, 30, 16, QStringLiteral("A")});
    b.imgName = QStringLiteral("q1.jpg");
    b.imgURL = QStringLiteral("/b/q1.jpg");
    c.blockInfos.push_back(b);
    s.pages << p;
    return o;
}

TEST(NorvelResultJson, MatchesTheFormatWrittenByHand)
{
    // Adjacent raw literals are joined into one string, so the line breaks here are not part of
    // the expected text. Members stand in alphabetical order at every level.
    const char *golden =
        R"({"batch":3,"correctedImgInfo":{"correctedImgHeight":2338,"correctedImgWidth":1653,)"
        R"("orgImageURL":"/org/1234.jpg","rotatedOrg2correctedImagePerspectiveTransform":[[1,0,2.5],[0,1,-3],)"
        R"([0,0,1]]},"imgpath":"/b/1234.jpg","pageList":[{"absent":"0","classSubjectCode":"",)"
        R"("classSubjectCodeInfo":{"classSubjectCode":"1024","classSubjectCodeImageURL":"SubjectCodeID.jpg"},)"
        R"("examinationNumInfo":{"examinationImageURL":"","examinationNum":""},"norvelIDInfo":{"norvelID":)"
        R"("20240001","norvelIDImageURL":"OMR.jpg"},"onePageCutInfo":{"blockInfos":[{"blockType":4,)"
        R"("destSize":{"height":0,"width":0},"imgName":"q1.jpg","imgURL":"/b/q1.jpg","optionsPos":[{"height":16,)"
        R"("optionName":"A","whetherCutImg":0,"width":30,"x":12,"y":22}],"pageNum":1,"posAtPageImg":{"height":40,)"
        R"("whetherCutImg":1,"width":300,"x":10,"y":20},"questionBlockNum":1,"questionNum":1}],"imgName":"p1.jpg",)"
        R"("imgURL":"/b/1234/1_1/p1.jpg","orgImgResizedSzie":{"height":2338,"width":1653},"pageImgPosAtCol":)"
        R"({"height":2256,"whetherCutImg":1,"width":1653,"x":0,"y":82},"pageNum":1,"perspectiveTransform":)"
        R"([[1,0,0],[0,1,0],[0,0,1]],"rotatedOrg2CorrectedColumnPerspectiveTransform":[[0.5,0,0],[0,0.5,0],)"
        R"([0,0,1]],"transformDestSzie":{"height":2300,"width":1600}},"onePageImage":[{"imageURL":"p1.jpg",)"
        R"("isBlankPage":false,"isParseSuccess":1,"orgImageURL":"/org/1234.jpg","pageCutInfoJson":"{}",)"
        R"("pageNum":1}],"parseResultType":0,"questionBlockImage":[{"imageURL":"b1.jpg","questionBlockNum":1}],)"
        R"("recognitionResult":[{"additionalQuestionRecognitionItem":"","imageURL":"q1.jpg","isObjective":0,)"
        R"("questionNum":1,"recognitionItem":"AC","score":"","scoreimgURL":""},)"
        R"({"additionalQuestionRecognitionItem":"23,25","imageURL":"s2.jpg","isObjective":1,"questionNum":2,)"
        R"("recognitionItem":"","score":"5","scoreimgURL":"s2s.jpg"}],"seatNumInfo":{"seatImageURL":"",)"
        R"("seatNum":""},"studentNameImageURL":""}],"surface_id":1234})";
    // The comparison is on text, not on parsed JSON, so member order, spacing, key spelling and
    // number format all count.
    EXPECT_EQ(buildNorvelSurfaceJson(goldenOutcome()).toStdString(), std::string(golden));
}

// With no pages, pageList is an empty array rather than missing, and a transform that was never
// set is written as the identity matrix.
TEST(NorvelResultJson, SurfaceWithoutPagesKeepsEveryTopMember)
{
    auto o = QSharedPointer<NorvelParseOutcome>::create();
    o->surfaceId = 7;
    EXPECT_EQ(buildNorvelSurfaceJson(o).toStdString(),
              std::string(R"({"batch":0,"correctedImgInfo":{"correctedImgHeight":0,"correctedImgWidth":0,)"
                          R"("orgImageURL":"","rotatedOrg2correctedImagePerspectiveTransform":[[1,0,0],[0,1,0],)"
                          R"([0,0,1]]},"imgpath":"","pageList":[],"surface_id":7})"));
}

// Calls the handler's hooks directly, without a queue or a drain. The handler has a null dao, so
// the tests here must stay with hooks that get by without a database.
class NorvelHandler : public ::testing::Test
{
protected:
    void SetUp() override
    {
        auto schema = QSharedPointer<NorvelSchema>::create();
        // The template has two codes, 5001 for the paper and 1024 for the subject, and a page may
        // carry either without a course error.
        schema->templateJson = QStringLiteral(R"({"paperID":"5001","subjectID":"1024","oneSurfaceInfo":[{},{}]})");
        schema->pageCount = 2;
        handler.setSchema(schema);
        QObject::connect(&handler, &ResultHandlerBase::courseError, [this] { ++courseErrors; });
    }
    // Runs readStudent on the given pages with a status starting at 0, so the returned value holds
    // only bits set by this call. The number is handed out through a fresh string and replaces
    // what the caller had, even when it is empty.
    int read(const QVector<QLNOnePageResult> &pages, QString *number = nullptr)
    {
        auto o = QSharedPointer<NorvelParseOutcome>::create();
        o->surfaceResult.pages = pages;
        // The hook takes a non-const reference to a pointer of the base type, which a pointer to
        // the derived type cannot bind to, so a base pointer is made first.
        QSharedPointer<ParseOutcome> base = o;
        int status = 0;
        QString n;
        handler.readStudent(base, QSqlDatabase(), status, n);
        if (number)
            *number = n;
        return status;
    }
    NorvelResultHandler handler{QSharedPointer<ExamDao>()};
    int courseErrors = 0;
};

TEST_F(NorvelHandler, StatusBitsAndExamNumberFromThePages)
{
    QString number;
    EXPECT_EQ(read({page(1, "111", "1024"), page(2, "222")}, &number), ID_PAGE);
    EXPECT_EQ(number, "222"); // a later page's number replaces an earlier one
    EXPECT_EQ(courseErrors, 0);

    // Page 2 has no number and does not erase the 111 from page 1; only a number that was read
    // replaces an earlier one.
    EXPECT_EQ(read({page(1, "111", "5001"), page(2)}, &number), ID_PAGE); // the paper's code is right too
    EXPECT_EQ(number, "111");

    // A code that is neither 5001 nor 1024 sets COURSE_ERROR and emits the signal, but the page
    // still counts as identified.
    EXPECT_EQ(read({page(1, "", "9999")}), ID_PAGE | COURSE_ERROR);
    EXPECT_EQ(courseErrors, 1);

    // An unreadable subject code is no proof of a wrong subject.
    EXPECT_EQ(read({page(1, "", "")}), ID_PAGE);
    EXPECT_EQ(courseErrors, 1);

    EXPECT_EQ(read({page(0, "", "9999"), page(0)}), PRASE_FAIL); // not located: no subject check
    EXPECT_EQ(courseErrors, 1);

    QLNOnePageResult blank = page(0);
    // A blank page that was not located keeps PRASE_FAIL and gets DONT_MARK on top, so both bits
    // have to be expected.
    blank.onePageImage[0].isBlankPage = true;
    EXPECT_EQ(read({blank}), PRASE_FAIL | DONT_MARK);

    QLNOnePageResult absent = page(1, "", "1024");
    absent.absent = QStringLiteral("1");
    EXPECT_EQ(read({absent}), ID_PAGE | ABSENT);

    // A page without any image entry counts as failed, just like one that was not located.
    QLNOnePageResult noImage;
    EXPECT_EQ(read({noImage}), PRASE_FAIL);
    // No pages at all is different from failed pages: no bit is set, and the number comes back
    // empty instead of keeping 111.
    EXPECT_EQ(read({}, &number), 0);
    EXPECT_TRUE(number.isEmpty());
}

TEST_F(NorvelHandler, OneRowPerQuestionLaterPagesFillIn)
{
    auto o = QSharedPointer<NorvelParseOutcome>::create();
    o->surfaceId = 55;
    QLNOnePageResult p1 = page(1), p2 = page(2);
    // Question 5 is on both pages. Its A stays because page 2 has no answer for it, the score 2 is
    // replaced by 3, and the x is added, which makes one row of A, 3 and x.
    p1.recognitionResult << QLNQuestionResult{"", 0, 12, "B", "", "", ""}
                         << QLNQuestionResult{"", 0, 5, "A", "2", "", ""};
    p2.recognitionResult << QLNQuestionResult{"", 1, 5, "", "3", "", "x"}
                         << QLNQuestionResult{"", 0, 3, "D", "", "", ""}
                         << QLNQuestionResult{"", 0, 7, "", "", "", ""};
    o->surfaceResult.pages << p1 << p2;
    QSharedPointer<ParseOutcome> base = o;
    QVector<SurfaceResultRow> rows;
    handler.resultRows(base, rows);
    // Five results give four rows, as the two for question 5 are merged.
    ASSERT_EQ(rows.size(), 4);
    QStringList ids;
    for (const auto &r : rows) {
        ids << r.identifier;
        EXPECT_EQ(r.type, "question_result");
        EXPECT_EQ(r.surface_id, 55);
        EXPECT_EQ(r.result_status, 0);
    }
    // The order is by number, although the identifiers are text: sorted as strings, 12 would come
    // before 3.
    EXPECT_EQ(ids, (QStringList{"3", "5", "7", "12"}));
    EXPECT_EQ(rows[1].value1, "A");
    EXPECT_EQ(rows[1].value2, "3");
    EXPECT_EQ(rows[1].value3, "x");
    // This is question 7, which has no answer; it gets a row with empty values all the same.
    EXPECT_EQ(rows[2].value1, "");
}

} // namespace
