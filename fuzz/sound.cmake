# libFuzzer target of the sound layer: wave parsing and buffer creation.
add_executable(fuzz_wave_parse ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_wave_parse.cpp ${PROJECT_SOURCE_DIR}/sound/wave_file.cpp)
target_include_directories(fuzz_wave_parse PRIVATE ${PROJECT_SOURCE_DIR})
target_compile_options(fuzz_wave_parse PRIVATE -fsanitize=fuzzer,address -fno-omit-frame-pointer)
target_link_options(fuzz_wave_parse PRIVATE -fsanitize=fuzzer,address)
target_link_libraries(fuzz_wave_parse PRIVATE kv_platform)
