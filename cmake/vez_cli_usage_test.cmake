# Test script of a user tool's command line as a new user meets it: each case of HELP (-h,
# --help, also where an option or a name stands) prints the usage on standard output with
# status 0; each case of REFUSED (a word that begins with "-" where a file or folder name
# stands, a wrong number of words) is refused with the usage on standard error and status 2.
# The runs are made in an empty folder WORKDIR, where none of them may write anything. Cases are
# separated by "|", the words of a case by ","; USAGE is how the usage begins.
cmake_policy(SET CMP0054 NEW)
file(REMOVE_RECURSE ${WORKDIR})
file(MAKE_DIRECTORY ${WORKDIR})
get_filename_component(tool ${PROGRAM} NAME)
# expect_cases(CASES STATUS USAGE_STREAM PATTERN WHAT): every case exits with STATUS, with PATTERN
# matching its standard output (USAGE_STREAM "out") or error ("err") and nothing on the other.
function(expect_cases cases status usage_stream pattern what)
  string(REPLACE "|" ";" cases "${cases}")
  foreach(case IN LISTS cases)
    string(REPLACE "," ";" words "${case}")
    execute_process(COMMAND ${EMULATOR} ${PROGRAM} ${words} WORKING_DIRECTORY ${WORKDIR}
                    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(usage_stream STREQUAL "out")
      set(usage "${out}")
      set(other "${err}")
    else()
      set(usage "${err}")
      set(other "${out}")
    endif()
    if(NOT rc EQUAL status OR NOT usage MATCHES "${pattern}" OR NOT other STREQUAL "")
      message(FATAL_ERROR "${tool} ${words} ${what} (${rc}):\n${out}${err}")
    endif()
  endforeach()
endfunction()
expect_cases("${HELP}" 0 out "^${USAGE}" "did not print the usage")
expect_cases("${REFUSED}" 2 err "${USAGE}" "was not refused with the usage")
file(GLOB written ${WORKDIR}/*)
if(written)
  message(FATAL_ERROR "files were written: ${written}")
endif()
