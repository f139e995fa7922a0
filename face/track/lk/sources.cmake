# The Lucas-Kanade point tracker (VEZ_TRACK_LK_*) of capture_track, over the shared tracking
# engines.
list(APPEND capture_track_sources ${CMAKE_CURRENT_LIST_DIR}/lk_tracker.cpp ${CMAKE_CURRENT_LIST_DIR}/lk_blocks.cpp)
