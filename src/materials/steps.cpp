/*
 * Sends the shader constants and binds the textures for the sun, specular, normals, point lights,
 * fog, ground, reflection, shadow and bones of a draw run. Many steps keep what they last sent in
 * the run's MatRun and skip the device call when the new value matches, which holds only while
 * nothing else writes those registers during the run. Two steps prepare later ones:
 * mat_send_view_fog stores the terms that mat_send_fog_volume falls back to, and
 * mat_bind_shadow_map stores the slice that mat_send_shadow_matrix reads. The 1x1 lit shadow map
 * is the one device resource kept here, and it outlives the runs.
 */
#include "materials/steps.h"

#include <cmath>
#include <cstring>

#include "core/math/mat33.h"
#include "materials/emit.h"
#include "materials/frame.h"
#include "materials/instances.h"
#include "materials/scroll_layers.h"
#include "render/device/lifecycle.h"
#include "render/device/state_shadow.h"
#include "render/lighting/light_sets.h"
#include "render/lighting/point_lights.h"
#include "render/lighting/shadow_maps.h"
#include "render/mesh/draw_loop.h"
#include "render/textures/ref.h"
#include "render/textures/table.h"
#include "render/view/records.h"
#include "render/view/visibility.h"

using namespace matreg;

namespace {

constexpr float kMaterialTolerance = 1.0f / 256.0f;
constexpr float kOffsetTolerance = 1.0f / 1024.0f;
constexpr Vec4 kNoFogTerms = {-1.0f, 1e30f, 0.0f, 0.0f};
// The weights add up to 1 (0.3086 + 0.6094 + 0.082), so white keeps its full strength.
constexpr float kLuminance[4] = {0.3086f, 0.6094f, 0.082f, 0.0f};

void steps_ps(uint32_t reg, const Vec4& vec) { gpu_set_ps_constants(gfx_dev(), reg, &vec.x, 1); }
void steps_vs(uint32_t reg, const Vec4& vec) { gpu_set_vs_constants(gfx_dev(), reg, &vec.x, 1); }

// True when some of the first `lanes` lanes differ by more than `tolerance`
// (a lane that is not a number differs).
bool steps_lanes_moved(const float* first, const float* second, int lanes, float tolerance) {
  // The comparison is a negated <= because comparisons with a NaN are false: a NaN lane then
  // counts as moved, where a plain > would miss it.
  for (int i = 0; i < lanes; i++)
    if (!(std::fabs(first[i] - second[i]) <= tolerance)) return true;
  return false;
}

// A 1x1 map that reads 1.0: a shadow run without a slice map is lit. A
// device resource: released before a reset or a new device, made again on
// first use after.
TextureObject g_lit_shadow_map = {{}, {}, kNoStage, {kDefaultSamplerWord, 0, {0, 0}}};

void steps_drop_lit_shadow_map(DeviceResource*) {
  if (!g_lit_shadow_map.texture.id) return;
  // Unbound before the release so that no stage is left holding a dead texture. Without a device
  // only the handle is forgotten.
  gfx_unbind_texture_object(&g_lit_shadow_map);
  if (gfx_dev()) gpu_release_texture(gfx_dev(), g_lit_shadow_map.texture);
  g_lit_shadow_map.texture = {};
}
const DeviceResourceOps kLitShadowMapOps = {steps_drop_lit_shadow_map, nullptr, steps_drop_lit_shadow_map, nullptr};

// Makes the map on first use. Null means there is no device or the creation failed; nothing is
// stored then, so the next call tries again.
TextureObject* steps_lit_shadow_map() {
  if (g_lit_shadow_map.texture.id) return &g_lit_shadow_map;
  GpuDevice* dev = gfx_dev();
  GpuTexture t{};
  if (!dev || gpu_failed(gpu_create_texture(dev, 1, 1, 1, GPU_USAGE_DYNAMIC, GPU_FMT_R32F, GPU_POOL_DEFAULT, &t)))
    return nullptr;
  GpuMappedBox box{};
  if (!gpu_failed(gpu_lock_texture(dev, t, 0, 0, nullptr, 0, &box)) && box.data) {
    const float one = 1.0f;
    std::memcpy(box.data, &one, sizeof one);
    gpu_unlock_texture(dev, t, 0, 0);
  }
  g_lit_shadow_map.texture = t;
  // A set ops pointer marks the record as already linked. Dropping the texture leaves it set, so a
  // map made again after a reset is not linked a second time.
  if (!g_lit_shadow_map.resource.ops) {
    g_lit_shadow_map.resource.ops = &kLitShadowMapOps;
    gfx_resource_link(&g_lit_shadow_map.resource);
  }
  return &g_lit_shadow_map;
}

}  // namespace

// One row index picks both the ambient and the sun colour. Without a lighting view the ambient is
// a dim 0.2 and the sun is black.
void mat_send_sun(const MatRun& run, MatSunForm form, uint32_t colour_row) {
  const ViewLighting* l = run.lighting;
  const Vec4 ambient = l ? l->ambient[colour_row] : Vec4{0.2f, 0.2f, 0.2f, 0.2f};
  const Vec4 colour = l ? l->light_colour[colour_row] : Vec4{};
  steps_ps(kPsAmbient, ambient);
  steps_ps(kPsSunColour, colour);
  mat_send_sun_direction(run, form);
}

void mat_send_sun_direction(const MatRun& run, MatSunForm form) {
  const ViewLighting* l = run.lighting;
  // The direction is the negated third column of the light matrix, gathered from the z lane of
  // each row; without lighting it points straight up the y axis.
  Vec4 d = l ? Vec4{-l->light_matrix.r[0].z, -l->light_matrix.r[1].z, -l->light_matrix.r[2].z, 0}
             : Vec4{0, 1, 0, 0};
  if (form == MAT_SUN_VIEW) {
    const Vec4 v = mat34_rotate_vector(run.view->view, d);
    steps_ps(kPsSunDirection, Vec4{v.x, v.y, v.z, v.z});
    return;
  }
  // The world forms repeat y in w, where the view form above repeats z.
  d.w = d.y;
  if (form == MAT_SUN_WORLD_VS) steps_vs(kVsSunDirection, d);
  else steps_ps(kPsSunDirection, d);
}

bool mat_test_specular(MatRun* run, const MatSurface& matrix) {
  const float v[4] = {matrix.specular_colour[0], matrix.specular_colour[1], matrix.specular_colour[2], matrix.specular_power};
  // Colour (three lanes) and power, against what was sent.
  if (run->specular_sent && vec3_near_equal(v, run->last_specular) &&
      !steps_lanes_moved(v + 3, run->last_specular + 3, 1, kMaterialTolerance))
    return false;
  // Stored only when the test reports a change, so small steps from material to material are
  // measured against the values last sent and cannot add up unnoticed. The caller must therefore
  // send after a true result.
  std::memcpy(run->last_specular, v, sizeof v);
  run->specular_sent = true;
  return true;
}

void mat_send_specular(const MatSurface& matrix) {
  steps_ps(kPsSpecular, Vec4{matrix.specular_colour[0], matrix.specular_colour[1], matrix.specular_colour[2], matrix.specular_power});
}

// A material without a specular map leaves the stage empty instead of getting the default texture,
// unlike the normal map.
void mat_bind_specular_map(const MatSurface& matrix) {
  if (matrix.specular_map) gfx_bind_texture_or_default(matrix.specular_map, kStageSpecularMap);
  else gfx_unbind_texture(kStageSpecularMap);
}

void mat_bind_normal_map(const MatSurface& matrix) { gfx_bind_texture_or_default(matrix.normal_map, kStageNormalMap); }

void mat_send_normal_and_eye(const MatRun& run, const Mat34& world, bool view_space) {
  Mat34 n;
  mat33_inverse(&n, world);
  if (view_space) {
    Mat34 nv, e;
    mat34_premul_rot(run.view->view, n, &nv);
    gpu_set_vs_constants(gfx_dev(), kVsNormalView, &nv.r[0].x, 3);
    mat34_mul(run.view->view, world, &e);
    // In view space the eye is the origin, so negating view x world gives the vector from a point
    // to the eye: a point at (1, 2, -5) yields (-1, -2, 5).
    for (Vec4& row : e.r) row = Vec4{-row.x, -row.y, -row.z, -row.w};
    gpu_set_vs_constants(gfx_dev(), 12, &e.r[0].x, 3);
    return;
  }
  mat_send_eye_matrix(run, world);
  gpu_set_vs_constants(gfx_dev(), kVsNormalWorld, &n.r[0].x, 3);
}

void mat_send_point_lights(MatRun* run, const PointLightFrame* frame, uint32_t value, uint8_t selection) {
  // Only the selection byte is compared, so the light frame and the slot count must stay the same
  // throughout a run.
  if (run->lights_sent && selection == run->last_lights) return;
  run->lights_sent = true;
  run->last_lights = selection;
  // The top three bits give the lights per set and the low five the set's number. Selection 0x62
  // means 3 lights, set 2: the table's first byte is its set count, so the indices start at byte 1
  // + 2 x 3 = 7.
  uint32_t k = selection >> 5;
  const uint32_t j = selection & 31;
  const uint8_t* set = nullptr;
  // A set the frame does not hold (no frame, a table past its count) has
  // no lights.
  if (k && frame && frame->set_tables[k] && j < frame->set_tables[k][0]) set = frame->set_tables[k] + 1 + j * k;
  else k = 0;
  const uint32_t m = k < value ? k : value;
  float recip[8] = {};
  uint32_t sent = 0;
  for (uint32_t i = 0; i < m; i++) {
    // Stopping at a bad index, not skipping it, keeps the filled slots contiguous from 0, which
    // the clearing below relies on.
    if (set[i] >= frame->count) break;
    const PointLight& light = frame->lights[set[i]];
    gpu_set_ps_constants(gfx_dev(), kPsLights + 2 * i, &light.position.x, 2);
    recip[i] = light.position.w;
    sent++;
  }
  // Slots left over from an earlier item are zeroed: with 4 slots and 3 lights sent, the two
  // registers from kPsLights + 6 are cleared.
  if (sent < value) gfx_clear_ps_constants(kPsLights + 2 * sent, 2 * (value - sent));
  // Reciprocal radii are packed four to a register, so more than four slots need the second one;
  // the array holds eight at most.
  gpu_set_ps_constants(gfx_dev(), kPsLightRecipRadius, recip, value > 4 ? 2 : 1);
}

void mat_send_view_fog(MatRun* run, bool first_takes_fog, float fog_alpha) {
  const ViewLighting* l = run->lighting;
  const Vec4 colour = l ? Vec4{l->fog.colour.x, l->fog.colour.y, l->fog.colour.z, fog_alpha} : Vec4{0, 0, 0, fog_alpha};
  steps_ps(23, colour);
  run->view_fog_terms = l ? Vec4{l->fog_terms[0], l->fog_terms[1], 0, 0} : kNoFogTerms;
  steps_vs(20, first_takes_fog ? run->view_fog_terms : kNoFogTerms);
  // Records what was just sent, so a first item with the same choice sends nothing in
  // mat_send_fog_volume.
  run->last_fog_volume = first_takes_fog ? 0 : -1;
}

void mat_send_fog_volume(MatRun* run, const PriorityVolumeArray* volumes, bool takes_fog, uint32_t index) {
  // -1 stands for no fog, 0 for the view's fog and 1 upwards for volumes, so index 3 reads
  // volumes[2].
  const int32_t k = takes_fog ? int32_t(index) : -1;
  if (k == run->last_fog_volume) return;
  run->last_fog_volume = k;
  Vec4 terms = kNoFogTerms;
  if (k == 0) terms = run->view_fog_terms;
  // An index past the table (or without one) keeps the view's terms.
  else if (k > 0) terms = volumes && uint32_t(k) <= volumes->count && uint32_t(k) <= 8
                              ? Vec4{volumes->volumes[k - 1].zero, volumes->volumes[k - 1].fade, 0, 0}
                              : run->view_fog_terms;
  steps_vs(20, terms);
}

void mat_send_ground_volume(MatRun* run, const ColourVolumeArray* volumes, uint32_t index, const Mat34& world, bool light,
                            bool fog) {
  // An index past the table, or no table: no ground (zero light, a plane
  // that gives height 0).
  const ColourVolume* g =
      volumes && index >= 1 && index <= volumes->count && index <= 16 ? &volumes->volumes[index - 1] : nullptr;
  // Light and fog depend on the volume alone and go out when the index changes; the plane below
  // depends on the item's world matrix and is sent on every call.
  if (!run->ground_sent || int32_t(index) != run->last_ground_volume) {
    run->ground_sent = true;
    run->last_ground_volume = int32_t(index);
    if (light) {
      Vec4 c{};
      if (g) {
        std::memcpy(&c.x, g->payload, sizeof g->payload);
        c.w = g->colour.x;
      }
      steps_ps(kPsGroundLight, c);
    }
    if (fog) {
      Vec4 d{};
      if (g) {
        const Vec4& e = g->colour;
        const Vec4& f = run->fog_colour;
        // Added to the run's fog colour f, the delta gives f x (1 - e.w) + e. With e.x = 0.3, e.w
        // = 0.5 and f.x = 0.4 it is 0.1, and the sum 0.5 equals 0.4 x 0.5 + 0.3.
        d = Vec4{e.x - e.w * f.x, e.y - e.w * f.y, e.z - e.w * f.z, e.w - e.w * f.w};
      }
      steps_ps(kPsGroundFogDelta, d);
    }
  }
  const Vec4 p = g ? g->gradient_plane : Vec4{};
  // The plane times the world matrix gives a plane that takes object-space points directly. For
  // plane (0, 1, 0, -2) and a world that only moves by 5 along y, w becomes 5 - 2 = 3, the height
  // of the object's origin.
  Vec4 plane;
  plane.x = p.x * world.r[0].x + p.y * world.r[1].x + p.z * world.r[2].x;
  plane.y = p.x * world.r[0].y + p.y * world.r[1].y + p.z * world.r[2].y;
  plane.z = p.x * world.r[0].z + p.y * world.r[1].z + p.z * world.r[2].z;
  plane.w = p.x * world.r[0].w + p.y * world.r[1].w + p.z * world.r[2].w + p.w;
  steps_vs(kVsGroundPlane, plane);
}

void mat_reflection_params(float out[4], const MatLitInstance& matrix, const ScrollLayer* layer, float scale) {
  float q[4] = {matrix.reflection_args[0], matrix.reflection_args[1], matrix.reflection_args[2], 0.0f};
  if (layer) {
    // Mask bits 5, 6 and 7 hand lanes x, y and z to the layer.
    const uint8_t mask = layer->block.mask;
    if (mask & kScrollMaskLaneX) q[0] = layer->block.values[SCROLL_ARG_X];
    if (mask & kScrollMaskLaneY) q[1] = layer->block.values[SCROLL_ARG_Y];
    if (mask & kScrollMaskLaneZ) q[2] = layer->block.values[SCROLL_ARG_Z];
  }
  // Lane z also multiplies lane x, and y is passed unscaled: arguments (0.5, 2, 0.8) with scale
  // 1.5 give (0.6, 2, 1.2, 0).
  out[0] = q[0] * q[2] * scale;
  out[1] = q[1];
  out[2] = q[2] * scale;
  out[3] = q[3] * scale;
}

void mat_send_cube_reflection(MatRun* run, const MatLitInstance& matrix) {
  float p[4];
  mat_reflection_params(p, matrix, nullptr, run->lighting ? run->lighting->scale_a : 1.0f);
  const bool changed = !run->reflection_sent || !vec3_near_equal(p, run->last_reflection);
  std::memcpy(run->last_reflection, p, sizeof p);
  run->reflection_sent = true;
  if (!changed) return;
  gpu_set_ps_constants(gfx_dev(), kPsReflectArgs, p, 1);
  gfx_bind_texture_or_default(matrix.reflection_texture, kStageReflection);
}

void mat_send_layered_reflection(MatRun* run, const MatLitInstance& matrix, bool specular_map) {
  // A layer number out of range falls back to layer 0.
  const ScrollLayer& layer = g_scroll_layers[matrix.scroll_layer < kScrollLayerCount ? matrix.scroll_layer : 0];
  const float* e = &layer.offsets.x;
  bool changed = !run->reflection_sent || steps_lanes_moved(e, run->last_offsets, 4, kOffsetTolerance);
  std::memcpy(run->last_offsets, e, sizeof run->last_offsets);
  float p[4];
  mat_reflection_params(p, matrix, &layer, run->lighting ? run->lighting->scale_a : 1.0f);
  changed = changed || !vec3_near_equal(p, run->last_reflection);
  std::memcpy(run->last_reflection, p, sizeof p);
  run->reflection_sent = true;
  if (!changed) return;
  gpu_set_ps_constants(gfx_dev(), kPsReflectArgs, p, 1);
  if (specular_map) {
    // A dot product of these lanes with a colour gives the colour's luminance times p[0].
    const float l[4] = {p[0] * kLuminance[0], p[0] * kLuminance[1], p[0] * kLuminance[2], 0.0f};
    gpu_set_ps_constants(gfx_dev(), kPsReflectLuminance, l, 1);
  }
  gpu_set_ps_constants(gfx_dev(), kPsReflectUv, e, 1);
  gfx_bind_texture_or_default(tex_get(layer.block.texture_id), kStageReflection);
}

void mat_bind_ambient_map(const MatSurface& matrix) { gfx_bind_texture_or_default(matrix.ambient_map, kStageAmbient); }

void mat_bind_shadow_map(MatRun* run, const ShadowSliceEntry* entry) {
  // Kept for mat_send_shadow_matrix, so this step must come before the run's items.
  run->shadow = entry;
  TextureObject* map = entry && entry->sampler ? entry->sampler : steps_lit_shadow_map();
  if (map) gfx_bind_texture(map, kStageShadow);
  // With border addressing, lookups outside the map read 1.0, the same value the lit map holds.
  gpu_set_sampler_state(gfx_dev(), kStageShadow, GPU_SAMP_BORDERCOLOR, 0xffffffffu);
  const Vec4 args = entry ? entry->size : Vec4{1, 1, 1, 1};
  steps_ps(kPsShadowArgs, args);
}

void mat_release_step_textures() {
  steps_drop_lit_shadow_map(nullptr);
  // Unlinking needs the record intact, so it comes before the reset; the cleared ops then let a
  // later use link the map afresh.
  if (g_lit_shadow_map.resource.ops) gfx_resource_unlink(&g_lit_shadow_map.resource);
  g_lit_shadow_map.resource = DeviceResource{};
}

void mat_send_shadow_matrix(const MatRun& run, const Mat34& world) {
  Mat34 m;
  if (run.shadow) {
    Mat34 slice;
    for (int i = 0; i < 3; i++) slice.r[i] = run.shadow->matrix[i];
    // Slice x world takes object-space points straight into the shadow map.
    mat34_mul(slice, world, &m);
  } else {
    // No slice: every point maps to depth 0 in the lit map.
    m = Mat34{};
  }
  gpu_set_vs_constants(gfx_dev(), kVsShadowMatrix, &m.r[0].x, 3);
}

void mat_send_mesh_decode(const MeshDrawData& mesh) {
  // Two registers are read starting at decode_scale, so the vector stored right behind it is sent
  // too and must stay adjacent.
  gpu_set_vs_constants(gfx_dev(), kVsMeshScale, &mesh.decode_scale.x, 2);
}

// False means the item has no usable palette, and nothing is sent or remembered. Palettes are
// compared by address, so one must not change its rows while a run is using it.
bool mat_send_palette(MatRun* run, const MeshDrawRecord& record) {
  const BonePalette* p = record.base.palette;
  if (!p || !p->rows || p->bone_count < 0 || p->bone_count > kMaxPaletteBones) return false;
  if (p == run->last_palette) return true;
  run->last_palette = p;
  // Each bone takes three registers, so 40 bones fill 120; an empty palette sends nothing but
  // still succeeds.
  if (p->bone_count) gpu_set_vs_constants(gfx_dev(), kVsBones, &p->rows[0].x, uint32_t(3 * p->bone_count));
  return true;
}
