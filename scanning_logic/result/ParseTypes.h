#pragma once

// Parse requests handed to a page parser and the parse outcome it leaves with
// the surface.

#include "PellmorExport.h"
#include "QLNSurfaceParseResult.h"

#include <QPoint>
#include <QSharedPointer>
#include <QString>
#include <QVector>

#include <memory>

namespace marlet::result {
struct PageResult;
}

namespace pm {

// Fields common to every request. Made by the caller, never changed by a parser.
struct PELLMOR_EXPORT ParseRequest
{
    QString imagePath; // the page image in the batch folder
    int surfaceId = 0;
    int batchNo = 0;
    int batchSheetNo = 0;   // sheet number in the batch
    int batchSurfaceNo = 0; // surface number in the batch
    QString surfaceStem;    // batch folder + separator + surface id: where the own-card engine writes its pages

    virtual ~ParseRequest() = default;
};

// Automatic recognition of a new page.
struct PELLMOR_EXPORT AutoParseRequest : ParseRequest
{
    int surfaceHint = 0;   // predicted template surface, 0 = none
    int directionHint = 0; // predicted orientation code, 0 = none
};

// Re-recognition from point pairs the user placed.
struct PELLMOR_EXPORT MarkerParseRequest : ParseRequest
{
    QVector<QPoint> templatePoints; // on the template page image
    QVector<QPoint> imagePoints;    // the same points on the scanned page
    int surfaceNum = 0;
};

// Re-recognition as a template surface the user chose.
struct PELLMOR_EXPORT SurfaceParseRequest : ParseRequest
{
    int surfaceNum = 0;
};

// What a parser leaves with a surface; never changed once stored.
struct PELLMOR_EXPORT ParseOutcome
{
    int kind = 0; // 0 own card, 1 other layout
    int surfaceId = 0;
    int batchNo = 0;
    int batchSheetNo = 0;
    int batchSurfaceNo = 0;
    int matchedSurface = 0; // template surface number, 0 when none
    int orientation = 0;    // orientation code of the matched page, 0 when not matched
    int blank = 0;          // non-zero: judged blank
    QString imagePath;

    virtual ~ParseOutcome() = default;

    void copyRequest(const ParseRequest &request)
    {
        surfaceId = request.surfaceId;
        batchNo = request.batchNo;
        batchSheetNo = request.batchSheetNo;
        batchSurfaceNo = request.batchSurfaceNo;
        imagePath = request.imagePath;
    }
};

// Outcome of the own-card engine.
struct PELLMOR_EXPORT NorvelParseOutcome : ParseOutcome
{
    NorvelParseOutcome() { kind = 0; }
    QLNSurfaceParseResult surfaceResult;
};

// Outcome of the engine for cards of other layouts. pageResult is present
// after every parser operation.
struct PELLMOR_EXPORT ThirdCardParseOutcome : ParseOutcome
{
    ThirdCardParseOutcome() { kind = 1; }
    std::shared_ptr<const marlet::result::PageResult> pageResult;
};

} // namespace pm
