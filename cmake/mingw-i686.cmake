# Cross toolchain: 32-bit Windows with mingw-w64, posix thread model.
# Test programs run under Wine through CTest's cross-compiling emulator.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(_prefix i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)

find_program(DZ_WINE NAMES wine REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${DZ_WINE})
