/*
 * Tests a proposed page mapping by straightening small printed patches of the scan and correlating
 * them with the patches stored for the template. The composite verifier looks up the page's record
 * and hands it to the manual or the automatic strategy. Both run inside verifyFrame, which
 * supplies a test callback, lets the strategy choose areas and stop early, then writes counts and
 * verdict into the match info. The automatic strategy also reads pass statistics and page history
 * shared through the engine context, and does so under historyMutex.
 */
#include "page_matcher/matching/SurfaceVerifiers.h"

#include "page_matcher/OperationTimer.h"

#include "recognition/DebugImageLog.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <string>

namespace marlet {

using analysis::RotatedImage2TempalteSurfaceMatchInfo;
using analysis::TemplateSurfaceVerifyAreaMatchInfo;
using analysis::VerifyArea;

namespace {

const char* const kVerifierSource = "AbstractSurfaceVerifier";
// Slack in template pixels on each side of an area, so a patch is still found when the mapping is
// off by up to 45 pixels. Window origin, window size and block search range all use it and must
// agree.
constexpr int kMargin = 45;
// Lowest normalised correlation, out of a maximum of 1, that counts as a pass. For a large area it
// is compared with the mean over its blocks.
constexpr double kPassScore = 0.75;

// Best normalised correlation over every position of the template inside the image. Returns 0,
// which is below the pass score, when there is nothing to compare.
double maxCorrelation(const cv::Mat& image, const cv::Mat& templ)
{
    // matchTemplate needs an image at least as large as the template in both directions.
    if (templ.empty() || image.rows < templ.rows || image.cols < templ.cols)
        return 0.0;
    cv::Mat result;
    cv::matchTemplate(image, templ, result, cv::TM_CCOEFF_NORMED);
    double maxValue = 0;
    cv::minMaxLoc(result, nullptr, &maxValue);
    // Normalising divides by the patch's variation, so a flat patch may give a value that is not
    // finite; it must not reach the block sum.
    return std::isfinite(maxValue) ? maxValue : 0.0;
}

// Debug pictures of a match that survived verification: passed areas in red, failed ones in blue
// (the colours are in BGR order). The conversions expect single-channel images.
void drawMatchInfo(const cv::Mat& image, const TemplateSurfaceVerifyAreaMatchInfo& record,
                   const RotatedImage2TempalteSurfaceMatchInfo& info)
{
    const recognition::DebugImageWriter writer(1, kVerifierSource, __LINE__, __func__);
    if (!writer.admitted())
        return;
    writer.write("image_verify_match_info", [&] {
        cv::Mat canvas;
        cv::cvtColor(image, canvas, cv::COLOR_GRAY2BGR);
        for (const auto& [area, passed] : info.areaResults) {
            std::vector<cv::Point2f> corners = {{float(area->x), float(area->y)},
                                                {float(area->x + area->width), float(area->y)},
                                                {float(area->x + area->width), float(area->y + area->height)},
                                                {float(area->x), float(area->y + area->height)}};
            std::vector<cv::Point2f> mapped;
            // The areas are rectangles on the template only; on the scan they become general
            // quadrilaterals, so all four corners are projected and drawn as a polygon.
            cv::perspectiveTransform(corners, mapped, info.templateToImage);
            std::vector<cv::Point> outline;
            for (const auto& p : mapped)
                outline.emplace_back(cvRound(p.x), cvRound(p.y));
            cv::polylines(canvas, outline, true, passed ? cv::Scalar(0, 0, 255) : cv::Scalar(255, 0, 0), 1, cv::LINE_8);
        }
        return canvas;
    });
    writer.write("template_verify_match_info", [&] {
        cv::Mat canvas;
        // cvtColor throws on an empty image, so a page without one yields an empty canvas.
        if (record.base == nullptr || record.base->image.empty())
            return canvas;
        cv::cvtColor(record.base->image, canvas, cv::COLOR_GRAY2BGR);
        for (const auto& [area, passed] : info.areaResults)
            cv::rectangle(canvas, cv::Rect(area->x, area->y, area->width, area->height),
                          passed ? cv::Scalar(0, 0, 255) : cv::Scalar(255, 0, 0), 1, cv::LINE_8);
        return canvas;
    });
}

// Outcomes of a verification's areas against the rule that withdraws a
// match whose areas speak against the page. A page shows its own print: its
// areas pass nearly all. A single passing area (a label every card of a
// school's form carries) proves nothing when most others fail; and when the
// areas that tell the page from one other template page mostly fail, the scan
// shows that page, or a page of another card printed on the same form.
class AreaTally
{
public:
    // Areas still to be tested.
    template <class List>
    void expect(const List& areas)
    {
        for (const VerifyArea* area : areas) {
            ++all_.remaining;
            // One area can tell the page from several others and then counts in each of their
            // tallies as well as in the overall one.
            for (int index : area->failedPageIndexes)
                ++telling_[index].remaining;
        }
    }
    // Pass `expected` as true only for areas announced through expect(). Otherwise `remaining`
    // drops below zero and against() withdraws matches too early.
    void count(const VerifyArea* area, bool passed, bool expected = true)
    {
        all_.add(passed, expected);
        for (int index : area->failedPageIndexes)
            telling_[index].add(passed, expected);
    }
    // Whether more areas fail than pass (at least two failing), overall or
    // among those telling the page from one other page, even if every area
    // still expected passes. With `final`, nothing more is expected.
    bool contradicted(bool final = false) const
    {
        if (all_.against(final))
            return true;
        for (const auto& [index, counts] : telling_)
            if (counts.against(final))
                return true;
        return false;
    }

private:
    struct Counts
    {
        int passed = 0, failed = 0, remaining = 0;
        void add(bool ok, bool expected)
        {
            ++(ok ? passed : failed);
            if (expected)
                --remaining;
        }
        // With 3 failed, 1 passed and 1 remaining, 3 > 1 + 1 holds and the verdict can no longer
        // change. With 2 failed, none passed and 2 remaining it does not hold yet. A tie never
        // counts against the page.
        bool against(bool final) const { return failed >= 2 && failed > passed + (final ? 0 : remaining); }
    };
    Counts all_;
    std::map<int, Counts> telling_; // other template page index -> its telling areas
};

} // namespace

// Four template points, no three on a line, which is what a perspective transform needs to be
// determined. They are paired with their projections by position, so the order must stay the same
// on both sides.
const std::vector<cv::Point2f>& verifyReferencePoints()
{
    static const std::vector<cv::Point2f> points = {{0, 0}, {1000, 0}, {0, 1000}, {1000, 1000}};
    return points;
}

// Scores one area from 0 upwards for a good fit: warps the scan around it into template
// coordinates with kMargin of slack, then searches that window for the stored gray patch. An area
// without a patch or size scores 0 and so fails.
double AbstractSurfaceVerifier::verifyAreaScore(const std::vector<cv::Point2f>& imagePoints,
                                                const std::vector<cv::Point2f>& templatePoints, const cv::Mat& image,
                                                const VerifyArea& area)
{
    if (area.grayTemp.empty() || area.width <= 0 || area.height <= 0)
        return 0.0;
    // Window origin in template coordinates. For area.x = 100 it is 55, so the area's left edge
    // lands at column 45 of the window.
    const float ox = static_cast<float>(area.x - kMargin), oy = static_cast<float>(area.y - kMargin);
    std::vector<cv::Point2f> shifted;
    for (const auto& p : templatePoints)
        shifted.emplace_back(p.x - ox, p.y - oy);
    // Maps scan to window. It is solved again for each area because the shift differs, while the
    // projected points are shared.
    const cv::Mat h = cv::getPerspectiveTransform(imagePoints, shifted);
    const cv::Size size(area.width + 2 * kMargin, area.height + 2 * kMargin);
    cv::Mat window;
    // Parts of the window that fall outside the scan are filled with black, so an area mapped off
    // the page correlates poorly instead of causing an error.
    cv::warpPerspective(image, window, h, size, cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(0));

    const recognition::DebugImageWriter debug(0, kVerifierSource, __LINE__, __func__);
    const std::string id = std::to_string(area.id);
    debug.write("verify_area_detect_img" + id, window);
    debug.write("binaryTemp" + id, area.binaryTemp);
    debug.write("grayTemp" + id, area.grayTemp);

    cv::blur(window, window, cv::Size(3, 3));
    cv::Mat t;
    cv::blur(area.grayTemp, t, cv::Size(3, 3));
    // Large patches are scored in blocks of roughly 80 by 40 pixels, each free to find its own
    // best shift, so a slight stretch across the area costs little. A patch of 240 by 100 gives 3
    // columns and 3 rows of 80 by 33 blocks.
    if (t.rows > 50 || t.cols > 120) {
        const int nR = std::max(1, static_cast<int>(std::lround(t.rows / 40.0)));
        const int nC = std::max(1, static_cast<int>(std::lround(t.cols / 80.0)));
        double sum = 0;
        for (int i = 0; i < nR; ++i)
            for (int j = 0; j < nC; ++j) {
                const cv::Rect block(j * t.cols / nC, i * t.rows / nR, t.cols / nC, t.rows / nR);
                // With an exact mapping the block sits at (block.x + 45, block.y + 45) in the
                // window, so a range starting at the block's own coordinates leaves 45 pixels on
                // every side.
                const cv::Rect search(block.x, block.y, block.width + 2 * kMargin, block.height + 2 * kMargin);
                // Clipped because the range may leave the window when the patch is larger than the
                // area's stated size; a part that becomes smaller than the block scores 0.
                const cv::Mat part = window(search & cv::Rect(0, 0, window.cols, window.rows));
                if (debug.admitted()) {
                    const std::string suffix = id + "_" + std::to_string(i) + "_" + std::to_string(j);
                    debug.write("verify_area_detect_img" + suffix, part);
                    debug.write("verify_area_template_img" + suffix, t(block));
                }
                sum += maxCorrelation(part, t(block));
            }
        // The mean lets one bad block sink an area: 0.9, 0.9, 0.9 and 0.2 give 0.725, which fails.
        return sum / (nR * nC);
    }
    return maxCorrelation(window, area.grayTemp);
}

bool AbstractSurfaceVerifier::match_verify_area(const std::vector<cv::Point2f>& imagePoints,
                                                const std::vector<cv::Point2f>& templatePoints, const cv::Mat& image,
                                                const VerifyArea* area) const
{
    return area != nullptr && verifyAreaScore(imagePoints, templatePoints, image, *area) >= kPassScore;
}

// Frame shared by both strategies. `step` receives testOne, which scores an area and records it in
// the outcome, and may set `conclusive` and `rejected`. It runs only for a matched candidate with
// a record, so strategies may dereference the record inside it.
template <class Step>
void AbstractSurfaceVerifier::verifyFrame(const Record* record, const cv::Mat& image,
                                          RotatedImage2TempalteSurfaceMatchInfo& info, Step step) const
{
    if (!info.matched)
        return;
    // Set before the record is checked, so a candidate withdrawn for lack of a record also counts
    // as attempted.
    info.verifyAttempted = true;
    if (record == nullptr) {
        // No verify-area record for this surface: nothing can confirm it.
        OperationTimer::logText("没有第" + std::to_string(info.surfaceNum) + "页模板的验证区信息,匹配无法确认");
        info.conclusive = false;
        info.areaResults.clear();
        info.testedCount = 0;
        info.passedCount = 0;
        info.matched = false;
        return;
    }
    const std::vector<cv::Point2f>& templatePoints = verifyReferencePoints();
    std::vector<cv::Point2f> imagePoints;
    // Projected once per candidate; every area test reuses these points.
    cv::perspectiveTransform(templatePoints, imagePoints, info.templateToImage);

    Outcome outcome;
    auto testOne = [&](const VerifyArea* area) {
        const bool passed = match_verify_area(imagePoints, templatePoints, image, area);
        // Results are keyed by area pointer, so they are meaningful only while the record that
        // owns the areas is alive.
        outcome.results[area] = passed;
        ++outcome.tested;
        if (passed)
            ++outcome.passed;
        return passed;
    };
    step(testOne, outcome);

    info.conclusive = outcome.conclusive;
    info.areaResults = outcome.results;
    info.testedCount = outcome.tested;
    info.passedCount = outcome.passed;
    // At least one pass is required even without a rejection, so a record with no areas also
    // withdraws the match.
    if (outcome.rejected || outcome.passed < 1)
        info.matched = false;
    if (info.matched)
        drawMatchInfo(image, *record, info);
}

// --- automatic ----------------------------------------------------------

void AutoVerifyAreaSurfaceVerifier::VerifySurface(const int surfaceNum, const cv::Mat& image,
                                                  RotatedImage2TempalteSurfaceMatchInfo& info, bool selective)
{
    std::shared_ptr<const Record> record;
    if (engineContext_ != nullptr && engineContext_->verifyAreaProvider)
        record = engineContext_->verifyAreaProvider->getMatchInfo(surfaceNum);
    VerifySurface1(record, image, info, selective);
}

// Non-selective mode tests every area and leaves the verdict to the frame's one-pass rule.
// Selective mode tests the primary areas, checks them against history, and goes on to the
// secondary ones only while the match is not conclusive. Unreliable areas are neither tested nor
// counted.
void AutoVerifyAreaSurfaceVerifier::VerifySurface1(std::shared_ptr<const TemplateSurfaceVerifyAreaMatchInfo> record,
                                                   const cv::Mat& image, RotatedImage2TempalteSurfaceMatchInfo& info,
                                                   bool selective)
{
    verifyFrame(record.get(), image, info, [&](auto& testOne, Outcome& outcome) {
        if (!selective) {
            for (const auto& area : record->areas)
                testOne(area.get());
            return;
        }
        AreaList primary, unreliable, secondary;
        selectAreas(*record, primary, unreliable, secondary);
        // Stops as soon as the areas speak against the page whatever the
        // untested ones would give: the match is then withdrawn anyway.
        AreaTally tally;
        // Both groups are announced before testing, so early primary failures cannot withdraw a
        // match that the secondary areas could still outweigh. With 4 primary and 6 secondary
        // areas, the overall tally needs 6 failures.
        tally.expect(primary);
        tally.expect(secondary);
        auto contradicted = [&] {
            OperationTimer::logText("第" + std::to_string(info.surfaceNum) + "页模板方向" + std::to_string(info.direction)
                                    + "的验证区多数未通过,匹配不予采用");
            outcome.rejected = true;
            // Cleared as well because the last check below can run after the match was found
            // conclusive.
            outcome.conclusive = false;
        };
        for (const VerifyArea* area : primary) {
            tally.count(area, testOne(area));
            if (tally.contradicted()) {
                contradicted();
                return;
            }
        }
        // Judged on primary results alone, before any time is spent on secondary areas.
        outcome.rejected = rejectedByHistory(outcome.results, *record);
        if (outcome.rejected)
            return;
        outcome.conclusive = isConclusive(outcome.results, *record);
        // Secondary areas can supply a pass or withdraw the match, but they do not make it
        // conclusive, as isConclusive is not asked again.
        if (!outcome.conclusive)
            for (const VerifyArea* area : secondary) {
                tally.count(area, testOne(area));
                if (tally.contradicted()) {
                    contradicted();
                    return;
                }
            }
        // On the conclusive path the secondary areas were skipped but still count as remaining.
        // With 4 passed, 5 failed and 6 skipped, the loop check sees 5 against 10, while this one
        // sees 5 against 4 and withdraws the match.
        if (tally.contradicted(true))
            contradicted();
    });
}

// Applies the withdrawal rule to a finished set of results. Nothing was announced, hence
// `expected` is false; an empty set is not contradicted.
bool AutoVerifyAreaSurfaceVerifier::contradictedByAreas(const std::map<const VerifyArea*, bool>& results)
{
    AreaTally tally;
    for (const auto& [area, ok] : results)
        tally.count(area, ok, false);
    return tally.contradicted(true);
}

// Splits the record's areas into three disjoint lists. Primary holds, for each template page, up
// to five of the most often passed areas that failed on that page; the rest are divided by their
// pass rate.
void AutoVerifyAreaSurfaceVerifier::selectAreas(const Record& record, AreaList& primary, AreaList& unreliable,
                                                AreaList& secondary) const
{
    // The template pages, asked before the history lock is taken.
    std::shared_ptr<const ThirdCardTemplateSurfaceBaseMatchInfoProvider::RecordList> pages;
    if (engineContext_ != nullptr && engineContext_->baseProvider)
        pages = engineContext_->baseProvider->getMatchInfos();

    // Owns no mutex until a context is present. Once taken, it is held to the end of the function,
    // because the sort and the split both read the live counters.
    std::unique_lock<std::mutex> lock;
    if (engineContext_ != nullptr)
        lock = std::unique_lock<std::mutex>(engineContext_->historyMutex);

    std::vector<const VerifyArea*> sorted;
    for (const auto& area : record.areas)
        sorted.push_back(area.get());
    auto passedOf = [](const VerifyArea* a) { return a->stat != nullptr ? a->stat->passed : 0; };
    // Areas with equal counts, or with no statistics, keep the record's order, so the choice is
    // repeatable.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [&](const VerifyArea* a, const VerifyArea* b) { return passedOf(a) > passedOf(b); });

    std::vector<char> marked(sorted.size(), 0);
    if (pages) {
        for (const auto& page : *pages) {
            int found = 0;
            // An area already marked for another page still uses up one of this page's five
            // places, so the primary list may be shorter than five per page.
            for (std::size_t i = 0; i < sorted.size() && found < 5; ++i) {
                const auto& failed = sorted[i]->failedSurfaces;
                if (std::find(failed.begin(), failed.end(), page->surfaceNum) != failed.end()) {
                    marked[i] = 1;
                    ++found;
                }
            }
        }
    }
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        const VerifyArea* area = sorted[i];
        // Being marked comes first: an area that tells pages apart is tested even if its pass rate
        // is poor.
        if (marked[i])
            primary.push_back(area);
        else if (area->stat != nullptr && area->stat->tested > 8
                 && static_cast<float>(area->stat->passed) < 0.2f * static_cast<float>(area->stat->tested))
            unreliable.push_back(area);
        else
            secondary.push_back(area);
    }
}

// Rejects a candidate when areas that usually pass on this page now fail. Without a context, base
// page or history there is nothing to hold against it. Takes historyMutex itself, which is not
// recursive, so a caller must not hold it.
bool AutoVerifyAreaSurfaceVerifier::rejectedByHistory(const std::map<const VerifyArea*, bool>& results,
                                                      const Record& record) const
{
    if (results.size() < 2 || engineContext_ == nullptr || record.base == nullptr)
        return false;
    const int surfaceNum = record.base->surfaceNum;
    std::lock_guard<std::mutex> lock(engineContext_->historyMutex);
    const auto history = engineContext_->templateHistories.find(surfaceNum);
    if (history == engineContext_->templateHistories.end() || !history->second)
        return false;
    const auto entry = history->second->entries.find({surfaceNum, 1});
    if (entry == history->second->entries.end())
        return false;
    int n = 0;
    for (const auto& [area, passed] : results) {
        if (passed)
            continue;
        const auto stat = entry->second.areas.find(area);
        if (stat == entry->second.areas.end() || !stat->second)
            continue;
        const int tested = stat->second->tested;
        // An area counts as dependable after more than 8 tests with at least 80% passed, for
        // example 8 of 9 (8 against 7.2). Failures of other areas are ignored.
        if (tested > 8 && static_cast<float>(stat->second->passed) >= 0.8f * static_cast<float>(tested))
            ++n;
    }
    // The share is taken of all results, passes included. With 2 results both must be dependable
    // failures; with 4, three are needed, since 2 is below 2.8.
    return n >= 2 && n >= 0.7 * static_cast<double>(results.size());
}

// Conclusive means at least four passed areas and, for every other page, at least two passed areas
// that failed on that page. With own page 0 and passes listing {1}, {1}, {1,2} and {2}, pages 1
// and 2 get 3 and 2, which is enough; were the last {1}, page 2 would have 1 and the match would
// stay open.
bool AutoVerifyAreaSurfaceVerifier::isConclusive(const std::map<const VerifyArea*, bool>& results,
                                                 const Record& record) const
{
    // Only the page count is read here; the lists read are those of the
    // candidate page's own areas.
    std::shared_ptr<const ThirdCardTemplateSurfaceVerifyAreaMatchInfoProvider::RecordList> all;
    if (engineContext_ != nullptr && engineContext_->verifyAreaProvider)
        all = engineContext_->verifyAreaProvider->getRecords();
    const int pageCount = all ? static_cast<int>(all->size()) : 0;
    std::vector<int> counters(pageCount, 0);
    int p = 0;
    for (const auto& [area, passed] : results) {
        if (!passed)
            continue;
        ++p;
        // Indexes refer to positions in the current record list; those outside it are ignored
        // rather than written past the counters.
        for (int index : area->failedPageIndexes)
            if (index >= 0 && index < pageCount)
                ++counters[index];
    }
    if (p < 4)
        return false;
    // The page's own index is exempt from the two-area demand. Without a base page, -1 exempts
    // none.
    const int own = record.base != nullptr ? record.base->index : -1;
    for (int i = 0; i < pageCount; ++i)
        if (i != own && counters[i] < 2)
            return false;
    return true;
}

// --- manual ---------------------------------------------------------------

void ManualVerifyAreaSurfaceVerifier::VerifySurface(const int surfaceNum, const cv::Mat& image,
                                                    RotatedImage2TempalteSurfaceMatchInfo& info, bool)
{
    std::shared_ptr<const Record> record;
    if (engineContext_ != nullptr && engineContext_->verifyAreaProvider)
        record = engineContext_->verifyAreaProvider->getMatchInfo(surfaceNum);
    verifyRecord(record.get(), image, info);
}

// Tests areas in record order up to the first decisive one, whose result settles the match both
// ways. Areas before it add to the counts but cannot overrule it, and later ones are not tested.
// With no decisive area, one pass keeps the match without making it conclusive here.
void ManualVerifyAreaSurfaceVerifier::verifyRecord(const Record* record, const cv::Mat& image,
                                                   RotatedImage2TempalteSurfaceMatchInfo& info)
{
    verifyFrame(record, image, info, [&](auto& testOne, Outcome& outcome) {
        for (const auto& area : record->areas) {
            const bool passed = testOne(area.get());
            if (area->decisive) {
                outcome.conclusive = passed;
                outcome.rejected = !passed;
                return;
            }
        }
    });
}

// --- composite ------------------------------------------------------------

ComplexVerifyAreaSurfaceVerifier::ComplexVerifyAreaSurfaceVerifier()
    : auto_(std::make_unique<AutoVerifyAreaSurfaceVerifier>())
    , manual_(std::make_unique<ManualVerifyAreaSurfaceVerifier>())
{
}

// The inner verifiers read providers and history through their own context pointer, so a change
// has to reach both.
void ComplexVerifyAreaSurfaceVerifier::setContext(EngineContext* context)
{
    EngineLifecycle::setContext(context);
    auto_->setContext(context);
    manual_->setContext(context);
}

// Tells whether any page could come out conclusive. Answers true when the records are unavailable,
// so that a lack of information does not suppress a trial.
bool ComplexVerifyAreaSurfaceVerifier::canSettleSomePage() const
{
    if (engineContext_ == nullptr || !engineContext_->verifyAreaProvider)
        return true;
    const auto records = engineContext_->verifyAreaProvider->getRecords();
    if (!records)
        return true;
    // An automatic page needs four passes among areas that failed on another
    // template page: a page of another surface must exist.
    int firstSurface = 0;
    bool severalSurfaces = false, automaticCandidate = false;
    for (const auto& record : *records) {
        if (!record || record->base == nullptr)
            continue;
        if (record->manual && !record->areas.empty())
            return true;
        // Four is the minimum number of passes in isConclusive; the two must change together.
        if (!record->manual && record->areas.size() >= 4)
            automaticCandidate = true;
        // Zero stands for "none seen yet", so this relies on surface numbers being non-zero.
        if (firstSurface == 0)
            firstSurface = record->base->surfaceNum;
        else if (record->base->surfaceNum != firstSurface)
            severalSurfaces = true;
    }
    return automaticCandidate && severalSurfaces;
}

// Looks the record up once and passes it on, so the choice of strategy and the test use the same
// one. A missing record goes to the automatic path, where verifyFrame withdraws the match.
void ComplexVerifyAreaSurfaceVerifier::VerifySurface(const int surfaceNum, const cv::Mat& image,
                                                     RotatedImage2TempalteSurfaceMatchInfo& info, bool selective)
{
    std::shared_ptr<const TemplateSurfaceVerifyAreaMatchInfo> record;
    if (engineContext_ != nullptr && engineContext_->verifyAreaProvider)
        record = engineContext_->verifyAreaProvider->getMatchInfo(surfaceNum);
    if (record && record->manual)
        manual_->verifyRecord(record.get(), image, info);
    else
        auto_->VerifySurface1(record, image, info, selective);
}

} // namespace marlet
