# Road test of the sample host's picture features, as the run command does it: a run folder with
# the synthetic DSP image, the scene plugin's picture models of `vez_modelkit --ped`, the scene
# plugin in ./AI_lib and `samplehost -t 13` on the squares picture with the blue square and the
# red one as targets. Five lines must come: the two features, the model the host made of the
# blue square's, and the two comparisons with that library: the blue square passes, the red one
# does not.
# Variables: BIN (the build's bin folder), PLUGIN (the built plugin), PICTURE, WORKDIR, EMULATOR.
include(${CMAKE_CURRENT_LIST_DIR}/road_folder.cmake)
road_folder(feature-road --ped)
# The squares of the picture (make_squares.sh), as fractions of the frame: x, y, w, h.
run_in_folder(${BIN}/samplehost -w 180000 -t 13 -b 0.1875,0.3889,0.125,0.2222 -b 0.6875,0.3889,0.125,0.2222 ${PICTURE})

output_lines()
if(NOT line_count EQUAL 5)
  message(FATAL_ERROR "five lines wanted:\n${text}")
endif()

# A headed feature of 2,048 values for each square, no comparison yet.
foreach(i 0 1)
  list(GET lines ${i} line)
  string(JSON length GET "${line}" feature length)
  string(JSON code GET "${line}" code)
  string(JSON compared ERROR_VARIABLE no_compare GET "${line}" compare)
  if(NOT length EQUAL 8224 OR NOT code STREQUAL "0x0" OR NOT no_compare)
    message(FATAL_ERROR "unexpected feature line: ${line}")
  endif()
endforeach()

list(GET lines 2 line)
string(JSON event GET "${line}" event)
string(JSON slot GET "${line}" slot)
string(JSON length GET "${line}" length)
if(NOT event STREQUAL "model" OR NOT slot EQUAL 0 OR NOT length EQUAL 8224)
  message(FATAL_ERROR "unexpected model line: ${line}")
endif()

# Blue: similarity below 0.3 and passes; red: compared with the same model, does not pass.
foreach(i 3 4)
  list(GET lines ${i} line)
  string(JSON face GET "${line}" compare face)
  string(JSON pass GET "${line}" compare pass)
  string(JSON similarity GET "${line}" compare similarity)
  string(REGEX MATCH "^0\\.[0-2]" near "${similarity}")
  if(NOT face STREQUAL "target-1" OR (i EQUAL 3 AND (NOT pass EQUAL 1 OR NOT near))
     OR (i EQUAL 4 AND (NOT pass EQUAL 0 OR near)))
    message(FATAL_ERROR "unexpected compare line: ${line}")
  endif()
endforeach()
