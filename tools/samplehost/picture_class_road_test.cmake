# Road test of the sample host's picture classification, as the run command does it: a run
# folder with the synthetic DSP image, the scene plugin's picture classifier of
# `vez_modelkit --ped`, the scene plugin in ./AI_lib and `samplehost -t 29` on the squares
# picture with the blue square and the red one as targets. One line must come for each square,
# in order (frames 1 and 2): the blue square class 0, the red one class 1, each with a clear
# score and the 672-byte record.
# Variables: BIN (the build's bin folder), PLUGIN (the built plugin), PICTURE, WORKDIR, EMULATOR.
include(${CMAKE_CURRENT_LIST_DIR}/road_folder.cmake)
road_folder(picture-class-road --ped)
# The squares of the picture (make_squares.sh), as fractions of the frame: x, y, w, h.
run_in_folder(${BIN}/samplehost -w 180000 -t 29 -b 0.1875,0.3889,0.125,0.2222 -b 0.6875,0.3889,0.125,0.2222 ${PICTURE})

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
