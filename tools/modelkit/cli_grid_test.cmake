# Test script of `vez_modelkit run` with input data that reaches the output: writes the --grid
# network for FORMAT (nv12, planar or float) and runs it on a 4 x 4 picture made of printable
# bytes, so that the file needs no binary writer: NV12 luma "A".."P" and chroma "abcdefgh";
# planar "A".."P", "a".."p", "0".."?"; float rows of "@@@@" (3.0039), "AAAA" (12.078),
# "BBBB" (48.564) and "CCCC" (195.26). The values are the 2 x 2 cell means with 4 fraction bits.
set(model ${WORKDIR}/cli_grid_${FORMAT}.bin)
set(input ${WORKDIR}/cli_grid_${FORMAT}_input.bin)
if(FORMAT STREQUAL "nv12")
  set(channels 3)
  file(WRITE ${input} "ABCDEFGHIJKLMNOPabcdefgh")
  set(want "[1,3,2,2],\"type\":\"f32\",\"values\":[67.5,69.5,75.5,77.5,97,99,101,103,98,100,102,104]")
elseif(FORMAT STREQUAL "planar")
  set(channels 3)
  file(WRITE ${input} "ABCDEFGHIJKLMNOPabcdefghijklmnop0123456789:;<=>?")
  set(want "[1,3,2,2],\"type\":\"f32\",\"values\":[67.5,69.5,75.5,77.5,99.5,101.5,107.5,109.5,50.5,52.5,58.5,60.5]")
else()
  set(channels 1)
  file(WRITE ${input} "@@@@@@@@AAAAAAAA@@@@@@@@AAAAAAAABBBBBBBBCCCCCCCCBBBBBBBBCCCCCCCC")
  set(want "[1,1,2,2],\"type\":\"f32\",\"values\":[3,12.0625,48.5625,195.25]")
endif()
execute_process(COMMAND ${EMULATOR} ${PROGRAM} --grid ${FORMAT} --input 4x4x${channels} ${model} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "writing the model failed: ${rc}")
endif()
execute_process(COMMAND ${EMULATOR} ${PROGRAM} run ${model} ${input} --input 1x${channels}x4x4 --format ${FORMAT}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
set(want "{\"output\":0,\"shape\":${want}}\n")
if(NOT rc EQUAL 0 OR NOT out STREQUAL want)
  message(FATAL_ERROR "run (${rc}) printed\n${out}${err}\nwanted\n${want}")
endif()
