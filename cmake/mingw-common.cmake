# What both cross toolchains share: the posix-thread compilers, resource
# compiler and IDL compiler of the mingw-w64 target named by _prefix, and a
# search for headers and libraries in that target's folder only.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER   ${_prefix}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_prefix}-g++-posix)
set(CMAKE_RC_COMPILER  ${_prefix}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${_prefix})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(DZ_WIDL_NAMES ${_prefix}-widl)
