# Test script of a user tool's command line as a new user meets it: each case of HELP (-h,
# --help, also where an option or a name stands) prints the usage on standard output with
# status 0; each case of REFUSED (a word that begins with "-" where a file or folder name
# stands, a wrong number of words) is refused with the usage on standard error and status 2.
# The runs are made in an empty folder WORKDIR, where none of them may write anything. Cases are
# separated by "|", the words of a case by ","; USAGE is how the usage begins.
file(REMOVE_RECURSE ${WORKDIR})
file(MAKE_DIRECTORY ${WORKDIR})
get_filename_component(tool ${PROGRAM} NAME)
string(REPLACE "|" ";" help_cases "${HELP}")
string(REPLACE "|" ";" refused_cases "${REFUSED}")
foreach(case IN LISTS help_cases)
  string(REPLACE "," ";" words "${case}")
  execute_process(COMMAND ${EMULATOR} ${PROGRAM} ${words} WORKING_DIRECTORY ${WORKDIR}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0 OR NOT out MATCHES "^${USAGE}" OR NOT err STREQUAL "")
    message(FATAL_ERROR "${tool} ${words} did not print the usage (${rc}):\n${out}${err}")
  endif()
endforeach()
foreach(case IN LISTS refused_cases)
  string(REPLACE "," ";" words "${case}")
  execute_process(COMMAND ${EMULATOR} ${PROGRAM} ${words} WORKING_DIRECTORY ${WORKDIR}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 2 OR NOT err MATCHES "${USAGE}" OR NOT out STREQUAL "")
    message(FATAL_ERROR "${tool} ${words} was not refused with the usage (${rc}):\n${out}${err}")
  endif()
endforeach()
file(GLOB written ${WORKDIR}/*)
if(written)
  message(FATAL_ERROR "files were written: ${written}")
endif()
