# Run by CPack on its staging tree before each package is made: man pages
# are compressed with gzip -9n (no file name or time stamp inside, so the
# package does not change from build to build).
file(GLOB_RECURSE _pages "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*.1")
foreach(_page IN LISTS _pages)
  if(_page MATCHES "/share/man/man1/[^/]+\\.1$")
    execute_process(COMMAND gzip -9nf "${_page}" RESULT_VARIABLE _rc)
    if(NOT _rc EQUAL 0)
      message(FATAL_ERROR "gzip ${_page} failed")
    endif()
  endif()
endforeach()
