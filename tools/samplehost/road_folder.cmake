# The run folder of a road test, laid out as the run command lays it, and the way programs of
# the build run in it (under the emulator, with ./AI_lib on the library path).
# Variables: BIN (the build's bin folder), PLUGIN (the plugin file), WORKDIR, EMULATOR.

# Runs a program in the run folder; a failure fails the test. Its standard output is left in
# `out`. Each program may take road_timeout seconds (240 unless set).
function(run_in_folder)
  if(NOT road_timeout)
    set(road_timeout 240)
  endif()
  execute_process(COMMAND ${device} ${ARGN} WORKING_DIRECTORY ${run} RESULT_VARIABLE rc
                  OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT ${road_timeout})
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${ARGN}: ${rc}\n${out}\n${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

# Makes ${WORKDIR}/name afresh (its path in `run`): the plugin in ./AI_lib, the synthetic DSP
# image and the models of `vez_modelkit kit`; the service's home is the folder.
macro(road_folder name kit)
  set(run ${WORKDIR}/${name})
  file(REMOVE_RECURSE ${run})
  file(MAKE_DIRECTORY ${run}/AI_lib ${run}/dsp ${run}/home/app)
  file(COPY ${PLUGIN} DESTINATION ${run}/AI_lib)
  set(device ${EMULATOR})
  if(device)
    list(APPEND device -E LD_LIBRARY_PATH=./AI_lib)
  else()
    set(device ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=./AI_lib)
  endif()
  run_in_folder(${BIN}/vez_dspimage dsp/DSP1.bin)
  run_in_folder(${BIN}/vez_modelkit ${kit} .)
  set(ENV{AI_HOME_ROOT} ${run})
endmacro()

# The lines the last program printed: `text` (stripped), `lines` (a list) and `line_count`.
macro(output_lines)
  string(STRIP "${out}" text)
  string(REPLACE "\n" ";" lines "${text}")
  list(LENGTH lines line_count)
endmacro()
