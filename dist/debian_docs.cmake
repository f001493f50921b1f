# Run by cpack before it packs: the manual pages go into the package
# compressed, as Debian keeps them, and so does the changelog beside the
# copyright file in the package's documentation directory (gzip -9n: the
# same bytes every time).
set(doc_dir "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}/share/doc/${CPACK_PACKAGE_NAME}")
file(MAKE_DIRECTORY "${doc_dir}")
file(COPY "${CPACK_TRELVAN_DIST_DIR}/copyright" "${CPACK_TRELVAN_DIST_DIR}/changelog"
     DESTINATION "${doc_dir}" FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
file(GLOB_RECURSE pages "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*.1")
foreach(file ${pages} "${doc_dir}/changelog")
  execute_process(COMMAND gzip -9nf "${file}" RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "cannot compress ${file}")
  endif()
endforeach()
