// The background music's record: the current music and the last call per
// kind (no music current at start: music channel 0).
#pragma once
#include <cstdint>

#include "sound/sound.h"

namespace kv {

struct BgmCallRecord {
  char name[260];        // the path found, empty when no music is current
  int32_t kind;          // SoundFileKind
  ChannelCall calls[5];  // the last call per kind, as the caller gave it
};
extern BgmCallRecord BgmCall;

// The channel of the current kind's call record (kind 0's with no music).
int32_t BgmMusicChannel();
// Stops the current music by its name's extension and forgets it; the
// kind stopped.
int32_t StopBgm(int32_t ch);
int SetBgmVolume(int32_t ch, int32_t left, int32_t right, int32_t mode);
// A change of the music's format preference: the current music is stopped
// and played again in the format the new preference finds.
void ReloadBgmForPreference(int32_t preference);
void ResetBgmState();

}  // namespace kv
