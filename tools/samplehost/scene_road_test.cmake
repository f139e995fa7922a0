# Road test of the sample host's scene analysis (type 43): a run folder with the synthetic DSP
# image, the detector packages of `vez_modelkit --ped`, the scene plugin file of the walking
# test (the detector and tracking modules, the chain's other links scripted) in ./AI_lib and
# `samplehost -t 43` on the walking-square stream with a line rule across the lower square's
# path (the plugin file answers its rule engine's classification requests with class 0). Every
# line is a type-43 result without error; the squares are tracked as targets (pale blue, within
# the picture), one frame carries the index packet the lower square's record flushed, and one
# frame carries the alarm of the line: rule 1, event 17, a tracked target of class 0 at the
# line, and its scene JPEG kept in ./out.
# Variables: BIN (the build's bin folder), PLUGIN (the plugin file), STREAM, WORKDIR, EMULATOR.
include(${CMAKE_CURRENT_LIST_DIR}/road_folder.cmake)
road_folder(scene-road --ped)
run_in_folder(${BIN}/samplehost -w 180000 -t 43 -R 0.2,0.55,0.2,0.95 -o out ${STREAM})

output_lines()
if(line_count LESS 8)
  message(FATAL_ERROR "too few lines:\n${text}")
endif()
set(tracked 0)
set(packets 0)
set(alarms 0)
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
  string(JSON alarm ERROR_VARIABLE no_alarm GET "${line}" alarm)
  if(NOT no_alarm)
    math(EXPR alarms "${alarms} + 1")
    foreach(field rule event class x jpeg)
      string(JSON alarm_${field} GET "${alarm}" ${field})
    endforeach()
    string(JSON file GET "${line}" file)
    if(NOT alarm_rule EQUAL 1 OR NOT alarm_event EQUAL 17 OR NOT alarm_class EQUAL 0 OR alarm_x LESS 0.12
       OR alarm_x GREATER 0.24 OR NOT EXISTS ${run}/${file})
      message(FATAL_ERROR "unexpected alarm: ${line}")
    endif()
    # The kept file is the scene JPEG whole: its length as the line gives it, a JPEG start.
    file(SIZE ${run}/${file} kept)
    file(READ ${run}/${file} start LIMIT 3 HEX)
    if(NOT kept EQUAL alarm_jpeg OR NOT start STREQUAL "ffd8ff")
      message(FATAL_ERROR "${file}: ${kept} bytes starting ${start}, the line says ${alarm_jpeg}: ${line}")
    endif()
  endif()
endforeach()
if(NOT alarms EQUAL 1)
  message(FATAL_ERROR "${alarms} alarms where the lower square crosses the line once:\n${text}")
endif()
if(tracked LESS 6 OR NOT packets EQUAL 1)
  message(FATAL_ERROR "${tracked} lines with targets, ${packets} with a packet:\n${text}")
endif()
