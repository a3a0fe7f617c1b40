/*
 * Drives one deck's stems at a rate that can go negative. The input calls mostly set a target, a
 * mode or the tempo; the frame update then moves the rate, turns the stems round when its sign
 * changes and passes on the speed. Every restart stamps the time and sets waiting, and the stems
 * stay held until all have started. A deck without a level is empty, and the update skips it.
 */
#include "audio/music/transport.h"

#include <algorithm>
#include <cmath>

#include "core/anim/springs.h"
#include "core/threads/timer.h"
#include "data_tables/play/song_tables.h"

StemStartLatency g_stem_start_latency;

namespace {

constexpr float kAxisDeadZone = 0.35f;
constexpr float kAxisFast = 0.85f;
constexpr float kSlowMoveSeconds = 0.2f;
// 1.538 is about 1 / 0.65, the axis travel past the dead zone, so a full push moves the speed by
// 0.1 per second.
constexpr float kFaderRate = 1.5384616f * 0.1f;  // speed per second per unit of axis past the dead zone
constexpr float kSpringSoft = 20.0f, kSpringStiff = 100.0f;
constexpr float kDeckStartSlack = 0.03f;     // seconds: a reversal this near the start restarts forward
constexpr float kDeckStemSpread = 0.04f;     // seconds apart, times the rate, before a re-seek
constexpr float kDeckEndMargin = 0.1f;
constexpr float kScrubLimit = 4.0f;
constexpr float kScrubAgainst = 0.1f;
constexpr float kTempoMatch = 0.5f;      // BPM
constexpr float kCatchUpMinimum = 0.01f;
constexpr float kCatchUpLongest = 2.0f;  // seconds
constexpr float kBeatsBack = 4.0f;

bool deck_loaded(const SongTransport* d) { return d->stems.level != nullptr; }
float deck_sign(float v) { return v > 0.0f ? 1.0f : v < 0.0f ? -1.0f : 0.0f; }
float axis_target(float axis) { return axis > 0.0f ? axis + 1.0f : axis; }

void deck_restart(SongTransport* d, float seconds, bool reversed) {
  if (reversed) music_stems_start_reversed(&d->stems, seconds);
  else music_stems_start(&d->stems, seconds);
  music_transport_stamp(d);
}
// The reversed stems have played out: the deck is back at the song's
// start (the stems' own test counts only forward play as finished).
bool reversed_played_out(const StemSet& set) {
  if (set.forward) return false;
  for (int i = 0; i < kStemCount; ++i) {
    const int32_t k = set.handles[i] ? snd_instance_of(set.handles[i]) : -1;
    if (k >= 0 && g_snd_instances[k].position >= g_snd_instances[k].duration) return true;
  }
  return false;
}
void deck_hold_still(SongTransport* d) {
  if (!d->paused && !d->stopped) music_deck_hold_stems(d);
  d->stopped = 1;
  d->rate = d->rate_velocity = d->target = 0.0f;
}

}  // namespace

void music_transport_stamp(SongTransport* d) {
  d->stamp = core_read_perf_counter();
  d->waiting = 1;
}

// A negative or non-finite span is dropped, since one would spoil the running sum.
void music_transport_measure_latency(SongTransport* d) {
  const double seconds = double(core_read_perf_counter() - d->stamp) * g_seconds_per_tick;
  if (!std::isfinite(seconds) || seconds < 0.0) return;
  g_stem_start_latency.sum += seconds;
  g_stem_start_latency.count += 1;
}

void music_deck_set_rate(SongTransport* d, float rate) {
  d->rate = rate;
  music_stems_set_speed(&d->stems, std::fabs(rate));
}

void music_transport_start(SongTransport* d, const LevelDescriptor* level) {
  // Old stems are stopped before the struct is cleared, which would lose their handles.
  if (deck_loaded(d)) {
    music_stems_stop(&d->stems);
    d->stems.level = nullptr;
  }
  *d = SongTransport{};
  d->speed = d->rate = 1.0f;
  if (!level) return;
  music_stems_open(level, &d->stems, 1u);
  d->stems.forward = 0;
  music_stems_start(&d->stems, 0.0f);
  music_stems_measure(&d->stems);
  music_transport_stamp(d);
  const SongInfo* song = level->song;
  // 16 rows per second at 8 rows per beat give 120 BPM. A tempo of 0 turns rounding and catch-up
  // off.
  d->bpm = song && song->rows_per_beat > 0.0f && std::isfinite(song->rows_per_second)
               ? song->rows_per_second / song->rows_per_beat * 60.0f
               : 0.0f;
}

void music_update_deck_transport(SongTransport* d, float dt) {
  if (!deck_loaded(d)) return;
  dt = std::isfinite(dt) && dt > 0.0f ? dt : 0.0f;
  float r = d->rate;
  if (d->mode == kDeckCatchUp) {
    // The ramp stands still while stems are starting, so no part of it is spent on silence.
    if (!d->waiting) {
      r = d->rate + dt * d->rate_velocity;
      const bool rising = d->rate_velocity >= 0.0f;
      if ((rising && r >= d->speed) || (!rising && r <= d->speed)) {
        r = d->speed;
        d->rate_velocity = 0.0f;
        d->mode = kDeckSpringToSpeed;
      }
    }
  } else if (dt > 0.0f) {
    // dt 0 keeps the rate where it is.
    const float goal = d->mode == kDeckSpringToSpeed ? d->speed : d->target;
    const float omega = d->mode == kDeckNudge || d->mode == kDeckSeek ? kSpringStiff : kSpringSoft;
    float v = d->rate_velocity;
    math_smooth_damp(&r, &v, d->rate, d->rate_velocity, goal, omega, dt);
    d->rate_velocity = v;
  }
  // Done before the early returns below, so waiting and held stems are kept alive too.
  music_stems_mark_dirty(&d->stems);
  d->rate = r;
  // Latency runs from the stamp to the first frame that finds all stems ready. Stems of a paused
  // or stopped deck stay held, as do those waiting at the start for a positive rate.
  if (d->waiting) {
    if (!music_stems_all_started(&d->stems)) return;
    d->waiting = 0;
    music_transport_measure_latency(d);
    if (!d->paused && !d->stopped && (!d->resume_pending || r > 0.0f)) {
      music_stems_resume(&d->stems);
      d->resume_pending = 0;
    }
    return;
  }
  if (d->resume_pending) {
    if (!(r > 0.0f && !d->paused)) return;
    music_stems_resume(&d->stems);
    d->resume_pending = 0;
  }
  if (music_stems_any_finished(&d->stems) || reversed_played_out(d->stems)) {
    if (d->stems.forward) {
      // Played out: the deck is empty.
      music_stems_stop(&d->stems);
      d->stems.level = nullptr;
    } else {
      // Reversed back to the start: wait there, forward.
      d->resume_pending = 1;
      deck_restart(d, 0.0f, false);
    }
    return;
  }
  float lo = 0.0f, hi = 0.0f;
  if (music_stems_span(&d->stems, &lo, &hi)) return;
  const float mid = 0.5f * (lo + hi);
  d->position = d->stems.forward ? mid : d->stems.length - mid;
  // The seek takes the position within the copy, hence mid and not the song position. Below normal
  // speed the tolerance stays at 0.04 s.
  if (hi - lo > kDeckStemSpread * std::fmax(1.0f, std::fabs(r))) {
    music_stems_seek_all(&d->stems, mid);
    music_transport_stamp(d);
    return;
  }
  // The copy being played must match the sign of the rate; a rate of exactly 0 keeps the current
  // one. Close to the start the deck waits for a positive rate instead of reversing.
  if (r < 0.0f && d->stems.forward) {
    if (mid <= kDeckStartSlack) {
      d->resume_pending = 1;
      deck_restart(d, 0.0f, false);
    } else {
      deck_restart(d, d->position, true);
    }
  } else if (r > 0.0f && !d->stems.forward) {
    deck_restart(d, d->position, false);
  }
  music_deck_set_rate(d, r);
}

bool music_deck_scratch_input(SongTransport* d, float axis) {
  if (!deck_loaded(d)) return false;
  if (std::fabs(axis) >= kAxisDeadZone) {
    d->target = axis_target(axis);
    d->mode = kDeckScratch;
    return false;
  }
  // Only a scratch is ended here, so a centred axis leaves other modes alone; changing the mode
  // makes true come back just once.
  if (d->mode != kDeckScratch) return false;
  d->mode = kDeckSpringToSpeed;
  return true;
}

bool music_deck_nudge_input(SongTransport* d, float axis) {
  if (axis != 0.0f) {
    d->target = axis_target(axis);
    d->mode = kDeckNudge;
    return false;
  }
  if (d->mode != kDeckNudge) return false;
  d->mode = kDeckSpringToSpeed;
  return true;
}

void music_deck_hold_stems(SongTransport* d) {
  if (!d->waiting) music_stems_hold(&d->stems);
}

void music_deck_stop(SongTransport* d) { deck_hold_still(d); }

void music_deck_resume(SongTransport* d) {
  // At the song's start with a negative rate the stems stay held, and the update resumes them once
  // the rate is positive.
  if (d->resume_pending && d->rate < 0.0f) return;
  d->resume_pending = 0;
  if (!d->waiting) music_stems_resume(&d->stems);
}

void music_release_deck(SongTransport* d) {
  if (d->stopped && !d->paused && (!d->resume_pending || d->rate >= 0.0f)) {
    d->resume_pending = 0;
    if (!d->waiting) music_stems_resume(&d->stems);
  }
  d->stopped = 0;
  d->mode = kDeckSpringToSpeed;
}

void music_seek_deck(SongTransport* d, float x, int32_t direction, float dt) {
  if (!std::isfinite(x)) return;
  d->mode = kDeckSeek;
  const float now = music_stems_position(&d->stems);
  const float length = d->stems.length;
  if (x < 0.0f) {
    if (now != 0.0f) deck_restart(d, 0.0f, false);
    deck_hold_still(d);
    return;
  }
  if (x >= length) {
    const float e = length - kDeckEndMargin;
    // Parks on the reversed copy, which the forward end test ignores, so the deck is not emptied.
    // The tolerance avoids a restart on each call while it sits there.
    if (std::fabs(now - e) > 1.0f / 65536.0f) deck_restart(d, e, true);
    deck_hold_still(d);
    return;
  }
  if (direction == 0) {
    deck_restart(d, x, d->seek_dir < 0);
    music_deck_stop(d);
    return;
  }
  d->seek_dir = int8_t(direction > 0 ? 1 : -1);
  if (d->paused) {
    deck_restart(d, x, direction < 0);
    d->rate = d->rate_velocity = d->target = 0.0f;
    return;
  }
  // The rate that would arrive within this frame, limited to 4: 0.05 s ahead at dt 1/60 gives 3,
  // while 0.1 s gives 6 and is cut to 4.
  const float step = dt > 0.0f ? std::clamp((x - now) / dt, -kScrubLimit, kScrubLimit) : 0.0f;
  const float step_sign = step >= 0.0f ? 1.0f : -1.0f;
  // When the goal lies against the scrub direction the deck creeps on at 0.1 rather than turning:
  // scrubbing forward with a step of -2 gives a target of 0.1.
  d->target = step_sign == float(d->seek_dir) ? step : -kScrubAgainst * step_sign;
  if (d->stopped) {
    music_deck_resume(d);
    d->stopped = 0;
  }
}

void music_deck_quantise_speed(SongTransport* d, float step, bool up) {
  if (!(d->bpm > 0.0f) || !(step > 0.0f)) return;
  // At 120 BPM, speed 1.004 and step 1, 120.48 becomes 120, or 121 when rounding up. Adding 0.9
  // rather than 1 leaves an exact multiple where it is.
  d->speed = step * std::floor(d->bpm * d->speed / step + (up ? 0.9f : 0.0f)) / d->bpm;
}

void music_deck_tempo_input(SongTransport* d, float axis, float dt) {
  if (!deck_loaded(d)) return;
  const float a = std::fabs(axis);
  if (a < kAxisDeadZone) {
    if (d->fader_mode != kFaderIdle) {
      const bool at_limit = std::fabs(d->speed - kDeckSpeedMin) <= 0.01f || std::fabs(d->speed - kDeckSpeedMax) <= 0.01f;
      music_deck_quantise_speed(d, at_limit || d->fader_mode == kFaderSlow ? 0.1f : 1.0f, d->fader_dir > 0.0f);
    }
    d->fader_mode = kFaderIdle;
    d->fader_dir = 0.0f;
    return;
  }
  // The ramp was worked out for the old speed, so a tempo move cancels it.
  if (d->mode == kDeckCatchUp) d->mode = kDeckSpringToSpeed;
  d->speed = std::clamp(d->speed + deck_sign(axis) * (a - kAxisDeadZone) * kFaderRate * dt, kDeckSpeedMin, kDeckSpeedMax);
  d->fader_dir = deck_sign(axis);
  if (d->fader_mode == kFaderIdle) {
    d->fader_hold = 0.0f;
    d->fader_mode = a < kAxisFast ? kFaderSlow : kFaderFast;
  } else if (a >= kAxisFast) {
    d->fader_mode = kFaderFast;
    d->fader_hold = 0.0f;
  } else {
    // A fast move turns slow only after 0.2 s below the fast threshold, so an axis that returns
    // quickly on release still rounds to whole BPM.
    d->fader_hold += dt;
    if (d->fader_hold >= kSlowMoveSeconds) d->fader_mode = kFaderSlow;
  }
}

void music_deck_nudge_tempo(SongTransport* d, float amount) {
  if (d->mode == kDeckCatchUp) d->mode = kDeckSpringToSpeed;
  d->speed = std::clamp(d->speed + amount, kDeckSpeedMin, kDeckSpeedMax);
  d->fader_dir = deck_sign(amount);
  d->fader_mode = kFaderIdle;
  music_deck_quantise_speed(d, 0.1f, amount >= 0.0f);
}

void music_deck_set_speed_quantised(SongTransport* d, float fader) {
  if (!(d->bpm > 0.0f)) return;
  const float f = std::isfinite(fader) ? std::clamp(fader, -1.0f, 1.0f) : 0.0f;
  // 128 BPM with the fader at 0.25 gives 140.8, rounded to 141, a speed of about 1.102.
  d->speed = std::floor(d->bpm * (1.0f + 0.4f * f) + 0.5f) / d->bpm;
}

void music_deck_start_catchup(SongTransport* d, float reference_bpm, float beat_offset) {
  // A tempo of 0 or not a number: no catch-up.
  if (!(d->bpm > 0.0f) || !std::isfinite(reference_bpm) || !std::isfinite(beat_offset)) return;
  if (std::fabs(reference_bpm - d->bpm * d->speed) > kTempoMatch) return;
  // A rate above the speed gains on the beat and a lower one falls behind, so the second case aims
  // four beats earlier, which makes b negative for offsets under 4.
  const float b = d->speed < d->rate ? beat_offset : beat_offset - kBeatsBack;
  // Reversed stems start late by the measured latency (none measured: 0).
  const float e = d->rate < 0.0f && g_stem_start_latency.count > 0
                      ? float(g_stem_start_latency.sum / g_stem_start_latency.count)
                      : 0.0f;
  const float c = (d->rate - d->speed) / 2.0f;
  if (std::fabs(c) <= kCatchUpMinimum) return;
  const float beats_per_second = d->bpm / 60.0f;
  // Over the ramp the rate averages c above the speed, so c * g is the song time gained. At 120
  // BPM, speed 1, rate 1.5, offset 0.5 and no latency, 0.25 s / 0.25 gives g = 1 s and a change of
  // -0.5 per second.
  const float g = (b / beats_per_second + d->speed * e) / c;
  // A ramp of 2 s or more, or of no positive length, is not started and the mode stays.
  if (g < kCatchUpLongest && g > 0.0f) {
    d->mode = kDeckCatchUp;
    d->rate_velocity = (d->speed - d->rate) / g;
  }
}
