#pragma once

// Recognised own-card surfaces as the result handler receives them, made
// without the engine: page `page` of a duplex sheet, the student number on
// page 1, `questions` objective answers. For tests and benchmarks of result
// saving (header only; the caller links the scanning library).

#include "batch/SurfaceData.h"
#include "result/ParseTypes.h"

#include <QSharedPointer>
#include <QString>

namespace tallmark::test {

inline QSharedPointer<pm::SurfaceData> ownCardSurface(int id, int batch, int sheet, int page, const QString &student,
                                                      int questions, const QString &imagePath = QString())
{
    auto request = QSharedPointer<pm::AutoParseRequest>::create();
    request->surfaceId = id;
    request->batchNo = batch;
    request->batchSheetNo = sheet;
    request->batchSurfaceNo = id;
    request->imagePath = imagePath;
    auto outcome = QSharedPointer<pm::NorvelParseOutcome>::create();
    outcome->copyRequest(*request);
    outcome->matchedSurface = page;
    QLNOnePageResult p;
    p.absent = QStringLiteral("0");
    QLNPageImage image;
    image.pageNum = page;
    image.isParseSuccess = 1;
    p.onePageImage << image;
    if (page == 1)
        p.norvelID = student;
    for (int q = 1; q <= questions; ++q)
        p.recognitionResult << QLNQuestionResult{"", 0, page * 100 + q, q % 2 ? "A" : "BC", "", "", ""};
    outcome->surfaceResult.pages << p;
    auto s = QSharedPointer<pm::SurfaceData>::create();
    s->request = request;
    s->outcome = outcome;
    s->localPath = imagePath;
    s->relativePath = QStringLiteral("b%1/%2.jpg").arg(batch).arg(id);
    s->state = pm::SurfaceData::Parsed;
    return s;
}

} // namespace tallmark::test
