# Road test of the sample host's picture classification, as the run command does it: a run
# folder with the synthetic DSP image, the scene plugin's picture classifier of
# `vez_modelkit --ped`, the scene plugin in ./AI_lib and `samplehost -t 29` on the squares
# picture with the blue square and the red one as targets. One line must come for each square,
# in order (frames 1 and 2): the blue square class 0, the red one class 1, each with a clear
# score and the 672-byte record.
# Then a picture the host cannot decode itself (CMYK) before the squares picture, for type 29 and
# for type 13 (picture features, from the same plugin and kit): each target of the CMYK picture
# gets the error line of the code the service gives such a picture, in each round, and the run
# goes on with the squares' targets; it ends with exit status 4, the refusals counted.
# Variables: BIN (the build's bin folder), PLUGIN (the built plugin), PICTURE, CMYK, WORKDIR,
# EMULATOR.
include(${CMAKE_CURRENT_LIST_DIR}/road_folder.cmake)
road_folder(picture-class-road --ped)
# The squares of the picture (make_squares.sh), as fractions of the frame: x, y, w, h.
set(squares -b 0.1875,0.3889,0.125,0.2222 -b 0.6875,0.3889,0.125,0.2222)
run_in_folder(${BIN}/samplehost -w 180000 -t 29 ${squares} ${PICTURE})

output_lines()
if(NOT line_count EQUAL 2)
  message(FATAL_ERROR "two lines wanted:\n${text}")
endif()

foreach(i 0 1)
  list(GET lines ${i} line)
  string(JSON type GET "${line}" type)
  string(JSON frame GET "${line}" frame)
  string(JSON code GET "${line}" code)
  string(JSON size GET "${line}" size)
  string(JSON class GET "${line}" class)
  string(JSON score GET "${line}" score)
  math(EXPR number "${i} + 1")
  if(NOT type EQUAL 29 OR NOT frame EQUAL number OR NOT code STREQUAL "0x0" OR NOT size EQUAL 672
     OR NOT class EQUAL i OR NOT score MATCHES "^(0\\.[6-9]|1$)")
    message(FATAL_ERROR "unexpected line for square ${number}: ${line}")
  endif()
endforeach()

# refused_run(TYPE): samplehost -t TYPE on the CMYK picture, then the squares picture; exit
# status 4 wanted. Leaves the lines as output_lines() does, and standard error in `err`.
macro(refused_run type)
  execute_process(COMMAND ${device} ${BIN}/samplehost -w 180000 -t ${type} ${squares} ${CMYK} ${PICTURE}
                  WORKING_DIRECTORY ${run} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 240)
  output_lines()
  if(NOT rc EQUAL 4)
    message(FATAL_ERROR "type ${type}: exit status 4 wanted, not ${rc}:\n${out}\n${err}")
  endif()
endmacro()
set(undecoded "\"event\":\"error\",\"frame\":%d,\"code\":\"0x5000083\",\"name\":\"AI_DECODE_ERR_TYPE_NOT_SUPPORT\"}")

refused_run(29)
if(NOT line_count EQUAL 4 OR NOT err MATCHES "target 1: [^ ]*jpeg_cmyk_32x16.jpg: JPEG picture with 4 components"
   OR NOT err MATCHES "2 of the 4 pictures were refused")
  message(FATAL_ERROR "type 29: four lines and two refused targets wanted:\n${out}\n${err}")
endif()
foreach(i 0 1 2 3)
  list(GET lines ${i} line)
  math(EXPR number "${i} + 1")
  if(i LESS 2)
    string(REPLACE "%d" "${number}" want "{\"type\":29,\"index\":${number},${undecoded}")
    if(NOT line STREQUAL want)
      message(FATAL_ERROR "type 29, line ${number}: ${want} wanted:\n${out}")
    endif()
    continue()
  endif()
  string(JSON frame GET "${line}" frame)
  string(JSON class GET "${line}" class)
  math(EXPR square "${i} - 2")
  if(NOT frame EQUAL number OR NOT class EQUAL square)
    message(FATAL_ERROR "type 29: target ${number} wanted classified as ${square}:\n${out}")
  endif()
endforeach()

# Type 13: the model is the first feature given, target 3's (the blue square), which finds
# itself in the second round; the CMYK picture's targets are refused in both rounds.
refused_run(13)
if(NOT line_count EQUAL 9 OR NOT err MATCHES "4 of the 8 pictures were refused")
  message(FATAL_ERROR "type 13: nine lines and four refused targets wanted:\n${out}\n${err}")
endif()
foreach(i 0 1 5 6)
  list(GET lines ${i} line)
  if(i LESS 5)
    math(EXPR index "${i} + 1")
  else()
    math(EXPR index "${i}")
  endif()
  math(EXPR number "${i} % 5 + 1")
  string(REPLACE "%d" "${number}" want "{\"type\":13,\"index\":${index},${undecoded}")
  if(NOT line STREQUAL want)
    message(FATAL_ERROR "type 13, line ${index}: ${want} wanted:\n${out}")
  endif()
endforeach()
list(GET lines 4 model)
string(JSON face GET "${model}" face)
list(GET lines 7 blue)
string(JSON blue_face GET "${blue}" compare face)
string(JSON blue_pass GET "${blue}" compare pass)
list(GET lines 8 red)
string(JSON red_pass GET "${red}" compare pass)
if(NOT face STREQUAL "target-3" OR NOT blue_face STREQUAL "target-3" OR NOT blue_pass EQUAL 1 OR NOT red_pass EQUAL 0)
  message(FATAL_ERROR "type 13: the blue square's model, found by the blue square only, wanted:\n${out}")
endif()
