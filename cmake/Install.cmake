# Installing as a Linux desktop tool, and the Debian package made from that by
# CPack: the programs in bin/, the desktop entry with its icons, a manual page for
# each program and bash completion for halvane-cli.
include(GNUInstallDirs)

set(halvane_programs halvane-cli qz305-sim)
if(HALVANE_GUI)
  list(PREPEND halvane_programs halvane)
endif()

install(TARGETS ${halvane_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Manual pages: written in man format, the version filled in, compressed as Debian
# ships them (-n keeps the build time out, so the same sources give the same file).
set(halvane_man_dir ${PROJECT_BINARY_DIR}/man)
set(halvane_data_files)
foreach(program IN LISTS halvane_programs)
  configure_file(${PROJECT_SOURCE_DIR}/docs/man/${program}.1.in ${halvane_man_dir}/${program}.1
                 @ONLY)
  add_custom_command(
    OUTPUT ${halvane_man_dir}/${program}.1.gz
    COMMAND gzip -9 -n -k -f ${program}.1
    DEPENDS ${halvane_man_dir}/${program}.1
    WORKING_DIRECTORY ${halvane_man_dir}
    COMMENT "Compressing the manual page of ${program}"
    VERBATIM)
  list(APPEND halvane_data_files ${halvane_man_dir}/${program}.1.gz)
  install(FILES ${halvane_man_dir}/${program}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()

install(FILES ${PROJECT_SOURCE_DIR}/res/completion/halvane-cli.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME halvane-cli)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

if(HALVANE_GUI)
  set(halvane_icon_svg ${PROJECT_SOURCE_DIR}/res/icon128.svg)
  install(FILES ${PROJECT_SOURCE_DIR}/res/halvane.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${halvane_icon_svg}
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
          RENAME halvane.svg)

  # Menus and docks that cannot draw SVG take the PNG of the nearest size.
  find_program(HALVANE_RSVG_CONVERT rsvg-convert)
  if(HALVANE_RSVG_CONVERT)
    foreach(size 16 32 48 64 128 256)
      set(png ${PROJECT_BINARY_DIR}/icons/${size}x${size}/halvane.png)
      add_custom_command(
        OUTPUT ${png}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/icons/${size}x${size}
        COMMAND ${HALVANE_RSVG_CONVERT} -w ${size} -h ${size} -o ${png} ${halvane_icon_svg}
        DEPENDS ${halvane_icon_svg}
        COMMENT "Drawing the ${size}x${size} icon"
        VERBATIM)
      list(APPEND halvane_data_files ${png})
      install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
    endforeach()
  else()
    message(WARNING "rsvg-convert (Debian package librsvg2-bin) was not found: "
                    "only the SVG icon is installed, without its PNG sizes.")
  endif()
endif()

add_custom_target(halvane_install_data ALL DEPENDS ${halvane_data_files})

# The Debian package.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME halvane)
set(CPACK_PACKAGE_VENDOR MERIDOXA)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "MERIDOXA" CACHE STRING "Maintainer field of the Debian package")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
# Lines of the extended description, each under 80 characters as Debian wants them.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "Halvane upgrades the firmware of the QZ305 measuring instrument over a\n"
  "serial link: halvane is the wizard window, halvane-cli the same upgrade\n"
  "for scripts and production lines, and qz305-sim a simulated QZ305\n"
  "bootloader for demonstrations and training.")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The dependencies are the runtime libraries the programs are linked with, as
# dpkg-shlibdeps finds them; without it, the packages Debian 12 names them by.
find_program(HALVANE_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(HALVANE_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS
      "libc6 (>= 2.34), libgcc-s1 (>= 3.0), libstdc++6 (>= 12), libssl3 (>= 3.0.0), libpq5 (>= 15), libzip4 (>= 1.7)")
  if(HALVANE_GUI)
    string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS
           ", libwxbase3.2-1 (>= 3.2.2), libwxgtk3.2-1 (>= 3.2.2)")
  endif()
endif()
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build/")
include(CPack)
