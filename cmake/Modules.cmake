# The folders are the modules. Each declares, from the bottom up, the modules it
# uses. The configuration stops, naming the file or target, when
#  - a module claims to use one that is not declared below it (a cycle),
#  - a file of a module includes a header of a module outside its reach ("" or
#    <>, in any subfolder), or climbs out of a folder with "..",
#  - a target of a module links a target of a module outside its reach.
# Every file read is a dependency of the configuration, so an include added to
# an existing file is checked at the next build.
#
# halvane_module(NAME [USES MODULE...])
#   Called in the folder NAME, before its targets. The modules named must have
#   been declared already; a module reaches what it uses and what those reach.
# halvane_check_module_links()
#   Called once, after every module has made its targets.

set(HALVANE_SOURCE_ENDINGS h hh hpp hxx inl ipp c cc cpp cxx in)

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
  set_property(GLOBAL PROPERTY HALVANE_MODULE_DIR_${name} "${CMAKE_CURRENT_SOURCE_DIR}")
  set_property(GLOBAL APPEND PROPERTY HALVANE_MODULES ${name})

  set(patterns)
  foreach(ending IN LISTS HALVANE_SOURCE_ENDINGS)
    list(APPEND patterns ${CMAKE_CURRENT_SOURCE_DIR}/*.${ending})
  endforeach()
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${patterns})
  foreach(source IN LISTS sources)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
    file(RELATIVE_PATH shown ${PROJECT_SOURCE_DIR} ${source})
    file(STRINGS ${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
    foreach(line IN LISTS includes)
      if(NOT line MATCHES "^[ \t]*#[ \t]*include[ \t]*([\"<])([^\">]+)[\">]")
        continue()
      endif()
      set(quoted "${CMAKE_MATCH_1}")
      set(path "${CMAKE_MATCH_2}")
      if(path MATCHES "(^|/)\\.\\.(/|$)")
        message(FATAL_ERROR "${shown} includes ${path}: a path that climbs out of a folder "
                            "hides the module it reaches; name the module's folder instead.")
      endif()
      if(NOT path MATCHES "^([^/]+)/")
        continue()  # a header beside it, or the system's
      endif()
      set(folder "${CMAKE_MATCH_1}")
      # <folder/...> is ours when the folder is one of the project's.
      if(NOT quoted STREQUAL "\"" AND NOT IS_DIRECTORY ${PROJECT_SOURCE_DIR}/${folder})
        continue()
      endif()
      if(NOT folder IN_LIST reach)
        message(FATAL_ERROR "${shown} includes ${folder}/, which module ${name} does not use "
                            "(it uses: ${reach}).")
      endif()
    endforeach()
  endforeach()
endfunction()

function(halvane_check_module_links)
  get_property(modules GLOBAL PROPERTY HALVANE_MODULES)
  foreach(module IN LISTS modules)
    get_property(dir GLOBAL PROPERTY HALVANE_MODULE_DIR_${module})
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
      set("owner_${target}" ${module})
    endforeach()
  endforeach()
  foreach(module IN LISTS modules)
    get_property(dir GLOBAL PROPERTY HALVANE_MODULE_DIR_${module})
    get_property(reach GLOBAL PROPERTY HALVANE_MODULE_REACH_${module})
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
      get_target_property(links ${target} LINK_LIBRARIES)
      get_target_property(interface_links ${target} INTERFACE_LINK_LIBRARIES)
      foreach(linked IN LISTS links interface_links)
        string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" linked "${linked}")
        if(DEFINED "owner_${linked}" AND NOT "${owner_${linked}}" IN_LIST reach)
          message(FATAL_ERROR "Target ${target} of module ${module} links ${linked} of module "
                              "${owner_${linked}}, which ${module} does not use.")
        endif()
      endforeach()
    endforeach()
  endforeach()
endfunction()
