# Bytes read as a CUR and as an ANI cursor file.
kv_fuzz_engine_target(fuzz_cursor ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_cursor.cpp)
