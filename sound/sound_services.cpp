#include "sound/sound.h"

namespace kv {

int DSLcreate(void*, int32_t) { return 0; }
void DSLrelease() {}
void InitStreamSystem() {}
void ShutdownStreamSystem() {}
void RefreshStreamHost() {}

int AlwaysTrue() { return 1; }

int LoadPcmFile(const char*, int32_t) { return 0; }
void PlaySystemVoice(int32_t, int32_t, int32_t) {}
int SystemVoicePlaying(int32_t) { return 0; }

}  // namespace kv
