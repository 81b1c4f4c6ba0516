# zr_package(<name> [DEPS ...]): a static library from src/<name>/*.cpp.
# Headers are included as "<name>/<file>.h" relative to src/.
function(zr_package name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB _srcs CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/src/${name}/*.cpp")
  if(_srcs)
    add_library(${name} STATIC ${_srcs})
    target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}/src" "${ZR_CONFIG_INCLUDE_DIR}")
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE "${PROJECT_SOURCE_DIR}/src" "${ZR_CONFIG_INCLUDE_DIR}")
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# zr_test(<name> [DEPS ...] [BINARY_DIR dir]): one GoogleTest binary from
# tests/<name>/*.cpp, registered with CTest. ZR_BINARY_DIR, where the tests
# find the built programs, is the build folder unless BINARY_DIR is given.
function(zr_test name)
  cmake_parse_arguments(ARG "" "BINARY_DIR" "DEPS" ${ARGN})
  if(NOT ARG_BINARY_DIR)
    set(ARG_BINARY_DIR "${PROJECT_BINARY_DIR}")
  endif()
  file(GLOB _srcs CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/tests/${name}/*.cpp")
  if(NOT _srcs)
    return()
  endif()
  add_executable(${name}_test ${_srcs})
  target_include_directories(${name}_test PRIVATE "${PROJECT_SOURCE_DIR}/tests")
  target_link_libraries(${name}_test PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name}_test PRIVATE
    ZR_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    ZR_BINARY_DIR="${ARG_BINARY_DIR}")
  add_test(NAME ${name} COMMAND ${name}_test)
  set_tests_properties(${name} PROPERTIES TIMEOUT 600)
endfunction()
