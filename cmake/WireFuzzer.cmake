# The wire protocol fuzzer (automation/wire/messages_fuzz.cpp). libFuzzer comes with clang, not
# g++, so the fuzzer is compiled by a command of its own, apart from the main build and outside
# `all`: `cmake --build build --target fuzz_wire` gives build/fuzz/messages_fuzz.
option(ORVEX_WIRE_FUZZER "Add the fuzz_wire target when clang++ with libFuzzer is present" ON)
set(ORVEX_FUZZ_CXX /usr/bin/clang++)
set(ORVEX_FUZZ_FLAGS -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all)
if(ORVEX_WIRE_FUZZER AND EXISTS ${ORVEX_FUZZ_CXX} AND NOT DEFINED ORVEX_HAVE_LIBFUZZER)
  # Whether clang finds the libFuzzer and sanitizer runtimes: link an empty fuzz target.
  set(probe ${CMAKE_BINARY_DIR}/fuzz/probe.cpp)
  file(WRITE ${probe} "#include <cstddef>\n#include <cstdint>\n"
       "extern \"C\" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }\n")
  execute_process(COMMAND ${ORVEX_FUZZ_CXX} ${ORVEX_FUZZ_FLAGS} ${probe} -o ${probe}.out
                  RESULT_VARIABLE probe_result OUTPUT_QUIET ERROR_QUIET)
  if(probe_result EQUAL 0)
    set(ORVEX_HAVE_LIBFUZZER ON CACHE INTERNAL "clang++ links libFuzzer targets")
  else()
    set(ORVEX_HAVE_LIBFUZZER OFF CACHE INTERNAL "clang++ links libFuzzer targets")
  endif()
endif()
if(ORVEX_WIRE_FUZZER AND ORVEX_HAVE_LIBFUZZER)
  message(STATUS "clang++ with libFuzzer found: target fuzz_wire builds the wire protocol fuzzer")
  file(GLOB fuzz_wire_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/automation/wire/*.cpp)
  list(FILTER fuzz_wire_sources EXCLUDE REGEX "_(test|bench|fuzz)\\.cpp$")
  list(APPEND fuzz_wire_sources
       ${PROJECT_SOURCE_DIR}/automation/wire/messages_fuzz.cpp
       ${PROJECT_SOURCE_DIR}/automation/variant.cpp ${PROJECT_SOURCE_DIR}/automation/safearray.cpp
       ${PROJECT_SOURCE_DIR}/automation/bstr.cpp ${PROJECT_SOURCE_DIR}/automation/hresult.cpp
       ${PROJECT_SOURCE_DIR}/platform/utf.cpp)
  file(GLOB fuzz_wire_headers CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/automation/*.h
       ${PROJECT_SOURCE_DIR}/automation/wire/*.h ${PROJECT_SOURCE_DIR}/platform/*.h)
  set(fuzz_wire_program ${CMAKE_BINARY_DIR}/fuzz/messages_fuzz)
  add_custom_command(
    OUTPUT ${fuzz_wire_program}
    COMMAND ${ORVEX_FUZZ_CXX} -std=c++20 -O1 -g -Wall -Wextra ${ORVEX_FUZZ_FLAGS}
            -I${PROJECT_SOURCE_DIR} ${fuzz_wire_sources} -o ${fuzz_wire_program}
    DEPENDS ${fuzz_wire_sources} ${fuzz_wire_headers}
    COMMENT "Building the wire protocol fuzzer with clang and libFuzzer"
    VERBATIM)
  add_custom_target(fuzz_wire DEPENDS ${fuzz_wire_program})
else()
  message(STATUS "clang++ with libFuzzer not found or ORVEX_WIRE_FUZZER off: no fuzz_wire target")
endif()
