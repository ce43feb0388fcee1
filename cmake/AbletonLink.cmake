# Ableton Link and the standalone asio it runs on, both header-only, from the system's
# packages (scripts/setup.sh installs ableton-link-dev and libasio-dev). tamboril_link carries
# what every target that includes <ableton/Link.hpp> needs.
include_guard(GLOBAL)
find_package(Threads REQUIRED)

find_path(TAMBORIL_LINK_INCLUDE_DIR ableton/Link.hpp)
find_path(TAMBORIL_ASIO_INCLUDE_DIR asio.hpp)
if(NOT TAMBORIL_LINK_INCLUDE_DIR OR NOT TAMBORIL_ASIO_INCLUDE_DIR)
  message(FATAL_ERROR
    "Ableton Link's headers (ableton/Link.hpp) or asio's (asio.hpp) were not found: "
    "run scripts/setup.sh, which installs ableton-link-dev and libasio-dev, or set "
    "TAMBORIL_LINK_INCLUDE_DIR and TAMBORIL_ASIO_INCLUDE_DIR.")
endif()

add_library(tamboril_link INTERFACE)
# SYSTEM: Link's own headers are not held to the project's warnings.
target_include_directories(tamboril_link SYSTEM INTERFACE
  ${TAMBORIL_LINK_INCLUDE_DIR} ${TAMBORIL_ASIO_INCLUDE_DIR})
target_compile_definitions(tamboril_link INTERFACE LINK_PLATFORM_LINUX=1)
target_link_libraries(tamboril_link INTERFACE Threads::Threads)
# With clang, Link's 16-byte atomics are calls into libatomic; g++ inlines them.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  target_link_libraries(tamboril_link INTERFACE atomic)
endif()
