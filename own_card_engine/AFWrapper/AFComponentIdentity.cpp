// The identification readers of page 1: subject code, exam number (bubble
// grid or barcode), paper number and absent mark.

#include "AFWrapper/AFComponent.h"
#include "AFWrapper/CropWriter.h"
#include "PageCutter/OptionLocator.h"

#include <recognition/BarcodeDecoding.h>

#include <QtGlobal>

namespace {

cv::Rect identityRect(const QLNFPosInfo& p)
{
    return cv::Rect(p.x, p.y, p.width, p.height);
}

}  // namespace

// Finds mark 1 itself instead of receiving it from the caller. Both failure exits come before the
// first write to the page result, so a failed read leaves the earlier subject code fields as they
// were.
bool AFComponent::RecogniseSubjectCode(QLNFOnePageInfo page)
{
    const cv::Point mark = templateMarkOne(page);
    const QLNFPosInfo& pos = page.subjectIDPos;
    // The margin of 15 is added in template pixels before placing, so it scales with the page: a
    // region 60 wide is searched over 90.
    const cv::Rect grown(pos.x - 15, pos.y - 15, pos.width + 30, pos.height + 30);
    const cv::Rect r = placeRegion(grown, mark.x, mark.y);
    const cv::Rect cut = cuttable(r);
    if (cut.empty())
        return false;
    const std::string code = recognition::readQRCodeText(greyPage(cut), 1);
    if (code.empty())
        return false;
    if (pos.whetherCutImg == 1) {
        const std::string name = "SubjectCodeID.jpg";
        pageResult.classSubjectCodeImageURL = inFolder(name);
        pageResult.onePageCutInfo.blockInfos.push_back(blockEntry(kBlockSubjectCode, 0, 0, r, name));
    } else {
        // Clears the URL so that none from an earlier read stays beside the new code.
        pageResult.classSubjectCodeImageURL.clear();
    }
    pageResult.classSubjectCode = code;
    return true;
}

// Returns true whatever was read, so callers must look at norvelID: a grid number can contain "!"
// and an unread barcode can leave it empty. A page of another kind leaves norvelID unchanged.
bool AFComponent::RecogniseExamineeNumber(const QLNFOnePageInfo& page, int markX, int markY)
{
    // 2: bubble grid, 1: barcode; any other kind reads nothing.
    if (page.examinationType == 2) {
        std::string number;
        // The return value is not used. If the grid read stops early, number keeps the positions
        // decided so far and "!" in the others.
        ComputeNorVelDigitArabicNumber2(page, page.examineeIDInfo.idRows, scaleX, scaleY, number);
        pageResult.norvelID = number;
        const QLNFPosInfo& pos = page.examineeIDInfo.idPos;
        if (pos.whetherCutImg == 1) {
            const cv::Rect r = placeRegion(identityRect(pos), markX, markY);
            const std::string name = "OMR.jpg";
            pageResult.norvelIDImageURL = inFolder(name);
            pageResult.onePageCutInfo.blockInfos.push_back(blockEntry(kBlockExamineeGrid, 0, 0, r, name));
        }
    } else if (page.examinationType == 1) {
        const QLNFPosInfo& pos = page.barCodePos;
        const cv::Rect r = placeRegion(identityRect(pos), markX, markY);
        const cv::Rect cut = cuttable(r);
        pageResult.norvelID = cut.empty() ? std::string() : recognition::readBarcodeText(greyPage(cut), 1);
        if (pos.whetherCutImg == 1) {
            const std::string name = "barCode.jpg";
            pageResult.norvelIDImageURL = inFolder(name);
            pageResult.onePageCutInfo.blockInfos.push_back(blockEntry(kBlockExamineeBarcode, 0, 0, r, name));
        }
    }
    return true;
}

// Decides one character per row. Mark 1 comes from the page record, but the rows and the scales
// are those handed in, which replace the scales of the page frame.
bool AFComponent::ComputeNorVelDigitArabicNumber2(const QLNFOnePageInfo& page, std::vector<QLNFOneRowColInfo> rows,
                                                  float sx, float sy, std::string& out)
{
    const cv::Point mark = templateMarkOne(page);
    afw::PageFrame frame = frameFor(mark.x, mark.y);
    frame.scaleX = sx;
    frame.scaleY = sy;
    // The grid of the page record, with the rows handed in.
    QLNFOnePageInfo gridPage;
    // Only the rows are filled in, so corrected[i][j] belongs to option j of rows[i].
    gridPage.examineeIDInfo.idRows = rows;
    std::vector<std::vector<cv::Rect>> corrected;
    OptionLocator().correctExamineeGrid(greyPage, binaryPage, gridPage, frame, corrected);

    // A position that no row fills stays "!" (unread), never a NUL.
    out.assign(rows.size(), '!');
    for (size_t i = 0; i < rows.size(); ++i) {
        const QLNFOneRowColInfo& row = rows[i];
        // Positions count from 1 and the number has as many characters as there are rows: a row
        // with oneRowColNum 3 writes out[2]. If two rows name the same position, the later one
        // wins, even when it yields "!".
        const int p = row.oneRowColNum - 1;
        if (p < 0 || p >= int(out.size())) {
            qWarning("exam number: row %zu names position %d outside a number of %zu characters; row ignored", i,
                     row.oneRowColNum, out.size());
            continue;
        }
        std::vector<afw::OptionMeasure> measures(row.oneRowColInput.size());
        for (size_t j = 0; j < row.oneRowColInput.size(); ++j) {
            const QLNFOneItemInfo& item = row.oneRowColInput[j];
            // One option without a size ends the whole read, not just its row.
            if (item.itemPos.width < 1 || item.itemPos.height < 1)
                return false;
            const float A = float(item.itemPos.width * item.itemPos.height) * sx * sy;
            const cv::Rect r = afw::clampRegion(corrected[i][j], greyPage.cols, greyPage.rows);
            if (item.itemPos.whetherCutImg == 1) {
                const cv::Rect cut = cuttable(r);
                if (!cut.empty()) {
                    const std::string path = inFolder("ExamineeID_" + std::to_string(p) + "_" + afw::fileNamePart(item.itemName) + ".jpg");
                    std::string why;
                    // A failed write is only logged; the option is still measured.
                    if (!afw::writeImageAtomically(path, greyPage(cut), jpegParams, &why))
                        qWarning("exam number: %s", why.c_str());
                }
            }
            afw::measureOptionCell(r, greyPage, binaryPage, A, 5, measures[j]);
        }
        const float R = afw::columnStatistics(measures).largest;
        int chosen = -1;
        for (size_t j = 0; j < measures.size(); ++j) {
            const afw::OptionMeasure& m = measures[j];
            const float r = m.marginFillRatio, g = m.marginInkGrey, s = m.surroundGrey;
            // Drops options more than 0.4 below the column's largest value. Because of the 0.6
            // limit below, this is the stricter test only when R is above 1.0.
            if (R - 0.4f > r)
                continue;
            // The ink must be dark in itself or clearly darker than its surroundings: g = 160
            // fails the limit of 150 but passes when s = 220, as 160 is below 170. If several
            // options pass, the last one is kept.
            if (r > 0.6f && (g < 150.0f || g < s - 50.0f))
                chosen = int(j);
        }
        // Only the first byte of the option name is stored, so a name like "10" would give "1".
        if (chosen >= 0 && !row.oneRowColInput[chosen].itemName.empty())
            out[p] = row.oneRowColInput[chosen].itemName[0];
        else
            out[p] = '!';
    }
    return true;
}

// Records the region for cropping but decodes no number; true is returned with or without a crop.
bool AFComponent::RecognisePaperNumber(const QLNFOnePageInfo& page, int markX, int markY)
{
    if (page.paperCodePos.whetherCutImg != 1)
        return true;
    const cv::Rect r = placeRegion(identityRect(page.paperCodePos), markX, markY);
    pageResult.onePageCutInfo.blockInfos.push_back(blockEntry(kBlockPaperNumber, 0, 0, r, "PaperNumber.jpg"));
    return true;
}

// Sets absent to "1" or "0" on every call. A region wholly off the page gives "0", the same as an
// unfilled mark.
bool AFComponent::RecogniseAbsent(const QLNFOnePageInfo& page, int markX, int markY)
{
    const QLNFPosInfo& pos = page.absentPos;
    const cv::Rect r = placeRegion(identityRect(pos), markX, markY);
    // Area of the whole scaled template region, even when the cut is smaller.
    const float A = float(pos.width * pos.height) * scaleX * scaleY;
    const cv::Rect cut = cuttable(r);
    bool filled = false;
    if (!cut.empty())
        filled = afw::singleMarkTest(greyPage(cut), binaryPage(cut), A).marked;
    pageResult.absent = filled ? "1" : "0";
    // Recorded for filled and unfilled marks alike.
    if (pos.whetherCutImg == 1)
        pageResult.onePageCutInfo.blockInfos.push_back(blockEntry(kBlockAbsent, 0, 0, r, "AbsentRegion.jpg"));
    return true;
}
