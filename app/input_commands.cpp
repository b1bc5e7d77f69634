// The input keyword handlers: key words, key jumps, the keyboard pointer,
// pointer moves and clipping, and the cursor and pointer-frame commands.
#include <cstring>

#include "app/app.h"
#include "app/input.h"
#include "display/display.h"
#include "platform/input.h"
#include "platform/window.h"
#include "script/modules.h"
#include "script/flow_commands.h"
#include "script/script.h"

namespace kv {

GuiInputCopyRecord GuiInputCopy;
int32_t GuiInputHold;

namespace {

constexpr size_t kLabelSize = 256;
constexpr size_t kNameSize = 260;

// Maps a kind to the word itself, so that KeyStsSet can write through the pointer and ReadWord can
// share the mapping. A kind without a case, 0 included, means the down word, so the result is
// never null.
ActionMask* MaskedWord(int32_t kind) {
  KeyStateWordRecord& w = KeyStateWords;
  switch (kind) {
    case 1: return &w.repeat1;
    case 2: return &w.pressed;
    case 3: return &w.released;
    case 4: return &w.repeat2;
    default: return &w.down;
  }
}

// Kind plus 128 picks the same word from before the exclusions: 2 is pressed, 130 is raw_pressed.
// These can only be read; KeyStsSet goes through MaskedWord, where 130 falls to the down word.
ActionMask ReadWord(int32_t kind) {
  const KeyStateWordRecord& w = KeyStateWords;
  switch (kind) {
    case 128: return w.raw_down;
    case 129: return w.raw_repeat1;
    case 130: return w.raw_pressed;
    case 131: return w.raw_released;
    case 132: return w.raw_repeat2;
    default: return *MaskedWord(kind);
  }
}

void KeyJumpHandler(OperandCursor c) {
  OperandReader r{c};
  const int32_t mask = r.Int(0), which = r.Int(0);
  char label[kLabelSize] = {};
  r.Text(label, sizeof label);
  ActionMask word = which == 0 ? KeyStateWords.pressed : KeyStateWords.down;
  // One shared bit is enough to jump: mask 6 against a word of 2 leaves 2. A mask of 0 never
  // jumps.
  if (!(word & uint32_t(mask))) return;
  JumpToScriptLabel(label);
}

void KeyStsGetHandler(OperandCursor c) {
  OperandReader r{c};
  const int32_t kind = r.Int(0), reg = r.Int(-1);
  if (RedisplayGuard()) return;
  // The default of -1 for the register fails this test, so without a valid register nothing is
  // stored.
  if (reg < 0 || reg >= kRegisterCount) return;
  RegSetInt(reg, int32_t(ReadWord(kind)));
}

void KeyStsSetHandler(OperandCursor c) {
  OperandReader r{c};
  const int32_t kind = r.Int(0), value = r.Int(0), op = r.Int(0);
  if (RedisplayGuard()) return;
  ActionMask* word = MaskedWord(kind);
  // With the word at 0xB, op 1 and value 4 give 0xF, and op 2 and value 1 give 0xA. Any other op
  // replaces the whole word.
  if (op == 1) *word |= uint32_t(value);
  else if (op == 2) *word &= ~uint32_t(value);
  else *word = uint32_t(value);
}

void KeyMouseHandler(OperandCursor c) {
  const int32_t on = OperandReader{c}.Int(0);
  if (RedisplayGuard()) return;
  KeyboardPointerSwitch = on;
}

// The words are cleared before the copy, so the GUI controls receive zero words next to the key
// arrays of the current frame. Copying first would hand them the old presses.
void KeyResetHandler(OperandCursor) {
  if (RedisplayGuard()) return;
  ResetKeyRepeat();
  ClearKeyStates(1, 1);
  GuiInputCopyRecord& g = GuiInputCopy;
  // While the hold is set the copy is emptied as a whole, key arrays included.
  if (GuiInputHold != 0) {
    std::memset(&g, 0, sizeof g);
    return;
  }
  const KeyStateArrayRecord& k = KeyStateArrays;
  const KeyStateWordRecord& w = KeyStateWords;
  std::memcpy(g.current, k.current, sizeof g.current);
  std::memcpy(g.pressed, k.pressed, sizeof g.pressed);
  std::memcpy(g.released, k.released, sizeof g.released);
  g.mouse_pressed = w.mouse_pressed;
  g.mouse_released = w.mouse_released;
  g.mouse_down = w.mouse_down;
  g.mouse_repeat = w.mouse_repeat;
  g.down = w.down;
  g.pressed_word = w.pressed;
  g.released_word = w.released;
  g.repeat1 = w.repeat1;
  g.repeat2 = w.repeat2;
}

void MouseHandler(OperandCursor c) {
  OperandReader r{c};
  const int32_t mode = r.Int(0);
  char name[kNameSize] = {};
  r.Text(name, sizeof name);
  if (RedisplayGuard()) return;
  // 255 and -255 change only the forced flag and leave the visibility mode as it was; any other
  // number becomes the mode and leaves the forced flag alone.
  if (mode == 255) CursorState.forced_visible = 1;
  else if (mode == -255) CursorState.forced_visible = 0;
  else CursorState.visibility_mode = mode;
  // An empty name keeps the present cursor, since LoadCursorFile would take it as a request for
  // none.
  if (name[0]) LoadCursorFile(name);
  RefreshCursor(0);
}

void MPosHandler(OperandCursor c) {
  OperandReader r{c};
  const int32_t x = r.Int(0), y = r.Int(0);
  if (RedisplayGuard()) return;
  WarpPointer(x, y);
}

void MClipHandler(OperandCursor c) {
  OperandReader r{c};
  const int32_t x = r.Int(0), y = r.Int(0), width = r.Int(0), height = r.Int(0);
  if (RedisplayGuard()) return;
  // In a window the command does nothing, the pointer move included.
  if (!FullScreenMode) return;
  PointerClipRecord rect = {x, y, width, height, 1};
  SetCursorClip(&rect, 1);
  // Starts the pointer centred across the clip and 8 below its top: a clip at 100, 50 with width
  // 200 sends it to 200, 58.
  WarpPointer(x + width / 2, y + 8);
}

void ResetMouse() {
  LoadCursorFile(nullptr);
  CursorState.visibility_mode = 0;
  CursorState.forced_visible = 0;
  platform::ApplyCursor(nullptr);
}

void MouseResetHandler(OperandCursor) { ResetMouse(); }

void CurCtrlHandler(OperandCursor c) {
  OperandReader r{c};
  r.Int(-1);  // the result operand, not used
  const int32_t sub = r.Int(0);
  if (sub == 0x101) {
    char name[kNameSize] = {};
    r.Text(name, sizeof name);
    if (RedisplayGuard()) return;
    // The cursor file goes first, because the software pointer is not drawn while one is loaded,
    // and surface 998 filled next holds that pointer's frames.
    ResetMouse();
    DXGLloadSurf(998, name, 0, -1);
    DXGLloadSurf(999, name, 0, -1);
    RefreshCursor(1);
    return;
  }
  if (sub == 0x103) {
    // Operand order: id, frame, x, y, width, height, hot x, hot y, duration, step. The defaults of
    // -1 for id and frame, and of 0 for the duration, are values that the test below refuses.
    int32_t v[10] = {-1, -1, 0, 0, 0, 0, 0, 0, 0, 0};
    for (int32_t& x : v) x = r.Int(x);
    if (RedisplayGuard()) return;
    const int32_t id = v[0], frame = v[1], duration = v[8];
    // Out-of-range slots would write outside the tables, and a duration
    // of 0 or less would make the pointer pass loop for ever.
    if (id < 0 || id >= kPointerIds || frame < 0 || frame >= kPointerFrames || duration <= 0)
      return;
    PointerFrameRecord& f = PointerFrame[id][frame];
    f.x = v[2];
    f.y = v[3];
    f.width = v[4];
    f.height = v[5];
    f.hot_x = v[6];
    f.hot_y = v[7];
    f.duration = duration;
    // Step 0 goes on to the following frame and -1 stays on this one, as the next frame is this
    // one plus step plus 1.
    f.step = v[9];
    RefreshCursor(1);
    return;
  }
  if (sub == 0x203) {
    const int32_t index = r.Int(-1), value = r.Int(0);
    if (RedisplayGuard()) return;
    if (index < 0 || index >= kPointerIds) return;
    PointerIdTable[index] = value;
  }
}

}  // namespace

void RegisterInputHandlers() {
  SetKeywordHandlerByName("KeyJump", KeyJumpHandler);
  SetKeywordHandlerByName("KeyStsGet", KeyStsGetHandler);
  SetKeywordHandlerByName("KeyStsSet", KeyStsSetHandler);
  SetKeywordHandlerByName("KeyMouse", KeyMouseHandler);
  SetKeywordHandlerByName("KeyReset", KeyResetHandler);
  SetKeywordHandlerByName("Mouse", MouseHandler);
  SetKeywordHandlerByName("MPos", MPosHandler);
  SetKeywordHandlerByName("MClip", MClipHandler);
  SetKeywordHandlerByName("MouseReset", MouseResetHandler);
  SetKeywordHandlerByName("CurCtrl", CurCtrlHandler);
}

}  // namespace kv
