// Sound and movies: sound channels, Ogg streams, system voices
// and movie players. Not built yet: every operation answers its neutral
// value (no sound device, nothing playing), so the engine runs silently.
#pragma once
#include <cstdint>

namespace kv {

// Creates the sound device; 0 when there is no sound (the engine runs
// silently).
int DSLcreate(void* window, int32_t format);
void DSLrelease();
void InitStreamSystem();
void ShutdownStreamSystem();
void RefreshStreamHost();

void InitMoviePlayers();
void CloseAllMovies();
void CloseMoviePlayer(int32_t player);  // -1 closes all
extern int32_t MovieClosing;            // set while CloseMoviePlayer runs
int AnyMoviePlaying();
void SuspendMovies();
void ResumeMovies();
int PollMovies();  // 1 when a player runs (the turn redraws the page)
int AlwaysTrue();
// The movie player rendering into `surface`, -1 for none.
int MoviePlayerOfSurface(int32_t surface);

int LoadPcmFile(const char* name, int32_t channel);
void PlaySystemVoice(int32_t channel, int32_t id, int32_t pick);
int SystemVoicePlaying(int32_t channel);

// ---- used by the engine snapshot (progress/) -----------------------------
// The playing music's link to the file records: key, kind, channel, loop
// start, loop end, left, right; all zero without a link. Storage until
// the music player lands.
struct BgmFileLinkRecord {
  int32_t key, kind, channel, loop_start, loop_end, left, right;
};
extern BgmFileLinkRecord BgmFileLink;
// 1 while a voice of the channel (-1: any) still plays; nothing plays yet (0).
int VoiceStillPlaying(int32_t channel);
// What a restore asks of the music and sound effects; nothing plays yet,
// so these do nothing.
void StopBgm(int32_t fade);
void PlayBgmFileScaled(const char* name, int32_t channel, int32_t loop_start, int32_t loop_end,
                       int32_t left, int32_t right, int32_t scale_a, int32_t scale_b);
void PlayPcmFileScaled(const char* name, const int32_t* settings5, int32_t scale_a, int32_t scale_b);

}  // namespace kv
