# vez_plugin(): an analysis plugin as the loader opens it.
#
# The plugin carries its archives (engine, CPU layers, vendor_ai, algorithm libraries, the
# plugin kit) whole, binds its own calls to its own definitions (-Bsymbolic: several plugins in
# one global scope each export the engine), keeps no unique symbols (copies under other names
# stay apart and really close) and takes its processor count from the platform's get_nprocs.
# Its exports are fenced: a version script made from the name lists keeps every other symbol
# local, and a test checks that `nm -D --defined-only` of the built file equals the lists.
#
#   NAME        target and file stem (lib<NAME>.so, no soname)
#   SOURCES     the plugin's own sources
#   ARCHIVES    static archives linked whole, by file: none of their usage requirements
#               becomes a needed entry (the host loads the framework's libraries first)
#   USES        libraries of this system it calls through the host's global scope: their
#               headers only
#   INCLUDES    further private include folders
#   EXPORTS     files listing the exported names, one a line ('#' starts a comment)
#   OUTPUT_DIR  folder of the built file
function(vez_plugin name)
  cmake_parse_arguments(ARG "" "OUTPUT_DIR" "SOURCES;ARCHIVES;USES;INCLUDES;EXPORTS" ${ARGN})
  add_library(${name} SHARED ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/include ${CMAKE_SOURCE_DIR}/platform/include
                             ${ARG_INCLUDES})
  foreach(archive IN LISTS ARG_ARCHIVES)
    add_dependencies(${name} ${archive})
    target_include_directories(${name} PRIVATE $<TARGET_PROPERTY:${archive},INTERFACE_INCLUDE_DIRECTORIES>)
    list(APPEND archive_files $<TARGET_FILE:${archive}>)
  endforeach()
  foreach(dep IN LISTS ARG_USES)
    target_include_directories(${name} PRIVATE $<TARGET_PROPERTY:${dep},INTERFACE_INCLUDE_DIRECTORIES>)
  endforeach()

  # The export list and the version script made from it.
  set(names)
  foreach(list_file IN LISTS ARG_EXPORTS)
    file(STRINGS ${list_file} listed REGEX "^[A-Za-z_]")
    list(APPEND names ${listed})
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${list_file})
  endforeach()
  list(REMOVE_DUPLICATES names)
  list(SORT names)
  list(JOIN names "\n" names_text)
  set(exports_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_exports.txt)
  file(CONFIGURE OUTPUT ${exports_file} CONTENT "${names_text}\n" @ONLY)
  list(JOIN names ";\n    " script_names)
  set(version_script ${CMAKE_CURRENT_BINARY_DIR}/${name}.map)
  file(CONFIGURE OUTPUT ${version_script} CONTENT "{\n  global:\n    ${script_names};\n  local: *;\n};\n" @ONLY)

  target_link_options(${name} PRIVATE -Wl,-Bsymbolic -Wl,--wrap=get_nprocs -Wl,--version-script=${version_script}
                      -Wl,--whole-archive ${archive_files} -Wl,--no-whole-archive)
  set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${archive_files} ${version_script})
  target_link_libraries(${name} PRIVATE Threads::Threads m)
  # Its own objects hidden but for what its headers mark as exported.
  target_compile_options(${name} PRIVATE -fno-gnu-unique -fvisibility=hidden -fvisibility-inlines-hidden)
  set_target_properties(${name} PROPERTIES OUTPUT_NAME ${name} NO_SONAME ON)
  if(ARG_OUTPUT_DIR)
    set_target_properties(${name} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${ARG_OUTPUT_DIR})
  endif()

  add_test(NAME ${name}_exports
           COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DLIBRARY=$<TARGET_FILE:${name}> -DNAMES_FILE=${exports_file}
                   -DEXACT=ON -P ${CMAKE_SOURCE_DIR}/tests/plugins/check_exports.cmake)
  set_tests_properties(${name}_exports PROPERTIES LABELS ${VEZ_BUILD_LABEL})
endfunction()
