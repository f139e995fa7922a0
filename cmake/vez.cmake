# Build helpers shared by every folder.
#
# Libraries of this system never list each other as needed libraries: the host loads them all
# into one global scope. What one library calls of another is declared as a usage requirement
# (USES): a program or test that links a library also links what it uses, transitively, and
# the library compiles against the other's public headers; `readelf -d` of a shipped library
# stays free of the other's name.
#
# Test labels: every test carries `device` (cross build, run under qemu-arm) or `native`
# (sanitizer build). `road` marks tests that run the whole service end to end, `isolated`
# programs whose cases each need a fresh process. Run a part with `ctest -L LABEL`.

set(THREADS_PREFER_PTHREAD_FLAG ON)
find_package(Threads REQUIRED)

if(VEZ_NATIVE_PURE)
  set(VEZ_BUILD_LABEL native)
elseif(VEZ_NATIVE_TSAN)
  set(VEZ_BUILD_LABEL native-thread)
else()
  set(VEZ_BUILD_LABEL device)
endif()

# Keeps a shared library's inline and template statics its own (GCC would otherwise make them
# unique across the process); clang makes no unique symbols and has no such option.
set(VEZ_NO_GNU_UNIQUE $<$<CXX_COMPILER_ID:GNU>:-fno-gnu-unique>)

# Public header folders of this system: a library's own `include/` folder when it has one.
function(_vez_public_includes name)
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
  endif()
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/include ${CMAKE_SOURCE_DIR}/platform/include)
endfunction()

# Declares that `name` calls `deps`: consumers link them too; `name` compiles against their
# public headers and records no needed entry for them.
function(vez_uses name)
  foreach(dep IN LISTS ARGN)
    target_link_libraries(${name} INTERFACE ${dep})
    target_include_directories(${name} PRIVATE $<TARGET_PROPERTY:${dep},INTERFACE_INCLUDE_DIRECTORIES>)
  endforeach()
endfunction()

# A deliverable shared library. Each binds its own calls to its own definitions first, since
# several export the same names.
#   SOURCES  its sources
#   INCLUDES further private include folders
#   USES     libraries of this system it calls (see above)
#   PRIVATE_LIBS outside libraries it links for real (libavcodec, log4cplus, ...)
function(vez_shared_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;INCLUDES;USES;PRIVATE_LIBS" ${ARGN})
  add_library(${name} SHARED ${ARG_SOURCES})
  _vez_public_includes(${name})
  if(ARG_INCLUDES)
    target_include_directories(${name} PRIVATE ${ARG_INCLUDES})
  endif()
  target_link_options(${name} PRIVATE -Wl,-Bsymbolic)
  if(ARG_PRIVATE_LIBS)
    target_link_libraries(${name} PRIVATE ${ARG_PRIVATE_LIBS})
  endif()
  target_link_libraries(${name} PRIVATE Threads::Threads ${CMAKE_DL_LIBS})
  vez_uses(${name} ${ARG_USES})
endfunction()

# A static archive of position-independent objects, linked whole into a deliverable (or used by
# tools and tests). Same arguments as vez_shared_library; USES and PRIVATE_LIBS both pass on to
# whoever links it.
function(vez_static_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;INCLUDES;USES;PRIVATE_LIBS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  _vez_public_includes(${name})
  if(ARG_INCLUDES)
    target_include_directories(${name} PRIVATE ${ARG_INCLUDES})
  endif()
  target_link_libraries(${name} PUBLIC ${ARG_PRIVATE_LIBS} Threads::Threads ${CMAKE_DL_LIBS})
  vez_uses(${name} ${ARG_USES})
endfunction()

# A user tool's command line as a new user meets it (cmake/vez_cli_usage_test.cmake): TARGET's
# usage begins with USAGE; HELP and REFUSED are its cases, "|" between cases and "," between the
# words of one.
function(vez_cli_usage_test name)
  cmake_parse_arguments(ARG "" "TARGET;USAGE;HELP;REFUSED" "" ${ARGN})
  add_test(NAME ${name}
           COMMAND ${CMAKE_COMMAND} -D PROGRAM=$<TARGET_FILE:${ARG_TARGET}> "-D EMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}"
                   -D WORKDIR=${CMAKE_CURRENT_BINARY_DIR}/${name} "-D USAGE=${ARG_USAGE}" "-D HELP=${ARG_HELP}"
                   "-D REFUSED=${ARG_REFUSED}" -P ${CMAKE_SOURCE_DIR}/cmake/vez_cli_usage_test.cmake)
  set_tests_properties(${name} PROPERTIES LABELS ${VEZ_BUILD_LABEL} TIMEOUT 120)
endfunction()

# The default build (`all`) is the product: the service's libraries, the plugins, the tools
# and the sample host, all that ./scripts/run.sh runs. Test programs and what only they build
# or load (stand-ins, test plugins and testing builds of plugins, fixture libraries, probes,
# the benchmarks) are left out of it: target vez_tests builds them (./scripts/test.sh builds
# both). The test helpers here mark what they make; a test-only target made by hand is marked
# with vez_test_support(TARGET...).
add_custom_target(vez_tests)
function(vez_test_support)
  foreach(target IN LISTS ARGN)
    set_target_properties(${target} PROPERTIES EXCLUDE_FROM_ALL ON)
    add_dependencies(vez_tests ${target})
  endforeach()
endfunction()

# Test code names the checkout as VEZ_SOURCE_DIR (tests/common/vez_source_dir.h, included
# first): one generated object holds the path, so no test's compile command carries it.
configure_file(${CMAKE_SOURCE_DIR}/cmake/vez_source_dir.c.in ${CMAKE_BINARY_DIR}/vez_source_dir.c @ONLY)
add_library(vez_source_dir OBJECT ${CMAKE_BINARY_DIR}/vez_source_dir.c)
vez_test_support(vez_source_dir)
function(vez_link_source_dir name)
  target_sources(${name} PRIVATE $<TARGET_OBJECTS:vez_source_dir>)
  target_compile_options(${name} PRIVATE "SHELL:-include ${CMAKE_SOURCE_DIR}/tests/common/vez_source_dir.h")
endfunction()

# Test programs are compiled for build speed: they are built on every CI round and run once,
# while the libraries under test keep the build type's flags. The device build drops their
# debug information and keeps -O1, since the tests run under emulation. The native sanitizer
# builds compile them without optimisation, which halves the instrumented compile, and keep line
# tables for the reports' stacks. VEZ_TEST_COMPILE_OPTIONS="-O0;-g" builds them for a debugger.
if(VEZ_NATIVE_PURE OR VEZ_NATIVE_TSAN)
  set(VEZ_TEST_COMPILE_OPTIONS -O0 -g1 CACHE STRING "compile options of the test programs' own sources")
else()
  set(VEZ_TEST_COMPILE_OPTIONS -O1 -g0 CACHE STRING "compile options of the test programs' own sources")
endif()
# Test code needs no fuzzing coverage (VEZ_FUZZ gives it to everything else).
set(VEZ_TEST_CODE_OPTIONS ${VEZ_TEST_COMPILE_OPTIONS})
if(VEZ_FUZZ)
  list(APPEND VEZ_TEST_CODE_OPTIONS -fno-sanitize=fuzzer-no-link)
endif()

# GoogleTest's headers (and tests/common/vez_source_dir.h) are precompiled once; every test
# program reuses that header, so its compile options must stay those of vez_gtest_pch (GCC
# warns, -Winvalid-pch, and reads the headers afresh when they differ). The owner is a program
# itself, since GCC takes a header made for a library (-fPIC) as unfit for a program (-fPIE).
add_executable(vez_gtest_pch ${CMAKE_SOURCE_DIR}/tests/common/gtest_pch.cpp)
target_link_libraries(vez_gtest_pch PRIVATE GTest::gtest GTest::gmock)
target_compile_options(vez_gtest_pch PRIVATE ${VEZ_TEST_CODE_OPTIONS})
target_precompile_headers(vez_gtest_pch PRIVATE ${CMAKE_SOURCE_DIR}/tests/common/vez_source_dir.h <gtest/gtest.h>
                          <gmock/gmock.h>)
vez_test_support(vez_gtest_pch)

# What every test program's own sources are compiled with: the tests' flags and the shared
# precompiled header.
function(_vez_test_compile name)
  target_compile_options(${name} PRIVATE ${VEZ_TEST_CODE_OPTIONS})
  # C++ sources get tests/common/vez_source_dir.h through the precompiled header, C sources
  # by -include.
  target_precompile_headers(${name} REUSE_FROM vez_gtest_pch)
  target_compile_options(${name} PRIVATE "$<$<COMPILE_LANGUAGE:C>:SHELL:-include ${CMAKE_SOURCE_DIR}/tests/common/vez_source_dir.h>")
  target_link_libraries(${name} PRIVATE GTest::gtest GTest::gmock)
endfunction()

# Test support that many test programs list among their SOURCES (a test double, a section of
# the model kit) is compiled once into an object library of its own, at the tests' flags:
# vez_gtest links that library wherever a test lists the source, so a test still carries only
# what it lists. `source` is relative to the checkout; INCLUDES are the folders it needs.
function(vez_shared_test_source name source)
  cmake_parse_arguments(ARG "" "" "INCLUDES" ${ARGN})
  add_library(${name} OBJECT ${CMAKE_SOURCE_DIR}/${source})
  vez_test_support(${name})
  # Compiled as the programs' own sources are (-fPIE), so the precompiled header fits.
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
  target_compile_options(${name} PRIVATE -fPIE)
  _vez_test_compile(${name})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/include ${CMAKE_SOURCE_DIR}/platform/include
                             ${CMAKE_SOURCE_DIR}/tests/common ${ARG_INCLUDES})
  set_property(GLOBAL PROPERTY "VEZ_SHARED_TEST_SOURCE:${CMAKE_SOURCE_DIR}/${source}" ${name})
endfunction()

# A static library of this system whose sources test programs also list (product sources some
# tests carry): vez_gtest links the library in their place. Its objects are then compiled once
# with the product's flags; the linker takes from the archive only what the test uses.
#   SOURCES  the library's sources that tests list, relative to the current folder
function(vez_test_sources_in library)
  cmake_parse_arguments(ARG "" "" "SOURCES" ${ARGN})
  foreach(source IN LISTS ARG_SOURCES)
    get_filename_component(path ${source} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    set_property(GLOBAL PROPERTY "VEZ_SHARED_TEST_SOURCE:${path}" ${library})
  endforeach()
endfunction()

set(_kit_includes ${CMAKE_SOURCE_DIR}/tools/modelkit ${CMAKE_SOURCE_DIR}/face/include
    ${CMAKE_SOURCE_DIR}/face/compare/include ${CMAKE_SOURCE_DIR}/engine/include ${CMAKE_SOURCE_DIR}/engine/testing)
vez_shared_test_source(vez_test_fake_engine engine/testing/fake_engine.cpp INCLUDES ${CMAKE_SOURCE_DIR}/engine/include)
vez_shared_test_source(vez_test_hw_fixture engine/tests/hw_fixture.cpp INCLUDES ${_kit_includes})
foreach(kit face_kit face_track_kit face_quality_kit face_compare_kit face_attribute_kit)
  vez_shared_test_source(vez_test_${kit} tools/modelkit/${kit}.cpp INCLUDES ${_kit_includes})
endforeach()

# The test suites a test source declares (TEST, TEST_F, TEST_P), in `out`: what a shared
# program's filter names for that source. The source becomes a configure dependency, so a suite
# added to it is seen at the next build.
function(_vez_test_suites out)
  set(suites)
  foreach(path IN LISTS ARGN)
    file(STRINGS ${path} lines REGEX "^[ \t]*TEST(_F|_P)?[ \t]*\\([ \t]*[A-Za-z_][A-Za-z_0-9]*[ \t]*,")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^[ \t]*TEST(_F|_P)?[ \t]*\\([ \t]*([A-Za-z_][A-Za-z_0-9]*).*" "\\2" suite "${line}")
      if(NOT suite IN_LIST suites)
        list(APPEND suites ${suite})
      endif()
    endforeach()
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${path})
  endforeach()
  set(${out} ${suites} PARENT_SCOPE)
endfunction()

# A test program (made on first use): the tests' flags, GoogleTest with its main, and the
# libraries every test program links.
function(_vez_test_program program)
  if(TARGET ${program})
    return()
  endif()
  add_executable(${program})
  vez_test_support(${program})
  # The libraries do not name each other, so the linker must keep every one listed, in
  # whatever order, for the others' references to resolve.
  target_link_options(${program} PRIVATE -Wl,--no-as-needed)
  target_include_directories(${program} PRIVATE ${CMAKE_SOURCE_DIR}/include ${CMAKE_SOURCE_DIR}/platform/include
                             ${CMAKE_SOURCE_DIR}/tests/common)
  target_link_libraries(${program} PRIVATE GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads ${CMAKE_DL_LIBS})
  _vez_test_compile(${program})
  target_sources(${program} PRIVATE $<TARGET_OBJECTS:vez_source_dir>)
endfunction()

# A GoogleTest test: by default a program of its own, one process running all its cases
# (GoogleTest's XML report under Testing/gtest/ still names every case).
#   SOURCES, LIBS, INCLUDES  what it builds from and links (LIBS: what the test itself uses;
#                            their USES come along)
#   PROGRAM                  the test program it joins: the tests of a folder share one
#                            (compiled and linked once, GoogleTest's main once). Each test of a
#                            shared program keeps its own name in CTest and runs the program with
#                            a filter naming the suites its sources declare; right after the
#                            build the program's cases are listed and each must fall to exactly
#                            one test (cmake/vez_check_program.cmake), so two sources of one
#                            program never share a suite name
#   LABELS                   labels beside the build's own (road, ...)
#   ISOLATED                 each case in a fresh process (start-up and shut-down of the whole
#                            service); cases are listed at build time, never by ctest
#   TIMEOUT                  seconds for the program (or for each case when ISOLATED), 300
#                            unless set: at least 30 times the CPU time it takes (and what it
#                            spends waiting on purpose), so that on a machine several times
#                            busier than its cores, which runs a test 10 to 20 times slower,
#                            only a hang reaches it
#   ENVIRONMENT              NAME=VALUE settings for the run
#   TSAN                     a thread test: in the ThreadSanitizer build (VEZ_NATIVE_TSAN) it is
#                            labelled tsan and built by vez_tsan_tests
# Like every test program it is left out of the default build (target vez_tests builds it).
function(vez_gtest name)
  cmake_parse_arguments(ARG "ISOLATED;TSAN" "TIMEOUT;PROGRAM" "SOURCES;LIBS;INCLUDES;LABELS;ENVIRONMENT" ${ARGN})
  set(program ${name})
  if(ARG_PROGRAM)
    set(program ${ARG_PROGRAM})
  endif()
  set(sources)
  set(shared_objects)
  set(test_sources)
  foreach(source IN LISTS ARG_SOURCES)
    get_filename_component(path ${source} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    get_property(objects GLOBAL PROPERTY "VEZ_SHARED_TEST_SOURCE:${path}")
    if(objects)
      if(NOT objects IN_LIST shared_objects)
        list(APPEND shared_objects ${objects})
      endif()
    else()
      list(APPEND sources ${source})
      if(path MATCHES "_test\\.cpp$")
        list(APPEND test_sources ${path})
      endif()
    endif()
  endforeach()
  _vez_test_program(${program})
  target_sources(${program} PRIVATE ${sources})
  if(VEZ_NATIVE_TSAN AND ARG_TSAN)
    list(APPEND ARG_LABELS tsan)
    add_dependencies(vez_tsan_tests ${program})
  endif()
  if(ARG_INCLUDES)
    target_include_directories(${program} PRIVATE ${ARG_INCLUDES})
  endif()
  # What the program links already is not listed again (an archive linked whole would be twice).
  get_property(linked TARGET ${program} PROPERTY VEZ_LINKED)
  set(new_libs)
  foreach(lib IN LISTS shared_objects ARG_LIBS)
    if(NOT lib IN_LIST linked AND NOT lib IN_LIST new_libs)
      list(APPEND new_libs ${lib})
    endif()
  endforeach()
  set_property(TARGET ${program} APPEND PROPERTY VEZ_LINKED ${new_libs})
  target_link_libraries(${program} PRIVATE ${new_libs})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  # Every test of the maintenance tools runs in a sandbox: fixed paths under a folder of the
  # build tree and system actions (reboot, mount, console, ports) only recorded. A test sets
  # its own root; this one catches any that forgets.
  if(CMAKE_CURRENT_SOURCE_DIR MATCHES "^${CMAKE_SOURCE_DIR}/tools/")
    file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/tools-sandbox)
    list(APPEND ARG_ENVIRONMENT VEZ_TOOL_ROOT=${CMAKE_BINARY_DIR}/tools-sandbox)
  endif()
  set(labels ${VEZ_BUILD_LABEL} ${ARG_LABELS})
  string(REPLACE ";" "|" emulator "${CMAKE_CROSSCOMPILING_EMULATOR}")

  # A test of a shared program runs the suites of its own sources.
  set(filter "")
  if(NOT program STREQUAL name)
    _vez_test_suites(suites ${test_sources})
    if(NOT suites)
      message(FATAL_ERROR "${name}: no TEST, TEST_F or TEST_P suite found in ${test_sources}")
    endif()
    foreach(suite IN LISTS suites)
      string(APPEND filter ":${suite}.*:*/${suite}.*")
    endforeach()
    string(SUBSTRING "${filter}" 1 -1 filter)
    # The program's tests, for the check after its build: one line each, NAME SUITE... .
    get_property(members TARGET ${program} PROPERTY VEZ_TEST_MEMBERS)
    if(NOT members)
      set(members_file ${CMAKE_CURRENT_BINARY_DIR}/${program}_members.txt)
      file(WRITE ${members_file} "")
      add_custom_command(TARGET ${program} POST_BUILD
        COMMAND ${CMAKE_COMMAND} -D PROGRAM=$<TARGET_FILE:${program}> "-D EMULATOR=${emulator}" -D TESTS=${members_file}
                -D WORKDIR=${CMAKE_CURRENT_BINARY_DIR} -P ${CMAKE_SOURCE_DIR}/cmake/vez_check_program.cmake
        VERBATIM)
      set_property(TARGET ${program} PROPERTY VEZ_TEST_MEMBERS_FILE ${members_file})
    endif()
    set_property(TARGET ${program} APPEND PROPERTY VEZ_TEST_MEMBERS ${name})
    # `cmake --build ... --target NAME` still builds what test NAME runs.
    add_custom_target(${name})
    add_dependencies(${name} ${program})
    get_property(members_file TARGET ${program} PROPERTY VEZ_TEST_MEMBERS_FILE)
    string(REPLACE ";" " " suite_words "${suites}")
    file(APPEND ${members_file} "${name} ${suite_words}\n")
  endif()

  if(ARG_ISOLATED)
    list(APPEND labels isolated)
    # The cases are listed right after the build (cmake/vez_list_cases.cmake), never by ctest.
    set(cases_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_cases.cmake)
    string(REPLACE ";" "|" labels "${labels}")
    string(REPLACE ";" "|" environment "${ARG_ENVIRONMENT}")
    add_custom_command(TARGET ${program} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -D PROGRAM=$<TARGET_FILE:${program}> "-D EMULATOR=${emulator}" -D OUT=${cases_file}
              "-D FILTER=${filter}" -D TIMEOUT=${ARG_TIMEOUT} "-D LABELS=${labels}" "-D ENVIRONMENT=${environment}"
              -D WORKDIR=${CMAKE_CURRENT_BINARY_DIR} -P ${CMAKE_SOURCE_DIR}/cmake/vez_list_cases.cmake
      BYPRODUCTS ${cases_file} VERBATIM)
    # Until the program is built its cases are not known: ctest then lists none of them.
    set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_include.cmake)
    file(WRITE ${include_file} "if(EXISTS \"${cases_file}\")\n  include(\"${cases_file}\")\nendif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
  else()
    set(filter_arg)
    if(filter)
      set(filter_arg --gtest_filter=${filter})
    endif()
    add_test(NAME ${name} COMMAND ${program} ${filter_arg} --gtest_output=xml:${CMAKE_BINARY_DIR}/Testing/gtest/${name}.xml)
    set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT} LABELS "${labels}")
    if(ARG_ENVIRONMENT)
      set_tests_properties(${name} PROPERTIES ENVIRONMENT "${ARG_ENVIRONMENT}")
    endif()
  endif()
endfunction()

# A folder that is one deliverable: every .cpp/.c in it but the tests is part of the library;
# its *_test.cpp files make one test program, ${name}_tests, linking the library (and what it
# uses), each file a test of its own, ${name}_<file name> (vez_gtest PROGRAM).
#   USES, PRIVATE_LIBS  as vez_shared_library
#   TEST_LIBS           further libraries the tests need
#   ISOLATED_TESTS      test stems (file names without .cpp) whose cases each need a process
#   NATIVE_ONLY_TESTS   test stems of pure code that run only in the native sanitizer build
#                       (seeded fuzzing: nothing in them depends on the device)
#   STAND_IN_HEADERS    headers of a stand-in whose definitions take the place of a library's
#                       (the program's own definitions win over a shared library's): the tests
#                       that include one make a second program, ${name}_stand_in_tests, which
#                       also compiles STAND_IN_SOURCES (the stand-in's definitions)
function(vez_folder_library name)
  cmake_parse_arguments(ARG "" ""
                        "USES;PRIVATE_LIBS;TEST_LIBS;EXTRA_TEST_LIBS;ISOLATED_TESTS;NATIVE_ONLY_TESTS;TEST_LABELS;STAND_IN_HEADERS;STAND_IN_SOURCES"
                        ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  if(tests)
    list(REMOVE_ITEM sources ${tests})
  endif()
  if(NOT sources)
    return()
  endif()
  vez_shared_library(${name} SOURCES ${sources} USES ${ARG_USES} PRIVATE_LIBS ${ARG_PRIVATE_LIBS})
  foreach(test_source IN LISTS tests)
    get_filename_component(test_name ${test_source} NAME_WE)
    if(NOT VEZ_NATIVE_PURE AND test_name IN_LIST ARG_NATIVE_ONLY_TESTS)
      continue()
    endif()
    set(isolated)
    if(test_name IN_LIST ARG_ISOLATED_TESTS)
      set(isolated ISOLATED)
    endif()
    set(program ${name}_tests)
    set(stand_in_sources)
    if(ARG_STAND_IN_HEADERS)
      list(JOIN ARG_STAND_IN_HEADERS "|" headers)
      string(REPLACE "." "\\." headers "${headers}")
      file(STRINGS ${test_source} stand_in REGEX "^#include \"(${headers})\"")
      if(stand_in)
        set(program ${name}_stand_in_tests)
        set(stand_in_sources ${ARG_STAND_IN_SOURCES})
      endif()
    endif()
    vez_gtest(${name}_${test_name} ${isolated} PROGRAM ${program} SOURCES ${test_source} ${stand_in_sources}
              LIBS ${name} ${ARG_TEST_LIBS} ${ARG_EXTRA_TEST_LIBS} LABELS ${ARG_TEST_LABELS})
  endforeach()
endfunction()
