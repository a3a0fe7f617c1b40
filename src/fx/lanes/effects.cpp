#include "fx/lanes/effects.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "core/math/scalar.h"
#include "core/math/trig_lanes.h"
#include "core/math/rotation.h"
#include "core/math/vec4_simd.h"
#include "fx/particles/emitter_compile.h"
#include "fx/particles/emitter_instance.h"
#include "fx/particles/emitter_queue.h"
#include "fx/particles/system.h"
#include "fx/effects/power_tint.h"
#include "fx/particles/seeded_draws.h"
#include "render/draw/command_push.h"
#include "render/draw/command_store.h"
#include "render/draw/quads.h"
#include "render/draw/records.h"
#include "render/frame/params.h"
#include "render/lighting/point_light_pair.h"
#include "render/lighting/point_lights.h"

namespace {

constexpr float kLaneOff = 1.5258789e-05f;  // 2^-16
constexpr uint32_t kLaneMaxSteps = 256;

uint32_t le_next(uint32_t x_value) { return x_value * 1664525u + 1013904223u; }


void le_compile_burst(LaneBurst* burst) {
  for (TimedSlotEmitter& e : burst->emitters) fx_compile_emitter_desc(&e.desc);
  BurstSprite& s = burst->sprite;
  const TimedSlotEmitter* e = burst->emitters;
  burst->span = std::fmax(std::fmax(s.length, std::fmax(0.0f, e[0].desc.max_life + e[0].emit_time)),
                      e[1].desc.max_life + e[1].emit_time);
  const float inv = s.length > 0.0f ? 1.0f / s.length : 0.0f;
  s.size_rate = (s.size_end - s.size_start) * inv;
  s.hue_rate = (s.hue_end - s.hue_start) * inv;
  s.saturation_rate = (s.saturation_end - s.saturation_start) * inv;
  s.alpha_rate = (s.alpha_end - s.alpha_start) * inv;
  fx_compile_effect_light(burst->light, &burst->light_args);
}

// One of the set's draw commands: its layer (null: not pushed), bounds,
// words and 32-byte record (a beam or an effect sprite) in two halves.
struct LaneCommand {
  DrawLayer* layer = nullptr;
  __m128 sphere = _mm_setzero_ps();
  __m128 record[2] = {_mm_setzero_ps(), _mm_setzero_ps()};
  uint32_t state_word = 0, style_word = 0;
  // The region space of a command and its record.
  static constexpr uint32_t kBytes = sizeof(DrawCommand) + 32;
  uint32_t bytes() const { return layer ? kBytes : 0u; }
  GroupedDrawCommand grouped(RecordDrawFn draw) const {
    GroupedDrawCommand g{layer, {}, state_word, style_word, draw, 32, 127};
    _mm_storeu_ps(&g.sphere.x, sphere);
    return g;
  }
  // Stored at `at` and linked; the space after it.
  [[gnu::always_inline]] uint8_t* place(uint8_t* at, RecordDrawFn draw) const {
    if (!layer) return at;
    auto* c = reinterpret_cast<DrawCommand*>(at);
    Vec4 bounds;
    _mm_storeu_ps(&bounds.x, sphere);
    gfx_store_draw_command(c, 127, bounds, state_word, style_word, draw, at + sizeof(DrawCommand));
    _mm_store_ps(reinterpret_cast<float*>(at + sizeof(DrawCommand)), record[0]);
    _mm_store_ps(reinterpret_cast<float*>(at + sizeof(DrawCommand) + 16), record[1]);
    gfx_link_draw_command(layer, c);
    return at + kBytes;
  }
  void fill(const DrawCommand* pushed) const {
    if (!pushed) return;
    _mm_storeu_ps(static_cast<float*>(pushed->user_data), record[0]);
    _mm_storeu_ps(static_cast<float*>(pushed->user_data) + 4, record[1]);
  }
};
static_assert(sizeof(BeamCmd) == 32 && sizeof(FxQuadCmd) == 32 && sizeof(DrawCommand) % 16 == 0,
              "both records fill 32 bytes after their 16-aligned command");

// mat34_max_scale of the frame, from the columns it already has, in the
// same operations (the same result); fmax's rule (a NaN side gives way to
// the other) spelled out as comparisons, where fmax is a library call.
[[gnu::always_inline]] inline float le_max_scale(const EmitterFrame& frame) {
  using namespace simd;
  const __m128 a0 = frame.columns[0], a1 = frame.columns[1], a2 = frame.columns[2];
  const float g = first(dot3(a0, a1)), h = first(dot3(a0, a2));
  const float ag = math_abs(g), ah = math_abs(h);
  constexpr float kSquare = 0.0009765625f;
  const bool square = ag <= kSquare ? (ah <= kSquare || ah != ah) : (ag != ag && ah <= kSquare);
  if (square) {
    const __m128 l = _mm_max_ss(_mm_max_ss(dot3(a0, a0), dot3(a1, a1)), dot3(a2, a2));
    return std::sqrt(first(l));
  }
  const __m128 v = add(add(a0, mul(splat(math_sign(g)), a1)), mul(splat(math_sign(h)), a2));
  return std::sqrt(first(dot3(v, v)));
}

// fx_colour_from_hue_sincos for the sines, cosines, saturations and alphas
// in lanes: each lane's colour word in the same lane, worked out in the
// scalar routine's operations (the same words).
[[gnu::always_inline]] inline __m128i le_colours_from_hue_sincos(__m128 sincos, __m128 colours, __m128 saturation,
                                                                 __m128 alpha) {
  const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f);
  // A sine or cosine that is no number (x - x is not 0): the hue of angle 0.
  const __m128 finite = _mm_and_ps(_mm_cmpeq_ps(_mm_sub_ps(sincos, sincos), zero), _mm_cmpeq_ps(_mm_sub_ps(colours, colours), zero));
  sincos = _mm_and_ps(finite, sincos);
  colours = _mm_or_ps(_mm_and_ps(finite, colours), _mm_andnot_ps(finite, one));
  // fx_unit_or_zero: above 0 and finite, at most 1; else 0.
  const auto unit_or_zero = [&](__m128 value) {
    const __m128 keep = _mm_and_ps(_mm_cmpgt_ps(value, zero), _mm_cmpneq_ps(value, _mm_set1_ps(INFINITY)));
    return _mm_and_ps(keep, _mm_min_ps(value, one));
  };
  const __m128i a = _mm_cvtps_epi32(_mm_mul_ps(unit_or_zero(alpha), _mm_set1_ps(255.0f)));
  const __m128 f = _mm_sub_ps(_mm_set1_ps(0.33333334f), _mm_mul_ps(colours, _mm_set1_ps(0.33333334f)));
  const __m128 e = _mm_mul_ps(sincos, _mm_set1_ps(0.57735026f));
  const __m128 k = _mm_mul_ps(unit_or_zero(saturation), _mm_set1_ps(127.5f));
  const __m128 mid = _mm_set1_ps(128.0f);
  const __m128i r = _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(k, _mm_add_ps(f, e)), mid));
  const __m128i g = _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(k, _mm_sub_ps(f, e)), mid));
  const __m128i b = _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(k, _mm_add_ps(colours, f)), mid));
  // Each channel clamped to 0..255 by the saturating packs: the bytes B, G,
  // R and A of every lane in turn, then gathered lane by lane.
  const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(b, g), _mm_packs_epi32(r, a));
  const __m128i bg = _mm_unpacklo_epi8(bytes, _mm_srli_si128(bytes, 4));
  const __m128i ra = _mm_unpacklo_epi8(_mm_srli_si128(bytes, 8), _mm_srli_si128(bytes, 12));
  return _mm_unpacklo_epi16(bg, ra);
}

// The beam record's bounds: the sphere round both ends, widened. Inline:
// a Vec4 returned in two halves is stored and loaded back whole.
[[gnu::always_inline]] inline Vec4 le_beam_sphere(const Vec4& first, const Vec4& second, float width) {
  const float dx = second.x - first.x, dy = second.y - first.y, dz = second.z - first.z;
  return Vec4{(first.x + second.x) * 0.5f, (first.y + second.y) * 0.5f, (first.z + second.z) * 0.5f,
              std::sqrt(dx * dx + dy * dy + dz * dz) * 0.5f + width};
}

DrawLayer* le_layer(DrawLayer* layers, uint32_t index) { return layers ? &layers[index] : nullptr; }

}  // namespace

void fx_compile_lane_effect_set(LaneEffectSet* set) {
  le_compile_burst(&set->burst_a);
  set->burst_b.sprite.rotation_sin = std::sin(set->burst_b.sprite.rotation);
  set->burst_b.sprite.rotation_cos = std::cos(set->burst_b.sprite.rotation);
  le_compile_burst(&set->burst_b);
  float life = 0.0f;
  for (EmitterDesc& d : set->follow) {
    fx_compile_emitter_desc(&d);
    life = std::fmax(life, d.max_life);
  }
  set->follow_rate = set->follow_time > 0.0f ? 1.0f / set->follow_time : 0.0f;
  const LaneBurst& A = set->burst_a;
  const LaneBurst& B = set->burst_b;
  gfx_compile_effect_light_pair(reinterpret_cast<const float*>(&A.light_args), &A.light,
                                reinterpret_cast<const float*>(&B.light_args), &B.light, &set->lights);
  set->light_x = Vec4{A.light_offset[0], B.light_offset[0], 0.0f, 0.0f};
  set->light_y = Vec4{A.light_offset[1], B.light_offset[1], 0.0f, 0.0f};
  set->light_z = Vec4{A.light_offset[2], B.light_offset[2], 0.0f, 0.0f};
  set->total_span = std::fmax(std::fmax(life, set->burst_a.span), set->burst_b.span) + set->follow_time +
                  set->follow_extra_time + set->delay;
}

void fx_draw_paired_emitters(uint32_t value, DrawLayer* layers, const Vec4& note_offset, const Vec4& hit_time,
                             const LaneEffectSet* set, const Mat34& transform, float x_value, uint8_t light_flag,
                             const PlayView& view) {
  const float t = hit_time.x;
  if (!set || !std::isfinite(t) || !std::isfinite(note_offset.w)) return;
  const LaneBurst& A = set->burst_a;
  const LaneBurst& B = set->burst_b;
  const uint32_t s0 = le_next(value), s1 = le_next(s0), s2 = le_next(s1), s3 = le_next(s2);
  const uint32_t a0 = le_next(s3), a1 = le_next(a0), s4 = le_next(a1), b0 = le_next(s4), b1 = le_next(b0);
  const bool burst_a = t < A.span, burst_b = t < B.span;
  const bool sprite_a = burst_a && t <= A.sprite.length, sprite_b = burst_b && t <= B.sprite.length;
  // A's random turn (one radian of it, as the sprite was authored) and both
  // sprites' hues: their sines and cosines in one four-lane evaluation,
  // started first so that the work below overlaps it.
  __m128 sines = _mm_setzero_ps(), cosines = _mm_setzero_ps();
  if (sprite_a || sprite_b) {
    const __m128 angles = _mm_setr_ps(float(a0) * 2.3283064e-10f - kMathPi,
                                      math_wrap_angle(A.sprite.hue_start + t * A.sprite.hue_rate),
                                      math_wrap_angle(B.sprite.hue_start + t * B.sprite.hue_rate), 0.0f);
    math_sincos_lanes(angles, &sines, &cosines);
  }
  const float tp = fx_play_power_tint(view);
  const Vec4 P{transform.r[0].w, transform.r[1].w, transform.r[2].w, 0};
  const Vec4 Z{transform.r[0].z, transform.r[1].z, transform.r[2].z, 0};
  // A full light list refuses both lights: none worked out.
  const bool light_room = !gfx_point_light_list_full(&g_gfx_visibility);
  const float d = t - set->delay;
  // The emitters queue into the frame's own layer table: the particle
  // lists of the set's three layers, looked up once per set.
  const int particle_class = fx_particle_class_index();
  DrawLayer* const frame_layers = g_gfx_layers;
  const EmitterQueue queues[3] = {fx_emitter_queue_of(frame_layers, particle_class, kLaneEmitterLayer),
                                  fx_emitter_queue_of(frame_layers, particle_class, kLaneFollowLayerC),
                                  fx_emitter_queue_of(frame_layers, particle_class, kLaneStreakLayer)};
  LaneCommand streak, sprites[2];
  if (d >= 0.0f && d * set->follow_rate <= 1.0f) {
    const LaneStreak& k = set->streak;
    const float u = d * set->follow_rate;
    const float w = 2.0f * u - 1.0f;
    const float w4 = w * w * w * w;
    const Vec4 a{P.x + k.offset * Z.x, P.y + k.offset * Z.y, P.z + k.offset * Z.z, 0};
    const float far = k.length + k.offset;
    const Vec4 b{P.x + far * Z.x, P.y + far * Z.y, P.z + far * Z.z, 0};
    const float width = k.width * (1.0f - w4) * (1.0f + (k.power_width - 1.0f) * tp);
    const Vec4 bounds = le_beam_sphere(a, b, width);
    streak.layer = le_layer(layers, kLaneStreakLayer);
    streak.sphere = _mm_setr_ps(bounds.x, bounds.y, bounds.z, bounds.w);
    streak.state_word = k.state_word, streak.style_word = k.style_word;
    // BeamCmd: start, end, half width, colour.
    streak.record[0] = _mm_setr_ps(a.x, a.y, a.z, b.x);
    streak.record[1] = _mm_setr_ps(b.y, b.z, width, std::bit_cast<float>(k.colour));
  }
  // The frames the emitters take, rows and columns worked out once each:
  // M; follow 1's, widened by x (the usual x of 1 leaves M as it is); burst
  // B's, at the note.
  const bool follow = d > 0.0f, widened = follow && x_value != 1.0f;
  const EmitterFrame F = fx_emitter_frame(transform);
  // Every emitter's frame has M's axes (follow 1's widened): one scale.
  const float scale = le_max_scale(F);
  EmitterFrame wide_frame, note_frame;
  const EmitterFrame* FW = &F;
  const EmitterFrame* FB = &F;
  float wide_scale = scale;
  if (widened) {
    Mat34 wide = transform;
    for (Vec4& r : wide.r) r.x *= x_value, r.y *= x_value;
    wide_frame = fx_emitter_frame(wide);
    wide_scale = le_max_scale(wide_frame);
    FW = &wide_frame;
  }
  // Burst B's point: (0, 0, note distance) through M, each lane as
  // fx_transform_xyz works it out; the frame's translation.
  const __m128 Q = fx_frame_point(F, 0.0f, 0.0f, note_offset.w);
  if (burst_b) {
    __m128 r0 = F.columns[0], r1 = F.columns[1], r2 = F.columns[2], r3 = Q;
    _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
    note_frame = EmitterFrame{{r0, r1, r2}, {F.columns[0], F.columns[1], F.columns[2], Q}};
    FB = &note_frame;
  }
  float q[4];
  _mm_storeu_ps(q, Q);
  float sn[4], cs[4];
  _mm_storeu_ps(sn, sines);
  _mm_storeu_ps(cs, cosines);
  // Both sprites' colours side by side (lane 0 A's, lane 1 B's, whose
  // saturation is clamped first).
  uint32_t colours[2] = {};
  if (sprite_a || sprite_b) {
    const BurstSprite& pa = A.sprite;
    const BurstSprite& pb = B.sprite;
    // Clamped by comparisons (fmin and fmax are library calls): NaN 0.
    const float sv = pb.saturation_start + t * pb.saturation_rate;
    const float sat_b = sv > 0.0f ? (sv < 1.0f ? sv : 1.0f) : 0.0f;
    const __m128i words = le_colours_from_hue_sincos(
        _mm_shuffle_ps(sines, sines, _MM_SHUFFLE(3, 3, 2, 1)), _mm_shuffle_ps(cosines, cosines, _MM_SHUFFLE(3, 3, 2, 1)),
        _mm_setr_ps(pa.saturation_start + t * pa.saturation_rate, sat_b, 0.0f, 0.0f),
        _mm_setr_ps(pa.alpha_start + t * pa.alpha_rate, pb.alpha_start + t * pb.alpha_rate, 0.0f, 0.0f));
    colours[0] = uint32_t(_mm_cvtsi128_si32(words));
    colours[1] = uint32_t(_mm_cvtsi128_si32(_mm_srli_si128(words, 4)));
  }
  uint32_t lights = 0;  // bit 0 burst A's light offered, bit 1 B's
  if (burst_a) {
    const BurstSprite& sp = A.sprite;
    if (sprite_a) {
      const float size = (sp.size_start + t * sp.size_rate) * (1.0f + (sp.power_size - 1.0f) * tp);
      sprites[0].layer = le_layer(layers, kLaneSpriteLayer);
      sprites[0].sphere = _mm_setr_ps(P.x, P.y, P.z, size * 1.4142135f);
      sprites[0].state_word = sp.state_word, sprites[0].style_word = sp.style_word;
      // FxQuadCmd: position, turn, half size, colour, pull.
      sprites[0].record[0] = _mm_setr_ps(P.x, P.y, P.z, sn[0]);
      sprites[0].record[1] = _mm_setr_ps(cs[0], size, std::bit_cast<float>(colours[0]), sp.pull);
    }
    lights |= light_room ? 1u : 0u;
  }
  if (burst_b) {
    const BurstSprite& sp = B.sprite;
    if (sprite_b) {
      const float size = sp.size_start + t * sp.size_rate;
      sprites[1].layer = le_layer(layers, kLaneSpriteLayer);
      sprites[1].sphere = _mm_setr_ps(q[0], q[1], q[2], size * 1.4142135f);
      sprites[1].state_word = sp.state_word, sprites[1].style_word = sp.style_word;
      sprites[1].record[0] = _mm_setr_ps(q[0], q[1], q[2], sp.rotation_sin);
      sprites[1].record[1] = _mm_setr_ps(sp.rotation_cos, size, std::bit_cast<float>(colours[1]), sp.pull);
    }
    lights |= light_flag && light_room ? 2u : 0u;
  }
  // Which of the set's eight emitters spawn, and their times, read once:
  // the follow four, then each burst's two, whose particles can still live.
  const TimedSlotEmitter* ea = A.emitters;
  const TimedSlotEmitter* eb = B.emitters;
  const bool live[4] = {burst_a && t <= ea[0].desc.max_life + ea[0].emit_time,
                        burst_a && t <= ea[1].desc.max_life + ea[1].emit_time,
                        burst_b && t <= eb[0].desc.max_life + eb[0].emit_time,
                        burst_b && t <= eb[1].desc.max_life + eb[1].emit_time};
  const double burst_end[4] = {ea[0].emit_time, ea[1].emit_time, eb[0].emit_time, eb[1].emit_time};
  const double follow_switch = set->follow_time;
  const double follow_end = double(set->follow_time) + double(set->follow_extra_time);
  const EmitterDesc* follow_desc = set->follow;
  // The set's emitters in their order, each given to `spawn` with its index
  // among the eight as a constant.
  const auto each_spawn = [&](auto&& spawn) __attribute__((always_inline)) {
    using std::integral_constant;
    const double dt = double(d), tt = double(t);
    if (follow) {
      spawn(integral_constant<uint32_t, 0>{}, 0u, F, scale, &follow_desc[0], s0, dt,
            EmitterTimes{follow_switch, follow_switch, 1.0f});
      spawn(integral_constant<uint32_t, 1>{}, 0u, *FW, wide_scale, &follow_desc[1], s1, dt,
            EmitterTimes{0.0, follow_end, 1.0f});
      spawn(integral_constant<uint32_t, 2>{}, 1u, F, scale, &follow_desc[2], s2, dt, EmitterTimes{0.0, follow_end, 1.0f});
      spawn(integral_constant<uint32_t, 3>{}, 2u, F, scale, &follow_desc[3], s3, dt, EmitterTimes{0.0, follow_end, x_value});
    }
    if (live[0]) spawn(integral_constant<uint32_t, 4>{}, 0u, F, scale, &ea[0].desc, a1, tt, EmitterTimes{0.0, burst_end[0], 1.0f});
    if (live[1]) spawn(integral_constant<uint32_t, 5>{}, 0u, F, scale, &ea[1].desc, s4, tt, EmitterTimes{0.0, burst_end[1], 1.0f});
    if (live[2]) spawn(integral_constant<uint32_t, 6>{}, 0u, *FB, scale, &eb[0].desc, b0, tt, EmitterTimes{0.0, burst_end[2], 1.0f});
    if (live[3]) spawn(integral_constant<uint32_t, 7>{}, 0u, *FB, scale, &eb[1].desc, b1, tt, EmitterTimes{0.0, burst_end[3], 1.0f});
  };
  // How each emitter is queued and the space it takes, decided before any
  // is taken; then the commands and instances in one piece of the region,
  // in the order they were taken one group at a time.
  uint8_t plans[8] = {};
  uint32_t sizes[8] = {};
  uint32_t spawn_bytes = 0;
  // The bursts' time is finite (checked above); the follow emitters' is
  // checked once for the four.
  const bool follow_finite = std::isfinite(double(d));
  each_spawn([&](auto item, uint32_t qi, const EmitterFrame&, float, const EmitterDesc* emitter, uint32_t, double time,
                 const EmitterTimes& times) __attribute__((always_inline)) {
    if (item < 4 && !follow_finite) return;
    plans[item] = fx_plan_queue_finite(emitter, time, times.switch_time, times.end_time, queues[qi].lists);
    sizes[item] = plans[item] & kQueueKeep ? (fx_instance_bytes(emitter) + 15u) & ~15u : 0u;
    spawn_bytes += sizes[item];
  });
  const uint32_t total = streak.bytes() + sprites[0].bytes() + sprites[1].bytes() + spawn_bytes;
  auto* block = total ? static_cast<uint8_t*>(gfx_alloc_draw_record(total, 16)) : nullptr;
  if (block) {
    uint8_t* at = streak.place(block, gfx_draw_cmd_beam);
    at = sprites[0].place(at, gfx_draw_cmd_fx_record);
    at = sprites[1].place(at, gfx_draw_cmd_fx_record);
    each_spawn([&](auto item, uint32_t qi, const EmitterFrame& frame, float sc, const EmitterDesc* emitter, uint32_t seed,
                   double time, const EmitterTimes& times) __attribute__((always_inline)) {
      if (!(plans[item] & kQueueKeep)) return;
      auto* in = reinterpret_cast<EmitterInstance*>(at);
      fx_store_spawned(in, frame, sc, emitter, seed, time, times);
      // The path fields and optional blocks start zeroed, as a spawn leaves them.
      constexpr uint32_t kBase = kEmitterInstanceBaseSize[0];
      if (sizes[item] > kBase) std::memset(at + kBase, 0, sizes[item] - kBase);
      at += sizes[item];
      const EmitterQueue& queue = queues[qi];
      if (plans[item] == (kQueueKeep | kQueueWhole)) fx_link_record(&queue.lists[queue.class_index], &in->header);
      else fx_queue_planned(in, plans[item], queue.lists, queue.class_index);
    });
  } else if (total) {
    // Not room for all at once: the commands as a group, then the emitters
    // as a group, each taking what the region has left.
    const GroupedDrawCommand group[3] = {streak.grouped(gfx_draw_cmd_beam), sprites[0].grouped(gfx_draw_cmd_fx_record),
                                         sprites[1].grouped(gfx_draw_cmd_fx_record)};
    DrawCommand* pushed[3];
    gfx_push_draw_commands_with_records(group, 3, pushed);
    streak.fill(pushed[0]);
    sprites[0].fill(pushed[1]);
    sprites[1].fill(pushed[2]);
    const EmitterQueue group_queues[3] = {queues[0], queues[1], queues[2]};
    Mat34 frames[8];
    EmitterSpawn spawns[8];
    uint32_t count = 0;
    each_spawn([&](auto, uint32_t qi, const EmitterFrame& frame, float sc, const EmitterDesc* emitter, uint32_t seed,
                   double time, const EmitterTimes& times) {
      for (int r = 0; r < 3; ++r) _mm_storeu_ps(&frames[count].r[r].x, frame.rows[r]);
      spawns[count] = EmitterSpawn{&group_queues[qi], &frames[count], sc, emitter, seed, time, times};
      ++count;
    });
    fx_spawn_queued_emitters(spawns, count);
  }
  if (lights) {
    // Both lights' points in the frame side by side, each lane as
    // fx_transform_xyz works out one; B's raised by the note's offset.
    const __m128 ox = _mm_load_ps(&set->light_x.x), oy = _mm_load_ps(&set->light_y.x);
    const __m128 oz = _mm_setr_ps(set->light_z.x, set->light_z.y + note_offset.w, 0.0f, 0.0f);
    __m128 xyz[3];
    for (int r = 0; r < 3; ++r) {
      const Vec4& m = transform.r[r];
      const __m128 v = _mm_add_ps(_mm_mul_ps(ox, _mm_set1_ps(m.x)), _mm_mul_ps(oy, _mm_set1_ps(m.y)));
      xyz[r] = _mm_add_ps(_mm_add_ps(v, _mm_mul_ps(oz, _mm_set1_ps(m.z))), _mm_set1_ps(m.w));
    }
    gfx_offer_effect_light_pair(set->lights, lights, xyz[0], xyz[1], xyz[2], t, &g_gfx_visibility);
  }
}

LaneItemSteps fx_lane_item_steps(float beta) {
  if (!std::isfinite(beta) || !(beta > kLaneOff)) return {0, 0.0f};
  const float q = std::ceil(80.0f / beta);
  const uint32_t k = q >= float(kLaneMaxSteps) ? kLaneMaxSteps : uint32_t(q);
  return {k, float(k) * beta};
}

float fx_spawn_lane_item_emitters(uint32_t seed, const Mat34& transform, DrawLayer*, const LaneItemEmitterPair* pair, float alpha,
                                  float beta, float coefficient) {
  const LaneItemSteps steps = fx_lane_item_steps(beta);
  if (!pair || !steps.k || !std::isfinite(alpha) || !std::isfinite(coefficient)) return 1.0f;
  const float l = steps.length, h = pair->step * l;
  seed = le_next(seed);
  const float g = pair->step * alpha;
  float fade = 1.0f;
  if (g > 0.0f) {
    fade = pair->fade_length > 0.0f ? std::fmin(std::fmax((h - g) / pair->fade_length, 0.0f), 1.0f)
                                    : (h > g ? 1.0f : 0.0f);
    auto* path = static_cast<Vec4*>(gfx_alloc_draw_record(2 * sizeof(Vec4), 16));
    if (path) {
      path[0] = Vec4{0, 0, 0, 0};
      path[1] = Vec4{0, 0, l, 0};
      EmitterInstance* in = fx_spawn_emitter_ex(transform, Vec4{0, 0, l * 0.5f, l * 0.5f}, &pair->first, seed, path, 2, h, g, h);
      if (in) {
        in->switch_time = h;
        in->end_time = h;
        in->size_scale = coefficient * fade;
        fx_submit_emitter(in, kLaneEmitterLayer);
      }
    }
  }
  const float more = std::ceil(alpha / beta + pair->step_life_ratio / beta) + 1.0f;
  const uint32_t count = !(more > 0.0f) ? 0 : more >= float(steps.k) ? steps.k : uint32_t(more);
  const float first = std::floor(alpha / beta);
  const uint32_t i0 = first > 1.0f ? (first >= float(kLaneMaxSteps) ? kLaneMaxSteps : uint32_t(first)) : 1;
  const Vec4 Z{transform.r[0].z, transform.r[1].z, transform.r[2].z, 0};
  Mat34 R;
  const float zl = std::sqrt(Z.x * Z.x + Z.y * Z.y + Z.z * Z.z);
  mat34_from_direction(zl > 0.0f ? Vec4{Z.x / zl, Z.y / zl, Z.z / zl, 0} : Vec4{0, 0, 1, 0}, &R);
  Vec4* path = nullptr;
  for (uint32_t i = 0; i < count; ++i) {
    seed = le_next(seed);
    if (i < i0 || !(alpha - float(i) * beta < 0.0f)) continue;
    if (!path) {
      path = static_cast<Vec4*>(gfx_alloc_draw_record(2 * sizeof(Vec4), 16));
      if (!path) break;
      path[0] = Vec4{0, 0, 0, 0};
      path[1] = Vec4{0, 0, -beta, 0};
    }
    Mat34 at = R;
    const float s = float(i) * beta;
    at.r[0].w = transform.r[0].w + s * Z.x, at.r[1].w = transform.r[1].w + s * Z.y, at.r[2].w = transform.r[2].w + s * Z.z;
    EmitterInstance* in = fx_spawn_emitter_ex(at, Vec4{0, 0, beta * 0.5f, beta * 0.5f}, &pair->second, seed, path, 2, 1.0f,
                                              (s - alpha) * pair->step, 1.0);
    if (!in) continue;
    in->switch_time = 0.0;
    in->end_time = pair->second_emit_time;
    in->size_scale = coefficient;
    fx_submit_emitter(in, kLaneEmitterLayer);
  }
  return fade;
}

FunctionCommandRecord* fx_push_beam_quad(uint32_t colour, const Vec4& start, const Vec4& end, float width,
                                         DrawLayer* layer, uint32_t state_word, uint32_t style_word) {
  if (!layer) return nullptr;
  FunctionCommandRecord* c =
      gfx_push_draw_command_with_record(layer, 127, le_beam_sphere(start, end, width), state_word, style_word, gfx_draw_cmd_beam, sizeof(BeamCmd));
  if (c) *static_cast<BeamCmd*>(c->user_data) = BeamCmd{{start.x, start.y, start.z}, {end.x, end.y, end.z}, width, colour};
  return c;
}
