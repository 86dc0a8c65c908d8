# libarchive for the Windows build, with the compressors it reads built in
# (zlib, liblzma, libbz2), all static: scripts/windows-libraries builds them
# and names the folder that holds them.
set(QUILLET_WINDOWS_LIBRARIES "" CACHE PATH
    "Folder with include/ and lib/ of libarchive, liblzma and libbz2 built for MinGW-w64")
if(NOT EXISTS "${QUILLET_WINDOWS_LIBRARIES}/lib/libarchive.a")
  message(FATAL_ERROR "no libarchive.a in QUILLET_WINDOWS_LIBRARIES (${QUILLET_WINDOWS_LIBRARIES}); "
    "run scripts/windows-libraries and pass the folder it prints")
endif()
find_library(QUILLET_MINGW_ZLIB NAMES libz.a z REQUIRED)
# zlib itself, for its CRC-32.
add_library(ZLIB::ZLIB STATIC IMPORTED)
set_target_properties(ZLIB::ZLIB PROPERTIES IMPORTED_LOCATION ${QUILLET_MINGW_ZLIB})
add_library(LibArchive::LibArchive STATIC IMPORTED)
set_target_properties(LibArchive::LibArchive PROPERTIES
  IMPORTED_LOCATION ${QUILLET_WINDOWS_LIBRARIES}/lib/libarchive.a
  INTERFACE_INCLUDE_DIRECTORIES ${QUILLET_WINDOWS_LIBRARIES}/include
  INTERFACE_COMPILE_DEFINITIONS LIBARCHIVE_STATIC
  # The Windows crypto API holds the digests libarchive checks.
  INTERFACE_LINK_LIBRARIES "${QUILLET_WINDOWS_LIBRARIES}/lib/liblzma.a;${QUILLET_WINDOWS_LIBRARIES}/lib/libbz2.a;${QUILLET_MINGW_ZLIB};bcrypt")
