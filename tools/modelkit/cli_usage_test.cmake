# Test script of the model kit's command line as a new user meets it: -h and --help print the
# usage on standard output with status 0; a word that begins with "-" where a file or folder
# name stands is refused with the usage on standard error and status 2. The runs are made in
# an empty folder WORKDIR, where none of them may write anything.
file(REMOVE_RECURSE ${WORKDIR})
file(MAKE_DIRECTORY ${WORKDIR})
foreach(words "-h" "--help" "--face;-h" "--tag;n1;-h" "run;-h")
  execute_process(COMMAND ${EMULATOR} ${PROGRAM} ${words} WORKING_DIRECTORY ${WORKDIR}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0 OR NOT out MATCHES "^usage: vez_modelkit" OR NOT err STREQUAL "")
    message(FATAL_ERROR "vez_modelkit ${words} did not print the usage (${rc}):\n${out}${err}")
  endif()
endforeach()
foreach(words "-x" "-" "--face;-x" "--ped;-" "--tag;n1;-q" "--dsp;a;-o" "run;model.bin;-x;--input;1x1x1x1")
  execute_process(COMMAND ${EMULATOR} ${PROGRAM} ${words} WORKING_DIRECTORY ${WORKDIR}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 2 OR NOT err MATCHES "usage: vez_modelkit" OR NOT out STREQUAL "")
    message(FATAL_ERROR "vez_modelkit ${words} was not refused with the usage (${rc}):\n${out}${err}")
  endif()
endforeach()
file(GLOB written ${WORKDIR}/*)
if(written)
  message(FATAL_ERROR "files were written: ${written}")
endif()
