#pragma once
// Whether this program is built with ThreadSanitizer, for the few tests that
// must size their work to its slowdown or step around what it cannot follow.

namespace testutil {

#if defined(__SANITIZE_THREAD__)
inline constexpr bool kUnderThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
inline constexpr bool kUnderThreadSanitizer = true;
#else
inline constexpr bool kUnderThreadSanitizer = false;
#endif
#else
inline constexpr bool kUnderThreadSanitizer = false;
#endif

} // namespace testutil
