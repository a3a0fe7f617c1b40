/*
 * Evaluates keyed tracks into node poses and world matrices. A player's time is mapped by its
 * speed and offset, each channel is interpolated to one float, and nine references per node pick
 * from those floats, the shared values or defaults to form a record. Records are blended if there
 * are several slots, then walked parent first through the skeleton. Keys carry no count, so
 * evaluation relies on data that satisfies curve_track_set_check or curve_track_keys_check.
 * Temporary arrays live in the bump arena and are released in reverse order of allocation.
 */
#include "core/anim/tracks.h"

#include <cmath>

#include "core/memory/arena.h"
#include "core/math/trig.h"
#include "core/math/rotation.h"
#include "core/math/vec4_simd.h"

using namespace simd;

const AnimRoutines kAnimRoutines = {curve_player_eval_trs, curve_player_eval_pose};
const AnimRoutines kAnimRoutinesTrsOnly = {curve_player_eval_trs, nullptr};

namespace {

float channel_value(const KeyChannel& channel, uint32_t frame, float rate, float time) {
  const TrackKey* k = channel.keys;
  // 64-bit, because span + 1 would wrap to zero for the largest span and the loop would not
  // advance.
  uint64_t start = 0, end = uint64_t{k->span} + 1;
  while (frame >= end) {
    start = end;
    ++k;
    end += uint64_t{k->span} + 1;
  }
  const float t0 = static_cast<float>(start) / rate;
  const float w = (time - t0) / (static_cast<float>(end - start) / rate);
  // k[1] is read even in the last segment, so a channel needs a closing key after the one holding
  // the last frame.
  return k->value + w * (k[1].value - k->value);
}

float resolve(const KeyTrackSet* set, const float* values, uint16_t ref, float fallback) {
  // The default bit is tested first and wins over the shared bit: 0x8003 reads shared_values[3],
  // while 0xC003 gives the fallback.
  if (ref & kTrackRefDefault) return fallback;
  if (ref & kTrackRefShared) return set->shared_values[ref & 0x7FFF];
  return ref < set->channel_count ? values[ref] : fallback;
}

// References are stored translation, rotation, scale, the reverse of the record's field order.
void node_record(const KeyTrackSet* set, const float* values, int node, TrsRecord* out) {
  const uint16_t* r = set->node_refs + 9 * node;
  out->translation.x = resolve(set, values, r[0], 0.0f);
  out->translation.y = resolve(set, values, r[1], 0.0f);
  out->translation.z = resolve(set, values, r[2], 0.0f);
  out->rotation.x = resolve(set, values, r[3], 0.0f);
  out->rotation.y = resolve(set, values, r[4], 0.0f);
  out->rotation.z = resolve(set, values, r[5], 0.0f);
  out->scale.x = resolve(set, values, r[6], 1.0f);
  out->scale.y = resolve(set, values, r[7], 1.0f);
  out->scale.z = resolve(set, values, r[8], 1.0f);
}

// The parent of node i, or -1 for a root (a parent that does not precede
// its child counts as none).
int parent_of(const Skeleton* skeleton, int index) {
  // The mask drops the compensation bit. Refusing p >= index guarantees that the parent's scale
  // and world matrix are already computed when the child reads them.
  const int p = skeleton->parents[index] & kSkeletonNoParent;
  return p == kSkeletonNoParent || p >= index ? -1 : p;
}

// The node's world matrix before its own scale: parent * [L | t] with the
// parent's scale on the child's axes and position, or on its position alone
// when the node compensates.
void node_world(const Skeleton* skeleton, int index, const TrsRecord& rec, const Vec4* scales, Mat34* worlds) {
  Vec4 s, c;
  vec4_sincos(&s, &c, rec.rotation);
  Mat34 r, a, ra, l;
  mat34_from_euler_zyx_sc(&r, s, c);
  mat34_set_translation(skeleton->matrices[2 * index], &a, Vec4{});
  mat34_premul_rot(r, a, &ra);
  mat34_premul_rot(skeleton->matrices[2 * index + 1], ra, &l);
  __m128 t = load(rec.translation);
  const int p = parent_of(skeleton, index);
  if (p < 0) {
    mat34_set_translation(l, &worlds[index], vec(t));
    return;
  }
  const __m128 ps = load(scales[p]);
  // With a parent scale of 2, a child at x = 1 sits at x = 2 whether or not it compensates;
  // compensation only spares its axes.
  t = mul(t, ps);
  if (!(skeleton->parents[index] & kSkeletonScaleCompensate)) {
    store(&l.r[0], mul(load(l.r[0]), lane<0>(ps)));
    store(&l.r[1], mul(load(l.r[1]), lane<1>(ps)));
    store(&l.r[2], mul(load(l.r[2]), lane<2>(ps)));
  }
  // Set after the rows are scaled, since that scaling covers all four lanes and would otherwise
  // multiply the position a second time.
  mat34_set_translation(l, &l, vec(t));
  mat34_mul(worlds[p], l, &worlds[index]);
}

// world_i = world_i diag(scale_i, 1): each axis times its scale.
void apply_own_scales(Mat34* worlds, const Vec4* scales, int count) {
  for (int i = 0; i < count; ++i) {
    // Lane 3 gets a literal 1 to leave the translation alone, as the record's own lane 3 is not
    // written.
    const __m128 k = _mm_setr_ps(scales[i].x, scales[i].y, scales[i].z, 1.0f);
    for (Vec4& row : worlds[i].r) store(&row, mul(load(row), k));
  }
}

// In field order: scale 1, then zero rotation and translation.
const TrsRecord kIdentityRecord = {{1, 1, 1, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}};

}  // namespace

// Adapts curve_eval_tracks to the routine signature. The player's set must not be null here,
// although curve_player_init accepts a null one.
void curve_player_eval_trs(TrsRecord* out, float time, const AnimPlayer* player) {
  curve_eval_tracks(player->set, out, time);
}

void curve_player_eval_pose(Mat34* out, float time, const AnimPlayer* player) {
  curve_eval_pose(player->set, out, time);
}

namespace {
// Whether [pointer, pointer + bytes) lies inside [begin, end).
bool bytes_inside(const void* pointer, size_t bytes, const void* begin, const void* end) {
  const auto lo = reinterpret_cast<uintptr_t>(begin), hi = reinterpret_cast<uintptr_t>(end);
  const auto a = reinterpret_cast<uintptr_t>(pointer);
  // Comparing with hi - a avoids overflow in a + bytes, and a <= hi must hold first or the
  // subtraction would wrap. For [100, 200), 20 bytes at 190 fail because only 10 remain.
  return a >= lo && a <= hi && bytes <= hi - a;
}
}  // namespace

bool curve_track_set_check(const KeyTrackSet* set, const void* begin, const void* end) {
  // Must come first: the key check reads the channel array.
  if (!bytes_inside(set->channels, sizeof(KeyChannel) * set->channel_count, begin, end)) return false;
  return curve_track_keys_check(set, begin, end);
}

bool curve_track_keys_check(const KeyTrackSet* set, const void* begin, const void* end) {
  auto inside = [&](const void* pointer, size_t bytes) { return bytes_inside(pointer, bytes, begin, end); };
  // Written as !(rate > 0) so that NaN is refused too. The frame_count test protects the
  // subtraction below.
  if (set->frame_count == 0 || !(set->rate > 0.0f) || !std::isfinite(set->rate)) return false;
  if (!inside(set->node_refs, 18 * size_t{set->node_count})) return false;
  const uint64_t last = set->frame_count - 1;
  for (int c = 0; c < set->channel_count; ++c) {
    const TrackKey* k = set->channels[c].keys;
    if (!inside(k, sizeof(TrackKey))) return false;
    uint64_t frames = uint64_t{k->span} + 1;
    // Follows the same walk as channel_value, checking each key before reading its span. With 10
    // frames and two spans of 4, last is 9, the keys cover 5 + 5 frames, and a third key must also
    // lie inside.
    while (last >= frames) {
      ++k;
      if (!inside(k, sizeof(TrackKey))) return false;
      frames += uint64_t{k->span} + 1;
    }
    if (!inside(k + 1, sizeof(TrackKey))) return false;
  }
  for (size_t i = 0; i < 9 * size_t{set->node_count}; ++i) {
    const uint16_t ref = set->node_refs[i];
    // Tests the bits in the order resolve does. Plain channel references need no check, since
    // resolve gives the default for one out of range.
    if (!(ref & kTrackRefDefault) && (ref & kTrackRefShared) && !inside(set->shared_values + (ref & 0x7FFF), 4))
      return false;
  }
  return true;
}

void curve_eval_channels(const KeyTrackSet* set, float* out, float time) {
  const float f = set->rate * time;
  uint32_t frame = 0;
  const uint32_t last = set->frame_count ? set->frame_count - 1 : 0;
  // Clamping before the cast keeps the float within the range of uint32_t. Negative and NaN times
  // leave frame at 0.
  if (f >= static_cast<float>(last))
    frame = last;
  else if (f > 0.0f)
    frame = static_cast<uint32_t>(f);
  for (int c = 0; c < set->channel_count; ++c) out[c] = channel_value(set->channels[c], frame, set->rate, time);
}

// Writes one record for each node of the set, which may be more than its skeleton has; out must
// have room for them.
void curve_eval_tracks(const KeyTrackSet* set, TrsRecord* out, float time) {
  const ArenaScope scope;
  auto* values = static_cast<float*>(arena_alloc(4 * size_t{set->channel_count}, 4));
  curve_eval_channels(set, values, time);
  for (int i = 0; i < set->node_count; ++i) node_record(set, values, i, &out[i]);
}

void curve_pose_from_trs(const Skeleton* skeleton, Mat34* out, const TrsRecord* records) {
  const ArenaScope scope;
  const int n = skeleton->node_count;
  auto* scales = static_cast<Vec4*>(arena_alloc(sizeof(Vec4) * n, 16));
  for (int i = 0; i < n; ++i) {
    scales[i] = records[i].scale;
    node_world(skeleton, i, records[i], scales, out);
  }
  // Has to follow the whole loop, because children read their parents' matrices without this
  // scale.
  apply_own_scales(out, scales, n);
}

// Builds one record at a time instead of an array of them. Skeleton nodes beyond the set's
// node_count are not written to out.
void curve_eval_pose(const KeyTrackSet* set, Mat34* out, float time) {
  const ArenaScope scope;
  const Skeleton* skeleton = set->skeleton;
  const int n = set->node_count < skeleton->node_count ? set->node_count : skeleton->node_count;
  auto* values = static_cast<float*>(arena_alloc(4 * size_t{set->channel_count}, 4));
  auto* scales = static_cast<Vec4*>(arena_alloc(sizeof(Vec4) * n, 16));
  curve_eval_channels(set, values, time);
  for (int i = 0; i < n; ++i) {
    TrsRecord rec;
    node_record(set, values, i, &rec);
    scales[i] = rec.scale;
    node_world(skeleton, i, rec, scales, out);
  }
  apply_own_scales(out, scales, n);
}

void curve_blend_trs(TrsRecord* dst, int count, const TrsRecord* src, float weight) {
  const __m128 k = splat(weight);
  for (int i = 0; i < count; ++i) {
    const __m128 ds = load(dst[i].scale), dt = load(dst[i].translation), dr = load(dst[i].rotation);
    store(&dst[i].scale, add(ds, mul(sub(load(src[i].scale), ds), k)));
    store(&dst[i].translation, add(dt, mul(sub(load(src[i].translation), dt), k)));
    // Turning from 3.0 to -3.0 is a difference of -6.0, which wraps to 0.283; at weight 0.5 the
    // angle becomes 3.14 instead of swinging back through 0.
    const Vec4 turn = vec4_wrap_angle(vec(sub(load(src[i].rotation), dr)));
    store(&dst[i].rotation, add(dr, mul(load(turn), k)));
  }
}

void curve_player_init(const KeyTrackSet* set, const AnimRoutines& routines, AnimPlayer* out) {
  out->evaluate_trs = routines.evaluate_trs;
  out->evaluate_pose = routines.evaluate_pose;
  out->set = set;
  out->flag = 0;
  out->gain = 1.0f;
  // Dividing by the rate requires it to be nonzero; a null set gives a duration of 0.
  out->duration = set ? static_cast<float>(set->frame_count) / set->rate : 0.0f;
  out->speed = 1.0f;
  out->offset = 0.0f;
  out->link = nullptr;
  out->link_a = 0.0f;
  out->link_b = 0.0f;
}

// The links point into out itself, so the two players must stay at that address while the links
// are in use.
void curve_blend_player_init(const AnimClipList* clips, AnimPlayer out[2], const KeyTrackSet* fallback) {
  const uint32_t names[2] = {kAnimSlotName0, kAnimSlotName1};
  auto slot_of = [&](uint32_t hash) { return hash == names[0] ? 0 : hash == names[1] ? 1 : -1; };
  const AnimClipEntry* found[2] = {nullptr, nullptr};
  if (clips)
    for (int i = clips->count - 1; i >= 0; --i) {
      const int slot = slot_of(clips->entries[i].name_hash);
      if (slot >= 0) found[slot] = &clips->entries[i];
    }
  for (int slot = 0; slot < 2; ++slot)
    curve_player_init(found[slot] ? found[slot]->set : fallback, kAnimRoutines, &out[slot]);
  // A second pass, because curve_player_init clears the link. The target is chosen by the linked
  // entry's name, and a name outside the two slots leaves the link null.
  for (int slot = 0; slot < 2; ++slot) {
    const AnimClipEntry* e = found[slot];
    if (!e || !e->link) continue;
    const int target = slot_of(e->link->name_hash);
    if (target < 0) continue;
    out[slot].link = &out[target];
    out[slot].link_a = e->link_a;
    out[slot].link_b = e->link_b;
  }
}

void curve_player_apply(Mat34* out, const Skeleton* skeleton, const AnimSlot* slots, int slot_count,
                        uint32_t /*user_value*/) {
  if (slot_count <= 0) return;
  auto local_time = [&](int index) { return slots[index].player->speed * slots[index].time + slots[index].player->offset; };
  // This route ignores the slot's weight, and curve_player_eval_pose uses the set's own skeleton
  // rather than the argument.
  if (slot_count == 1 && slots[0].player->evaluate_pose) {
    slots[0].player->evaluate_pose(out, local_time(0), slots[0].player);
    return;
  }
  // Room for every node of the skeleton and of each slot's set; nodes a set
  // does not reach keep the rest pose.
  int n = skeleton->node_count;
  for (int i = 0; i < slot_count; ++i) {
    const KeyTrackSet* set = slots[i].player->set;
    if (set && set->node_count > n) n = set->node_count;
  }
  auto* records = static_cast<TrsRecord*>(arena_alloc(sizeof(TrsRecord) * n, 16));
  auto* scratch = static_cast<TrsRecord*>(arena_alloc(sizeof(TrsRecord) * n, 16));
  for (int i = 0; i < n; ++i) records[i] = kIdentityRecord;
  slots[0].player->evaluate_trs(records, local_time(0), slots[0].player);
  // Slot 0 is the base and its weight is not used. Later slots blend over the result so far:
  // weights of 0.5 for slots 1 and 2 leave shares of 0.25, 0.25 and 0.5.
  for (int s = 1; s < slot_count; ++s) {
    // Reset for each slot so that nodes its set does not reach blend toward the identity, not
    // toward the previous slot's values.
    for (int i = 0; i < n; ++i) scratch[i] = kIdentityRecord;
    slots[s].player->evaluate_trs(scratch, local_time(s), slots[s].player);
    curve_blend_trs(records, skeleton->node_count, scratch, slots[s].weight);
  }
  curve_pose_from_trs(skeleton, out, records);
  // records was allocated first, so restoring to it releases scratch as well; it must wait until
  // the pose has been built.
  arena_restore(reinterpret_cast<uint8_t*>(records));
}

void curve_pose_to_matrices(int count, Mat34* out, const void* const* lists, int list_count) {
  for (int i = 0; i < count; ++i) mat34_identity(&out[i]);
  for (int l = 0; l < list_count; ++l) {
    const auto* head = static_cast<const uint16_t*>(lists[l]);
    const int n = head[0];
    const uint16_t* index = head + 1;
    const uintptr_t after = reinterpret_cast<uintptr_t>(index + n);
    // Rounds the address itself up to 16. From an aligned list start, n = 3 ends at byte 8 and the
    // matrices begin at 16; n = 8 ends at 18 and they begin at 32.
    const auto* matrices = reinterpret_cast<const Mat34*>((after + 15) & ~uintptr_t{15});
    for (int j = 0; j < n; ++j)
      if (index[j] < count) mat34_inverse(&out[index[j]], matrices[j]);
  }
}
