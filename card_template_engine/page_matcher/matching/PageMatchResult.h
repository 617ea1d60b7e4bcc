#pragma once

// Records that page matching hands to the parser and the region readers.

#include "schema/SchemaRecords.h"

#include <opencv2/core.hpp>

#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace marlet::analysis {

struct VerifyArea;

// One attempt to match the scan to one template surface in one direction.
struct RotatedImage2TempalteSurfaceMatchInfo
{
    bool matched = false;
    int direction = 0;
    int surfaceNum = 0;
    const schema::SchemaPage* page = nullptr;
    int inlierCount = 0;
    std::vector<cv::DMatch> matches;
    std::vector<char> inlierMask;
    std::shared_ptr<std::vector<cv::KeyPoint>> imageKeypoints;
    std::shared_ptr<std::vector<cv::KeyPoint>> templateKeypoints;
    cv::Mat imageToTemplate; // 3x3 CV_64F, scanned -> template
    cv::Mat templateToImage; // 3x3 CV_64F, template -> scanned
    bool verifyAttempted = false;
    bool conclusive = false;
    int passedCount = 0;
    int testedCount = 0;
    std::map<const VerifyArea*, bool> areaResults;
};

using MatchInfoPtr = std::shared_ptr<RotatedImage2TempalteSurfaceMatchInfo>;

// The result of matching one surface.
struct SpecialTemplateSurfaceMatchResult
{
    bool matched = false;
    int surfaceNum = 0;
    bool conclusive = false;
    MatchInfoPtr match;
    std::vector<MatchInfoPtr> candidates;
};

struct VerifyAreaStatistics
{
    const VerifyArea* area = nullptr;
    int passed = 0;
    int tested = 0;
};

struct RotatedTemplateEntry
{
    int surfaceNum = 0;
    int direction = 0;
    std::map<const VerifyArea*, std::unique_ptr<VerifyAreaStatistics>> areas;
};

// Kept per template surface in the engine context, guarded by its historyMutex.
struct RotatedTemplateHistory
{
    std::map<std::pair<int, int>, RotatedTemplateEntry> entries;
};

// The outcome of page matching for one call.
struct PageMatchResult
{
    bool matched = false;
    int reserved1 = 0;
    int reserved2 = 0;
    int pageIndex = -1;
    std::vector<int> reserved3;
    const schema::SchemaPage* page = nullptr;
    int direction = 0;
    double templateToImage[3][3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
    double imageToTemplate[3][3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
    MatchInfoPtr match;
    std::vector<MatchInfoPtr> candidates;

    // The matrices wrapped as 3x3 CV_64F without a copy.
    cv::Mat templateToImageMat() const { return cv::Mat(3, 3, CV_64F, const_cast<double*>(&templateToImage[0][0])); }
    cv::Mat imageToTemplateMat() const { return cv::Mat(3, 3, CV_64F, const_cast<double*>(&imageToTemplate[0][0])); }
};

// Records an accepted match: matched, direction, page and its index, the
// match and the candidates, and both transforms.
void fillPageMatchResult(const std::vector<MatchInfoPtr>& candidates, PageMatchResult* result,
                         const MatchInfoPtr& match);

} // namespace marlet::analysis
