include(GoogleTest)

# orvane_add_test(<name> SOURCES ... [LIBS ...] [LABELS ...])
# One GoogleTest executable; its cases are registered with CTest one by one.
function(orvane_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest GTest::gtest_main)
  # gtest_discover_tests hands the properties through several list
  # expansions, each undoing one level of escaping (CMake 3.25): a list of
  # labels needs its separators escaped that deep to arrive as one value.
  string(REPEAT "\\" 8 escape)
  string(REPLACE ";" "${escape};" labels "${ARG_LABELS}")
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 300 LABELS "${labels}")
endfunction()
