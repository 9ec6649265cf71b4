# ORVEX_SANITIZE: the sanitizers the whole tree is built with, for scripts/sanitize.sh. Empty (the
# default) for the normal build; "address;undefined" for AddressSanitizer with
# UndefinedBehaviorSanitizer; "thread" for ThreadSanitizer. Must be included before any target is
# defined. Sanitizer trees are built with -O1 whatever the build type: fast enough to run the
# whole suite, with stack traces that still name every frame.
set(ORVEX_SANITIZE "" CACHE STRING
    "Sanitizers to build with: address;undefined, or thread; empty for none")
if(ORVEX_SANITIZE)
  list(JOIN ORVEX_SANITIZE "," sanitizers)
  message(STATUS "Sanitizer build: -fsanitize=${sanitizers}")
  # The first undefined behaviour ends the process, as an address error does.
  add_compile_options(-fsanitize=${sanitizers} -fno-sanitize-recover=all
                      -fno-omit-frame-pointer -O1 -g)
  add_link_options(-fsanitize=${sanitizers})
  # The runtimes intercept crypt(3) but find the real functions only in libraries loaded at start;
  # libcrypt comes in later, with PAM's pam_unix, and the intercepted call then jumps to address
  # 0. So every sanitized program loads libcrypt from the start.
  add_link_options(-Wl,--push-state,--no-as-needed -lcrypt -Wl,--pop-state)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # The instrumentation hides from g++'s flow analysis that the standard library's own
    # variant, optional and regex internals are initialised, and it then warns about them ("may
    # be used uninitialized"). The normal build keeps the warning as an error.
    add_compile_options(-Wno-maybe-uninitialized)
  endif()
  if("thread" IN_LIST ORVEX_SANITIZE)
    # Every program gets the clocklock shim; tsan_clocklock.cpp says why.
    add_library(orvex_tsan_clocklock OBJECT ${CMAKE_CURRENT_LIST_DIR}/tsan_clocklock.cpp)
    link_libraries(orvex_tsan_clocklock)
  endif()
endif()
