# Test script of the DSP image tool's command line: -h and --help print the usage on standard
# output with status 0; a word that begins with "-" is refused with the usage on standard error
# and status 2, as is a wrong number of words; none of them writes anything in the empty folder
# WORKDIR, where a path then gets its image.
file(REMOVE_RECURSE ${WORKDIR})
file(MAKE_DIRECTORY ${WORKDIR})
foreach(word "-h" "--help")
  execute_process(COMMAND ${EMULATOR} ${PROGRAM} ${word} WORKING_DIRECTORY ${WORKDIR}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0 OR NOT out MATCHES "^usage: vez_dspimage PATH" OR NOT err STREQUAL "")
    message(FATAL_ERROR "vez_dspimage ${word} did not print the usage (${rc}):\n${out}${err}")
  endif()
endforeach()
foreach(words "-x" "-" "--image" "" "a.bin;b.bin")
  execute_process(COMMAND ${EMULATOR} ${PROGRAM} ${words} WORKING_DIRECTORY ${WORKDIR}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 2 OR NOT err MATCHES "^usage: vez_dspimage PATH" OR NOT out STREQUAL "")
    message(FATAL_ERROR "vez_dspimage ${words} was not refused with the usage (${rc}):\n${out}${err}")
  endif()
endforeach()
file(GLOB written ${WORKDIR}/*)
if(written)
  message(FATAL_ERROR "files were written: ${written}")
endif()
execute_process(COMMAND ${EMULATOR} ${PROGRAM} dsp/DSP1.bin WORKING_DIRECTORY ${WORKDIR} RESULT_VARIABLE rc)
file(SIZE ${WORKDIR}/dsp/DSP1.bin size)
if(NOT rc EQUAL 0 OR size LESS 512)
  message(FATAL_ERROR "vez_dspimage dsp/DSP1.bin failed (${rc}), ${size} bytes")
endif()
