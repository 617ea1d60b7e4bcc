#pragma once

// Whether the tests were built with AddressSanitizer (scripts/test
// --sanitize builds the whole tree so, test programs and the programs they
// start alike).

namespace tallmark::test {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kSanitizedBuild = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kSanitizedBuild = true;
#else
inline constexpr bool kSanitizedBuild = false;
#endif
#else
inline constexpr bool kSanitizedBuild = false;
#endif

} // namespace tallmark::test

// A test that needs a program to die of a crash signal (SIGSEGV, SIGABRT,
// SIGFPE, SIGBUS) and its own handler to take it: under the sanitizers they
// take these signals themselves, report and exit, so such a test is skipped
// there, saying why.
#define TALLMARK_SKIP_CRASH_TEST_WHEN_SANITIZED()                                                                 \
    do {                                                                                                           \
        if (tallmark::test::kSanitizedBuild)                                                                       \
            GTEST_SKIP() << "the sanitizers take the crash signals themselves: crash handling is tested in the "    \
                            "ordinary build";                                                                      \
    } while (false)
