# Runs one script with Wine's cscript and passes only when the script ended
# with exit code 0 and printed its marker line. cscript alone cannot be
# trusted: an uncaught script error ends it silently with exit code 0.
#   cmake -DWINE=<wine> -DSCRIPT=<file> -DMARKER=<line> -P run_script.cmake
get_filename_component(dir "${SCRIPT}" DIRECTORY)
get_filename_component(name "${SCRIPT}" NAME)
execute_process(
  COMMAND "${WINE}" cscript //nologo "${name}"
  WORKING_DIRECTORY "${dir}"
  INPUT_FILE /dev/null
  OUTPUT_VARIABLE out
  ERROR_VARIABLE err
  RESULT_VARIABLE rc
  TIMEOUT 120)
message("${out}")
if(NOT rc STREQUAL "0")
  message(FATAL_ERROR "${name} ended with ${rc}\n${err}")
endif()
string(FIND "${out}" "${MARKER}" found)
if(found EQUAL -1)
  message(FATAL_ERROR "${name} did not print \"${MARKER}\"\n${err}")
endif()
