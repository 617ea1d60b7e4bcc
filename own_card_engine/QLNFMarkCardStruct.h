/*
 * Holds the card template and the engine's results as two trees of records. The template runs from
 * card to surfaces to pages, then to locate marks and question blocks; the results run from
 * surface to pages, with images, answers and cut geometry below. Members are held by value, so
 * copying a record copies the tree beneath it. Numbers start at zero and matrices at identity.
 */
#pragma once

// Own-card template records and the engine's own page and surface results.
// Plain value types on standard strings and vectors; text is local 8-bit.
// Template positions are template pixels (115 dpi); result positions are
// pixels of the cut page images (200 dpi).

#include <opencv2/core/matx.hpp>

#include <string>
#include <vector>

// The default is an empty rectangle at the origin. toRect passes on the four coordinates and
// leaves whetherCutImg behind.
struct QLNFPosInfo {
    int whetherCutImg = 0;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

struct QLNFOneItemInfo {
    std::string itemName;
    QLNFPosInfo itemPos;
};

struct QLNFOneRowColInfo {
    int oneRowColNum = 0;
    std::vector<QLNFOneItemInfo> oneRowColInput;
};

struct QLNFOneIDInfo {
    QLNFPosInfo idPos;
    std::vector<QLNFOneRowColInfo> idRows;
};

struct QLNFOneLocation {
    // checkCardTemplate wants 1 to 4, each once per page. Mark 1 of the first page and mark 2 of
    // the last become the anchors of the surface code.
    int locationNum = 0;
    QLNFPosInfo locationPos;
};

struct QLNFOneObjective {
    int questionNum = 0;
    QLNFPosInfo objectivePos;
    std::vector<QLNFOneItemInfo> itemInfo;
};

struct QLNFScoreCell {
    std::string number;
    int group = 0;
    float reps = 0.0f;
};

// Position and size are floats here, unlike QLNFPosInfo, so toRect cannot take this record.
struct QLNFScoreGrid {
    float x = 0.0f;
    float y = 0.0f;
    float width = 0.0f;
    float height = 0.0f;
    std::vector<QLNFScoreCell> cells;
    int cellWidth = 0;
    int cellHeight = 0;
    int whetherCutImg = 0;
};

struct QLNFOneSubjective {
    int questionNum = 0;
    QLNFPosInfo subjectivePos;
    QLNFPosInfo subjectiveScorePos;
    int isAdditionalQuestion = 0;
    int needAnalyze = 0;
    QLNFPosInfo additionalQuestionWholeItemPos;
    std::vector<QLNFOneItemInfo> itemInfo;
    QLNFScoreGrid scoreGrid;
    int visibility = 0;
    int markType = 0;
};

struct QLNFOneQuestionBlock {
    int questionBlockNum = 0;
    QLNFPosInfo questionBlockPos;
    std::vector<QLNFOneObjective> objectives;
    std::vector<QLNFOneSubjective> subjectives;
};

struct QLNFOnePageInfo {
    QLNFPosInfo studentNamePos;
    int examinationType = 0;
    QLNFOneIDInfo examineeIDInfo;
    QLNFOneIDInfo examRoomIDInfo;
    QLNFOneIDInfo seatIDInfo;
    std::string barCodeRule;
    QLNFPosInfo barCodePos;
    QLNFPosInfo paperCodePos;
    QLNFPosInfo subjectIDPos;
    QLNFPosInfo absentPos;
    int pageNum = 0;
    std::string locationImageURL;
    std::vector<QLNFOneLocation> locationInfo;
    std::vector<QLNFOneQuestionBlock> questionBlocks;
};

struct QLNFOneSurfaceInfo {
    // Counts from 1. The mark layout uses it minus one as an index and its lowest five bits as the
    // code pattern.
    int surfaceNum = 0;
    std::string sheetType;
    // Width and height must both be above zero; turning a mark layout mirrors positions against
    // them.
    int width = 0;
    int height = 0;
    // Order matters: the first and last entries supply the anchors, so sorting or dropping pages
    // changes the expected marks.
    std::vector<QLNFOnePageInfo> pages;
};

struct QLNFQuestionStep {
    int questionNum = 0;
    std::string stepBlockNum;
};

struct QLNFMarkCardStruct {
    std::string sequenceNumberString;
    std::string markCardVersion;
    int markCardStyleType = 0;
    int markType = 0;
    std::vector<QLNFQuestionStep> questionSteps;
    // Mark layouts are built from this field, not from the surface's sheetType. Text that does not
    // match exactly selects the A4 record.
    std::string sheetType;
    int sheetWidth = 0;
    int sheetHeight = 0;
    std::vector<QLNFOneSurfaceInfo> surfaces;
    std::string paperID;
    std::string subjectID;
};

// ---- results of the engine (standard strings and vectors) ----

struct QLNFImageEntry {
    std::string orgImageURL;
    std::string imageURL;
    int pageNum = 0;
    int isParseSuccess = 0;
    bool isBlankPage = false;
};

struct QLNFQuestionBlockImage {
    std::string imageURL;
    int questionBlockNum = 0;
};

// Working data of the page reader for one question; carried, never converted.
struct QLNFQuestionDetails {
    std::vector<float> fillRatios;
    std::vector<int> chosen;
};

struct QLNFQuestionResult {
    std::string imageURL;
    int isObjective = 0;
    int questionNum = 0;
    std::string recognitionItem;
    std::string score;
    std::string scoreimgURL;
    std::string additionalQuestionRecognitionItem;
    QLNFQuestionDetails details;
};

// Has the fields of QLNFPosInfo but is a separate type, so the compiler rejects assigning template
// pixels to cut-page pixels directly.
struct QLNFRegionPos {
    int whetherCutImg = 0;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

struct QLNFOptionPos {
    int whetherCutImg = 0;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    std::string optionName;
};

struct QLNFBlockInfo {
    int blockType = 0;
    int pageNum = 0;
    int questionBlockNum = 0;
    int questionNum = 0;
    QLNFRegionPos posAtPageImg;
    std::vector<QLNFOptionPos> optionsPos;
    int destWidth = 0;
    int destHeight = 0;
    std::string imgName;
    std::string imgURL;
};

struct QLNFPageCutInfo {
    int pageNum = 0;
    std::string imgName;
    std::string imgURL;
    cv::Matx33d perspectiveTransform = cv::Matx33d::eye();
    cv::Matx33d rotatedOrg2CorrectedColumnPerspectiveTransform = cv::Matx33d::eye();
    // QLNPageCutInfo declares this pair after the resized pair. All four are int, so copy them by
    // name: a copy by position would swap the pairs without a compile error.
    int transformDestWidth = 0;
    int transformDestHeight = 0;
    int orgImgResizedWidth = 0;
    int orgImgResizedHeight = 0;
    QLNFRegionPos pageImgPosAtCol;
    std::vector<QLNFBlockInfo> blockInfos;
};

struct QLNFOnePageResult {
    std::string absent;
    std::string examinationImageURL;
    // Kept as text, so leading zeros survive.
    std::string examinationNum;
    std::vector<QLNFImageEntry> onePageImage;
    std::vector<QLNFQuestionBlockImage> questionBlockImage;
    std::vector<QLNFQuestionResult> recognitionResult;
    std::string seatImageURL;
    std::string seatNum;
    std::string studentNameImageURL;
    std::string norvelID;
    std::string norvelIDImageURL;
    std::string classSubjectCode;
    std::string classSubjectCodeImageURL;
    QLNFPageCutInfo onePageCutInfo;
};

struct QLNFSurfaceParseResult {
    std::vector<QLNFOnePageResult> pages;
    int correctedImgWidth = 0;
    int correctedImgHeight = 0;
    cv::Matx33d rotatedOrg2correctedImagePerspectiveTransform = cv::Matx33d::eye();
};
