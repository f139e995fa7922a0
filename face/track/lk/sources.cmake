# The Lucas-Kanade point tracker (VEZ_TRACK_LK_*) of capture_track, over the shared tracking
# engines.
list(APPEND capture_track_sources ${CMAKE_CURRENT_LIST_DIR}/lk_tracker.cpp ${CMAKE_CURRENT_LIST_DIR}/lk_blocks.cpp)

# Its tests: the face build through its own calls, on the scene build's fixtures.
vez_gtest(capture_track_lk_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/lk_face_test.cpp
          ${CMAKE_SOURCE_DIR}/engine/testing/fake_engine.cpp LIBS capture_track
          INCLUDES ${CMAKE_SOURCE_DIR}/vca/tracking/tests ${CMAKE_SOURCE_DIR}/vca/tracking/engine/include
          ${CMAKE_SOURCE_DIR}/engine/testing)
