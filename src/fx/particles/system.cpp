/*
 * Draws particle emitters mostly from shader constants: a 64-bit permutation key decides which
 * registers are sent, while the geometry is a shared static stream of indices or quad corners.
 * Start-up fills those streams and the noise table, prepares vertex declarations and registers one
 * draw class whose slots share a single routine. Submission writes slot, state and descriptor
 * words into the draw items. Drawing binds the slot's shaders once, then for each item works out
 * the window of live particles, uploads descriptor constants when the descriptor changes and
 * instance constants every time, and draws in chunks. CPU-built points skip the window and use the
 * dynamic vertex buffer.
 */
#include "fx/particles/system.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/memory/arena.h"
#include "core/system/frame_state.h"
#include "core/math/mat34.h"
#include "core/math/mat44.h"
#include "core/math/scalar.h"
#include "core/math/random.h"
#include "fx/particles/emitter_compile.h"
#include "fx/particles/emitter_instance.h"
#include "fx/particles/presets.h"
#include "platform/os/os_harness_notes.h"
#include "render/device/lifecycle.h"
#include "render/device/dynamic_buffers.h"
#include "render/device/gpu_buffer.h"
#include "render/draw/layer_passes.h"
#include "render/lighting/light_sets.h"
#include "render/shaders/particle.h"
#include "render/shaders/pack.h"
#include "render/device/state_shadow.h"
#include "render/textures/table.h"
#include "render/device/vertex_format.h"
#include "render/view/records.h"

namespace {

// Registered through its `record` member, and fx_draw_particles casts that record pointer back to
// the whole class, so `record` has to stay the first member.
ParticleDrawClass g_particle_class;
// Set only at the end of a successful start-up and cleared by release and forget, so a repeated
// init call returns early.
bool g_particle_ready = false;
Vec4 g_particle_noise[kParticleNoiseVectors];

// Four vertices per quad, four bytes per vertex.
constexpr uint32_t kCornerStreamBytes = kParticleQuadCount * 4 * 4;
constexpr uint32_t kQuadIndexCount = kParticleQuadCount * 6;

// `count` is a bit position from 0 to 63: positions below 32 are in `low`, the others in `high`.
// Bit 59, for example, is bit 27 of `high`.
bool key_bit(uint32_t low, uint32_t high, uint32_t count) { return count < 32 ? (low >> count & 1u) : (high >> (count - 32) & 1u); }
// The field is read from one half only, so it must not cross the border between bits 31 and 32.
// The field at 40 with width 3 is `high >> 8 & 7`.
uint32_t key_field(uint32_t low, uint32_t high, uint32_t count, uint32_t width) {
  const uint32_t w = count < 32 ? low >> count : high >> (count - 32);
  return w & ((1u << width) - 1u);
}

void ps_set(uint32_t reg, const float* values, uint32_t count) { gpu_set_ps_constants(gfx_dev(), reg, values, count); }
void vs_set(uint32_t reg, const float* values, uint32_t count) { gpu_set_vs_constants(gfx_dev(), reg, values, count); }
// One vector with its fourth lane times `alpha` (as it is at 1).
void vs_set_alpha_scaled(uint32_t reg, const float* values, float alpha) {
  if (alpha == 1.0f) return vs_set(reg, values, 1);
  const float scaled[4] = {values[0], values[1], values[2], values[3] * alpha};
  vs_set(reg, scaled, 1);
}

// The key fields the constants depend on.
struct KeyView {
  uint32_t low, high;
  bool bit(uint32_t count) const { return key_bit(low, high, count); }
  uint32_t field(uint32_t count, uint32_t width) const { return key_field(low, high, count, width); }
  uint32_t motion() const { return field(4, 2); }
  uint32_t direction() const { return field(55, 2); }
  uint32_t radius() const { return field(40, 3); }
  uint32_t cone() const { return field(47, 2); }
  uint32_t spin() const { return field(29, 2); }
  uint32_t speed() const { return field(25, 2); }
  uint32_t stretch() const { return field(35, 2); }
  uint32_t sheet() const { return field(11, 2); }
  uint32_t colour() const { return field(50, 2); }
  uint32_t boxes() const { return field(45, 2); }
  // Shared condition of the cone lanes and the cone register: a moving emitter with direction 2 or
  // 3, or a non-zero radius field whatever the motion.
  bool g() const { return (motion() && (direction() == 2 || direction() == 3)) || radius(); }
  bool cone_condition() const { return (cone() && g()) || bit(7); }
  // Decides whether upload_instance_constants sends the ring position and the salt in registers 7
  // and 8.
  bool random() const {
    return (cone() && g()) || bit(14) || bit(15) || bit(18) || bit(21) || bit(31) || speed() == 2 || spin() == 2 ||
           stretch() == 2 || (radius() >= 2 && radius() <= 4) || boxes() || colour() == 2;
  }
  bool camera_position() const { return stretch() || bit(7) || bit(59); }
  bool tile_condition() const { return sheet() && ((spin() && bit(31)) || (spin() && stretch())); }
  // One of these bits is enough to make fx_draw_particles measure the batch's last two lanes over
  // the span from `switch_time` to the end time instead of over the local time.
  bool end_relative() const {
    for (uint32_t b : {15u, 19u, 23u, 27u, 33u, 38u, 43u, 53u})
      if (bit(b)) return true;
    return false;
  }
};

// The lighting set the passes selected, or null.
const ViewLighting* current_lighting_set() {
  // The index is signed and negative when no set is selected, so both bounds are tested before it
  // is used.
  const int8_t set = g_gfx_scene.lighting_set;
  return set >= 0 && uint32_t(set) < kLightingSets ? &g_gfx_scene.sets[set] : nullptr;
}

// Lane cases of the attribute packing.
struct LaneFlags {
  bool random, oscillated, fixed;
};
// `fixed` counts only when the other two flags are clear. Lanes 5, 8, 9 and 10 are not sent at all
// in that case, while lanes 0 and 2 are always sent in some block.
LaneFlags lane_flags(const KeyView& key, int lane) {
  const bool m = key.motion() != 0;
  switch (lane) {
    case 0: return {key.bit(18), key.bit(20), true};
    case 1: return {m && key.speed() == 2, key.bit(28), m && key.speed()};
    case 2: return {key.bit(21), key.bit(24), true};
    case 3: return {key.radius() >= 2, key.bit(44), key.radius() != 0};
    case 4: return {key.spin() && key.bit(31), key.bit(34), key.spin() != 0};
    case 5: return {key.g() && key.cone() == 3, key.bit(49), false};
    case 6: return {key.stretch() == 2, key.bit(39), key.stretch() != 0};
    case 7: return {key.spin() == 2, false, key.spin() != 0};
    case 8: return {key.spin() && key.bit(31), false, false};
    case 9: return {key.g() && key.cone(), false, false};
    default: return {key.sheet() == 2 && key.bit(13), false, false};
  }
}

// Packs the eleven scalar lanes into blocks K, S1, S3, V1, V2, W3, W4 and
// sends those that hold a lane.
void upload_attribute_blocks(const KeyView& key, const EmitterDesc& desc, float size_scale) {
  // At most eleven lanes land in one block, which rounds up to three registers, so twelve floats
  // also leave room for the filler.
  float blocks[7][12] = {};
  uint32_t counts[7] = {};
  enum { K, S1, S3, V1, V2, W3, W4 };
  // Lanes are packed without gaps, so a lane's place depends on which earlier lanes went into the
  // same block. With only lanes 0 and 2 fixed and active, K holds lane 0 in x and lane 2 in y.
  // Changing the order of lanes would shift the layout for each key.
  const auto put = [&](int second, float value) { blocks[second][counts[second]++] = value; };
  for (int lane = 0; lane < 11; ++lane) {
    const LaneFlags f = lane_flags(key, lane);
    // Lane 2 alone is a size. All four of its values take the scale, so its random and oscillating
    // parts stay in proportion.
    const float s = lane == 2 ? size_scale : 1.0f;
    const float off = desc.attr_offset[lane] * s, sc = desc.attr_scale[lane] * s;
    const float oo = desc.attr_osc_offset[lane] * s, os = desc.attr_osc_scale[lane] * s;
    if (!f.random && !f.oscillated) {
      if (f.fixed) put(K, off);
    } else if (!f.random) {
      put(S1, off);
      put(S3, oo);
    } else {
      // A random lane needs an offset and a scale. W3 and W4 grow only for lanes that oscillate as
      // well, so their positions do not follow those of V1 and V2.
      put(V1, off);
      put(V2, sc);
      if (f.oscillated) {
        put(W3, oo);
        put(W4, os);
      }
    }
  }
  const uint32_t regs[7] = {29, 39, 37, 34, 31, 43, 41};
  for (int b = 0; b < 7; ++b) {
    if (!counts[b]) continue;
    // Rounds up to whole registers: five lanes take two registers with three filler values, which
    // are 1 in V2 and 0 in the other blocks.
    const uint32_t n = (counts[b] + 3) / 4;
    for (uint32_t i = counts[b]; i < n * 4; ++i) blocks[b][i] = b == V2 ? 1.0f : 0.0f;
    vs_set(regs[b], blocks[b], n);
  }
}

// Per-descriptor constants of a GPU item (those that do not change while
// the descriptor stays).
void upload_descriptor_constants(const KeyView& key, const EmitterDesc& desc, bool gpu_path) {
  float v[32] = {};
  // When bit 0 of `instance_blocks` is set, the timing belongs to the instance, and
  // upload_instance_constants sends register 10 instead.
  if (gpu_path && !(desc.instance_blocks & 1)) {
    const float e[4] = {desc.emit_args[2], desc.emit_args[3], desc.emit_args[4], 0.0f};
    vs_set(10, e, 1);
  }
  const uint32_t model = key.motion();
  if (model == 3) {
    const float a[4] = {desc.drag_args[0], desc.drag_args[1], 0, 0};
    vs_set(12, a, 1);
  }
  // Models 2 and 3 share register 11 but take it from different precomputed vectors; model 3 has
  // also sent its drag terms in register 12.
  if (model == 2 || model == 3) {
    const float* src = model == 2 ? desc.accel_half : desc.accel_drag;
    const float a[4] = {src[0], src[1], src[2], 0};
    vs_set(11, a, 1);
  }
  if (model) {
    if (key.direction() == 3) {
      const float a[4] = {desc.direction_scale[0], desc.direction_scale[1], desc.direction_scale[2], 0};
      vs_set(23, a, 1);
    }
    if (key.bit(57)) {
      const float a[4] = {desc.vel_add[0], desc.vel_add[1], desc.vel_add[2], 0};
      vs_set(24, a, 1);
    }
    if (key.bit(58)) {
      const float a[4] = {desc.velocity_madd[0], desc.velocity_madd[1], desc.velocity_madd[2], 0};
      vs_set(25, a, 1);
    }
  }
  // Each box takes two registers, so up to three boxes fill 13 to 18. With bit 1 of
  // `instance_blocks` set they come from the instance instead.
  if (const uint32_t m = key.boxes(); m && !(desc.instance_blocks & 2)) vs_set(13, &desc.box_args[0][0], 2 * m);
  if (key.cone_condition()) {
    const float a[4] = {desc.cone_args[0], desc.cone_args[1], desc.cone_args[2], 0};
    vs_set(19, a, 1);
  }
  if (const uint32_t sheet = key.sheet()) {
    if (sheet == 1 && !key.bit(13)) {
      // The fixed frame: its column / c and row / w, then 1 / c and 1 / w.
      vs_set(22, desc.tile_args + 7, 1);
    } else {
      std::memcpy(v, desc.tile_args, 8 * sizeof(float));
      vs_set(20, v, 2);
    }
  }
  // Over-life pairs (delta, start), the rest of the register (0, 1).
  {
    // Active pairs are packed to the front: if only the stretch pair is on, it takes the first two
    // lanes of register 49. Register 50 is needed only when all three are on.
    float pairs[8] = {0, 1, 0, 1, 0, 1, 0, 1};
    int n = 0;
    const auto pair = [&](int index) {
      pairs[n * 2] = desc.anim_scale_offsets[index][0];
      pairs[n * 2 + 1] = desc.anim_scale_offsets[index][1];
      ++n;
    };
    if (key.bit(22)) pair(0);
    if (key.spin() && key.bit(32)) pair(1);
    if (key.stretch() && key.bit(37)) pair(2);
    vs_set(49, pairs, n > 2 ? 2 : 1);
  }
  if (key.colour() && key.bit(52)) vs_set(51, desc.colour_anim, 2);
  {
    // Factors are packed in this order in the same way, so a fifth or sixth one spills into
    // register 54. Unused lanes stay 0.
    float f[8] = {};
    int n = 0;
    if (key.bit(19)) f[n++] = desc.factor_args[0];
    if (model && key.speed() && key.bit(27)) f[n++] = desc.factor_args[1];
    if (key.bit(23)) f[n++] = desc.factor_args[2];
    if (key.radius() && key.bit(43)) f[n++] = desc.factor_args[3];
    if (key.spin() && key.bit(33)) f[n++] = desc.factor_args[4];
    if (key.stretch() && key.bit(38)) f[n++] = desc.factor_args[5];
    vs_set(53, f, n > 4 ? 2 : 1);
  }
  if (key.colour() && key.bit(53)) vs_set(55, desc.colour_factor_args, 1);
  // Pixel shader.
  if (key.tile_condition()) ps_set(2, desc.tile_args + 9, 1);
  if (key.field(60, 2) == 1) ps_set(6, &desc.colour_matrix[0][0], 3);
  if (key.bit(62)) {
    const float g[4] = {desc.gamma, 0, 0, 0};
    ps_set(4, g, 1);
  }
  if (key.bit(6)) {
    static const float kRows[2][4] = {{0, 0, 0, 1}, {0.3086f, 0.6094f, 0.082f, 0}};
    // The mask keeps the index inside the two-row table.
    ps_set(5, kRows[desc.alpha_mix_row & 1], 1);
  }
}

// Oscillator registers 27-28 with the phase taken from the period start h.
void upload_oscillator(const KeyView& key, const EmitterInstance& instance, const EmitterDesc& desc, double height) {
  const uint32_t kind = key.field(16, 2);
  if (!kind) return;
  // `osc_offset` is a byte offset into the instance that locates a float added to the time; zero
  // means there is none.
  const double a = desc.osc_offset ? *reinterpret_cast<const float*>(reinterpret_cast<const uint8_t*>(&instance) + desc.osc_offset)
                                : 0.0;
  const double rate = desc.osc_args[0], amp = desc.osc_args[1], centre = desc.osc_args[2];
  uint32_t shape = kind;
  bool chosen = false;
  // Only kind 1 with key bit 3 lets the descriptor override the shape; otherwise the key's kind
  // decides alone.
  if (kind == 1 && key.bit(3) && (desc.osc_mode == 2 || desc.osc_mode == 3)) {
    shape = desc.osc_mode;
    chosen = true;
  }
  float regs[8] = {};
  uint32_t count = 1;
  regs[0] = float(rate);
  if (shape == 2) {
    // The phase is reduced to a fraction of a cycle in double precision before it is narrowed,
    // because a float holding a large time would lose the fraction. Rate 2 at time 1.3 gives x =
    // 3.1 and a phase of 0.1.
    const double x = rate * (a + height) + 0.5;
    regs[1] = float(x - std::floor(x));
    // Applied to a value from 0 to 1, the first two lanes span -amp to amp: an amplitude of 3
    // gives 6 and -3.
    regs[4] = float(2 * amp), regs[5] = float(-amp), regs[6] = float(centre);
    count = 2;
  } else if (shape == 3) {
    const double x = rate * (a + height);
    regs[1] = float(x - std::floor(x));
  } else {
    // Here the rate is in radians, and the quarter turn starts a sine at its lowest point. The
    // next line wraps the angle to the range from -pi to pi: 7 becomes about 0.717.
    const double x = rate * (a + height) - kMathPiDouble / 2;
    regs[1] = float(x - 2 * kMathPiDouble * std::floor(x / (2 * kMathPiDouble) + 0.5));
    regs[2] = float(amp), regs[3] = float(centre);
  }
  // An overflowing or undefined phase becomes 0 so that no NaN or infinity reaches the shader.
  if (!std::isfinite(regs[1])) regs[1] = 0.0f;
  if (kind == 1 && key.bit(3)) {
    // Shaders of such keys read the shape from register 28 w: 1 for a sine.
    regs[7] = chosen ? float(desc.osc_mode) : 1.0f;
    count = 2;
  }
  vs_set(27, regs, count);
}

// Path registers: 56 the time origin and rate of the records sent, 57 on the
// records living particles can need. The register file ends at the noise
// table, so at most the newest 132 positions or 44 matrices are sent.
constexpr uint32_t kPathFirstRegister = 57;
constexpr uint32_t kPathRegisters = kParticleNoiseRegister - kPathFirstRegister;

// Sends the slice of the emitter's recorded path that the current window can need. Records are
// `path_interval` apart and end at `path_newest`; times are taken relative to the window's period
// start. `key_kind` says what the shader expects and `record_kind` what the instance stores, so
// the records may need converting.
void upload_path(const KeyView& key, const EmitterInstance& instance, uint8_t record_kind, const ParticleWindow& win) {
  const uint32_t key_kind = key.field(8, 3);
  if (key_kind != 1 && key_kind != 2) return;
  const double i = instance.path_interval;
  const bool none = record_kind == 0 || !instance.path_records || instance.path_count == 0 || !(i > 0.0) || !std::isfinite(i) ||
                    !std::isfinite(instance.path_newest);
  // Without usable records the shader still reads these registers, so they get one zero position
  // or identity matrix. A rate and last index of 0 go with it, which also replaces the path left
  // by an earlier item.
  if (none) {
    const float args[4] = {0, 0, 0, 0};
    vs_set(56, args, 1);
    const float id[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
    const float zero[4] = {0, 0, 0, 0};
    if (key_kind == 1) vs_set(kPathFirstRegister, zero, 1);
    else vs_set(kPathFirstRegister, id, 3);
    return;
  }
  const int32_t last = int32_t(instance.path_count) - 1;
  const double t = instance.path_newest - win.period_start;
  const double oldest = t - last * i;
  // A time T falls at record index T / i - q. With i = 0.5, five records and t = 3, the oldest is
  // at 1 and q is 2, so T = 2.2 lies at index 2.4.
  const double q = t / i - last;
  // Limits the value in floating point before the cast, since converting a NaN or an out-of-range
  // double to an integer is undefined.
  const auto clamp = [last](double value) { return int32_t(std::clamp(std::isfinite(value) ? value : 0.0, 0.0, double(last))); };
  // x is the newest record needed, rounded up, and y the oldest, rounded down, so that both ends
  // have a neighbour to interpolate with. Continuing the example, a local time of 2.2 and a phase
  // of 1.2 give x = 3 and y = 0, which is four records.
  const int32_t x = clamp(std::ceil(win.local_time / i - q));
  int32_t y = clamp(std::floor(win.phase / i - q));
  if (y > x) y = x;
  const uint32_t per = key_kind == 1 ? 1 : 3;
  const int32_t most = int32_t(kPathRegisters / per);
  // If too many are needed the oldest are dropped: for positions 0 to 199, y moves up to 68 and
  // 132 remain.
  if (x - y + 1 > most) y = x - most + 1;
  const uint32_t n = uint32_t(x - y + 1);
  // z: the last record sent, so that the shader never reads past them.
  const float args[4] = {float(oldest + y * i), float(1.0 / i), float(n - 1), 0};
  vs_set(56, args, 1);
  if (key_kind == 1 || record_kind == 2) {
    // Stored as sent: positions for kind 1, matrices for kind 2.
    const uint32_t stride = record_kind == 2 ? 48 : 16;
    if (key_kind == 1 && record_kind == 2) {
      // Positions of transform records: their translations.
      uint8_t* mark = arena_scratch_mark();
      float* out = static_cast<float*>(arena_scratch_alloc(n * 16, 16));
      for (uint32_t r = 0; r < n; ++r) {
        const Mat34* mat = static_cast<const Mat34*>(instance.path_records) + y + r;
        // The translation is the w column of the three rows.
        out[r * 4] = mat->r[0].w, out[r * 4 + 1] = mat->r[1].w, out[r * 4 + 2] = mat->r[2].w, out[r * 4 + 3] = 1;
      }
      vs_set(kPathFirstRegister, out, n);
      arena_scratch_restore(mark);
      return;
    }
    vs_set(kPathFirstRegister,
           reinterpret_cast<const float*>(static_cast<const uint8_t*>(instance.path_records) + size_t(y) * stride), n * per);
    return;
  }
  // Position records as matrices: rows (1, 0, 0, x), (0, 1, 0, y), (0, 0, 1, z).
  uint8_t* mark = arena_scratch_mark();
  float* out = static_cast<float*>(arena_scratch_alloc(n * 48, 16));
  const float* pos = static_cast<const float*>(instance.path_records) + size_t(y) * 4;
  for (uint32_t r = 0; r < n; ++r) {
    const float rows[12] = {1, 0, 0, pos[r * 4], 0, 1, 0, pos[r * 4 + 1], 0, 0, 1, pos[r * 4 + 2]};
    std::memcpy(out + r * 12, rows, sizeof rows);
  }
  vs_set(kPathFirstRegister, out, n * 3);
  arena_scratch_restore(mark);
}

// Runs for each drawn item, even when the descriptor is unchanged, because transform, window, seed
// and path belong to the instance. It also fills registers 10 and 13 onwards where
// upload_descriptor_constants left them to the instance.
void upload_instance_constants(const KeyView& key, ParticlePath path, const EmitterInstance& instance, const EmitterDesc& desc,
                               const ParticleWindow& win, float point_scale) {
  const uint32_t ring_base = win.ring_base;
  if (const ViewRecord* view = gfx_current_view()) {
    Mat44 clip;
    mat44_mul_mat34(view->view_projection, instance.transform, &clip);
    vs_set(0, &clip.r[0].x, 4);
    Mat34 inv, a;
    if (path == ParticlePath::kQuads && !key.stretch()) {
      // Brings the camera into the emitter's own space: the x and y columns of `a` are the quad's
      // axes and the w column is the camera position. The size scale is applied to the axes here,
      // which is why upload_attribute_blocks gets 1 for quads; scaling in both places would square
      // it.
      mat34_inverse(&inv, instance.transform);
      mat34_mul(inv, view->camera, &a);
      const float s = instance.size_scale;
      const float axes[12] = {a.r[0].x * s, a.r[1].x * s, a.r[2].x * s, 0, a.r[0].y * s, a.r[1].y * s,
                              a.r[2].y * s, 0, a.r[0].w,     a.r[1].w,     a.r[2].w,     1};
      vs_set(4, axes, key.camera_position() ? 3 : 2);
    } else if (key.camera_position()) {
      // Register 6 is also where the quad case above puts the camera position, so the shader finds
      // it in one place on either branch.
      const Vec4 p = mat34_inverse_transform_point(instance.transform, gfx_view_position(*view));
      const float e[4] = {p.x, p.y, p.z, 1};
      vs_set(6, e, 1);
    }
  }
  if (key.bit(59)) {
    // These values are sent when the emitter has no distance fog, or when the view or lighting set
    // is missing. The register is written in each case, or it would keep the previous item's fog.
    float fog[4] = {0, 1, 0, 0};
    const ViewRecord* view = gfx_current_view();
    const ViewLighting* set = current_lighting_set();
    if ((desc.flags & kEmitDistanceFog) && view && set) {
      const Vec4 e = gfx_view_position(*view);
      float v[3] = {instance.transform.r[0].w - e.x, instance.transform.r[1].w - e.y, instance.transform.r[2].w - e.z};
      const float len2 = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
      // Closer than 2^-10 units the direction to the emitter is not reliable and could divide by
      // zero, so the camera's z axis is used.
      if (len2 >= 0x1p-20f) {
        const float inv = 1.0f / std::sqrt(len2);
        for (float& x : v) x *= inv;
      } else {
        v[0] = view->camera.r[0].z, v[1] = view->camera.r[1].z, v[2] = view->camera.r[2].z;
      }
      // The transform's stretch along the view direction.
      float sx = 0, sy = 0, sz = 0;
      for (int r = 0; r < 3; ++r) {
        const Vec4& row = instance.transform.r[r];
        sx += v[r] * row.x, sy += v[r] * row.y, sz += v[r] * row.z;
      }
      const float l = std::sqrt(sx * sx + sy * sy + sz * sz);
      // Only the terms that multiply a distance take the stretch: a transform with a uniform scale
      // of 2 gives l = 2 and doubles lanes 0 and 2, while the constant terms stay.
      fog[0] = l * set->scale_a, fog[1] = set->scale_b, fog[2] = l * set->fog_terms[0], fog[3] = set->fog_terms[1];
    }
    vs_set(26, fog, 1);
  }
  // The instance's block has the same layout as `emit_args`. fx_draw_particles reads the rate and
  // period from lanes 0 and 1 of the same block.
  if (path != ParticlePath::kPoints && (desc.instance_blocks & 1) && desc.timing_offset) {
    const float* own = reinterpret_cast<const float*>(reinterpret_cast<const uint8_t*>(&instance) + desc.timing_offset);
    const float e[4] = {own[2], own[3], own[4], 0};
    vs_set(10, e, 1);
  }
  if (const uint32_t boxes = key.boxes(); boxes && (desc.instance_blocks & 2) && desc.boxes_offset) {
    float regs[6][4] = {};
    // Copies no more than both the descriptor and the key allow. With one box in the descriptor
    // and three in the key, 32 bytes are copied and the other four registers stay zero.
    const uint32_t own = std::min<uint32_t>(2u * desc.box_count, 2u * boxes);
    std::memcpy(regs, reinterpret_cast<const uint8_t*>(&instance) + desc.boxes_offset, own * 16);
    vs_set(13, &regs[0][0], 2 * boxes);
  }
  if (key.random()) {
    // The first lane is the ring position as a fraction of the capacity: base 25 in a ring of 100
    // gives 0.25.
    const float seed_args[4] = {float(ring_base) * desc.capacity_recip, desc.capacity_recip, desc.capacity, 0};
    vs_set(7, seed_args, 1);
    float salt[4];
    // The salt is drawn from the instance's seed alone, so it stays the same from frame to frame
    // while the seed does, and particles keep their random values.
    rand_fill_floats_seeded(instance.seed, salt, 4);
    vs_set(8, salt, 1);
  }
  upload_oscillator(key, instance, desc, win.period_start);
  // CPU-built points are point sprites too: their sizes arrive in pixels.
  upload_attribute_blocks(key, desc, path != ParticlePath::kQuads ? instance.size_scale * point_scale : 1.0f);
  if (const uint32_t colour = key.colour()) {
    // The instance's intensity scales the colour's alpha lane throughout.
    const float alpha = instance.intensity;
    vs_set_alpha_scaled(45, desc.attr_offset + 12, alpha);
    if (colour == 2) vs_set_alpha_scaled(46, desc.attr_scale + 12, alpha);
    // The oscillation arrays keep the colour in entries 7 to 10. That does not clash with the
    // scalar lanes, because lane_flags never marks lanes 7 to 10 as oscillating.
    if (key.bit(54)) {
      vs_set_alpha_scaled(47, desc.attr_osc_offset + 7, alpha);
      if (colour == 2) vs_set_alpha_scaled(48, desc.attr_osc_scale + 7, alpha);
    }
  }
  if (path != ParticlePath::kPoints) upload_path(key, instance, fx_record_kind(instance.header), win);
}

// Pixel height over the projection's vertical extent: the point size of a
// unit at unit distance.
float point_size_scale() {
  // With a height of 720 and a projection term of 1.5 the result is 540; without a view the term
  // counts as 1, giving 360.
  const ViewRecord* view = gfx_current_view();
  const float height = float(g_gfx_device.params.back_buffer_height);
  return view ? height * view->projection.r[1].y * 0.5f : height * 0.5f;
}

// A negative value means no override. Going back to it restores the compare function and reference
// of the current state context, and equal values cost no device calls.
void apply_alpha_ref(int previous, int next) {
  if (previous == next) return;
  if (next >= 0) {
    gfx_device_state(GPU_RS_ALPHAFUNC, GPU_CMP_GREATER);
    gfx_device_state(GPU_RS_ALPHAREF, uint32_t(next));
  } else {
    const StateContext* c = gfx_current_state_context();
    gfx_device_state(GPU_RS_ALPHAFUNC, c->alpha_func());
    gfx_device_state(GPU_RS_ALPHAREF, c->alpha_ref);
  }
}

}  // namespace

// Only the low half of the key matters, and the point test wins over the quad bit: low = 0x304
// gives kPoints although bit 2 is set, and 0x104 gives kQuads. Start-up and drawing both call
// this, so they agree on the format.
ParticlePath fx_particle_path(uint32_t low, uint32_t, int* format) {
  if ((low >> 8 & 3) == 3 || (low >> 10 & 1)) {
    *format = (low >> 10 & 1) ? kFmtParticlePointsExtra : kFmtParticlePoints;
    return ParticlePath::kPoints;
  }
  if (low >> 2 & 1) {
    *format = kFmtParticleCorners;
    return ParticlePath::kQuads;
  }
  *format = kFmtParticleIndex;
  return ParticlePath::kPointSprites;
}

// Vertex i holds just the number i; fx_draw_particles adds the chunk's first particle index
// through the batch register. If the lock fails the buffer is left as it is.
void fx_fill_index_stream(GpuBuffer* buffer, void*) {
  auto* p = static_cast<float*>(gfx_lock_buffer(buffer, 0, kParticleIndexCount * 4));
  if (!p) return;
  for (uint32_t i = 0; i < kParticleIndexCount; ++i) p[i] = float(i);
  gfx_unlock_buffer(buffer);
}

void fx_fill_corner_stream(GpuBuffer* buffer, void*) {
  auto* p = static_cast<uint8_t*>(gfx_lock_buffer(buffer, 0, kCornerStreamBytes));
  if (!p) return;
  static const uint8_t kCorners[4][2] = {{0, 0}, {0, 255}, {255, 255}, {255, 0}};
  for (uint32_t q = 0; q < kParticleQuadCount; ++q)
    for (uint32_t c = 0; c < 4; ++c) {
      // The bytes are declared as UBYTE4N, so 0 and 255 reach the shader as 0 and 1, and the quad
      // number as q / 255. One byte can tell at most 256 quads apart.
      uint8_t* v = p + (q * 4 + c) * 4;
      v[0] = kCorners[c][0];
      v[1] = kCorners[c][1];
      v[2] = uint8_t(q);
      v[3] = 0;
    }
  gfx_unlock_buffer(buffer);
}

void fx_fill_quad_indices(GpuBuffer* buffer, void*) {
  auto* p = static_cast<uint16_t*>(gfx_lock_buffer(buffer, 0, kQuadIndexCount * 2));
  if (!p) return;
  for (uint32_t q = 0; q < kParticleQuadCount; ++q) {
    const uint16_t base = uint16_t(q * 4);
    // Two triangles share the diagonal: quad 1 gives 4, 5, 6 and 6, 7, 4. The indices are 16 bits
    // wide, which limits the stream to 16384 quads.
    const uint16_t idx[6] = {base, uint16_t(base + 1), uint16_t(base + 2), uint16_t(base + 2), uint16_t(base + 3), base};
    std::memcpy(p + q * 6, idx, sizeof idx);
  }
  gfx_unlock_buffer(buffer);
}

void fx_seed_noise_vectors(Vec4 out[kParticleNoiseVectors]) {
  float f[kParticleNoiseVectors * 4];
  rand_fill_floats_seeded(rand_next(&g_rand_state), f, int(kParticleNoiseVectors * 4));
  for (uint32_t i = 0; i < kParticleNoiseVectors; ++i) {
    float* n = f + i * 4;
    const float len2 = n[0] * n[0] + n[1] * n[1] + n[2] * n[2] + n[3] * n[3];
    // Scales the vector to unit length. A zero vector gets r = 0 instead of a division by zero, so
    // its four lanes all become 44.687805; a unit component of 1 becomes 97.409088.
    const float r = len2 > 0.0f ? 1.0f / std::sqrt(len2) : 0.0f;
    const auto map = [&](float x_value) { return 44.687805f + x_value * r * (97.409088f - 44.687805f); };
    out[i] = Vec4{map(n[0]), map(n[1]), map(n[2]), map(n[3])};
  }
}

const Vec4* fx_particle_noise() { return g_particle_noise; }
bool fx_particle_system_ready() { return g_particle_ready; }
int fx_particle_class_index() { return g_particle_ready ? int(g_particle_class.record.index) : -1; }

// The order matters: the shader pack is registered before it is looked up, the vertex formats are
// set before declarations are made from them, and the slots are filled before the class is
// registered. The ready flag comes last, so a failed registration leaves the system not ready.
bool fx_init_particle_system() {
  if (g_particle_ready) return true;
  gfx_register_particle_shader_pack();
  ShaderPackRecord* pack = gfx_shader_pack(kParticlePackSlot);
  ParticleDrawClass& c = g_particle_class;
  c.index_stream = gfx_create_vertex_buffer(kParticleIndexCount * 4, fx_fill_index_stream, nullptr);
  c.corner_stream = gfx_create_vertex_buffer(kCornerStreamBytes, fx_fill_corner_stream, nullptr);
  c.quad_indices = gfx_create_index_buffer(kQuadIndexCount, fx_fill_quad_indices, nullptr);
  // Creation makes the buffers empty; the refills run on device recreation.
  fx_fill_index_stream(c.index_stream, nullptr);
  fx_fill_corner_stream(c.corner_stream, nullptr);
  fx_fill_quad_indices(c.quad_indices, nullptr);
  fx_run_preset_list();
  fx_seed_noise_vectors(g_particle_noise);
  const VertexElementCompact corners = {GPU_DECLTYPE_UBYTE4N, 4, 0, 0, VTX_TEXCOORD, kAutoUsageIndex};
  const VertexElementCompact index = {GPU_DECLTYPE_FLOAT1, 4, 0, 0, VTX_TEXCOORD, kAutoUsageIndex};
  const VertexElementCompact points = {GPU_DECLTYPE_FLOAT4, 16, 0, 0, VTX_POSITION, kAutoUsageIndex};
  // The extra format is the plain point format with one float added at byte 16, for a stride of
  // 20.
  const VertexElementCompact extra[2] = {{GPU_DECLTYPE_FLOAT4, 20, 0, 0, VTX_POSITION, kAutoUsageIndex},
                                         {GPU_DECLTYPE_FLOAT1, 20, 0, 16, VTX_TEXCOORD, kAutoUsageIndex}};
  gfx_set_fixed_vertex_format(kFmtParticleCorners, &corners, 1);
  gfx_set_fixed_vertex_format(kFmtParticleIndex, &index, 1);
  gfx_set_fixed_vertex_format(kFmtParticlePoints, &points, 1);
  gfx_set_fixed_vertex_format(kFmtParticlePointsExtra, extra, 2);
  // Each permutation's declaration: its own, or its format's default.
  if (pack && pack->pairs)
    for (uint32_t s = 0; s < pack->pair_count && s < kParticleSlots; ++s) {
      uint32_t lo = 0, hi = 0;
      if (!gfx_particle_shader_key(s, &lo, &hi)) continue;
      int format = 0;
      // The same choice fx_draw_particles makes, so its later lookup asks for the declaration
      // prepared here.
      fx_particle_path(lo, hi, &format);
      gfx_decl_slot_for_pair(&pack->pairs[s], format);
    }
  // All slots share one routine; the slot number passed to it selects the permutation.
  for (DrawRoutineFn& fn : c.slots) fn = fx_draw_particles;
  if (!gfx_register_draw_class(&c.record, fx_submit_particle_items, uint8_t(kParticleSlots), c.slots)) return false;
  g_particle_ready = true;
  int presets = 0, composites = 0;
  for (const PresetListNode* n = g_preset_list; n; n = n->next) {
    presets += n->dispatcher == fx_run_preset_node;
    composites += n->dispatcher == fx_run_composite_node;
  }
  char text[96];
  std::snprintf(text, sizeof text, "particle system started: %d presets, %d composites, %u particle classes", presets,
                composites, unsigned(kParticleSlots));
  os_harness_note(text);
  return true;
}

// With the pointers cleared, a later draw returns before using a stream, and the cleared flag lets
// fx_init_particle_system build everything again.
void fx_release_particle_system() {
  ParticleDrawClass& c = g_particle_class;
  gfx_release_buffer(c.index_stream);
  gfx_release_buffer(c.corner_stream);
  gfx_release_buffer(c.quad_indices);
  c.index_stream = c.corner_stream = c.quad_indices = nullptr;
  g_particle_ready = false;
}

// Leaves the same state as a release but does not free the buffers, so it fits only where
// something else disposes of them.
void fx_forget_particle_system() {
  ParticleDrawClass& c = g_particle_class;
  c.index_stream = c.corner_stream = c.quad_indices = nullptr;
  g_particle_ready = false;
}

// Folds the state and texture words into 32 bits. Equal words give equal keys, but different ones
// can collide: state 0x200000 with texture 0 and state 0 with texture 1 both give 0x4000. The draw
// routine therefore compares the words themselves.
uint32_t fx_particle_secondary_key(uint32_t draw_state, uint32_t draw_texture) {
  const uint64_t w = uint64_t(draw_texture) << 32 | draw_state;
  const uint32_t d = uint32_t(w >> 4) & 0x3ff;
  const uint32_t x = ((((d >> 2) & 6) ^ d) & 0x27) ^ ((d >> 3) & 0x78);
  const uint32_t y = x | (uint32_t(w >> 14) & 0x3ffff) << 7;
  return y ^ (uint32_t(w >> 32) & 0x3ffff) << 14;
}

uint32_t fx_submit_particle_items(DrawClassRecord*, DrawItem* items, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    DrawItem& item = items[i];
    const DrawRecord* rec = item.record();
    if (!rec) continue;
    // A split copy holds only its own time range; descriptor and all else come from the instance
    // it points to.
    const EmitterInstance* m = fx_record_kind(*rec) == kSplitCopyKind
                                   ? reinterpret_cast<const EmitterSplitCopy*>(rec)->source
                                   : reinterpret_cast<const EmitterInstance*>(rec);
    // The slot is merged in with OR, so its bits in the key have to be clear on entry.
    item.key.bits |= fx_record_slot(*rec);
    const EmitterDesc* d = m->desc;
    item.secondary = fx_particle_secondary_key(d->draw_state, d->draw_texture);
    const uint64_t p = reinterpret_cast<uintptr_t>(d);
    // The descriptor's address in two halves, so items with the same descriptor carry the same two
    // words.
    item.class_words[0] = int32_t(uint32_t(p));
    item.class_words[1] = int32_t(uint32_t(p >> 32));
  }
  return count;
}

// Finds the live particles, numbered from the start of the emission period that contains s0. With
// rate 10, period 2, capacity 100, time 5.25, s0 = 4.5 and a later e0, the period starts at 4, the
// phase is 0.5 and the local time 1.25. That gives first = 5, last = 13, count 8 and ring base 40.
// Returns false with a zeroed window when nothing is alive.
bool fx_particle_window(double rate, double period, double capacity, double time, double s0, double e0,
                        ParticleWindow* out) {
  *out = ParticleWindow{};
  // The comparisons are negated so that NaN fails them too. Only NaN is refused for e0: an endless
  // emitter may pass infinity, and the minimum below then picks the local time.
  if (!(rate > 0.0) || !(period > 0.0) || !std::isfinite(rate) || !std::isfinite(period) || !std::isfinite(time) ||
      !std::isfinite(s0) || std::isnan(e0) || !(capacity >= 1.0))
    return false;
  double j = std::fmod(s0, period);
  // fmod keeps the sign of s0, so a negative start is moved into the period: s0 = -0.5 with period
  // 2 gives j = 1.5 and h = -2.
  if (j < 0.0) j += period;
  const double h = s0 - j;
  const double tl = time - h;
  const double n = std::min(tl, e0 - h);
  const double first = std::max(std::floor(j * rate), 0.0);
  const double last = std::ceil(rate * n);
  if (!(first < last) || !std::isfinite(last)) return false;
  // No more particles than the ring holds, and indices a float counts exactly.
  const double count = std::min(last - first, capacity);
  if (first > 16777216.0) return false;
  // Counts the particles emitted before this period, modulo the ring. Adding 0.5 before the floor
  // rounds to the nearest whole number, so a tiny error in h * rate cannot shift the base by one.
  double base = std::nearbyint(std::fmod(std::floor(h * rate + 0.5), capacity));
  if (base < 0.0) base += capacity;
  out->period_start = h;
  out->local_time = tl;
  out->phase = j;
  out->first = uint32_t(first);
  out->count = uint32_t(count);
  out->ring_base = uint32_t(base);
  return true;
}

// Draws one slot's items and returns how many were drawn; items with no record, descriptor or live
// particles are skipped and not counted.
int fx_draw_particles(DrawClassRecord* cls, uint32_t slot, DrawItem* items, uint32_t count) {
  auto* c = reinterpret_cast<ParticleDrawClass*>(cls);
  uint32_t lo = 0, hi = 0;
  ShaderPackRecord* pack = gfx_shader_pack(kParticlePackSlot);
  if (!count || !pack || !pack->pairs || slot >= pack->pair_count || !gfx_particle_shader_key(slot, &lo, &hi))
    return 0;
  const KeyView key{lo, hi};
  int format = 0;
  const ParticlePath path = fx_particle_path(lo, hi, &format);
  const ShaderPair* pair = &pack->pairs[slot];
  GpuVertexDecl* decl = gfx_decl_slot_for_pair(pair, format);
  const uint32_t stride = gfx_vertex_format_stride(format);
  // The checks that give up come before the first device state change, so an early return has
  // nothing to undo.
  if (!decl || !*decl || !stride) return 0;
  GpuBuffer* stream = path == ParticlePath::kQuads ? c->corner_stream : c->index_stream;
  if (path != ParticlePath::kPoints && (!stream || !stream->vertices)) return 0;
  if (path == ParticlePath::kQuads && (!c->quad_indices || !c->quad_indices->indices)) return 0;
  GpuDevice* dev = gfx_dev();
  const bool sprites = path != ParticlePath::kQuads;
  if (sprites) gfx_device_state(GPU_RS_POINTSPRITEENABLE, 1);
  gfx_set_vertex_decl(*decl);
  gfx_bind_shader_pair(pair);
  if (path != ParticlePath::kPoints) {
    gfx_bind_vertex_buffer(stream->vertices, 4);
    if (path == ParticlePath::kQuads) gpu_set_indices(dev, c->quad_indices->indices);
  }
  const uint32_t chunk = path == ParticlePath::kQuads ? kParticleQuadCount : kParticleIndexCount;
  const float point_scale = path != ParticlePath::kQuads ? point_size_scale() : 1.0f;
  // Once per call is enough, because upload_path stops below this register and leaves the table
  // intact between items.
  vs_set(kParticleNoiseRegister, &g_particle_noise[0].x, kParticleNoiseVectors);

  const EmitterDesc* previous = nullptr;
  int alpha_ref = -1;
  uint32_t applied_state = 0;
  bool state_applied = false;
  int drawn = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const DrawRecord* rec = items[i].record();
    if (!rec) continue;
    const EmitterInstance* m;
    double s0, e0;
    if (fx_record_kind(*rec) == kSplitCopyKind) {
      const auto* copy = reinterpret_cast<const EmitterSplitCopy*>(rec);
      m = copy->source;
      s0 = copy->look_back;
      e0 = copy->end_time;
    } else {
      m = reinterpret_cast<const EmitterInstance*>(rec);
      s0 = m->look_back;
      e0 = m->end_time;
    }
    const EmitterDesc* d = m->desc;
    if (!d) continue;
    ParticleWindow win{};
    uint32_t points = 0;
    if (path == ParticlePath::kPoints) {
      // Never more than the reserved bytes hold at this format's stride.
      points = std::min<uint32_t>(m->points.vertex_count, m->points.vertex_bytes / stride);
      if (!points || !g_gfx_dynamic.vertices) continue;
    } else {
      const float* args = d->emit_args;
      if ((d->instance_blocks & 1) && d->timing_offset)
        args = reinterpret_cast<const float*>(reinterpret_cast<const uint8_t*>(m) + d->timing_offset);
      // An item with nothing alive is skipped before any state is applied, so `previous` still
      // names the descriptor whose constants are loaded.
      if (!fx_particle_window(args[0], args[1], d->capacity, m->time, s0, e0, &win)) continue;
    }
    if (d != previous) {
      // The first drawn item applies its whole state word; later ones apply only the bits that
      // differ within the mask, and rebind the texture only when its low 11 bits change.
      if (!state_applied) {
        gfx_apply_state_word(RenderStateWord{d->draw_state});
        tex_bind_ref(tex_get(d->draw_texture & 0x7ff), 0);
        state_applied = true;
      } else {
        if (const uint32_t diff = (d->draw_state ^ applied_state) & 0x1ffff0u)
          gfx_apply_state_mask(RenderStateWord{d->draw_state}, diff);
        if ((d->draw_texture ^ previous->draw_texture) & 0x7ff) tex_bind_ref(tex_get(d->draw_texture & 0x7ff), 0);
      }
      applied_state = d->draw_state;
      const int ref = d->alpha_ref >= 0 ? std::min<int>(d->alpha_ref, 255) : -1;
      // Follows the state word because the case without an override reads the current state
      // context.
      apply_alpha_ref(alpha_ref, ref);
      alpha_ref = ref;
      // The fog colour comes from the selected lighting set and not from the item, so one upload
      // before the first draw serves the whole call.
      if (!previous && key.bit(59)) {
        const ViewLighting* set = current_lighting_set();
        const float colour[4] = {set ? set->fog.colour.x : 0, set ? set->fog.colour.y : 0,
                                 set ? set->fog.colour.z : 0, set ? set->fog.colour.w : 0};
        ps_set(3, colour, 1);
      }
      upload_descriptor_constants(key, *d, path != ParticlePath::kPoints);
      previous = d;
    }
    upload_instance_constants(key, path, *m, *d, win, point_scale);
    if (path == ParticlePath::kPoints) {
      gpu_set_stream_source(dev, 0, g_gfx_dynamic.vertices, m->points.vertex_offset, stride);
      const float batch[4] = {float(m->time), 0, 0, 0};
      vs_set(kParticleBatchRegister, batch, 1);
      gpu_draw(dev, GPU_PT_POINTLIST, 0, points);
      ++drawn;
      continue;
    }
    // A time t maps to t * z + w. With period start 2, switch time 3 and end 7, s = 1 and e = 5
    // give z = 0.25 and w = -0.25, so t = 1 maps to 0 and t = 5 to 1. An empty or endless span
    // gives zeros.
    float z, w;
    if (key.end_relative()) {
      const double s = m->switch_time - win.period_start, e = e0 - win.period_start;
      const double span = e - s;
      z = span > 0.0 && std::isfinite(span) ? float(1.0 / span) : 0.0f;
      w = float(-s * z);
      if (!std::isfinite(w)) w = 0.0f;
    } else {
      z = win.local_time > 0.0 ? float(1.0 / win.local_time) : 0.0f;
      w = 0.0f;
    }
    // A window larger than the static stream is drawn in several passes over the same vertices,
    // with only the base in the batch register moving. With a chunk of 100, a window of 250
    // starting at 5 uses bases 5, 105 and 205.
    uint32_t base = win.first, remaining = win.count;
    while (remaining) {
      const uint32_t n = std::min(remaining, chunk);
      const float batch[4] = {float(win.local_time), float(base), z, w};
      vs_set(kParticleBatchRegister, batch, 1);
      if (path == ParticlePath::kQuads)
        gpu_draw_indexed(dev, GPU_PT_TRIANGLELIST, 0, 0, kCornerStreamBytes / 4, 0, 2 * n);
      else
        gpu_draw(dev, GPU_PT_POINTLIST, 0, n);
      base += n;
      remaining -= n;
    }
    ++drawn;
  }
  if (sprites) gfx_device_state(GPU_RS_POINTSPRITEENABLE, 0);
  // Drops the override while this call's state context is still current; the revert below needs
  // the last word applied and is skipped if no item got that far.
  apply_alpha_ref(alpha_ref, -1);
  if (state_applied) gfx_revert_state_word(RenderStateWord{applied_state});
  return drawn;
}
