# GoogleTest for the Windows tests, compiled with the cross toolchain from Debian's sources
# (package googletest), and tamboril_add_wine_gtest, which builds a test program and has CTest
# run it under Wine in the build's prefix.
#
# Needs TAMBORIL_WINE_RUN and TAMBORIL_WINEPREFIX (platform/win32/CMakeLists.txt).
include_guard(GLOBAL)

set(TAMBORIL_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest's sources, built for Windows")
if(NOT EXISTS ${TAMBORIL_GTEST_SOURCE_DIR}/googletest/src/gtest-all.cc)
  message(FATAL_ERROR "GoogleTest's sources are not in ${TAMBORIL_GTEST_SOURCE_DIR} "
                      "(Debian package googletest; scripts/setup.sh --win32)")
endif()

# Our own two targets rather than GoogleTest's CMake project: no install rules of its own in the
# release files, and its flags are ours.
set(_gtest ${TAMBORIL_GTEST_SOURCE_DIR}/googletest)
set(_gmock ${TAMBORIL_GTEST_SOURCE_DIR}/googlemock)
add_library(tamboril_wine_gtest STATIC ${_gtest}/src/gtest-all.cc ${_gmock}/src/gmock-all.cc)
target_include_directories(tamboril_wine_gtest SYSTEM PUBLIC ${_gtest}/include ${_gmock}/include)
target_include_directories(tamboril_wine_gtest PRIVATE ${_gtest} ${_gmock})
add_library(tamboril_wine_gtest_main STATIC ${_gmock}/src/gmock_main.cc)
target_link_libraries(tamboril_wine_gtest_main PUBLIC tamboril_wine_gtest)

# tamboril_add_wine_gtest(NAME name SOURCES src... [LIBRARIES lib...] [SUITES suite...]
#                         [LOCKS lock...] [TIMEOUT seconds] [ARGS arg...] [ENVIRONMENT var=value...]
#                         [OWN_MAIN] [NO_TEST])
# Builds tamboril-<name>test.exe (linked with gtest and gmock, and with their main unless
# OWN_MAIN) and registers the CTest test win32.<name>, or with SUITES one test per suite, each
# running only that suite: win32.<name>.<Suite>, or win32.<test> for an entry test=Suite.
# NO_TEST builds the program for a driver script and registers nothing. Every test takes the
# lock wineprefix (all share the build's prefix) and any of LOCKS (udp10002 for a test that
# binds that port). A failure is the program's exit code, a failed test in its output, or a
# filter that selected no test.
function(tamboril_add_wine_gtest)
  cmake_parse_arguments(PARSE_ARGV 0 arg "OWN_MAIN;NO_TEST" "NAME;TIMEOUT"
                        "SOURCES;LIBRARIES;SUITES;LOCKS;ARGS;ENVIRONMENT")
  if(NOT arg_NAME OR NOT arg_SOURCES)
    message(FATAL_ERROR "tamboril_add_wine_gtest needs NAME and SOURCES")
  endif()
  if(NOT arg_TIMEOUT)
    set(arg_TIMEOUT 60)
  endif()
  set(exe tamboril-${arg_NAME}test)
  add_executable(${exe} ${arg_SOURCES})
  target_link_libraries(${exe} PRIVATE ${arg_LIBRARIES} tamboril_warnings)
  if(arg_OWN_MAIN)
    target_link_libraries(${exe} PRIVATE tamboril_wine_gtest)
  else()
    target_link_libraries(${exe} PRIVATE tamboril_wine_gtest_main)
  endif()
  target_link_options(${exe} PRIVATE -mconsole)
  set_target_properties(${exe} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})

  if(arg_NO_TEST)
    return()
  endif()

  set(command ${TAMBORIL_WINE_RUN} ${TAMBORIL_WINEPREFIX} $<TARGET_FILE:${exe}> --gtest_color=no)
  if(arg_SUITES)
    set(tests)
    foreach(entry IN LISTS arg_SUITES)
      if(entry MATCHES "^([^=]+)=(.+)$")
        set(test win32.${CMAKE_MATCH_1})
        set(suite ${CMAKE_MATCH_2})
      else()
        set(test win32.${arg_NAME}.${entry})
        set(suite ${entry})
      endif()
      add_test(NAME ${test} COMMAND ${command} --gtest_filter=${suite}.*:*/${suite}.* ${arg_ARGS})
      list(APPEND tests ${test})
    endforeach()
  else()
    add_test(NAME win32.${arg_NAME} COMMAND ${command} ${arg_ARGS})
    set(tests win32.${arg_NAME})
  endif()
  set(locks wineprefix ${arg_LOCKS})
  set_tests_properties(${tests} PROPERTIES
    RESOURCE_LOCK "${locks}"
    TIMEOUT ${arg_TIMEOUT}
    FAIL_REGULAR_EXPRESSION "\\[  FAILED  \\];\\[  PASSED  \\] 0 tests")
  if(arg_ENVIRONMENT)
    set_tests_properties(${tests} PROPERTIES ENVIRONMENT "${arg_ENVIRONMENT}")
  endif()
endfunction()
