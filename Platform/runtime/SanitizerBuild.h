// Which sanitizer, if any, this translation unit is built with, for the few places that must differ under
// one: code the sanitizer cannot run (functions cloned per processor, whose selector runs before the
// sanitizer's runtime is ready) and the safety-net bounds of tests (programs run several times slower).
// Threading: compile-time constants only. Lifetime: none.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define VUR_ADDRESS_SANITIZER 1
#endif
#if defined(__SANITIZE_THREAD__)
#define VUR_THREAD_SANITIZER 1
#endif
#if defined(__has_feature)
#if __has_feature(address_sanitizer) && !defined(VUR_ADDRESS_SANITIZER)
#define VUR_ADDRESS_SANITIZER 1
#endif
#if __has_feature(thread_sanitizer) && !defined(VUR_THREAD_SANITIZER)
#define VUR_THREAD_SANITIZER 1
#endif
#endif

namespace rt {

#if defined(VUR_THREAD_SANITIZER)
inline constexpr bool kThreadSanitizer = true;
#else
inline constexpr bool kThreadSanitizer = false;
#endif

// How much longer a real-time safety net waits in this build: the thread sanitizer slows a program (and
// the child processes a test starts) five to fifteen times.
inline constexpr int kRealTimeoutScale = kThreadSanitizer ? 5 : 1;

}  // namespace rt
