/*
 * Queues the sky's elements (model parts, glowing bodies, lit meshes and star rings) as draw
 * commands, and draws them when their callbacks run. Each queueing function puts the element's
 * world matrix and its inputs into a draw record, then pushes it with a bounding sphere and state
 * words; the callback gets the record back as its user pointer, sets the shader constants and
 * draws. Records hold plain pointers to meshes, shapes, lights and settings, so these must outlive
 * the queued command. A failed allocation or a missing input queues nothing for that element or
 * part.
 */
#include "env/sky/element_draw.h"

#include <algorithm>
#include <cmath>

#include "core/math/geometry.h"
#include "core/memory/arena.h"
#include "core/math/mat44.h"
#include "core/math/scalar.h"
#include "data_tables/render/model_row.h"
#include "render/device/dynamic_buffers.h"
#include "render/device/lifecycle.h"
#include "render/device/gpu_buffer.h"
#include "render/device/state_shadow.h"
#include "render/device/vertex_format.h"
#include "render/draw/command_push.h"
#include "render/draw/commands.h"
#include "render/draw/model_submit.h"
#include "render/draw/geometry_builders.h"
#include "render/draw/layer_passes.h"
#include "render/draw/records.h"
#include "render/mesh/layer.h"
#include "render/mesh/material_emit.h"
#include "render/mesh/mesh_records.h"
#include "render/textures/table.h"
#include "render/view/records.h"

namespace {

// Four int16_t values per vertex; the allocation size and the stream stride must both use it.
constexpr uint32_t kRingVertexBytes = 8;

// A box reaching 1e30 along each axis, passed with the draw commands pushed here so that a test
// against it has nothing to reject.
Mat34 sky_never_culled_box() { return Mat34{{{1e30f, 0, 0, 0}, {0, 1e30f, 0, 0}, {0, 0, 1e30f, 0}}}; }

// Loads view-projection times world into vertex registers 0 to 3. Without a current view the
// registers keep what they had.
void sky_upload_world(const Mat34& world) {
  const ViewRecord* view = gfx_current_view();
  if (!view) return;
  Mat44 wvp;
  mat44_mul_mat34(view->view_projection, world, &wvp);
  gpu_set_vs_constants(gfx_dev(), 0, &wvp.r[0].x, 4);
}

// The fog path's vertex register.
constexpr uint32_t kSkyFogRegister = 224;
// The eight bits of the high state word that name the shader pair; sky_mesh_part_constants reads
// the same bits.
constexpr uint32_t kSkyPairMask = 0xffu << 18;

// Prepares one declaration slot per part: the drawn format for `pair`, and
// the second format for `second` when given.
uint32_t sky_prepare_decls(const uint8_t* model, const ShaderPair* pair, const ShaderPair* second) {
  SkyMeshPart parts[kSkyMeshMaxParts];
  const uint32_t n = env_sky_mesh_parts(model, parts, kSkyMeshMaxParts);
  for (uint32_t i = 0; i < n; i++) {
    // The first pair is matched to the format the part is drawn with, the second to the geometry's
    // other format, if it has one. A null pair skips its step.
    uint8_t drawn = parts[i].mesh->vertex_format, other = 0;
    if (pair) gfx_decl_slot_for_pair(pair, drawn);
    if (second && gfx_mesh_formats_of_geometry(parts[i].geometry, &drawn, &other))
      gfx_decl_slot_for_pair(second, other);
  }
  return n;
}

// The constants of a sky mesh part: its decoded world to clip, and the
// colour for the coloured pair or the fog density for the others.
void sky_mesh_part_constants(const SkyMeshDraw& draw, uint32_t hi) {
  GpuDevice* dev = gfx_dev();
  const MeshDrawData& m = *draw.mesh;
  // The part's quantised positions: moved along the world's own axes by its
  // offset, each axis scaled by its scale.
  Mat34 world = draw.world;
  const float offset[3] = {m.decode_offset.x, m.decode_offset.y, m.decode_offset.z};
  const float scale[3] = {m.decode_scale.x, m.decode_scale.y, m.decode_scale.z};
  for (int r = 0; r < 3; r++) {
    Vec4& row = world.r[r];
    // The offset goes through the axes before they are scaled; the other way round it would be
    // scaled too. With x axis 2, translation 1, offset 3 and scale 0.5 the row becomes axis 1,
    // translation 7: a stored 4 gives 11, the same as decoding it to 5 first.
    row.w += row.x * offset[0] + row.y * offset[1] + row.z * offset[2];
    row.x *= scale[0];
    row.y *= scale[1];
    row.z *= scale[2];
  }
  sky_upload_world(world);
  // The pair decides what the shader reads: the coloured pair takes its colour in pixel register
  // 2, the others the fog density in a vertex register, 0 when there is no state context.
  if ((hi >> 18 & 0xff) == kSkyMeshPair) {
    gpu_set_ps_constants(dev, 2, &draw.colour.x, 1);
  } else {
    const StateContext* ctx = gfx_current_state_context();
    const Vec4 fog{ctx ? ctx->fog_density : 0.0f, 0, 0, 0};
    gpu_set_vs_constants(dev, kSkyFogRegister, &fog.x, 1);
  }
}

// A piece set's constants; the mesh record's own buffers draw it.
void sky_piece_set_draw(const ShaderPair*, const Mat34*, uint32_t, uint32_t hi, void* user) {
  // Sets constants only, with no draw call, because the pushed record already names the vertex and
  // index buffers.
  const auto* d = static_cast<const SkyMeshDraw*>(user);
  if (!d || !d->mesh || !gfx_dev()) return;
  sky_mesh_part_constants(*d, hi);
}

bool sky_push_piece_set(DrawLayer* layer, uint8_t order, const Vec4& sphere, DrawStateWords words,
                        const SkyMeshDraw* draw) {
  const MeshDrawData& m = *draw->mesh;
  // Only an indexed triangle list with its own buffers draws as a piece set.
  const uint32_t index_count = uint32_t(m.primitive_count) * 3;
  // The record stores the index count in 16 bits, so at most 21845 triangles fit. A part that
  // fails any of these tests is not queued.
  if (!(m.flags & 1) || !m.index_buffer || !m.streams || !m.streams->streams[0].buffer ||
      m.primitive_type != GPU_PT_TRIANGLELIST || index_count == 0 || index_count > 0xffffu)
    return false;
  DrawCallTriples calls = {};
  calls.item_user_data = const_cast<SkyMeshDraw*>(draw);
  calls.item = sky_piece_set_draw;
  return env_push_draw_record(sphere, &layer->lists[GFX_CLASS_MESH_COMMANDS], order, GFX_RECORD_MESH_COMMAND,
                              draw->world, draw->world, words.lo, words.hi, m.streams->streams[0].buffer, m.index_buffer,
                              uint16_t(index_count), calls) != nullptr;
}

}  // namespace

// Lists the parts of a model that have a mesh record, with their matrices and state words. Returns
// how many were written, 0 for a model that cannot be opened or has no parts or levels.
uint32_t env_sky_mesh_parts(const uint8_t* model, SkyMeshPart* out, uint32_t room) {
  ModelView v;
  if (!model || !out || !v.open(model, ModelView::stated_size(model)) || v.h.part_count == 0 || v.h.level_count == 0)
    return 0;
  // Gives the temporary part list back on return. What the caller keeps is copied into `out`
  // before that.
  const ArenaScope scope;
  if (arena_free_bytes() < sizeof(MeshPart) * v.h.part_count + 16) return 0;
  auto* parts = static_cast<MeshPart*>(arena_alloc(sizeof(MeshPart) * v.h.part_count, 16));
  if (!parts) return 0;
  Mat34 identity;
  mat34_identity(&identity);
  // Building from the identity leaves each part's matrix relative to the model;
  // env_draw_sky_mesh_parts later puts the element's world matrix in front of it.
  const uint32_t built = gfx_build_mesh_parts(model, 0, parts, identity, nullptr, 0);
  uint32_t n = 0;
  for (uint32_t i = 0; i < built && n < room; i++) {
    const MeshDrawData* mesh = gfx_mesh_for_geometry(parts[i].geometry);
    // Parts without a mesh record are skipped, so the result can be smaller than the number built.
    if (!mesh) continue;
    out[n++] = SkyMeshPart{parts[i].geometry, mesh, parts[i].world,
                           DrawStateWords{parts[i].material_word0, parts[i].material_word1}};
  }
  return n;
}

// Describes the first usable part of a model as a plain indexed mesh. `out` is written only after
// all the checks have passed, so on false it keeps its old contents.
bool env_sky_body_mesh(const uint8_t* model, SkyMesh* out, uint8_t* vertex_format) {
  SkyMeshPart part;
  if (!out || env_sky_mesh_parts(model, &part, 1) == 0) return false;
  const MeshDrawData& m = *part.mesh;
  if (!(m.flags & 1) || !m.index_buffer || !m.streams || m.streams->count < 1 || !m.streams->streams[0].buffer ||
      m.primitive_type != GPU_PT_TRIANGLELIST || m.primitive_count == 0)
    return false;
  const VertexStream& s0 = m.streams->streams[0];
  // A stream that states no stride falls back to that of the vertex format.
  const uint32_t stride = s0.stride ? s0.stride : gfx_vertex_format_stride(m.vertex_format);
  if (stride == 0) return false;
  *out = SkyMesh{};
  out->streams = *m.streams;
  out->indices = const_cast<GpuBuffer*>(m.index_buffer);
  out->primitive_type = m.primitive_type;
  out->primitive_count = m.primitive_count;
  // The count comes from the buffer's size: 3200 bytes at a stride of 32 are 100 vertices.
  out->vertex_count = s0.buffer->size / stride;
  if (vertex_format) *vertex_format = m.vertex_format;
  return true;
}

// Queues one command per part and returns how many were queued, which can be fewer than `count`.
uint32_t env_draw_sky_mesh_parts(const Mat34& sky, const SkyElement& element, const SkyElementSettings& settings,
                                 const SkyMeshPart* parts, uint32_t count, DrawLayer* layer, uint8_t order,
                                 uint32_t low_word, uint32_t pair_words, const Vec4& colour) {
  if (!parts || !layer) return 0;
  Mat34 element_world;
  env_sky_element_matrix(sky, element, settings, &element_world);
  const float scale = mat34_max_scale(element_world);
  uint32_t queued = 0;
  for (uint32_t i = 0; i < count; i++) {
    const SkyMeshPart& p = parts[i];
    if (!p.mesh) continue;
    auto* d = static_cast<SkyMeshDraw*>(gfx_alloc_draw_record(sizeof(SkyMeshDraw), 16));
    // Running out of record room ends the loop; the parts queued so far are still drawn.
    if (!d) break;
    mat34_mul(element_world, p.node, &d->world);
    d->colour = colour;
    d->mesh = p.mesh;
    Vec4 sphere = mat34_transform_point(d->world, p.mesh->sphere);
    sphere.w = p.mesh->sphere.w * scale;
    // Low bits are added to the part's own, while the pair bits are cleared first, since an OR
    // over the old pair would mix the two numbers. pair_words must hold the pair already shifted
    // to bit 18.
    DrawStateWords w{p.words.lo | low_word, (p.words.hi & ~kSkyPairMask) | pair_words};
    w = gfx_words_with_format(w, p.mesh->vertex_format);
    // Piece sets take another path: the pushed record draws from the mesh's buffers, and the
    // callback only sets constants.
    if (p.words.lo & kSkyPieceSetBit) {
      queued += sky_push_piece_set(layer, order, sphere, w, d) ? 1 : 0;
      continue;
    }
    if (gfx_push_draw_command(layer, order, sphere, w.lo, w.hi, env_draw_sky_mesh_part, d, sky_never_culled_box()))
      queued++;
  }
  return queued;
}

// Lists the model's parts again on each call; a caller that has kept the list can use
// env_draw_sky_mesh_parts directly. Parts beyond kSkyMeshMaxParts are left out.
uint32_t env_draw_sky_mesh(const Mat34& sky, const SkyElement& element, const SkyElementSettings& settings,
                           DrawLayer* layer, uint8_t order, uint32_t low_word, uint32_t pair_words,
                           const Vec4& colour) {
  SkyMeshPart parts[kSkyMeshMaxParts];
  const uint32_t n = env_sky_mesh_parts(static_cast<const uint8_t*>(element.mesh), parts, kSkyMeshMaxParts);
  return env_draw_sky_mesh_parts(sky, element, settings, parts, n, layer, order, low_word, pair_words, colour);
}

// Draws one queued part from its own buffers. Returns 1 after a draw call and 0 when something
// needed is missing.
int env_draw_sky_mesh_part(const ShaderPair*, GpuVertexDecl*, uint32_t, uint32_t hi, void* user) {
  const auto* d = static_cast<const SkyMeshDraw*>(user);
  GpuDevice* dev = gfx_dev();
  if (!d || !d->mesh || !d->mesh->streams || !dev) return 0;
  const MeshDrawData& m = *d->mesh;
  sky_mesh_part_constants(*d, hi);
  const VertexStream& s0 = m.streams->streams[0];
  const uint32_t stride = s0.stride ? s0.stride : gfx_vertex_format_stride(m.vertex_format);
  if (!s0.buffer || stride == 0) return 0;
  gfx_bind_vertex_streams(m.streams);
  // Bit 0 of the flags marks an indexed mesh; others are drawn straight from the vertex stream.
  if (m.flags & 1) {
    if (!m.index_buffer) return 0;
    gpu_set_indices(dev, m.index_buffer->indices);
    gpu_draw_indexed(dev, GpuPrimitive(m.primitive_type), 0, 0, s0.buffer->size / stride, 0, m.primitive_count);
  } else {
    gpu_draw(dev, GpuPrimitive(m.primitive_type), 0, m.primitive_count);
  }
  return 1;
}

uint32_t env_prepare_sky_mesh(const uint8_t* model, const ShaderPair* pair, const ShaderPair* second_pair) {
  return sky_prepare_decls(model, pair, second_pair);
}
// Takes one pair, so the geometry's second format is left unprepared.
uint32_t env_prepare_lit_sky_mesh(const uint8_t* model, const ShaderPair* pair) {
  return sky_prepare_decls(model, pair, nullptr);
}
uint32_t env_prepare_glow_body(const uint8_t* model, const ShaderPair* pair) {
  return sky_prepare_decls(model, pair, nullptr);
}

bool env_draw_glow_body(const Mat34& sky, const SkyElement& element, const SkyElementSettings& settings,
                        const Vec4& sun, DrawLayer* layer, const GlowBodyShape* shape, const SkyBody& body,
                        const GlowBodySettings& glow, float brightness, DrawStateWords words) {
  if (!shape || !shape->mesh || !layer) return false;
  auto* d = static_cast<GlowBodyDraw*>(gfx_alloc_draw_record(sizeof(GlowBodyDraw), 16));
  if (!d) return false;
  env_sky_element_matrix(sky, element, settings, &d->world);
  d->shape = shape;
  // Starts from the caller's body and replaces the glow terms, both colours and the outer radius;
  // the other fields pass through.
  d->body = body;
  for (int i = 0; i < 3; i++) d->body.glow_terms[i] = glow.glow_terms[i];
  // Brightness scales the three colour channels, while the fourth stays 1.
  d->body.inner_colour = Vec4{glow.inner_colour[0] * brightness, glow.inner_colour[1] * brightness,
                              glow.inner_colour[2] * brightness, 1.0f};
  d->body.outer_colour = Vec4{glow.outer_colour[0] * brightness, glow.outer_colour[1] * brightness,
                              glow.outer_colour[2] * brightness, 1.0f};
  d->body.glow_outer = glow.outer_radius;
  d->sun = sun;
  d->brightness = brightness;
  d->cone_cos = std::cos(glow.cone_angle);
  // The centre is the matrix's translation and the radius its largest axis scale, which takes the
  // body as a unit sphere.
  Vec4 sphere{d->world.r[0].w, d->world.r[1].w, d->world.r[2].w, mat34_max_scale(d->world)};
  return gfx_push_draw_command(layer, kGlowBodyOrder, sphere, words.lo, words.hi, env_draw_glow_body_cb, d,
                               sky_never_culled_box()) != nullptr;
}

int env_draw_glow_body_cb(const ShaderPair*, GpuVertexDecl*, uint32_t, uint32_t, void* user) {
  const auto* d = static_cast<const GlowBodyDraw*>(user);
  if (!d || !d->shape || !d->shape->mesh || !gfx_dev()) return 0;
  const GlowBodyShape& s = *d->shape;
  sky_upload_world(d->world);
  // The axis the glow turns by the view: the way to the camera in the
  // body's frame, taken back through the view so that the turn gives it.
  SkyBody body = d->body;
  if (const ViewRecord* view = gfx_current_view()) {
    const Mat34& w = d->world;
    const Vec4 to_camera{view->camera.r[0].w - w.r[0].w, view->camera.r[1].w - w.r[1].w,
                         view->camera.r[2].w - w.r[2].w, 0.0f};
    // Multiplies by the transpose of the world matrix, which gives the direction along the body's
    // axes. Any scale stays in the result, as nothing is normalised here.
    const Vec4 local{w.r[0].x * to_camera.x + w.r[1].x * to_camera.y + w.r[2].x * to_camera.z,
                     w.r[0].y * to_camera.x + w.r[1].y * to_camera.y + w.r[2].y * to_camera.z,
                     w.r[0].z * to_camera.x + w.r[1].z * to_camera.y + w.r[2].z * to_camera.z, 0.0f};
    const Mat34& v = view->view;
    const Vec4 axis{v.r[0].x * local.x + v.r[1].x * local.y + v.r[2].x * local.z,
                    v.r[0].y * local.x + v.r[1].y * local.y + v.r[2].y * local.z,
                    v.r[0].z * local.x + v.r[1].z * local.y + v.r[2].z * local.z, 0.0f};
    // With the camera exactly at the body's centre there is no direction, and the body keeps the
    // axis it was given.
    if (vec4_dot3(axis, axis) > 0.0f) body.axis = axis;
  }
  gfx_set_glow_constants(body);
  return gfx_draw_planet_body(*s.mesh, s.lens, d->world, s.centre, s.half_size, s.offset, d->cone_cos) > 0;
}

bool env_draw_lit_sky_mesh(const Mat34& sky, const SkyElement& element, const SkyElementSettings& settings,
                           const SkyLightRecord* light, DrawLayer* layer, float gain, uint32_t low_word,
                           uint32_t high_word) {
  // The negated test also turns away a NaN gain.
  if (!(gain > 0.0f) || !light || !layer) return false;
  auto* d = static_cast<LitSkyMeshDraw*>(gfx_alloc_draw_record(sizeof(LitSkyMeshDraw), 16));
  if (!d) return false;
  env_sky_element_matrix(sky, element, settings, &d->world);
  d->light = light;
  d->gain = gain;
  // Bounds the mesh by a unit sphere at the element's origin, moved and scaled by the world
  // matrix.
  Vec4 sphere = mat34_transform_sphere(d->world, Vec4{0, 0, 0, 1});
  return gfx_push_draw_command(layer, kLitSkyMeshOrder, sphere, low_word, high_word, env_draw_lit_sky_mesh_cb, d,
                               sky_never_culled_box()) != nullptr;
}

int env_draw_lit_sky_mesh_cb(const ShaderPair*, GpuVertexDecl*, uint32_t, uint32_t, void* user) {
  const auto* d = static_cast<const LitSkyMeshDraw*>(user);
  if (!d || !d->light || !d->light->mesh || !gfx_dev()) return 0;
  const SkyLightRecord& l = *d->light;
  sky_upload_world(d->world);
  // The gain is applied to a copy, so the light record is not dimmed further with each draw.
  PlanetSurface surface = l.surface;
  surface.intensity *= d->gain;
  gfx_set_planet_light_constants(surface);
  // The surface texture goes to slot 0 and the other two to slots 1 and 2. A missing one leaves
  // its slot as it was.
  if (l.surface_texture) tex_bind_ref(tex_get(l.surface_texture), 0);
  for (uint32_t i = 0; i < 2; i++)
    if (l.textures[i]) tex_bind_ref(tex_get(l.textures[i]), 1 + i);
  // Angles are handed over as their difference from a quarter turn, so an angle of 0 is passed as
  // pi / 2.
  return gfx_draw_repeated_mesh(*l.mesh, 0.0f, kMathHalfPi - l.angle_a, kMathHalfPi - l.angle_b, l.copies,
                                l.second) > 0;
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
  // Two counts in one word, segments in the low half and rings in the high half: 0x00080040 is 64
  // segments and 8 rings.
  d->segments = uint16_t(settings.packed_counts & 0xffff);
  d->rings = uint16_t(settings.packed_counts >> 16);
  Vec4 sphere{d->world.r[0].w, d->world.r[1].w, d->world.r[2].w, mat34_max_scale(d->world)};
  return gfx_push_draw_command(layer, order, sphere, stars->low_word, stars->high_word, env_draw_star_layer_cb, d,
                               sky_never_culled_box()) != nullptr;
}

int env_draw_star_layer_cb(const ShaderPair*, GpuVertexDecl*, uint32_t, uint32_t, void* user) {
  const auto* d = static_cast<const StarLayerDraw*>(user);
  GpuDevice* dev = gfx_dev();
  // At least one segment is needed, and two rings, since triangles are formed between neighbouring
  // rings.
  if (!d || !dev || !g_gfx_dynamic.vertices || !g_gfx_dynamic.indices || d->segments == 0 || d->rings < 2) return 0;
  // Rings of segments + 1 vertices, held to what one draw may take.
  uint32_t per_ring = uint32_t(d->segments) + 1;
  // Rings are dropped, not segments, when the vertices would exceed the limit; the vertex count
  // then stays within kStarLayerMaxVertices.
  uint32_t rings = std::min<uint32_t>(d->rings, kStarLayerMaxVertices / per_ring);
  if (rings < 2) return 0;
  uint32_t vertices = rings * per_ring;
  DynamicRange range = gfx_alloc_vertices(vertices * kRingVertexBytes);
  auto* out = static_cast<int16_t*>(gfx_lock_dynamic_vertices(range));
  if (!out) return 0;
  uint32_t written = gfx_build_ring_vertices(out, rings, vertices, d->segments, d->settings->first_angle,
                                             d->settings->last_angle);
  gfx_unlock_dynamic_vertices();
  // One strip covers the whole grid: two indices per vertex for each gap between rings, and two
  // more to join one gap to the next. With 64 segments and 8 rings that is 2 x 65 x 7 + 2 x 6 =
  // 922.
  uint32_t index_room = 2 * per_ring * (rings - 1) + 2 * (rings - 2);
  uint32_t index_offset = gfx_alloc_indices16(index_room);
  // The lock takes bytes, hence two per 16-bit index.
  auto* indices = static_cast<uint16_t*>(gfx_lock_dynamic_indices(index_offset, index_room * 2));
  if (!indices) return 0;
  uint32_t index_count = gfx_build_grid_indices(indices, index_room, d->segments);
  gfx_unlock_dynamic_indices();
  // A short build is not drawn, as the draw below counts on all the vertices being there.
  if (written < vertices || index_count < 3) return 0;
  // The sun into the ring's own frame: the world's axes as rows (scale and
  // the flipped axis fall out when the direction is normalised).
  const Mat34& w = d->world;
  const Mat34 frame{{{w.r[0].x, w.r[1].x, w.r[2].x, 0},
                     {w.r[0].y, w.r[1].y, w.r[2].y, 0},
                     {w.r[0].z, w.r[1].z, w.r[2].z, 0}}};
  SkyBody body = d->settings->body;
  // The sun was stored when the command was queued and replaces the direction in the settings'
  // body, of which this is a copy.
  body.direction = d->sun;
  gfx_set_atmosphere_constants(frame, body);
  // Register 39 is set only for a positive fourth component; otherwise it keeps its value.
  if (d->settings->sky_light.w > 0.0f) gfx_set_vs_constant(39, &d->settings->sky_light.x);
  sky_upload_world(d->world);
  Vec4 c{d->brightness, d->brightness, d->brightness, d->brightness};
  gpu_set_ps_constants(dev, 2, &c.x, 1);
  gpu_set_stream_source(dev, 0, g_gfx_dynamic.vertices, range.offset, kRingVertexBytes);
  gpu_set_indices(dev, g_gfx_dynamic.indices);
  // The byte offset becomes an index position by halving it, and a strip of n indices makes n - 2
  // triangles. The vertex offset is already in the stream source, so the base vertex is 0.
  gpu_draw_indexed(dev, GPU_PT_TRIANGLESTRIP, 0, 0, vertices, index_offset / 2, index_count - 2);
  return 1;
}
