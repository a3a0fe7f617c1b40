/*
 * Turns groups of placed points into point-sprite vertices and draws them in two stages. The three
 * per-kind entry points share draw_points, which transforms, fades and packs each group into the
 * dynamic vertex buffer, then appends one record to the list of its type's layer. For queued
 * records, the submit routine derives the shader slot and sort key, and the draw routine issues
 * one point-list draw per usable record. fx_init_point_class must succeed first: it fills the
 * types' draw words and registers the class whose index selects the list, and until then
 * draw_points pushes nothing.
 */
#include "fx/particles/point_clouds.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/memory/arena.h"
#include "core/math/geometry.h"
#include "core/math/mat33.h"
#include "core/math/random.h"
#include "fx/particles/system.h"
#include "render/device/dynamic_buffers.h"
#include "render/draw/layer_passes.h"
#include "render/shaders/families.h"
#include "render/shaders/pack.h"
#include "render/device/state_shadow.h"
#include "render/textures/table.h"
#include "render/device/vertex_format.h"
#include "render/view/records.h"

// The fades that the scene writes for the two type-94 records.
static float g_fx_scene_point_fades[2] = {1.0f, 1.0f};

// clang-format off
PointTypeParams g_fx_point_types[kPointTypeCount] = {
    // source words                layer order opt  floors: colour alpha size, size factor  extent  fade                        flicker
    {{0x00024111, 0x04dcb105}, 7, 127, 0, {0, 0, 0, 1},      -1, &g_fx_scene_point_fades[0], {0, 0, 0, 0},       {0, 0}},
    {{0x00024111, 0x04dcb105}, 7, 127, 0, {0, 0, 0, 1},      -1, &g_fx_scene_point_fades[1], {0, 0, 0, 0},       {0, 0}},
    {{0x00024111, 0x04dcb0ef}, 9, 127, 0, {0, 0, 0.5f, 3},   -1, nullptr,                    {1.5f, 5, 0.25f, 1}, {0, 0}},
    {{0x00024111, 0x04dcb105}, 7, 127, 0, {0, 0, 0.5f, 1},   -1, nullptr,                    {0, 0, 0, 0},       {0, 0}},
    {{0x00024111, 0x04dcb113}, 7, 127, 0, {0, 0, 0.5f, 1.5f}, -1, nullptr,                   {0, 0, 0, 0},       {0, 0}},
};
// clang-format on

namespace {

struct PointCloudClass {
  DrawClassRecord record;
  DrawRoutineFn slots[kPointCloudSlots];
};
// record.index is meaningful only while g_point_class_ready is true, so its readers test the flag
// first.
PointCloudClass g_point_class;
bool g_point_class_ready = false;

// 1/1024. A group is dropped when all four fade components are below it, a kind 1 point as soon as
// one is.
constexpr float kFadeFloor = 0x1p-10f;

struct PointVertex {
  float x, y, z, size;
  uint8_t colour[4];
};
static_assert(sizeof(PointVertex) == kPointCloudStride, "vertex format 22");

// Takes a value already on the 0 to 255 scale and rounds it to nearest: 127.6 gives 128, 300 gives
// 255, -3 gives 0. NaN and infinity give 0, which keeps the cast to a byte defined.
uint8_t colour_byte(float value) {
  const float f = std::floor(value + 0.5f);
  return uint8_t(std::clamp(std::isfinite(f) ? f : 0.0f, 0.0f, 255.0f));
}

bool all_below(const Vec4& vec, float floor) { return vec.x < floor && vec.y < floor && vec.z < floor && vec.w < floor; }

// (1 - floors) x f + floors, as (m.x, m.x, m.x, m.y).
Vec4 colour_multiplier(const Vec4& floors, const Vec4& factors) {
  // The floor is what remains at factor 0, and factor 1 gives 1. With a floor of 0.2 and a factor
  // of 0.5, c is 0.8 x 0.5 + 0.2 = 0.6. factors.x is the weight for both colour and alpha.
  const float c = (1.0f - floors.x) * factors.x + floors.x;
  const float a = (1.0f - floors.y) * factors.y + floors.y;
  return Vec4{c, c, c, a};
}

// The points of one instance record of kind 0, 1 or 2.
uint32_t draw_points(const BatchKindInstance* inst, const KindFrameInput& in, uint32_t kind) {
  if (!inst || !inst->groups || !g_point_class_ready || !g_gfx_layers) return 0;
  const ViewRecord* view = gfx_current_view();
  const Vec4 eye = view ? gfx_view_position(*view) : Vec4{0, 0, 0, 1};
  const ArenaMark mark = arena_mark();

  // Flicker: one normal value per point candidate, the same while the time
  // stays within one 1/1024 s step.
  float* gauss = nullptr;
  uint64_t gauss_count = 0, gauss_used = 0;
  // This pass must step through nodes and visibility bits as the main loop does. Its total is an
  // upper bound, since the main loop can still drop nodes or whole groups before they use a value.
  if (kind == 2) {
    const PointGroup* g = static_cast<const PointGroup*>(inst->groups);
    uint64_t word = 0;
    for (uint32_t i = 0; i < inst->group_count; ++i, g = fx_next_group(g))
      for (uint32_t n = 0; n < g->node_count; ++n, ++word)
        if (fx_kind_bit_visible(in, word)) gauss_count += g->point_count;
    gauss_count += 2;
    // The cap also keeps the count within the int that the fill call takes.
    if (gauss_count > (1u << 24)) return 0;
    const double step = std::floor(in.time * 1024.0 + 0.5);
    // Time 1.0 gives step 1024, and so does 1.0004, so the seed and the sequence hold between
    // them. The instance seed is mixed in so that instances with different seeds flicker
    // differently at the same time.
    const uint32_t k = (std::isfinite(step) ? uint32_t(int64_t(step)) : 0u) ^ inst->seed ^ 0x4f79426cu;
    RandState state;
    rand_seed_taus88(k, &state);
    gauss = static_cast<float*>(arena_alloc(gauss_count * sizeof(float), 16));
    if (!gauss) return 0;
    rand_fill_gaussian(gauss, &state, int(gauss_count));
  }

  uint32_t pushed = 0;
  uint64_t word = 0;
  const PointGroup* g = static_cast<const PointGroup*>(inst->groups);
  for (uint32_t gi = 0; gi < inst->group_count; ++gi, g = fx_next_group(g)) {
    const uint64_t first_word = word;
    // Advanced before any test that can skip the group, so the next group still finds its own node
    // words and visibility bits.
    word += g->node_count;
    if (!inst->node_words || word > inst->node_word_total) break;
    const uint32_t* nodes = inst->node_words + first_word;
    const auto* type = static_cast<const PointTypeParams*>(g->type_key);
    if (!type || !g->node_count || !g->point_count) continue;
    // Computed in 64 bits because two 16-bit counts times the 20-byte stride can pass 32 bits. It
    // is the worst case, with every node visible and every point kept.
    const uint64_t bytes = uint64_t(g->node_count) * g->point_count * kPointCloudStride;
    if (bytes > kVertexChunkLimit) continue;
    const DynamicRange range = gfx_reserve_vertex_chunk(4, uint32_t(bytes));
    if (range.size < bytes) continue;

    // Fade.
    float size_factor = type->floors.w;
    // Without a fade pointer the intensity is used as it is, and the colour and alpha floors play
    // no part for kinds 0 and 2.
    Vec4 mult = in.intensity;
    Vec4 f = in.intensity;
    if (type->fade) {
      const float v = *type->fade;
      f = Vec4{v * in.intensity.x, v * in.intensity.y, v * in.intensity.z, v * in.intensity.w};
      if (all_below(f, kFadeFloor)) continue;
      // Runs from the size floor at fade 0 to the full size factor at fade 1. With floors.z 0.5,
      // floors.w 3 and f.x 0.5, the result is 1.75.
      size_factor = (type->floors.w - type->floors.z) * f.x + type->floors.z;
      mult = colour_multiplier(type->floors, f);
    }

    // Taken after the flicker values are allocated, so restoring it after each group frees that
    // group's vertices and keeps those values.
    const ArenaMark group_mark = arena_mark();
    auto* out = static_cast<PointVertex*>(arena_alloc(size_t(bytes), 16));
    if (!out) break;
    uint32_t written = 0;
    // The box starts inside out, so the first point written sets both corners.
    Vec4 lo{1e30f, 1e30f, 1e30f, 0}, hi{-1e30f, -1e30f, -1e30f, 0};
    float largest = 0.0f;
    const KindPoint* points = fx_group_points(g);
    for (uint32_t n = 0; n < g->node_count; ++n) {
      if (!fx_kind_bit_visible(in, first_word + n)) continue;
      const uint32_t node = nodes[n];
      if (!in.nodes || node >= in.node_count) continue;  // a node the scene does not have
      const Mat34& m = in.nodes[node];
      // The shortest of the matrix's three column lengths, so a node scaled 2, 1 and 3 along its
      // axes scales its points by 1.
      const float s = fx_smallest_axis_scale(m);
      if (!fx_scale_visible(s, in.min_scale)) continue;
      Mat34 normal;
      // Filled once per node and read only in the kind 1 branch below; for the other kinds it
      // stays unset.
      if (kind == 1) mat33_inverse(&normal, m);
      for (uint32_t p = 0; p < g->point_count; ++p) {
        const KindPoint& pt = points[p];
        // v[0] holds the position with the point's size in w, v[1] the colour, and v[2] the kind 1
        // direction with its falloff factor in w.
        const Vec4 w = mat34_transform_point(m, Vec4{pt.v[0].x, pt.v[0].y, pt.v[0].z, 1});
        Vec4 cm = mult;
        float sf = size_factor;
        float flicker = 1.0f;
        if (kind == 1) {
          const Vec4& d = pt.v[2];
          const Vec4 dw{normal.r[0].x * d.x + normal.r[0].y * d.y + normal.r[0].z * d.z,
                        normal.r[1].x * d.x + normal.r[1].y * d.y + normal.r[1].z * d.z,
                        normal.r[2].x * d.x + normal.r[2].y * d.y + normal.r[2].z * d.z, 0};
          const Vec4 v{eye.x - w.x, eye.y - w.y, eye.z - w.z, 0};
          const float lv = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
          const float ld = std::sqrt(dw.x * dw.x + dw.y * dw.y + dw.z * dw.z);
          // c is the cosine between the point's direction and the line to the eye. A zero length,
          // as when the eye sits on the point, counts as facing and avoids a division by zero.
          const float c = lv > 0.0f && ld > 0.0f ? (v.x * dw.x + v.y * dw.y + v.z * dw.z) / (lv * ld) : 1.0f;
          // d.w is 1 / (1 - cos(cone angle)), so u is 0 head on and 1 at the cone's edge. The
          // ninth power keeps the point bright until near that edge: for a 60 degree cone d.w is
          // 2, so c = 0.6 gives u = 0.8 and a fall of about 0.87, while c = 0.5 gives 0.
          const float u = d.w * (1.0f - c);
          const float fall = 1.0f - std::pow(u, 9.0f);
          const Vec4& base = type->fade ? f : in.intensity;
          const Vec4 i{base.x * fall, base.y * fall, base.z * fall, base.w * fall};
          // Outside the cone the fall is negative, so a positive base ends up below the floor and
          // the point is skipped. The negated test rejects NaN as well.
          if (!(i.x >= kFadeFloor && i.y >= kFadeFloor && i.z >= kFadeFloor && i.w >= kFadeFloor)) continue;
          cm = colour_multiplier(type->floors, i);
          sf = (type->floors.w - type->floors.z) * i.x + type->floors.z;
        } else if (kind == 2) {
          const float gv = gauss_used < gauss_count ? gauss[gauss_used] : 0.0f;
          ++gauss_used;
          const float span = type->flicker[1] - type->flicker[0];
          // Maps the range flicker[0] to flicker[1] onto 0 to 1. With {1.5, 5, 0.25, 1}, a value
          // of 3.25 gives v = 0.5 and a size of 0.625, anything under 1.5 hides the point for this
          // step, and anything over 5 is held at full size. An empty range gives v = 1.
          const float v = span != 0.0f ? (gv - type->flicker[0]) / span : 1.0f;
          if (!(v >= 0.0f)) continue;
          flicker = std::min(v, 1.0f) * (type->flicker[3] - type->flicker[2]) + type->flicker[2];
        }
        PointVertex& o = out[written++];
        o.x = w.x, o.y = w.y, o.z = w.z;
        o.size = pt.v[0].w * s * sf * flicker;
        o.colour[0] = colour_byte(pt.v[1].x * cm.x);
        o.colour[1] = colour_byte(pt.v[1].y * cm.y);
        o.colour[2] = colour_byte(pt.v[1].z * cm.z);
        o.colour[3] = colour_byte(pt.v[1].w * cm.w);
        // The box grows by the point's whole size on each side, and the absolute value keeps it
        // from shrinking if a factor makes the size negative.
        const float r = std::fabs(o.size);
        lo = Vec4{std::min(lo.x, w.x - r), std::min(lo.y, w.y - r), std::min(lo.z, w.z - r), 0};
        hi = Vec4{std::max(hi.x, w.x + r), std::max(hi.y, w.y + r), std::max(hi.z, w.z + r), 0};
        largest = std::max(largest, r);
      }
    }
    if (written) {
      // Only the vertices kept are copied, and the cursor moves by that amount rather than by the
      // reservation: 40 candidates reserve 800 bytes, but 25 written points use 500. If the lock
      // fails, the cursor stays put and the group gets no record.
      const uint32_t used = written * kPointCloudStride;
      if (void* dst = gfx_lock_dynamic_vertices(DynamicRange{range.offset, used})) {
        std::memcpy(dst, out, used);
        gfx_unlock_dynamic_vertices();
        gfx_advance_vertex_cursor(used);
        auto* rec = static_cast<PointCloudRecord*>(gfx_alloc_draw_record(sizeof(PointCloudRecord), 16));
        if (rec && type->layer < kDrawLayers) {
          std::memset(static_cast<void*>(rec), 0, sizeof *rec);
          rec->header.flags = GFX_RECORD_MESH_COMMAND;
          rec->header.order = type->order;
          rec->header.depth = 16;
          const Vec4 c{(lo.x + hi.x) * 0.5f, (lo.y + hi.y) * 0.5f, (lo.z + hi.z) * 0.5f, 0};
          const float dx = hi.x - lo.x, dy = hi.y - lo.y, dz = hi.z - lo.z;
          // The sphere encloses the box: its centre, with half the diagonal as radius.
          rec->sphere = Vec4{c.x, c.y, c.z, 0.5f * std::sqrt(dx * dx + dy * dy + dz * dz)};
          mat34_from_box(&rec->box, lo, hi);
          rec->type = type;
          rec->vertex_count = written;
          rec->offset = range.offset;
          rec->bytes = used;
          // Dividing by the group's size factor takes the fade back out for kinds 0 and 2: a
          // largest size of 0.5 at factor 0.5 counts as 1. The test avoids dividing by zero when
          // the factor has faded to nothing.
          rec->extent = size_factor != 0.0f ? type->extent_factor * (largest / size_factor) : 0.0f;
          core_slist_append(g_gfx_layers[type->layer].lists, g_point_class.record.index, &rec->header);
          ++pushed;
        }
      }
    }
    arena_restore(group_mark);
  }
  arena_restore(mark);
  return pushed;
}

// The projection's vertical scale times the target's pixel height: the
// point size of a unit at unit distance.
float point_scale(const ViewRecord* view) {
  const float height = float(g_gfx_device.params.back_buffer_height);
  // A vertical scale of 1.5 on a 720-pixel target gives 1080.
  return view ? height * view->projection.r[1].y : height;
}

}  // namespace

// Starts from source_words each time, so calling it again gives the same result. Submitting and
// drawing read draw_words, so this has to run before either. With option bit 1 set, 0x00024111
// would become 0x00e24111.
void fx_init_point_type_words() {
  for (PointTypeParams& t : g_fx_point_types) {
    // Option bit 1 drops the stencil tag and culling (bits 18-20) and bits
    // 24-25 of the render state, and sets bits 21-23.
    t.draw_words[0] = t.options & 2u ? (t.source_words[0] & ~0x031c0000u) | 0x00e00000u : t.source_words[0];
    t.draw_words[1] = t.source_words[1];
  }
}

bool fx_init_point_class() {
  if (g_point_class_ready) return true;
  fx_init_point_type_words();
  PointCloudClass& c = g_point_class;
  // Both slots share one routine, which tells them apart by its slot argument.
  for (DrawRoutineFn& fn : c.slots) fn = fx_draw_point_class;
  if (!gfx_register_draw_class(&c.record, fx_submit_point_items, uint8_t(kPointCloudSlots), c.slots)) return false;
  // Set only after registration succeeds, so a failed call can be repeated.
  g_point_class_ready = true;
  return true;
}

int fx_point_class_index() { return g_point_class_ready ? int(g_point_class.record.index) : -1; }
// Clears the flag alone and removes nothing from the registry; the next init registers the class
// again.
void fx_forget_point_class() { g_point_class_ready = false; }

uint32_t fx_submit_point_items(DrawClassRecord*, DrawItem* items, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    DrawItem& item = items[i];
    const auto* rec = reinterpret_cast<const PointCloudRecord*>(item.record());
    if (!rec || !rec->type) continue;
    // Bits 18 to 25 hold the shader pair: 0x04dcb105 gives 55, hence slot 0. A pair outside 55 and
    // 56 also falls back to slot 0.
    const uint32_t pair = rec->type->draw_words[1] >> 18 & 0xff;
    const uint32_t slot = pair >= kPointCloudFirstPair && pair - kPointCloudFirstPair < kPointCloudSlots
                              ? pair - kPointCloudFirstPair
                              : 0;
    // The slot is 0 or 1, so it touches only the key's lowest bit, which has to be clear
    // beforehand for the OR to store it.
    item.key.bits |= slot;
    item.secondary = fx_particle_secondary_key(rec->type->draw_words[0], rec->type->draw_words[1]);
    item.class_words[0] = item.class_words[1] = 0;
  }
  return count;
}

int fx_draw_point_class(DrawClassRecord*, uint32_t slot, DrawItem* items, uint32_t count) {
  ShaderPackRecord* pack = gfx_shader_pack(kProShadePackSlot);
  const uint32_t pair_index = kPointCloudFirstPair + slot;
  // These checks and the one on the declaration and view come before any device state is set, so
  // an early return has nothing to undo.
  if (!count || slot >= kPointCloudSlots || !pack || !pack->pairs || pair_index >= pack->pair_count ||
      !g_gfx_dynamic.vertices)
    return 0;
  const ShaderPair* pair = &pack->pairs[pair_index];
  GpuVertexDecl* decl = gfx_decl_slot_for_pair(pair, kPointCloudFormat);
  const ViewRecord* view = gfx_current_view();
  if (!decl || !*decl || !view) return 0;
  GpuDevice* dev = gfx_dev();
  gfx_set_vertex_decl(*decl);
  gfx_bind_shader_pair(pair);
  gpu_set_vs_constants(dev, 0, &view->view_projection.r[0].x, 4);
  const float scale = point_scale(view);
  gfx_device_state(GPU_RS_POINTSPRITEENABLE, 1);
  const PointTypeParams* last = nullptr;
  int drawn = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const auto* rec = reinterpret_cast<const PointCloudRecord*>(items[i].record());
    if (!rec || !rec->type || !rec->vertex_count) continue;
    const PointTypeParams* t = rec->type;
    // The first record applies its type's whole state word and texture. After that, records of the
    // same type change nothing, and a new type applies only what differs within bits 4 to 20, plus
    // the texture if its low 11 bits differ.
    if (!last) {
      gfx_apply_state_word(RenderStateWord{t->draw_words[0]});
      tex_bind_ref(tex_get(t->draw_words[1] & 0x7ff), 0);
    } else if (t != last) {
      if (const uint32_t diff = (t->draw_words[0] ^ last->draw_words[0]) & 0x1ffff0u)
        gfx_apply_state_mask(RenderStateWord{t->draw_words[0]}, diff);
      if ((t->draw_words[1] ^ last->draw_words[1]) & 0x7ff) tex_bind_ref(tex_get(t->draw_words[1] & 0x7ff), 0);
    }
    last = t;
    // The extent, the extent through the projection's depth scale, the
    // point-size scale.
    const float extent[4] = {rec->extent, rec->extent * view->projection.r[2].z, scale, 0};
    gpu_set_vs_constants(dev, 32, extent, 1);
    // The record's byte offset is given to the stream, so each draw starts at vertex 0.
    gpu_set_stream_source(dev, 0, g_gfx_dynamic.vertices, rec->offset, kPointCloudStride);
    gpu_draw(dev, GPU_PT_POINTLIST, 0, rec->vertex_count);
    ++drawn;
  }
  gfx_device_state(GPU_RS_POINTSPRITEENABLE, 0);
  // Reverts from the last type applied; if every record was skipped, no state word was applied and
  // none is reverted.
  if (last) gfx_revert_state_word(RenderStateWord{last->draw_words[0]});
  return drawn;
}

uint32_t fx_draw_point_cloud(const BatchKindInstance* instance, const KindFrameInput& in) {
  return draw_points(instance, in, 0);
}
// Expects points gathered as kind 1, since fx_point_kind_params stores no direction in v[2] for
// the other kinds.
uint32_t fx_draw_facing_points(const BatchKindInstance* instance, const KindFrameInput& in) {
  return draw_points(instance, in, 1);
}
uint32_t fx_draw_flicker_points(const BatchKindInstance* instance, const KindFrameInput& in) {
  return draw_points(instance, in, 2);
}
