# Road test of the sample host's face recognition, as the run command does it: a run folder with
# the synthetic DSP image, the models of `vez_modelkit --face` (the compare model among them),
# the recognition plugin in ./AI_lib beside the other plugins (NEIGHBOURS: the capture plugin,
# whose engine copy then serves the face libraries, the detection plugin, which a run for these
# types opens and closes again, and the scene plugin) and `samplehost -t 10,11` enrolling alice, bob and carol
# (FACES: sample/faces, make_faces.sh) and probing a fresh picture of bob. Every picture's
# type-10 line lists one face at its square (within one detector cell, 64 pixels of the
# 960 x 544 picture) with a feature; the probe's type-11 line ranks bob first of the three, at
# least 0.05 ahead of the next (the kit's feature model gives faces of other brightness
# unrelated features); a fresh picture of bob of 1280 x 720 is found and ranks him first too.
# Refused pictures among good ones (a 24 x 24 picture the plugin refuses, the CMYK picture CMYK
# the host's own decoder refuses, a grey 8000 x 6000 picture AI_inputData refuses) each give
# their line with the code and the run goes on with the next picture, then ends with exit
# status 4.
# Then, in the same folder, `samplehost -t 13` on PICTURE: the scene plugin's picture classifier
# loads and gives a feature for each of its two squares.
# Variables: BIN (the build's bin folder), PLUGIN (the built plugin), NEIGHBOURS, FACES, CMYK, PICTURE,
# WORKDIR, EMULATOR.
include(${CMAKE_CURRENT_LIST_DIR}/road_folder.cmake)
road_folder(face-road --face)
file(COPY ${NEIGHBOURS} DESTINATION ${run}/AI_lib)
run_in_folder(${BIN}/vez_modelkit --frcnn .)
run_in_folder(${BIN}/vez_modelkit --ped .)
run_in_folder(${BIN}/samplehost -w 300000 -t 10,11 -e ${FACES}/alice.jpg -e ${FACES}/bob.jpg -e ${FACES}/carol.jpg
              ${FACES}/bob_again.jpg ${FACES}/bob_1280x720.jpg)

output_lines()
if(NOT line_count EQUAL 7)
  message(FATAL_ERROR "five picture lines and two library lines wanted:\n${out}")
endif()

# The squares (make_faces.sh) as ten-thousandths of 960 x 544: x, y; one cell is 667 x 1176.
set(squares "1333,2353" "4000,3529" "6667,5882" "2667,7059")
set(frame 0)
foreach(square IN LISTS squares)
  string(REPLACE "," ";" square "${square}")
  list(GET lines ${frame} line)
  math(EXPR frame "${frame} + 1")
  foreach(field type frame status)
    string(JSON ${field}_got GET "${line}" ${field})
  endforeach()
  string(JSON faces LENGTH "${line}" faces)
  if(NOT type_got EQUAL 10 OR NOT frame_got EQUAL frame OR NOT status_got STREQUAL "0x0" OR NOT faces EQUAL 1)
    message(FATAL_ERROR "picture ${frame}: one face wanted: ${line}")
  endif()
  string(JSON feature GET "${line}" faces 0 feature)
  if(NOT feature GREATER 16)
    message(FATAL_ERROR "picture ${frame}: no feature: ${line}")
  endif()
  foreach(k 0 1)
    string(JSON v GET "${line}" faces 0 rect ${k})
    list(GET square ${k} want)
    # "0.1333" -> 1333 (math() knows integers only)
    string(REGEX MATCH "^0\\.([0-9][0-9][0-9][0-9])" _ "${v}")
    math(EXPR got "1${CMAKE_MATCH_1} - 10000")
    math(EXPR off "${got} - ${want}")
    if(off LESS -1176 OR off GREATER 1176)
      message(FATAL_ERROR "picture ${frame}: the face is not at its square: ${line}")
    endif()
  endforeach()
endforeach()

# bob in a 1280 x 720 picture: one face at his square (0.4, 0.35 of the picture), found first.
list(GET lines 5 line)
string(JSON status GET "${line}" status)
string(JSON faces LENGTH "${line}" faces)
string(JSON x GET "${line}" faces 0 rect 0)
string(JSON y GET "${line}" faces 0 rect 1)
if(NOT status STREQUAL "0x0" OR NOT faces EQUAL 1 OR NOT x MATCHES "^0\\.(39|40|41)" OR NOT y MATCHES "^0\\.3[4-6]")
  message(FATAL_ERROR "the face of the 1280 x 720 picture wanted: ${line}")
endif()
foreach(i 4 6)
  list(GET lines ${i} line)
  string(JSON type GET "${line}" type)
  string(JSON status GET "${line}" status)
  string(JSON entries LENGTH "${line}" top)
  string(JSON best GET "${line}" top 0 faceId)
  string(JSON position GET "${line}" top 0 position)
  if(NOT type EQUAL 11 OR NOT status STREQUAL "0x0" OR NOT entries EQUAL 3 OR NOT best STREQUAL "bob" OR NOT position EQUAL 1)
    message(FATAL_ERROR "bob wanted first of three: ${line}")
  endif()
endforeach()
list(GET lines 4 line)
# Scores as ten-thousandths ("0.625" -> 6250).
foreach(k 0 1)
  string(JSON score GET "${line}" top ${k} score)
  if(NOT score MATCHES "^0\\.([0-9]*)$")
    message(FATAL_ERROR "a score below 1 wanted: ${line}")
  endif()
  string(SUBSTRING "${CMAKE_MATCH_1}0000" 0 4 digits)
  math(EXPR score_${k} "1${digits} - 10000")
endforeach()
math(EXPR lead "${score_0} - ${score_1}")
if(lead LESS 500)
  message(FATAL_ERROR "bob wanted well ahead of the next: ${line}")
endif()

# Refused pictures among good ones: bob enrolled, a picture too small for the detector (the
# plugin refuses it: its result line with the code, as its status too), a CMYK picture (the
# host's decoder refuses it: the error line of the code the service gives such a picture), then
# bob again, analysed and found. Exit status 4, each refusal told.
execute_process(COMMAND ${device} ${BIN}/samplehost -w 300000 -t 10,11 -e ${FACES}/bob.jpg ${FACES}/tiny.jpg ${CMYK}
                        ${FACES}/bob_again.jpg
                WORKING_DIRECTORY ${run} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err
                TIMEOUT ${road_timeout})
output_lines()
set(refusals "tiny.jpg: the picture was refused \\(0x82710006" "jpeg_cmyk_32x16.jpg: JPEG picture with 4 components"
             "2 of the 4 pictures were refused")
foreach(said IN LISTS refusals)
  if(NOT err MATCHES "${said}")
    message(FATAL_ERROR "\"${said}\" wanted on standard error:\n${err}")
  endif()
endforeach()
set(wanted "{\"type\":10,\"index\":2,\"callback\":1,\"frame\":2,\"code\":\"0x82710006\",\"size\":424608,\"status\":\"0x82710006\",\"faces\":[]}"
           "{\"type\":10,\"index\":3,\"event\":\"error\",\"frame\":3,\"code\":\"0x5000083\",\"name\":\"AI_DECODE_ERR_TYPE_NOT_SUPPORT\"}")
if(NOT rc EQUAL 4 OR NOT line_count EQUAL 5)
  message(FATAL_ERROR "exit status 4 and five lines wanted: ${rc}\n${out}\n${err}")
endif()
foreach(i 1 2)
  list(GET lines ${i} line)
  math(EXPR w "${i} - 1")
  list(GET wanted ${w} want)
  if(NOT line STREQUAL want)
    message(FATAL_ERROR "line ${i}: ${want} wanted:\n${out}")
  endif()
endforeach()
list(GET lines 3 line)
string(JSON frame GET "${line}" frame)
string(JSON faces LENGTH "${line}" faces)
list(GET lines 4 found)
string(JSON best GET "${found}" top 0 faceId)
if(NOT frame EQUAL 4 OR NOT faces EQUAL 1 OR NOT best STREQUAL "bob")
  message(FATAL_ERROR "the picture after the refused ones analysed and bob found wanted:\n${out}")
endif()

# A picture the plugin refuses at once, for good (a grey 8000 x 6000 picture, more than it
# scales: AI_ERR_INVALID_PARAM), then bob again: the refused one's error line comes at once
# (it is not offered again until -w is over), and the next picture is analysed and found.
set(large ${run}/grey_8000x6000.jpg)
execute_process(COMMAND python3 -c "import sys; sys.stdout.buffer.write(b'P5 8000 6000 255\\n' + bytes([128]) * 48000000)"
                COMMAND cjpeg -outfile ${large} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "no grey picture made with cjpeg: ${rc}")
endif()
execute_process(COMMAND ${device} ${BIN}/samplehost -w 120000 -t 10,11 -e ${FACES}/bob.jpg ${large} ${FACES}/bob_again.jpg
                WORKING_DIRECTORY ${run} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err
                TIMEOUT ${road_timeout})
output_lines()
if(NOT rc EQUAL 4 OR NOT line_count EQUAL 4 OR NOT err MATCHES "1 of the 3 pictures were refused")
  message(FATAL_ERROR "exit status 4, four lines and one refused picture wanted: ${rc}\n${out}\n${err}")
endif()
list(GET lines 1 line)
set(want "{\"type\":10,\"index\":2,\"event\":\"error\",\"frame\":2,\"code\":\"0xa000000\",\"name\":\"AI_ERR_INVALID_PARAM\"}")
if(NOT line STREQUAL want)
  message(FATAL_ERROR "line 2: ${want} wanted:\n${out}")
endif()
list(GET lines 3 found)
string(JSON best GET "${found}" top 0 faceId)
string(JSON frame GET "${found}" frame)
if(NOT frame EQUAL 3 OR NOT best STREQUAL "bob")
  message(FATAL_ERROR "the picture after the refused one analysed and bob found wanted:\n${out}")
endif()

# The scene plugin's picture classifier beside the others: a headed feature for each square.
run_in_folder(${BIN}/samplehost -w 300000 -t 13 -b 0.1875,0.3889,0.125,0.2222 -b 0.6875,0.3889,0.125,0.2222 ${PICTURE})
string(STRIP "${out}" out)
string(REPLACE "\n" ";" lines "${out}")
foreach(i 0 1)
  list(GET lines ${i} line)
  string(JSON length GET "${line}" feature length)
  string(JSON code GET "${line}" code)
  if(NOT length EQUAL 8224 OR NOT code STREQUAL "0x0")
    message(FATAL_ERROR "a feature of square ${i} wanted: ${line}")
  endif()
endforeach()
