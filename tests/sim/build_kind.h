// Whether this test build measures time faithfully: sanitizer builds run several times slower and
// with uneven pauses, so their tests check outcomes only, never rates or tight durations.
#pragma once

namespace testing_support {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kTimingIsFaithful = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kTimingIsFaithful = false;
#else
inline constexpr bool kTimingIsFaithful = true;
#endif
#else
inline constexpr bool kTimingIsFaithful = true;
#endif

}  // namespace testing_support
