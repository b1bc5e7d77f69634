# libFuzzer target of the sound layer: wave parsing and buffer creation.
add_executable(fuzz_wave_parse ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_wave_parse.cpp ${PROJECT_SOURCE_DIR}/sound/wave_file.cpp)
target_include_directories(fuzz_wave_parse PRIVATE ${PROJECT_SOURCE_DIR})
target_compile_options(fuzz_wave_parse PRIVATE -fsanitize=fuzzer,address -fno-omit-frame-pointer)
target_link_options(fuzz_wave_parse PRIVATE -fsanitize=fuzzer,address)
target_link_libraries(fuzz_wave_parse PRIVATE kv_platform)
# The Ogg Vorbis decoder over memory: open and decode whole.
find_package(PkgConfig REQUIRED)
pkg_check_modules(FUZZ_VORBIS REQUIRED IMPORTED_TARGET vorbisfile vorbis ogg)
add_executable(fuzz_ogg_decode ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_ogg_decode.cpp ${PROJECT_SOURCE_DIR}/sound/vorbis_decoder.cpp)
target_include_directories(fuzz_ogg_decode PRIVATE ${PROJECT_SOURCE_DIR})
target_compile_options(fuzz_ogg_decode PRIVATE -fsanitize=fuzzer,address -fno-omit-frame-pointer)
target_link_options(fuzz_ogg_decode PRIVATE -fsanitize=fuzzer,address)
target_link_libraries(fuzz_ogg_decode PRIVATE PkgConfig::FUZZ_VORBIS)
