# orvex_module(<folder> [NAME <name>] [TEST_MAIN <file>] [EXCLUDE <subfolders>...]
#              [DEPENDS <targets>...])
#
# Builds the static library orvex_<name> from the folder's sources and, when the folder has
# unit tests (*_test.cpp beside the code they test), the test program <name>_tests registered
# with CTest. <name> defaults to the folder. Files named main.cpp, *_bench.cpp or *_fuzz.cpp are
# programs, not library sources. Subfolders listed under EXCLUDE are modules of their own.
# TEST_MAIN names a file (full path) with the test program's own main() in place of
# GoogleTest's (a module whose tests need an application object, say); inside the folder it is
# not a library source.
function(orvex_module folder)
  cmake_parse_arguments(ARG "" "NAME;TEST_MAIN" "EXCLUDE;DEPENDS" ${ARGN})
  if(NOT ARG_NAME)
    set(ARG_NAME ${folder})
  endif()
  file(GLOB_RECURSE all_sources CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cpp)
  foreach(sub IN LISTS ARG_EXCLUDE)
    list(FILTER all_sources EXCLUDE REGEX "^${CMAKE_CURRENT_SOURCE_DIR}/${sub}/")
  endforeach()
  set(lib_sources "")
  set(test_sources "")
  foreach(src IN LISTS all_sources)
    get_filename_component(name ${src} NAME)
    if(name MATCHES "_test\\.cpp$")
      list(APPEND test_sources ${src})
    elseif(src STREQUAL "${ARG_TEST_MAIN}")
      # the test program's main, added to it below
    elseif(NOT name STREQUAL "main.cpp" AND NOT name MATCHES "_bench\\.cpp$"
           AND NOT name MATCHES "_fuzz\\.cpp$")
      list(APPEND lib_sources ${src})
    endif()
  endforeach()
  set(lib orvex_${ARG_NAME})
  if(lib_sources)
    add_library(${lib} STATIC ${lib_sources})
    target_include_directories(${lib} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${lib} PUBLIC Threads::Threads ${ARG_DEPENDS})
  else()
    add_library(${lib} INTERFACE)
    target_include_directories(${lib} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${lib} INTERFACE Threads::Threads ${ARG_DEPENDS})
  endif()
  if(test_sources)
    add_executable(${ARG_NAME}_tests ${test_sources} ${ARG_TEST_MAIN})
    if(ARG_TEST_MAIN)
      target_link_libraries(${ARG_NAME}_tests PRIVATE ${lib} orvex_testing GTest::gmock GTest::gtest)
    else()
      target_link_libraries(${ARG_NAME}_tests PRIVATE ${lib} orvex_testing GTest::gmock GTest::gtest_main)
    endif()
    gtest_discover_tests(${ARG_NAME}_tests DISCOVERY_TIMEOUT 60
                         PROPERTIES LABELS unit ENVIRONMENT
                         "ORVEX_TEST_BIN_DIR=${CMAKE_BINARY_DIR};ORVEX_EVENTLOG_FILE=${CMAKE_BINARY_DIR}/test-events.log")
  endif()
endfunction()
