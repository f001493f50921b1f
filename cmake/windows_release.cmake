# The Windows release: `cpack` in the Windows build directory writes
# trelvan-<version>-win64.zip, a folder of that name holding trelvan.exe,
# trelvan-make.exe (when the build makes it), the user's README.txt (with
# CR LF line ends, for Notepad), LICENSE.txt and the manual pages as HTML.
install(TARGETS trelvan RUNTIME DESTINATION .)
configure_file(${CMAKE_SOURCE_DIR}/dist/windows/README.txt ${CMAKE_BINARY_DIR}/README.txt @ONLY
               NEWLINE_STYLE CRLF)
install(FILES ${CMAKE_BINARY_DIR}/README.txt DESTINATION .)
install(FILES ${CMAKE_SOURCE_DIR}/LICENSE DESTINATION . RENAME LICENSE.txt)

find_program(MANDOC_PROGRAM mandoc)
if(MANDOC_PROGRAM)
  set(html_pages)
  foreach(page trelvan trelvan-make)
    configure_file(${CMAKE_SOURCE_DIR}/dist/${page}.1 ${CMAKE_BINARY_DIR}/man/${page}.1 @ONLY)
    add_custom_command(
      OUTPUT ${CMAKE_BINARY_DIR}/man/${page}.html
      COMMAND ${MANDOC_PROGRAM} -T html ${CMAKE_BINARY_DIR}/man/${page}.1
              > ${CMAKE_BINARY_DIR}/man/${page}.html
      DEPENDS ${CMAKE_BINARY_DIR}/man/${page}.1
      VERBATIM)
    list(APPEND html_pages ${CMAKE_BINARY_DIR}/man/${page}.html)
  endforeach()
  add_custom_target(html_pages ALL DEPENDS ${html_pages})
  install(FILES ${html_pages} DESTINATION .)
else()
  message(WARNING "mandoc not found: the release zip will have no manual pages")
endif()

# trelvan-make.exe goes in once the Windows build makes it. The check waits
# for the end of the configuration, wherever the target is defined.
function(trelvan_pack_windows_maker)
  if(TARGET trelvan-make)
    install(TARGETS trelvan-make RUNTIME DESTINATION .)
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL trelvan_pack_windows_maker)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME trelvan)
set(CPACK_PACKAGE_VERSION ${TRELVAN_VERSION})
set(CPACK_PACKAGE_FILE_NAME trelvan-${TRELVAN_VERSION}-win64)
set(CPACK_STRIP_FILES ON)
include(CPack)
