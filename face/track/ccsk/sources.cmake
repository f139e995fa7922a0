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

# Both builds of the trackers in one process: a library standing for the scene plugin (the
# scene tracker's archive whole, linked as every deliverable is) beside capture_track, opened
# into the global scope in either order by a program that links neither.
vez_shared_library(scene_track_library SOURCES ${CMAKE_CURRENT_LIST_DIR}/isolation/scene_track_library.cpp
                   PRIVATE_LIBS $<LINK_LIBRARY:WHOLE_ARCHIVE,vcamot>)
vez_test_support(scene_track_library)
vez_gtest(capture_track_isolation_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/isolation/isolation_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/isolation/isolation_face.cpp ${CMAKE_CURRENT_LIST_DIR}/isolation/isolation_scene.cpp
          ${CMAKE_SOURCE_DIR}/engine/testing/fake_engine.cpp
          INCLUDES ${CMAKE_CURRENT_LIST_DIR}/../include ${CMAKE_SOURCE_DIR}/face/include ${CMAKE_SOURCE_DIR}/engine/include
          ${CMAKE_SOURCE_DIR}/vca/tracking/include ${CMAKE_SOURCE_DIR}/vca/tracking/src
          ${CMAKE_SOURCE_DIR}/vca/tracking/engine/include ${CMAKE_SOURCE_DIR}/vca/tracking/tests
          ${CMAKE_SOURCE_DIR}/face/common/include ${CMAKE_SOURCE_DIR}/engine/testing)
set_target_properties(capture_track_isolation_test PROPERTIES ENABLE_EXPORTS ON)
add_dependencies(capture_track_isolation_test capture_track scene_track_library)
target_compile_definitions(capture_track_isolation_test PRIVATE CAPTURE_TRACK_LIBRARY="$<TARGET_FILE:capture_track>"
                           SCENE_TRACK_LIBRARY="$<TARGET_FILE:scene_track_library>")
