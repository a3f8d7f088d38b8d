#pragma once
// Which sanitizer a translation unit is built with, the same way for both compilers: clang
// answers __has_feature, gcc defines __SANITIZE_*__. HUSH_TSAN: ThreadSanitizer;
// HUSH_SANITIZED: ThreadSanitizer or AddressSanitizer.

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define HUSH_TSAN 1
#endif
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define HUSH_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_THREAD__) && !defined(HUSH_TSAN)
#define HUSH_TSAN 1
#endif
#if (defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)) && !defined(HUSH_SANITIZED)
#define HUSH_SANITIZED 1
#endif
