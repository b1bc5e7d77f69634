// Map events, schedule and data tables. Built so far: the data-table
// look-ups that other subsystems call, as neutral services that answer
// "no table" until the data tables land.
#pragma once
#include <cstdint>

namespace kv {

// The record of data table `slot` whose key fields equal `keys`: its 32-bit
// fields, or null when there is none. Neutral: no table exists yet (null).
const int32_t* DataTableElement(int32_t slot, const int32_t* keys);

// Loads the data-table text `name` into table slot `slot` with the field
// `format` and `key_count` key fields (`keys` the key defaults). Neutral:
// loads nothing and answers 0.
int32_t DbTableLoad(int32_t slot, const char* name, int32_t mode, const char* format, int32_t key_count,
                    const int32_t* keys);

}  // namespace kv
