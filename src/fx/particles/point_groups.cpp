#include "fx/particles/point_groups.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <emmintrin.h>
#include <functional>

#include "core/memory/arena.h"

namespace {

float axis_length(const Mat34& matrix, int second_index) {
  const float x = (&matrix.r[0].x)[second_index], y = (&matrix.r[1].x)[second_index], z = (&matrix.r[2].x)[second_index];
  return std::sqrt(x * x + y * y + z * z);
}

KindItem* kind_items(const KindRecord* record) { return static_cast<KindItem*>(record->storage); }

// Node words of two items compared word by word; a prefix sorts first.
int compare_nodes(const uint32_t* words, const KindItem& first, const KindItem& second) {
  const uint32_t n = std::min(first.node_count, second.node_count);
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t x = words[first.first_node + i], y = words[second.first_node + i];
    if (x != y) return x < y ? -1 : 1;
  }
  return first.node_count == second.node_count ? 0 : (first.node_count < second.node_count ? -1 : 1);
}

// A sort key of the merge: group and first node word, the item and its
// gathering order (whether it has a node is read from the item when the
// keys are not flat). 16 bytes, so the sort moves little.
struct GroupKey {
  uint64_t group_word;
  uint32_t item;
  uint32_t order;
};
static_assert(sizeof(GroupKey) == 16, "a sort key is two words");

// Stable LSD radix sort on group_word, a byte a pass; a byte that every key
// shares is passed over. Its second buffer is scratch.
void fx_radix_sort_group_keys(GroupKey* keys, uint32_t value) {
  if (value < 2) return;
  uint8_t* mark = arena_scratch_mark();
  GroupKey* other = arena_scratch_array<GroupKey>(value);
  GroupKey *from = keys, *to = other;
  // Only the bytes in which some key differs from the first are counted
  // and passed over; the usual scene's keys differ in two or three.
  uint64_t differs = 0;
  for (uint32_t i = 1; i < value; ++i) differs |= keys[i].group_word ^ keys[0].group_word;
  uint32_t counts[8][256] = {};
  for (uint32_t b = 0; b < 8; ++b) {
    if (!(differs >> (8 * b) & 0xff)) continue;
    for (uint32_t i = 0; i < value; ++i) ++counts[b][keys[i].group_word >> (8 * b) & 0xff];
  }
  for (uint32_t b = 0; b < 8; ++b) {
    const uint32_t shift = 8 * b;
    uint32_t* at = counts[b];
    if (!(differs >> shift & 0xff)) continue;
    uint32_t sum = 0;
    for (uint32_t k = 0; k < 256; ++k) {
      const uint32_t count = at[k];
      at[k] = sum;
      sum += count;
    }
    for (uint32_t i = 0; i < value; ++i) to[at[from[i].group_word >> shift & 0xff]++] = from[i];
    std::swap(from, to);
  }
  if (from != keys) std::memcpy(static_cast<void*>(keys), from, size_t(value) * sizeof(GroupKey));
  arena_scratch_restore(mark);
}

}  // namespace

Vec4 fx_point_kind_params(uint32_t kind, const Mat34& placed, float cone_angle) {
  if (kind != 1) return {0, 0, 0, 0.5f};
  Vec4 z = {placed.r[0].z, placed.r[1].z, placed.r[2].z, 0};
  const float len = std::sqrt(z.x * z.x + z.y * z.y + z.z * z.z);
  if (len > 0) z = {z.x / len, z.y / len, z.z / len, 0};
  // A cone narrower than 2^-10 (or no angle at all) is held there, so the
  // falloff stays finite instead of infinity times zero in the shader.
  if (!(std::fabs(cone_angle) >= kNarrowestConeAngle)) cone_angle = kNarrowestConeAngle;
  z.w = 1.0f / (1.0f - std::cos(cone_angle));
  return z;
}

void fx_reserve_kind_scratch(KindRecord* record) {
  record->written = record->node_words_written = 0;
  record->lone = true;
  record->lone_key = nullptr;
  record->storage = arena_scratch_array<KindItem>(record->count);
  record->node_words = arena_scratch_array<uint32_t>(record->node_word_total);
}

namespace {

// Claims the next item with its node words, leaving its point to the
// caller; null, writing nothing, when the reservation is full or the item
// has more node words than its count holds.
KindItem* pg_claim_kind_item(KindRecord* record, const void* type_key, const uint32_t* nodes, uint32_t node_count) {
  if (!record->storage || record->written >= record->count || node_count > kMaxItemNodeWords ||
      node_count > record->node_word_total - record->node_words_written || (node_count && !nodes))
    return nullptr;
  KindItem& it = kind_items(record)[record->written];
  it.type_key = type_key;
  it.node_count = uint16_t(node_count);
  it.point_count = 1;
  it.group_id = 0;
  it.first_node = record->node_words_written;
  it.order = record->written;
  if (!record->written) record->lone_key = type_key;
  record->lone = record->lone && type_key == record->lone_key && node_count == 1;
  if (node_count == 1)
    record->node_words[record->node_words_written] = nodes[0];  // the usual placement: no call
  else if (node_count)
    std::memcpy(record->node_words + record->node_words_written, nodes, node_count * 4u);
  record->node_words_written += node_count;
  record->written += 1;
  return &it;
}

// The smallest and largest of n > 0 words, four lanes at a time (SSE2 has
// no unsigned compare: the words are compared with their top bit flipped).
void pg_word_span(const uint32_t* words, uint32_t count, uint32_t* low, uint32_t* high) {
  uint32_t lo = words[0], hi = words[0];
  uint32_t i = 0;
  if (count >= 8) {
    const __m128i flip = _mm_set1_epi32(int(0x80000000u));
    __m128i vlo = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(words)), flip), vhi = vlo;
    for (; i + 4 <= count; i += 4) {
      const __m128i w = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(words + i)), flip);
      const __m128i below = _mm_cmplt_epi32(w, vlo), above = _mm_cmpgt_epi32(w, vhi);
      vlo = _mm_or_si128(_mm_and_si128(below, w), _mm_andnot_si128(below, vlo));
      vhi = _mm_or_si128(_mm_and_si128(above, w), _mm_andnot_si128(above, vhi));
    }
    alignas(16) uint32_t l[4], h[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(l), _mm_xor_si128(vlo, flip));
    _mm_store_si128(reinterpret_cast<__m128i*>(h), _mm_xor_si128(vhi, flip));
    for (uint32_t k = 0; k < 4; ++k) {
      lo = l[k] < lo ? l[k] : lo;
      hi = h[k] > hi ? h[k] : hi;
    }
  }
  for (; i < count; ++i) {
    lo = words[i] < lo ? words[i] : lo;
    hi = words[i] > hi ? words[i] : hi;
  }
  *low = lo;
  *high = hi;
}

// The merge when every item shares one type key and stands on one node
// (item i's node is word i), the nodes within a span of a few times their
// number: a count a node gives each node's group its place, and each
// item's point goes straight to it. False, with nothing written, when the
// nodes span wider or a node holds more points than a group.
bool pg_build_lone_groups(KindRecord* record, uint32_t value) {
  const KindItem* items = kind_items(record);
  const uint32_t* words = record->node_words;
  uint32_t low = 0, high = 0;
  pg_word_span(words, value, &low, &high);
  // Offsets below stay within 32 bits: at most 64 bytes an item.
  if (uint64_t{high} - low >= 4 * uint64_t{value} + 1024 || value >= (1u << 25)) return false;
  const uint32_t span = high - low + 1;
  uint8_t* mark = arena_scratch_mark();
  uint32_t* at = arena_scratch_array<uint32_t>(span);
  std::memset(at, 0, size_t(span) * 4);
  // The counts, the nodes in use (a count leaving 0) and whether one
  // passes a group's limit (a count leaving it).
  uint32_t groups = 0, full = 0;
  for (uint32_t i = 0; i < value; ++i) {
    const uint32_t c = at[words[i] - low]++;
    groups += c == 0;
    full |= c == kMaxGroupPoints;
  }
  if (full) {
    arena_scratch_restore(mark);
    return false;
  }
  const uint32_t bytes = groups * uint32_t(sizeof(PointGroup)) + value * uint32_t(sizeof(KindPoint));
  auto* out = static_cast<uint8_t*>(arena_alloc(bytes, 16));
  auto* out_words = static_cast<uint32_t*>(arena_alloc(size_t(groups) * 4, 4));
  if (groups == value) {
    // Every node has one point (the usual scene): each group is the same
    // header {type key, one node, one point} and its point, 64 bytes in
    // node order, so a node's entry becomes its rank and each item writes
    // its whole group in one place. The node words as below.
    uint32_t g = 0;
    for (uint32_t k = 0; k < span; ++k) {
      const uint32_t c = at[k];
      out_words[g] = low + k;
      at[k] = g;
      g += c;
    }
    constexpr uint32_t kGroupBytes = sizeof(PointGroup) + sizeof(KindPoint);
    const __m128i one = _mm_set_epi64x(1 | 1 << 16, int64_t(reinterpret_cast<uintptr_t>(record->lone_key)));
    for (uint32_t i = value; i-- > 0;) {
      auto* dst = reinterpret_cast<__m128i*>(out + size_t(at[words[i] - low]) * kGroupBytes);
      const auto* src = reinterpret_cast<const __m128i*>(&items[i].point);
      const __m128i p0 = _mm_load_si128(src), p1 = _mm_load_si128(src + 1), p2 = _mm_load_si128(src + 2);
      _mm_store_si128(dst, one);
      _mm_store_si128(dst + 1, p0);
      _mm_store_si128(dst + 2, p1);
      _mm_store_si128(dst + 3, p2);
    }
  } else {
    // Each node's header and node word go where its group starts, and its
    // entry becomes the byte offset just past its last point. A node
    // without points writes them too, without a branch: its node word into
    // the next group's entry and its header over the last point before it,
    // both written again after it (the first and last nodes have points).
    // {type key, one node, the count}.
    const __m128i head = _mm_set_epi64x(1, int64_t(reinterpret_cast<uintptr_t>(record->lone_key)));
    uint32_t g = 0, before = 0;
    for (uint32_t k = 0; k < span; ++k) {
      const uint32_t c = at[k];
      const uint32_t start = g * uint32_t(sizeof(PointGroup)) + before * uint32_t(sizeof(KindPoint));
      _mm_store_si128(reinterpret_cast<__m128i*>(out + start),
                      _mm_or_si128(head, _mm_set_epi64x(int64_t{c} << 16, 0)));
      out_words[g] = low + k;
      g += c != 0;
      before += c;
      at[k] = g * uint32_t(sizeof(PointGroup)) + before * uint32_t(sizeof(KindPoint));
    }
    // From the last item back, each node's places filled from its end: the
    // items gathered last are the likeliest still in the cache.
    for (uint32_t i = value; i-- > 0;) {
      uint32_t& place = at[words[i] - low];
      place -= uint32_t(sizeof(KindPoint));
      *reinterpret_cast<KindPoint*>(out + place) = items[i].point;
    }
  }
  arena_scratch_restore(mark);
  record->count = groups;
  record->written = 0;
  record->node_word_total = groups;
  record->node_words_written = 0;
  record->bytes = bytes;
  record->storage = out;
  record->node_words = out_words;
  return true;
}

}  // namespace

bool fx_append_kind_item(KindRecord* record, const void* type_key, const KindPoint& point, const uint32_t* nodes,
                         uint32_t node_count) {
  KindItem* it = pg_claim_kind_item(record, type_key, nodes, node_count);
  if (it) it->point = point;
  return it != nullptr;
}

bool fx_add_point_group(const Mat34& placed, uint32_t kind, KindRecord records[], const uint32_t* nodes,
                        uint32_t node_count, const void* type_key, const Vec4& colour, float cone_angle) {
  if (kind > 2) return false;
  KindItem* it = pg_claim_kind_item(&records[kind], type_key, nodes, node_count);
  if (!it) return false;
  const float size = std::min({axis_length(placed, 0), axis_length(placed, 1), axis_length(placed, 2)});
  it->point.v[0] = {placed.r[0].w, placed.r[1].w, placed.r[2].w, size};
  it->point.v[1] = colour;
  it->point.v[2] = fx_point_kind_params(kind, placed, cone_angle);
  return true;
}

bool fx_add_ring_group(KindRecord* record, const uint32_t* nodes, uint32_t node_count, const Mat34& part,
                       const void* ring_params) {
  KindPoint p;
  p.part = part;
  return fx_append_kind_item(record, ring_params, p, nodes, node_count);
}

void fx_build_point_groups(KindRecord* record) {
  KindItem* items = kind_items(record);
  const uint32_t n = items ? record->written : 0;
  uint32_t* words = record->node_words;
  if (record->lone && n && record->node_words_written == n && words && pg_build_lone_groups(record, n)) return;
  uint8_t* scratch = arena_scratch_mark();
  uint32_t* run_start = arena_scratch_array<uint32_t>(uint64_t(n) + 1);
  // Each item's group word (indexed by item), and the items in merged
  // order; the sorts below fill `sorted`.
  auto* group_words = arena_scratch_array<uint64_t>(n);
  auto* sorted = arena_scratch_array<uint32_t>(n);
  GroupKey* keys = nullptr;  // the 16-byte keys, for all but a narrow flat span
  uint64_t low = ~uint64_t{0}, high = 0;
  // Group ids: the gathering order of the first item of each type, found
  // through an open-addressed table of the types (each slot: 1 + the index
  // of the type's earliest item so far; 0 when free), dropped afterwards.
  bool flat = true;
  {
    uint8_t* table_mark = arena_scratch_mark();
    // A scene has a handful of types: the table starts small and doubles
    // while it is over half full.
    uint32_t slots = 16, used = 0;
    auto* types = arena_scratch_array<uint32_t>(slots);
    std::memset(types, 0, size_t(slots) * 4);
    auto find_slot = [&](const void* key) -> uint32_t {
      uint32_t h = uint32_t((uint64_t(reinterpret_cast<uintptr_t>(key)) * 0x9E3779B97F4A7C15ull) >> 40) & (slots - 1);
      while (types[h] && items[types[h] - 1].type_key != key) h = (h + 1) & (slots - 1);
      return h;
    };
    // Runs of one type are the rule: the last type's slot is kept at hand.
    const void* last_key = nullptr;
    uint32_t* last_slot = nullptr;
    // The slot of a type; a free slot returned is filled by the caller.
    auto type_slot = [&](const void* key) -> uint32_t& {
      uint32_t h = find_slot(key);
      if (types[h]) return types[h];
      if (2 * (used + 1) > slots) {
        const uint32_t* old = types;
        const uint32_t old_slots = slots;
        slots *= 2;
        types = arena_scratch_array<uint32_t>(slots);
        std::memset(types, 0, size_t(slots) * 4);
        for (uint32_t k = 0; k < old_slots; ++k)
          if (old[k]) types[find_slot(items[old[k] - 1].type_key)] = old[k];
        last_slot = nullptr;
        h = find_slot(key);
      }
      ++used;
      return types[h];
    };
    auto slot_of = [&](const void* key) -> uint32_t& {
      if (!last_slot || key != last_key) last_slot = &type_slot(key), last_key = key;
      return *last_slot;
    };
    // The usual scene first, in one pass: items of at most one node, in
    // gathering order. Then the first item of a type is its earliest, and
    // its group id and flat word are known at once; the span of the words
    // is taken on the way. Anything else starts over with the full passes
    // below.
    for (uint32_t i = 0; i < n && flat; ++i) {
      KindItem& it = items[i];
      if (it.node_count > 1 || (i && it.order <= items[i - 1].order) || it.order >= 0x80000000u) {
        flat = false;
        break;
      }
      uint32_t& t = slot_of(it.type_key);
      if (!t) t = i + 1;
      it.group_id = items[t - 1].order;
      const bool has_node = it.node_count != 0;
      const uint64_t w = uint64_t(it.group_id) << 33 | uint64_t(has_node) << 32 | (has_node ? words[it.first_node] : 0u);
      group_words[i] = w;
      low = w < low ? w : low;
      high = w > high ? w : high;
    }
    if (!flat) {
      std::memset(types, 0, size_t(slots) * 4);
      used = 0;
      last_slot = nullptr;
      flat = true;
      for (uint32_t i = 0; i < n; ++i) {
        if (items[i].node_count > 1)
          std::sort(words + items[i].first_node, words + items[i].first_node + items[i].node_count);
        uint32_t& t = slot_of(items[i].type_key);
        if (!t || items[i].order < items[t - 1].order) t = i + 1;
      }
      // Sorted by group, then node words, then gathering order, on keys laid
      // out flat: the group and first node word, then whether there is one
      // and the order. Only items of several nodes compare their words
      // further. When every item has at most one node and they come in
      // gathering order, one word holds group, whether there is a node and
      // the node, and a stable radix sort on it keeps equal items in order.
      keys = arena_scratch_array<GroupKey>(n);
      for (uint32_t i = 0; i < n; ++i) {
        KindItem& it = items[i];
        it.group_id = items[slot_of(it.type_key) - 1].order;
        flat = flat && it.node_count <= 1 && it.group_id < 0x80000000u && (!i || it.order > items[i - 1].order);
        const bool has_node = it.node_count != 0;
        const uint64_t word = has_node ? words[it.first_node] : 0u;
        keys[i] = {uint64_t(it.group_id) << 33 | uint64_t(has_node) << 32 | word, i, it.order};
      }
    }
    arena_scratch_restore(table_mark);
  }
  if (!flat)
    for (uint32_t i = 0; i < n; ++i) {
      const KindItem& it = items[i];
      keys[i].group_word = group_words[i] = uint64_t(it.group_id) << 32 | (it.node_count ? words[it.first_node] : 0u);
    }
  if (flat && !keys && n && high - low < 4 * uint64_t{n} + 1024) {
    // Words within a span of a few times their number (one type on a
    // scene's nodes): one counting pass over the span places the item
    // numbers, stable, the words staying where they are.
    const uint32_t span = uint32_t(high - low) + 1;
    uint8_t* count_mark = arena_scratch_mark();
    uint32_t* at = arena_scratch_array<uint32_t>(span);
    std::memset(at, 0, size_t(span) * 4);
    for (uint32_t i = 0; i < n; ++i) ++at[group_words[i] - low];
    uint32_t sum = 0;
    for (uint32_t k = 0; k < span; ++k) {
      const uint32_t count = at[k];
      at[k] = sum;
      sum += count;
    }
    for (uint32_t i = 0; i < n; ++i) sorted[at[group_words[i] - low]++] = i;
    arena_scratch_restore(count_mark);
  } else {
    if (!keys) {
      keys = arena_scratch_array<GroupKey>(n);
      for (uint32_t i = 0; i < n; ++i) keys[i] = {group_words[i], i, items[i].order};
    }
    if (flat) {
      fx_radix_sort_group_keys(keys, n);
    } else {
      std::sort(keys, keys + n, [&](const GroupKey& first, const GroupKey& second) {
        if (first.group_word != second.group_word) return first.group_word < second.group_word;
        const bool fa = items[first.item].node_count != 0, fb = items[second.item].node_count != 0;
        if (fa != fb) return fa < fb;
        if (items[first.item].node_count > 1 || items[second.item].node_count > 1) {
          const int c = compare_nodes(words, items[first.item], items[second.item]);
          if (c) return c < 0;
        }
        return first.order < second.order;
      });
    }
    for (uint32_t i = 0; i < n; ++i) sorted[i] = keys[i].item;
  }
  // Runs of one group id on one node set, cut at the 16-bit point count,
  // and the bytes and node words they take. Flat words hold all a run
  // compares (no item has several nodes), so the items are not read here.
  uint32_t groups = 0;
  uint64_t bytes = 0, node_total = 0;
  uint64_t previous = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const uint64_t w = group_words[sorted[i]];
    bool same = groups && w == previous && i - run_start[groups - 1] < kMaxGroupPoints;
    if (same && !flat) {
      const KindItem &x = items[sorted[i]], &y = items[sorted[i - 1]];
      same = (x.node_count != 0) == (y.node_count != 0) &&
             ((x.node_count <= 1 && y.node_count <= 1) || compare_nodes(words, x, y) == 0);
    }
    previous = w;
    if (same) continue;
    run_start[groups++] = i;
    bytes += sizeof(PointGroup);
    node_total += flat ? w >> 32 & 1 : items[sorted[i]].node_count;
  }
  run_start[groups] = n;
  bytes += uint64_t(n) * sizeof(KindPoint);
  auto* out = static_cast<uint8_t*>(arena_alloc(size_t(bytes ? bytes : 16), 16));
  auto* out_words = static_cast<uint32_t*>(arena_alloc(size_t(node_total ? node_total * 4 : 4), 4));
  uint8_t* cursor = out;
  uint32_t* word_cursor = out_words;
  // The items are read in merged order, scattered over the gathering:
  // those a few groups ahead are asked for early.
  constexpr uint32_t kAhead = 8;
  for (uint32_t g = 0; g < groups; ++g) {
    if (g + kAhead < groups) {
      const char* ahead = reinterpret_cast<const char*>(&items[sorted[run_start[g + kAhead]]]);
      __builtin_prefetch(ahead);
      __builtin_prefetch(ahead + sizeof(KindItem) - 1);
    }
    const KindItem& first = items[sorted[run_start[g]]];
    auto* header = reinterpret_cast<PointGroup*>(cursor);
    header->type_key = first.type_key;
    header->node_count = first.node_count;
    header->point_count = uint16_t(run_start[g + 1] - run_start[g]);
    auto* points = reinterpret_cast<KindPoint*>(header + 1);
    for (uint32_t i = run_start[g]; i < run_start[g + 1]; ++i) *points++ = items[sorted[i]].point;
    if (first.node_count == 1)
      *word_cursor = words[first.first_node];  // the usual group: no call
    else
      std::memcpy(word_cursor, words + first.first_node, first.node_count * 4u);
    word_cursor += first.node_count;
    cursor = reinterpret_cast<uint8_t*>(points);
  }
  arena_scratch_restore(scratch);
  record->count = groups;
  record->written = 0;
  record->node_word_total = uint32_t(node_total);
  record->node_words_written = 0;
  record->bytes = uint32_t(bytes);
  record->storage = out;
  record->node_words = out_words;
}

float fx_smallest_axis_scale(const Mat34& matrix) {
  float best = 0.0f;
  for (int c = 0; c < 3; ++c) {
    const float x = (&matrix.r[0].x)[c], y = (&matrix.r[1].x)[c], z = (&matrix.r[2].x)[c];
    const float len = std::sqrt(x * x + y * y + z * z);
    best = c == 0 ? len : std::min(best, len);
  }
  return best;
}
