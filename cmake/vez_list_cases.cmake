# Run after a test program is built: lists its GoogleTest cases and writes a CTest file with
# one test per case, so that each case runs in a fresh process and `ctest` lists them without
# starting the program. Called with -D PROGRAM, EMULATOR, OUT, FILTER, TIMEOUT, LABELS,
# ENVIRONMENT and WORKDIR (lists joined with '|'); FILTER, when set, is the GoogleTest filter of
# the cases to list (those of one test of a shared program).
string(REPLACE "|" ";" emulator "${EMULATOR}")
string(REPLACE "|" ";" labels "${LABELS}")
string(REPLACE "|" ";" environment "${ENVIRONMENT}")
set(filter_arg)
if(FILTER)
  set(filter_arg "--gtest_filter=${FILTER}")
endif()
include(${CMAKE_CURRENT_LIST_DIR}/vez_gtest_cases.cmake)
vez_gtest_cases(cases "${emulator}" ${PROGRAM} ${WORKDIR} ${filter_arg})

set(script "")
foreach(case IN LISTS cases)
  string(APPEND script "add_test([==[${case}]==] ${emulator} [==[${PROGRAM}]==] [==[--gtest_filter=${case}]==])\n")
  string(APPEND script "set_tests_properties([==[${case}]==] PROPERTIES WORKING_DIRECTORY [==[${WORKDIR}]==]"
         " TIMEOUT ${TIMEOUT} SKIP_REGULAR_EXPRESSION [==[\\[  SKIPPED \\]]==] LABELS [==[${labels}]==]")
  if(environment)
    string(APPEND script " ENVIRONMENT [==[${environment}]==]")
  endif()
  string(APPEND script ")\n")
endforeach()
file(WRITE "${OUT}" "${script}")
