// Whether the tests run in the sanitizer build.
#pragma once

// True in the sanitizer build, which runs the largest models too slowly:
// tests leave those to the optimised build.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool SANITIZER_BUILD = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool SANITIZER_BUILD = true;
#else
inline constexpr bool SANITIZER_BUILD = false;
#endif
#else
inline constexpr bool SANITIZER_BUILD = false;
#endif
