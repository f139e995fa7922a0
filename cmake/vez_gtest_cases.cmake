# The cases of a GoogleTest program: runs it (through EMULATOR, a list) with --gtest_list_tests
# and any further arguments, and sets OUT_VAR to its cases as SUITE.CASE. Included by the scripts
# that run after a test program is built.
function(vez_gtest_cases out_var emulator program workdir)
  execute_process(COMMAND ${emulator} ${program} --gtest_list_tests ${ARGN}
                  OUTPUT_VARIABLE listing RESULT_VARIABLE status TIMEOUT 600
                  WORKING_DIRECTORY ${workdir})
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${program} --gtest_list_tests failed: ${status}")
  endif()
  # A suite's line stands at the margin, each of its cases indented below it; a comment (a
  # parameter's value) follows '#'.
  string(REPLACE "\n" ";" lines "${listing}")
  set(suite "")
  set(cases)
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "#.*" "" line "${line}")
    string(STRIP "${line}" stripped)
    if(stripped STREQUAL "")
      continue()
    endif()
    if(NOT line MATCHES "^ ")
      set(suite "${stripped}")
      continue()
    endif()
    list(APPEND cases "${suite}${stripped}")
  endforeach()
  set(${out_var} "${cases}" PARENT_SCOPE)
endfunction()
