/*
 * Draws the dodge items from the display row alone: the item times, the dodge timing and the play
 * clock decide what shows, and only the glow springs carry over between frames.
 * play_draw_dodge_items runs the frame: glow targets and flights first, then the spring step, the
 * arcs, the flying meshes with their flares, and last the glow sprites. Times are held in rows and
 * turned into seconds with the clock's seconds per row. play_init_dodge_resources must have run
 * before, or the arcs and meshes are skipped. Positions are worked out in track units and moved to
 * the world on submission.
 */
#include "play/draw/dodge_items.h"

#include <algorithm>
#include <cmath>

#include "core/anim/model_instances.h"
#include "core/math/random.h"
#include "core/math/rotation.h"
#include "data/database/asset_database.h"
#include "data_tables/render/model_row.h"
#include "fx/shapes/arc_ribbon.h"
#include "fx/particles/emitter_instance.h"
#include "fx/lanes/effects.h"
#include "fx/preset_names.h"
#include "play/draw/layout.h"
#include "play/level/player_level.h"
#include "play/song/section_schedule.h"
#include "play/ship/steering.h"
#include "play/song/play.h"
#include "render/device/state_shadow.h"
#include "render/draw/command_push.h"
#include "render/draw/model_submit.h"
#include "render/draw/layer_passes.h"
#include "render/view/records.h"
#include "render/draw/records.h"
#include "render/view/cameras.h"

namespace {

// A glow falls at twice the rate it rises, so a warning swells in and clears quickly.
constexpr float kGlowRiseRate = 15.0f;
constexpr float kGlowFallRate = 30.0f;
constexpr float kGlowSizeFactor = 1.25f;
// Size of the flight array on the stack; flights beyond it are left out of that frame.
constexpr int32_t kDodgeFlightsMax = 64;
constexpr uint32_t kDodgeMeshNamespace = 0x35c54a4a, kDodgeMeshName = 0x112db426;
constexpr float kDodgeSpinMin = 1.2217305f, kDodgeSpinMax = 1.7453293f;  // 70 to 100 degrees a second

// Points into the database row's bytes and is no copy, so it holds only while those bytes stay in
// place. Null means no mesh is drawn.
const uint8_t* g_dodge_mesh = nullptr;

// The electric arcs at a warned lane: per lane colour a crackle and a
// spark arc tinted with the colour, and two white ones every lane shares.
constexpr int32_t kDodgeArcStyles = 2 * kDodgeLanes + 2;
constexpr uint32_t kDodgeArcState = 0x24115;    // additive strips
constexpr uint32_t kDodgeArcStyle = 0x4547908;  // ribbon pair, soft glow texture
constexpr uint32_t kDodgeArcLayer = 7;
// Combined by exclusive or with the item's seed, so the four arcs of one item take different
// shapes; the first keeps the seed as it is.
constexpr uint32_t kDodgeArcSeeds[4] = {0u, 0x1f21ab93u, 0x34523a8bu, 0xe8da038au};
// Entry 2k is the crackle and 2k + 1 the spark of colour k; the last two are the white pair. The
// compiled parameters use the same index.
ArcStyle g_dodge_arc_styles[kDodgeArcStyles];
ArcParams g_dodge_arc_params[kDodgeArcStyles];
bool g_dodge_arcs_built = false;

// Takes the colour as 0xRRGGBB. Crackle arcs live shorter, turn faster and spawn more often (24
// against 10) than spark arcs, which are wider in radius and longer in streak.
ArcStyle dodge_arc_template(bool crackle, uint32_t rgb) {
  ArcStyle a{};
  const float c[4] = {float(rgb >> 16 & 255u) / 255.0f, float(rgb >> 8 & 255u) / 255.0f, float(rgb & 255u) / 255.0f, 1.0f};
  for (int i = 0; i < 4; ++i) {
    a.colour_min[i] = c[i] * 0.7f;
    // The range reaches from 0.7 of the channel to 0.3 above that: 255 gives 0.7 to 1.0 and 0
    // gives 0 to 0.3, so even a pure colour gets some white. Alpha tops out at 1.
    a.colour_max[i] = i == 3 ? 1.0f : std::fmin(1.0f, c[i] * 0.7f + 0.3f);
    a.tint_start[i] = 1.0f;
    a.tint_end[i] = i == 3 ? 0.0f : 1.0f;
  }
  a.lifetime[0] = crackle ? 0.15f : 0.4f, a.lifetime[1] = crackle ? 0.3f : 0.7f;
  a.radius[0] = crackle ? 0.3f : 0.6f, a.radius[1] = crackle ? 0.8f : 1.4f;
  a.turn_rate[0] = crackle ? 6.0f : 2.0f, a.turn_rate[1] = crackle ? 12.0f : 4.0f;
  a.width_scale[0] = a.width_scale[1] = 1.0f;
  a.width_birth = crackle ? 0.08f : 0.05f, a.width_death = 0.01f;
  a.deceleration = crackle ? 2.0f : 0.8f;
  a.spawn_rate = crackle ? 24.0f : 10.0f;
  a.streak = crackle ? 0.08f : 0.2f;
  a.points = 6;
  return a;
}

// The flying mesh's pose: a random orientation and axis per item, turned
// about the axis as it flies.
Mat34 dodge_flight_pose(uint32_t seed, float seconds, float scale, const Vec4& at) {
  // The pose depends only on the seed and the seconds, so an item keeps its orientation and axis
  // from frame to frame without stored state.
  RandState state;
  rand_seed_taus88(seed, &state);
  uint32_t words[9];
  for (uint32_t& w : words) w = rand_next(&state);
  RandWordStream stream{words};
  Mat34 base;
  rand_stream_rotation(&stream, &base);
  const Vec4 axis = rand_stream_on_sphere(&stream);
  // The word left after the rotation and the axis picks the rate, so the order of these draws
  // matters. The factor is 2^-32: a word of 0x80000000 gives the middle, 85 degrees a second.
  const float rate = kDodgeSpinMin + (kDodgeSpinMax - kDodgeSpinMin) * float(*stream.next) * 2.3283064e-10f;
  Mat34 spin, pose;
  mat34_from_axis_angle(&spin, axis, rate * seconds);
  mat34_mul(spin, base, &pose);
  // Scales the three axes only; the w column is overwritten with the position afterwards.
  for (Vec4& r : pose.r) r.x *= scale, r.y *= scale, r.z *= scale;
  pose.r[0].w = at.x, pose.r[1].w = at.y, pose.r[2].w = at.z;
  return pose;
}

// Rows per second, or 1 while the clock has no rate, which avoids dividing by zero.
float dodge_draw_rps() {
  return g_play.clock.seconds_per_row > 0.0f ? 1.0f / g_play.clock.seconds_per_row : 1.0f;
}

}  // namespace

// Takes each item by e, the rows since its time: before -lead nothing happens, from there to q its
// lane glows, and after q it flies. The list need not be sorted, as every item is looked at.
int32_t play_dodge_glow_targets(DodgeItemList* list, float dodge, bool went_back, DodgeFlight* out, int32_t capacity) {
  const DodgeTiming t = play_current_dodge_timing();
  const float rps = dodge_draw_rps();
  // The window closes 0.1 s before T + q.
  const float q = t.strike + t.open_offset + t.tail - t.lead + 0.1f * rps;
  // 0.75 seconds in rows: 6 rows at 8 rows a second.
  const float fade = 0.75f * rps;
  for (DodgeLaneGlow& g : list->glows) g.target = 0.0f;
  int32_t n = 0;
  for (int32_t i = 0; i < list->count; ++i) {
    const DodgeItem& item = list->items[i];
    const float e = dodge - item.time;
    if (e > q) {
      const float u = e - q;
      // The flight covers one row per row played, from the ship's row -2 to the launch row. With
      // launch row 30, r is 32, and 8 rows after the window a is 0.25 and the mesh is at row 6. An
      // r of zero or less never passes the test below, so the division is sound.
      const float r = item.launch[0] + 2.0f;
      if (u < r && n < capacity) {
        const float a = u / r;
        out[n++] = DodgeFlight{i, a, -2.0f + (item.launch[0] + 2.0f) * a,
                               float(item.lane) + (item.launch[1] - float(item.lane)) * a, item.launch[2] * a};
      }
      continue;
    }
    // Tested after the flight branch: an item whose lane is out of range may still fly, but it
    // must not index the glows.
    if (e < -t.lead || item.lane < 0 || item.lane >= kDodgeLanes) continue;
    // Ramps from 0 at the warning to 1 at the item's time: with a lead of 8 rows, e = -2 gives
    // 0.75.
    const float a = e < 0.0f ? 1.0f + e / t.lead : 1.0f;
    float target = 0.0f;
    // Running forward, the target drops to 0 a fade's length before q and the spring does the
    // fading. Running back, the item is entered from its end, so the target ramps up from q (q 10,
    // fade 6, e 7 gives 0.5) and drops to 0 a fade's length before the warning's start is reached.
    if (!went_back) target = e < q - fade ? a : 0.0f;
    else target = e > fade - t.lead ? std::fmin(a, (q - e) / fade) : 0.0f;
    DodgeLaneGlow& g = list->glows[item.lane];
    // Items that share a lane do not add up; the strongest one wins.
    g.target = std::fmax(g.target, target);
  }
  return n;
}

// Reads the lane colours once and keeps styles made from them, so a later colour change shows only
// after another call.
void play_build_dodge_lane_ranges() {
  for (int32_t k = 0; k < kDodgeLanes; ++k) {
    const uint32_t rgb = play_lane_colour_rgb(k);
    g_dodge_arc_styles[2 * k] = dodge_arc_template(true, rgb);
    g_dodge_arc_styles[2 * k + 1] = dodge_arc_template(false, rgb);
  }
  g_dodge_arc_styles[2 * kDodgeLanes] = dodge_arc_template(true, 0xffffffu);
  g_dodge_arc_styles[2 * kDodgeLanes + 1] = dodge_arc_template(false, 0xffffffu);
  for (int32_t i = 0; i < kDodgeArcStyles; ++i) fx_compile_arc_style(g_dodge_arc_styles[i], &g_dodge_arc_params[i]);
  g_dodge_arcs_built = true;
}

void play_init_dodge_resources() {
  play_build_dodge_lane_ranges();
  // Cleared before the lookup, so that a repeated call that finds no model leaves no old pointer
  // behind.
  g_dodge_mesh = nullptr;
  const AssetRowHandle row = adb_find_linked_model(kDodgeMeshNamespace, kDodgeMeshName);
  if (!row) return;
  const AdbSpan span = adb_row_column_span(row, 0, &g_global_db);
  ModelView view;
  // A model without variants is not drawn.
  if (view.open(span.data, span.size)) g_dodge_mesh = span.data;
}

bool play_dodge_mesh_found() { return g_dodge_mesh != nullptr; }

void play_draw_dodge_arcs(const DodgeItemList* list, float dodge) {
  const ViewRecord* view = gfx_current_view();
  // Without a view there is no camera to face, and without built styles nothing to draw.
  if (!view || !g_dodge_arcs_built) return;
  const DodgeTiming t = play_current_dodge_timing();
  // The same q as in play_dodge_glow_targets; keep the two alike, so that the arcs end where the
  // flight begins.
  const float q = t.strike + t.open_offset + t.tail - t.lead + 0.1f * dodge_draw_rps();
  const int32_t player = list->level ? list->level->player : 0;
  // The arcs face the camera, worked out in track units.
  const Mat34 camera = cam_camera_in_track(view->camera);
  const Vec4 eye{camera.r[0].w, camera.r[1].w, camera.r[2].w, 0.0f};
  const float scale = 0.16f * list->drift;
  const float now = g_play.clock.now.seconds;
  for (int32_t i = 0; i < list->count; ++i) {
    const DodgeItem& item = list->items[i];
    const float e = dodge - item.time;
    if (e < -t.lead || e >= q || item.lane < 0 || item.lane >= kDodgeLanes) continue;
    const Vec4 p = play_row_lane_to_screen(player, -2.0f, -2.0f, float(item.lane), float(item.lane));
    Vec4 dir{p.x - eye.x, p.y - eye.y, -eye.z, 0.0f};
    const float len = std::sqrt(dir.x * dir.x + dir.y * dir.y + dir.z * dir.z);
    // An eye almost on the item leaves the short vector as it is rather than dividing by a length
    // near zero.
    if (len > 1e-6f) dir = Vec4{dir.x / len, dir.y / len, dir.z / len, 0.0f};
    Mat34 frame;
    for (int r = 0; r < 3; ++r) {
      frame.r[r] = camera.r[r];
      frame.r[r].x *= scale, frame.r[r].y *= scale, frame.r[r].z *= scale;
    }
    // Moves the arcs 2 units along the line of sight, away from the eye. The item's own z is 0, so
    // only the shift remains there.
    frame.r[0].w = p.x + 2.0f * dir.x, frame.r[1].w = p.y + 2.0f * dir.y, frame.r[2].w = 2.0f * dir.z;
    const int32_t colour = std::clamp(play_lane_colour_index(item.lane, 6), 0, kDodgeLanes - 1);
    const int32_t styles[4] = {2 * colour, 2 * colour + 1, 2 * kDodgeLanes, 2 * kDodgeLanes + 1};
    // The item's index makes neighbours differ, while the seed stays the same in every frame.
    const uint32_t seed = list->seed ^ uint32_t(i);
    for (int32_t k = 0; k < 4; ++k) {
      const ArcDrawParams params{kDodgeArcState, kDodgeArcStyle, kDodgeArcLayer, kDodgeGlowOrder,
                                 &g_dodge_arc_styles[styles[k]], &g_dodge_arc_params[styles[k]], seed ^ kDodgeArcSeeds[k]};
      gfx_submit_arc(&params, Vec4{now, now, now, now}, cam_track_to_world(frame), Vec4{1, 1, 1, 1},
                     fx_build_arc_ribbon);
    }
  }
}

void play_step_dodge_glows(DodgeItemList* list, float seconds) {
  for (DodgeLaneGlow& g : list->glows) {
    // Chosen anew each step, so a glow whose target changes midway switches rate at once but keeps
    // its velocity.
    const float rate = g.target > g.level ? kGlowRiseRate : kGlowFallRate;
    play_ship_spring(&g.level, &g.velocity, g.target, rate, seconds);
  }
}

void play_draw_dodge_items(DodgeItemList* list, uint32_t layer) {
  if (!list || list->count <= 0 || play_visual_option_enabled(6)) return;
  const float d = play_display_row(g_play.clock.now).x;
  DodgeFlight flights[kDodgeFlightsMax];
  // Must come before the spring step, which moves the levels toward the targets set here.
  const int32_t flying = play_dodge_glow_targets(list, d, g_play.went_back(), flights, kDodgeFlightsMax);
  // The magnitude is taken so that the springs also advance while the song runs backward; at rate
  // 0 they hold. This happens before the layer check, so the levels keep up even when nothing can
  // be drawn.
  play_step_dodge_glows(list, std::fabs(g_play.clock.rate * g_play.clock.frame_dt));
  if (!g_gfx_layers || layer >= kDrawLayers) return;
  const int32_t player = list->level ? list->level->player : 0;
  play_draw_dodge_arcs(list, d);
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
      // A quarter turn about y: the emitter's x axis points along the track's z, and its z axis
      // along negative x.
      m.r[0] = Vec4{0.0f, 0.0f, -1.0f, at.x};
      m.r[1] = Vec4{0.0f, 1.0f, 0.0f, at.y};
      m.r[2] = Vec4{1.0f, 0.0f, 0.0f, item.launch[2]};
      if (EmitterInstance* e = fx_spawn_emitter(cam_track_to_world(m), &dodge_item_emitter,
                                                list->seed ^ uint32_t(f.item) ^ 0x2a468bd9u, g))
        fx_submit_emitter(e, kLaneEmitterLayer);
    }
    if (!g_dodge_mesh) continue;
    const Vec4 p = play_row_lane_to_screen(player, f.row, f.row, f.lane, f.lane);
    const float u = f.along * (list->items[f.item].launch[0] + 2.0f);
    ModelInstanceRecord instance = {};
    instance.world = cam_track_to_world(
        dodge_flight_pose(list->seed ^ uint32_t(f.item), u * spr, scale, Vec4{p.x, p.y, f.height, 1.0f}));
    // With both poses equal, the record carries no movement since the last frame.
    instance.previous_world = instance.world;
    // The returned routes are put back after the submission; otherwise later draws would go
    // through these layers too.
    const GfxLayerRoutes routes = gfx_set_layer_routes({2, 6});
    gfx_submit_model_instances(0, g_gfx_layers, g_dodge_mesh, &instance, 1, 0);
    gfx_set_layer_routes(routes);
  }
  for (int32_t lane = 0; lane < kDodgeLanes; ++lane) {
    // The level becomes the sprite's alpha: 0.5 gives 128, the word 0x80ffffff. At 1 or below the
    // sprite is skipped, and the cap at 255 keeps a level above 1 from spilling out of the alpha
    // byte.
    const int32_t n = int32_t(std::nearbyint(list->glows[lane].level * 255.0f));
    if (n <= 1) continue;
    const Vec4 p = play_row_lane_to_screen(player, -2.0f, -2.0f, float(lane), float(lane));
    gfx_push_sprite_command(&g_gfx_layers[layer], kDodgeGlowOrder, kDodgeGlowState, kDodgeGlowSprite, 0.0f,
                            cam_track_point_to_world(Vec4{p.x, p.y, 0.0f, 1.0f}),
                            kGlowSizeFactor * std::fabs(list->drift),
                            uint32_t(std::min(n, 255)) << 24 | 0xffffffu);
  }
}
