# The object store reader's fuzzer (store/store_fuzz.cpp), built like the wire fuzzer
# (WireFuzzer.cmake, which finds clang++ and libFuzzer and must be included first) by a command
# of its own, outside `all`: `cmake --build build --target fuzz_store` gives build/fuzz/store_fuzz.
if(ORVEX_WIRE_FUZZER AND ORVEX_HAVE_LIBFUZZER)
  message(STATUS "clang++ with libFuzzer found: target fuzz_store builds the object store fuzzer")
  set(fuzz_store_sources
      ${PROJECT_SOURCE_DIR}/store/store_fuzz.cpp
      ${PROJECT_SOURCE_DIR}/store/store_codec.cpp
      ${PROJECT_SOURCE_DIR}/store/store_records.cpp
      ${PROJECT_SOURCE_DIR}/store/store_file.cpp
      ${PROJECT_SOURCE_DIR}/store/password_scramble.cpp
      ${PROJECT_SOURCE_DIR}/platform/clock.cpp
      ${PROJECT_SOURCE_DIR}/platform/file.cpp
      ${PROJECT_SOURCE_DIR}/platform/ole_date.cpp
      ${PROJECT_SOURCE_DIR}/platform/status.cpp
      ${PROJECT_SOURCE_DIR}/platform/sync.cpp
      ${PROJECT_SOURCE_DIR}/platform/text.cpp
      ${PROJECT_SOURCE_DIR}/platform/unique_fd.cpp
      ${PROJECT_SOURCE_DIR}/platform/utf.cpp)
  file(GLOB fuzz_store_headers CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/store/*.h
       ${PROJECT_SOURCE_DIR}/automation/wire/encoding.h ${PROJECT_SOURCE_DIR}/platform/*.h)
  set(fuzz_store_program ${CMAKE_BINARY_DIR}/fuzz/store_fuzz)
  add_custom_command(
    OUTPUT ${fuzz_store_program}
    COMMAND ${ORVEX_FUZZ_CXX} -std=c++20 -O1 -g -Wall -Wextra ${ORVEX_FUZZ_FLAGS}
            -I${PROJECT_SOURCE_DIR} ${fuzz_store_sources} -o ${fuzz_store_program}
    DEPENDS ${fuzz_store_sources} ${fuzz_store_headers}
    COMMENT "Building the object store fuzzer with clang and libFuzzer"
    VERBATIM)
  add_custom_target(fuzz_store DEPENDS ${fuzz_store_program})
endif()
