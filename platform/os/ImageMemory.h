#pragma once

// Memory policy of a process that handles page images. A scanned A4 page at
// 300 dpi is 8.7 MB per grey copy, and reading one page makes and frees a few
// dozen such buffers. With glibc's defaults the freed memory goes back to the
// system once enough of it gathers at the top of the heap, so the next page
// touches every buffer page afresh and pays a page fault per 4 KiB; on
// virtual machines that can cost more than the image work itself.
//
// keepFreedImageMemory keeps freed memory in the heap for the next page: large
// blocks come from the heap instead of separate mappings, and the heap is no
// longer trimmed while less than 1 GiB of it is free. The process's memory
// then stays at its peak instead of shrinking between pages. A program that
// reads pages calls it once at start, before it starts threads. It returns
// false where the C library offers no such setting (the defaults then stay).

#include "PlatformOsExport.h"

namespace platform {

PLATFORM_OS_EXPORT bool keepFreedImageMemory();

} // namespace platform
