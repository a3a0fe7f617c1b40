/*
 * Queues and draws ring parts in two stages. Each frame fx_draw_rings turns the visible nodes of a
 * batch into records holding world matrices and a phase, and appends them to a layer's list under
 * the index the ring class was registered with. The class's submit routine later gives the queued
 * items their secondary key, and its draw routine issues one strip per part. Registration has to
 * come first, and records only point at the shared vertex buffer and the parameters, so both must
 * outlive the drawing.
 */
#include "fx/shapes/rings.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/math/geometry.h"
#include "core/math/mat44.h"
#include "core/math/scalar.h"
#include "fx/particles/system.h"
#include "fx/particles/pulse_curves.h"
#include "render/draw/geometry_builders.h"
#include "render/device/gpu_buffer.h"
#include "render/draw/layer_passes.h"
#include "render/shaders/families.h"
#include "render/shaders/pack.h"
#include "render/device/state_shadow.h"
#include "render/textures/table.h"
#include "render/device/vertex_format.h"
#include "render/view/records.h"

RingParams g_fx_ring_params = {
    {0x00624111, 0x046c1115}, 9, 127, 2.0f, 0.05f, 1.0f, {0.3f, 0.5f}, {5, 2}, {0, 0}, {},
};

namespace {

struct RingClass {
  DrawClassRecord record;
  DrawRoutineFn slots[1];
};
RingClass g_ring_class;
bool g_ring_class_ready = false;
bool g_ring_params_ready = false;

constexpr uint32_t kRingBufferBytes = kRingVertices * 4;

}  // namespace

void fx_init_ring_params() {
  // Runs once, so a later change to the authored fields does not reach the derived ones.
  if (g_ring_params_ready) return;
  RingParams& p = g_fx_ring_params;
  p.draw_words[0] = p.words[0];
  p.draw_words[1] = p.words[1];
  p.pixel[0] = Vec4{p.shape[0], p.shape[1], float(p.counts[0]), float(p.counts[1])};
  p.pixel[1] = Vec4{p.radius, -p.radius, 0, 0};
  // The three weights add up to 1, so the tint's lanes sum to the strength: 2.0 gives about 0.617,
  // 1.219 and 0.164.
  p.pixel[2] = Vec4{p.strength * 0.3086f, p.strength * 0.6094f, p.strength * 0.082f, 0};
  g_ring_params_ready = true;
}

bool fx_init_ring_class() {
  if (g_ring_class_ready) return true;
  fx_init_ring_params();
  RingClass& c = g_ring_class;
  c.slots[0] = fx_draw_ring_class;
  // A refused registration leaves the flag clear: fx_draw_rings queues nothing and the next call
  // tries again.
  if (!gfx_register_draw_class(&c.record, fx_submit_ring_items, 1, c.slots)) return false;
  g_ring_class_ready = true;
  return true;
}

int fx_ring_class_index() { return g_ring_class_ready ? int(g_ring_class.record.index) : -1; }
// Clears just the flag, so the next fx_init_ring_class registers again while the derived
// parameters stay.
void fx_forget_ring_class() { g_ring_class_ready = false; }

void fx_fill_ring_buffer(GpuBuffer* buffer, void*) {
  auto* p = static_cast<uint32_t*>(gfx_lock_buffer(buffer, 0, kRingBufferBytes));
  if (!p) return;
  gfx_build_circle_dirs16(p);
  gfx_unlock_buffer(buffer);
}

void fx_build_ring_groups(KindRecord* record) {
  GpuBuffer* b = gfx_create_vertex_buffer(kRingBufferBytes, fx_fill_ring_buffer, nullptr);
  // The routine passed above as the buffer's callback is also called directly here, to write the
  // first contents.
  if (b) fx_fill_ring_buffer(b, nullptr);
  record->kind_word = b;
  fx_build_point_groups(record);
}

void fx_release_ring_buffer(BatchKindInstance* instance) {
  if (!instance) return;
  gfx_release_buffer(static_cast<GpuBuffer*>(instance->kind_word));
  instance->kind_word = nullptr;
}

uint32_t fx_draw_rings(const BatchKindInstance* inst, const KindFrameInput& in) {
  if (!inst || !inst->groups || !inst->kind_word || !g_ring_class_ready || !g_gfx_layers) return 0;
  uint32_t pushed = 0;
  uint64_t word = 0;
  const PointGroup* g = static_cast<const PointGroup*>(inst->groups);
  for (uint32_t gi = 0; gi < inst->group_count; ++gi, g = fx_next_group(g)) {
    // The node words of the groups lie in one array, so the offset advances before a group can be
    // skipped: groups of 3 and 2 nodes cover words 0 to 2 and 3 to 4. A range past the total ends
    // the walk, as later groups would start no earlier.
    const uint64_t first_word = word;
    word += g->node_count;
    if (!inst->node_words || word > inst->node_word_total) break;
    const auto* params = static_cast<const RingParams*>(g->type_key);
    if (!params || !g->point_count || params->layer >= kDrawLayers) continue;
    const KindPoint* parts = fx_group_points(g);
    for (uint32_t n = 0; n < g->node_count; ++n) {
      if (!fx_kind_bit_visible(in, first_word + n)) continue;
      const uint32_t node = inst->node_words[first_word + n];
      if (!in.nodes || node >= in.node_count) continue;  // a node the scene does not have
      const Mat34& m = in.nodes[node];
      if (!fx_scale_visible(fx_smallest_axis_scale(m), in.min_scale)) continue;
      // One block holds the record, its matrices and its phases. phases() finds its place from
      // part_count, so that must be set before the loop below writes there.
      const uint32_t bytes = sizeof(RingRecord) + g->point_count * (sizeof(Mat34) + sizeof(float));
      auto* rec = static_cast<RingRecord*>(gfx_alloc_draw_record(bytes, 16));
      if (!rec) return pushed;
      std::memset(static_cast<void*>(rec), 0, sizeof *rec);
      rec->part_count = g->point_count;
      // The start offset depends on the node and the instance's seed, not on the frame. An offset
      // of 0.9 at 0.05 cycles per second reaches 1.1 after 4 seconds, and dropping the whole turn
      // leaves 0.1. Doubles keep the fraction fine at large times.
      const double turns = double(rand_first_from_seed(node ^ inst->seed ^ 0x3652c9cbu)) * 0x1p-32 +
                           double(params->phase_rate) * in.time;
      const float phase = std::isfinite(turns) ? float(turns - std::floor(turns)) : 0.0f;
      Vec4 lo{1e30f, 1e30f, 1e30f, 0}, hi{-1e30f, -1e30f, -1e30f, 0};
      for (uint32_t p = 0; p < g->point_count; ++p) {
        Mat34& part = rec->parts()[p];
        mat34_mul(m, parts[p].part, &part);
        // Each part counts as a cube around its origin, its largest axis scale as half side, so
        // its rotation does not matter to the box.
        const float r = mat34_max_scale(part);
        const Vec4 o{part.r[0].w, part.r[1].w, part.r[2].w, 0};
        lo = Vec4{std::min(lo.x, o.x - r), std::min(lo.y, o.y - r), std::min(lo.z, o.z - r), 0};
        hi = Vec4{std::max(hi.x, o.x + r), std::max(hi.y, o.y + r), std::max(hi.z, o.z + r), 0};
        rec->phases()[p] = phase;
      }
      rec->header.flags = GFX_RECORD_MESH_COMMAND;
      rec->header.order = params->order;
      rec->header.depth = 16;
      const float dx = hi.x - lo.x, dy = hi.y - lo.y, dz = hi.z - lo.z;
      rec->sphere = Vec4{(lo.x + hi.x) * 0.5f, (lo.y + hi.y) * 0.5f, (lo.z + hi.z) * 0.5f,
                         0.5f * std::sqrt(dx * dx + dy * dy + dz * dz)};
      mat34_from_box(&rec->box, lo, hi);
      rec->params = params;
      rec->vertex_count = kRingVertices;
      rec->buffer = static_cast<GpuBuffer*>(inst->kind_word);
      core_slist_append(g_gfx_layers[params->layer].lists, g_ring_class.record.index, &rec->header);
      ++pushed;
    }
  }
  return pushed;
}

uint32_t fx_submit_ring_items(DrawClassRecord*, DrawItem* items, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    const auto* rec = reinterpret_cast<const RingRecord*>(items[i].record());
    if (!rec || !rec->params) continue;
    items[i].secondary = fx_particle_secondary_key(rec->params->draw_words[0], rec->params->draw_words[1]);
    items[i].class_words[0] = items[i].class_words[1] = 0;
  }
  return count;
}

int fx_draw_ring_class(DrawClassRecord*, uint32_t slot, DrawItem* items, uint32_t count) {
  ShaderPackRecord* pack = gfx_shader_pack(kProShadePackSlot);
  if (!count || slot != 0 || !pack || !pack->pairs || kRingPair >= pack->pair_count) return 0;
  const ShaderPair* pair = &pack->pairs[kRingPair];
  GpuVertexDecl* decl = gfx_decl_slot_for_pair(pair, kRingFormat);
  const ViewRecord* view = gfx_current_view();
  if (!decl || !*decl || !view) return 0;
  GpuDevice* dev = gfx_dev();
  gfx_set_vertex_decl(*decl);
  gfx_bind_shader_pair(pair);
  const RingParams* last = nullptr;
  int drawn = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const auto* rec = reinterpret_cast<const RingRecord*>(items[i].record());
    if (!rec || !rec->params || !rec->buffer || !rec->buffer->vertices) continue;
    const RingParams* p = rec->params;
    // Word 1's low 11 bits and word 0's top 11 bits are texture indices: 0x046c1115 gives 277 and
    // 0x00624111 gives 3.
    const uint32_t tex0 = p->draw_words[1] & 0x7ff, tex2 = p->draw_words[0] >> 21;
    if (!last) {
      gfx_apply_state_word(RenderStateWord{p->draw_words[0]});
      tex_bind_ref(tex_get(tex0), 0);
      tex_bind_ref(tex_get(tex2), 2);
    } else if (p != last) {
      // The mask covers bits 4 to 20, so a change in the texture bits alone touches no render
      // state.
      if (const uint32_t diff = (p->draw_words[0] ^ last->draw_words[0]) & 0x1ffff0u)
        gfx_apply_state_mask(RenderStateWord{p->draw_words[0]}, diff);
      if (tex0 != (last->draw_words[1] & 0x7ff)) tex_bind_ref(tex_get(tex0), 0);
      if (tex2 != last->draw_words[0] >> 21) tex_bind_ref(tex_get(tex2), 2);
    }
    last = p;
    gpu_set_ps_constants(dev, 17, &p->pixel[0].x, 3);
    gpu_set_stream_source(dev, 0, rec->buffer->vertices, 0, 4);
    for (uint32_t k = 0; k < rec->part_count; ++k) {
      Mat44 clip;
      mat44_mul_mat34(view->view_projection, rec->parts()[k], &clip);
      gpu_set_vs_constants(dev, 0, &clip.r[0].x, 4);
      const float phase[4] = {rec->phases()[k], 0, 0, 0};
      gpu_set_vs_constants(dev, 33, phase, 1);
      // Twelve strip vertices make ten triangles.
      gpu_draw(dev, GPU_PT_TRIANGLESTRIP, 0, kRingVertices - 2);
    }
    ++drawn;
  }
  // Each change was applied on top of the one before, so the last drawn item's word is the one to
  // revert; with nothing drawn there is none.
  if (last) gfx_revert_state_word(RenderStateWord{last->draw_words[0]});
  return drawn;
}
