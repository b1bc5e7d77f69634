# A cp932 script source compiled; an image written without errors must
# pass the load checks.
kv_fuzz_engine_target(fuzz_compile ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_compile.cpp)
