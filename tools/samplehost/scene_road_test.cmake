# Road test of the sample host's scene analysis (type 43): a run folder with the synthetic DSP
# image, the detector packages of `vez_modelkit --ped`, the scene plugin file of the walking
# test (the detector and tracking modules, the chain's other links scripted) in ./AI_lib and
# `samplehost -t 43` on the walking-square stream. Every line is a type-43 result without error;
# the squares are tracked as targets (pale blue, within the picture) and one frame carries the
# index packet the lower square's record flushed.
# Variables: BIN (the build's bin folder), PLUGIN (the plugin file), STREAM, WORKDIR, EMULATOR.
include(${CMAKE_CURRENT_LIST_DIR}/road_folder.cmake)
road_folder(scene-road --ped)
run_in_folder(${BIN}/samplehost -t 43 ${STREAM})

output_lines()
if(line_count LESS 8)
  message(FATAL_ERROR "too few lines:\n${text}")
endif()
set(tracked 0)
set(packets 0)
foreach(line IN LISTS lines)
  foreach(field type code state packet)
    string(JSON ${field} GET "${line}" ${field})
  endforeach()
  if(NOT type EQUAL 43 OR NOT code STREQUAL "0x0")
    message(FATAL_ERROR "unexpected line: ${line}")
  endif()
  string(JSON targets LENGTH "${line}" targets)
  if(targets GREATER 2)
    message(FATAL_ERROR "more targets than squares: ${line}")
  endif()
  if(targets GREATER 0)
    math(EXPR tracked "${tracked} + 1")
  endif()
  if(packet GREATER 0)
    math(EXPR packets "${packets} + 1")
  endif()
endforeach()
if(tracked LESS 6 OR NOT packets EQUAL 1)
  message(FATAL_ERROR "${tracked} lines with targets, ${packets} with a packet:\n${text}")
endif()
