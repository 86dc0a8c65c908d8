# Installation: the programs, their manual pages, the example upload hook
# and the Debian documentation; `cpack -G DEB` packages the same.
include(GNUInstallDirs)

# The Maintainer field and the changelog's signature. A packager who builds
# the package for others sets their own.
set(QUILLET_MAINTAINER "Quillet makers <maintainers@quillet.invalid>" CACHE STRING
    "Maintainer of the Debian package, as \"Name <address>\"")

install(TARGETS quillet quillet-sample-board RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET quillet-catalogue)
  install(TARGETS quillet-catalogue RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(TARGETS quillet-check quillet-list quillet-hold RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The mass import, and its page with it.
if(TARGET quillet-import)
  install(TARGETS quillet-import RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
# The file echoes' program is built on the import, where it is.
if(TARGET quillet-tic)
  install(TARGETS quillet-tic RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

# Each page takes the version from the build, and is compressed the way
# Debian wants it: gzip -9, without a name or time stamp.
set(QUILLET_MANPAGES quillet.1 quillet.5 quillet-catalogue.1 quillet-check.1 quillet-list.1
  quillet-sample-board.1 quillet-hold.1)
if(TARGET quillet-import)
  list(APPEND QUILLET_MANPAGES quillet-import.1)
endif()
if(TARGET quillet-tic)
  list(APPEND QUILLET_MANPAGES quillet-tic.1)
endif()
set(QUILLET_MANPAGE_FILES)
foreach(page IN LISTS QUILLET_MANPAGES)
  configure_file(${PROJECT_SOURCE_DIR}/docs/${page} ${PROJECT_BINARY_DIR}/man/${page} @ONLY)
  set(compressed ${PROJECT_BINARY_DIR}/man/${page}.gz)
  add_custom_command(OUTPUT ${compressed}
    COMMAND gzip -9 -n -c ${PROJECT_BINARY_DIR}/man/${page} > ${compressed}
    DEPENDS ${PROJECT_SOURCE_DIR}/docs/${page} VERBATIM)
  string(REGEX MATCH "[0-9]$" section ${page})
  install(FILES ${compressed} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
  list(APPEND QUILLET_MANPAGE_FILES ${compressed})
endforeach()
add_custom_target(manpage ALL DEPENDS ${QUILLET_MANPAGE_FILES})

install(PROGRAMS ${PROJECT_SOURCE_DIR}/examples/upload-hook
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

# The copyright file and the changelog, in Debian's formats. The package's
# version has no Debian revision, so the changelog is that of a native
# package: changelog.gz.
configure_file(${PROJECT_SOURCE_DIR}/packaging/copyright ${PROJECT_BINARY_DIR}/packaging/copyright @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog ${PROJECT_BINARY_DIR}/packaging/changelog @ONLY)
set(QUILLET_CHANGELOG ${PROJECT_BINARY_DIR}/packaging/changelog.gz)
add_custom_command(OUTPUT ${QUILLET_CHANGELOG}
  COMMAND gzip -9 -n -c ${PROJECT_BINARY_DIR}/packaging/changelog > ${QUILLET_CHANGELOG}
  DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog VERBATIM)
add_custom_target(changelog ALL DEPENDS ${QUILLET_CHANGELOG})
install(FILES ${PROJECT_BINARY_DIR}/packaging/copyright ${QUILLET_CHANGELOG}
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_PACKAGE_NAME quillet)
set(CPACK_PACKAGE_CONTACT "${QUILLET_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${QUILLET_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "add files to the file databases of a DOS bulletin board")
file(READ ${PROJECT_SOURCE_DIR}/packaging/description CPACK_PACKAGE_DESCRIPTION)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
# Directories as Debian expects them, whatever the packager's umask.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)
include(CPack)
