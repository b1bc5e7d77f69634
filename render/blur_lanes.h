// The recursive blur with rows in lanes, the part the SSE2 and AVX2
// kernels share: a level L turns a group's rows into columns (L::kLanes
// rows a register, H registers a channel), runs the passes over them and
// turns the pixels back. L gives the registers (Vec, Consts) and the steps
// (MakeConsts, First, Step, TurnRows, TurnColumns). The AVX2 kernels
// include this under their target, so its steps are kept in line.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "render/pixel_rule.h"

namespace kv {
namespace blur_lanes {

// One pass over the turned pixels: column x at cols + n H x, its states at
// states + n C H x (n lanes, C channels). kOut 0 stores the states; 1 and 2
// are the last pass of one or two, each state made into its pixel as it
// comes (over the pixel it was fed from, which no later step reads). The
// feed runs `lead` columns ahead until it reaches the row's end, then
// stays there.
template <class L, int H, bool kAlpha, int kOut>
void Columns(uint32_t* cols, int w, int k, int lead, int step, int32_t* states) {
  constexpr int kC = kAlpha ? 4 : 3;
  const typename L::Consts c = L::MakeConsts(k);
  lead = std::clamp(lead, 0, w - 1);
  const std::ptrdiff_t colStep = std::ptrdiff_t{step} * L::kLanes * H, stStep = colStep * kC;
  std::ptrdiff_t at = step > 0 ? 0 : std::ptrdiff_t{L::kLanes} * H * (w - 1);
  std::ptrdiff_t st = at * kC;
  std::ptrdiff_t from = at + lead * colStep;
  typename L::Vec s[H][4];
  L::template First<H, kAlpha>(cols + at, s);
  int i = 0;
  for (; i < w - lead; ++i, at += colStep, st += stStep, from += colStep)
    L::template Step<H, kAlpha, kOut>(c, s, cols + from, cols + at, states + st);
  from -= colStep;
  for (; i < w; ++i, at += colStep, st += stStep)
    L::template Step<H, kAlpha, kOut>(c, s, cols + from, cols + at, states + st);
}

// The plain turn back: the blurred pixels into out. A level may give its
// own (Turn<L, H> with the same arguments), e.g. one that blends them onto
// the target as they come.
struct IntoRows {
  template <class L, int H>
  void Turn(const uint32_t* cols, int w, int count, uint32_t* const* out) const {
    L::template TurnColumns<H>(cols, w, count, out);
  }
};

// The passes of one group of rows (as many as H registers hold; missing
// rows repeat the last), the right one first when there are two.
template <class L, int H, bool kAlpha, class Back>
void Group(const uint8_t* const* rows, int count, int w, const BlurPasses& p, int32_t* scratch,
           uint32_t* const* out, const Back& back) {
  uint32_t* cols = reinterpret_cast<uint32_t*>(scratch);
  int32_t* states = scratch + static_cast<std::size_t>(w) * L::kLanes * H;
  L::template TurnRows<H>(rows, w, cols);
  if (p.right && p.left) {
    Columns<L, H, kAlpha, 0>(cols, w, p.kRight, p.leadRight, 1, states);
    Columns<L, H, kAlpha, 2>(cols, w, p.kLeft, p.leadLeft, -1, states);
  } else if (p.right) {
    Columns<L, H, kAlpha, 1>(cols, w, p.kRight, p.leadRight, 1, states);
  } else {
    Columns<L, H, kAlpha, 1>(cols, w, p.kLeft, p.leadLeft, -1, states);
  }
  back.template Turn<L, H>(cols, w, count, out);
}

// Groups of up to L::kLanes rows take one register a channel, up to 2
// kLanes two; more go 2 kLanes at a time.
template <class L, class Back = IntoRows>
void Rows(const uint8_t* const* rows, int count, int w, const BlurPasses& p, uint32_t alphaOr,
          int32_t* scratch, uint32_t* const* out, const Back& back = {}) {
  constexpr int kTwo = 2 * L::kLanes;
  if (w <= 0) return;
  for (int y = 0; y < count; y += kTwo) {
    const int n = std::min(kTwo, count - y);
    const uint8_t* r[kTwo];
    for (int i = 0; i < kTwo; ++i) r[i] = rows[y + std::min(i, n - 1)];
    if (n > L::kLanes && alphaOr)
      Group<L, 2, false>(r, n, w, p, scratch, out + y, back);
    else if (n > L::kLanes)
      Group<L, 2, true>(r, n, w, p, scratch, out + y, back);
    else if (alphaOr)
      Group<L, 1, false>(r, n, w, p, scratch, out + y, back);
    else
      Group<L, 1, true>(r, n, w, p, scratch, out + y, back);
  }
}

}  // namespace blur_lanes
}  // namespace kv
