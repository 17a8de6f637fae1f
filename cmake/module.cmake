# A module of ours, NAME.dll, from one skeleton: FOLDER_module.cpp of the
# calling folder FOLDER (its classes), NAME.def and NAME.rc, the shared entry points,
# class factory and exports (module/module_exports.cpp), linked with LIBS,
# dz_module and the static runtimes. The registration script NAME.rgs is
# kept in the tree with any line ends and written with CRLF into the
# folder's resources/, where windres finds it beside the version header and
# module/resource.h, under the target RESOURCES; so is the type library
# NAME.tlb unless the module has none (NO_TYPELIB). The default language of
# anything not under a LANGUAGE statement is US English.
function(dz_add_module name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "NO_TYPELIB" "RESOURCES" "LIBS")
  set(gen ${CMAKE_CURRENT_BINARY_DIR}/resources)
  set(module ${CMAKE_SOURCE_DIR}/module)
  get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  file(MAKE_DIRECTORY ${gen})
  configure_file(${module}/version.h.in ${gen}/version.h @ONLY)
  add_custom_command(
    OUTPUT ${gen}/${name}.rgs
    COMMAND ${CMAKE_COMMAND} -DIN=${CMAKE_CURRENT_SOURCE_DIR}/${name}.rgs
            -DOUT=${gen}/${name}.rgs -P ${CMAKE_SOURCE_DIR}/cmake/crlf.cmake
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${name}.rgs ${CMAKE_SOURCE_DIR}/cmake/crlf.cmake
    COMMENT "${name}.rgs with CRLF line ends")
  add_custom_target(${arg_RESOURCES} DEPENDS ${gen}/${name}.rgs)
  add_dependencies(${arg_RESOURCES} dz_idl)
  set(depends ${gen}/${name}.rgs ${gen}/version.h ${module}/resource.h)
  if(NOT arg_NO_TYPELIB)
    list(APPEND depends ${DZ_GEN}/${name}.tlb)
  endif()

  add_library(${name} SHARED ${folder}_module.cpp ${module}/module_exports.cpp ${name}.def ${name}.rc)
  set_target_properties(${name} PROPERTIES PREFIX "" OUTPUT_NAME ${name})
  target_link_libraries(${name} PRIVATE ${arg_LIBS} dz_module ${DZ_STATIC_RUNTIME})
  target_link_options(${name} PRIVATE -Wl,--enable-stdcall-fixup)
  add_dependencies(${name} ${arg_RESOURCES})
  set_source_files_properties(${name}.rc PROPERTIES
    INCLUDE_DIRECTORIES "${gen};${DZ_GEN};${CMAKE_SOURCE_DIR}"
    COMPILE_OPTIONS "--language=0x0409"
    OBJECT_DEPENDS "${depends}")
endfunction()
