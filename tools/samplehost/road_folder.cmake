# The run folder of a road test, laid out as the run command lays it, and the way programs of
# the build run in it (under the emulator, with ./AI_lib on the library path).
# Variables: BIN (the build's bin folder), PLUGIN (the plugin file), WORKDIR, EMULATOR.

# What each program of a road test may take: a run of the sample host takes up to some 25 s on a
# quiet machine and 10 to 20 times that on one several times busier than its cores; the test's
# own limit (CTest's) leaves room for the run folder's set-up beside it.
set(road_timeout 720)

# Runs a program in the run folder; a failure fails the test. Its standard output is left in
# `out`. The program may take road_timeout seconds.
function(run_in_folder)
  execute_process(COMMAND ${device} ${ARGN} WORKING_DIRECTORY ${run} RESULT_VARIABLE rc
                  OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT ${road_timeout})
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${ARGN}: ${rc}\n${out}\n${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
  set(err "${err}" PARENT_SCOPE)
endfunction()

# Checks the end of an analysed stream as the sample host reports it: its last line is the
# end line of `type`, the only one, and standard error (`err`) says that the type analysed every
# frame the service decoded, as many as the lines before the end line of that type. Sets
# `analysed` to that count. With DECODED set, the service must have decoded that many frames
# (the plugin's share of the stream's pictures: none lost on the decoder's side either).
macro(expect_whole_analysis type)
  list(GET lines -1 last_line)
  string(JSON last_event ERROR_VARIABLE no_event GET "${last_line}" event)
  string(JSON last_type GET "${last_line}" type)
  if(no_event OR NOT last_event STREQUAL "end" OR NOT last_type EQUAL ${type})
    message(FATAL_ERROR "the last line is not the end line of type ${type}:\n${text}")
  endif()
  string(REGEX MATCHALL "\"event\":\"end\"" end_lines "${text}")
  list(LENGTH end_lines end_count)
  if(NOT end_count EQUAL 1)
    message(FATAL_ERROR "${end_count} end lines:\n${text}")
  endif()
  if(NOT err MATCHES "type ${type} analysed ([0-9]+) of the ([0-9]+) frames the service decoded")
    message(FATAL_ERROR "no count of analysed frames on standard error:\n${err}")
  endif()
  set(analysed ${CMAKE_MATCH_1})
  if(DECODED AND NOT CMAKE_MATCH_2 EQUAL DECODED)
    message(FATAL_ERROR "the service decoded ${CMAKE_MATCH_2} frames for type ${type}, not ${DECODED}:\n${err}")
  endif()
  if(NOT CMAKE_MATCH_1 EQUAL CMAKE_MATCH_2 OR analysed EQUAL 0)
    message(FATAL_ERROR "type ${type} analysed ${CMAKE_MATCH_1} of ${CMAKE_MATCH_2} frames:\n${err}")
  endif()
endmacro()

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
