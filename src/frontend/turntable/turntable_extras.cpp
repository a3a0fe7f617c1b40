// The turntable's four extra tracks: songs that are not played in the game,
// each a single stem in its own sound slot (with a reversed copy for
// scratching back), its tempo, and a spectrum file for the deck's meters.
#include <cmath>

#include "audio/music/files.h"
#include "data_tables/play/song_tables.h"
#include "frontend/turntable/turntable.h"
#include "frontend/turntable/turntable_parts.h"
#include "generated/content_ids.h"

namespace {

constexpr float kExtraRowsPerBeat = 4.0f;

struct TtExtraTrack {
  uint32_t slot;
  float bpm;
  const char* spectrum;  // under the music folder
};

constexpr TtExtraTrack kExtraTracks[kTtExtraTracks] = {
    {kSoundSlotTtExtra0, 80.0f, "Extra/X01"},
    {kSoundSlotTtExtra1, 128.0f, "Extra/X02"},
    {kSoundSlotTtExtra2, 122.0f, "Extra/X03"},
    {kSoundSlotTtExtra3, 88.0f, "Extra/X04"},
};

constexpr SongInfo extra_info(const TtExtraTrack& t) {
  return SongInfo{{uint8_t(t.slot), 0, 0, 0}, -1, t.bpm * kExtraRowsPerBeat / 60.0f, kExtraRowsPerBeat, 0};
}

const SongInfo kExtraInfos[kTtExtraTracks] = {extra_info(kExtraTracks[0]), extra_info(kExtraTracks[1]),
                                              extra_info(kExtraTracks[2]), extra_info(kExtraTracks[3])};

// Stem 0 alone at full gain; the spectrum is opened by name, so the level
// names none of the songs' music files.
constexpr LevelDescriptor extra_level(const SongInfo* info) {
  return LevelDescriptor{info, nullptr, nullptr, 0x01, 0x00, 0.0f, kStageLane, {-1, -1, -1}};
}

const LevelDescriptor kExtraLevels[kTtExtraTracks] = {extra_level(&kExtraInfos[0]), extra_level(&kExtraInfos[1]),
                                                      extra_level(&kExtraInfos[2]), extra_level(&kExtraInfos[3])};

}  // namespace

const LevelDescriptor* fe_tt_extra_track_level(uint32_t k) { return k < kTtExtraTracks ? &kExtraLevels[k] : nullptr; }

int32_t fe_tt_extra_spectrum_file(uint32_t k) {
  return k < kTtExtraTracks ? music_find_named_spectrum_file(kExtraTracks[k].spectrum) : -1;
}
