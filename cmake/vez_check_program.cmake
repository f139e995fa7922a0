# Run after a shared test program is built (vez_gtest PROGRAM): lists its GoogleTest cases and
# fails the build unless each falls to exactly one of the program's CTest tests, so that no case
# goes unrun and none runs twice. Called with -D PROGRAM, EMULATOR (joined with '|'), WORKDIR and
# TESTS, a file of one line per test: its name, then the suites its sources declare.
string(REPLACE "|" ";" emulator "${EMULATOR}")
execute_process(COMMAND ${emulator} ${PROGRAM} --gtest_list_tests
                OUTPUT_VARIABLE listing RESULT_VARIABLE status TIMEOUT 600
                WORKING_DIRECTORY ${WORKDIR})
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --gtest_list_tests failed: ${status}")
endif()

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

string(REPLACE "\n" ";" listing_lines "${listing}")
set(suite "")
set(problems "")
foreach(line IN LISTS listing_lines)
  string(REGEX REPLACE "#.*" "" line "${line}")
  string(STRIP "${line}" stripped)
  if(stripped STREQUAL "")
    continue()
  endif()
  if(NOT line MATCHES "^ ")
    set(suite "${stripped}")
    continue()
  endif()
  set(case "${suite}${stripped}")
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
