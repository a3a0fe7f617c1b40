/*
 * Loads the selected ship's package in the background, one request at a time, and makes it the
 * ship in use. The first ship goes straight into slot 0 and is attached there. Later ones are
 * loaded into slot 1, if it has been allocated, and moved into slot 0 once complete, so the
 * current ship stays in use meanwhile. play_update_ship_streaming drives this per frame, after
 * play_init_ship_streaming has allocated the memory and play_enable_ship_streaming has been
 * called. Loader work goes through g_stream_ops, which can be replaced.
 */
#include "play/ship/streaming.h"

#include <cstdio>

#include "core/memory/arena.h"
#include "data/archive/mount.h"
#include "data/database/asset_database.h"
#include "data/loading/loader.h"
#include "data/save/saved_game.h"
#include "platform/os/os_harness_notes.h"
#include "render/mesh/model_records.h"
#include "play/ship/steering.h"
#include "play/ship/roster.h"

ShipStreaming g_ship_streaming = {{}, nullptr, kNoShip, kNoShip, kNoShip, kNoShip, kNoShip, 0};

namespace {

const ShipLoaderOps* g_stream_ops = &kShipLoaderOps;

uint8_t stream_loader_state() { return adb_loader_state(); }
void stream_loader_step() { adb_loader_step(); }
void stream_loader_set_idle() { adb_loader_set_idle(); }

bool stream_begin(ShipSlot* slot, uint32_t mask) {
  // The start-up package has the loader until it is complete.
  if (adb_startup_package_state() != kStartupComplete || !g_global_db.group_plan) return false;
  const auto* groups = static_cast<const ChunkGroup*>(g_global_db.group_plan);
  ChunkPlanSize size{};
  // Nothing has been written to the slot up to here, and a false result leaves the loader
  // unstarted.
  if (!adb_plan_size(groups, g_global_db.group_count, &size, mask)) return false;
  // A package larger than its slot is not loaded.
  if (uint64_t(size.total_bytes) + size.largest_alignment > kShipSlotDataBytes ||
      size.record_count + 1 > kShipSlotRecords || size.relocation_count + 1 > kShipSlotRelocations)
    return false;
  ChunkPlanMemory memory;
  const uintptr_t a = size.largest_alignment ? size.largest_alignment : 1;
  // Rounds the address up to the alignment: with 64, address 1000 becomes 1024. The size test
  // above added the alignment so that this shift still fits, and an alignment of 0 counts as 1 to
  // avoid dividing by zero.
  memory.base = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(slot->data) + a - 1) / a * a);
  memory.records = slot->records;
  memory.relocations = slot->relocations;
  slot->record_count = adb_plan_chunks(g_global_db.group_count, groups, &size, memory, mask);
  adb_loader_begin(kArchivePath, slot->records, slot->record_count);
  return true;
}

// Plans the chunk set of slot 0's records and attaches it; a set too large
// for its scratch stays detached.
void stream_attach(ShipSlot* slot) {
  ChunkSetInfo info{};
  const uint32_t bytes = adb_plan_chunk_set_size(&info, slot->records, slot->record_count);
  // The scratch holds the ChunkSet first and its plan from the next multiple of 16 on; the extra
  // 16 bytes cover that rounding.
  if (bytes + sizeof(ChunkSet) + 16 > kShipSlotSetBytes) {
    slot->set = nullptr;
    return;
  }
  slot->set = reinterpret_cast<ChunkSet*>(slot->set_scratch);
  adb_build_chunk_set_plan(slot->set, slot->set_scratch + ((sizeof(ChunkSet) + 15) & ~size_t(15)), info, slot->records,
                           slot->record_count);
  adb_attach_chunk_set(*slot->set);
  adb_create_table_objects(1);
  gfx_bind_arrived_models();
}

void stream_move(ShipSlot* into, ShipSlot* from) {
  if (into->set) {
    // The old set goes first, because its chunks lie in the data that is about to be overwritten.
    adb_detach_chunk_set(*into->set);
    into->set = nullptr;
  }
  adb_recreate_table_objects();
  uint8_t* destination = into->data;
  adb_copy_chunk_records(&destination, from->record_count, from->records);
  for (uint32_t i = 0; i < from->record_count; ++i) into->records[i] = from->records[i];
  into->record_count = from->record_count;
  // The set is planned anew from the copied records, in the scratch of the receiving slot.
  stream_attach(into);
}

void stream_alloc_slot(ShipSlot* slot) {
  slot->data = static_cast<uint8_t*>(arena_alloc(kShipSlotDataBytes, 64));
  slot->records = static_cast<ChunkPlanRecord*>(arena_alloc(sizeof(ChunkPlanRecord) * kShipSlotRecords, 16));
  slot->relocations = static_cast<PlanRelocation*>(arena_alloc(sizeof(PlanRelocation) * kShipSlotRelocations, 8));
  slot->set_scratch = static_cast<uint8_t*>(arena_alloc(kShipSlotSetBytes, 16));
  slot->record_count = 0;
  slot->set = nullptr;
}

// The two extra 64s cover alignment padding: alignments of 64, 16, 8 and 16 cost at most 63 + 15 +
// 7 + 15 = 100 bytes. Keep this sum in step with stream_alloc_slot, since the free space is tested
// against it.
constexpr size_t kSlotBytes = kShipSlotDataBytes + 64 + sizeof(ChunkPlanRecord) * kShipSlotRecords +
                              sizeof(PlanRelocation) * kShipSlotRelocations + kShipSlotSetBytes + 64;

void stream_request(ShipStreaming* streaming, uint8_t ship, uint8_t slot) {
  // Slot 1 is about to be overwritten, so the ship parked there must no longer count as ready to
  // move.
  if (slot == 1) streaming->waiting = kNoShip;
  // Not started (the start-up package still loads, or the plan does not
  // fit): asked again next frame.
  if (!g_stream_ops->begin(&streaming->slots[slot], load_mask_ship(ship))) return;
  streaming->request_ship = ship;
  streaming->request_slot = slot;
}

}  // namespace

const ShipLoaderOps kShipLoaderOps = {stream_loader_state, stream_loader_step, stream_loader_set_idle,
                                         stream_begin,        stream_attach,      stream_move};

void play_set_ship_loader_ops(const ShipLoaderOps* ops) { g_stream_ops = ops ? ops : &kShipLoaderOps; }

void play_init_ship_streaming() {
  ShipStreaming& s = g_ship_streaming;
  if (s.flags & kStreamInitialised) return;
  // Without room for a slot the ship stays the built-in one.
  if (arena_free_bytes() < kSlotBytes + kShipStagingBytes) return;
  stream_alloc_slot(&s.slots[0]);
  s.staging = static_cast<uint8_t*>(arena_alloc(kShipStagingBytes, 16));
  s.loaded = s.waiting = s.request_ship = s.request_slot = s.failed = kNoShip;
  s.flags = uint8_t(s.flags | kStreamInitialised);  // the saved game may have enabled it already
}

void play_forget_ship_streaming() {
  // Drops the pointers without freeing anything, as the memory belongs to the arena. The ids are
  // set to kNoShip by hand because 0 is an ordinary ship index.
  g_ship_streaming = ShipStreaming{};
  g_ship_streaming.loaded = g_ship_streaming.waiting = g_ship_streaming.request_ship = kNoShip;
  g_ship_streaming.request_slot = g_ship_streaming.failed = kNoShip;
}

void play_enable_ship_streaming() { g_ship_streaming.flags |= kStreamEnabled; }

void play_realloc_ship_slot() {
  ShipStreaming& s = g_ship_streaming;
  // Without this second slot the first ship loaded stays, as a replacement has nowhere to load.
  if (!(s.flags & kStreamInitialised) || (s.flags & kStreamSlot1)) return;
  if (arena_free_bytes() < kSlotBytes) return;
  stream_alloc_slot(&s.slots[1]);
  s.flags |= kStreamSlot1;
}

uint8_t play_step_ship_streaming(uint8_t desired) {
  ShipStreaming& s = g_ship_streaming;
  // An index out of range and the ship that last failed both become no wish at all, which leaves
  // the loaded ship in place.
  const uint8_t want = desired < play_ship_count() && desired != s.failed ? desired : kNoShip;
  // The idle test keeps a request from starting while the loader is busy with something else.
  if (s.request_ship == kNoShip && g_stream_ops->state() == kLoaderIdle && want != kNoShip) {
    if (s.loaded == kNoShip) {
      stream_request(&s, want, 0);
    } else if ((s.flags & kStreamSlot1) && want != s.loaded && want != s.waiting) {
      stream_request(&s, want, 1);
    }
  }
  if (s.request_ship != kNoShip) {
    g_stream_ops->step();
    const uint8_t state = g_stream_ops->state();
    if (state == kLoaderDone) {
      g_stream_ops->set_idle();
      // A ship in slot 1 is just parked here; it is attached when it is moved to slot 0.
      if (s.request_slot == 1) {
        s.waiting = s.request_ship;
      } else {
        g_stream_ops->attach(&s.slots[0]);
        s.loaded = s.request_ship;
        play_refresh_ship_roster();
        g_ship_node_drop = play_ship_node_drop(s.loaded);
        char text[32];
        std::snprintf(text, sizeof text, "ship %u loaded", unsigned(s.loaded));
        os_harness_note(text);
      }
      s.request_ship = s.request_slot = kNoShip;
    } else if (state == kLoaderFailed || state == kLoaderStopped) {
      // Nothing of a failed package is used; that ship is not asked for again.
      g_stream_ops->set_idle();
      s.failed = s.request_ship;
      s.request_ship = s.request_slot = kNoShip;
    }
  }
  // The wish may have changed during loading. With ship 2 loaded and 5 parked, going back to 2
  // leaves 5 parked, and choosing 5 again moves it without another load. Choosing 7 instead loads
  // over it.
  if (want == kNoShip || want == s.loaded || want != s.waiting) return s.loaded;
  g_stream_ops->move(&s.slots[0], &s.slots[1]);
  s.loaded = want;
  play_refresh_ship_roster();
  // play_ship_transform reads this drop, so it has to change together with the loaded ship.
  g_ship_node_drop = play_ship_node_drop(s.loaded);
  s.waiting = kNoShip;
  char text[32];
  std::snprintf(text, sizeof text, "ship %u loaded", unsigned(s.loaded));
  os_harness_note(text);
  return s.loaded;
}

void play_update_ship_streaming() {
  const ShipStreaming& s = g_ship_streaming;
  // Both flags are needed, and they may be set in either order.
  if ((s.flags & (kStreamInitialised | kStreamEnabled)) != (kStreamInitialised | kStreamEnabled)) return;
  play_step_ship_streaming(g_save.live.selected_ship);
}
