# Cross toolchain: 64-bit Windows with mingw-w64, posix thread model. The
# same sources as the 32-bit build, in a build folder of its own; test
# programs run under Wine's 64-bit loader (plain `wine` is the 32-bit one
# when both are installed).
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(_prefix x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)

find_program(DZ_WINE NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${DZ_WINE})
