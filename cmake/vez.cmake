# Build helpers shared by every folder.

# A deliverable shared library. The libraries of this system do not list each other as
# needed libraries (the host loads them all into one global scope); each binds its own
# calls to its own definitions first, since several export the same names.
function(vez_shared_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;INCLUDES;PRIVATE_LIBS" ${ARGN})
  add_library(${name} SHARED ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/framework/include
                             ${CMAKE_SOURCE_DIR}/platform/include ${ARG_INCLUDES})
  target_link_options(${name} PRIVATE -Wl,-Bsymbolic)
  if(ARG_PRIVATE_LIBS)
    target_link_libraries(${name} PRIVATE ${ARG_PRIVATE_LIBS})
  endif()
  target_link_libraries(${name} PRIVATE Threads::Threads ${CMAKE_DL_LIBS})
endfunction()

# A GoogleTest executable; each test case runs in its own process under the emulator.
# LIBS lists every library the test needs at run time, since the libraries themselves
# do not name each other.
function(vez_gtest name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS;INCLUDES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  # The libraries do not name each other, so the linker must keep every one listed, in
  # whatever order, for the others' references to resolve.
  target_link_options(${name} PRIVATE -Wl,--no-as-needed)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/framework/include ${CMAKE_SOURCE_DIR}/platform/include
                             ${CMAKE_SOURCE_DIR}/tests/common ${ARG_INCLUDES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main
                        Threads::Threads ${CMAKE_DL_LIBS})
  target_compile_definitions(${name} PRIVATE VEZ_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES TIMEOUT ${ARG_TIMEOUT})
endfunction()

set(THREADS_PREFER_PTHREAD_FLAG ON)
find_package(Threads REQUIRED)

# A folder that is one deliverable: every .cpp/.c in it but the tests is part of the
# library; each *_test.cpp is one test program linking the service and platform libraries.
# EXTRA_TEST_LIBS names further libraries the tests need.
function(vez_folder_library name)
  cmake_parse_arguments(ARG "" "" "PRIVATE_LIBS;EXTRA_TEST_LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  if(tests)
    list(REMOVE_ITEM sources ${tests})
  endif()
  if(NOT sources)
    return()
  endif()
  vez_shared_library(${name} SOURCES ${sources} PRIVATE_LIBS ${ARG_PRIVATE_LIBS})
  foreach(test_source IN LISTS tests)
    get_filename_component(test_name ${test_source} NAME_WE)
    vez_gtest(${name}_${test_name} SOURCES ${test_source}
              LIBS ${name} ${ARG_EXTRA_TEST_LIBS} ${VEZ_SERVICE_BASE_LIBS} ${VEZ_PLATFORM_LIBS})
  endforeach()
endfunction()
