# tallmark_add_test(<name> LABEL <label>... SOURCES ... LIBS ...)
# One GoogleTest executable per folder, registered test by test with CTest.
function(tallmark_add_test name)
  cmake_parse_arguments(T "" "" "LABEL;SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  tallmark_warnings(${name})
  target_link_libraries(${name} PRIVATE test_support ${T_LIBS})
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    NO_PRETTY_VALUES
    PROPERTIES
      LABELS "${T_LABEL}"
      ENVIRONMENT "QT_QPA_PLATFORM=offscreen;LANG=C.UTF-8;LC_ALL=C.UTF-8"
  )
endfunction()
