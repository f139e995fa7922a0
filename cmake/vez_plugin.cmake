# vez_plugin(): an analysis plugin as the loader opens it.
#
# The plugin carries its archives (engine, CPU layers, vendor_ai, algorithm libraries, the
# plugin kit) whole, binds its own calls to its own definitions (-Bsymbolic: several plugins in
# one global scope each export the engine), keeps no unique symbols (copies under other names
# stay apart and really close) and takes its processor count from the platform's get_nprocs.
# Its exports are fenced: a version script made from the name lists keeps every other symbol
# local, and a test checks that `nm -D --defined-only` of the built file equals the lists.
#
# A plugin with testing entries (entries that reach into a running channel: its queues, its
# stage locks, its timers) ships without them. Its testing build, <NAME>Testing, links the same
# objects plus the testing sources and exports the testing names besides; it is built as
# lib<NAME>.so in the folder testing/ beside the shipped file, and the plugin's own tests load
# that one (a test-only target, cmake/vez.cmake). No testing name may appear on a shipped list.
#
#   NAME             target and file stem (lib<NAME>.so, no soname)
#   SOURCES          the plugin's own sources
#   OBJECTS          object libraries already compiled as a plugin's own sources are (hidden,
#                    no unique symbols), carried besides SOURCES: one set of objects shared by
#                    several plugin files
#   ARCHIVES         static archives linked whole, by file: none of their usage requirements
#                    becomes a needed entry (the host loads the framework's libraries first)
#   USES             libraries of this system it calls through the host's global scope: their
#                    headers only
#   LIBS             libraries of this system it records as needed libraries (the face
#                    libraries beside it in ./AI_lib)
#   LINK_OPTIONS     further link options
#   INCLUDES         further private include folders
#   EXPORTS          files listing the exported names, one a line ('#' starts a comment)
#   TESTING_SOURCES  sources of the testing entries (testing build only)
#   TESTING_EXPORTS  files listing the testing entries' names (testing build only)
#   OUTPUT_DIR       folder of the built file
function(vez_plugin name)
  cmake_parse_arguments(ARG "" "OUTPUT_DIR"
                        "SOURCES;OBJECTS;ARCHIVES;USES;LIBS;LINK_OPTIONS;INCLUDES;EXPORTS;TESTING_SOURCES;TESTING_EXPORTS"
                        ${ARGN})
  set(includes ${CMAKE_SOURCE_DIR}/include ${CMAKE_SOURCE_DIR}/platform/include ${ARG_INCLUDES})
  foreach(dep IN LISTS ARG_ARCHIVES ARG_USES)
    list(APPEND includes $<TARGET_PROPERTY:${dep},INTERFACE_INCLUDE_DIRECTORIES>)
  endforeach()

  # The plugin's own objects, compiled once for the shipped file and the testing build: hidden
  # but for what their headers mark as exported.
  set(objects)
  foreach(library IN LISTS ARG_OBJECTS)
    list(APPEND objects $<TARGET_OBJECTS:${library}>)
  endforeach()
  if(ARG_SOURCES)
    add_library(${name}_objects OBJECT ${ARG_SOURCES})
    set_target_properties(${name}_objects PROPERTIES POSITION_INDEPENDENT_CODE ON)
    target_include_directories(${name}_objects PRIVATE ${includes})
    target_compile_options(${name}_objects PRIVATE ${VEZ_NO_GNU_UNIQUE} -fvisibility=hidden -fvisibility-inlines-hidden)
    if(ARG_LIBS)
      target_link_libraries(${name}_objects PRIVATE ${ARG_LIBS})
    endif()
    list(APPEND objects $<TARGET_OBJECTS:${name}_objects>)
  endif()

  set(names)
  foreach(list_file IN LISTS ARG_EXPORTS)
    file(STRINGS ${list_file} listed REGEX "^[A-Za-z_]")
    foreach(listed_name IN LISTS listed)
      if(listed_name MATCHES "_test[A-Z]")
        message(FATAL_ERROR "${list_file}: the testing entry ${listed_name} belongs on a TESTING_EXPORTS list")
      endif()
    endforeach()
    list(APPEND names ${listed})
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${list_file})
  endforeach()
  _vez_plugin_file(${name} ${name} "${ARG_OUTPUT_DIR}" "${names}" ${objects})

  if(ARG_TESTING_SOURCES)
    foreach(list_file IN LISTS ARG_TESTING_EXPORTS)
      file(STRINGS ${list_file} listed REGEX "^[A-Za-z_]")
      list(APPEND names ${listed})
      set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${list_file})
    endforeach()
    if(ARG_OUTPUT_DIR)
      set(testing_dir ${ARG_OUTPUT_DIR}/testing)
    else()
      set(testing_dir ${CMAKE_CURRENT_BINARY_DIR}/testing)
    endif()
    _vez_plugin_file(${name}Testing ${name} ${testing_dir} "${names}" ${objects} ${ARG_TESTING_SOURCES})
    vez_test_support(${name}Testing)
    target_include_directories(${name}Testing PRIVATE ${includes})
    target_compile_options(${name}Testing PRIVATE ${VEZ_NO_GNU_UNIQUE} -fvisibility=hidden -fvisibility-inlines-hidden)
  endif()
endfunction()

# One plugin file from the plugin's objects (and further sources, the rest of the arguments),
# exporting exactly `names`. Reads the caller's ARG_ARCHIVES, ARG_LIBS and ARG_LINK_OPTIONS.
function(_vez_plugin_file target name output_dir names)
  add_library(${target} SHARED ${ARGN})
  foreach(archive IN LISTS ARG_ARCHIVES)
    add_dependencies(${target} ${archive})
    list(APPEND archive_files $<TARGET_FILE:${archive}>)
  endforeach()

  # The export list and the version script made from it.
  list(REMOVE_DUPLICATES names)
  list(SORT names)
  list(JOIN names "\n" names_text)
  set(exports_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_exports.txt)
  file(CONFIGURE OUTPUT ${exports_file} CONTENT "${names_text}\n" @ONLY)
  list(JOIN names ";\n    " script_names)
  set(version_script ${CMAKE_CURRENT_BINARY_DIR}/${target}.map)
  file(CONFIGURE OUTPUT ${version_script} CONTENT "{\n  global:\n    ${script_names};\n  local: *;\n};\n" @ONLY)

  target_link_options(${target} PRIVATE -Wl,-Bsymbolic -Wl,--wrap=get_nprocs -Wl,--version-script=${version_script}
                      ${ARG_LINK_OPTIONS} -Wl,--whole-archive ${archive_files} -Wl,--no-whole-archive)
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${archive_files} ${version_script})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} Threads::Threads m)
  set_target_properties(${target} PROPERTIES OUTPUT_NAME ${name} NO_SONAME ON)
  if(output_dir)
    set_target_properties(${target} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${output_dir})
  endif()

  add_test(NAME ${target}_exports
           COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DLIBRARY=$<TARGET_FILE:${target}> -DNAMES_FILE=${exports_file}
                   -DEXACT=ON -P ${CMAKE_SOURCE_DIR}/tests/plugins/check_exports.cmake)
  set_tests_properties(${target}_exports PROPERTIES LABELS ${VEZ_BUILD_LABEL})
endfunction()
