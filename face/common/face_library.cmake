# A face library: its own sources with the face support kit compiled in under the library's
# prefix (face/common/include/dfr_kit_names.h maps the kit's names onto it). The library links
# no engine: its VZANN_* calls bind at load time to the engine the face plugin's process
# exports. SONAME = file name. Each build binds its own copies of the names every face library
# exports unprefixed.
set(FACE_KIT_DIR ${CMAKE_CURRENT_LIST_DIR})
set(FACE_KIT_SOURCES
  ${FACE_KIT_DIR}/src/dfr_cnn_module.cpp ${FACE_KIT_DIR}/src/dfr_mem_buf.cpp
  ${FACE_KIT_DIR}/src/dfr_image_crop.cpp ${FACE_KIT_DIR}/src/dfr_image_align.cpp
  ${FACE_KIT_DIR}/src/dfr_affine.cpp ${FACE_KIT_DIR}/src/dfr_affine_warp.cpp ${FACE_KIT_DIR}/src/dfr_resize.cpp)
set(FACE_INCLUDE_DIRS ${CMAKE_SOURCE_DIR}/face/include ${FACE_KIT_DIR}/include ${CMAKE_SOURCE_DIR}/engine/include)

#   face_library(NAME PREFIX P SOURCES ... [DEFINITIONS ...])
function(face_library name)
  cmake_parse_arguments(ARG "" "PREFIX" "SOURCES;DEFINITIONS" ${ARGN})
  vez_shared_library(${name} SOURCES ${ARG_SOURCES} ${FACE_KIT_SOURCES} INCLUDES ${FACE_KIT_DIR}/src)
  target_include_directories(${name} PUBLIC ${FACE_INCLUDE_DIRS})
  target_compile_definitions(${name} PRIVATE DFR_KIT_PREFIX=${ARG_PREFIX} ${ARG_DEFINITIONS})
  target_compile_options(${name} PRIVATE ${VEZ_NO_GNU_UNIQUE})
endfunction()
