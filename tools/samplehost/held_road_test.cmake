# Road test of a run whose end does not come back: `samplehost -t 43` on the walking-square
# stream with the scene plugin file of a held chain (its tracking link takes every frame and
# reports nothing). No result ever comes, so the run ends after its quiet spell (-w) with exit
# status 3, no end line, and standard error telling that the end did not come back and how many
# decoded frames gave no result.
# Variables: BIN (the build's bin folder), PLUGIN (the plugin file), STREAM, WORKDIR, EMULATOR.
include(${CMAKE_CURRENT_LIST_DIR}/road_folder.cmake)
road_folder(held-road --ped)
execute_process(COMMAND ${device} ${BIN}/samplehost -t 43 -w 2000 ${STREAM} WORKING_DIRECTORY ${run}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT ${road_timeout})
if(NOT rc EQUAL 3)
  message(FATAL_ERROR "exit status ${rc} where the end never comes back (3 expected)\n${out}\n${err}")
endif()
if(NOT out STREQUAL "")
  message(FATAL_ERROR "lines from a chain that reports nothing:\n${out}")
endif()
if(NOT err MATCHES "the end of the stream did not come back from the analysis"
   OR NOT err MATCHES "type 43: [1-9][0-9]* frames gave no result")
  message(FATAL_ERROR "standard error does not tell what was missing:\n${err}")
endif()
