# The mail reply decoder's fuzzer (alert/smtp_reply_fuzz.cpp), built like the wire fuzzer
# (WireFuzzer.cmake, which finds clang++ and libFuzzer and must be included first) by a command
# of its own, outside `all`: `cmake --build build --target fuzz_smtp_reply` gives
# build/fuzz/smtp_reply_fuzz.
if(ORVEX_WIRE_FUZZER AND ORVEX_HAVE_LIBFUZZER)
  message(STATUS "clang++ with libFuzzer found: target fuzz_smtp_reply builds the mail reply fuzzer")
  set(fuzz_smtp_reply_sources
      ${PROJECT_SOURCE_DIR}/alert/smtp_reply_fuzz.cpp
      ${PROJECT_SOURCE_DIR}/alert/smtp_reply.cpp
      ${PROJECT_SOURCE_DIR}/platform/tcp_socket.cpp
      ${PROJECT_SOURCE_DIR}/platform/net_address.cpp
      ${PROJECT_SOURCE_DIR}/platform/status.cpp
      ${PROJECT_SOURCE_DIR}/platform/unique_fd.cpp)
  file(GLOB fuzz_smtp_reply_headers CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/alert/*.h
       ${PROJECT_SOURCE_DIR}/platform/*.h)
  set(fuzz_smtp_reply_program ${CMAKE_BINARY_DIR}/fuzz/smtp_reply_fuzz)
  add_custom_command(
    OUTPUT ${fuzz_smtp_reply_program}
    COMMAND ${ORVEX_FUZZ_CXX} -std=c++20 -O1 -g -Wall -Wextra ${ORVEX_FUZZ_FLAGS}
            -I${PROJECT_SOURCE_DIR} ${fuzz_smtp_reply_sources} -o ${fuzz_smtp_reply_program}
    DEPENDS ${fuzz_smtp_reply_sources} ${fuzz_smtp_reply_headers}
    COMMENT "Building the mail reply fuzzer with clang and libFuzzer"
    VERBATIM)
  add_custom_target(fuzz_smtp_reply DEPENDS ${fuzz_smtp_reply_program})
endif()
