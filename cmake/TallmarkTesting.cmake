# tallmark_add_test(<name> LABEL <label>... SOURCES ... LIBS ... [ISOLATED <suite>...])
# One GoogleTest executable per folder. Once it is linked, its suites are
# registered with CTest, one test per suite (TallmarkSuites.cmake); the
# suites named after ISOLATED keep one CTest test, and one process, per case.
set(TALLMARK_SUITES_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/TallmarkSuites.cmake)

set(TALLMARK_UNITY_NAMES_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/check-unity-names)

# Unity batches put several sources of a target into one translation unit:
# two helpers of one name in two sources of a target then meet there, and a
# call may take the other's overload in silence (or stop the build once a
# new file moves the batch boundaries). The CTest test unity_helper_names
# refuses such names in every target of the tree (libraries and programs,
# test programs and their helpers); the listing of their sources is written
# at the end of the configure step, once every target has all its sources.
function(tallmark_unity_targets dir out)
  get_property(found DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    tallmark_unity_targets(${sub} more)
    list(APPEND found ${more})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

function(tallmark_write_unity_listing)
  tallmark_unity_targets(${CMAKE_SOURCE_DIR} targets)
  set(listing "")
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
      continue()
    endif()
    get_target_property(dir ${target} SOURCE_DIR)
    get_target_property(sources ${target} SOURCES)
    foreach(source IN LISTS sources)
      if(NOT source MATCHES "\\.(cpp|cc|cxx)$")
        continue()
      endif()
      get_filename_component(path "${source}" ABSOLUTE BASE_DIR "${dir}")
      get_source_file_property(alone "${path}" DIRECTORY "${dir}" SKIP_UNITY_BUILD_INCLUSION)
      if(NOT alone)
        string(APPEND listing "${target}\t${path}\n")
      endif()
    endforeach()
  endforeach()
  file(WRITE ${CMAKE_BINARY_DIR}/unity-sources.txt "${listing}")
  add_test(NAME unity_helper_names
    COMMAND bash ${TALLMARK_UNITY_NAMES_SCRIPT} ${CMAKE_BINARY_DIR}/unity-sources.txt)
  set_tests_properties(unity_helper_names PROPERTIES LABELS "testing")
  tallmark_tests_without_cases(unity_helper_names)
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL tallmark_write_unity_listing)

# tallmark_tests_without_cases(<test>...): CTest tests (add_test) that run no
# GoogleTest program, so write no case report: a script, the screenshot
# tour. The run's summary fails every other test that ran and left no report
# (a program that ended before its first case, or could not write it). The
# list is written at the end of the configure step as
# tests-without-cases.txt in the build folder, one name a line.
function(tallmark_tests_without_cases)
  set_property(GLOBAL APPEND PROPERTY TALLMARK_TESTS_WITHOUT_CASES ${ARGN})
endfunction()

function(tallmark_write_tests_without_cases)
  get_property(tests GLOBAL PROPERTY TALLMARK_TESTS_WITHOUT_CASES)
  list(SORT tests)
  list(JOIN tests "\n" listing)
  file(WRITE ${CMAKE_BINARY_DIR}/tests-without-cases.txt "${listing}\n")
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL tallmark_write_tests_without_cases)

function(tallmark_add_test name)
  cmake_parse_arguments(T "" "" "LABEL;SOURCES;LIBS;ISOLATED" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  tallmark_warnings(${name})
  target_link_libraries(${name} PRIVATE test_support ${T_LIBS})

  # The sanitizers make a program several times slower: its tests get
  # three times their time-outs in that build (the case limit likewise,
  # set by scripts/test).
  if(TALLMARK_ASAN)
    set(TALLMARK_TIMEOUT_SCALE 3)
  else()
    set(TALLMARK_TIMEOUT_SCALE 1)
  endif()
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
            -D TIMEOUT_SCALE=${TALLMARK_TIMEOUT_SCALE}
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
