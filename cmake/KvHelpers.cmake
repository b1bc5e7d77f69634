# kv_subsystem(NAME [DIRS extra-subfolders...])
# Makes the static library kv_NAME from every .cpp of the calling folder
# (and of the named subfolders). Headers are included as "sub/header.h"
# from the source root.
function(kv_subsystem name)
  cmake_parse_arguments(KV "" "" "DIRS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(d IN LISTS KV_DIRS)
    file(GLOB more CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${d}/*.cpp)
    list(APPEND srcs ${more})
  endforeach()
  if(NOT srcs)
    set(empty ${CMAKE_CURRENT_BINARY_DIR}/kv_${name}_empty.cpp)
    if(NOT EXISTS ${empty})
      file(WRITE ${empty} "// no sources yet\n")
    endif()
    set(srcs ${empty})
  endif()
  add_library(kv_${name} STATIC ${srcs})
  target_include_directories(kv_${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(kv_${name} PUBLIC Threads::Threads)
endfunction()

# The whole engine, for executables: every subsystem library in one
# rescanned link group, since subsystems call each other both ways.
set(KV_ENGINE_GROUP "$<LINK_GROUP:RESCAN,kv_platform,kv_app,kv_files,kv_script,kv_display,kv_render,kv_objects,kv_text,kv_sound,kv_progress,kv_screens,kv_events>")

function(kv_link_engine target)
  target_link_libraries(${target} PRIVATE ${KV_ENGINE_GROUP})
endfunction()

# kv_add_test(NAME SOURCES src... [LIBS kv_x kv_y ...])
# A GoogleTest executable. With LIBS it links only those subsystem
# libraries (so one folder's unfinished work does not stop another's
# tests); without, it links the whole engine.
function(kv_add_test name)
  cmake_parse_arguments(KV "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${KV_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  if(KV_LIBS)
    # Objects and progress pull the events library in, and it calls back
    # into the others: keep it inside the rescanned group.
    list(APPEND KV_LIBS kv_events)
    list(REMOVE_DUPLICATES KV_LIBS)
    list(JOIN KV_LIBS "," libs)
    target_link_libraries(${name} PRIVATE "$<LINK_GROUP:RESCAN,${libs}>")
  else()
    kv_link_engine(${name})
  endif()
  target_link_libraries(${name} PRIVATE GTest::gtest GTest::gtest_main)
  # The source and build folders, for tests that run the tools or read data.
  target_compile_definitions(${name} PRIVATE
    KV_SOURCE_DIR="${PROJECT_SOURCE_DIR}" KV_BUILD_DIR="${PROJECT_BINARY_DIR}")
  # Scratch files go below the build tree, so two build trees on one machine
  # never share a test's scratch folder.
  file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/test-tmp)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "KV_BUILD_DIR=${PROJECT_BINARY_DIR}"
               ENVIRONMENT_MODIFICATION "TMPDIR=set:${PROJECT_BINARY_DIR}/test-tmp")
endfunction()
