# Installation: the program, its manual page and the example upload hook;
# `cpack -G DEB` packages the same.
include(GNUInstallDirs)
install(TARGETS quillet RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
configure_file(${PROJECT_SOURCE_DIR}/docs/quillet.1 ${PROJECT_BINARY_DIR}/quillet.1 @ONLY)
set(QUILLET_MANPAGE ${PROJECT_BINARY_DIR}/quillet.1.gz)
add_custom_command(OUTPUT ${QUILLET_MANPAGE}
  COMMAND gzip -9 -n -c ${PROJECT_BINARY_DIR}/quillet.1 > ${QUILLET_MANPAGE}
  DEPENDS ${PROJECT_SOURCE_DIR}/docs/quillet.1 VERBATIM)
add_custom_target(manpage ALL DEPENDS ${QUILLET_MANPAGE})
install(FILES ${QUILLET_MANPAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(PROGRAMS ${PROJECT_SOURCE_DIR}/examples/upload-hook
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

set(CPACK_PACKAGE_NAME quillet)
set(CPACK_PACKAGE_CONTACT "Quillet makers <quillet@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "add files to the file databases of a DOS bulletin board")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)
include(CPack)
