/*
 * Runs the AFWrapper driver on one scanned surface image and hands the outcome back in Qt types.
 * Each of the three Analyze methods builds a driver, runs it, fetches its surface result and
 * converts that page by page, then derives the surface fields from the first page. Anything thrown
 * on the way is logged and replaced by placeholder pages. Analyze adds to the caller's result
 * directly, whereas the other two fill a local result and assign it at the end.
 */
#include "MarkingCardAnalyzeEngine.h"

#include "AFWrapper.h"
#include "PageCutter/SheetLayout.h"

#include <opencv2/core.hpp>

#include <QtGlobal>

#include <cstdio>
#include <exception>

namespace {

// Decodes driver strings with the local 8-bit encoding, the counterpart of local8, so that paths
// survive the trip in both directions.
QString text(const std::string& s)
{
    return QString::fromLocal8Bit(s.c_str(), int(s.size()));
}

std::string local8(const QString& s)
{
    const QByteArray bytes = s.toLocal8Bit();
    return std::string(bytes.constData(), size_t(bytes.size()));
}

// The separators are replaced while the path is still Unicode. In some multi-byte code pages the
// byte of a backslash can be the second half of a character, so replacing after the encoding could
// damage names.
std::string forwardSlashes(const QString& path)
{
    QString p = path;
    p.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return local8(p);
}

// The braces fill QLNRegionPos by position, so its fields must stay declared in this order.
QLNRegionPos region(const QLNFRegionPos& r)
{
    return {r.whetherCutImg, r.x, r.y, r.width, r.height};
}

// Copies field by field between the driver's structs and the Qt ones, keeping the order of images,
// blocks, questions and options. A field added to both structs stays at its default in the result
// until it is also copied here.
QLNOnePageResult convertPage(const QLNFOnePageResult& f)
{
    QLNOnePageResult q;
    for (const QLNFImageEntry& e : f.onePageImage) {
        QLNPageImage image;
        image.orgImageURL = text(e.orgImageURL);
        image.imageURL = text(e.imageURL);
        image.pageNum = e.pageNum;
        image.isParseSuccess = e.isParseSuccess;
        image.isBlankPage = e.isBlankPage;
        q.onePageImage.push_back(image);
    }
    // Also filled by position: the image URL first, then the block number.
    for (const QLNFQuestionBlockImage& b : f.questionBlockImage)
        q.questionBlockImage.push_back({text(b.imageURL), b.questionBlockNum});
    for (const QLNFQuestionResult& r : f.recognitionResult) {
        QLNQuestionResult out;
        out.imageURL = text(r.imageURL);
        out.isObjective = r.isObjective;
        out.questionNum = r.questionNum;
        out.recognitionItem = text(r.recognitionItem);
        out.score = text(r.score);
        out.scoreimgURL = text(r.scoreimgURL);
        out.additionalQuestionRecognitionItem = text(r.additionalQuestionRecognitionItem);
        q.recognitionResult.push_back(out);
    }
    q.absent = text(f.absent);
    q.examinationImageURL = text(f.examinationImageURL);
    q.examinationNum = text(f.examinationNum);
    q.seatImageURL = text(f.seatImageURL);
    q.seatNum = text(f.seatNum);
    q.studentNameImageURL = text(f.studentNameImageURL);
    q.norvelID = text(f.norvelID);
    q.norvelIDImageURL = text(f.norvelIDImageURL);
    q.classSubjectCodeInfoCode = text(f.classSubjectCode);
    q.classSubjectCodeImageURL = text(f.classSubjectCodeImageURL);

    const QLNFPageCutInfo& c = f.onePageCutInfo;
    // A reference into q, so the assignments below land in the page that is returned.
    QLNPageCutInfo& o = q.onePageCutInfo;
    o.pageNum = c.pageNum;
    o.imgName = text(c.imgName);
    o.imgURL = text(c.imgURL);
    o.perspectiveTransform = c.perspectiveTransform;
    o.rotatedOrg2CorrectedColumnPerspectiveTransform = c.rotatedOrg2CorrectedColumnPerspectiveTransform;
    o.orgImgResizedWidth = c.orgImgResizedWidth;
    o.orgImgResizedHeight = c.orgImgResizedHeight;
    o.transformDestWidth = c.transformDestWidth;
    o.transformDestHeight = c.transformDestHeight;
    o.pageImgPosAtCol = region(c.pageImgPosAtCol);
    for (const QLNFBlockInfo& b : c.blockInfos) {
        QLNBlockInfo ob;
        ob.blockType = b.blockType;
        ob.pageNum = b.pageNum;
        ob.questionBlockNum = b.questionBlockNum;
        ob.questionNum = b.questionNum;
        ob.posAtPageImg = region(b.posAtPageImg);
        // Filled by position as in region, with the option name last.
        for (const QLNFOptionPos& p : b.optionsPos)
            ob.optionsPos.push_back({p.whetherCutImg, p.x, p.y, p.width, p.height, text(p.optionName)});
        ob.destWidth = b.destWidth;
        ob.destHeight = b.destHeight;
        ob.imgName = text(b.imgName);
        ob.imgURL = text(b.imgURL);
        o.blockInfos.push_back(ob);
    }
    return q;
}

// OpenCV's message goes to standard output as it stands, and to the log.
void reportException(const char* what)
{
    std::fputs(what, stdout);
    // Flushed at once so that the message does not wait in the buffer behind later output.
    std::fflush(stdout);
    qWarning("own-card engine: analysis ended by an exception: %s", what);
}

// Serves everything that is not a cv::Exception, other standard exceptions included; no message
// text is available here, so only the fact is logged.
void reportOtherException()
{
    qWarning("own-card engine: analysis ended by an exception");
}

}  // namespace

MarkingCardAnalyzeEngine::MarkingCardAnalyzeEngine() = default;
MarkingCardAnalyzeEngine::~MarkingCardAnalyzeEngine() = default;
MarkingCardAnalyzeEngine& MarkingCardAnalyzeEngine::operator=(const MarkingCardAnalyzeEngine&) = default;

// Depends on the card's sheet type alone, so failure results get their page count without any
// analysis.
int MarkingCardAnalyzeEngine::GetPageCountPerSurface(const QLNFMarkCardStruct& card)
{
    return identify::pagesPerSurface(card.sheetType);
}

// Reads the first image of the first page, so the pages must be in result before this is called.
// Page numbers count from 1: with two pages per surface, pages 3 and 4 give (3 - 1) / 2 + 1 = 2
// and (4 - 1) / 2 + 1 = 2.
void MarkingCardAnalyzeEngine::setSurfaceFields(const QLNFMarkCardStruct& card, QLNSurfaceParseResult& result)
{
    const int n = GetPageCountPerSurface(card);
    result.surfaceNum = 0;
    result.isBlankSurface = false;
    // Without a page or an image the surface number stays 0 and the surface counts as not blank.
    if (!result.pages.isEmpty() && !result.pages.front().onePageImage.isEmpty()) {
        const QLNPageImage& first = result.pages.front().onePageImage.front();
        // A page number below 1 names no page, so surfaceNum remains 0.
        if (first.pageNum >= 1)
            result.surfaceNum = (first.pageNum - 1) / n + 1;
        result.isBlankSurface = first.isBlankPage;
    }
}

// Appends the converted pages and does not clear result first; the image path is the caller's own
// string, not the form given to the driver.
void MarkingCardAnalyzeEngine::ParseFParseResultListToParseResultList(const QString& imagePath,
                                                                      const QLNFSurfaceParseResult& source,
                                                                      const QLNFMarkCardStruct& card,
                                                                      QLNSurfaceParseResult& result)
{
    result.correctedImgWidth = source.correctedImgWidth;
    result.correctedImgHeight = source.correctedImgHeight;
    result.rotatedOrg2correctedImagePerspectiveTransform = source.rotatedOrg2correctedImagePerspectiveTransform;
    result.imagePath = imagePath;
    for (const QLNFOnePageResult& page : source.pages)
        result.pages.push_back(convertPage(page));
    // Comes last because it looks at the pages just appended.
    setSurfaceFields(card, result);
}

// Adds one placeholder page for each page of the surface, carrying the original image path and
// absent "0", so callers find the usual number of pages after a failure. Pages already in result
// are kept, which is why the two methods with a local result reset it before calling this.
void MarkingCardAnalyzeEngine::FillFailtureResult(const QLNFMarkCardStruct& card, const QString& imagePath,
                                                  QLNSurfaceParseResult& result)
{
    const int n = GetPageCountPerSurface(card);
    for (int i = 0; i < n; ++i) {
        QLNOnePageResult page;
        QLNPageImage image;
        image.orgImageURL = imagePath;
        page.onePageImage.push_back(image);
        page.absent = QStringLiteral("0");
        result.pages.push_back(page);
    }
    result.imagePath = imagePath;
    setSurfaceFields(card, result);
}

void MarkingCardAnalyzeEngine::Analyze(const QString& imagePath, const int& sheetNo, const QLNFMarkCardStruct& card,
                                       const QString& outDir, const int& /*reserved*/, QLNSurfaceParseResult& result)
{
    // The path conversions are inside the try block as well, so an exception from them also ends
    // as a failure result.
    try {
        AFWrapper driver(local8(imagePath), sheetNo, card, local8(outDir));
        driver.analyze();
        QLNFSurfaceParseResult surface;
        driver.getSurfaceResult(surface);
        // Result is first touched here, after the driver has finished; an exception from the
        // analysis itself therefore adds placeholder pages only.
        ParseFParseResultListToParseResultList(imagePath, surface, card, result);
    } catch (const cv::Exception& e) {
        reportException(e.what());
        FillFailtureResult(card, imagePath, result);
    } catch (...) {
        reportOtherException();
        FillFailtureResult(card, imagePath, result);
    }
}

// Returns the driver's verdict, or false after an exception. Unlike Analyze it replaces all of
// result, so nothing from an earlier call remains.
bool MarkingCardAnalyzeEngine::AnalyzeWithSurface(const QString& imagePath, const int& sheetNo,
                                                  const QLNFMarkCardStruct& card, const QString& outDir,
                                                  int surfacePosition, QLNSurfaceParseResult& result)
{
    QLNSurfaceParseResult local;
    bool ok = false;
    try {
        AFWrapper driver(forwardSlashes(imagePath), sheetNo, card, local8(outDir));
        // A false return does not stop the method: the surface result is still fetched and
        // converted, so result can hold pages although the call returns false.
        ok = driver.analyzeWithSurface(surfacePosition);
        QLNFSurfaceParseResult surface;
        driver.getSurfaceResult(surface);
        ParseFParseResultListToParseResultList(imagePath, surface, card, local);
    } catch (const cv::Exception& e) {
        reportException(e.what());
        // The exception may have come halfway through the conversion; starting afresh keeps
        // half-converted pages from standing before the placeholders.
        local = QLNSurfaceParseResult();
        FillFailtureResult(card, imagePath, local);
        ok = false;
    } catch (...) {
        reportOtherException();
        local = QLNSurfaceParseResult();
        FillFailtureResult(card, imagePath, local);
        ok = false;
    }
    // Reached on success and failure alike, and the only place where the caller's result changes.
    result = local;
    return ok;
}

// Follows the same course as AnalyzeWithSurface, but the driver receives marker points from the
// template and from the image.
bool MarkingCardAnalyzeEngine::AnalyzeWithSurfaceMarkers(const QString& imagePath, const int& sheetNo,
                                                         const QLNFMarkCardStruct& card, const QString& outDir,
                                                         int surfaceNum, const QVector<QPoint>& templateMarkers,
                                                         const QVector<QPoint>& imageMarkers,
                                                         QLNSurfaceParseResult& result)
{
    QLNSurfaceParseResult local;
    bool ok = false;
    try {
        // Both lists keep their order and length, so a point has the same index for the driver as
        // for the caller.
        std::vector<cv::Point> t, i;
        for (const QPoint& p : templateMarkers)
            t.emplace_back(p.x(), p.y());
        for (const QPoint& p : imageMarkers)
            i.emplace_back(p.x(), p.y());
        AFWrapper driver(forwardSlashes(imagePath), sheetNo, card, local8(outDir));
        ok = driver.analyzeWithMarkers(surfaceNum, t, i);
        QLNFSurfaceParseResult surface;
        driver.getSurfaceResult(surface);
        ParseFParseResultListToParseResultList(imagePath, surface, card, local);
    } catch (const cv::Exception& e) {
        reportException(e.what());
        local = QLNSurfaceParseResult();
        FillFailtureResult(card, imagePath, local);
        ok = false;
    } catch (...) {
        reportOtherException();
        // Dropped for the same reason as in AnalyzeWithSurface: the placeholders must be the only
        // pages.
        local = QLNSurfaceParseResult();
        FillFailtureResult(card, imagePath, local);
        ok = false;
    }
    result = local;
    return ok;
}
