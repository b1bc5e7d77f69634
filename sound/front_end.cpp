// The channel front end: finds a sound by name over folders and formats,
// loads and plays it on a channel at its group's master volume, and keeps
// per channel what was played and how.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "files/files.h"
#include "script/script.h"
#include "sound/bgm.h"
#include "sound/sound.h"

namespace kv {

// Plays, loads and stops sounds by name on numbered channels. A play or load goes through
// FindSoundFile, which settles the path and kind, then through the rungs of Ladder, which fall
// back to a lower format on failure. The outcome is kept per channel in ChannelSoundName,
// ChannelSoundKind and ChannelCallRecord, from which StopPcmChannel and SetPcmVolume work.
// Stopping wipes a channel's entries, so Ladder writes them last. The name also decides the group,
// and with it the format preference and the master volume.
int32_t FormatPreference[3] = {4, 4, 4};
VolumePair MasterVolumePairs[3] = {{100, 100}, {100, 100}, {100, 100}};
int32_t ChannelSoundKind[kSoundChannelCount];
char ChannelSoundName[kSoundChannelCount][260];
ChannelCall ChannelCallRecord[kSoundChannelCount][5];

namespace {

bool ValidChannel(int32_t ch) { return ch >= 0 && ch < kSoundChannelCount; }

// Letter case is ignored and the whole extension has to match: "wave" fails against "WAV" at the
// final test.
bool ExtIs(const char* ext, const char* want) {
  for (; *want; ++ext, ++want) {
    if (std::tolower(static_cast<unsigned char>(*ext)) != std::tolower(static_cast<unsigned char>(*want))) return false;
  }
  return *ext == 0;
}

// The extension's start in `path` (after the last '.'), and whether there
// is a '.' at all.
char* ExtensionOf(char* path, bool* has_dot) {
  char* ext = const_cast<char*>(FileExtA(path));
  *has_dot = ext > path && ext[-1] == '.';
  return ext;
}

}  // namespace

// path must be a buffer of 260 bytes. A name without a dot gets one, or is left unchanged if there
// is no room for it. An empty ext leaves the dot in place, so "a.ogg" becomes "a." and the next
// call can put a new extension there.
void SetPathExtension(char* path, const char* ext) {
  bool has_dot = false;
  char* e = ExtensionOf(path, &has_dot);
  if (!has_dot) {
    const size_t n = std::strlen(path);
    if (n + 1 >= 260) return;
    path[n] = '.';
    path[n + 1] = 0;
    e = path + n + 1;
  }
  const size_t room = 260 - static_cast<size_t>(e - path);
  std::snprintf(e, room, "%s", ext);
}

namespace {

bool TryPath(char* path, int32_t p) {
  bool has_dot = false;
  ExtensionOf(path, &has_dot);
  if ((has_dot || path[0] == 0) && FileExistsA(path, 1, 0)) return true;
  SetPathExtension(path, "");
  if (p == 0 || p >= 4) {
    SetPathExtension(path, "ogg");
    if (StreamFileExists(path)) return true;
  }
  if (p == 0 || p >= 3) {
    SetPathExtension(path, "WAV");
    if (FileExistsA(path, 1, 0)) return true;
  }
  if (p == 0 || p >= 2) {
    SetPathExtension(path, "MID");
    if (FileExistsA(path, 1, 0)) return true;
  }
  // DA is named but never looked for.
  if (p == 0 || p >= 1) SetPathExtension(path, "DA");
  return false;
}

}  // namespace

int32_t SoundKindOfExtension(const char* path) {
  const char* ext = FileExtA(path);
  if (ExtIs(ext, "ogg")) return kSoundOgg;
  if (ExtIs(ext, "WAV")) return kSoundWav;
  if (ExtIs(ext, "MID")) return kSoundMid;
  if (ExtIs(ext, "DA")) return kSoundDa;
  return kSoundNone;
}

namespace {

int32_t GroupOf(const char* name) { return IsSoundEffectName(name) ? kGroupSe : kGroupVoice; }

enum class LadderMode { Play, Load, PlayLoaded };

struct SideVolumes {
  int32_t left, right;
};

SideVolumes Sides(const VolumePair& master, int32_t left, int32_t right, bool scaled, int32_t scale_left,
                  int32_t scale_right) {
  return SideVolumes{SideVolume(master.left, left, scaled, scale_left),
                     SideVolume(master.right, right, scaled, scale_right)};
}

// A rung stops the channel, tries its format and on failure passes a new extension and kind to the
// next. MID and DA are not played here, so their rungs just step down to kSoundNone. With
// preference 0 no rung runs, and the file found is recorded without being played.
int32_t Ladder(LadderMode mode, const char* name, int32_t ch, int32_t loop_start, int32_t loop_end, int32_t left,
               int32_t right, bool scaled, int32_t scale_left, int32_t scale_right) {
  if (!ValidChannel(ch)) return 0;
  const int32_t group = GroupOf(name);
  const int32_t p = FormatPreference[group];
  char path[260];
  int32_t k = FindSoundFile(name, p, path);
  if (k == kSoundNone) return 0;
  const SideVolumes sides = Sides(MasterVolumePairs[group], left, right, scaled, scale_left, scale_right);
  bool done = false;
  // An earlier load has already decoded the Ogg file into the channel's buffer, so it is played
  // the way a WAV is.
  if (mode == LadderMode::PlayLoaded && p >= 4 && k == kSoundOgg) k = kSoundWav;  // the decoded buffer
  if (p >= 4 && k == kSoundOgg) {
    StopPcmChannel(ch);
    bool ok = OpenStreamChannel(ch, path) && DecodeStreamToChannel(ch);
    CloseStreamChannel(ch);
    if (ok && mode == LadderMode::Play) ok = StartChannelBuffer(ch, sides.left, sides.right, loop_start);
    if (ok) {
      // The decoded sound is an ordinary buffer from here on. Recording it as WAV makes
      // StopPcmChannel and ApplySides use the buffer calls, while path keeps its ogg extension.
      k = kSoundWav;
      done = true;
    } else {
      SetPathExtension(path, "WAV");
      k = kSoundWav;
    }
  }
  if (!done && p >= 3 && k == kSoundWav) {
    // This does not release the buffer, which a play of a loaded sound still needs below.
    StopPcmChannel(ch);
    bool ok = false;
    if (mode == LadderMode::Load) {
      ok = DSLloadTable(ch, path);
    } else if (mode == LadderMode::Play) {
      ok = DSLloadTable(ch, path);
      if (ok) {
        // The loop fields are set after the load, which fills in the size and format they need,
        // and before the start, which reads them.
        SetBufferLoopFields(ch, loop_start, loop_end);
        ok = StartChannelBuffer(ch, sides.left, sides.right, loop_start);
      }
    } else if (SoundChannels[ch].buffer != 0) {
      SetBufferLoopFields(ch, loop_start, loop_end);
      ok = StartChannelBuffer(ch, sides.left, sides.right, loop_start);
    }
    if (ok) {
      done = true;
    } else {
      SetPathExtension(path, "MID");
      k = kSoundMid;
    }
  }
  if (!done && p >= 2 && k == kSoundMid) {
    StopPcmChannel(ch);
    SetPathExtension(path, "DA");
    k = kSoundDa;
  }
  if (!done && p >= 1 && k == kSoundDa) {
    StopPcmChannel(ch);
    SetPathExtension(path, "");
    k = kSoundNone;
  }
  // Written after the rungs because StopPcmChannel clears the same entries.
  std::snprintf(ChannelSoundName[ch], sizeof ChannelSoundName[ch], "%s", path);
  ChannelSoundKind[ch] = k;
  if (mode == LadderMode::Load) {
    ChannelCallRecord[ch][k].channel = ch;
  } else {
    ChannelCallRecord[ch][k] = {ch, loop_start, loop_end, left, right};
  }
  return k;
}

// A kind-3 channel's volume and pan, or a stream's volume pair.
void ApplySides(int32_t ch, int32_t kind, SideVolumes s) {
  if (kind == kSoundWav) {
    DSLsetVolume(ch, s.left > s.right ? s.left : s.right);
    DSLsetPan(ch, s.right - s.left);
  } else if (kind == kSoundOgg) {
    SetStreamVolume(ch, s.left, s.right);
  }
}

}  // namespace

// Volume max(L, R), pan R - L, then play (looping when the loop start is 0
// or more).
int StartChannelBuffer(int32_t ch, int32_t left, int32_t right, int32_t loop_start) {
  DSLsetVolume(ch, left > right ? left : right);
  DSLsetPan(ch, right - left);
  return DSLplay(ch, loop_start >= 0 ? 1u : 0u);
}

void SetBufferLoopFields(int32_t ch, int32_t loop_start, int32_t loop_end) {
  SoundChannel& c = SoundChannels[ch];
  // 176400 bytes with 4 bytes per frame make 44100 frames; a block size of 0 gives 0 instead of a
  // division by zero.
  c.length_frames = c.format.block_align ? static_cast<int32_t>(c.data_size / c.format.block_align) : 0;
  c.stream_loop_start = -1;
  c.stream_loop_end = -1;
  c.loop_start = loop_start;
  c.loop_end = loop_end;
}

int IsSoundEffectName(const char* name) {
  if (!name) return 0;
  const char* part = name;
  for (const char* s = name; *s;) {
    if (IsCp932LeadByte(static_cast<uint8_t>(*s)) && s[1]) {
      // The second byte of a two-byte character can equal a backslash, so the pair is skipped
      // whole and not taken for a folder mark. A lead byte at the very end is stepped over alone,
      // which keeps s from passing the terminator.
      s += 2;
      continue;
    }
    if (*s == ':' || *s == '\\') part = s + 1;
    ++s;
  }
  return std::toupper(static_cast<unsigned char>(part[0])) == 'S' &&
                 std::toupper(static_cast<unsigned char>(part[1])) == 'E'
             ? 1
             : 0;
}

// A bare name is looked for in the Sound folder in the allowed formats before it is tried as
// given, so with preference 4 a MID there wins over an Ogg file outside it. path_out needs 260
// bytes; on failure it gets the name with an empty extension.
int32_t FindSoundFile(const char* name, int32_t preference, char* path_out) {
  char given[260];
  std::snprintf(given, sizeof given, "%s", name ? name : "");
  char path[260];
  const bool bare = FileNamePartA(given) == given;
  bool found = false;
  if (bare) {
    const std::string in_folder = std::string("Sound\\") + given;
    std::snprintf(path, sizeof path, "%s", in_folder.c_str());
    found = TryPath(path, preference);
  }
  if (!found) {
    // Starts again from given, since a failed try has changed path.
    std::snprintf(path, sizeof path, "%s", given);
    found = TryPath(path, preference);
  }
  if (!found) {
    SetPathExtension(path, "");
    if (given[0]) DebugLog("Sound Load Error:[%s]\n", given);
    if (path_out) std::snprintf(path_out, 260, "%s", path);
    return kSoundNone;
  }
  if (path_out) std::snprintf(path_out, 260, "%s", path);
  return SoundKindOfExtension(path);
}

int32_t PlayPcmFile(const char* name, int32_t ch, int32_t loop_start, int32_t loop_end, int32_t left,
                    int32_t right) {
  return Ladder(LadderMode::Play, name, ch, loop_start, loop_end, left, right, false, 100, 100);
}

int32_t PlayPcmFileScaled(const char* name, int32_t ch, int32_t loop_start, int32_t loop_end, int32_t left,
                          int32_t right, int32_t scale_left, int32_t scale_right) {
  return Ladder(LadderMode::Play, name, ch, loop_start, loop_end, left, right, true, scale_left, scale_right);
}

int LoadPcmFile(const char* name, int32_t ch) {
  return Ladder(LadderMode::Load, name, ch, 0, 0, 0, 0, false, 100, 100);
}

// The file is searched for again, and if it is not found the loaded buffer is not played.
int32_t PlayLoadedPcm(const char* name, int32_t ch, int32_t loop_start, int32_t loop_end, int32_t left,
                      int32_t right) {
  return Ladder(LadderMode::PlayLoaded, name, ch, loop_start, loop_end, left, right, false, 100, 100);
}

int32_t PlayLoadedPcmScaled(const char* name, int32_t ch, int32_t loop_start, int32_t loop_end, int32_t left,
                            int32_t right, int32_t scale_left, int32_t scale_right) {
  return Ladder(LadderMode::PlayLoaded, name, ch, loop_start, loop_end, left, right, true, scale_left,
                scale_right);
}

int32_t StopPcmChannel(int32_t ch) {
  if (!ValidChannel(ch)) return 0;
  int32_t k = ChannelSoundKind[ch];
  if (k == kSoundOgg) {
    StopStreamChannel(ch);
  } else if (k == kSoundWav) {
    DSLstop(ch);
  } else {
    k = kSoundNone;
  }
  ChannelSoundName[ch][0] = 0;
  const int32_t held = ChannelSoundKind[ch];
  if (held >= 0 && held < 5) ChannelCallRecord[ch][held] = ChannelCall{};
  ChannelSoundKind[ch] = kSoundNone;
  return k;
}

int SetPcmVolume(int32_t ch, int32_t left, int32_t right, int32_t mode) {
  if (!ValidChannel(ch)) return 1;
  const VolumePair& master =
      ch == BgmMusicChannel() ? MasterVolumePairs[kGroupMusic] : MasterVolumePairs[GroupOf(ChannelSoundName[ch])];
  const int32_t k = ChannelSoundKind[ch];
  ChannelCall& record = ChannelCallRecord[ch][k >= 0 && k < 5 ? k : 0];
  if ((mode & 15) == 1) {
    left = ScaleVolume(record.left, left);
    right = ScaleVolume(record.right, right);
  }
  ApplySides(ch, k, Sides(master, left, right, false, 100, 100));
  // The stored volumes leave out the master, so a later relative change does not build on values
  // already reduced by it.
  if (mode < 0) {
    record.left = left;
    record.right = right;
  }
  return 1;
}

void PcmStopChannels(int32_t ch) {
  if (ch >= 0) {
    StopPcmChannel(ch);
    return;
  }
  // -1 stops all channels; -2 and below spare one: -2 keeps channel 0 and -5 keeps channel 3.
  const int32_t keep = ch == -1 ? -1 : -2 - ch;
  const int32_t music = BgmCall.kind >= 1 && BgmCall.kind < 5 ? BgmCall.calls[BgmCall.kind].channel : -1;
  for (int32_t c = 0; c < kSoundChannelCount; ++c) {
    if (c == keep) continue;
    if (c == music) {
      // The music has its own record in BgmCall, which StopPcmChannel would leave naming a stopped
      // sound.
      StopBgm(c);
    } else {
      StopPcmChannel(c);
    }
  }
}

void ApplySoundFormats(int32_t mode, int32_t voice, int32_t se, int32_t music) {
  int32_t previous_se = FormatPreference[kGroupSe];
  int32_t previous_music = FormatPreference[kGroupMusic];
  // Mode 2 forces both restarts by making the old values differ from any preference of 0 or more;
  // mode 3 makes the two music values equal, so the music is left alone. Otherwise a restart
  // follows a changed value.
  if (mode == 2) {
    previous_se = -1;
    previous_music = -1;
  } else if (mode == 3) {
    FormatPreference[kGroupMusic] = music;
    previous_music = music;
  }
  // Stored before the replay below, because PlayPcmFile reads the preference. A new voice format
  // waits for the next voice loaded or played.
  FormatPreference[kGroupVoice] = voice;
  FormatPreference[kGroupSe] = se;
  FormatPreference[kGroupMusic] = music;
  if (se != previous_se) {
    // The looping effect is stopped through its channel, whatever its name
    // looks like (a bare name or a decoded Ogg effect is a buffer too).
    const int32_t ch = RegGetInt(45);
    if (ValidChannel(ch)) StopPcmChannel(ch);
    if (se != 0) {
      char name[20];
      RegGetString(40, name, sizeof name);
      PlayPcmFile(name, ch, RegGetInt(46), RegGetInt(47), RegGetInt(48), RegGetInt(49));
    }
  }
  if (music != previous_music) ReloadBgmForPreference(music);
}

}  // namespace kv
