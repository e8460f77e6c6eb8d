// Whether the tests run under a sanitizer: GCC says so with a macro, clang
// (before 16) only through __has_feature.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define TOETSRAP_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TOETSRAP_ADDRESS_SANITIZER 1
#endif
#endif

#if defined(__SANITIZE_THREAD__)
#define TOETSRAP_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TOETSRAP_THREAD_SANITIZER 1
#endif
#endif
