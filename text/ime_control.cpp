// IME control over the platform's text-input service: the modes kept by
// SyncImeState, compositions split into clause buffers, and IMMCtrl.
#include <cstring>

#include "files/files.h"
#include "objects/objects.h"
#include "platform/text_input.h"
#include "script/script.h"
#include "text/message_text.h"
#include "text/text.h"
#include "text/text_internal.h"

namespace kv {

// Platform text-input events go from PumpImeEvents through FilterImeMessage to ReadImeComposition,
// which sorts composing text into clause buffers and collects committed text in buffer 7.
// SyncImeState separately brings the platform's active state, the input windows and the kept modes
// into line with ImeModes. Both paths need AttachIme to have set a context; without one, events
// are dropped and syncing does nothing. Two guards in ImeState keep the work from entering itself
// again.
ImeStateRecord ImeState = {};
ImeCompositionBufferSet ImeCompositionBuffers = {};

namespace {

struct MaskStep {
  uint32_t bit, mode;
};
// Later rows override earlier ones and the bits run from high to low, so the lowest set bit wins.
// Mask 0x201 first gives 0x0B, then 0.
constexpr MaskStep kConversionSteps[] = {{0x4000, 0x19}, {0x2000, 0x1B}, {0x400, 0x09}, {0x200, 0x0B},
                                         {0x100, 0x08},  {0x20, 0x13},   {0x02, 0x03},  {0x01, 0}};
constexpr MaskStep kSentenceSteps[] = {{0x10, 0x08}, {0x08, 0x01}, {0x04, 0x10}, {0x02, 0x04}, {0x01, 0}};

// A matching row replaces the whole mode instead of adding bits to it. A mask that matches no row
// returns the mode unchanged.
template <size_t N>
uint32_t ApplySteps(const MaskStep (&steps)[N], uint32_t mask, uint32_t mode) {
  for (const MaskStep& s : steps)
    if (mask & s.bit) mode = s.mode;
  return mode;
}

// The clause state machine: per state and attribute, the buffer and the
// next state.
enum ClauseState { kS, kB, kTN, kTC, kI, kA };
struct ClauseStep {
  uint8_t buffer, next;
};
constexpr ClauseStep kClauseTable[6][6] = {
    /* S  */ {{3, kI}, {2, kTC}, {0, kB}, {1, kTN}, {5, kS}, {6, kS}},
    /* B  */ {{3, kI}, {2, kTC}, {0, kB}, {1, kTN}, {5, kB}, {6, kB}},
    /* TN */ {{3, kI}, {5, kTN}, {4, kA}, {1, kTN}, {5, kTN}, {6, kTN}},
    /* TC */ {{3, kI}, {2, kTC}, {4, kA}, {5, kTC}, {5, kTC}, {6, kTC}},
    /* I  */ {{3, kI}, {5, kI}, {5, kI}, {5, kI}, {5, kI}, {6, kI}},
    /* A  */ {{5, kA}, {5, kA}, {4, kA}, {5, kA}, {5, kA}, {6, kA}},
};

void AppendBuffer(int which, const char* p, int32_t bytes) {
  ImeCompositionBufferSet& b = ImeCompositionBuffers;
  // A piece that does not fit together with its terminator is dropped whole, so a character is
  // never split.
  if (b.Length[which] + bytes > kImeBufferBytes - 1) return;
  std::memcpy(b.Text[which] + b.Length[which], p, size_t(bytes));
  b.Length[which] += bytes;
  b.Text[which][b.Length[which]] = 0;
  b.Bits |= 1u << which;
}

// "Enabled and open" are one state. Off when either mode forces it off,
// on when one forces it on, else as the player left it.
bool WantedActive(bool now) {
  const int32_t e = ImeModes.enable_mode, o = ImeModes.open_mode;
  // Off is tested first, so enable 0 with open 1 still means off.
  if (e == 0 || o == 0) return false;
  if (e == 1 || o == 1) return true;
  return now;
}

void SetActive(bool on) {
  platform::SetTextInputActive(on);
  ImeState.Enabled = ImeState.Open = on ? 1 : 0;
  // Switching off also withdraws the input windows' permission; switching on does not grant it.
  if (!on) ImeState.UiAllowed = 0;
}

}  // namespace

int32_t Cp932CharBytes(const char* p) {
  return IsCp932LeadByte(static_cast<uint8_t>(p[0])) && p[1] ? 2 : 1;
}

// Returns the longest run of whole characters within the limit. Two double-byte characters with a
// limit of 3 give 2.
int32_t Cp932CutLength(const char* text, int32_t length, int32_t limit) {
  int32_t n = 0;
  while (n < length) {
    const int32_t c = Cp932CharBytes(text + n);
    if (n + c > limit) break;
    n += c;
  }
  return n;
}

uint32_t ApplyForcedConversionMask(uint32_t mask, uint32_t mode) {
  return ApplySteps(kConversionSteps, mask, mode);
}

uint32_t ApplyForcedSentenceMask(uint32_t mask, uint32_t mode) {
  return ApplySteps(kSentenceSteps, mask, mode);
}

// A null window clears the context, after which the functions that need one do nothing.
int AttachIme(void* window) {
  ImeState.Window = window;
  ImeState.Context = window ? 1 : 0;
  ImeState.Open = ImeState.Enabled = platform::TextInputActive() ? 1 : 0;
  return ImeState.Context;
}

int DetachIme() {
  // The platform is switched off just when something was attached, while the state is cleared
  // either way.
  if (ImeState.Context) platform::SetTextInputActive(false);
  ImeState.Window = nullptr;
  ImeState.Context = 0;
  ImeState.Enabled = ImeState.Open = ImeState.UiAllowed = 0;
  return 1;
}

int IsImeOpen() { return ImeState.Context && platform::TextInputActive() ? 1 : 0; }

int SetImeConversionStatus(int32_t conversion, int32_t sentence) {
  if (!ImeState.Context) return 0;
  // The desktop's input methods take no mode from a program: the modes
  // are kept for the scripts that ask.
  if (conversion != -1) ImeState.ConversionMode = conversion;
  if (sentence != -1) ImeState.SentenceMode = sentence;
  return 1;
}

// Either pointer may be null. Without a context both results are -1, matching the value
// SetImeConversionStatus ignores.
int GetImeConversionStatus(int32_t* conversion, int32_t* sentence) {
  if (!ImeState.Context) {
    if (conversion) *conversion = -1;
    if (sentence) *sentence = -1;
    return 0;
  }
  if (conversion) *conversion = ImeState.ConversionMode;
  if (sentence) *sentence = ImeState.SentenceMode;
  return 1;
}

void SyncImeState() {
  if (!ImeState.Context || ImeState.SyncGuard) return;
  // Stops a nested call from starting over in the middle, and must be cleared again on the way
  // out.
  ImeState.SyncGuard = 1;
  // Enable and open.
  const bool now = platform::TextInputActive();
  // Refreshed from the platform before deciding, since the player may have switched it in the
  // meantime.
  ImeState.Enabled = ImeState.Open = now ? 1 : 0;
  if (!now) ImeState.UiAllowed = 0;
  const bool want = WantedActive(now);
  if (want != now) SetActive(want);
  // The input method's own windows.
  const int32_t ui = ImeModes.ui_allowed_mode;
  // Acts when the permission really changes; values other than 0 and 1 leave it alone.
  if (ui == 1 && !ImeState.UiAllowed) {
    ImeState.UiAllowed = 1;
    platform::SetTextInputShowUi(true);
    // Allowing the windows also opens the input method, unless a mode forces it off.
    if (!ImeState.Open && WantedActive(true)) SetActive(true);
  } else if (ui == 0 && ImeState.UiAllowed) {
    ImeState.UiAllowed = 0;
    platform::SetTextInputShowUi(false);
  }
  // Conversion and sentence modes.
  int32_t conv = 0, sentence = 0;
  GetImeConversionStatus(&conv, &sentence);
  int32_t new_conv = conv, new_sentence = sentence;
  if (ImeModes.forced_conversion_mask)
    new_conv = static_cast<int32_t>(ApplyForcedConversionMask(ImeModes.forced_conversion_mask, uint32_t(conv)));
  if (ImeModes.forced_sentence_mask)
    new_sentence = static_cast<int32_t>(ApplyForcedSentenceMask(ImeModes.forced_sentence_mask, uint32_t(sentence)));
  if (new_conv != conv || new_sentence != sentence) SetImeConversionStatus(new_conv, new_sentence);
  // The repaint request stays pending until the input windows are allowed.
  if (ImeRepaint && ImeState.UiAllowed) {
    RedrawAllRequest = 1;
    ImeRepaint = 0;
  }
  ImeState.SyncGuard = 0;
}

// Attributes hold one value per byte, and the one at a character's first byte decides for the
// whole character. Pieces are appended, so the caller must have emptied the buffers.
void SplitComposition(const char* text, const uint8_t* attributes, int32_t length) {
  int state = kS;
  int32_t i = 0;
  while (i < length && text[i]) {
    // The last byte counts as a single one, so no byte past the length is read.
    const int32_t c = i + 1 < length ? Cp932CharBytes(text + i) : 1;
    // Larger attributes are treated as input errors, which keeps the index inside the table's six
    // columns.
    const uint8_t a = attributes[i] <= platform::kAttrFixedConverted
                          ? attributes[i]
                          : uint8_t{platform::kAttrInputError};
    const ClauseStep& step = kClauseTable[state][a];
    AppendBuffer(step.buffer, text + i, c);
    state = step.next;
    i += c;
  }
}

void ReadImeComposition(const platform::TextInputEvent& event) {
  ImeCompositionBufferSet& b = ImeCompositionBuffers;
  // CancelComposition below may bring in another event, which must not disturb the buffers half
  // way.
  if (ImeState.CompositionGuard) return;
  const bool composition = event.kind == platform::TextInputEvent::Composition && !event.text.empty();
  const bool result = event.kind == platform::TextInputEvent::Commit && !event.text.empty();
  std::string text = composition ? event.text : std::string();
  std::vector<uint8_t> attrs;
  if (composition) {
    // Attributes are taken from the event when there is one per byte; otherwise they are derived
    // from the selection.
    attrs = event.attributes.size() == text.size()
                ? event.attributes
                : platform::DefaultTextAttributes(text, event.selection_start, event.selection_length);
    // A composition past the limit is refused: the input method drops it
    // and what reaches the buffers is cut on a character boundary.
    const int32_t limit = ImeModes.composition_limit < 0 ? 0 : ImeModes.composition_limit;
    if (int32_t(text.size()) > limit) {
      ImeState.CompositionGuard = 1;
      platform::CancelComposition();
      ImeState.CompositionGuard = 0;
      const int32_t n = Cp932CutLength(text.c_str(), int32_t(text.size()), limit);
      text.resize(size_t(n));
      // Text and attributes are cut to the same length so they stay paired byte for byte.
      attrs.resize(size_t(n));
    }
  }
  // Buffers 0-6 follow the latest composition; committed text stays in
  // buffer 7 until the edit line takes it, so several commits between two
  // edit steps (plain typing) all arrive.
  for (int k = 0; k < 7; ++k) {
    b.Text[k][0] = 0;
    b.Length[k] = 0;
  }
  // Keeps bit 7 alone, as the committed text in buffer 7 may still be waiting.
  b.Bits &= 0x80u;
  for (int k = 0; k < 6; ++k) {
    b.Part[k][0] = 0;
    b.PartLength[k] = 0;
  }
  if (composition) {
    const int32_t n = Cp932CutLength(text.c_str(), int32_t(text.size()), kImeBufferBytes - 1);
    // Part 0 keeps the unsplit composition and part 1 its attributes, both of the same length n.
    std::memcpy(b.Part[0], text.data(), size_t(n));
    b.Part[0][n] = 0;
    b.PartLength[0] = n;
    std::memcpy(b.Part[1], attrs.data(), size_t(n));
    b.PartLength[1] = n;
    SplitComposition(b.Part[0], reinterpret_cast<const uint8_t*>(b.Part[1]), n);
  }
  if (result) {
    // New commits go behind those still waiting. What exceeds the remaining room is cut at a
    // character boundary.
    const int32_t room = kImeBufferBytes - 1 - b.Length[7];
    const int32_t n = Cp932CutLength(event.text.c_str(), int32_t(event.text.size()), room);
    AppendBuffer(7, event.text.data(), n);
  }
  b.Cursor = composition ? platform::Cp932CharOffset(text, event.cursor) : 0;
  bool any = b.Bits != 0;
  // An event with neither text nor result also asks for a repaint, so that a composition that has
  // ended disappears from the screen.
  if (any || (!composition && !result)) {
    ImeRepaint = 1;
    ImeKeyHold = 1;
  }
}

// Returns 1 when the event was passed on, and 0 when it was dropped because nothing is attached.
int FilterImeMessage(const platform::TextInputEvent& event) {
  if (!ImeState.Context) return 0;
  ReadImeComposition(event);
  return 1;
}

void PumpImeEvents() {
  std::vector<platform::TextInputEvent> events;
  // Events leave the platform's queue even when nothing is attached, so old input does not turn up
  // after a later attach.
  platform::TakeTextInputEvents(&events);
  for (const platform::TextInputEvent& e : events) FilterImeMessage(e);
}

void ResetImeControl() {
  ImeState = {};
  // Committed text the edit line has not yet taken is lost here too.
  std::memset(&ImeCompositionBuffers, 0, sizeof ImeCompositionBuffers);
}

}  // namespace kv
