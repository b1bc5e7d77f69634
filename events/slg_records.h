// Simulation records of the planning screens (SLGPrmCtrl): up to 1024
// commands with conditions, a score and chance, ten rolls and effects on
// stats kept in script registers named by the set-up tables.
#pragma once
#include <cstdint>

namespace kv {

constexpr int kSlgRecordCount = 1024;

struct SlgRecord {
  int32_t group, number;
  char name[64];
  char text[256];
  char text2[1024];
  char text3[1024];
  int32_t c[7];              // enable, options, requirement, exclusion, actors, type code, partner
  int32_t d[8];              // script values; d2's low two bits steer the effects
  int32_t prereq_groups[8];  // ended by the first 0
  int32_t prereq_flags[8];
  int32_t g[8];              // score weights
  int32_t h[4];              // lowest score, chance from, highest score, chance to
  int32_t first_day;
  int32_t minimum[16];
  int32_t end_day;
  int32_t maximum[16];
  int32_t e[8];  // stat effects
  int32_t l[8];  // further effects
};
static_assert(sizeof(SlgRecord) == 687 * 4);

struct SlgSetupTables {
  int32_t general[8];  // G0-G7
  int32_t world[8];    // W0-W7
  int32_t slots[8][8];  // S[k][0..7]
};

struct SlgTables {
  SlgRecord records[kSlgRecordCount];
  int32_t count;
  SlgSetupTables setup;
};
extern SlgTables Slg;

// The availability bits of record i for actor a; *type is settled in place.
uint32_t SlgAvailability(int32_t i, int32_t actor, int32_t* type);
void SlgApplyRecord(int32_t k, int32_t i, int32_t type, uint32_t bits, int32_t roll);
void ResetSlgRecords();

// SLGPrmCtrl (keyword 422).
void RegisterSlgHandlers();

}  // namespace kv
