# The Lucas-Kanade point tracker (VEZ_TRACK_LK_*) of capture_track, over the shared tracking
# engines.
list(APPEND capture_track_sources ${CMAKE_CURRENT_LIST_DIR}/lk_tracker.cpp ${CMAKE_CURRENT_LIST_DIR}/lk_blocks.cpp)

# Its tests: the face build through its own calls, on the scene build's fixtures.
vez_gtest(capture_track_lk_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/lk_face_test.cpp
          ${CMAKE_SOURCE_DIR}/engine/testing/fake_engine.cpp LIBS capture_track
          INCLUDES ${CMAKE_SOURCE_DIR}/vca/tracking/tests ${CMAKE_SOURCE_DIR}/vca/tracking/engine/include
          ${CMAKE_SOURCE_DIR}/engine/testing)

# face_vot_probe: one of the face build's trackers on two pictures, JSON out, with vot_probe's
# arguments (a test program, not shipped).
add_executable(face_vot_probe ${CMAKE_CURRENT_LIST_DIR}/face_vot_probe.cpp ${CMAKE_SOURCE_DIR}/engine/testing/fake_engine.cpp)
target_link_libraries(face_vot_probe PRIVATE capture_track)
vez_test_support(face_vot_probe)
target_include_directories(face_vot_probe PRIVATE ${CMAKE_SOURCE_DIR}/vca/tracking/tests ${CMAKE_SOURCE_DIR}/engine/testing)
set(face_probe_data ${CMAKE_SOURCE_DIR}/vca/tracking/testdata)
add_test(NAME face_vot_probe_lk COMMAND face_vot_probe ${face_probe_data}/lk_prev.pgm ${face_probe_data}/lk_d.pgm 50 30 60 60 lk)
set_tests_properties(face_vot_probe_lk PROPERTIES LABELS ${VEZ_BUILD_LABEL}
                     PASS_REGULAR_EXPRESSION "^\\{\"ok\":1,\"dx\":-(3\\.9|4\\.0)[0-9]*,\"dy\":(2\\.9|3\\.0)[0-9]*,\"scale\":")
add_test(NAME face_vot_probe_ccsk COMMAND face_vot_probe ${face_probe_data}/ccsk_prev.ppm ${face_probe_data}/ccsk_cur.ppm 100 60 80 80 ccsk)
set_tests_properties(face_vot_probe_ccsk PROPERTIES LABELS ${VEZ_BUILD_LABEL}
                     PASS_REGULAR_EXPRESSION "^\\{\"ok\":1,\"dx\":[34]\\.[0-9]+,\"dy\":-[23]\\.[0-9]+,")
add_test(NAME face_vot_probe_bad_input COMMAND face_vot_probe ${face_probe_data}/missing.pgm ${face_probe_data}/lk_d.pgm 50 30 60 60 lk)
set_tests_properties(face_vot_probe_bad_input PROPERTIES LABELS ${VEZ_BUILD_LABEL} WILL_FAIL ON)
