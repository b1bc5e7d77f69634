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

// The channel front end (not built yet: nothing plays, result 0). Names
// are searched by the format preference of the sound files.
int PlayPcmFile(const char* name, int32_t channel, int32_t loop_start, int32_t loop_end,
                int32_t left, int32_t right);
void StopPcmChannel(int32_t channel);
// A sound loaded before (LoadPcmFile) played on its channel: nothing plays
// until the front end lands (0).
int32_t PlayLoadedPcm(const char* name, int32_t ch, int32_t loop_start, int32_t loop_end,
                      int32_t left, int32_t right);

// The channel layer's status word: no channel plays until it lands (0,
// status 0).
constexpr uint32_t kChannelPlaying = 0x1000000;
int DSLgetStatus(int32_t ch, uint32_t* status);

// The four voice slots: their channels and the objects whose scripts
// animate the speaker (0 until the voice commands land).
extern int32_t VoiceChannels[4];
extern int32_t VoiceSlotObjects[4];

// Per-character voice and caption record (written by VoiceChrSet, not
// built yet: all zero, so names are empty and the colours 0).
constexpr int kVoiceCharacters = 128;
struct VoiceChrRecordEntry {
  int32_t VoiceFlag;    // GlobalFlags index of the character's voice switch
  int32_t VoiceValue;   // GlobalValues index of its voice volume
  int32_t FaceWord;     // bit 7 caption on, bits 0-3 caption pattern
  int32_t Colour[4];    // colours 0 and 1, then 2 and 3 (-1 none)
  char Names[8][32];    // name 2j and its reading 2j + 1, cp932
};
extern VoiceChrRecordEntry VoiceChrRecord[kVoiceCharacters];
// Bit 0: unread pages wait for their voice; bit 1: read pages (0 until
// the voice commands land).
extern uint32_t VoiceWaitBits;
void PlaySystemVoice(int32_t channel, int32_t id, int32_t pick);
int SystemVoicePlaying(int32_t channel);

}  // namespace kv
