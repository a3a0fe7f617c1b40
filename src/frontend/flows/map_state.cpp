#include "frontend/flows/map_state.h"

#include "data/save/record.h"
#include "data/save/saved_game.h"
#include "frontend/flows/front.h"
#include "frontend/map/graph.h"
#include "frontend/map/screen.h"
#include "frontend/module/saved_settings.h"
#include "data_tables/play/song_tables.h"
#include "frontend/pages/info_box.h"
#include "frontend/pages/menu_background.h"
#include "frontend/pages/menu_input.h"
#include "frontend/pages/message.h"
#include "frontend/pages/menu_list.h"
#include "play/song/challenges.h"
#include "play/song/play.h"

#include <cstddef>

namespace {

constexpr uint16_t kMapTitle = 331;

struct MapStateMemory {
  uint8_t opened;
};
MapStateMemory* map_state_memory(ScreenState* self) { return static_cast<MapStateMemory*>(self->stack->block); }

// The first visit of a run walks from the start with the saved mask and
// saves at once what it reached.
void map_first_walk() {
  if (g_map.first_walk_done || !g_map.count) return;
  g_map.first_walk_done = 1;
  uint64_t known = g_save.live.unlocked_levels;
  g_map_walk.new_levels = fe_map_walk_reachable(&g_map.nodes[0], &known, &g_map_walk);
  if (!g_map_walk.new_levels) return;
  save_put_live_bytes(offsetof(SaveRecord, unlocked_levels), &known, sizeof known);
  fe_store_options_and_save();
}

int32_t map_state_enter(ScreenState* self, int32_t) {
  *map_state_memory(self) = MapStateMemory{};
  g_map_screen.under_song = 0;
  play_set_mode(kPlayModeChallenge);
  map_first_walk();
  fe_map_enter();
  return 0;
}

void map_open(ScreenState* self) {
  map_state_memory(self)->opened = 1;
  g_map.mode = kMapOverview;
  g_map_screen.pick_select = 0;
  fe_show_title(kMapTitle);
  fe_map_init_info_box();
}

// The level of the challenge under the cursor loads while the cursor rests
// on it, so that choosing it starts without a wait.
void map_request_preload() {
  const Challenge* c = play_challenge_at(fe_map_cursor_challenge());
  const SongRecord* record = c && c->def->song < kSongSlots ? kSongRecords[c->def->song] : nullptr;
  if (!record || g_fe_message_boxes[1].shown >= 0) return;  // a message is up
  fe_menubg_request(uint8_t(record->song_index));
}

void map_state_update(ScreenState* self) {
  MapStateMemory* m = map_state_memory(self);
  // Back from a song it started: the menus stopped updating the map as it
  // began closing, so it opens afresh.
  if (g_map_screen.under_song) {
    g_map_screen.under_song = 0;
    g_map.mode = kMapInactive;
  }
  // First update, and back from a song: the map opens again.
  if (!m->opened || g_map.mode == kMapInactive) {
    if (m->opened) fe_map_enter();
    map_open(self);
  }
  // The frame's map step (the module's update hook) runs after this one: its
  // result is the last frame's.
  map_request_preload();
  if (g_map_screen.result == kMapResultLeave) {
    fe_stack_pop(self->stack);
    return;
  }
  if (g_map_screen.result != kMapResultStart) return;
  const Challenge* c = play_challenge_at(fe_map_cursor_challenge());
  if (!c) return;
  // A challenge whose level cannot start leaves the map as it was (the
  // refusal sounds); otherwise the map closes for the song.
  if (!fe_start_song(g_map_screen.chosen_slot, self->stack, c->def->song, c->def->difficulty, c, 0)) {
    g_map.mode = kMapCloseView;
    fe_map_init_info_box();
    fe_info_slide(1.0f);
    return;
  }
  // The menus stop while the song's flow runs; the map is not drawn over it.
  fe_map_close();
  g_map_screen.under_song = 1;
}

void map_state_leave(ScreenState*, int32_t) {
  fe_map_close();
  fe_info_close();
}

uint32_t map_state_memory_size(ScreenState*, uint32_t* alignment) {
  *alignment = alignof(MapStateMemory);
  return sizeof(MapStateMemory);
}

int32_t map_state_id(ScreenState*) { return kFrontProgressMap; }

}  // namespace

const ScreenStateOps kFeMapStateOps = {map_state_enter, fe_state_nop,    map_state_update,      fe_state_draw_nop,
                                       map_state_leave, map_state_memory_size, map_state_id};

void fe_map_state_reset() {
  g_map.first_walk_done = 0;
  g_map.mode = kMapInactive;
  g_map_screen = MapScreen{};
  g_map_walk = MapWalkRecord{};
}
