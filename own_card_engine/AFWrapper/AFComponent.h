#pragma once

// The page reader of the own-card engine: reads one located, cut page into a
// page result. PageReader is the seam the surface driver talks to.

#include "AFWrapper/ImagePageInfo.h"
#include "AFWrapper/OptionMeasure.h"
#include "QLNFMarkCardStruct.h"
#include "QuillonExport.h"

#include <opencv2/core.hpp>

#include <string>
#include <vector>

// Judges mark regions for the page reader (for instance whether a bubble is
// filled). It holds no data; the driver owns it and lends it to the reader.
class QUILLON_EXPORT MarkJudge {
};

class QUILLON_EXPORT PageReader {
public:
    virtual ~PageReader();
    virtual void setMarkJudge(MarkJudge* judge) = 0;
    // Reads every region of the page; true when the page was read. The page
    // result's first image entry always exists afterwards.
    virtual bool AnalyzeMarkCard(ImagePageInfo page, QLNFMarkCardStruct card, std::string imagePath,
                                 std::string pageFolder) = 0;
    virtual void GetPageResult(QLNFOnePageResult& result) = 0;
};

// Kinds of crop a reader records in the page's cut information.
enum BlockType {
    kBlockExamineeGrid = 1,
    kBlockExamineeBarcode = 2,
    kBlockScoreBox = 3,
    kBlockQuestion = 4,
    kBlockQuestionBlock = 5,
    kBlockPaperNumber = 6,
    kBlockAbsent = 7,
    kBlockOption = 8,
    kBlockSubjectCode = 9,
    kBlockScoreGrid = 12,
};

class QUILLON_EXPORT AFComponent : public PageReader {
public:
    AFComponent();
    ~AFComponent() override;

    void setMarkJudge(MarkJudge* judge) override;
    bool AnalyzeMarkCard(ImagePageInfo page, QLNFMarkCardStruct card, std::string imagePath,
                         std::string pageFolder) override;
    void GetPageResult(QLNFOnePageResult& result) override;

    // The region readers; public so that each can be driven on its own.
    bool RecogniseSubjectCode(QLNFOnePageInfo page);
    bool RecogniseExamineeNumber(const QLNFOnePageInfo& page, int markX, int markY);
    bool ComputeNorVelDigitArabicNumber2(const QLNFOnePageInfo& page, std::vector<QLNFOneRowColInfo> rows,
                                         float scaleX, float scaleY, std::string& out);
    bool RecognisePaperNumber(const QLNFOnePageInfo& page, int markX, int markY);
    bool RecogniseAbsent(const QLNFOnePageInfo& page, int markX, int markY);
    bool AnalyzeAndCutBlockImage(const QLNFOnePageInfo& page, int markX, int markY, const ImagePageInfo& images);
    bool AnalyzeAndCutBlockImage_cutBlock(const QLNFOnePageInfo& page, int blockCount, int blockIndex, int markX,
                                          int markY, const ImagePageInfo& images);
    bool AnalyzeAndCutBlockImage_analyzeObjective2(const QLNFOnePageInfo& page, int blockCount, int blockIndex,
                                                   int markX, int markY, const ImagePageInfo& images,
                                                   const std::vector<std::vector<std::vector<cv::Rect>>>& corrected);
    bool AnalyzeAndCutBlockImage_analyzeSubjective(const QLNFOnePageInfo& page, int blockCount, int blockIndex,
                                                   int markX, int markY, const ImagePageInfo& images);
    void ReadAndCutGridScore(const QLNFOneSubjective& area, int markX, int markY, const QLNFOnePageInfo& page,
                             int questionNum, const QLNFOneQuestionBlock& block, QLNFQuestionResult& result);
    bool ReadGridScore(const QLNFOneSubjective& area, std::string& out);

    // Sets the page frame directly (for readers driven without AnalyzeMarkCard).
    void setPage(const cv::Mat& grey, float originX, float originY, float scaleX, float scaleY, int pageNum,
                 const std::string& pageFolder, const cv::Matx33d& gridTransform = cv::Matx33d::eye());
    const QLNFOnePageResult& pageResultRef() const { return pageResult; }

private:
    bool AnalyzePage(const ImagePageInfo& images);
    bool FindPageInfo(QLNFOnePageInfo& pageInfo) const;
    bool FillPageCutInfo(const QLNFOnePageInfo& page, int markX, int markY, const ImagePageInfo& images);

    afw::PageFrame frameFor(int markX, int markY) const;
    // Template region relative to mark 1, mapped and clamped to the page.
    cv::Rect placeRegion(const cv::Rect& templateRect, int markX, int markY) const;
    // The part of a placed rectangle that can be cut from the page; empty
    // when none of it lies on the page.
    cv::Rect cuttable(const cv::Rect& r) const;
    std::string inFolder(const std::string& name) const;
    QLNFBlockInfo blockEntry(int type, int questionBlockNum, int questionNum, const cv::Rect& r,
                             const std::string& name) const;

    MarkJudge* markJudge = nullptr;
    QLNFMarkCardStruct cardStruct;
    std::string pageFolder;
    cv::Mat greyPage;
    cv::Mat binaryPage;
    float originX = 0.0f;
    float originY = 0.0f;
    float scaleX = 0.0f;
    float scaleY = 0.0f;
    int pageNum = 0;
    QLNFOnePageResult pageResult;
    std::vector<int> jpegParams;
    cv::Matx33d gridTransform = cv::Matx33d::eye();
};

// Template locating mark 1 of a page (x, y of its last entry numbered 1;
// 0, 0 when there is none).
QUILLON_EXPORT cv::Point templateMarkOne(const QLNFOnePageInfo& page);
