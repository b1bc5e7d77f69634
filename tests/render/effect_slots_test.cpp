/*
 * Checks the pool of effect parameter slots, in which an object id acquires a numbered slot,
 * changes its parameters through numbered operations and gives it up by release or pruning. Slots
 * count from 1, and 0 stands for no slot. The pool outlives a single test, so the fixture resets
 * it first; the exact slot numbers expected below depend on that empty start.
 */
#include <gtest/gtest.h>

#include <climits>

#include "render/render.h"

namespace kv {
namespace {

class EffectSlots : public ::testing::Test {
 protected:
  void SetUp() override { ResetEffectParamSlots(); }
};

TEST_F(EffectSlots, AcquireReleaseAndReuse) {
  int32_t a = AcquireEffectParamSlot(5);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(AcquireEffectParamSlot(5), a);
  ApplyEffectParamOp(a, 3, 42, 0);
  // Object 0 holds its slot like any other object.
  int32_t zero = AcquireEffectParamSlot(0);
  EXPECT_EQ(zero, 2);
  EXPECT_TRUE(EffectParamSlotTaken(zero));
  EXPECT_EQ(AcquireEffectParamSlot(0), zero);
  EXPECT_EQ(AcquireEffectParamSlot(7), 3);
  EXPECT_EQ(ReleaseEffectParamSlot(a), 0);
  EXPECT_FALSE(EffectParamSlotTaken(a));
  // The next caller gets the lowest free slot with the old parameters.
  EXPECT_EQ(AcquireEffectParamSlot(9), a);
  EXPECT_EQ(EffectParamSlotAt(a)->owner, 9u);
  // Operation 255 ignores its value and returns what is stored, so it serves as a read here.
  EXPECT_EQ(ApplyEffectParamOp(a, 3, 0, 255), 42);
  // An owner word written directly (a restored snapshot) holds the slot too.
  EffectParamSlotAt(4)->owner = 33;
  EXPECT_TRUE(EffectParamSlotTaken(4));
  EXPECT_EQ(AcquireEffectParamSlot(33), 4);
  // Slots 1 to 4 are now held by objects 9, 0, 7 and 33.
  EXPECT_EQ(AcquireEffectParamSlot(34), 5);
}

TEST_F(EffectSlots, FullPoolAndSlotZero) {
  for (int id = 0; id < kEffectParamSlotCount; ++id)
    ASSERT_EQ(AcquireEffectParamSlot(id), id + 1);
  EXPECT_EQ(AcquireEffectParamSlot(5000), 0);
  // A full pool turns away only new ids: object 1500 still finds the slot it holds.
  EXPECT_EQ(AcquireEffectParamSlot(1500), 1501);
  EXPECT_EQ(ApplyEffectParamOp(0, 0, 5, 0), 0);
  EXPECT_EQ(ReleaseEffectParamSlot(0), 0);
  EXPECT_EQ(ReleaseEffectParamSlot(1502), 0);
  EffectParamSlot* none = EffectParamSlotAt(0);
  for (int k = 0; k < kEffectParamCount; ++k) EXPECT_EQ(none->p[k], 0);
  // Numbers outside the pool share slot 0's record, which stays zero even after the write above.
  EXPECT_EQ(EffectParamSlotAt(-3), none);
  EXPECT_EQ(EffectParamSlotAt(99999), none);
}

TEST_F(EffectSlots, SharedOperations) {
  // Arithmetic wraps at 32 bits: 0x10000 * 0x10000 gives 0. Division truncates toward zero, so -15
  // / 4 is -3, and a zero divisor keeps the old value. INT_MIN / -1 must give INT_MIN, since plain
  // C++ division overflows there. Unknown operations change nothing.
  struct Case {
    int32_t start, op, value, want;
  } cases[] = {
      {15, 0, 7, 7},          {15, 1, 0x30, 0x3f},       {15, 2, 6, 9},
      {15, 3, 6, 6},          {15, 4, 5, 10},            {INT_MAX, 16, 1, INT_MIN},
      {15, 17, 20, -5},       {15, 18, 3, 45},           {15, 34, -2, -30},
      {0x10000, 18, 0x10000, 0}, {15, 19, 4, 3},         {15, 19, -4, -3},
      {-15, 35, 4, -3},       {15, 20, 4, 3},            {-15, 20, 4, -3},
      {15, 20, -4, 3},        {15, 19, 0, 15},           {15, 35, 0, 15},
      {15, 20, 0, 15},        {INT_MIN, 19, -1, INT_MIN}, {INT_MIN, 35, -1, INT_MIN},
      {INT_MIN, 20, -1, 0},   {15, 255, 99, 15},         {15, 5, 1, 15},
      {15, -1, 1, 15},
  };
  int32_t slot = AcquireEffectParamSlot(1);
  for (const Case& c : cases) {
    // Operation 0 stores the start value, so no case depends on the one before.
    ApplyEffectParamOp(slot, 4, c.start, 0);
    EXPECT_EQ(ApplyEffectParamOp(slot, 4, c.value, c.op), c.want)
        << c.start << " op " << c.op << " " << c.value;
    EXPECT_EQ(EffectParamSlotAt(slot)->p[4], c.want);
  }
}

TEST_F(EffectSlots, ParameterIndexOutsideTheRecordChangesNothing) {
  int32_t a = AcquireEffectParamSlot(1);
  int32_t b = AcquireEffectParamSlot(2);
  // Index 18 is the last valid one, so 19 tests the exact boundary.
  for (int32_t k : {-1, 19, 20, INT_MAX, INT_MIN}) {
    EXPECT_EQ(ApplyEffectParamOp(a, k, 77, 0), 0) << k;
  }
  for (int k = 0; k < kEffectParamCount; ++k) {
    EXPECT_EQ(EffectParamSlotAt(a)->p[k], 0);
    EXPECT_EQ(EffectParamSlotAt(b)->p[k], 0);
  }
  EXPECT_EQ(EffectParamSlotAt(a)->owner, 1u);
  EXPECT_EQ(EffectParamSlotAt(b)->owner, 2u);
  EXPECT_EQ(ApplyEffectParamOp(a, 18, 5, 0), 5);
  EXPECT_EQ(ApplyEffectParamOp(a, 0, 6, 0), 6);
}

TEST_F(EffectSlots, PruneFreesSlotsOfMissingObjects) {
  for (int id = 0; id < 6; ++id) AcquireEffectParamSlot(id);
  // The predicate returns true for ids that still exist: 0, 2 and 4 keep slots 1, 3 and 5.
  PruneEffectParamSlotsWith([](int32_t id) { return id % 2 == 0; });
  for (int id = 0; id < 6; ++id)
    EXPECT_EQ(EffectParamSlotTaken(id + 1), id % 2 == 0) << "object " << id;
  EXPECT_EQ(AcquireEffectParamSlot(40), 2);
}

}  // namespace
}  // namespace kv
