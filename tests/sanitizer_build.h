// Whether the tests run in a sanitizer build.
#pragma once

// True in the address and thread sanitizer builds, which run the largest
// models too slowly: tests leave those to the optimised build.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool SANITIZER_BUILD = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool SANITIZER_BUILD = true;
#else
inline constexpr bool SANITIZER_BUILD = false;
#endif
#else
inline constexpr bool SANITIZER_BUILD = false;
#endif

// True in the thread sanitizer build, which runs only the threaded tests.
#if defined(__SANITIZE_THREAD__)
inline constexpr bool THREAD_SANITIZER_BUILD = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
inline constexpr bool THREAD_SANITIZER_BUILD = true;
#else
inline constexpr bool THREAD_SANITIZER_BUILD = false;
#endif
#else
inline constexpr bool THREAD_SANITIZER_BUILD = false;
#endif
