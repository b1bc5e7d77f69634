// The volume table and the master pairs, as plain data until the mixer
// owns them.
#include "sound/sound.h"

namespace kv {

// Keeps a table from volume step to attenuation and one left/right percentage pair for each of
// three sound groups; the setters write through one helper, and a reset puts each pair back to
// 100.
const int32_t AttenuationTable[kAttenuationSteps] = {
    -10000, -6644, -5644, -5059, -4644, -4322, -4059, -3837, -3644, -3474,
    -3322,  -3184, -3059, -2943, -2837, -2737, -2644, -2556, -2474, -2396,
    -2322,  -2252, -2184, -2120, -2059, -2000, -1943, -1889, -1837, -1786,
    -1737,  -1690, -1644, -1599, -1556, -1515, -1474, -1434, -1396, -1358,
    -1322,  -1286, -1252, -1218, -1184, -1152, -1120, -1089, -1059, -1029,
    -1000,  -971,  -943,  -916,  -889,  -862,  -837,  -811,  -786,  -761,
    -737,   -713,  -690,  -667,  -644,  -621,  -599,  -578,  -556,  -535,
    -515,   -494,  -474,  -454,  -434,  -415,  -396,  -377,  -358,  -340,
    -322,   -304,  -286,  -269,  -252,  -234,  -218,  -201,  -184,  -168,
    -152,   -136,  -120,  -105,  -89,   -74,   -59,   -44,   -29,   -14,
    0,
};

int32_t MasterVolumePairs[3][2] = {{100, 100}, {100, 100}, {100, 100}};

namespace {
// group is used as the row index as it stands, so it must be 0 to 2; the callers here pass fixed
// constants. left and right are stored unclamped, and the result is 1 whatever they hold.
int StorePair(int group, int32_t left, int32_t right) {
  MasterVolumePairs[group][0] = left;
  MasterVolumePairs[group][1] = right;
  return 1;
}
}  // namespace

int SetVoiceMasterVolume(int32_t left, int32_t right) { return StorePair(kMasterVoice, left, right); }
int SetSeMasterVolume(int32_t left, int32_t right) { return StorePair(kMasterSe, left, right); }
int SetBgmMasterVolume(int32_t left, int32_t right) { return StorePair(kMasterBgm, left, right); }

void ResetMasterVolumes() {
  // Brings the pairs back to the values they start the program with.
  for (auto& pair : MasterVolumePairs) pair[0] = pair[1] = 100;
}

}  // namespace kv
