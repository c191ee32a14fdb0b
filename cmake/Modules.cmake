# The folders are the modules. Each declares, from the bottom up, the modules it
# uses; a file that includes a header of a module outside that reach (one above
# it, or beside it and not named) stops the configuration, so a cycle between
# folders cannot be built.
#
# halvane_module(NAME [USES MODULE...])
#   Called in the folder NAME. The modules named must have been declared already.
function(halvane_module name)
  cmake_parse_arguments(arg "" "" "USES" ${ARGN})
  get_property(declared GLOBAL PROPERTY HALVANE_MODULES)
  set(reach ${name})
  foreach(used IN LISTS arg_USES)
    if(NOT used IN_LIST declared)
      message(FATAL_ERROR "Module ${name} uses ${used}, which is not declared below it. "
                          "Modules are added from the bottom up and use only what lies below.")
    endif()
    get_property(used_reach GLOBAL PROPERTY HALVANE_MODULE_REACH_${used})
    list(APPEND reach ${used_reach})
  endforeach()
  list(REMOVE_DUPLICATES reach)
  set_property(GLOBAL PROPERTY HALVANE_MODULE_REACH_${name} "${reach}")
  set_property(GLOBAL APPEND PROPERTY HALVANE_MODULES ${name})

  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.in)
  foreach(source IN LISTS sources)
    file(STRINGS ${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"/]+/")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"/]+)/.*" "\\1" folder "${line}")
      if(NOT folder IN_LIST reach)
        file(RELATIVE_PATH shown ${PROJECT_SOURCE_DIR} ${source})
        message(FATAL_ERROR "${shown} includes ${folder}/, which module ${name} does not use "
                            "(it uses: ${reach}).")
      endif()
    endforeach()
  endforeach()
endfunction()
