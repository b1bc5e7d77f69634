// The FileRecordTable: the files the scripts register under numeric keys.
#include "progress/progress.h"

namespace kv {

FileRecord FileRecordTable[kFileRecordCount];

}  // namespace kv
