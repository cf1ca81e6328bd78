#pragma once

// Which sanitizer this test program was built with. The slowest cases (large photos, long
// clips, accuracy sweeps) run in the plain suite only; the sanitizer suites keep the cases
// that exercise memory and threads, so the three suites fit the time CI gives them.
namespace testing_build {

#if defined(__SANITIZE_THREAD__)
inline constexpr bool kThreadSanitizer = true;
#else
inline constexpr bool kThreadSanitizer = false;
#endif

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSanitizer = true;
#else
inline constexpr bool kAddressSanitizer = false;
#endif

inline constexpr bool kSanitized = kThreadSanitizer || kAddressSanitizer;

}  // namespace testing_build

// Skips the calling test in the sanitizer builds; the plain suite runs it.
#define GIZLOVA_PLAIN_SUITE_ONLY(why)                                                          \
    do {                                                                                       \
        if (::testing_build::kSanitized) GTEST_SKIP() << (why) << "; the plain suite runs it"; \
    } while (0)
