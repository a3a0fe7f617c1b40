/*
 * Carries out the shared steps of a draw routine: it binds a slot's shader pair, then feeds mesh
 * buffers, render state and shader constants to the device item by item. MatRun holds what was
 * last sent, so that repeated values cost no device call. A run must begin successfully before the
 * other steps, since they use its view and pair unchecked. The mesh part must be bound before its
 * draw, which takes the vertex count from the run, and the end step undoes the state last applied.
 */
#include "materials/frame.h"

#include "core/math/mat44.h"
#include "materials/classes.h"
#include "materials/emit.h"
#include "materials/keys.h"
#include "materials/submit.h"
#include "platform/os/os_harness_notes.h"
#include "render/device/gpu_buffer.h"
#include "render/device/lifecycle.h"
#include "render/device/state_shadow.h"
#include "render/device/vertex_format.h"
#include "render/draw/layer_passes.h"
#include "render/lighting/light_sets.h"
#include "render/mesh/draw_loop.h"
#include "render/mesh/material_emit.h"
#include "render/shaders/pack.h"
#include "render/view/records.h"

namespace {

constexpr uint32_t kRegWorldViewProjection = 0;  // VS c0-c3
constexpr uint32_t kRegEye = 12;                 // VS c12-c14
constexpr uint32_t kRegUniformColour = 20;       // PS c20
constexpr uint32_t kStateMaskedFields = 0x1ffff0;  // bits 4-20, which the masked apply covers

}  // namespace

bool mat_begin_run(MatRun* run, const DrawClassRecord* cls, uint32_t slot) {
  *run = MatRun{};
  // Zero could be a real vertex format, so -1 makes the first item set its declaration.
  run->last_format = -1;
  const MaterialClass* kind = mat_class_of_draw(cls);
  run->view = gfx_current_view();
  if (!kind || !kind->pack || !gfx_dev() || !run->view || slot >= kind->draw.slot_count) return false;
  const uint8_t pair = kind->slot_pairs[slot];
  if (pair >= kind->pack->pair_count) return false;
  run->pack = kind->pack;
  run->pair = &kind->pack->pairs[pair];
  const int8_t set = g_gfx_scene.lighting_set;
  // A negative or too large set index leaves the lighting null, and the uniform colour then uses
  // fixed values.
  run->lighting = set >= 0 && uint32_t(set) < kLightingSets ? &g_gfx_scene.sets[set] : nullptr;
  if (run->lighting) run->fog_colour = run->lighting->fog.colour;
  gfx_bind_shader_pair(run->pair);
  return true;
}

// The buffer checks come before the first device call, and last_mesh is stored only at the end, so
// a part that fails is not taken for bound when the next item uses it. Meshes are compared by
// address.
bool mat_bind_mesh_part(MatRun* run, const MeshDrawData& mesh) {
  if (&mesh == run->last_mesh) return true;
  const uint32_t stride = gfx_vertex_format_stride(mesh.vertex_format);
  if (!stride || !mesh.streams || !mesh.streams->count || !mesh.streams->streams[0].buffer) return false;
  if ((mesh.flags & 1) && (!mesh.index_buffer || !mesh.index_buffer->indices)) return false;
  // The declaration depends on pair and format; the pair is fixed for the run, so testing the
  // format is enough.
  if (int(mesh.vertex_format) != run->last_format) {
    GpuVertexDecl* decl = gfx_decl_slot_for_pair(run->pair, mesh.vertex_format);
    if (!decl || !*decl) return false;
    gfx_set_vertex_decl(*decl);
    run->last_format = mesh.vertex_format;
  }
  gfx_bind_vertex_streams(mesh.streams);
  const VertexStream& s0 = mesh.streams->streams[0];
  // A stream stride of 0 falls back to the format's stride, which was checked to be non-zero. A
  // buffer of 6400 bytes with a stride of 32 gives 200 vertices.
  run->vertex_count = s0.buffer->size / (s0.stride ? s0.stride : stride);
  if (mesh.flags & 1) gpu_set_indices(gfx_dev(), mesh.index_buffer->indices);
  run->last_mesh = &mesh;
  return true;
}

void mat_bind_colour_map(const void* material) {
  // Every kind's instance begins with its colour map.
  gfx_bind_texture_or_default(material ? *static_cast<const TextureRef* const*>(material) : nullptr, 0);
}

void mat_apply_item_state(MatRun* run, const MeshDrawRecord& record, uint32_t clear_bits, uint32_t set_bits) {
  uint32_t lo = record.base.words.lo;
  if ((record.instance_flags_a ^ record.instance_flags_b) & kInstanceFlat) lo &= ~kStateStencilMark;
  const uint64_t words = uint64_t(record.base.words.hi) << 32 | lo;
  // The test uses the words before clear_bits and set_bits, so it holds only while a run passes
  // the same two masks for every item.
  if (words == run->seen_words) return;
  const bool first = run->seen_words == 0;
  run->seen_words = words;
  // With clear bits 0xfff0 and set bits 0x10, words 0x1a5f0 and 0x1b3f0 both become 0x10010, so
  // going from one to the other changes nothing on the device.
  lo = (lo & ~clear_bits) | set_bits;
  const uint32_t changed = lo ^ run->applied_word;
  if (first || (changed & kStateStencilMark)) gfx_apply_state_word(RenderStateWord{lo});
  else if (changed & kStateMaskedFields) gfx_apply_state_mask(RenderStateWord{lo}, changed);
  run->applied_word = lo;
  run->state_applied = true;
}

Mat34 mat_send_item_transform(const MatRun& run, const MeshDrawRecord& record) {
  const Mat34 world = gfx_fold_mesh_decode(record.base.world, *record.base.mesh);
  mat_send_world_transform(run, world);
  return world;
}

// Takes the world by itself so that skinned parts, whose decode is not folded in, can use it too.
void mat_send_world_transform(const MatRun& run, const Mat34& world) {
  Mat44 wvp;
  mat44_mul_mat34(run.view->view_projection, world, &wvp);
  gpu_set_vs_constants(gfx_dev(), kRegWorldViewProjection, &wvp.r[0].x, 4);
}

void mat_send_eye_matrix(const MatRun& run, const Mat34& world) {
  const Mat34& c = run.view->camera;
  const float eye[3] = {c.r[0].w, c.r[1].w, c.r[2].w};
  Mat34 e;
  // Negating the world and adding the eye to the translation gives eye minus world position in one
  // transform. With a translation of 10 on x, the eye at 4 and a stored x of 1, the result is -1 +
  // (4 - 10) = -7, which is 4 - 11.
  for (int i = 0; i < 3; i++) e.r[i] = Vec4{-world.r[i].x, -world.r[i].y, -world.r[i].z, eye[i] - world.r[i].w};
  gpu_set_vs_constants(gfx_dev(), kRegEye, &e.r[0].x, 3);
}

void mat_send_uniform_colour(MatRun* run, uint32_t mode, uint8_t handled) {
  if (mode == run->last_mode) return;
  run->last_mode = mode;
  const ViewLighting* l = run->lighting;
  // The bound of 8 keeps the shift within the byte. With handled modes 22 (bits 1, 2 and 4), mode
  // 3 finds its bit clear and takes the brightness.
  const uint32_t use = mode < 8 && (handled >> mode & 1) ? mode : uint32_t(drawword::MODE_BRIGHTNESS);
  Vec4 v;
  if (use == 1) v = Vec4{0, 0, 0, 1};
  else if (use == drawword::MODE_LIT_UNIFORM) v = l ? l->ambient[0] : Vec4{0.2f, 0.2f, 0.2f, 0.2f};
  else if (use == drawword::MODE_FLAT) v = l ? Vec4{l->fog.colour.x, l->fog.colour.y, l->fog.colour.z, 0} : Vec4{};
  else {
    const float b = l ? l->scale_b : 1.0f;
    v = Vec4{b, b, b, b};
  }
  gpu_set_ps_constants(gfx_dev(), kRegUniformColour, &v.x, 1);
}

// The note is made once per process. The mesh must be the one last bound, because the buffers and
// the vertex count are that part's.
void mat_draw_item(const MatRun& run, const MeshDrawData& mesh) {
  static bool noted = false;
  if (!noted) {
    noted = true;
    os_harness_note("mesh material kinds draw");
  }
  const GpuPrimitive type = GpuPrimitive(mesh.primitive_type);
  if (mesh.flags & 1) gpu_draw_indexed(gfx_dev(), type, 0, 0, run.vertex_count, 0, mesh.primitive_count);
  else gpu_draw(gfx_dev(), type, 0, mesh.primitive_count);
}

// A run whose items were all skipped before their state step has nothing to revert.
void mat_end_run(const MatRun& run) {
  if (run.state_applied) gfx_revert_state_word(RenderStateWord{run.applied_word});
}
