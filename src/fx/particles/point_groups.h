// Gathering and merging of placed point emitters and rings during a scene
// load: every placed emitter becomes an item {type key, its scene nodes, one
// point record}; the build merges items of one type on one node set into a
// group drawn on each of its nodes. Main thread only.
#pragma once
#include <cstdint>

#include "core/math/mat34.h"
#include "core/math/vec4.h"

// A group never holds more points than its 16-bit count reaches; a longer
// run of equal items opens further groups on the same nodes.
constexpr uint32_t kMaxGroupPoints = 65535;
constexpr uint32_t kMaxItemNodeWords = 65535;

// Kinds 0-2: {position xyz, size w}, {colour 0-255}, {kind 1: direction xyz,
// sharpness w; others (0, 0, 0, 0.5)}. Kind 4: the ring part's Mat34.
union alignas(16) KindPoint {
  Vec4 v[3];
  Mat34 part;
};
static_assert(sizeof(KindPoint) == 48, "a point record is three vectors");

// One placed emitter, as gathered.
struct alignas(16) KindItem {
  const void* type_key;
  uint16_t node_count;
  uint16_t point_count;  // 1
  KindPoint point;
  uint32_t group_id;    // written by the build
  uint32_t first_node;  // index of its first node word
  uint32_t order;       // gathering order
};

// One kind's gathering storage; after the build it describes the groups.
struct KindRecord {
  uint32_t count;             // items reserved; after the build: groups
  uint32_t written;           // items written
  uint32_t node_word_total;   // node words reserved; after the build: in use
  uint32_t node_words_written;
  uint32_t bytes;             // after the build: group bytes
  uint32_t widest_written;    // kind 3: most node words in one written group; 0 when not known
  void* kind_word;            // kind 4: the ring vertex buffer holder
  void* storage;              // KindItem[] while gathering; groups after the build
  uint32_t* node_words;
  // Kinds 0-2 and 4: every item written since the reservation has exactly
  // one node word and the type key `lone_key` (the merge then sorts the
  // node words alone); false when not so or not known.
  bool lone;
  const void* lone_key;
};

// A group header; `point_count` KindPoints follow it.
struct alignas(16) PointGroup {
  const void* type_key;
  uint16_t node_count;
  uint16_t point_count;
};
static_assert(sizeof(PointGroup) == 16, "points start on the next 16-byte boundary");

inline const KindPoint* fx_group_points(const PointGroup* group) { return reinterpret_cast<const KindPoint*>(group + 1); }
inline const PointGroup* fx_next_group(const PointGroup* group) {
  return reinterpret_cast<const PointGroup*>(fx_group_points(group) + group->point_count);
}

// The kind vector of a point: kind 1 (normalised z axis of the placed
// transform, 1 / (1 - cos cone)); other kinds (0, 0, 0, 0.5). Cone angles
// nearer 0 than kNarrowestConeAngle (and NaN) count as that angle.
constexpr float kNarrowestConeAngle = 0x1p-10f;
Vec4 fx_point_kind_params(uint32_t kind, const Mat34& placed, float cone_angle);

// Room for the reserved items and node words in the scratch region (released
// by the caller when the scene load ends).
void fx_reserve_kind_scratch(KindRecord* record);
// Claims the next item for a placement on one node (the usual one), its
// point left to the caller; null, writing nothing, when the reservation is
// full. The same item fx_append_kind_item writes, without the general checks.
inline KindItem* fx_claim_one_node_item(KindRecord* record, const void* type_key, uint32_t node) {
  if (!record->storage || record->written >= record->count ||
      1 > record->node_word_total - record->node_words_written)
    return nullptr;
  KindItem& it = static_cast<KindItem*>(record->storage)[record->written];
  it.type_key = type_key;
  it.node_count = 1;
  it.point_count = 1;
  it.group_id = 0;
  it.first_node = record->node_words_written;
  it.order = record->written;
  if (!record->written) record->lone_key = type_key;
  record->lone = record->lone && type_key == record->lone_key;
  record->node_words[record->node_words_written++] = node;
  record->written += 1;
  return &it;
}
// Appends one item with its node words. False, writing nothing, when the
// reservation is full or the item has more node words than its count holds.
bool fx_append_kind_item(KindRecord* record, const void* type_key, const KindPoint& point, const uint32_t* nodes,
                         uint32_t node_count);
// A point emitter of kind 0-2: position = the placed translation, size = the
// smallest axis length, the type's colour, the kind vector.
bool fx_add_point_group(const Mat34& placed, uint32_t kind, KindRecord records[], const uint32_t* nodes,
                        uint32_t node_count, const void* type_key, const Vec4& colour, float cone_angle);
// A ring part on the given nodes, keyed by `ring_params`.
bool fx_add_ring_group(KindRecord* record, const uint32_t* nodes, uint32_t node_count, const Mat34& part,
                       const void* ring_params);

// Merges the written items into groups in the bump arena, node words
// behind them, and rewrites the record to describe them.
void fx_build_point_groups(KindRecord* record);

// The record a scene keeps per batch kind in use: what the kind's create
// left in its kind record, and the create seed.
struct BatchKindInstance {
  uint8_t kind;
  uint16_t group_count;
  uint32_t node_word_total;
  void* kind_word;
  void* groups;
  uint32_t* node_words;
  uint32_t seed;
};

// What the scene draw hands every kind each frame. A node word past
// `node_count`, and a bit past `visible_bits`, is not drawn.
struct KindFrameInput {
  const uint32_t* visible;  // one bit per node word of the scene, from bit 0 of word 0
  uint32_t visible_bits;
  uint32_t first_bit;       // this instance's first node word
  const Mat34* nodes;       // the scene's node transforms
  uint32_t node_count;
  double time;
  Vec4 intensity;
  Vec4 min_scale;  // a node drawn only when its smallest axis scale is above every lane
};

// Whether node word `bit` (counted from the instance's first) is visible.
inline bool fx_kind_bit_visible(const KindFrameInput& in, uint64_t bit) {
  const uint64_t b = uint64_t(in.first_bit) + bit;
  return in.visible && b < in.visible_bits && (in.visible[b >> 5] >> (b & 31) & 1u);
}
// The smallest column length of the linear part.
float fx_smallest_axis_scale(const Mat34& matrix);
// Whether s is above the minimum visible scale in every lane.
inline bool fx_scale_visible(float scale, const Vec4& min) { return scale > min.x && scale > min.y && scale > min.z && scale > min.w; }
