# Test script of face_probe: writes a 480 x 272 plain PGM (P2) picture with one bright square
# on the recognition detector's cell (3, 2), runs face_probe with the kit model of FOLDER and
# checks the JSON lines; then a picture without a square, and the refusals.
set(model ${FOLDER}/model/DFR/DetectFR_v5.0.0_v1_HARD_NT98525_INT8_gen20201102.bin)
function(write_picture path square)
  set(dark "100 ")
  string(REPEAT "${dark}" 480 plain_row)
  string(REPEAT "${dark}" 96 left)
  string(REPEAT "220 " 32 bright)
  string(REPEAT "${dark}" 352 right)
  set(text "P2\n# face_probe test picture\n480 272\n255\n")
  foreach(row RANGE 271)
    if(square AND row GREATER_EQUAL 64 AND row LESS 96)
      string(APPEND text "${left}${bright}${right}\n")
    else()
      string(APPEND text "${plain_row}\n")
    endif()
  endforeach()
  file(WRITE ${path} "${text}")
endfunction()

write_picture(${WORKDIR}/face_probe_square.pgm TRUE)
execute_process(COMMAND ${EMULATOR} ${PROGRAM} face_detect ${model} ${WORKDIR}/face_probe_square.pgm
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "face_probe failed (${rc}): ${err}")
endif()
if(NOT out MATCHES "^{\"library\":\"face_detect\",\"face\":0,\"id\":0,\"x\":0.200000003,\"y\":0.2352941[0-9]*,\"w\":0.0666666701,\"h\":0.117647059,\"confidence\":0.9[0-9]*}\n{\"library\":\"face_detect\",\"faces\":1}\n$")
  message(FATAL_ERROR "face_probe printed\n${out}")
endif()

write_picture(${WORKDIR}/face_probe_plain.pgm FALSE)
execute_process(COMMAND ${EMULATOR} ${PROGRAM} face_detect ${model} ${WORKDIR}/face_probe_plain.pgm
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT out STREQUAL "{\"library\":\"face_detect\",\"faces\":0}\n")
  message(FATAL_ERROR "a plain picture gave (${rc}): ${out} ${err}")
endif()

# The capture build refuses the recognition model (its build tag) with the detector's code.
execute_process(COMMAND ${EMULATOR} ${PROGRAM} capture_detect ${model} ${WORKDIR}/face_probe_plain.pgm
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 1 OR NOT err MATCHES "InitHandle_v4 failed \\(0x82710008\\)")
  message(FATAL_ERROR "capture_detect on the recognition model gave (${rc}): ${err}")
endif()
file(WRITE ${WORKDIR}/face_probe_short.pgm "P5\n480 272\n255\nabc")
execute_process(COMMAND ${EMULATOR} ${PROGRAM} face_detect ${model} ${WORKDIR}/face_probe_short.pgm
                RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 1 OR NOT err MATCHES "short pixel data")
  message(FATAL_ERROR "a short picture gave (${rc}): ${err}")
endif()
execute_process(COMMAND ${EMULATOR} ${PROGRAM} landmark ${model} ${WORKDIR}/face_probe_plain.pgm RESULT_VARIABLE rc
                ERROR_QUIET)
if(NOT rc EQUAL 2)
  message(FATAL_ERROR "an unknown library gave ${rc}")
endif()
