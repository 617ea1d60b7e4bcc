// The exports keep no state: eight threads, each on handles of its own, give
// exactly what one thread gives.

#include "TestImages.h"
#include "cards/AssistantCards.h"

#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <thread>

using namespace trevance::test;
namespace assist = tallmark::test::assist;

namespace {

// The test fills in the encoded page and the frames before any thread starts, and the runs only
// read them, so one instance serves every run. Each run decodes the bytes into handles of its own
// and writes its results into one text, so that comparing two strings compares all results at
// once. A single run on the main thread comes first and sets the expected text.
struct Fixture
{
    std::vector<unsigned char> bytes;
    std::vector<cv::Rect> frames;
    cv::Rect whole;
};

// Everything a handle path can do, written down as text.
std::string runAll(const Fixture& f)
{
    std::ostringstream log;
    AssitImg* img = nullptr;
    if (!decode(f.bytes, &img))
        return "decode failed";
    Handle page = adopt(img);
    log << imageWidth(img) << "x" << imageHeight(img) << ";";
    AssitImg* turned = nullptr;
    rotateBy90Degree(img, 1, &turned);
    Handle t = adopt(turned);
    AssitImg* back = nullptr;
    rotateBy90Degree(turned, -1, &back);
    Handle b = adopt(back);
    // A clockwise turn and then a counter-clockwise one should restore every pixel, giving a norm
    // of 0. The value is only logged, so this test checks that it agrees between threads, not that
    // it is 0.
    log << "turn " << cv::norm(back->image, img->image, cv::NORM_L1) << ";";
    AssitImg* level = nullptr;
    const bool rotated = autoRotate(img, &level);
    Handle l = adopt(level);
    // When autoRotate returns false, level stays null: the pixel sum is then skipped and the
    // encode step below uses the unturned page.
    log << "level " << rotated << " " << (rotated ? cv::sum(level->image)[0] : 0.0) << ";";
    std::vector<unsigned char> jpeg;
    log << "encode " << encode(level ? level : img, jpeg) << " " << jpeg.size() << ";";
    std::vector<IDF::Rect> marks;
    detectLocatPoint(img, f.whole.x, f.whole.y, f.whole.width, f.whole.height, marks);
    for (const IDF::Rect& r : marks)
        log << "mark " << r.x << "," << r.y << "," << r.width << "," << r.height << ";";
    for (const cv::Rect& fr : f.frames) {
        // Fresh structs in each round start at zero, so a refused frame logs the same zeros in
        // every run instead of values left from the frame before.
        IDF::MATRIX m;
        const bool ok = detectMatrix(img, fr.x, fr.y, fr.width, fr.height, m);
        log << "matrix " << ok << " " << m.x << " " << m.y << " " << m.rows << " " << m.cols << " " << m.option_width
            << " " << m.option_height << " " << m.col_gap << " " << m.row_gap << ";";
        IDF::MATRIX o;
        const bool row = detectXuanzuotiMatrix(img, fr.x, fr.y, fr.width, fr.height, o);
        log << "row " << row << " " << o.x << " " << o.cols << " " << o.option_width << " " << o.col_gap << ";";
        int x = 0, y = 0, w = 0, h = 0;
        detectContentArea(img, fr.x, fr.y, fr.width, fr.height, x, y, w, h);
        log << "content " << x << " " << y << " " << w << " " << h << ";";
    }
    return log.str();
}

} // namespace

TEST(Concurrency, EightThreadsGiveWhatOneGives)
{
    const assist::AssistantCard card = assist::makeAssistantCard(150.0f, 5);
    Fixture f;
    f.bytes = assist::encodePngBytes(assist::rotatePage(card.page, 0.6));
    cv::RNG rng(3);
    for (const assist::GridTruth& t : card.elements)
        f.frames.push_back(assist::frameAround(t.extent, card.page.size(), rng));
    f.whole = cv::Rect(0, 0, card.page.cols, card.page.rows);

    const std::string expected = runAll(f);
    // Without this check, eight failed decodes would match the expected text and the test would
    // pass.
    ASSERT_NE(expected, "decode failed");
    // The list has its full size before the first thread starts and each thread writes only its
    // own element, so no lock is needed. k is captured by value because the loop goes on changing
    // it.
    std::vector<std::string> results(8);
    std::vector<std::thread> threads;
    for (size_t k = 0; k < results.size(); ++k)
        threads.emplace_back([&f, &results, k] { results[k] = runAll(f); });
    for (std::thread& t : threads)
        t.join();
    for (const std::string& r : results)
        EXPECT_EQ(r, expected);
}
