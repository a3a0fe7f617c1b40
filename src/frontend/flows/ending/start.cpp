// When the game shows its ending: the first time the player comes back to
// the menus from a play after the last song was cleared, the ending plays
// over the last song's world in its guided form (the opening message, the
// fire hint and the closing one). Finishing or skipping it marks the save,
// so it comes once.
#include "data/save/record.h"
#include "data/save/saved_game.h"
#include "data_tables/play/song_tables.h"
#include "frontend/flows/ending/sequence.h"
#include "frontend/flows/front.h"
#include "input/controller_types.h"
#include "play/queries.h"
#include "play/song/result.h"
#include "platform/os/os_harness_notes.h"

namespace {

constexpr int32_t kEndingPlayKind = 4;

int32_t finale_song_slot() {
  for (int32_t slot = 0; slot < kSongSlots; ++slot)
    if (kSongRecords[slot] && kSongRecords[slot]->song_index == kFinaleSongIndex) return slot;
  return -1;
}

}  // namespace

bool fe_ending_due(bool after_play) {
  const uint16_t bits = g_save.live.option_bits;
  return after_play && play_mode() != kPlayModeAutoplay && (bits & kSaveOptionFinaleCleared) && !(bits & kEndingSeenBit);
}

bool fe_start_ending(FlowStack* stack) {
  const int32_t slot = finale_song_slot();
  if (slot < 0) return false;
  // Player 0 keeps the controller of the play that led here.
  const ControllerList& list = g_controller_lists[0];
  const int32_t controller = list.count ? list.slots[0] : kNoSlot;  // kNoSlot: the keyboard
  fe_ending_set_guided(true);
  if (!fe_start_song(controller, stack, slot, 0, nullptr, kEndingPlayKind)) return false;
  os_harness_note("ending started");
  return true;
}
