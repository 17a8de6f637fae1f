# The router and the soft controller meet only on the wire: the linked
# DaZozozoRouter.dll holds no symbol of the controller's namespace. Run as
#   cmake -DNM=<the target's nm> -DMODULE=<DaZozozoRouter.dll> -P no_controller_symbols.cmake
# The module's own symbols must be there, so that a module without a symbol
# table cannot pass by showing nothing.
execute_process(COMMAND ${NM} -C ${MODULE}
  OUTPUT_VARIABLE symbols ERROR_VARIABLE errors RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} ${MODULE} failed (${rc}): ${errors}")
endif()
if(NOT symbols MATCHES "dz::router::")
  message(FATAL_ERROR "${MODULE} shows no symbol of dz::router: nothing to check")
endif()
string(REGEX MATCHALL "[^\n]*dz::controller::[^\n]*" found "${symbols}")
list(LENGTH found n)
if(n GREATER 0)
  list(SUBLIST found 0 10 first)
  list(JOIN first "\n  " shown)
  message(FATAL_ERROR "${MODULE} holds ${n} symbols of the soft controller, among them:\n  ${shown}")
endif()
message(STATUS "${MODULE}: no symbol of the soft controller")
