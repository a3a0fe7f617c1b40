// The curve stage's body: its set-up at the first event row, its reset, the
// per-frame update that poses the rig and carriers and scores the hazards,
// its drawing (rig, scenery pieces, carriers and the items they hold) and
// the sound cues it schedules for the whole song.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "audio/sounds/cue_set.h"
#include "core/anim/model_instances.h"
#include "core/memory/arena.h"
#include "core/memory/handle_pool.h"
#include "core/math/random.h"
#include "core/system/frame_state.h"
#include "core/math/rotation.h"
#include "core/math/scalar.h"
#include "core/system/frame_state.h"
#include "data_tables/play/curve_stage_tables.h"
#include "data_tables/render/model_row.h"
#include "data_tables/ui/hue_colours.h"
#include "fx/particles/emitter_instance.h"
#include "fx/particles/seeded_draws.h"
#include "fx/preset_names.h"
#include "generated/content_ids.h"
#include "platform/os/os_harness_notes.h"
#include "play/draw/layout.h"
#include "play/queries.h"
#include "play/song/play.h"
#include "render/device/state_shadow.h"
#include "render/draw/model_submit.h"
#include "render/draw/records.h"
#include "render/view/cameras.h"
#include "stage/curve/assets.h"
#include "stage/curve/stage.h"

namespace {

// Sets up, updates and draws the body of a curve stage and lists its sound cues.
// stage_curve_init_body binds the assets, prepares batches, motions, carriers and scenery, and
// ends in stage_curve_reset_body, which puts the running state back to its start. Each update
// stores the rig's pose and the carriers' node matrices in the body, and drawing reads them from
// there. Event times are kept in rows, while the effects want seconds, so times pass through
// body_spr on the way. Until initialised is set the other entry points return at once, and the
// cues need the hazard lists filled after set-up, which empties them.
constexpr float kNearRowOption = 12.0f;
constexpr uint32_t kNearRowOptionBit = 1u << 8;
constexpr int kCurveMirrorNibble = 8;
// Lane strike cues closer than this, 2^-16 of a row, count as one.
constexpr float kSameCueRow = 1.0f / 65536.0f;
constexpr float kSwayAmplitude[2] = {0.01745f, 0.05236f};
constexpr float kSwayRate[2] = {0.2618f, 0.5236f};
constexpr float kFlyInRise = 6.0f;  // units a carrier drops onto its mount over its arrival
constexpr float kLaunchFlashTail = 0.1f;  // seconds a launch flash lasts past its launch
constexpr uint32_t kFlashLayer = 15;
constexpr uint32_t kGlowLayer = 9;
constexpr uint32_t kRigId = 14, kStageIdKind = 2;
constexpr uint32_t kSparkSlots = 8;
constexpr float kEventWidth = 2.0f;  // seconds an event's burst may lag its time
// Both points are in the rig's own space and are moved by its pose when used.
const Vec4 kStartBurstPoint{0.0f, 0.0f, 3.0f, 1.0f};
const Vec4 kStandingPoint{0.0f, 0.0f, -4.25f, 1.0f};
constexpr double kStandingAge = 100.0;
constexpr uint32_t kStandingSeedWord = 0x2f6b1c35u;
// A warned lane's sprites at a carrier's item nodes: one hue per lane, the
// fifth lane's beyond the four the warning was first drawn for.
constexpr int32_t kWarningHues[5] = {120, 240, 180, 0, 300};
constexpr float kWarningSpriteSize = 0.9f;
constexpr uint32_t kWarningLowWord = 0x24114, kWarningHighWord = 0x41C80D8;

constexpr ScalarMotionRange kRigTurns[3] = {
    {0.0349f, 0.0349f, 0.5236f, 0.5236f}, {0.01745f, 0.02618f, 1.16937f, 1.16937f}, {0.008727f, 0.01745f, 1.64061f, 1.64061f}};
constexpr VectorMotionRange kRigDrifts[3] = {{{0, 1, 0}, 0.2f, 0.2f, 0.645772f, 0.645772f},
                                             {{1, 0, 0}, 0.4f, 0.4f, 1.37881f, 1.37881f},
                                             {{0, 0, 1}, 0.3f, 0.3f, 1.51844f, 1.51844f}};
const FlashSizes kCurveFlashSizes = {2.0f, 2.5f, 1.0f};

// Seconds per row: 8 rows a second give 0.125. A rate of zero or less gives 1, which avoids a
// division by zero.
float body_spr(const CurveStageBody* body) { return body->rows_per_second > 0.0f ? 1.0f / body->rows_per_second : 1.0f; }

// Maps a 32-bit word onto 0 to 1. The division is exact in double, but the largest words round up
// to 1 in the cast to float.
float body_unit(uint32_t word) { return float(double(word) / 4294967296.0); }

// One draw from the shared generator seeds a local one, so the shared sequence moves on by a
// single step however many channels are filled.
void body_draw_sway(CurveStageBody* body) {
  RandState state;
  rand_seed_taus88(rand_next(&g_rand_state), &state);
  for (CurveCarrier& c : body->carriers)
    for (SwayChannel& s : c.sway) {
      // Each value is spread evenly between its two limits; a word at half range gives an
      // amplitude of about 0.0349.
      s.amplitude = kSwayAmplitude[0] + (kSwayAmplitude[1] - kSwayAmplitude[0]) * body_unit(rand_next(&state));
      s.rate = kSwayRate[0] + (kSwayRate[1] - kSwayRate[0]) * body_unit(rand_next(&state));
      s.phase = -kMathPi + kMathTwoPi * body_unit(rand_next(&state));
    }
}

void body_init_carriers(CurveStageBody* body) {
  const bool mirror = play_modifier_nibble(play_modifiers(), kCurveMirrorNibble) != 0;
  const int32_t d = std::clamp(body->difficulty, 0, kCurveDifficulties - 1);
  for (int32_t k = 0; k < kCurveCarriers; ++k) {
    CurveCarrier& c = body->carriers[k];
    // Mirroring swaps only the intro rows. The mount and the model below stay those of slot k.
    const CurveCarrierRow& row = kCurveCarrierRowTable[mirror ? kCurveCarrierMirror[k] : k];
    c = CurveCarrier{};
    c.mount = stage_curve_model_rest(g_curve_assets.rig_model, g_curve_assets.mounts[k]);
    c.intro_row = row.intro_row[d];
    c.intro_seconds = c.intro_row * body_spr(body);
    // The carrier shows from one second before its intro row: at 8 rows a second, intro row 64
    // gives start row 56 and an intro time of 8 seconds.
    c.intro_start_row = c.intro_row - body->rows_per_second;
    c.cached_key = -1;
    c.warning_lane = 255;
    const CurveModelBinding& m = g_curve_assets.carrier_models[kCurveCarrierRowTable[k].model ? 1 : 0];
    c.node_count = m.model ? m.node_count : 0;
    // A carrier without a model keeps a null pointer here, which stops the update from posing it
    // and the drawing from reaching it.
    c.nodes = c.node_count ? static_cast<Mat34*>(arena_alloc(sizeof(Mat34) * c.node_count, 16)) : nullptr;
    c.arrival = FxEvent{};
    c.arrival.time = c.intro_seconds;
  }
}

// Both matrices are in track space and are converted here, the previous one with its own flag. A
// null or unreadable model, or one without levels, draws nothing.
void body_submit(const uint8_t* model, const Mat34& world, const Mat34& previous, const Mat34* pose, uint8_t variant) {
  ModelView view;
  if (!model || !view.open(model, ModelView::stated_size(model)) || view.h.level_count == 0) return;
  ModelInstanceRecord instance = {};
  instance.world = cam_track_to_world(world);
  instance.previous_world = cam_track_to_world(previous, true);
  instance.pose = pose;
  // The rig's parts share one material selector; a warned carrier and its
  // items take their lane's.
  const uint32_t id = variant ? variant : kRigId;
  // The id fills the two low bytes and the kind the third: the rig's 14 and 2 pack to 0x020E0E.
  instance.word = id | id << 8 | kStageIdKind << 16;
  gfx_submit_model_instances(0, g_gfx_layers, model, &instance, 1, 0);
}

// The warning lane of a carrier at v: the lane of a strike or sweep key
// coming within its flash rows.
uint8_t body_warning_lane(const CurveStageBody* body, const CurveCarrier& c, float v) {
  const CurveWindowRow& w = stage_curve_window(body->difficulty);
  // The wider of the two windows bounds the scan. Stopping at the first key beyond it relies on
  // the keys being in time order.
  const float reach = std::max(w.sweep_flash, w.sweep_lead + w.sweep_flash);
  for (int32_t i = c.keys.hint; i < c.keys.count && c.keys.keys[i].time - v <= reach; ++i) {
    const CarrierKey& k = c.keys.keys[i];
    // A key that has already begun has a negative distance and still matches. With a lead of 8 and
    // a flash of 4, a sweep 11 rows ahead warns, while a strike does so only under 4.
    const float ahead = k.time - v;
    if (k.state == kCarrierSweep && ahead < w.sweep_lead + w.sweep_flash) return k.lane;
    if (k.state == kCarrierStrike && ahead < w.sweep_flash) return k.lane;
  }
  // 255 stands for no lane throughout the body.
  return 255;
}

// A frame with its axes' scale divided out, moved to `point` of its own space.
Mat34 body_unscaled_at(const Mat34& m, const Vec4& point) {
  Mat34 out;
  mat34_normalize_axes(&out, m);
  // The point goes through the full matrix, so it keeps the model's scale although the axes lose
  // theirs: at scale 2, a point 3 units out lands 6 from the origin. Emitters placed here
  // therefore keep their own size.
  const Vec4 p = mat34_transform_point(m, Vec4{point.x, point.y, point.z, 1.0f});
  out.r[0].w = p.x;
  out.r[1].w = p.y;
  out.r[2].w = p.z;
  return out;
}

uint32_t body_step_seed(uint32_t seed) { return seed * 1664525u + 1013904223u; }

// The dodge launch flashes: each counts down to its launch at the rig's
// launch point and ends a tenth of a second after it.
void body_draw_launch_flashes(CurveStageBody* body, const Mat34& rig, float vs) {
  TimeList& d = body->dodge_times;
  if (!d.count) return;
  const float spr = body_spr(body);
  const float from = vs - kLaunchFlashTail;
  // The search works in rows, hence the division. The found index is kept as the hint for the next
  // frame and clamped, so it stays a valid index.
  d.hint = uint16_t(std::clamp(curve_find_time(d.hint, d.count, d.times, from / spr), 0, d.count - 1));
  const EmitterQueue queue = fx_emitter_queue(g_gfx_layers, kFlashLayer);
  const Mat34 at = cam_track_to_world(body_unscaled_at(rig, g_curve_assets.launch_point));
  for (int32_t i = d.hint; i < d.count; ++i) {
    // The age is the time left to the launch plus the tail: 1.1 a second before the launch, 0.1 at
    // it and 0 a tenth of a second later, when the flash is skipped.
    const float age = d.times[i] * spr - from;
    if (age <= 0.0f) continue;
    // The times ascend, so the later launches are further off still.
    if (age >= curve_stage_emitter_1.life.max + 0.2f) break;
    // The seed comes from the launch's index, so a flash keeps the same seed from frame to frame
    // while its age runs down.
    fx_spawn_queued_emitter(queue, at, 1.0f, &curve_stage_emitter_1, body->seed ^ uint32_t(i), age,
                            EmitterTimes{0.0, 0.2, 1.0f});
  }
}

// A carrier's arrival emitters, shown in reverse: they close in on its
// mount and stop at its intro row.
void body_draw_arrival(CurveStageBody* body, int32_t k, const Mat34& mount, float vs) {
  const CurveCarrier& c = body->carriers[k];
  const CurveModelBinding& m = g_curve_assets.carrier_models[kCurveCarrierRowTable[k].model ? 1 : 0];
  Mat34 turned;
  mat34_rotate_x_sc(&turned, mount, Vec4{m.turn_sin, m.turn_sin, m.turn_sin, m.turn_sin},
                    Vec4{m.turn_cos, m.turn_cos, m.turn_cos, m.turn_cos});
  const Mat34 at = cam_track_to_world(body_unscaled_at(turned, Vec4{0, 0, 0, 1}));
  static const EmitterDesc* const kArrival[3] = {&curve_stage_emitter_4, &curve_stage_emitter_5, &curve_stage_emitter_6};
  static const uint32_t kArrivalLayers[3] = {kFlashLayer, kGlowLayer, kFlashLayer};
  // Starts from the same value each frame until the body is reset, so each emitter keeps its seed;
  // the carrier's index sets the carriers apart.
  uint32_t seed = body->seed ^ 0x5bd1e995u ^ uint32_t(k);
  // The time left serves as the age, which is what makes the emitters run backward.
  const float left = c.intro_seconds - vs;
  const float start = body->start_event.time;
  for (int32_t e = 0; e < 3; ++e) {
    seed = body_step_seed(seed);
    // The end falls one longest particle life short of the age at the start event. With the intro
    // at 10 s, the start at 2 s and a life of 1.5 s, that is 6.5.
    const double end = double(c.intro_seconds - start) - double(kArrival[e]->life.max);
    fx_spawn_queued_emitter(fx_emitter_queue(g_gfx_layers, kArrivalLayers[e]), at, 1.0f, kArrival[e], seed, left,
                            EmitterTimes{end, end, 1.0f});
  }
}

// Each carrier's arrival sparks burst at its intro time, at its mount on
// the rig posed where it first showed.
void body_fire_arrival_sparks(CurveStageBody* body, float vs, float pvs, bool reversed) {
  for (CurveCarrier& c : body->carriers) {
    if (!fx_poll_event(&c.arrival, &body->spark_batch, vs, pvs, reversed, kEventWidth)) continue;
    Mat34 rig, mount;
    // Uses the pose at the first event row rather than the current one, so the burst's origin
    // doesn't depend on the frame that fires it.
    stage_curve_pose_at(body, body->first_event_row, &rig);
    mat34_mul(rig, c.mount, &mount);
    c.arrival.handle = fx_emit_batch_burst(&body->spark_batch, cam_track_to_camera(mount), c.arrival.time - vs,
                                           c.arrival.time - pvs, rand_next(&g_rand_state));
  }
}

// The rig's two standing emitters behind its beam. Their age counts the
// song's remaining time, so they too run backward as the song advances.
void body_draw_standing_emitters(CurveStageBody* body) {
  static const EmitterDesc* const kStanding[2] = {&curve_stage_emitter_2, &curve_stage_emitter_3};
  const SongClock& clock = play_clock();
  const Mat34 at = cam_track_to_world(body_unscaled_at(body->pose, kStandingPoint));
  // The constant keeps the age at 100 or more until the remaining time drops below zero.
  const double age = kStandingAge + clock.remaining;
  // Uses the same offset as the age. With the song ending at 180 s and the start event at 4 s, it
  // comes to 276.
  const double end = kStandingAge + double(clock.song_end) - double(body->start_event.time);
  uint32_t seed = body->seed ^ kStandingSeedWord;
  for (const EmitterDesc* e : kStanding) {
    seed = body_step_seed(seed);
    fx_spawn_queued_emitter(fx_emitter_queue(g_gfx_layers, kGlowLayer), at, 1.0f, e, seed, age,
                            EmitterTimes{end, end, 1.0f});
  }
}

void body_update_carriers(CurveStageBody* body, float v) {
  stage_curve_advance_intros(body);
  for (int32_t k = 0; k < kCurveCarriers; ++k) {
    CurveCarrier& c = body->carriers[k];
    // Until a second before its intro row the carrier is neither posed nor drawn. The flag is
    // cleared each time, so going back in the song hides it again.
    if (!(v > c.intro_start_row)) {
      c.posed = 0;
      c.warning_lane = 255;
      continue;
    }
    stage_curve_key_at(&c, v);
    // No lane warning shows while the carrier is still arriving.
    c.warning_lane = v >= c.intro_row ? body_warning_lane(body, c, v) : 255;
    // Without arrival keyframes the pose is held at the intro row until that row comes: at row 60
    // with intro row 64 it is posed for 64. Null nodes leave posed false without a call.
    c.posed = c.nodes && stage_curve_pose_locals(body, k, c.intro ? v : std::max(v, c.intro_row), c.nodes);
    c.posed_time = v;
  }
}

void body_draw_carriers(CurveStageBody* body, float v, const Mat34& rig, const Mat34& previous) {
  const CurveRigAssets& a = g_curve_assets;
  for (int32_t k = 0; k < kCurveCarriers; ++k) {
    CurveCarrier& c = body->carriers[k];
    const CurveModelBinding& m = a.carrier_models[kCurveCarrierRowTable[k].model ? 1 : 0];
    if (!c.posed || !m.model) continue;
    Mat34 mount, mount_previous;
    // The same mount is applied to the current and the previous rig pose, so the carrier's
    // previous matrix follows the rig's motion.
    mat34_mul(rig, c.mount, &mount);
    mat34_mul(previous, c.mount, &mount_previous);
    // The arrival: the carrier drops onto its mount over the second before
    // its intro row.
    if (v < c.intro_row) {
      body_draw_arrival(body, k, mount, v * body_spr(body));
      // Without arrival keyframes it drops straight onto its mount.
      if (!c.intro) {
        // Runs from 1 down to 0 over the last second; the floor of one row a second keeps the
        // divisor above zero.
        const float left = (c.intro_row - v) / std::max(body->rows_per_second, 1.0f);
        // The x offset shrinks evenly and the z offset with the square: (-12, +6) at the start,
        // (-6, +1.5) halfway and none on arrival.
        mount.r[0].w -= kFlyInRise * 2.0f * left;
        mount.r[2].w += kFlyInRise * left * left;
        // The offset isn't worked out for the previous frame, so both matrices are made equal and
        // the drop adds no motion between them.
        mount_previous = mount;
      }
    }
    // Lane 2 gives variant 21; 0 makes body_submit fall back to the rig's id.
    const uint8_t variant = c.warning_lane != 255 ? uint8_t(19 + c.warning_lane) : 0;
    body_submit(m.model, mount, mount_previous, c.nodes, variant);
    if (!a.item_model || !m.numbered_count) continue;
    // Items ride the numbered nodes of the joints.
    uint8_t* scratch = arena_scratch_mark();
    Mat34* model_space = arena_scratch_array<Mat34>(c.node_count);
    uint16_t* parents = arena_scratch_array<uint16_t>(c.node_count);
    stage_curve_model_parents(m.model, c.node_count, parents);
    // One forward pass is enough, because a parent's index is lower than its child's and its model
    // space matrix is already there.
    for (uint32_t n = 0; n < c.node_count; ++n) {
      const uint16_t p = parents[n];
      if (p == kCurveNoNode) model_space[n] = c.nodes[n];
      else mat34_mul(model_space[p], c.nodes[n], &model_space[n]);
    }
    // Carriers from index 6 up hold their items in every key state, the others only while placing.
    const bool holds = stage_curve_key_at(&c, v).state == kCarrierPlace || k >= 6;
    const bool warns = c.warning_lane != 255;
    // With no warning the lane is 255; the clamp to 4 keeps the lookup inside the table, and the
    // colour then goes unused.
    const uint32_t hue = play_hue_table_colour(kWarningHues[std::min<int32_t>(c.warning_lane, 4)], 255, 1.0f);
    for (int32_t i = 0; (holds || warns) && i < m.numbered_count; ++i) {
      const uint16_t joint = m.joints[m.numbered[i].prefix];
      // A joint the model lacks is kCurveNoNode, which this test also catches.
      if (joint >= c.node_count) continue;
      Mat34 at, world;
      // The relative matrix was taken against the joint's rest pose, so multiplying it onto the
      // posed joint carries the item along with the joint.
      mat34_mul(model_space[joint], m.numbered[i].relative, &at);
      mat34_mul(mount, at, &world);
      // The same matrix serves as current and previous, so items are submitted without motion of
      // their own.
      if (holds) body_submit(a.item_model, world, world, nullptr, variant);
      if (warns && g_gfx_layers)
        fx_push_sprite_record(hue, cam_track_point_to_world(Vec4{world.r[0].w, world.r[1].w, world.r[2].w, 1.0f}),
                              kWarningSpriteSize, &g_gfx_layers[kFlashLayer], kWarningLowWord, kWarningHighWord, 0.0f,
                              1.0f, 0.0f);
    }
    arena_scratch_restore(scratch);
  }
}

}  // namespace

void stage_curve_init_body(CurveStageBody* body, float first_event_row, int32_t player) {
  const uint32_t options = play_options().flags;
  // Without the option the row depends on the screen split: an aspect factor of 1 gives 18.
  body->near_row = (options & kNearRowOptionBit) ? kNearRowOption : 21.0f - 3.0f * play_split_aspect_factor();
  // Subtracting the position of zero leaves the bare step on screen, free of the layout's origin.
  body->lane_step_y = play_unit_to_screen_y(player, play_layout().lane_step) - play_unit_to_screen_y(player, 0.0f);
  // Has to come before the carriers and scenery are set up, since they read mounts, node counts
  // and clips from g_curve_assets.
  stage_curve_bind_assets();
  body->player = uint8_t(player);
  body->first_event_row = first_event_row;
  body->spark_seed = rand_next(&g_rand_state);
  fx_init_batch(nullptr, kSparkSlots, &body->spark_batch, &curve_spark_burst, body->spark_seed);
  const AdbSpan start = stage_curve_start_effect();
  // The item set is used only if the row exists and reads correctly; otherwise the batch is
  // started with null in its place.
  const bool items = start.data && fx_read_item_set(start.data, start.size, &body->start_items);
  fx_init_batch(items ? &body->start_items : nullptr, 1, &body->flash.batch, &curve_start_burst,
                rand_next(&g_rand_state));
  fx_init_flash(&body->flash, &kCurveFlashSizes, first_event_row, body->rows_per_second);
  body->flash_cache.valid = 0;
  body->start_event = FxEvent{};
  body->start_event.time = first_event_row * body_spr(body);
  for (int32_t i = 0; i < 3; ++i) {
    fx_rand_scalar_motion(rand_next(&g_rand_state), kRigTurns[i], &body->rotation_modifiers[i], body->rows_per_second);
    // The list stores pointers into the body itself, so the body must stay at its address while
    // the flash uses them.
    body->flash.modifiers.items[body->flash.modifiers.count++] = &body->rotation_modifiers[i].base;
  }
  for (int32_t i = 0; i < 3; ++i) {
    fx_rand_vector_motion(rand_next(&g_rand_state), kRigDrifts[i], &body->offset_modifiers[i], body->rows_per_second);
    body->flash.modifiers.items[body->flash.modifiers.count++] = &body->offset_modifiers[i].base;
  }
  body_init_carriers(body);
  RandState scenery;
  rand_seed_taus88(rand_next(&g_rand_state), &scenery);
  const CurveSceneryTracks& tracks = g_curve_assets.scenery_tracks;
  // Without an idle clip the length is 0, and so is every piece's phase.
  const float idle_length = tracks.has_clip[0] ? tracks.players[0].duration : 0.0f;
  for (int32_t k = 0; k < kCurveSceneryPieces; ++k) {
    body->scenery[k] = SceneryPiece{};
    // Rates lie between 0.7 and 1.3 and phases anywhere in the idle clip, so that the pieces don't
    // move in step.
    body->scenery[k].rate = 0.7f + 0.6f * body_unit(rand_next(&scenery));
    body->scenery[k].phase = body_unit(rand_next(&scenery)) * idle_length;
  }
  const uint32_t scenery_nodes = kCurveSceneryPieces * g_curve_assets.scenery_node_count;
  // One block holds every piece's matrices, piece k starting at k * scenery_node_count. The 16
  // spare bytes allow for alignment; if the arena is too full the pointer stays null and the
  // pieces are drawn without a pose.
  body->scenery_nodes = g_curve_assets.has_scenery_tracks && arena_free_bytes() > sizeof(Mat34) * scenery_nodes + 16
                            ? static_cast<Mat34*>(arena_alloc(sizeof(Mat34) * scenery_nodes, 16))
                            : nullptr;
  body->scenery_hint = 0;
  // The hazards start empty, so whoever fills them must do so after this call.
  body->lane_hazards = CurveHazardArray{};
  body->sweep_hazards = CurveHazardArray{};
  Mat34 base;
  stage_curve_base_matrix(body, &base);
  fx_load_sequence(&kCurveStageSequence, &body->sequence, base, body->start_event.time);
  // Must be set before the reset, which returns at once on a body that isn't initialised.
  body->initialised = 1;
  stage_curve_reset_body(body);
}

void stage_curve_reset_body(CurveStageBody* body) {
  if (!body->initialised) return;
  Mat34 base;
  stage_curve_base_matrix(body, &base);
  fx_reset_batch_at(&body->flash, base);
  // Both poses start at the base, and the cleared flag makes drawing use the current pose for both
  // until an update has run.
  body->pose = body->previous_pose = base;
  body->has_previous_pose = 0;
  body->start_event.handle = GenHandle{};
  // With its state and handle cleared, the event is as it was before firing, ready for another
  // pass through the song.
  body->start_event.state = 0;
  fx_empty_batch(&body->spark_batch);
  if (body->sequence.def) fx_restart_sequence(&body->sequence);
  for (CurveCarrier& c : body->carriers) {
    c.cached_key = -1;
    c.arrival.handle = GenHandle{};
    c.arrival.state = 0;
    c.keys.hint = 0;
    c.posed = 0;
    c.warning_lane = 255;
  }
  for (CurveHazardArray* a : {&body->lane_hazards, &body->sweep_hazards}) {
    // Forgets earlier scoring so that a replay can score the same hazards again.
    for (int32_t i = 0; i < a->count; ++i) a->items[i].scored = kEmptyEvent;
    a->hint = 0;
  }
  body->lateral_curve.hint = 0;
  // Drawn anew at each reset, like the seed below, so a replay sways and sparkles differently.
  body_draw_sway(body);
  body->seed = rand_next(&g_rand_state);
}

void stage_curve_update_body(CurveStageBody* body, PlayerLevel* level, float time, bool reversed) {
  if (!body->initialised) return;
  const float v = play_display_row(play_clock().now).x;
  const float spr = body_spr(body);
  // The events are polled with the current and the previous time, both in seconds.
  const float vs = v * spr, pvs = play_prev_display_row().x * spr;
  // The start burst flies off the rig where it first shows.
  if (fx_poll_event(&body->start_event, &body->flash.batch, vs, pvs, reversed, kEventWidth)) {
    Mat34 at;
    stage_curve_pose_at(body, body->first_event_row, &at);
    fx_emit_burst_at_point(cam_track_to_camera(at), kStartBurstPoint, &body->start_event, &body->flash.batch, vs, pvs);
  }
  stage_curve_step_curve_hints(body, v);
  // Saved before the pose is overwritten; drawing needs the two to differ by exactly one update.
  body->previous_pose = body->pose;
  stage_curve_pose_at(body, v, &body->pose);
  body->has_previous_pose = 1;
  const SpinCurve& spin = body->spin_curve;
  if (spin.count) {
    // Starts from the last key used, which is cheap while time moves little, and walks forward,
    // then back. With keys at 0, 16 and 32, row 20 settles on index 1 and a return to row 5 on
    // index 0. Before the first key it stays at 0.
    int32_t k = std::clamp<int32_t>(body->spin_curve.hint, 0, spin.count - 1);
    while (k + 1 < spin.count && spin.keys[k + 1].time <= v) ++k;
    while (k > 0 && spin.keys[k].time > v) --k;
    body->spin_curve.hint = uint16_t(k);
  }
  body_fire_arrival_sparks(body, vs, pvs, reversed);
  body_update_carriers(body, v);
  stage_curve_score_lane_hazards(body, level, time, reversed);
  stage_curve_score_sweep_hazards(body, level, time, reversed);
  if (g_curve_assets.has_scenery_tracks) {
    stage_curve_animate_scenery(&g_curve_assets.scenery_tracks, body->scenery, vs, spr, body->dodge_times.times,
                                body->dodge_times.count, &body->scenery_hint);
    // A run waits on this note to see the scenery at the height of a launch.
    const int32_t d = body->scenery_hint;
    if (!reversed && d < body->dodge_times.count) {
      const float row = body->dodge_times.times[d];
      // True only in the frame that crosses the row: from 31.9 to 32.1 it notes row 32, and the
      // next frame doesn't repeat it.
      if (play_prev_display_row().x < row && row <= v) {
        char line[48];
        std::snprintf(line, sizeof line, "curve stage launch at row %d", int32_t(row));
        os_harness_note(line);
      }
    }
  }
  if (body->sequence.def) fx_update_sequence(&body->sequence, vs, pvs, reversed);
  fx_age_batch(&body->flash.batch);
  fx_age_batch(&body->spark_batch);
}

void stage_curve_draw_body(CurveStageBody* body, uint32_t) {
  if (!body->initialised || !g_gfx_layers) return;
  const float v = play_display_row(play_clock().now).x;
  // The former routes are kept and must be put back on both ways out, the early return included.
  const GfxLayerRoutes routes = gfx_set_layer_routes({2, 6});
  if (body->sequence.def) {
    Mat34 base;
    stage_curve_base_matrix(body, &base);
    body->sequence.base = cam_track_to_world(base);
    fx_draw_sequence(&body->sequence, g_gfx_layers, 0, FxSequenceFrame{v * body_spr(body), g_frame_state.dt, 1.0f});
  }
  fx_update_batch(&body->flash.batch, g_gfx_layers);
  fx_update_batch(&body->spark_batch, g_gfx_layers);
  body_draw_standing_emitters(body);
  const CurveRigAssets& a = g_curve_assets;
  // The sequence, the batches and the standing emitters are drawn before the first event row; the
  // rig and all it carries wait for it.
  if (v < body->first_event_row) {
    gfx_set_layer_routes(routes);
    return;
  }
  const Mat34& rig = body->pose;
  const Mat34& previous = body->has_previous_pose ? body->previous_pose : body->pose;
  body_submit(a.rig_model, rig, previous, nullptr, 0);
  for (int32_t j = 0; j < 6 && a.scenery_model; ++j) {
    // A piece whose mount is missing from the rig is left out, as it would otherwise land on the
    // rig's origin.
    if (a.scenery_mounts[j] == kCurveNoNode) continue;
    const Mat34 mount = stage_curve_model_rest(a.rig_model, a.scenery_mounts[j]);
    Mat34 world, world_previous;
    mat34_mul(rig, mount, &world);
    mat34_mul(previous, mount, &world_previous);
    // Piece j's own stretch of the shared block; null leaves the piece without a pose.
    Mat34* pose = body->scenery_nodes ? body->scenery_nodes + j * a.scenery_node_count : nullptr;
    if (pose) stage_curve_pose_scenery(a.scenery_tracks, body->scenery[j], pose);
    body_submit(a.scenery_model, world, world_previous, pose, 0);
  }
  body_draw_launch_flashes(body, rig, v * body_spr(body));
  body_draw_carriers(body, v, rig, previous);
  gfx_set_layer_routes(routes);
}

void stage_curve_build_cues(CurveStageBody* body, CueSet* cues) {
  if (!cues || !body->initialised) return;
  const CurveWindowRow& w = stage_curve_window(body->difficulty);
  // Lower than any real cue row, so the first strike is never taken for a repeat.
  float last = -1e30f;
  for (int32_t i = 0; i < body->lane_hazards.count; ++i) {
    const float t = body->lane_hazards.items[i].time - w.lane_lead;
    // Strikes on one row share a cue. With a lead of 4, hazards at 32, 32 and 48 give cues at 28
    // and 44. Only the last pushed row is compared, so equal times have to be neighbours in the
    // list.
    if (std::fabs(t - last) <= kSameCueRow) continue;
    snd_cue_push_2d(cues, kCueLaneStrikeWarning, t, 0, 255);
    last = t;
  }
  for (int32_t i = 0; i < body->sweep_hazards.count; ++i)
    snd_cue_push_2d(cues, kCueSweepWarning, body->sweep_hazards.items[i].time - w.sweep_lead, 0, 255);
  Mat34 base;
  stage_curve_base_matrix(body, &base);
  // Only the base's position is used, so the carriers' arrivals sound from the stage's centre
  // point and not from their mounts.
  const CuePoint at{base.r[0].w, base.r[1].w, base.r[2].w};
  for (const CurveCarrier& c : body->carriers) snd_cue_push_at(cues, kCueActorArrives, at, c.intro_row, 1.0f);
  if (body->sequence.def) fx_push_sequence_cues(cues, body->sequence, body->rows_per_second);
  snd_cue_push_at(cues, kCuePathArrives, at, body->first_event_row, 1.0f);
}
