# Installs the agent as a desktop application and describes its Debian package (cpack -G DEB).
# The development server and the tests are not part of it.
include(GNUInstallDirs)
# Packaging installs the application alone; it must not wait for every test program to build.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(ONDRAVA_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)
set(ONDRAVA_PACKAGING_OUT ${PROJECT_BINARY_DIR}/packaging)
set(ONDRAVA_PACKAGE_MAINTAINER "Quellin maintainers <maintainers@ondrava.example>"
    CACHE STRING "Maintainer named in the Debian package")

install(TARGETS ondrava RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${ONDRAVA_PACKAGING_DIR}/ondrava.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${ONDRAVA_PACKAGING_DIR}/ondrava.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

configure_file(${ONDRAVA_PACKAGING_DIR}/example.ondrava.agent.metainfo.xml.in
               ${ONDRAVA_PACKAGING_OUT}/example.ondrava.agent.metainfo.xml @ONLY)
install(FILES ${ONDRAVA_PACKAGING_OUT}/example.ondrava.agent.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# Icons and compressed documents are made only when the package is wanted, so that an ordinary build
# needs neither an SVG renderer nor gzip.
option(ONDRAVA_PACKAGE "Make the icons, man page and documents that the installed application needs" OFF)
if(ONDRAVA_PACKAGE)
  find_program(RSVG_CONVERT rsvg-convert REQUIRED)
  find_program(GZIP gzip REQUIRED)
  set(generated)
  foreach(size 16 24 32 48 64 128 256)
    set(png ${ONDRAVA_PACKAGING_OUT}/icons/${size}x${size}/ondrava.png)
    add_custom_command(OUTPUT ${png}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${ONDRAVA_PACKAGING_OUT}/icons/${size}x${size}
      COMMAND ${RSVG_CONVERT} -w ${size} -h ${size} ${ONDRAVA_PACKAGING_DIR}/ondrava.svg -o ${png}
      DEPENDS ${ONDRAVA_PACKAGING_DIR}/ondrava.svg VERBATIM)
    list(APPEND generated ${png})
    install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
  endforeach()

  # gzip -n: no name or time stamp inside, so the same sources give the same package.
  configure_file(${ONDRAVA_PACKAGING_DIR}/ondrava.1 ${ONDRAVA_PACKAGING_OUT}/ondrava.1 @ONLY)
  # A native package (its version has no Debian revision): its changelog is changelog.gz.
  configure_file(${ONDRAVA_PACKAGING_DIR}/changelog ${ONDRAVA_PACKAGING_OUT}/changelog @ONLY)
  foreach(doc ondrava.1 changelog)
    add_custom_command(OUTPUT ${ONDRAVA_PACKAGING_OUT}/${doc}.gz
      COMMAND ${GZIP} -9nfk ${ONDRAVA_PACKAGING_OUT}/${doc}
      DEPENDS ${ONDRAVA_PACKAGING_OUT}/${doc} VERBATIM)
    list(APPEND generated ${ONDRAVA_PACKAGING_OUT}/${doc}.gz)
  endforeach()
  add_custom_target(ondrava_package_files ALL DEPENDS ${generated})
  install(FILES ${ONDRAVA_PACKAGING_OUT}/ondrava.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${ONDRAVA_PACKAGING_OUT}/changelog.gz ${ONDRAVA_PACKAGING_DIR}/copyright
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/ondrava)
endif()

set(CPACK_PACKAGE_NAME ondrava)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Quellin)
set(CPACK_PACKAGE_CONTACT ${ONDRAVA_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "let a support staff member see and control this computer")
set(CPACK_PACKAGE_DESCRIPTION
    "The customer side of a remote-support service. The customer joins a support\n\
session with a code, an invite link or a support code read out to the staff\n\
member; the staff member can then see the screen, point at things on it, ask\n\
questions and, when the customer allows it, use the mouse and keyboard. A stop\n\
bar is always on screen while the screen is shared.")
set(CPACK_GENERATOR DEB)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://ondrava.example)
# Library dependencies come from the binary itself; what it starts at run time is named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
# On a Wayland desktop our windows live on Xwayland, and GNOME and KDE share the screen and input through the
# desktop portal and PipeWire.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
  "xdg-utils, desktop-file-utils, fonts-dejavu-core, fonts-noto-color-emoji, xwayland, xdg-desktop-portal, xdg-desktop-portal-gnome | xdg-desktop-portal-kde, pipewire")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
