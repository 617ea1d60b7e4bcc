#pragma once

#include "PellmorExport.h"

#include <QMutex>
#include <QVector>

namespace pm {

// Remembers, for every surface of one batch run, which surface of the card it
// turned out to be and how the image lay, and predicts the next surfaces from
// the repeating order in which cards are scanned. Shared by a batch worker
// (which adds the surfaces) and its parse tasks (which predict and record);
// every operation is serialised by one mutex.
class PELLMOR_EXPORT SurfaceSequenceTracker
{
public:
    // How far back the prediction looks for an anchor.
    static constexpr int MaxAnchors = 20;

    SurfaceSequenceTracker();
    ~SurfaceSequenceTracker();

    SurfaceSequenceTracker(const SurfaceSequenceTracker &) = delete;
    SurfaceSequenceTracker &operator=(const SurfaceSequenceTracker &) = delete;

    void addSheet(int surfaceId);
    // surfaceNum > 0: the number found; -1: flagged without number; 0: none.
    void setResult(int surfaceId, int surfaceNum, int direction);
    // Both outputs are 0 when nothing can be predicted.
    void predict(int surfaceId, int &surfaceNum, int &direction);

private:
    struct Entry
    {
        int surfaceId = 0;
        int surfaceNum = 0;
        int direction = 0;
        int done = 0;
    };

    int indexOf(int surfaceId) const;

    QMutex mutex_;
    QVector<Entry> entries_;
};

} // namespace pm
