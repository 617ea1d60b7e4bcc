/*
 * Checks the transforms and images prepared for a corrected page, and the way DefaultResultReader
 * runs its chain of readers over them. The correction tests call buildCorrection directly and
 * inspect the ParserContext it fills. The chain tests take page, scan and match for one direction
 * from ReaderFixture, pass its context and result to read(), and then look at what was left there.
 * RecordingReader stands in for real readers where only order and stopping matter.
 */
#include "Directions.h"
#include "page_matcher/DefaultResultReader.h"
#include "page_matcher/OperationTimer.h"
#include "page_matcher/readers/BarcodeReader.h"
#include "page_matcher/readers/QRCodeReader.h"

#include "os/DebugOutput.h"

#include "cards/SyntheticCard.h"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <mutex>

namespace {

using namespace marlet;

// Serves as the template-to-scan mapping. The perspective terms are tiny but not zero: at (2480,
// 0) the divisor is 1 + 2480 * 2e-7 = 1.000496, so code that treated the matrix as affine would
// drift.
cv::Matx33d mildHomography()
{
    // Rotation 0.5 degrees, scale 1.01, shift, a touch of perspective.
    const double a = 0.5 * CV_PI / 180.0;
    return cv::Matx33d(1.01 * std::cos(a), -1.01 * std::sin(a), 12, 1.01 * std::sin(a), 1.01 * std::cos(a), -8,
                       2e-7, -1e-7, 1);
}

// Sends the points through a and then b and returns the largest distance from the start, which is
// near zero only when b undoes a. The points are the corners of a 1653 x 2339 page and one
// fractional point inside it.
double roundTripError(const cv::Mat& a, const cv::Mat& b)
{
    const std::vector<cv::Point2f> pts = {{0, 0}, {1653, 0}, {0, 2339}, {1653, 2339}, {800.5f, 1200.25f}};
    // The points are converted to double because neighbouring floats near 2339 are about 0.00024
    // apart, far coarser than the 1e-6 the callers demand.
    std::vector<cv::Point2d> in(pts.begin(), pts.end()), mid, out;
    cv::perspectiveTransform(in, mid, a);
    cv::perspectiveTransform(mid, out, b);
    double worst = 0;
    for (size_t i = 0; i < in.size(); ++i)
        worst = std::max(worst, cv::norm(out[i] - in[i]));
    return worst;
}

TEST(Correction, SixTransformsRoundTrip)
{
    schema::SchemaPage page;
    page.width = 2480;
    page.height = 3508;
    page.dpi = 300.0f;
    for (int direction : allDirections()) {
        // Directions 2 and 8 are quarter turns, so the portrait page arrives as a landscape scan
        // with its sides swapped.
        const cv::Size scanSize = (direction == 2 || direction == 8) ? cv::Size(3508, 2480) : cv::Size(2480, 3508);
        const cv::Mat scan(scanSize, CV_8UC1, cv::Scalar(255));
        ParserContext c;
        buildCorrection(scan, direction, page, cv::Mat(mildHomography()), &c);
        // The corrected size depends on the page and its dpi alone, so it stays the same for all
        // four directions: 2480 * 200 / 300 rounds to 1653.
        EXPECT_EQ(cv::Size(c.correctedWidth, c.correctedHeight), cv::Size(1653, 2339));
        EXPECT_LT(roundTripError(c.correctedToTemplate, c.templateToCorrected), 1e-6) << direction;
        EXPECT_LT(roundTripError(c.correctedToScanned, c.scannedToCorrected), 1e-6) << direction;
        EXPECT_LT(roundTripError(c.correctedToUpright, c.uprightToCorrected), 1e-6) << direction;
        // template -> corrected is the pure 200/300 scale.
        EXPECT_NEAR(c.templateToCorrected.at<double>(0, 0), 200.0 / 300.0, 1e-6);
        EXPECT_NEAR(c.templateToCorrected.at<double>(0, 2), 0.0, 1e-6);
        // The chain template -> scanned -> corrected agrees with template -> corrected.
        const cv::Mat chain = c.scannedToCorrected * cv::Mat(mildHomography());
        // These are float points, hence the looser limit of 0.05 pixel below.
        std::vector<cv::Point2f> p = {{100, 100}, {2000, 3000}}, viaScan, direct;
        cv::perspectiveTransform(p, viaScan, chain);
        cv::perspectiveTransform(p, direct, c.templateToCorrected);
        for (size_t i = 0; i < p.size(); ++i)
            EXPECT_LT(cv::norm(viaScan[i] - direct[i]), 0.05) << direction;
        // In direction 1 the scan is already upright, so the upright and scanned frames are the
        // same and their matrices must match.
        if (direction == 1) {
            EXPECT_LT(cv::norm(c.uprightToCorrected, c.scannedToCorrected, cv::NORM_INF), 1e-9);
        }
    }
}

TEST(Correction, ProvidersAreMadeOnceAndOnlyOnRequest)
{
    schema::SchemaPage page;
    page.width = 400;
    page.height = 300;
    // At 200 dpi the corrected page keeps its 400 x 300 size, and with the identity mapping the
    // drawn rectangle stays at the same pixels.
    page.dpi = 200.0f;
    cv::Mat scan(300, 400, CV_8UC1, cv::Scalar(255));
    cv::rectangle(scan, cv::Rect(100, 100, 50, 40), cv::Scalar(0), cv::FILLED);
    ParserContext c;
    buildCorrection(scan, 1, page, cv::Mat::eye(3, 3, CV_64F), &c);
    // The casts confirm the concrete provider types and give access to made(), which tells whether
    // an image has been produced yet.
    auto* colour = dynamic_cast<CorrectedImageProvider*>(c.colorProvider.get());
    auto* grey = dynamic_cast<CorrectedGrayImageProvider*>(c.grayProvider.get());
    auto* binary = dynamic_cast<CorrectedBinaryImageProvider*>(c.binaryProvider.get());
    ASSERT_TRUE(colour && grey && binary);
    EXPECT_FALSE(colour->made() || grey->made() || binary->made());
    // Asking for grey pulls in colour, which it is built from, but leaves binary alone.
    const cv::Mat& g = c.grayProvider->get();
    EXPECT_TRUE(colour->made());
    EXPECT_FALSE(binary->made());
    EXPECT_EQ(g.data, c.colorProvider->get().data); // grey page shares the data
    // The same address on a second call shows that the stored image is handed out again rather
    // than rebuilt.
    EXPECT_EQ(&c.grayProvider->get(), &g);
    const cv::Mat& b = c.binaryProvider->get();
    // The binary image is inverted, with ink at 255 and paper at 0. The arguments are (row,
    // column), so this is x = 125, y = 120, inside the black rectangle.
    EXPECT_EQ(b.at<uchar>(120, 125), 255); // ink
    EXPECT_EQ(b.at<uchar>(10, 10), 0);     // paper
}

// A reader that records that it ran and may fail.
class RecordingReader final : public ObjReader
{
public:
    RecordingReader(std::string name, bool ok, std::vector<std::string>* log)
        : name_(std::move(name))
        , ok_(ok)
        , log_(log)
    {
    }
    // Logs its name and adds a region before returning ok_, so even a failing reader leaves its
    // region in the result.
    bool read(const cv::Mat&, ParserContext*, const schema::SchemaPage*, const analysis::PageMatchResult*,
              result::PageResult& r) override
    {
        log_->push_back(name_);
        auto region = std::make_shared<result::MosaicResult>();
        region->schema_obj_name = name_;
        r.objResult.push_back(region);
        return ok_;
    }
    std::string name() const override { return name_; }

private:
    std::string name_;
    bool ok_;
    // Not owned; the vector must outlive the reader.
    std::vector<std::string>* log_;
};

// Holds a blank page with a matching scan, plus an empty context and result for the reader to
// fill. match.page points at the fixture's own page member, so a copied fixture would still refer
// to the page of the one it was copied from.
struct ReaderFixture
{
    ReaderFixture(int direction, cv::Size uprightSize)
    {
        page.width = uprightSize.width;
        page.height = uprightSize.height;
        page.dpi = 200.0f;
        page.surface_num = 2;
        scan = cv::Mat(uprightSize, CV_8UC1, cv::Scalar(255));
        // This constructor takes rows before columns, so passing the width first makes the
        // sideways scan.
        if (direction == 2 || direction == 8)
            scan = cv::Mat(uprightSize.width, uprightSize.height, CV_8UC1, cv::Scalar(255));
        match.matched = true;
        match.page = &page;
        match.direction = direction;
        // The matrix is copied element by element into the plain array the match record uses.
        const cv::Matx33d toScan = tallmark::test::uprightToScanned(direction, uprightSize);
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                match.templateToImage[r][c] = toScan(r, c);
    }
    schema::SchemaPage page;
    cv::Mat scan;
    analysis::PageMatchResult match;
    ParserContext context;
    result::PageResult result;
};

TEST(ResultReader, RealReadersInOrderAndAFailingReaderStopsTheRest)
{
    // A default-constructed reader already carries the full chain, and this list fixes its order.
    DefaultResultReader standard;
    std::vector<std::string> names;
    for (const auto& r : standard.readers())
        names.push_back(r->name());
    EXPECT_EQ(names, (std::vector<std::string>{"条码读取", "二维码读取", "填涂考号读取", "缺考标记读取", "客观题读取",
                                               "主观题读取", "选做题填涂读取", "划线给分读取", "手写分数读取",
                                               "马赛克区域读取"}));

    std::vector<std::string> ran;
    std::list<std::unique_ptr<ObjReader>> readers;
    readers.push_back(std::make_unique<RecordingReader>("一", true, &ran));
    readers.push_back(std::make_unique<RecordingReader>("二", false, &ran));
    readers.push_back(std::make_unique<RecordingReader>("三", true, &ran));
    DefaultResultReader reader;
    // Replaces the standard chain; ownership of the readers moves with the list.
    reader.setReaders(std::move(readers));

    std::vector<std::string> lines;
    std::mutex m;
    // The callback writes to lines and m, so the sink is declared after them and is destroyed
    // first.
    platform::ScopedDebugOutputSink sink([&](std::string_view t) {
        std::lock_guard<std::mutex> lock(m);
        lines.emplace_back(t);
    });
    ReaderFixture f(1, cv::Size(300, 200));
    EXPECT_FALSE(reader.read(f.scan, &f.context, &f.match, f.result));
    EXPECT_EQ(ran, (std::vector<std::string>{"一", "二"}));
    // The region of the failing second reader is kept, and the third reader adds none because it
    // never runs.
    ASSERT_EQ(f.result.objResult.size(), 2u);
    EXPECT_EQ(f.result.image_orientation, 1);
    int failures = 0;
    // The search starts at the bracket that closes the line's prefix, so the reader's name must
    // follow it directly.
    for (const std::string& l : lines)
        if (l.find("]二处理失败\r\n") != std::string::npos)
            ++failures;
    EXPECT_EQ(failures, 1);
}

TEST(ResultReader, PageWithoutRegionsRunsEveryReaderAndSucceeds)
{
    for (int direction : allDirections()) {
        ReaderFixture f(direction, cv::Size(300, 200));
        DefaultResultReader reader;
        ASSERT_TRUE(reader.read(f.scan, &f.context, &f.match, f.result));
        EXPECT_TRUE(f.result.objResult.empty());
        EXPECT_EQ(f.result.image_orientation, direction);
        // The upright JPEG is written only when the scan had to be turned; in direction 1 it stays
        // empty.
        EXPECT_EQ(f.result.upright_jpeg.empty(), direction == 1) << direction;
        EXPECT_EQ(f.context.uprightImage.size(), cv::Size(300, 200)) << direction;
        EXPECT_EQ(f.result.corrected_img_width, 300);
        EXPECT_EQ(f.result.corrected_img_transform.dest_height, 200);
        if (direction != 1) {
            const cv::Mat back = cv::imdecode(f.result.upright_jpeg, cv::IMREAD_UNCHANGED);
            EXPECT_EQ(back.size(), cv::Size(300, 200));
        }
    }
    // An unknown direction raises an exception instead of returning false, which is how a failing
    // reader is reported.
    ReaderFixture bad(1, cv::Size(300, 200));
    bad.match.direction = 3;
    DefaultResultReader reader;
    EXPECT_THROW(reader.read(bad.scan, &bad.context, &bad.match, bad.result), std::logic_error);
}

TEST(ResultReader, RegionGeometryFollowsAWholePixelTranslation)
{
    ParserContext c;
    // This is the one matrix the test fills in, a shift by (7, -3), so (100, 50) must land on
    // (107, 47).
    c.correctedToUpright = (cv::Mat_<double>(3, 3) << 1, 0, 7, 0, 1, -3, 0, 0, 1);
    schema::SchemaObject e;
    e.id = 42;
    e.type = schema::kTypeQRCode;
    e.name = "二维码1";
    result::BarcodeExamNumberResult r;
    ReaderUtilBase::fillRegionGeometry(e, cv::Rect(100, 50, 30, 20), &c, r);
    EXPECT_EQ(r.schema_obj_id, 42);
    EXPECT_EQ(r.schema_obj_type, 20010);
    EXPECT_EQ(r.result_type, 20010);
    EXPECT_EQ(r.schema_obj_name, "二维码1");
    EXPECT_EQ(cv::Rect(r.x, r.y, r.width, r.height), cv::Rect(107, 47, 30, 20));
    EXPECT_EQ(cv::Rect(r.corrected_x, r.corrected_y, r.corrected_width, r.corrected_height), cv::Rect(100, 50, 30, 20));
    // Corners are inclusive: the right edge is 107 + 30 - 1 = 136 and the bottom edge is 47 + 20 -
    // 1 = 66.
    EXPECT_EQ(r.vertexsOnOrgImg, (std::vector<cv::Point2f>{{107, 47}, {136, 47}, {136, 66}, {107, 66}}));
    EXPECT_EQ(r.corrected_img_transform.dest_width, r.corrected_width);
    EXPECT_EQ(r.corrected_img_transform.dest_height, r.corrected_height);
    // The region's own transform takes the upright corners to (0, 0) ... (w - 1, h - 1).
    const cv::Mat m(3, 3, CV_64F, r.corrected_img_transform.perspectiveTransformMat);
    std::vector<cv::Point2f> own;
    cv::perspectiveTransform(r.vertexsOnOrgImg, own, m);
    // Index 2 is the bottom right corner, which for a 30 x 20 region is (29, 19) in its own frame.
    EXPECT_LT(cv::norm(own[2] - cv::Point2f(29, 19)), 1e-4);
    EXPECT_LT(cv::norm(own[0]), 1e-4);
}

} // namespace
