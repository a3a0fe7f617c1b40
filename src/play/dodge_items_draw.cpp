/*
 * Draws the dodge items of a lane track: a glow in each lane while an item is due, then a spinning
 * mesh that flies to the item's launch point, with a flare near the end. Each frame the glow
 * targets and the list of flights are computed from the display row, the glow springs step towards
 * those targets, and flares, meshes and glow sprites are submitted. Flight poses are recomputed
 * from seeds and time; only the glow levels and velocities carry over between frames.
 */
#include "play/dodge_items_draw.h"

#include <algorithm>
#include <cmath>

#include "core/model_instances.h"
#include "core/random.h"
#include "core/rotation.h"
#include "data/asset_database.h"
#include "data_tables/model_row.h"
#include "fx/emitter_instance.h"
#include "fx/lane_effects.h"
#include "fx/preset_names.h"
#include "play/layout.h"
#include "play/player_level.h"
#include "play/section_schedule.h"
#include "play/ship.h"
#include "play/song_play.h"
#include "render/draw/command_push.h"
#include "render/draw/model_submit.h"
#include "render/draw/records.h"

namespace {

constexpr float kGlowRiseRate = 15.0f;
constexpr float kGlowFallRate = 30.0f;
constexpr float kGlowSizeFactor = 1.25f;
// Flights beyond this many in one frame are left out.
constexpr int32_t kDodgeFlightsMax = 64;
constexpr uint32_t kDodgeMeshNamespace = 0x35c54a4a, kDodgeMeshName = 0x112db426;
constexpr float kDodgeSpinMin = 1.2217305f, kDodgeSpinMax = 1.7453293f;  // 70 to 100 degrees a second

const uint8_t* g_dodge_mesh = nullptr;

// The flying mesh's pose: a random orientation and axis per item, turned
// about the axis as it flies.
Mat34 dodge_flight_pose(uint32_t seed, float seconds, float scale, const Vec4& at) {
  RandState state;
  // The same seed gives the same words each frame, so the pose depends on the elapsed time alone
  // and needs no stored state.
  rand_seed_taus88(seed, &state);
  uint32_t words[9];
  for (uint32_t& w : words) w = rand_next(&state);
  RandWordStream stream{words};
  Mat34 base;
  rand_stream_rotation(&stream, &base);
  const Vec4 axis = rand_stream_on_sphere(&stream);
  // Takes the word left after the rotation and axis draws, so their order matters. The factor is
  // 2^-32: a word of 0x80000000 gives 0.5, about 85 degrees a second.
  const float rate = kDodgeSpinMin + (kDodgeSpinMax - kDodgeSpinMin) * float(*stream.next) * 2.3283064e-10f;
  Mat34 spin, pose;
  mat34_from_axis_angle(&spin, axis, rate * seconds);
  mat34_mul(spin, base, &pose);
  // Scales only the 3 by 3 part; the position is written afterwards and stays unscaled.
  for (Vec4& r : pose.r) r.x *= scale, r.y *= scale, r.z *= scale;
  pose.r[0].w = at.x, pose.r[1].w = at.y, pose.r[2].w = at.z;
  return pose;
}

float dodge_draw_rps() {
  // Rows per second, which turns the durations in seconds into rows. It falls back to 1 when the
  // clock has no row length.
  return g_play.clock.seconds_per_row > 0.0f ? 1.0f / g_play.clock.seconds_per_row : 1.0f;
}

}  // namespace

int32_t play_dodge_glow_targets(DodgeItemList* list, float d, bool went_back, DodgeFlight* out, int32_t capacity) {
  const DodgeTiming t = play_current_dodge_timing();
  const float rps = dodge_draw_rps();
  // The window closes 0.1 s before T + q.
  const float q = t.strike + t.open_offset + t.tail - t.lead + 0.1f * rps;
  const float fade = 0.75f * rps;
  // Targets are rebuilt on each call, so a lane with no due item falls back to 0.
  for (DodgeLaneGlow& g : list->glows) g.target = 0.0f;
  int32_t n = 0;
  for (int32_t i = 0; i < list->count; ++i) {
    const DodgeItem& item = list->items[i];
    const float e = d - item.time;
    if (e > q) {
      const float u = e - q;
      // The flight starts at row -2 and covers one row per row of song time. With launch row 14, r
      // is 16; at u = 4, a is 0.25 and the mesh is at row 2.
      const float r = item.launch[0] + 2.0f;
      if (u < r && n < capacity) {
        const float a = u / r;
        out[n++] = DodgeFlight{i, a, -2.0f + (item.launch[0] + 2.0f) * a,
                               float(item.lane) + (item.launch[1] - float(item.lane)) * a, item.launch[2] * a};
      }
      continue;
    }
    // With a lead of 0 this also skips every negative e, so the division below is not reached.
    if (e < -t.lead || item.lane < 0 || item.lane >= kDodgeLanes) continue;
    const float a = e < 0.0f ? 1.0f + e / t.lead : 1.0f;
    float target = 0.0f;
    // Normally the target drops to 0 at q - fade and the spring makes the fade. After going back
    // it follows the ramp (q - e) / fade itself, giving 0.5 halfway through.
    if (!went_back) target = e < q - fade ? a : 0.0f;
    else target = e > fade - t.lead ? std::fmin(a, (q - e) / fade) : 0.0f;
    DodgeLaneGlow& g = list->glows[item.lane];
    // Items sharing a lane take the brightest target, not the sum.
    g.target = std::fmax(g.target, target);
  }
  return n;
}

void play_init_dodge_resources() {
  // Cleared first, so a failed lookup leaves no mesh from an earlier call.
  g_dodge_mesh = nullptr;
  const AssetRowHandle row = adb_find_linked_model(kDodgeMeshNamespace, kDodgeMeshName);
  if (!row) return;
  const AdbSpan span = adb_row_column_span(row, 0, &g_global_db);
  ModelView view;
  // A model without variants is not drawn.
  if (view.open(span.data, span.size)) g_dodge_mesh = span.data;
}

bool play_dodge_mesh_found() { return g_dodge_mesh != nullptr; }

void play_step_dodge_glows(DodgeItemList* list, float seconds) {
  for (DodgeLaneGlow& g : list->glows) {
    // The rate depends on direction: a glow fades faster than it builds up.
    const float rate = g.target > g.level ? kGlowRiseRate : kGlowFallRate;
    play_ship_spring(&g.level, &g.velocity, g.target, rate, seconds);
  }
}

void play_draw_dodge_items(DodgeItemList* list, uint32_t layer) {
  if (!list || list->count <= 0 || play_visual_option_enabled(6)) return;
  const float d = play_display_row(g_play.clock.now).x;
  DodgeFlight flights[kDodgeFlightsMax];
  const int32_t flying = play_dodge_glow_targets(list, d, g_play.went_back(), flights, kDodgeFlightsMax);
  // The step is positive even when the clock runs backwards. It comes before the layer check, so
  // glows keep moving when nothing can be drawn.
  play_step_dodge_glows(list, std::fabs(g_play.clock.rate * g_play.clock.frame_dt));
  if (!g_gfx_layers || layer >= kDrawLayers) return;
  const int32_t player = list->level ? list->level->player : 0;
  const float spr = g_play.clock.seconds_per_row > 0.0f ? g_play.clock.seconds_per_row : 1.0f;
  const int32_t song = g_play.level_desc && g_play.level_desc->song ? g_play.level_desc->song->song_number : 0;
  const float scale = song == 6 ? 1.0f : 0.7f;
  for (int32_t i = 0; i < flying; ++i) {
    const DodgeFlight& f = flights[i];
    const DodgeItem& item = list->items[f.item];
    const float R = item.launch[0] + 2.0f;
    // The launch flare, timed so that it bursts as the mesh arrives.
    const float g = (R - f.along * R) * spr + 0.1f;
    if (song != 6 && g > 0.0f && g < dodge_item_emitter.max_life + 0.1f) {
      const Vec4 at = play_row_lane_to_screen(player, item.launch[0], item.launch[0], item.launch[1], item.launch[1]);
      Mat34 m = {};
      m.r[0] = Vec4{0.0f, 0.0f, -1.0f, at.x};
      m.r[1] = Vec4{0.0f, 1.0f, 0.0f, at.y};
      m.r[2] = Vec4{1.0f, 0.0f, 0.0f, item.launch[2]};
      if (EmitterInstance* e = fx_spawn_emitter(m, &dodge_item_emitter, list->seed ^ uint32_t(f.item) ^ 0x2a468bd9u, g))
        fx_submit_emitter(e, kLaneEmitterLayer);
    }
    // A missing mesh skips only the model; the flare above is still submitted.
    if (!g_dodge_mesh) continue;
    const Vec4 p = play_row_lane_to_screen(player, f.row, f.row, f.lane, f.lane);
    // Turns the flight fraction back into rows flown, which spr converts to seconds for the spin.
    const float u = f.along * (list->items[f.item].launch[0] + 2.0f);
    ModelInstanceRecord instance = {};
    instance.world = dodge_flight_pose(list->seed ^ uint32_t(f.item), u * spr, scale, Vec4{p.x, p.y, f.height, 1.0f});
    // Equal poses mean the record carries no movement between frames.
    instance.previous_world = instance.world;
    gfx_submit_model_instances(0, g_gfx_layers, g_dodge_mesh, &instance, 1, 0);
  }
  for (int32_t lane = 0; lane < kDodgeLanes; ++lane) {
    // A level of 0.5 becomes 128. Values of 1 or less, negative ones included, are skipped as
    // invisible; the cap at 255 below keeps a level above 1 from overflowing the alpha byte.
    const int32_t n = int32_t(std::nearbyint(list->glows[lane].level * 255.0f));
    if (n <= 1) continue;
    const Vec4 p = play_row_lane_to_screen(player, -2.0f, -2.0f, float(lane), float(lane));
    gfx_push_sprite_command(&g_gfx_layers[layer], kDodgeGlowOrder, kDodgeGlowState, kDodgeGlowSprite, 0.0f,
                            Vec4{p.x, p.y, 0.0f, 1.0f}, kGlowSizeFactor * std::fabs(list->drift),
                            uint32_t(std::min(n, 255)) << 24 | 0xffffffu);
  }
}
