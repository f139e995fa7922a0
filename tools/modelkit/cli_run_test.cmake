# Test script of `vez_modelkit run`: writes the YOLO kit network with post mode POST and a
# 32 x 32 three-channel planar input (its pixels do not reach the CONST head), runs the model
# and checks the JSON line it prints. Then the refusals: an input file of the wrong size and
# a bad format name.
set(model ${WORKDIR}/cli_yolo_${POST}.bin)
set(input ${WORKDIR}/cli_yolo_${POST}_input.bin)
execute_process(COMMAND ${EMULATOR} ${PROGRAM} --yolo --post ${POST} ${model} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "writing the model failed: ${rc}")
endif()
string(REPEAT " " 3072 pixels)
file(WRITE ${input} "${pixels}")

execute_process(COMMAND ${EMULATOR} ${PROGRAM} run ${model} ${input} --input 1x3x32x32 --format planar
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "run failed (${rc}): ${err}")
endif()
# σ(4) and σ(2) with the approximate exponential ((1 + v/256) squared eight times) in float32,
# boxes in input pixels, class 0.
set(want "{\"output\":0,\"shape\":[2,7,1,1],\"type\":\"f32\",\"values\":[0,0.982563198,16,8,24,16,0,0,0.881619275,0,24,8,32,0]}\n")
if(NOT out STREQUAL want)
  message(FATAL_ERROR "run printed\n${out}\nwanted\n${want}")
endif()

file(WRITE ${input} "short")
execute_process(COMMAND ${EMULATOR} ${PROGRAM} run ${model} ${input} --input 1x3x32x32
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(rc EQUAL 0 OR NOT err MATCHES "is not 3072 bytes of input" OR NOT out STREQUAL "")
  message(FATAL_ERROR "a short input was not refused (${rc}): ${out} ${err}")
endif()
execute_process(COMMAND ${EMULATOR} ${PROGRAM} run ${model} ${input} --input 1x3x32x32 --format rgb
                RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 2)
  message(FATAL_ERROR "a bad format was not refused (${rc}): ${err}")
endif()
