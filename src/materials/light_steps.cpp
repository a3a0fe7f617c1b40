/*
 * Sends the lighting textures and constants that the mesh draw routines use beyond the basic
 * steps. mat_draw_permutation calls the light-colour map, rim light and ramp steps once per run,
 * before its items, and the highlight test when the material changes. The highlight and fabric
 * steps remember their last values in MatRun to skip repeated uploads, so other code must not
 * overwrite those registers in the middle of a run without resetting the flags.
 */
#include "materials/light_steps.h"

#include <cmath>
#include <cstring>

#include "core/math/mat33.h"
#include "core/math/mat44.h"
#include "materials/frame.h"
#include "materials/instances.h"
#include "materials/steps.h"
#include "render/device/lifecycle.h"
#include "render/device/state_shadow.h"
#include "render/lighting/light_sets.h"
#include "render/mesh/draw_loop.h"
#include "materials/emit.h"
#include "render/mesh/material_emit.h"
#include "render/textures/ref.h"
#include "render/textures/table.h"
#include "render/view/records.h"

using namespace matreg;

namespace {

constexpr float kColourTolerance = 1.0f / 256.0f;
constexpr float kFabricTolerance = 1.0f / 1024.0f;
constexpr float kPowerCodeTop = 127.0f / 255.0f;
constexpr float kByteScale = 1.0f / 255.0f;

void light_steps_ps(uint32_t reg, const float* values, uint32_t count) { gpu_set_ps_constants(gfx_dev(), reg, values, count); }

// The four bytes of a colour word (byte 0 first) times 1/255.
void light_steps_unpack_bytes(float out[4], float word_bits) {
  uint8_t b[4];
  std::memcpy(b, &word_bits, 4);
  for (int i = 0; i < 4; i++) out[i] = float(b[i]) * kByteScale;
}

}  // namespace

void mat_bind_light_colour_map() {
  TextureRef* map = g_gfx_pass_state.light_colour_map;
  gfx_bind_texture_or_default(map, kStageLightColourMap);
  uint32_t w = 0, h = 0;
  if (map) tex_get_size(&w, &h, map);
  // The first two values are the size of one texel, so a 256 by 128 map gives 1/256 and 1/128.
  // Without a map they are 0, which avoids dividing by zero.
  const float v[4] = {w ? 1.0f / float(w) : 0.0f, h ? 1.0f / float(h) : 0.0f, g_gfx_pass_state.light_colour_scale,
                      0.0f};
  light_steps_ps(kPsLightColourArgs, v, 1);
}

// Returns true when the caller must send the highlight. The first call in a run does so whatever
// the colour, because colour_sent is still false.
bool mat_test_highlight_colour(MatRun* run, const MatSurface& matrix) {
  const bool same = run->colour_sent && vec3_near_equal(matrix.specular_colour, run->last_colour);
  std::memcpy(run->last_colour, matrix.specular_colour, sizeof run->last_colour);
  run->colour_sent = true;
  return !same;
}

void mat_send_rim_light() {
  const RimLightParams& p = g_rim_light_params;
  const float v[8] = {p.rim_colour[0], p.rim_colour[1], p.rim_colour[2], p.rim_exponent,
                      p.rim_sunlit_weight, p.rim_alpha_scale, 0.0f, 0.0f};
  light_steps_ps(kPsRimArgs, v, 2);
}

void mat_bind_sun_colour_ramp() {
  const TextureRef* ramp = g_rim_light_params.sun_colour_ramp;
  // A ramp record without a texture object counts as missing, and the built-in ramp takes its
  // place; if that has no object either, the bind call gets null.
  if (!ramp || !ramp->object) ramp = tex_get(kSunColourRampTextureId);
  gfx_bind_texture_or_default(ramp && ramp->object ? ramp : nullptr, kStageSunRamp);
}

// Maps powers 0 to 50 linearly onto 0 to 127/255: 25 gives about 0.249, and 50 or more gives the
// top.
float mat_power_code(float power) {
  const float t = power * 0.02f;
  // Written as a negated test so that NaN enters this branch too; it gets the top code, while
  // negative powers get 0.
  if (!(t >= 0.0f)) return std::isnan(t) ? kPowerCodeTop : 0.0f;
  return (t < 1.0f ? t : 1.0f) * kPowerCodeTop;
}

void mat_send_depth_normal(const MatRun& run, const MeshDrawRecord& record, const Mat34& world) {
  Mat34 n, nv;
  mat33_inverse(&n, world);
  mat34_premul_rot(run.view->view, n, &nv);
  gpu_set_vs_constants(gfx_dev(), kVsNormalView, &nv.r[0].x, 3);
  // The cast needs an instance that begins with a MatSurface, as lit, rim-light and fabric ones
  // do; an unlit instance has no specular power to read. No material sends power 0.
  const auto* m = static_cast<const MatSurface*>(record.material);
  const float code[4] = {mat_power_code(m ? m->specular_power : 0.0f), 0.0f, 0.0f, 0.0f};
  gpu_set_vs_constants(gfx_dev(), kVsPowerCode, code, 1);
  // The mesh's position decode is folded into last frame's transform, so one matrix takes stored
  // positions straight to the earlier clip space.
  const Mat34 before = gfx_fold_mesh_decode(record.base.previous_world, *record.base.mesh);
  Mat44 clip;
  mat44_mul_mat34(run.view->ref_view_projection, before, &clip);
  gpu_set_vs_constants(gfx_dev(), kVsPrevClip, &clip.r[0].x, 4);
}

void mat_send_fabric_light(MatRun* run, const MatFabricInstance& matrix) {
  const ViewLighting* l = run->lighting;
  // Without view lighting the fabric still gets a dim grey ambient of 0.2.
  const Vec4 a = l ? l->ambient[0] : Vec4{0.2f, 0.2f, 0.2f, 0.2f};
  const Vec4 s = l ? l->light_colour[0] : Vec4{};
  const float* p = matrix.params;
  float v[5][4];
  const float al[4] = {a.x, a.y, a.z, a.w}, sl[4] = {s.x, s.y, s.z, s.w};
  float sheen[4], emissive[4];
  light_steps_unpack_bytes(sheen, p[7]);
  light_steps_unpack_bytes(emissive, p[6]);
  for (int i = 0; i < 4; i++) {
    v[0][i] = p[4] * al[i] + p[i];
    v[1][i] = p[5] * sl[i];
    v[2][i] = sheen[i] * sl[i];
    v[3][i] = emissive[i];
  }
  v[4][0] = p[8];
  v[4][1] = p[9];
  v[4][2] = p[10];
  v[4][3] = 0.0f;
  bool changed = !run->fabric_sent;
  for (int k = 0; k < 5 && !changed; k++)
    for (int i = 0; i < 3; i++)
      if (!(std::fabs(v[k][i] - run->last_fabric[k][i]) < kFabricTolerance)) changed = true;
  std::memcpy(run->last_fabric, v, sizeof v);
  run->fabric_sent = true;
  // Bound before the early return, because two fabrics can share all their constants and still
  // have different colour maps.
  gfx_bind_texture_or_default(matrix.surface.colour_map, 0);
  if (!changed) return;
  light_steps_ps(kPsAmbient, v[0], 1);
  light_steps_ps(kPsSunColour, v[1], 1);
  // Sends rows 2 to 4 in one call, so the three fabric registers must stay next to each other and
  // in this order.
  light_steps_ps(kPsFabric, v[2], 3);
}
