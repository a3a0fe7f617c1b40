/*
 * Queues and draws two kinds of sky element, a lit mesh repeated in copies and a star layer built
 * from rings of vertices. Each queueing function fills a draw record with the element's world
 * matrix and pushes a command; the matching callback later reads that record, uploads the
 * constants and draws. The records keep the light and star settings by pointer, so those have to
 * stay valid until the callbacks have run.
 */
#include "env/sky_element_draw.h"

#include <algorithm>

#include "core/geometry.h"
#include "core/mat44.h"
#include "render/device/dynamic_buffers.h"
#include "render/device/lifecycle.h"
#include "render/draw/command_push.h"
#include "render/draw/geometry_builders.h"
#include "render/draw/layer_passes.h"
#include "render/draw/records.h"
#include "render/textures/table.h"
#include "render/view/records.h"

namespace {

constexpr uint32_t kRingVertexBytes = 8;

// The three axes scaled by 1e30 about the origin make a box larger than any view.
Mat34 sky_never_culled_box() { return Mat34{{{1e30f, 0, 0, 0}, {0, 1e30f, 0, 0}, {0, 0, 1e30f, 0}}}; }

// Fills vertex constants 0 to 3 with view-projection times world. Without a current view they keep
// what they held.
void sky_upload_world(const Mat34& world) {
  const ViewRecord* view = gfx_current_view();
  if (!view) return;
  Mat44 wvp;
  mat44_mul_mat34(view->view_projection, world, &wvp);
  gpu_set_vs_constants(gfx_dev(), 0, &wvp.r[0].x, 4);
}

}  // namespace

bool env_draw_lit_sky_mesh(const Mat34& sky, const SkyElement& element, const SkyElementSettings& settings,
                           const SkyLightRecord* light, DrawLayer* layer, float gain, uint32_t low_word,
                           uint32_t high_word) {
  // The negated test turns away a gain that is not a number along with zero and negative ones.
  if (!(gain > 0.0f) || !light || !layer) return false;
  auto* d = static_cast<LitSkyMeshDraw*>(gfx_alloc_draw_record(sizeof(LitSkyMeshDraw), 16));
  if (!d) return false;
  env_sky_element_matrix(sky, element, settings, &d->world);
  d->light = light;
  d->gain = gain;
  // Bounds the mesh as a unit sphere carried through the world matrix.
  Vec4 sphere = mat34_transform_sphere(d->world, Vec4{0, 0, 0, 1});
  return gfx_push_draw_command(layer, kLitSkyMeshOrder, sphere, low_word, high_word, env_draw_lit_sky_mesh_cb, d,
                               sky_never_culled_box()) != nullptr;
}

int env_draw_lit_sky_mesh_cb(const ShaderPair*, GpuVertexDecl*, uint32_t, uint32_t, void* user) {
  const auto* d = static_cast<const LitSkyMeshDraw*>(user);
  if (!d || !d->light || !d->light->mesh || !gfx_dev()) return 0;
  const SkyLightRecord& l = *d->light;
  sky_upload_world(d->world);
  gfx_set_planet_light_constants(l.surface);
  // The two textures go to units 1 and 2; an empty reference leaves its unit as it was.
  for (uint32_t i = 0; i < 2; i++)
    if (l.textures[i]) tex_bind_ref(tex_get(l.textures[i]), 1 + i);
  const float half_pi = 1.5707964f;
  // The angles are passed as their complements to a quarter turn, so 0 becomes pi / 2. The
  // callback reports 1 if anything was drawn.
  return gfx_draw_repeated_mesh(*l.mesh, 0.0f, half_pi - l.angle_a, half_pi - l.angle_b, l.copies, l.second) > 0;
}

bool env_draw_star_layer(const Mat34& sky, const SkyElement& element, const SkyElementSettings& settings,
                         const Vec4& sun, DrawLayer* layer, uint8_t order, const StarLayerSettings* stars,
                         float brightness) {
  if (!stars || !layer) return false;
  auto* d = static_cast<StarLayerDraw*>(gfx_alloc_draw_record(sizeof(StarLayerDraw), 16));
  if (!d) return false;
  env_sky_element_matrix(sky, element, settings, &d->world);
  d->settings = stars;
  d->sun = sun;
  d->brightness = brightness;
  // The low half holds the segments and the high half the rings: 0x00100020 means 32 segments and
  // 16 rings.
  d->segments = uint16_t(settings.packed_counts & 0xffff);
  d->rings = uint16_t(settings.packed_counts >> 16);
  // The centre is the matrix's translation and the radius its largest scale, which fits a layer of
  // unit radius.
  Vec4 sphere{d->world.r[0].w, d->world.r[1].w, d->world.r[2].w, mat34_max_scale(d->world)};
  return gfx_push_draw_command(layer, order, sphere, stars->low_word, stars->high_word, env_draw_star_layer_cb, d,
                               sky_never_culled_box()) != nullptr;
}

// Builds the vertices and strip indices anew at each draw in the dynamic buffers. Each early
// return after a successful lock comes after the unlock.
int env_draw_star_layer_cb(const ShaderPair*, GpuVertexDecl*, uint32_t, uint32_t, void* user) {
  const auto* d = static_cast<const StarLayerDraw*>(user);
  GpuDevice* dev = gfx_dev();
  if (!d || !dev || !g_gfx_dynamic.vertices || !g_gfx_dynamic.indices || d->segments == 0 || d->rings < 2) return 0;
  // Rings of segments + 1 vertices, held to what one draw may take.
  uint32_t per_ring = uint32_t(d->segments) + 1;
  // Too many vertices cost whole rings, not segments. If not even two rings fit, there is no strip
  // to draw; the index sum below also relies on at least two.
  uint32_t rings = std::min<uint32_t>(d->rings, kStarLayerMaxVertices / per_ring);
  if (rings < 2) return 0;
  uint32_t vertices = rings * per_ring;
  DynamicRange range = gfx_alloc_vertices(vertices * kRingVertexBytes);
  auto* out = static_cast<int16_t*>(gfx_lock_dynamic_vertices(range));
  if (!out) return 0;
  uint32_t written = gfx_build_ring_vertices(out, rings, vertices, d->segments, d->settings->first_angle,
                                             d->settings->last_angle);
  gfx_unlock_dynamic_vertices();
  // Each pair of neighbouring rings takes two indices a vertex, and two more join one strip to the
  // next. Three rings of 4 segments need 2 * 5 * 2 + 2 = 22.
  uint32_t index_room = 2 * per_ring * (rings - 1) + 2 * (rings - 2);
  uint32_t index_offset = gfx_alloc_indices16(index_room);
  auto* indices = static_cast<uint16_t*>(gfx_lock_dynamic_indices(index_offset, index_room * 2));
  if (!indices) return 0;
  uint32_t index_count = gfx_build_grid_indices(indices, index_room, d->segments);
  gfx_unlock_dynamic_indices();
  // The indices address the whole grid, so a partly written set of vertices is not drawn.
  if (written < vertices || index_count < 3) return 0;
  Mat34 frame = d->world;
  gfx_set_atmosphere_constants(frame, d->settings->body);
  sky_upload_world(d->world);
  Vec4 c{d->brightness, d->brightness, d->brightness, d->brightness};
  gpu_set_ps_constants(dev, 2, &c.x, 1);
  gpu_set_stream_source(dev, 0, g_gfx_dynamic.vertices, range.offset, kRingVertexBytes);
  gpu_set_indices(dev, g_gfx_dynamic.indices);
  // The index offset is in bytes and halves to an index number. A strip of n indices makes n - 2
  // triangles, so 22 indices give 20.
  gpu_draw_indexed(dev, GPU_PT_TRIANGLESTRIP, 0, 0, vertices, index_offset / 2, index_count - 2);
  return 1;
}
