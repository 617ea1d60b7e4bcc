#include "ImageMemory.h"

#if __has_include(<malloc.h>)
#include <malloc.h>
#endif

namespace platform {

bool keepFreedImageMemory()
{
#if defined(__GLIBC__) && defined(M_MMAP_THRESHOLD) && defined(M_TRIM_THRESHOLD)
    // Setting either value also turns off glibc's own adjustment of both.
    const bool mmapSet = mallopt(M_MMAP_THRESHOLD, 512 * 1024 * 1024) == 1;
    const bool trimSet = mallopt(M_TRIM_THRESHOLD, 1024 * 1024 * 1024) == 1;
    return mmapSet && trimSet;
#else
    return false;
#endif
}

} // namespace platform
