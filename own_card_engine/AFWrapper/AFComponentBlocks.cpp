// Question blocks of a page: the block image, the objective bubbles and the
// subjective areas (answer area, score box, score grid, additional question).

#include "AFWrapper/AFComponent.h"
#include "AFWrapper/CropWriter.h"
#include "AFWrapper/ObjectiveDecision.h"
#include "PageCutter/OptionLocator.h"
#include "PageGeometry.h"

#include <recognition/DebugImageLog.h>

#include <opencv2/imgproc.hpp>

namespace {

using identify::toRect;

// Added to the height of the page's last block and of its last subjective
// area, template pixels.
constexpr double kLastAreaExtension = 13.58267716535433;

// Grows by g on each side without clamping, so the origin may go negative: a 20 x 10 rectangle at
// (5, 5) grown by 10 becomes 40 x 30 at (-5, -5). Callers clamp the result to the page before
// using it.
cv::Rect grow(const cv::Rect& r, int g)
{
    return cv::Rect(r.x - g, r.y - g, r.width + 2 * g, r.height + 2 * g);
}

}  // namespace

// Corrects the option positions once for the whole page, then runs the three block steps on each
// block. That order fixes the order of the records: a block's own entry comes before its objective
// entries, and those before its subjective ones. The results of the steps are not looked at; the
// method returns true even for a page without blocks.
bool AFComponent::AnalyzeAndCutBlockImage(const QLNFOnePageInfo& page, int markX, int markY,
                                          const ImagePageInfo& images)
{
    std::vector<std::vector<std::vector<cv::Rect>>> corrected;
    // The result is indexed as block, question, option. The objective step reads it by the same
    // indexes as the page record, so its shape must match the page's blocks, questions and
    // options.
    OptionLocator().correctObjectives(greyPage, binaryPage, page, frameFor(markX, markY), corrected);
    const recognition::DebugImageWriter log(0, __FILE__, __LINE__, "AFComponent::AnalyzeAndCutBlockImage");
    log.write("option_debug_img_gray", greyPage);
    log.write("option_debug_img_binary", binaryPage);
    const int blocks = int(page.questionBlocks.size());
    for (int b = 0; b < blocks; ++b) {
        AnalyzeAndCutBlockImage_cutBlock(page, blocks, b, markX, markY, images);
        AnalyzeAndCutBlockImage_analyzeObjective2(page, blocks, b, markX, markY, images, corrected);
        AnalyzeAndCutBlockImage_analyzeSubjective(page, blocks, b, markX, markY, images);
    }
    return true;
}

// Records where the block image lies and what it is called; no pixels are copied here. Nothing is
// recorded unless the template asks for a crop.
bool AFComponent::AnalyzeAndCutBlockImage_cutBlock(const QLNFOnePageInfo& page, int blockCount, int blockIndex,
                                                   int markX, int markY, const ImagePageInfo&)
{
    const QLNFOneQuestionBlock& block = page.questionBlocks[blockIndex];
    QLNFPosInfo pos = block.questionBlockPos;
    // pos is a copy, so the extension does not reach the page record. The sum is truncated: a last
    // block 100 high becomes 113, not 114.
    if (blockIndex + 1 == blockCount)
        pos.height = int(pos.height + kLastAreaExtension);
    const cv::Rect r = placeRegion(toRect(pos), markX, markY);
    if (pos.whetherCutImg == 1) {
        const std::string name = "b" + std::to_string(block.questionBlockNum) + ".jpg";
        QLNFQuestionBlockImage image;
        image.questionBlockNum = block.questionBlockNum;
        image.imageURL = inFolder(name);
        pageResult.questionBlockImage.push_back(image);
        pageResult.onePageCutInfo.blockInfos.push_back(
            blockEntry(kBlockQuestionBlock, block.questionBlockNum, 0, r, name));
    }
    return true;
}

// Works in three passes, because the block thresholds need the measures of every option before the
// first question can be decided. Measuring uses each option's own corrected rectangle, while the
// recorded positions are rebuilt from the template and the correction of the question's first
// option.
bool AFComponent::AnalyzeAndCutBlockImage_analyzeObjective2(
    const QLNFOnePageInfo& page, int, int blockIndex, int markX, int markY, const ImagePageInfo&,
    const std::vector<std::vector<std::vector<cv::Rect>>>& corrected)
{
    const QLNFOneQuestionBlock& block = page.questionBlocks[blockIndex];
    const afw::PageFrame frame = frameFor(markX, markY);
    const int cols = greyPage.cols, rows = greyPage.rows;
    // A missing block throws here, but the question and option indexes used on rects below are not
    // checked.
    const std::vector<std::vector<cv::Rect>>& rects = corrected.at(blockIndex);

    // Pass 1: measure every option once.
    std::vector<std::vector<afw::OptionMeasure>> measures(block.objectives.size());
    std::vector<afw::QuestionStatistics> stats(block.objectives.size());
    for (size_t q = 0; q < block.objectives.size(); ++q) {
        const QLNFOneObjective& question = block.objectives[q];
        for (size_t j = 0; j < question.itemInfo.size(); ++j) {
            // The measure uses the clamped rectangle and its area in page pixels. The additional
            // question further down differs: it takes the area from the scaled template size.
            const cv::Rect r = afw::clampRegion(rects[q][j], cols, rows);
            const float A = float(r.width * r.height);
            measures[q].push_back(afw::measureOption(r, greyPage, binaryPage, A, 3));
        }
        stats[q] = afw::questionStatistics(measures[q]);
    }
    const recognition::DebugImageWriter log(0, __FILE__, __LINE__, "AFComponent::AnalyzeAndCutBlockImage_analyzeObjective2");
    // Each drawing clones the whole page, so all of this is skipped unless the log admits it. It
    // changes no measure.
    if (log.admitted()) {
        // The parameter hides the outer corrected vector, which is why the rectangles are read
        // through rects. The inner lambda takes the flag by value, since the parameter is gone
        // once drawn has returned.
        auto drawn = [&](bool corrected) {
            return [&, corrected]() {
                cv::Mat canvas = greyPage.clone();
                for (size_t q = 0; q < block.objectives.size(); ++q)
                    for (size_t j = 0; j < block.objectives[q].itemInfo.size(); ++j) {
                        const QLNFPosInfo& p = block.objectives[q].itemInfo[j].itemPos;
                        const cv::Rect r = corrected ? rects[q][j] : afw::mapRegion(toRect(p), frame);
                        cv::rectangle(canvas, r, cv::Scalar(0), 1);
                    }
                return canvas;
            };
        };
        log.write("option_debug_option_org_postion", drawn(false));
        log.write("option_debug_option_cal_postion", drawn(true));
        for (size_t q = 0; q < block.objectives.size(); ++q)
            for (size_t j = 0; j < block.objectives[q].itemInfo.size(); ++j) {
                const cv::Rect r = cuttable(afw::clampRegion(rects[q][j], cols, rows));
                if (!r.empty())
                    log.write("客观题" + std::to_string(block.objectives[q].questionNum) + "选项" + std::to_string(j + 1),
                              greyPage(r));
            }
    }
    // Must stay after pass 1: it takes the measures of all questions in the block, and pass 2
    // applies the one result to each of them.
    const afw::BlockThresholds thresholds = afw::blockThresholds(measures);

    // Pass 2: decide.
    for (size_t q = 0; q < block.objectives.size(); ++q)
        afw::decideQuestion(measures[q], stats[q], thresholds);

    // Pass 3: record, every option on the row of the corrected first option.
    for (size_t q = 0; q < block.objectives.size(); ++q) {
        const QLNFOneObjective& question = block.objectives[q];
        QLNFQuestionResult result;
        result.isObjective = 0;
        result.questionNum = question.questionNum;
        // Shift of the first option from its mapped to its corrected place. If it was mapped to x
        // = 100 and corrected to 103, dx is 3, and all options of the question move by 3. A
        // question without options keeps dx 0 and the mapped top of its own region.
        int dx = 0;
        int y0 = afw::mapRegion(toRect(question.objectivePos), frame).y;
        if (!question.itemInfo.empty()) {
            dx = rects[q][0].x - afw::mapRegion(toRect(question.itemInfo[0].itemPos), frame).x;
            y0 = rects[q][0].y;
        }
        // Adds 2 pixels on each side and puts the option on row y0. With dx = 3, an option mapped
        // to x = 140 and 20 wide is recorded at 140 + 3 - 2 = 141, 24 wide, unless the page edge
        // cuts it.
        auto optionRect = [&](const QLNFOneItemInfo& item) {
            const cv::Rect o = afw::mapRegion(toRect(item.itemPos), frame);
            return afw::clampRegion(cv::Rect(o.x + dx - 2, y0 - 2, o.width + 4, o.height + 4), cols, rows);
        };
        if (question.objectivePos.whetherCutImg == 1) {
            const cv::Rect m = afw::mapRegion(toRect(question.objectivePos), frame);
            // The question crop follows the same shift as its options, so they stay aligned, with
            // a margin of 5 pixels instead of 2.
            const cv::Rect qr = afw::clampRegion(cv::Rect(m.x + dx - 5, y0 - 5, m.width + 10, m.height + 10), cols, rows);
            const std::string name = "q" + std::to_string(question.questionNum) + ".jpg";
            QLNFBlockInfo entry = blockEntry(kBlockQuestion, block.questionBlockNum, question.questionNum, qr, name);
            for (const QLNFOneItemInfo& item : question.itemInfo) {
                const cv::Rect o = optionRect(item);
                // These positions are in page pixels, not relative to the question crop.
                entry.optionsPos.push_back({0, o.x, o.y, o.width, o.height, item.itemName});
            }
            // Has to be read before the entry is moved away on the next line.
            result.imageURL = entry.imgURL;
            pageResult.onePageCutInfo.blockInfos.push_back(std::move(entry));
        }
        for (size_t j = 0; j < question.itemInfo.size(); ++j) {
            const QLNFOneItemInfo& item = question.itemInfo[j];
            const cv::Rect o = optionRect(item);
            // Added for marked and unmarked options alike, so the index in fillRatios is the
            // option's index in itemInfo. The indexes stored in chosen count from 0 in the same
            // way.
            result.details.fillRatios.push_back(measures[q][j].marginFillRatio);
            if (afw::isMarked(measures[q][j])) {
                // Names are joined without a separator, so marks on A and C give "AC". The
                // additional question puts a comma between them.
                result.recognitionItem += item.itemName;
                result.details.chosen.push_back(int(j));
            }
            if (item.itemPos.whetherCutImg == 1) {
                const std::string name = "q" + std::to_string(question.questionNum) + "_" + afw::fileNamePart(item.itemName) + ".jpg";
                pageResult.onePageCutInfo.blockInfos.push_back(
                    blockEntry(kBlockOption, block.questionBlockNum, question.questionNum, o, name));
            }
        }
        pageResult.recognitionResult.push_back(std::move(result));
    }
    return true;
}

// Adds one result per subjective area, even when the area has no crop and nothing is read from it.
// The crop, the score part and the additional question are independent of each other.
bool AFComponent::AnalyzeAndCutBlockImage_analyzeSubjective(const QLNFOnePageInfo& page, int blockCount,
                                                            int blockIndex, int markX, int markY,
                                                            const ImagePageInfo&)
{
    const QLNFOneQuestionBlock& block = page.questionBlocks[blockIndex];
    const afw::PageFrame frame = frameFor(markX, markY);
    const int cols = greyPage.cols, rows = greyPage.rows;
    const size_t n = block.subjectives.size();
    for (size_t k = 0; k < n; ++k) {
        const QLNFOneSubjective& area = block.subjectives[k];
        QLNFQuestionResult r;
        r.questionNum = area.questionNum;

        if (area.subjectivePos.whetherCutImg == 1) {
            QLNFPosInfo pos = area.subjectivePos;
            // Only the last area of the last block is extended, by the same truncated amount as
            // the block image.
            if (blockIndex + 1 == blockCount && k + 1 == n)
                pos.height = int(pos.height + kLastAreaExtension);
            const cv::Rect placed = placeRegion(toRect(pos), markX, markY);
            const std::string name = "q" + std::to_string(area.questionNum) + ".jpg";
            r.imageURL = inFolder(name);
            pageResult.onePageCutInfo.blockInfos.push_back(
                blockEntry(kBlockQuestion, block.questionBlockNum, area.questionNum, placed, name));
        }
        r.isObjective = 1;
        r.recognitionItem.clear();

        if (area.visibility == 1) {
            // Type 2 only records the score box for cropping and reads no score. Type 3 reads the
            // grid and stores its score in r. Other types leave both untouched.
            if (area.markType == 2) {
                const cv::Rect m = afw::mapRegion(toRect(area.subjectiveScorePos), frame);
                const cv::Rect box = afw::clampRegion(grow(m, 10), cols, rows);
                // Judged after growing and clamping, so the page edge can influence it. A box of
                // 120 x 80 gets a target of 171 x 125; one of 80 x 120, or a square one, gets 95 x
                // 125.
                const bool wide = box.width > box.height;
                if (area.subjectiveScorePos.whetherCutImg == 1) {
                    const std::string name = "s" + std::to_string(area.questionNum) + ".jpg";
                    r.scoreimgURL = inFolder(name);
                    QLNFBlockInfo entry = blockEntry(kBlockScoreBox, block.questionBlockNum, area.questionNum, box, name);
                    entry.destWidth = wide ? 171 : 95;
                    entry.destHeight = 125;
                    pageResult.onePageCutInfo.blockInfos.push_back(std::move(entry));
                }
            } else if (area.markType == 3) {
                ReadAndCutGridScore(area, markX, markY, page, area.questionNum, block, r);
            }
        }

        if (area.isAdditionalQuestion == 1 && area.needAnalyze == 1) {
            // Takes a template rectangle, so the offsets 22 and 35 below are template pixels and
            // scale with the page. The margin of 1 is added after mapping, in page pixels.
            auto probe = [&](const cv::Rect& t) { return afw::clampRegion(grow(afw::mapRegion(t, frame), 1), cols, rows); };
            std::vector<cv::Rect> probes;
            // The options must come first: corrected[j] is later read as option j. The probes
            // added after them go to the locator as well, but their corrected rectangles are not
            // used. Three options give 3 + 3 + 2 = 8 probes.
            for (const QLNFOneItemInfo& item : area.itemInfo)
                probes.push_back(probe(toRect(item.itemPos)));
            for (size_t j = 0; j < area.itemInfo.size(); ++j) {
                const QLNFPosInfo& p = area.itemInfo[j].itemPos;
                probes.push_back(probe(cv::Rect(p.x, p.y - 22, p.width, p.height)));
                if (j == 0) {
                    probes.push_back(probe(cv::Rect(p.x - 35, p.y, 22, p.height)));
                    probes.push_back(probe(cv::Rect(p.x - 35, p.y - 22, 22, p.height)));
                }
            }
            std::vector<cv::Rect> corrected;
            OptionLocator().ItemPositionIncrrocet(greyPage, binaryPage, probes, corrected);
            std::string chosen;
            const recognition::DebugImageWriter log(0, __FILE__, __LINE__,
                                                    "AFComponent::AnalyzeAndCutBlockImage_analyzeSubjective");
            for (size_t j = 0; j < area.itemInfo.size(); ++j) {
                const QLNFOneItemInfo& item = area.itemInfo[j];
                const cv::Rect c = cuttable(afw::clampRegion(corrected[j], cols, rows));
                // The full scaled template area, not that of the cut: an option of 20 x 10 at
                // scale 1.5 gives 30 x 15 = 450, even if the page edge trims it.
                const float A = (float(item.itemPos.width) * scaleX) * (float(item.itemPos.height) * scaleY);
                // An option with no part on the page counts as not marked, and its empty rectangle
                // is never used to index the page.
                if (c.empty())
                    continue;
                log.write("ChoiceGrayRegion", greyPage(c));
                if (afw::singleMarkTest(greyPage(c), binaryPage(c), A).marked) {
                    if (!chosen.empty())
                        chosen += ",";
                    chosen += item.itemName;
                }
            }
            // Stays empty when no option is marked; several marks read like "A,C".
            r.additionalQuestionRecognitionItem = chosen;
        }
        pageResult.recognitionResult.push_back(std::move(r));
    }
    return true;
}
