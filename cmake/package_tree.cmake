# Run by CPack on its staging tree before each package is made.
#
# Man pages are compressed with gzip -9n (no file name or time stamp inside,
# so the package does not change from build to build), as Debian's policy
# wants.
file(GLOB_RECURSE _pages "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*.1")
foreach(_page IN LISTS _pages)
  if(_page MATCHES "/share/man/man1/[^/]+\\.1$")
    execute_process(COMMAND gzip -9nf "${_page}" RESULT_VARIABLE _rc)
    if(NOT _rc EQUAL 0)
      message(FATAL_ERROR "gzip ${_page} failed")
    endif()
  endif()
endforeach()

# Debian's zsh does not look in /usr/share/zsh/site-functions (that is for
# the local administrator's /usr/local); packages put completions into
# vendor-completions.
if(CPACK_GENERATOR STREQUAL "DEB")
  file(GLOB_RECURSE _zsh "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/share/zsh/site-functions/_zururirodo")
  foreach(_file IN LISTS _zsh)
    get_filename_component(_site "${_file}" DIRECTORY)
    get_filename_component(_share_zsh "${_site}" DIRECTORY)
    file(MAKE_DIRECTORY "${_share_zsh}/vendor-completions")
    file(RENAME "${_file}" "${_share_zsh}/vendor-completions/_zururirodo")
    file(REMOVE_RECURSE "${_site}")
  endforeach()
endif()
