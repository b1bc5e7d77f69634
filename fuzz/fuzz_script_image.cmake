# A compiled script module: the checks at load, the listing, and a bounded
# run of what passes on the headless backend.
kv_fuzz_engine_target(fuzz_script_image ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_script_image.cpp)
