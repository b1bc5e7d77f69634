// Ogg streams are not built yet: the stream channel operations answer as
// for a file that does not exist (nothing opens or plays).
#include "sound/sound.h"

namespace kv {

void InitStreamSystem() {}
void ShutdownStreamSystem() {}
void RefreshStreamHost() {}
int StreamFileExists(const char*) { return 0; }
int OpenStreamChannel(int32_t, const char*) { return 0; }
int CloseStreamChannel(int32_t) { return 0; }
int DecodeStreamToChannel(int32_t) { return 0; }
int PlayStreamChannel(int32_t, const char*, int32_t, int32_t, int32_t, int32_t) { return 0; }
int StopStreamChannel(int32_t) { return 0; }
int SetStreamVolume(int32_t, int32_t, int32_t) { return 0; }
int32_t GetStreamPosition(int32_t) { return -1; }

int AlwaysTrue() { return 1; }

}  // namespace kv
