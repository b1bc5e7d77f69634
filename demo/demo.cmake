# The demo game folder <build>/demo/game: every script of demo/scripts is
# compiled by kelvarin-compile into ScrBin/, and make_demo_assets draws the
# pictures and synthesises the sounds. scripts/run-demo.sh runs the engine
# on this folder.
set(KV_DEMO_GAME ${CMAKE_CURRENT_BINARY_DIR}/game)

add_executable(make_demo_assets ${CMAKE_CURRENT_LIST_DIR}/make_demo_assets.cpp)
target_include_directories(make_demo_assets PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(make_demo_assets PRIVATE PNG::PNG PkgConfig::VORBIS)

set(demo_outputs)
if(TARGET kelvarin-compile)
  file(GLOB demo_scripts CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/scripts/*.gks)
  foreach(src IN LISTS demo_scripts)
    get_filename_component(name ${src} NAME_WE)
    set(out ${KV_DEMO_GAME}/ScrBin/${name}.gkx)
    add_custom_command(OUTPUT ${out}
      COMMAND kelvarin-compile --utf8 -o ${out} ${src}
      DEPENDS kelvarin-compile ${src}
      COMMENT "Compiling demo script ${name}.gks"
      VERBATIM)
    list(APPEND demo_outputs ${out})
  endforeach()
endif()

set(demo_assets_stamp ${CMAKE_CURRENT_BINARY_DIR}/demo_assets.stamp)
add_custom_command(OUTPUT ${demo_assets_stamp}
  COMMAND make_demo_assets ${KV_DEMO_GAME}
  COMMAND ${CMAKE_COMMAND} -E touch ${demo_assets_stamp}
  DEPENDS make_demo_assets
  COMMENT "Generating the demo game's pictures and sounds"
  VERBATIM)

# The movie the M key plays: two seconds of a moving test picture with a
# tone, made by the ffmpeg command.
find_program(FFMPEG_COMMAND ffmpeg)
if(FFMPEG_COMMAND)
  set(demo_clip ${KV_DEMO_GAME}/Movie/demo_clip.mpg)
  add_custom_command(OUTPUT ${demo_clip}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${KV_DEMO_GAME}/Movie
    COMMAND ${FFMPEG_COMMAND} -v error -y -nostdin
      -f lavfi -i testsrc2=s=400x300:r=25:d=2
      -f lavfi -i sine=frequency=660:duration=2:sample_rate=44100
      -c:v mpeg1video -q:v 3 -c:a mp2 -f mpeg ${demo_clip}
    COMMENT "Making the demo's movie clip"
    VERBATIM)
  list(APPEND demo_outputs ${demo_clip})
else()
  message(STATUS "ffmpeg not found: the demo has no movie clip")
endif()

add_custom_target(demo_game ALL DEPENDS ${demo_outputs} ${demo_assets_stamp})
