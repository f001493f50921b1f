# Installation and the Debian package: `cmake --install` puts trelvan and
# trelvan-make in bin/ and their manual pages in share/man/man1/;
# `cpack -G DEB` packs the same files, with the pages compressed and the
# programs stripped, adds the copyright file (the MIT licence, in Debian's
# machine-readable form) and the changelog, and reads the package's
# dependencies off the programs.
include(GNUInstallDirs)

set(TRELVAN_PACKAGE_MAINTAINER "Trelvan developers <trelvan@example.invalid>" CACHE STRING
    "Maintainer named in the Debian package")

install(TARGETS trelvan trelvan-make RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
foreach(page trelvan.1 trelvan-make.1)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/${page} ${CMAKE_BINARY_DIR}/man/${page} @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/man/${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME trelvan)
set(CPACK_PACKAGE_VERSION ${TRELVAN_VERSION})
set(CPACK_PACKAGE_CONTACT ${TRELVAN_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "brings files and directory trees up to date from small patches")
set(CPACK_PACKAGE_DESCRIPTION
    "trelvan applies a patch container to an older copy of a file or of a whole
directory tree. Each patched file carries a chain of deltas, so any of
several older versions is brought up to date. The result is verified by
CRC-32 before anything is replaced, and replaced files are kept in a
backup directory. A patch appended to the trelvan program makes a
self-applying patch that searches the disks for its target.

trelvan-make makes the patches.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_TRELVAN_DIST_DIR ${CMAKE_CURRENT_LIST_DIR})
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/debian_docs.cmake)
include(CPack)

# The installed programs and pages, and the package built from them. The
# package is made once, by a test of its own, for the test of its contents
# and programs and for lintian's, which run side by side.
set(TRELVAN_TEST_PACKAGE_DIR ${CMAKE_BINARY_DIR}/package-test)
add_test(NAME DistTest.CmakeInstallIntoAFreshPrefix
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/install_test.sh ${CMAKE_BINARY_DIR} ${TRELVAN_VERSION})
add_test(NAME DistTest.DebianPackageIsMade
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/make_package.sh ${CMAKE_BINARY_DIR} ${TRELVAN_TEST_PACKAGE_DIR})
add_test(NAME DistTest.DebianPackage
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/package_test.sh ${TRELVAN_TEST_PACKAGE_DIR} ${TRELVAN_VERSION}
                 ${TRELVAN_FORTIFIED})
add_test(NAME DistTest.DebianPackagePassesLintian
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/lintian_test.sh ${TRELVAN_TEST_PACKAGE_DIR})
set_tests_properties(DistTest.DebianPackageIsMade PROPERTIES FIXTURES_SETUP debian_package)
set_tests_properties(DistTest.DebianPackage DistTest.DebianPackagePassesLintian
                     PROPERTIES FIXTURES_REQUIRED debian_package)
set_tests_properties(DistTest.CmakeInstallIntoAFreshPrefix DistTest.DebianPackageIsMade
                     DistTest.DebianPackage DistTest.DebianPackagePassesLintian
                     PROPERTIES TIMEOUT 300 LABELS slow)
