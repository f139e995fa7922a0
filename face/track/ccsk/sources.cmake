# The colour-names correlation tracker (VEZ_TRACK_CCSK_*) of capture_track, over the shared
# tracking engines.
list(APPEND capture_track_sources ${CMAKE_CURRENT_LIST_DIR}/ccsk_tracker.cpp ${CMAKE_CURRENT_LIST_DIR}/ccsk_blocks.cpp
     ${CMAKE_CURRENT_LIST_DIR}/ccsk_extras.cpp)

# Its tests: the face build through its own calls, with the scene build's fixtures and frames
# (the scripted engine stands for the engine the library's face kit binds to).
vez_gtest(capture_track_ccsk_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ccsk_face_test.cpp
          ${CMAKE_SOURCE_DIR}/engine/testing/fake_engine.cpp LIBS capture_track
          INCLUDES ${CMAKE_SOURCE_DIR}/vca/tracking/tests ${CMAKE_SOURCE_DIR}/vca/tracking/engine/include
          ${CMAKE_SOURCE_DIR}/engine/testing)
