/*
 * Runs the parse engine end to end on synthetic cards. makeTemplate draws a card and describes it
 * as a schema page, the Engine helper scans that card with a chosen distortion, registers the true
 * transform with the known matcher and parses the scan, and the tests compare the texts, geometry,
 * log lines and flags that come back. Because the match is given, a wrong text points to the steps
 * after matching. Other tests cover failing calls, template replacement, memory use, threads and
 * numeric limits. LineCapture collects the debug output wherever a message or timer line is part
 * of the expected behaviour.
 */
#include "KnownTransformMatching.h"

#include "ParseEngine.h"
#include "ParseEngineAccess.h"
#include "page_matcher/DefaultParser.h"
#include "page_matcher/matching/LineCrossMatching.h"
#include "page_matcher/matching/OrbTemplateInfo.h"
#include "page_matcher/matching/TemplateMatchInfo.h"
#include "page_matcher/matching/ThirdCardTemplateMatchInfoProvider.h"
#include "page_matcher/matching/VerifyAreaInfo.h"
#include "schema/SchemaRecords.h"

#include "os/DebugOutput.h"
#include "page_matcher/ObjReader.h"
#include "recognition/DebugImageLog.h"

#include "cards/SyntheticCard.h"
#include "ImageBombs.h"
#include "ProcessStats.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>

#include <functional>
#include <limits>
#include <mutex>
#include <thread>

namespace {

using namespace marlet;
using marlet::test::KnownMatch;
using marlet::test::RegionSpec;
using tallmark::test::CardItem;
using tallmark::test::CardLayout;
using tallmark::test::ScanDistortion;
using tallmark::test::ScannedPage;

struct Symbol
{
    // True draws a QR code, false a Code 128 barcode; the schema type of the region follows the
    // same flag.
    bool qr;
    std::string text;
    cv::Point2f at; // at 200 dpi
};

// Three views of one card: the drawing instructions, the rendered image that scans are made from,
// and the schema page given to the engine. They must agree, or the expected positions are wrong.
struct TemplatePage
{
    CardLayout layout;
    cv::Mat image;
    schema::SchemaPage page;
};

// A 1000 x 1400 page at 200 dpi, scaled to the dpi asked for, with the
// symbols drawn and one region per symbol (symbol plus a 10 px margin).
TemplatePage makeTemplate(float dpi, int surfaceNum, int index, const std::vector<Symbol>& symbols)
{
    // At 300 dpi s is 1.5: the page becomes 1500 x 2100, the QR size argument goes from 4 to 6,
    // and the barcode's 2 and 60 become 3 and 90.
    const float s = dpi / 200.0f;
    TemplatePage t;
    t.layout.width = static_cast<int>(std::lround(1000 * s));
    t.layout.height = static_cast<int>(std::lround(1400 * s));
    t.layout.dpi = dpi;
    for (const Symbol& sym : symbols) {
        const cv::Point2f at(sym.at.x * s, sym.at.y * s);
        t.layout.items.push_back(sym.qr ? CardItem::qrCode(at, sym.text, static_cast<int>(std::lround(4 * s)))
                                        : CardItem::code128(at, sym.text, static_cast<int>(std::lround(2 * s)),
                                                            static_cast<int>(std::lround(60 * s))));
    }
    std::vector<cv::Rect> placed;
    t.image = tallmark::test::renderCard(t.layout, &placed);
    std::vector<RegionSpec> regions;
    // Pairs symbol i with placed[i], so it relies on the renderer reporting rectangles in item
    // order. The region is named after the symbol's text.
    for (size_t i = 0; i < symbols.size(); ++i)
        regions.push_back({symbols[i].qr ? schema::kTypeQRCode : schema::kTypeBarcodeExamNumber,
                           tallmark::test::symbolRegion(placed[i], 10 * s), symbols[i].text});
    t.page = marlet::test::makeSchemaPage(t.layout, surfaceNum, index, regions);
    return t;
}

// One barcode and one QR code hold digits only, the other two contain letters. Those with letters
// are expected to come back as empty texts, but they still keep their place in the results.
const std::vector<Symbol> kMixedSymbols = {
    {false, "20240001", {100, 150}},
    {true, "123456789012", {600, 150}},
    {false, "AB12CD34", {100, 450}},
    {true, "HELLO-2024", {600, 500}},
};
// Texts in result order: barcodes in element order, then QR codes.
const std::vector<std::string> kMixedExpected = {"20240001", "", "123456789012", ""};

// The QR code is the second element here but the third result, because barcodes are reported
// first. Tests that index into objResult depend on this.
const std::vector<Symbol> kDigitSymbols = {
    {false, "55660077", {120, 200}},
    {true, "9876543210", {620, 220}},
    {false, "13572468", {150, 900}},
};
const std::vector<std::string> kDigitExpected = {"55660077", "13572468", "9876543210"};

std::vector<std::string> textsOf(const result::PageResult& r)
{
    std::vector<std::string> texts;
    // Both barcode and QR results are of this type; the cast skips results of other kinds. A
    // region that was not read still adds an empty string.
    for (const auto& region : r.objResult)
        if (auto* b = dynamic_cast<const result::BarcodeExamNumberResult*>(region.get()))
            texts.push_back(b->result);
    return texts;
}

class LineCapture
{
public:
    LineCapture()
        : sink_([this](std::string_view t) {
            std::lock_guard<std::mutex> lock(mutex_);
            lines_.emplace_back(t);
        })
    {
    }
    // Returns a copy made under the lock, so the caller can walk it while other threads go on
    // writing.
    std::vector<std::string> lines()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }
    // Counts the lines that contain the part, not its occurrences. It takes no lock itself, since
    // lines() locks the same non-recursive mutex.
    int count(const std::string& part)
    {
        int n = 0;
        for (const std::string& l : lines())
            n += l.find(part) != std::string::npos ? 1 : 0;
        return n;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
    // Must stay the last member: the sink is then installed after the mutex and the vector exist
    // and removed before they are destroyed.
    platform::ScopedDebugOutputSink sink_;
};

struct Engine
{
    explicit Engine(std::vector<schema::SchemaPage> pages)
    {
        // The matcher is installed in the constructor, so each parse made through this helper uses
        // the known transforms.
        matching = marlet::test::installKnownMatching(engine);
        engine.setSchema(std::make_shared<const std::vector<schema::SchemaPage>>(std::move(pages)));
    }

    // Scans the page, tells the matcher the truth and parses.
    bool parse(const TemplatePage& t, const ScanDistortion& d, std::shared_ptr<const result::PageResult>* out,
               cv::Mat* image = nullptr)
    {
        const ScannedPage scan = tallmark::test::scanCard(t.image, d);
        // The matcher finds this entry by the pixel address. Assigning scan.image to the parameter
        // below shares that buffer; a clone would have another address and count as unmatched.
        matching->add(scan.image, KnownMatch{t.page.surface_num, scan.templateToScan, d.direction, {}});
        auto param = std::make_shared<ParseParam>();
        param->image = scan.image;
        if (image)
            *image = scan.image;
        return engine.parse(param, out);
    }

    ParseEngine engine;
    std::shared_ptr<marlet::test::KnownTransformMatching> matching;
};

// A mild but complete distortion: half a degree of tilt, 1 % enlargement, a shift, noise and JPEG
// loss. Only the direction varies between callers, unless they set a seed as well.
ScanDistortion fullDistortion(int direction)
{
    ScanDistortion d;
    d.angleDeg = 0.5;
    d.scale = 1.01;
    d.shift = {12, -8};
    d.noiseSigma = 4;
    d.jpegQuality = 75;
    d.direction = direction;
    return d;
}

TEST(ParseEngine, ReadsBarcodesAndQRCodesOnDistortedAndTurnedScans)
{
    for (float dpi : {200.0f, 300.0f}) {
        const TemplatePage t = makeTemplate(dpi, 1, 0, kMixedSymbols);
        // One engine serves all eight scans of a resolution, so anything left over from one parse
        // would show in the next.
        Engine e({t.page});
        for (bool distorted : {false, true}) {
            for (int direction : {1, 2, 4, 8}) {
                ScanDistortion d = distorted ? fullDistortion(direction) : ScanDistortion{};
                // Needed for the undistorted case, where a default ScanDistortion does not carry
                // the loop's direction.
                d.direction = direction;
                const std::string label = "dpi " + std::to_string(dpi) + " distorted " + std::to_string(distorted)
                    + " direction " + std::to_string(direction);
                std::shared_ptr<const result::PageResult> r;
                ASSERT_TRUE(e.parse(t, d, &r)) << label;
                EXPECT_TRUE(r->parse_success) << label;
                EXPECT_EQ(r->match_surface_num, 1) << label;
                EXPECT_EQ(r->image_orientation, direction) << label;
                // An upright JPEG is returned only when the scan had to be turned; with direction
                // 1 the scan is already upright.
                EXPECT_EQ(r->upright_jpeg.empty(), direction == 1) << label;
                // The corrected page is the same at both resolutions: the 1500 x 2100 template at
                // 300 dpi also comes out as 1000 x 1400, its size at 200 dpi.
                EXPECT_EQ(cv::Size(r->corrected_img_width, r->corrected_img_height), cv::Size(1000, 1400)) << label;
                EXPECT_EQ(textsOf(*r), kMixedExpected) << label;

                // Every region lies where the known transform puts it on the upright page.
                const ScannedPage truth = tallmark::test::scanCard(t.image, d);
                for (const auto& region : r->objResult) {
                    // Results are not in element order, so the element belonging to a region is
                    // found by its id, not by position.
                    const auto& element = *std::find_if(t.page.elements.begin(), t.page.elements.end(),
                                                        [&](const auto& el) { return el->id == region->schema_obj_id; });
                    std::vector<cv::Point2f> tl = {{element->x, element->y}}, mapped;
                    cv::perspectiveTransform(tl, mapped, cv::Mat(truth.templateToUpright));
                    // Compares the top left corner only, in pixels of the upright page; 3 pixels
                    // of error are allowed.
                    EXPECT_LT(cv::norm(region->vertexsOnOrgImg[0] - mapped[0]), 3.0) << label << " " << element->name;
                    EXPECT_EQ(region->corrected_img_transform.dest_width, region->corrected_width);
                }
            }
        }
    }
}

TEST(ParseEngine, QrCodeIsReadWhereTheMatchPutsItOnAShiftedScan)
{
    const TemplatePage t = makeTemplate(200.0f, 1, 0, kDigitSymbols);
    Engine e({t.page});
    // With these shifts a reader that looked at the template's own coordinates would be tens of
    // pixels off, so the transform has to be applied.
    for (cv::Point2d shift : {cv::Point2d(40, 0), cv::Point2d(-35, 45)}) {
        ScanDistortion d;
        d.shift = shift;
        d.angleDeg = 1.0;
        std::shared_ptr<const result::PageResult> r;
        ASSERT_TRUE(e.parse(t, d, &r));
        EXPECT_EQ(textsOf(*r), kDigitExpected);
        // The region's corrected rectangle is on the corrected page (200 dpi
        // here, so the template's own coordinates).
        const auto& qr = r->objResult[2];
        EXPECT_EQ(qr->schema_obj_type, 20010);
        // Element 1 is the same QR code as result 2. The corrected position ignores the shift,
        // since correction takes it out again; 1 pixel is left for rounding.
        EXPECT_NEAR(qr->corrected_x, static_cast<int>(t.page.elements[1]->x), 1);
        // This x is on the scan, so the shift is added. The tilt moves it further, about 8.7 px
        // for each 500 px from the turning centre, hence the tolerance of 12.
        EXPECT_NEAR(qr->x, t.page.elements[1]->x + shift.x, 12);
    }
}

TemplatePage edgeTemplate()
{
    // 600 x 400 at 200 dpi: a barcode whose region runs past the right edge,
    // a barcode region wholly off the page, a QR region past the bottom edge.
    TemplatePage t;
    t.layout.width = 600;
    t.layout.height = 400;
    t.layout.locateMarks = false;
    t.layout.items = {CardItem::code128({400, 100}, "20240001", 1, 50), CardItem::qrCode({100, 250}, "3141592653", 4)};
    std::vector<cv::Rect> placed;
    t.image = tallmark::test::renderCard(t.layout, &placed);
    // The first region spans x 390 to 690, so 210 of its 300 px lie on the 600 px wide page. The
    // second starts at 700 and has nothing on it. The third spans y 240 to 540, of which 160 px
    // remain above 400.
    t.page = marlet::test::makeSchemaPage(
        t.layout, 1, 0,
        {{schema::kTypeBarcodeExamNumber, cv::Rect2f(390, 90, 300, 70), "条码1"},
         {schema::kTypeBarcodeExamNumber, cv::Rect2f(700, 100, 120, 60), "条码2"},
         {schema::kTypeQRCode, cv::Rect2f(90, 240, static_cast<float>(placed[1].width + 20), 300), "二维码"}});
    return t;
}

TEST(ParseEngine, RegionsOffThePageAreCutToThePage)
{
    const TemplatePage t = edgeTemplate();
    Engine e({t.page});
    // The cutting has to work on a turned scan as well as on an upright one.
    for (int direction : {1, 8}) {
        ScanDistortion d;
        d.direction = direction;
        std::shared_ptr<const result::PageResult> r;
        ASSERT_TRUE(e.parse(t, d, &r)) << direction;
        EXPECT_TRUE(r->parse_success);
        // The region off the page yields an empty text rather than being dropped, so later results
        // keep their index.
        EXPECT_EQ(textsOf(*r), (std::vector<std::string>{"20240001", "", "3141592653"})) << direction;
        EXPECT_EQ(r->objResult[1]->schema_obj_name, "条码2");
    }
}

TEST(ParseEngine, ChannelCountsOtherThanOneOrThreeFailThePageWithTheirMessage)
{
    const TemplatePage t = edgeTemplate();
    Engine e({t.page});
    for (int type : {CV_8UC2, CV_8UC4, CV_8UC3}) {
        cv::Mat image;
        // Repeats the grey page in 2, 4 or 3 channels, so the picture is the same and only the
        // channel count differs.
        std::vector<cv::Mat> planes(CV_MAT_CN(type), t.image);
        cv::merge(planes, image);
        // The image is the rendered page itself, not a scan of it, so the identity is its true
        // transform.
        e.matching->add(image, KnownMatch{1, cv::Matx33d::eye(), 1, {}});
        auto param = std::make_shared<ParseParam>();
        param->image = image;
        // A new capture for each type, so the count below starts from zero.
        LineCapture lines;
        std::shared_ptr<const result::PageResult> r;
        const bool ok = e.engine.parse(param, &r);
        ASSERT_TRUE(r);
        // Three channels are the counter-check: the same page must read normally.
        if (type == CV_8UC3) {
            EXPECT_TRUE(ok);
            EXPECT_EQ(textsOf(*r), (std::vector<std::string>{"20240001", "", "3141592653"}));
            continue;
        }
        EXPECT_FALSE(ok);
        EXPECT_FALSE(r->parse_success);
        // The match had already succeeded when the page failed, so the known direction 1 is
        // reported. An unmatched page reports 0.
        EXPECT_EQ(r->image_orientation, 1);
        EXPECT_EQ(lines.count("只支持1通道或3通道图像\r\n"), 1);
    }
}

TEST(ParseEngine, EveryExceptionStopsAtTheBoundaryAndTheNextCallWorks)
{
    const TemplatePage t = makeTemplate(200.0f, 1, 0, kDigitSymbols);
    Engine e({t.page});
    struct Case
    {
        // A case names what the matcher throws and the text that one log line must then contain.
        // Exceptions derived from std::exception log their message, other thrown types a fixed
        // text.
        const char* name;
        std::function<void()> raise;
        std::string logged;
    };
    const std::vector<Case> cases = {
        {"std", [] { throw std::runtime_error("boom"); }, "boom\r\n"},
        {"opencv", [] { CV_Error(cv::Error::StsOutOfRange, "region outside"); }, "region outside"},
        {"int", [] { throw 42; }, "未知异常\r\n"},
        {"string", [] { throw std::string("x"); }, "未知异常\r\n"},
    };
    for (const Case& c : cases) {
        // The clone gives each case its own pixel address and with it its own table entry, leaving
        // the scans parsed afterwards unaffected.
        const cv::Mat image = t.image.clone();
        e.matching->add(image, KnownMatch{1, cv::Matx33d::eye(), 1, c.raise});
        auto param = std::make_shared<ParseParam>();
        param->image = image;
        LineCapture lines;
        // Starts with a result already in place, to show that a failed call replaces it instead of
        // leaving the old one for the caller to read.
        std::shared_ptr<const result::PageResult> r = std::make_shared<result::PageResult>();
        const result::PageResult* before = r.get();
        EXPECT_FALSE(e.engine.parse(param, &r)) << c.name;
        ASSERT_TRUE(r) << c.name;
        EXPECT_NE(r.get(), before) << c.name;
        EXPECT_FALSE(r->parse_success);
        EXPECT_EQ(lines.count(c.logged), 1) << c.name;
        // The timer's end line must appear even though the exception unwound the call.
        EXPECT_EQ(lines.count("[解析引擎解析题卡]结束"), 1) << c.name;

        // The same engine must read a good page straight after the failure, so no lock or
        // half-finished state may remain.
        std::shared_ptr<const result::PageResult> next;
        ASSERT_TRUE(e.parse(t, ScanDistortion{}, &next)) << c.name;
        EXPECT_EQ(textsOf(*next), kDigitExpected);
    }
}

TEST(ParseEngine, UnmatchedPagesReportTheBlankTest)
{
    const TemplatePage t = makeTemplate(200.0f, 1, 0, kDigitSymbols);
    Engine e({t.page});
    ScanDistortion noise;
    noise.noiseSigma = 4;
    // Noise of sigma 4 on an even page gives a standard deviation near 4, below the matcher's
    // limit of 12, so this page counts as blank. The drawn symbols lift the other page above the
    // limit.
    const cv::Mat white = tallmark::test::scanCard(cv::Mat(1400, 1000, CV_8UC1, cv::Scalar(250)), noise).image;
    // Neither image is registered with the matcher, so both fail to match and only the blank flag
    // tells them apart.
    for (const auto& [image, blank] : {std::make_pair(white, true), std::make_pair(t.image.clone(), false)}) {
        auto param = std::make_shared<ParseParam>();
        param->image = image;
        std::shared_ptr<const result::PageResult> r;
        EXPECT_FALSE(e.engine.parse(param, &r));
        EXPECT_EQ(r->blank, blank);
        EXPECT_FALSE(r->parse_success);
        // Surface and direction stay 0 when nothing matched; a matched page here has a surface
        // number from 1 up.
        EXPECT_EQ(r->match_surface_num, 0);
        EXPECT_EQ(r->image_orientation, 0);
        EXPECT_TRUE(r->objResult.empty());
    }
}

TEST(ParseEngine, ReparseCalls)
{
    const TemplatePage one = makeTemplate(200.0f, 1, 0, kDigitSymbols);
    const TemplatePage two = makeTemplate(200.0f, 2, 1, kMixedSymbols);
    Engine e({one.page, two.page});
    const ScannedPage scan = tallmark::test::scanCard(two.image, fullDistortion(4));
    e.matching->add(scan.image, KnownMatch{2, scan.templateToScan, 4, {}});

    // The image is known as surface 2. Asking for 2 matches; asking for 1 is refused by the
    // surface check and reports surface 0.
    for (const auto& [surface, ok] : {std::make_pair(2, true), std::make_pair(1, false)}) {
        auto param = std::make_shared<ReParseAutoParam>();
        param->image = scan.image;
        param->surface_num = surface;
        std::shared_ptr<const result::PageResult> r;
        EXPECT_EQ(e.engine.reparse(param, &r), ok) << surface;
        EXPECT_EQ(r->match_surface_num, ok ? 2 : 0);
        if (ok) {
            EXPECT_EQ(textsOf(*r), kMixedExpected);
        }
    }

    struct Manual
    {
        // The template and image coordinates of the point pairs, as parallel lists; the length of
        // tx sets the number of pairs.
        std::vector<int> tx, ty, ix, iy;
        bool ok;
    };
    // Three or four pairs are accepted. In the second row the fifth image_y has no partner and is
    // ignored, while in the last row image_y has 2 entries for 3 pairs and the call fails. The
    // values themselves do not matter, since the known matcher looks only at the count.
    const std::vector<Manual> manual = {
        {{1, 2, 3}, {1, 2, 3}, {1, 2, 3}, {1, 2, 3}, true},
        {{1, 2, 3, 4}, {1, 2, 3, 4}, {1, 2, 3, 4}, {1, 2, 3, 4, 5}, true},
        {{1, 2}, {1, 2}, {1, 2}, {1, 2}, false},
        {{1, 2, 3, 4, 5}, {1, 2, 3, 4, 5}, {1, 2, 3, 4, 5}, {1, 2, 3, 4, 5}, false},
        {{1, 2, 3}, {1, 2, 3}, {1, 2, 3}, {1, 2}, false}, // a list shorter than template_x
    };
    for (const Manual& m : manual) {
        auto param = std::make_shared<ReParseParam>();
        param->image = scan.image;
        param->surface_num = 2;
        param->template_x = m.tx;
        param->template_y = m.ty;
        param->image_x = m.ix;
        param->image_y = m.iy;
        std::shared_ptr<const result::PageResult> r;
        EXPECT_EQ(e.engine.reparse(param, &r), m.ok) << m.tx.size();
        // Holds for the refused calls too: the scan shows symbols, so failing to match must not
        // make it blank.
        EXPECT_FALSE(r->blank);
    }
}

// The engine's template information provider is made with the engine, bound
// to its context, and is what hands out page matching's per-page providers;
// a new template replaces them through it.
TEST(ParseEngine, TemplateInformationComesThroughTheEngineProvider)
{
    ParseEngine engine;
    EngineContext* context = ParseEngineAccess::context(engine);
    const auto provider = ParseEngineAccess::templateInfoProvider(engine);
    ASSERT_TRUE(provider);
    EXPECT_EQ(provider->engineContext(), context);
    ASSERT_TRUE(provider->installed());
    // Compares the objects themselves, not their contents: provider and context must hand out the
    // very same five parts.
    EXPECT_EQ(provider->baseInfo(), context->baseProvider);
    EXPECT_EQ(provider->locateBlockInfo(), context->locateBlockProvider);
    EXPECT_EQ(provider->lineCrossInfo(), context->lineCrossProvider);
    EXPECT_EQ(provider->orbInfo(), context->orbProvider);
    EXPECT_EQ(provider->verifyAreaInfo(), context->verifyAreaProvider);

    // A parser of this engine holds the same provider.
    {
        DefaultParser parser(context, provider);
        EXPECT_EQ(parser.templateInfoProvider(), provider);
    }

    const auto first = std::make_shared<const std::vector<schema::SchemaPage>>(std::vector<schema::SchemaPage>{
        makeTemplate(200, 1, 0, kDigitSymbols).page});
    engine.setSchema(first);
    // Held across the next setSchema, so that the last check can show the old data surviving its
    // replacement.
    const auto base = provider->baseInfo();
    // One record for each template page, so the size tells which template a provider was made for.
    EXPECT_EQ(base->getMatchInfos()->size(), 1u);

    const auto second = std::make_shared<const std::vector<schema::SchemaPage>>(std::vector<schema::SchemaPage>{
        makeTemplate(200, 1, 0, kDigitSymbols).page, makeTemplate(200, 2, 1, kMixedSymbols).page});
    engine.setSchema(second);
    ASSERT_TRUE(provider->installed());
    // The engine's provider object stays the same; what changes is the page data inside it.
    EXPECT_NE(provider->baseInfo(), base);
    EXPECT_EQ(provider->baseInfo(), context->baseProvider);
    EXPECT_EQ(provider->baseInfo()->getMatchInfos()->size(), 2u);
    // A call still holding the old provider keeps its data.
    EXPECT_EQ(base->getMatchInfos()->size(), 1u);
}

TEST(ParseEngine, CallsWithoutTemplateOrArgumentFailCleanly)
{
    ParseEngine engine;
    LineCapture lines;
    auto param = std::make_shared<ParseParam>();
    param->image = cv::Mat(100, 100, CV_8UC1, cv::Scalar(255));
    std::shared_ptr<const result::PageResult> r;
    EXPECT_FALSE(engine.parse(param, &r));
    ASSERT_TRUE(r);
    // Checked before the calls with missing arguments, so exactly one message belongs to the one
    // call made so far.
    EXPECT_EQ(lines.count("未设置题卡模板"), 1);
    EXPECT_FALSE(engine.parse(nullptr, &r));
    ASSERT_TRUE(r);
    // A caller may leave out the result pointer; the call must then fail without writing through
    // it.
    EXPECT_FALSE(engine.parse(param, nullptr));
}

// Reduces timer lines to a sign and a title: a line tagged [thread7][解析题卡] followed by 开始 becomes
// +解析题卡, and one with 结束 becomes -解析题卡. Other lines are left out, so ordinary messages do not
// disturb the order check.
std::vector<std::string> timerTitles(const std::vector<std::string>& lines)
{
    std::vector<std::string> titles;
    for (const std::string& l : lines) {
        const size_t open = l.find("][");
        // If no "][" was found, open + 2 wraps round to 1. The search is then meaningless but
        // harmless, because open is tested before the result is used.
        const size_t close = l.find(']', open + 2);
        if (open == std::string::npos || close == std::string::npos)
            continue;
        const std::string title = l.substr(open + 2, close - open - 2);
        const std::string tail = l.substr(close + 1);
        if (tail.rfind("开始.[", 0) == 0)
            titles.push_back("+" + title);
        else if (tail.rfind("结束,用时:", 0) == 0)
            titles.push_back("-" + title);
    }
    return titles;
}

TEST(ParseEngine, TimerLinesOfOneParseInOrder)
{
    const TemplatePage t = makeTemplate(200.0f, 1, 0, kDigitSymbols);
    Engine e({t.page});
    LineCapture lines;
    std::shared_ptr<const result::PageResult> r;
    ASSERT_TRUE(e.parse(t, ScanDistortion{}, &r));
    // Every start has its end, and the phases do not overlap. 读取识别结果 runs inside 读取题卡结果 but starts
    // a title of its own, without its caller's prefix. Phases for kinds of regions this template
    // lacks are logged as well.
    const std::vector<std::string> expected = {
        "+解析引擎解析题卡",
        "+解析题卡",
        "+解析题卡->匹配题卡",
        "-解析题卡->匹配题卡",
        "+解析题卡->读取题卡结果",
        "+读取识别结果",
        "+读取识别结果->旋正图像",
        "-读取识别结果->旋正图像",
        "+读取识别结果->校正图像",
        "-读取识别结果->校正图像",
        "+读取识别结果->输出图像日志",
        "-读取识别结果->输出图像日志",
        "+读取识别结果->条码读取",
        "-读取识别结果->条码读取",
        "+读取识别结果->二维码读取",
        "-读取识别结果->二维码读取",
        "+读取识别结果->填涂考号读取",
        "-读取识别结果->填涂考号读取",
        "+读取识别结果->缺考标记读取",
        "-读取识别结果->缺考标记读取",
        "+读取识别结果->客观题读取",
        "-读取识别结果->客观题读取",
        "+读取识别结果->主观题读取",
        "-读取识别结果->主观题读取",
        "+读取识别结果->选做题填涂读取",
        "-读取识别结果->选做题填涂读取",
        "+读取识别结果->划线给分读取",
        "-读取识别结果->划线给分读取",
        "+读取识别结果->手写分数读取",
        "-读取识别结果->手写分数读取",
        "+读取识别结果->马赛克区域读取",
        "-读取识别结果->马赛克区域读取",
        "-读取识别结果",
        "-解析题卡->读取题卡结果",
        "-解析题卡",
        "-解析引擎解析题卡",
    };
    EXPECT_EQ(timerTitles(lines.lines()), expected);
    // The outermost timer must name marlet as its source; the number in the brackets is left open,
    // so moving code does not break the test.
    for (const std::string& l : lines.lines())
        if (l.find("[解析引擎解析题卡]") != std::string::npos) {
            EXPECT_NE(l.find(".[marlet("), std::string::npos) << l;
        }
}

TEST(ParseEngine, DebugImageLogOfTheResultReader)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const std::string folder = tmp.path().toStdString() + "/image_log";
    // The configuration is a single shared instance, so a level left changed would make later
    // parses in this process write images.
    auto& config = recognition::DebugImageConfig::instance();
    config.setFolder(folder);
    const TemplatePage t = makeTemplate(200.0f, 1, 0, kDigitSymbols);
    Engine e({t.page});
    std::shared_ptr<const result::PageResult> r;

    // At level 3 the reader writes nothing and does not even create the folder, as the check after
    // the parse shows.
    ASSERT_EQ(config.level(), 3);
    ASSERT_TRUE(e.parse(t, fullDistortion(2), &r));
    EXPECT_FALSE(QDir(QString::fromStdString(folder)).exists());

    config.setLevel(0);
    // The outcome is kept and asserted only after the level is restored, because a failing ASSERT
    // would leave the test early.
    const bool ok = e.parse(t, fullDistortion(2), &r);
    config.setLevel(3);
    ASSERT_TRUE(ok);
    const QStringList files = QDir(QString::fromStdString(folder)).entryList(QDir::Files, QDir::Name);
    ASSERT_EQ(files.size(), 4);
    // In the order the reader writes them. The names are compared literally, so the spelling here
    // must match the spelling in the file names.
    const char* names[] = {"rotated_img", "corrected_gray_img", "corrected_binary_img", "recongnize_position"};
    int lastCounter = 0;
    for (int i = 0; i < 4; ++i) {
        const std::string f = files[i].toStdString();
        EXPECT_NE(f.find("DefaultResultReader("), std::string::npos) << f;
        EXPECT_NE(f.find(std::string(names[i]) + ".png"), std::string::npos) << f;
        // The five characters from position 15 are a running number. It has to rise from file to
        // file, so sorting by name gives the order of writing.
        const int counter = std::stoi(f.substr(15, 5));
        EXPECT_GT(counter, lastCounter);
        lastCounter = counter;
    }
}

// The parts of a result that must not depend on threading, compared exactly: no tolerance is given
// for the boxes.
struct Reading
{
    bool ok;
    int direction;
    std::vector<std::string> texts;
    std::vector<cv::Rect> boxes;
    bool operator==(const Reading& o) const
    {
        return ok == o.ok && direction == o.direction && texts == o.texts && boxes == o.boxes;
    }
};

Reading readingOf(bool ok, const result::PageResult& r)
{
    Reading out{ok, r.image_orientation, textsOf(r), {}};
    for (const auto& region : r.objResult)
        out.boxes.emplace_back(region->x, region->y, region->width, region->height);
    return out;
}

TEST(ParseEngine, EightThreadsOnOneEngineReadAsOneThreadDoes)
{
    // Turns off OpenCV's own worker threads, so the parallel work comes from the threads started
    // below.
    cv::setNumThreads(1);
    const TemplatePage one = makeTemplate(200.0f, 1, 0, kDigitSymbols);
    const TemplatePage two = makeTemplate(300.0f, 2, 1, kDigitSymbols);
    Engine e({one.page, two.page});

    struct Job
    {
        // Keeps the scan alive for the whole test. The matcher knows it by address, so a freed
        // buffer could be reused by another scan.
        cv::Mat image;
    };
    std::vector<Job> jobs;
    int k = 0;
    for (const TemplatePage* t : {&one, &two}) {
        for (int direction : {1, 2, 4, 8}) {
            ScanDistortion d = fullDistortion(direction);
            // Each of the eight scans gets its own seed, 1 to 8, so their noise differs.
            d.seed = static_cast<std::uint64_t>(++k);
            const ScannedPage scan = tallmark::test::scanCard(t->image, d);
            e.matching->add(scan.image, KnownMatch{t->page.surface_num, scan.templateToScan, direction, {}});
            jobs.push_back({scan.image});
        }
    }

    auto runJob = [&](const Job& job) {
        auto param = std::make_shared<ParseParam>();
        param->image = job.image;
        std::shared_ptr<const result::PageResult> r;
        const bool ok = e.engine.parse(param, &r);
        return readingOf(ok, *r);
    };
    std::vector<Reading> single;
    for (const Job& job : jobs)
        single.push_back(runJob(job));
    // The single-thread readings are checked first; otherwise the comparison below could pass on
    // results that are equally wrong.
    for (const Reading& r : single) {
        ASSERT_TRUE(r.ok);
        ASSERT_EQ(r.texts, kDigitExpected);
    }

    // Sized before the threads start, and thread t writes only to entry t, so no lock is needed.
    std::vector<std::vector<Reading>> perThread(8);
    std::vector<std::thread> threads;
    // Thread t starts at job t and wraps round, so the threads tend to work on different pages at
    // once: for t = 3 and i = 6 the job is 9 % 8 = 1. t is captured by value because the loop goes
    // on changing it.
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (size_t i = 0; i < jobs.size(); ++i)
                perThread[t].push_back(runJob(jobs[(i + static_cast<size_t>(t)) % jobs.size()]));
        });
    for (std::thread& th : threads)
        th.join();
    // Uses the same index formula as the threads did, so each reading is held against the
    // single-thread reading of the same job.
    for (int t = 0; t < 8; ++t)
        for (size_t i = 0; i < jobs.size(); ++i)
            EXPECT_TRUE(perThread[t][i] == single[(i + static_cast<size_t>(t)) % jobs.size()]) << t << " " << i;
}

// A symbol region whose sizes are negated (x and y at its far corner) covers
// no area of the card: it reads nothing. Regions with an area beside it read
// as before.
TEST(ParseEngine, SymbolRegionsWithNegatedSizesReadNothing)
{
    TemplatePage t = makeTemplate(200, 1, 0, kDigitSymbols);
    // Spoils the first barcode and the QR code and leaves the second barcode alone. For example, x
    // 100 and width 50 become x 150 and width -50: the same edges, but no area.
    for (size_t i : {size_t(0), size_t(1)}) {
        schema::SchemaObject& e = *t.page.elements[i];
        e.x += e.width;
        e.y += e.height;
        e.width = -e.width;
        e.height = -e.height;
    }
    Engine e({t.page});
    std::shared_ptr<const result::PageResult> r;
    ASSERT_TRUE(e.parse(t, ScanDistortion{}, &r));
    EXPECT_EQ(textsOf(*r), (std::vector<std::string>{"", "13572468", ""}));
}

// Templates no card has are refused at every call, before any page data is
// built or any page is sized from them: a page of 1,654,000 x 2,339,000, a
// region at x = 3e9, an option a million pixels wide.
TEST(ParseEngine, TemplatesOfNoCardAreRefusedAtEveryCall)
{
    struct Case
    {
        const char* what;
        // Damages one value of an otherwise readable page, so the refusal can only come from that
        // value.
        std::function<void(schema::SchemaPage&)> spoil;
    };
    const std::vector<Case> cases = {
        {"page", [](schema::SchemaPage& p) { p.width = 1654000, p.height = 2339000; }},
        {"region", [](schema::SchemaPage& p) { p.elements[0]->x = 3e9f; }},
        {"option",
         [](schema::SchemaPage& p) {
             auto objective = std::make_shared<schema::SchemaObjective>();
             objective->type = schema::kTypeObjective;
             objective->x = objective->y = 100;
             objective->width = objective->height = 50;
             objective->groups.resize(1);
             objective->groups[0].options.resize(1);
             objective->groups[0].options[0].width = 1e6f;
             p.elements.push_back(objective);
         }},
    };
    for (const Case& c : cases) {
        // Made afresh for each case, so the damage from one does not carry over.
        TemplatePage t = makeTemplate(200, 1, 0, kDigitSymbols);
        c.spoil(t.page);
        LineCapture lines;
        const std::optional<long> growth = tallmark::test::peakGrowthKb([&] {
            Engine e({t.page});
            // The second call shows that a refusal is not forgotten or bypassed once the first has
            // failed; both must log it, hence the count of 2.
            for (int call = 0; call < 2; ++call) {
                std::shared_ptr<const result::PageResult> r;
                EXPECT_FALSE(e.parse(t, ScanDistortion{}, &r)) << c.what;
                // Inside the lambda a failing ASSERT ends only the lambda, and the checks after it
                // still run.
                ASSERT_TRUE(r);
                EXPECT_FALSE(r->parse_success);
            }
            EXPECT_FALSE(ParseEngineAccess::context(e.engine)->baseProvider->built()) << c.what;
        });
        EXPECT_EQ(lines.count("题卡模板第1面不可用"), 2) << c.what;
        // The measurement can be unavailable, in which case the test fails here instead of reading
        // an empty optional.
        ASSERT_TRUE(growth) << "the peak resident set cannot be started afresh here";
        // The limit is 128 MB in KB. One grey image of the oversized page alone would take about
        // 3.9 TB.
        EXPECT_LT(*growth, 128 * 1024) << c.what;
    }
}

// A template page image whose header declares 30000 x 30000 is never
// decoded: the page has no image to match against, and the memory stays
// small.
TEST(ParseEngine, APageImageDeclaringAHugePageIsNotDecoded)
{
    TemplatePage t = makeTemplate(200, 1, 0, kDigitSymbols);
    const QByteArray bomb = tallmark::test::jpegDeclaring(30000, 30000);
    t.page.page_image = std::make_shared<schema::SchemaLocateImage>();
    t.page.page_image->image_data.assign(bomb.constBegin(), bomb.constEnd());
    ParseEngine engine;
    engine.setSchema(std::make_shared<const std::vector<schema::SchemaPage>>(std::vector<schema::SchemaPage>{t.page}));
    LineCapture lines;
    std::shared_ptr<const ThirdCardTemplateSurfaceBaseMatchInfoProvider::RecordList> records;
    // The page data is built on this first request, so any decoding would fall within the measured
    // span. At one byte a pixel, 30000 x 30000 is already 900 MB against a limit of 128 MB.
    const std::optional<long> growth = tallmark::test::peakGrowthKb(
        [&] { records = ParseEngineAccess::context(engine)->baseProvider->getMatchInfos(); });
    // The page keeps its record and only lacks an image, so records still correspond to template
    // pages.
    ASSERT_EQ(records->size(), 1u);
    EXPECT_TRUE(records->front()->image.empty());
    EXPECT_EQ(lines.count("面的图片不可用"), 1);
    ASSERT_TRUE(growth) << "the peak resident set cannot be started afresh here";
    EXPECT_LT(*growth, 128 * 1024);
    // The page image of a real page still decodes.
    std::vector<uchar> png;
    ASSERT_TRUE(cv::imencode(".png", t.image, png));
    t.page.page_image->image_data = png;
    EXPECT_EQ(decodeTemplatePageImage(t.page).size(), t.image.size());
}

// Sizes near the end of the int range: the inclusive corners of a rectangle
// and the centres of the feature blocks are computed past it, and element
// rectangles beyond it saturate.
TEST(ParseEngine, GeometryNearTheIntRangeDoesNotWrap)
{
    // The right corner is 2147483000 + 999 = 2147483999, past the int maximum of 2147483647.
    // Wrapped it would be negative and lie left of the first corner.
    const std::vector<cv::Point2f> corners = rectCorners(cv::Rect(2147483000, 2147483000, 1000, 1000));
    EXPECT_GT(corners[1].x, corners[0].x);
    EXPECT_GT(corners[2].y, corners[0].y);

    schema::SchemaObject far;
    far.x = 3e9f;
    far.y = -3e9f;
    far.width = 1e10f;
    far.height = 10.9f;
    const cv::Rect r = ReaderUtilBase::templateRect(far);
    // 3e9 is cut to the largest int, -3e9 to the smallest and the width 1e10 to the largest, while
    // 10.9 simply loses its fraction.
    EXPECT_EQ(r.x, std::numeric_limits<int>::max());
    EXPECT_EQ(r.y, std::numeric_limits<int>::min());
    EXPECT_EQ(r.width, std::numeric_limits<int>::max());
    EXPECT_EQ(r.height, 10);

    // A page 600,000 pixels wide (2,542 cells of one row): width x (2c + 1)
    // is far past the int range.
    analysis::TemplateSurfaceORBMatchInfo info;
    // No features and no image are needed, as only the grid is checked. The product first passes
    // the int range at column 1790, where 600000 x 3581 = 2,148,600,000.
    divideFeatureBlocks({}, cv::Mat(), 600000, 236, info);
    ASSERT_EQ(info.blockRows, 1);
    ASSERT_EQ(info.blockCols, 600000 / OrbBlockRule::kCellSize);
    float previous = 0.0f;
    for (const analysis::FeatureBlock& b : info.blocks[0]) {
        // Centres must rise strictly from above 0 and stay inside the page; a wrapped product
        // would turn negative and break the order.
        EXPECT_GT(b.center.x, previous);
        EXPECT_LT(b.center.x, 600000.0f);
        previous = b.center.x;
    }
}

} // namespace
