# The native build: what also runs on Linux (the soft controller, the wire
# codec and its tests and fuzzers, the Modbus codec and its test server).
find_package(Threads REQUIRED)
add_subdirectory(common)
add_subdirectory(json)
add_subdirectory(router/modbus)
add_subdirectory(router/opcua)
add_subdirectory(tests/modbus)
add_subdirectory(controller)
include(cmake/googletest.cmake)

# One native test program: its sources and libraries, GoogleTest's main,
# and a time limit (120 s unless TIMEOUT says otherwise).
function(dz_add_native_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} gtest_main Threads::Threads)
  target_compile_definitions(${name} PRIVATE DZ_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  add_test(NAME ${name} COMMAND ${name})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT})
endfunction()

add_subdirectory(tests/native)
add_subdirectory(tests/reliability/native)
