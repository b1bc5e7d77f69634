# libFuzzer targets of the file layer: FPK mount and lookup, the FBX
# unpacker, the scrambler check. Configure with -DKV_FUZZ=ON and clang;
# scripts/fuzz.sh builds and runs them.
foreach(lib kv_files kv_platform)
  target_compile_options(${lib} PRIVATE -fsanitize=fuzzer-no-link,address -fno-omit-frame-pointer)
endforeach()

foreach(name fuzz_fpk_mount fuzz_fbx_decode fuzz_descramble)
  add_executable(${name} ${CMAKE_CURRENT_SOURCE_DIR}/${name}.cpp)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address -fno-omit-frame-pointer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address)
  target_link_libraries(${name} PRIVATE "$<LINK_GROUP:RESCAN,kv_files,kv_platform>")
endforeach()
