#pragma once

// Verifiers confirm or withdraw a candidate page match by looking for the
// candidate page's verify areas in the scan through the found transform. The
// composite picks, per template page, the manual verifier (the template's own
// areas: the first one decides) or the automatic one (areas chosen from the
// match history; rejects what usually passing areas contradict; tests more
// areas when the first ones do not single out the page).

#include "EngineContext.h"
#include "page_matcher/matching/PageMatchResult.h"
#include "page_matcher/matching/VerifyAreaInfo.h"

#include <opencv2/core.hpp>

#include <memory>
#include <vector>

namespace marlet {

class SurfaceVerifier
{
public:
    virtual void VerifySurface(const int surfaceNum, const cv::Mat& image,
                               analysis::RotatedImage2TempalteSurfaceMatchInfo& info, bool selective) = 0;

protected:
    ~SurfaceVerifier() = default;
};

class AbstractSurfaceVerifier : public SurfaceVerifier, public EngineLifecycle
{
public:
    // Whether the area is found in the image: the area with a 45-pixel margin
    // is warped out of the image (imagePoints -> templatePoints) and
    // correlated with the template patch (whole or block by block); passes at
    // a score of 0.75.
    bool match_verify_area(const std::vector<cv::Point2f>& imagePoints, const std::vector<cv::Point2f>& templatePoints,
                           const cv::Mat& image, const analysis::VerifyArea* area) const;
    // The score itself.
    static double verifyAreaScore(const std::vector<cv::Point2f>& imagePoints,
                                  const std::vector<cv::Point2f>& templatePoints, const cv::Mat& image,
                                  const analysis::VerifyArea& area);

protected:
    ~AbstractSurfaceVerifier() = default;

    using Record = analysis::TemplateSurfaceVerifyAreaMatchInfo;
    using AreaList = std::vector<const analysis::VerifyArea*>;

    // The frame shared by both verifiers; testAreas runs the verifier's own
    // choice of areas through testOne and reports rejected and conclusive.
    struct Outcome
    {
        std::map<const analysis::VerifyArea*, bool> results;
        int tested = 0;
        int passed = 0;
        bool rejected = false;
        bool conclusive = false;
    };
    template <class Step>
    void verifyFrame(const Record* record, const cv::Mat& image, analysis::RotatedImage2TempalteSurfaceMatchInfo& info,
                     Step step) const;
};

class AutoVerifyAreaSurfaceVerifier final : public AbstractSurfaceVerifier
{
public:
    void VerifySurface(const int surfaceNum, const cv::Mat& image,
                       analysis::RotatedImage2TempalteSurfaceMatchInfo& info, bool selective) override;
    void VerifySurface1(std::shared_ptr<const analysis::TemplateSurfaceVerifyAreaMatchInfo> record,
                        const cv::Mat& image, analysis::RotatedImage2TempalteSurfaceMatchInfo& info, bool selective);

    // The areas to test first (those that told other template pages apart, at
    // most 5 per page), the ones never tested (usually failing on their own
    // page) and the rest.
    void selectAreas(const Record& record, AreaList& primary, AreaList& unreliable, AreaList& secondary) const;
    bool rejectedByHistory(const std::map<const analysis::VerifyArea*, bool>& results, const Record& record) const;
    bool isConclusive(const std::map<const analysis::VerifyArea*, bool>& results, const Record& record) const;
    // Whether the tested areas speak against the page although some passed:
    // more of them failed than passed, or the areas that tell this page from
    // one other template page mostly failed (the scan shows that page, or a
    // page of another card printed on the same form).
    static bool contradictedByAreas(const std::map<const analysis::VerifyArea*, bool>& results);
};

class ManualVerifyAreaSurfaceVerifier final : public AbstractSurfaceVerifier
{
public:
    void VerifySurface(const int surfaceNum, const cv::Mat& image,
                       analysis::RotatedImage2TempalteSurfaceMatchInfo& info, bool selective) override;
    void verifyRecord(const Record* record, const cv::Mat& image, analysis::RotatedImage2TempalteSurfaceMatchInfo& info);
};

class ComplexVerifyAreaSurfaceVerifier final : public SurfaceVerifier, public EngineLifecycle
{
public:
    ComplexVerifyAreaSurfaceVerifier();
    void setContext(EngineContext* context) override;
    void VerifySurface(const int surfaceNum, const cv::Mat& image,
                       analysis::RotatedImage2TempalteSurfaceMatchInfo& info, bool selective) override;

    // Whether a selective verification of some template page can come out
    // conclusive at all: a page with verify areas of its own (the first one
    // decides), or a page with at least four areas and a page of another
    // surface to fail them on (only areas that failed on another template
    // page are tested before the decision, and it needs four passes). With a
    // single template page neither holds.
    bool canSettleSomePage() const;

private:
    std::unique_ptr<AutoVerifyAreaSurfaceVerifier> auto_;
    std::unique_ptr<ManualVerifyAreaSurfaceVerifier> manual_;
};

// The four template reference points (0, 0), (1000, 0), (0, 1000), (1000, 1000).
const std::vector<cv::Point2f>& verifyReferencePoints();

} // namespace marlet
