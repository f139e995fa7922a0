# The auxiliary steps of the tracker core (fd_mot_aux.h), which the per-frame flow does not run.
list(APPEND capture_track_sources ${CMAKE_CURRENT_LIST_DIR}/aux_images.cpp ${CMAKE_CURRENT_LIST_DIR}/aux_scene.cpp
     ${CMAKE_CURRENT_LIST_DIR}/aux_vot.cpp ${CMAKE_CURRENT_LIST_DIR}/aux_movedis.cpp
     ${CMAKE_CURRENT_LIST_DIR}/aux_appearance.cpp ${CMAKE_CURRENT_LIST_DIR}/aux_output.cpp)

# Their tests, each step through its own call, on the scene build's fixtures and frames and the
# core's test support.
vez_gtest(capture_track_aux_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/aux_test.cpp
          ${CMAKE_SOURCE_DIR}/engine/testing/fake_engine.cpp LIBS capture_track
          INCLUDES ${CMAKE_SOURCE_DIR}/vca/tracking/tests ${CMAKE_CURRENT_LIST_DIR}/../tests
          ${CMAKE_CURRENT_LIST_DIR}/../src ${CMAKE_SOURCE_DIR}/engine/testing)
