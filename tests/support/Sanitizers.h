#pragma once

// Which sanitizer this code is compiled with: gcc says so with __SANITIZE_ADDRESS__ and
// __SANITIZE_THREAD__, clang only through __has_feature.
#if defined(__SANITIZE_ADDRESS__)
 #define QV_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
 #if __has_feature(address_sanitizer)
  #define QV_ADDRESS_SANITIZER 1
 #endif
#endif

#if defined(__SANITIZE_THREAD__)
 #define QV_THREAD_SANITIZER 1
#elif defined(__has_feature)
 #if __has_feature(thread_sanitizer)
  #define QV_THREAD_SANITIZER 1
 #endif
#endif

#ifndef QV_ADDRESS_SANITIZER
 #define QV_ADDRESS_SANITIZER 0
#endif
#ifndef QV_THREAD_SANITIZER
 #define QV_THREAD_SANITIZER 0
#endif
