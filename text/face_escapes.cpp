// Faces, names, voices and sounds in message text: the face slots and
// caption layouts, showing a face and recording the speaker, the name
// escapes, register strings, voices and sound effects.
#include <cstdio>
#include <cstring>

#include "display/display.h"
#include "files/files.h"
#include "objects/objects.h"
#include "progress/progress.h"
#include "script/script.h"
#include "sound/sound.h"
#include "text/ruby_layout.h"
#include "text/text.h"
#include "text/text_internal.h"

namespace kv {

// The voice, effect and face code below calls through this table, so playing, stopping and picture
// loading can be replaced together.
TextSoundHooks TextSound = {PlayPcmFile, StopPcmChannel, DXGLloadSurf};

namespace {

// The reference is taken after the thread's window is selected, and Current must not be null by
// then.
MessageWindow& Begin() {
  SelectThreadWindow();
  return *MessageTextState.Current;
}

// Narrows by wrapping modulo 2^32, so 2147483648 becomes -2147483648.
int32_t W(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }

bool ValidCharacter(int32_t c) { return c >= 0 && c < 128; }

// Name text p of a character, NUL-terminated within its 32 bytes; empty
// for a character outside 0-127 or a text outside 0-7.
void NameText(int32_t character, int32_t p, char out[33]) {
  out[0] = 0;
  if (!ValidCharacter(character) || p < 0 || p > 7) return;
  std::memcpy(out, VoiceChrRecords[character].names[p], 32);
  out[32] = 0;
}

void FaceInitHandler(OperandCursor c) {
  MessageWindow& w = Begin();
  // Operand defaults: slot 0, no surface or object, zero geometry, and -1 for the 24 style words
  // from index 10 on.
  int32_t v[34] = {0, -1, -1, 0, 0, 0, 0, 0, 0, 0};
  for (int i = 10; i < 34; ++i) v[i] = -1;
  for (int32_t& x : v) c = GetIntOperand(c, &x);
  GuardedKeyReset();
  // Any non-zero number means slot 1.
  const int slot = v[0] != 0 ? 1 : 0;
  FaceSlotWord(w, slot, kFaceSurface) = v[1];
  FaceSlotWord(w, slot, kFaceObject) = v[2];
  FaceSlotWord(w, slot, kFaceCellWidth) = v[3];
  FaceSlotWord(w, slot, kFaceCellHeight) = v[4];
  FaceSlotWord(w, slot, kFaceCellsPerRow) = v[5];
  FaceSlotWord(w, slot, kFaceObjectOriginX) = v[6];
  FaceSlotWord(w, slot, kFaceObjectOriginY) = v[7];
  FaceSlotWord(w, slot, kFaceTextOriginX) = v[8];
  FaceSlotWord(w, slot, kFaceTextOriginY) = v[9];
  // Copies a run of consecutive slot words, so kFaceColour to kCaptionShadow must stay in operand
  // order and number no more than the 24 entries left in v.
  for (int k = kFaceColour; k <= kCaptionShadow; ++k) FaceSlotWord(w, slot, k) = v[10 + k - kFaceColour];
  // Forgets the loaded file, so the next face shown in this slot loads its picture again.
  FaceSlotWord(w, slot, kFaceFileLoaded) = -1;
  FaceSlotWord(w, slot, kFaceCellShown) = -1;
}

void FaceConvHandler(OperandCursor c) {
  Begin();
  int32_t index = -1;
  c = GetIntOperand(c, &index);
  // An index other than 0 or 1 works on an empty layout: its operands are still read, and the
  // result is dropped below.
  NameCaptionLayout l = index == 0 || index == 1 ? NameCaptionLayouts[index] : NameCaptionLayout{};
  int32_t* f[6] = {&l.x, &l.y, &l.pattern, &l.colour, &l.text_shift_x, &l.text_shift_y};
  for (int32_t* p : f) c = GetIntOperand(c, p);
  GuardedKeyReset();
  if (index == 0 || index == 1) NameCaptionLayouts[index] = l;
}

// Shows cell b of face file a in slot t; false when the cell lies outside
// the picture (the caller falls back).
bool ShowFaceCell(MessageWindow& w, int t, int32_t a, int32_t b) {
  ObjectRecord* face = nullptr;
  int32_t surface = FaceSlotWord(w, t, kFaceSurface), object = FaceSlotWord(w, t, kFaceObject);
  if (object >= 0 && object < kDisplayObjectCount) face = ObjectTable[object];
  const int32_t per_row = FaceSlotWord(w, t, kFaceCellsPerRow);
  const uint32_t kind_flags = PageKind >= 0 && PageKind < 16 ? PageKindFlags[PageKind] : 0;
  // Having nothing to show the face with, or a page kind that suppresses it, counts as done, so
  // the caller does not try the common picture.
  if (surface < 0 || object < 0 || !face || per_row < 1 || (kind_flags & 0x80)) return true;
  // The picture is loaded when the slot holds another file; file 3 is face03.FBX.
  if (FaceSlotWord(w, t, kFaceFileLoaded) != a) {
    char name[32];
    std::snprintf(name, sizeof name, "face%02d.FBX", a);
    TextSound.load_picture(surface, name, 0, 16);
    FaceSlotWord(w, t, kFaceFileLoaded) = a;
  }
  const int64_t cw = FaceSlotWord(w, t, kFaceCellWidth), ch = FaceSlotWord(w, t, kFaceCellHeight);
  // Cells run left to right, then down: with 4 per row and 96 by 96 cells, cell 6 is column 2, row
  // 1, at (192, 96).
  face->SourceX = W((b % per_row) * cw);
  face->SourceY = W((b / per_row) * ch);
  face->SourceWidth = W(cw);
  face->SourceHeight = W(ch);
  face->OriginX = FaceSlotWord(w, t, kFaceObjectOriginX);
  face->OriginY = FaceSlotWord(w, t, kFaceObjectOriginY);
  face->Dirty = 1;
  FaceSlotWord(w, t, kFaceCellShown) = b;
  const SurfaceRecord* r = surface < kSurfaceCount ? SurfaceTable[surface] : nullptr;
  // The whole cell must lie in the picture: at width 384, a 96-wide cell fits at 288 but not at
  // 289.
  auto inside = [](int64_t pos, int64_t size, int64_t limit) {
    return pos >= 0 && pos < limit && pos + size > 0 && pos + size <= limit;
  };
  if (r && inside(face->SourceX, face->SourceWidth, r->Width) &&
      inside(face->SourceY, face->SourceHeight, r->Height))
    return true;
  // File 0 is itself the fallback, so there is nothing further to try; the redraw request is
  // withdrawn and the search ends.
  if (a == 0) {
    face->Dirty = 0;
    return true;
  }
  return false;
}

void FaceHandler(OperandCursor c) {
  MessageWindow& w = Begin();
  int32_t a = 0, b = 0;
  c = GetIntOperand(c, &a);
  c = GetIntOperand(c, &b);
  GuardedKeyReset();
  ObjectRecord* o = CurrentWindowObject();
  const int32_t s = CurrentWindowScale();
  if (!RedisplayGuard()) {
    // The first round tries the character's own file. If the cell is missing, \Face(5,9) becomes
    // file 0, cell 5, which also switches to slot 0. With file 0, ShowFaceCell returns true, so
    // the second round ends the loop.
    for (int round = 0; round < 2; ++round) {
      const int t = a != 0 ? 1 : 0;
      // Erases the old caption in this round's slot with the colour key, so a fallback clears the
      // boxes of both slots.
      if (CaptionFlags != 0 && o) {
        int64_t bx = FaceSlotWord(w, t, kCaptionBoxX), by = FaceSlotWord(w, t, kCaptionBoxY);
        SurfaceRect box{W(bx * s), W(by * s), W((bx + FaceSlotWord(w, t, kCaptionBoxWidth)) * s),
                        W((by + FaceSlotWord(w, t, kCaptionBoxHeight)) * s)};
        if (box.right > box.left && box.bottom > box.top)
          DXGLfillRect(o->SourceSurface, &box, o->ColourKey);
        o->Dirty = 1;
      }
      if (ShowFaceCell(w, t, a, b)) break;
      b = a;  // the character's face in the common picture
      a = 0;
    }
    const int t = a != 0 ? 1 : 0;
    // With file 0 the cell number is the character number.
    const int32_t chr = a != 0 ? a : b;
    const int32_t sw = FaceSlotWord(w, t, kCaptionSwitch);
    // Both the slot and the character must have captions switched on.
    if (ValidCharacter(chr) && (sw & 0x80) && (VoiceChrRecords[chr].face_word & 0x80)) {
      // Set before drawing, because DrawNameCaption derives its scale from SmoothOff.
      if (CurrentPageId != 0xFFFFFFFFu && !(CurrentPageFlags() & 1)) SmoothOff = DefaultSmoothOff;
      // 0x10 makes the caption use the slot's box and style; 0x40 asks for centring and wins over
      // 0x20, which asks for fitting. Slot 1 with switch 0xC0 gives 0x1000011.
      int32_t flags = t + 0x10 + ((sw & 0x40) ? 0x1000000 : ((sw & 0x20) ? 0x2000000 : 0));
      DrawNameCaption(VoiceChrRecords[chr].face_word & 0xF, chr, flags, 0, 0, 0, 0, 0, 0, 0, 0);
    }
  }
  // The defaults, also under the guard. A character outside 0-127 has no
  // colours.
  const int t = a != 0 ? 1 : 0;
  const int32_t chr = a != 0 ? a : b;
  const int32_t own = ValidCharacter(chr) ? VoiceChrRecords[chr].colour[0] : -1;
  const int32_t shadow = ValidCharacter(chr) ? VoiceChrRecords[chr].colour[1] : -1;
  w.OriginX = FaceSlotWord(w, t, kFaceTextOriginX);
  w.OriginY = FaceSlotWord(w, t, kFaceTextOriginY);
  const int32_t fc = FaceSlotWord(w, t, kFaceColour);
  // The slot's colour comes first, then the character's, and otherwise the slot's negative value
  // is stored. The ruby colour below follows the same order.
  w.DefColour = fc >= 0 ? fc : (own >= 0 ? own : fc);
  if (shadow >= 0) w.DefShadowColour = w.ShadowColour = shadow;
  // Negative entries down to -99 are stored too; -100 and below keep the window's font.
  if (FaceSlotWord(w, t, kFaceFontEntry) > -100) w.DefFontEntry = FaceSlotWord(w, t, kFaceFontEntry);
  int32_t* sizes[4] = {&w.DefCharWidth, &w.DefCharHeight, &w.DefPitchX, &w.DefPitchY};
  // The order of sizes must match the four consecutive slot words; a negative word keeps the
  // window's own value.
  for (int k = 0; k < 4; ++k)
    if (FaceSlotWord(w, t, kFaceCharWidth + k) >= 0) *sizes[k] = FaceSlotWord(w, t, kFaceCharWidth + k);
  const int32_t frc = FaceSlotWord(w, t, kFaceRubyColour);
  w.DefRubyColour = frc >= 0 ? frc : (own >= 0 ? own : frc);
  if (shadow >= 0) w.DefRubyShadowColour = w.RubyShadowColour = shadow;
  if (FaceSlotWord(w, t, kFaceRubyFontEntry) > -100) w.DefRubyFontEntry = FaceSlotWord(w, t, kFaceRubyFontEntry);
  int32_t* ruby_sizes[4] = {&w.DefRubyCharWidth, &w.DefRubyCharHeight, &w.DefRubyPitchX, &w.DefRubyPitchY};
  for (int k = 0; k < 4; ++k)
    if (FaceSlotWord(w, t, kFaceRubyCharWidth + k) >= 0)
      *ruby_sizes[k] = FaceSlotWord(w, t, kFaceRubyCharWidth + k);
  if (CaptionFlags != 0) {
    // Records the values after any fallback, so a face from the common picture is kept as file 0
    // with the character as its cell.
    FaceCharacter = a;
    FaceCell = b;
    CaptionFlags |= 0x22;
  }
}

void NameHandler(OperandCursor c) {
  MessageWindow& w = Begin();
  int32_t pattern = -1, character = -1;
  c = GetIntOperand(c, &pattern);
  c = GetIntOperand(c, &character);
  GuardedKeyReset();
  if (!ValidCharacter(character) || pattern < 0 || pattern > 7) return;
  char raw[33], escaped[1024];
  NameText(character, pattern, raw);
  const int32_t s = CurrentWindowScale();
  // Measured on the unescaped name, since escaping may add bytes that take no space on the line.
  int64_t width = 0;
  for (const char* p = raw; *p;) {
    // A lead byte at the very end of the text counts as a single character, so the step cannot
    // jump over the terminator.
    bool pair = IsCp932LeadByte(static_cast<uint8_t>(*p)) && p[1];
    width += CharAdvance(pair, w.PitchX) * s;
    p += pair ? 2 : 1;
  }
  EscapeMessageChars(escaped, raw);
  const int32_t x = w.PenX;
  DrawMessageTextA(escaped);
  // The pen is placed from the measured width, wherever the drawing left it.
  w.PenX = W(x + width);
  if (ObjectRecord* o = CurrentWindowObject()) o->Dirty = 1;
}

void NameRubyHandler(OperandCursor c) {
  Begin();
  int32_t pattern = -1, character = -1;
  c = GetIntOperand(c, &pattern);
  c = GetIntOperand(c, &character);
  GuardedKeyReset();
  if (!ValidCharacter(character) || pattern < 0 || pattern > 7) return;
  char name[33], reading[33], en[1024], er[1024];
  NameText(character, pattern, name);
  // For pattern 7 this asks for text 8, which NameText returns as empty.
  NameText(character, pattern + 1, reading);
  EscapeMessageChars(en, name);
  EscapeMessageChars(er, reading);
  DrawRubyPair(en, er);
}

void NameGetHandler(OperandCursor c) {
  Begin();
  int32_t pattern = -1, character = -1, reg = -1, cells = 0;
  c = GetIntOperand(c, &pattern);
  c = GetIntOperand(c, &character);
  c = GetIntOperand(c, &reg);
  c = GetIntOperand(c, &cells);
  GuardedKeyReset();
  if (!ValidCharacter(character) || pattern < 0 || pattern > 7) return;
  // The whole target range must lie in the register file; the 64-bit sum keeps a huge count from
  // wrapping past the test.
  if (reg < 0 || cells < 1 || int64_t{reg} + cells > kRegisterCount) return;
  char name[33];
  NameText(character, pattern, name);
  // Four bytes per register less one for the terminator: two registers hold 7 bytes, or three
  // two-byte characters.
  const size_t cap = static_cast<size_t>(cells) * 4 - 1;
  size_t n = 0;
  while (name[n]) {
    size_t unit = IsCp932LeadByte(static_cast<uint8_t>(name[n])) && name[n + 1] ? 2 : 1;
    if (n + unit > cap) break;
    n += unit;
  }
  char out[33] = {};
  std::memcpy(out, name, n);
  RegSetString(reg, out);
}

void RegisterStringHandler(OperandCursor c) {
  MessageWindow& w = Begin();
  char text[1024] = {};
  c = GetStringOperand(c, text, sizeof text);
  GuardedKeyReset();
  CutAtCharacter(text, sizeof text);
  ObjectRecord* o = CurrentWindowObject();
  const int32_t s = CurrentWindowScale();
  const char* p = text;
  while (*p) {
    size_t n = 0;
    for (;;) {
      // Advances by whole text units, so a part handed to the drawing code does not end inside
      // one.
      TextUnit u = NextTextUnit(p + n);
      if (u.kind == TextUnit::End || p[n] == '\n') break;
      n += static_cast<size_t>(u.bytes);
    }
    char part[1024];
    std::memcpy(part, p, n);
    part[n] = 0;
    if (n) DrawMessageTextA(part);
    p += n;
    if (*p == '\n') {
      // A line break returns to the indent and moves down one line pitch, scaled like the window's
      // object.
      w.Column = w.IndentColumn;
      w.PenX = w.IndentX;
      w.Line = W(int64_t{w.Line} + 1);
      w.PenY = W(w.PenY + int64_t{w.PitchY} * s);
      ++p;
    }
  }
  if (o) o->Dirty = 1;
}

// No voice or sound in instant skip, nor in the automatic mode when the
// current settings leave no time for it.
bool SoundSkipped() {
  if (EngineStateWord & kStateSkip2Fast) {
    // Each of the two settings sets has its own bit in VoiceWaitBits; a set bit keeps the sound
    // even with zero speed and wait.
    const int set = MessageSettingsSelector == 1 ? 1 : 0;
    if (MessageSettings.TextSpeed[set] <= 0 && MessageSettings.AutoWait[set] <= 0 &&
        !(VoiceWaitBits & (1u << set)))
      return true;
  }
  return (EngineStateWord & kStateSkipFast) != 0;
}

void VoiceHandler(OperandCursor c) {
  Begin();
  int32_t slot = -1, character = -1, number = 0, volume = 0;
  c = GetIntOperand(c, &slot);
  c = GetIntOperand(c, &character);
  c = GetIntOperand(c, &number);
  c = GetIntOperand(c, &volume);
  GuardedKeyReset();
  if (slot < 0 || slot > 3 || !ValidCharacter(character)) return;
  auto record = [&] {
    // The first voice of a page is the one kept; later ones leave the record unchanged.
    if (VoiceOnPage) return;
    LastVoiceRecord = {slot, character, number, volume};
    VoiceOnPage = 1;
  };
  // Redisplay does not play the voice but still notes it for the page.
  if (RedisplayGuard()) {
    record();
    return;
  }
  const int32_t channel = VoiceChannels[slot], object = VoiceSlotObjects[slot];
  // Comes before the skip test, so a voice still running in this slot is ended even when the new
  // one is skipped.
  if (object != 0 && ActiveThreadPosition(object) >= 0) {
    StopObjectScripts(object);
    TextSound.stop(channel);
  }
  if (SoundSkipped()) return;
  const VoiceChrRecord& chr = VoiceChrRecords[character];
  // The switch and volume indexes are script data: outside the tables
  // they count as off and 0.
  const bool flag_ok = chr.voice_flag >= 0 && chr.voice_flag < kGlobalFlagCount;
  const bool value_ok = chr.voice_value >= 0 && chr.voice_value < kGlobalValueCount;
  int32_t v = 0;
  // The character's own switch and global flag 73 must both be on. Otherwise the channel is
  // stopped and the voice is still started, at volume 0, and recorded.
  if (flag_ok && TestGlobalFlag(chr.voice_flag) && TestGlobalFlag(73)) {
    // The operand is a percentage of the character's volume: 80 at 50 gives 40. The product is
    // formed in 64 bits so it cannot overflow.
    v = value_ok ? W(int64_t{GetGlobalValue(chr.voice_value)} * volume / 100) : 0;
  } else {
    TextSound.stop(channel);
  }
  char name[32];
  // Character 7, number 42 gives 07_00042.
  std::snprintf(name, sizeof name, "%02d_%05d", character, number);
  TextSound.play(name, channel, -1, -1, v, v);
  record();
}

void SoundEffectHandler(OperandCursor c) {
  Begin();
  int32_t channel = -1, number = 0, volume = 0;
  c = GetIntOperand(c, &channel);
  c = GetIntOperand(c, &number);
  c = GetIntOperand(c, &volume);
  GuardedKeyReset();
  if (RedisplayGuard() || SoundSkipped()) return;
  // With flag 72 off the channel is stopped and the effect is then started at volume 0.
  if (!TestGlobalFlag(72)) {
    TextSound.stop(channel);
    volume = 0;
  }
  char name[32];
  std::snprintf(name, sizeof name, "SE%03d", number);
  TextSound.play(name, channel, -1, -1, volume, volume);
}

}  // namespace

// The opening bracket is part of each keyword but \$, which keeps \Name( apart from \NameR( and
// \NameGet(.
void RegisterFaceEscapeHandlers() {
  SetKeywordHandlerByName("\\FaceInit(", FaceInitHandler);
  SetKeywordHandlerByName("\\FaceConv(", FaceConvHandler);
  SetKeywordHandlerByName("\\Face(", FaceHandler);
  SetKeywordHandlerByName("\\Name(", NameHandler);
  SetKeywordHandlerByName("\\NameR(", NameRubyHandler);
  SetKeywordHandlerByName("\\NameGet(", NameGetHandler);
  SetKeywordHandlerByName("\\$", RegisterStringHandler);
  SetKeywordHandlerByName("\\Voice(", VoiceHandler);
  SetKeywordHandlerByName("\\SE(", SoundEffectHandler);
}

}  // namespace kv

namespace kv {
// Puts back the same three functions the table starts with; the two lists must be kept alike.
void ResetTextSound() { TextSound = {PlayPcmFile, StopPcmChannel, DXGLloadSurf}; }
}  // namespace kv
