/*
 * Keeps the surfaces in the order they were added and marks an entry done once its result arrives,
 * which may be out of order. A prediction starts at the place of the asked surface and reads only
 * finished entries behind it. The public operations lock the one mutex, so tasks on several
 * threads can share the list.
 */
#include "batch/SurfaceSequenceTracker.h"

#include <QMutexLocker>

namespace pm {

SurfaceSequenceTracker::SurfaceSequenceTracker() = default;
SurfaceSequenceTracker::~SurfaceSequenceTracker() = default;

// The caller already holds mutex_, which is not recursive, so locking here would deadlock.
int SurfaceSequenceTracker::indexOf(int surfaceId) const
{
    for (int i = 0; i < entries_.size(); ++i) {
        if (entries_[i].surfaceId == surfaceId)
            return i;
    }
    return -1;
}

void SurfaceSequenceTracker::addSheet(int surfaceId)
{
    QMutexLocker lock(&mutex_);
    Entry e;
    e.surfaceId = surfaceId;
    entries_.append(e);
}

void SurfaceSequenceTracker::setResult(int surfaceId, int surfaceNum, int direction)
{
    QMutexLocker lock(&mutex_);
    const int i = indexOf(surfaceId);
    if (i < 0)
        return;
    Entry &e = entries_[i];
    e.surfaceNum = surfaceNum;
    e.direction = direction;
    e.done = 1;
}

void SurfaceSequenceTracker::predict(int surfaceId, int &surfaceNum, int &direction)
{
    QMutexLocker lock(&mutex_);
    surfaceNum = 0;
    direction = 0;
    if (entries_.isEmpty())
        return;

    int p = indexOf(surfaceId);
    if (p < 0)
        p = entries_.size();
    const int lower = p - MaxAnchors > 0 ? p - MaxAnchors : 0;

    // The nearest finished anchor with a real number first; for it, the most
    // recent earlier occurrence of the same number whose successor at the
    // same distance is finished and carries a result.
    for (int d = 1; p - d >= lower; ++d) {
        const Entry &anchor = entries_[p - d];
        if (!anchor.done || anchor.surfaceNum <= 0)
            continue;
        // Starting at p - 2d keeps the successor k + d no later than the anchor. With 1, 2, 1, 2
        // finished and p = 4, the anchor is 2 at index 3, the earlier 2 is at index 1, and index 2
        // predicts 1.
        for (int k = p - d - d; k >= 0; --k) {
            const Entry &earlier = entries_[k];
            const Entry &next = entries_[k + d];
            if (earlier.done && earlier.surfaceNum == anchor.surfaceNum && next.done && next.surfaceNum != 0) {
                surfaceNum = next.surfaceNum;
                direction = next.direction;
                return;
            }
        }
    }
}

} // namespace pm
