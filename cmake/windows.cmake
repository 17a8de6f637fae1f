# The cross build: the COM modules, the Windows soft controller and every
# test that runs under Wine.

# Static C and C++ runtimes, so that the modules import only system DLLs.
set(DZ_STATIC_RUNTIME -static -static-libgcc -static-libstdc++)
add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN _WIN32_WINNT=0x0600)

# The modules' bitness: the toolchain file chooses it (mingw-i686.cmake or
# mingw-x86_64.cmake), everything else follows from the pointer size.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(DZ_BITS 64)
  set(DZ_WINEARCH win64)
  set(_dz_stdole_default /usr/lib/x86_64-linux-gnu/wine/x86_64-windows)
else()
  set(DZ_BITS 32)
  set(DZ_WINEARCH win32)
  set(_dz_stdole_default /usr/lib/i386-linux-gnu/wine/i386-windows)
endif()

if(DZ_BITS EQUAL 64)
  # The 64-bit prefix holds both bitnesses: the end-to-end tests register the
  # 32-bit build's modules beside this build's and run both script hosts.
  set(DZ_WIN32_BIN ${CMAKE_BINARY_DIR}/../bin CACHE PATH "The 32-bit build's bin folder")
  # Wine's 32-bit loader, for the 32-bit tools of the 64-bit prefix.
  find_program(DZ_WINE32 NAMES wine REQUIRED)
else()
  set(DZ_WINE32 ${DZ_WINE})
endif()

# The private Wine prefix in which every test runs: 32-bit for the 32-bit
# build, 64-bit (with both bitnesses registered) for the 64-bit one.
set(DZ_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
# The semicolon inside WINEDLLOVERRIDES is escaped: unescaped, the list
# would split the value in two when it becomes a test's ENVIRONMENT.
set(DZ_WINE_ENV
  WINEPREFIX=${DZ_WINEPREFIX}
  WINEARCH=${DZ_WINEARCH}
  WINEDEBUG=-all
  "WINEDLLOVERRIDES=mscoree,mshtml=\\;winemenubuilder.exe=d")

# The native build tree, whose soft controller the end-to-end tests start:
# scripts/test builds it before CTest runs (scripts/env.sh: $DZ_NATIVE_BUILD,
# default build/native).
if(DEFINED ENV{DZ_NATIVE_BUILD})
  set(_dz_native_default $ENV{DZ_NATIVE_BUILD})
else()
  set(_dz_native_default ${CMAKE_BINARY_DIR}/native)
endif()
set(DZ_NATIVE_BUILD ${_dz_native_default} CACHE PATH "The native build tree (soft controller)")
set(DZ_CONTROLLER_EXE ${DZ_NATIVE_BUILD}/bin/dazozozo-controller CACHE FILEPATH "The native soft controller")
find_program(DZ_BASH bash REQUIRED)

# ---- interface definitions -------------------------------------------------
# widl of the matching target, so that the type library's target system
# (win32 or win64) is the modules' own. It runs in the source folder with
# the IDL's relative path, which it writes into the headers that the SDK
# ships: no path of the machine that built them goes out with them.
if(NOT DZ_WIDL_NAMES)
  set(DZ_WIDL_NAMES i686-w64-mingw32-widl)
endif()
find_program(DZ_WIDL NAMES ${DZ_WIDL_NAMES} REQUIRED)
set(DZ_WINE_IDL_DIR /usr/include/wine/wine/windows CACHE PATH "Wine's IDL files")
set(DZ_STDOLE_DIR ${_dz_stdole_default} CACHE PATH "Folder of stdole2.tlb")
set(DZ_GEN ${CMAKE_BINARY_DIR}/generated)
file(MAKE_DIRECTORY ${DZ_GEN})

add_custom_command(
  OUTPUT ${DZ_GEN}/DaZozozo.h ${DZ_GEN}/DaZozozo_i.c ${DZ_GEN}/DaZozozo.tlb
  COMMAND ${DZ_WIDL} -I${DZ_WINE_IDL_DIR} -L${DZ_STDOLE_DIR} -t -h -u
          -T ${DZ_GEN}/DaZozozo.tlb -H ${DZ_GEN}/DaZozozo.h -U ${DZ_GEN}/DaZozozo_i.c
          interface/DaZozozo.idl
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
  DEPENDS ${CMAKE_SOURCE_DIR}/interface/DaZozozo.idl
  COMMENT "widl DaZozozo.idl")
add_custom_command(
  OUTPUT ${DZ_GEN}/DeviceRouter.h ${DZ_GEN}/DeviceRouter_i.c
  COMMAND ${DZ_WIDL} -I${DZ_WINE_IDL_DIR} -h -u
          -H ${DZ_GEN}/DeviceRouter.h -U ${DZ_GEN}/DeviceRouter_i.c
          interface/DeviceRouter.idl
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
  DEPENDS ${CMAKE_SOURCE_DIR}/interface/DeviceRouter.idl
  COMMENT "widl DeviceRouter.idl")
add_custom_command(
  OUTPUT ${DZ_GEN}/DaZozozoList.h ${DZ_GEN}/DaZozozoList_i.c ${DZ_GEN}/DaZozozoList.tlb
  COMMAND ${DZ_WIDL} -I${DZ_WINE_IDL_DIR} -L${DZ_STDOLE_DIR} -t -h -u
          -T ${DZ_GEN}/DaZozozoList.tlb -H ${DZ_GEN}/DaZozozoList.h -U ${DZ_GEN}/DaZozozoList_i.c
          interface/DaZozozoList.idl
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
  DEPENDS ${CMAKE_SOURCE_DIR}/interface/DaZozozoList.idl
  COMMENT "widl DaZozozoList.idl")
add_custom_target(dz_idl DEPENDS ${DZ_GEN}/DaZozozo.h ${DZ_GEN}/DaZozozo.tlb ${DZ_GEN}/DeviceRouter.h
                                 ${DZ_GEN}/DaZozozoList.h ${DZ_GEN}/DaZozozoList.tlb)
# The type library also sits beside the modules, where tests and tools find it.
add_custom_command(TARGET dz_idl POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/bin
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${DZ_GEN}/DaZozozo.tlb ${CMAKE_BINARY_DIR}/bin/DaZozozo.tlb
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${DZ_GEN}/DaZozozoList.tlb ${CMAKE_BINARY_DIR}/bin/DaZozozoList.tlb)

add_library(dz_guids STATIC ${DZ_GEN}/DaZozozo_i.c ${DZ_GEN}/DeviceRouter_i.c ${DZ_GEN}/DaZozozoList_i.c)
add_dependencies(dz_guids dz_idl)
target_include_directories(dz_guids PUBLIC ${DZ_GEN})
target_compile_options(dz_guids PRIVATE -Wno-unused)

include(${CMAKE_SOURCE_DIR}/cmake/googletest.cmake)
include(${CMAKE_SOURCE_DIR}/cmake/module.cmake)

# The connection mutex is machine-wide within the prefix: a connected object
# in one test program makes ConnectTo in every other one wait. Every test
# that connects an object (CONNECTS) takes this CTest resource lock, so that
# CTest runs them one at a time; the other tests run in parallel.
set(DZ_CONNECT_LOCK dz_connect_mutex)
# The router's TraceFile setting is one value of the prefix's registry:
# every test that sets it takes this lock too, so that no two of them trace
# into each other's file at the same time.
set(DZ_TRACE_SETTING_LOCK dz_router_trace_setting)

# A test program that runs under Wine in the private prefix.
function(dz_add_wine_test name)
  cmake_parse_arguments(T "CONNECTS" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} gtest ${DZ_STATIC_RUNTIME})
  add_test(NAME ${name} COMMAND ${name} WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${DZ_WINE_ENV}" TIMEOUT ${T_TIMEOUT})
  if(T_CONNECTS)
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK ${DZ_CONNECT_LOCK})
  endif()
endfunction()

add_subdirectory(common)
add_subdirectory(json)
add_subdirectory(com)
add_subdirectory(module)
add_subdirectory(object)
add_subdirectory(access)
add_subdirectory(symbols)
add_subdirectory(server)
add_subdirectory(list)
add_subdirectory(router)
add_subdirectory(controller)
add_subdirectory(cli)
add_subdirectory(tests)
add_subdirectory(bench)
add_subdirectory(examples)
