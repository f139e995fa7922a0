# Test script of `vez_modelkit --frcnn FOLDER`: writes the object detection plugin's models and
# checks the two files under FOLDER/model/FRCNN/ (the package magic behind the classifier's
# model head); then the refusals: no folder, and a folder that is a file. The folder stays
# for the tests that load the models.
file(REMOVE_RECURSE ${FOLDER})
execute_process(COMMAND ${EMULATOR} ${PROGRAM} --frcnn ${FOLDER} RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "--frcnn failed (${rc}): ${err}")
endif()
set(detector ${FOLDER}/model/FRCNN/det_yolov3_6class_800x480_a8_com_hd_enc_both_newpk.bin)
set(classifier ${FOLDER}/model/FRCNN/cls2.6_a8_com_hd_enc_both_package_dla1.0_head_added.bin)
foreach(file ${detector} ${classifier})
  if(NOT EXISTS ${file})
    message(FATAL_ERROR "${file} was not written")
  endif()
endforeach()
file(READ ${detector} magic LIMIT 4 HEX)
if(NOT magic STREQUAL "564d444c") # "VMDL"
  message(FATAL_ERROR "the detector package starts with '${magic}'")
endif()
file(READ ${classifier} head LIMIT 4 HEX)
file(READ ${classifier} magic OFFSET 44 LIMIT 4 HEX)
if(NOT head MATCHES "^5a5a..4d$" OR NOT magic STREQUAL "564d444c")
  message(FATAL_ERROR "the classifier file starts with ${head}, its package with '${magic}'")
endif()

execute_process(COMMAND ${EMULATOR} ${PROGRAM} --frcnn RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 2)
  message(FATAL_ERROR "a missing folder was not refused (${rc}): ${err}")
endif()
execute_process(COMMAND ${EMULATOR} ${PROGRAM} --frcnn ${detector} RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 1 OR NOT err MATCHES "cannot create")
  message(FATAL_ERROR "a file as folder was not refused (${rc}): ${err}")
endif()
