// What the ending shows: the ship shooting through the intro, the title
// over the flight, the joke-credits roll and the fade of the finale.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "data_tables/frontend/ending_roll.h"
#include "frontend/flows/ending/sequence.h"
#include "frontend/module/strings.h"
#include "frontend/pages/page_text.h"
#include "frontend/pages/text_style.h"
#include "frontend/pages/utils.h"
#include "fx/lanes/effects.h"
#include "fx/particles/emitter_instance.h"
#include "fx/preset_names.h"
#include "generated/content_ids.h"
#include "play/ship/shot_list.h"
#include "play/song/failure_music.h"
#include "play/song/section_schedule.h"
#include "play/view.h"
#include "platform/os/os_harness_notes.h"
#include "ui/panels/panel.h"
#include "ui/panels/panel_text.h"
#include "ui/text/fonts.h"
#include "render/draw/records.h"
#include "render/frame/params.h"
#include "render/lighting/level_lights.h"
#include "render/view/cameras.h"

namespace {

// Serves both as the length given to the shots at the start and as the limit after which
// fe_ending_update_scene stops updating them.
constexpr float kEndingIntroShots = 12.0f;  // seconds the ship shoots
constexpr float kEndingShotLength = 64.0f;
constexpr uint32_t kEndingStringTitle = 390;
constexpr float kEndingTitleSize = 96.0f;
constexpr float kEndingRollSize = 32.0f;
constexpr float kEndingRollTop = 150.0f;
constexpr float kEndingRollHeight = 6000.0f;
constexpr double kEndingTextOpen = 200.0;
constexpr uint32_t kEndingRollPlainOption = 5;  // the visual option that shows the plain titles
constexpr uint32_t kEndingRollPlainVariant = 1;
constexpr float kEndingFinaleAhead = 30.0f;
constexpr float kEndingFinaleFade = 2.0f;  // seconds

// The intro's shots stop where they strike the beacon.
float ending_shot_length(uint32_t, int32_t lane) {
  // Reads the scene's stored time, which during fe_ending_update_scene is still that of the
  // previous update, because elapsed is written near its end.
  return fe_ending_shot_rows(g_fe_ending_scene.elapsed, lane, kEndingShotLength);
}

// ---- The fireworks over the flight, the title, the roll and the finale ----
// Carriers stand in the frame of the view at the flight's start (x across,
// y up, z ahead), so entries are placed as the viewer first sees them while
// the camera flies on among them; times count from their list's origin in
// elapsed seconds.

constexpr float kEndingListOrigin = 12.0f;      // lists 1, 2 and 4
// The roll's fans count from one second earlier than the other lists, so the first one, at 11.0,
// goes off at 22 s elapsed.
constexpr float kEndingRollListOrigin = 11.0f;  // list 3
// One fixed seed per list, in list order. They are set again at each start, and
// fe_ending_rethrow_set_pieces steps from them to get its bursts.
constexpr uint32_t kEndingListSeeds[kEndingEffectLists] = {0x2f6b1a37u, 0x51c0e9d3u, 0x0b7a44c5u, 0x6d29f081u};

// 1: gold fireworks bursting over the sky while the camera flies.
const TimedEffectEntry kEndingFlightFireworks[] = {
    {{10.8f, 11.2f, 42.0f}, {0.0f, 0.4f, 0.0f}, 0.9f},  {{-9.6f, 16.0f, 49.0f}, {0.3f, 0.0f, 0.2f}, 1.6f},
    {{1.2f, 19.2f, 56.0f}, {0.0f, 0.0f, 0.5f}, 2.3f},   {{18.0f, 8.0f, 45.5f}, {0.6f, 0.2f, 0.0f}, 2.9f},
    {{-16.8f, 9.6f, 43.4f}, {0.1f, 0.7f, 0.0f}, 3.4f},   {{6.0f, 20.8f, 59.5f}, {0.2f, 0.1f, 0.9f}, 4.0f},
    {{-3.6f, 12.0f, 40.6f}, {0.9f, 0.0f, 0.3f}, 4.5f},    {{14.4f, 16.0f, 52.5f}, {0.0f, 0.5f, 0.6f}, 5.1f},
    {{-13.2f, 19.2f, 56.0f}, {0.4f, 0.4f, 0.0f}, 5.6f},   {{0.0f, 14.4f, 44.8f}, {0.0f, 0.9f, 0.1f}, 6.2f},
};
// 2: small bursts strung across the sky under the title, left to right.
const TimedEffectEntry kEndingTitleBursts[] = {
    {{18.0f, -4.8f, 42.0f}, {0.0f, 0.0f, 0.0f}, 6.75f}, {{10.8f, -6.4f, 42.0f}, {0.3f, 0.0f, 0.0f}, 6.95f},
    {{3.6f, -7.2f, 42.0f}, {0.6f, 0.0f, 0.0f}, 7.15f},  {{-3.6f, -7.2f, 42.0f}, {0.9f, 0.0f, 0.0f}, 7.35f},
    {{-10.8f, -6.4f, 42.0f}, {1.2f, 0.0f, 0.0f}, 7.55f},  {{-18.0f, -4.8f, 42.0f}, {1.5f, 0.0f, 0.0f}, 7.75f},
};
// 3: blue streak fans at both sides while the roll climbs (origin 11).
const TimedEffectEntry kEndingRollFans[] = {
    {{21.6f, 11.2f, 38.5f}, {0.0f, 0.0f, 0.6f}, 11.0f}, {{-21.6f, 11.2f, 38.5f}, {0.0f, 0.0f, -0.6f}, 12.2f},
    {{21.6f, -3.2f, 38.5f}, {0.0f, 0.0f, 0.3f}, 13.6f}, {{-21.6f, -3.2f, 38.5f}, {0.0f, 0.0f, -0.3f}, 15.0f},
    {{21.6f, 4.8f, 38.5f}, {0.0f, 0.0f, 0.8f}, 16.6f},  {{-21.6f, 4.8f, 38.5f}, {0.0f, 0.0f, -0.8f}, 18.1f},
    {{21.6f, -9.6f, 38.5f}, {0.0f, 0.0f, 0.4f}, 19.7f}, {{-21.6f, -9.6f, 38.5f}, {0.0f, 0.0f, -0.4f}, 21.3f},
};
// 4: embers rising from below the view as the roll ends and the finale begins.
const TimedEffectEntry kEndingFinaleEmbers[] = {
    {{14.4f, -17.6f, 35.0f}, {0.0f, 0.0f, 0.0f}, 21.0f}, {{0.0f, -19.2f, 35.0f}, {0.0f, 0.0f, 0.0f}, 21.4f},
    {{-14.4f, -17.6f, 35.0f}, {0.0f, 0.0f, 0.0f}, 21.8f},  {{7.2f, -16.0f, 31.5f}, {0.0f, 0.0f, 0.0f}, 22.4f},
    {{-7.2f, -16.0f, 31.5f}, {0.0f, 0.0f, 0.0f}, 22.8f},
};

// The count comes from the array's type, so a table can gain or lose rows without a second number
// to keep in step.
template <size_t N>
TimedEffectDesc ending_effect_desc(const TimedEffectEntry (&entries)[N], const CompositeEffect* effect,
                                   uint32_t id1, uint32_t cue) {
  TimedEffectDesc d = {};
  d.entries = entries;
  d.count = uint32_t(N);
  d.effect = effect;
  d.cue = cue;
  d.list_id1 = id1;
  d.list_id2 = id1;
  return d;
}

// The table is built on the first call and lives until the program ends, so the addresses handed
// to env_init_timed_effect_list stay valid. Its order must match kEndingListSeeds and
// fe_ending_list_origin; `list` is not range-checked.
const TimedEffectDesc& ending_effect_list_desc(uint32_t list) {
  static const TimedEffectDesc kDescs[kEndingEffectLists] = {
      ending_effect_desc(kEndingFlightFireworks, &ending_composite_1, 1, kSoundSlotEndingFirework),
      ending_effect_desc(kEndingTitleBursts, &ending_composite_2, 2, kSoundSlotEndingFirework),
      ending_effect_desc(kEndingRollFans, &ending_composite_3, 3, kSoundSlotEndingFan),
      ending_effect_desc(kEndingFinaleEmbers, &ending_composite_5, 4, kSoundSlotEndingFan),
  };
  return kDescs[list];
}

// The rocks: entries in the fireworks' frame (x across, y up, z ahead),
// flying from where they show until they burst at their time (seconds on
// the lists' clock, 12 s behind the elapsed time: the flight's and the
// roll's). Placed in the world at the start.
constexpr AssetKey kEndingRockKey{0x35C54A4Au, 0x7626D4B7u};
struct EndingRock {
  float at[3];
  float angles[3];
  float speed, shown_for, time;
};
// Both the burst times and the moments the rocks appear (time less shown_for: -1.3, 0.4, 0.6, 2.3,
// 2.6) rise from row to row. A new row must still pass fe_ending_model_lists_in_order.
const EndingRock kEndingFlightRocks[] = {
    {{-20.0f, 8.0f, 50.0f}, {0.0f, 1.2f, 0.0f}, 5.0f, 3.5f, 2.2f},
    {{22.0f, 14.0f, 58.0f}, {0.0f, -1.4f, 0.2f}, 6.0f, 3.0f, 3.4f},
    {{-16.0f, -6.0f, 44.0f}, {0.3f, 1.0f, 0.0f}, 4.0f, 4.0f, 4.6f},
    {{18.0f, 2.0f, 48.0f}, {-0.2f, -1.1f, 0.0f}, 5.5f, 3.5f, 5.8f},
    {{-8.0f, 18.0f, 62.0f}, {0.6f, 0.4f, 0.0f}, 4.5f, 4.0f, 6.6f},
};
const EndingRock kEndingRollRocks[] = {
    {{-24.0f, -10.0f, 46.0f}, {0.1f, 1.3f, 0.0f}, 4.0f, 5.0f, 11.5f},
    {{24.0f, 12.0f, 52.0f}, {-0.1f, -1.3f, 0.0f}, 4.0f, 5.0f, 14.0f},
    {{-22.0f, 16.0f, 56.0f}, {0.2f, 1.2f, 0.1f}, 3.5f, 5.5f, 16.5f},
    {{20.0f, -12.0f, 44.0f}, {-0.3f, -1.2f, 0.0f}, 4.5f, 5.0f, 19.0f},
};
constexpr uint32_t kEndingFlightRockCount = sizeof kEndingFlightRocks / sizeof kEndingFlightRocks[0];
constexpr uint32_t kEndingRollRockCount = sizeof kEndingRollRocks / sizeof kEndingRollRocks[0];
// The placed rocks stand at file scope because the descriptions in g_rock_descs point into these
// arrays instead of holding copies.
TimedModelEntry g_flight_rocks[kEndingFlightRockCount];
TimedModelEntry g_roll_rocks[kEndingRollRockCount];
constexpr uint32_t kEndingRockSeeds[kEndingModelLists] = {0x7a3c91e5u, 0x19d2b46fu};

template <size_t N>
void place_rocks(const EndingRock (&rocks)[N], TimedModelEntry (&out)[N], const Mat34& frame) {
  for (size_t i = 0; i < N; ++i) {
    const EndingRock& r = rocks[i];
    const Vec4 p = mat34_transform_point(frame, Vec4{r.at[0], r.at[1], r.at[2], 1.0f});
    // Turns a length of showing into a start time: the first flight rock bursts at 2.2 after 3.5 s
    // in view, so it shows from -1.3 on the lists' clock. Only the position goes through the
    // frame; the angles are taken over as they are.
    out[i] = TimedModelEntry{{p.x, p.y, p.z}, {r.angles[0], r.angles[1], r.angles[2]}, r.speed, r.time - r.shown_for, r.time};
  }
}

// Keeps the pointer to the entries, so they have to outlive every use of the description.
TimedModelDesc ending_model_desc(const TimedModelEntry* entries, uint32_t count, uint32_t id) {
  TimedModelDesc d = {};
  d.entries = entries;
  d.count = count;
  d.effect = &ending_composite_4;
  d.model_key = kEndingRockKey;
  d.min_spin = 0.4f;
  d.max_spin = 1.6f;
  d.list_id1 = d.list_id2 = id;
  d.burst_cue = kSoundSlotEndingRockBurst;
  return d;
}

// Filled by fe_ending_start_scene. The model lists are initialised from the addresses of these
// elements, hence the static storage.
TimedModelDesc g_rock_descs[kEndingModelLists];


// The ship's glow through the flight (seconds s after it began): preset 9
// from 1.5 s to 7.25 s, fading in and out over half a second, preset 10
// after 6.75 s.
void draw_flight_glow(float s) {
  const ShipDisplay& ship = g_ship_shots.ship;
  const Mat34 at = cam_track_to_world(ship.transform);
  // The emitter is spawned anew at each draw with a fixed seed and its age, so nothing is kept
  // between frames and a rewind shows the glow of the moment it passes. From 6.75 s to 7.25 s both
  // presets are drawn, which hides the change from one to the other.
  if (s > 1.5f && s < 7.25f)
    if (EmitterInstance* e = fx_spawn_emitter(at, &ending_emitter_9, 0x38ea07bbu, double(s - 1.5f)))
      fx_submit_emitter(e, kLaneEmitterLayer);
  if (s > 6.75f)
    if (EmitterInstance* e = fx_spawn_emitter(at, &ending_emitter_10, 0x38ea07bcu, double(s - 6.75f)))
      fx_submit_emitter(e, kLaneEmitterLayer);
}

// The ending's three lights: a warm key (slot 10), the intro's flashing
// white (slot 11, its intensity by fe_ending_light_intensity) and a cold
// rim (slot 12).
constexpr uint32_t kEndingLightSlots[3] = {10, 11, 12};
constexpr LightDesc kEndingLights[3] = {
    {0, {0, 0, 0}, {0.2f, 0.12f, 0.05f, 0.0f}, {1.0f, 0.78f, 0.5f, 1.0f}, 0.0f, 1.0f, {1.0f, 0.78f, 0.5f, 1.0f},
     {1.0f, 0.78f, 0.5f, 1.0f}, 1.0f},
    {0, {0, 0, 0}, {0.1f, 0.1f, 0.12f, 0.0f}, {1.0f, 1.0f, 1.0f, 1.0f}, 0.0f, 6.0f, {1.0f, 1.0f, 1.0f, 1.0f},
     {1.0f, 1.0f, 1.0f, 1.0f}, 1.0f},
    {0, {0, 0, 0}, {0.02f, 0.05f, 0.12f, 0.0f}, {0.35f, 0.6f, 1.0f, 1.0f}, 0.0f, 1.0f, {0.35f, 0.6f, 1.0f, 1.0f},
     {0.35f, 0.6f, 1.0f, 1.0f}, 1.0f},
};

void set_lights(float e) {
  const float flash = fe_ending_light_intensity(e);
  for (uint32_t i = 0; i < 3; ++i) {
    // Only the middle light follows the flash; the warm key and the cold rim keep full strength
    // throughout.
    const float v = i == 1 ? flash : 1.0f;
    gfx_set_light_slot(kEndingLightSlots[i], kIdentityMat34, kEndingLights[i], Vec4{v, v, v, v}, Vec4{1, 1, 1, 1});
  }
}

void draw_effect_lists() {
  if (!g_gfx_layers) return;
  for (TimedEffectList& list : g_fe_ending_scene.effects) fx_update_batch(&list.batch, g_gfx_layers);
  for (TimedModelGroup& group : g_fe_ending_scene.models) env_draw_timed_models(&group, g_gfx_layers);
}

// Fills the frame from a temporary panel with a constant open time and a close that never comes,
// so the ending's clock plays no part in how the text's frame looks.
UiPanelFrame ending_text_frame(const AnchoredRect& rect) {
  UiPanel panel = {};
  panel.open_time = kEndingTextOpen;
  panel.close_start = INFINITY;
  UiPanelFrame frame = {};
  AnchoredRect grown;
  ui_fill_panel_frame(&frame, rect, &grown, panel, kFeStyleOverlay, true, 0);
  return frame;
}

// A band around the screen's centre, 720 units high and 40 units short of the usable width at each
// side: a usable width of 1280 gives -600 to 600.
AnchoredRect screen_band() {
  const float half = g_ui_screen.usable_width * 0.5f - 40.0f;
  const uint8_t anchor = kAnchorInset | kAnchorHCentre | kAnchorVCentre;
  return AnchoredRect{-half, -360.0f, half, 360.0f, anchor, anchor};
}

void draw_title() {
  uint32_t length = 0;
  const char* text = fe_page_string(kEndingStringTitle, &length);
  const AnchoredRect band = screen_band();
  ui_draw_text_in_rect(length, text, band, ending_text_frame(band), 2, fe_ui_text_params(kEndingTitleSize, kFePlaceCentre),
                       band);
}

void draw_roll(float e) {
  const AnchoredRect band = screen_band();
  TextParams params = fe_ui_text_params(kEndingRollSize, kFePlaceTopCentre);
  // The size must be settled before the height is measured, or the scroll would be worked out for
  // text of another size than the one drawn.
  fe_ending_fit_text(&params);
  const float height = std::min(fe_text_height(kEndingRollTextLength, kEndingRollText, band.right - band.left, params),
                                kEndingRollHeight);
  // With no scroll the top is at -360 + 150 + 720 = 510, which is 150 units below the band's lower
  // edge at 360. The text therefore starts out of the band and climbs as the scroll grows, while
  // the frame and the last rectangle passed stay at the fixed band.
  const float top = band.top - fe_ending_roll_scroll(e, height) + kEndingRollTop + (band.bottom - band.top);
  const AnchoredRect rect{band.left, top, band.right, top + kEndingRollHeight, band.anchor0, band.anchor1};
  ui_draw_text_in_rect(kEndingRollTextLength, kEndingRollText, rect, ending_text_frame(band), 2, params, band);
}

// The ending's clock counts down, so the time in a state is its entry less the present value:
// entered at -12 and now at -15 gives 3 s. A state not yet entered holds a huge negative entry and
// gives 0.
float state_time(const EndingState& s, int32_t state) {
  return s.entry[state] > -1e29f ? s.entry[state] - s.t : 0.0f;
}

// For unattended runs: each set piece as the clock passes it forward, and
// the moment the last has gone off.
void note_set_pieces(float from, float to) {
  const EndingScene& sc = g_fe_ending_scene;
  char text[48];
  // Events are sorted by time, so the loop can stop at the first one after `to`. The window leaves
  // out `from` and takes in `to`, so a piece that falls exactly on an update is noted once and not
  // again on the next.
  for (uint32_t i = 0; i < sc.event_count && sc.events[i].time <= to; ++i) {
    if (sc.events[i].time <= from) continue;
    std::snprintf(text, sizeof text, "ending set piece %u", unsigned(sc.events[i].id));
    os_harness_note(text);
  }
  // The count is tested because set_pieces_end is 0 when there are no set pieces at all.
  if (sc.track_count && from < sc.set_pieces_end && sc.set_pieces_end <= to) os_harness_note("ending set pieces over");
}

}  // namespace

// Shared by the drawing, the cues and the shots' length. Its elapsed holds the time of the last
// update and is the near end of the window the next update covers.
EndingScene g_fe_ending_scene = {};

// Counts lists from 0, so 2 is the roll's fans. The first firework (12 + 0.9 = 12.9 s) and the
// first title burst (12 + 6.75 = 18.75 s) fall on the jolts written out in camera.cpp and
// envelopes.cpp; moving an origin or those entries means changing the times there too.
float fe_ending_list_origin(uint32_t list) { return list == 2 ? kEndingRollListOrigin : kEndingListOrigin; }

// Gathers every list's set pieces into two arrays, one for the events passed going forward and one
// whose last time marks the end. Each collect call takes the running count and returns the new
// one, so the lists are appended one after another up to the capacity. The lists must be
// initialised before this runs.
void fe_ending_collect_events() {
  EndingScene& sc = g_fe_ending_scene;
  uint32_t n = 0, m = 0;
  for (uint32_t k = 0; k < kEndingEffectLists; ++k) {
    const float origin = fe_ending_list_origin(k);
    n = env_collect_effect_id_times(&sc.effects[k], sc.events, n, kEndingSetPieceCapacity, origin);
    m = env_collect_effect_time_ids(&sc.effects[k], sc.tracks, m, kEndingSetPieceCapacity, origin);
  }
  for (const TimedModelGroup& group : sc.models) {
    n = env_collect_model_id_times(&group, sc.events, n, kEndingSetPieceCapacity);
    m = env_collect_model_time_ids(&group, sc.tracks, m, kEndingSetPieceCapacity);
  }
  // A stable sort keeps pieces with equal times in the order they were collected, effects before
  // rocks.
  std::stable_sort(sc.events, sc.events + n, [](const TimedIdTime& a, const TimedIdTime& b) { return a.time < b.time; });
  std::stable_sort(sc.tracks, sc.tracks + m, [](const TimedTimeId& a, const TimedTimeId& b) { return a.time < b.time; });
  sc.event_count = n;
  sc.track_count = m;
  sc.set_pieces_end = m ? sc.tracks[m - 1].time : 0.0f;
}

// Throws all set pieces again from their stored seeds. Each batch is emptied first, then every
// entry gets a new handle. The seed is stepped once before each entry, the first included, so an
// entry's burst depends on its place in the list and on the list's seed, not on what was thrown
// before.
void fe_ending_rethrow_set_pieces() {
  EndingScene& sc = g_fe_ending_scene;
  for (TimedEffectList& list : sc.effects) {
    fx_empty_batch(&list.batch);
    uint32_t s = list.seed;
    for (uint32_t i = 0; i < list.count; ++i) {
      s = env_timed_seed_step(s);
      list.states[i].handle = env_emit_timed_burst(s, &list, &list.states[i]);
    }
  }
  for (TimedModelGroup& group : sc.models) {
    fx_empty_batch(&group.batch);
    env_spawn_timed_models(&group);
  }
}

void fe_ending_fit_text(TextParams* params) {
  // The range test guards the index into g_font_slots below; text that opts out of scaled rows
  // keeps its size.
  if (params->font >= kFontSlots || (params->options & kTextNoScaledRows)) return;
  const uint8_t rows = params->style.flags & kStyleRowBits;
  // Any row bit in the style overrides the font: the slot's own flag counts only when the style
  // sets none.
  const bool snap = rows ? (rows & kStyleScaledRows) != 0 : (g_font_slots[params->font].selection_flags & kSlotScaledRows) != 0;
  if (!snap) return;
  float size = ui_span_length(params->size);
  // The length goes in as the wanted size and comes back as the chosen one; the span's start is
  // left alone.
  text_select_size_row_scaled(params->font, &size, size);
  ui_span_set_length(&params->size, params->size.start, size);
}

// The point lies straight ahead of the camera, at a distance that grows with the fade: a factor of
// 0.5 and a full fade give 30 * 0.5 * 1 = 15 units, and a fade of 0 gives the camera's own
// position.
Vec4 fe_ending_finale_target(const Mat34& camera, float projection_factor, float fade) {
  const float ahead = kEndingFinaleAhead * projection_factor * fade;
  return mat34_transform_point(camera, Vec4{0.0f, 0.0f, ahead, 1.0f});
}

void fe_ending_mirror_transform(Mat34* out, const Mat34& frame) { *out = cam_world_to_camera(frame); }

float fe_ending_roll_credits() {
  const float e = state_time(g_fe_ending, kEndingRoll);
  const bool plain = (play_visual_options() >> kEndingRollPlainOption) & 1u;
  // The text variant is shared state, so the earlier one is put back right after the roll is
  // drawn; otherwise later text would use the plain variant too.
  const uint32_t was = plain ? fe_select_text_variant(kEndingRollPlainVariant) : 0;
  draw_roll(e);
  if (plain) fe_select_text_variant(was);
  const float fade = fe_ending_roll_fade(e);
  // The finale's target is refreshed at each draw while the fade is under way, so it follows the
  // camera until the state changes.
  if (fade > 0.0f)
    fe_ending_set_finale_target(fe_ending_finale_target(g_game_camera.cur.transform, g_game_camera.tan_half_fov, fade));
  return fade;
}

float fe_ending_light_intensity(float e) {
  if (e < 4.0f) return 0.5f;
  if (e < 7.0f) return 0.5f + (e - 4.0f) * 0.5f;  // up to 2 by 7 s
  // This has to come before the flashing below, which would otherwise go on past 11 s.
  if (e >= 11.0f) return 0.2f;
  // Toward 6 by 11 s, flashing at each whole second: full for a tenth of a
  // second, then back down over a quarter.
  const float ramp = 2.0f + (e - 7.0f);
  const float into = e - std::floor(e);
  if (into < 0.1f) return 6.0f;
  // Falls in a straight line from 6 to the ramp, meeting both ends without a jump. At 8.2 s the
  // ramp is 3.2 and 0.2 s have passed, so the result is 3.2 + 2.8 * 0.6 = 4.88.
  if (into < 0.35f) return ramp + (6.0f - ramp) * (0.35f - into) / 0.25f;
  return ramp;
}

// Places the rocks into local arrays with the identity frame, so the check needs no running ending
// and leaves the live rocks untouched.
bool fe_ending_model_lists_in_order() {
  TimedModelEntry flight[kEndingFlightRockCount], roll[kEndingRollRockCount];
  place_rocks(kEndingFlightRocks, flight, kIdentityMat34);
  place_rocks(kEndingRollRocks, roll, kIdentityMat34);
  return env_timed_models_in_order(ending_model_desc(flight, kEndingFlightRockCount, 1)) &&
         env_timed_models_in_order(ending_model_desc(roll, kEndingRollRockCount, 2));
}

bool fe_ending_effect_lists_in_order() {
  for (uint32_t k = 0; k < kEndingEffectLists; ++k)
    if (!env_timed_effects_in_order(ending_effect_list_desc(k))) return false;
  return true;
}

// Sets up the scene for a new run. The camera's track must be decoded before this, since
// fe_ending_effects_frame reads it, and the cues must be built afterwards, since they read the
// lists made here.
void fe_ending_start_scene() {
  env_start_ship_shots(ShipShotStart{kEndingIntroShots, ending_shot_length, 0, 1});
  env_reset_ship_shots(2);
  EndingScene& sc = g_fe_ending_scene;
  // Clears the whole scene, so it has to come before anything is stored in it. It also resets
  // cues_ready, after which fe_ending_stop_cues does nothing; cues still playing must be stopped
  // earlier.
  sc = EndingScene{};
  fe_ending_start_world();
  sc.effects_frame = fe_ending_effects_frame();
  for (uint32_t k = 0; k < kEndingEffectLists; ++k) {
    env_init_timed_effect_list(&ending_effect_list_desc(k), &sc.effects[k]);
    // Set after the list is initialised, so that the initialisation cannot replace it.
    sc.effects[k].seed = kEndingListSeeds[k];
  }
  // The rocks are fixed in the world here, through the frame stored just above, and do not follow
  // the camera later.
  place_rocks(kEndingFlightRocks, g_flight_rocks, sc.effects_frame);
  place_rocks(kEndingRollRocks, g_roll_rocks, sc.effects_frame);
  g_rock_descs[0] = ending_model_desc(g_flight_rocks, kEndingFlightRockCount, 1);
  g_rock_descs[1] = ending_model_desc(g_roll_rocks, kEndingRollRockCount, 2);
  for (uint32_t k = 0; k < kEndingModelLists; ++k) {
    env_init_timed_model_list(&g_rock_descs[k], &sc.models[k]);
    sc.models[k].seed = kEndingRockSeeds[k];
  }
  fe_ending_collect_events();
}

void fe_ending_update_scene(float e, bool rewinding) {
  EndingScene& sc = g_fe_ending_scene;
  // Past 12 s the shots are left as they are; a rewind takes them up again once it comes back
  // below that time.
  if (e <= kEndingIntroShots) env_update_ship_shots(e, rewinding, rewinding);
  for (uint32_t k = 0; k < kEndingEffectLists; ++k) {
    TimedEffectList& list = sc.effects[k];
    fx_age_batch(&list.batch);
    // The list gets the previous and the present time and handles what lies between them. On a
    // rewind the present time is the smaller one.
    env_update_timed_effects_window(&list, sc.effects_frame, fe_ending_list_origin(k), sc.elapsed, e);
  }
  for (TimedModelGroup& group : sc.models) {
    fx_age_batch(&group.batch);
    env_update_timed_models_window(&group, sc.elapsed, e);
  }
  if (!rewinding) note_set_pieces(sc.elapsed, e);
  // Stored only after the lists and the notes have used the old value; any earlier and their
  // window would be empty.
  sc.elapsed = e;
  fe_ending_update_cues(e, rewinding);
  set_lights(e);
}

void fe_ending_draw(uint32_t layer) {
  (void)layer;
  const EndingState& s = g_fe_ending;
  if (!s.active) return;
  // The clock runs negative, so its negation is the elapsed time.
  fe_ending_draw_world(-s.t);
  switch (s.state) {
    case kEndingOpening:
    case kEndingIntro:
    case kEndingTurn:
      // Before the flight only the world and the ship's shots are drawn; the effect lists, the
      // glow and the text are all skipped.
      env_draw_ship_shots(play_view());
      return;
    default:
      break;
  }
  draw_effect_lists();
  // The ship flies on under its glow (its shots have long faded).
  if (s.state <= kEndingHold) env_draw_ship_shots(play_view());
  const float flight = state_time(s, kEndingFlight);
  if (s.state <= kEndingHold) draw_flight_glow(flight);
  switch (s.state) {
    case kEndingTitle:
      draw_title();
      return;
    case kEndingRoll:
      fe_ending_roll_credits();
      return;
    // With a finale of 10 s the overlay stays clear up to 8 s, is half black at 9 s and fully
    // black at 10 s. The rest state then holds it at black.
    case kEndingFinale:
    case kEndingRest:
      // The screen goes black over the finale's last seconds.
      play_set_overlay_alpha(s.state == kEndingRest ? 1.0f
                                                    : std::clamp((s.finale_time - s.finale_length + kEndingFinaleFade) /
                                                                     kEndingFinaleFade, 0.0f, 1.0f));
      return;
    default:
      return;
  }
}
