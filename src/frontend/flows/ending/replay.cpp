// Watching the ending again: once it has been seen, the extras offer it.
// It plays over the last song's world as the first time, without the
// guiding messages, and the menus come back to the extras after it.
#include "data_tables/play/song_tables.h"
#include "frontend/flows/ending/sequence.h"
#include "frontend/flows/front.h"
#include "frontend/module/strings.h"
#include "generated/content_ids.h"
#include "play/song/result.h"
#include "platform/os/os_harness_notes.h"

namespace {

constexpr int32_t kEndingReplayPlayKind = 4;  // the play kind that takes the ending's own level

}  // namespace

bool fe_ending_offered(uint32_t option_bits) { return (option_bits & kEndingSeenBit) != 0; }

uint16_t fe_ending_item_hint() {
  const uint32_t id = fe_string_id_of_key(kStringKeyExtrasEndingHint);
  return id <= 0xFFFFu ? uint16_t(id) : uint16_t(0);
}

bool fe_extras_start_ending(FlowStack* stack, int32_t controller) {
  int32_t slot = -1;
  for (int32_t s = 0; s < kSongSlots && slot < 0; ++s)
    if (kSongRecords[s] && kSongRecords[s]->song_index == kFinaleSongIndex) slot = s;
  if (slot < 0) return false;
  fe_ending_set_guided(false);
  if (!fe_start_song(controller, stack, slot, 0, nullptr, kEndingReplayPlayKind)) return false;
  os_harness_note("ending started again from the extras");
  return true;
}
