# Bytes decoded as PNG and as BMP into surfaces.
kv_fuzz_engine_target(fuzz_picture ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_picture.cpp)
