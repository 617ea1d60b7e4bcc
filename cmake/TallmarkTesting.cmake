# tallmark_add_test(<name> LABEL <label>... SOURCES ... LIBS ... [ISOLATED <suite>...])
# One GoogleTest executable per folder. Once it is linked, its suites are
# registered with CTest, one test per suite (TallmarkSuites.cmake); the
# suites named after ISOLATED keep one CTest test, and one process, per case.
set(TALLMARK_SUITES_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/TallmarkSuites.cmake)

function(tallmark_add_test name)
  cmake_parse_arguments(T "" "" "LABEL;SOURCES;LIBS;ISOLATED" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  tallmark_warnings(${name})
  target_link_libraries(${name} PRIVATE test_support ${T_LIBS})

  # The registration runs after each link; a change to its script relinks.
  set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${TALLMARK_SUITES_SCRIPT})
  set(ctest_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_suites.cmake)
  list(JOIN T_LABEL "|" labels)
  list(JOIN T_ISOLATED "|" isolated)
  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen LANG=C.UTF-8 LC_ALL=C.UTF-8
            ${CMAKE_COMMAND}
            -D TEST_EXECUTABLE=$<TARGET_FILE:${name}>
            -D CTEST_FILE=${ctest_file}
            -D TEST_LABELS=${labels}
            -D ISOLATED=${isolated}
            -D "TEST_ENVIRONMENT=QT_QPA_PLATFORM=offscreen|LANG=C.UTF-8|LC_ALL=C.UTF-8"
            -P ${TALLMARK_SUITES_SCRIPT}
    BYPRODUCTS ${ctest_file}
    VERBATIM)

  # CTest reads the file the program wrote; a program that was never built
  # shows as a test that fails, not as no tests at all.
  set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_include.cmake)
  file(WRITE ${include_file}
    "if(EXISTS \"${ctest_file}\")\n"
    "  include(\"${ctest_file}\")\n"
    "else()\n"
    "  add_test(${name}_NOT_BUILT ${name}_NOT_BUILT)\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()
