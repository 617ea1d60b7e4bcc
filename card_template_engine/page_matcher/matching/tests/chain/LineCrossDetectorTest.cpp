#include "page_matcher/matching/NewLineCrossPointDetector.h"

#include "cards/TemplatePages.h"
#include "recognition/DebugImageLog.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <random>
#include <string>

namespace marlet {
namespace {

// A binary canvas (ink 255) with straight 2-pixel lines drawn on it.
struct Canvas
{
    cv::Mat image = cv::Mat::zeros(200, 200, CV_8U);

    Canvas& line(cv::Point2d a, cv::Point2d b, int thickness = 2)
    {
        cv::line(image, a, b, cv::Scalar(255), thickness, cv::LINE_8);
        return *this;
    }
    // A line from the centre c along the unit direction (dx, dy), turned by
    // deg about c.
    Canvas& arm(cv::Point2d c, double dx, double dy, double length, double deg = 0)
    {
        const double a = deg * CV_PI / 180.0;
        const double rx = dx * std::cos(a) - dy * std::sin(a), ry = dx * std::sin(a) + dy * std::cos(a);
        return line(c, c + cv::Point2d(rx * length, ry * length));
    }
};

std::vector<LineCrossPoint> detect(const cv::Mat& binary, const cv::Mat& mask = cv::Mat())
{
    NewLineCrossPointDetector detector;
    std::vector<LineCrossPoint> points;
    detector.detect(binary, binary, mask, points);
    return points;
}

TEST(NewLineCrossPointDetector, DefaultTables)
{
    const NewLineCrossPointDetector d;
    EXPECT_EQ(d.angleCount(), 7);
    for (int o = 0; o < 4; ++o) {
        EXPECT_EQ(d.farArcs()[o].size(), 21u);
        EXPECT_EQ(d.nearRing()[o].size(), 3u);
    }
    ASSERT_GE(d.arcOrder().size(), 5u);
    EXPECT_EQ(std::vector<int>(d.arcOrder().begin(), d.arcOrder().begin() + 5), (std::vector<int>{10, 11, 9, 12, 8}));
    EXPECT_EQ(d.arcOrder().size(), 21u);
    // The middle arc point lies straight along each orientation.
    EXPECT_EQ(d.farArcs()[0][10], cv::Point(25, 50)); // down
    EXPECT_EQ(d.farArcs()[3][10], cv::Point(50, 25)); // right
    EXPECT_NEAR(d.lineTemplates()[3].angle, 0.0, 1e-12);
    EXPECT_NEAR(d.lineTemplates()[4].angle, 0.06001, 1e-4);
}

struct ShapeCase
{
    const char* what;
    Canvas canvas;
    std::vector<int> masks;          // expected arm masks, in output order
    cv::Point near = {100, 100};     // where the (first) point must lie
};

TEST(NewLineCrossPointDetector, ShapesTable)
{
    const cv::Point2d c(100, 100);
    std::vector<ShapeCase> cases;
    cases.push_back({"plus", Canvas().line({60, 100}, {140, 100}).line({100, 60}, {100, 140}), {15}});
    cases.push_back({"L down and right", Canvas().line({100, 100}, {150, 100}).line({100, 100}, {100, 150}), {10}});
    cases.push_back({"T stem down", Canvas().line({50, 100}, {150, 100}).line({100, 100}, {100, 150}), {14}});
    cases.push_back({"T stem up", Canvas().line({50, 100}, {150, 100}).line({100, 100}, {100, 50}), {13}});
    cases.push_back({"horizontal line", Canvas().line({20, 100}, {180, 100}), {}});
    cases.push_back({"vertical line", Canvas().line({100, 20}, {100, 180}), {}});
    cases.push_back({"plus turned 8 degrees",
                     Canvas().arm(c, 1, 0, 40, 8).arm(c, -1, 0, 40, 8).arm(c, 0, 1, 40, 8).arm(c, 0, -1, 40, 8), {15}});
    cases.push_back({"plus turned 20 degrees",
                     Canvas().arm(c, 1, 0, 40, 20).arm(c, -1, 0, 40, 20).arm(c, 0, 1, 40, 20).arm(c, 0, -1, 40, 20),
                     {}});
    cases.push_back({"arms 15 long", Canvas().line({85, 100}, {115, 100}).line({100, 85}, {100, 115}), {}});
    cases.push_back({"T with a short stem", Canvas().line({50, 100}, {150, 100}).line({100, 100}, {100, 115}), {}});
    Canvas square;
    cv::rectangle(square.image, cv::Rect(85, 85, 30, 30), cv::Scalar(255), cv::FILLED);
    cases.push_back({"filled square", square, {}});
    cases.push_back({"blank", Canvas(), {}});
    cases.push_back({"corner at the image border", Canvas().line({0, 0}, {60, 0}).line({0, 0}, {0, 60}), {10}, {0, 0}});

    for (const ShapeCase& k : cases) {
        const std::vector<LineCrossPoint> points = detect(k.canvas.image);
        ASSERT_EQ(points.size(), k.masks.size()) << k.what;
        for (std::size_t i = 0; i < points.size(); ++i)
            EXPECT_EQ(points[i].armMask, k.masks[i]) << k.what;
        if (!points.empty()) {
            EXPECT_LE(std::abs(points[0].point.x - k.near.x), 2) << k.what;
            EXPECT_LE(std::abs(points[0].point.y - k.near.y), 2) << k.what;
        }
    }
}

TEST(NewLineCrossPointDetector, ShortArmCoverageIsNoArm)
{
    // A stem with ink at fewer than 21 of the 25 positions along its ray (a
    // gap of 6 pixels) is no arm: the T loses its stem and is a plain line.
    Canvas t;
    t.line({50, 100}, {150, 100}, 1).line({100, 100}, {100, 110}, 1).line({100, 117}, {100, 150}, 1);
    EXPECT_TRUE(detect(t.image).empty());
    // A gap of 4 leaves 21 positions: still an arm.
    Canvas whole;
    whole.line({50, 100}, {150, 100}, 1).line({100, 100}, {100, 110}, 1).line({100, 115}, {100, 150}, 1);
    EXPECT_EQ(detect(whole.image).size(), 1u);
}

TEST(NewLineCrossPointDetector, MaskRestrictsCandidates)
{
    Canvas plus;
    plus.line({60, 100}, {140, 100}).line({100, 60}, {100, 140});
    const std::vector<LineCrossPoint> unmasked = detect(plus.image);
    const std::vector<LineCrossPoint> full = detect(plus.image, cv::Mat(200, 200, CV_8U, cv::Scalar(255)));
    ASSERT_EQ(unmasked.size(), full.size());
    for (std::size_t i = 0; i < full.size(); ++i) {
        EXPECT_EQ(unmasked[i].point, full[i].point);
        EXPECT_EQ(unmasked[i].armMask, full[i].armMask);
    }
    EXPECT_TRUE(detect(plus.image, cv::Mat::zeros(200, 200, CV_8U)).empty());
    // A mask that only leaves a band away from the crossing finds nothing.
    cv::Mat band = cv::Mat::zeros(200, 200, CV_8U);
    band(cv::Rect(0, 0, 200, 40)).setTo(1);
    EXPECT_TRUE(detect(plus.image, band).empty());
}

TEST(NewLineCrossPointDetector, SuppressionKeepsTheLaterOfCloseEqualCrossings)
{
    // Two equal crossings on one row: 9 pixels apart only the one with the
    // larger x survives; 11 pixels apart both do. The vertical lines stop at
    // the horizontal one, so each crossing is a T of the same strength.
    struct Case
    {
        int gap;
        std::vector<int> xs;
    };
    for (const Case& k : {Case{9, {109}}, Case{11, {100, 111}}}) {
        // Two separate images would not interact; draw both crossings as
        // candidates of one image by stacking two T stems.
        NewLineCrossPointDetector detector;
        cv::Mat image = cv::Mat::zeros(200, 200, CV_8U);
        cv::line(image, {40, 100}, {170, 100}, cv::Scalar(255), 1);
        cv::line(image, {100, 100}, {100, 150}, cv::Scalar(255), 1);
        cv::line(image, {100 + k.gap, 100}, {100 + k.gap, 150}, cv::Scalar(255), 1);
        std::vector<LineCrossPoint> points;
        detector.detect(image, image, cv::Mat(), points);
        std::vector<int> xs;
        for (const auto& p : points)
            xs.push_back(p.point.x);
        EXPECT_EQ(xs, k.xs) << "gap " << k.gap;
    }
}

TEST(NewLineCrossPointDetector, TableOfCrossingsInOutputOrder)
{
    // A ruled table: every crossing is found once, in cell order (x, then y).
    cv::Mat image = cv::Mat::zeros(300, 300, CV_8U);
    for (int i = 0; i < 3; ++i) {
        cv::line(image, {44, 44 + 100 * i}, {244, 44 + 100 * i}, cv::Scalar(255), 2);
        cv::line(image, {44 + 100 * i, 44}, {44 + 100 * i, 244}, cv::Scalar(255), 2);
    }
    std::vector<LineCrossPoint> points;
    NewLineCrossPointDetector().detect(image, image, cv::Mat(), points);
    ASSERT_EQ(points.size(), 9u);
    const int expected[9] = {10, 11, 9, 14, 15, 13, 6, 7, 5};
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(points[i].armMask, expected[i]) << i;
        EXPECT_LE(std::abs(points[i].point.x - (44 + 100 * (i / 3))), 2) << i;
        EXPECT_LE(std::abs(points[i].point.y - (44 + 100 * (i % 3))), 2) << i;
    }
}

// Binary images with every kind of ink the detector meets: ruled lines of
// 1 to 7 pixels at small and large angles, crossings, text, filled blocks
// and speckle.
cv::Mat drawnClutter(std::uint32_t seed)
{
    std::mt19937 random(seed);
    auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
    cv::Mat image = cv::Mat::zeros(400, 500, CV_8U);
    for (int i = 0; i < 14; ++i) {
        const cv::Point c(uniform(0, 499), uniform(0, 399));
        const double a = uniform(-12, 12) * CV_PI / 180.0 + (i % 2) * CV_PI / 2;
        const int length = uniform(20, 300);
        const cv::Point d(static_cast<int>(std::cos(a) * length), static_cast<int>(std::sin(a) * length));
        cv::line(image, c - d, c + d, cv::Scalar(255), uniform(1, 7), cv::LINE_8);
    }
    for (int i = 0; i < 3; ++i)
        cv::rectangle(image, cv::Rect(uniform(0, 450), uniform(0, 350), uniform(20, 120), uniform(20, 90)),
                      cv::Scalar(255), uniform(0, 1) == 0 ? cv::FILLED : uniform(1, 4));
    cv::putText(image, "Q17 Ans 8", cv::Point(uniform(0, 200), uniform(40, 380)), cv::FONT_HERSHEY_SIMPLEX, 1.2,
                cv::Scalar(255), 2);
    for (int i = 0; i < 400; ++i)
        image.at<uchar>(uniform(0, 399), uniform(0, 499)) = 255;
    return image;
}

TEST(NewLineCrossPointDetector, StagedScoringFindsTheSameCrossings)
{
    struct Case
    {
        std::string what;
        cv::Mat binary;
        cv::Mat mask;
    };
    std::vector<Case> cases;
    for (std::uint32_t seed = 1; seed <= 12; ++seed)
        cases.push_back({"clutter " + std::to_string(seed), drawnClutter(seed), cv::Mat()});
    // Border bands of scanned template pages, thresholded and masked as the
    // line-cross feature worker does it; thick lines at 300 dpi included.
    for (float templateDpi : {150.0f, 200.0f})
        for (float scanDpi : {200.0f, 300.0f})
            for (int direction : {1, 2}) {
                tallmark::test::TemplatePageOptions page;
                page.dpi = templateDpi;
                tallmark::test::TemplateScanOptions o;
                o.scanDpi = scanDpi;
                o.direction = direction;
                o.angleDeg = 0.6;
                o.noiseSigma = 4.0;
                o.jpegQuality = 75;
                const cv::Mat scan = tallmark::test::scanTemplatePage(
                                         tallmark::test::makeTemplatePages(1, page)[0], o)
                                         .image;
                cv::Mat binary;
                cv::adaptiveThreshold(scan, binary, 255, cv::ADAPTIVE_THRESH_MEAN_C, cv::THRESH_BINARY_INV, 77, 20);
                cv::Mat mask(scan.size(), CV_8U, cv::Scalar(1));
                const int m = static_cast<int>(scanDpi * 60 / 25.4);
                mask(cv::Rect(m, m, scan.cols - 2 * m, scan.rows - 2 * m)).setTo(0);
                cases.push_back({"scan " + std::to_string(static_cast<int>(templateDpi)) + "/"
                                     + std::to_string(static_cast<int>(scanDpi)) + " direction "
                                     + std::to_string(direction),
                                 binary, mask});
            }

    std::size_t found = 0;
    for (const Case& k : cases) {
        NewLineCrossPointDetector staged, unstaged;
        std::vector<LineCrossPoint> fast, full;
        staged.detect(k.binary, k.binary, k.mask, fast);
        unstaged.detectUnstaged(k.binary, k.mask, full);
        ASSERT_EQ(fast.size(), full.size()) << k.what;
        for (std::size_t i = 0; i < fast.size(); ++i) {
            EXPECT_EQ(fast[i].point, full[i].point) << k.what << " #" << i;
            EXPECT_EQ(fast[i].armMask, full[i].armMask) << k.what << " #" << i;
        }
        found += full.size();
    }
    // The cases hold crossings to compare, not only empty results.
    EXPECT_GT(found, 100u);
}

TEST(NewLineCrossPointDetector, LevelZeroDebugImages)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    auto& config = recognition::DebugImageConfig::instance();
    const std::string previousFolder = config.folder();
    const int previousLevel = config.level();
    config.setFolder(tmp.path().toStdString());
    struct Restore
    {
        recognition::DebugImageConfig& config;
        std::string folder;
        int level;
        ~Restore()
        {
            config.setFolder(folder);
            config.setLevel(level);
        }
    } restore{config, previousFolder, previousLevel};

    Canvas plus;
    plus.line({60, 100}, {140, 100}).line({100, 60}, {100, 140});
    const std::vector<LineCrossPoint> quiet = detect(plus.image);

    config.setLevel(0);
    NewLineCrossPointDetector detector;
    const QDir folder(tmp.path());
    // One band image per angle, in angle order; the straight band (angle 0)
    // runs along the ray to the right of the centre.
    const QStringList bands = folder.entryList({"*online_points*"}, QDir::Files, QDir::Name);
    ASSERT_EQ(bands.size(), detector.angleCount());
    const cv::Mat straight = cv::imread(folder.filePath(bands[3]).toStdString(), cv::IMREAD_UNCHANGED);
    ASSERT_EQ(straight.size(), cv::Size(51, 51));
    EXPECT_EQ(straight.at<uchar>(25, 40), 255);
    EXPECT_EQ(straight.at<uchar>(25, 20), 0);
    EXPECT_EQ(straight.at<uchar>(10, 40), 0);

    // Every scored candidate writes one image per orientation, and the
    // crossings found are those found without images.
    std::vector<LineCrossPoint> points;
    detector.detect(plus.image, plus.image, cv::Mat(), points);
    ASSERT_EQ(points.size(), quiet.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
        EXPECT_EQ(points[i].point, quiet[i].point);
        EXPECT_EQ(points[i].armMask, quiet[i].armMask);
    }
    const QStringList lines = folder.entryList({"*OneOrientationLine*"}, QDir::Files, QDir::Name);
    ASSERT_GT(lines.size(), 0);
    EXPECT_EQ(lines.size() % 4, 0);
    const cv::Mat one = cv::imread(folder.filePath(lines[0]).toStdString(), cv::IMREAD_UNCHANGED);
    EXPECT_EQ(one.size(), cv::Size(51 + 210, 51 + 210));
    EXPECT_EQ(one.channels(), 3);
}

} // namespace
} // namespace marlet
