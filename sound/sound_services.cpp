#include "sound/sound.h"

namespace kv {

int32_t MovieClosing = 0;
BgmFileLinkRecord BgmFileLink = {};

int VoiceStillPlaying(int32_t) { return 0; }
void StopBgm(int32_t) {}
void PlayBgmFileScaled(const char*, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) {}
void PlayPcmFileScaled(const char*, const int32_t*, int32_t, int32_t) {}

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
