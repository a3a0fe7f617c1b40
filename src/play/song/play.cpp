/*
 * Runs one play of a song, from its selection to leaving it. Selecting fixes the level and
 * environment, starting builds the chart, layout, music and player level, and then each frame
 * updates and draws until the song is left. An update moves the clock first, turns it into one
 * song position, and hands that position to the levels, hints, displays and environment before it
 * works out the outcome. The state sits in g_play, where rows count the chart's position and
 * song_seconds the music's, the two differing by the calibration offset.
 */
#include "play/song/play.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/memory/arena.h"
#include "core/system/frame_state.h"
#include "core/threads/timer.h"
#include "audio/music/files.h"
#include "audio/music/gain.h"
#include "audio/music/onsets.h"
#include "audio/music/song_music.h"
#include "input/rumble.h"
#include "fx/lanes/effect_sets.h"
#include "fx/lanes/variants.h"
#include "fx/shapes/orbiters.h"
#include "fx/effects/clock.h"
#include "fx/effects/power_tint.h"
#include "core/math/random.h"
#include "render/post/screen_effect.h"
#include "materials/scroll_layers.h"
#include "platform/os/byte_order.h"
#include "platform/os/os_harness_notes.h"
#include "play/song/challenges.h"
#include "play/song/chart.h"
#include "play/song/drivers.h"
#include "data_tables/play/ending_level.h"
#include "data/save/saved_game.h"
#include "play/draw/lane_lights.h"
#include "play/song/last_selection.h"
#include "play/song/result.h"
#include "play/draw/dodge_items.h"
#include "play/draw/layout.h"
#include "play/level/seams.h"
#include "play/draw/camera.h"
#include "play/level/stand_ins.h"
#include "play/view.h"
#include "play/scoring/power_windows.h"
#include "play/ship/steering.h"
#include "play/song/stems.h"
#include "play/level/stage_interface.h"
#include "play/song/tone_buffers.h"
#include "play/song/section_schedule.h"
#include "play/planner/planner.h"
#include "play/hints/hints.h"

PlayGlobals g_play = {};

namespace {

constexpr float kMusicGainReference = 0.2511886f;  // 10^-0.6
constexpr float kSpeedOption = 1.4142135f;         // e^0.34657359
constexpr float kClockLockSeconds = 0.9f;           // locked within 0.4 + 0.5 s of the start
// A rate of smaller magnitude pauses the stems; the clock then moves by the frame's own step
// instead of following the music.
constexpr float kPausedRate = 0.05f;
constexpr float kHitchSeconds = 0.1f;
// Clock steps below this are dropped, which leaves the position exactly as it was.
constexpr float kSameTime = 1.0f / 65536.0f;
// Play mode 1 without a challenge: free rewind, level flags 1 and 2, no fuel
// loss, no power-charge reward.
constexpr uint64_t kModeOneModifiers = 0x0000001000010112ull;

// The section colours' position of the song's rows.
float section_position(float rows) {
  const SongInfo* song = g_play.level_desc ? g_play.level_desc->song : nullptr;
  return song ? play_section_position(rows, song->rows_per_beat) : 0.0f;
}

float rows_per_second() {
  const LevelDescriptor* l = g_play.level_desc;
  // Callers divide by this value, so a missing song or a pace that is not positive falls back to
  // 1.
  return l && l->song && l->song->rows_per_second > 0.0f ? l->song->rows_per_second : 1.0f;
}

// The last bar of the song whose start was noted: scripted runs time their
// input from these notes ("song bar 12 starts"), as the clock follows the
// music, whose start and pace the frames do not fix.
// Its beats are noted too ("song beat 50 starts"), for input that must
// keep closer step with the music than a bar. Each note says how long ago,
// on the frame clock, its beat or bar began (the song moves at its rate), so
// that a script's lines time themselves from that start and not from the
// frame that saw it, at any frame rate.
int32_t g_noted_bar = -1;
int32_t g_noted_beat = -1;
// Notes a start only when its number exceeds the last one noted, so running back repeats nothing
// and a jump over several beats notes just the newest. With 16 rows per bar and 8 rows per second,
// row 50 lies in beat 12 and bar 3. That beat began at row 48, which is 0.25 s ago at rate 1 and
// 0.5 s ago at rate 0.5.
void note_song_bar(float rows, float rows_per_bar, float rows_per_second, float rate) {
  auto past = [&](float start_row) {
    const float into = (rows - start_row) / rows_per_second;
    return rate > kPausedRate && into > 0.0f ? double(into / rate) : 0.0;
  };
  const float rows_per_beat = rows_per_bar * 0.25f;
  const float beats = rows / rows_per_beat;
  const int32_t beat = beats >= 0.0f && beats < 4e9f ? int32_t(beats) : -1;
  if (beat > g_noted_beat) {
    g_noted_beat = beat;
    char text[40];
    std::snprintf(text, sizeof text, "song beat %d starts", int(beat));
    os_harness_note_past(text, past(float(beat) * rows_per_beat));
  }
  const float bars = rows / rows_per_bar;
  const int32_t bar = bars >= 0.0f && bars < 1e9f ? int32_t(bars) : -1;
  if (bar <= g_noted_bar) return;
  g_noted_bar = bar;
  // The frame that saw it, so that a harness can count the frames of bars.
  char text[64];
  std::snprintf(text, sizeof text, "song bar %d starts in frame %u", int(bar), unsigned(g_frame_state.frame_count));
  os_harness_note_past(text, past(float(bar) * rows_per_bar));
}

// A change of the song's outcome, with the first player's score, medal by
// its correct ratio, fuel, rewinds and every counter, so that an unattended
// run can compare plays.
void note_outcome(int32_t outcome) {
  if (!g_play.levels || g_play.player_count < 1) return;
  const PlayerStats& st = g_play.levels[0].stats;
  char text[512];
  int n = std::snprintf(text, sizeof text, "song outcome %d: score %d, medal %d, best streak %d, fuel %d, rewinds %d, counters",
                        int(outcome), int(st.score), int(play_medal_for_ratio(score_correct_ratio(&st), st.rewind_used != 0)),
                        int(st.best_streak), int(st.fuel), int(st.rewind_charges_used));
  // snprintf returns the length it wanted to write, so n can pass the buffer's size once the text
  // is cut. The test on n ends the loop then, before the remaining size could wrap below zero.
  for (int32_t i = 0; i < kStatCounters && n > 0 && n < int(sizeof text); ++i)
    n += std::snprintf(text + n, sizeof text - size_t(n), " %d", int(st.counters[i]));
  os_harness_note(text);
}

float rows_per_beat() {
  const LevelDescriptor* l = g_play.level_desc;
  return l && l->song && l->song->rows_per_beat > 0.0f ? l->song->rows_per_beat : 4.0f;
}

// The stem operations must be installed before a play function runs, as the pointer is followed
// without a test.
const SongStemOps& stems() { return *g_song_stems; }

// Stands in for a song without an environment, so that callers test the single operation and not
// the table as well.
const EnvKindOps kNoEnvironment = {};
const EnvKindOps& env() { return g_play.env.ops ? *g_play.env.ops : kNoEnvironment; }
void env_call(void (*op)(void*)) {
  if (op) op(g_play.env.environment);
}
// The operations that read the play take its view of this moment.
void env_call(void (*op)(void*, const PlayView&)) {
  if (op) op(g_play.env.environment, play_view());
}

void env_event(int32_t event) {
  if (g_play.env.ops && g_play.env.ops->event) g_play.env.ops->event(g_play.env.environment, event);
}

bool driver_active() {
  const SequenceDriverOps* d = g_play.driver;
  return d && d->is_active && d->is_active();
}
uint32_t driver_state() {
  const SequenceDriverOps* d = g_play.driver;
  return d && d->state ? d->state() : 0u;
}

bool autoplay() { return g_play.play_mode == kPlayModeAutoplay; }

template <typename F>
void each_level(F function) {
  if (!g_play.levels) return;
  for (int32_t i = 0; i < g_play.player_count; ++i) function(g_play.levels[i]);
}

void set_all_success() {
  // Each player has an own success bit, counted up from kOutcomeSuccess0; bits are set for the
  // first two players at most.
  for (int32_t i = 0; i < g_play.player_count && i < 2; ++i) g_play.outcome_bits |= uint8_t(kOutcomeSuccess0 << i);
}

float engine_dt() { return g_frame_state.dt; }

float frac(float x_value) { return x_value - std::floor(x_value); }

}  // namespace

// One scene clock: the engine's game time, which the material scroll layers
// follow too.
void play_update_environment_time(const PlayView& view) {
  // The scene clock runs down while the song runs on: with 120 s remaining and a display offset of
  // 0.05 s it reads 119.95. Past the end it stays at 0. The difference is taken in double and
  // narrowed afterwards.
  const double scene = g_play.clock.remaining - static_cast<double>(g_play.options.display_offset);
  core_set_game_time(scene > 0.0 ? static_cast<float>(scene) : 0.0f);
  env_set_time(g_frame_state.game_time);
  mat_update_scroll_layers(g_frame_state.game_time);
  if (env().update) env().update(g_play.env.environment, view);
}

uint64_t play_modifier_set_field(uint64_t word, uint64_t value, int first_bit, int bit_count) {
  if (first_bit < 0 || bit_count <= 0 || first_bit >= 64) return word;
  // A field that would run over the top of the word is cut: 8 bits from bit 60 become 4. Bits of
  // the value beyond the field are masked away.
  if (bit_count > 64 - first_bit) bit_count = 64 - first_bit;
  // Shifting a 64-bit word by 64 is undefined, so a field as wide as the word gets its mask
  // directly.
  const uint64_t mask = (bit_count == 64 ? ~0ull : ((1ull << bit_count) - 1)) << first_bit;
  return (word & ~mask) | ((value << first_bit) & mask);
}

bool play_select_song(int32_t kind, int32_t song_slot, int32_t difficulty, const Challenge* challenge) {
  // Every check comes before the first write to g_play, so a refused selection leaves the earlier
  // one whole.
  if (song_slot < 0 || song_slot >= kSongSlots || difficulty < 0 || difficulty >= kDifficulties) return false;
  const SongRecord* record = kSongRecords[song_slot];
  if (!record) return false;
  const uint64_t word = challenge ? challenge->def->modifiers : 0;
  // A challenge asking for the alternate level plays the normal one where
  // the song has no alternate at that difficulty.
  const LevelDescriptor* alternate = play_modifier_nibble(word, 11) ? record->levels[difficulty + 6] : nullptr;
  // The ending plays its own level in the world of the song it is chosen over.
  const LevelDescriptor* level = kind == 4 ? &kEndingLevel : alternate ? alternate : record->levels[difficulty];
  // The pace must be positive because seconds_per_row is its reciprocal.
  if (!level || !level->chart || !level->song || level->song->rows_per_second <= 0.0f) return false;
  g_play.song_slot = song_slot;
  g_play.difficulty = difficulty;
  g_play.challenge = challenge;
  g_play.level_desc = level;
  const int32_t index = record->song_index;
  // An index outside the table gives an empty environment, whose operations are then skipped.
  g_play.env = index >= 0 && index < kEnvSongs ? g_env_songs[index] : EnvInstance{nullptr, nullptr};
  g_play.clock.seconds_per_row = 1.0f / level->song->rows_per_second;
  play_put_flag(&g_play.clock_bits, kClockCoachKind, kind == 1);
  play_put_flag(&g_play.session_bits, kSessionCredits, kind == 2 || (challenge && challenge->ops->plays_credits(*challenge)));
  // Only kind 3 changes the play mode here; for the other kinds the mode stays as play_set_mode
  // left it.
  if (kind == 3) g_play.play_mode = kPlayModeAutoplay;
  g_play.ending_level = (level->song->flags & kSongFlagEnding) ? 1 : 0;
  return true;
}

void play_prepare_chart() {
  // The mirror setting is read from g_play.play_modifiers, so the modifier word has to be final
  // before this runs.
  const bool mirror = play_modifier_nibble(g_play.play_modifiers, 8) != 0;
  chart_prepare(g_play.level_desc ? g_play.level_desc->chart : nullptr, mirror);
}

PlayOptions play_options_from_save(const SaveRecord& record, uint32_t visual_options) {
  PlayOptions o{};
  // Offsets are file data, read as the calibration menu shows them.
  o.calibration = save_calibration_offset(record.calibration[1]);
  o.display_offset = save_calibration_offset(record.calibration[0]);
  o.beat_offset = 0.0f;
  o.flags = visual_options;
  o.option_word = record.option_bits;
  return o;
}

namespace {

// The ending is a film: it plays the same whatever ran before it (how many
// draws the menus made depends on when the packages arrived), so every seed
// of its play comes from one fixed state of the generator, which goes on
// from where it was once the play is left.
constexpr uint32_t kEndingDrawSeed = 0x4B454E44u;
RandState g_draws_before_ending = {};
bool g_ending_draws = false;

void begin_ending_draws() {
  // The state is saved only on the first call. Starting the ending again before leaving it reseeds
  // the generator but keeps the state from before the film.
  if (!g_ending_draws) g_draws_before_ending = g_rand_state;
  g_ending_draws = true;
  rand_seed_taus88(kEndingDrawSeed, &g_rand_state);
}

void end_ending_draws() {
  if (g_ending_draws) g_rand_state = g_draws_before_ending;
  g_ending_draws = false;
}

}  // namespace

// Builds the play for the selection, so play_select_song must have succeeded first. The order
// carries data forward: the modifier word decides the mirroring and zoom, the chart gives the lane
// count for the layout, the stems give the length that the clock and the section schedule need,
// and the levels must exist before play_reset_song resets them.
void play_start_song() {
  if (g_play.ending_level) begin_ending_draws();
  g_play.options = play_options_from_save(g_save.live, play_visual_options());
  g_play.song_bits |= kSongPlayActive;
  g_play.song_bits &= uint8_t(~kSongInputBlocked);
  // A challenge's own word goes before the mode's default, even in free play.
  uint64_t word = g_play.challenge ? g_play.challenge->def->modifiers
                                   : g_play.play_mode == kPlayModeFreePlay ? kModeOneModifiers : 0;
  if (!g_play.coach_kind()) {
    // Mirror and zoom may come from the word or from the player's options. Either way the field
    // ends as exactly 1: bits 32 to 35 for mirror, 48 to 51 for zoom. Plays of the coach kind keep
    // the word untouched.
    if (play_modifier_nibble(word, 8) || (g_play.options.flags & kOptionMirror)) word = play_modifier_set_field(word, 1, 32, 4);
    if (play_modifier_nibble(word, 12) || (g_play.options.flags & kOptionZoom)) word = play_modifier_set_field(word, 1, 48, 4);
  }
  g_play.play_modifiers = word;
  g_play.driver = nullptr;
  // The tutorial song (slot 0 of the career) runs under the front end's coach.
  if (g_play.play_mode == kPlayModeCareer && g_play.song_slot == 0 && g_play_driver_hooks.coach)
    g_play.driver = g_play_driver_hooks.coach();
  // A play in credits mode runs the credits over the song.
  if (g_play.credits_driver() && g_play_driver_hooks.credits) g_play.driver = g_play_driver_hooks.credits();
  else if (g_play.ending_level && g_play_driver_hooks.ending) g_play.driver = g_play_driver_hooks.ending();
  play_reset_planner();
  play_prepare_chart();
  play_put_flag(&g_play.session_bits, kSessionTutorial, g_play.play_mode == kPlayModeCareer && g_play.song_slot == 0);
  g_play.zoom = play_modifier_nibble(word, 12) ? 0.5f : 1.0f;
  g_play.player_count = 1;
  g_play.layout.lane_count = g_chart.lane_count;
  // Dividing by one more than the lane count places the lanes evenly inside the width: three lanes
  // are 0.25 apart.
  g_play.layout.lane_step = 1.0f / static_cast<float>(g_chart.lane_count + 1);
  // Zoom halves the visible stretch, from 24 rows ahead and 8 behind to 12 and 4.
  g_play.layout.rows_ahead = 24.0f * g_play.zoom;
  g_play.layout.rows_behind = 8.0f * g_play.zoom;
  play_layout_viewports();
  g_play.clock.speed = 1.0f;
  stems().start_song(g_play.level_desc);
  stems().start(0.0f, false);
  // The length is asked for only after the stems have taken the song, and before
  // play_set_song_time, which derives the remaining time from clock_end.
  g_play.clock.song_end = g_play.clock.clock_end = stems().length();
  // The rows start off by the calibration: 0.05 s at 8 rows per second begins at row -0.4, which
  // matches music at 0 s.
  play_set_song_time(-(rows_per_second() * g_play.options.calibration));
  // Marks the music as waiting; play_advance_song_clock resumes the stems once they have all
  // started.
  g_play.song_bits |= kSongMusicPending;
  play_put_flag(&g_play.song_bits, kSongHeldLanes, chart_count_hold_starts(&g_chart, g_play.layout.lane_count) > 0);
  play_put_flag(&g_play.song_bits, kSongNoteGroups, chart_count_group_rows(&g_chart) > 0);
  play_reset_section_colours();
  // The song's section colour schedule: one step every four beats.
  if (const SongInfo* song = g_play.level_desc ? g_play.level_desc->song : nullptr)
    play_alloc_section_steps(g_play.clock.song_end, song->rows_per_second, song->rows_per_beat);
  else
    play_alloc_section_steps(0.0f, 0.0f, 0.0f);
  play_generate_section_steps(rand_next(&g_rand_state));  // every seed of the play comes from the global generator
  // A caught note leaves its lane's trail of sparks for as long as the song
  // runs: the clock's emission ends with the song's last row.
  fx_set_effect_clock(1.0f, g_play.clock.song_end * rows_per_second(), 0.0f);
  g_play.levels = static_cast<PlayerLevel*>(arena_alloc(sizeof(PlayerLevel), 16));
  *g_play.levels = PlayerLevel{};
  play_init_level_modifiers(g_play.levels, g_play.player_count);
  g_play.levels[0].start(0, g_play.level_desc);
  play_store_last_selection(&g_save.live, g_play.play_mode, g_play.difficulty, g_play.song_slot);
  // The environment's clock runs down with the song's remaining time.
  const float env_start = float(g_play.clock.remaining);
  play_frame_track_camera();
  if (env().start) env().start(g_play.env.environment, env_start, env_start, play_view());
  env_set_time(env_start);
  g_play.clock.song_seconds = 0.0f;
  // The analysis files of the song; any that is absent leaves its view
  // empty and the song plays without it (gain reference 1, no onsets, note 0).
  const int32_t song_number = g_play.level_desc && g_play.level_desc->song ? g_play.level_desc->song->song_number : -1;
  for (int k = 0; k < 3; ++k) {
    // The loaded spectra count only when the stems belong to this very level; those of another
    // level are ignored. The pointers refer into g_song_music and do not own the data.
    const SpectrumView& sv = g_song_music.stems.spectra[k];
    g_play.music.spectra[k] = g_song_music.stems.level == g_play.level_desc && sv.data ? &sv : nullptr;
  }
  music_open_melody_file(song_number, &g_play.music.melody);
  music_open_volume_file(song_number, &g_play.music.volume);
  // Needs the volume view opened just above, since its reference is the divisor.
  g_play.music.music_gain_reference = play_music_gain_reference(g_play.music.volume);
  music_set_volume_reference(g_play.music.volume.levels ? &g_play.music.volume : nullptr);
  play_update_music_volume();
  music_detect_onsets(g_play.music.spectra[2], rows_per_second(), g_play.song_slot);
  g_play.power_seed = rand_next(&g_rand_state);  // every seed of the play comes from the global generator
  play_reset_power_windows();
  play_reset_rumble();
  // The stems were already started above, and passing true keeps the reset from starting them a
  // second time.
  play_reset_song(true);
  // The planner follows the chart and the stage just built.
  play_start_planner();
  if (autoplay()) play_seek_to(0.0f);
}

void play_install_driver(const SequenceDriverOps* driver) { g_play.driver = driver; }

// Lets a driver set the lanes and the visible rows itself, without the chart's lane count or the
// zoom. The viewports depend on these values and are laid out again at once.
void play_set_driver_layout(int32_t lanes, float rows_ahead, float rows_behind) {
  g_play.player_count = 1;
  g_play.layout.lane_count = lanes;
  g_play.layout.lane_step = 1.0f / static_cast<float>(lanes + 1);
  g_play.layout.rows_ahead = rows_ahead;
  g_play.layout.rows_behind = rows_behind;
  play_layout_viewports();
}

PlayerLevel* play_driver_level() { return g_play.levels; }

// Puts a built play back to its beginning without preparing the chart or allocating levels again.
// A restart also starts the stems from 0 and waits for them, which the first start has already
// done. The clock and flags are reset before the levels, the challenge, the driver and the
// environment get their turn.
void play_reset_song(bool first_start) {
  play_reset_rumble();
  score_reset_run_log();
  g_rumble_log.count = 0;
  play_set_song_time(-(g_play.options.calibration * rows_per_second()));
  play_reset_section_colours();
  play_reset_hints();
  g_play.clock.prev_rows = g_play.clock.now.rows - 1.0f;
  g_play.music.beat_hold = g_play.music.envelope_hold = 0;
  g_play.result = kOutcomePlaying;
  g_play.clock.time_delta = 0.0f;
  g_play.replay.rev_time = -1e30f;
  g_play.clock.speed = 1.0f;
  if (!first_start) {
    stems().set_voice_rate(1.0f);
    stems().start(0.0f, false);
    g_play.clock.song_seconds = 0.0f;
    g_play.song_bits |= kSongMusicPending;
  }
  g_play.clock.rate = g_play.clock.direction = 1.0f;
  g_play.clock.old_rate = 1.0f;
  g_play.song_bits &= uint8_t(~(kSongStopResume | kSongWentBack | kSongWentBackLast));
  g_play.clock.ramp_dt_override = 0.0f;
  // These two masks name the bits that survive a restart: the focus prompt, tutorial and credits
  // marks, and the coach kind. Pause, halt, lock, rewind and replay flags, like pending requests,
  // all drop.
  g_play.session_bits &= uint8_t(kSessionFocusPrompt | kSessionTutorial | kSessionCredits);
  g_play.clock_bits &= kClockCoachKind;
  set_all_success();
  if ((g_play.options.flags & kOptionSpeed) && !g_play.credits_driver()) g_play.clock.speed = kSpeedOption;
  g_play.input_freeze = 0;
  each_level([](PlayerLevel& level) { level.reset(); });
  g_play.power_seed = rand_next(&g_rand_state);  // every seed of the play comes from the global generator
  play_reset_power_windows();
  // The challenge gets the address of the clock speed after the speed option was applied, so what
  // it writes there replaces the option's value.
  if (g_play.challenge) g_play.challenge->ops->on_start(*g_play.challenge, &g_play.clock.speed);
  if (g_play.driver && g_play.driver->reset) g_play.driver->reset(first_start);
  // While this step is 0 or more, play_advance_song_clock holds back the start of the music.
  g_play.hint_step = play_start_between_play_hint(first_start);
  play_update_music_volume();
  env_call(env().reset);
  play_take_environment_time_offset();
  // Outside autoplay the level starts hidden; play_update_song shows it and fades the environment
  // in once the view offset falls below 1.
  if (!autoplay()) {
    env_event(kEnvHide);
    if (g_play.levels) g_play.levels[0].visible = false;
  }
}

float play_direction_ramp(float dt, bool reverse) {
  // The direction changes by 2 per second, so a full turn from 1 to -1 takes one second, and a
  // frame of 0.1 s moves it by 0.2. The ends are clamped.
  g_play.clock.direction = reverse ? std::fmax(-1.0f, g_play.clock.direction - 2.0f * dt)
                             : std::fmin(1.0f, g_play.clock.direction + 2.0f * dt);
  return g_play.clock.direction;
}

// Sets the signed rate of the song. The stems get only its magnitude times the clock speed, as
// their direction is chosen when they start or seek: speed 1 at rate -0.5 plays at 0.5. Pausing is
// passed on only when it changes.
void play_set_rate(float radius) {
  const bool paused = std::fabs(radius) < kPausedRate;
  if (paused != g_play.paused()) stems().set_paused(paused);
  play_put_flag(&g_play.clock_bits, kClockPaused, paused);
  stems().set_voice_rate(g_play.clock.speed * std::fabs(radius));
  g_play.clock.rate = radius;
}

void play_set_clock_speed(float speed) { g_play.clock.speed = speed; }

void play_set_mode(int32_t mode) { g_play.play_mode = mode; }

// Only leaves a mark; the next play_update_song performs the halt.
void play_request_halt() { g_play.session_bits |= kSessionHaltRequest; }

// Asks for the song to slow to a stop; play_update_time_direction clears the mark when the
// direction reaches 0.
void play_request_song_hold() { g_play.song_bits |= kSongStopResume; }

void play_set_tint_value(float value) { g_play.tint_value = value; }

void play_update_time_direction(bool reverse) {
  const float old_rate = g_play.clock.rate;
  // A stop request pulls the direction towards 0 from either side: a forward song ramps as if
  // reversing, a backward one ramps up as usual.
  const bool rev = reverse || (g_play.stop_resume_request() && old_rate > 0.0f);
  float d = play_direction_ramp(g_play.clock.ramp_dt_override > 0.0f ? g_play.clock.ramp_dt_override : g_play.clock.frame_dt, rev);
  // A frame's ramp can step across 0, for instance from 0.1 to -0.1 at a frame of 0.1 s. The
  // direction is then set to exactly 0 and the request is done.
  if (g_play.stop_resume_request() && ((old_rate > 0.0f && d <= 0.0f) || (old_rate < 0.0f && d >= 0.0f))) {
    g_play.clock.direction = d = 0.0f;
    g_play.song_bits &= uint8_t(~kSongStopResume);
  }
  // The stems must be started again for the other direction, from the position the song has
  // reached. Turning forward also gives the success bits back; turning backward ends each level's
  // streak and multiplier.
  if (!rev && old_rate < 0.0f && d >= 0.0f) {
    set_all_success();
    play_reseek_music_forward(g_play.clock.song_seconds);
  } else if (rev && old_rate > 0.0f && d < 0.0f) {
    play_reseek_music_reversed(g_play.clock.song_seconds);
    each_level([](PlayerLevel& level) {
      level.stats.streak = 0;
      level.stats.multiplier = 1;
      level.stats.multiplier_bonus = 0;
    });
  }
  play_set_rate(d);
}

// Rows may be negative before the song begins, but the seconds stay at 0: row -2 at 8 rows per
// second gives {-2, 0}.
SongPosition play_song_position_at(float rows) { return {rows, std::fmax(0.0f, rows / rows_per_second())}; }

void play_set_song_time(float rows) {
  g_play.clock.now = play_song_position_at(rows);
  float s = rows / rows_per_second();
  // Only the tutorial song lets its time run below 0. Elsewhere the time holds at 0 and the
  // remaining time at its full length until row 0.
  if (!g_play.tutorial_song()) s = std::fmax(0.0f, s);
  g_play.clock.time_delta = s - g_play.clock.previous;
  g_play.clock.previous = s;
  g_play.clock.remaining = static_cast<double>(g_play.clock.clock_end) - static_cast<double>(s);
  // A hold counts down once per call and keeps the beat pulse and band levels as they are. The
  // clock values above are updated regardless.
  if (g_play.music.beat_hold > 0) {
    --g_play.music.beat_hold;
    return;
  }
  const float b = g_play.options.beat_offset;
  // The pulse is 1 as a beat starts and falls towards 0 before the next: with 4 rows per beat and
  // no offset, row 6 gives 0.5.
  g_play.music.beat_pulse = 1.0f - frac(std::fmax(0.0f, rows + rows_per_second() * b) / rows_per_beat());
  for (int i = 0; i < 4; ++i)
    g_play.music.band_levels[i] = std::fmin(1.0f, play_sample_band(g_play.music.spectra[2], i, g_play.clock.now.seconds + b));
}

// Moves the music position by one frame and returns the matching row, which the caller gives to
// play_set_song_time. The position comes from an active driver's clock if it has one, stands still
// while the stems are not ready, and otherwise follows the music within limits.
float play_advance_song_clock(const LevelDescriptor* level, bool driven) {
  (void)level;
  const int64_t now = core_read_perf_counter();
  float pos = g_play.clock.song_seconds;
  float follow = 1.0f;
  int64_t prev_stamp = g_play.clock.stamp;
  g_play.clock.stamp = now;
  // The music starts once every stem has started, no driver is active and no hint step is open.
  // That frame gets a follow factor and an elapsed time of 0, so the wait does not count as song
  // time.
  if (g_play.music_start_pending() && stems().all_started() && !driver_active() && g_play.hint_step < 0) {
    stems().resume();
    g_play.song_bits &= uint8_t(~kSongMusicPending);
    g_noted_bar = g_noted_beat = -1;
    follow = 0.0f;
    prev_stamp = now;
  }
  // A driver's clock sets the rate and the frame time itself. The return comes before song_seconds
  // is written, so that keeps its earlier value.
  if (driven && g_play.driver && g_play.driver->clock) {
    const DriverClock rec = g_play.driver->clock();
    play_set_rate(rec.rate);
    g_play.clock.frame_dt = rec.frame_dt;
    return rec.seconds * rows_per_second();
  }
  const float rps = rows_per_second();
  const float calibration = g_play.options.calibration;
  const float rate = g_play.clock.rate;
  // The position normally waits for stems that are not ready. A locked clock near the song's start
  // goes on without them, except in a reverse replay.
  if (!stems().ready() && !(g_play.locked() && !g_play.reverse_replay())) {
    g_play.clock.frame_dt = engine_dt();
    return g_play.clock.now.rows;
  }
  const float step = engine_dt() * follow * rate;
  const double dt = static_cast<double>(now - prev_stamp) * g_seconds_per_tick;
  float rows = g_play.clock.now.rows;
  if (dt > kHitchSeconds) {
    // A long frame moves the song by 0.1 s and brings the music along.
    g_play.clock.frame_dt = kHitchSeconds;
    pos += rate * kHitchSeconds;
    // Outside the song's length the position still moves, but the stems are not asked to seek
    // there.
    if (pos >= 0.0f && pos < stems().length()) stems().seek(pos, rate < 0.0f);
    rows = (pos - calibration) * rps;
  } else {
    const float m = stems().position();
    float s;
    if (std::fabs(rate) <= kPausedRate) {
      g_play.clock.frame_dt = engine_dt() * follow;
      s = step;
    } else {
      // The step towards the music's position is limited, so the rows neither jump nor stall. At
      // speed 1 a frame step of 0.016 s may become 0.00544 to 0.02656 s; higher speeds widen this
      // range.
      const float k = 0.66f * std::fmax(1.0f, g_play.clock.speed);
      const float a = step * (1.0f - k), b = step * (1.0f + k);
      // At a negative rate the two limits change places, so they are sorted before the clamp.
      const float lower = std::fmin(a, b), upper = std::fmax(a, b);
      s = std::fmin(upper, std::fmax(lower, m - (pos + step)));
      // Turns the song's step back into a duration. The rate's magnitude is above kPausedRate
      // here, and step and rate share their sign in the usual range, which makes the result
      // positive.
      g_play.clock.frame_dt = s / rate;
    }
    if (std::fabs(s) >= kSameTime) {
      pos += s;
      rows = (pos - calibration) * rps;
    }
  }
  // Running back to the first 0.9 s locks the clock. While it is locked the song cannot count as
  // complete; a seek or a turn forward releases it.
  if (rate < 0.0f && pos <= kClockLockSeconds) g_play.clock_bits |= kClockLocked;
  g_play.clock.song_seconds = pos;
  if (!g_play.music_start_pending()) note_song_bar(rows, 4.0f * rows_per_beat(), rps, g_play.clock.rate);
  return rows;
}

void play_seek_to(float rows) {
  play_set_song_time(rows);
  each_level([rows](PlayerLevel& level) { level.skip_to(rows); });
  g_play.clock_bits &= uint8_t(~kClockLocked);
  // The inverse of the clock's conversion to rows: row 16 at 8 rows per second with a calibration
  // of 0.05 s puts the music at 2.05 s.
  g_play.clock.song_seconds = g_play.options.calibration + g_play.clock.now.seconds;
  stems().start(g_play.clock.song_seconds, false);
  g_play.song_bits |= kSongMusicPending;
}

void play_reseek_music_forward(float seconds) {
  // Running forward releases the lock at the song's start; play_reseek_music_reversed leaves it as
  // it is.
  g_play.clock_bits &= uint8_t(~kClockLocked);
  stems().start(seconds, false);
  g_play.song_bits |= kSongMusicPending;
  g_play.clock.song_seconds = seconds;
}

void play_reseek_music_reversed(float seconds) {
  stems().start(seconds, true);
  g_play.song_bits |= kSongMusicPending;
  g_play.clock.song_seconds = seconds;
}

SongPosition play_song_now() { return g_play.clock.now; }

// An active driver with an outcome of its own decides alone. Otherwise one level without fuel
// fails the whole play, though not during a rewind, and the song is complete only if its stems
// finish while it runs forward and unlocked. Failure is tested first, so it wins over completion
// in the same frame.
int32_t play_song_outcome() {
  const SequenceDriverOps* d = g_play.driver;
  if (d && d->outcome && driver_active()) return d->outcome();
  if (!g_play.rewinding()) {
    bool out_of_fuel = false;
    each_level([&](PlayerLevel& level) {
      // Taking the smaller value means a capacity of 0 counts as empty, whatever the fuel says.
      if (std::min(level.stats.fuel, level.stats.fuel_capacity) == 0) out_of_fuel = true;
    });
    if (out_of_fuel) return kOutcomeFailed;
  }
  if (g_play.clock.rate > 0.0f && !g_play.locked() && stems().finished()) return kOutcomeComplete;
  return kOutcomePlaying;
}

// Begins the reverse replay and saves the state it returns to. With `keep` it starts where the
// song stopped, if that lies before the end; otherwise it starts 0.01 s before the end. Levels,
// power windows and environment save together, because play_restore_after_reverse brings all three
// back for each repeat.
void play_start_at_end_reversed(bool keep) {
  g_play.clock.direction = g_play.clock.rate = -1.0f;
  float start = g_play.clock.song_end - 0.01f;
  if (keep && g_play.clock.song_seconds < start) start = g_play.clock.song_seconds;
  g_play.replay.reverse_start = start;
  g_play.clock_bits |= kClockRewinding | kClockReverseReplay;
  stems().start(start, true);
  g_play.song_bits |= kSongMusicPending;
  g_play.clock.song_seconds = start;
  play_set_song_time(start * rows_per_second());
  stems().set_voice_rate(1.0f);
  each_level([keep](PlayerLevel& level) { level.save_checkpoint(keep); });
  play_save_power_window_count();
  env_call(env().save_checkpoint);
}

void play_restore_after_reverse() {
  // From here on play_reverse_overlay_alpha measures from the replay's starting point and no
  // longer towards the song's start.
  g_play.session_bits |= kSessionReplayRestored;
  g_play.clock.rate = -1.0f;
  stems().start(g_play.replay.reverse_start, true);
  g_play.song_bits |= kSongMusicPending;
  g_play.clock.song_seconds = g_play.replay.reverse_start;
  play_set_song_time((g_play.replay.reverse_start + 0.02f) * rows_per_second());
  g_play.clock_bits &= uint8_t(~kClockLocked);
  each_level([](PlayerLevel& level) { level.restore_checkpoint(); });
  play_restore_power_window_count();
  env_call(env().restore_checkpoint);
}

// Fades the first pass out and the repeats in. On the first pass f is the time left to the song's
// start: at rate -1 and 0.65 s the alpha is 0.5, and the last 0.15 s are fully black. After a
// restore f is the time since the repeat began, so the black clears within 1.15 s. A rate of 0
// returns early because the rate is the divisor.
float play_reverse_overlay_alpha() {
  if (!g_play.reverse_replay() || g_play.clock.rate == 0.0f) return 0.0f;
  float f = -g_play.clock.previous / g_play.clock.rate;
  if (g_play.replay_restored()) f = g_play.replay.reverse_start - f;
  if (f >= 1.15f) return 0.0f;
  return 1.0f - std::fmax(0.0f, f - 0.15f);
}

namespace {
// The pause, count-in and song-over darkening over whatever the power tint
// left in the scene tint sets; nothing while it is 0.
void apply_darkening() {
  if (g_play.tint_value > 0.0f) fx_set_tint_set_darkening(g_play.tint_value);
}
}  // namespace

// One frame of the play. Requests are settled first; a halted play then refreshes only its
// displays and darkening and returns. A running one advances the clock, settles its direction and
// flags, and only then updates what depends on them.
void play_update_song() {
  // A halt wins over a resume asked for in the same frame, and both requests are cleared below
  // either way.
  if (g_play.halt_request()) {
    stems().set_paused(true);
    g_play.tint_value = 1.0f;
    g_play.clock_bits |= kClockHalted;
  } else if (g_play.resume_request()) {
    play_resume_clock();
  }
  g_play.session_bits &= uint8_t(~(kSessionHaltRequest | kSessionResumeRequest));
  if (stems().advance && !g_play.halted()) stems().advance(engine_dt());
  play_layout_viewports();
  if (g_play.view_offset_length < 1.0f && g_play.levels && !g_play.levels[0].visible) {
    env_event(kEnvFadeIn);
    g_play.levels[0].visible = true;
  }
  if (!autoplay()) play_update_controller_prompts();
  if (g_play.halted()) {
    play_update_level_huds(g_play.clock.now);
    env_call(env().extra);
    // The bit makes the colours reset once per halt instead of every halted frame; the first
    // running frame clears it.
    if (!g_play.halted_colours()) {
      play_reset_section_colours();
      g_play.outcome_bits |= kOutcomeHaltedColours;
    }
    apply_darkening();
    return;
  }
  g_play.outcome_bits &= uint8_t(~kOutcomeHaltedColours);
  // Read before the direction update can clear the request, so the frame in which the stop
  // completes still counts as backwards for the levels.
  const bool went_back_before = g_play.stop_resume_request();
  // A reverse replay repeats when its started stems are no longer ready or the song is back at row
  // 0.
  if (g_play.reverse_replay() &&
      ((!g_play.music_start_pending() && !stems().ready()) || g_play.clock.now.rows <= 0.0f))
    play_restore_after_reverse();
  // Taken before the driver's own update, so a driver that ends there still counts as driving in
  // the steps below that use this value.
  const bool driven = driver_active();
  if (g_play.driver && g_play.driver->update) g_play.driver->update();
  g_play.clock.prev_rows = g_play.clock.now.rows;
  const float rows = play_advance_song_clock(g_play.level_desc, driven);
  // Read after the clock has advanced, because a driver's clock may have set a new rate there.
  const float old_rate = g_play.clock.rate;
  g_play.clock.old_rate = old_rate;
  play_set_song_time(rows);
  // The frame's song position: everything below takes it from here.
  const SongPosition now = g_play.clock.now;
  play_apply_current_section_colours();
  bool rewinding = false;
  if (!g_play.reverse_replay() && !driven) {
    rewinding = play_update_rewind();
    play_update_time_direction(rewinding);
    play_put_flag(&g_play.clock_bits, kClockRewinding, rewinding);
  }
  if (old_rate < 0.0f && g_play.clock.rate >= 0.0f && !rewinding) play_turned_forward(now);
  play_update_music_volume();
  const bool backwards = g_play.clock.rate < 0.0f || g_play.input_freeze > 0 || went_back_before;
  // Unlike `backwards`, this asks for the row to have really moved back, or for a reverse replay.
  // The old rate is tested too, so the frame that turns forward still counts if its row fell.
  const bool went_back =
      ((g_play.clock.rate <= 0.0f || old_rate < 0.0f) && g_play.clock.prev_rows > rows) || g_play.reverse_replay();
  if (went_back) g_play.replay.rev_time = rows;
  // The last frame's flag must be copied before the next line overwrites it.
  play_put_flag(&g_play.song_bits, kSongWentBackLast, g_play.went_back());
  play_put_flag(&g_play.song_bits, kSongWentBack, went_back);
  // A sync check that returns true puts the music back to waiting, and a later clock step then
  // resumes it as at the start.
  if (!g_play.music_start_pending())
    play_put_flag(&g_play.song_bits, kSongMusicPending, stems().update_sync(std::fmax(1.0f, g_play.clock.speed)));
  if (g_play.music.envelope_hold > 0) {
    --g_play.music.envelope_hold;
  } else {
    // The first spectrum serves while the first player is succeeding, the second one otherwise.
    const bool lead_on = g_play.player_success(0);
    play_sample_envelope(g_play.music.music_values, g_play.music.spectra[lead_on ? 0 : 1], now.seconds);
  }
  // Bit 0 of an active driver's state takes the levels out of the frame; play_draw_song leaves
  // them out by the same test.
  if (!(driven && (driver_state() & 1u))) {
    // Power may be tried only when neither this frame nor the last one went back.
    if (!went_back && !g_play.went_back_last()) play_try_power();
    play_update_power_windows(went_back);
    const LevelDescriptor* level = g_play.level_desc;
    each_level([&](PlayerLevel& player_level) { player_level.update(level, now, backwards, went_back); });
  }
  apply_darkening();
  play_update_hints();
  play_update_level_huds(now);
  play_update_environment_time(play_view());
  if (autoplay()) play_step_planner();
  else play_update_rumble();
  if (g_play.input_freeze > 0) --g_play.input_freeze;
  int32_t outcome = play_song_outcome();
  // The challenge has the last word: it gets the song's outcome and returns the one that is kept.
  if (g_play.challenge) outcome = g_play.challenge->ops->end_code(*g_play.challenge, play_challenge_play(), outcome);
  if (outcome != kOutcomePlaying) play_stop_rumble();
  if (outcome == kOutcomeComplete) {
    each_level([](PlayerLevel& level) {
      if (level.stage) level.stage->ops->fire_pending(level.stage);
    });
  }
  // Only a change is noted, so an outcome that lasts for many frames appears once.
  if (outcome != g_play.result) note_outcome(outcome);
  g_play.result = outcome;
}

void play_draw_song(uint32_t layer) {
  if (g_play.env.ops && g_play.env.ops->draw) g_play.env.ops->draw(g_play.env.environment, layer, play_view());
  const bool driven = driver_active();
  // A driver without is_active counts as inactive elsewhere but is still drawn; one that has it
  // draws only while active.
  if (g_play.driver && g_play.driver->draw && (driven || !g_play.driver->is_active)) g_play.driver->draw(layer);
  const SongPosition now = g_play.clock.now;
  if (!(driven && (driver_state() & 1u))) each_level([layer, now](PlayerLevel& level) { level.draw(layer, now); });
  play_draw_power_window_flash();
  // The lanes' models are lit through the lane lights, on the display's beat.
  const SongInfo* song = g_play.level_desc ? g_play.level_desc->song : nullptr;
  play_set_lane_lights(play_display_row(now).x, song ? song->rows_per_beat : 0.0f);
}

void play_apply_current_section_colours() {
  play_apply_section_colours(section_position(g_play.clock.now.rows), fx_power_tint_amount());
}

// Takes the play down roughly against the order of its start: levels from the last player to the
// first, then environment, stems, effect clock and driver. The driver's end runs before its
// pointer is cleared.
void play_leave_song() {
  g_play.song_bits &= uint8_t(~kSongPlayActive);
  if (g_play.levels)
    for (int32_t i = g_play.player_count - 1; i >= 0; --i)
      if (g_play.levels[i].started()) g_play.levels[i].stop();
  env_call(env().stop);
  stems().stop();
  fx_stop_effect_clock();
  if (g_play.driver && g_play.driver->end) g_play.driver->end();
  g_play.driver = nullptr;
  stems().set_voice_rate(1.0f);
  play_clear_controller_prompts();
  // Comes last, so random draws made while stopping the ending do not move the restored generator.
  end_ending_draws();
}

void play_resume_clock() {
  // A clock whose rate is itself at a standstill keeps its stems paused after the halt ends.
  if (!g_play.paused()) stems().set_paused(false);
  g_play.clock_bits &= uint8_t(~kClockHalted);
  g_play.tint_value = 0.0f;
  g_play.clock.stamp = core_read_perf_counter();  // the halted time is not counted
}

// The darkening (tint_value) is the callers' own: the pause and song-over
// screens set it just before and it must hold.
void play_reset_post_state(bool keep) {
  fx_set_play_tint(0.0f);
  // Without `keep` this takes one draw from the global generator, which shifts the seeds that
  // follow.
  if (!keep) gfx_seed_post_params(rand_next(&g_rand_state));
}


void play_init_resources() {
  g_play.song_bits &= uint8_t(~kSongPlayActive);
  // The lanes' effect copies, in the order each builder reads the last.
  fx_build_lane_colour_emitters();
  fx_build_lane_presets();
  fx_build_lane_emitters();
  const uint32_t spheres = fx_build_lane_spheres();
  fx_fill_lane_effect_bases();
  fx_build_lane_effect_sets();
  fx_compile_range_record(&g_lane_item_orbiters);
  fx_compile_range_record(&g_note_orbiters);
  const bool item_sphere = fx_build_item_sphere();
  play_init_dodge_resources();
  play_fill_level_buffers();
  char text[96];
  std::snprintf(text, sizeof text, "lane effect copies built: %d lanes, %u spheres%s", kLaneCopies, unsigned(spheres),
                item_sphere ? " and the item sphere" : "");
  os_harness_note(text);
}

bool play_is_user_controlled() {
  if (autoplay()) return false;
  // Bit 2 of an active driver's state takes the controls from the player.
  return !(driver_active() && (driver_state() & 4u));
}

float play_progress() {
  // A chart without rows reports 0, which also avoids dividing by its count. Otherwise row 50 of
  // 200 gives 0.25, and rows outside the chart are clamped to 0 or 1.
  if (g_chart.row_count <= 0) return 0.0f;
  return std::fmin(1.0f, std::fmax(0.0f, g_play.clock.now.rows) / static_cast<float>(g_chart.row_count));
}

void play_set_time_offsets(float x_value) {
  // The offset is in rows and counts from the present position; levels without a ship are passed
  // over.
  const float t = g_play.clock.now.rows + x_value;
  each_level([t](PlayerLevel& level) {
    if (level.ship) level.ship->input_from = t;
  });
}

// Packs the chosen values without gaps and returns their number, so `out` needs room for one float
// per set bit among the lowest 15. Bits 0 to 3 choose band levels, bit 4 the beat pulse, and bits
// from 5 on music_values from index 1. Mask 0x31 writes band 0, the pulse and value 1, and returns
// 3.
int32_t play_gather_music_params(uint32_t mask, float* out) {
  int32_t n = 0;
  for (int bit = 0; bit < 15; ++bit) {
    if (!(mask >> bit & 1u)) continue;
    out[n++] = bit < 4 ? g_play.music.band_levels[bit] : bit == 4 ? g_play.music.beat_pulse : g_play.music.music_values[bit - 4];
  }
  return n;
}

float play_music_gain_reference(const uint8_t* file, size_t size) {
  VolumeView v;
  // A file that cannot be read is treated like an absent one, through an empty view.
  return play_music_gain_reference(music_read_volume_file(file, size, &v) ? v : VolumeView{});
}

float play_music_gain_reference(const VolumeView& volume) {
  // Without levels the divisor is 1 and the result is kMusicGainReference itself; a file reference
  // of 0.5 doubles it to about 0.502.
  return kMusicGainReference / (volume.levels ? volume.reference : 1.0f);
}

bool play_spectrum_view(const uint8_t* file, size_t size, SpectrumView* out) {
  return music_read_spectrum_file(file, size, out);
}

float play_catch_cue_pitch(const MelodyView& melody, float rows) {
  if (!melody.notes || !std::isfinite(rows)) return 0.0f;
  // The row is clamped before rounding so that the cast to an integer stays in range; NaN and
  // infinity have already returned 0.
  const float r = std::nearbyint(std::fmin(65535.0f, std::fmax(0.0f, rows)));
  // The key is shifted by 9 and wrapped within 12 semitones: key 5 adds 2 to the melody's note.
  return static_cast<float>(music_melody_note_at(melody, static_cast<int32_t>(r)) + (melody.key + 9) % 12);
}

bool play_music_driver_active() { return driver_active(); }
bool play_driver_holds_camera() { return driver_active() && (driver_state() & 8u); }
float play_music_driver_current() {
  // A gain of 1 leaves the music unchanged when there is no driver or it has no such operation.
  // The driver need not be active for its gain to count.
  return g_play.driver && g_play.driver->current_music_gain ? g_play.driver->current_music_gain() : 1.0f;
}
float play_music_driver_base() {
  return g_play.driver && g_play.driver->base_music_gain ? g_play.driver->base_music_gain() : 1.0f;
}
bool play_music_reverse_replay() { return g_play.play_active() && g_play.reverse_replay(); }

void play_update_music_volume() {
  music_volume_update(g_play.music.volume.levels ? &g_play.music.volume : nullptr, g_play.clock.now.seconds);
}

void play_reset_rumble() {
  inp_rumble_reset();
  g_rumble_log.count = 0;
}

void play_update_rumble() {
  const SongPosition now = g_play.clock.now;
  // Feedback pulses after the time the song ran back to are gone.
  if (g_play.went_back())
    while (g_rumble_log.count > 0 && g_rumble_log.rows[g_rumble_log.count - 1] > now.rows) --g_rumble_log.count;
  RumbleSongFrame f{};
  f.rows = now.rows;
  f.rows_per_second = rows_per_second();
  f.song_slot = g_play.song_slot;
  f.went_back = g_play.went_back();
  f.driver_active = driver_active();
  f.option_on = (g_play.options.option_word & kSavedOptionRumble) != 0;
  // With an empty log the last feedback lies far before any row of the song.
  f.last_feedback = g_rumble_log.count > 0 ? g_rumble_log.rows[g_rumble_log.count - 1] : -1e30f;
  inp_update_rumble(f);
}

void play_stop_rumble() { inp_rumble_set_all(0.0f); }

float play_sample_band(const SpectrumView* sp, int32_t band, float seconds) {
  return music_sample_band(sp, band, seconds);
}

float play_envelope_band(int32_t band) {
  return band >= 0 && band < kMusicValues ? g_play.music.music_values[band] : 0.0f;
}

int32_t play_song_lane_count() { return g_play.layout.lane_count; }

void play_sample_envelope(float* out, const SpectrumView* sp, float seconds) {
  // Bands that the spectrum lacks, or all of them when it is null, are written as 0, so `out`
  // always needs room for kMusicValues floats.
  const int n = sp ? (sp->bands < kMusicValues ? sp->bands : kMusicValues) : 0;
  for (int i = 0; i < kMusicValues; ++i) out[i] = i < n ? play_sample_band(sp, i, seconds) : 0.0f;
}

// Samples another moment of the song into a local array, leaving the frame's own music_values
// untouched. It writes at most kMusicValues entries; those beyond stay as the caller had them.
void play_sample_song_envelope(float seconds, float* out, int32_t count) {
  float values[kMusicValues] = {};
  play_sample_envelope(values, g_play.music.spectra[g_play.player_success(0) ? 0 : 1], seconds);
  for (int32_t i = 0; i < count && i < kMusicValues; ++i) out[i] = values[i];
}
