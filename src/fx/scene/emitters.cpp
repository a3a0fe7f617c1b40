#include "fx/scene/emitters.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <emmintrin.h>
#include <xmmintrin.h>

#include "core/memory/arena.h"
#include "core/math/scalar.h"
#include "core/math/random.h"
#include "data_tables/env/scene_emitter_slots.h"
#include "fx/particles/batch_kinds.h"
#include "fx/particles/emitter_compile.h"
#include "fx/particles/emitter_desc.h"
#include "fx/particles/point_clouds.h"
#include "fx/preset_names.h"
#include "fx/shapes/rings.h"

namespace {

// The preset of every slot row, in the rows' order.
EmitterDesc* const kSlotPresets[kSceneEmitterSlotRows] = {
    &scene_emitter_93_0, &scene_emitter_93_1, &scene_emitter_102_0, &scene_emitter_102_1, &scene_emitter_104_0,
    &scene_emitter_104_1, &scene_emitter_105_0, &scene_emitter_106_0, &scene_emitter_107_0, &scene_emitter_108_0,
    &scene_emitter_109_0, &scene_emitter_114_0, &scene_emitter_114_1, &scene_emitter_118_0, &scene_emitter_118_1,
    &scene_emitter_119_0, &scene_emitter_119_1, &scene_emitter_119_2, &scene_emitter_123_0, &scene_emitter_123_1,
    &scene_emitter_124_0, &scene_emitter_124_1, &scene_emitter_126_0, &scene_emitter_127_0, &scene_emitter_127_1,
    &scene_emitter_128_0, &scene_emitter_129_0, &scene_emitter_129_1, &scene_emitter_130_0, &scene_emitter_134_0,
    &scene_emitter_134_1, &scene_emitter_135_0, &scene_emitter_135_1, &scene_emitter_136_0, &scene_emitter_137_0,
    &scene_emitter_137_1, &scene_emitter_138_0, &scene_emitter_139_0, &scene_emitter_139_1, &scene_emitter_140_0,
    &scene_emitter_141_0, &scene_emitter_142_0, &scene_emitter_142_1, &scene_emitter_143_0, &scene_emitter_143_1,
    &scene_emitter_144_0, &scene_emitter_145_0, &scene_emitter_145_1, &scene_emitter_148_0, &scene_emitter_149_0,
    &scene_emitter_149_1, &scene_emitter_150_0, &scene_emitter_151_0, &scene_emitter_151_1, &scene_emitter_152_0,
    &scene_emitter_152_1, &scene_emitter_153_0, &scene_emitter_154_0, &scene_emitter_154_1, &scene_emitter_155_0,
    &scene_emitter_155_1,
};

SceneEmitterSlot g_se_slots[kSceneEmitterSlotRows];
bool g_slots_filled = false;

void se_fill_slots_from_rows() {
  if (g_slots_filled) return;
  for (uint32_t i = 0; i < kSceneEmitterSlotRows; ++i) {
    const SceneEmitterSlotRow& r = kSceneEmitterSlotTable[i];
    SceneEmitterSlot& s = g_se_slots[i];
    s = {};
    std::memcpy(s.offset, r.offset, sizeof s.offset);
    s.body.layer = r.layer;
    s.body.order = r.order;
    s.body.time_by_size = r.time_by_size;
    s.body.fade_full = r.fade_full;
    s.body.fade_out = r.fade_out;
    std::memcpy(s.body.far_scale, r.far_scale, sizeof s.body.far_scale);
    s.body.loop = r.loop;
    s.body.period_min = r.period_min;
    s.body.period_max = r.period_max;
    s.body.window_start_min = r.window_start_min;
    s.body.window_start_max = r.window_start_max;
    s.body.window_length = r.window_length;
    s.body.desc = kSlotPresets[i];
  }
  g_slots_filled = true;
}

constexpr float kStripFlatScale = 0x1p-16f;  // a strip thinner than this has no size to emit along
constexpr float kFullConeAngle = 3.1415775f;  // this wide or wider: points shine every way (kind 0)
constexpr float kFacingConeAngle = 0.6981317f;
constexpr uint32_t kRecordSeedMix = 0x197AF206u;

float se_column_length(const Mat34& matrix, int second_index) {
  const float x = (&matrix.r[0].x)[second_index], y = (&matrix.r[1].x)[second_index], z = (&matrix.r[2].x)[second_index];
  return std::sqrt(x * x + y * y + z * z);
}
Vec4 se_column(const Mat34& matrix, int second_index) { return {(&matrix.r[0].x)[second_index], (&matrix.r[1].x)[second_index], (&matrix.r[2].x)[second_index], 0}; }
void se_set_column(Mat34* matrix, int second_index, const Vec4& vec) {
  (&matrix->r[0].x)[second_index] = vec.x;
  (&matrix->r[1].x)[second_index] = vec.y;
  (&matrix->r[2].x)[second_index] = vec.z;
}
Vec4 se_normalized(const Vec4& vec) {
  const float l2 = vec4_dot3(vec, vec);
  const float s = l2 > 0 ? 1.0f / std::sqrt(l2) : 0.0f;
  return {vec.x * s, vec.y * s, vec.z * s, 0};
}

void se_add_counts(KindRecord* record, uint32_t items, uint64_t node_words, uint32_t item_bytes) {
  record->count += items;
  record->node_word_total += uint32_t(node_words);
  record->bytes += items * item_bytes;
}

// The groups and pairs of one placement in kind 3, all but their frames:
// `first` and `groups` say which groups were written, for the caller to
// set their frames. False when the reservation filled (what fitted stays).
bool se_put_scene_emitter_groups(KindRecord* record, const EmitterDesc* desc, const SceneEmitterTiming* body,
                                 const uint32_t* nodes, uint32_t node_count, SceneEmitterGroup** first,
                                 uint32_t* groups_written) {
  *groups_written = 0;
  if (!record->storage || !record->node_words || (node_count && !nodes) || !body) return false;
  auto* groups = static_cast<SceneEmitterGroup*>(record->storage);
  auto* pairs = reinterpret_cast<SceneEmitterPair*>(record->node_words);
  *first = groups + record->written;
  for (uint32_t at = 0; at < node_count; at += kMaxItemNodeWords) {
    const uint32_t n = node_count - at < kMaxItemNodeWords ? node_count - at : kMaxItemNodeWords;
    if (record->written >= record->count || n > record->node_word_total - record->node_words_written) return false;
    SceneEmitterGroup& g = groups[record->written++];
    ++*groups_written;
    g.instance_count = uint16_t(n);
    g.layer = body->layer;
    g.order = body->order;
    g.desc = desc;
    g.slot_body = body;
    SceneEmitterPair* out = pairs + record->node_words_written;
    for (uint32_t k = 0; k < n; ++k) out[k] = {at + k, nodes[at + k]};
    record->node_words_written += n;
    if (n > record->widest_written) record->widest_written = n;
  }
  return true;
}

// ---- Slot lists -------------------------------------------------------------------
// ---- Slot lists -------------------------------------------------------------------

void se_init_slots(const EmitterHandler* handler) {
  for (uint32_t i = 0; i < handler->slot_count; ++i)
    fx_init_scene_emitter_slot(&handler->slots[i], handler->slots[i].body.desc ? handler->slots[i].body.desc->max_life : 0.0f);
}
void se_prepare_slot_list(const EmitterHandler* handler, KindRecord records[], const PlacedEmitter& placed) {
  se_add_counts(&records[3], handler->slot_count * fx_placement_items(placed.count), uint64_t(handler->slot_count) * placed.count,
             sizeof(SceneEmitterGroup));
}
// The frame goes straight into the first group written; a split placement's
// further groups copy it.
void se_create_slot(KindRecord records[], const SceneEmitterSlot& slot, const PlacedEmitter& placed) {
  SceneEmitterGroup* first = nullptr;
  uint32_t groups = 0;
  se_put_scene_emitter_groups(&records[3], slot.body.desc, &slot.body, placed.nodes, placed.count, &first, &groups);
  if (!groups) return;
  mat34_translate_along_xyz(&first->local, placed.transform, slot.offset[0], slot.offset[1], slot.offset[2]);
  for (uint32_t i = 1; i < groups; ++i) first[i].local = first->local;
}
// A placement's transform as its rows and as columns (lane i of each
// column is row i's number), loaded once for all its slots.
struct SeColumns {
  __m128 r0, r1, r2;
  __m128 x, y, z, w;
};
[[gnu::always_inline]] inline SeColumns se_columns_of(const Mat34& translation) {
  const __m128 r0 = _mm_load_ps(&translation.r[0].x), r1 = _mm_load_ps(&translation.r[1].x), r2 = _mm_load_ps(&translation.r[2].x);
  __m128 c0 = r0, c1 = r1, c2 = r2, c3 = _mm_setzero_ps();
  _MM_TRANSPOSE4_PS(c0, c1, c2, c3);
  return {r0, r1, r2, c0, c1, c2, c3};
}
// The transform moved along its own axes by (ox, oy, oz), the three rows'
// sums at once: each lane adds in the order mat34_translate_along_xyz
// does, so the bits are the same.
[[gnu::always_inline]] inline void se_write_moved_frame(Mat34* out, const SeColumns& columns, float ox, float oy, float oz) {
  const __m128 w = _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(ox), columns.x), _mm_mul_ps(_mm_set1_ps(oy), columns.y)),
                                         _mm_mul_ps(_mm_set1_ps(oz), columns.z)),
                              columns.w);
  const __m128 r0 = columns.r0, r1 = columns.r1, r2 = columns.r2;
  // Row i keeps its x, y, z and takes lane i of w as its last number.
  const __m128 h0 = _mm_shuffle_ps(w, r0, _MM_SHUFFLE(2, 2, 0, 0));
  const __m128 h1 = _mm_shuffle_ps(w, r1, _MM_SHUFFLE(2, 2, 1, 1));
  const __m128 h2 = _mm_shuffle_ps(w, r2, _MM_SHUFFLE(2, 2, 2, 2));
  _mm_store_ps(&out->r[0].x, _mm_shuffle_ps(r0, h0, _MM_SHUFFLE(0, 2, 1, 0)));
  _mm_store_ps(&out->r[1].x, _mm_shuffle_ps(r1, h1, _MM_SHUFFLE(0, 2, 1, 0)));
  _mm_store_ps(&out->r[2].x, _mm_shuffle_ps(r2, h2, _MM_SHUFFLE(0, 2, 1, 0)));
}

[[gnu::always_inline]] inline void se_create_slot_list(const EmitterHandler* handler, KindRecord records[], const uint32_t*, const PlacedEmitter& placed) {
  // The usual placement, on one node, with room for all its slots: the
  // room checked once and every slot's group and pair written in one loop.
  KindRecord& r = records[3];
  const uint32_t slots = handler->slot_count;
  if (!slots) return;
  if (placed.count == 1 && placed.nodes && r.storage && r.node_words && slots <= r.count - r.written &&
      r.written <= r.count && slots <= r.node_word_total - r.node_words_written &&
      r.node_words_written <= r.node_word_total) {
    SceneEmitterGroup* g = static_cast<SceneEmitterGroup*>(r.storage) + r.written;
    SceneEmitterPair* pair = reinterpret_cast<SceneEmitterPair*>(r.node_words) + r.node_words_written;
    const uint32_t node = placed.nodes[0];
    // Each pair {word 0, the node} in one store.
    const SceneEmitterPair pair_value = {0, node};
    uint64_t pair_bits;
    std::memcpy(&pair_bits, &pair_value, sizeof pair_bits);
    const SeColumns c = se_columns_of(placed.transform);
    // Held here: the stores below could otherwise be the handler's.
    const SceneEmitterSlot* const all = handler->slots;
    for (uint32_t i = 0; i < slots; ++i) {
      const SceneEmitterSlot& s = all[i];
      g[i].instance_count = 1;
      g[i].layer = s.body.layer;
      g[i].order = s.body.order;
      g[i].desc = s.body.desc;
      g[i].slot_body = &s.body;
      se_write_moved_frame(&g[i].local, c, s.offset[0], s.offset[1], s.offset[2]);
      std::memcpy(&pair[i], &pair_bits, sizeof pair_bits);
    }
    r.written += slots;
    r.node_words_written += slots;
    if (r.widest_written < 1) r.widest_written = 1;
    return;
  }
  for (uint32_t i = 0; i < slots; ++i) se_create_slot(records, handler->slots[i], placed);
}
const EmitterHandlerOps kSlotListOps = {se_init_slots, se_prepare_slot_list, se_create_slot_list};

// ---- Points -----------------------------------------------------------------------

struct SePointChoice {
  uint32_t kind;
  Vec4 colour;
  float cone;
  const PointTypeParams* params;
};

// Colour bytes in channel order (first byte first) as the floats 0-255,
// the four converted at once.
inline Vec4 se_colour_of_bytes(const uint8_t bytes[4]) {
  uint32_t w;
  std::memcpy(&w, bytes, 4);
  const __m128i z = _mm_setzero_si128();
  const __m128i v = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(int(w)), z), z);
  Vec4 out;
  _mm_storeu_ps(&out.x, _mm_cvtepi32_ps(v));
  return out;
}

// The kind of a point placement (kPointNotPlaced: not placed); prepare
// asks only this, and create through se_choose_point, so they agree.
constexpr uint32_t kPointNotPlaced = 0xffffffffu;
[[gnu::always_inline]] inline uint32_t se_point_kind(const PlacedEmitter& placed) {
  switch (placed.type) {
    case 94:
    case 113: {
      if (!placed.data || placed.data_bytes < kPlacedBlockBytes) return kPointNotPlaced;
      // Both blocks keep the cone angle in their other word.
      float cone;
      std::memcpy(&cone, placed.data + (placed.type == 94 ? offsetof(PalettePointBlock, cone_angle)
                                                 : offsetof(ColourPointBlock, cone_angle)),
                  sizeof cone);
      // A cone this wide (or not a number) shines every way.
      return cone < kFullConeAngle ? 1 : 0;
    }
    case 110: return 2;
    case 138: return 1;
    default: return kPointNotPlaced;
  }
}

// The kind, colour, cone and parameter record of a point placement. False:
// not placed. The kind of a block's row is read from its cone angle as
// se_point_kind reads it.
[[gnu::always_inline]] inline bool se_choose_point(const PlacedEmitter& placed, const uint32_t colours[2], SePointChoice* out) {
  const Vec4 white = {255, 255, 255, 255};
  const uint32_t fallback[2] = {0xffffffffu, 0xffffffffu};
  switch (placed.type) {
    case 94: {
      if (!placed.data || placed.data_bytes < kPlacedBlockBytes) return false;
      if (!colours) colours = fallback;
      PalettePointBlock b;
      std::memcpy(&b, placed.data, sizeof b);
      const uint32_t index = b.colour_index > 1 ? 0 : b.colour_index;
      uint8_t bytes[4];
      std::memcpy(bytes, &colours[index], 4);
      *out = {b.cone_angle < kFullConeAngle ? 1u : 0u, se_colour_of_bytes(bytes), b.cone_angle,
              &g_fx_point_types[kPointPaletteA + index]};
      return true;
    }
    case 113: {
      if (!placed.data || placed.data_bytes < kPlacedBlockBytes) return false;
      ColourPointBlock b;
      std::memcpy(&b, placed.data, sizeof b);
      *out = {b.cone_angle < kFullConeAngle ? 1u : 0u, se_colour_of_bytes(b.colour), b.cone_angle,
              &g_fx_point_types[kPointColoured]};
      return true;
    }
    case 110:
      *out = {2, white, kMathPi, &g_fx_point_types[kPointFlicker]};
      return true;
    case 138:
      *out = {1, white, kFacingConeAngle, &g_fx_point_types[kPointFacing]};
      return true;
    default:
      return false;
  }
}

void se_init_points(const EmitterHandler* handler) {
  fx_init_point_type_words();
  se_init_slots(handler);
}
[[gnu::always_inline]] inline void se_prepare_points(const EmitterHandler* handler, KindRecord records[], const PlacedEmitter& placed) {
  const uint32_t kind = se_point_kind(placed);
  if (kind == kPointNotPlaced) return;
  se_add_counts(&records[kind], fx_placement_items(placed.count), placed.count, sizeof(KindItem));
  if (handler->slot_count) se_prepare_slot_list(handler, records, placed);
}
// The smallest column length of a placed transform, as
// fx_add_point_group takes it: the three lengths at once (each lane sums
// its squares in the scalar order), then the first smallest.
[[gnu::always_inline]] inline float se_smallest_column_length(const Mat34& translation) {
  const __m128 r0 = _mm_load_ps(&translation.r[0].x), r1 = _mm_load_ps(&translation.r[1].x), r2 = _mm_load_ps(&translation.r[2].x);
  const __m128 len =
      _mm_sqrt_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(r0, r0), _mm_mul_ps(r1, r1)), _mm_mul_ps(r2, r2)));
  const float a = _mm_cvtss_f32(len), b = _mm_cvtss_f32(_mm_shuffle_ps(len, len, _MM_SHUFFLE(1, 1, 1, 1))),
              c = _mm_cvtss_f32(_mm_shuffle_ps(len, len, _MM_SHUFFLE(2, 2, 2, 2)));
  float m = a;
  if (b < m) m = b;
  if (c < m) m = c;
  return m;
}

[[gnu::always_inline]] inline void se_create_points(const EmitterHandler* handler, KindRecord records[], const uint32_t* colours, const PlacedEmitter& placed) {
  SePointChoice c;
  if (!se_choose_point(placed, colours, &c)) return;
  if (placed.count == 1 && placed.nodes && c.kind <= 2) {
    // The usual placement, on one node: its item written in place.
    if (KindItem* it = fx_claim_one_node_item(&records[c.kind], c.params, placed.nodes[0])) {
      const Mat34& t = placed.transform;
      // {translation, smallest axis length}: the rows' last numbers and the
      // length moved into place with shuffles.
      const __m128 r0 = _mm_load_ps(&t.r[0].x), r1 = _mm_load_ps(&t.r[1].x), r2 = _mm_load_ps(&t.r[2].x);
      const __m128 size = _mm_set1_ps(se_smallest_column_length(t));
      _mm_store_ps(&it->point.v[0].x, _mm_movehl_ps(_mm_unpackhi_ps(r2, size), _mm_unpackhi_ps(r0, r1)));
      it->point.v[1] = c.colour;
      it->point.v[2] = c.kind == 1 ? fx_point_kind_params(1, t, c.cone) : Vec4{0, 0, 0, 0.5f};
    }
    se_create_slot_list(handler, records, colours, placed);
    return;
  }
  for (uint32_t at = 0; at < placed.count; at += kMaxItemNodeWords) {
    const uint32_t n = placed.count - at < kMaxItemNodeWords ? placed.count - at : kMaxItemNodeWords;
    if (!fx_add_point_group(placed.transform, c.kind, records, placed.nodes + at, n, c.params, c.colour, c.cone)) break;
  }
  se_create_slot_list(handler, records, colours, placed);
}
const EmitterHandlerOps kPointOps = {se_init_points, se_prepare_points, se_create_points};

// ---- Rings ------------------------------------------------------------------------

void se_init_ring(const EmitterHandler*) { fx_init_ring_params(); }
void se_prepare_ring(const EmitterHandler*, KindRecord records[], const PlacedEmitter& placed) {
  se_add_counts(&records[4], fx_placement_items(placed.count), placed.count, sizeof(KindItem));
}
void se_create_ring(const EmitterHandler*, KindRecord records[], const uint32_t*, const PlacedEmitter& placed) {
  for (uint32_t at = 0; at < placed.count; at += kMaxItemNodeWords) {
    const uint32_t n = placed.count - at < kMaxItemNodeWords ? placed.count - at : kMaxItemNodeWords;
    if (!fx_add_ring_group(&records[4], placed.nodes + at, n, placed.transform, &g_fx_ring_params)) break;
  }
}
const EmitterHandlerOps kRingOps = {se_init_ring, se_prepare_ring, se_create_ring};

// ---- Strips -----------------------------------------------------------------------

// Which slot each emitter of a strip takes and whether it sits on the
// mirror frame.
struct SeStripLayout {
  uint32_t emitters;
  uint32_t slot[2];
  bool mirrored[2];
};
constexpr SeStripLayout kStripPair = {2, {0, 0}, {false, true}};
constexpr SeStripLayout kStripSlots = {2, {0, 1}, {false, false}};
constexpr SeStripLayout kSingleStrip = {1, {0, 0}, {false, false}};

bool se_strip_placeable(const PlacedEmitter& placed) {
  const float sx = se_column_length(placed.transform, 0), sz = se_column_length(placed.transform, 2);
  return sx >= kStripFlatScale && sz >= kStripFlatScale && std::isfinite(sx) && std::isfinite(sz);
}

void se_prepare_strip(const SeStripLayout& layout, KindRecord records[], const PlacedEmitter& placed) {
  if (!se_strip_placeable(placed)) return;
  se_add_counts(&records[3], layout.emitters * fx_placement_items(placed.count), uint64_t(layout.emitters) * placed.count,
             sizeof(SceneEmitterGroup));
}

void se_create_strip(const SeStripLayout& layout, const EmitterHandler* handler, KindRecord records[], const PlacedEmitter& placed) {
  if (!se_strip_placeable(placed)) return;
  const float sx = se_column_length(placed.transform, 0), sz = se_column_length(placed.transform, 2);
  const float along = sz / sx;
  const Mat34 frame = fx_strip_basis(placed.transform);
  Mat34 mirror = frame;
  for (Vec4& r : mirror.r) r.z = -r.z, r.w = -r.w;
  for (uint32_t e = 0; e < layout.emitters; ++e) {
    if (layout.slot[e] >= handler->slot_count) continue;
    const SceneEmitterSlot& s = handler->slots[layout.slot[e]];
    if (!s.body.desc) continue;
    auto* copy = static_cast<EmitterDesc*>(arena_alloc(sizeof(EmitterDesc), alignof(EmitterDesc)));
    std::memcpy(static_cast<void*>(copy), s.body.desc, sizeof(EmitterDesc));
    Mat34 m;
    mat34_translate_along_xyz(&m, layout.mirrored[e] ? mirror : frame, s.offset[0], s.offset[1], s.offset[2]);
    m.r[0].w += placed.transform.r[0].w;
    m.r[1].w += placed.transform.r[1].w;
    m.r[2].w += placed.transform.r[2].w;
    SpawnBox& box = copy->spawn_boxes[2];
    box.start[0] = -along, box.start[1] = -0.0f, box.start[2] = -0.0f;
    box.end[0] = along, box.end[1] = 0.0f, box.end[2] = 0.0f;
    copy->emit_rate *= along;
    fx_compile_emitter_desc(copy);
    if (!fx_add_scene_emitter_item(&records[3], m, copy, &s.body, placed.nodes, placed.count)) return;
  }
}

void prepare_strip_pair(const EmitterHandler*, KindRecord record[], const PlacedEmitter& placed) { se_prepare_strip(kStripPair, record, placed); }
void prepare_strip_slots(const EmitterHandler*, KindRecord record[], const PlacedEmitter& placed) { se_prepare_strip(kStripSlots, record, placed); }
void prepare_single_strip(const EmitterHandler*, KindRecord record[], const PlacedEmitter& placed) {
  se_prepare_strip(kSingleStrip, record, placed);
}
void create_strip_pair(const EmitterHandler* handler, KindRecord record[], const uint32_t*, const PlacedEmitter& placed) {
  se_create_strip(kStripPair, handler, record, placed);
}
void create_strip_slots(const EmitterHandler* handler, KindRecord record[], const uint32_t*, const PlacedEmitter& placed) {
  se_create_strip(kStripSlots, handler, record, placed);
}
void create_single_strip(const EmitterHandler* handler, KindRecord record[], const uint32_t*, const PlacedEmitter& placed) {
  se_create_strip(kSingleStrip, handler, record, placed);
}
const EmitterHandlerOps kStripPairOps = {se_init_slots, prepare_strip_pair, create_strip_pair};
const EmitterHandlerOps kStripSlotsOps = {se_init_slots, prepare_strip_slots, create_strip_slots};
const EmitterHandlerOps kSingleStripOps = {se_init_slots, prepare_single_strip, create_single_strip};

// ---- The table --------------------------------------------------------------------

const EmitterHandlerOps* se_ops_of_type(uint32_t type) {
  switch (type) {
    case 94: case 110: case 113: case 138: return &kPointOps;
    case 112: return &kRingOps;
    case 126: case 141: case 144: case 153: return &kStripPairOps;
    case 139: return &kStripSlotsOps;
    case 150: return &kSingleStripOps;
    default: return nullptr;
  }
}

// A row's prepare and create, the two usual handlers called directly (so
// that they inline into the row loops) and the others through their ops.
inline void se_prepare_row(const EmitterHandler* handler, KindRecord records[], const PlacedEmitter& placed) {
  if (handler->ops == &kSlotListOps)
    se_prepare_slot_list(handler, records, placed);
  else if (handler->ops == &kPointOps)
    se_prepare_points(handler, records, placed);
  else
    handler->ops->prepare(handler, records, placed);
}
inline void se_create_row(const EmitterHandler* handler, KindRecord records[], const uint32_t colours[2],
                          const PlacedEmitter& placed) {
  if (handler->ops == &kSlotListOps)
    se_create_slot_list(handler, records, colours, placed);
  else if (handler->ops == &kPointOps)
    se_create_points(handler, records, colours, placed);
  else
    handler->ops->create(handler, records, colours, placed);
}

// Room a kind's counts will take from the arena and the scratch region,
// with a margin for alignment and the strips' descriptor copies.
uint64_t se_kind_room_bytes(uint32_t kind, const KindRecord& record) {
  const uint64_t items = record.count, words = record.node_word_total;
  if (kind == 3) return items * (sizeof(SceneEmitterGroup) + sizeof(EmitterDesc)) + words * 8 + 256;
  // The build's own scratch per item: a run start and two sort keys.
  return items * (sizeof(KindItem) + sizeof(KindPoint) + sizeof(PointGroup) + 56) + words * 8 + 512;
}

}  // namespace

SceneEmitterSlot* fx_scene_emitter_slots(uint32_t type, uint32_t* count) {
  se_fill_slots_from_rows();
  uint32_t first = kSceneEmitterSlotRows, n = 0;
  for (uint32_t i = 0; i < kSceneEmitterSlotRows; ++i)
    if (kSceneEmitterSlotTable[i].type == type) {
      if (!n) first = i;
      ++n;
    }
  if (count) *count = n;
  return n ? &g_se_slots[first] : nullptr;
}

void fx_init_scene_emitter_slot(SceneEmitterSlot* slot, float max_life) {
  SceneEmitterTiming& b = slot->body;
  const float d = std::fmax(b.fade_out - b.fade_full, 0x1p-10f);
  b.distance_scale = -1.0f / d;
  b.distance_offset = b.fade_out / d;
  b.loop_active = 0;
  if (b.loop && (b.window_start_min > 0x1p-16f || b.window_start_max > 0x1p-16f)) {
    const float lo = std::fmin(b.period_min, b.period_max), hi = std::fmax(b.period_min, b.period_max);
    b.period_range = (hi - lo) * 0x1p-32f;
    b.window_range = (b.window_start_max - b.window_start_min) * 0x1p-32f;
    b.derived_period_min =
        std::fmax(lo, max_life + b.window_length + std::fmax(b.window_start_min, b.window_start_max));
    b.loop_active = 1;
  }
}

const EmitterHandler* fx_find_emitter_handler(const EmitterTypeTable& table, uint32_t type) {
  if (type < kFirstPlacedType || type > kLastPlacedType) return nullptr;
  return table.handlers[type - kFirstPlacedType];
}

bool fx_placed_type_has_handler(uint32_t type) {
  if (type < kFirstPlacedType || type > kLastPlacedType) return false;
  uint32_t slots = 0;
  fx_scene_emitter_slots(type, &slots);
  return slots > 0 || se_ops_of_type(type) != nullptr;
}

EmitterTypeTable* fx_build_emitter_type_table() {
  se_fill_slots_from_rows();
  auto* table = arena_scratch_array<EmitterTypeTable>(1);
  std::memset(static_cast<void*>(table), 0, sizeof *table);
  // Each placed type's slots in one pass over the rows (a type's rows are
  // together, as fx_scene_emitter_slots reads them).
  uint16_t first_row[kPlacedTypeCount], rows[kPlacedTypeCount] = {};
  for (uint32_t i = 0; i < kSceneEmitterSlotRows; ++i) {
    const uint32_t type = kSceneEmitterSlotTable[i].type;
    if (type < kFirstPlacedType || type > kLastPlacedType) continue;
    if (!rows[type - kFirstPlacedType]) first_row[type - kFirstPlacedType] = uint16_t(i);
    ++rows[type - kFirstPlacedType];
  }
  for (uint32_t type = kFirstPlacedType; type <= kLastPlacedType; ++type) {
    const uint32_t slots = rows[type - kFirstPlacedType];
    SceneEmitterSlot* first = slots ? &g_se_slots[first_row[type - kFirstPlacedType]] : nullptr;
    const EmitterHandlerOps* ops = se_ops_of_type(type);
    if (!ops && slots) ops = &kSlotListOps;
    if (!ops) continue;
    auto* h = arena_scratch_array<EmitterHandler>(1);
    *h = {ops, first, slots};
    table->handlers[type - kFirstPlacedType] = h;
  }
  return table;
}

const char* fx_batch_kind_name(uint32_t kind) {
  static const char* const kNames[kParticleBatchKindCount] = {"point clouds", "facing points", "flicker points",
                                                               "scene emitters", "rings"};
  return kind < kParticleBatchKindCount ? kNames[kind] : "?";
}

bool fx_init_emitter_types() {
  uint8_t* mark = arena_scratch_mark();
  const bool ok = fx_init_batch_kinds();
  const EmitterTypeTable* table = fx_build_emitter_type_table();
  for (const EmitterHandler* h : table->handlers)
    if (h) h->ops->init(h);
  arena_scratch_restore(mark);
  return ok;
}

bool fx_add_scene_emitter_item(KindRecord* record, const Mat34& local, const EmitterDesc* desc,
                               const SceneEmitterTiming* body, const uint32_t* nodes, uint32_t node_count) {
  SceneEmitterGroup* first = nullptr;
  uint32_t groups = 0;
  const bool ok = se_put_scene_emitter_groups(record, desc, body, nodes, node_count, &first, &groups);
  for (uint32_t i = 0; i < groups; ++i) first[i].local = local;
  return ok;
}

Mat34 fx_strip_basis(const Mat34& placed) {
  const Vec4 X = se_column(placed, 0), Y = se_column(placed, 1), Z = se_column(placed, 2);
  const float sx = std::sqrt(vec4_dot3(X, X));
  const float inv = sx > 0 ? 1.0f / sx : 0.0f;
  const Vec4 a = {X.x * inv, X.y * inv, X.z * inv, 0};
  Vec4 first, second;
  const Vec4 az = vec4_cross3(a, Z);
  if (vec4_dot3(az, az) > 0x1p-20f) {
    second = se_normalized(az);
    first = vec4_cross3(second, a);
  } else {
    first = se_normalized(vec4_cross3(Y, a));
    second = vec4_cross3(a, first);
  }
  Mat34 m;
  se_set_column(&m, 0, first);
  se_set_column(&m, 1, second);
  se_set_column(&m, 2, a);
  m.r[0].w = a.x, m.r[1].w = a.y, m.r[2].w = a.z;
  for (Vec4& r : m.r) r = {r.x * sx, r.y * sx, r.z * sx, r.w * sx};
  return m;
}

void fx_instantiate_placed_emitters(uint32_t count, PlacedEmitterSet* out, const uint32_t colours[2],
                                    const PlacedEmitter* placed, uint32_t seed) {
  *out = {};
  uint8_t* mark = arena_scratch_mark();
  const EmitterTypeTable* table = fx_build_emitter_type_table();
  KindRecord* records = arena_scratch_array<KindRecord>(kParticleBatchKindCount);
  std::memset(static_cast<void*>(records), 0, sizeof(KindRecord) * kParticleBatchKindCount);
  // The handler of a row, looked up again by the create pass rather than
  // kept (the table is small and hot; a kept list is one more stream).
  auto handler_of = [&](const PlacedEmitter& placed) -> const EmitterHandler* {
    const EmitterHandler* h = fx_find_emitter_handler(*table, placed.type);
    return h && placed.count && !placed.nodes ? nullptr : h;  // nodes promised, none given
  };
  // Rows dropped for wrapping totals, one bit each; made at the first.
  uint32_t* dropped = nullptr;
  // Counting, in the same pass as the handler look-up: a row whose totals
  // would wrap is dropped whole. A prepare only adds to a kind's three
  // totals, so those are all a row needs to take back.
  struct Totals {
    uint32_t count, node_word_total, bytes;
  };
  Totals before[kParticleBatchKindCount];
  // A row adds at most (slots + 2) x its node count to any one total; while
  // the sum of those bounds stays within 32 bits nothing can wrap, and the
  // totals need no copy to take back.
  uint64_t bound = 0;
  if (!placed) count = 0;
  // The usual scene first, counted from its last row back: the first rows,
  // read last, are then still in the cache when the create pass starts on
  // them. The totals are sums, the same in any order while none can wrap;
  // a scene whose bound passes 32 bits is counted again in row order below.
  // The two usual handlers add into sums held here (a kind's total in
  // memory would make every row wait for the last one's store); they join
  // the records after the pass, the same totals modulo 2^32. Each kind's
  // two sums share one word, items above node words: while the bound stays
  // within 32 bits neither half can carry, and past it the sums are
  // counted again. Few sums, so they and the bound stay in registers.
  {
    uint64_t row_bound = 0, scene = 0, kind0 = 0, kind1 = 0, kind2 = 0;
    for (uint32_t i = count; i-- > 0;) {
      const PlacedEmitter& p = placed[i];
      const EmitterHandler* h = handler_of(p);
      if (!h) continue;
      const uint32_t slots = h->slot_count;
      row_bound += (uint64_t{slots} + 2) * p.count;
      const uint64_t sums = uint64_t{fx_placement_items(p.count)} << 32 | p.count;
      if (h->ops == &kSlotListOps) {
        scene += slots * sums;
      } else if (h->ops == &kPointOps) {
        const uint32_t kind = se_point_kind(p);
        if (kind == kPointNotPlaced) continue;
        switch (kind) {
          case 0: kind0 += sums; break;
          case 1: kind1 += sums; break;
          default: kind2 += sums; break;
        }
        scene += slots * sums;
      } else {
        h->ops->prepare(h, records, p);
      }
    }
    bound = row_bound;
    se_add_counts(&records[0], uint32_t(kind0 >> 32), uint32_t(kind0), sizeof(KindItem));
    se_add_counts(&records[1], uint32_t(kind1 >> 32), uint32_t(kind1), sizeof(KindItem));
    se_add_counts(&records[2], uint32_t(kind2 >> 32), uint32_t(kind2), sizeof(KindItem));
    se_add_counts(&records[3], uint32_t(scene >> 32), uint32_t(scene), sizeof(SceneEmitterGroup));
  }
  const uint32_t first_counted = bound <= 0xFFFFFFFFu ? count : 0;
  if (first_counted < count) std::memset(static_cast<void*>(records), 0, sizeof(KindRecord) * kParticleBatchKindCount);
  bound = 0;
  for (uint32_t i = first_counted; i < count; ++i) {
    const EmitterHandler* h = handler_of(placed[i]);
    if (!h) continue;
    bound += (uint64_t{h->slot_count} + 2) * placed[i].count;
    if (bound <= 0xFFFFFFFFu) {
      se_prepare_row(h, records, placed[i]);
      continue;
    }
    for (uint32_t k = 0; k < kParticleBatchKindCount; ++k)
      before[k] = {records[k].count, records[k].node_word_total, records[k].bytes};
    se_prepare_row(h, records, placed[i]);
    for (uint32_t k = 0; k < kParticleBatchKindCount; ++k)
      if (records[k].count < before[k].count || records[k].node_word_total < before[k].node_word_total) {
        for (uint32_t j = 0; j < kParticleBatchKindCount; ++j) {
          records[j].count = before[j].count;
          records[j].node_word_total = before[j].node_word_total;
          records[j].bytes = before[j].bytes;
        }
        if (!dropped) {  // its totals would wrap: the row is dropped
          dropped = arena_scratch_array<uint32_t>(count / 32 + 1);
          std::memset(dropped, 0, (count / 32 + 1) * sizeof(uint32_t));
        }
        dropped[i >> 5] |= 1u << (i & 31);
        break;
      }
  }
  // A kind the arena has no room for is left out whole.
  uint32_t kinds = 0;
  uint64_t room = 0;
  for (uint32_t k = 0; k < kParticleBatchKindCount; ++k) {
    KindRecord& r = records[k];
    if (!r.node_word_total) continue;
    room += se_kind_room_bytes(k, r);
    if (room > arena_free_bytes()) {
      r = {};
      continue;
    }
    kParticleBatchKinds[k].reserve(&r);
    ++kinds;
  }
  for (uint32_t i = 0; i < count; ++i) {
    const EmitterHandler* h = handler_of(placed[i]);
    if (h && !(dropped && dropped[i >> 5] >> (i & 31) & 1u)) se_create_row(h, records, colours, placed[i]);
  }
  RandState state;
  rand_seed_taus88(seed, &state);
  auto* instances = kinds ? static_cast<BatchKindInstance*>(
                                arena_alloc(sizeof(BatchKindInstance) * kinds, alignof(BatchKindInstance)))
                          : nullptr;
  uint32_t at = 0;
  uint64_t total = 0;
  for (uint32_t k = 0; k < kParticleBatchKindCount && at < kinds; ++k) {
    KindRecord& r = records[k];
    if (!r.node_word_total) continue;
    // Only what create wrote is handed on.
    r.count = r.written;
    r.node_word_total = r.node_words_written;
    const uint32_t record_seed = rand_next(&state) ^ kRecordSeedMix;
    kParticleBatchKinds[k].create(k, &r, record_seed);
    instances[at++] = fx_make_kind_instance(k, r, record_seed);
    total += r.node_word_total;
  }
  out->record_count = uint16_t(at);
  out->node_word_total = uint32_t(total);
  out->records = instances;
  arena_scratch_restore(mark);
}

uint32_t fx_draw_placed_emitters(const PlacedEmitterSet& set, const uint32_t* visible, uint32_t visible_bits,
                                 const Mat34* nodes, uint32_t node_count, double time, const Vec4& intensity,
                                 const Vec4& min_scale) {
  KindFrameInput in = {visible, visible_bits, 0, nodes, node_count, time, intensity, min_scale};
  uint32_t drawn = 0;
  uint64_t first = 0;
  for (uint32_t i = 0; i < set.record_count && set.records; ++i) {
    const BatchKindInstance& r = set.records[i];
    if (first > 0xffffffffu) break;
    in.first_bit = uint32_t(first);
    if (r.kind < kParticleBatchKindCount) drawn += kParticleBatchKinds[r.kind].draw(&r, in);
    first += r.node_word_total;
  }
  return drawn;
}

void fx_release_placed_emitters(PlacedEmitterSet* set) {
  for (uint32_t i = 0; i < set->record_count && set->records; ++i) {
    BatchKindInstance& r = set->records[i];
    if (r.kind < kParticleBatchKindCount && kParticleBatchKinds[r.kind].release) kParticleBatchKinds[r.kind].release(&r);
  }
  *set = {};
}
