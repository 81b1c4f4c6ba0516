# The version text lives in src/version.h (the program prints it); the
# project's version, and with it the man pages' and packages', is read from
# there.
file(STRINGS "${CMAKE_CURRENT_LIST_DIR}/../src/version.h" _zr_version_line
     REGEX "kVersion = \"[0-9]+\\.[0-9]+\\.[0-9]+\"")
if(NOT _zr_version_line MATCHES "\"([0-9]+\\.[0-9]+\\.[0-9]+)\"")
  message(FATAL_ERROR "src/version.h: no kVersion = \"X.Y.Z\" line")
endif()
set(ZR_VERSION "${CMAKE_MATCH_1}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             "${CMAKE_CURRENT_LIST_DIR}/../src/version.h")
