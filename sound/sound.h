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

// ---- movie players ---------------------------------------------------------
// Eight players, each of up to four streams decoded over FFmpeg, shown as
// an overlay above the last presented page while the engine's own drawing
// is frozen (ForceNoDraw); their sound goes to the music or the effect
// master.
constexpr int kMoviePlayers = 8;
constexpr int kMovieStreams = 4;
void InitMoviePlayers();
void CloseAllMovies();
int CloseMoviePlayer(int32_t player);  // -1 closes all
extern int32_t MovieClosing;           // set while CloseMoviePlayer runs
int AnyMoviePlaying();
void SuspendMovies();
void ResumeMovies();
int PollMovies();  // 1 when a player runs (the turn redraws the page)
int AlwaysTrue();
int OpenMovie(int32_t player, const char* name, int32_t target, int32_t x, int32_t y, int32_t w, int32_t h,
              int32_t mode, int32_t loop, int32_t object_a, int32_t object_b);
int OpenMovieStream(int32_t player, const char* name, int32_t target, int32_t x, int32_t y, int32_t w,
                    int32_t h, int32_t mode, int32_t loop, float alpha);
int SetMovieRect(int32_t player, int32_t target, int32_t x, int32_t y, int32_t w, int32_t h, int32_t show);
int SetMovieLoop(int32_t player, int32_t loop);
int RunMovie(int32_t player, int32_t object_a, int32_t object_b);
int StopMovie(int32_t player);  // -1 stops all
int PauseMovie(int32_t player, int32_t pause);  // -1 applies to all
// The lowest open, playing player showing into `surface`, -1 for none.
int FindMovieByTarget(int32_t surface);
inline int MoviePlayerOfSurface(int32_t surface) { return FindMovieByTarget(surface); }
// The per-player lock a drawer of the player's target surface holds.
void LockMoviePlayer(int32_t player);
void UnlockMoviePlayer(int32_t player);
// The player's switches (0 for a player outside 0-7).
int32_t MoviePlaying(int32_t player);
int32_t MovieLooping(int32_t player);
int32_t MoviePaused(int32_t player);
int32_t MovieStreamCount(int32_t player);
// The shown rectangle and a stream's mixing rectangle (0..1 of it).
bool MovieRect(int32_t player, int32_t* x, int32_t* y, int32_t* w, int32_t* h);
bool MovieStreamRect(int32_t player, int32_t stream, float rect[4], float* alpha);
int32_t MovieSuspendDepth();
// The file kinds of the original player, kept for what they tell: a name
// holding ".asf", ".wma" or ".wmv" (any case) is an ASF file; an image's
// subtype by its exact lower-case extension: 1 MPEG-1 system ("mpg",
// "mpeg", "mpa", "mpe"), 2 AVI ("avi"), 0 none. The decoder probes the
// content whatever they say.
int IsAsfFile(const char* name);
int MovieImageSubtype(const char* path);
// MovieS into the keyword table.
void RegisterMovieHandlers();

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
