// The background music's record and what the front end asks of it.
#include "sound/bgm.h"

#include <cstring>


namespace kv {

BgmCallRecord BgmCall;


int32_t BgmMusicChannel() {
  const int32_t k = BgmCall.kind >= 0 && BgmCall.kind < 5 ? BgmCall.kind : 0;
  return BgmCall.calls[k].channel;
}

int32_t StopBgm(int32_t) {
  const int32_t k = SoundKindOfExtension(BgmCall.name);
  if (k == kSoundOgg) {
    StopStreamChannel(BgmCall.calls[kSoundOgg].channel);
  } else if (k == kSoundWav) {
    DSLstop(BgmCall.calls[kSoundWav].channel);
  }
  BgmCall.name[0] = 0;
  BgmCall.kind = kSoundNone;
  BgmCall.calls[k] = ChannelCall{};
  return k;
}

int SetBgmVolume(int32_t ch, int32_t left, int32_t right, int32_t mode) {
  const VolumePair& master = ch == BgmMusicChannel()
                                 ? MasterVolumePairs[kGroupMusic]
                                 : MasterVolumePairs[IsSoundEffectName(BgmCall.name) ? kGroupSe : kGroupVoice];
  const int32_t k = BgmCall.kind >= 0 && BgmCall.kind < 5 ? BgmCall.kind : 0;
  ChannelCall& record = BgmCall.calls[k];
  if ((mode & 15) == 1) {
    left = record.left * left / 100;
    right = record.right * right / 100;
  }
  const int32_t l = master.left * left / 100, r = master.right * right / 100;
  if (k == kSoundWav) {
    DSLsetVolume(BgmCall.calls[kSoundWav].channel, l > r ? l : r);
    DSLsetPan(BgmCall.calls[kSoundWav].channel, r - l);
  } else if (k == kSoundOgg) {
    SetStreamVolume(BgmCall.calls[kSoundOgg].channel, l, r);
  }
  if (mode < 0) {
    record.left = left;
    record.right = right;
  }
  return 1;
}

void ResetBgmState() { std::memset(&BgmCall, 0, sizeof BgmCall); }

}  // namespace kv
