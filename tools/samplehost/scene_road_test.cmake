# Road test of the sample host's scene analysis (type 43): a run folder with the synthetic DSP
# image, the models of `vez_modelkit --ped`, a scene plugin file in ./AI_lib and `samplehost -t
# 43` on a walking-square stream with a line rule across the squares' path. With the plugin file
# of the walking test (the detector and tracking modules, the chain's other links scripted) its
# rule engine's classification requests are answered with class 0; with the plugin itself the
# kit's 3D classifier answers them. Every line is a type-43 result without error; the squares
# are tracked as targets (pale blue, within the picture), each under one id, and each square that
# crosses the line gives one alarm: rule 1, event 17, a tracked target of class 0 at the line,
# and its scene JPEG kept in ./out (an alarm of level 2, given before the detector backed the
# square, may come once more with level 3 once it has: the same crossing). A square whose
# classification has not come when it leaves the picture, or when the stream ends, alarms with
# class 3 (at the stream's end in a line of its own just before the end line): the classifier
# runs beside the frames, so a loaded machine may give that. Every frame the service decoded is
# analysed (the plugin waits for free nodes rather than refuse a frame of a file): one line
# each, and the end line comes last. With ALARM_AFTER the alarm's line comes
# after that many lines (a line crossed late in a long stream, walking_late_h264.ps).
# Variables: BIN (the build's bin folder), PLUGIN (the plugin file), STREAM, WORKDIR, EMULATOR,
# ALARM_AFTER and DECODED (optional; DECODED: the frames the service must decode for the plugin),
# and for another line than the one across the lower square's path of walking_h264.ps: RULE
# (X1,Y1,X2,Y2), ALARMS (the squares that cross it), ALARM_X_MIN and ALARM_X_MAX (where an
# alarm's box starts, as a fraction of the width) and PACKETS (the lines with an index packet;
# "any" when the stream ends before the squares' records are written); IDS, the most target ids
# the run may show (2 unless set: one per square).
cmake_minimum_required(VERSION 3.19)
include(${CMAKE_CURRENT_LIST_DIR}/road_folder.cmake)
get_filename_component(stream_name ${STREAM} NAME_WE)
foreach(setting "RULE;0.2,0.55,0.2,0.95" "ALARMS;1" "ALARM_X_MIN;0.12" "ALARM_X_MAX;0.24" "PACKETS;1" "IDS;2")
  list(GET setting 0 name)
  if(NOT DEFINED ${name})
    list(GET setting 1 ${name})
  endif()
endforeach()
road_folder(scene-road-${stream_name} --ped)
run_in_folder(${BIN}/samplehost -w 180000 -t 43 -R ${RULE} -o out ${STREAM})

output_lines()
if(line_count LESS 8)
  message(FATAL_ERROR "too few lines:\n${text}")
endif()
expect_whole_analysis(43)
list(REMOVE_AT lines -1)
# The lines of the end notice that come before the end line: alarms still waiting for their
# target's classification when the stream ended go out then, each in a line of its own (state 1,
# the last frame's, and no targets). How many there are depends on how far the classifier has
# got, so on the machine's load: the other lines are one per analysed frame.
set(own_lines 0)
foreach(line IN LISTS lines)
  string(JSON state GET "${line}" state)
  if(state EQUAL 1)
    math(EXPR own_lines "${own_lines} + 1")
  elseif(own_lines GREATER 0)
    message(FATAL_ERROR "a frame's line after an alarm of the stream's end: ${line}\n${text}")
  endif()
endforeach()
math(EXPR frame_lines "${line_count} - 1 - ${own_lines}")
if(NOT frame_lines EQUAL analysed)
  message(FATAL_ERROR "${frame_lines} lines for ${analysed} analysed frames (and ${own_lines} alarms of the stream's "
                      "end):\n${text}")
endif()
set(tracked 0)
set(packets 0)
set(alarms 0)
set(line_number 0)
set(ids)
set(alarm_ids)
set(alarm_levels)
foreach(line IN LISTS lines)
  math(EXPR line_number "${line_number} + 1")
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
  set(line_ids)
  if(targets GREATER 0)
    math(EXPR tracked "${tracked} + 1")
    math(EXPR last "${targets} - 1")
    foreach(k RANGE ${last})
      string(JSON id GET "${line}" targets ${k} id)
      list(APPEND line_ids ${id})
    endforeach()
    list(APPEND ids ${line_ids})
  endif()
  if(packet GREATER 0)
    math(EXPR packets "${packets} + 1")
  endif()
  string(JSON alarm ERROR_VARIABLE no_alarm GET "${line}" alarm)
  if(NOT no_alarm)
    if(ALARM_AFTER AND line_number LESS_EQUAL ALARM_AFTER)
      message(FATAL_ERROR "the alarm on line ${line_number}, where the square crosses the line late:\n${line}")
    endif()
    foreach(field rule event id class level x jpeg)
      string(JSON alarm_${field} GET "${alarm}" ${field})
    endforeach()
    string(JSON file GET "${line}" file)
    # A target still in the line is classified: class 0. One that has left the picture, or whose
    # alarm is one of the stream's end, may have gone before its classification came (the
    # classifier runs beside the frames, and a loaded machine gives it its time late): then its
    # alarm says class 3.
    set(classes 0)
    list(FIND line_ids ${alarm_id} still_tracked)
    if(still_tracked LESS 0)
      set(classes 0 3)
    endif()
    if(NOT alarm_rule EQUAL 1 OR NOT alarm_event EQUAL 17 OR NOT alarm_class IN_LIST classes
       OR NOT EXISTS ${run}/${file})
      message(FATAL_ERROR "unexpected alarm: ${line}")
    endif()
    if(NOT alarm_class EQUAL 0)
      message(STATUS "an alarm given before its target's classification came: ${line}")
    endif()
    list(FIND alarm_ids ${alarm_id} earlier)
    if(earlier LESS 0)
      # A crossing: the square's box at the line.
      if(alarm_x LESS ALARM_X_MIN OR alarm_x GREATER ALARM_X_MAX)
        message(FATAL_ERROR "unexpected alarm: ${line}")
      endif()
      math(EXPR alarms "${alarms} + 1")
      list(APPEND alarm_ids ${alarm_id})
      list(APPEND alarm_levels ${alarm_level})
    else()
      # The same crossing again, only as its alarm of level 2 (the square not yet backed by the
      # detector) coming back once with level 3, the box where the square is by then.
      list(GET alarm_levels ${earlier} earlier_level)
      if(NOT earlier_level EQUAL 2 OR NOT alarm_level EQUAL 3)
        message(FATAL_ERROR "a second alarm of target ${alarm_id} (level ${earlier_level}, then ${alarm_level}): ${line}")
      endif()
      list(REMOVE_AT alarm_levels ${earlier})
      list(INSERT alarm_levels ${earlier} 3)
    endif()
    # The kept file is the scene JPEG whole: its length as the line gives it, a JPEG start.
    file(SIZE ${run}/${file} kept)
    file(READ ${run}/${file} start LIMIT 3 HEX)
    if(NOT kept EQUAL alarm_jpeg OR NOT start STREQUAL "ffd8ff")
      message(FATAL_ERROR "${file}: ${kept} bytes starting ${start}, the line says ${alarm_jpeg}: ${line}")
    endif()
  endif()
endforeach()
if(NOT alarms EQUAL ALARMS)
  message(FATAL_ERROR "${alarms} alarms where ${ALARMS} squares cross the line once each:\n${text}")
endif()
list(REMOVE_DUPLICATES ids)
list(LENGTH ids id_count)
if(id_count GREATER IDS)
  message(FATAL_ERROR "targets ${ids} for two squares (at most ${IDS} ids):\n${text}")
endif()
if(tracked LESS 6 OR (NOT PACKETS STREQUAL "any" AND NOT packets EQUAL PACKETS))
  message(FATAL_ERROR "${tracked} lines with targets, ${packets} with a packet:\n${text}")
endif()
