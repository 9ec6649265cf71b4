# The active script engines of orvex-script-host. Each is built when its library is found:
# JScript with Duktape (pkg-config module "duktape", Debian duktape-dev), PerlScript with the
# embedded Perl interpreter (perl -MExtUtils::Embed, Debian libperl-dev). A missing library
# leaves its engine out; the host then reports it as not installed.
#
# Sets ORVEX_SCRIPT_ENGINES_MASK (the bits of the built engines: 2 JScript, 4 PerlScript) and
# writes generated/script_engines.h, which says the same to the code.
set(ORVEX_HAVE_JSCRIPT 0)
set(ORVEX_HAVE_PERLSCRIPT 0)
if(PkgConfig_FOUND)
  pkg_check_modules(DUKTAPE IMPORTED_TARGET duktape)
endif()
if(DUKTAPE_FOUND)
  set(ORVEX_HAVE_JSCRIPT 1)
  message(STATUS "Duktape found: scripts of jobs can be JScript")
else()
  message(STATUS "Duktape not found (install duktape-dev): no JScript engine")
endif()

find_program(PERL_EXECUTABLE perl)
if(PERL_EXECUTABLE)
  execute_process(COMMAND ${PERL_EXECUTABLE} -MExtUtils::Embed -e ccopts
                  OUTPUT_VARIABLE perl_ccopts RESULT_VARIABLE perl_cc_result
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  execute_process(COMMAND ${PERL_EXECUTABLE} -MExtUtils::Embed -e ldopts
                  OUTPUT_VARIABLE perl_ldopts RESULT_VARIABLE perl_ld_result
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(perl_cc_result EQUAL 0 AND perl_ld_result EQUAL 0)
    separate_arguments(perl_cflags UNIX_COMMAND "${perl_ccopts}")
    # Perl's headers are included as system headers: what they do is not this project's to warn
    # about.
    set(PERL_EMBED_CFLAGS "")
    foreach(flag IN LISTS perl_cflags)
      if(flag MATCHES "^-I(.*)$")
        list(APPEND PERL_EMBED_CFLAGS -isystem ${CMAKE_MATCH_1})
      else()
        list(APPEND PERL_EMBED_CFLAGS ${flag})
      endif()
    endforeach()
    separate_arguments(PERL_EMBED_LDFLAGS UNIX_COMMAND "${perl_ldopts}")
    # ExtUtils::Embed comes with Perl itself; the headers and the library to link come with
    # libperl-dev.
    set(perl_core_dir "")
    foreach(flag IN LISTS perl_cflags)
      if(flag MATCHES "^-I(.*/CORE)$")
        set(perl_core_dir ${CMAKE_MATCH_1})
      endif()
    endforeach()
    find_library(PERL_EMBED_LIBRARY NAMES perl PATHS ${perl_core_dir} NO_CACHE)
    if(perl_core_dir AND EXISTS ${perl_core_dir}/perl.h AND PERL_EMBED_LIBRARY)
      set(ORVEX_HAVE_PERLSCRIPT 1)
    endif()
  endif()
endif()
if(ORVEX_HAVE_PERLSCRIPT)
  message(STATUS "libperl found: scripts of jobs can be PerlScript")
else()
  message(STATUS "libperl not found (install libperl-dev): no PerlScript engine")
endif()

math(EXPR ORVEX_SCRIPT_ENGINES_MASK "${ORVEX_HAVE_JSCRIPT} * 2 + ${ORVEX_HAVE_PERLSCRIPT} * 4")
configure_file(${CMAKE_CURRENT_LIST_DIR}/script_engines.h.in
               ${CMAKE_BINARY_DIR}/generated/script_engines.h @ONLY)

# The host: the program entry, the automation of scripts, and the engines found.
set(script_host_sources
    ${PROJECT_SOURCE_DIR}/tools/orvex_script_host/main.cpp
    ${PROJECT_SOURCE_DIR}/tools/orvex_script_host/script_automation.cpp)
if(ORVEX_HAVE_JSCRIPT)
  list(APPEND script_host_sources ${PROJECT_SOURCE_DIR}/tools/orvex_script_host/jscript_engine.cpp)
endif()
if(ORVEX_HAVE_PERLSCRIPT)
  list(APPEND script_host_sources ${PROJECT_SOURCE_DIR}/tools/orvex_script_host/perl_engine.cpp)
endif()
add_executable(orvex-script-host ${script_host_sources})
target_include_directories(orvex-script-host PRIVATE ${CMAKE_BINARY_DIR}/generated)
target_link_libraries(orvex-script-host PRIVATE orvex_client orvex_exec)
if(ORVEX_HAVE_JSCRIPT)
  target_link_libraries(orvex-script-host PRIVATE PkgConfig::DUKTAPE)
endif()
if(ORVEX_HAVE_PERLSCRIPT)
  set_source_files_properties(${PROJECT_SOURCE_DIR}/tools/orvex_script_host/perl_engine.cpp
                              PROPERTIES COMPILE_OPTIONS "${PERL_EMBED_CFLAGS}")
  # After the objects on the command line, so that every library is kept.
  target_link_libraries(orvex-script-host PRIVATE ${PERL_EMBED_LDFLAGS})
endif()
