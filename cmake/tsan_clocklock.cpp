// pthread_mutex_clocklock for ThreadSanitizer builds only (ORVEX_SANITIZE=thread).
//
// libstdc++ 12 implements std::timed_mutex::try_lock_for with pthread_mutex_clocklock (a
// CLOCK_MONOTONIC deadline), which neither g++ 12's nor clang 14's ThreadSanitizer runtime
// intercepts. The sanitizer then never sees those locks taken: it reports every unlock of such a
// mutex as the unlock of an unlocked mutex and every access it guards as a data race. Defined in
// the program, this function takes the place of the C library's and forwards to
// pthread_mutex_timedlock, which the sanitizer does intercept. The lock and its outcome stay the
// same; the deadline becomes the CLOCK_REALTIME instant that lies as far ahead, so only a step
// of the wall clock during the wait could change how long it waits.
#include <errno.h>
#include <pthread.h>
#include <time.h>

#include <limits>

extern "C" int pthread_mutex_clocklock(pthread_mutex_t* mutex, clockid_t clock,
                                       const struct timespec* deadline) noexcept {
  constexpr long kNanos = 1000000000;
  if (clock == CLOCK_REALTIME) return pthread_mutex_timedlock(mutex, deadline);
  if (clock != CLOCK_MONOTONIC || deadline->tv_nsec < 0 || deadline->tv_nsec >= kNanos) {
    return EINVAL;
  }
  timespec monotonic{};
  timespec real{};
  clock_gettime(CLOCK_MONOTONIC, &monotonic);
  clock_gettime(CLOCK_REALTIME, &real);
  // The time left, none once the deadline has passed; a deadline beyond what the wall clock can
  // name waits until the end of its range.
  time_t seconds = deadline->tv_sec - monotonic.tv_sec;
  long nanos = deadline->tv_nsec - monotonic.tv_nsec;
  if (nanos < 0) {
    nanos += kNanos;
    --seconds;
  }
  if (seconds < 0) seconds = nanos = 0;
  const time_t latest = std::numeric_limits<time_t>::max() - 1;
  timespec real_deadline{};
  real_deadline.tv_sec = seconds > latest - real.tv_sec ? latest : real.tv_sec + seconds;
  real_deadline.tv_nsec = real.tv_nsec + nanos;
  if (real_deadline.tv_nsec >= kNanos) {
    real_deadline.tv_nsec -= kNanos;
    ++real_deadline.tv_sec;
  }
  return pthread_mutex_timedlock(mutex, &real_deadline);
}
