// Sound and movies: the 32 sound channels over the platform mixer, wave
// files, Ogg streams, sound effects, background music, master volumes,
// voices and system voices. Movies are not built yet: they never play.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/mixer.h"

namespace kv {

constexpr int kSoundChannelCount = 32;
constexpr uint32_t kChannelPlaying = 0x1000000;  // SoundChannel::state bit 24

// ---- debug output ------------------------------------------------------------
// The channel layer's failure texts ("DSL... error\n"). Discarded unless a
// sink is installed (tests, tools).
using SoundDebugSink = void (*)(const char* text);
void SetSoundDebugSink(SoundDebugSink sink);
void SoundDebugOutput(const char* text);

// ---- sample history ------------------------------------------------------------
// A copy of the PCM written into a streaming channel (for the spectrum),
// with the spectrum's working arrays.
struct SampleHistory {
  uint32_t format_code;  // bits x 256 + channels
  uint32_t mode_word;
  uint32_t ring_size;
  uint8_t* ring;
  uint32_t wrap_total;
  uint32_t write_pos;
  float work[2][32768];
  float peak_history[2][256][4];
  struct Band {
    float peak;
    float level;
  } bands[2][256];
  uint32_t age[2][256];
};

// ---- the channel layer ----------------------------------------------------------
struct SoundChannel {
  char path[260];
  platform::Voice buffer;  // 0: none
  uint8_t* file_image;     // the file being loaded; freed once its PCM is in the buffer
  uint32_t data_size;
  uint32_t state;  // kChannelPlaying
  uint32_t data_offset;
  platform::WaveFormat format;
  int32_t length_frames;      // above 0: the logical position wraps modulo it
  int32_t stream_loop_start;  // folding of a stream's logical position (-1 none)
  int32_t stream_loop_end;
  int32_t loop_start;  // the loop jump of the buffer
  int32_t loop_end;    // above 0: DSLplay sets the loop region
  SampleHistory* history;
};
extern SoundChannel SoundChannels[kSoundChannelCount];
extern int32_t SpectrumCaptureSwitch[kSoundChannelCount];
extern float SpectrumWindow[32768];
extern int32_t SpectrumBandTable[257];
extern int32_t SpectrumTablesStale;  // the sine transform rebuilds its tables when set

// Opens the device for the main window; 0 for a null window, a format flag
// outside the table (it fails as a format would) or a mixer failure. The
// output is always 44100 Hz 16-bit stereo.
int DSLcreate(void* window, int32_t format_flag);
void DSLrelease();
int DSLloadTable(int32_t ch, const char* path);
// Not `silent`: the caller writes every byte before the channel plays.
int DSLcreateStreamBuffer(int32_t ch, bool silent = true);
int DSLplay(int32_t ch, uint32_t flags);  // bit 0: loop the whole buffer
int DSLstop(int32_t ch);
int DSLgetStatus(int32_t ch, uint32_t* status);
int DSLsetVolume(int32_t ch, int32_t volume);  // 0-100
int DSLgetVolume(int32_t ch, int32_t* volume);
int DSLsetPan(int32_t ch, int32_t pan);  // -100..100
int32_t DSLgetPosition(int32_t ch);        // play cursor in frames, -1 when not playing
int32_t DSLgetLogicalPosition(int32_t ch);  // -1 without a buffer
// A stream run's first play: loop region taken down, logical position 0,
// the record's length and fold points handed over.
int DSLprepareStreamPlay(int32_t ch);
// Hands the record's length and fold points to the mixer (after a stream
// changed them while playing).
int DSLsyncPositionRule(int32_t ch);
uint32_t DSLwriteStream(int32_t ch, uint32_t offset, const void* data, uint32_t size);
uint32_t DSLreadBuffer(int32_t ch, uint32_t offset, void* dest, uint32_t size);
// A stopped channel's buffer for writing in place (DSLwriteStream without
// the copy), nullptr without one; each block written so goes through
// AppendSampleHistory as DSLwriteStream would.
uint8_t* DSLstreamBytes(int32_t ch);
void DSLstopAllLoops();
void DSLreleaseAll();
int DSLisInitialised();

// The parsed parts of a RIFF WAVE image.
struct WaveImageInfo {
  uint32_t data_offset;
  uint32_t data_size;
  platform::WaveFormat format;
};
// 1 when the image is RIFF WAVE with a fmt chunk of 16 bytes or more and a
// data chunk after it; every read stays inside the image.
int ParseWaveImage(const uint8_t* image, size_t size, WaveImageInfo* out);
int DSLparseWave(int32_t ch);
int AppendSampleHistory(int32_t ch, uint32_t offset, const void* data, uint32_t size);
// Copies `size` bytes of the channel's ring from byte `offset` on,
// wrapping at the ring's end as often as needed; zeros without a record.
// Locked against the writer (a decode thread).
void CopySampleHistory(int32_t ch, uint32_t offset, uint8_t* dest, uint32_t size);
int BytesEqual(const void* a, const void* b, size_t n);

// ---- the spectrum ------------------------------------------------------------------
// The sine transform in place on n floats (a power of two, 2 or more):
// sign -1 forward (S[k] = sum a[j] sin(pi (j + 1/2) k / n), k = 1..n, S[n]
// stored at index 0), +1 inverse; forward then inverse scales by n / 2.
int SineTransform(int n, int sign, float* data);
// Frees the transform's plans (the device's release; the next use makes them again).
void ReleaseSpectrumPlans();
// The ring byte where the analysis window starts: 16384 frames before the
// play position, modulo the ring; -1 for a format it cannot read.
int64_t SpectrumWindowStart(uint32_t format_code, int32_t position, uint32_t ring_size);
// One analysis of the channel's recent samples into its band records;
// 0 without a record or for a format or mode word it cannot read.
int AnalyseSpectrum(int32_t ch, float gain);
// SndDCTCtrl 0x201: the band level as 0..65535.
int32_t SpectrumBandLevel(int32_t ch, int32_t first_channel, int32_t channel_count, int32_t first_band,
                          int32_t band_count, int32_t n);
// The operands both figures begin with.
struct SpectrumFigureHead {
  int32_t channel, first_channel, channel_count, object, bars, x_origin, y_origin, x_length, y_length, x_step,
      y_step;
};
struct SpectrumBarArgs {
  SpectrumFigureHead head;
  uint32_t base_low, base_high, tip_low, tip_high;
  int32_t mode, first_record;
};
struct SpectrumMarkerArgs {
  SpectrumFigureHead head;
  int32_t mode, hold, fall_num, fall_den, fall2_num, fall2_den, first_record;
  uint32_t colour;
};
// 0x301 and 0x302: the bar and marker points in the object's table slot.
int SpectrumBars(const SpectrumBarArgs& args);
int SpectrumMarkers(const SpectrumMarkerArgs& args);
void RegisterSpectrumHandler();

// ---- streams ------------------------------------------------------------------------
void InitStreamSystem();
void ShutdownStreamSystem();
void RefreshStreamHost();
int StreamFileExists(const char* path);
int OpenStreamChannel(int32_t ch, const char* path);
int CloseStreamChannel(int32_t ch);
int DecodeStreamToChannel(int32_t ch);
int PlayStreamChannel(int32_t ch, const char* path, int32_t loop_start, int32_t loop_end, int32_t left,
                      int32_t right);
int StopStreamChannel(int32_t ch);
int SetStreamLoop(int32_t ch, int32_t start, int32_t end);
int SetStreamVolume(int32_t ch, int32_t left, int32_t right);
int32_t GetStreamPosition(int32_t ch);
// 1 while the channel's stream sink is open (its buffer is being streamed).
int StreamSinkOpenOn(int32_t ch);
// Headless: waits until every decode thread has refilled every free
// segment, before the frame reads what streams write.
void SettleStreams();

// ---- background music --------------------------------------------------------------
// The playing music's link to the file records: key, kind, channel, loop
// start, loop end, left, right; all zero without a link.
struct BgmFileLinkRecord {
  int32_t key, kind, channel, loop_start, loop_end, left, right;
};
extern BgmFileLinkRecord BgmFileLink;
int32_t LoadBgmFile(const char* name, int32_t ch);
int32_t PlayBgmFile(const char* name, int32_t ch, int32_t loop_start, int32_t loop_end, int32_t left,
                    int32_t right);
int32_t PlayBgmFileScaled(const char* name, int32_t ch, int32_t loop_start, int32_t loop_end, int32_t left,
                          int32_t right, int32_t scale_left, int32_t scale_right);
int32_t PlayLoadedBgm(const char* name, int32_t ch, int32_t loop_start, int32_t loop_end, int32_t left,
                      int32_t right);
int32_t PlayLoadedBgmScaled(const char* name, int32_t ch, int32_t loop_start, int32_t loop_end, int32_t left,
                            int32_t right, int32_t scale_left, int32_t scale_right);
int32_t MarkBgmPlaying(const char* name, int32_t ch, int32_t loop_start, int32_t loop_end, int32_t left,
                       int32_t right);
int32_t ClearBgmMark(int32_t ch);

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


// ---- the channel front end ----------------------------------------------------------------
enum SoundFileKind : int32_t { kSoundNone = 0, kSoundDa = 1, kSoundMid = 2, kSoundWav = 3, kSoundOgg = 4 };
enum SoundGroupIndex : int32_t { kGroupVoice = 0, kGroupSe = 1, kGroupMusic = 2 };
constexpr int32_t kSystemVoiceChannel = 7;

struct ChannelCall {
  int32_t channel, loop_start, loop_end, left, right;
};
struct VolumePair {
  int32_t left, right;
};
extern int32_t FormatPreference[3];     // voice, sound effects, music
extern VolumePair MasterVolumePairs[3];  // voice, sound effects, music
extern int32_t ChannelSoundKind[kSoundChannelCount];
extern char ChannelSoundName[kSoundChannelCount][260];
extern ChannelCall ChannelCallRecord[kSoundChannelCount][5];

// Replaces the extension after the last '.' of a 260-byte path (a '.' is
// appended when there is none).
void SetPathExtension(char* path, const char* ext);
// 4 "ogg", 3 "WAV", 2 "MID", 1 "DA" (any case), else 0.
int32_t SoundKindOfExtension(const char* path);
// A loaded buffer's play fields: its length from the buffer, no stream
// folding, the given loop points.
void SetBufferLoopFields(int32_t ch, int32_t loop_start, int32_t loop_end);
// Volume max(L, R), pan R - L, then play (looping when loop_start >= 0).
int StartChannelBuffer(int32_t ch, int32_t left, int32_t right, int32_t loop_start);
// 1 when the file-name part (after the last ':' or '\') begins with "SE".
int IsSoundEffectName(const char* name);
// The path found (260 bytes) and its kind, 0 when nothing was found.
int32_t FindSoundFile(const char* name, int32_t preference, char* path_out);
int32_t PlayPcmFile(const char* name, int32_t ch, int32_t loop_start, int32_t loop_end, int32_t left,
                    int32_t right);
int32_t PlayPcmFileScaled(const char* name, int32_t ch, int32_t loop_start, int32_t loop_end, int32_t left,
                          int32_t right, int32_t scale_left, int32_t scale_right);
int LoadPcmFile(const char* name, int32_t ch);
int32_t PlayLoadedPcm(const char* name, int32_t ch, int32_t loop_start, int32_t loop_end, int32_t left,
                      int32_t right);
int32_t PlayLoadedPcmScaled(const char* name, int32_t ch, int32_t loop_start, int32_t loop_end, int32_t left,
                            int32_t right, int32_t scale_left, int32_t scale_right);
int32_t StopPcmChannel(int32_t ch);
int SetPcmVolume(int32_t ch, int32_t left, int32_t right, int32_t mode);
// PcmStop: ch >= 0 one channel, -1 all, -2 - k all but k.
void PcmStopChannels(int32_t ch);
void ApplySoundFormats(int32_t mode, int32_t voice, int32_t se, int32_t music);

// ---- master volumes and the level meter -----------------------------------------------------
extern const int32_t AttenuationTable[101];
extern const int32_t GainTable[101];
// The master percentage of a settings volume step 0-100.
int32_t MasterPercentOfStep(int32_t step);
// a x b / 100 in 64 bits, held to the int32 range: a recorded volume
// scaled by a percentage (volumes come from scripts and saves unchecked).
int32_t ScaleVolume(int32_t a, int32_t b);
// A side's volume as the channel takes it: master x volume / 100, then
// x scale / 100 when scaled, held to 0-100 (the attenuation table's steps).
int32_t SideVolume(int32_t master, int32_t volume, bool scaled, int32_t scale);
int SetSeMasterVolume(int32_t left, int32_t right);
int SetVoiceMasterVolume(int32_t left, int32_t right);
int SetBgmMasterVolume(int32_t left, int32_t right);
// The MGetVol level of a channel's playing window, 0 when nothing plays.
int32_t MeasureChannelLevel(int32_t ch, int32_t which, int32_t from, int32_t to);

// ---- voices and system voices ----------------------------------------------------------------
struct VoiceChrRecord {
  int32_t voice_flag;
  int32_t voice_value;
  int32_t face_word;
  int32_t colour[4];
  char names[8][32];
};
struct SystemVoiceEntry {
  uint32_t id;
  uint32_t variant;
  int32_t last_pick;
  int32_t weight;
  uint32_t flags;
  char name[260];
};
static_assert(sizeof(SystemVoiceEntry) == 280);
extern int32_t VoiceChannels[4];
extern int32_t VoiceSlotObjects[4];
extern uint32_t VoiceWaitBits;
extern VoiceChrRecord VoiceChrRecords[128];
extern SystemVoiceEntry SystemVoiceTable[256][16];

void ClearSystemVoices();
void DefineSystemVoice(int32_t id, int32_t variant, int32_t weight, uint32_t flags, const char* name);
int32_t PlaySystemVoice(int32_t channel, int32_t id, int32_t pick);
int SystemVoicePlaying(int32_t channel);
int VoiceStillPlaying(int32_t slot);

// Keyword handlers of the sound subsystem.
void RegisterSoundHandlers();
// Back to the start state: device released, every table at its start values.
void ResetSoundState();

}  // namespace kv
