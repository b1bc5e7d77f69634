// Register indices of the set-up tables below 1 mean "none": reads give 0,
// writes are dropped. Every register goes through the checked accessor, so
// bit arrays and lists that run past register 4999 read 0 and drop writes.
#include "events/slg_records.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "app/random.h"
#include "files/files.h"
#include "script/script.h"

namespace kv {

// Scripts fill a table of records, ask which can be chosen now, put one into a numbered selection
// slot and then let it change their stats. Stats, dates and selections live in script registers
// whose numbers sit in the set-up tables, so sub-commands 1 to 3 have to come first.
// SlgAvailability turns a record's conditions into a mask of failures, SlgApplyRecord writes the
// record with its score, chance and rolls into the slot's register block, and ApplyEffects reads
// that block back. Some conditions look at slots 1 and 2, so the order of selections matters.
SlgTables Slg{};

namespace {

// Keeps the low 32 bits, so 2147483648 becomes -2147483648 instead of an out-of-range signed
// conversion.
int32_t Wrap(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }

// The index is 64 bits wide so that a base plus an offset cannot overflow before the range test
// sees it.
int32_t Rd(int64_t reg) {
  if (reg < 1 || reg >= kRegisterCount) return 0;
  return RegGetInt(static_cast<int32_t>(reg));
}
void Wr(int64_t reg, int64_t value) {
  if (reg >= 1 && reg < kRegisterCount) RegSetInt(static_cast<int32_t>(reg), Wrap(value));
}
// A register of a block that starts at `base` (none when base is below 1).
int32_t RdAt(int32_t base, int32_t offset) { return base < 1 ? 0 : Rd(static_cast<int64_t>(base) + offset); }
void WrAt(int32_t base, int32_t offset, int64_t value) {
  if (base >= 1) Wr(static_cast<int64_t>(base) + offset, value);
}

// G, W and S check no bounds: callers must pass indices from 0 to 7.
int32_t& G(int k) { return Slg.setup.general[k]; }
int32_t& W(int k) { return Slg.setup.world[k]; }
int32_t& S(int k, int e) { return Slg.setup.slots[k][e]; }

// Flags are packed 32 to a register, lowest bit first: bit 37 is bit 5 of the register at base +
// 1.
bool BitOf(int32_t base, int64_t bit) {
  if (base < 1 || bit < 0) return false;
  return (static_cast<uint32_t>(Rd(base + bit / 32)) >> (bit % 32)) & 1u;
}
void SetBitOf(int32_t base, int64_t bit) {
  if (base < 1 || bit < 0) return;
  const int64_t reg = base + bit / 32;
  Wr(reg, static_cast<uint32_t>(Rd(reg)) | (1u << (bit % 32)));
}

// The live count is the limit, not the array size, because slots past it can still hold old
// contents.
bool IsRecord(int64_t i) { return i >= 0 && i < Slg.count; }

// The lowest index wins when several records share a group, so prerequisites look at that one
// record alone.
int32_t FindGroup(int32_t group) {
  for (int32_t i = 0; i < Slg.count; ++i)
    if (Slg.records[i].group == group) return i;
  return -1;
}

// Group 1 or more: the exact key pair; else the record at index `number`.
int32_t FindRecord(int32_t group, int32_t number, bool create) {
  if (number < 0) return -1;
  // Without a group the number is a plain index, and `create` has no effect.
  if (group < 1) return number < Slg.count ? number : -1;
  for (int32_t i = 0; i < Slg.count; ++i)
    if (Slg.records[i].group == group && Slg.records[i].number == number) return i;
  if (!create || Slg.count >= kSlgRecordCount) return -1;
  // The contents of a record made again at an old index come back.
  SlgRecord& r = Slg.records[Slg.count];
  r.group = group;
  r.number = number;
  return Slg.count++;
}

// Months have 30 days and years 12 months: year 1, month 2, day 3 gives 3 + (2 + 12) * 30 = 423.
// GetField undoes this with the same 360 and 30, so both must change together.
int32_t DayNumberOf(int64_t year, int64_t month, int64_t day) { return Wrap(day + (month + year * 12) * 30); }
int32_t CurrentDay() { return DayNumberOf(RdAt(W(0), 0), RdAt(W(0), 1), RdAt(W(0), 2)); }

// Reads back a register of the block that SlgApplyRecord wrote for slot k; the offsets have to
// match there.
int32_t SelectionValue(int k, int index) { return RdAt(S(k, 0), index); }
int32_t Points(int32_t roll_word) { return (roll_word >> 4) & 0xFF; }

// Each product is divided before it is added, so fractions are lost term by term: a weight of 5000
// on a stat of 301 adds 150. A weight of 10000 passes the stat through whole.
int32_t Score(const SlgRecord& r, int32_t type) {
  int64_t sum = 0;
  for (int i = 0; i < 8; ++i) sum += static_cast<int64_t>(r.g[i]) * RdAt(S(type, 1), i) / 10000;
  return Wrap(sum);
}

// A single-bit code in c[5] overrides the caller's type. Other codes, such as 0 or 3, keep the
// caller's type if it is 0 to 7 and otherwise give 0, so the result can index the slot table.
int32_t SettleType(const SlgRecord& r, int32_t t) {
  switch (r.c[5]) {
    case 1: return 1;
    case 2: return 2;
    case 4: return 3;
    case 8: return 4;
    case 16: return 5;
    case 32: return 6;
    case 64: return 7;
    default: return t >= 0 && t <= 7 ? t : 0;
  }
}

// Gives the missing part in ten-thousandths: 30 left of 40 is 10 * 10000 / 40 = 2500. A maximum
// below 1 counts as wholly lost, which also avoids the division by zero.
int32_t LostShare(int32_t current, int32_t maximum) {
  if (maximum < 1) return 10000;
  return Wrap((static_cast<int64_t>(maximum) - current) * 10000 / maximum);
}

// Maps the 16 limits to registers. Tests 0 to 12 read slot 2's blocks whatever the type is, 13 and
// 14 read the block of the settled type, and 15 reads W1 or counts list entries. Option bits 0x1
// and 0x2 switch 13 and 14 from the plain value to the share lost.
int32_t TestValue(const SlgRecord& r, int k, int32_t type) {
  const int32_t opts = r.c[1];
  if (k < 8) return RdAt(S(2, 1), k);
  if (k == 8) return RdAt(S(2, 2), (opts & 0x8) ? 4 : 0);
  if (k < 13) return RdAt(S(2, 3), k - 9);
  if (k == 13) {
    const int32_t cur = RdAt(S(type, 1), 8);
    return (opts & 0x1) ? LostShare(cur, RdAt(S(type, 1), 1)) : cur;
  }
  if (k == 14) {
    const int32_t cur = RdAt(S(type, 1), 9);
    return (opts & 0x2) ? LostShare(cur, RdAt(S(type, 1), 3)) : cur;
  }
  // With option 0x4 the value is not W1 itself but how many listed records would take W1 below
  // zero.
  if (!(opts & 0x4)) return RdAt(W(1), 0);
  int32_t n = 0;
  const int64_t w1 = RdAt(W(1), 0);
  for (int j = 0; j < 32; ++j) {
    const int32_t i = RdAt(G(6), j);
    if (!IsRecord(i)) continue;
    // Costs are negative and stored in tens: with W1 at 200, an l[7] of -30 gives 200 - 300 and is
    // counted, while -20 gives exactly 0 and is not.
    const int32_t l7 = Slg.records[i].l[7];
    if (l7 < 0 && w1 + static_cast<int64_t>(l7) * 10 < 0) ++n;
  }
  return n;
}

// Compares the partner codes of the selections in slots 1 and 2, so both must be written before
// these options mean anything. A c[6] of 0 or less accepts any partner: with 3 in both slots,
// option 0x10000 passes for c[6] 0 or 3 and fails for 4.
bool PairingFails(const SlgRecord& r) {
  const int32_t opts = r.c[1], c6 = r.c[6];
  const int32_t p1 = SelectionValue(1, 6), p2 = SelectionValue(2, 6);
  if ((opts & 0x10000) && !(p1 >= 1 && p2 >= 1 && p1 == p2 && (c6 <= 0 || c6 == p1))) return true;
  if ((opts & 0x20000) && !(p2 >= 1 && p2 != p1 && (c6 <= 0 || c6 == p2))) return true;
  if ((opts & 0x40000) && !(p1 >= 1 && p1 != p2 && (c6 <= 0 || c6 == p1))) return true;
  return false;
}

// The sign of the first entry picks the rule for the whole list: 5, 7 needs both groups done,
// while -5, -7 needs just one of them. Done means that the G2 bit of the group's first record is
// set. An empty list passes.
bool CommandsFail(const SlgRecord& r) {
  const int32_t first = r.prereq_groups[0];
  if (first == 0) return false;
  auto done = [](int32_t group) {
    const int32_t i = FindGroup(group);
    return i >= 0 && BitOf(G(2), i);
  };
  for (int j = 0; j < 8 && r.prereq_groups[j] != 0; ++j) {
    const int32_t e = r.prereq_groups[j];
    if (first > 0 && !done(e)) return true;
    if (first < 0 && done(-e)) return false;
  }
  // Reaching the end means all were done in the positive form, but none in the negative form.
  return first < 0;
}

// Same sign rule as CommandsFail, on the flag bits at W2. Flag numbers start at 1, so flag 33 is
// bit 0 of the second register. In the positive form negative entries are skipped here, whereas
// there they fail the record.
bool FlagsFail(const SlgRecord& r) {
  const int32_t first = r.prereq_flags[0];
  if (first == 0) return false;
  auto set = [](int64_t f) { return f >= 1 && BitOf(W(2), f - 1); };
  for (int j = 0; j < 8 && r.prereq_flags[j] != 0; ++j) {
    const int32_t e = r.prereq_flags[j];
    if (first > 0 && e > 0 && !set(e)) return true;
    if (first < 0 && set(-static_cast<int64_t>(e))) return false;
  }
  return first < 0;
}

bool ResultsFail(const SlgRecord& r) {
  const int32_t opts = r.c[1];
  // Offset 2 is the signed group, never 0 once a record is written, and offset 7 is -1 for a
  // record without a score range. Both tests together mean that a scored selection is present.
  const bool s1 = SelectionValue(1, 2) != 0 && SelectionValue(1, 7) >= 0;
  const bool s2 = SelectionValue(2, 2) != 0 && SelectionValue(2, 7) >= 0;
  // With outcomes worth 0, 1, 4 and 5 points, a total above 39 takes at least 8 successes in ten
  // rolls, and a total below 11 allows at most 2.
  const int32_t pts2 = Points(SelectionValue(2, 9));
  if ((opts & 0x100000) && !(s2 && pts2 > 39)) return true;
  if ((opts & 0x200000) && !(s2 && pts2 < 11)) return true;
  if ((opts & 0x400000) && !(s1 && pts2 > 39)) return true;
  if ((opts & 0x800000) && !(s1 && pts2 < 11)) return true;
  return false;
}

// Float to int, truncated toward zero, saturating (NaN gives 0).
int32_t Trunc(float v) {
  if (!(v == v)) return 0;
  // Converting a float outside the int range is undefined, so both ends are caught before the
  // cast.
  if (v >= 2147483647.0f) return INT32_MAX;
  if (v <= -2147483648.0f) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// Bends the chance by how full a value is, with no change at 75 percent. A full value adds 1500
// and an empty one takes 6000. The curve is cubic, so small distances hardly count: 500 of 1000
// gives x = 1/3 and takes only 222.
int64_t Adjusted(int64_t chance, int32_t maximum, int32_t current) {
  if (maximum == 0) return chance;
  const float m = static_cast<float>(maximum), c = static_cast<float>(current);
  if (c >= 0.75f * m) {
    const float x = (c - 0.75f * m) / (0.25f * m);
    return chance + Trunc(x * x * x * 1500.0f);
  }
  const float x = (0.75f * m - c) / (0.75f * m);
  return chance - Trunc(x * x * x * 6000.0f);
}

}  // namespace

// Writes no registers, so it can be run over the whole table. Each failed condition sets its own
// bit, which lets callers ignore some of them through a mask. A bad index returns early and leaves
// *type as it was.
uint32_t SlgAvailability(int32_t i, int32_t actor, int32_t* type) {
  if (!IsRecord(i)) return 0x10000000u;
  const SlgRecord& r = Slg.records[i];
  const uint32_t held = static_cast<uint32_t>(RdAt(G(1), 0)), flags = static_cast<uint32_t>(RdAt(G(4), 0));
  const uint32_t opts = static_cast<uint32_t>(r.c[1]);
  const int32_t t = *type = SettleType(r, *type);
  uint32_t bits = 0;
  if ((static_cast<uint32_t>(r.c[0]) & flags) == 0) bits |= 0x1;
  const uint32_t need = static_cast<uint32_t>(r.c[2]);
  // Option 0x10000000 accepts any one of the needed bits instead of all: need 6 with held 2 passes
  // with the option and fails without it. In the any form a need of 0 fails.
  if ((opts & 0x10000000u) ? (need & held) == 0 : (need & held) != need) bits |= 0x2;
  if (static_cast<uint32_t>(r.c[3]) & held) bits |= 0x4;
  if (!(opts & 0x400) && BitOf(G(2), i)) bits |= 0x8;
  // Type 0 skips the actor test. Actors count from 1, and the range check keeps the shift below
  // 32.
  if (t > 0 && !(actor >= 1 && actor <= 32 && ((static_cast<uint32_t>(r.c[4]) >> (actor - 1)) & 1u))) bits |= 0x10;
  if (PairingFails(r)) bits |= 0x20;
  if (CommandsFail(r)) bits |= 0x40;
  if (FlagsFail(r)) bits |= 0x80;
  const int32_t day = CurrentDay();
  // The end day is exclusive, so a window whose two days are equal is never open.
  if (day < r.first_day || day >= r.end_day) bits |= 0x100;
  // Equal score limits mark a record without a score; SlgApplyRecord uses the same test.
  if (r.h[0] != r.h[2]) {
    const int32_t score = Score(r, t);
    if (score < r.h[0] || score > r.h[2]) bits |= 0x200;
  }
  if (ResultsFail(r)) bits |= 0x1000;
  for (int k = 0; k < 16; ++k) {
    const int32_t v = TestValue(r, k, t);
    // A limit of 0 means no limit, so 0 itself cannot be demanded as a bound. Test 0 reports as
    // 0x8000 and test 15 as 0x40000000, just under the summary bit.
    if ((r.minimum[k] != 0 && v < r.minimum[k]) || (r.maximum[k] != 0 && v > r.maximum[k])) bits |= 0x8000u << k;
  }
  // The top bit normally says that something failed. Option 0x80000000 turns it round: it is then
  // set only when nothing failed, so a mask with that bit drops the record exactly when its
  // conditions hold.
  if (!(opts & 0x80000000u)) {
    if (bits) bits |= 0x80000000u;
  } else if (bits == 0) {
    bits = 0x80000000u;
  }
  return bits;
}

void SlgApplyRecord(int32_t k, int32_t i, int32_t type, uint32_t bits, int32_t roll) {
  if (k < 0 || k > 7 || !IsRecord(i)) return;
  const SlgRecord& r = Slg.records[i];
  const int32_t sel = S(k, 0);
  WrAt(sel, 0, i);
  WrAt(sel, 1, static_cast<int32_t>(bits));
  // The sign carries option 0x100, so readers must test this register against 0 and not for a
  // positive value.
  WrAt(sel, 2, (r.c[1] & 0x100) ? r.group : -static_cast<int64_t>(r.group));
  WrAt(sel, 3, r.number);
  WrAt(sel, 4, r.c[1]);
  WrAt(sel, 5, type);
  WrAt(sel, 6, r.c[6]);
  const int32_t h0 = r.h[0], h1 = r.h[1], h2 = r.h[2], h3 = r.h[3];
  // Without a score range there is nothing to divide by below. The -1 marks are what ResultsFail
  // and ApplyEffects look for.
  if (h0 == h2) {
    for (int j = 7; j <= 9; ++j) WrAt(sel, j, -1);
    return;
  }
  const int32_t t = type >= 0 && type <= 7 ? type : 0;
  const int32_t score = Score(r, t);
  WrAt(sel, 7, score);
  int64_t chance = (static_cast<int64_t>(h3) - h1) * (static_cast<int64_t>(score) - h0) / (static_cast<int64_t>(h2) - h0) + h0;
  chance = Wrap(chance);
  // Offsets 1 and 3 hold maximums and 8 and 9 the matching current values. Type 1 is adjusted for
  // the first pair, type 2 for both pairs in turn.
  if (t == 1 || t == 2) chance = Wrap(Adjusted(chance, RdAt(S(t, 1), 1), RdAt(S(t, 1), 8)));
  if (t == 2) chance = Wrap(Adjusted(chance, RdAt(S(2, 1), 3), RdAt(S(2, 1), 9)));
  if (W(2) >= 1 && t == 2) {
    const uint32_t f = static_cast<uint32_t>(RdAt(W(2), 0));
    const int32_t day = CurrentDay();
    const int32_t p1 = SelectionValue(1, 6), p2 = SelectionValue(2, 6);
    // A bonus stops at h3: 9000 + 1000 with h3 at 9500 gives 9500. Since the cap applies to the
    // sum, a chance already above h3 is pulled down to it.
    auto bonus = [&](int64_t add) { chance = std::min<int64_t>(chance + add, h3); };
    // 360 days make a year, so this bonus and the next split at the end of year 0 and cannot both
    // apply. A missing date block counts as the early side.
    if ((f & 0x10000) && (W(0) < 1 || day < 360)) bonus(1000);
    if ((f & 0x20000) && W(0) >= 1 && day >= 360) bonus(1000);
    if ((f & 0x40000) && p1 != p2) bonus(2500);
    if ((f & 0x80000) && p1 == p2) bonus(4000);
  }
  WrAt(sel, 8, chance);
  // Offset 9 is left alone here, so a word from an earlier roll stays in the slot.
  if (roll == 0) return;
  // The word packs successes in bits 0 to 3, points in bits 4 to 11 and ten two-bit outcomes
  // above. Ten outcomes of 3 give 10 successes and 50 points, or 0xFFFFF32A.
  uint32_t word = 0, successes = 0, points = 0;
  static const uint32_t kPoints[4] = {0, 1, 4, 5};
  for (int n = 0; n < 10; ++n) {
    const uint32_t x = RandomTempered(10000);
    const bool success = static_cast<int64_t>(x) < chance;
    // Outcomes 2 and 3 are successes, 0 and 1 failures. Each round takes two draws, so adding or
    // dropping one shifts all later random results.
    const uint32_t outcome = success ? 2 + RandomTempered(2) : RandomTempered(2);
    successes += success ? 1 : 0;
    points += kPoints[outcome];
    word |= outcome << (12 + 2 * n);
  }
  WrAt(sel, 9, static_cast<int32_t>(word | successes | (points << 4)));
}

// Goes further than sub-command 0: record contents and set-up tables are wiped too, and the zeroed
// table entries then mean no register.
void ResetSlgRecords() { std::memset(&Slg, 0, sizeof(Slg)); }

namespace {

// ---- effects (sub-command 0x50) -----------------------------------------------

struct EffectContext {
  int64_t s, p;
  bool soft;  // d2's rule applies: slot 2 holds a scored selection
  bool Low() const { return soft && p <= 10; }
  // Spreads a gain over ten rolls: a success counts e, a failure a quarter of it rounded up, or
  // half when the points are low. With e 10 and 6 successes that is 3 * 4 + 60 = 72. Losses ignore
  // the rolls and take the full tenfold.
  int64_t Scaled(int64_t e) const {
    if (e < 0) return e * 10;
    if (Low()) return ((e + 1) / 2) * (10 - s) + e * s;
    return ((e + 3) / 4) * (10 - s) + e * s;
  }
};

// The lower bound wins if hi is below lo, which happens when a stat maximum read from a register
// is negative; std::clamp does not allow that.
int64_t Clamp(int64_t v, int64_t lo, int64_t hi) { return std::max(lo, std::min(v, hi)); }

// Stats share guard bits, so one bit in the W2 register can block losses of two or three stats at
// once.
uint32_t ProtectionBit(int stat) {
  static const uint32_t kBits[8] = {0x100, 0x100, 0x200, 0x200, 0x400, 0x800, 0x200, 0x800};
  return kBits[stat];
}

// Value 8 or 9 of a stats block moved by l5 or l6.
void ShareEffect(const SlgRecord& r, const EffectContext& cx, int32_t block, int value_index, int max_stat,
                 bool share, int64_t e) {
  const int64_t m = RdAt(block, max_stat);
  int64_t delta;
  if (share) {
    // As a share, e is in thousandths of the maximum and a positive e lowers the value: 250 of 400
    // takes 100. Gains are rounded up, so e -1 on a maximum of 50 still gives 1.
    delta = e > 0 ? e * m * -10 / 10000 : (e * m * -10 + 9999) / 10000;
  } else if (e > 0) {
    delta = cx.Scaled(e);
  } else if (cx.soft && (r.d[2] & 3) && cx.p >= 40) {
    // Good rolls halve a loss and poor ones double it: e -30 costs 150, 600 or, in between, 300.
    // Halving comes before the times ten, so -5 costs 20.
    delta = (e / 2) * 10;
  } else if (cx.soft && (r.d[2] & 3) && cx.p <= 10) {
    delta = e * 20;
  } else {
    delta = e * 10;
  }
  WrAt(block, value_index, Clamp(RdAt(block, value_index) + delta, 0, m));
}

void ApplyEffects(int32_t k, uint32_t flags) {
  if (k < 0 || k > 7) return;
  const int32_t sel = S(k, 0);
  const int32_t i = sel >= 1 ? SelectionValue(k, 0) : 0;
  if (!IsRecord(i)) return;
  const SlgRecord& r = Slg.records[i];
  // The type comes back from a script register, so it is forced into the range of the slot table.
  const int32_t t = std::clamp(sel >= 1 ? SelectionValue(k, 5) : 0, 0, 7);
  // Unless the top flag asks for the stored roll, effects run as if all ten rolls had succeeded
  // with full points.
  EffectContext cx{10, 50, false};
  if (flags & 0x80000000u) {
    const uint32_t roll = static_cast<uint32_t>(SelectionValue(k, 9));
    cx.s = roll & 0xF;
    cx.p = (roll >> 4) & 0xFF;
  }
  // Judged by slot 2 whatever slot is being applied.
  cx.soft = (r.d[2] & 3) != 0 && SelectionValue(2, 2) != 0 && SelectionValue(2, 7) >= 0;
  const int32_t stats = S(2, 1);
  const uint32_t world = static_cast<uint32_t>(RdAt(W(2), 0));
  int64_t unclamped[8] = {}, old[8] = {};
  for (int n = 0; n < 8; ++n) {
    // Old values are kept for skipped stats too, because the follow step divides by them.
    old[n] = unclamped[n] = RdAt(stats, n);
    if (!(flags & (1u << n)) || r.e[n] == 0) continue;
    int64_t delta = cx.Scaled(r.e[n]);
    if (delta < 0 && (world & ProtectionBit(n))) delta = 0;
    unclamped[n] = old[n] + delta;
    WrAt(stats, n, Clamp(unclamped[n], 1, 10000));
  }
  // The current values follow their maximums in proportion.
  auto follow = [&](int value_index, int stat) {
    if (old[stat] == 0) return;
    // Uses the maximum before clamping: 400 raised to 500 with 200 left gives 500 * 200 / 400 =
    // 250. The result is then held to the stored maximum.
    const int64_t v = unclamped[stat] * RdAt(stats, value_index) / old[stat];
    WrAt(stats, value_index, Clamp(v, 0, RdAt(stats, stat)));
  };
  // Has to run after the stat loop, which sets the new maximums, and before ShareEffect, which
  // moves the rescaled value further.
  if ((flags & 0x2000) && (flags & 0x2) && r.e[1] != 0) follow(8, 1);
  if ((flags & 0x4000) && (flags & 0x8) && r.e[3] != 0) follow(9, 3);
  if ((flags & 0x100) && r.l[0] != 0) {
    const int64_t e = r.l[0];
    // Unlike Scaled, failures add nothing here: a gain of 20 with 6 successes is 120.
    WrAt(S(2, 2), 0, Clamp(RdAt(S(2, 2), 0) + (e > 0 ? e * cx.s : e * 10), 0, 10000));
  }
  for (int n = 1; n <= 4; ++n) {
    if (!(flags & (0x100u << n)) || r.l[n] == 0) continue;
    WrAt(S(2, 3), n - 1, Clamp(RdAt(S(2, 3), n - 1) + cx.Scaled(r.l[n]), 0, 10000));
  }
  if ((flags & 0x2000) && r.l[5] != 0) ShareEffect(r, cx, S(t, 1), 8, 1, (r.c[1] & 0x1) != 0, r.l[5]);
  if ((flags & 0x4000) && r.l[6] != 0) ShareEffect(r, cx, S(t, 1), 9, 3, (r.c[1] & 0x2) != 0, r.l[6]);
  // Option 0x4 makes l[7] a cost that is only checked by TestValue, so nothing is paid here.
  if ((flags & 0x8000) && r.l[7] != 0 && !(r.c[1] & 0x4)) {
    const int64_t e = r.l[7];
    WrAt(W(1), 0, Clamp(RdAt(W(1), 0) + (e > 0 ? e * cx.s : e * 10), 0, 999999));
  }
  // The G2 bit marks the record done for CommandsFail and the repeat test; the G3 bit stops
  // sub-command 0x40 from choosing it.
  if (flags & 0x10000) SetBitOf(G(2), i);
  if (flags & 0x20000) SetBitOf(G(3), i);
  if (flags & 0x40000) WrAt(G(1), 0, static_cast<uint32_t>(RdAt(G(1), 0)) | static_cast<uint32_t>(RdAt(G(4), 0)));
  // Bits 24 to 30 of the flags are themselves the bits to add: 0x01080000 sets bit 24 in G1.
  if (flags & 0x80000) WrAt(G(1), 0, static_cast<uint32_t>(RdAt(G(1), 0)) | (flags & 0x7f000000u));
}

// ---- the handler -----------------------------------------------------------------

void StoreText(char* dst, size_t size, const char* src) {
  const size_t n = Cp932CutLength(src, size);
  // Clears the whole field first, so no tail of a longer earlier text remains.
  std::memset(dst, 0, size);
  std::memcpy(dst, src, n);
}

char* TextField(SlgRecord& r, int32_t sub) {
  switch (sub & 0x7F) {
    case 0x10:
    case 0x20: return r.name;
    case 0x11:
    case 0x21: return r.text;
    case 0x12:
    case 0x22: return (sub & 0x80) ? r.text3 : r.text2;
    default: return nullptr;
  }
}
// The sizes must match the arrays in SlgRecord, since StoreText clears that many bytes.
size_t TextSize(int32_t sub) {
  switch (sub & 0x7F) {
    case 0x10:
    case 0x20: return 64;
    case 0x11:
    case 0x21: return 256;
    default: return 1024;
  }
}

// The eight-word groups of 0x14-0x1f / 0x24-0x2f.
int32_t* EightWords(SlgRecord& r, int32_t sub) {
  // Only the low four bits count, so the set and get forms share one table. The 16 limits are
  // reached as two halves of eight.
  switch (sub & 0x0F) {
    case 0x4: return r.d;
    case 0x5: return r.prereq_groups;
    case 0x6: return r.prereq_flags;
    case 0x8: return r.g;
    case 0xa: return r.minimum;
    case 0xb: return r.minimum + 8;
    case 0xc: return r.maximum;
    case 0xd: return r.maximum + 8;
    case 0xe: return r.e;
    case 0xf: return r.l;
    default: return nullptr;
  }
}

int32_t SetField(int32_t sub, OperandReader& rd) {
  const int32_t group = rd.Int(0), number = rd.Int(-1);
  std::vector<char> text(20004, 0);
  const bool is_text = sub == 0x10 || sub == 0x11 || sub == 0x12 || sub == 0x92;
  if (is_text) rd.Text(text.data(), text.size());
  const int32_t i = FindRecord(group, number, true);
  if (i < 0) return 0;
  SlgRecord& r = Slg.records[i];
  if (is_text) {
    StoreText(TextField(r, sub), TextSize(sub), text.data());
  } else if (sub == 0x13) {
    // The present value is passed as the fallback, so operands left out keep their field.
    for (int32_t& v : r.c) v = rd.Int(v);
  } else if (sub == 0x19) {
    for (int32_t& v : r.h) v = rd.Int(v);
  } else if (sub == 0x17) {
    int32_t v[6];
    for (int32_t& x : v) x = rd.Int(0);
    r.first_day = DayNumberOf(v[0], v[1], v[2]);
    r.end_day = DayNumberOf(v[3], v[4], v[5]);
  } else if (int32_t* words = EightWords(r, sub)) {
    for (int n = 0; n < 8; ++n) words[n] = rd.Int(words[n]);
  }
  return 1;
}

int32_t GetField(int32_t sub, OperandReader& rd) {
  const int32_t reg = rd.Int(-1), group = rd.Int(0), number = rd.Int(-1);
  const int32_t i = FindRecord(group, number, false);
  if (i < 0) return 0;
  SlgRecord& r = Slg.records[i];
  // Register 0 is let through here, unlike in Wr; only a negative target drops the write.
  auto put = [reg](int n, int64_t v) {
    if (reg >= 0) RegSetInt(Wrap(static_cast<int64_t>(reg) + n), Wrap(v));
  };
  if (sub == 0x20 || sub == 0x21 || sub == 0x22 || sub == 0xa2) {
    RegSetString(reg, TextField(r, sub));
  } else if (sub == 0x23) {
    put(0, r.group);
    put(1, r.number);
    for (int n = 0; n < 7; ++n) put(2 + n, r.c[n]);
  } else if (sub == 0x29) {
    for (int n = 0; n < 4; ++n) put(n, r.h[n]);
  } else if (sub == 0x27) {
    const int32_t days[2] = {r.first_day, r.end_day};
    for (int n = 0; n < 2; ++n) {
      put(3 * n, days[n] / 360);
      put(3 * n + 1, (days[n] / 30) % 12);
      put(3 * n + 2, days[n] % 30);
    }
  } else if (int32_t* words = EightWords(r, sub)) {
    for (int n = 0; n < 8; ++n) put(n, words[n]);
  }
  return 1;
}

// Adds up the costs of the six planned records at G7 with one entry swapped for a candidate. The
// swap is made in a local copy, so a script can try a choice without changing the plan. A slot
// outside 0 to 5 prices the plan as it stands.
int32_t PlanTotal(int32_t k, int32_t slot, int32_t group, int32_t number) {
  const int32_t candidate = group >= 1 ? FindRecord(group, number, false) : number;
  int32_t entries[6];
  for (int j = 0; j < 6; ++j) entries[j] = RdAt(G(7), j);
  if (slot >= 0 && slot < 6) entries[slot] = candidate;
  auto term = [](int32_t i) -> int64_t {
    // Only negative l[7] values are costs; gains and entries that name no record add 0.
    if (!IsRecord(i) || Slg.records[i].l[7] >= 0) return 0;
    return static_cast<int64_t>(Slg.records[i].l[7]) * 10;
  };
  if (k < 0) {
    int64_t sum = 0;
    for (int32_t e : entries) sum += term(e);
    return Wrap(sum);
  }
  return k < 6 ? Wrap(term(entries[k])) : 0;
}

void SLGPrmCtrlHandler(OperandCursor c) {
  OperandReader rd{c};
  const int32_t sub = rd.Int(-1);
  int32_t result = -1;
  switch (sub) {
    case 0:
      // Only the count is reset, so set-up tables and old record contents survive.
      Slg.count = 0;
      result = 1;
      break;
    case 1:
    case 2: {
      int32_t* table = sub == 1 ? Slg.setup.general : Slg.setup.world;
      // Entries default to -1, meaning no register. A new G0 takes effect at once: this call's own
      // result already goes there.
      for (int n = 0; n < 8; ++n) table[n] = rd.Int(-1);
      result = 1;
      break;
    }
    case 3: {
      const int32_t k = rd.Int(-1);
      int32_t row[8];
      for (int32_t& v : row) v = rd.Int(-1);
      result = 0;
      if (k >= 0 && k <= 7) {
        std::memcpy(Slg.setup.slots[k], row, sizeof(row));
        result = 1;
      }
      break;
    }
    case 0x10: case 0x11: case 0x12: case 0x92: case 0x13: case 0x14: case 0x15: case 0x16: case 0x17:
    case 0x18: case 0x19: case 0x1a: case 0x1b: case 0x1c: case 0x1d: case 0x1e: case 0x1f:
      result = SetField(sub, rd);
      break;
    case 0x20: case 0x21: case 0x22: case 0xa2: case 0x23: case 0x24: case 0x25: case 0x26: case 0x27:
    case 0x28: case 0x29: case 0x2a: case 0x2b: case 0x2c: case 0x2d: case 0x2e: case 0x2f:
      result = GetField(sub, rd);
      break;
    case 0x30:
    case 0x31: {
      const int32_t k = rd.Int(-1);
      int32_t i = -1;
      if (sub == 0x30) {
        i = rd.Int(-1);
      } else {
        const int32_t group = rd.Int(0), number = rd.Int(-1);
        i = group >= 1 ? FindRecord(group, number, false) : -1;
      }
      const int32_t actor = rd.Int(0);
      int32_t type = rd.Int(0);
      const int32_t roll = rd.Int(0);
      if (sub == 0x31 && i < 0) {
        // An unknown key gets its own code and leaves the slot untouched.
        result = static_cast<int32_t>(0x82000000u);
        break;
      }
      const uint32_t bits = SlgAvailability(i, actor, &type);
      SlgApplyRecord(k, i, type, bits, roll);
      result = static_cast<int32_t>(bits);
      break;
    }
    case 0x32: {
      const int32_t i = rd.Int(-1);
      result = IsRecord(i) && BitOf(G(2), i) ? 1 : 0;
      break;
    }
    case 0x33: {
      const int32_t group = rd.Int(0), number = rd.Int(-1);
      const int32_t i = group >= 1 ? FindRecord(group, number, false) : -1;
      result = i >= 0 && BitOf(G(2), i) ? 1 : 0;
      break;
    }
    case 0x40: {
      const int32_t k = rd.Int(-1), actor = rd.Int(0), type = rd.Int(0);
      const uint32_t mask = static_cast<uint32_t>(rd.Int(0));
      const int32_t roll = rd.Int(0);
      const int32_t n = RdAt(G(5), 0);
      result = 0;
      int32_t seen = 0;
      for (int32_t i = 0; i < Slg.count; ++i) {
        int32_t t = type;
        const uint32_t bits = SlgAvailability(i, actor, &t);
        if (bits & mask) continue;
        // G5 holds a zero-based position among the records that pass the mask, not a record index.
        if (seen++ != n) continue;
        // A blocked record ends the search with result 0; no other record takes its place.
        if (!BitOf(G(3), i)) {
          SlgApplyRecord(k, i, t, bits, roll);
          result = 1;
        }
        break;
      }
      break;
    }
    case 0x41: {
      const int32_t first = rd.Int(-1), max = rd.Int(0), actor = rd.Int(0), type = rd.Int(0);
      const uint32_t mask = static_cast<uint32_t>(rd.Int(0));
      int32_t found = 0;
      for (int32_t i = 0; i < Slg.count; ++i) {
        int32_t t = type;
        if (SlgAvailability(i, actor, &t) & mask) continue;
        // Matches beyond max are still counted, so the result can be larger than the list written.
        if (found < max && first >= 0) RegSetInt(Wrap(static_cast<int64_t>(first) + found), i);
        ++found;
      }
      // Only registers that exist are cleared: the count stops at the last.
      const int64_t end = std::min<int64_t>(max, int64_t{kRegisterCount} - first);
      for (int64_t j = found; j < end && first >= 0; ++j) RegSetInt(static_cast<int32_t>(first + j), -1);
      result = found;
      break;
    }
    case 0x42: {
      const int32_t k = rd.Int(-1), slot = rd.Int(-1), group = rd.Int(0), number = rd.Int(-1);
      result = PlanTotal(k, slot, group, number);
      break;
    }
    case 0x50: {
      const int32_t k = rd.Int(-1);
      const uint32_t flags = static_cast<uint32_t>(rd.Int(0));
      ApplyEffects(k, flags);
      break;
    }
    default: return;
  }
  // Sub-command 0x50 arrives here with -1, while unknown sub-commands return earlier and leave G0
  // alone.
  if (G(0) >= 1) Wr(G(0), result);
}

}  // namespace

void RegisterSlgHandlers() { SetKeywordHandlerByName("SLGPrmCtrl", SLGPrmCtrlHandler); }

}  // namespace kv
