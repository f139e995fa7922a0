# Road test of the sample host's object detection, as the run command does it: a run folder with
# the synthetic DSP image, the models of `vez_modelkit --frcnn`, the detection plugin in ./AI_lib
# and `samplehost -t 66 -o out` on the squares picture. Its one line must list humans only at the
# blue square and vehicles only at the red one (within one 32-pixel cell of the 800 x 480 copy),
# and the kept result picture must be a JPEG of 800 x 480.
# Variables: BIN (the build's bin folder), PLUGIN (the built plugin), PICTURE, WORKDIR, EMULATOR.
set(run ${WORKDIR}/objectfind-road)
file(REMOVE_RECURSE ${run})
file(MAKE_DIRECTORY ${run}/AI_lib ${run}/dsp ${run}/home/app)
file(COPY ${PLUGIN} DESTINATION ${run}/AI_lib)
set(device ${EMULATOR})
if(device)
  list(APPEND device -E LD_LIBRARY_PATH=./AI_lib)
else()
  set(device ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=./AI_lib)
endif()

function(run_in_folder)
  execute_process(COMMAND ${device} ${ARGN} WORKING_DIRECTORY ${run} RESULT_VARIABLE rc
                  OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 240)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${ARGN}: ${rc}\n${out}\n${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

run_in_folder(${BIN}/samplehost_dspimage dsp/DSP1.bin)
run_in_folder(${BIN}/vez_modelkit --frcnn .)
set(ENV{AI_HOME_ROOT} ${run})
run_in_folder(${BIN}/samplehost -t 66 -o out ${PICTURE})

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
