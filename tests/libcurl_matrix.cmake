# The end-to-end suite again on each libcurl release users upgrade to,
# loaded through LD_LIBRARY_PATH: tests/with_libcurl has the script that
# VESSEL_LIBCURL_BUILD names (libcurl-build VERSION PREFIX, which prints
# PREFIX/lib) build each release into this build tree. That script is no
# part of the project, so the setting opts in; with it empty the tests skip
# and say why. It is taken from the environment at the first configure, or
# from ctest's own environment while the cache holds none.
set(VESSEL_LIBCURL_BUILD "$ENV{VESSEL_LIBCURL_BUILD}" CACHE FILEPATH
    "Script that builds a libcurl release for the libcurl matrix tests (empty: they skip)")
set(vessel_libcurl_releases 8.21.0 8.14.1 8.5.0)
# The slow cases wait for the real time limits; the newest release alone
# repeats them. They take over a minute (side by side, as in the debug
# build), so that release is built first and they start as early as they
# can (CTest starts costlier tests first).
set(vessel_libcurl_slow 8.21.0)

set(with_libcurl_env)
if(VESSEL_LIBCURL_BUILD)
  set(with_libcurl_env VESSEL_LIBCURL_BUILD=${VESSEL_LIBCURL_BUILD})
elseif(NOT DEFINED ENV{VESSEL_LIBCURL_BUILD})
  message(STATUS "VESSEL_LIBCURL_BUILD is not set: the libcurl matrix tests skip")
endif()

foreach(version IN LISTS vessel_libcurl_releases)
  set(with_libcurl ${CMAKE_CURRENT_SOURCE_DIR}/with_libcurl ${version}
      ${CMAKE_CURRENT_BINARY_DIR}/libcurl-${version})
  # Each release is built once, before the suites that load it start, and
  # one at a time: a build keeps every core busy and may install packages.
  add_test(NAME libcurl-${version} COMMAND ${with_libcurl})
  set_tests_properties(libcurl-${version} PROPERTIES
    FIXTURES_SETUP libcurl-${version} RESOURCE_LOCK libcurl-build
    SKIP_RETURN_CODE 77 TIMEOUT 1800 LABELS libcurl)
  if(with_libcurl_env)
    set_tests_properties(libcurl-${version} PROPERTIES ENVIRONMENT "${with_libcurl_env}")
  endif()

  set(suites e2e-libcurl-${version})
  vessel_pytest(e2e-libcurl-${version} PROGRAMS ENVIRONMENT ${with_libcurl_env}
    LABELS libcurl LAUNCHER ${with_libcurl} ARGS ${e2e_args})
  if(TARGET fail_allocation)
    list(APPEND suites e2e-out-of-memory-libcurl-${version})
    vessel_pytest(e2e-out-of-memory-libcurl-${version} PROGRAMS
      ENVIRONMENT ${with_libcurl_env} LABELS libcurl LAUNCHER ${with_libcurl}
      ARGS ${e2e_out_of_memory_args})
  endif()

  # The programs and their unit tests built again, on this release's own
  # headers (its CMake package), and the suite on those programs.
  set(built_on ${CMAKE_CURRENT_BINARY_DIR}/built-on-libcurl-${version})
  add_test(NAME build-on-libcurl-${version}
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/build_on_libcurl ${version}
            ${CMAKE_CURRENT_BINARY_DIR}/libcurl-${version} ${built_on})
  set_tests_properties(build-on-libcurl-${version} PROPERTIES
    FIXTURES_REQUIRED libcurl-${version} FIXTURES_SETUP built-on-libcurl-${version}
    RESOURCE_LOCK libcurl-build SKIP_RETURN_CODE 77 TIMEOUT 1800 LABELS libcurl)
  if(with_libcurl_env)
    set_tests_properties(build-on-libcurl-${version} PROPERTIES
      ENVIRONMENT "${with_libcurl_env}")
  endif()
  vessel_pytest(e2e-built-on-libcurl-${version}
    ENVIRONMENT VESSELSTAT=${built_on}/vesselstat/vesselstat
                VESSELCLOCK=${built_on}/vesselclock/vesselclock ${with_libcurl_env}
    LABELS libcurl LAUNCHER ${with_libcurl} ARGS ${e2e_args})
  set_tests_properties(e2e-built-on-libcurl-${version} PROPERTIES
    FIXTURES_REQUIRED built-on-libcurl-${version} SKIP_RETURN_CODE 77)
  if(version IN_LIST vessel_libcurl_slow)
    list(APPEND suites e2e-slow-libcurl-${version})
    vessel_pytest(e2e-slow-libcurl-${version} PROGRAMS ENVIRONMENT ${with_libcurl_env}
      LABELS libcurl LAUNCHER ${with_libcurl} ARGS ${e2e_slow_args})
    set_tests_properties(libcurl-${version} e2e-slow-libcurl-${version}
      PROPERTIES COST 300)
  endif()
  set_tests_properties(${suites} PROPERTIES
    FIXTURES_REQUIRED libcurl-${version} SKIP_RETURN_CODE 77)
endforeach()
