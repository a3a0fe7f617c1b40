/*
 * Runs the credits as a state machine over g_fe_credits, stepped once a frame through the driver
 * table at the end. A start over a finished song passes through fading, rewinding and the notice
 * before running; a start in credits mode enters running directly. While running, the credits'
 * time moves letters, bursts, cues and ship shots, and the shots call back into fe_credits_fire,
 * which marks letters hit. The score is worked out from that hit count. Reversing drives the same
 * letters and cues with a falling time and wraps to the saved time at zero.
 * fe_setup_credits_letters has to come first, as it builds the letters and opens the storage the
 * other steps use.
 */
#include "frontend/flows/credits/sequence.h"

#include <cmath>
#include <cstdio>

#include "audio/sounds/cue_set.h"
#include "audio/sounds/slots.h"
#include "core/math/random.h"
#include "core/system/frame_state.h"
#include "generated/content_ids.h"
#include "input/rumble.h"
#include "frontend/flows/credits/letters.h"
#include "frontend/flows/credits/text.h"
#include "frontend/flows/sequence_rumble.h"
#include "frontend/pages/message.h"
#include "frontend/pages/message_post.h"
#include "frontend/pages/scroll_text.h"
#include "play/draw/flash_commands.h"
#include "play/draw/layout.h"
#include "play/level/player_level.h"
#include "play/ship/shot_list.h"
#include "play/song/failure_music.h"
#include "play/scoring/score.h"
#include "play/song/play.h"
#include "play/song/section_schedule.h"
#include "play/queries.h"
#include "play/view.h"
#include "platform/os/os_harness_notes.h"
#include "render/draw/command_push.h"
#include "render/draw/records.h"
#include "render/view/cameras.h"

CreditsState g_fe_credits = {};

namespace {

constexpr float kCreditsFadeSeconds = 1.0f;
constexpr float kCreditsRewindFrom = 2.5f;     // song seconds the rewind runs back from
constexpr float kCreditsRewindSlowTime = 0.5f;  // below this the rewind eases off
constexpr float kCreditsRewindMinSpeed = -0.1f;
constexpr float kCreditsSeekBelow = 0.5f;
constexpr float kCreditsPageOpen = 242.5f, kCreditsPageClose = 248.0f;
constexpr float kCreditsReverseFade = 1.15f;
constexpr uint8_t kCreditsHiddenPods = 0x18;  // the fuel and rewind widgets stay hidden
constexpr uint32_t kCreditsStringNoticeButton = 300, kCreditsStringNotice = 301;
constexpr int32_t kCreditsLaneCount = 5;
constexpr float kCreditsRowsAhead = 33.0f, kCreditsRowsBehind = -1.0f;
constexpr int32_t kCreditsHitCounter = 0, kCreditsMissCounter = 1;
constexpr uint8_t kCreditsMusicSequence = 255;
constexpr uint32_t kCreditsHeldFire = 1;
// Gains of the credits' own sounds: exp(dB x ln 10 / 20).
const float kCreditsMusicDivisor = std::exp(-10.3447f * 0.11512925f);
// The credits' music over the music group's gain (which carries the music
// volume): +10.3 dB.
const float kCreditsMusicGain = 1.0f / kCreditsMusicDivisor;
// -0.44 dB comes to a factor of about 0.95; the music gain above comes to about 3.29.
const float kCreditsRewindGain = std::exp(-0.44f * 0.11512925f);

// A letter that bursts thuds in the pads; the reverse plays the thuds back
// as it passes the hits.
constexpr RumbleKeyValue kCreditsHitThud = {0.5f, 0.25f};
// One key per possible letter, since a letter already hit is not met by later shots.
RumbleKey g_credits_thud_keys[kCreditLetterCapacity];
SequenceRumble g_credits_rumble = {};

CreditsState& cs() { return g_fe_credits; }

// Scaled by the play clock, so the credits slow down and stand still with it.
float frame_seconds() { return play_clock().speed * g_frame_state.dt; }

// A zero handle, or one that no longer has an instance, is ignored.
void set_instance_gain(SoundHandle handle, float gain) {
  const int32_t k = handle ? snd_instance_of(handle) : -1;
  if (k >= 0) g_snd_instances[k].gain = gain;
}

// The gain is not part of the request; it is written to the instance once the sound has been
// started.
SoundHandle play_slot(uint32_t slot, bool reversed, float start, float gain) {
  const SoundHandle h =
      snd_play_slot(slot, SoundPlayRequest{reversed ? uint8_t(SND_INST_USE_REFERENCE) : uint8_t(0), kCreditsMusicSequence,
                                           start, snd_random_next()});
  set_instance_gain(h, gain);
  return h;
}

// Returns 0 for an unbound slot or when the pick has no real duration; restart_music then plays
// nothing.
float slot_length(uint32_t slot) {
  if (slot >= SND_SLOT_COUNT || !g_sound_slots[slot].bound) return 0.0f;
  SoundPick pick;
  snd_pick_variation(0, g_sound_slots[slot].event, &pick, 0, kCreditsMusicSequence);
  return pick.duration > 2.0f * kSndNoPickDuration ? pick.duration : 0.0f;
}

// Clears the handle as well, so a second call does nothing.
void stop_music() {
  const int32_t k = cs().music ? snd_instance_of(cs().music) : -1;
  if (k >= 0) snd_release_instance(uint32_t(k));
  cs().music = 0;
}

// The credits music runs at the credits' own rate: it spins up with them,
// follows the rewind and stands while the notice waits.
void set_music_rate(float rate) {
  // A negative or non-finite rate becomes 0, which holds the sound in place.
  const int32_t k = cs().music ? snd_instance_of(cs().music) : -1;
  if (k >= 0) g_snd_instances[k].speed = std::isfinite(rate) ? std::fmax(rate, 0.0f) : 0.0f;
}

// For unattended runs: the run's letters as it starts, each hit as it lands.
void note_run_start() {
  char text[64];
  std::snprintf(text, sizeof text, "credits running: %u letters", unsigned(g_fe_credit_letters.count));
  os_harness_note(text);
}

// Several hits in one frame give a single note with the new total.
void note_hits(uint32_t before) {
  if (g_fe_credit_letters.hit <= before) return;
  char text[64];
  std::snprintf(text, sizeof text, "credits letter hit: %u, score %d", unsigned(g_fe_credit_letters.hit),
                int(g_fe_credit_letters.hit) * int(kCreditHitScore));
  os_harness_note(text);
}

// Also puts the state machine into running at time 0. The speed is left to the caller: setup and
// restart set it to 1, while after the notice it is still 0 and the run spins up from rest.
void start_music() {
  cs().time = 0.0f;
  cs().state = kCreditsRunning;
  note_run_start();
  stop_music();
  cs().music = play_slot(kSoundSlotCreditsMusic, false, 0.0f, kCreditsMusicGain);
}

// The music from the credits' time the other way round.
void restart_music() {
  stop_music();
  const float length = slot_length(kSoundSlotCreditsMusic);
  // The reversed sound starts as far in as the credits have left to its end: at time 100 a 250 s
  // sound starts at 150. A time at or past the length leaves silence.
  if (length > cs().time) cs().music = play_slot(kSoundSlotCreditsMusic, true, length - cs().time, kCreditsMusicGain);
}

void apply_play_settings() { play_set_driver_layout(kCreditsLaneCount, kCreditsRowsAhead, kCreditsRowsBehind); }

void reset_level() {
  PlayerLevel* level = play_driver_level();
  if (!level) return;
  level->level_flags |= kCreditsHiddenPods;
  // Cleared, no fuel, the song's start score; the hits add to it.
  score_reset_stats(&level->stats, 0);
  // Read after the reset, because fe_credits_update rebuilds the player's score every frame as
  // this value plus the hits.
  cs().start_score = level->stats.score;
}

// Clears what a run collects but keeps the letters' layout, so a restart need not lay them out
// again. Time, speed and state are set by the callers.
void reset_run() {
  CreditsState& c = cs();
  c.end_status = 0;
  c.page_seed = rand_next(&g_rand_state);
  c.score = 0;
  c.reversed = 0;
  fe_credits_reset_cues();
  fe_rumble_begin(&g_credits_rumble, g_credits_thud_keys, kCreditLetterCapacity);
  inp_rumble_reset();
  env_reset_ship_shots(2);
  fe_credits_reset_letters(&g_fe_credit_letters);
  fe_credits_empty_bursts();
  reset_level();
}

void show_notice() {
  CreditsState& c = cs();
  c.state = kCreditsNotice;
  c.time = 0.0f;
  // The zero speed is what makes the run spin up gradually once the notice is answered.
  c.speed = 0.0f;
  // Under a visual style the button's label draws on the topmost layer.
  const uint32_t answers = uint32_t(kFeButtonAcceptAnswers) | (play_get_visual_style() >= 0 ? uint32_t(kFeButtonLabelsOnTop) : 0u);
  // The string id sits in the low 16 bits and the answer flags above them.
  fe_post_button_id(0, kCreditsStringNoticeButton | answers << 16, kCreditsStringNotice);
}

void begin_rewind() {
  CreditsState& c = cs();
  // Jumps from the finished song's time; set before restart_music, which takes its start offset
  // from it.
  c.time = kCreditsRewindFrom;
  c.state = kCreditsRewinding;
  c.speed = -1.0f;
  reset_level();
  inp_rumble_reset();
  restart_music();
}

// The time here is still in song seconds. The fade lasts one second, so the elapsed time serves
// directly as alpha: 0.4 s in gives 0.4. Reaching the song's end cuts the fade short.
void update_fading(float dt) {
  CreditsState& c = cs();
  c.time += dt;
  const float e = c.time - c.fade_start;
  if (c.time < play_clock().song_end && e < kCreditsFadeSeconds) {
    c.overlay_alpha = e;
    return;
  }
  // The credits' layout waits until the fade is over, so the finished song keeps its own while it
  // can still be seen.
  apply_play_settings();
  begin_rewind();
}

void update_rewinding(float dt) {
  CreditsState& c = cs();
  c.overlay_alpha = std::fmax(c.overlay_alpha - dt, 0.0f);
  // From speed -1 at half a second left, the speed rises by 1 per second up to -0.1. The last half
  // second thus takes about 0.95 s instead of 0.5. The cap keeps the speed below zero, so the
  // rewind does reach 0.
  if (c.time < kCreditsRewindSlowTime) c.speed = std::fmin(c.speed + dt, kCreditsRewindMinSpeed);
  const float next = c.time + c.speed * dt;
  const float sound = slot_length(kSoundSlotPowerStart);
  // Plays once, on the frame where the time left falls to the sound's own length. A sound longer
  // than the 2.5 s rewind is not played.
  if (c.time > sound && next <= sound) play_slot(kSoundSlotPowerStart, false, 0.0f, kCreditsRewindGain);
  c.time = next;
  set_music_rate(-c.speed);
  env_update_ship_shots(0.0f, true, false);
  if (c.time <= 0.0f) show_notice();
}

// The line is emptied and its answer taken back here, so the same answer is not read twice.
void update_notice() {
  FeMessageLine& line = g_fe_message_boxes[0].lines[0];
  if (!line.answered) return;
  line.pending.kind = kFeMessageEmpty;
  line.answered = 0;
  set_music_rate(0.0f);
  start_music();
}

void run_forward(float d) {
  CreditsState& c = cs();
  c.overlay_alpha = std::fmax(c.overlay_alpha - d, 0.0f);
  // Letters move before the shots below are fired, so that a shot is tested against where they
  // stand at this time.
  fe_credits_update_letters(&g_fe_credit_letters, c.time, d, false);
  fe_credits_update_bursts(&g_fe_credit_letters, d);
  // The cue list's clock moves first, so shots fired below are kept at now.
  fe_credits_update_cues(c.time, false);
  env_update_ship_shots(c.time, false, c.time < kCreditsSeekBelow);
  // The want_shown test keeps the page from being opened again on each frame between 242.5 and 248
  // s.
  if (c.time >= kCreditsPageOpen && c.time < kCreditsPageClose && !g_fe_scroll_text.page.want_shown) fe_scroll_text_open(true);
  if (c.time >= kCreditsPageClose) g_fe_scroll_text.page.want_shown = 0;
  // Only reports the end through outcome_op. The state stays running until
  // fe_credits_begin_reverse, a restart or a stop changes it.
  if (c.time >= kCreditsLength) c.end_status = kCreditsEndStatus;
}

void end_reverse() {
  CreditsState& c = cs();
  // Set before restart_music, which places the reversed music by this time.
  c.time = c.saved_time;
  fe_credits_letters_to_end(&g_fe_credit_letters);
  fe_credits_empty_bursts();
  c.reversed = 1;
  fe_credits_wrap_cues();
  fe_rumble_jumped(&g_credits_rumble, true);
  restart_music();
}

void update_reversing(float dt) {
  CreditsState& c = cs();
  c.time -= dt;
  // Wraps before the cues and letters are updated, so they see the new time and not one below
  // zero.
  if (c.time <= 0.0f) end_reverse();
  fe_credits_update_cues(c.time, true);
  fe_credits_update_letters(&g_fe_credit_letters, c.time, -dt, true);
  fe_credits_update_bursts(&g_fe_credit_letters, -dt);
  env_update_ship_shots(c.time, true, true);
}

// Builds the letters only when no setup is in place; otherwise the existing ones are reused.
// stop_op clears set_up, so the next first start builds them anew.
void restart_op(bool first_start) {
  if (first_start && !cs().set_up) fe_setup_credits_letters(false, 0);
  reset_run();
  cs().speed = 1.0f;
  apply_play_settings();
  start_music();
}

void stop_op() {
  CreditsState& c = cs();
  // The message box is global, so its line is emptied only while the notice holds it.
  if (c.state == kCreditsNotice) g_fe_message_boxes[0].lines[0].pending.kind = kFeMessageEmpty;
  g_fe_scroll_text.page.want_shown = 0;
  fe_credits_close_cues();
  stop_music();
  c.state = kCreditsIdle;
  c.set_up = 0;
  c.param = 0;
}

bool active_op() { return cs().state != kCreditsIdle; }

// The sound fades as the picture darkens: an overlay of 0.3 leaves a gain of 0.7.
float gain_op() { return cs().state == kCreditsFading ? 1.0f - cs().overlay_alpha : 1.0f; }

int32_t outcome_op() { return cs().end_status; }

// The last half second of the rewind to the start: a cyan flash at the
// ship that shrinks into it as the song reaches its start.
void draw_rewind_flash(float time) {
  if (!g_gfx_layers || !(time > 0.0f) || time >= kCreditsRewindFlashSeconds) return;
  const FlashSprite f = fe_credits_rewind_flash(time, g_ship_shots.ship.steer.position);
  gfx_push_sprite_command(&g_gfx_layers[kFlashSpriteLayer], 0, kFlashAdditiveState,
                          play_flash_style_word(kPowerFlashPlainTexture), 0.0f, cam_track_point_to_world(f.position),
                          f.size, f.colour);
}

void draw_op(uint32_t layer) {
  (void)layer;
  const CreditsState& c = cs();
  float alpha = c.overlay_alpha;
  if (c.state == kCreditsReversing) {
    // The reverse fades to black as it nears its wrap.
    float e = c.speed < 0.0f ? c.time / -c.speed : c.time;
    // After a wrap, and away from the next one, this becomes the seconds since the wrap, so the
    // picture also fades back in. Before the first wrap there is no such fade.
    if (e >= kCreditsReverseFade && c.reversed) e = c.saved_time - e;
    // Black within 0.15 s of the wrap and clear from 1.15 s: at 0.65 s alpha is 0.5, before and
    // after it alike.
    if (e < kCreditsReverseFade) alpha = std::fmax(alpha, 1.0f - std::fmax(e - 0.15f, 0.0f));
  }
  if (alpha > 0.0f) play_set_overlay_alpha(std::fmin(alpha, 1.0f));
  // The finished song is still on show, so no credits shots or letters are drawn over it.
  if (c.state == kCreditsFading) return;
  if (c.state == kCreditsRewinding) draw_rewind_flash(c.time);
  const PlayView view = play_view();
  env_draw_ship_shots(view);
  // Relies on the order of CreditsStateId: running and reversing are the last two states.
  if (c.state >= kCreditsRunning) fe_credits_draw_letters(g_fe_credit_letters, c.time);
}

}  // namespace

FlashSprite fe_credits_rewind_flash(float time, float lane_position) {
  FlashSprite f = {};
  const Vec4 s = play_row_lane_to_screen(0, 0.0f, 0.0f, lane_position, lane_position + 1.0f);
  f.position = Vec4{s.x, s.y, 0.0f, 1.0f};
  // The distance between two neighbouring lane positions on screen is the lane width. With 0.25 s
  // left the size is 1.5 x 0.5 = 0.75 lane widths.
  f.size = std::hypot(s.z - s.x, s.w - s.y) * kCreditsRewindFlashLanes * std::fmax(time, 0.0f) / kCreditsRewindFlashSeconds;
  f.colour = kCreditsRewindFlashColour;
  f.texture = 1;
  return f;
}

void fe_setup_credits_letters(bool start_now, uint8_t param) {
  CreditsState& c = cs();
  // The letters have to be laid out under the credits' five lanes, yet a finished song may still
  // be showing, so its layout is put back below.
  const PlayfieldLayout saved = play_layout();
  apply_play_settings();
  // Comes before the cue list is opened, as that takes its room from g_ship_shots.capacity.
  env_start_ship_shots(ShipShotStart{kCreditsLength, fe_credits_fire, 0, kCreditsHeldFire});
  c.page_seed = rand_next(&g_rand_state);
  // The letters' models come with the level's package, attached by now.
  fe_credits_bind_letter_models();
  // Needs the models bound already, since a character without one makes no letter.
  fe_credits_layout_pages(&g_fe_credit_letters, g_fe_credits_texts.script, g_fe_credits_texts.script_length,
                          c.page_seed, play_row_lane_screen_map(0));
  // Derived from the page seed but different from it, so bursts and layout do not start from the
  // same seed.
  fe_credits_open_bursts(c.page_seed ^ 0x9e3779b9u);
  play_set_driver_layout(saved.lane_count, saved.rows_ahead, saved.rows_behind);
  // Room for every shot the run can fire and a hit for every letter.
  fe_credits_open_cues(g_fe_credit_letters.count + g_ship_shots.capacity, play_options().calibration);
  reset_run();
  c.speed = 1.0f;
  c.overlay_alpha = 0.0f;
  c.set_up = 1;
  c.param = param;
  // True means fading out from the present song time first; false skips the fade, rewind and
  // notice and runs at once.
  if (start_now) {
    c.time = c.fade_start = play_clock().song_seconds;
    c.state = kCreditsFading;
  } else {
    apply_play_settings();
    start_music();
  }
}

namespace {

constexpr int32_t kCreditsSongIndex = 9;

// Returns the first slot that holds the song, or -1; empty slots are skipped.
int32_t credits_song_slot() {
  for (int32_t slot = 0; slot < kSongSlots; ++slot)
    if (kSongRecords[slot] && kSongRecords[slot]->song_index == kCreditsSongIndex) return slot;
  return -1;
}

}  // namespace

// False while credits are under way, and after autoplay, coached or challenge play, whatever the
// song was.
bool fe_credits_follow_results() {
  if (play_credits_running() || cs().state != kCreditsIdle) return false;
  if (play_mode() == kPlayModeAutoplay || play_coach_kind() || play_mode() == kPlayModeChallenge) return false;
  const int32_t slot = play_song_slot();
  return slot >= 0 && slot < kSongSlots && kSongRecords[slot] && kSongRecords[slot]->song_index == kCreditsSongIndex;
}

void fe_start_credits_after_song() {
  // Setup goes first, so the driver is installed with its letters built and its state already
  // active.
  fe_setup_credits_letters(true, 1);
  play_install_driver(&kCreditsDriver);
}

bool fe_start_credits_song(int32_t difficulty) {
  const int32_t slot = credits_song_slot();
  return slot >= 0 && play_select_song(2, slot, difficulty, nullptr);
}

void fe_credits_begin_reverse() {
  CreditsState& c = cs();
  // Every later wrap returns to this time.
  c.saved_time = c.time;
  c.state = kCreditsReversing;
  c.speed = -1.0f;
  restart_music();
}

void fe_credits_update() {
  CreditsState& c = cs();
  const float dt = frame_seconds();
  const uint32_t hits_before = g_fe_credit_letters.hit;
  switch (c.state) {
    case kCreditsFading: update_fading(dt); break;
    case kCreditsRewinding: update_rewinding(dt); break;
    case kCreditsNotice: update_notice(); break;
    case kCreditsRunning:
      c.speed = std::fmin(c.speed + dt, 1.0f);
      c.time += c.speed * dt;
      // The music needs the clock's speed as a factor because dt already carries it; without it
      // the two would drift apart.
      set_music_rate(c.speed * play_clock().speed);
      run_forward(c.speed * dt);
      break;
    case kCreditsReversing: update_reversing(dt); break;
    // Idle leaves the level's flags and score untouched.
    default: return;
  }
  if (c.state == kCreditsRunning) note_hits(hits_before);
  if (c.state == kCreditsRunning || c.state == kCreditsReversing)
    fe_rumble_hold(&g_credits_rumble, c.time, c.state == kCreditsReversing, false);
  // Rebuilt from the hit count and not added up, so repeating it each frame is harmless: 3 hits
  // give 7500.
  c.score = int32_t(g_fe_credit_letters.hit) * int32_t(kCreditHitScore);
  if (PlayerLevel* level = play_driver_level()) {
    level->level_flags |= kCreditsHiddenPods;
    level->stats.score = c.start_score + c.score;
    level->stats.counters[kCreditsHitCounter] = int32_t(g_fe_credit_letters.hit);
    // Letters that have appeared and are not hit count as misses, even those still flying: 10
    // appeared and 3 hit give 7.
    level->stats.counters[kCreditsMissCounter] = int32_t(g_fe_credit_letters.appeared - g_fe_credit_letters.hit);
  }
}

// Called by the ship's shots through the callback given in setup. The ship's point and the reach
// are in playfield units, while the returned length is in rows, hence the row_scale both ways: a
// distance of 30 at scale 2 gives 15 rows. A miss returns a fixed 64 rows.
float fe_credits_fire(uint32_t argument, int32_t lane) {
  (void)argument;
  const RowLaneScreenMap map = play_row_lane_screen_map(0);
  const float ship[2] = {map.x0, float(lane) * map.lane_scale + map.y0};
  const float reach = std::fmin(g_play_view.visible_ahead, kPlayVisibleAheadMax) * map.row_scale;
  float distance = 0.0f;
  fe_credits_cue_shot(CuePoint{ship[0], ship[1], 0.0f});
  const int32_t hit = fe_credits_shoot(&g_fe_credit_letters, ship, reach, cs().time, &distance);
  if (hit < 0) return kCreditMissLength;
  const float* at = g_fe_credit_letters.letters[hit].hit_point;
  fe_credits_cue_hit(CuePoint{at[0], at[1], at[2]});
  fe_rumble_strike(&g_credits_rumble, cs().time, &kCreditsHitThud);
  return map.row_scale != 0.0f ? distance / map.row_scale : kCreditMissLength;
}

// During the fade the driver claims nothing, so the finished song keeps its players. The reverse
// hides the HUD, and the notice also refuses a pause.
uint32_t fe_credits_flags() {
  switch (cs().state) {
    case kCreditsFading: return 0u;
    case kCreditsReversing: return kDriverOwnsPlayers;
    case kCreditsNotice: return kDriverOwnsPlayers | kDriverHudShown | kDriverRefusesPause;
    default: return kDriverOwnsPlayers | kDriverHudShown;
  }
}

DriverClock fe_credits_clock() {
  const CreditsState& c = cs();
  // The last value falls as the credits' time rises, which is why the speed is negated: with a
  // song end of 251 and time 100 it is 151.
  return DriverClock{-c.speed, frame_seconds(), play_clock().song_end - c.time};
}

// Filled by position, so the order must match SequenceDriverOps; gain_op serves two neighbouring
// entries.
const SequenceDriverOps kCreditsDriver = {
    fe_credits_update, restart_op, draw_op,  stop_op,          active_op,
    gain_op,           gain_op,    fe_credits_clock, fe_credits_flags, outcome_op,
};
