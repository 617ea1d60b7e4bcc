# Run after a test program is linked (cmake -P): lists its tests and writes
# the CTest file that registers them, one CTest test per test suite. A suite
# runs in one process, so the program starts once for all its cases instead
# of once per case; GoogleTest still names each failing case in the output.
# Suites named in ISOLATED keep one process per case, and cases named there
# ("Suite.Case") one of their own: they depend on the state of a fresh
# process.
#
# A CTest name belongs to one program: a name that another program has
# registered already stops CTest when it reads the tests (properties set by
# name would apply to both, and a failure would not say which program's it
# is). Each case has ten minutes (the test main stops a hung case then and
# names it, CaseRecorder.h); a CTest time-out a little longer is the last
# resort. Each test tells its program its CTest name (TALLMARK_CTEST_TEST),
# which the program's case report carries: the run's summary fails a test
# that ran and left no report.
#
#   -D TEST_EXECUTABLE=<program>  -D CTEST_FILE=<file to write>
#   -D TEST_LABELS=<labels separated by |>  -D ISOLATED=<suites separated by |>
#   -D TEST_ENVIRONMENT=<VAR=value separated by |>
#   -D TIMEOUT_SCALE=<factor of every time-out, 1 when not given>
cmake_minimum_required(VERSION 3.25)

string(REPLACE "|" ";" labels "${TEST_LABELS}")
string(REPLACE "|" ";" isolated "${ISOLATED}")
string(REPLACE "|" ";" environment "${TEST_ENVIRONMENT}")

execute_process(
  COMMAND "${TEST_EXECUTABLE}" --gtest_list_tests
  TIMEOUT 60
  OUTPUT_VARIABLE output
  ERROR_VARIABLE errors
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${TEST_EXECUTABLE} --gtest_list_tests failed (${result}):\n${output}\n${errors}")
endif()

# What follows a name (a parameter's value) is no part of it.
string(REGEX REPLACE " +#[^\n]*" "" output "${output}")
# Brackets and semicolons never occur in our test names; refuse them rather
# than register a name CTest would split.
if(output MATCHES "[][;]")
  message(FATAL_ERROR "${TEST_EXECUTABLE}: a test name holds a bracket or a semicolon")
endif()

set(script "")
set(suites "")
set(suite "")
string(REPLACE "\n" ";" lines "${output}")
foreach(line IN LISTS lines)
  if(line STREQUAL "")
    continue()
  endif()
  if(NOT line MATCHES "^  ")
    string(REGEX REPLACE "\\.$" "" suite "${line}")
    list(APPEND suites "${suite}")
    set(count_${suite} 0)
    set(cases_${suite} "")
  else()
    string(STRIP "${line}" case)
    math(EXPR count_${suite} "${count_${suite}} + 1")
    list(APPEND cases_${suite} "${case}")
  endif()
endforeach()

# A name in ISOLATED that names nothing is a mistake in the list.
foreach(name IN LISTS isolated)
  set(known FALSE)
  if(name IN_LIST suites)
    set(known TRUE)
  else()
    foreach(suite IN LISTS suites)
      foreach(case IN LISTS cases_${suite})
        if(name STREQUAL "${suite}.${case}")
          set(known TRUE)
        endif()
      endforeach()
    endforeach()
  endif()
  if(NOT known)
    message(FATAL_ERROR "${TEST_EXECUTABLE}: ISOLATED names ${name}, which is no suite or case of it")
  endif()
endforeach()

list(JOIN labels ";" labels_value)
list(JOIN environment ";" environment_value)
set(slow FALSE)
if("slow" IN_LIST labels)
  set(slow TRUE)
endif()

if(NOT TIMEOUT_SCALE)
  set(TIMEOUT_SCALE 1)
endif()

function(register name filter cost timeout)
  math(EXPR timeout "${timeout} * ${TIMEOUT_SCALE}")
  string(APPEND script
    "if(DEFINED [=[tallmark_ctest_name_${name}]=])\n"
    "  message(FATAL_ERROR \"The CTest name ${name} of ${TEST_EXECUTABLE} is registered by \${tallmark_ctest_name_${name}} too: \"\n"
    "    \"each program's suites need names of their own\")\n"
    "endif()\n"
    "set([=[tallmark_ctest_name_${name}]=] [==[${TEST_EXECUTABLE}]==])\n"
    "add_test([=[${name}]=] [==[${TEST_EXECUTABLE}]==] [==[--gtest_filter=${filter}]==])\n"
    "set_tests_properties([=[${name}]=] PROPERTIES"
    " LABELS [==[${labels_value}]==]"
    " ENVIRONMENT [==[${environment_value};TALLMARK_CTEST_TEST=${name}]==]"
    " COST ${cost} TIMEOUT ${timeout})\n")
  if(name MATCHES "(^|\\.|/)DISABLED_")
    string(APPEND script "set_tests_properties([=[${name}]=] PROPERTIES DISABLED TRUE)\n")
  endif()
  set(script "${script}" PARENT_SCOPE)
endfunction()

foreach(suite IN LISTS suites)
  # CTest starts the costliest tests first when it has no timings of its own
  # yet (a fresh build): more cases, and slow programs, start earlier.
  set(cost ${count_${suite}})
  if(slow)
    math(EXPR cost "${cost} + 1000")
  endif()
  # Cases named alone ("Suite.Case" in ISOLATED) run in a process of their
  # own; the rest of their suite runs together without them.
  set(alone "")
  foreach(case IN LISTS cases_${suite})
    if("${suite}.${case}" IN_LIST isolated)
      list(APPEND alone "${suite}.${case}")
    endif()
  endforeach()
  if(suite IN_LIST isolated)
    foreach(case IN LISTS cases_${suite})
      register("${suite}.${case}" "${suite}.${case}" ${cost} 660)
    endforeach()
  else()
    foreach(name IN LISTS alone)
      register("${name}" "${name}" ${cost} 660)
    endforeach()
    list(LENGTH alone alone_count)
    math(EXPR together "${count_${suite}} - ${alone_count}")
    if(together GREATER 0)
      set(filter "${suite}.*")
      if(alone_count GREATER 0)
        list(JOIN alone ":" excluded)
        set(filter "${suite}.*:-${excluded}")
      endif()
      # One case may take up to the ten minutes a single case is given; a
      # suite gets that (and the minute of a single case's CTest test) and a
      # minute more for each further case.
      math(EXPR timeout "660 + 60 * (${together} - 1)")
      if(timeout GREATER 3000)
        set(timeout 3000)
      endif()
      register("${suite}" "${filter}" ${cost} ${timeout})
    endif()
  endif()
endforeach()

file(WRITE "${CTEST_FILE}" "${script}")
