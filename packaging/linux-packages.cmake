# What `cmake --install` puts beside the program on Linux, and `cpack` in a Linux build
# tree: a .deb and a .tar.gz of it.

# Manual pages and the Debian changelog are installed gzipped: -n keeps the name and the
# time out of the header, so that two builds give the same bytes.
find_program(GZIP_PROGRAM gzip REQUIRED)
set(gzipped "${PROJECT_BINARY_DIR}/gzipped")
set(gzip_outputs "")
foreach(pair "docs/mod190fix.1:mod190fix.1.gz" "docs/mod190fix.es.1:es/mod190fix.1.gz"
             "packaging/debian/changelog:changelog.gz")
  string(REPLACE ":" ";" pair "${pair}")
  list(GET pair 0 source)
  list(GET pair 1 target)
  get_filename_component(target_dir "${gzipped}/${target}" DIRECTORY)
  add_custom_command(OUTPUT "${gzipped}/${target}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${target_dir}"
    COMMAND sh -c "\"$0\" -9n -c \"$1\" > \"$2\"" "${GZIP_PROGRAM}"
            "${PROJECT_SOURCE_DIR}/${source}" "${gzipped}/${target}"
    DEPENDS "${PROJECT_SOURCE_DIR}/${source}"
    VERBATIM)
  list(APPEND gzip_outputs "${gzipped}/${target}")
endforeach()
add_custom_target(gzipped_docs ALL DEPENDS ${gzip_outputs})

install(FILES "${gzipped}/mod190fix.1.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
install(FILES "${gzipped}/es/mod190fix.1.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/es/man1")
install(FILES packaging/debian/copyright "${gzipped}/changelog.gz" CHANGELOG.md
        DESTINATION "${CMAKE_INSTALL_DOCDIR}")
install(FILES packaging/debian/lintian-overrides
        DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides" RENAME mod190fix)

set(CPACK_PACKAGE_NAME mod190fix)
set(CPACK_PACKAGE_VENDOR "mod190fix developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION "Reads Mod190.txt in the current folder, applies two fixed
corrections to every line and writes Mod190_ok.txt beside it, replaced whole
or not at all.")
set(CPACK_PACKAGE_HOMEPAGE_URL "")
set(CPACK_RESOURCE_FILE_README "${PROJECT_SOURCE_DIR}/README.md")
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
set(CPACK_GENERATOR DEB TGZ)
set(CPACK_OUTPUT_FILE_PREFIX "${PROJECT_BINARY_DIR}/packages")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "mod190fix developers")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

set(CPACK_PACKAGE_FILE_NAME "${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-linux-${CMAKE_SYSTEM_PROCESSOR}")
include(CPack)
