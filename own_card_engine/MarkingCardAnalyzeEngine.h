#pragma once

// Entry of the own-card recognition engine: one call per scanned surface
// image. Nothing thrown inside the engine reaches the caller; failures come
// back as failure results.

#include "QLNFMarkCardStruct.h"
#include "QLNSurfaceParseResult.h"
#include "QuillonExport.h"

#include <QPoint>
#include <QString>
#include <QVector>

class QUILLON_EXPORT MarkingCardAnalyzeEngine {
public:
    MarkingCardAnalyzeEngine();
    ~MarkingCardAnalyzeEngine();
    MarkingCardAnalyzeEngine& operator=(const MarkingCardAnalyzeEngine&);

    // Finds the surface and its direction; pages are appended to result's.
    void Analyze(const QString& imagePath, const int& sheetNo, const QLNFMarkCardStruct& card,
                 const QString& outDir, const int& reserved, QLNSurfaceParseResult& result);
    // The surface is given by its 1-based position in the card's surfaces.
    bool AnalyzeWithSurface(const QString& imagePath, const int& sheetNo, const QLNFMarkCardStruct& card,
                            const QString& outDir, int surfacePosition, QLNSurfaceParseResult& result);
    // The surface is given by its number and mapped from marker points.
    bool AnalyzeWithSurfaceMarkers(const QString& imagePath, const int& sheetNo, const QLNFMarkCardStruct& card,
                                   const QString& outDir, int surfaceNum, const QVector<QPoint>& templateMarkers,
                                   const QVector<QPoint>& imageMarkers, QLNSurfaceParseResult& result);

    void FillFailtureResult(const QLNFMarkCardStruct& card, const QString& imagePath, QLNSurfaceParseResult& result);

private:
    int GetPageCountPerSurface(const QLNFMarkCardStruct& card);
    void ParseFParseResultListToParseResultList(const QString& imagePath, const QLNFSurfaceParseResult& source,
                                                const QLNFMarkCardStruct& card, QLNSurfaceParseResult& result);
    void setSurfaceFields(const QLNFMarkCardStruct& card, QLNSurfaceParseResult& result);
};
