// The tutorial coach as the song play's sequence driver: it rides along the
// tutorial song (no is_active: it never drives the clock) when the tutorial
// offer started it, reads the play
// each frame into a CoachFrame and answers the coach's requests with the
// play's own calls.
#include "frontend/module/sequence_drivers.h"

#include <cmath>
#include <cstdio>

#include "core/memory/arena.h"
#include "core/math/random.h"
#include "core/system/frame_state.h"
#include "data/database/asset_database.h"
#include "data/loading/global_load.h"
#include "data/save/saved_game.h"
#include "data_tables/render/model_row.h"
#include "frontend/hud/coach.h"
#include "platform/os/os_harness_notes.h"
#include "play/draw/layout.h"
#include "render/device/state_shadow.h"
#include "render/draw/layer_passes.h"
#include "render/view/cameras.h"
#include "render/view/records.h"
#include "play/hints/hints.h"
#include "play/level/player_level.h"
#include "play/notes/judgement.h"
#include "play/queries.h"
#include "play/scoring/power_windows.h"
#include "play/song/chart.h"

namespace {

// Outlives each play, while its lane path is arena memory that does not belong to it; coach_end
// therefore clears that pointer.
TutorialCoach g_coach;
// The coach teaches only in the play the tutorial offer starts (play kind
// 1); the tutorial song chosen from the song select plays uncoached.
bool g_coach_on;

// Answers 0 without a level or song, in which case the audio offset shifts the drawn targets by no
// rows.
float coach_rows_per_second() {
  const LevelDescriptor* level = play_level_desc();
  return level && level->song ? level->song->rows_per_second : 0.0f;
}

// The kinds are the same 1 to 3 that the drawing accepts as hud_kind; any other has no anchor and
// leaves `out` untouched.
bool coach_hud_anchor(int32_t kind, Vec4* out) {
  switch (kind) {
    case 1: return hud_rewind_point(out);
    case 2: return hud_rewind_anchor(out);
    case 3: return hud_fuel_anchor(out);
    default: return false;
  }
}

// Test the result before reading `offset`: without a level it is -1 and nothing has been written
// there. The caught flag is required by the call but not passed on.
int32_t coach_note_near(float rows, float* offset) {
  const PlayerLevel* level = play_coach_level();
  if (!level) return -1;
  bool caught = false;
  return play_find_note_in_window(&level->notes, &caught, offset, rows, play_judge_window_rows());
}

Vec4 coach_lane_point(float row_offset, float lane) {
  // Row and lane are each passed twice, giving a single point instead of a span. The result is
  // then flattened to z = 0.
  const Vec4 p = play_row_lane_to_screen(0, row_offset, row_offset, lane, lane);
  return Vec4{p.x, p.y, 0.0f, 1.0f};
}

// A pop-up the coach opens is named once in the notes, for runs that follow it.
void coach_show_popup(int32_t text) {
  char line[64];
  std::snprintf(line, sizeof line, "tutorial hint %d", int(text));
  os_harness_note(line);
  play_show_hint_popup(text);
}

// The entries are positional and must follow the member order of CoachServices.
const CoachServices kCoachPlayServices = {
    coach_show_popup, play_update_hint_popup, play_close_hint_popup, play_request_song_hold,
    nullptr,  // the upcoming timed entry is not claimed yet
    coach_hud_anchor, coach_note_near, coach_lane_point,
};

// Gives null when the database is empty, the name has no row or the data does not open as a model.
// The view serves only as that check; the pointer returned is the database's own memory, so the
// coach must not free it.
const uint8_t* coach_find_model(uint32_t name) {
  if (!g_global_db.block_count) return nullptr;
  const AssetRowHandle row = adb_find_linked_model(kCoachModelNamespace, name);
  if (!row) return nullptr;
  const AdbSpan span = adb_row_column_span(row, 0, &g_global_db);
  ModelView view;
  return view.open(span.data, span.size) ? span.data : nullptr;
}

void coach_reset(bool first_start) {
  // Asked again at every reset, and the update and draw both test it, so outside the coached play
  // the driver does nothing.
  g_coach_on = play_coach_kind();
  if (!g_coach_on) return;
  PlayerLevel* level = play_coach_level();
  // Models and lane path are gathered on the first start only; a restart keeps them and goes
  // straight to the reset below.
  if (first_start) {
    const uint8_t* models[4];
    for (int32_t m = 0; m < 4; ++m) models[m] = coach_find_model(kCoachModelNames[m]);
    // One byte for each chart row, as the planner fills it. A chart without rows gets no path,
    // which set-up accepts.
    uint8_t* path = g_chart.row_count > 0 ? static_cast<uint8_t*>(arena_alloc(size_t(g_chart.row_count), 16)) : nullptr;
    const PlayfieldLayout& layout = play_layout();
    hud_setup_tutorial(&g_coach, &g_chart, path, models, coach_rows_per_second(),
                       layout.rows_ahead + layout.rows_behind, level);
    os_harness_note("tutorial coach set up");
  }
  // Runs on the first start too, after set-up, so that every start gets a fresh random panel id.
  hud_reset_tutorial(&g_coach, level, rand_next(&g_rand_state));
}

void coach_update() {
  PlayerLevel* level = play_coach_level();
  // The level is read through a pointer below, so a frame without one is skipped whole.
  if (!g_coach_on || !level) return;
  const SongClock& clock = play_clock();
  const PlayfieldLayout& layout = play_layout();
  // Built anew from the play every frame, so the coach's rules see one consistent picture and
  // never query the play's state except through the services.
  CoachFrame f{};
  f.row = clock.now.rows;
  f.rows_per_second = coach_rows_per_second();
  f.frame_dt = clock.frame_dt;
  f.audio_offset = play_options().calibration;
  f.rows_ahead = layout.rows_ahead;
  f.rows_behind = layout.rows_behind;
  f.held = play_halted();
  f.went_back = play_went_back();
  f.rewinding = play_rewinding();
  // The flag word is masked and then narrowed to true or false; other rewind flags do not count.
  f.level_rewinding = level->rewind_flags & kRewindActive;
  f.can_rewind_now = level->rewind_available_now();
  f.power_window = play_power_window_active();
  f.alternate_input = play_second_controller_family();
  f.lane_markers = g_save.live.first_player_lane_input_style != 0;
  f.ship_lane = level->ship_lane;
  f.ship_lane_position = level->ship_lane_position;
  f.chart = &g_chart;
  hud_update_tutorial(&g_coach, level, f, kCoachPlayServices);
}

void coach_draw(uint32_t layer) {
  (void)layer;
  const ViewRecord* view = gfx_current_view();
  // The labels need the view's projection, so nothing is drawn without a current view.
  if (!g_coach_on || !view) return;
  CoachDrawFrame f{};
  // Row, rate and offset come from the same sources as in coach_update, so the highlights stand
  // where the rules expect them.
  f.row = play_clock().now.rows;
  f.rows_per_second = coach_rows_per_second();
  f.audio_offset = play_options().calibration;
  f.track_view_projection = cam_track_view_projection(view->view_projection);
  f.mirrored = g_gfx_mirrored_view != 0;
  f.lane_point = coach_lane_point;
  hud_draw_tutorial(g_coach, f);
}

// Switches the coach off and drops the path without freeing it, as the arena owns the memory. The
// remaining fields stay readable through fe_tutorial_coach.
void coach_end() {
  g_coach_on = false;
  g_coach.lane_path = nullptr;
  g_coach.lane_path_rows = 0;
}

// Only update, reset, draw and end are supplied; the other hooks stay null.
const SequenceDriverOps kCoachDriver = {coach_update, coach_reset, coach_draw, coach_end, nullptr,
                                        nullptr,      nullptr,     nullptr,    nullptr,   nullptr};

}  // namespace

// The tutorial coach: it rides along the tutorial song.
const SequenceDriverOps* fe_coach_driver() { return &kCoachDriver; }

const TutorialCoach& fe_tutorial_coach() { return g_coach; }

namespace {
// Hands the text back unchanged so that it can wrap a return value. A -1, meaning no prompt, is
// noted as well.
int32_t coach_note_prompt(int32_t text) {
  char line[64];
  std::snprintf(line, sizeof line, "tutorial prompt %d", int(text));
  os_harness_note(line);
  return text;
}
}  // namespace

int32_t fe_tutorial_retry_prompt() {
  return coach_note_prompt(hud_tutorial_retry_prompt(play_coach_level(), play_second_controller_family()));
}

// The choice is kept in g_coach.prompt_state, so it carries over from one call to the next.
int32_t fe_tutorial_next_prompt() {
  return coach_note_prompt(
      hud_tutorial_next_prompt(&g_coach.prompt_state, play_coach_level(), play_second_controller_family()));
}
