/*
 * Carries much the same tree of surface, pages, images and answers as the engine's own result
 * records, with QString text. The two sets of types are unrelated to the compiler and differ in
 * some fields, so filling this one takes a field-by-field copy. Engine text is local 8-bit while
 * QString holds UTF-16, so it has to be decoded with the local code page on the way.
 */
#pragma once

// Results handed back to the scanning library, on Qt types. The field names are
// the keys of the result JSON that the scanning library writes from them.

#include <opencv2/core/matx.hpp>

#include <QString>
#include <QVector>

#include <vector>

struct QLNPageImage {
    QString orgImageURL;
    QString imageURL;
    int pageNum = 0;
    int isParseSuccess = 0;
    bool isBlankPage = false;
    // QLNFImageEntry has no such field, so copying that record leaves this empty.
    QString pageCutInfoJson;
};

struct QLNQuestionBlockImage {
    QString imageURL;
    int questionBlockNum = 0;
};

// QLNFQuestionResult also carries details, which have no place here.
struct QLNQuestionResult {
    QString imageURL;
    int isObjective = 0;
    int questionNum = 0;
    QString recognitionItem;
    QString score;
    QString scoreimgURL;
    QString additionalQuestionRecognitionItem;
};

struct QLNRegionPos {
    int whetherCutImg = 0;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

struct QLNOptionPos {
    int whetherCutImg = 0;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    QString optionName;
};

struct QLNBlockInfo {
    int blockType = 0;
    int pageNum = 0;
    int questionBlockNum = 0;
    int questionNum = 0;
    QLNRegionPos posAtPageImg;
    // A std::vector copies its elements at once, whereas the QVector lists in these records share
    // their data until one copy is changed.
    std::vector<QLNOptionPos> optionsPos;
    int destWidth = 0;
    int destHeight = 0;
    QString imgName;
    QString imgURL;
};

// Note: the resized-source size comes before the warp-output size here, the
// other way round from the engine's own record.
struct QLNPageCutInfo {
    int pageNum = 0;
    QString imgName;
    QString imgURL;
    cv::Matx33d perspectiveTransform = cv::Matx33d::eye();
    cv::Matx33d rotatedOrg2CorrectedColumnPerspectiveTransform = cv::Matx33d::eye();
    int orgImgResizedWidth = 0;
    int orgImgResizedHeight = 0;
    int transformDestWidth = 0;
    int transformDestHeight = 0;
    QLNRegionPos pageImgPosAtCol;
    std::vector<QLNBlockInfo> blockInfos;
};

struct QLNOnePageResult {
    QString absent;
    QString examinationImageURL;
    QString examinationNum;
    QVector<QLNPageImage> onePageImage;
    QVector<QLNQuestionBlockImage> questionBlockImage;
    QVector<QLNQuestionResult> recognitionResult;
    QString seatImageURL;
    QString seatNum;
    QString studentNameImageURL;
    QString norvelID;
    QString norvelIDImageURL;
    QString classSubjectCodeInfoCode;
    QString classSubjectCodeImageURL;
    // Has no counterpart in QLNFOnePageResult, so it stays 0 unless set separately.
    int parseResultType = 0;
    QString classSubjectCode;
    QLNPageCutInfo onePageCutInfo;
};

struct QLNSurfaceParseResult {
    // This number, isBlankSurface and imagePath are not in QLNFSurfaceParseResult and must come
    // from elsewhere.
    int surfaceNum = 0;
    bool isBlankSurface = false;
    QVector<QLNOnePageResult> pages;
    QString imagePath;
    int correctedImgWidth = 0;
    int correctedImgHeight = 0;
    cv::Matx33d rotatedOrg2correctedImagePerspectiveTransform = cv::Matx33d::eye();
};
