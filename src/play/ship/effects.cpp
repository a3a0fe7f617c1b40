/*
 * Draws the emitters attached to the ship and the swirl shown around it during a rewind. For parts
 * and node emitters, play_ship_node_world places a model node in the world, the length of its
 * third axis gives the size, and effects_spawn creates the instance and queues it on a layer.
 * Emitters are spawned anew on every draw, so their look stays steady only because the same seed
 * fills the same random words. play_ship_part_bounds reduces the parts to one frame with extents,
 * and the swirl is built around a frame given by the caller.
 */
#include "play/ship/effects.h"

#include <cmath>
#include <cstring>

#include "core/memory/arena.h"
#include "core/math/scalar.h"
#include "core/math/random.h"
#include "core/math/rotation.h"
#include "data_tables/render/model_row.h"
#include "fx/particles/emitter_instance.h"
#include "fx/preset_names.h"
#include "render/draw/records.h"
#include "play/ship/steering.h"
#include "play/ship/roster.h"

namespace {

// Added to the ship's seconds, so an emitter drawn at 0 s already stands at 10 s of its own time.
constexpr float kEmitterTimeLead = 10.0f;
constexpr float kNodeEmitterMinScale = 0.05f;
constexpr uint8_t kPartUnderLayer = 13, kPartLayer = 15;

// Per kind: the presets, the seed word each takes and its layer.
constexpr ShipPartPreset kPartPresets[11][3] = {
    {{25, 0, kPartUnderLayer}, {24, 1, kPartLayer}, {23, 2, kPartLayer}},
    {{22, 0, kPartLayer}, {21, 1, kPartLayer}, {20, 2, kPartLayer}},
    {{19, 1, kPartLayer}, {18, 2, kPartLayer}, {}},
    {{17, 0, kPartLayer}, {16, 2, kPartLayer}, {}},
    {{15, 0, kPartLayer}, {14, 0, kPartLayer}, {}},
    {{13, 0, kPartUnderLayer}, {12, 1, kPartLayer}, {11, 2, kPartLayer}},
    {{10, 1, kPartLayer}, {9, 2, kPartLayer}, {}},
    {{8, 0, kPartUnderLayer}, {7, 1, kPartLayer}, {6, 2, kPartLayer}},
    {{5, 1, kPartLayer}, {4, 2, kPartLayer}, {}},
    {{3, 0, kPartLayer}, {2, 0, kPartLayer}, {}},
    {{1, 1, kPartLayer}, {0, 2, kPartLayer}, {}},
};
// Must match the filled entries of each row above: an empty entry would read as preset 0 on layer
// 0. The counts add up to the 26 part presets.
constexpr uint8_t kPartPresetCounts[11] = {3, 3, 2, 2, 2, 3, 2, 3, 2, 2, 2};

// The ship presets of the catalogue: the 26 part presets, then the three
// node emitter presets.
EmitterDesc* const kShipPresets[29] = {
    &ship_emitter_1,  &ship_emitter_2,  &ship_emitter_3,  &ship_emitter_4,  &ship_emitter_5,  &ship_emitter_6,
    &ship_emitter_7,  &ship_emitter_8,  &ship_emitter_9,  &ship_emitter_10, &ship_emitter_11, &ship_emitter_12,
    &ship_emitter_13, &ship_emitter_14, &ship_emitter_15, &ship_emitter_16, &ship_emitter_17, &ship_emitter_18,
    &ship_emitter_19, &ship_emitter_20, &ship_emitter_21, &ship_emitter_22, &ship_emitter_23, &ship_emitter_24,
    &ship_emitter_25, &ship_emitter_26, &ship_emitter_27, &ship_emitter_28, &ship_emitter_29,
};
// The swirl's arc, core and glow.
EmitterDesc* const kSwirlArc = &ship_emitter_30;
EmitterDesc* const kSwirlCore = &ship_emitter_31;
EmitterDesc* const kSwirlGlow = &ship_emitter_32;
constexpr uint32_t kSwirlLayer = 16, kSwirlGlowLayer = 10;
constexpr float kSwirlShownAbove = 0.05f, kSwirlGlowEnd = 300.0f;
// Also the index of the first node emitter preset in kShipPresets.
constexpr uint32_t kPartPresetCount = 26;

// Reads a column of the row-stored matrix: 0 to 2 are the axes, while 3 would be the position.
Vec4 effects_axis(const Mat34& matrix, int third_index) {
  const float* a = &matrix.r[0].x;
  const float* b = &matrix.r[1].x;
  const float* c = &matrix.r[2].x;
  return Vec4{a[third_index], b[third_index], c[third_index], 0.0f};
}

// Scales the axis columns and leaves w alone, so the node changes size without moving.
void effects_scale_axes(Mat34* matrix, float x_value, float y_value, float z_value) {
  for (Vec4& r : matrix->r) r.x *= x_value, r.y *= y_value, r.z *= z_value;
}

// When no instance can be had, the emitter is left out of this draw.
void effects_spawn(const Mat34& at, const EmitterDesc* desc, uint32_t seed, double time, float intensity,
                   uint32_t layer) {
  if (EmitterInstance* e = fx_spawn_emitter(at, desc, seed, time)) {
    e->size_scale = intensity;
    fx_submit_emitter(e, layer);
  }
}

}  // namespace

uint32_t play_ship_part_presets(uint32_t kind, const ShipPartPreset** out) {
  if (kind > 10) kind = 0;
  *out = kPartPresets[kind];
  return kPartPresetCounts[kind];
}

const EmitterDesc* play_ship_part_preset(uint32_t preset) {
  return preset < kPartPresetCount ? kShipPresets[preset] : nullptr;
}

// Types 0 and 1 take presets 26 and 27, and every other type takes 28.
const EmitterDesc* play_ship_node_preset(uint32_t type) { return kShipPresets[kPartPresetCount + (type < 2 ? type : 2)]; }

bool play_ship_node_world(const uint8_t* model, uint32_t node, const Mat34& matrix, Mat34* out) {
  ModelView view;
  if (!model || !view.open(model, ~0u >> 1) || node >= view.h.node_count) return false;
  // The header holds the node and parent tables as byte offsets from the start of the model.
  const Mat34* locals = reinterpret_cast<const Mat34*>(model + view.h.nodes);
  const uint16_t* parents = reinterpret_cast<const uint16_t*>(model + view.h.parents);
  Mat34 local;
  // Gathers the node's transform through its parents in model space; the ship's matrix is applied
  // after it.
  mat34_world_of_node(int(node), &local, parents, locals);
  mat34_mul(matrix, local, out);
  return true;
}

void play_draw_ship_model(const ShipRecord& ship, const uint8_t* model, float glow, float fade, const Mat34& matrix,
                          uint32_t seed, double seconds) {
  const uint32_t n = ship.counts[kShipParts];
  if (!n) return;
  const ArenaMark mark = arena_mark();
  // Three words for each part are enough even though a two-preset kind may read word 2 and step on
  // by 2: part i starts at word 3i or earlier, so its last read is at most 3i + 2.
  uint32_t* words = static_cast<uint32_t*>(arena_alloc(sizeof(uint32_t) * 3 * n, alignof(uint32_t)));
  if (!words) return;
  rand_fill_seeded(words, seed, int(3 * n));
  const uint32_t* w = words;
  for (uint32_t i = 0; i < n; ++i) {
    const ShipPartPreset* presets;
    const uint32_t count = play_ship_part_presets(ship.parts[i].kind, &presets);
    Mat34 p;
    // A part whose node is not found draws nothing but still uses up its words below, so the seeds
    // of the parts after it do not shift.
    if (play_ship_node_world(model, ship.parts[i].node, matrix, &p)) {
      effects_scale_axes(&p, glow, glow, glow);
      // Measured after the glow scaling, so glow and fade both shrink the effect: an axis of
      // length 1 with glow 0.5 and fade 0.5 gives 0.25.
      const float size = std::sqrt(vec4_dot3(effects_axis(p, 2), effects_axis(p, 2))) * fade;
      for (uint32_t k = 0; k < count; ++k)
        effects_spawn(p, play_ship_part_preset(presets[k].preset), w[presets[k].word], seconds + kEmitterTimeLead,
                      size, presets[k].layer);
    }
    // A three-preset kind uses three words, a two-preset kind two.
    w += count;
  }
  // The words are scratch memory, given back once every emitter has been spawned.
  arena_restore(mark);
}

void play_draw_ship_node_emitters(const ShipRecord& ship, const uint8_t* model, const Mat34& matrix, uint32_t seed,
                                  double seconds, uint32_t layer) {
  const uint32_t n = ship.counts[kShipEmitters];
  if (!n) return;
  const ArenaMark mark = arena_mark();
  uint32_t* words = static_cast<uint32_t*>(arena_alloc(sizeof(uint32_t) * n, alignof(uint32_t)));
  if (!words) return;
  // One word for each emitter, read by its index, so skipped nodes do not change the seeds of the
  // others.
  rand_fill_seeded(words, seed, int(n));
  for (uint32_t i = 0; i < n; ++i) {
    Mat34 p;
    if (!play_ship_node_world(model, ship.emitters[i].node, matrix, &p)) continue;
    const float s = std::sqrt(vec4_dot3(effects_axis(p, 2), effects_axis(p, 2)));
    // A node scaled away by its animation emits nothing.
    if (s < kNodeEmitterMinScale) continue;
    effects_spawn(p, play_ship_node_preset(ship.emitters[i].type), words[i], seconds + kEmitterTimeLead, s, layer);
  }
  arena_restore(mark);
}

void play_ship_part_bounds(const ShipRecord& ship, const uint8_t* model, const Mat34& matrix, Mat34* frame,
                           Vec4* extents) {
  mat34_identity(frame);
  *extents = Vec4{0, 0, 0, 0};
  const uint32_t n = ship.counts[kShipParts];
  bool framed = false;
  // Needs its own pass, since the choice between kinds 0 and 3 or all parts must be known before
  // the first part is summed. It goes by the listed kinds: if none of their nodes is found, the
  // other parts do not step in.
  for (uint32_t i = 0; i < n; ++i) framed = framed || ship.parts[i].kind == 0 || ship.parts[i].kind == 3;
  Vec4 centre{0, 0, 0, 0}, forward{0, 0, 0, 0}, up{0, 0, 0, 0}, squares{0, 0, 0, 0};
  uint32_t used = 0;
  for (uint32_t i = 0; i < n; ++i) {
    if (framed && ship.parts[i].kind != 0 && ship.parts[i].kind != 3) continue;
    Mat34 p;
    if (!play_ship_node_world(model, ship.parts[i].node, matrix, &p)) continue;
    centre = vec4_plus(centre, Vec4{p.r[0].w, p.r[1].w, p.r[2].w, 0});
    forward = vec4_plus(forward, effects_axis(p, 2));
    up = vec4_plus(up, effects_axis(p, 0));
    // Sums squared axis lengths without averaging, so the extents grow with the number of parts:
    // two parts with axes of length 1 give the square root of 2, about 1.41.
    for (int k = 0; k < 3; ++k) (&squares.x)[k] += vec4_dot3(effects_axis(p, k), effects_axis(p, k));
    ++used;
  }
  // No node was found: the identity frame and zero extents set at the top stand, and the division
  // below is avoided.
  if (!used) return;
  const float inv = 1.0f / float(used);
  const float len2 = vec4_dot3(forward, forward);
  // Parts facing opposite ways cancel out. Below a summed length of about 0.001 the direction
  // would be noise, so the ship's own third axis is used.
  Vec4 d = len2 < 0x1p-20f ? effects_axis(matrix, 2) : forward;
  const float dl = std::sqrt(vec4_dot3(d, d));
  // A matrix scaled to nothing has no direction, and dividing by its length would spread NaN into
  // the frame.
  if (dl > 0.0f) d = Vec4{d.x / dl, d.y / dl, d.z / dl, 0};
  mat34_from_direction_up(d, up, frame);
  frame->r[0].w = centre.x * inv;
  frame->r[1].w = centre.y * inv;
  frame->r[2].w = centre.z * inv;
  *extents = Vec4{std::sqrt(squares.x), std::sqrt(squares.y), std::sqrt(squares.z), 0};
}

void play_swirl_frames(float lead, Mat34 frames[kSwirlFrames]) {
  for (uint32_t k = 0; k < kSwirlFrames; ++k) {
    // Runs from a full `lead` ago at k = 0 up to now at k = 9.
    float a = -2.0f * kMathPi * lead + float(k) * 2.0f * kMathPi * lead / float(kSwirlFrames - 1);
    // Takes off whole turns. With a lead of 0.75 the first angle is -1.5 pi; the floor gives -1,
    // so one turn is added and it becomes 0.5 pi.
    a -= 2.0f * kMathPi * std::floor(a / (2.0f * kMathPi) + 0.5f);
    // Set outright, so rounding cannot leave the newest frame slightly turned.
    if (k == kSwirlFrames - 1) a = 0.0f;
    const float c = std::cos(a), sn = std::sin(a);
    frames[k] = Mat34{{{c, -sn, 0, 0}, {sn, c, 0, 0}, {0, 0, 1, 0}}};
  }
}

namespace {

// `frame` moved along its own axes by (x, y, z).
Mat34 swirl_moved(const Mat34& frame, float x_value, float y_value, float z_value) {
  Mat34 out;
  mat34_translate_along_axes(&out, frame, Vec4{x_value, y_value, z_value, 0});
  return out;
}

}  // namespace

void play_draw_rewind_swirl(const RewindSwirl& swirl, const Mat34& frame, uint32_t seed) {
  // Written as a negated test so that a NaN level draws nothing either.
  if (!(swirl.level > kSwirlShownAbove)) return;
  // Words 0 and 1 seed the arcs, 2 the core and 3 the glow.
  uint32_t words[4];
  rand_fill_seeded(words, seed, 4);
  // The frames live as long as the frame's draw records that read them.
  Mat34* frames = static_cast<Mat34*>(gfx_alloc_draw_record(sizeof(Mat34) * kSwirlFrames, alignof(Mat34)));
  // Without room for the trail the whole swirl is left out, core and glow included.
  if (!frames) return;
  // The trail reaches back by the arc preset's max_life. Both arcs share the frames, since these
  // hold only the turn relative to now.
  const float lead = kSwirlArc->max_life;
  play_swirl_frames(lead, frames);
  const Mat34 base = swirl_moved(frame, 0.0f, 0.7f, -0.5f);
  for (uint32_t j = 0; j < 2; ++j) {
    // One turn for each unit of the timer, the rate play_swirl_frames assumes. If only one of the
    // two changed, the trail would no longer follow the arc's path.
    const float a = swirl.angle + float(j) * kMathPi + 2.0f * kMathPi * swirl.timer;
    const float c = std::cos(a), sn = std::sin(a);
    const Mat34 turn = {{{c, -sn, 0, 0}, {sn, c, 0, 0}, {0, 0, 1, 0}}};
    Mat34 at;
    // The turn is multiplied on the right, so the arcs circle the third axis of the shifted base
    // and not that of the world.
    mat34_mul(base, turn, &at);
    if (EmitterInstance* e = fx_spawn_emitter_ex(at, Vec4{0, 0, 0, 0}, kSwirlArc, words[j], frames, kSwirlFrames,
                                                 lead / float(kSwirlFrames - 1), swirl.timer, swirl.timer)) {
      e->size_scale = swirl.level;
      fx_submit_emitter(e, kSwirlLayer);
    }
  }
  effects_spawn(swirl_moved(frame, 0.0f, 0.0f, -0.5f), kSwirlCore, words[2], swirl.timer, swirl.level, kSwirlLayer);
  // The glow runs backwards while the swirl lasts.
  effects_spawn(swirl_moved(frame, 0.0f, 0.0f, -2.0f), kSwirlGlow, words[3], kSwirlGlowEnd - swirl.timer,
                swirl.level, kSwirlGlowLayer);
}
