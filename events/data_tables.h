// Data tables: multi-dimensional arrays of fixed-size records (integer,
// float and short string fields) in the shared table slots, allocated
// empty or loaded from "Dat" text files, and the FreeDBCtrl keyword.
// Block layout: u32 kind, u32 record size, u32 dimension count n, n u32
// sizes, then the records, the first index varying fastest.
#pragma once
#include <cstdint>

namespace kv {

constexpr int32_t kDataTableMaxDims = 1024;
constexpr int32_t kDataTableMaxFields = 1024;
constexpr int32_t kDataTableMaxFormat = 4095;  // bytes
constexpr int32_t kDataTableRowStep = 4096;

void FreeDataTable(int32_t slot);
// Null, with the slot empty, when a size is negative, the block would not
// fit a slot or cannot be allocated.
uint8_t* AllocDataTable(int32_t slot, uint32_t kind, int32_t record_size, int32_t n, const int32_t* dims);
// `dims` holds n entries; the first n - 1 are given, the last is computed
// from the rows read and written back. Null, with the slot as it was, when
// the file is missing, unreadable, refused or holds no value.
uint8_t* DbTableLoad(int32_t slot, const char* name, uint32_t kind, const char* format, int32_t n,
                     int32_t* dims);
// The record at `indices` (one per dimension), or null.
uint8_t* DataTableElement(int32_t slot, const int32_t* indices);
// The header of the table in `slot`; false when the slot holds none.
bool DataTableShape(int32_t slot, uint32_t* record_size, uint32_t* dim_count);

// FreeDBCtrl (keyword 420).
void RegisterDataTableHandlers();

}  // namespace kv
