/*
 * Steps a scripted sequence once a frame and offers it to the game as a table of driver callbacks.
 * update_op gathers the input and calls fe_ending_control, which deals with open messages, moves
 * the clock, runs the state machine and then hands the elapsed time to the scene and the
 * envelopes; playfield depth and camera follow while the run is still active. These steps share
 * g_fe_ending, whose t falls from 0 going forward and climbs back to 0 in the rewind.
 * fe_ending_reset(true) has to start a run, and fe_ending_finish or leave_op lets go of its music
 * and cues.
 */
#include "frontend/flows/ending/sequence.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "audio/sounds/slots.h"
#include "audio/voices/music_voice.h"
#include "core/system/frame_state.h"
#include "data/save/saved_game.h"
#include "env/props/stage_props.h"
#include "frontend/flows/credits/sequence.h"
#include "frontend/flows/in_game.h"
#include "frontend/pages/message.h"
#include "frontend/pages/draw_routines.h"
#include "frontend/pages/message_post.h"
#include "frontend/module/saved_settings.h"
#include "generated/content_ids.h"
#include "play/queries.h"
#include "play/ship/shot_list.h"
#include "play/song/play.h"
#include "platform/os/os_harness_notes.h"
#include "render/frame/params.h"

EndingState g_fe_ending = {};

namespace {

constexpr float kEndingUnset = -1e30f;
constexpr float kEndingLeadStart = 30.0f, kEndingLeadEnd = 24.0f;
constexpr float kEndingRampRate = 2.0f;
constexpr float kEndingFireHintUntil = 10.5f;
constexpr uint8_t kEndingMusicSequence = 255;
constexpr int32_t kEndingActionFire = 19;
constexpr uint32_t kEndingStringOpening = 280, kEndingStringOpeningButton = 384, kEndingStringClosing = 386;
constexpr uint32_t kEndingStringSkipAgain = 387, kEndingStringSkip = 388, kEndingStringWatch = 389;
constexpr uint32_t kEndingStringSkipFirst = 564, kEndingStringFire = 428;
constexpr uint16_t kEndingOpeningLockout = 30;  // frames before the opening message takes an answer
// The clock keeps to the music while it runs faster than this; the music is
// moved when it drifts more than kEndingMusicDrift x |rate| seconds away.
constexpr float kEndingFollowRate = 0.05f;
constexpr float kEndingMusicDrift = 0.15f;
constexpr float kEndingFollowLow = 0.75f, kEndingFollowHigh = 1.25f;  // of the frame's step
constexpr float kEndingBeatsPerSecond = 9.666667f;  // the stage props' beat clock
// Gain factors: +4 dB and -4 dB for the music, -3 dB and -5.5 dB for the base.
const float kEndingGainA = std::exp(0.4605170f), kEndingGainARewind = std::exp(-0.4605170f);
const float kEndingGainB = std::exp(-0.3453878f), kEndingGainBRewind = std::exp(-0.6332110f);
// How long each state lasts forward before the next (0: left by its own rule).
constexpr float kEndingStateLength[kEndingStates] = {0.0f, 0.0f, kEndingTurnLength, kEndingFlightLength,
                                                     kEndingTitleLength, kEndingRollLength, 0.0f, 0.0f, 0.0f};

EndingState& es() { return g_fe_ending; }

// Looks the handle up anew at each call. Callers must test for a negative index before touching
// g_snd_instances.
int32_t music_instance() { return es().music ? snd_instance_of(es().music) : -1; }

void release_music() {
  const int32_t k = music_instance();
  if (k >= 0) snd_release_instance(uint32_t(k));
  es().music = 0;
}

// The old music goes first, so one handle is held at a time. restart_pending makes step_clock
// clear the held flag once the instance is ready, and the zeroed wait gives this start its full
// kEndingMusicWait.
void start_music(bool reversed) {
  release_music();
  es().music = snd_play_slot(kSoundSlotEndingMusic, SoundPlayRequest{reversed ? uint8_t(SND_INST_USE_REFERENCE) : uint8_t(0),
                                                                      kEndingMusicSequence, 0.0f, 0x12345678u});
  es().restart_pending = 1;
  es().music_wait = 0.0f;
}

bool music_playing() {
  const int32_t k = music_instance();
  return k >= 0 && (g_snd_instances[k].flags & SND_INST_READY);
}

// Gives 0 when the slot is unbound or the pick is no longer than twice kSndNoPickDuration; the
// finale then ends on its first forward frame.
float finale_length() {
  const SoundSlot& slot = g_sound_slots[kMusicVoiceSlot];
  if (!slot.bound) return 0.0f;
  SoundPick pick;
  snd_pick_variation(g_music_voice.seed, slot.event, &pick, 0, kEndingMusicSequence);
  return pick.duration > 2.0f * kSndNoPickDuration ? pick.duration : 0.0f;
}

FeMessageLine& message_line() { return g_fe_message_boxes[0].lines[0]; }

// The answered flag is cleared too, because the callers poll it each frame and a stale one could
// pass for the answer to the next message.
void close_message() {
  message_line().pending.kind = kFeMessageEmpty;
  message_line().answered = 0;
  fe_post_message_close(0, 0);
}

bool ending_seen() { return (g_save.live.option_bits & kEndingSeenBit) != 0; }

// Setting prompt_shown is what halts the clock: step_clock takes a zero step while it is set.
// resume undoes both the flag and the pause.
void open_prompt(int32_t kind) {
  EndingState& e = es();
  // The song's sounds and the ending's music stand while a prompt waits.
  snd_set_groups_paused(kSndPauseGroups, true);
  e.prompt = kind;
  e.prompt_shown = 1;
  os_harness_note(kind == kEndingPromptSkip ? "ending skip dialog" : "ending fire hint");
  if (kind == kEndingPromptSkip) {
    // Two string ids share one word, the first label in the low 16 bits: 388 and 389 pack to
    // 0x01850184. update_prompts takes answer 0 as skip and any other as watch on.
    fe_post_choice_id(0, FeMessageLabels{kEndingStringSkip | kEndingStringWatch << 16, 0},
                      ending_seen() ? kEndingStringSkipAgain : kEndingStringSkipFirst);
  } else {
    fe_post_text_id(0, kEndingStringFire);
  }
}

void resume() {
  EndingState& e = es();
  close_message();
  snd_set_groups_paused(kSndPauseGroups, false);
  e.prompt = kEndingPromptNone;
  e.prompt_shown = 0;
}

// Puts the clock at the end of the rewind, as if it had run its course. The prompt is closed
// first, so fe_ending_finish finds prompt_shown clear and does not resume a second time.
void skip() {
  EndingState& e = es();
  resume();
  e.lead = kEndingLeadEnd;
  e.t = 0.0f;
  e.rate = 1.0f;
  fe_ending_finish();
}

void update_prompts(const EndingInput& in) {
  EndingState& e = es();
  switch (e.prompt) {
    case kEndingPromptNone:
      // No skip prompt opens over the opening message, nor in the finale or the rest, where the
      // clock stands and the music voice is stepped by frame time instead.
      if (e.state != kEndingOpening && e.state != kEndingFinale && e.state != kEndingRest &&
          (in.controller_lost || in.window_inactive || in.skip_pressed))
        open_prompt(kEndingPromptSkip);
      return;
    case kEndingPromptSkip:
      // A second press of the skip action means watch on, the same as the second answer.
      if (in.skip_pressed) {
        resume();
        return;
      }
      if (message_line().answered) {
        if (message_line().answer == 0) skip();
        else resume();
      }
      return;
    default:
      if (in.fire_pressed) resume();
      return;
  }
}

// The clock and the music keep together: a small drift pulls the clock
// toward the music (within a quarter of the frame's step either way), a
// larger one moves the music to the clock.
void keep_to_music(float* next) {
  EndingState& e = es();
  const int32_t k = music_instance();
  // Near a standstill the allowed drift would shrink to almost nothing (0.15 x 0.05 = 0.0075 s),
  // so clock and music are left alone.
  if (k < 0 || !(std::fabs(e.rate) > kEndingFollowRate)) return;
  SoundInstance& music = g_snd_instances[k];
  if (!(music.position < music.duration)) return;  // finished
  const bool reversed = music.flags & SND_INST_USE_REFERENCE;
  // Both sides are compared in forward seconds. Reversed music counts from the far end: at
  // position 10 of 40 it is heard at 30.
  const float heard = reversed ? music.duration - music.position : music.position;
  const float wanted = -*next;
  if (std::fabs(heard - wanted) <= kEndingMusicDrift * std::fabs(e.rate)) {
    // The step is negative going forward and positive in the rewind, so the bounds are sorted
    // before std::clamp, which needs the lower one first. At rate -1 and 1/60 s the step is
    // -0.0167, and the clock may move by -0.0125 to -0.0208.
    const float step = *next - e.t;
    const float lo = std::fmin(kEndingFollowLow * step, kEndingFollowHigh * step);
    const float hi = std::fmax(kEndingFollowLow * step, kEndingFollowHigh * step);
    *next = e.t + std::clamp(-heard - e.t, lo, hi);
    return;
  }
  const float at = std::clamp(reversed ? music.duration - wanted : wanted, 0.0f, music.duration);
  music.position = at;
  music.flags |= SND_INST_HELD | SND_INST_SEEK;
  // Without the ready flag music_playing turns false, so step_clock holds the clock until the
  // stream is ready at its new place or the wait runs out.
  if (music.flags & SND_INST_STREAMED) music.flags &= uint8_t(~SND_INST_READY);
  e.restart_pending = 1;
}

void step_clock(const EndingInput& in) {
  EndingState& e = es();
  float dt = e.state == kEndingHold ? kEndingHoldStep : in.frame_seconds;
  // Kept before a prompt or missing music can zero dt; clock_op and state_step read this value.
  e.step = dt;
  // The music is driven: kept alive while it is held after a move.
  const int32_t k = music_instance();
  if (k >= 0) g_snd_instances[k].keep_alive = uint8_t(g_snd_instances[k].keep_alive | 4);
  const bool playing = music_playing();
  if (playing && e.restart_pending) {
    // A moved music plays again from its new place.
    e.restart_pending = 0;
    g_snd_instances[k].flags &= uint8_t(~SND_INST_HELD);
  }
  // Music that never starts would hold the clock for ever: after a while
  // the sequence runs on silently.
  if (!playing && e.music_wait < kEndingMusicWait) e.music_wait += in.frame_seconds;
  const bool music_gone = !playing && e.music_wait >= kEndingMusicWait;
  if (e.prompt_shown || (!playing && !music_gone)) dt = 0.0f;
  float next = e.t + e.rate * dt;
  // Forward, and in the rewind up to the slow tail, the rate ramps toward its target. Within the
  // tail it falls to 1 instead: from 4 at 2 per second that takes 1.5 s at a mean of 2.5, which
  // covers just the 3.75 s of kEndingSlowTail.
  if (e.rate <= 0.0f || next <= -kEndingSlowTail) {
    const float d = kEndingRampRate * dt;
    e.rate = e.rate < e.target_rate ? std::fmin(e.rate + d, e.target_rate) : std::fmax(e.rate - d, e.target_rate);
  } else {
    e.rate = std::fmax(e.rate - kEndingRampRate * dt, 1.0f);
  }
  if (next < 0.0f || e.rate <= 0.0f) keep_to_music(&next);
  // The rate must be positive as well, since t is also 0 at the very start, when the rate is -1.
  if (next >= 0.0f && e.rate > 0.0f) {
    // The guided form stays active here; fe_ending_control then waits for the closing message's
    // answer before it finishes.
    if (e.guided) {
      fe_post_button_id(0, kEndingStringOpeningButton | uint32_t(kFeButtonAcceptAnswers) << 16, kEndingStringClosing);
      e.end_message = 1;
      os_harness_note("ending closing message");
    } else {
      fe_ending_finish();
    }
    next = 0.0f;
  }
  e.t = next;
  env_set_beat_clock(-e.t * kEndingBeatsPerSecond);
}

// The finale's camera target (left by the roll as it ends) on the screen.
void store_finale_point() {
  EndingState& e = es();
  if (!e.finale_target_set) return;
  Vec4 projected;
  float inv_w = 0.0f;
  if (!fe_project_point(e.finale_target, &projected, &inv_w)) return;
  fe_ending_store_screen_point(0.5f + 0.5f * projected.x, 0.5f - 0.5f * projected.y);
}

// For unattended runs: each state as the sequence reaches it.
void note_state(int32_t state) {
  char text[48];
  std::snprintf(text, sizeof text, "ending state %d%s", int(state), es().rewinding ? " (rewinding)" : "");
  os_harness_note(text);
}

// Records t at the entry, which times the state going forward and tells the rewind when to step
// back out of it. The finale and the rest are set directly, so their entries stay unset.
void enter(int32_t state) {
  es().state = state;
  es().entry[state] = es().t;
  note_state(state);
}

void state_step(const EndingInput& in) {
  EndingState& e = es();
  const float elapsed = -e.t;
  // In the rewind t climbs, and once it passes a state's entry the state before it takes over, one
  // per frame. The finale and the rest lie outside this range and count back on their own timers.
  if (e.rewinding && e.state >= kEndingTurn && e.state <= kEndingHold && e.t > e.entry[e.state]) note_state(--e.state);
  const float since = e.entry[e.state] > kEndingUnset ? e.entry[e.state] - e.t : 0.0f;
  switch (e.state) {
    case kEndingOpening:
      // step_clock does not stop for this state, so time may pass under the message. The intro
      // therefore measures from the clock's zero, not from its own entry.
      if (message_line().answered) {
        close_message();
        enter(kEndingIntro);
      }
      return;
    case kEndingIntro:
      // The fire hint, once, until the player has fired.
      if (e.guided && !e.hint_done && !e.rewinding && e.prompt == kEndingPromptNone &&
          elapsed < kEndingFireHintUntil && g_ship_shots.shot_count == 0) {
        e.hint_done = 1;
        open_prompt(kEndingPromptFire);
      }
      if (!e.rewinding && elapsed >= kEndingIntroEnd) enter(kEndingTurn);
      return;
    case kEndingTurn:
    case kEndingFlight:
    case kEndingTitle:
      if (!e.rewinding && since >= kEndingStateLength[e.state]) enter(e.state + 1);
      return;
    case kEndingRoll:
      // In the rewind `since` falls again, so the fade runs back with it.
      e.roll_fade = fe_ending_roll_fade(since);
      if (!e.rewinding && since >= kEndingRollLength) {
        enter(kEndingHold);
        e.hold_timer = 0.0f;
        // With the fixed 1/24 s step the rate rises by 1/12 a frame, so it goes from -1 to 0 in
        // about twelve frames.
        e.target_rate = 0.0f;
      }
      return;
    case kEndingHold:
      e.hold_timer = std::fmax(e.hold_timer + (e.rewinding ? -e.step : e.step), 0.0f);
      // The rewind also passes through this state with a rate of 0 or more, so the flag keeps it
      // from starting the finale again.
      if (!e.rewinding && e.rate >= 0.0f) {
        e.state = kEndingFinale;
        note_state(kEndingFinale);
        e.finale_time = 0.0f;
        music_voice_play(kEndingGainB);
        e.finale_length = finale_length();
        store_finale_point();
      }
      return;
    case kEndingFinale:
      if (!e.rewinding) {
        e.finale_time += in.frame_seconds;
        music_voice_seek_sound(e.finale_time, false);
        if (e.finale_time >= e.finale_length) {
          e.state = kEndingRest;
          note_state(kEndingRest);
          e.rest_timer = 0.0f;
        }
        return;
      }
      e.finale_time -= in.frame_seconds;
      if (e.finale_time >= 0.0f) {
        music_voice_seek_sound(e.finale_time, true);
        return;
      }
      music_voice_release();
      // The clock has stood at rate 0 until now. Setting the state without enter keeps the hold's
      // first entry time, which the step back to the roll compares against.
      e.target_rate = kEndingRewindRate;
      e.state = kEndingHold;
      return;
    case kEndingRest:
      if (!e.rewinding) {
        e.rest_timer += in.frame_seconds;
        if (e.rest_timer >= kEndingRestLength) {
          e.rewinding = 1;
          note_state(kEndingRest);
          // The reversed music starts here, but the target rate stays 0 until the finale has run
          // back, and keep_to_music then brings the music to the clock.
          start_music(true);
          fe_ending_rethrow_set_pieces();
        }
        return;
      }
      e.rest_timer -= in.frame_seconds;
      if (e.rest_timer <= e.step) e.state = kEndingFinale;
      return;
    default:
      return;
  }
}

void set_playfield_depth() {
  EndingState& e = es();
  const float s = std::fmax(-e.t, 0.0f);
  const float u = e.lead - kEndingLeadEnd;
  // A critically damped ease with no slope at the start: from a lead of 30, l is 30 at 0 s, about
  // 28.4 at 10 s and 26.4 at 20 s, settling at 24. The two lengths passed on add up to 32 x speed.
  const float l = (u + 0.1f * u * s) * std::exp(-0.1f * s) + kEndingLeadEnd;
  const float speed = play_clock().speed > 0.0f ? play_clock().speed : 1.0f;
  play_set_driver_layout(play_layout().lane_count, l * speed, (32.0f - l) * speed);
}

// A missing table or entry reads as no event, so the sequence still runs on frame time alone.
EndingInput game_input() {
  const InGamePlayOps* ops = g_in_game_play;
  EndingInput in{};
  in.controller_lost = ops && ops->controller_lost && ops->controller_lost(0);
  in.window_inactive = ops && ops->window_inactive && ops->window_inactive();
  in.skip_pressed = ops && ops->presses && ops->presses(kActionPause) > 0;
  in.fire_pressed = ops && ops->presses && ops->presses(kEndingActionFire) > 0;
  in.frame_seconds = g_frame_state.dt;
  return in;
}

// The flag is tested again at each step because fe_ending_control can end the run, and then depth
// and camera must be left alone.
void update_op() {
  if (es().active) fe_ending_control(game_input());
  if (es().active) set_playfield_depth();
  if (es().active) fe_ending_apply_camera();
}

void reset_op(bool start) { fe_ending_reset(start); }

// Also serves a run cut short, so it closes what may still be open and puts the camera back, which
// fe_ending_finish does not do.
void leave_op() {
  EndingState& e = es();
  if (e.active && (e.prompt_shown || e.state == kEndingOpening)) close_message();
  // A prompt left open must not keep the game's sounds standing.
  if (e.prompt_shown) snd_set_groups_paused(kSndPauseGroups, false);
  e.active = 0;
  release_music();
  music_voice_release();
  fe_ending_stop_cues();
  fe_ending_restore_camera();
}

// The ending keeps the song until the song play has taken its end.
bool active_op() { return es().active || es().end_message || es().finished; }
float clock_seconds() { return -es().t - play_options().calibration; }
// The driver's rate has the opposite sign to the clock's: -1 forward is reported as 1, and a
// rewind at 4 as -4. Calibration may push the first moments below zero, so the time is floored at
// 0.
DriverClock clock_op() { return DriverClock{-es().rate, es().step, std::fmax(clock_seconds(), 0.0f)}; }
// While it runs the ending's own camera stands in for the scene's.
uint32_t flags_op() { return kDriverOwnsPlayers | kDriverRefusesPause | (es().active ? kDriverOwnsCamera : 0u); }
int32_t outcome_op() { return es().finished ? kOutcomeComplete : kOutcomePlaying; }
void draw_op(uint32_t layer) { fe_ending_draw(layer); }

}  // namespace

// Call before fe_ending_reset(true), which carries this flag over the clearing of the state and
// picks the first state by it.
void fe_ending_set_guided(bool guided) { es().guided = guided ? 1 : 0; }

void fe_ending_reset(bool start) {
  EndingState& e = es();
  fe_ending_stop_cues();
  const uint8_t guided = e.guided;
  e = EndingState{};
  e.guided = guided;
  e.rate = e.target_rate = -1.0f;
  e.state = kEndingIntro;
  e.lead = kEndingLeadEnd;
  for (float& entry : e.entry) entry = kEndingUnset;
  e.entry[kEndingIntro] = 0.0f;
  fe_ending_start_envelopes();
  if (!start) return;
  e.lead = kEndingLeadStart;
  e.active = 1;
  fe_ending_start_camera();
  fe_ending_start_scene();
  fe_ending_build_cues(play_options().calibration);
  start_music(false);
  if (e.guided) {
    // The lockout sits in the top byte of the label word: 384 with 30 frames gives 0x1E000180.
    hud_set_message_key(FeMessageLabels{kEndingStringOpeningButton | uint32_t(kEndingOpeningLockout) << 24, 0},
                        kEndingStringOpening);
    e.state = kEndingOpening;
  }
  note_state(e.state);
}

void fe_ending_control(const EndingInput& in) {
  EndingState& e = es();
  if (e.end_message) {
    e.rate = e.step = 0.0f;
    if (message_line().answered) {
      close_message();
      e.end_message = 0;
      fe_ending_finish();
      e.t = 0.0f;
    }
    return;
  }
  update_prompts(in);
  // A skip answered just above may have ended the run, and so may the clock step below; the states
  // and the scene must not move after that.
  if (!e.active) return;
  step_clock(in);
  if (!e.active) return;
  state_step(in);
  fe_ending_update_scene(-e.t, e.rewinding);
  fe_ending_update_envelopes(-e.t, e.rewinding, e.prompt_shown);
}

void fe_ending_finish() {
  EndingState& e = es();
  e.active = 0;
  e.finished = 1;
  release_music();
  music_voice_release();
  fe_ending_stop_cues();
  if (e.prompt_shown) resume();
  // The save is written on the first time through only; later endings find the bit set. Other
  // option bits are kept: 0x0003 becomes 0x0083.
  if (!ending_seen()) {
    g_save.live.option_bits = uint16_t(g_save.live.option_bits | kEndingSeenBit);
    fe_store_options_and_save();
    os_harness_note("ending seen: saved");
  }
}

void fe_ending_store_screen_point(float x, float y) {
  EndingState& e = es();
  e.screen_point[0] = g_gfx_mirror_flag ? 1.0f - x : x;
  e.screen_point[1] = y;
}

// Must be called before the hold ends, as store_finale_point reads the target once when the finale
// starts.
void fe_ending_set_finale_target(const Vec4& point) {
  es().finale_target = point;
  es().finale_target_set = 1;
}

// About 1.585 forward; the two factors cancel to 1 in the rewind. The base gain goes from about
// 0.708 to 0.376 (-8.5 dB).
float fe_ending_gain_a() { return es().rewinding ? kEndingGainA * kEndingGainARewind : kEndingGainA; }
float fe_ending_gain_b() { return es().rewinding ? kEndingGainB * kEndingGainBRewind : kEndingGainB; }

float fe_ending_roll_scroll(float e, float height) {
  float v = 100.0f * e;
  // The added acceleration makes the scroll end at 98% of the height when the roll's 13.7 s are
  // up. 180 and 1190 are what the steady 100 per second covers before and after 1.8 s, and
  // 0.014123296 is 2 / 11.9², so a height of 3000 ends at 2940.
  if (e > 1.8f) v += (height * 0.98f - 180.0f - 1190.0f) * 0.014123296f * (e - 1.8f) * (e - 1.8f) / 2.0f;
  return v;
}

// In effect a switch one second before the roll ends: 0 at 12.7 s and already 1 at 12.701 s.
float fe_ending_roll_fade(float e) { return e > 12.7f ? std::fmin((e - 12.7f) * 1e6f, 1.0f) : 0.0f; }

const SequenceDriverOps kEndingDriver = {
    update_op, reset_op, draw_op, leave_op, active_op, fe_ending_gain_a, fe_ending_gain_b, clock_op, flags_op, outcome_op,
};
