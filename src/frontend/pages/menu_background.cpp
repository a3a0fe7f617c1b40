/*
 * Brings level packages into memory behind the menus and runs the attract demo on top of that. A
 * load is planned into a slot, fed to the archive loader, advanced by fe_menubg_step and finally
 * attached by fe_menubg_attach, with g_menubg holding the one load in flight. The main slot is
 * permanent; the second is carved from scratch memory, so a next level can stream while the
 * current one is in use. The attract routines pick shuffled entries, preload the following level
 * into the second slot, and give that load up when the player interrupts.
 */
#include "frontend/pages/menu_background.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "core/memory/arena.h"
#include "core/math/scalar.h"
#include "core/math/random.h"
#include "core/system/frame_state.h"
#include "data/archive/mount.h"
#include "data/database/asset_database.h"
#include "data/save/saved_game.h"
#include "frontend/pages/page_text.h"
#include "frontend/pages/text_style.h"
#include "platform/os/os_harness_notes.h"
#include "play/queries.h"
#include "play/song/play.h"
#include "ui/draw/calls.h"
#include "ui/panels/panel.h"
#include "ui/panels/panel_text.h"

MenuBgLoader g_menubg;

namespace {

const ChunkGroup* level_groups() { return static_cast<const ChunkGroup*>(g_global_db.group_plan); }

// The loader's state as the steps read it: a stop asked for counts as
// stopped-to-be (6 stands for "failed" too: both free the slot).
uint8_t menubg_loader_state() { return adb_loader_state(); }

// Leaves state and preloaded alone; callers set those themselves.
void menubg_forget_load() {
  g_menubg.loading = kNoLevel;
  g_menubg.slot = kNoLevel;
  g_menubg.steady_frames = 0;
}

// Clearing the saved top makes a second call harmless, so failure paths can call this without
// knowing whether it already ran.
void menubg_restore_scratch() {
  if (g_menubg.saved_scratch_top) {
    arena_scratch_restore(g_menubg.saved_scratch_top);
    g_menubg.saved_scratch_top = nullptr;
  }
}

// A load the loader could not finish (a damaged package): its slot is freed
// and the front end is told, never left waiting.
void menubg_refuse() {
  os_harness_note("level load refused: the slot is free again");
  adb_loader_set_idle();
  // The slot is tested before menubg_forget_load clears it. A failed load into the main slot has
  // also overwritten whatever was preloaded there, so that level is no longer offered.
  if (g_menubg.slot == 1) menubg_restore_scratch();
  if (g_menubg.slot == 0) g_menubg.preloaded = kNoLevel;
  menubg_forget_load();
  g_menubg.state = kMenuBgIdle;
  g_menubg.refused = 1;
}

// Lays the level's plan into `slot`; false when it does not fit.
bool menubg_plan(LoadSlot* slot, uint8_t level) {
  ChunkPlanSize need{};
  const uint32_t mask = load_mask_level(level);
  if (!level_groups() || !adb_plan_size(level_groups(), g_global_db.group_count, &need, mask)) return false;
  const ChunkPlanSize& cap = slot->capacity;
  // The plan memory carries bare pointers without sizes, so the four limits are checked here
  // before adb_plan_chunks writes anything.
  if (need.total_bytes > cap.total_bytes || need.record_count > cap.record_count ||
      need.relocation_count > cap.relocation_count || need.largest_alignment > cap.largest_alignment)
    return false;
  ChunkPlanMemory memory{slot->data, slot->records, slot->relocations};
  slot->plan = ChunkPlanSize{};
  g_menubg.record_count = adb_plan_chunks(g_global_db.group_count, level_groups(), &slot->plan, memory, mask);
  return true;
}

// The second slot: the main slot's capacities carved below the scratch top.
void menubg_carve_second() {
  LoadSlot& s = g_menubg.second;
  s.capacity = g_menubg.main.capacity;
  // The top is saved before the first allocation, so that one restore gives back all three blocks.
  g_menubg.saved_scratch_top = g_arena.scratch_end;
  s.relocations = static_cast<PlanRelocation*>(
      arena_scratch_alloc(sizeof(PlanRelocation) * (s.capacity.relocation_count + 1), alignof(PlanRelocation)));
  s.records = static_cast<ChunkPlanRecord*>(
      arena_scratch_alloc(sizeof(ChunkPlanRecord) * (s.capacity.record_count + 1), alignof(ChunkPlanRecord)));
  s.data = static_cast<uint8_t*>(arena_scratch_alloc(s.capacity.total_bytes + 1, s.capacity.largest_alignment));
}

}  // namespace

// The spare element keeps the record and relocation blocks from having size zero; a slot without
// data bytes gets a null data pointer.
void fe_alloc_load_slot(LoadSlot* slot) {
  const ChunkPlanSize& c = slot->capacity;
  slot->data = c.total_bytes ? static_cast<uint8_t*>(arena_alloc(c.total_bytes + 1, c.largest_alignment)) : nullptr;
  slot->records = static_cast<ChunkPlanRecord*>(
      arena_alloc(sizeof(ChunkPlanRecord) * (c.record_count + 1), alignof(ChunkPlanRecord)));
  slot->relocations = static_cast<PlanRelocation*>(
      arena_alloc(sizeof(PlanRelocation) * (c.relocation_count + 1), alignof(PlanRelocation)));
}

void fe_menubg_init(uint32_t data_bytes) {
  g_menubg = MenuBgLoader{};
  g_menubg.main.capacity = ChunkPlanSize{16, data_bytes, kMenuBgSlotRecords, kMenuBgSlotRelocations};
  fe_alloc_load_slot(&g_menubg.main);
  g_menubg.attach_buffer_bytes = kMenuBgAttachBytes;
  g_menubg.attach_buffer = static_cast<uint8_t*>(arena_alloc(kMenuBgAttachBytes, 8));
  // Level 0 is a real level, so clearing the struct is not enough: each level field is set to
  // kNoLevel explicitly.
  g_menubg.current = g_menubg.requested = g_menubg.preloaded = g_menubg.loading = g_menubg.slot = kNoLevel;
  g_menubg.state = kMenuBgIdle;
}

// Starts a load or takes over one already made. A level that is already preloaded turns ready at
// once without touching the loader; otherwise the level is planned and the loader begun, or a
// running preload is promoted. A false result means the slot is free again and `refused` is set.
bool fe_menubg_load(uint8_t level, bool second) {
  g_menubg.refused = 0;
  if (level == g_menubg.preloaded) {
    g_menubg.state = kMenuBgReady;
    return true;
  }
  if (!g_menubg.main.records) {  // no slot was ever set up
    g_menubg.slot = kNoLevel;
    menubg_refuse();
    return false;
  }
  // A preload in flight is adopted without comparing its level or slot with the arguments, so
  // callers check first, as fe_menubg_attach_now does with fe_menubg_free_for.
  if (g_menubg.state != kMenuBgPreloading) {
    if (second) menubg_carve_second();
    LoadSlot* slot = second ? &g_menubg.second : &g_menubg.main;
    if (!menubg_plan(slot, level)) {
      // The carved slot is given back before the refusal; the restore inside menubg_refuse then
      // finds nothing to do.
      if (second) menubg_restore_scratch();
      g_menubg.slot = second ? 1 : 0;
      menubg_refuse();
      return false;
    }
    adb_loader_begin(kArchivePath, slot->records, g_menubg.record_count);
    // Loading into the main slot overwrites the preloaded level there; a load into the second slot
    // leaves it intact.
    if (!second) g_menubg.preloaded = kNoLevel;
    g_menubg.slot = second ? 1 : 0;
    g_menubg.loading = level;
  }
  g_menubg.state = kMenuBgLoading;
  return true;
}

// Repeating the same request keeps the steady count running; only a change starts it again.
void fe_menubg_request(uint8_t level) {
  if (g_menubg.requested == level) return;
  g_menubg.requested = level;
  g_menubg.steady_frames = 0;
}

bool fe_menubg_free_for(uint8_t level) {
  return g_menubg.loading == kNoLevel || (g_menubg.state == kMenuBgPreloading && g_menubg.loading == level);
}

// Advances the loader and reacts to its state. State 0 means fe_menubg_init has not run, and
// nothing happens.
void fe_menubg_step() {
  if (!g_menubg.state) return;
  const uint8_t e = menubg_loader_state();
  switch (g_menubg.state) {
    case kMenuBgIdle:
      // A preload waits until the same request has held for four steps with no level attached and
      // the loader idle, so moving quickly through a list does not start a load for each item
      // passed.
      if (g_menubg.current == kNoLevel && g_menubg.requested != kNoLevel && g_menubg.requested != g_menubg.preloaded &&
          e == kLoaderIdle && ++g_menubg.steady_frames >= 4) {
        // fe_menubg_load leaves the state at loading; it is turned back to preloading so that a
        // later call can adopt this load.
        if (fe_menubg_load(g_menubg.requested, false)) g_menubg.state = kMenuBgPreloading;
        g_menubg.changed_frames = 0;
      }
      break;
    case kMenuBgPreloading:
      if (e == kLoaderDone) {
        adb_loader_set_idle();
        g_menubg.state = kMenuBgIdle;
        // The level is copied to preloaded before menubg_forget_load clears it.
        g_menubg.preloaded = g_menubg.loading;
        menubg_forget_load();
        return;
      }
      if (e == kLoaderFailed) {
        menubg_refuse();
        return;
      }
      // Counts four steps in which the request differs from the level being loaded, not
      // necessarily in a row, before the load is dropped.
      if (g_menubg.requested != g_menubg.loading && ++g_menubg.changed_frames >= 4) {
        adb_loader_request_stop();
        g_menubg.state = kMenuBgStoppingStale;
      }
      break;
    case kMenuBgStoppingStale:
      if (e == kLoaderStopped || e == kLoaderFailed) {
        adb_loader_set_idle();
        g_menubg.state = kMenuBgIdle;
        menubg_forget_load();
        return;
      }
      break;
    // A finished load is left as it is here; fe_menubg_finished reports it and fe_menubg_attach
    // sets the loader idle.
    case kMenuBgLoading:
      if (e == kLoaderFailed) {
        menubg_refuse();
        return;
      }
      break;
    default:
      break;
  }
  // Uses the state read at the top, so a load begun in this call gets its first step now, and one
  // seen as done, failed or stopped is not stepped again.
  if (g_menubg.loading != kNoLevel && e != kLoaderDone && e != kLoaderFailed && e != kLoaderStopped) adb_loader_step();
}

// Returns true for a failure as well as for success, so callers must look at `failed` too. The
// refusal stays set until the next fe_menubg_load.
bool fe_menubg_finished(bool* failed) {
  *failed = g_menubg.refused != 0;
  if (*failed) return true;
  if (g_menubg.state == kMenuBgReady) return true;
  const uint8_t e = menubg_loader_state();
  if (e == kLoaderFailed) {
    menubg_refuse();
    *failed = true;
    return true;
  }
  return g_menubg.state == kMenuBgLoading && e == kLoaderDone;
}

uint8_t fe_menubg_attach(uint8_t level) {
  const bool ready = g_menubg.state == kMenuBgReady;
  if (!ready) adb_loader_set_idle();
  LoadSlot* slot = g_menubg.slot == 1 ? &g_menubg.second : &g_menubg.main;
  uint32_t count = g_menubg.record_count;
  // A level loaded into the second slot is moved into the main slot's data, because the scratch
  // memory under it is about to be given back.
  if (g_menubg.slot == 1) {
    uint8_t* destination = g_menubg.main.data;
    adb_copy_chunk_records(&destination, count, slot->records);
  }
  ChunkSetInfo info{};
  const uint32_t need = adb_plan_chunk_set_size(&info, slot->records, count);
  if (need <= g_menubg.attach_buffer_bytes) {
    adb_build_chunk_set_plan(&g_menubg.package, g_menubg.attach_buffer, info, slot->records, count);
    // The scratch goes back only after the chunk set plan has been built, since that still reads
    // the slot's records.
    menubg_restore_scratch();
    adb_attach_chunk_set(g_menubg.package);
    adb_create_table_objects(1);
    g_menubg.current = level;
  } else {
    os_harness_note("level package too large to attach");
    menubg_restore_scratch();
  }
  g_menubg.state = kMenuBgIdle;
  g_menubg.preloaded = g_menubg.loading = g_menubg.slot = kNoLevel;
  // Both paths return kNoLevel; success shows in g_menubg.current.
  return kNoLevel;
}

bool fe_menubg_wait_loaded() {
  bool failed = false;
  if (!fe_menubg_finished(&failed)) {
    adb_loader_wait();
    if (!fe_menubg_finished(&failed)) failed = true;
  }
  // A refusal has already cleared `loading`; only a load that is still recorded needs discarding.
  if (failed && g_menubg.loading != kNoLevel) fe_menubg_discard();
  return !failed;
}

// Blocks until the level is attached. It fails when a different level is attached, which has to be
// released first.
bool fe_menubg_attach_now(uint8_t level) {
  if (g_menubg.current == level) return true;
  if (g_menubg.current != kNoLevel || !g_menubg.main.records) return false;
  // Another level's preload is waited out, and one step then records its end, which frees the
  // loader for this level.
  if (g_menubg.state == kMenuBgPreloading && g_menubg.loading != level) {
    adb_loader_wait();
    fe_menubg_step();
  }
  if (!fe_menubg_free_for(level) || !fe_menubg_load(level, false) || !fe_menubg_wait_loaded()) return false;
  fe_menubg_attach(level);
  return g_menubg.current == level;
}

void fe_menubg_release_level() {
  if (g_menubg.current == kNoLevel) return;
  adb_detach_chunk_set(g_menubg.package);
  adb_recreate_table_objects();
  g_menubg.current = kNoLevel;
}

// The slot is read before it is cleared. The preloaded level is kept.
void fe_menubg_discard() {
  adb_loader_set_idle();
  if (g_menubg.slot == 1) menubg_restore_scratch();
  g_menubg.loading = g_menubg.slot = kNoLevel;
  g_menubg.state = kMenuBgIdle;
}

// Blocks in the loading and stopping states until the loader has come to rest, then sets it idle.
void fe_menubg_stop() {
  switch (g_menubg.state) {
    case kMenuBgLoading:
    case kMenuBgPreloading:
      if (adb_loader_state() == kLoaderDone)
        g_menubg.state = kMenuBgAttractGivenUp;
      else
        adb_loader_request_stop();
      adb_loader_wait();
      adb_loader_set_idle();
      break;
    case kMenuBgStopping:
    case kMenuBgStoppingStale:
      adb_loader_wait();
      adb_loader_set_idle();
      break;
    default:
      break;
  }
}

// Time adds up only on an unblocked main menu. Once the limit is reached the result stays true on
// later calls until the clock is cleared.
bool fe_attract_idle_check(float* clock, bool main_menu, bool blocked, float dt) {
  if (!main_menu || blocked)
    *clock = 0.0f;
  else
    *clock += dt;
  return *clock >= kAttractIdleSeconds;
}

void fe_attract_shuffle(AttractOrder* order, uint32_t seed_word, uint8_t first_progress, bool save_loading) {
  // Read before the order is overwritten; 255 matches no entry, so a first shuffle has nothing to
  // avoid.
  const uint8_t last = order->count ? order->order[order->count - 1] : 255;
  RandState rand;
  rand_seed_taus88(seed_word, &rand);
  // More progress opens more entries, between 5 and 10: a progress value of 7 gives entries 0 to
  // 7. While a save is loading the count is 5.
  uint32_t n = save_loading ? 5u : uint32_t(first_progress) + 1u;
  if (n < 5) n = 5;
  if (n > 10) n = 10;
  for (uint32_t i = 0; i < n; ++i) order->order[i] = uint8_t(i);
  for (uint32_t i = 0; i + 1 < n; ++i) {
    // Swaps each place with a random one at or after it, so the order stays a permutation without
    // repeats.
    const uint32_t j = rand_next(&rand) % (n - i);
    if (j) std::swap(order->order[i], order->order[i + j]);
  }
  // Keeps the last entry of the old order from playing again at once. With at least five entries
  // the last place is a different one.
  if (order->order[0] == last) std::swap(order->order[0], order->order[n - 1]);
  order->count = uint8_t(n);
  order->position = 0;
}

// Users of this table take the index modulo 10 and the shuffle stops at 10, so its size and those
// numbers have to change together.
const AttractEntry kAttractEntries[10] = {
    {0, 5, 767.5f, 256.5f},  {1, 5, 639.5f, 256.5f},  {2, 5, 1471.5f, 256.5f}, {3, 5, 895.5f, 256.5f},
    {4, 5, 639.5f, 256.5f},  {5, 5, 1279.5f, 256.5f}, {6, 5, 1023.5f, 256.5f}, {7, 5, 1279.5f, 256.5f},
    {8, 5, 1535.5f, 256.5f}, {9, 5, 703.5f, 256.5f},
};
AttractOrder g_attract_order;
AttractPlay g_attract{kNoLevel, 0, 0, 0.0f};
AttractCaption g_attract_caption;

namespace {
constexpr uint32_t kAttractCaptionString = 563;
constexpr float kAttractCaptionTextSize = 30.0f;
constexpr uint8_t kAttractCaptionPlacement = 2 | 2 << 2;  // centred both ways
constexpr float kAttractIdleRows = 24.0f;
constexpr float kAttractFadedIn = 0.999f;
// A centred band at the bottom of the screen.
constexpr uint8_t kAttractCaptionAnchor = kAnchorInset | kAnchorHCentre | kAnchorBottom;
constexpr AnchoredRect kAttractCaptionRect{-260.0f, -120.0f, 260.0f, -50.0f, kAttractCaptionAnchor,
                                           kAttractCaptionAnchor};
}  // namespace

// A cosine pulse: 0 at phase 0, and the full fade at phase pi.
float fe_attract_caption_brightness(float phase, float fade) { return (0.5f - 0.5f * std::cos(phase)) * fade; }

void fe_attract_caption_tick() {
  AttractCaption& c = g_attract_caption;
  ui_update_panel_clock(c.clock, std::numeric_limits<double>::infinity(), &c.panel, kFeStyleFront);
  // The panel clock moves by a fixed sixtieth of a second per call, whatever the frame time was.
  c.clock += 1.0 / 60.0;
}

bool fe_is_menubg_idle() {
  if (play_mode() != kPlayModeAutoplay) return false;
  const AttractEntry& e = kAttractEntries[g_attract.entry % 10];
  // During autoplay this holds until the picture has faded in and 24 rows have passed: a start at
  // row 640 keeps it true up to row 664. It turns true again in the closing fade.
  return g_attract.fade <= kAttractFadedIn || e.start_row + kAttractIdleRows > play_clock().now.rows;
}

void fe_draw_attract_caption() {
  const AttractCaption& c = g_attract_caption;
  const float fade = g_attract.fade;
  // Written as a negation so that a fade that is not a number skips the caption too.
  if (!(fade >= kUiMinAlpha)) return;
  AnchoredRect grown;
  UiPanelFrame* frame = ui_animate_panel_rect(kAttractCaptionRect, &grown, c.panel, kFeStyleFront, false, 0);
  if (!frame) return;
  for (float& lane : frame->fade) lane *= fade;
  frame->alpha *= fade;
  ui_draw_panel(*frame, 1, nullptr, false);
  TextParams params = fe_ui_text_params(kAttractCaptionTextSize, kAttractCaptionPlacement);
  const float b = std::clamp(fe_attract_caption_brightness(c.phase, fade), 0.0f, 1.0f);
  // The fade dims the grey level and the alpha alike: at phase pi and fade 0.5 both become 128,
  // giving the word 0x80808080.
  const uint32_t level = uint32_t(b * 255.0f + 0.5f);
  const uint32_t alpha = uint32_t(std::clamp(fade, 0.0f, 1.0f) * 255.0f + 0.5f);
  params.style.colour = alpha << 24 | level << 16 | level << 8 | level;
  uint32_t length = 0;
  const char* text = fe_page_string(kAttractCaptionString, &length);
  ui_draw_text_in_rect(length, text, kAttractCaptionRect, *frame, 1, params, grown);
}

bool fe_attract_pick_next() {
  const bool loading = g_save.load_mode == kSaveLoadRunning;
  const auto first_progress = reinterpret_cast<const uint8_t*>(&g_save.live)[1944];
  // Entries whose song cannot be selected are passed over, at most ten times, so a run of failures
  // returns false and does not loop for ever. A used-up order is shuffled anew on the way.
  for (uint32_t tries = 0; tries < 10; ++tries) {
    if (g_attract_order.position >= g_attract_order.count)
      fe_attract_shuffle(&g_attract_order, rand_next(&g_rand_state), first_progress, loading);
    const uint8_t index = g_attract_order.order[g_attract_order.position++] % 10;
    const AttractEntry& e = kAttractEntries[index];
    if (play_select_song(3, e.song, e.difficulty, nullptr)) {
      g_attract = AttractPlay{kNoLevel, 0, index, 0.0f};
      g_attract_caption.clock = 0.0;
      ui_init_panel(&g_attract_caption.panel, rand_next(&g_rand_state), 0.0);
      return true;
    }
  }
  return false;
}

// Returns 0 to go on, 1 when the demo has been interrupted and its load is cleared away, and 2
// when it has ended and the next level is ready.
int32_t fe_attract_update(float rows, bool input, bool window_active) {
  const AttractEntry& e = kAttractEntries[g_attract.entry % 10];
  fe_attract_caption_tick();
  constexpr float kFadeRows = 8.0f;
  // Fades in over the first 8 rows and out over the last 8: for a start of 640 and a length of
  // 256, rows 644 and 892 both give 0.5.
  float f = rows < e.start_row + kFadeRows ? (rows - e.start_row) / kFadeRows : 1.0f;
  const float left = e.start_row + e.length_rows - rows;
  if (left < kFadeRows) f = std::max(left / kFadeRows, 0.0f);
  f = std::clamp(f, 0.0f, 1.0f);
  // From half way on, the next entry's level is preloaded into the second slot.
  if (g_attract.request == kNoLevel && left < e.length_rows * 0.5f && !g_attract.interrupted) {
    // Looks at the next entry without taking it; fe_attract_pick_next moves the position. At the
    // end of an order the current song is loaded, since the next shuffle is not drawn yet.
    const uint8_t next = g_attract_order.position < g_attract_order.count
                             ? uint8_t(kAttractEntries[g_attract_order.order[g_attract_order.position] % 10].song)
                             : uint8_t(e.song);
    if ((g_menubg.loading == kNoLevel || (g_menubg.state == kMenuBgPreloading && g_menubg.loading == next)) &&
        fe_menubg_load(next, true)) {
      g_menubg.state = kMenuBgPreloading;
      g_attract.request = next;
    }
  }
  g_attract.fade = f;
  if (!g_attract.interrupted && !input && window_active) {
    const bool ready = g_menubg.state == kMenuBgReady || adb_loader_state() == kLoaderDone;
    // The demo moves on only when it is a row past its end, fully faded and the next level is in
    // memory, so a slow load just keeps the picture faded out.
    if (rows > e.start_row + e.length_rows + 1.0f && f == 0.0f && g_attract.request != kNoLevel && ready) {
      g_attract.request = kNoLevel;
      return 2;
    }
    return 0;
  }
  if (!g_attract.interrupted) {
    // Latched, so the clean-up below runs to its end on later calls even if the input has stopped
    // by then, and the stop is asked for only once.
    g_attract.interrupted = 1;
    if (g_attract.request != kNoLevel) {
      if (g_menubg.state == kMenuBgReady) {
        // A ready level has no load in flight, so there is nothing to stop.
        g_menubg.state = kMenuBgAttractGivenUp;
      } else {
        adb_loader_request_stop();
        g_menubg.state = kMenuBgStopping;
      }
    }
  }
  if (g_attract.request == kNoLevel) return 1;
  if (g_menubg.state == kMenuBgAttractGivenUp) {
    g_menubg.state = kMenuBgIdle;
  } else {
    const uint8_t e_state = adb_loader_state();
    // Discarding gives back the second slot's scratch memory, so it waits until the loader is no
    // longer streaming. Returning 0 keeps the frame running meanwhile.
    if (e_state >= kLoaderStreaming && e_state < kLoaderDone) return 0;  // the stop is still on its way
    fe_menubg_discard();
  }
  g_attract.request = kNoLevel;
  return 1;
}

int32_t fe_attract_step(float rows, bool input, bool window_active, float dt) {
  const int32_t r = fe_attract_update(rows, input, window_active);
  if (r == 1 || r == 2) return r;
  g_attract_caption.phase += dt * kMathPi;
  // Half a turn a second makes a two-second pulse. Taking off a full turn leaves the cosine
  // unchanged and keeps the phase small.
  if (g_attract_caption.phase > kMathPi) g_attract_caption.phase -= 2.0f * kMathPi;
  return 0;
}
