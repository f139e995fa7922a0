# The colour-names correlation tracker (VEZ_TRACK_CCSK_*) of capture_track, over the shared
# tracking engines.
list(APPEND capture_track_sources ${CMAKE_CURRENT_LIST_DIR}/ccsk_tracker.cpp ${CMAKE_CURRENT_LIST_DIR}/ccsk_blocks.cpp
     ${CMAKE_CURRENT_LIST_DIR}/ccsk_extras.cpp)
