#include "sound/sound.h"

namespace kv {

int32_t MovieClosing = 0;
VoiceChrRecordEntry VoiceChrRecord[kVoiceCharacters];
uint32_t VoiceWaitBits = 0;
int32_t VoiceChannels[4] = {};
int32_t VoiceSlotObjects[4] = {};

int PlayPcmFile(const char*, int32_t, int32_t, int32_t, int32_t, int32_t) { return 0; }
void StopPcmChannel(int32_t) {}
int32_t PlayLoadedPcm(const char*, int32_t, int32_t, int32_t, int32_t, int32_t) { return 0; }
int DSLgetStatus(int32_t, uint32_t* status) {
  if (status) *status = 0;
  return 0;
}

int DSLcreate(void*, int32_t) { return 0; }
void DSLrelease() {}
void InitStreamSystem() {}
void ShutdownStreamSystem() {}
void RefreshStreamHost() {}

void InitMoviePlayers() {}
void CloseAllMovies() {}
void CloseMoviePlayer(int32_t) {
  MovieClosing = 1;
  MovieClosing = 0;
}
int AnyMoviePlaying() { return 0; }
void SuspendMovies() {}
void ResumeMovies() {}
int PollMovies() { return 0; }
int AlwaysTrue() { return 1; }
int MoviePlayerOfSurface(int32_t) { return -1; }

int LoadPcmFile(const char*, int32_t) { return 0; }
void PlaySystemVoice(int32_t, int32_t, int32_t) {}
int SystemVoicePlaying(int32_t) { return 0; }

}  // namespace kv
