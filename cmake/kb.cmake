# kb_add_subsystem(<name> [DEPS <targets>...])
# One static library per source folder; every .cpp of the folder belongs to it.
# Subsystems link each other only through kb_all (one link group); DEPS are
# outside libraries.
function(kb_add_subsystem name)
  cmake_parse_arguments(KB "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT sources)
    set(empty ${CMAKE_CURRENT_BINARY_DIR}/kb_${name}_empty.cpp)
    file(WRITE ${empty} "// this subsystem has no sources yet\n")
    set(sources ${empty})
  endif()
  add_library(kb_${name} STATIC ${sources})
  target_include_directories(kb_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(kb_${name} PUBLIC ${KB_DEPS} kb_openmp)
endfunction()

# kb_add_tests(<subsystem> [LABELS <labels>...])
# One test program per subsystem from tests/<subsystem>/*_test.cpp. Tests link
# every subsystem library (as one link group), so internals are testable and the
# few upward calls between subsystems resolve.
function(kb_add_tests name)
  cmake_parse_arguments(KB "" "" "LABELS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(kb_${name}_tests ${sources})
  target_link_libraries(kb_${name}_tests PRIVATE kb_all kb_testsupport GTest::gtest_main GTest::gmock)
  target_compile_definitions(kb_${name}_tests PRIVATE
    KB_TEST_DATA_DIR="${PROJECT_SOURCE_DIR}/tests/data"
    KB_SHARED_DATA_DIR="${PROJECT_SOURCE_DIR}/../shared/data"
    KB_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
  if(NOT KB_LABELS)
    set(KB_LABELS unit)
  endif()
  gtest_discover_tests(kb_${name}_tests
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    PROPERTIES LABELS "${KB_LABELS}"
    DISCOVERY_TIMEOUT 60)
endfunction()
