#include "os/ImageMemory.h"

#include "Sanitizers.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include <sys/resource.h>

namespace {

long pageFaults()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
}

// Makes a buffer the size of a few A4 scans, writes every page of it and
// frees it, as reading one page does with its work images.
void useAndFree(std::size_t size)
{
    auto* buffer = static_cast<volatile char*>(std::malloc(size));
    ASSERT_NE(buffer, nullptr);
    for (std::size_t i = 0; i < size; i += 4096)
        buffer[i] = 1;
    std::free(const_cast<char*>(buffer));
}

TEST(ImageMemory, FreedBuffersAreReusedWithoutFreshPageFaults)
{
    if (tallmark::test::kSanitizedBuild)
        GTEST_SKIP() << "the sanitizers put their own allocator in place of the C library's, whose settings this "
                        "test measures";
    ASSERT_TRUE(platform::keepFreedImageMemory());
    constexpr std::size_t kSize = 48u << 20; // 12288 pages of 4 KiB
    useAndFree(kSize);
    const long before = pageFaults();
    useAndFree(kSize);
    useAndFree(kSize);
    // With the C library's defaults a block this large is a mapping of its
    // own, made and unmapped each time: every page faults again.
    EXPECT_LT(pageFaults() - before, 200);
}

} // namespace
