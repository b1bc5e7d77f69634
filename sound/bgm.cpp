// Background music: one current music, found with the music's format
// preference, played on the channel the script names (an Ogg file as a
// stream, a WAV file as a buffer), its last call per kind, and its link to
// the file records so that a save can name it.
#include "sound/bgm.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

#include "files/files.h"
#include "progress/progress.h"
#include "script/script.h"

namespace kv {

// Finds a music file, plays it as a stream or a buffer, and remembers it in BgmCall with a
// matching entry in BgmFileLink. Loads and plays by name go through Ladder, which tries the format
// found, steps down to a lower one on failure, then hands the result to Record and Link. StopBgm,
// SetBgmVolume and ReloadBgmForPreference work from what was recorded. Stopping erases the name
// and the call, so a new record is written after the old music is stopped. Volumes are stored as
// they were before the master volume was applied.
BgmCallRecord BgmCall;
BgmFileLinkRecord BgmFileLink;

namespace {

enum class Mode { Play, Load, PlayLoaded };

bool ValidChannel(int32_t ch) { return ch >= 0 && ch < kSoundChannelCount; }

int32_t CurrentKind() { return BgmCall.kind >= 0 && BgmCall.kind < 5 ? BgmCall.kind : 0; }

// Both the kind and the path must match, case aside, so the same piece in another format counts as
// different music.
bool IsCurrent(int32_t kind, const char* path) {
  return BgmCall.kind == kind && strcasecmp(BgmCall.name, path) == 0;
}

// The first used file record whose name begins with the path's base name.
void Link(const char* path, int32_t kind, const ChannelCall& call, bool full) {
  char base[260];
  std::snprintf(base, sizeof base, "%s", path);
  char* ext = const_cast<char*>(FileExtA(base));
  if (ext > base && ext[-1] == '.') ext[-1] = 0;
  const size_t n = std::strlen(base);
  for (const FileRecord& r : FileRecordTable) {
    if (r.key == 0 || strncasecmp(r.name, base, n) != 0) continue;
    if (full) {
      BgmFileLink = {static_cast<int32_t>(r.key), kind, call.channel, call.loop_start, call.loop_end, call.left,
                     call.right};
    } else {
      BgmFileLink.key = static_cast<int32_t>(r.key);
      BgmFileLink.kind = kind;
      BgmFileLink.channel = call.channel;
    }
    return;
  }
  BgmFileLink = BgmFileLinkRecord{};
}

void Record(const char* path, int32_t kind, const ChannelCall& call, bool full) {
  std::snprintf(BgmCall.name, sizeof BgmCall.name, "%s", path);
  BgmCall.kind = kind;
  if (full) {
    BgmCall.calls[kind] = call;
  } else {
    BgmCall.calls[kind].channel = call.channel;
  }
  Link(path, kind, call, full);
}

struct Sides {
  int32_t left, right;
};

Sides MusicSides(int32_t left, int32_t right, bool scaled, int32_t scale_left, int32_t scale_right) {
  const VolumePair& m = MasterVolumePairs[kGroupMusic];
  return Sides{SideVolume(m.left, left, scaled, scale_left), SideVolume(m.right, right, scaled, scale_right)};
}

// The loop fields go in first because DSLplay, reached through StartChannelBuffer, reads them to
// place the loop region. The channel must already hold its sound, since the length is worked out
// from its format and data size.
int PlayBuffer(int32_t ch, int32_t loop_start, int32_t loop_end, Sides s) {
  SetBufferLoopFields(ch, loop_start, loop_end);
  return StartChannelBuffer(ch, s.left, s.right, loop_start);
}

// A rung runs when the preference allows its format and k has reached it; a failure rewrites the
// extension and lowers k. With preference 4 and a file that opens neither as Ogg nor as WAV, path
// goes from "a.ogg" through "a.WAV", "a.MID" and "a.DA" to "a.", and the result is kSoundNone.
// With preference 0 no rung runs: the file is recorded but nothing is started or stopped.
int32_t Ladder(Mode mode, const char* name, int32_t ch, int32_t loop_start, int32_t loop_end, int32_t left,
               int32_t right, bool scaled, int32_t scale_left, int32_t scale_right) {
  if (!ValidChannel(ch)) return 0;
  const int32_t p = FormatPreference[kGroupMusic];
  char path[260];
  int32_t k = FindSoundFile(name ? name : "", p, path);
  // Nothing found leaves the current music playing and its record untouched.
  if (k == kSoundNone) return 0;
  const Sides s = MusicSides(left, right, scaled, scale_left, scale_right);
  const ChannelCall call{ch, loop_start, loop_end, left, right};
  const bool same_check = mode == Mode::Play;
  bool done = false;
  // A plain play keeps music that is already current instead of restarting it. The new call is
  // still recorded below, but its loop points and volumes are not applied to the sound.
  auto keep = [&](int32_t kind) { return same_check && IsCurrent(kind, path); };
  if (p >= 4 && k == kSoundOgg) {
    if (keep(kSoundOgg)) {
      done = true;
    } else {
      // StopBgm works from BgmCall and ignores its argument, so the old music stops even on
      // another channel. It clears BgmCall.name, which is why the comparison comes before it.
      StopBgm(ch);
      bool ok = false;
      if (mode == Mode::Load) ok = OpenStreamChannel(ch, path) == 1;
      else if (mode == Mode::Play) ok = OpenStreamChannel(ch, path) == 1 && PlayStreamChannel(ch, path, loop_start, loop_end, s.left, s.right) == 1;
      else ok = PlayStreamChannel(ch, path, loop_start, loop_end, s.left, s.right) == 1;
      if (ok) {
        done = true;
      } else {
        SetPathExtension(path, "WAV");
        k = kSoundWav;
      }
    }
  }
  if (!done && p >= 3 && k == kSoundWav) {
    if (keep(kSoundWav)) {
      done = true;
    } else {
      StopBgm(ch);
      bool ok = false;
      if (mode == Mode::Load) ok = DSLloadTable(ch, path) == 1;
      else if (mode == Mode::Play) ok = DSLloadTable(ch, path) == 1 && PlayBuffer(ch, loop_start, loop_end, s) == 1;
      else ok = SoundChannels[ch].buffer != 0 && PlayBuffer(ch, loop_start, loop_end, s) == 1;
      if (ok) {
        done = true;
      } else {
        SetPathExtension(path, "MID");
        k = kSoundMid;
      }
    }
  }
  if (!done && p >= 2 && k == kSoundMid) {
    if (keep(kSoundMid)) {
      done = true;
    } else {
      StopBgm(ch);
      SetPathExtension(path, "DA");
      k = kSoundDa;
    }
  }
  if (!done && p >= 1 && k == kSoundDa) {
    if (!keep(kSoundDa)) {
      StopBgm(ch);
      SetPathExtension(path, "");
      k = kSoundNone;
    }
  }
  // Runs last because StopBgm may have wiped the record by then. It also runs when the rungs
  // failed: the name then ends in a bare dot with kind kSoundNone, and ReloadBgmForPreference can
  // still try it later.
  Record(path, k, call, mode != Mode::Load);
  return k;
}

}  // namespace

int32_t BgmMusicChannel() { return BgmCall.calls[CurrentKind()].channel; }

int32_t LoadBgmFile(const char* name, int32_t ch) {
  return Ladder(Mode::Load, name, ch, 0, 0, 0, 0, false, 100, 100);
}

int32_t PlayBgmFile(const char* name, int32_t ch, int32_t loop_start, int32_t loop_end, int32_t left,
                    int32_t right) {
  if (!name) return 0;
  return Ladder(Mode::Play, name, ch, loop_start, loop_end, left, right, false, 100, 100);
}

int32_t PlayBgmFileScaled(const char* name, int32_t ch, int32_t loop_start, int32_t loop_end, int32_t left,
                          int32_t right, int32_t scale_left, int32_t scale_right) {
  if (!name) return 0;
  return Ladder(Mode::Play, name, ch, loop_start, loop_end, left, right, true, scale_left, scale_right);
}

int32_t PlayLoadedBgm(const char* name, int32_t ch, int32_t loop_start, int32_t loop_end, int32_t left,
                      int32_t right) {
  return Ladder(Mode::PlayLoaded, name, ch, loop_start, loop_end, left, right, false, 100, 100);
}

int32_t PlayLoadedBgmScaled(const char* name, int32_t ch, int32_t loop_start, int32_t loop_end, int32_t left,
                            int32_t right, int32_t scale_left, int32_t scale_right) {
  return Ladder(Mode::PlayLoaded, name, ch, loop_start, loop_end, left, right, true, scale_left, scale_right);
}

int32_t MarkBgmPlaying(const char* name, int32_t ch, int32_t loop_start, int32_t loop_end, int32_t left,
                       int32_t right) {
  if (!name || !ValidChannel(ch)) return 0;
  const int32_t p = FormatPreference[kGroupMusic];
  char path[260];
  int32_t k = FindSoundFile(name, p, path);
  if (k == kSoundNone) return 0;
  // Follows the ladder's last two steps without touching the sound: with preference 4, a MID file
  // that is not current goes to DA and then to kSoundNone.
  if (k == kSoundMid && p >= 2 && !IsCurrent(kSoundMid, path)) {
    SetPathExtension(path, "DA");
    k = kSoundDa;
  }
  if (k == kSoundDa && p >= 1 && !IsCurrent(kSoundDa, path)) {
    SetPathExtension(path, "");
    k = kSoundNone;
  }
  Record(path, k, {ch, loop_start, loop_end, left, right}, true);
  return k;
}

int32_t ClearBgmMark(int32_t) {
  // Drops the link alone; BgmCall stays, so the music plays on and can still be stopped.
  BgmFileLink = BgmFileLinkRecord{};
  return SoundKindOfExtension(BgmCall.name);
}

int32_t StopBgm(int32_t) {
  // The kind comes from the name, not from BgmCall.kind, and is read before the name is cleared.
  // The channel likewise has to be taken from the call before that call is erased.
  const int32_t k = SoundKindOfExtension(BgmCall.name);
  if (k == kSoundOgg) {
    StopStreamChannel(BgmCall.calls[kSoundOgg].channel);
  } else if (k == kSoundWav) {
    DSLstop(BgmCall.calls[kSoundWav].channel);
  }
  BgmCall.name[0] = 0;
  BgmCall.kind = kSoundNone;
  BgmCall.calls[k] = ChannelCall{};
  BgmFileLink = BgmFileLinkRecord{};
  return k;
}

int SetBgmVolume(int32_t ch, int32_t left, int32_t right, int32_t mode) {
  const VolumePair& master = ch == BgmMusicChannel()
                                 ? MasterVolumePairs[kGroupMusic]
                                 : MasterVolumePairs[IsSoundEffectName(BgmCall.name) ? kGroupSe : kGroupVoice];
  const int32_t k = CurrentKind();
  ChannelCall& record = BgmCall.calls[k];
  // Low four bits equal to 1 make left and right relative to the recorded volumes; a negative mode
  // stores the result. A mode of -15 does both, since its low four bits are 1.
  if ((mode & 15) == 1) {
    left = ScaleVolume(record.left, left);
    right = ScaleVolume(record.right, right);
  }
  const int32_t l = SideVolume(master.left, left, false, 100), r = SideVolume(master.right, right, false, 100);
  if (k == kSoundWav) {
    // A buffer has one volume and a pan instead of two sides: l 80 and r 50 become volume 80 and
    // pan -30.
    DSLsetVolume(BgmCall.calls[kSoundWav].channel, l > r ? l : r);
    DSLsetPan(BgmCall.calls[kSoundWav].channel, r - l);
  } else if (k == kSoundOgg) {
    SetStreamVolume(BgmCall.calls[kSoundOgg].channel, l, r);
  }
  if (mode < 0) {
    record.left = left;
    record.right = right;
    if (BgmFileLink.key != 0) {
      BgmFileLink.left = left;
      BgmFileLink.right = right;
    }
  }
  return 1;
}

void ReloadBgmForPreference(int32_t p) {
  BgmCallRecord& m = BgmCall;
  // StopBgm is not used here, as it would erase the name and the call that the replay needs.
  const int32_t now = SoundKindOfExtension(m.name);
  if (now == kSoundOgg) {
    StopStreamChannel(m.calls[kSoundOgg].channel);
  } else if (now == kSoundWav) {
    DSLstop(m.calls[kSoundWav].channel);
  }
  if (m.name[0] == 0) return;  // no music: nothing to find
  // The music plays again as it was last asked for: the current kind's call.
  const ChannelCall call = m.calls[CurrentKind()];
  int32_t found = kSoundNone;
  if (p == 4) {
    SetPathExtension(m.name, "ogg");
    if (StreamFileExists(m.name)) found = kSoundOgg;
  }
  if (found == kSoundNone && (p == 4 || p == 3)) {
    SetPathExtension(m.name, "WAV");
    if (FileExistsA(m.name, 1, 0)) found = kSoundWav;
  }
  int32_t reached = kSoundNone;
  if (found == kSoundNone) {
    SetPathExtension(m.name, "");
    if (p != 0) DebugLog("Sound Load Error:[%s]\n", m.name);
  } else {
    const Sides s = MusicSides(call.left, call.right, false, 100, 100);
    if (found == kSoundOgg && ValidChannel(call.channel)) {
      if (OpenStreamChannel(call.channel, m.name) == 1 &&
          PlayStreamChannel(call.channel, m.name, call.loop_start, call.loop_end, s.left, s.right) == 1) {
        reached = kSoundOgg;
      } else {
        SetPathExtension(m.name, "WAV");
      }
    }
    if (reached == kSoundNone && ValidChannel(call.channel) && DSLloadTable(call.channel, m.name) == 1 &&
        PlayBuffer(call.channel, call.loop_start, call.loop_end, s) == 1) {
      reached = kSoundWav;
    }
    if (reached == kSoundNone) SetPathExtension(m.name, "");
  }
  m.kind = reached;
  // The call is stored under the kind reached, even kSoundNone. Switching to preference 0 thus
  // keeps the name and the call, and a later switch to 4 can start the music again from them.
  m.calls[reached] = call;
}

// Forgets without stopping a sound, so music still playing has to be stopped before this call.
void ResetBgmState() {
  std::memset(&BgmCall, 0, sizeof BgmCall);
  BgmFileLink = BgmFileLinkRecord{};
}

}  // namespace kv
