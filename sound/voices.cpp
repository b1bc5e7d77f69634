// Voice slots, character voice records, the page's voice wait and the
// system voices chosen by weight.
#include <cstdio>
#include <cstring>

#include "app/random.h"
#include "sound/sound.h"
#include "text/text.h"

namespace kv {

// Holds the voice tables and answers two needs: playing a system voice and telling whether a voice
// is still heard. DefineSystemVoice fills variants 1 to 15 of an id, and PlaySystemVoice draws,
// repeats or takes a variant and plays its file. Entry 0 of each id is kept free of voices and
// remembers the last variant played, with id 0 remembering it across all ids. VoiceStillPlaying
// works apart from these, from VoiceChannels and VoiceWaitBits.
int32_t VoiceChannels[4];
int32_t VoiceSlotObjects[4];
uint32_t VoiceWaitBits = 0;
VoiceChrRecord VoiceChrRecords[128];
SystemVoiceEntry SystemVoiceTable[256][16];

// Also forgets the remembered picks, as they live in the same table.
void ClearSystemVoices() { std::memset(SystemVoiceTable, 0, sizeof SystemVoiceTable); }

void DefineSystemVoice(int32_t id, int32_t variant, int32_t weight, uint32_t flags, const char* name) {
  if (id < 1 || id > 255 || variant < 1 || variant > 15) return;
  SystemVoiceEntry& e = SystemVoiceTable[id][variant];
  e.id = static_cast<uint32_t>(id);
  e.variant = static_cast<uint32_t>(variant);
  e.weight = weight;
  e.flags = flags;
  std::snprintf(e.name, sizeof e.name, "%s", name ? name : "");
}

namespace {

bool Eligible(const SystemVoiceEntry& e) {
  return e.id >= 1 && e.variant >= 1 && e.weight > 0 && (e.flags & 1) && e.name[0];
}

// Walks the variants, taking each weight off a random number until it falls below zero. With
// weights 30 and 70 for variants 1 and 2, a draw of 45 leaves 15 and then -55, so variant 2 is
// chosen. Returns 0 when no variant is eligible, which the caller treats as nothing to play.
int32_t PickByWeight(int32_t id) {
  int64_t total = 0;
  for (const SystemVoiceEntry& e : SystemVoiceTable[id]) {
    if (Eligible(e)) total += e.weight;
  }
  if (total > 0xFFFFFFFFll) total = 0xFFFFFFFFll;
  int64_t r = RandomTempered(static_cast<uint32_t>(total));
  for (int32_t v = 0; v < 16; ++v) {
    const SystemVoiceEntry& e = SystemVoiceTable[id][v];
    if (!Eligible(e)) continue;
    r -= e.weight;
    if (r < 0) return v;
  }
  return 0;
}

}  // namespace

int32_t PlaySystemVoice(int32_t channel, int32_t id, int32_t pick) {
  if (id < 1 || id > 255 || channel < 0 || channel >= kSoundChannelCount) return 0;
  int32_t variant = pick;
  if (pick == -1) {
    variant = PickByWeight(id);
  } else if (pick == -2) {
    variant = SystemVoiceTable[id][0].last_pick;
  } else if (pick == -3) {
    variant = SystemVoiceTable[0][0].last_pick;
  }
  if (variant < 1 || variant > 15) return 0;
  SystemVoiceEntry& e = SystemVoiceTable[id][variant];
  if (e.name[0] == 0) return 0;
  if (PlayPcmFile(e.name, channel, -1, -1, 100, 100) == 0) return 0;
  // The picks are recorded only after the file has started, so a failed play does not change what
  // -2 and -3 repeat.
  SystemVoiceTable[0][0].last_pick = variant;
  SystemVoiceTable[id][0].last_pick = variant;
  e.last_pick = variant;
  return variant;
}

int SystemVoicePlaying(int32_t) {
  uint32_t status = 0;
  return DSLgetStatus(kSystemVoiceChannel, &status) && (status & kChannelPlaying) ? 1 : 0;
}

// A negative slot asks about all four. A channel at volume 0 does not count as playing, so a muted
// voice does not hold the page.
int VoiceStillPlaying(int32_t slot) {
  const uint32_t bit = MessageShowsReadPage() ? 2u : 1u;
  if (!(VoiceWaitBits & bit) || slot > 3) return 0;
  for (int32_t s = 0; s < 4; ++s) {
    if (slot >= 0 && s != slot) continue;
    const int32_t ch = VoiceChannels[s];
    if (ch < 0 || ch >= kSoundChannelCount) continue;
    uint32_t status = 0;
    int32_t volume = 0;
    if (DSLgetStatus(ch, &status) && (status & kChannelPlaying) && DSLgetVolume(ch, &volume) && volume > 0)
      return 1;
  }
  return 0;
}

}  // namespace kv
