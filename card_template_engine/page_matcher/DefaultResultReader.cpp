/*
 * Turns a matched scan into region results. read() first makes the upright page, then
 * buildCorrection() derives the transforms and image providers from the match and stores them in
 * the context, and finally the readers run one after another, taking their geometry from that
 * context and appending to the shared PageResult. The order is fixed: a reader run before the
 * correction would find no transforms or corrected images. Debug images are written before and
 * after the readers when the log level admits them.
 */
#include "page_matcher/DefaultResultReader.h"

#include "Directions.h"
#include "page_matcher/OperationTimer.h"
#include "page_matcher/readers/AbsentFlagOMRReader.h"
#include "page_matcher/readers/BarcodeReader.h"
#include "page_matcher/readers/ClipAreaReader.h"
#include "page_matcher/readers/ExamineeNumberOMRReader.h"
#include "page_matcher/readers/GridScoreReader.h"
#include "page_matcher/readers/HandwriteScoreReader.h"
#include "page_matcher/readers/MosaicReader.h"
#include "page_matcher/readers/OptionalQuestionOMRReader.h"
#include "page_matcher/readers/QuestionOMRReader.h"
#include "page_matcher/readers/QRCodeReader.h"

#include "recognition/DebugImageLog.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>

namespace marlet {
namespace {

const char* const kResultReaderModule = "page_matcher\\DefaultResultReader";

// Draws on a new image in both branches, so the provider's corrected page is not marked.
// Converting grey to BGR is needed for the red outlines to show as red.
cv::Mat outlineDrawing(const cv::Mat& corrected, const result::PageResult& r)
{
    cv::Mat canvas;
    if (corrected.channels() == 1)
        cv::cvtColor(corrected, canvas, cv::COLOR_GRAY2BGR);
    else
        canvas = corrected.clone();
    auto draw = [&](const result::RegionResult& region) {
        std::vector<std::vector<cv::Point>> contour(1);
        for (const cv::Point2f& p : region.vertexsOnOrgImg)
            contour[0].emplace_back(static_cast<int>(std::lround(p.x)), static_cast<int>(std::lround(p.y)));
        cv::drawContours(canvas, contour, 0, cv::Scalar(0, 0, 255), 1, cv::LINE_8);
    };
    // Only absent flags and optional questions are outlined; results of other types are passed
    // over.
    for (const auto& region : r.objResult) {
        if (region->result_type == schema::kTypeAbsentFlag) {
            draw(*region);
        } else if (region->result_type == schema::kTypeOptional) {
            draw(*region);
            // The type tag alone does not prove the class, so the cast is checked; if it fails,
            // just the region's own outline is drawn.
            if (auto* optional = dynamic_cast<const result::SchemaOptionalResult*>(region.get()))
                for (const auto& option : optional->options_result)
                    draw(option);
        }
    }
    return canvas;
}

} // namespace

DefaultResultReader::DefaultResultReader()
{
    // The region readers in their fixed order: barcode, QR code, exam-number
    // bubbles, absent flag, objective questions, subjective clips, optional
    // questions, score grids, handwritten scores, mosaics.
    readers_.push_back(std::make_unique<BarcodeReader>());
    readers_.push_back(std::make_unique<QRCodeReader>());
    readers_.push_back(std::make_unique<ExamineeNumberOMRReader>());
    readers_.push_back(std::make_unique<AbsentFlagOMRReader>());
    readers_.push_back(std::make_unique<QuestionOMRReader>());
    readers_.push_back(std::make_unique<ClipAreaReader>());
    readers_.push_back(std::make_unique<OptionalQuestionOMRReader>());
    readers_.push_back(std::make_unique<GridScoreReader>());
    readers_.push_back(std::make_unique<HandwriteScoreReader>());
    readers_.push_back(std::make_unique<MosaicReader>());
}

cv::Size correctedPageSize(int width, int height, float dpi)
{
    // A 2480 x 3508 page at 300 dpi gives 1653.33 x 2338.67 and so 1653 x 2339; at 200 dpi the
    // size is unchanged. dpi must not be zero.
    const float w = (static_cast<float>(width) * 200.0f) / dpi;
    const float h = (static_cast<float>(height) * 200.0f) / dpi;
    return cv::Size(static_cast<int>(std::roundf(w)), static_cast<int>(std::roundf(h)));
}

// Follows the four page corners through the template, scanned, upright and corrected frames, then
// solves each transform from two of these corner lists.
void buildCorrection(const cv::Mat& scanned, int direction, const schema::SchemaPage& page,
                     const cv::Mat& templateToScanned, ParserContext* c)
{
    const float W = static_cast<float>(page.width);
    const float H = static_cast<float>(page.height);
    const float Wc = (W * 200.0f) / page.dpi;
    const float Hc = (H * 200.0f) / page.dpi;

    // The corners run top left, top right, bottom left, bottom right. getPerspectiveTransform
    // pairs points by index, so every list must keep this order.
    const std::vector<cv::Point2f> E = {{0, 0}, {W, 0}, {0, H}, {W, H}};
    const std::vector<cv::Point2f> F = {{0, 0}, {Wc, 0}, {0, Hc}, {Wc, Hc}};
    std::vector<cv::Point2f> G;
    // Points with two coordinates need a 3 x 3 matrix here, so templateToScanned must be a full
    // homography and not a 2 x 3 affine model.
    cv::perspectiveTransform(E, G, templateToScanned);
    std::vector<cv::Point2f> U;
    // The upright corners come from turning the scanned points by the direction code, with the
    // scanned page's size, so no second match is needed.
    for (const cv::Point2f& g : G)
        U.push_back(toUpright(direction, g, scanned.cols, scanned.rows));

    // Each reverse transform is solved from the same two lists swapped, not by inverting a matrix.
    c->correctedToScanned = cv::getPerspectiveTransform(F, G);
    c->correctedToTemplate = cv::getPerspectiveTransform(F, E);
    c->correctedToUpright = cv::getPerspectiveTransform(F, U);
    c->scannedToCorrected = cv::getPerspectiveTransform(G, F);
    c->templateToCorrected = cv::getPerspectiveTransform(E, F);
    c->uprightToCorrected = cv::getPerspectiveTransform(U, F);

    // Rounds as correctedPageSize() does. The transforms use the unrounded Wc and Hc, so the page
    // edge and the image edge can differ by up to half a pixel.
    const cv::Size size(static_cast<int>(std::roundf(Wc)), static_cast<int>(std::roundf(Hc)));
    // The providers form a chain: grey is built on colour and binary on grey, so all of them rest
    // on the same corrected page.
    auto colour = std::make_shared<CorrectedImageProvider>(scanned, c->scannedToCorrected, size);
    auto grey = std::make_shared<CorrectedGrayImageProvider>(colour);
    auto binary = std::make_shared<CorrectedBinaryImageProvider>(grey);

    c->scannedImage = scanned;
    c->correctedWidth = size.width;
    c->correctedHeight = size.height;
    c->colorProvider = colour;
    c->grayProvider = grey;
    c->binaryProvider = binary;
}

// Needs a successful match, with m->page set. On failure the result keeps whatever the earlier
// readers appended.
bool DefaultResultReader::read(const cv::Mat& scanned, ParserContext* c, const analysis::PageMatchResult* m,
                               result::PageResult& r)
{
    OperationTimer timer("读取识别结果", kResultReaderModule, __LINE__, nullptr);

    MARLET_PHASE(turnPhase, "旋正图像", kResultReaderModule);
    const int d = m->direction;
    const cv::Mat upright = turnUpright(scanned, d);
    r.image_orientation = d;
    // For direction 1 no JPEG is encoded and r.upright_jpeg is left as it was.
    if (d != 1)
        cv::imencode(kImageExt, upright, r.upright_jpeg, imageEncodeParams());

    MARLET_PHASE(correctPhase, "校正图像", kResultReaderModule);
    buildCorrection(scanned, d, *m->page, m->templateToImageMat(), c);
    // buildCorrection() does not set this member, so it is stored here, before the readers receive
    // the context.
    c->uprightImage = upright;
    r.corrected_img_width = c->correctedWidth;
    r.corrected_img_height = c->correctedHeight;
    // Copies the matrix row by row: i = 5 is row 1, column 2. getPerspectiveTransform returns
    // doubles, which is why at<double> fits.
    for (int i = 0; i < 9; ++i)
        r.corrected_img_transform.perspectiveTransformMat[i] = c->uprightToCorrected.at<double>(i / 3, i % 3);
    r.corrected_img_transform.dest_width = c->correctedWidth;
    r.corrected_img_transform.dest_height = c->correctedHeight;

    MARLET_PHASE(logPhase, "输出图像日志", kResultReaderModule);
    const recognition::DebugImageWriter log(1, kResultReaderModule, __LINE__, __PRETTY_FUNCTION__);
    if (log.admitted()) {
        log.write("rotated_img", upright);
        // Passed as a callable, so the corrected image is requested only if the writer asks for
        // it.
        log.write("corrected_gray_img", [c] { return c->grayProvider->get(); });
        log.write("corrected_binary_img", [c] { return c->binaryProvider->get(); });
    }

    for (const std::unique_ptr<ObjReader>& reader : readers_) {
        const std::string name = reader->name();
        MARLET_PHASE(readerPhase, name, kResultReaderModule);
        // The first reader that returns false ends the page, and the readers after it do not run.
        if (!reader->read(scanned, c, m->page, m, r)) {
            OperationTimer::logText(name + "处理失败");
            return false;
        }
    }

    // Comes after the loop because the outlines are taken from the finished r.objResult; a failed
    // read leaves no such image.
    const recognition::DebugImageWriter outline(1, kResultReaderModule, __LINE__, __PRETTY_FUNCTION__);
    if (outline.admitted())
        outline.write("recongnize_position", [c, &r] { return outlineDrawing(c->colorProvider->get(), r); });
    return true;
}

} // namespace marlet
