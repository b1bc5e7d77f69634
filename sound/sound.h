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

// ---- master volumes --------------------------------------------------------
// A volume step 0-100 in hundredths of a decibel: entry 0 is -10000, entry
// i is 1000 x log2(i / 100) rounded.
constexpr int kAttenuationSteps = 101;
extern const int32_t AttenuationTable[kAttenuationSteps];
// {left, right} percentages of voices, sound effects and music (100 at
// start). Held here until the mixer lands: the setters store the pair
// (nothing plays to re-apply it to) and answer 1.
enum : int { kMasterVoice = 0, kMasterSe = 1, kMasterBgm = 2 };
extern int32_t MasterVolumePairs[3][2];
int SetVoiceMasterVolume(int32_t left, int32_t right);
int SetSeMasterVolume(int32_t left, int32_t right);
int SetBgmMasterVolume(int32_t left, int32_t right);
void ResetMasterVolumes();

int LoadPcmFile(const char* name, int32_t channel);
void PlaySystemVoice(int32_t channel, int32_t id, int32_t pick);
int SystemVoicePlaying(int32_t channel);

}  // namespace kv
