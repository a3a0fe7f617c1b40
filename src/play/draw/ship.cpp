/*
 * Draws the ship of a song, of a display and of the menus through one routine,
 * play_draw_ship_body, which the three entry points feed with a filled ShipBodyDraw. That routine
 * turns the head, spin and bob nodes on an arena copy of the model's locals, submits the body and
 * any extra head, then adds rigs and node emitters. Row time drives the nod and the rigs, seconds
 * drive spins and bobs. Between frames play_ship_draw keeps the ship's matrix as the next previous
 * one, and play_ship_display_draw clears its one-frame flash skip.
 */
#include "play/draw/ship.h"

#include "core/math/scalar.h"
#include "data_tables/play/ship_head_tracks.h"
#include <cmath>
#include <cstring>

#include "data_tables/render/model_row.h"
#include "core/memory/arena.h"
#include "core/math/random.h"
#include "fx/particles/seeded_draws.h"
#include "play/draw/layout.h"

#include "core/anim/model_instances.h"
#include "render/draw/model_submit.h"
#include "render/draw/records.h"
#include "render/device/state_shadow.h"
#include "render/lighting/level_lights.h"
#include "render/view/cameras.h"
#include "play/level/player_level.h"
#include "play/ship/steering.h"
#include "env/kinds/ship_rigs.h"
#include "data_tables/ui/visual_options.h"
#include "play/song/section_schedule.h"
#include "play/ship/effects.h"
#include "play/ship/roster.h"
#include "play/ship/streaming.h"
#include "play/song/play.h"

namespace {

// Lane hues by colour index (-120, 50, -45, 170, -10 degrees).
constexpr float kLaneHues[5] = {-2.0943952f, 0.8726646f, -0.7853982f, 2.9670596f, -0.1745329f};
// Counted in rows, not beats, so the flash lasts as long in a beat of 3 rows as in one of 4.
constexpr float kFlashRows = 0.75f;
constexpr float kFlashSize = 0.65f;
constexpr uint32_t kFlashLayer = 15;
constexpr uint32_t kFlashLowWord = 0x24114, kFlashHighWord = 0x41C80D8;

}  // namespace

// The cosine is brought to 0..1, stretched to 40 degrees and lowered by 10. A quarter into the
// beat it is 0.5, giving 0.5 x 40 - 10 = 10 degrees; at the half the head is at -10. Taking the
// fraction with floor keeps negative beats on the same cycle.
float play_ship_head_swing(float beats) {
  const float f = beats - std::floor(beats);
  return (std::cos(2.0f * kMathPi * f) + 1.0f) * 0.5f * 0.69813168f - 0.17453292f;
}

// Each call starts again from the model's own locals, so turns do not pile up from frame to frame.
// When it returns false, `locals` has not been written.
bool play_pose_ship_body(const uint8_t* model, int32_t head, float swing, bool big_head, Mat34* locals,
                         uint32_t capacity) {
  ModelView view;
  if (!model || !view.open(model, ~0u >> 1) || view.h.node_count == 0 || view.h.node_count > capacity) return false;
  std::memcpy(locals, model + view.h.nodes, sizeof(Mat34) * view.h.node_count);
  if (head < 0 || uint32_t(head) >= view.h.node_count) return true;
  const float c = std::cos(swing), s = std::sin(swing), k = big_head ? 4.0f : 1.0f;
  // k multiplies the whole rotation, so the big-head option makes the head node four times larger
  // and leaves its angle as it is.
  const Mat34 turn = {{{k, 0, 0, 0}, {0, k * c, -k * s, 0}, {0, k * s, k * c, 0}}};
  mat34_postmul_rot(turn, locals[head], &locals[head]);
  return true;
}

bool play_pose_ship_head(const uint8_t* model, float swing, bool big_head, uint8_t first, uint8_t second, Mat34* locals,
                         uint32_t capacity) {
  // With head -1 the body pose is a plain copy that also makes the size checks. It has opened the
  // same data, so the open below needs no test of its own.
  if (!play_pose_ship_body(model, -1, swing, false, locals, capacity)) return false;
  ModelView view;
  view.open(model, ~0u >> 1);
  for (uint32_t t = 0; t < kShipHeadTrackCount; ++t) {
    const ShipHeadTrack& track = kShipHeadTracks[t];
    const int32_t node = track.node_hash == kShipHeadFirstNode ? 0 : view.find_node(track.node_hash);
    if (node < 0 || uint32_t(node) >= view.h.node_count) continue;
    float turn = 0.0f, lift = 0.0f;
    ship_head_track_sample(track, swing, &turn, &lift);
    const float c = std::cos(turn), s = std::sin(turn);
    const Mat34 r = {{{1, 0, 0, 0}, {0, c, -s, 0}, {0, s, c, 0}}};
    mat34_postmul_rot(r, locals[node], &locals[node]);
    if (lift != 0.0f) {
      Mat34& m = locals[node];
      // Moves the node along its own y axis. The axis is read after the turn above, so the lift
      // follows the turned node.
      m.r[0].w += m.r[0].y * lift, m.r[1].w += m.r[1].y * lift, m.r[2].w += m.r[2].y * lift;
    }
  }
  if (!big_head) return true;
  if (first < view.h.node_count) {
    // The row's w is scaled with the rest, so the node's offset on this axis grows too. This comes
    // after the tracks and so enlarges the turned pose.
    Vec4& r = locals[first].r[0];
    r = Vec4{r.x * 4.0f, r.y * 4.0f, r.z * 4.0f, r.w * 4.0f};
  }
  if (second < view.h.node_count) {
    Vec4& r = locals[second].r[0];
    r = Vec4{r.x * 2.0f, r.y * 4.0f, r.z * 2.0f, r.w * 45.0f};
  }
  return true;
}

namespace {
// The salts are XORed into a caller's seed so that each use draws a different random sequence from
// the same seed.
constexpr uint32_t kBobSeedSalt = 0x9B49F9EA;
constexpr float kFastBobRate = 4.0f, kFastBobAmplitude = 0.052359879f;  // 3 degrees
constexpr uint32_t kShipBodySeedSalt = 0x14CCADE1;
constexpr uint32_t kMaxShipNodes = 256;
constexpr uint32_t kPartSeedSalt = 0x081E690E, kSwirlSeedSalt = 0x08D4F803, kDisplayPartSeedSalt = 0x2A0D2809;
constexpr uint32_t kNodeEmitterLayer = 15, kMenuNodeEmitterLayer = 22;
constexpr double kMenuRowsPerSecond = 8.0;
constexpr uint32_t kMenuShipLightSlot = 1;
constexpr uint8_t kShipLayerMode = 2, kMenuShipLayerMode = 1, kShipSecondLayerMode = 6;
constexpr float kPartsShownAbove = 0.05f;
// Rigs run a third of a beat behind the body.
constexpr float kRigTimeLag = 1.0f / 3.0f;

// Node `node` turned about its own z axis by `angle`.
void draw_turn_node_z(Mat34* node, float angle) {
  const float c = std::cos(angle), s = std::sin(angle);
  const Mat34 turn = {{{c, -s, 0, 0}, {s, c, 0, 0}, {0, 0, 1, 0}}};
  mat34_postmul_rot(turn, *node, node);
}

}  // namespace

void play_pose_ship_nodes(const ShipRecord& ship, uint32_t node_count, double seconds, uint32_t seed,
                          Mat34* locals) {
  for (uint32_t i = 0; i < ship.counts[kShipSpins]; ++i) {
    const ShipSpinEntry& e = ship.spins[i];
    if (e.node >= node_count) continue;
    double angle = double(e.turns_per_second) * kMathTwoPiDouble * seconds;
    // Brings the angle into -pi..pi while it is still a double, so a long song time loses no
    // precision in the cast to float. Half a turn per second at 3 seconds is 3 pi; floor(1.5 +
    // 0.5) = 2 turns come off and -pi is left.
    angle -= kMathTwoPiDouble * std::floor(angle / kMathTwoPiDouble + 0.5);
    draw_turn_node_z(&locals[e.node], float(angle));
  }
  const uint32_t bobs = ship.counts[kShipBobs];
  if (!bobs) return;
  float r[256];
  // One draw per bob entry, made before any is skipped, so entry i gets the same r[i] whichever
  // nodes the model has. The buffer limits a ship to 256 bobs.
  rand_fill_floats_seeded(seed ^ kBobSeedSalt, r, int(bobs));
  for (uint32_t i = 0; i < bobs; ++i) {
    const ShipBobEntry& e = ship.bobs[i];
    if (e.node >= node_count) continue;
    float rate = e.rate, phase = e.phase, amplitude = e.amplitude;
    // Kind 1 keeps its own rate and phase only as a base: the rate is quadrupled, the draw shifts
    // the phase, and the entry's amplitude is replaced.
    if (e.kind == 1) {
      rate *= kFastBobRate;
      phase += r[i];
      amplitude = kFastBobAmplitude;
    }
    const double x = double(rate) * seconds + double(phase);
    const double f = x - std::floor(x);
    // Subtracting half a turn makes a bob of phase 0 start at rest and swing to the negative side
    // first: a quarter cycle gives -amplitude, three quarters +amplitude.
    draw_turn_node_z(&locals[e.node], float(std::sin(kMathTwoPiDouble * f - kMathTwoPiDouble / 2.0)) * amplitude);
  }
}

namespace {
// Four rows per beat are assumed while no song is set or its value is not positive, so callers can
// divide by the result.
float play_ship_rows_per_beat() {
  return g_play.level_desc && g_play.level_desc->song && g_play.level_desc->song->rows_per_beat > 0.0f
             ? g_play.level_desc->song->rows_per_beat
             : 4.0f;
}
}  // namespace

void play_draw_ship_rigs(const ShipRecord& ship, const uint8_t* model, const Mat34& world, const Mat34& previous,
                         float beats, float blend, uint32_t seed) {
  for (uint32_t i = 0; i < ship.counts[kShipRigs]; ++i) {
    const ShipRigEntry& rig = ship.rigs[i];
    Mat34 a, b;
    const uint8_t* rig_model = play_roster_model_data(rig.model);
    // Both the current and the previous matrix must resolve, since the rig is drawn with the two
    // together.
    if (!rig_model || !play_ship_node_world(model, rig.node, world, &a) ||
        !play_ship_node_world(model, rig.node, previous, &b))
      continue;
    RigDrawArgs args{};
    args.map = rig.map;
    // Only the clip time lags; the phase keeps the full beat. At beat 10 the clip is posed at
    // 9.667 and the phase is 10.
    args.time = beats - kRigTimeLag;
    args.phase = double(beats);
    args.seed = seed;
    args.weight = blend;
    env_draw_rig(rig.kind, rig_model, 0, a, b, args, g_gfx_layers);
  }
}

uint32_t play_drawn_ship() {
  const uint8_t loaded = g_ship_streaming.loaded;
  return loaded != kNoShip ? loaded : 0;
}

Mat34 play_ship_drawn_matrix(const PlayerLevel* level, float time) {
  return level->transform_at(time, level->ship->transform);
}

// Order matters here: poses are built in the arena, body and head are submitted, the arena is
// given back, the rigs are drawn under the ship's layer routes, and the routes are put back before
// the node emitters go to their own layer.
void play_draw_ship_body(uint32_t ship_index, const ShipBodyDraw& draw) {
  const uint8_t* model = play_ship_model_data(ship_index);
  ModelView view;
  // A model without variants has nothing to draw.
  if (!g_gfx_layers || !model || !view.open(model, ~0u >> 1) || view.h.level_count == 0) return;
  // A variant past the model's last falls back to the last: variant 3 of a model with 2 gives 1.
  const uint32_t variant = draw.variant < view.h.level_count ? draw.variant : view.h.level_count - 1u;
  const ShipRecord& record = g_ship_roster[ship_index];
  const float beats = draw.rows / (draw.rows_per_beat > 0.0f ? draw.rows_per_beat : 4.0f);
  const uint8_t* extra = play_roster_model_data(record.extra_model);
  // The record names head nodes for variants 0 and 1; later variants share the second entry.
  const int32_t head = record.head[variant < 2 ? variant : 1];
  // The zoom option's big head (read as the overlay rule allows).
  const bool big_head = play_visual_option_enabled(VISUAL_OPTION_ZOOM);
  // The head nods, spin and bob nodes turn on a copy of the node locals.
  const ArenaMark mark = arena_mark();
  Mat34* pose = nullptr;
  // The copy is made only when some node will turn. With an extra head the body's own head node
  // stays still, because the nod is posed on the extra model instead.
  if (view.h.node_count <= kMaxShipNodes &&
      ((!extra && head >= 0) || record.counts[kShipSpins] || record.counts[kShipBobs])) {
    pose = static_cast<Mat34*>(arena_alloc(sizeof(Mat34) * view.h.node_count, alignof(Mat34)));
    if (pose && play_pose_ship_body(model, extra ? -1 : head, play_ship_head_swing(beats), big_head, pose,
                                    view.h.node_count))
      play_pose_ship_nodes(record, view.h.node_count, draw.seconds, draw.seed, pose);
    else
      pose = nullptr;
  }
  // The body's material layers route to the ship's modes (the menu's own
  // first mode) until the body is drawn.
  const GfxLayerRoutes routes =
      gfx_set_layer_routes({draw.menu ? kMenuShipLayerMode : kShipLayerMode, kShipSecondLayerMode});
  ModelInstanceRecord instance = {};
  instance.pose = pose;
  instance.world = draw.world;
  instance.previous_world = draw.previous;
  const uint32_t lane = uint32_t(draw.lane + 1);
  // The lane is stored plus one in each of the two low bytes, with bit 16 set: lane 2 gives
  // 0x10303.
  instance.word = lane | lane << 8 | 1u << 16;
  gfx_submit_model_instances(variant, g_gfx_layers, model, &instance, 1, 0);
  // The extra head rides on the head node; a head outside the model has none.
  ModelView head_view;
  if (extra && head >= 0 && head_view.open(extra, ~0u >> 1) && head_view.h.level_count > 0) {
    ModelInstanceRecord h = {};
    // An extra head with more nodes than this is still submitted, only without a pose.
    if (head_view.h.node_count <= kMaxShipNodes) {
      Mat34* head_pose = static_cast<Mat34*>(arena_alloc(sizeof(Mat34) * head_view.h.node_count, alignof(Mat34)));
      if (head_pose && play_pose_ship_head(extra, play_ship_head_swing(beats), big_head, record.big_head_nodes[0],
                                           record.big_head_nodes[1], head_pose, head_view.h.node_count))
        h.pose = head_pose;
    }
    // Places the head by its node in the unposed model, once for each matrix; if either fails the
    // head is left out.
    if (play_ship_node_world(model, uint32_t(head), draw.world, &h.world) &&
        play_ship_node_world(model, uint32_t(head), draw.previous, &h.previous_world)) {
      h.word = instance.word;
      // The extra head may have fewer variants than the body, so it is clamped by its own count.
      const uint32_t hv = variant < head_view.h.level_count ? variant : head_view.h.level_count - 1u;
      gfx_submit_model_instances(hv, g_gfx_layers, extra, &h, 1, 0);
    }
  }
  // Both poses end here; nothing below may use them.
  arena_restore(mark);
  play_draw_ship_rigs(record, model, draw.world, draw.previous, beats, draw.blend, draw.seed);
  gfx_set_layer_routes(routes);
  play_draw_ship_node_emitters(record, model, draw.world, draw.seed, draw.seconds,
                               draw.menu ? kMenuNodeEmitterLayer : kNodeEmitterLayer);
}

void play_ship_draw(PlayerLevel* level, uint32_t, SongPosition now) {
  PlayerShip* ship = level->ship;
  if (!ship) return;
  const uint32_t drawn = play_drawn_ship();
  const uint8_t* model = play_ship_model_data(drawn);
  ModelView view;
  // Without a drawable model the flash is left out too and the stored matrix stays as it was.
  if (!model || !view.open(model, ~0u >> 1) || view.h.level_count == 0) return;
  const float rps = g_play.clock.seconds_per_row > 0.0f ? 1.0f / g_play.clock.seconds_per_row : 1.0f;
  // The display offset is in seconds and is turned into rows: at 0.125 seconds per row, an offset
  // of 0.05 adds 0.4 rows.
  const float t = now.rows + rps * g_play.options.display_offset;
  const Mat34 placed = play_ship_drawn_matrix(level, t);
  // A ship drawn for the first time has no motion to blend.
  const bool have_previous = ship->world.r[0].x != 0.0f || ship->world.r[1].y != 0.0f || ship->world.r[2].z != 0.0f;
  const uint32_t seed = uint32_t(level->player) ^ kShipBodySeedSalt;
  const Mat34 m = cam_track_to_world(placed);
  // The stored matrix is in track space and is converted only here. With none stored, m serves as
  // both matrices, so the ship shows no motion.
  ShipBodyDraw body{m, have_previous ? cam_track_to_world(ship->world, true) : m, ship->steer.lane, t,
                    play_ship_rows_per_beat(), double(now.seconds), 1, seed, false, 1.0f};
  play_draw_ship_body(drawn, body);
  if (g_gfx_layers) {
    const ShipRecord& record = g_ship_roster[drawn];
    if (ship->fade_glow > kPartsShownAbove)
      play_draw_ship_model(record, model, ship->glow, ship->fade_glow, m, seed ^ kPartSeedSalt, double(now.seconds));
    if (ship->swirl.state != kSwirlResting) {
      Mat34 frame;
      Vec4 e;
      play_ship_part_bounds(record, model, m, &frame, &e);
      // Stretches the frame's axes to the part bounds, leaving its position in w alone. Turning
      // both y and z round keeps the handedness.
      for (Vec4& r : frame.r) r.x *= e.x, r.y *= -e.y, r.z *= -e.z;
      play_draw_rewind_swirl(ship->swirl, frame, seed ^ kSwirlSeedSalt);
    }
  }
  // Must follow the body's drawing, which still needs last frame's matrix.
  ship->world = placed;
  // The flash runs on the song's rows without the display offset, unlike the body.
  play_draw_beat_flash(level->player, now.rows, play_ship_rows_per_beat(), ship->steer.position,
                       play_lane_colour_index(ship->steer.lane, 0), level->sway.sway_sin[0], level->sway.sway_cos[0]);
}

void play_ship_display_draw(ShipDisplay* display, PlayerLevel* level, SongPosition now) {
  if (!display || !level) return;
  const uint32_t drawn = play_drawn_ship();
  const uint8_t* model = play_ship_model_data(drawn);
  const float rps = g_play.clock.seconds_per_row > 0.0f ? 1.0f / g_play.clock.seconds_per_row : 1.0f;
  const float t = now.rows + rps * g_play.options.display_offset;
  const Mat34 m = level->transform_at(t, display->transform);
  // The same matrix is given twice, so a display ship has no motion to blend.
  ShipBodyDraw body{m, m, display->steer.lane, t, play_ship_rows_per_beat(), double(now.seconds), 1,
                    display->seed ^ kShipBodySeedSalt, false, 1.0f};
  play_draw_ship_body(drawn, body);
  if (g_gfx_layers && model)
    play_draw_ship_model(g_ship_roster[drawn], model, 1.0f, 1.0f, m, display->seed ^ kDisplayPartSeedSalt,
                         double(now.seconds));
  if (!display->skip_flash)
    play_draw_beat_flash(level->player, now.rows, play_ship_rows_per_beat(), display->steer.position,
                         display->steer.lane, level->sway.sway_sin[0], level->sway.sway_cos[0]);
  // Cleared on each draw, so a skip lasts one frame and has to be asked for again.
  display->skip_flash = 0;
}

float play_menu_ship_time(float music_rows, float display_offset, float* blend) {
  const float k = 4.0f / 3.0f, o = 8.0f * display_offset, w = 1280.0f - o;
  // e is the distance outside the shown span, negative within it. With no offset, row 512 lies 768
  // from the centre 1280, so e = -4/3 and the blend is 1/3.
  const float e = std::fabs(music_rows - w) - (768.0f + k);
  if (e >= 0.0f) {
    *blend = 0.0f;
    // At 4 rows per beat this is a third of a beat, exactly the rigs' lag, so their clips rest at
    // time 0.
    return k;
  }
  *blend = std::fmin(1.0f, -e / 4.0f);
  return music_rows;
}

void play_draw_menu_ship(const Mat34& matrix, uint32_t seed, bool menu, float music_rows, float display_offset,
                         float rows_per_beat) {
  // The menus light their ship with a plain white light in slot 1.
  static constexpr LightDesc kMenuShipLight = {0, {0, 0, 0}, {1, 1, 1, 1}, {1, 1, 1, 1}, 0.0f, 0.0f,
                                               {0, 0, 0, 0}, {0, 0, 0, 0}, 1.0f};
  static constexpr Mat34 kIdentity = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}};
  // Set before the body is submitted, on each call.
  gfx_set_light_slot(kMenuShipLightSlot, kIdentity, kMenuShipLight, Vec4{1, 1, 1, 1}, Vec4{1, 1, 1, 1});
  float blend;
  const float t = play_menu_ship_time(music_rows, display_offset, &blend);
  ShipBodyDraw body{matrix, matrix, 0, t, rows_per_beat, double(t) / kMenuRowsPerSecond, 0, seed, menu, blend};
  play_draw_ship_body(play_drawn_ship(), body);
}

float play_beat_flash_alpha(float rows, float rows_per_beat) {
  if (!(rows_per_beat > 0.0f)) return 0.0f;
  // fmod keeps the sign of the rows, so rows before the song's start are moved up by one beat. At
  // 4 rows per beat, both 4.25 and -3.75 have phase 0.25 and alpha 1 - 0.25 / 0.75 = 0.667.
  float phase = std::fmod(rows, rows_per_beat);
  if (phase < 0.0f) phase += rows_per_beat;
  return phase >= kFlashRows ? 0.0f : 1.0f - phase / kFlashRows;
}

// The second remainder is for negative indices, which C++ leaves negative: -1 becomes 4, and 6
// becomes 1.
float play_beat_flash_hue(int32_t colour) { return kLaneHues[((colour % 5) + 5) % 5]; }

void play_draw_beat_flash(int32_t player, float rows, float rows_per_beat, float lane_position, int32_t colour,
                          float sway_sin, float sway_cos) {
  const float a = play_beat_flash_alpha(rows, rows_per_beat);
  if (a <= 0.0f || !g_gfx_layers) return;
  const Vec4 at = play_row_lane_to_screen(player, 0.0f, 0.0f, lane_position, lane_position);
  fx_push_sprite_record(fx_colour_from_hue(play_beat_flash_hue(colour), a, a),
                        cam_track_point_to_world(Vec4{at.x, at.y, 0.0f, 1.0f}),
                        kFlashSize, &g_gfx_layers[kFlashLayer], kFlashLowWord, kFlashHighWord, sway_sin, sway_cos, 0.0f);
}
