# libFuzzer target of the restore of a saved game: the pre-flight check and
# the restore it admits, over the whole engine.
foreach(lib kv_app kv_script kv_display kv_render kv_objects kv_text kv_sound kv_progress kv_screens kv_events)
  target_compile_options(${lib} PRIVATE -fsanitize=fuzzer-no-link,address -fno-omit-frame-pointer)
endforeach()
add_executable(fuzz_restore_image ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_restore_image.cpp)
target_include_directories(fuzz_restore_image PRIVATE ${PROJECT_SOURCE_DIR})
target_compile_options(fuzz_restore_image PRIVATE -fsanitize=fuzzer,address -fno-omit-frame-pointer)
target_link_options(fuzz_restore_image PRIVATE -fsanitize=fuzzer,address)
target_link_libraries(fuzz_restore_image PRIVATE ${KV_ENGINE_GROUP})
