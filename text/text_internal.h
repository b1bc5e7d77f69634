// Links between the files of text/ that no other subsystem uses.
#pragma once
#include <cstdint>

namespace kv {

// The installed family a script face name stands for (UTF-8), or null.
const char* FontAliasFamily(const char* cp932_face);
// FontCtrl 0x200 after its operands: the picture loaded, the tables emptied.
void SetUpPictureGlyphs();
// Start values (tests).
void ResetFonts();
void ResetPictureGlyphs();
void ResetMessageText();

}  // namespace kv

#include "script/object_record.h"
namespace kv {
// A record with AllocObject's start values, for private drawing.
ObjectRecord FreshObjectRecord();
// The ClipRectTable index of a whole surface (0 when the table is full).
int32_t WholeSurfaceClip(int32_t surface);
}  // namespace kv
namespace kv {
// While set, the drawer draws through this record instead of the
// window's object (formatted output).
void SetPrivateWindowObject(ObjectRecord* record);
}  // namespace kv

namespace kv {
struct MessageWindow;
// The sizes from the overrides or the FontSizeTable (TSet, page clear).
void FillSizesFromTable(int32_t entry, const int32_t given[4], int32_t out[4]);
void FillTextSizes(MessageWindow* w);
void FillRubySizes(MessageWindow* w);
void RegisterMessageWindowHandlers();
void RegisterPageEscapeHandlers();
void RegisterWindowCommandHandlers();
}  // namespace kv

namespace kv {
void ResetPageEscapes();
void ResetWindowRecords();
}  // namespace kv

#include <cstddef>
namespace kv {
void RegisterStyleEscapeHandlers();
void RegisterFaceEscapeHandlers();
// Drops a lead byte left alone at the end of a text read into a buffer.
void CutAtCharacter(char* text, size_t size);
void ResetTextSound();
}  // namespace kv

namespace kv {
void ResetImeControl();
void ResetTextEntry();
void RegisterImeHandlers();
}  // namespace kv

namespace kv {
// Bytes of the cp932 character at p (a lead byte before the NUL counts one).
int32_t Cp932CharBytes(const char* p);
// The length of `text` cut to at most `limit` bytes on a character boundary.
int32_t Cp932CutLength(const char* text, int32_t length, int32_t limit);
}  // namespace kv
