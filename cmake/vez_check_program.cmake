# Run after a shared test program is built (vez_gtest PROGRAM): lists its GoogleTest cases and
# fails the build unless each falls to exactly one of the program's CTest tests, so that no case
# goes unrun and none runs twice. Called with -D PROGRAM, EMULATOR (joined with '|'), WORKDIR and
# TESTS, a file of one line per test: its name, then the suites its sources declare.
string(REPLACE "|" ";" emulator "${EMULATOR}")
include(${CMAKE_CURRENT_LIST_DIR}/vez_gtest_cases.cmake)
vez_gtest_cases(cases "${emulator}" ${PROGRAM} ${WORKDIR})

# A test's filter runs `SUITE.*` and `*/SUITE.*` (a parameterised suite's instances).
file(STRINGS ${TESTS} lines)
set(names)
foreach(line IN LISTS lines)
  string(REPLACE " " ";" words "${line}")
  list(POP_FRONT words name)
  list(APPEND names ${name})
  list(JOIN words "|" alternatives)
  set("regex_${name}" "^(.*/)?(${alternatives})\\.")
endforeach()

set(problems "")
foreach(case IN LISTS cases)
  set(owners)
  foreach(name IN LISTS names)
    if(case MATCHES "${regex_${name}}")
      list(APPEND owners ${name})
    endif()
  endforeach()
  list(LENGTH owners count)
  if(count EQUAL 0)
    string(APPEND problems "  ${case}: run by none of its tests (${names})\n")
  elseif(count GREATER 1)
    string(APPEND problems "  ${case}: run by each of ${owners}: give the suites of different sources different names\n")
  endif()
endforeach()
if(problems)
  message(FATAL_ERROR "${PROGRAM}: each case must fall to exactly one test of the program "
                      "(a suite declared in a way not seen at configure time, or one suite in two sources):\n${problems}")
endif()
