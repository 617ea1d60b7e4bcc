#pragma once

// Test stand-in for page matching: hands the engine a known homography and
// direction for each scanned image it was told about (keyed by the image's
// pixel buffer), and answers the blank-page test from the image's contrast.

#include "EngineContext.h"
#include "ParseEngine.h"
#include "page_matcher/matching/SurfaceMatcher.h"

#include "cards/SyntheticCard.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace marlet::test {

struct KnownMatch
{
    int surfaceNum = 1;
    cv::Matx33d templateToImage = cv::Matx33d::eye();
    int direction = 1;
    std::function<void()> raise; // thrown from the matcher when set
};

class KnownTransformMatching : public MatchingGraphFactory
{
public:
    void add(const cv::Mat& image, KnownMatch truth);
    std::unique_ptr<MatchingGraph> build(EngineContext* engine, ParserContext* parser) const override;

    // What the matcher found for an image, or null.
    bool lookup(const cv::Mat& image, KnownMatch* out) const;

private:
    mutable std::mutex mutex_;
    std::map<const uchar*, KnownMatch> truths_;
};

// Installs the stand-in on an engine and returns it.
std::shared_ptr<KnownTransformMatching> installKnownMatching(ParseEngine& engine);

// A template page for a synthetic layout: size, dpi, surface number and one
// element per region (id from 1, in order).
struct RegionSpec
{
    int type;
    cv::Rect2f rect;
    std::string name;
};

schema::SchemaPage makeSchemaPage(const tallmark::test::CardLayout& layout, int surfaceNum, int index,
                                  const std::vector<RegionSpec>& regions);

} // namespace marlet::test
