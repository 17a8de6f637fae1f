# The native build: what also runs on Linux (the soft controller, the wire
# codec and its tests and fuzzers, the Modbus codec and its test server).
find_package(Threads REQUIRED)
include_directories(${CMAKE_SOURCE_DIR}/examples)  # the sample values the tests share
add_subdirectory(common)
add_subdirectory(json)
add_subdirectory(router/modbus)
add_subdirectory(router/opcua)
add_subdirectory(tests/modbus)
add_subdirectory(controller)
include(cmake/googletest.cmake)
add_subdirectory(tests/native)
add_subdirectory(tests/reliability/native)
