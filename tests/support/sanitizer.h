// Whether this test binary runs under a sanitizer: their shadow memory does not
// fit under an address-space limit, so the tests that set one skip there.
#pragma once

namespace testsupport {

// g++ names its sanitizers with __SANITIZE_*__ macros, clang through __has_feature.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kUnderSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kUnderSanitizer = true;
#else
inline constexpr bool kUnderSanitizer = false;
#endif
#else
inline constexpr bool kUnderSanitizer = false;
#endif

// The undefined-behaviour checker probes memory through a pipe of its own when
// it checks a dynamic type, so it needs descriptors to spare (the build tells
// the tests that it is on).
#if defined(VIREO_UNDER_UBSAN)
inline constexpr bool kUnderUBSan = true;
#else
inline constexpr bool kUnderUBSan = false;
#endif

}  // namespace testsupport
