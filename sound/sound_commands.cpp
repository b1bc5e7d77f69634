// The sound keyword handlers. Each reads all of its operands, then does
// nothing while the message re-display runs.
#include <cstring>

#include "app/app.h"
#include "app/main_window.h"
#include "objects/object_commands.h"
#include "script/script.h"
#include "sound/bgm.h"
#include "sound/sound.h"

namespace kv {
namespace {

using Reader = OperandReader;

// Connects script keywords to the PCM, music, voice and stream calls. RegisterSoundHandlers
// installs the handlers by name; a handler then pulls its operands in a fixed order, integers with
// a fallback value, and hands them on, while results travel back through script registers. The
// four play handlers share ReadPlay for their common operand list. Where a handler needs a real
// channel it asks ValidChannel, which accepts 0 up to kSoundChannelCount - 1. ResetSoundState puts
// the tables shared by these handlers back to their starting values.
bool ValidChannel(int32_t ch) { return ch >= 0 && ch < kSoundChannelCount; }

// Movies and streams are shut down before the sound device is released, and started again only
// after the new one has been requested. Both are started even if DSLcreate fails; SoundAvailable
// records the outcome.
void SndInitHandler(OperandCursor) {
  if (RedisplayGuard()) return;
  CloseAllMovies();
  ShutdownStreamSystem();
  DSLrelease();
  SoundAvailable = DSLcreate(MainWindowHandle(), 2048) ? 1 : 0;
  InitStreamSystem();
  InitMoviePlayers();
}

// The same three register operands work in both directions: mode 0 writes the current preferences
// into them, while another mode reads the wanted formats out of them.
void ConfigHandler(OperandCursor c) {
  Reader r{c};
  const int32_t mode = r.Int(0);
  // This operand is read and dropped so that the three register numbers after it line up.
  r.Int(-1);
  const int32_t voice_reg = r.Int(-1), se_reg = r.Int(-1), music_reg = r.Int(-1);
  if (RedisplayGuard()) return;
  if (mode == 0) {
    RegSetInt(voice_reg, FormatPreference[kGroupVoice]);
    RegSetInt(se_reg, FormatPreference[kGroupSe]);
    RegSetInt(music_reg, FormatPreference[kGroupMusic]);
    return;
  }
  ApplySoundFormats(mode, RegGetInt(voice_reg), RegGetInt(se_reg), RegGetInt(music_reg));
}

// The fallbacks match those in ReadPlay. A scale of -1 means not given, while 0 counts as given.
struct PlayOperands {
  int32_t ch = 0;
  char name[260] = {};
  int32_t loop_start = -1, loop_end = -1, left = 100, right = 100, scale_left = -1, scale_right = -1;
  // Both sides are needed: scale_left 50 with scale_right -1 selects the unscaled call.
  bool Scaled() const { return scale_left >= 0 && scale_right >= 0; }
};

// The order of the reads is the operand layout shared by PcmPlay, PcmLPlay, MPlay and MLPlay, so a
// change here alters all four keywords.
PlayOperands ReadPlay(OperandCursor c) {
  PlayOperands p;
  Reader r{c};
  p.ch = r.Int(0);
  r.Str(p.name);
  p.loop_start = r.Int(-1);
  p.loop_end = r.Int(-1);
  p.left = r.Int(100);
  p.right = r.Int(100);
  p.scale_left = r.Int(-1);
  p.scale_right = r.Int(-1);
  NormalizePathSeparators(p.name);
  return p;
}

void PcmPlayHandler(OperandCursor c) {
  const PlayOperands p = ReadPlay(c);
  if (RedisplayGuard() || !ValidChannel(p.ch)) return;
  if (p.Scaled()) {
    PlayPcmFileScaled(p.name, p.ch, p.loop_start, p.loop_end, p.left, p.right, p.scale_left, p.scale_right);
  } else {
    PlayPcmFile(p.name, p.ch, p.loop_start, p.loop_end, p.left, p.right);
  }
}

// Takes the same operands as PcmPlayHandler but ends in the loaded-sound calls, which still
// receive the name.
void PcmLPlayHandler(OperandCursor c) {
  const PlayOperands p = ReadPlay(c);
  if (RedisplayGuard() || !ValidChannel(p.ch)) return;
  if (p.Scaled()) {
    PlayLoadedPcmScaled(p.name, p.ch, p.loop_start, p.loop_end, p.left, p.right, p.scale_left, p.scale_right);
  } else {
    PlayLoadedPcm(p.name, p.ch, p.loop_start, p.loop_end, p.left, p.right);
  }
}

void PcmLoadHandler(OperandCursor c) {
  Reader r{c};
  const int32_t ch = r.Int(0);
  char name[260];
  r.Str(name);
  NormalizePathSeparators(name);
  if (RedisplayGuard() || !ValidChannel(ch)) return;
  LoadPcmFile(name, ch);
}

void PcmStopHandler(OperandCursor c) {
  Reader r{c};
  const int32_t ch = r.Int(0);
  // Only the upper bound is checked, so a negative channel is passed on to PcmStopChannels.
  if (RedisplayGuard() || ch >= kSoundChannelCount) return;
  PcmStopChannels(ch);
}

void PcmVolHandler(OperandCursor c) {
  Reader r{c};
  const int32_t ch = r.Int(0), left = r.Int(100), right = r.Int(100), mode = r.Int(0);
  if (RedisplayGuard() || !ValidChannel(ch)) return;
  SetPcmVolume(ch, left, right, mode);
}

// WAV and Ogg positions come from different back ends, so the kind recorded for the channel picks
// the call. The register gets -1 when the channel holds no sound and keeps its old value for a
// kind not listed.
void PcmGetPosHandler(OperandCursor c) {
  Reader r{c};
  const int32_t ch = r.Int(0), reg = r.Int(-1);
  if (RedisplayGuard() || !ValidChannel(ch) || reg < 0) return;
  switch (ChannelSoundKind[ch]) {
    case kSoundWav: RegSetInt(reg, DSLgetPosition(ch)); break;
    case kSoundOgg: RegSetInt(reg, GetStreamPosition(ch)); break;
    case kSoundNone: RegSetInt(reg, -1); break;
    default: break;
  }
}

void MLoadHandler(OperandCursor c) {
  Reader r{c};
  const int32_t ch = r.Int(0);
  char name[260];
  r.Str(name);
  NormalizePathSeparators(name);
  // The loop operands follow the name and fall back to -2, unlike the -1 used by the play
  // keywords.
  const int32_t loop_start = r.Int(-2), loop_end = r.Int(-2);
  if (RedisplayGuard() || !ValidChannel(ch)) return;
  // The loop range is applied only when the load reports Ogg; for another result the two operands
  // have no effect.
  if (LoadBgmFile(name, ch) == kSoundOgg) SetStreamLoop(ch, loop_start, loop_end);
}

void MPlayHandler(OperandCursor c) {
  const PlayOperands p = ReadPlay(c);
  if (RedisplayGuard() || !ValidChannel(p.ch)) return;
  if (p.Scaled()) {
    PlayBgmFileScaled(p.name, p.ch, p.loop_start, p.loop_end, p.left, p.right, p.scale_left, p.scale_right);
  } else {
    PlayBgmFile(p.name, p.ch, p.loop_start, p.loop_end, p.left, p.right);
  }
}

void MLPlayHandler(OperandCursor c) {
  const PlayOperands p = ReadPlay(c);
  if (RedisplayGuard() || !ValidChannel(p.ch)) return;
  if (p.Scaled()) {
    PlayLoadedBgmScaled(p.name, p.ch, p.loop_start, p.loop_end, p.left, p.right, p.scale_left, p.scale_right);
  } else {
    PlayLoadedBgm(p.name, p.ch, p.loop_start, p.loop_end, p.left, p.right);
  }
}

// The channel goes to StopBgm unchecked, so that function decides what an out-of-range number
// means.
void MStopHandler(OperandCursor c) {
  Reader r{c};
  const int32_t ch = r.Int(0);
  if (RedisplayGuard()) return;
  StopBgm(ch);
}

void MVolHandler(OperandCursor c) {
  Reader r{c};
  const int32_t ch = r.Int(0), left = r.Int(100), right = r.Int(100), mode = r.Int(0);
  if (RedisplayGuard()) return;
  SetBgmVolume(ch, left, right, mode);
}

void MGetPosHandler(OperandCursor c) {
  Reader r{c};
  const int32_t ch = r.Int(0), reg = r.Int(-1);
  if (RedisplayGuard() || !ValidChannel(ch) || reg < 0) return;
  // The kind comes from the single BgmCall record rather than from a per-channel table, although
  // the position is still asked of the given channel.
  switch (BgmCall.kind) {
    case kSoundWav: RegSetInt(reg, DSLgetPosition(ch)); break;
    case kSoundOgg: RegSetInt(reg, GetStreamPosition(ch)); break;
    case kSoundNone: RegSetInt(reg, -1); break;
    default: break;
  }
}

// Hands the play operands to MarkBgmPlaying and makes no play call itself. IMStopHandler is the
// counterpart that clears the mark.
void IMPlayHandler(OperandCursor c) {
  Reader r{c};
  const int32_t ch = r.Int(0);
  char name[260];
  r.Str(name);
  NormalizePathSeparators(name);
  const int32_t loop_start = r.Int(-1), loop_end = r.Int(-1), left = r.Int(100), right = r.Int(100);
  if (RedisplayGuard()) return;
  MarkBgmPlaying(name, ch, loop_start, loop_end, left, right);
}

void IMStopHandler(OperandCursor c) {
  Reader r{c};
  const int32_t ch = r.Int(0);
  if (RedisplayGuard()) return;
  ClearBgmMark(ch);
}

void MGetVolHandler(OperandCursor c) {
  Reader r{c};
  const int32_t reg = r.Int(-1), ch = r.Int(0), which = r.Int(-1), from = r.Int(0), to = r.Int(0);
  if (RedisplayGuard() || reg < 0) return;
  // Zero is stored first, so a script that passes a bad channel reads 0 instead of a stale value.
  RegSetInt(reg, 0);
  if (!ValidChannel(ch)) return;
  RegSetInt(reg, MeasureChannelLevel(ch, which, from, to));
}

// Taking the setter as a template argument gives each master volume its own plain function, which
// can be registered like the other handlers. The setter's return value is dropped.
template <int (*Setter)(int32_t, int32_t)>
void MasterHandler(OperandCursor c) {
  Reader r{c};
  const int32_t left = r.Int(100), right = r.Int(100);
  if (RedisplayGuard()) return;
  Setter(left, right);
}

void VoiceInitHandler(OperandCursor c) {
  Reader r{c};
  // Two string operands come before the ids. Both are read into the same scratch buffer and
  // ignored, only to reach the numbers behind them.
  char unused[260];
  r.Str(unused);
  r.Str(unused);
  int32_t ids[4];
  for (int32_t& id : ids) id = r.Int(0);
  if (RedisplayGuard()) return;
  std::memcpy(VoiceSlotObjects, ids, sizeof ids);
}

// The record is built locally and stored whole, so a call replaces all fields of that character;
// colours left out become -1 instead of keeping their earlier values. Valid indexes are 0 to 127.
void VoiceChrSetHandler(OperandCursor c) {
  Reader r{c};
  VoiceChrRecord rec{};
  const int32_t chr = r.Int(0);
  rec.voice_flag = r.Int(0);
  rec.voice_value = r.Int(0);
  rec.face_word = r.Int(0);
  for (int32_t& colour : rec.colour) colour = r.Int(-1);
  for (auto& name : rec.names) r.Str(name);
  if (RedisplayGuard() || chr < 0 || chr > 127) return;
  VoiceChrRecords[chr] = rec;
}

void VoiceChrGetHandler(OperandCursor c) {
  Reader r{c};
  const int32_t reg = r.Int(-1), chr = r.Int(0), kind = r.Int(0);
  if (RedisplayGuard() || chr < 0 || chr > 127) return;
  const VoiceChrRecord& rec = VoiceChrRecords[chr];
  // Kinds 0 to 6 select one word: 0 to 2 are the flag, value and face word, and 3 to 6 the
  // colours, so kind 4 returns colour[1].
  if (kind >= 0 && kind <= 6) {
    if (reg < 0 || reg >= kRegisterCount) return;
    const int32_t words[7] = {rec.voice_flag, rec.voice_value, rec.face_word, rec.colour[0],
                              rec.colour[1],  rec.colour[2],   rec.colour[3]};
    RegSetInt(reg, words[kind]);
  } else if (kind >= 16 && kind <= 23) {
    // A name is copied as 32 raw bytes over eight consecutive registers, so the last usable start
    // is kRegisterCount - 8. Kind 18 copies names[2].
    if (reg < 0 || reg + 8 > kRegisterCount) return;
    std::memcpy(RegisterFileData() + reg, rec.names[kind - 16], 32);
  }
}

// The first operand decides which operands follow, so each branch reads its own list and makes its
// own redisplay check. Op 0 clears, 1 defines, 16 plays and 17 queries; other values do nothing.
void SysVoiceHandler(OperandCursor c) {
  Reader r{c};
  const int32_t op = r.Int(0);
  if (op == 1) {
    const int32_t id = r.Int(0), variant = r.Int(0), weight = r.Int(0), flags = r.Int(0);
    char name[260];
    r.Str(name);
    NormalizePathSeparators(name);
    if (RedisplayGuard()) return;
    DefineSystemVoice(id, variant, weight, static_cast<uint32_t>(flags), name);
  } else if (op == 16) {
    const int32_t ch = r.Int(kSystemVoiceChannel), id = r.Int(0), pick = r.Int(-1), reg = r.Int(-1);
    if (RedisplayGuard()) return;
    const int32_t played = PlaySystemVoice(ch, id, pick);
    // The voice is played whether or not a register was given; a negative number only discards the
    // result.
    if (reg >= 0) RegSetInt(reg, played);
  } else if (op == 17) {
    const int32_t reg = r.Int(-1), ch = r.Int(kSystemVoiceChannel);
    if (RedisplayGuard()) return;
    if (reg >= 0) RegSetInt(reg, SystemVoicePlaying(ch));
  } else {
    if (RedisplayGuard()) return;
    if (op == 0) ClearSystemVoices();
  }
}

// The operation runs on a copy of VoiceWaitBits. If ApplyObjectOp returns true the changed copy is
// stored; otherwise value is taken as a register number that receives the word.
void SEKWaitSetHandler(OperandCursor c) {
  Reader r{c};
  const int32_t op = r.Int(0), value = r.Int(0);
  int32_t channels[4];
  for (int32_t& ch : channels) ch = r.Int(-1);
  if (RedisplayGuard()) return;
  int32_t word = static_cast<int32_t>(VoiceWaitBits);
  if (ApplyObjectOp(&word, value, op)) {
    VoiceWaitBits = static_cast<uint32_t>(word);
  } else if (value >= 0) {
    RegSetInt(value, word);
  }
  // The channel list is replaced in both cases, so a call that only reads the word also sets
  // omitted channels to -1.
  std::memcpy(VoiceChannels, channels, sizeof channels);
}

}  // namespace

// The strings are the spellings scripts use, so renaming a handler function is harmless but
// changing a string breaks the keyword.
void RegisterSoundHandlers() {
  SetKeywordHandlerByName("SndInit", SndInitHandler);
  SetKeywordHandlerByName("Config", ConfigHandler);
  SetKeywordHandlerByName("PcmPlay", PcmPlayHandler);
  SetKeywordHandlerByName("PcmLoad", PcmLoadHandler);
  SetKeywordHandlerByName("PcmLPlay", PcmLPlayHandler);
  SetKeywordHandlerByName("PcmStop", PcmStopHandler);
  SetKeywordHandlerByName("PcmVol", PcmVolHandler);
  SetKeywordHandlerByName("PcmGetPos", PcmGetPosHandler);
  SetKeywordHandlerByName("MLoad", MLoadHandler);
  SetKeywordHandlerByName("MLPlay", MLPlayHandler);
  SetKeywordHandlerByName("MPlay", MPlayHandler);
  SetKeywordHandlerByName("MStop", MStopHandler);
  SetKeywordHandlerByName("MVol", MVolHandler);
  SetKeywordHandlerByName("MGetPos", MGetPosHandler);
  SetKeywordHandlerByName("IMPlay", IMPlayHandler);
  SetKeywordHandlerByName("IMStop", IMStopHandler);
  SetKeywordHandlerByName("MGetVol", MGetVolHandler);
  SetKeywordHandlerByName("SeMVol", MasterHandler<SetSeMasterVolume>);
  SetKeywordHandlerByName("VoiceMVol", MasterHandler<SetVoiceMasterVolume>);
  SetKeywordHandlerByName("BgmMVol", MasterHandler<SetBgmMasterVolume>);
  SetKeywordHandlerByName("VoiceInit", VoiceInitHandler);
  SetKeywordHandlerByName("VoiceChrSet", VoiceChrSetHandler);
  SetKeywordHandlerByName("VoiceChrGet", VoiceChrGetHandler);
  SetKeywordHandlerByName("SysVoice", SysVoiceHandler);
  SetKeywordHandlerByName("SEKWaitSet", SEKWaitSetHandler);
  RegisterSpectrumHandler();
}

// The device is released before the tables describing its channels are wiped. It is not reopened
// here; SndInitHandler does that.
void ResetSoundState() {
  DSLrelease();
  FormatPreference[0] = FormatPreference[1] = FormatPreference[2] = 4;
  for (VolumePair& p : MasterVolumePairs) p = {100, 100};
  std::memset(ChannelSoundKind, 0, sizeof ChannelSoundKind);
  std::memset(ChannelSoundName, 0, sizeof ChannelSoundName);
  std::memset(ChannelCallRecord, 0, sizeof ChannelCallRecord);
  std::memset(SpectrumCaptureSwitch, 0, sizeof SpectrumCaptureSwitch);
  std::memset(VoiceChannels, 0, sizeof VoiceChannels);
  std::memset(VoiceSlotObjects, 0, sizeof VoiceSlotObjects);
  VoiceWaitBits = 0;
  std::memset(VoiceChrRecords, 0, sizeof VoiceChrRecords);
  ClearSystemVoices();
  ResetBgmState();
}

}  // namespace kv
