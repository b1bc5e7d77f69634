// The recursive blur with rows in lanes, the part the SSE2 and AVX2
// kernels share: a level L turns a group's rows into columns (L::kLanes
// rows a register, H registers a channel), runs the passes over them and
// turns the pixels back. L gives the rows a group takes (kLanes a
// register, up to kMaxH registers a channel), the layout of a turned column
// (ColumnWords, StateWords: 32-bit words a column of the pixels and of the
// first pass's states), the registers (State, Consts) and the steps
// (MakeConsts, First, Step, TurnRows, TurnColumns). A level with
// kBothAtOnce runs two passes in its own BothPasses, and one with
// kOpaqueOnly is given opaque rows only. The AVX2 kernels include this
// under their target, so its steps are kept in line.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "render/pixel_rule.h"

namespace kv {
namespace blur_lanes {

// The layout of a level that turns each pixel whole (a register holds
// the pixel of kN rows) and keeps each channel's state in 32-bit lanes
// (State: H registers of each channel).
template <int kN>
struct PixelColumns {
  static constexpr int kLanes = kN;
  template <int H, bool kAlpha>
  static constexpr int ColumnWords() {
    return kLanes * H;
  }
  template <int H, bool kAlpha>
  static constexpr int StateWords() {
    return kLanes * H * (kAlpha ? 4 : 3);
  }
};

// One pass over the turned columns: column x at cols + x ColumnWords, its
// states at states + x StateWords. kOut 0 stores the states; 1 and 2 are
// the last pass of one or two, each state made into its pixels as it
// comes (over the column it was fed from, which no later step reads). The
// feed runs `lead` columns ahead until it reaches the row's end, then
// stays there.
template <class L, int H, bool kAlpha, int kOut>
void Columns(uint32_t* cols, int w, int k, int lead, int step, int32_t* states) {
  const typename L::Consts c = L::MakeConsts(k);
  lead = std::clamp(lead, 0, w - 1);
  constexpr std::ptrdiff_t kCol = L::template ColumnWords<H, kAlpha>();
  constexpr std::ptrdiff_t kSt = L::template StateWords<H, kAlpha>();
  const std::ptrdiff_t colStep = step * kCol, stStep = step * kSt;
  std::ptrdiff_t at = step > 0 ? 0 : kCol * (w - 1);
  std::ptrdiff_t st = step > 0 ? 0 : kSt * (w - 1);
  std::ptrdiff_t from = at + lead * colStep;
  typename L::template State<H, kAlpha> s;
  L::template First<H, kAlpha>(cols + at, s);
  int i = 0;
  for (; i < w - lead; ++i, at += colStep, st += stStep, from += colStep)
    L::template Step<H, kAlpha, kOut>(c, s, cols + from, cols + at, states + st);
  from -= colStep;
  for (; i < w; ++i, at += colStep, st += stStep)
    L::template Step<H, kAlpha, kOut>(c, s, cols + from, cols + at, states + st);
}

// The plain turn back: the blurred pixels into out. A level may give its
// own (Turn<L, H, kAlpha> with the same arguments), e.g. one that blends
// them onto the target as they come.
struct IntoRows {
  template <class L, int H, bool kAlpha>
  void Turn(const uint32_t* cols, int w, int count, uint32_t* const* out) const {
    L::template TurnColumns<H, kAlpha>(cols, w, count, out);
  }
};

// The passes of one group of rows (as many as H registers hold; missing
// rows repeat the last), the right one first when there are two. A level
// whose L::kTwoPasses is false is given one pass only.
template <class L, int H, bool kAlpha, class Back>
void Group(const uint8_t* const* rows, int count, int w, const BlurPasses& p, int32_t* scratch,
           uint32_t* const* out, const Back& back) {
  uint32_t* cols = reinterpret_cast<uint32_t*>(scratch);
  int32_t* states = scratch + static_cast<std::size_t>(w) * L::template ColumnWords<H, kAlpha>();
  L::template TurnRows<H, kAlpha>(rows, w, cols);
  if constexpr (L::kTwoPasses) {
    if (p.right && p.left) {
      if constexpr (requires { L::kBothAtOnce; }) {
        L::template BothPasses<H, kAlpha>(cols, w, p, states, back);
      } else {
        Columns<L, H, kAlpha, 0>(cols, w, p.kRight, p.leadRight, 1, states);
        Columns<L, H, kAlpha, 2>(cols, w, p.kLeft, p.leadLeft, -1, states);
      }
      back.template Turn<L, H, kAlpha>(cols, w, count, out);
      return;
    }
  }
  if (p.right) {
    Columns<L, H, kAlpha, 1>(cols, w, p.kRight, p.leadRight, 1, states);
  } else {
    Columns<L, H, kAlpha, 1>(cols, w, p.kLeft, p.leadLeft, -1, states);
  }
  back.template Turn<L, H, kAlpha>(cols, w, count, out);
}

// A group of n rows takes ceil(n / L::kLanes) registers a channel, up to
// L::kMaxH (the most a level's step runs best with).
template <class L, int H, class Back>
void GroupOf(const uint8_t* const* rows, int n, int w, const BlurPasses& p, uint32_t alphaOr,
             int32_t* scratch, uint32_t* const* out, const Back& back) {
  if constexpr (H > 1) {
    if (n <= (H - 1) * L::kLanes) {
      GroupOf<L, H - 1>(rows, n, w, p, alphaOr, scratch, out, back);
      return;
    }
  }
  if constexpr (requires { L::kOpaqueOnly; }) {
    Group<L, H, false>(rows, n, w, p, scratch, out, back);  // given opaque rows only
  } else if (alphaOr) {
    Group<L, H, false>(rows, n, w, p, scratch, out, back);
  } else {
    Group<L, H, true>(rows, n, w, p, scratch, out, back);
  }
}

template <class L, class Back = IntoRows>
void Rows(const uint8_t* const* rows, int count, int w, const BlurPasses& p, uint32_t alphaOr,
          int32_t* scratch, uint32_t* const* out, const Back& back = {}) {
  constexpr int kRows = L::kLanes * L::kMaxH;
  static_assert(kRows <= kBlurRows);
  if (w <= 0) return;
  for (int y = 0; y < count; y += kRows) {
    const int n = std::min(kRows, count - y);
    const uint8_t* r[kRows];
    for (int i = 0; i < kRows; ++i) r[i] = rows[y + std::min(i, n - 1)];
    GroupOf<L, L::kMaxH>(r, n, w, p, alphaOr, scratch, out + y, back);
  }
}

}  // namespace blur_lanes
}  // namespace kv
