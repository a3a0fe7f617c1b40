#include "render/draw/items.h"

#include <cmath>
#include <cstring>

#include "core/memory/sort.h"
#include "render/device/lifecycle.h"
#include "render/draw/records.h"
#include "render/lighting/shadow_slices.h"
#include "render/device/state_shadow.h"
#include "render/view/records.h"
#include "render/view/visibility.h"

DrawClassRecord* g_gfx_draw_classes[kDrawClassCapacity];
uint8_t g_gfx_draw_class_count = 0;
const MaterialTypeRecord* g_gfx_material_types[kMaterialTypeCount];
const ShadowSlice* g_gfx_current_shadow_slice = nullptr;

// clang-format off
uint8_t g_gfx_layer_modes[kDrawLayers] = {
    0, 2, 2, 10, 10, 0, 0, 4, 5, 4, 4, 0, 0, 4, 0, 4, 4, 0, 4, 4, 4, 5, 4, 0,
};
// clang-format on

// ---- Registries -----------------------------------------------------------------

bool gfx_register_draw_class(DrawClassRecord* cls) {
  if (!cls || g_gfx_draw_class_count >= kDrawClassCapacity) return false;
  const uint8_t index = g_gfx_draw_class_count;
  g_gfx_draw_classes[index] = cls;
  cls->index = index;
  g_gfx_draw_class_count = uint8_t(index + 1);
  return true;
}

DrawClassRecord* gfx_fill_draw_class(DrawClassRecord* cls, DrawSubmitFn submit, uint8_t slot_count,
                                     const DrawRoutineFn* routines) {
  cls->submit = submit;
  cls->index = 255;
  cls->slot_count = slot_count;
  cls->routines = routines;
  return cls;
}

bool gfx_register_draw_class(DrawClassRecord* cls, DrawSubmitFn submit, uint8_t slot_count,
                             const DrawRoutineFn* routines) {
  return gfx_register_draw_class(gfx_fill_draw_class(cls, submit, slot_count, routines));
}

void gfx_clear_draw_classes() {
  std::memset(g_gfx_draw_classes, 0, sizeof g_gfx_draw_classes);
  g_gfx_draw_class_count = 0;
}

bool gfx_register_material_type(const MaterialTypeRecord* type) {
  if (!type || type->asset_type >= kMaterialTypeCount) return false;
  g_gfx_material_types[type->asset_type] = type;
  return true;
}

void gfx_clear_material_types() { std::memset(g_gfx_material_types, 0, sizeof g_gfx_material_types); }

// ---- Collection -----------------------------------------------------------------

namespace {

constexpr float kMinClipW = 1.0f / 1024.0f;

float dot4p(const Vec4& row, const Vec4& point) { return row.x * point.x + row.y * point.y + row.z * point.z + row.w; }

// What every record of a collection is measured with.
struct Measure {
  const ViewRecord* view;
  Vec4 camera;
  Vec4 forward;  // the camera's third axis
  float scale;   // 32767 / (far - near)
  float znear, zfar;
  bool far_to_near;
  bool size_test;
  float disc_area;  // pixels of a unit disc at clip w 1
  float half_w, half_h;
};

Measure make_measure(const ViewRecord* view, uint8_t mode, uint32_t vw, uint32_t vh) {
  Measure m;
  m.view = view;
  m.camera = gfx_view_position(*view);
  m.forward = Vec4{view->camera.r[0].z, view->camera.r[1].z, view->camera.r[2].z, 0.0f};
  m.znear = view->params.znear;
  m.zfar = view->params.zfar;
  m.scale = 32767.0f / (m.zfar - m.znear);
  m.far_to_near = mode & GFX_SORT_FAR_TO_NEAR;
  m.size_test = mode & GFX_SORT_SIZE_TEST;
  const Mat44& p = view->projection;
  m.disc_area = std::fabs(p.r[0].x) * float(vw) * std::fabs(p.r[1].y) * float(vh) * 0.78539816f;
  m.half_w = float(vw) * 0.5f;
  m.half_h = float(vh) * 0.5f;
  return m;
}

uint16_t fixed_depth(uint8_t second, bool far_to_near) {
  if (far_to_near) second = uint8_t(255 - second);
  return uint16_t(second << 7 | second >> 1);
}

uint16_t distance_depth(const Measure& measure, const Vec4& centre) {
  const float dx = centre.x - measure.camera.x, dy = centre.y - measure.camera.y, dz = centre.z - measure.camera.z;
  const float d = std::sqrt(dx * dx + dy * dy + dz * dz);
  float v = measure.far_to_near ? measure.scale * (measure.zfar - d) : measure.scale * (d - measure.znear);
  if (!(v > 0.0f)) v = 0.0f;
  if (v > 32767.0f) v = 32767.0f;
  return uint16_t(v);
}

float cross2(float ax, float ay, float bx, float by) { return std::fabs(ax * by - ay * bx); }

// True when the record covers few pixels: its bounding disc, else the
// outline of its projected box (the three face pairs of the box).
bool is_small(const Measure& measure, const BoundedDrawRecord* record) {
  const Mat44& vp = measure.view->view_projection;
  const float factor = float(record->header.depth);
  const float w = dot4p(vp.r[3], record->sphere);
  const float q = record->sphere.w / (w > kMinClipW ? w : kMinClipW);
  if (q * q * measure.disc_area * factor < kSmallRecordArea) return true;
  float px[8], py[8];
  const Mat34& b = record->box;
  for (int i = 0; i < 8; i++) {
    const float sx = i & 1 ? 1.0f : -1.0f, sy = i & 2 ? 1.0f : -1.0f, sz = i & 4 ? 1.0f : -1.0f;
    const Vec4 c = {b.r[0].w + sx * b.r[0].x + sy * b.r[0].y + sz * b.r[0].z,
                    b.r[1].w + sx * b.r[1].x + sy * b.r[1].y + sz * b.r[1].z,
                    b.r[2].w + sx * b.r[2].x + sy * b.r[2].y + sz * b.r[2].z, 1.0f};
    const float cw = dot4p(vp.r[3], c);
    if (!(cw > kMinClipW)) return false;  // reaches behind the camera: not small
    px[i] = dot4p(vp.r[0], c) / cw * measure.half_w;
    py[i] = dot4p(vp.r[1], c) / cw * measure.half_h;
  }
  const float ex[3] = {px[1] - px[0], px[2] - px[0], px[4] - px[0]};
  const float ey[3] = {py[1] - py[0], py[2] - py[0], py[4] - py[0]};
  const float area = cross2(ex[0], ey[0], ex[1], ey[1]) + cross2(ex[1], ey[1], ex[2], ey[2]) +
                     cross2(ex[2], ey[2], ex[0], ey[0]);
  return 0.25f * area * factor < kSmallRecordArea;
}

// Culls a record and gives its depth value; false when it is dropped.
bool measure_record(const Measure& measure, const DrawRecord* rec, uint16_t* depth) {
  if (rec->flags & GFX_RECORD_NO_CULL) {
    *depth = uint16_t(fixed_depth(rec->depth, measure.far_to_near) | (measure.far_to_near ? 0 : kItemLowDetail));
    return true;
  }
  const BoundedDrawRecord* b = gfx_record_bounds(rec);
  if (rec->vis_mode & 1) {
    if (!(rec->visible & 1)) return false;
  } else if (!gfx_box_visible_in_planes(measure.view->planes.groups, 2, b->sphere, b->box)) {
    return false;
  }
  bool low_detail = true;  // small, or not tested
  if (measure.size_test && (rec->flags & GFX_RECORD_SIZE_TEST) == GFX_RECORD_SIZE_TEST) low_detail = is_small(measure, b);
  *depth = distance_depth(measure, b->sphere);
  if (low_detail && !measure.far_to_near) *depth |= kItemLowDetail;
  return true;
}

void fill_item(DrawItem* it, const DrawRecord* rec, uint32_t class_index, uint32_t pass, uint16_t depth,
               int32_t class_word) {
  it->set_record(rec);
  it->key = DrawSortKey::make(rec->order, class_index, pass);
  it->depth = depth;
  it->flags = rec->flags;
  it->secondary = 0;
  it->class_words[0] = class_word;
  it->class_words[1] = 0;
}

// The class completes its items; items of an unregistered class cannot be
// drawn and are dropped.
DrawItem* submit(uint32_t class_index, DrawItem* first, DrawItem* end) {
  const uint32_t n = uint32_t(end - first);
  if (n == 0) return first;
  DrawClassRecord* cls = g_gfx_draw_classes[class_index];
  if (!cls) return first;
  return first + (cls->submit ? cls->submit(cls, first, n) : n);
}

bool selected(const DrawRecord* rec, uint16_t mask, uint16_t value) { return (rec->flags & mask) == value; }

}  // namespace

DrawItem* gfx_collect_layer(const ViewRecord* view, DrawItem* out, uint32_t* flags_or, const DrawLayer* layer,
                            uint8_t mode, uint32_t vw, uint32_t vh, uint16_t flag_mask, uint16_t flag_value) {
  if (layer->record_count == 0) return out;
  const Measure m = make_measure(view, mode, vw, vh);
  const bool copy_caster = g_gfx_pass_state.lighting_mode == 1;
  uint32_t flags = 0;
  for (uint32_t i = 0; i < kDrawClassCapacity; i++) {
    DrawItem* first = out;
    for (const DrawRecord* rec = layer->lists[i].first; rec; rec = rec->next) {
      if (!selected(rec, flag_mask, flag_value)) continue;
      uint16_t depth;
      if (!measure_record(m, rec, &depth)) continue;
      fill_item(out++, rec, i, 0, depth, copy_caster ? (rec->flags >> 3 & 1) : 0);
      flags |= rec->flags;
    }
    out = submit(i, first, out);
  }
  if (flags_or) *flags_or |= flags;
  return out;
}

DrawItem* gfx_collect_layer_sliced(const ViewRecord* view, DrawItem* out, const DrawLayer* layer, uint8_t mode,
                                   uint32_t vw, uint32_t vh, const ShadowSliceSet* slices,
                                   const SliceLightSet* lights, uint16_t flag_mask, uint16_t flag_value) {
  if (layer->record_count == 0) return out;
  const Measure m = make_measure(view, mode, vw, vh);
  const uint32_t none = DrawSortKey::pass_byte(kNoShadowSlice, false, false);
  const uint32_t slice_count = slices ? (slices->count < kMaxShadowSlices ? slices->count : kMaxShadowSlices) : 0;
  const bool drawn_only = (flag_mask & flag_value & GFX_RECORD_CASTER) != 0;
  for (uint32_t i = 0; i < kDrawClassCapacity; i++) {
    DrawItem* first = out;
    for (const DrawRecord* rec = layer->lists[i].first; rec; rec = rec->next) {
      if (!selected(rec, flag_mask, flag_value)) continue;
      uint16_t depth;
      if (!measure_record(m, rec, &depth)) continue;
      if ((rec->flags & GFX_RECORD_NO_CULL) || !(rec->flags & GFX_RECORD_CASTER) || slice_count == 0) {
        fill_item(out++, rec, i, none, depth, 0);
        continue;
      }
      // A caster: once for each slice its depth range reaches.
      const BoundedDrawRecord* b = gfx_record_bounds(rec);
      const Vec4 rel = {b->sphere.x - m.camera.x, b->sphere.y - m.camera.y, b->sphere.z - m.camera.z, 0.0f};
      const float zc = vec4_dot3(rel, m.forward);
      const float zmin = zc - b->sphere.w, zmax = zc + b->sphere.w;
      const bool by_bytes = rec->vis_mode & 1;
      for (uint32_t k = 0; k < slice_count; k++) {
        const float split_near = slices->splits[k], split_far = slices->splits[k + 1];
        if (split_near > zmax) break;
        if (drawn_only && !(slices->slices[k].state & GFX_SLICE_DRAWN)) continue;
        if (!by_bytes && zmin > split_far) continue;
        const bool clip1 = k + 1 != slice_count && zmax > split_far;
        const bool clip0 = k > 0 && zmin < split_near;
        const int32_t casts = (lights && k < lights->count && k < kMaxShadowSlices && lights->casts[k]) ? 1 : 0;
        fill_item(out++, rec, i, DrawSortKey::pass_byte(k, clip0, clip1), depth, casts);
      }
    }
    out = submit(i, first, out);
  }
  return out;
}

DrawItem* gfx_collect_unculled(DrawItem* out, const DrawLayer* layer) {
  for (uint32_t i = 0; i < kDrawClassCapacity; i++) {
    DrawItem* first = out;
    for (const DrawRecord* rec = layer->lists[i].first; rec; rec = rec->next)
      if ((rec->flags & (GFX_RECORD_UNCULLED | GFX_RECORD_NO_CULL)) == GFX_RECORD_UNCULLED)
        fill_item(out++, rec, i, 0, 0, 0);
    out = submit(i, first, out);
  }
  return out;
}

DrawItem* gfx_collect_layers(const DrawLayer* layers, DrawItem* items, uint64_t layer_mask, const ViewRecord* view,
                             uint32_t vw, uint32_t vh) {
  DrawItem* out = items;
  for (uint32_t k = 0; k < kDrawLayers; k++) {
    if (!(layer_mask >> k & 1)) continue;
    const uint8_t mode = g_gfx_layer_modes[k];
    DrawItem* first = out;
    out = gfx_collect_layer(view, out, nullptr, &layers[k], mode, vw, vh, GFX_RECORD_COLOUR, GFX_RECORD_COLOUR);
    if (out != first) gfx_sort_items(first, out, mode);
  }
  return out;
}

// ---- Sorting ----------------------------------------------------------------------

namespace {

constexpr uint64_t kDepthField = uint64_t(0x7fff) << 24;
constexpr uint64_t kLowDetailBit = uint64_t(1) << 16;

// Sort record of the depth and grouping modes: primary value, class words,
// secondary value with the item's position in its low 16 bits.
struct SortRec {
  uint64_t p;
  int64_t cw;
  uint64_t s;
};
static_assert(sizeof(SortRec) == 24, "24-byte sort records");

// The same with a whole 32-bit position, for arrays too long for 16 bits.
struct WideSortRec {
  uint64_t p;
  int64_t cw;
  uint64_t s;
  uint32_t position;
  uint32_t pad;
};

struct RunRec {
  uint64_t p;
  int64_t cw;
  uint64_t place;  // first sorted index << 32 | length: keeps equal runs in order
};
static_assert(sizeof(RunRec) == 24, "24-byte run records");

template <typename T>
int cmp3(T first, T second) {
  return first < second ? -1 : (first > second ? 1 : 0);
}

int compare_wide(const void* first, const void* second, void*) {
  const auto* x = static_cast<const WideSortRec*>(first);
  const auto* y = static_cast<const WideSortRec*>(second);
  int c = cmp3(x->p, y->p);
  if (c == 0) c = cmp3(x->cw, y->cw);
  if (c == 0) c = cmp3(x->s, y->s);
  if (c == 0) c = cmp3(x->position, y->position);
  return c;
}

uint64_t primary(const DrawItem& it, uint8_t mode) {
  uint64_t p = uint64_t(it.key.bits >> 15) << 40 | (it.key.bits & 0x7fff);
  if (mode & GFX_SORT_DEPTH_MAJOR) p |= uint64_t(it.depth & kItemDepthMask) << 24;
  else p |= uint64_t(it.depth >> 15 & 1) << 16;
  return p;
}

uint64_t secondary(const DrawItem& it, uint8_t mode) {
  uint64_t s = uint64_t(it.secondary) << 16;
  if (!(mode & GFX_SORT_DEPTH_MAJOR)) s |= uint64_t(it.depth & kItemDepthMask) << 48;
  return s;
}

// Groups the sorted records into runs, orders the runs and writes the items
// back run by run. `position(i)` is the item index of sorted record i.
template <typename Rec, typename PositionFn>
void write_runs(DrawItem* items, size_t value, const Rec* recs, PositionFn position) {
  auto* runs = static_cast<RunRec*>(arena_scratch_alloc(value * sizeof(RunRec), 8));
  auto* copy = static_cast<DrawItem*>(arena_scratch_alloc(value * sizeof(DrawItem), 8));
  std::memcpy(copy, items, value * sizeof(DrawItem));
  size_t run_count = 0;
  size_t i = 0;
  while (i < value) {
    const uint64_t base = recs[i].p & ~kDepthField;
    size_t j = i + 1;
    uint64_t sum = copy[position(i)].depth & kItemDepthMask;
    if (recs[i].p & kLowDetailBit) {
      while (j < value && (recs[j].p & ~kDepthField) == base && recs[j].cw == recs[i].cw) {
        sum += copy[position(j)].depth & kItemDepthMask;
        ++j;
      }
    }
    const uint64_t count = j - i;
    const uint64_t mean = (sum + count / 2) / count;
    runs[run_count++] = RunRec{base | mean << 24, recs[i].cw, uint64_t(i) << 32 | count};
    i = j;
  }
  sort_records24_b(runs, runs + run_count);
  DrawItem* out = items;
  for (size_t r = 0; r < run_count; r++) {
    const size_t first = size_t(runs[r].place >> 32), count = size_t(runs[r].place & 0xffffffffu);
    for (size_t k = first; k < first + count; k++) *out++ = copy[position(k)];
  }
}


// ---- Packed keys ----
// The orders above compare several fields one after another. Each field's
// values are shifted down by the field's least value and laid side by side
// in one wide unsigned key, most significant first, so that one comparison
// of packed keys gives the order of the fields. When the fields' spans do not
// fit, the records above are used.

struct FieldSpan {
  uint64_t low = ~uint64_t(0);
  uint64_t high = 0;
  void add(uint64_t value) {
    if (value < low) low = value;
    if (value > high) high = value;
  }
  int bits() const { return high > low ? 64 - __builtin_clzll(high - low) : 0; }
};

using Packed = unsigned __int128;

// Appends fields from the most significant on.
struct Packer {
  Packed value = 0;
  void put(uint64_t item, const FieldSpan& span, int bits) {
    if (bits) value = value << bits | Packed(item - span.low);
  }
};

uint64_t biased(int64_t value) { return uint64_t(value) ^ (uint64_t(1) << 63); }

// Writes the items back in the order of `position(k)`.
template <typename PositionFn>
void gather(DrawItem* items, size_t count, PositionFn position) {
  auto* copy = static_cast<DrawItem*>(arena_scratch_alloc(count * sizeof(DrawItem), 8));
  std::memcpy(copy, items, count * sizeof(DrawItem));
  for (size_t k = 0; k < count; k++) items[k] = copy[position(k)];
}

// The state order (key, class words, secondary key, depth) on packed keys
// that carry each item's index beside them. When no two items have equal
// keys there is one order, and the radix sort gives it; otherwise the
// introsort runs on the same keys as first made, so that items with equal
// keys end in the order it has always given them. False when the keys do
// not fit 64 bits.
bool sort_by_state_packed(DrawItem* items, size_t count) {
  FieldSpan key, cw, sec, depth;
  for (size_t i = 0; i < count; i++) {
    key.add(items[i].key.bits);
    cw.add(biased(items[i].class_key()));
    sec.add(items[i].secondary);
    depth.add(items[i].depth);
  }
  // Keys are compared by their wrap-around difference: the same as their
  // unsigned order only while they all lie within half the range.
  if (key.high - key.low >= (uint64_t(1) << 31)) return false;
  const int kb = key.bits(), cb = cw.bits(), sb = sec.bits(), db = depth.bits();
  if (kb + cb + sb + db > 64) return false;
  // Fewer key values than items, or neighbours in the array with equal keys
  // (instances submitted together): some keys are equal, and only the
  // introsort gives their order.
  const int key_bits = kb + cb + sb + db;
  bool try_radix = key_bits >= 63 || (uint64_t(1) << key_bits) >= count;
  // Key and index in one word when both fit; the index takes no part in
  // the comparisons.
  const int ib = FieldSpan{0, count - 1}.bits();
  auto packed = [&](size_t index) {
    Packer pk;
    pk.put(items[index].key.bits, key, kb);
    pk.put(biased(items[index].class_key()), cw, cb);
    pk.put(items[index].secondary, sec, sb);
    pk.put(items[index].depth, depth, db);
    return uint64_t(pk.value);
  };
  if (kb + cb + sb + db + ib <= 64) {
    auto* words = static_cast<uint64_t*>(arena_scratch_alloc(count * sizeof(uint64_t), 8));
    for (size_t i = 0; i < count; i++) words[i] = packed(i) << ib | i;
    for (size_t i = 1; i < count && try_radix; i++) try_radix = words[i - 1] >> ib != words[i] >> ib;
    bool unique = false;
    if (try_radix) {
      auto* scratch = static_cast<uint64_t*>(arena_scratch_alloc(count * sizeof(uint64_t), 8));
      sort_u64_radix_by_high_bits(words, words + count, scratch, ib);
      unique = true;
      for (size_t k = 1; k < count && unique; k++) unique = words[k - 1] >> ib != words[k] >> ib;
      if (!unique)
        for (size_t i = 0; i < count; i++) words[i] = packed(i) << ib | i;
    }
    if (!unique) sort_u64_by_high_bits(words, words + count, ib);
    const uint64_t index_mask = (uint64_t(1) << ib) - 1;
    gather(items, count, [words, index_mask](size_t third_index) { return size_t(words[third_index] & index_mask); });
    return true;
  }
  // The index beside the key: the introsort compares the key alone wherever
  // it lies in the record.
  struct Proxy {
    uint64_t index;
    uint64_t key;
  };
  auto* proxies = static_cast<Proxy*>(arena_scratch_alloc(count * sizeof(Proxy), 8));
  for (size_t i = 0; i < count; i++) proxies[i] = Proxy{i, packed(i)};
  for (size_t i = 1; i < count && try_radix; i++) try_radix = proxies[i - 1].key != proxies[i].key;
  bool unique = false;
  if (try_radix) {
    void* scratch = arena_scratch_alloc(count * sizeof(Proxy), 8);
    sort_records16_radix_by_u128(proxies, proxies + count, scratch, 64);
    unique = true;
    for (size_t k = 1; k < count && unique; k++) unique = proxies[k - 1].key != proxies[k].key;
    if (!unique)
      for (size_t i = 0; i < count; i++) proxies[i] = Proxy{i, packed(i)};
  }
  if (!unique) sort_records16_by_u64(proxies, proxies + count, offsetof(Proxy, key));
  gather(items, count, [proxies](size_t third_index) { return size_t(proxies[third_index].index); });
  return true;
}

struct GroupSlot {
  uint32_t key;
  uint32_t count;  // 0: empty
  int64_t cw;
  uint64_t sum;
};

uint64_t group_hash(uint32_t key, int64_t cw) {
  uint64_t h = (uint64_t(key) << 32 ^ uint64_t(cw) ^ uint64_t(cw) >> 29) * 0x9e3779b97f4a7c15ull;
  return h ^ h >> 32;
}

// The depth and grouping orders with one sort. Every key is unique (the
// item's position is its last field), so any correct sort gives the order
// of the two sorts above. A low-detail run holds the low-detail items of one
// key and class words and sorts at the rounded mean of their depths; every
// other item is a run of its own at its own depth. Items sort by pass and
// order, then run depth (depth of the item when the depth leads), the
// low-detail bit, class and slot, class words, then within a run by depth,
// secondary key and position. Order and pass, class and slot are separate
// fields, so that the unused values between them take no bits. False when
// the key does not fit 128 bits.
bool sort_grouped_packed(DrawItem* items, size_t item, uint8_t mode) {
  const bool depth_major = mode & GFX_SORT_DEPTH_MAJOR;
  // Run depths of the low-detail groups, kept per item; the group table is
  // released before the keys are made.
  uint16_t* group_depth = nullptr;
  if (!depth_major) {
    size_t grouped = 0;
    for (size_t i = 0; i < item; i++) grouped += items[i].depth >> 15;
    if (grouped) {
      group_depth = static_cast<uint16_t*>(arena_scratch_alloc(item * sizeof(uint16_t), 8));
      uint8_t* table_mark = arena_scratch_mark();
      size_t cap = 16;
      while (cap < grouped + grouped / 4) cap <<= 1;
      const size_t mask = cap - 1;
      auto* table = static_cast<GroupSlot*>(arena_scratch_alloc(cap * sizeof(GroupSlot), 8));
      std::memset(table, 0, cap * sizeof(GroupSlot));
      auto slot_of = [table, mask](const DrawItem& it) -> GroupSlot& {
        const int64_t cw = it.class_key();
        size_t h = size_t(group_hash(it.key.bits, cw)) & mask;
        while (table[h].count && (table[h].key != it.key.bits || table[h].cw != cw)) h = (h + 1) & mask;
        return table[h];
      };
      for (size_t i = 0; i < item; i++) {
        const DrawItem& it = items[i];
        if (!(it.depth & kItemLowDetail)) continue;
        GroupSlot& g = slot_of(it);
        if (!g.count) {
          g.key = it.key.bits;
          g.cw = it.class_key();
        }
        g.count++;
        g.sum += it.depth & kItemDepthMask;
      }
      for (size_t i = 0; i < item; i++) {
        const DrawItem& it = items[i];
        if (!(it.depth & kItemLowDetail)) {
          group_depth[i] = it.depth & kItemDepthMask;
          continue;
        }
        const GroupSlot& g = slot_of(it);
        group_depth[i] = uint16_t((g.sum + g.count / 2) / g.count);
      }
      arena_scratch_restore(table_mark);
    }
  }
  auto run_depth = [group_depth](size_t index, const DrawItem& it) -> uint64_t {
    return group_depth ? group_depth[index] : it.depth & kItemDepthMask;
  };

  // Pass 1: the spans. The low-detail bit takes part only without depth lead.
  FieldSpan order, pass, rdepth, ld, cls, slot, cw, depth, sec, pos;
  pos.add(0);
  pos.add(item - 1);
  for (size_t i = 0; i < item; i++) {
    const DrawItem& it = items[i];
    order.add(it.key.bits >> 23);
    pass.add(it.key.bits >> 15 & 0xff);
    rdepth.add(run_depth(i, it));
    if (!depth_major) ld.add(it.depth >> 15);
    cls.add(it.key.bits >> 8 & 0x7f);
    slot.add(it.key.bits & 0xff);
    cw.add(biased(it.class_key()));
    if (!depth_major) depth.add(it.depth & kItemDepthMask);
    sec.add(it.secondary);
  }
  if (depth_major) ld.add(0), depth.add(0);
  const int b[10] = {order.bits(), pass.bits(), rdepth.bits(), ld.bits(),   cls.bits(),
                     slot.bits(),  cw.bits(),   depth.bits(),  sec.bits(), pos.bits()};
  const int pos_bits = b[9];
  int total = 0;
  for (int w : b) total += w;
  if (total > 128) return false;

  auto grouped_key = [&](size_t index) {
    const DrawItem& it = items[index];
    Packer pk;
    pk.put(it.key.bits >> 23, order, b[0]);
    pk.put(it.key.bits >> 15 & 0xff, pass, b[1]);
    pk.put(run_depth(index, it), rdepth, b[2]);
    pk.put(depth_major ? 0 : it.depth >> 15, ld, b[3]);
    pk.put(it.key.bits >> 8 & 0x7f, cls, b[4]);
    pk.put(it.key.bits & 0xff, slot, b[5]);
    pk.put(biased(it.class_key()), cw, b[6]);
    pk.put(depth_major ? 0 : it.depth & kItemDepthMask, depth, b[7]);
    pk.put(it.secondary, sec, b[8]);
    pk.put(index, pos, pos_bits);
    return pk.value;
  };
  // The position is last and the radix sort keeps the order of equal
  // keys, so the position's bits need no pass.
  if (total <= 64) {
    auto* words = static_cast<uint64_t*>(arena_scratch_alloc(item * sizeof(uint64_t), 8));
    auto* scratch = static_cast<uint64_t*>(arena_scratch_alloc(item * sizeof(uint64_t), 8));
    for (size_t i = 0; i < item; i++) words[i] = uint64_t(grouped_key(i));
    sort_u64_radix_by_high_bits(words, words + item, scratch, pos_bits);
    const uint64_t pos_mask = (uint64_t(1) << pos_bits) - 1;
    gather(items, item, [words, pos_mask](size_t third_index) { return size_t(words[third_index] & pos_mask); });
    return true;
  }
  struct Key {
    uint64_t low;
    uint64_t high;
  };
  auto* keys = static_cast<Key*>(arena_scratch_alloc(item * sizeof(Key), 8));
  void* scratch = arena_scratch_alloc(item * sizeof(Key), 8);
  for (size_t i = 0; i < item; i++) {
    const Packed k = grouped_key(i);
    keys[i] = Key{uint64_t(k), uint64_t(k >> 64)};
  }
  sort_records16_radix_by_u128(keys, keys + item, scratch, pos_bits);
  const uint64_t pos_mask = pos_bits >= 64 ? ~uint64_t(0) : (uint64_t(1) << pos_bits) - 1;
  gather(items, item, [keys, pos_mask](size_t third_index) { return size_t(keys[third_index].low & pos_mask); });
  return true;
}

}  // namespace

void gfx_sort_items(DrawItem* items, DrawItem* end, uint8_t mode) {
  if (end - items < 2) return;
  const size_t n = size_t(end - items);
  uint8_t* mark = arena_scratch_mark();
  if (!(mode & (GFX_SORT_DEPTH_MAJOR | GFX_SORT_GROUP_RUNS))) {
    if (!sort_by_state_packed(items, n)) sort_records24_a(items, end);
    arena_scratch_restore(mark);
    return;
  }
  if (sort_grouped_packed(items, n, mode)) {
    arena_scratch_restore(mark);
    return;
  }
  arena_scratch_restore(mark);
  mark = arena_scratch_mark();
  if (n <= 0x10000) {
    auto* recs = static_cast<SortRec*>(arena_scratch_alloc(n * sizeof(SortRec), 8));
    for (size_t i = 0; i < n; i++) recs[i] = SortRec{primary(items[i], mode), items[i].class_key(),
                                                      secondary(items[i], mode) | uint64_t(i & 0xffff)};
    sort_records24_b(recs, recs + n);
    write_runs(items, n, recs, [recs](size_t index) { return size_t(recs[index].s & 0xffff); });
  } else {
    auto* recs = static_cast<WideSortRec*>(arena_scratch_alloc(n * sizeof(WideSortRec), 8));
    for (size_t i = 0; i < n; i++)
      recs[i] = WideSortRec{primary(items[i], mode), items[i].class_key(), secondary(items[i], mode), uint32_t(i), 0};
    sort_records_cmp(recs, recs + n, sizeof(WideSortRec), compare_wide, nullptr);
    write_runs(items, n, recs, [recs](size_t index) { return size_t(recs[index].position); });
  }
  arena_scratch_restore(mark);
}

// ---- Dispatch ---------------------------------------------------------------------

namespace {

int call_routine(DrawItem* first, DrawItem* end, int previous) {
  DrawClassRecord* cls = g_gfx_draw_classes[first->key.class_index()];
  const uint32_t slot = first->key.slot();
  if (!cls || !cls->routines || slot >= cls->slot_count || !cls->routines[slot]) return previous;
  return cls->routines[slot](cls, slot, first, uint32_t(end - first));
}

uint32_t g_clip_enable = 0;  // D3DRS_CLIPPLANEENABLE as last written here

void set_clip_enable(uint32_t value) {
  if (value == g_clip_enable) return;
  gpu_set_render_state(g_gfx_device.device, GPU_RS_CLIPPLANEENABLE, value);
  g_clip_enable = value;
}

}  // namespace

int gfx_dispatch_items(DrawItem* items, DrawItem* end) {
  int result = 0;
  for (DrawItem* run = items; run < end;) {
    const uint32_t bits = run->key.run_bits();
    DrawItem* next = run + 1;
    while (next < end && next->key.run_bits() == bits) ++next;
    result = call_routine(run, next, result);
    run = next;
  }
  return result;
}

int gfx_dispatch_items_clipped(DrawItem* items, const ShadowSliceSet* slices, DrawItem* end) {
  int result = 0;
  int previous_pass = -1;
  const uint32_t count = slices ? (slices->count < kMaxShadowSlices ? slices->count : kMaxShadowSlices) : 0;
  for (DrawItem* run = items; run < end;) {
    const DrawSortKey key = run->key;
    DrawItem* next = run + 1;
    while (next < end && next->key == key) ++next;
    const uint32_t p = key.pass(), e = p >> 2;
    const bool have_slice = e != kNoShadowSlice && e < count;
    g_gfx_current_shadow_slice =
        have_slice && (slices->slices[e].state & GFX_SLICE_DRAWN) ? &slices->slices[e] : nullptr;
    if (int(p) != previous_pass) {
      // Clip planes come from the run's slice; without one there are none.
      set_clip_enable(have_slice ? (p & 3) : 0);
      if (have_slice && key.clip_plane0())
        gpu_set_clip_plane(g_gfx_device.device, 0, &slices->slices[e].near_plane.x);
      if (have_slice && key.clip_plane1())
        gpu_set_clip_plane(g_gfx_device.device, 1, &slices->slices[e].far_plane.x);
      previous_pass = int(p);
    }
    result = call_routine(run, next, result);
    run = next;
  }
  g_gfx_current_shadow_slice = nullptr;
  set_clip_enable(0);
  return result;
}

uint32_t gfx_keys_in_submit_order(DrawClassRecord*, DrawItem* items, uint32_t count) {
  for (uint32_t i = 0; i < count; i++) {
    items[i].secondary = i;
    items[i].class_words[0] = items[i].class_words[1] = 0;
  }
  return count;
}

uint32_t gfx_draw_queued_records(int index, const uint32_t* layers, uint32_t layer_count, uint32_t* failed) {
  if (index < 0 || index >= int(kDrawClassCapacity) || !g_gfx_layers) return 0;
  DrawClassRecord* cls = g_gfx_draw_classes[index];
  if (!cls || !cls->submit || !cls->routines) return 0;
  constexpr uint32_t kChunk = 256;
  DrawItem items[kChunk];
  uint32_t drawn = 0;
  for (uint32_t l = 0; l < layer_count; ++l) {
    if (layers[l] >= kDrawLayers) continue;
    for (DrawRecord* r = g_gfx_layers[layers[l]].lists[index].first; r;) {
      uint32_t n = 0;
      for (; r && n < kChunk; r = r->next, ++n) {
        items[n] = DrawItem{};
        items[n].set_record(r);
      }
      drawn += n;
      cls->submit(cls, items, n);
      for (uint32_t i = 0; i < n;) {
        uint32_t j = i;
        const uint32_t slot = items[i].key.slot();
        while (j < n && items[j].key.slot() == slot) ++j;
        // Slots whose routines are not built draw nothing.
        const DrawRoutineFn routine = slot < cls->slot_count ? cls->routines[slot] : nullptr;
        const int result = routine ? routine(cls, slot, &items[i], j - i) : -1;
        if (result < 0 && failed) ++*failed;
        i = j;
      }
    }
  }
  return drawn;
}
