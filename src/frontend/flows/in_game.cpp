#include "frontend/flows/in_game.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "audio/voices/music_voice.h"
#include "audio/sounds/ui_sounds.h"
#include "core/system/frame_state.h"
#include "core/system/main_window.h"
#include "core/threads/timer.h"
#include "data/loading/loader.h"
#include "frontend/flows/credits/sequence.h"
#include "frontend/flows/shared_screens.h"
#include "frontend/pages/caption.h"
#include "frontend/pages/menu_list.h"
#include "frontend/module/strings.h"
#include "frontend/pages/menu_background.h"
#include "frontend/module/game_module.h"
#include "frontend/pages/result.h"
#include "input/actions.h"
#include "input/controller_types.h"
#include "input/rumble.h"
#include "platform/os/os_harness_notes.h"
#include "render/frame/params.h"
#include "render/lighting/light_sets.h"
#include "play/hints/hints.h"
#include "play/planner/planner.h"
#include "play/scoring/fuel_warning.h"
#include "play/scoring/power_tint_state.h"
#include "play/level/seams.h"
#include "play/song/section_schedule.h"
#include "play/queries.h"
#include "play/song/challenges.h"
#include "play/song/failure_music.h"
#include "play/song/play.h"
#include "play/song/result.h"
#include "ui/nav/pointer.h"

InGameFlow* g_in_game_flow = nullptr;

namespace {

// ---- The game's answers -------------------------------------------------------------

void game_draw_song(uint32_t layer) { play_draw_song(layer); }
int32_t game_end_code() { return play_result(); }
bool game_window_inactive() { return !(g_main_window.flags & kWindowActive); }
uint32_t game_presses(int32_t action) { return inp_play_press_count(action, 0); }
bool game_can_rewind() { return play_challenge_may_rewind() && play_levels() && play_levels()[0].rewind_available(); }
bool game_rewinding() { return play_rewinding(); }
float game_song_time_fraction() {
  const float length = play_clock().song_end;
  if (!(length > 0.0f)) return 0.0f;
  return std::fmin(1.0f, std::fmax(0.0f, play_clock().now.seconds / length));
}
int64_t game_counter_frequency() { return g_perf_frequency; }

}  // namespace

const InGamePlayOps kInGamePlayGame = {
    play_start_song,   play_update_song,     game_draw_song,       play_leave_song,
    play_start_at_end_reversed, play_resume_clock, game_end_code,  play_is_user_controlled,
    [](int32_t position) { return inp_player_controller_lost(position); },
    game_window_inactive, game_presses,      inp_back_pressed,     game_can_rewind,
    game_rewinding,       play_song_result,  game_song_time_fraction, core_read_perf_counter,
    game_counter_frequency, inp_any_input_active,
};
const InGamePlayOps* g_in_game_play = &kInGamePlayGame;

namespace {

const InGamePlayOps& flow_ops() { return *g_in_game_play; }

void (*g_level_release)() = nullptr;

void release_level_package() {
  void (*release)() = g_level_release;
  g_level_release = nullptr;
  if (release) release();
}

// The flow stack notes the changes of the flow's own stack; those of the
// top stack are noted here, in the game module's form.
void note_top_flow(const char* what, int32_t id) {
  char text[64];
  std::snprintf(text, sizeof text, "flow %s %d", what, static_cast<int>(id));
  os_harness_note(text);
}

// A harness follows the song's memory and the stacks: the arena's top and the
// depths of the top stack, the front end's and the flow's own, noted as the
// flow starts its song and again as it gives everything back, before its pop
// (the menus' sky then takes its own memory again).
void note_flow_memory(const char* when) {
  const ScreenState* front = g_flow_top.count > kFlowFrontEnd ? g_flow_top.states[kFlowFrontEnd] : nullptr;
  const int32_t front_depth = front ? reinterpret_cast<const FlowMachine*>(front)->stack.depth : -1;
  const int32_t own_depth = g_in_game_flow ? g_in_game_flow->machine.stack.depth : -1;
  char text[128];
  std::snprintf(text, sizeof text, "flow memory %s: arena top %zu, depths %d %d %d", when,
                static_cast<size_t>(g_arena_top - g_arena.base), static_cast<int>(g_flow_top.depth),
                static_cast<int>(front_depth), static_cast<int>(own_depth));
  os_harness_note(text);
}

InGameFlow* flow_of(ScreenState* self) { return reinterpret_cast<InGameFlow*>(self); }
InGameFlow* owner_flow(ScreenState* state) {
  // A state's stack is the flow's own; the flow object holds it.
  return reinterpret_cast<InGameFlow*>(reinterpret_cast<uint8_t*>(state->stack) - offsetof(FlowMachine, stack));
}

void flow_push(FlowStack* stack, int32_t id) { fe_stack_push(stack, id); }
void flow_replace(FlowStack* stack, int32_t id) { fe_stack_replace(stack, id); }

// Starts the song on a fresh arena mark and shows the playing state.
void start_song(InGameFlow* flow) {
  flow->mark = arena_mark();
  const FrameClear before = gfx_set_frame_clear(FrameClear{0u, 1u});
  flow->saved_clear_colour = before.colour;
  flow->saved_clear_flag = before.flag;
  flow_ops().start_song();
  // The lane stage need not cover the whole picture (a level without a sky,
  // or one whose scene set its own frame values as it started): each frame
  // starts from black, never from the last one and its bloom.
  gfx_set_frame_clear(FrameClear{0u, 1u});
  g_flow_flags |= kFlowMusicOff;
  music_voice_stop();  // a failure music left from another play is forgotten
  flow->phase = kInGamePhasePlaying;
  flow->next_attract = 0;
  flow_push(&flow->machine.stack, kInGamePlaying);
}

// Releases what the song took: unless already released, the song ends, the
// arena goes back to its mark.
void give_back_frame_clear(const InGameFlow* flow) {
  gfx_set_frame_clear(FrameClear{flow->saved_clear_colour, flow->saved_clear_flag});
}

void release_song(InGameFlow* flow) {
  if (flow->phase == kInGamePhaseReleased) return;
  if (flow->phase != kInGamePhaseEnding) fe_in_game_end_song(flow);
  give_back_frame_clear(flow);
  play_reset_section_colours();
  arena_restore(flow->mark);
  flow->phase = kInGamePhaseReleased;
  release_level_package();
}

// Attract play's next level in place of the one just released: picked, its
// preload finished (waited for if need be), attached and started. False when
// none can play (no level, or its load was refused): back to the menus then,
// never a wait for ever.
bool chain_attract(InGameFlow* flow) {
  flow->next_attract = 0;
  if (!fe_attract_pick_next()) return false;
  bool failed = false;
  if (!fe_menubg_finished(&failed)) {
    adb_loader_wait();
    if (!fe_menubg_finished(&failed)) failed = true;
  }
  const uint8_t level = g_menubg.loading != kNoLevel ? g_menubg.loading : g_menubg.preloaded;
  if (failed || level == kNoLevel) {
    if (g_menubg.loading != kNoLevel) fe_menubg_discard();
    os_harness_note("attract play: the next level is not loaded; back to the menus");
    return false;
  }
  fe_menubg_attach(level);
  fe_in_game_set_level_release(fe_menubg_release_level);
  music_voice_release();
  start_song(flow);
  return true;
}

int32_t in_game_enter(ScreenState* self, int32_t) {
  note_flow_memory("as the song starts");
  start_song(flow_of(self));
  return 0;
}
void in_game_init(ScreenState* self) { fe_stack_prepare(&flow_of(self)->machine.stack); }

void in_game_update(ScreenState* self) {
  InGameFlow* flow = flow_of(self);
  if (flow->phase == kInGamePhaseReleased) return;
  if (flow->phase == kInGamePhaseEnding) {
    // The results show over the song's last look, not the menus' colours.
    play_apply_current_section_colours();
    if (flow->wait == 0) {
      flow->wait = 1;
      return;
    }
    if (!fe_result_closed()) return;
    give_back_frame_clear(flow);
    play_reset_section_colours();
    arena_restore(flow->mark);
    flow->phase = kInGamePhaseReleased;
    release_level_package();
    note_flow_memory("after the song");
    if (!flow->next_attract || !chain_attract(flow)) {
      note_top_flow("pop", kFlowInGame);
      fe_stack_pop(&g_flow_top);
      return;
    }
  }
  // Attract play runs its timing first: a level that ended with the next one
  // ready chains on; any input ends it.
  int32_t attract = kAttractGoesOn;
  if (play_mode() == kPlayModeAutoplay && flow->phase == kInGamePhasePlaying) {
    const bool input = flow_ops().any_input && flow_ops().any_input();
    attract = fe_attract_step(play_clock().now.rows, input, !flow_ops().window_inactive(), g_frame_state.dt);
    if (attract == kAttractNextReady) {
      flow->next_attract = 1;
      fe_in_game_end_song(flow);
      return;
    }
  }
  fe_stack_update_top(&flow->machine.stack);
  if (flow->phase == kInGamePhaseEndRequested || attract == kAttractInterrupted) {
    fe_in_game_end_song(flow);
    return;
  }
  // The attract ship rewinds out of a failure as a person would, except
  // while the menus' background play is idle.
  if (play_mode() == kPlayModeAutoplay)
    play_planner_set_front_end(fe_is_menubg_idle(), fe_stack_top(&flow->machine.stack) == kInGameFailure);
  // The players' levels stand still under the pause menu.
  play_set_pause_overlay(fe_stack_top(&flow->machine.stack) == kInGamePause);
  flow_ops().update_song();
}

void in_game_draw(ScreenState* self, ViewRecord* view) {
  InGameFlow* flow = flow_of(self);
  if (flow->phase == kInGamePhaseReleased) return;
  if (flow->phase != kInGamePhaseEnding) {
    flow_ops().draw_song(0);
    if (play_mode() == kPlayModeAutoplay) fe_draw_attract_caption();
  } else
    play_set_overlay_alpha(1.0f);  // the song is gone: black until the menus
  fe_stack_draw_top(&flow->machine.stack, view);
}

void in_game_leave(ScreenState* self, int32_t) {
  InGameFlow* flow = flow_of(self);
  fe_stop_stack_top(&flow->machine.stack);
  play_set_pause_overlay(false);
  release_song(flow);
  g_flow_flags &= static_cast<uint8_t>(~kFlowMusicOff);
}

int32_t in_game_id(ScreenState*) { return kFlowInGame; }

// ---- 22: playing ------------------------------------------------------------------------

int32_t playing_enter(ScreenState*, int32_t) {
  fe_close_title();
  return 0;
}

bool pause_wanted() {
  if (!flow_ops().user_controlled()) return false;
  return flow_ops().controller_lost(0) || flow_ops().window_inactive() || flow_ops().presses(kActionPause) > 0 ||
         play_halt_request();
}

// The play's hint pop-up in the HUD's message line: the hint and how to
// close it.
bool g_hint_caption_shown = false;
void show_hint_popup() {
  const HintPopup popup = play_hint_popup();
  if (popup.text == 0) {
    if (g_hint_caption_shown) fe_clear_caption_bar(0);
    g_hint_caption_shown = false;
    return;
  }
  uint32_t first_length = 0, second_length = 0;
  const char* first = fe_string_lookup(&first_length, popup.text);
  const char* second = popup.second_text ? fe_string_lookup(&second_length, popup.second_text) : nullptr;
  char text[1024];
  const int n = std::snprintf(text, sizeof text, second ? "%.*s\n%.*s" : "%.*s%.*s", int(first ? first_length : 0),
                              first ? first : "", int(second ? second_length : 0), second ? second : "");
  if (n <= 0) return;
  fe_post_caption_text(0, text, uint32_t(std::min(n, int(sizeof text) - 1)), false);
  g_hint_caption_shown = true;
}

void playing_update(ScreenState* self) {
  InGameFlow* flow = owner_flow(self);
  FlowStack* stack = self->stack;
  ui_suppress_pointer_clicks();
  show_hint_popup();
  switch (flow_ops().end_code()) {
    case kSongEndFailed:
      flow_replace(stack, kInGameFailure);
      return;
    case kSongEndCompleted:
      // The ending has no results of its own: it returns to the menus.
      if (play_mode() == kPlayModeAutoplay || play_is_ending_level()) {
        fe_stop_stack_top(stack);
        flow->phase = kInGamePhaseEndRequested;
        return;
      }
      flow_ops().start_at_end_reversed(false);
      flow_replace(stack, play_coach_kind() ? kInGameTutorialDone : kInGameResults);
      return;
    case kSongEndCompletedKeep:
      flow_ops().start_at_end_reversed(true);
      flow_replace(stack, kInGameResults);
      return;
    case kSongEndCredits:
      // Credits that follow a song or a challenge play backwards behind its
      // results; credits played on their own end where they began.
      if (play_mode() == kPlayModeChallenge || g_fe_credits.param) {
        fe_credits_begin_reverse();
        flow_replace(stack, kInGameResults);
        return;
      }
      fe_stop_stack_top(stack);
      flow->phase = kInGamePhaseEndRequested;
      return;
    default:
      if (pause_wanted()) flow_push(stack, kInGamePause);
      return;
  }
}

const ScreenStateOps kPlayingOps = {playing_enter,      fe_state_nop, playing_update,
                                    fe_state_draw_nop,  fe_state_leave_nop, fe_state_no_memory,
                                    [](ScreenState*) { return int32_t(kInGamePlaying); }};

// ---- 20: pause menu -----------------------------------------------------------------------

constexpr uint16_t kStringPauseTitle = 353;
constexpr uint16_t kStringResume = 355;
constexpr uint16_t kStringRestart = 356;
constexpr uint16_t kStringOptions = 333;
constexpr uint16_t kStringQuit = 338;
constexpr uint32_t kUiSoundAccept = 26;
constexpr uint32_t kUiSoundBack = 28;

struct PauseState {
  ScreenState base;
  MenuList list;
  FeMenuPanel panels[4];
  uint8_t first_update;
};
PauseState* pause_of(void* pause) { return static_cast<PauseState*>(pause); }

void play_sound(uint32_t row) { snd_play_ui_sound(row, UiSoundParams{0, 255, 0.0f, 0}); }

void pause_resume(void* context) {
  play_sound(kUiSoundBack);
  flow_replace(pause_of(context)->base.stack, kInGameCountIn);
}
void pause_restart(void* context) {
  PauseState* pause = pause_of(context);
  play_sound(kUiSoundAccept);
  g_flow_flags |= kFlowRestart;
  fe_stack_pop(pause->base.stack);
  g_flow_flags |= kFlowMusicOff;
  // A restarted play of the main mode counts as one not cleared.
  fe_save_after_play();
}
void pause_options(void* context) {
  play_sound(kUiSoundAccept);
  fe_stack_push(pause_of(context)->base.stack, kSharedOptions);
}
void pause_quit(void* context) {
  PauseState* pause = pause_of(context);
  play_sound(kUiSoundAccept);
  if (!play_credits_running()) fe_save_after_play();
  owner_flow(&pause->base)->phase = kInGamePhaseEndRequested;
}

const MenuItem kPauseItems[4] = {
    {0, kStringResume, pause_resume, nullptr, 1, 0, nullptr, nullptr},
    {0, kStringRestart, pause_restart, nullptr, 1, 0, nullptr, nullptr},
    {0, kStringOptions, pause_options, nullptr, 1, 0, nullptr, nullptr},
    {0, kStringQuit, pause_quit, nullptr, 1, 0, nullptr, nullptr},
};

}  // namespace

const MenuDesc kPauseMenu = {kPauseItems, 4, 40.0f, 0.45f, 0.25f, 0};

namespace {

// Over the credits the pause offers only to go on or to leave.
const MenuItem kCreditsPauseItems[2] = {kPauseItems[0], kPauseItems[3]};
const MenuDesc kCreditsPauseMenu = {kCreditsPauseItems, 2, 40.0f, 0.45f, 0.25f, 0};

void pause_init(ScreenState* self) {
  PauseState* pause = pause_of(self);
  ui_menu_init(pause, &kPauseMenu, &pause->list, pause->panels);
}

int32_t pause_enter(ScreenState* self, int32_t previous) {
  PauseState* pause = pause_of(self);
  pause->first_update = 1;
  // The flow is built long before a credits song runs: each pause looks
  // again which menu it offers, and lays its panels out only on a change.
  const MenuDesc* menu = play_credits_running() ? &kCreditsPauseMenu : &kPauseMenu;
  if (pause->list.desc != menu) ui_menu_init(pause, menu, &pause->list, pause->panels);
  if (previous == kInGamePlaying) {
    g_flow_flags &= static_cast<uint8_t>(~kFlowMusicOff);
    // The song holds: the play halts its clock and darkens.
    play_request_halt();
    play_reset_post_state(false);
    pause->list.selected = 0;
  }
  return 0;
}

// A challenge play's rule and where the play stands against it, in the
// caption under the pause menu.
bool g_pause_caption_shown = false;
void post_pause_challenge_caption() {
  char description[kChallengeDescribeSize];
  if (!play_challenge_describe(description, sizeof description)) return;
  char status[kChallengeStatusSize];
  const char* line = play_challenge_status_text(status, sizeof status);
  char text[kChallengeDescribeSize + kChallengeStatusSize + 2];
  // The description ends in a line feed; the status line follows it.
  const int n = std::snprintf(text, sizeof text, "%s%s%s", description, line ? "\n" : "", line ? line : "");
  if (n <= 0) return;
  fe_post_caption_text(0, text, uint32_t(std::min(n, int(sizeof text) - 1)), false);
  g_pause_caption_shown = true;
}

void pause_update(ScreenState* self) {
  PauseState* pause = pause_of(self);
  if (pause->first_update) {
    pause->first_update = 0;
    ui_menu_open(&pause->list);
    fe_show_title(kStringPauseTitle);
    post_pause_challenge_caption();
  }
  if (play_input_freeze() > 0) {
    ui_menu_finish(&pause->list);
    return;
  }
  if (flow_ops().presses(kActionPause) > 0) {
    ui_menu_finish(&pause->list);
    flow_replace(self->stack, kInGameCountIn);
    return;
  }
  if (flow_ops().back_pressed() && g_fe_menu_panels->pool_idle()) {
    play_sound(kUiSoundBack);
    ui_menu_finish(&pause->list);
    flow_replace(self->stack, kInGameCountIn);
    return;
  }
  ui_menu_update(&pause->list);
}

void pause_leave(ScreenState* self, int32_t) {
  ui_menu_close(&pause_of(self)->list, 0);
  fe_close_title();
  if (g_pause_caption_shown) fe_post_caption_close(0);
  g_pause_caption_shown = false;
}

const ScreenStateOps kPauseOps = {pause_enter, pause_init,  pause_update,       fe_state_draw_nop,
                                  pause_leave, fe_state_no_memory, [](ScreenState*) { return int32_t(kInGamePause); }};

// ---- 21: count-in ----------------------------------------------------------------------------

constexpr uint32_t kUiSoundBeatTick = 31;
constexpr float kCountInBeats = 4.0f;

CountInMemory* count_in_memory(ScreenState* self) { return static_cast<CountInMemory*>(self->stack->block); }

float song_rows_per_second() {
  const LevelDescriptor* level = play_level_desc();
  return level && level->song ? level->song->rows_per_second : 0.0f;
}
float song_rows_per_beat() {
  const LevelDescriptor* level = play_level_desc();
  return level && level->song && level->song->rows_per_beat > 0.0f ? level->song->rows_per_beat : 1.0f;
}

int32_t count_in_enter(ScreenState* self, int32_t) {
  CountInMemory* m = count_in_memory(self);
  *m = CountInMemory{};
  m->counter_at_enter = flow_ops().counter_now();
  m->previous_beats = -1e30;
  m->start_value = 200.0f;
  g_flow_flags |= kFlowMusicOff;
  fe_close_title();
  return 0;
}

float elapsed_seconds(const CountInMemory* memory) {
  const int64_t frequency = flow_ops().counter_frequency();
  if (frequency <= 0) return 0.0f;
  return float(double(flow_ops().counter_now() - memory->counter_at_enter) / double(frequency));
}

void count_in_update(ScreenState* self) {
  CountInMemory* m = count_in_memory(self);
  ui_suppress_pointer_clicks();
  const float elapsed = elapsed_seconds(m);
  const float r = song_rows_per_second();
  const float b = song_rows_per_beat();
  const float beats = fe_count_in_beats(elapsed, r, b, play_options().calibration, play_clock().speed);
  const double n = std::nearbyint(2.0 * double(beats) - 0.5);
  const double previous = std::nearbyint(2.0 * m->previous_beats - 0.5);
  if (n >= 0.0 && std::floor(n / 2.0) != std::floor(previous / 2.0)) play_sound(kUiSoundBeatTick);
  m->previous_beats = beats;
  const float song_beat = play_clock().now.rows / b;
  m->target = song_beat - std::floor(song_beat) + kCountInBeats;
  m->panel_clock = elapsed + m->start_value;
  m->beats = beats;
  const float t = std::fmin(1.0f, std::fmax(0.0f, beats / m->target));
  play_set_tint_value(1.0f - t);
  play_set_count_in_tint(t);
  if (beats >= m->target) {
    fe_stack_pop(self->stack);
  }
}

void count_in_draw(ScreenState* self, ViewRecord*) {
  const CountInMemory* m = count_in_memory(self);
  const float a = play_options().display_offset * song_rows_per_second() / song_rows_per_beat() + m->beats;
  const char digit = fe_count_in_digit(a);
  if (!digit) return;
  const float f = a - std::floor(a);
  fe_draw_count_in_digit(digit, 1.0f - f, f * 250.0f + 50.0f, m->panel_clock);
}

void count_in_leave(ScreenState*, int32_t) { flow_ops().resume_clock(); }

uint32_t count_in_size(ScreenState*, uint32_t* alignment) {
  *alignment = 8;
  return sizeof(CountInMemory);
}
static_assert(sizeof(CountInMemory) <= 56);

const ScreenStateOps kCountInOps = {count_in_enter, fe_state_nop,  count_in_update, count_in_draw,
                                   count_in_leave, count_in_size, [](ScreenState*) { return int32_t(kInGameCountIn); }};

}  // namespace

const ScreenStateOps kInGameMachineOps = {in_game_enter, in_game_init,       in_game_update, in_game_draw,
                                          in_game_leave, fe_state_no_memory, in_game_id};

float fe_count_in_beats(float elapsed, float rows_per_second, float rows_per_beat, float audio_offset, float speed) {
  if (!(rows_per_beat > 0.0f)) return 0.0f;
  return (elapsed - audio_offset) * rows_per_second / rows_per_beat * speed;
}

char fe_count_in_digit(float alpha) {
  if (alpha < 0.0f) return 0;
  const float c = std::nearbyint(2.0f * alpha - 0.5f);
  if (c > 7.0f) return 0;
  return static_cast<char>('4' - static_cast<int>(c) / 2);
}

void fe_in_game_register_states(InGameFlow* flow) {
  g_in_game_flow = flow;
  FlowStack* stack = &flow->machine.stack;
  fe_shared_register_states(stack);
  fe_stack_add(stack, &kPlayingOps);
  fe_stack_add(stack, &kPauseOps, sizeof(PauseState));
  fe_stack_add(stack, &kCountInOps);
  fe_song_end_register_states(stack);
}

void fe_in_game_begin() {
  note_top_flow("push", kFlowInGame);
  fe_stack_push(&g_flow_top, kFlowInGame);
}

void fe_in_game_set_level_release(void (*release)()) { g_level_release = release; }

void fe_stop_play_outputs() {
  for (int32_t player = 0; player < 2; ++player) {
    if (player == 0 && inp_player_controller_count(0) > 0) inp_rumble_set_all(0.0f);
    inp_release_player_controller(player);
  }
  play_reset_fuel_warnings();
  // The song's fog leaves the main view.
  gfx_set_view_depth_params(ViewFog{GFX_FOG_NONE, Vec4{}, 0.0f, 0.0f}, 1u);
}

void fe_in_game_end_song(InGameFlow* flow) {
  fe_stop_stack_top(&flow->machine.stack);
  fe_stop_play_outputs();
  flow_ops().leave_song();
  flow->phase = kInGamePhaseEnding;
  flow->wait = 0;
}

void fe_in_game_request_end() {
  if (g_in_game_flow && g_in_game_flow->phase == kInGamePhasePlaying) g_in_game_flow->phase = kInGamePhaseEndRequested;
}

int32_t fe_in_game_phase() { return g_in_game_flow ? g_in_game_flow->phase : kInGamePhaseReleased; }
