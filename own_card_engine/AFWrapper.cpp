/*
 * Drives one scanned surface from its image file to a list of page results. The three analyze
 * calls differ in how they find the pages: by a full search, at a given position, or from markers
 * laid by hand. They then share finish, which puts the file upright, has the reader go through the
 * pages and appends to results. When a step fails, placeholder pages are appended instead, so
 * getSurfaceResult has something to report after a false return too. The reader factory is
 * process-wide and is consulted in the constructor, so it must be set before the driver is made.
 */
#include "AFWrapper.h"

#include "AFWrapper/CropWriter.h"
#include "AFWrapper/ImageFile.h"
#include "IsBlankPage.h"
#include "PageCutter/MarkerPageMapper.h"
#include "PageCutter/MatchRefiner.h"
#include "PageCutter/PageCutter.h"
#include "PageCutter/SheetLayout.h"

#include <opencv2/core.hpp>

#include <QtGlobal>

#include <cerrno>
#include <cstring>
#include <mutex>

#include <sys/stat.h>

namespace {

std::mutex factoryMutex;
AFWrapper::ReaderFactory readerFactory;

// The lock is held while the factory runs, so a factory must not call setReaderFactory itself. It
// must also return a real reader, because the constructor uses it at once.
std::unique_ptr<PageReader> makeReader()
{
    std::lock_guard<std::mutex> lock(factoryMutex);
    if (readerFactory)
        return readerFactory();
    return std::make_unique<AFComponent>();
}

// Direction 2 turns the image 90 degrees clockwise (the bottom-left pixel ends up top-left), 4
// turns it by 180 and 8 by 90 counter-clockwise. Another value gives an empty image, so finish
// calls this for these three alone.
cv::Mat turnedUpright(const cv::Mat& grey, int direction)
{
    cv::Mat out;
    switch (direction) {
    case 2:
        cv::transpose(grey, out);
        cv::flip(out, out, 1);
        break;
    case 4:
        cv::flip(grey, out, -1);
        break;
    case 8:
        cv::transpose(grey, out);
        cv::flip(out, out, 0);
        break;
    default:
        break;
    }
    return out;
}

}  // namespace

// Defined here so that the header needs nothing from the page cutter.
struct AFWrapper::CutPages {
    identify::CutResult result;
};

AFWrapper::AFWrapper(const std::string& imagePath_, int sheetNo_, const QLNFMarkCardStruct& card_,
                     const std::string& outDir_)
    : imagePath(imagePath_), card(card_), outDir(outDir_), markJudge(std::make_unique<MarkJudge>()),
      reader(makeReader()), sheetNo(sheetNo_)
{
    // The reader gets a plain pointer while the driver keeps ownership. markJudge is declared
    // before reader in the class, so the reader is destroyed first and the pointer stays valid for
    // its whole life.
    reader->setMarkJudge(markJudge.get());
}

AFWrapper::~AFWrapper() = default;

void AFWrapper::setReaderFactory(ReaderFactory factory)
{
    std::lock_guard<std::mutex> lock(factoryMutex);
    readerFactory = std::move(factory);
}

bool AFWrapper::analyze()
{
    grey = readImageFile(imagePath, 0);
    if (grey.empty()) {
        qWarning("surface analysis: cannot read image %s", imagePath.c_str());
        addFailedSurface(false);
        return false;
    }
    CutPages cut;
    if (identify::CPageCutter().cutSurface(grey, card, cut.result) != 0) {
        // A surface that cannot be located may simply be an empty sheet, so the blank test is made
        // here, where there is an image to judge.
        addFailedSurface(IsBlankPage(grey));
        return false;
    }
    // analyze alone fills in the corrected size and transform; after the other two calls they stay
    // 0, 0 and the identity.
    correctedImgWidth = cut.result.surfaceWidth;
    correctedImgHeight = cut.result.surfaceHeight;
    transform = cut.result.transform;
    return finish(cut, false);
}

bool AFWrapper::analyzeWithSurface(int surfacePosition)
{
    grey = readImageFile(imagePath, 0);
    if (grey.empty()) {
        qWarning("surface analysis: cannot read image %s", imagePath.c_str());
        addFailedSurface(false);
        return false;
    }
    CutPages cut;
    if (identify::CPageCutter().cutGivenSurface(grey, card, surfacePosition, cut.result) != 0) {
        addFailedSurface(IsBlankPage(grey));
        return false;
    }
    return finish(cut, false);
}

bool AFWrapper::analyzeWithMarkers(int surfaceNum, const std::vector<cv::Point>& templateMarkers,
                                   const std::vector<cv::Point>& imageMarkers)
{
    grey = readImageFile(imagePath, 0);
    if (grey.empty()) {
        qWarning("surface analysis: cannot read image %s", imagePath.c_str());
        // Until the template has been placed, a failure counts as one page; a failure in the
        // cutting below counts as a whole surface.
        addFailedPages(1, false);
        return false;
    }
    identify::analysis::MATCH_REUSLT match;
    if (MarkerPageMapper().mapTemplateRegionsByMarkers(grey, card, surfaceNum, templateMarkers, imageMarkers, match)
        != 0) {
        addFailedPages(1, false);
        return false;
    }
    // A template laid by hand is close, seldom exact: the printed boxes near
    // it decide the last millimetres and the last degree.
    const identify::RefineOutcome refined = identify::refineMatchByPrintedBoxes(grey, card, match);
    if (refined.moved)
        qDebug("surface analysis: hand-laid template moved by (%.1f, %.1f) px, %.2f degrees, scale %.3f",
               refined.shiftX, refined.shiftY, refined.turnDegrees, refined.scale);
    CutPages cut;
    if (identify::CPageCutter().cutSurface2Page(grey, card, match, cut.result, -1) != 0) {
        addFailedSurface(false);
        return false;
    }
    return finish(cut, true);
}

// Returns true once the pages have gone through the reader, even if some could not be read; each
// page carries its own outcome in isParseSuccess.
bool AFWrapper::finish(const CutPages& cut, bool folderByPageNumber)
{
    const identify::CutResult& r = cut.result;
    if (r.pages.empty()) {
        qWarning("surface analysis: %s was located but gave no pages", imagePath.c_str());
        addFailedSurface(false);
        return false;
    }
    // The file is replaced before any page is read. If that fails, the surface is reported as
    // failed and no page is analysed.
    if (r.direction == 2 || r.direction == 4 || r.direction == 8) {
        std::string why;
        if (!replaceImageFile(imagePath, turnedUpright(grey, r.direction), &why)) {
            qWarning("surface analysis: could not write %s back upright: %s", imagePath.c_str(), why.c_str());
            addFailedSurface(false);
            return false;
        }
    }
    for (size_t i = 0; i < r.pages.size(); ++i) {
        const ImagePageInfo& page = r.pages[i];
        // With sheetNo 7, the second cut page goes to "7_2"; in the marker path a page whose
        // template number is 5 goes to "7_5", wherever it stands in the list.
        const int number = folderByPageNumber ? page.pageNum : int(i) + 1;
        const std::string folder = outDir + "/" + std::to_string(sheetNo) + "_" + std::to_string(number);
        // A folder that already exists is fine, for instance on a repeated run. Other errors are
        // just logged, and the page is still read.
        if (::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST)
            qWarning("surface analysis: cannot create %s: %s", folder.c_str(), std::strerror(errno));
        const bool ok = reader->AnalyzeMarkCard(page, card, imagePath, folder);
        QLNFOnePageResult pageResult;
        reader->GetPageResult(pageResult);
        // A reader may leave the image list empty; one entry is added so that front() below is
        // valid and the source image stays known.
        if (pageResult.onePageImage.empty()) {
            QLNFImageEntry entry;
            entry.orgImageURL = imagePath;
            pageResult.onePageImage.push_back(entry);
        }
        pageResult.onePageImage.front().isParseSuccess = ok ? 1 : 0;
        afw::writePageCrops(pageResult, page.image);
        results.push_back(std::move(pageResult));
    }
    return true;
}

void AFWrapper::getSurfaceResult(QLNFSurfaceParseResult& result) const
{
    result.pages = results;
    result.correctedImgWidth = correctedImgWidth;
    result.correctedImgHeight = correctedImgHeight;
    result.rotatedOrg2correctedImagePerspectiveTransform = transform;
}

// Adds as many placeholders as the sheet type has pages on one surface, so a failed surface still
// takes up its usual number of pages.
void AFWrapper::addFailedSurface(bool blank)
{
    addFailedPages(identify::pagesPerSurface(card.sheetType), blank);
}

void AFWrapper::addFailedPages(int count, bool blank)
{
    for (int i = 0; i < count; ++i) {
        QLNFOnePageResult page;
        QLNFImageEntry entry;
        entry.orgImageURL = imagePath;
        entry.isBlankPage = blank;
        page.onePageImage.push_back(entry);
        results.push_back(std::move(page));
    }
}
