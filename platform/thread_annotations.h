// Clang's thread-safety annotations, so that the compiler checks what the comments used to
// promise: a field GUARDED_BY(lock_) is read and written only with lock_ held, a function that
// REQUIRES(lock_) is called only with it held, one that EXCLUDES(lock_) never with it held.
//
// The analysis runs in clang builds with -Wthread-safety (the option ORVEX_THREAD_SAFETY, on by
// default with clang; see CMakeLists.txt). With g++ the macros expand to nothing. It sees only
// locks of the annotated types of platform/mutex.h, never std::mutex or std::lock_guard.
#pragma once

#if defined(__clang__)
#define ORVEX_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define ORVEX_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) ORVEX_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY ORVEX_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) ORVEX_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) ORVEX_THREAD_ANNOTATION(pt_guarded_by(x))
#define ACQUIRED_BEFORE(...) ORVEX_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) ORVEX_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define REQUIRES(...) ORVEX_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) ORVEX_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define ACQUIRE_SHARED(...) ORVEX_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define RELEASE(...) ORVEX_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define RELEASE_SHARED(...) ORVEX_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) ORVEX_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define EXCLUDES(...) ORVEX_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ASSERT_CAPABILITY(x) ORVEX_THREAD_ANNOTATION(assert_capability(x))
#define RETURN_CAPABILITY(x) ORVEX_THREAD_ANNOTATION(lock_returned(x))
// For the rare function whose locking the analysis cannot follow; say why beside it.
#define NO_THREAD_SAFETY_ANALYSIS ORVEX_THREAD_ANNOTATION(no_thread_safety_analysis)
