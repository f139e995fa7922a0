# Road test of the sample host's object detection, as the run command does it: a run folder with
# the synthetic DSP image, the models of `vez_modelkit --frcnn`, the detection plugin in ./AI_lib
# and `samplehost -t 66 -o out` on the squares picture, which the sample host hands over as JPEG
# data. Its one line must list humans only at the blue square and vehicles only at the red one
# (within one 32-pixel cell of the 800 x 480 copy), the very targets the plugin finds in the
# picture handed over as NV12 (TARGETS: sample/squares_targets.json, the lists of the line the
# sample host printed when it decoded the picture itself with readJpegNv12 and sent it with
# sendYuvPicture), and the kept result picture must be a JPEG that djpeg decodes as 800 x 480
# with the squares' colours in place. Then pictures the service refuses before the squares: one
# its decoder refuses (REFUSED, arithmetic coded) and one too large for its picture ring (the
# squares with 5 MiB after their end), which AI_inputData refuses for good and the sample host
# passes over at once: their error lines, the squares' detection, and exit status 4 telling how
# many pictures were refused, as every picture type tells it.
# Variables: BIN (the build's bin folder), PLUGIN (the built plugin), PICTURE, TARGETS, REFUSED,
# WORKDIR, EMULATOR.
include(${CMAKE_CURRENT_LIST_DIR}/road_folder.cmake)
road_folder(objectfind-road --frcnn)
configure_file(${PICTURE} ${run}/oversized.jpg COPYONLY)
string(REPEAT "0" 5242880 padding)
file(APPEND ${run}/oversized.jpg "${padding}")
execute_process(COMMAND ${device} ${BIN}/samplehost -w 180000 -t 66 ${REFUSED} oversized.jpg ${PICTURE}
                WORKING_DIRECTORY ${run} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 240)
output_lines()
if(NOT rc EQUAL 4 OR NOT line_count EQUAL 3 OR NOT err MATCHES "samplehost: 2 of the 3 pictures were refused \\(their lines tell why\\)")
  message(FATAL_ERROR "exit status 4, three lines and two pictures refused wanted: ${rc}\n${out}\n${err}")
endif()
# Each picture's line by its number (the refusal at the door comes before the decoder's answer
# to the picture before it): 1 the decoder's error, 2 the door's (0x1000001), 3 the detection.
foreach(line IN LISTS lines)
  string(JSON number GET "${line}" frame)
  string(JSON event ERROR_VARIABLE no_event GET "${line}" event)
  if(no_event)
    set(event detection)
  endif()
  string(JSON code GET "${line}" code)
  set(picture_${number} "${event} ${code}")
endforeach()
if(NOT picture_1 MATCHES "^error 0x5" OR NOT picture_2 STREQUAL "error 0x1000001"
   OR NOT picture_3 STREQUAL "detection 0x0")
  message(FATAL_ERROR "the refused pictures' error lines and the squares' detection wanted:\n${out}")
endif()

run_in_folder(${BIN}/samplehost -w 180000 -t 66 -o out ${PICTURE})

string(STRIP "${out}" line)
if(line MATCHES "\n")
  message(FATAL_ERROR "one line wanted:\n${line}")
endif()
foreach(field type kind width height frame file code)
  string(JSON ${field} GET "${line}" ${field})
endforeach()
if(NOT type EQUAL 66 OR NOT kind STREQUAL "detection" OR NOT width EQUAL 800 OR NOT height EQUAL 480
   OR NOT frame EQUAL 1 OR NOT code STREQUAL "0x0" OR NOT file STREQUAL "out/type66_000001.jpg")
  message(FATAL_ERROR "unexpected line: ${line}")
endif()

file(READ ${TARGETS} nv12_targets)
foreach(list humans vehicles)
  string(JSON got GET "${line}" ${list})
  string(JSON want GET "${nv12_targets}" ${list})
  string(JSON same EQUAL "${got}" "${want}")
  if(NOT same)
    message(FATAL_ERROR "${list} differ from those of the NV12 picture:\n${got}\n${want}")
  endif()
endforeach()

# The squares of the picture (make_squares.sh), as fractions of the frame: x, y, w, h.
set(humans_square 0.1875 0.38889 0.125 0.22222)
set(vehicles_square 0.6875 0.38889 0.125 0.22222)
foreach(list humans vehicles)
  string(JSON count LENGTH "${line}" ${list})
  if(count EQUAL 0)
    message(FATAL_ERROR "no ${list}: ${line}")
  endif()
  list(GET ${list}_square 0 sx)
  list(GET ${list}_square 1 sy)
  list(GET ${list}_square 2 sw)
  list(GET ${list}_square 3 sh)
  # One cell of the copy: 32 / 800 and 32 / 480.
  math(EXPR last "${count} - 1")
  foreach(i RANGE ${last})
    foreach(k x y w h confidence)
      string(JSON ${k} GET "${line}" ${list} ${i} ${k})
    endforeach()
    # The decimals as integers in ten-thousandths (math() knows integers only).
    foreach(v x y w h sx sy sw sh)
      string(REGEX MATCH "^([0-9]*)\\.?([0-9]*)" _ "${${v}}")
      string(SUBSTRING "${CMAKE_MATCH_2}0000" 0 4 frac)
      math(EXPR ${v}_e4 "${CMAKE_MATCH_1}0 / 10 * 10000 + 1${frac} - 10000")
    endforeach()
    math(EXPR left "${sx_e4} - 400")
    math(EXPR top "${sy_e4} - 667")
    math(EXPR right "${sx_e4} + ${sw_e4} + 400")
    math(EXPR bottom "${sy_e4} + ${sh_e4} + 667")
    math(EXPR x2 "${x_e4} + ${w_e4}")
    math(EXPR y2 "${y_e4} + ${h_e4}")
    if(x_e4 LESS left OR y_e4 LESS top OR x2 GREATER right OR y2 GREATER bottom OR NOT confidence GREATER 500)
      message(FATAL_ERROR "${list} ${i} outside its square: ${line}")
    endif()
  endforeach()
endforeach()

file(READ ${run}/out/type66_000001.jpg head LIMIT 2 HEX)
if(NOT head STREQUAL "ffd8")
  message(FATAL_ERROR "the kept result picture is no JPEG")
endif()

# djpeg's reading of the kept picture: a binary PPM of 800 x 480 (header "P6\n800 480\n255\n"),
# blue at the blue square's centre, red at the red one's, grey in a corner.
find_program(DJPEG djpeg)
if(NOT DJPEG)
  message(FATAL_ERROR "djpeg not found (scripts/setup.sh installs libjpeg-turbo-progs)")
endif()
execute_process(COMMAND ${DJPEG} -outfile ${run}/out/kept.ppm ${run}/out/type66_000001.jpg RESULT_VARIABLE rc
                ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "djpeg refused the kept result picture: ${err}")
endif()
file(READ ${run}/out/kept.ppm header LIMIT 15)
if(NOT header STREQUAL "P6\n800 480\n255\n")
  message(FATAL_ERROR "djpeg reads the kept picture as: ${header}")
endif()
# x y and the wanted colour: the channel that must be high (0 red, 2 blue, -1 none: grey).
foreach(point "200;240;2" "600;240;0" "20;20;-1")
  list(GET point 0 px)
  list(GET point 1 py)
  list(GET point 2 high)
  math(EXPR offset "15 + 3 * (${py} * 800 + ${px})")
  file(READ ${run}/out/kept.ppm rgb OFFSET ${offset} LIMIT 3 HEX)
  set(channels)
  foreach(c 0 2 4)
    string(SUBSTRING "${rgb}" ${c} 2 byte)
    math(EXPR value "0x${byte}")
    list(APPEND channels ${value})
  endforeach()
  foreach(c 0 1 2)
    list(GET channels ${c} value)
    if(high EQUAL -1)
      set(ok TRUE)
      if(value LESS 100 OR value GREATER 156)
        set(ok FALSE)
      endif()
    elseif(c EQUAL high)
      set(ok TRUE)
      if(value LESS 200)
        set(ok FALSE)
      endif()
    else()
      set(ok TRUE)
      if(value GREATER 60)
        set(ok FALSE)
      endif()
    endif()
    if(NOT ok)
      message(FATAL_ERROR "kept picture at ${px},${py}: RGB ${channels}")
    endif()
  endforeach()
endforeach()
