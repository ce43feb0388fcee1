# Ableton Link and the standalone asio it runs on, both header-only, from the system's
# packages (scripts/setup.sh installs ableton-link-dev and libasio-dev). tamboril_link carries
# what every target that includes <ableton/Link.hpp> needs.
include_guard(GLOBAL)
if(NOT WIN32)
  find_package(Threads REQUIRED)
endif()

if(WIN32)
  # The cross build finds the build machine's headers outside its root, and must not put
  # that whole folder on its path (its C library's headers would shadow mingw-w64's): only
  # Link's and asio's own folders are linked into one of the build's.
  set(_link_find NO_CMAKE_FIND_ROOT_PATH PATHS /usr/include /usr/local/include)
endif()
find_path(TAMBORIL_LINK_INCLUDE_DIR ableton/Link.hpp ${_link_find})
find_path(TAMBORIL_ASIO_INCLUDE_DIR asio.hpp ${_link_find})
if(NOT TAMBORIL_LINK_INCLUDE_DIR OR NOT TAMBORIL_ASIO_INCLUDE_DIR)
  message(FATAL_ERROR
    "Ableton Link's headers (ableton/Link.hpp) or asio's (asio.hpp) were not found: "
    "run scripts/setup.sh, which installs ableton-link-dev and libasio-dev, or set "
    "TAMBORIL_LINK_INCLUDE_DIR and TAMBORIL_ASIO_INCLUDE_DIR.")
endif()

add_library(tamboril_link INTERFACE)
if(WIN32)
  set(_staged ${CMAKE_BINARY_DIR}/link-include)
  file(MAKE_DIRECTORY ${_staged})
  foreach(_entry ableton:${TAMBORIL_LINK_INCLUDE_DIR} asio:${TAMBORIL_ASIO_INCLUDE_DIR}
                 asio.hpp:${TAMBORIL_ASIO_INCLUDE_DIR})
    string(REPLACE ":" ";" _pair ${_entry})
    list(GET _pair 0 _name)
    list(GET _pair 1 _dir)
    file(CREATE_LINK ${_dir}/${_name} ${_staged}/${_name} SYMBOLIC)
  endforeach()
  # SYSTEM: Link's own headers are not held to the project's warnings. Link names three of
  # mingw-w64's headers with capitals: platform/win32/link/shim matches them.
  target_include_directories(tamboril_link SYSTEM INTERFACE
    ${_staged} ${CMAKE_SOURCE_DIR}/platform/win32/link/shim)
  target_compile_definitions(tamboril_link INTERFACE LINK_PLATFORM_WINDOWS=1 _WIN32_WINNT=0x0601)
  # Threads come from the posix-threads compiler's static runtime (see the toolchain file).
  target_link_libraries(tamboril_link INTERFACE ws2_32 iphlpapi)
else()
  # SYSTEM: Link's own headers are not held to the project's warnings.
  target_include_directories(tamboril_link SYSTEM INTERFACE
    ${TAMBORIL_LINK_INCLUDE_DIR} ${TAMBORIL_ASIO_INCLUDE_DIR})
  target_compile_definitions(tamboril_link INTERFACE LINK_PLATFORM_LINUX=1)
  target_link_libraries(tamboril_link INTERFACE Threads::Threads)
  # With clang, Link's 16-byte atomics are calls into libatomic; g++ inlines them.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    target_link_libraries(tamboril_link INTERFACE atomic)
  endif()
endif()
