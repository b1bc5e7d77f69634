// GUI control sets: items are display objects the script made; each logic
// frame they get a pixel hover test through a mask, values from the mask
// colour, an animated look and key bindings; beside them a pointer glide
// and scripted input for demonstrations.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "app/input.h"
#include "app/random.h"
#include "display/display.h"
#include "files/files.h"
#include "objects/object_commands.h"
#include "screens/screens.h"
#include "screens/screens_internal.h"
#include "script/flow_commands.h"
#include "script/script.h"
#include "text/text.h"

namespace kv {

// Header and item records are plain word arrays that scripts read and write by index, so the word
// numbers in the enums below are part of the script interface. An all-zero record is an unused
// set, because the used bit lives in the flags word.
ControlSet ControlSets[kControlSets];
// Shared by the MenuCtrl glide commands, which fill it, and UpdateGlide, which moves the pointer
// from it once per update. Its override_input field also decides where the input snapshot comes
// from.
PointerGlideRecord PointerGlide = {};
ScriptedInputChannel ScriptedInput[16] = {};
// Low half: channels in use, one bit per channel. High half: the same channels once finished. With
// 0x0001001f, channels 0 to 4 are in use and channel 0 is done.
uint32_t ScriptedInputMode = 0;
// Taken once per update before the sets run, so the bindings of all sets see the same input even
// if an earlier binding changes something.
ActionMaskWords ControlInputSnapshot = {};

namespace {

// Header words.
enum { kSetA = 1, kSetName = 2, kSetText = 10, kSetFlags = 75, kSetB = 77, kSetState = 81, kSetObject = 92,
       kSetFiles = 93, kSetLabels = 157 };
// Item words.
enum { kItType = 1, kItName = 2, kItText = 10, kItFlags = 74, kItLink = 75, kItKeys = 76, kItW = 80,
       kItState = 84, kItV = 85, kItLastV = 89, kItObject = 109, kItLookSurface = 110, kItLooks = 111,
       kItFrame = 367, kItFrameCount = 368, kItMask = 369, kItMaskCell = 370, kItBindings = 371 };

constexpr uint32_t kUsed = 1u << 0;
constexpr uint32_t kActive = 1u << 1;
constexpr uint32_t kDisabled = 1u << 5;
// Show, hide and call are one-shot requests in the set's flags word: the script raises the bit,
// and HideShow or ServeCall drops it after serving it.
constexpr uint32_t kShowRequest = 1u << 21;
constexpr uint32_t kHideRequest = 1u << 22;
constexpr uint32_t kCallRequest = 1u << 23;
constexpr uint32_t kLooksOn = 1u << 24;
constexpr uint32_t kLooksOff = 1u << 28;
// Lives in the state word of a set or item, not in the flags word, so it does not collide with
// kHideRequest, which has the same value.
constexpr uint32_t kHiddenBySet = 1u << 22;
constexpr uint32_t kHover = 1u << 28;
// Mask of state bits that survive the start of a frame. It drops bits 0, 1 and 3 (action marks),
// 8, 9, 24 and 25 (look state) and 28 (hover). Bit 22 stays, so a hidden item remains marked until
// it is shown.
constexpr uint32_t kItemFrameClear = 0xecfffcf4u;
constexpr int32_t kMirror = 99;

// What the engine does with an item type.
struct TypeTraits {
  // hover_test reads the pixel under the pointer into the V words, hover_bit turns a hit into the
  // hover state, and looks lets the engine drive the object's picture.
  bool hover_test, hover_bit, looks;
};
TypeTraits Traits(int32_t type) {
  switch (type) {
    case 2: case 3: case 101: case 102: case 103: case 104: case 201: case 202: case 203: case kMirror:
    case 501: case 502: return {true, true, true};
    // These types get their V values from the pixel test but neither a hover state nor a look, so
    // the script keeps control of the picture.
    case 204: case 301: case 302: return {true, false, false};
    case 401: return {true, true, false};
    default: return {false, false, false};
  }
}

// The words are signed because scripts use them as numbers; flag tests and shifts go through here
// to work on unsigned bits.
uint32_t U(int32_t v) { return static_cast<uint32_t>(v); }

// Returns null for an id outside the table and passes on an empty table slot, so callers must
// check the result before using the object.
ObjectRecord* Object(int32_t id) {
  if (id < 0 || id >= kDisplayObjectCount) return nullptr;
  return ObjectTable[id];
}

// Four bits, 0 to 15, in bits 8 to 11 of the flags: 0x301 gives level 3. Only a set at level 0
// runs; ChangeLevels raises and lowers the number.
int32_t Level(const ControlSet& s) { return (s.w[kSetFlags] >> 8) & 15; }
// Does not look at the used bit, so callers test that separately.
bool Live(uint32_t flags) { return (flags & kActive) && !(flags & kDisabled); }

// The linked item, or the item itself when the link leaves the set.
int32_t Linked(const ControlSet& s, int32_t item) {
  const int32_t l = s.items[item].w[kItLink];
  return l >= 0 && l < kControlItems ? l : item;
}
// The item whose hit value and look state count (flag bit 27: the linked one).
int32_t Source(const ControlSet& s, int32_t item) {
  return (U(s.items[item].w[kItFlags]) & (1u << 27)) ? Linked(s, item) : item;
}

// Copies a cp932 text into words, cut at the field without half a
// character.
void StoreText(int32_t* words, size_t bytes, const char* text) {
  // The buffer starts as zeros and the whole field is copied from it, so a shorter text also wipes
  // what the field held before. The field size must not exceed 264 bytes; the largest one used
  // here is 260.
  char buf[264] = {};
  const size_t n = Cp932CutLength(text, bytes);
  std::memcpy(buf, text, n);
  std::memcpy(words, buf, bytes);
}
const char* WordsText(const int32_t* words) { return reinterpret_cast<const char*>(words); }

bool PassesTest(int32_t r, int32_t test) {
  switch (test) {
    case 0xf0: return r == 0;
    case 0xf1: return r != 0;
    case 0xf2: return r > 0;
    case 0xf3: return r >= 0;
    case 0xf4: return r < 0;
    case 0xf5: return r <= 0;
    default: return r != 0;
  }
}
// Codes 0xf0 to 0xf5 turn the value into 1 or 0; other codes hand the value through. A value of 5
// gives 0 with test 0xf4 (below zero) and 5 with test 0. A waiting command goes on as soon as this
// is not 0.
int32_t TestResult(int32_t r, int32_t test) {
  if (test >= 0xf0 && test <= 0xf5) return PassesTest(r, test) ? 1 : 0;
  return r;
}

// ---- the pointer and its moves -------------------------------------------------

void MovePointer(int32_t x, int32_t y) {
  // The shared position is updated along with the platform pointer, so hover tests later in the
  // same frame already use the new place.
  MousePosition.x = x;
  MousePosition.y = y;
  WarpPointer(x, y);
}

// The centre of an item's object, on its mask cell when it has a mask.
void WarpToItem(int32_t id, const ControlItem& it) {
  ObjectRecord* o = Object(id);
  if (!o) return;
  // The whole object is saved because selecting the mask cell overwrites its size and origin,
  // which are needed here only for the arithmetic.
  const ObjectRecord kept = *o;
  if (it.w[kItMask] > 0) DXGLselectCell(id, it.w[kItMaskCell], it.w[kItMask]);
  // The origin is the point of the picture that sits on the position, so it is taken off again.
  // Position 100, width 40 and origin 10 give 100 + 20 - 10 = 110.
  const int32_t x = o->PosX + o->SourceWidth / 2 - o->OriginX;
  const int32_t y = o->PosY + o->SourceHeight / 2 - o->OriginY;
  *o = kept;
  MovePointer(x, y);
}

// Packs the K words into one number so that a plain comparison orders items by several words at
// once, the most significant first. Kind 4 with K1 = 2 and K2 = 5 gives 2 * 65536 + 5 = 131077;
// kind 5 swaps the two roles. Kinds 0 and 8 give each word 8 bits in the order K0, K3, K2, K1, so
// larger values spill into the next word.
int64_t NavigationKey(const ControlItem& it, int32_t kind) {
  const uint32_t k0 = U(it.w[kItKeys]), k1 = U(it.w[kItKeys + 1]), k2 = U(it.w[kItKeys + 2]),
                 k3 = U(it.w[kItKeys + 3]);
  uint32_t key;
  switch (kind) {
    case 0: case 8: key = ((k0 * 256 + k3) * 256 + k2) * 256 + k1; break;
    case 1: key = k1; break;
    case 2: key = k2; break;
    case 3: key = k3; break;
    case 4: key = k1 * 65536 + k2; break;
    case 5: key = k2 * 65536 + k1; break;
    case 6: key = k0 * 65536 + k1; break;
    default: key = k0 * 65536 + k2; break;
  }
  // The packing wraps in 32 bits and is read back as signed. Widening to 64 bits afterwards lets
  // the caller negate the key or add the wrap offset without overflow.
  return static_cast<int32_t>(key);
}

struct Candidate {
  int32_t item;
  int64_t key;
};

// Ascending by key with the gaps 1, 4, 13, 40 ... : with tied keys the
// gaps decide which one comes first.
void ShellSort(Candidate* c, int32_t n) {
  // The start gap is the first of 1, 4, 13, 40 that is not below n / 3. For 30 items the limit is
  // 10, so the passes run with gaps 13, 4 and 1.
  int32_t h = 1;
  while (h < n / 3) h = 3 * h + 1;
  for (; h > 0; h /= 3) {
    for (int32_t i = h; i < n; ++i) {
      const Candidate v = c[i];
      int32_t j = i;
      // The strict comparison leaves equal keys where they are within one gap. Changing it, or the
      // gaps, would change which of several tied items the pointer goes to.
      while (j >= h && c[j - h].key > v.key) {
        c[j] = c[j - h];
        j -= h;
      }
      c[j] = v;
    }
  }
}

// Runs a program of up to four bytes, lowest byte first. The low four bits of a byte are the key
// kind, 0x10 reverses the direction and 0x20 wraps around: 0x21 goes to the next larger K1 and
// wraps. Each byte is measured from the item that started the move, so the last byte that finds a
// target decides where the pointer ends.
void DirectionalMove(int32_t set, int32_t item, uint32_t program) {
  const ControlSet& s = ControlSets[set];
  const ControlItem& cur = s.items[item];
  for (; program != 0; program >>= 8) {
    const int32_t byte = static_cast<int32_t>(program & 0xff);
    const int32_t kind = byte & 0xf;
    if (kind > 8) continue;
    const bool reverse = byte & 0x10, wrap = byte & 0x20;
    auto key_of = [&](const ControlItem& it) {
      const int64_t k = NavigationKey(it, kind);
      // Negating the keys turns "next smaller" into "next larger". From key 3 with others at 1 and
      // 2, the keys are -3, -1 and -2; the smallest one above -3 is -2, the item with key 2.
      return reverse ? -k : k;
    };
    const int64_t own = key_of(cur);
    Candidate c[kControlItems];
    int32_t n = 0;
    for (int32_t i = 0; i < kControlItems; ++i) {
      const ControlItem& it = s.items[i];
      const uint32_t f = U(it.w[kItFlags]);
      // A target must be used, live and have its look on, without flag bit 28. Mirror items are
      // left out because they carry copied keys and would compete with the item they copy.
      if (i == item || !(f & kUsed) || !Live(f) || !(f & kLooksOn) || (f & (1u << 28)) ||
          it.w[kItType] == kMirror || it.w[kItObject] < 0)
        continue;
      // Items with the same K0 form a group. Kinds 1 to 5 stay inside the group, kind 8 must leave
      // it, and the remaining kinds may do either.
      const bool same_group = it.w[kItKeys] == cur.w[kItKeys];
      if (kind >= 1 && kind <= 5 && !same_group) continue;
      if (kind == 8 && same_group) continue;
      int64_t key = key_of(it);
      // Keys equal to the own key count as behind, like smaller ones. When wrapping, these get a
      // large offset so they sort after the items ahead: from key 3, an item at 5 beats one at 1,
      // and the one at 1 is taken only when nothing lies ahead.
      if (key <= own) {
        if (!wrap) continue;
        key += 0x40000000;
      }
      if (kind == 8) {
        // Of each other group only its smallest key.
        int32_t g = 0;
        while (g < n && s.items[c[g].item].w[kItKeys] != it.w[kItKeys]) ++g;
        if (g < n) {
          // A tie keeps the item with the lower index.
          if (key < c[g].key) c[g] = {i, key};
          continue;
        }
      }
      c[n++] = {i, key};
    }
    if (n == 0) continue;
    ShellSort(c, n);
    WarpToItem(s.items[c[0].item].w[kItObject], s.items[c[0].item]);
  }
}

// ---- item actions ------------------------------------------------------------

bool StepDown(int32_t* word, int32_t minimum) {
  // Moves by one and stops at the limit. A value already below the minimum is left alone, not
  // raised to it.
  if (*word > minimum) --*word;
  return true;
}
bool StepUp(int32_t* word, int32_t maximum) {
  if (*word < maximum) ++*word;
  return true;
}

// ---- the scripted input ---------------------------------------------------------

int32_t PhaseDuration(const ScriptedInputChannel& ch) {
  // Phases 0 to 3 have their own durations; from phase 4 on, even phases use entry 4 and odd
  // phases entry 5. This lets a long key repeat of many phases fit in six numbers.
  if (ch.phase < 4) return ch.durations[ch.phase];
  return (ch.phase % 2 == 0) ? ch.durations[4] : ch.durations[5];
}

// With override_input off, this is a copy of the real key words. With it on, real keys are shut
// out and the words are built from the scripted channels, which advance only in this mode.
void TakeInputSnapshot() {
  if (!PointerGlide.override_input) {
    ControlInputSnapshot = {KeyStateWords.pressed, KeyStateWords.released, KeyStateWords.down,
                            KeyStateWords.repeat1, KeyStateWords.repeat2};
    return;
  }
  ControlInputSnapshot = {};
  // The order ties channels 0 to 4 to pressed, released, down, repeat1 and repeat2. Channels 5 to
  // 15 reach no word; they just count time and report when they finish.
  uint32_t* words[5] = {&ControlInputSnapshot.pressed, &ControlInputSnapshot.released,
                        &ControlInputSnapshot.down, &ControlInputSnapshot.repeat1, &ControlInputSnapshot.repeat2};
  for (int32_t c = 0; c < 16; ++c) {
    ScriptedInputChannel& ch = ScriptedInput[c];
    if (!(ScriptedInputMode & (1u << c)) || (ScriptedInputMode & (0x10000u << c))) continue;
    // A channel without phases has finished at once.
    if (ch.phase >= ch.phase_count) {
      ScriptedInputMode |= 0x10000u << c;
      continue;
    }
    // The counter moves before the output is decided, so a new phase takes effect in the frame it
    // begins. With durations 3 and 1, the value is given in frame 3, and frame 4 ends the channel
    // without giving it.
    if (++ch.counter >= PhaseDuration(ch)) {
      ch.counter = 0;
      if (++ch.phase >= ch.phase_count) ScriptedInputMode |= 0x10000u << c;
    }
    // Even phases are pauses, odd phases hold the value. A script of a single phase therefore
    // gives its value in the very frame it finishes.
    if (c < 5 && (ch.phase & 1)) *words[c] |= ch.value;
  }
}

// The operands are mode, index, value, phase count and six durations. Index 0 to 15 fills that one
// channel as given. Index -1 derives a consistent key press for channels 0 to 4 from a single
// timeline. Any other index changes only the mode word.
void SetUpScriptedInput(const int32_t* a) {
  const int32_t mode = a[0], index = a[1], count = a[3];
  const uint32_t value = U(a[2]);
  const int32_t* d = a + 4;
  // Replaces the finished bits too. They start clear unless the script passes them in the high
  // half.
  ScriptedInputMode = U(mode);
  auto set = [&](int32_t c, int32_t phases, std::initializer_list<int32_t> durations) {
    ScriptedInputChannel& ch = ScriptedInput[c];
    // Clearing the channel restarts its counter and phase and leaves durations that are not given
    // at 0.
    ch = {};
    ch.value = value;
    ch.phase_count = phases;
    int32_t i = 0;
    for (int32_t v : durations) ch.durations[i++] = v;
  };
  if (index >= 0 && index < 16) {
    set(index, count, {d[0], d[1], d[2], d[3], d[4], d[5]});
    return;
  }
  if (index != -1) return;
  const int32_t n = count;
  // The time of the release, counted from the start, summed from the pause, the hold and the
  // repeat phases. With 6 phases and durations 10, 5, 20, 2, 8, 2 it is 15 + 22 + 10 = 47: pressed
  // comes in frame 10, down lasts for 37 frames from 10 to 46, and released comes in frame 47.
  int32_t press = d[0] + d[1];
  if (n >= 4) press += d[2] + d[3];
  if (n >= 6) press += (n - 4) / 2 * (d[4] + d[5]);
  set(0, std::min(n, 2), {d[0], 1});
  set(1, n >= 2 ? 2 : 0, {press, 1});
  set(2, std::min(n, 2), {d[0], press - d[0]});
  set(3, n, {d[0], d[1], d[2], d[3], d[4], d[5]});
  set(4, n, {d[0], d[1], d[2], d[3], d[4], d[5]});
}

// ---- the pointer glide --------------------------------------------------------

bool GlideFinished() {
  // The low half of the mode holds the requested kinds of glide, the high half the matching
  // finished bits. Mode 4 is finished as 0x40004. A mode without requests counts as finished, so
  // waiting for it returns at once.
  const uint32_t mode = PointerGlide.mode & 0xffff;
  return mode == 0 || ((PointerGlide.mode >> 16) & mode) == mode;
}

// Blends from p to t by num / den in 64 bits, since screen positions times 0x20000 would not fit
// in 32. From 100 to 200 at 1 / 4 this gives (3 * 100 + 200) / 4 = 125.
int32_t Lerp(int64_t p, int64_t t, int64_t num, int64_t den) {
  return static_cast<int32_t>(((den - num) * p + num * t) / den);
}

// Advances the glide by one frame. For modes 1, 2 and 4 the length is a number of frames: an even
// pace, a sine that slows at the end, and a cosine that is slow at both ends. For mode 16 the
// length is the distance covered per frame. If several bits are set, the first in this order
// decides.
void GlideStep() {
  PointerGlideRecord& g = PointerGlide;
  const uint32_t mode = g.mode & 0xffff;
  const int32_t n = g.length;
  // Writes the exact target, so rounding in the blend cannot leave the pointer beside it.
  auto finish = [&](uint32_t done) {
    g.mode |= done;
    g.x = g.target_x;
    g.y = g.target_y;
  };
  if (mode & 1 || mode & 2 || mode & 4) {
    const uint32_t done = (mode & 1) ? 0x10000u : (mode & 2) ? 0x20000u : 0x40000u;
    // Checked before stepping, so step n reaches the target and the finished bit follows one frame
    // later. A length of 0 or less jumps to the target at once, which also keeps the divisions
    // below away from zero.
    if (g.step >= n || n <= 0) {
      finish(done);
      return;
    }
    const int32_t s = ++g.step;
    if (mode & 1) {
      g.x = Lerp(g.start_x, g.target_x, s, n);
      g.y = Lerp(g.start_y, g.target_y, s, n);
    } else if (mode & 2) {
      const int64_t f = SinFixed(static_cast<int32_t>(int64_t{s} * 0x4000 / n));
      g.x = Lerp(g.start_x, g.target_x, f, 0x10000);
      g.y = Lerp(g.start_y, g.target_y, f, 0x10000);
    } else {
      // 0x10000 minus the cosine grows from 0 to 0x20000 over the glide, hence the doubled divisor
      // compared with the sine case.
      const int64_t e = 0x10000 - int64_t{CosFixed(static_cast<int32_t>(int64_t{s} * 0x8000 / n))};
      g.x = Lerp(g.start_x, g.target_x, e, 0x20000);
      g.y = Lerp(g.start_y, g.target_y, e, 0x20000);
    }
  } else if (mode & 16) {
    const double dx = double(g.target_x) - g.start_x, dy = double(g.target_y) - g.start_y;
    const int64_t d = static_cast<int64_t>(std::sqrt(dx * dx + dy * dy));
    const int64_t s = ++g.step;
    // Compares the distance covered so far with the whole way. From (0, 0) to (30, 40) the
    // distance is 50; with length 20 the pointer is at (12, 16), then (24, 32), and the third step
    // would cover 60, so it finishes on the target.
    if (d > s * n) {
      g.x = Lerp(g.start_x, g.target_x, s * n, d);
      g.y = Lerp(g.start_y, g.target_y, s * n, d);
    } else {
      finish(0x100000u);
    }
  }
}

void UpdateGlide() {
  if (!PointerGlide.on) {
    KeyboardPointerSwitch = static_cast<int32_t>(U(KeyboardPointerSwitch) & ~0x80000000u);
    return;
  }
  // The top bit tells other code that a glide holds the pointer; the lower bits belong to the
  // switch itself and are kept.
  KeyboardPointerSwitch = static_cast<int32_t>(U(KeyboardPointerSwitch) | 0x80000000u);
  if (!GlideFinished()) GlideStep();
  // Also runs after the glide has finished, so while it is on, the pointer is put back whenever
  // the real mouse moves it away.
  if (PointerGlide.x != MousePosition.x || PointerGlide.y != MousePosition.y) MovePointer(PointerGlide.x, PointerGlide.y);
}

// ---- hiding and showing a set ---------------------------------------------------

template <typename F>
void ForSetObjects(ControlSet& s, F f) {
  // The set's own object comes first and uses the set's state word, so hiding and showing treat it
  // just like an item's object.
  f(s.w[kSetObject], &s.w[kSetState]);
  for (ControlItem& it : s.items) f(it.w[kItObject], &it.w[kItState]);
}

void HideShow(ControlSet& s) {
  uint32_t flags = U(s.w[kSetFlags]);
  const bool hidden = U(s.w[kSetState]) & kHiddenBySet;
  // A set that is already hidden is not hidden again, because a second push would save -1 as the
  // value to return to.
  if ((flags & kHideRequest) && !hidden) {
    ForSetObjects(s, [](int32_t id, int32_t* state) {
      // Object 0 is skipped here although it is a valid table index: a zero object word means
      // there is nothing to hide.
      ObjectRecord* o = id > 0 ? Object(id) : nullptr;
      if (!o) return;
      // A depth outside 0 to 3 would index past the three saved values, so it restarts at 0. With
      // the stack full, the object is still hidden but its value is not saved.
      if (o->ShowDepth < 0 || o->ShowDepth > 3) o->ShowDepth = 0;
      if (o->ShowDepth < 3) o->ShowStack[o->ShowDepth++] = o->Shown;
      o->Shown = -1;
      *state = static_cast<int32_t>(U(*state) | kHiddenBySet);
    });
    // Set even if the set has no object, because the next call reads from this bit alone whether
    // the set is hidden.
    s.w[kSetState] = static_cast<int32_t>(U(s.w[kSetState]) | kHiddenBySet);
    flags &= ~kHideRequest;
  } else if (hidden) {
    // Whatever the script changed a hidden object to is kept for the show.
    ForSetObjects(s, [](int32_t id, int32_t* state) {
      ObjectRecord* o = id > 0 ? Object(id) : nullptr;
      if (!o || !(U(*state) & kHiddenBySet) || o->Shown == -1) return;
      // Replaces the saved value instead of pushing another. If 1 was saved and the script then
      // writes 0, the 0 takes its place, the object stays at -1, and the show brings it back with
      // 0.
      if (o->ShowDepth > 0 && o->ShowDepth <= 3) o->ShowStack[o->ShowDepth - 1] = o->Shown;
      o->Shown = -1;
    });
  }
  if (flags & kShowRequest) {
    ForSetObjects(s, [](int32_t id, int32_t* state) {
      // Objects that were not hidden by the set have nothing of it on their stack, so popping is
      // limited to marked ones. The mark is cleared even if the object has gone in the meantime.
      if (!(U(*state) & kHiddenBySet)) return;
      *state = static_cast<int32_t>(U(*state) & ~kHiddenBySet);
      ObjectRecord* o = id > 0 ? Object(id) : nullptr;
      if (!o) return;
      if (o->ShowDepth > 0 && o->ShowDepth <= 3) o->Shown = o->ShowStack[--o->ShowDepth];
      o->Dirty = 1;
    });
    flags &= ~kShowRequest;
  }
  s.w[kSetFlags] = static_cast<int32_t>(flags);
}

// Attaches the script label stored in one of eight slots to the set's object. The slot number is
// in flag bits 16 to 19; slot 3 reads the file name at word 93 + 24 = 117 and the label at word
// 157 + 48 = 205. Command 0x0003 fills the slots.
void ServeCall(ControlSet& s) {
  uint32_t flags = U(s.w[kSetFlags]);
  const int32_t slot = (flags >> 16) & 15;
  if (!(flags & kCallRequest) || slot >= 8) return;
  const char* file = WordsText(&s.w[kSetFiles + 8 * slot]);
  const char* label = WordsText(&s.w[kSetLabels + 16 * slot]);
  if (file[0] && label[0]) AttachObjectScriptFile(s.w[kSetObject], file, label, 0);
  // Request and slot number go together, so the call happens once and the next request can simply
  // OR in its slot.
  flags &= ~(kCallRequest | 0xf0000u);
  s.w[kSetFlags] = static_cast<int32_t>(flags);
}

// ---- one item in a frame ---------------------------------------------------------

// The rectangle an unzoomed object would test with `cell` of `surface`
// selected (its own when the surface has no such cell): false when the
// pointer lies outside it, so the pixel test can be skipped.
bool PointerMayHit(const ObjectRecord& o, int32_t surface, int32_t cell) {
  // The rectangle is computed at natural size, so with zoom it could reject a real hit; the pixel
  // test has to decide then.
  if (o.ZoomX != 1.0f || o.ZoomY != 1.0f) return true;
  int32_t w = o.SourceWidth, h = o.SourceHeight, ox = o.OriginX, oy = o.OriginY;
  const SurfaceRecord* r = surface >= 0 && surface < kSurfaceCount ? SurfaceTable[surface] : nullptr;
  // The top bit of the count is not part of the number and is masked off before the range check.
  if (r && r->Cells && cell >= 0 && cell < static_cast<int32_t>(r->CellCount & 0x7fffffffu)) {
    const CellRecord& c = r->Cells[cell];
    w = c.width;
    h = c.height;
    ox = c.origin_x;
    oy = c.origin_y;
  }
  const int32_t px = MousePosition.x, py = MousePosition.y;
  const int64_t left = int64_t{o.PosX} - ox, top = int64_t{o.PosY} - oy;
  // Left and top edges belong to the rectangle, right and bottom do not: with left 90 and width
  // 40, the columns 90 to 129 hit.
  return px >= left && px < left + w && py >= top && py < top + h;
}

// The object must exist: the table entry is used unchecked, and UpdateSet gets here only for items
// whose object it has found. A result of 0 means no hit.
uint32_t ItemPixel(int32_t id, const ControlItem& it) {
  ObjectRecord* o = ObjectTable[id];
  const int32_t mask = it.w[kItMask];
  if (mask <= 0) return ObjectPixelAtMouse(id);
  int32_t cell = it.w[kItMaskCell];
  // Type 501, and type 502 while its first W word is 1, look at the cell after the configured one.
  if (it.w[kItType] == 501 || (it.w[kItType] == 502 && it.w[kItW] == 1)) ++cell;
  if (!PointerMayHit(*o, mask, cell)) return 0;
  // The mask is looked at through the object's own placement; only the
  // words the test changes are put back.
  const int32_t surface = o->SourceSurface, sx = o->SourceX, sy = o->SourceY, sw = o->SourceWidth,
                sh = o->SourceHeight, ox = o->OriginX, oy = o->OriginY, dirty = o->Dirty;
  const uint32_t key = o->ColourKey;
  o->SourceSurface = mask;
  DXGLselectCell(id, cell, mask);
  // The colour key belongs to the object's own picture and must not apply to the mask's colours.
  o->ColourKey = 0;
  const uint32_t pixel = ObjectPixelAtMouse(id);
  o->SourceSurface = surface;
  o->SourceX = sx;
  o->SourceY = sy;
  o->SourceWidth = sw;
  o->SourceHeight = sh;
  o->OriginX = ox;
  o->OriginY = oy;
  // Put back with the rest so that merely looking at the mask does not count as a change of the
  // object.
  o->Dirty = dirty;
  o->ColourKey = key;
  return pixel;
}

// The hover test; true when an opaque item was hit.
bool HoverTest(ControlSet& s, int32_t i) {
  ControlItem& it = s.items[i];
  const int32_t id = it.w[kItObject];
  const uint32_t f = U(it.w[kItFlags]);
  int32_t v4 = static_cast<int32_t>(ItemPixel(id, it) & 0xffffff);
  if (v4 == 0 && (f & (1u << 12))) v4 = 0x7f000000;
  it.w[kItV + 3] = v4;
  if (v4 == 0) return false;
  // Flag bit 11 gives the pointer's distance from the object's scaled position instead of colour
  // parts; the third value then stays at -1.
  if (f & (1u << 11)) {
    const ObjectRecord& o = *ObjectTable[id];
    it.w[kItV] = MousePosition.x - static_cast<int32_t>(o.PosX * o.PositionScale);
    it.w[kItV + 1] = MousePosition.y - static_cast<int32_t>(o.PosY * o.PositionScale);
  } else {
    // Each of bits 8 to 10 takes one byte of the colour, so a mask can encode up to three values
    // per pixel. Pixel 0x102030 gives 0x30, 0x20 and 0x10; a value whose bit is off stays -1.
    if (f & (1u << 8)) it.w[kItV] = v4 & 0xff;
    if (f & (1u << 9)) it.w[kItV + 1] = (v4 >> 8) & 0xff;
    if (f & (1u << 10)) it.w[kItV + 2] = (v4 >> 16) & 0xff;
  }
  // Flag bit 13 makes the item opaque: UpdateSet then tests no later item of this set, so a lower
  // index lies on top.
  return (f & (1u << 13)) != 0;
}

void HoverBit(ControlSet& s, int32_t i, bool was_hovered) {
  ControlItem& it = s.items[i];
  const uint32_t f = U(it.w[kItFlags]);
  // Items are handled in index order, so a linked source with a higher index has not been tested
  // yet in this frame and still reads 0 here.
  if (s.items[Source(s, i)].w[kItV + 3] <= 0) return;
  it.w[kItState] = static_cast<int32_t>(U(it.w[kItState]) | kHover);
  if (f & (1u << 30)) {
    int32_t& linked = s.items[Linked(s, i)].w[kItState];
    linked = static_cast<int32_t>(U(linked) | kHover);
  }
  // Compares with the hover bit of the frame before, so the sound plays on entering the item and
  // not in each frame the pointer rests on it.
  if ((f & (1u << 18)) && !was_hovered) PlayMenuSound(MenuSound::Move);
  // A hovered mirror item takes over the keys and values of a hovered item before it. The loop
  // does not stop at the first match, so the one with the highest index wins.
  if (it.w[kItType] != kMirror) return;
  for (int32_t j = 0; j < i; ++j) {
    const ControlItem& h = s.items[j];
    if (!(U(h.w[kItState]) & kHover) || h.w[kItType] == kMirror || (U(h.w[kItFlags]) & (1u << 27))) continue;
    std::memcpy(&it.w[kItKeys], &h.w[kItKeys], 8 * sizeof(int32_t));  // K0-K3, W1-W4
    std::memcpy(&it.w[kItV], &h.w[kItV], 4 * sizeof(int32_t));
  }
}

// Gives 0 when the look is switched off by the set or the item, otherwise 1, or 2 or 3 from flag
// bits 25 and 26, where bit 26 wins. Whether the look is on depends on the item itself; bits 25
// and 26 come from its source.
int32_t LookState(const ControlSet& s, int32_t i) {
  const uint32_t sf = U(s.w[kSetFlags]), f = U(s.items[i].w[kItFlags]);
  if (!(sf & kLooksOn) || (sf & kLooksOff) || !(f & kLooksOn) || (f & (1u << 28))) return 0;
  const uint32_t src = U(s.items[Source(s, i)].w[kItFlags]);
  return (src & (1u << 26)) ? 3 : (src & (1u << 25)) ? 2 : 1;
}

// Remembers which actions have fired during one pass over a set, one bit per action, so that later
// bindings can give way to earlier ones.
struct FiredBindings {
  uint32_t set = 0;
  uint32_t item[kControlItems] = {};
};

// With the IME open, bindings fire only while a mouse button is down.
bool BindingsAllowed() {
  if (!IsImeOpen()) return true;
  for (int code = 0x110; code <= 0x114; ++code)
    if (KeyStateArrays.current[code] & 0x80) return true;
  return false;
}

// A binding has four words: the first holds two action codes and the conditions, the other three
// hold parameters shared by both codes.
void RunBindings(int32_t set, int32_t i, FiredBindings* fired) {
  ControlItem& it = ControlSets[set].items[i];
  const ActionMaskWords& in = ControlInputSnapshot;
  // Only the bindings of actions some word holds can fire.
  for (uint32_t left = in.pressed | in.released | in.down | in.repeat1 | in.repeat2; left != 0;
       left &= left - 1) {
    const int32_t j = __builtin_ctz(left);
    const int32_t* b = &it.w[kItBindings + 4 * j];
    const uint32_t w0 = U(b[0]);
    uint32_t words = 0;
    // Bits 24 to 28 choose which kinds of input start the binding. They are ORed, so one binding
    // can answer to both the first press and the repeats.
    if (w0 & 0x1000000u) words |= in.pressed;
    if (w0 & 0x2000000u) words |= in.down;
    if (w0 & 0x4000000u) words |= in.repeat1;
    if (w0 & 0x8000000u) words |= in.repeat2;
    if (w0 & 0x10000000u) words |= in.released;
    if (!((words >> j) & 1)) continue;
    // The conditions: bit 16 needs the pointer on the item, and the bits from 20 up hold a binding
    // back if something has already fired in the set or on the item. As items run in index order,
    // a lower index has priority.
    if ((w0 & 0x10000u) && !(U(it.w[kItState]) & kHover)) continue;
    if ((w0 & 0x100000u) && ((fired->set >> j) & 1)) continue;
    if ((w0 & 0x200000u) && fired->set) continue;
    if ((w0 & 0x400000u) && ((fired->item[i] >> j) & 1)) continue;
    if ((w0 & 0x800000u) && fired->item[i]) continue;
    // The parameters end with the binding: the missing ones are 0.
    int32_t params[6] = {b[1], b[2], b[3], 0, 0, 0};
    int32_t used = 0;
    int32_t ok = MenuCtrlKeyAction(set, i, static_cast<int32_t>(w0 & 0xff), params, &used);
    // The second code starts at the first parameter the first one left over. If the first is 0x11,
    // which takes one, a following 0xf1 reads its register from b[2] and its limit from b[3]. A
    // code of 0 does nothing and returns 0.
    ok |= MenuCtrlKeyAction(set, i, static_cast<int32_t>((w0 >> 8) & 0xff), params + std::min(used, 3), &used);
    if (ok) {
      fired->set |= 1u << j;
      fired->item[i] |= 1u << j;
    }
  }
}

void AnimateLook(ControlSet& s, int32_t i) {
  ControlItem& it = s.items[i];
  ObjectRecord* o = Object(it.w[kItObject]);
  if (!o) return;
  // Hidden by the set: the object keeps its -1 until the show.
  if (U(it.w[kItState]) & kHiddenBySet) return;
  const uint32_t f = U(it.w[kItFlags]);
  const int32_t src = Source(s, i);
  // Four look states, each without and with hover, make eight rows of eight frames with four words
  // per frame. State 2 with hover is row 5, which starts 160 words into the table.
  const int32_t row = LookState(s, i) * 2 + ((U(s.items[src].w[kItState]) & kHover) ? 1 : 0);
  const int32_t* table = &it.w[kItLooks + row * 32];
  // The word can be written by scripts, so it is brought into 0 to 7 even when negative: -1
  // becomes 7.
  int32_t frame = ((it.w[kItFrame] % 8) + 8) % 8;
  // Flag bit 31 takes the frame from the linked item, which keeps both in step; the own counter
  // rests meanwhile.
  if (f & (1u << 31)) {
    frame = ((s.items[Linked(s, i)].w[kItFrame] % 8) + 8) % 8;
  } else if (table[frame * 4 + 2] == 0) {
    frame = 0;
    it.w[kItFrameCount] = 0;
  } else if (++it.w[kItFrameCount] >= table[frame * 4 + 2]) {
    it.w[kItFrameCount] = 0;
    // The fourth word of a frame is a jump added to the normal step. A jump of -3 on frame 2 gives
    // 2 + 1 - 3 = 0, so frames 0 to 2 repeat.
    frame = (((frame + 1 + table[frame * 4 + 3]) % 8) + 8) % 8;
  }
  it.w[kItFrame] = frame;
  const int32_t cell = table[frame * 4];
  const uint32_t sf = U(s.w[kSetFlags]);
  const int32_t kept_shown = o->Shown, kept_surface = o->SourceSurface;
  int32_t shown = 0;
  if ((sf & kLooksOn) && !(sf & kLooksOff)) {
    const int32_t look_surface = it.w[kItLookSurface];
    // Negative cells are special: -101 and -103 show the object with the surface it has, and -102
    // shows the look surface without choosing a cell. Other negative cells, and a cell without a
    // look surface, leave the object unshown.
    if (cell == -103 || cell == -101) {
      shown = 1;
    } else if (cell == -102) {
      o->SourceSurface = look_surface;
      shown = 1;
    } else if (cell >= 0 && look_surface > 0) {
      o->SourceSurface = look_surface;
      shown = 1;
      DXGLselectCell(it.w[kItObject], cell, look_surface);
    }
  }
  o->Shown = shown;
  // Compared with the values from before, so an unchanged look does not mark the object dirty in
  // each frame.
  if (o->Shown != kept_shown || o->SourceSurface != kept_surface) o->Dirty = 1;
}

void UpdateSet(int32_t set, bool bindings_allowed) {
  ControlSet& s = ControlSets[set];
  s.w[kSetState] = static_cast<int32_t>(U(s.w[kSetState]) & ~(0x300u | 0x10000000u));
  const uint32_t sflags = U(s.w[kSetFlags]);
  if (!(sflags & kUsed)) return;
  // A set above level 0 still gets its values and hover bits cleared below, so nothing stale stays
  // behind, but serves no requests, tests, bindings or looks.
  const bool running = Level(s) == 0;
  if (running) {
    ServeCall(s);
    HideShow(s);
  }
  bool was_hovered[kControlItems];
  for (int32_t i = 0; i < kControlItems; ++i) {
    ControlItem& it = s.items[i];
    was_hovered[i] = U(it.w[kItState]) & kHover;
    // Last frame's values are kept before the reset, so a script can see what changed. After the
    // reset, -1 means no value and 0 in the fourth word means no hit.
    std::memcpy(&it.w[kItLastV], &it.w[kItV], 4 * sizeof(int32_t));
    it.w[kItV] = it.w[kItV + 1] = it.w[kItV + 2] = -1;
    it.w[kItV + 3] = 0;
    it.w[kItState] = static_cast<int32_t>(U(it.w[kItState]) & kItemFrameClear);
  }
  if (!running) return;
  // Read again from the flags because ServeCall and HideShow have just written them.
  const bool set_live = Live(U(s.w[kSetFlags]));
  bool opaque_hit = false;
  FiredBindings fired;
  for (int32_t i = 0; i < kControlItems; ++i) {
    ControlItem& it = s.items[i];
    const uint32_t f = U(it.w[kItFlags]);
    if (!(f & kUsed)) continue;
    const TypeTraits t = Traits(it.w[kItType]);
    const bool exists = Object(it.w[kItObject]) != nullptr;
    const bool live = set_live && Live(f) && exists;
    if (t.hover_test && live && !opaque_hit) opaque_hit = HoverTest(s, i);
    // Runs for items that are not live too, since their hover may come from a linked source that
    // is.
    if (t.hover_bit && exists) HoverBit(s, i, was_hovered[i]);
    if (t.looks && exists) {
      it.w[kItState] = static_cast<int32_t>((U(it.w[kItState]) & ~0x3000000u) | (U(LookState(s, i)) << 24));
    }
    if (live && bindings_allowed) RunBindings(set, i, &fired);
  }
  // A second pass, because an item can light up a linked item with a lower index and bindings can
  // change states. Animating in the first loop would show such an item with its old row.
  for (int32_t i = 0; i < kControlItems; ++i) {
    ControlItem& it = s.items[i];
    if ((U(it.w[kItFlags]) & kUsed) && Traits(it.w[kItType]).looks) AnimateLook(s, i);
  }
}

// ---- MenuCtrl commands ----------------------------------------------------------

// A command that waits sets *waits: the statement runs again while its
// result is 0.

struct CommandInput {
  int32_t a[16];
  char text[264];
};

// For both a and b, a positive number demands the condition, 0 demands its opposite and a negative
// number ignores it. a is about being live, b about not being hidden by the set.
bool SetConditions(uint32_t flags, uint32_t state, int32_t a, int32_t b) {
  const bool live = (flags & kUsed) && Live(flags);
  const bool visible = (flags & kUsed) && !(state & kHiddenBySet);
  if (a >= 1 && !live) return false;
  if (a == 0 && live) return false;
  if (b > 0 && !visible) return false;
  if (b == 0 && visible) return false;
  return true;
}

bool LevelTest(int32_t word, int32_t value, int32_t test) {
  switch (test) {
    case 1: return (word & value) != 0;
    case 2: return (U(word) & ~U(value)) != 0;
    case 0xf0: return word == value;
    case 0xf1: return word != value;
    case 0xf2: return word > value;
    case 0xf3: return word >= value;
    case 0xf4: return word < value;
    case 0xf5: return word <= value;
    default: return true;
  }
}

// Raises or lowers the level of the used sets chosen by comparing one of their words. Mode 1 and
// up raises by one, mode 0 lowers by one, and a negative mode goes straight to 0. A set raised
// twice has to be lowered twice before it runs again.
void ChangeLevels(int32_t mode, int32_t word, int32_t value, int32_t test) {
  if (word < 0 || word >= kControlSetWords) return;
  for (ControlSet& s : ControlSets) {
    if (!(U(s.w[kSetFlags]) & kUsed)) continue;
    int32_t level = Level(s);
    const int32_t w = s.w[word];
    if (mode >= 1) {
      // The limit of 15 keeps the level inside its four bits; one more would spill into flag bit
      // 12.
      if (LevelTest(w, value, test)) level = std::min(level + 1, 15);
    } else if (w <= value) {
      level = mode == 0 ? std::max(level - 1, 0) : 0;
    }
    s.w[kSetFlags] = static_cast<int32_t>((U(s.w[kSetFlags]) & ~0xf00u) | (U(level) << 8));
  }
}

// Op on a word (the shared codes; other codes only read); the new word.
int32_t WordOp(int32_t* word, int32_t value, int32_t op) {
  ApplyObjectOp(word, value, op);
  return *word;
}

bool WordsFit(int32_t start, int32_t count, int32_t limit) {
  return start >= 0 && count >= 0 && start + count <= limit;
}

int32_t ItemCommand(int32_t set, int32_t command, const CommandInput& in, bool* waits) {
  const int32_t item = in.a[0];
  if (item < 0 || item >= kControlItems) return 0;
  ControlSet& s = ControlSets[set];
  ControlItem& it = s.items[item];
  const int32_t* a = in.a + 1;
  switch (command) {
    case 0x1000:
      it.w[0] = item;
      it.w[kItType] = a[0];
      // The used bit is forced on, so a script need not pass it. Keys, looks and bindings are not
      // touched here and are written by the word commands.
      it.w[kItFlags] = static_cast<int32_t>(U(a[1]) | kUsed);
      it.w[kItState] = 0;
      it.w[kItObject] = a[2];
      std::memcpy(&it.w[kItW], &a[3], 4 * sizeof(int32_t));
      return 0;
    case 0x1001: StoreText(&it.w[kItName], 32, in.text); return 0;
    case 0x1002: StoreText(&it.w[kItText], 256, in.text); return 0;
    case 0x1010:
      if (a[0] < 0 || a[0] >= kControlItemWords) return 0;
      return WordOp(&it.w[a[0]], a[1], a[2]);
    case 0x1011: {
      // Sixteen operands less the item, the start and the count leave 13 words per call.
      const int32_t count = std::min(a[1], 13);
      if (!WordsFit(a[0], count, kControlItemWords)) return 0;
      std::memcpy(&it.w[a[0]], &a[2], static_cast<size_t>(count) * sizeof(int32_t));
      return 0;
    }
    case 0x1012: {
      *waits = true;
      if (a[0] < 0 || a[0] >= kControlItemWords) return 0;
      // The operation works on a copy, so waiting for a condition does not alter the item however
      // often the statement runs again.
      int32_t copy = it.w[a[0]];
      return TestResult(WordOp(&copy, a[1], a[2]), a[3]);
    }
    case 0x1013: {
      const bool ok = SetConditions(U(s.w[kSetFlags]), U(s.w[kSetState]), a[0], a[1]) &&
                      SetConditions(U(it.w[kItFlags]), U(it.w[kItState]), a[0], a[1]);
      *waits = true;
      return ok ? 1 : 0;
    }
    case 0x1100: {
      int32_t params[6] = {a[1], a[2], a[3], a[4], 0, 0};
      return MenuCtrlKeyAction(set, item, a[0], params, nullptr);
    }
    default: return set;
  }
}

int32_t GlideCommand(int32_t command, const int32_t* a, bool* waits) {
  PointerGlideRecord& g = PointerGlide;
  switch (command) {
    case 0x2000:
      // On switching on, the glide starts from where the pointer is. Otherwise the next update
      // would pull it to the place of the last glide.
      if (a[0] && !g.on) {
        g.x = MousePosition.x;
        g.y = MousePosition.y;
      }
      g.on = a[0];
      g.override_input = a[1];
      return 0;
    case 0x2010:
      g.mode = U(a[0]);
      g.start_x = g.x = MousePosition.x;
      g.start_y = g.y = MousePosition.y;
      g.target_x = a[1];
      g.target_y = a[2];
      g.step = 0;
      g.length = a[3];
      return 0;
    case 0x2011:
      switch (a[0]) {
        case 0: return static_cast<int32_t>(g.mode);
        case 1: return a[1] == 0 ? g.start_x : g.start_y;
        case 2: return a[1] == 0 ? g.target_x : g.target_y;
        case 3: return a[1] == 0 ? g.step : g.length;
        default: return 0;
      }
    case 0x2012:
      *waits = true;
      return GlideFinished() ? 1 : 0;
    case 0x2013: {
      // The logical pointer in both modes (the platform scales full screen).
      PointerInfoRecord info;
      GetPointerInfo(&info);
      MousePosition = {info.client_x, info.client_y};
      return 0;
    }
    case 0x2020: SetUpScriptedInput(a); return 0;
    case 0x2021: {
      if (a[0] == 0) return static_cast<int32_t>(ScriptedInputMode);
      if (a[1] < 0 || a[1] >= 16) return 0;
      const ScriptedInputChannel& ch = ScriptedInput[a[1]];
      if (a[0] == 1) return static_cast<int32_t>(ch.value);
      if (a[0] != 2) return 0;
      // The read order for scripts: index 0 is the counter, 1 the phase, 2 the phase count, and 3
      // to 8 are the durations.
      const int32_t words[9] = {ch.counter, ch.phase, ch.phase_count, ch.durations[0], ch.durations[1],
                                ch.durations[2], ch.durations[3], ch.durations[4], ch.durations[5]};
      return a[2] >= 0 && a[2] < 9 ? words[a[2]] : 0;
    }
    case 0x2022: {
      const uint32_t used = ScriptedInputMode & 0xffff;
      *waits = true;
      return (used == 0 || ((ScriptedInputMode >> 16) & used) == used) ? 1 : 0;
    }
    default: return 0;
  }
}

int32_t RunCommand(int32_t set, int32_t command, const CommandInput& in, bool* waits) {
  // Comes before the range check, so the wipe works with any set number. It clears the sets but
  // leaves the glide and the scripted input running.
  if (command == 0xffff) {
    std::memset(ControlSets, 0, sizeof ControlSets);
    return set;
  }
  if (set < 0 || set >= kControlSets) return 0;
  ControlSet& s = ControlSets[set];
  const int32_t* a = in.a;
  switch (command) {
    case 0x0000:
      s.w[0] = set;
      s.w[kSetA] = a[0];
      s.w[kSetFlags] = static_cast<int32_t>(U(a[1]) | kUsed);
      s.w[kSetState] = 0;
      s.w[kSetObject] = a[2];
      std::memcpy(&s.w[kSetB], &a[3], 4 * sizeof(int32_t));
      return 0;
    case 0x0001: StoreText(&s.w[kSetName], 32, in.text); return 0;
    case 0x0002: StoreText(&s.w[kSetText], 260, in.text); return 0;
    case 0x0003: {
      const int32_t k = a[0];
      if (k < 0 || k >= 8) return 0;
      // The running script's name is stored with the label, so a later call finds the label in the
      // file that registered it, whichever script raises the request.
      StoreText(&s.w[kSetFiles + 8 * k], 32, CurrentScriptName);
      StoreText(&s.w[kSetLabels + 16 * k], 64, in.text);
      return 0;
    }
    case 0x0010:
      if (a[0] < 0 || a[0] >= kControlSetWords) return 0;
      return WordOp(&s.w[a[0]], a[1], a[2]);
    case 0x0011: {
      // Two of the sixteen operands are the start and the count, which leaves 14 words.
      const int32_t count = std::min(a[1], 14);
      if (!WordsFit(a[0], count, kControlSetWords)) return 0;
      std::memcpy(&s.w[a[0]], &a[2], static_cast<size_t>(count) * sizeof(int32_t));
      return 0;
    }
    case 0x0012: {
      *waits = true;
      if (a[0] < 0 || a[0] >= kControlSetWords) return 0;
      int32_t copy = s.w[a[0]];
      return TestResult(WordOp(&copy, a[1], a[2]), a[3]);
    }
    case 0x0013:
      *waits = true;
      return SetConditions(U(s.w[kSetFlags]), U(s.w[kSetState]), a[0], a[1]) ? 1 : 0;
    case 0x0018: ChangeLevels(a[0], a[1], a[2], a[3]); return 0;
    case 0x1000: case 0x1001: case 0x1002: case 0x1010: case 0x1011: case 0x1012: case 0x1013: case 0x1100:
      return ItemCommand(set, command, in, waits);
    case 0x2000: case 0x2010: case 0x2011: case 0x2012: case 0x2013: case 0x2020: case 0x2021: case 0x2022:
      return GlideCommand(command, a, waits);
    case 0x2030: case 0x2031: case 0x2032: case 0x2033: case 0x2034: case 0x2035: return 0;
    case 0x203f:
      // Gives 0, and waits for a real release.
      *waits = KeyStateWords.released == 0;
      return 0;
    default: return set;
  }
}

// Which operand is a string: 0x0001, 0x0002 and the item texts take it
// after their number operands.
int32_t TextOperand(int32_t command) {
  switch (command) {
    case 0x0001: case 0x0002: return 0;
    case 0x0003: case 0x1001: case 0x1002: return 1;
    default: return -1;
  }
}

void MenuCtrlHandler(OperandCursor c) {
  OperandReader r{c};
  const int32_t result_reg = r.Int(-1), set = r.Int(0), command = r.Int(0);
  CommandInput in = {};
  const int32_t text_at = TextOperand(command);
  for (int32_t i = 0; i < 16; ++i) {
    if (i == text_at) {
      r.Text(in.text, sizeof in.text);
      continue;
    }
    // The text takes an operand but no slot, so the numbers after it move down by one. With the
    // text at 1, operand 0 goes to a[0] and operand 2 to a[1].
    in.a[i - (text_at >= 0 && i > text_at ? 1 : 0)] = r.Int(0);
  }
  bool waits = false;
  const int32_t result = RunCommand(set, command, in, &waits);
  // Waiting commands repeat while their result is 0. Command 0x203f has 0 as its regular result,
  // so its wait flag alone decides. The result register is written in waiting frames too.
  if (waits && (command == 0x203f || result == 0)) HandlerStatus |= kStatusRunAgainNextFrame;
  if (result_reg >= 0) RegSetInt(result_reg, result);
}

}  // namespace

// Returns 1 for a known code and 0 for others; RunBindings takes 1 as fired. Code 15 has no effect
// but counts as fired, so it can block later bindings. In 0x11 to 0x44 the high digit picks one of
// four values and the low digit means V down, V up, W down or W up: 0x23 lowers the second W word
// towards params[0].
int32_t MenuCtrlKeyAction(int32_t set, int32_t item, int32_t action, const int32_t* params, int32_t* used) {
  if (set < 0 || set >= kControlSets || item < 0 || item >= kControlItems) return 0;
  ControlSet& s = ControlSets[set];
  ControlItem& it = s.items[item];
  int32_t& state = it.w[kItState];
  // The sound bits come from the source item, while the marks and values go to the item itself.
  const uint32_t src = U(s.items[Source(s, item)].w[kItFlags]);
  int32_t taken = 0;
  const int32_t hi = (action >> 4) & 0xf, lo = action & 0xf;
  if (action == 1) {
    state = static_cast<int32_t>(U(state) | 1u);
    if (src & (1u << 16)) PlayMenuSound(MenuSound::Ok);
  } else if (action == 2) {
    state = static_cast<int32_t>(U(state) | 2u);
    if (src & (1u << 17)) PlayMenuSound(MenuSound::Cancel);
  } else if (action == 15) {
  } else if (hi >= 1 && hi <= 4 && lo >= 1 && lo <= 4) {
    int32_t* word = &it.w[(lo <= 2 ? kItV : kItW) + hi - 1];
    if (lo == 1 || lo == 3) StepDown(word, params[0]);
    else StepUp(word, params[0]);
    // The mark says the action ran, even if the value was already at its limit. V words are reset
    // in the next frame, W words stay.
    state = static_cast<int32_t>(U(state) | (lo <= 2 ? 4u : 8u));
    taken = 1;
  } else if (action >= 0xf1 && action <= 0xf3) {
    const int32_t reg = params[0];
    if (reg >= 0 && reg < kRegisterCount) {
      int32_t v = RegGetInt(reg);
      if (action == 0xf1) StepDown(&v, params[1]);
      else if (action == 0xf2) StepUp(&v, params[1]);
      else v = params[1];
      RegSetInt(reg, v);
    }
    // Both parameters count as taken even when the register number is out of range, so a second
    // action still reads from the right place.
    taken = 2;
  } else if (action == 0xff) {
    DirectionalMove(set, item, U(params[0]));
    taken = 1;
  } else {
    return 0;
  }
  if (used) *used += taken;
  return 1;
}

void MenuCtrlUpdate() {
  // The order matters: the glide places the pointer first, so the hover tests see the new
  // position, and the input snapshot must be ready before the bindings run.
  UpdateGlide();
  TakeInputSnapshot();
  const bool bindings_allowed = BindingsAllowed();
  for (int32_t set = 0; set < kControlSets; ++set) UpdateSet(set, bindings_allowed);
}

void ResetControlSets() {
  // Unlike command 0xffff, this also stops the glide and the scripted input, so no demonstration
  // carries on after the reset.
  std::memset(ControlSets, 0, sizeof ControlSets);
  PointerGlide = {};
  std::memset(ScriptedInput, 0, sizeof ScriptedInput);
  ScriptedInputMode = 0;
  ControlInputSnapshot = {};
}

void RegisterControlSetHandlers() { SetKeywordHandlerByName("MenuCtrl", MenuCtrlHandler); }

}  // namespace kv
