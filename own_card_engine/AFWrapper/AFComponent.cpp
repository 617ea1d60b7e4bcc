/*
 * Reads one cut page: the located marks give an origin and a scale, the page is thresholded, and
 * the regions named by the card template are recognised and cut. AnalyzeMarkCard checks its input,
 * loads the page into the members and passes control to AnalyzePage, which runs the steps in order
 * and stops at the first one that must not fail. The helpers work from those members, so a page
 * has to be loaded before they are used. GetPageResult returns what the latest page produced, and
 * loading another page discards it.
 */
#include "AFWrapper/AFComponent.h"

#include "AFWrapper/PageThreshold.h"
#include "PageCutter/SheetLayout.h"

#include <recognition/DebugImageLog.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>

PageReader::~PageReader() = default;

// The flag-then-value list that cv::imwrite takes: JPEG quality 70 on a scale to 100.
AFComponent::AFComponent() : jpegParams{cv::IMWRITE_JPEG_QUALITY, 70} {}

AFComponent::~AFComponent() = default;

// The judge is borrowed, not owned, and must outlive its use here; AFWrapper keeps it alive
// alongside the reader.
void AFComponent::setMarkJudge(MarkJudge* judge)
{
    markJudge = judge;
}

// Gives the template position of mark 1, from which the page's regions are placed. Without such a
// mark it gives (0, 0); if several carry the number, the last one counts.
cv::Point templateMarkOne(const QLNFOnePageInfo& page)
{
    cv::Point p(0, 0);
    for (const QLNFOneLocation& loc : page.locationInfo) {
        if (loc.locationNum == 1)
            p = cv::Point(loc.locationPos.x, loc.locationPos.y);
    }
    return p;
}

bool AFComponent::AnalyzeMarkCard(ImagePageInfo page, QLNFMarkCardStruct card, std::string imagePath,
                                  std::string folder)
{
    // The result is reset and given its source image before the first check, so a caller that gets
    // false still finds one entry and nothing left from the page before.
    pageResult = QLNFOnePageResult();
    QLNFImageEntry entry;
    entry.orgImageURL = imagePath;
    pageResult.onePageImage.push_back(entry);

    // A page without its located marks 1, 2 and 3 cannot be framed.
    if (page.topMarks.size() < 2 || page.topMarks[0].empty() || page.topMarks[1].empty() || page.bottomMarks.empty()
        || page.bottomMarks[0].empty() || page.image.empty())
        return false;
    const PageMark& m1 = page.topMarks[0][0];
    const PageMark& m2 = page.topMarks[1][0];
    const PageMark& m3 = page.bottomMarks[0][0];
    const float ox = float(m1.rect.x);
    const float oy = float(m1.rect.y);

    // This copies the matrix header, not the pixels. For a colour page cvtColor gives grey a new
    // buffer, because the type differs, and page.image keeps its colours for later steps.
    cv::Mat grey = page.image;
    if (grey.channels() == 3)
        cv::cvtColor(page.image, grey, cv::COLOR_BGR2GRAY);
    else if (grey.channels() == 4)
        cv::cvtColor(page.image, grey, cv::COLOR_BGRA2GRAY);
    cv::Mat binary;
    // The cutter's box mean is the mean of this grey page (same image, same
    // conversion) unless the page came from elsewhere.
    if (!page.pageMean.empty() && page.pageMean.size() == grey.size() && page.image.channels() <= 3)
        afw::thresholdAgainstMean(grey, page.pageMean, cv::THRESH_BINARY_INV, 25, binary);
    else
        afw::adaptiveMeanThreshold(grey, 51, cv::THRESH_BINARY_INV, 25, binary);

    const identify::SheetLayout* layout = identify::getSheetLayout(card.sheetType);
    const int markWidth = layout->markWidth;
    const int markHeight = layout->markHeight;

    // Template distances between the locating marks, always from page 1 of
    // surface 1 of the card.
    if (card.surfaces.empty() || card.surfaces.front().pages.empty())
        return false;
    const QLNFOnePageInfo& first = card.surfaces.front().pages.front();
    const QLNFOneLocation* loc1 = nullptr;
    const QLNFOneLocation* loc3 = nullptr;
    for (const QLNFOneLocation& loc : first.locationInfo) {
        if (loc.locationNum == 1)
            loc1 = &loc;
        if (loc.locationNum == 3)
            loc3 = &loc;
    }
    if (!loc1 || !loc3)
        return false;
    // Template distance from mark 1 to mark 3, measured to mark 3's far edge less one mark size.
    // With mark 1 at x 100, mark 3 at x 1500 and 40 wide, and a mark width of 40, dx is 1500 + 40
    // - 1 - 40 - 100 = 1399.
    const int dx = loc3->locationPos.x + loc3->locationPos.width - 1 - markWidth - loc1->locationPos.x;
    const int dy = loc3->locationPos.y + loc3->locationPos.height - 1 - markHeight - loc1->locationPos.y;
    // Both distances are whole numbers, so this turns away just zero, which would otherwise be a
    // divisor below.
    if (std::fabs(float(dx)) <= 1.1920929e-7f || std::fabs(float(dy)) <= 1.1920929e-7f)
        return false;
    // Page pixels per template unit. The horizontal scale uses marks 1 and 2 on the page, the
    // vertical one marks 1 and 3. If dx is 1399 and the centres lie 2797 pixels apart, sx is 2798
    // / 1399 = 2.
    const float sx = float(m2.center.x - m1.center.x + 1.0) / float(dx);
    const float sy = float(m3.center.y - m1.center.y + 1.0) / float(dy);

    // The members change from here on, after the last check, so a rejected page leaves the earlier
    // page's geometry in place; just pageResult has been reset by then.
    cardStruct = std::move(card);
    pageFolder = std::move(folder);
    greyPage = grey;
    binaryPage = binary;
    originX = ox;
    originY = oy;
    scaleX = sx;
    scaleY = sy;
    pageNum = page.pageNum;
    gridTransform = page.templateToPage;

    const recognition::DebugImageWriter log(0, "AFWrapper\\AFComponent", __LINE__, "AFComponent::AnalyzeMarkCard");
    log.write("page_grey_image", greyPage);
    log.write("page_binary_image", binaryPage);

    return AnalyzePage(page);
}

void AFComponent::GetPageResult(QLNFOnePageResult& result)
{
    result = pageResult;
}

// Loads a page whose frame is already known, without looking for marks or checking them.
// cardStruct is not touched, so FindPageInfo goes on using the card that was set before.
void AFComponent::setPage(const cv::Mat& grey, float ox, float oy, float sx, float sy, int number,
                          const std::string& folder, const cv::Matx33d& grid)
{
    pageResult = QLNFOnePageResult();
    greyPage = grey;
    afw::adaptiveMeanThreshold(grey, 51, cv::THRESH_BINARY_INV, 25, binaryPage);
    originX = ox;
    originY = oy;
    scaleX = sx;
    scaleY = sy;
    pageNum = number;
    pageFolder = folder;
    gridTransform = grid;
}

// Runs the steps for the page now loaded. The subject code, examinee number, paper number and
// absence mark are read on page 1 alone. The outcome of the subject code is ignored, while a
// failure in one of the other three ends the page before anything is cut.
bool AFComponent::AnalyzePage(const ImagePageInfo& images)
{
    QLNFOnePageInfo page;
    if (!FindPageInfo(page))
        return false;
    const cv::Point mark = templateMarkOne(page);
    if (pageNum == 1) {
        RecogniseSubjectCode(page);
        if (!RecogniseExamineeNumber(page, mark.x, mark.y))
            return false;
        if (!RecognisePaperNumber(page, mark.x, mark.y))
            return false;
        if (!RecogniseAbsent(page, mark.x, mark.y))
            return false;
    }
    if (!FillPageCutInfo(page, mark.x, mark.y, images))
        return false;
    return AnalyzeAndCutBlockImage(page, mark.x, mark.y, images);
}

// Searches the surfaces of the card for the current page number. The search does not stop at a
// match, so the last page with that number wins; pageInfo stays as it was when none is found.
bool AFComponent::FindPageInfo(QLNFOnePageInfo& pageInfo) const
{
    const QLNFOnePageInfo* found = nullptr;
    for (const QLNFOneSurfaceInfo& surface : cardStruct.surfaces) {
        for (const QLNFOnePageInfo& page : surface.pages) {
            if (page.pageNum == pageNum)
                found = &page;
        }
    }
    if (!found)
        return false;
    pageInfo = *found;
    return true;
}

// Records where the page image belongs and how it maps back to the scan. It writes to the first
// image entry, which AnalyzeMarkCard has put there, so that entry must exist.
bool AFComponent::FillPageCutInfo(const QLNFOnePageInfo& page, int, int, const ImagePageInfo& images)
{
    int top = 0;
    if (pageNum == 1) {
        for (const QLNFOneQuestionBlock& block : page.questionBlocks) {
            if (block.questionBlockNum != 1)
                continue;
            // On page 1 the kept part starts 82 template units above question block 1, which
            // leaves out the header. With the block at y 500, scaleY 2 and originY 30, this gives
            // 1000, then 1030, and top = 1030 - 164 = 866. Without a block 1, top stays 0 and the
            // page is kept whole.
            const int mappedY = int(float(block.questionBlockPos.y) * scaleY);
            const int shifted = int(float(mappedY) + originY);
            top = int(double(shifted) - 82.0 * double(scaleY));
            break;
        }
        if (top < 0)
            return false;
    }
    const std::string name = "p" + std::to_string(pageNum) + ".jpg";
    const std::string path = inFolder(name);
    QLNFImageEntry& entry = pageResult.onePageImage.front();
    entry.imageURL = path;
    entry.pageNum = pageNum;
    // Provisional: AFWrapper::finish overwrites this with the return value of AnalyzeMarkCard, so
    // a later step that fails still marks the page as failed.
    entry.isParseSuccess = 1;
    entry.isBlankPage = false;

    QLNFPageCutInfo& cut = pageResult.onePageCutInfo;
    cut.pageNum = pageNum;
    cut.imgName = name;
    cut.imgURL = path;
    cut.perspectiveTransform = images.surfaceToPage;
    cut.rotatedOrg2CorrectedColumnPerspectiveTransform = images.uprightImageToPage;
    cut.transformDestWidth = greyPage.cols;
    cut.transformDestHeight = greyPage.rows;
    cut.orgImgResizedWidth = images.layoutWidth;
    cut.orgImgResizedHeight = images.layoutHeight;
    // The height shrinks by what was cut off the top, so the area ends at the bottom edge of the
    // page: 3000 rows with top 866 leave 2134.
    cut.pageImgPosAtCol = {1, 0, top, greyPage.cols, greyPage.rows - top};
    return true;
}

// Pairs the template position of mark 1 with its place on the page and the two scales, which is
// what mapping a template rectangle to page pixels needs.
afw::PageFrame AFComponent::frameFor(int markX, int markY) const
{
    afw::PageFrame f;
    f.markX = markX;
    f.markY = markY;
    f.originX = originX;
    f.originY = originY;
    f.scaleX = scaleX;
    f.scaleY = scaleY;
    return f;
}

// The mapping comes first and the clamping second, because the limits are the page's size in
// pixels, not template units.
cv::Rect AFComponent::placeRegion(const cv::Rect& templateRect, int markX, int markY) const
{
    return afw::clampRegion(afw::mapRegion(templateRect, frameFor(markX, markY)), greyPage.cols, greyPage.rows);
}

cv::Rect AFComponent::cuttable(const cv::Rect& r) const
{
    return afw::insideImage(r, greyPage.cols, greyPage.rows);
}

std::string AFComponent::inFolder(const std::string& name) const
{
    return pageFolder + "/" + name;
}

// Describes a block in terms of the current page, with its area in page pixels and its path in the
// page folder. No image is written here.
QLNFBlockInfo AFComponent::blockEntry(int type, int questionBlockNum, int questionNum, const cv::Rect& r,
                                      const std::string& name) const
{
    QLNFBlockInfo b;
    b.blockType = type;
    b.pageNum = pageNum;
    b.questionBlockNum = questionBlockNum;
    b.questionNum = questionNum;
    b.posAtPageImg = {1, r.x, r.y, r.width, r.height};
    b.imgName = name;
    b.imgURL = inFolder(name);
    return b;
}
