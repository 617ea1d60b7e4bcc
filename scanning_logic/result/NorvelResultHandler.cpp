/*
 * Turns the parse outcome of a Norvel surface into a compact JSON text, status flags with an exam
 * number, and one result row for each question. The JSON helpers follow the nesting of the result
 * structs, from surface to pages to cut info, blocks and options. setSchema has to run before
 * readStudent, because the paper and subject codes it caches decide whether a page's subject code
 * is wrong. The methods that read an outcome accept only kind 0, and that check is what justifies
 * their static casts to NorvelParseOutcome.
 */
#include "result/NorvelResultHandler.h"

#include "result/SchemaAccess.h"
#include "result/SurfaceStatus.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <map>

namespace pm {

namespace {

// Written row by row, so element (r, c) of the matrix is found at [r][c] in the JSON.
QJsonArray matrixToJson(const cv::Matx33d &m)
{
    QJsonArray rows;
    for (int r = 0; r < 3; ++r)
        rows.append(QJsonArray{m(r, 0), m(r, 1), m(r, 2)});
    return rows;
}

// Takes width before height; both are plain ints, so the compiler does not notice swapped
// arguments.
QJsonObject sizeToJson(int width, int height) { return QJsonObject{{"height", height}, {"width", width}}; }

QJsonObject regionPosToJson(const QLNRegionPos &p)
{
    return QJsonObject{{"height", p.height}, {"whetherCutImg", p.whetherCutImg}, {"width", p.width},
                       {"x", p.x},           {"y", p.y}};
}

QJsonObject blockToJson(const QLNBlockInfo &b)
{
    QJsonArray options;
    for (const QLNOptionPos &o : b.optionsPos)
        options.append(QJsonObject{{"height", o.height}, {"optionName", o.optionName}, {"whetherCutImg", o.whetherCutImg},
                                   {"width", o.width},   {"x", o.x},                   {"y", o.y}});
    return QJsonObject{{"blockType", b.blockType},
                       {"destSize", sizeToJson(b.destWidth, b.destHeight)},
                       {"imgName", b.imgName},
                       {"imgURL", b.imgURL},
                       {"optionsPos", options},
                       {"pageNum", b.pageNum},
                       {"posAtPageImg", regionPosToJson(b.posAtPageImg)},
                       {"questionBlockNum", b.questionBlockNum},
                       {"questionNum", b.questionNum}};
}

QJsonObject cutInfoToJson(const QLNPageCutInfo &c)
{
    QJsonArray blocks;
    for (const QLNBlockInfo &b : c.blockInfos)
        blocks.append(blockToJson(b));
    // The keys orgImgResizedSzie and transformDestSzie belong to the output format with exactly
    // this spelling; changing a letter changes the JSON for whoever reads it.
    return QJsonObject{{"blockInfos", blocks},
                       {"imgName", c.imgName},
                       {"imgURL", c.imgURL},
                       {"orgImgResizedSzie", sizeToJson(c.orgImgResizedWidth, c.orgImgResizedHeight)},
                       {"pageImgPosAtCol", regionPosToJson(c.pageImgPosAtCol)},
                       {"pageNum", c.pageNum},
                       {"perspectiveTransform", matrixToJson(c.perspectiveTransform)},
                       {"rotatedOrg2CorrectedColumnPerspectiveTransform",
                        matrixToJson(c.rotatedOrg2CorrectedColumnPerspectiveTransform)},
                       {"transformDestSzie", sizeToJson(c.transformDestWidth, c.transformDestHeight)}};
}

QJsonObject pageToJson(const QLNOnePageResult &p)
{
    QJsonArray images, blocks, results;
    for (const QLNPageImage &i : p.onePageImage)
        images.append(pageImageToJson(i));
    for (const QLNQuestionBlockImage &b : p.questionBlockImage)
        blocks.append(questionBlockImageToJson(b));
    for (const QLNQuestionResult &r : p.recognitionResult)
        results.append(questionResultToJson(r));
    // classSubjectCode appears twice, from two different fields: the outer one from
    // classSubjectCode, the one inside classSubjectCodeInfo from classSubjectCodeInfoCode.
    // readStudent judges the page by the second.
    return QJsonObject{
        {"absent", p.absent},
        {"classSubjectCode", p.classSubjectCode},
        {"classSubjectCodeInfo",
         QJsonObject{{"classSubjectCode", p.classSubjectCodeInfoCode},
                     {"classSubjectCodeImageURL", p.classSubjectCodeImageURL}}},
        {"examinationNumInfo",
         QJsonObject{{"examinationImageURL", p.examinationImageURL}, {"examinationNum", p.examinationNum}}},
        {"norvelIDInfo", QJsonObject{{"norvelID", p.norvelID}, {"norvelIDImageURL", p.norvelIDImageURL}}},
        {"onePageCutInfo", cutInfoToJson(p.onePageCutInfo)},
        {"onePageImage", images},
        {"parseResultType", p.parseResultType},
        {"questionBlockImage", blocks},
        {"recognitionResult", results},
        {"seatNumInfo", QJsonObject{{"seatImageURL", p.seatImageURL}, {"seatNum", p.seatNum}}},
        {"studentNameImageURL", p.studentNameImageURL}};
}

} // namespace

// This function and the two after it are called by pageToJson further up, so their declarations
// have to come from an included header.
QJsonObject pageImageToJson(const QLNPageImage &image)
{
    return QJsonObject{{"imageURL", image.imageURL},
                       {"isBlankPage", image.isBlankPage},
                       {"isParseSuccess", image.isParseSuccess},
                       {"orgImageURL", image.orgImageURL},
                       {"pageCutInfoJson", image.pageCutInfoJson},
                       {"pageNum", image.pageNum}};
}

QJsonObject questionBlockImageToJson(const QLNQuestionBlockImage &image)
{
    return QJsonObject{{"imageURL", image.imageURL}, {"questionBlockNum", image.questionBlockNum}};
}

QJsonObject questionResultToJson(const QLNQuestionResult &r)
{
    return QJsonObject{{"additionalQuestionRecognitionItem", r.additionalQuestionRecognitionItem},
                       {"imageURL", r.imageURL},
                       {"isObjective", r.isObjective},
                       {"questionNum", r.questionNum},
                       {"recognitionItem", r.recognitionItem},
                       {"score", r.score},
                       {"scoreimgURL", r.scoreimgURL}};
}

// A missing outcome gives a null string and not an empty JSON object, so a caller can tell it from
// a surface without pages, which still yields a full root object.
QString buildNorvelSurfaceJson(const QSharedPointer<NorvelParseOutcome> &outcome)
{
    if (!outcome)
        return QString();
    const QLNSurfaceParseResult &s = outcome->surfaceResult;
    QJsonArray pages;
    for (const QLNOnePageResult &p : s.pages)
        pages.append(pageToJson(p));
    // Two image paths are written: orgImageURL comes from the surface result, imgpath from the
    // outcome around it. QJsonObject sorts its keys, so the order of the entries here does not
    // affect the text.
    const QJsonObject root{
        {"batch", outcome->batchNo},
        {"correctedImgInfo",
         QJsonObject{{"correctedImgHeight", s.correctedImgHeight},
                     {"correctedImgWidth", s.correctedImgWidth},
                     {"orgImageURL", s.imagePath},
                     {"rotatedOrg2correctedImagePerspectiveTransform",
                      matrixToJson(s.rotatedOrg2correctedImagePerspectiveTransform)}}},
        {"imgpath", outcome->imagePath},
        {"pageList", pages},
        {"surface_id", outcome->surfaceId}};
    return QString::fromUtf8(QJsonDocument(root).toJson(QJsonDocument::Compact));
}

NorvelResultHandler::NorvelResultHandler(QSharedPointer<ExamDao> dao)
    : ResultHandlerBase(std::move(dao))
{
}

void NorvelResultHandler::setSchema(QSharedPointer<const SchemaBase> schema)
{
    ResultHandlerBase::setSchema(schema);
    // A null schema replaces the codes with those of a default card, so none from an earlier
    // schema stay in use.
    const QLNFMarkCardStruct card = schema ? norvelCardOf(*schema) : QLNFMarkCardStruct();
    m_paperID = QString::fromLocal8Bit(card.paperID.c_str());
    m_subjectID = QString::fromLocal8Bit(card.subjectID.c_str());
}

// Flags are added with OR, so those already in status stay and those of several pages merge: a
// located page 1 and a blank page 2 give ID_PAGE | DONT_MARK. An empty outcome or one of another
// kind leaves both status and examNumber untouched.
void NorvelResultHandler::readStudent(QSharedPointer<ParseOutcome> &outcome, const QSqlDatabase &, int &status,
                                      QString &examNumber)
{
    if (!outcome || outcome->kind != 0)
        return;
    const auto *own = static_cast<const NorvelParseOutcome *>(outcome.data());
    for (const QLNOnePageResult &page : own->surfaceResult.pages) {
        // A page without any image entry counts as not located.
        const int pageNum = page.onePageImage.isEmpty() ? 0 : page.onePageImage.front().pageNum;
        // Only the first image entry of a page is consulted, for the page number as well as for
        // blankness.
        const bool blank = !page.onePageImage.isEmpty() && page.onePageImage.front().isBlankPage;
        if (pageNum <= 0)
            status |= PRASE_FAIL;
        if (pageNum == 1)
            status |= ID_PAGE;
        if (blank)
            status |= DONT_MARK;
        if (page.absent == QLatin1String("1"))
            status |= ABSENT;
        // An unreadable subject code proves nothing: only a code that was
        // read and belongs to neither the paper nor the subject is wrong.
        const QString &code = page.classSubjectCodeInfoCode;
        // Checked on page 1 only. With paper P1 and subject S1, a code of P1 or S1 passes and X9
        // is an error.
        if (pageNum == 1 && !code.isEmpty() && code != m_paperID && code != m_subjectID) {
            status |= COURSE_ERROR;
            emit courseError();
        }
        // The last page that has an id wins; if none has one, examNumber keeps the caller's value.
        if (!page.norvelID.isEmpty())
            examNumber = page.norvelID;
    }
}

QString NorvelResultHandler::resultJson(QSharedPointer<ParseOutcome> &outcome)
{
    if (!outcome || outcome->kind != 0)
        return QString();
    return buildNorvelSurfaceJson(outcome.staticCast<NorvelParseOutcome>());
}

// Writes no image and leaves the outcome as it is.
void NorvelResultHandler::writeSurfaceImage(QSharedPointer<ParseOutcome> &) {}

void NorvelResultHandler::resultRows(QSharedPointer<ParseOutcome> &outcome, QVector<SurfaceResultRow> &rows)
{
    if (!outcome || outcome->kind != 0)
        return;
    const auto *own = static_cast<const NorvelParseOutcome *>(outcome.data());
    // Keyed by question number, so the rows come out in ascending order whatever the page order,
    // and a question found on several pages gives a single row.
    std::map<int, SurfaceResultRow> byQuestion;
    for (const QLNOnePageResult &page : own->surfaceResult.pages)
        for (const QLNQuestionResult &q : page.recognitionResult) {
            // Creates the row when a question is first met and returns the same one afterwards;
            // the fixed fields are then set again to equal values.
            SurfaceResultRow &row = byQuestion[q.questionNum];
            row.type = QStringLiteral("question_result");
            row.identifier = QString::number(q.questionNum);
            row.surface_id = outcome->surfaceId;
            row.result_status = 0;
            // Only non-empty fields overwrite, so a blank later part does not erase an earlier
            // value. Question 7 with item A on one page and just a score of 5 on the next ends
            // with value1 A and value2 5; of two non-empty values the later one stays.
            if (!q.recognitionItem.isEmpty())
                row.value1 = q.recognitionItem;
            if (!q.score.isEmpty())
                row.value2 = q.score;
            if (!q.additionalQuestionRecognitionItem.isEmpty())
                row.value3 = q.additionalQuestionRecognitionItem;
        }
    // Appends to rows without clearing it, so entries the caller already has are kept.
    for (const auto &entry : byQuestion)
        rows.append(entry.second);
}

} // namespace pm
