/*
 * Keeps the state of the beams in a chart-object list: scoring, sounds, geometry and drawing. A
 * beam is pending while its scored event is empty; a hit, a pass or a skip fills that event, and
 * running time backwards past it makes the beam pending again. The applied flag tells whether the
 * level's score was changed and so has to be undone with it. Carried beams get their end points
 * from the actor's position and direction, and the drawing and the pass scoring read those points.
 * Searches by row rely on the list being sorted by start row.
 */
#include "stage/chart_objects.h"

#include <algorithm>
#include <cmath>

#include "audio/sounds/slots.h"
#include "audio/sounds/ui_sounds.h"
#include "core/system/frame_state.h"
#include "fx/shapes/beams.h"
#include "core/math/random.h"
#include "play/song/chart.h"
#include "play/notes/judgement.h"
#include "play/draw/layout.h"
#include "play/level/player_level.h"
#include "play/song/section_schedule.h"
#include "play/queries.h"
#include "play/song/play.h"
#include "render/draw/records.h"
#include "stage/beam_presets.h"
#include "render/view/cameras.h"

namespace {

// Warning lead rows by difficulty.
constexpr float kBeamWarningLead[6] = {12, 10, 8, 8, 6, 4};
constexpr float kBeamHumCap = 1.1220f;      // +1 dB
constexpr float kBeamWarningCap = 1.1885f;  // +1.5 dB
constexpr float kBeamBandRate = 20.0f;      // band level per second of song time
constexpr uint32_t kBeamNoSound = 82;       // past the sound table: silent
// Lanes the ship must be away from its own lane before the lane nearest to it is the one that can
// be hit.
constexpr float kBeamLaneSwitch = 1.1f;
constexpr float kBeamRowMoved = 1.0f / 65536.0f;

bool beam_pending(const ChartObject& object) { return object.scored.empty(); }

// A skipped beam was settled without touching the score, so clearing its record is enough; an
// applied one has to be taken back through the level.
void beam_undo(ChartObjectList* list, ChartObject* object) {
  if (object->applied && list->level) score_undo_event(list->level, &object->scored);
  else object->scored = kEmptyEvent;
  object->applied = 0;
}

ScreenPoint beam_point(const ChartObjectList* list, float row, float lane) {
  const Vec4 p = play_row_lane_to_screen(list->level ? list->level->player : 0, row, row, lane, lane);
  return ScreenPoint{p.x, p.y};
}

float beam_warning_lead() { return kBeamWarningLead[std::clamp(play_difficulty(), 0, 5)]; }

// The -1 for a missing level or song matches no case in stage_beam_sounds, which makes the beams
// silent.
int32_t beam_song_number() {
  const LevelDescriptor* d = play_level_desc();
  return d && d->song ? d->song->song_number : -1;
}

// Returns the handle to store for the next call, 0 when nothing plays. No gain or a slot past the
// table releases the sound. A change of direction restarts it, since the reference sample is
// chosen only when a sound starts, and a handle whose instance has ended is replaced by a new one.
uint32_t beam_update_sound(uint32_t handle, uint32_t slot, const ChartObjectList* list, float gain, bool reversed) {
  if (!(gain > 0.0f) || slot >= kBeamNoSound) {
    if (handle) snd_release_ui_sound(handle);
    return 0;
  }
  if (handle && uint8_t(reversed) != list->last_reversed) {
    snd_release_ui_sound(handle);
    handle = 0;
  }
  if (handle && snd_instance_of(handle) < 0) handle = 0;
  if (!handle) {
    // The reversed copy is the variation's reference sample.
    const SoundPlayRequest request{uint8_t(reversed ? SND_INST_USE_REFERENCE : 0), 0, 0.0f, rand_next(&g_rand_state)};
    handle = snd_play_slot(slot, request);
  }
  if (handle) snd_set_instance_gain(handle, gain);
  return handle;
}

}  // namespace

BeamSounds stage_beam_sounds(int32_t song) {
  switch (song) {
    case 2: return {39, 40};
    case 3: return {41, 42};
    case 8: return {43, 44};
    default: return {kBeamNoSound, kBeamNoSound};
  }
}

// Makes every beam pending without undoing any score, and gives each a new seed, so its look
// differs from the run before.
void stage_reset_chart_objects(ChartObjectList* list) {
  for (int32_t i = 0; i < list->count; ++i) {
    list->items[i].scored = kEmptyEvent;
    list->items[i].applied = 0;
    list->items[i].seed = rand_next(&g_rand_state);
  }
  list->hum = list->warning = 0;
  list->last_reversed = 0;
  list->cached_display_row = kNoTime;
  list->cached_index = 0;
  list->band_level = 0.0f;
}

// Only the scoring state is saved; seeds, sounds and the band level run on through a restore. The
// level's own score is not part of it either.
void stage_save_chart_objects(ChartObjectList* list) {
  for (int32_t i = 0; i < list->count; ++i) {
    list->items[i].saved_scored = list->items[i].scored;
    list->items[i].saved_applied = list->items[i].applied;
  }
}

void stage_restore_chart_objects(ChartObjectList* list) {
  for (int32_t i = 0; i < list->count; ++i) {
    list->items[i].scored = list->items[i].saved_scored;
    list->items[i].applied = list->items[i].saved_applied;
  }
}

void stage_update_chart_objects(ChartObjectList* list, float time, float ship_position, int32_t ship_lane, bool reversed) {
  // The band level moves by at most this much a call: at rate 1 and a 1/60 s frame, a third. The
  // absolute value keeps the clamp's bounds in order when the rate is negative.
  const float step = kBeamBandRate * std::fabs(play_clock().rate * play_clock().frame_dt);
  const float band = play_music().band_levels[2];
  list->band_level += std::clamp(band - list->band_level, -step, step);
  const float rounded = std::nearbyint(ship_position);
  // With ship lane 2, position 3.05 still counts as lane 2, being only 1.05 away, while 3.2 counts
  // as lane 3.
  const int32_t hit_lane = (int32_t(rounded) != ship_lane && std::fabs(ship_position - float(ship_lane)) > kBeamLaneSwitch) ? int32_t(rounded) : ship_lane;
  const float lead = beam_warning_lead();
  float warning = 0.0f, hum = 0.0f;
  for (int32_t i = 0; i < list->count; ++i) {
    ChartObject& o = list->items[i];
    if (reversed) {
      // Events at or after the current time have not happened yet once time runs backwards, so
      // they are withdrawn and can be scored again.
      if (!beam_pending(o) && o.scored.time >= time) beam_undo(list, &o);
    } else if (time < o.end_row - kBeamHitGrace && beam_pending(o) && o.lane == hit_lane &&
               time > o.start_row + kBeamHitGrace && list->level) {
      // Recording the hit ends the pending state, so a beam hits once until it is undone or reset.
      // The grace rows trim both ends of the beam.
      const ScreenPoint at = beam_point(list, 0.0f, float(o.lane));
      score_record_event(&o.scored, kEventBeamHit, list->level, play_clock().now, time, o.lane, at);
      o.applied = 1;
      play_add_hit_marker(&list->level->markers, at, time, o.lane, kMarkerMiss);
    }
    const float d = time - o.start_row;
    const float span = o.end_row - o.start_row;
    // Rises over the lead rows to 1 at the start, then falls to 0 over two rows. With a lead of
    // 10, d = -5 gives 0.5, and so does d = 1. Overlapping beams add up, and the cap is applied
    // after the loop.
    if (-lead < d && d < 2.0f) warning += d < 0.0f ? d / lead + 1.0f : 1.0f - d / 2.0f;
    // The hum fades in over the first row and out over the last: for a span of 6, d = 0.5 gives
    // 0.5, d = 3 gives 1 and d = 5.75 gives 0.25.
    if (d > 0.0f && d < span) {
      if (d < 1.0f) hum += d;
      else if (d > span - 1.0f) hum += 1.0f - (d - (span - 1.0f));
      else hum += 1.0f;
    }
  }
  const BeamSounds sounds = stage_beam_sounds(beam_song_number());
  list->hum = beam_update_sound(list->hum, sounds.hum, list, std::fmin(hum, kBeamHumCap), reversed);
  list->warning = beam_update_sound(list->warning, sounds.warning, list, std::fmin(warning, kBeamWarningCap), reversed);
  // Stored after both sounds have been updated, because each compares the old direction with the
  // new one to know when to restart.
  list->last_reversed = uint8_t(reversed);
}

void stage_score_passed_objects(ChartObjectList* list, float time) {
  for (int32_t i = 0; i < list->count; ++i) {
    ChartObject& o = list->items[i];
    const float due = o.end_row + kBeamPassRows;
    if (!beam_pending(o) || due > time) continue;
    // The event carries the due row, not the current time, so the result does not depend on when
    // the frame fell, and a rewind undoes it exactly when it crosses that row.
    o.scored.time = due;
    o.scored.type = kEventBeamPassed;
    o.applied = 1;
    if (list->level)
      score_apply_event(list->level, play_clock().now, &o.scored.part, kEventBeamPassed, o.lane,
                        ScreenPoint{o.start_point[0], o.start_point[1]}, due, due);
  }
}

void stage_skip_chart_objects(ChartObjectList* list, float time) {
  // Ends are not ordered (a long beam ends after later short ones): every
  // due beam is skipped, or a later settle would score the rest.
  for (int32_t i = 0; i < list->count; ++i) {
    ChartObject& o = list->items[i];
    const float due = o.end_row + kBeamPassRows;
    if (due > time || !beam_pending(o)) continue;
    o.scored = ScoredEvent{due, {0, 1, 0}, kEventBeamPassed};
    // Nothing was added to the score, so a later undo must only clear the record.
    o.applied = 0;
  }
}

// Solves for the x of the back row: from x 2 toward an edge at x 10 with direction x 4, t is 2 and
// the end is start plus twice the direction. The direction need not have unit length.
void stage_extend_to_row_edge(ChartObjectList* list, int32_t index, const Vec4& start, const Vec4& direction) {
  if (index < 0 || index >= list->count) return;
  ChartObject& o = list->items[index];
  float rows[4] = {kBeamBackRow, kBeamBackRow, kBeamBackRow, kBeamBackRow};
  float xs[4];
  play_row_to_screen_x(list->level ? list->level->player : 0, rows, xs);
  // A direction that never reaches the edge leaves the beam a point.
  const float t = std::fabs(direction.x) > kBeamRowMoved ? (xs[0] - start.x) / direction.x : 0.0f;
  o.start_point[0] = start.x;
  o.start_point[1] = start.y;
  o.start_point[2] = start.z;
  o.end_point[0] = start.x + t * direction.x;
  o.end_point[1] = start.y + t * direction.y;
  o.end_point[2] = start.z + t * direction.z;
}

// Leaves in cached_index the first object starting at or after the row, or count when there is
// none. The backward steps may overshoot and the forward walk corrects that: with starts 0, 10,
// 20, 30, 40, 50, cached index 5 and row 15, it goes back to 1 and then forward to 2.
void stage_find_display_object(ChartObjectList* list, float display_row) {
  if (std::fabs(display_row - list->cached_display_row) < kBeamRowMoved) return;
  list->cached_display_row = display_row;
  int32_t i = std::clamp(list->cached_index, 0, std::max(list->count - 1, 0));
  // Back in steps of up to four while the previous object is not before the row.
  while (i > 0 && list->items[i - 1].start_row >= display_row) i = std::max(0, i - 4);
  while (i < list->count && list->items[i].start_row < display_row) ++i;
  list->cached_index = i;
}

void stage_draw_chart_objects(ChartObjectList* list) {
  if (!list || list->count <= 0 || play_visual_option_enabled(6) || !g_gfx_layers) return;
  const float s = play_clock().seconds_per_row > 0.0f ? play_clock().seconds_per_row : 1.0f;
  const float d = play_display_row(play_clock().now).x;
  for (int32_t k = 0; k < kBeamPresets; ++k)
    if (ChartBeamStyle* style = stage_beam_preset(k)) style->beam_scale = list->band_level + 1.0f;
  for (int32_t i = 0; i < list->count; ++i) {
    const ChartObject& o = list->items[i];
    ChartBeamStyle* style = stage_beam_preset(play_lane_colour_index(o.lane, 4));
    // The preset is null only before the presets are built, which holds for every beam alike, so
    // the loop ends here.
    if (!style) return;
    // The emitters show from v seconds before the beam's start.
    const float u = (o.end_row - o.start_row) * s;
    // In seconds, u is the beam's length, v the emitters' lead and w the time since the emitters
    // began. At 0.1 s a row, 20 rows give u = 2; with v = 0.5, w is 0.5 at the start row, leaving
    // 2 seconds, and drawing stops just before w reaches 2.5.
    const float v = stage_beam_emitter_lead(style);
    const float w = v + s * (d - o.start_row);
    if (!(w > 0.001f && w < u + v - 0.001f)) continue;
    const Vec4 a{o.start_point[0], o.start_point[1], o.start_point[2], 1.0f};
    const Vec4 b{o.end_point[0], o.end_point[1], o.end_point[2], 1.0f};
    // The frame maps x from -1 to 1 onto the beam from start to end, with 0.75 to either side of
    // it on screen. A beam with no length on screen takes the y axis as its side, which avoids
    // dividing by zero.
    const Vec4 half{(b.x - a.x) * 0.5f, (b.y - a.y) * 0.5f, (b.z - a.z) * 0.5f, 0.0f};
    const float len = std::sqrt(half.x * half.x + half.y * half.y);
    const Vec4 across = len > kBeamRowMoved ? Vec4{-half.y / len * 0.75f, half.x / len * 0.75f, 0.0f, 0.0f}
                                             : Vec4{0.0f, 0.75f, 0.0f, 0.0f};
    Mat34 frame;
    frame.r[0] = Vec4{half.x, across.x, 0.0f, (a.x + b.x) * 0.5f};
    frame.r[1] = Vec4{half.y, across.y, 0.0f, (a.y + b.y) * 0.5f};
    frame.r[2] = Vec4{half.z, 0.0f, 0.75f, (a.z + b.z) * 0.5f};
    fx_draw_object_beams(o.seed, style, g_gfx_layers, cam_track_to_world(frame), u + v - w, u, s);
  }
}

void stage_draw_carried_beam(ChartObjectList* list, const Vec4& start, const Vec4& direction, int32_t actor) {
  const float d = play_display_row(play_clock().now).x;
  stage_find_display_object(list, d);
  // Beams that started before the row lie before the cached index.
  for (int32_t i = 0; i < list->count; ++i) {
    const ChartObject& o = list->items[i];
    if (o.start_row > d) break;
    if (d <= o.end_row && o.actor_index == actor) {
      stage_extend_to_row_edge(list, i, start, direction);
      return;
    }
  }
}

// The given row is taken as held without a test. From row 8, with holds in the lane at 9 and 10
// but not 11, the result is 10; with none at 9 it is 8.
int32_t stage_hold_end_row(int32_t row, int32_t lane) {
  const ChartWord* words = g_chart.words;
  int32_t end = row;
  while (end + 1 < g_chart.row_count && chart_slot_a_kind(words[end + 1]) == kChartKindHold &&
         (chart_slot_a_lanes(words[end + 1]) >> lane & 1u))
    ++end;
  return end;
}
