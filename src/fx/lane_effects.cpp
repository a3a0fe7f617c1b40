/*
 * Compiles a lane's hit effect set, draws it at a given time after the hit, and spawns the
 * emitters of lane items. Compiling derives rates, spans and light data from the authored values,
 * and the draw reads these, so a set has to be compiled before it is drawn. The draw gathers a
 * streak, two burst sprites, two lights and up to eight emitters, then hands them on in that
 * order. Each seed comes from one number by a fixed chain, so the same number gives the same seeds
 * in each frame. Full light lists and emitter layers are reached through the renderer's globals.
 */
#include "fx/lane_effects.h"

#include <cmath>

#include "core/math_scalar.h"
#include "core/math_trig_lanes.h"
#include "core/rotation.h"
#include "fx/emitter_compile.h"
#include "fx/emitter_instance.h"
#include "fx/power_tint.h"
#include "fx/seeded_draws.h"
#include "render/draw/command_push.h"
#include "render/draw/quads.h"
#include "render/draw/records.h"
#include "render/frame/params.h"
#include "render/lighting/point_lights.h"

namespace {

// Step lengths at or below this give zero steps, which keeps the later divisions by the step
// length away from zero.
constexpr float kLaneOff = 1.5258789e-05f;  // 2^-16
// The cap takes effect for step lengths under 80 / 256 = 0.3125; the steps then cover less than
// 80.
constexpr uint32_t kLaneMaxSteps = 256;

// Unsigned arithmetic wraps modulo 2^32, so the chain is well defined for any x and repeats
// exactly for the same start.
uint32_t le_next(uint32_t x) { return x * 1664525u + 1013904223u; }


Vec4 le_point(const Mat34& m, float x, float y, float z) { return fx_transform_xyz(m, x, y, z); }

// Derives the burst's span, its sprite's rates and its light arguments. The emitters are compiled
// first because the span reads their max_life.
void le_compile_burst(LaneBurst* b) {
  for (TimedSlotEmitter& e : b->emitters) fx_compile_emitter_desc(&e.desc);
  BurstSprite& s = b->sprite;
  const TimedSlotEmitter* e = b->emitters;
  // The span is the latest end among the sprite and both emitters: length 0.125 and an emitter
  // living 0.5 with emit time 0.0625 give 0.5625. The inner 0 keeps it from going negative, and
  // fmax passes over a NaN side.
  b->span = std::fmax(std::fmax(s.length, std::fmax(0.0f, e[0].desc.max_life + e[0].emit_time)),
                      e[1].desc.max_life + e[1].emit_time);
  // A sprite without length gets zero rates and so keeps its start values, instead of dividing by
  // zero. Sizes 2 to 8 over 0.125 give a rate of 48.
  const float inv = s.length > 0.0f ? 1.0f / s.length : 0.0f;
  s.size_rate = (s.size_end - s.size_start) * inv;
  s.hue_rate = (s.hue_end - s.hue_start) * inv;
  s.saturation_rate = (s.saturation_end - s.saturation_start) * inv;
  s.alpha_rate = (s.alpha_end - s.alpha_start) * inv;
  fx_compile_effect_light(b->light, &b->light_args);
}

// A set's emitters, gathered while the set is drawn and spawned at once.
struct LaneSpawns {
  // Eight is the most a set queues: four follow emitters and two for each burst. The add method
  // relies on this and does not check it.
  EmitterSpawn list[8];
  uint32_t count = 0;
  // Keeps the addresses of q, m and d, not copies, so all three must outlive the spawn call at the
  // end of the draw.
  void add(const EmitterQueue& q, const Mat34& m, float scale, const EmitterDesc* d, uint32_t seed, float time,
           const EmitterTimes& times) {
    list[count++] = EmitterSpawn{&q, &m, scale, d, seed, time, times};
  }
};

[[gnu::always_inline]] inline void le_burst_emitters(const LaneBurst& b, const EmitterQueue& q, const Mat34& m, float scale, float t,
                       uint32_t seed0, uint32_t seed1, LaneSpawns* out) {
  const uint32_t seeds[2] = {seed0, seed1};
  for (int i = 0; i < 2; ++i) {
    const TimedSlotEmitter& e = b.emitters[i];
    // Each emitter is tested against its own end, since the burst's span may belong to the other
    // emitter or to the sprite.
    if (t <= e.desc.max_life + e.emit_time)
      out->add(q, m, scale, &e.desc, seeds[i], t, EmitterTimes{0.0, e.emit_time, 1.0f});
  }
}

// The set's draw commands, gathered while the set is drawn and pushed at
// once.
struct LaneDraws {
  GroupedDrawCommand commands[3];
  uint32_t command_count = 0;
  // A command whose record the caller fills once the commands are pushed.
  uint32_t add_command(DrawLayer* layer, const Vec4& sphere, uint32_t state_word, uint32_t style_word,
                       RecordDrawFn draw, uint32_t record_bytes) {
    // A null layer still takes a slot, so the returned index matches the entry in the pushed
    // array.
    commands[command_count] = GroupedDrawCommand{layer, sphere, state_word, style_word, draw, record_bytes, 127};
    return command_count++;
  }
};

// The beam record's bounds: the sphere round both ends, widened. Inline:
// a Vec4 returned in two halves is stored and loaded back whole.
[[gnu::always_inline]] inline Vec4 le_beam_sphere(const Vec4& A, const Vec4& B, float width) {
  // Ends at z 0 and 65 with width 0.6 give a centre at z 32.5 and a radius of 32.5 + 0.6 = 33.1.
  const float dx = B.x - A.x, dy = B.y - A.y, dz = B.z - A.z;
  return Vec4{(A.x + B.x) * 0.5f, (A.y + B.y) * 0.5f, (A.z + B.z) * 0.5f,
              std::sqrt(dx * dx + dy * dy + dz * dz) * 0.5f + width};
}

DrawLayer* le_layer(DrawLayer* layers, uint32_t index) { return layers ? &layers[index] : nullptr; }

}  // namespace

// Has to run again after an authored value changes, because the draw reads the derived fields.
// Both bursts are compiled before the light pair, which reads their light_args.
void fx_compile_lane_effect_set(LaneEffectSet* s) {
  le_compile_burst(&s->burst_a);
  // Burst B's turn is fixed, so its sine and cosine are worked out once here; burst A's depends on
  // the seed and is worked out in the draw.
  s->burst_b.sprite.rotation_sin = std::sin(s->burst_b.sprite.rotation);
  s->burst_b.sprite.rotation_cos = std::cos(s->burst_b.sprite.rotation);
  le_compile_burst(&s->burst_b);
  float life = 0.0f;
  for (EmitterDesc& d : s->follow) {
    fx_compile_emitter_desc(&d);
    life = std::fmax(life, d.max_life);
  }
  s->follow_rate = s->follow_time > 0.0f ? 1.0f / s->follow_time : 0.0f;
  const LaneBurst& A = s->burst_a;
  const LaneBurst& B = s->burst_b;
  gfx_compile_effect_light_pair(reinterpret_cast<const float*>(&A.light_args), &A.light,
                                reinterpret_cast<const float*>(&B.light_args), &B.light, &s->lights);
  // Lane 0 holds burst A's offset and lane 1 burst B's, the layout in which the draw transforms
  // both points together.
  s->light_x = Vec4{A.light_offset[0], B.light_offset[0], 0.0f, 0.0f};
  s->light_y = Vec4{A.light_offset[1], B.light_offset[1], 0.0f, 0.0f};
  s->light_z = Vec4{A.light_offset[2], B.light_offset[2], 0.0f, 0.0f};
  // An upper bound on the whole effect: the longest life or span plus each of the waiting times. A
  // longest life of 1 with times 0.1, 7 and 0.0625 gives 8.1625.
  s->total_span = std::fmax(std::fmax(life, s->burst_a.span), s->burst_b.span) + s->follow_time +
                  s->follow_extra_time + s->delay;
}

// Works in two phases: it first decides what is visible at t and collects it, then pushes
// commands, fills their records, offers lights and spawns emitters. The layers argument serves the
// streak and sprites; emitters go to the frame's own table. note_offset.w is burst B's distance
// along M's z axis.
void fx_draw_paired_emitters(uint32_t n, DrawLayer* layers, const Vec4& note_offset, const Vec4& hit_time,
                             const LaneEffectSet* S, const Mat34& M, float x, uint8_t light_flag) {
  const float t = hit_time.x;
  if (!S || !std::isfinite(t) || !std::isfinite(note_offset.w)) return;
  const float tp = fx_play_power_tint();
  // The seeds are drawn whether or not their emitters spawn, so one emitter ending does not change
  // the seed of another.
  const uint32_t s0 = le_next(n), s1 = le_next(s0), s2 = le_next(s1), s3 = le_next(s2);
  const Vec4 P{M.r[0].w, M.r[1].w, M.r[2].w, 0};
  const Vec4 Z{M.r[0].z, M.r[1].z, M.r[2].z, 0};
  // Every emitter's frame has M's axes (follow 1's widened): one scale.
  const float scale = mat34_max_scale(M);
  // A full light list refuses both lights: none worked out.
  const bool light_room = !gfx_point_light_list_full(&g_gfx_visibility);
  // The streak and follow emitters run on d, which starts at the delay, while the bursts run on t.
  // With a delay of 0.0625, t = 0.1 gives d = 0.0375.
  const float d = t - S->delay;
  // The emitters queue into the frame's own layer table.
  static constexpr uint32_t kQueueLayers[3] = {kLaneEmitterLayer, kLaneFollowLayerC, kLaneStreakLayer};
  // The frame's particle lists of the set's layers, looked up once per set
  // and used where they were written (a copy would load them back whole).
  EmitterQueue queues[3];
  fx_emitter_queues(g_gfx_layers, kQueueLayers, 3, queues);
  LaneSpawns spawns;
  LaneDraws draws;
  constexpr uint32_t kNone = ~0u;
  uint32_t streak = kNone, sprite_at[2] = {kNone, kNone};
  BeamCmd beam{};
  FxQuadCmd quads[2]{};
  // Declared out here because the spawn list keeps pointers to them after the blocks that fill
  // them have ended.
  Mat34 wide, MB;  // follow 1's widened frame, burst B's at the note
  if (d >= 0.0f) {
    const float u = d * S->follow_rate;
    if (u <= 1.0f) {
      const LaneStreak& k = S->streak;
      // w runs from -1 to 1, so 1 - w^4 is 0 at both ends and 1 in the middle. At u = 0.25, w4 is
      // 0.0625 and the width factor 0.9375.
      const float w = 2.0f * u - 1.0f;
      const float w4 = w * w * w * w;
      const Vec4 a{P.x + k.offset * Z.x, P.y + k.offset * Z.y, P.z + k.offset * Z.z, 0};
      const float far = k.length + k.offset;
      const Vec4 b{P.x + far * Z.x, P.y + far * Z.y, P.z + far * Z.z, 0};
      // The last factor blends from 1 at no tint to power_width at full tint: 0.6 at a tint of 0.5
      // gives 0.8.
      const float width = k.width * (1.0f - w4) * (1.0f + (k.power_width - 1.0f) * tp);
      streak = draws.add_command(le_layer(layers, kLaneStreakLayer), le_beam_sphere(a, b, width), k.state_word,
                                 k.style_word, gfx_draw_cmd_beam, sizeof(BeamCmd));
      beam = BeamCmd{{a.x, a.y, a.z}, {b.x, b.y, b.z}, width, k.colour};
    }
    if (d > 0.0f) {
      const double end = double(S->follow_time) + double(S->follow_extra_time);
      spawns.add(queues[0], M, scale, &S->follow[0], s0, d, EmitterTimes{S->follow_time, S->follow_time, 1.0f});
      // Widened by x; the usual x of 1 leaves M as it is.
      const bool widened = x != 1.0f;
      if (widened) {
        wide = M;
        // Scaling x and y in each row scales the frame's first two axes; its z axis and
        // translation stay as they are.
        for (Vec4& r : wide.r) r.x *= x, r.y *= x;
      }
      // Both operands are lvalues, so the stored pointer refers to wide or M itself and not to a
      // temporary.
      spawns.add(queues[0], widened ? wide : M, widened ? mat34_max_scale(wide) : scale, &S->follow[1], s1, d,
                 EmitterTimes{0.0, end, 1.0f});
      spawns.add(queues[1], M, scale, &S->follow[2], s2, d, EmitterTimes{0.0, end, 1.0f});
      spawns.add(queues[2], M, scale, &S->follow[3], s3, d, EmitterTimes{0.0, end, x});
    }
  }
  const uint32_t a0 = le_next(s3), a1 = le_next(a0), s4 = le_next(a1);
  const LaneBurst& A = S->burst_a;
  const LaneBurst& B = S->burst_b;
  const bool sprite_a = t < A.span && t <= A.sprite.length, sprite_b = t < B.span && t <= B.sprite.length;
  // A's random turn (one radian of it, as the sprite was authored) and both
  // sprites' hues: their sines and cosines in one four-lane evaluation.
  Vec4 sines{}, cosines{};
  uint32_t lights = 0;  // bit 0 burst A's light offered, bit 1 B's
  // The factor is 2^-32, so a0 becomes 0 to 1 before pi is taken off: a0 = 2^31 gives 0.5 -
  // 3.1415927 = -2.6415927.
  if (sprite_a || sprite_b) {
    // Inline, the angles and results in registers: no call, no store of
    // separate lanes loaded back as one.
    const __m128 angles = _mm_setr_ps(float(a0) * 2.3283064e-10f - 3.1415927f,
                                      math_wrap_angle(A.sprite.hue_start + t * A.sprite.hue_rate),
                                      math_wrap_angle(B.sprite.hue_start + t * B.sprite.hue_rate), 0.0f);
    __m128 s, c;
    math_sincos_lanes(angles, &s, &c);
    _mm_storeu_ps(&sines.x, s);
    _mm_storeu_ps(&cosines.x, c);
  }
  if (t < A.span) {
    const BurstSprite& sp = A.sprite;
    if (sprite_a) {
      const float size = (sp.size_start + t * sp.size_rate) * (1.0f + (sp.power_size - 1.0f) * tp);
      const float saturation = sp.saturation_start + t * sp.saturation_rate;
      const uint32_t colour =
          fx_colour_from_hue_sincos(sines.y, cosines.y, saturation, sp.alpha_start + t * sp.alpha_rate);
      // The radius is the distance from a square's centre to its corner, so the bounds hold at any
      // turn: size 8 gives about 11.31.
      sprite_at[0] = draws.add_command(le_layer(layers, kLaneSpriteLayer), Vec4{P.x, P.y, P.z, size * 1.4142135f},
                                       sp.state_word, sp.style_word, gfx_draw_cmd_fx_record, sizeof(FxQuadCmd));
      quads[0] = FxQuadCmd{P.x, P.y, P.z, sines.x, cosines.x, size, colour, sp.pull};
    }
    le_burst_emitters(A, queues[0], M, scale, t, a1, s4, &spawns);
    lights |= light_room ? 1u : 0u;
  }
  if (t < B.span) {
    const float e = note_offset.w;
    const Vec4 Q = le_point(M, 0, 0, e);
    // Only the translation differs from M, so M's scale still holds for burst B's emitters.
    MB = M;
    MB.r[0].w = Q.x, MB.r[1].w = Q.y, MB.r[2].w = Q.z;
    const BurstSprite& sp = B.sprite;
    if (sprite_b) {
      const float size = sp.size_start + t * sp.size_rate;
      // Clamped by comparisons (fmin and fmax are library calls): NaN 0.
      const float sv = sp.saturation_start + t * sp.saturation_rate;
      const float sat = sv > 0.0f ? (sv < 1.0f ? sv : 1.0f) : 0.0f;
      const uint32_t colour = fx_colour_from_hue_sincos(sines.z, cosines.z, sat, sp.alpha_start + t * sp.alpha_rate);
      sprite_at[1] = draws.add_command(le_layer(layers, kLaneSpriteLayer), Vec4{Q.x, Q.y, Q.z, size * 1.4142135f},
                                       sp.state_word, sp.style_word, gfx_draw_cmd_fx_record, sizeof(FxQuadCmd));
      quads[1] = FxQuadCmd{Q.x, Q.y, Q.z, sp.rotation_sin, sp.rotation_cos, size, colour, sp.pull};
    }
    const uint32_t b0 = le_next(s4);
    le_burst_emitters(B, queues[0], MB, scale, t, b0, le_next(b0), &spawns);
    lights |= light_flag && light_room ? 2u : 0u;
  }
  // The streak's and sprites' commands in the order they were drawn one at
  // a time, then the lights, then the emitters.
  DrawCommand* pushed[3];
  gfx_push_draw_commands_with_records(draws.commands, draws.command_count, pushed);
  // The index is tested before pushed is read, because entries past command_count are not set. A
  // null entry means there is no record to fill.
  if (streak != kNone && pushed[streak]) *static_cast<BeamCmd*>(pushed[streak]->user_data) = beam;
  for (int i = 0; i < 2; ++i)
    if (sprite_at[i] != kNone && pushed[sprite_at[i]]) *static_cast<FxQuadCmd*>(pushed[sprite_at[i]]->user_data) = quads[i];
  if (lights) {
    // Both lights' points in the frame side by side, each lane as
    // fx_transform_xyz works out one; B's raised by the note's offset.
    const __m128 ox = _mm_load_ps(&S->light_x.x), oy = _mm_load_ps(&S->light_y.x);
    // The note's distance is added before the transform: an offset of -4 and a distance of 10 put
    // burst B's light at z 6 in M's frame.
    const __m128 oz = _mm_setr_ps(S->light_z.x, S->light_z.y + note_offset.w, 0.0f, 0.0f);
    Vec4 xyz[3];
    for (int r = 0; r < 3; ++r) {
      const Vec4& m = M.r[r];
      const __m128 v = _mm_add_ps(_mm_mul_ps(ox, _mm_set1_ps(m.x)), _mm_mul_ps(oy, _mm_set1_ps(m.y)));
      _mm_store_ps(&xyz[r].x, _mm_add_ps(_mm_add_ps(v, _mm_mul_ps(oz, _mm_set1_ps(m.z))), _mm_set1_ps(m.w)));
    }
    gfx_lights_from_effect_pair(S->lights, lights, xyz[0], xyz[1], xyz[2], t, &g_gfx_visibility);
  }
  fx_spawn_queued_emitters(spawns.list, spawns.count);
}

// Covers at least 80 in whole steps unless the cap applies. A step of 3 gives 27 steps and length
// 81; 0.25 would need 320, so it gives 256 and length 64. The result is zero steps for a step
// length that is not finite or too small.
LaneItemSteps fx_lane_item_steps(float b) {
  if (!std::isfinite(b) || !(b > kLaneOff)) return {0, 0.0f};
  const float q = std::ceil(80.0f / b);
  const uint32_t k = q >= float(kLaneMaxSteps) ? kLaneMaxSteps : uint32_t(q);
  return {k, float(k) * b};
}

// Here a is a distance along M's z axis, b the distance between steps and c a size factor;
// pair->step turns distance into emitter time. One long emitter covers the full length, then short
// ones follow at the steps beyond a. Returns the long emitter's fade, or 1 when the input is
// rejected.
float fx_spawn_lane_item_emitters(uint32_t n, const Mat34& M, DrawLayer*, const LaneItemEmitterPair* pair, float a,
                                  float b, float c) {
  const LaneItemSteps steps = fx_lane_item_steps(b);
  if (!pair || !steps.k || !std::isfinite(a) || !std::isfinite(c)) return 1.0f;
  const float l = steps.length, h = pair->step * l;
  n = le_next(n);
  const float g = pair->step * a;
  float fade = 1.0f;
  if (g > 0.0f) {
    // Fades out over the last fade_length before h. With h = 40.5, g = 36.5 and fade_length 8 the
    // result is 0.5.
    fade = pair->fade_length > 0.0f ? std::fmin(std::fmax((h - g) / pair->fade_length, 0.0f), 1.0f)
                                    : (h > g ? 1.0f : 0.0f);
    auto* path = static_cast<Vec4*>(gfx_alloc_draw_record(2 * sizeof(Vec4), 16));
    if (path) {
      path[0] = Vec4{0, 0, 0, 0};
      path[1] = Vec4{0, 0, l, 0};
      EmitterInstance* in = fx_spawn_emitter_ex(M, Vec4{0, 0, l * 0.5f, l * 0.5f}, &pair->first, n, path, 2, h, g, h);
      if (in) {
        in->switch_time = h;
        in->end_time = h;
        in->size_scale = c * fade;
        fx_submit_emitter(in, kLaneEmitterLayer);
      }
    }
  }
  // step_life_ratio is the distance at which a step's emitter time reaches its max_life, so later
  // steps need no emitter. With a = 10, b = 3 and a ratio of 4 this is ceil(4.67) + 1 = 6.
  const float more = std::ceil(a / b + pair->step_life_ratio / b) + 1.0f;
  // The negated test also sends NaN to 0, and the cap is compared as a float before the cast.
  const uint32_t count = !(more > 0.0f) ? 0 : more >= float(steps.k) ? steps.k : uint32_t(more);
  const float first = std::floor(a / b);
  const uint32_t i0 = first > 1.0f ? (first >= float(kLaneMaxSteps) ? kLaneMaxSteps : uint32_t(first)) : 1;
  const Vec4 Z{M.r[0].z, M.r[1].z, M.r[2].z, 0};
  Mat34 R;
  const float zl = std::sqrt(Z.x * Z.x + Z.y * Z.y + Z.z * Z.z);
  // Only the direction is normalised. The step positions below use Z at its full length, so they
  // keep M's scale.
  mat34_from_direction(zl > 0.0f ? Vec4{Z.x / zl, Z.y / zl, Z.z / zl, 0} : Vec4{0, 0, 1, 0}, &R);
  Vec4* path = nullptr;
  for (uint32_t i = 0; i < count; ++i) {
    // Advanced for skipped steps too, so step i keeps its seed while a moves.
    n = le_next(n);
    if (i < i0 || !(a - float(i) * b < 0.0f)) continue;
    // Allocated at the first step that needs it and shared by the rest; it runs from a step back
    // to the one before.
    if (!path) {
      path = static_cast<Vec4*>(gfx_alloc_draw_record(2 * sizeof(Vec4), 16));
      if (!path) break;
      path[0] = Vec4{0, 0, 0, 0};
      path[1] = Vec4{0, 0, -b, 0};
    }
    Mat34 at = R;
    const float s = float(i) * b;
    at.r[0].w = M.r[0].w + s * Z.x, at.r[1].w = M.r[1].w + s * Z.y, at.r[2].w = M.r[2].w + s * Z.z;
    EmitterInstance* in = fx_spawn_emitter_ex(at, Vec4{0, 0, b * 0.5f, b * 0.5f}, &pair->second, n, path, 2, 1.0f,
                                              (s - a) * pair->step, 1.0);
    if (!in) continue;
    in->switch_time = 0.0;
    in->end_time = pair->second_emit_time;
    in->size_scale = c;
    fx_submit_emitter(in, kLaneEmitterLayer);
  }
  return fade;
}

// Returns null without a layer or when the push yields no command; otherwise the record is already
// filled.
FunctionCommandRecord* fx_push_beam_quad(uint32_t colour, const Vec4& A, const Vec4& B, float width,
                                         DrawLayer* layer, uint32_t state_word, uint32_t style_word) {
  if (!layer) return nullptr;
  FunctionCommandRecord* c =
      gfx_push_draw_command_with_record(layer, 127, le_beam_sphere(A, B, width), state_word, style_word, gfx_draw_cmd_beam, sizeof(BeamCmd));
  if (c) *static_cast<BeamCmd*>(c->user_data) = BeamCmd{{A.x, A.y, A.z}, {B.x, B.y, B.z}, width, colour};
  return c;
}
