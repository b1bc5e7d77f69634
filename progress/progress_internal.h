// Pieces shared by the progress/ sources only.
#pragma once
#include <cstddef>
#include <cstdint>

namespace kv {

// Each source's part of ResetProgressServices.
void ResetGlobalSaveState();
void ResetPageTables();
void ResetFileRecords();
void ResetKeepLists();
void ResetPageState();
void ResetSlotState();

// The handlers of each source.
void RegisterGlobalDataHandlers();
void RegisterPageLogHandlers();
void RegisterChoiceHandlers();
void RegisterFileRecordHandlers();
void RegisterKeepListHandlers();
void RegisterPageHandlers();
void RegisterSlotHandlers();
// Copies blocks [first, last) of the snapshot table back from an image.
void ReadSnapshotBlockRange(const uint8_t* image, int first, int last);

// Little-endian 32-bit words between the tables and file images.
void GetWords(const uint8_t* p, uint32_t* words, int count);
void PutWords(uint8_t* p, const uint32_t* words, int count);

// The first thumbnail buffer from `surface` with the ScrSnap stamps
// (120 x 90, 2 x 2 boxes); unchanged when the surface does not exist.
void MakeSnapshotThumbnail(int32_t surface);

// Copies `src` into the field of `size` bytes, cut to fit, zero-filled.
void CopyNameField(char* dst, size_t size, const char* src);

// ASCII letters compared without case over n bytes (NUL ends both).
bool SameNameNoCase(const char* a, const char* b, size_t n);

}  // namespace kv
