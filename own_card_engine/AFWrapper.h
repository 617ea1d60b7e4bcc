#pragma once

// Runs the analysis of one scanned surface: reads the image, locates and cuts
// the surface into pages, writes a turned scan back upright, and has the page
// reader read every cut page. One driver serves exactly one call.

#include "AFWrapper/AFComponent.h"
#include "QLNFMarkCardStruct.h"
#include "QuillonExport.h"

#include <opencv2/core.hpp>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QUILLON_EXPORT AFWrapper {
public:
    using ReaderFactory = std::function<std::unique_ptr<PageReader>()>;

    AFWrapper(const std::string& imagePath, int sheetNo, const QLNFMarkCardStruct& card, const std::string& outDir);
    ~AFWrapper();
    AFWrapper(const AFWrapper&) = delete;
    AFWrapper& operator=(const AFWrapper&) = delete;

    bool analyze();
    bool analyzeWithSurface(int surfacePosition);
    bool analyzeWithMarkers(int surfaceNum, const std::vector<cv::Point>& templateMarkers,
                            const std::vector<cv::Point>& imageMarkers);
    void getSurfaceResult(QLNFSurfaceParseResult& result) const;
    void addFailedSurface(bool blank);
    void addFailedPages(int count, bool blank);

    // Test seam: the page reader every later driver makes (null restores AFComponent).
    static void setReaderFactory(ReaderFactory factory);

private:
    struct CutPages;
    bool finish(const CutPages& cut, bool folderByPageNumber);

    std::string imagePath;
    QLNFMarkCardStruct card;
    std::string outDir;
    std::unique_ptr<MarkJudge> markJudge;
    std::unique_ptr<PageReader> reader;
    int sheetNo = 0;
    std::vector<QLNFOnePageResult> results;
    int correctedImgWidth = 0;
    int correctedImgHeight = 0;
    cv::Matx33d transform = cv::Matx33d::eye();
    cv::Mat grey;
};
