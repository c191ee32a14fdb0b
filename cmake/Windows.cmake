# Windows: each program carries its icon, version block and manifest as resources
# (windres); installing puts the two programs and the README in one folder, as the
# portable zip and the setup program lay them out.
function(halvane_windows_resources target description)
  set(HALVANE_RC_NAME ${target})
  set(HALVANE_RC_DESCRIPTION "${description}")
  set(HALVANE_RC_ICON ${PROJECT_SOURCE_DIR}/res/halvane.ico)
  set(HALVANE_RC_MANIFEST ${PROJECT_SOURCE_DIR}/res/halvane.manifest)
  configure_file(${PROJECT_SOURCE_DIR}/res/halvane.rc.in ${PROJECT_BINARY_DIR}/res/${target}.rc
                 @ONLY)
  target_sources(${target} PRIVATE ${PROJECT_BINARY_DIR}/res/${target}.rc)
  set_property(SOURCE ${PROJECT_BINARY_DIR}/res/${target}.rc APPEND PROPERTY OBJECT_DEPENDS
               ${HALVANE_RC_ICON} ${HALVANE_RC_MANIFEST})
endfunction()

halvane_windows_resources(halvane-cli "Halvane command line")
set(halvane_programs halvane-cli)
if(HALVANE_GUI)
  halvane_windows_resources(halvane "Halvane QZ305 firmware upgrade")
  list(PREPEND halvane_programs halvane)
endif()

install(TARGETS ${halvane_programs} RUNTIME DESTINATION .)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION .)
