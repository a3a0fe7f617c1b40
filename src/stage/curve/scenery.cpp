/*
 * Turns one animation row into a record the players can read, then uses it each frame to blend and
 * pose the scenery pieces. Binding finds the row in the global database, gathers the model's rest
 * matrices and hands both to the reader, which checks every offset before it keeps a pointer.
 * After that, the animate step fills each piece's slot list from the current time, and the pose
 * step turns one piece's list into node matrices. Keys and node references are read in place, so
 * the row's bytes must stay loaded and unmoved as long as the record is used.
 */
#include "stage/curve/scenery.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/anim/curves.h"
#include "core/memory/arena.h"
#include "data/database/asset_database.h"
#include "generated/content_ids.h"
#include "stage/curve/assets.h"

namespace {

constexpr uint32_t kHeadBytes = 4, kClipBytes = 20;

uint32_t read_u32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
uint16_t read_u16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

// A clip's set over the row; false when any part of it lies outside.
bool read_clip(const uint8_t* row, uint32_t size, const uint8_t* head, uint16_t node_count, KeyTrackSet* set,
               KeyChannel* channels) {
  // The clip head holds its name at byte 0, rate at 4, frame count at 8, channel count at 12 and
  // data offset at 16; the offset counts from the start of the row.
  std::memcpy(&set->rate, head + 4, 4);
  set->frame_count = read_u32(head + 8);
  const uint16_t channel_count = read_u16(head + 12);
  const uint32_t data = read_u32(head + 16);
  if (channel_count > kCurveSceneryChannelsMax || data % 4 != 0 || data > size) return false;
  // Nine 16-bit references a node, rounded up to a multiple of 4 so that the channel offsets after
  // them stay aligned: 3 nodes take 54 bytes, padded to 56.
  const uint32_t refs_bytes = (18u * node_count + 3u) & ~3u;
  // The subtractions can't wrap, because data was held to size above and the first test here
  // covers refs_bytes.
  if (size - data < refs_bytes || size - data - refs_bytes < 4u * channel_count) return false;
  set->shared_values = nullptr;
  set->channel_count = channel_count;
  set->node_count = node_count;
  set->node_refs = reinterpret_cast<const uint16_t*>(row + data);
  set->channels = channels;
  const uint8_t* offsets = row + data + refs_bytes;
  for (uint16_t c = 0; c < channel_count; ++c) {
    const uint32_t at = read_u32(offsets + 4 * c);
    // Only the start of each key run is tested here; the final key check gets the row's bounds to
    // test the runs themselves.
    if (at % 4 != 0 || at > size) return false;
    channels[c] = KeyChannel{reinterpret_cast<const TrackKey*>(row + at), 0};
  }
  // No shared values: a reference into them fails the check.
  for (uint32_t i = 0; i < 9u * node_count; ++i) {
    const uint16_t ref = set->node_refs[i];
    if (!(ref & kTrackRefDefault) && (ref & kTrackRefShared)) return false;
  }
  return curve_track_keys_check(set, row, row + size);
}

}  // namespace

// Everything is built in a local record and copied out only once it is complete, so a failure at
// any point leaves out empty.
bool stage_curve_read_tracks(const uint8_t* row, uint32_t size, const Mat34* rest, uint16_t node_count,
                             CurveSceneryTracks* out) {
  *out = CurveSceneryTracks{};
  if (!row || reinterpret_cast<uintptr_t>(row) % 4 != 0 || size < kHeadBytes) return false;
  const uint16_t clips = read_u16(row), nodes = read_u16(row + 2);
  if (nodes != node_count || nodes == 0 || nodes > kCurveSceneryNodesMax) return false;
  // Dividing the space left, instead of multiplying the clip count, also makes a partial clip head
  // count as missing.
  if ((size - kHeadBytes) / kClipBytes < clips) return false;
  CurveSceneryTracks t{};
  t.node_count = nodes;
  for (uint16_t i = 0; i < nodes; ++i) {
    t.parents[i] = kSkeletonNoParent;
    t.rest[i] = rest[i];
    // Each node has two matrices in the skeleton, the identity and then its rest local. With no
    // parents, the nodes don't depend on each other.
    mat34_identity(&t.matrices[2 * i]);
    t.matrices[2 * i + 1] = rest[i];
  }
  t.skeleton = Skeleton{nodes, t.parents, t.matrices};
  for (uint16_t c = 0; c < clips; ++c) {
    const uint8_t* head = row + kHeadBytes + kClipBytes * c;
    const uint32_t name = read_u32(head);
    const int slot = name == kAnimSlotName0 ? 0 : name == kAnimSlotName1 ? 1 : -1;
    // The first clip of each name wins; later duplicates are skipped without being checked.
    if (slot < 0 || t.has_clip[slot]) continue;
    if (!read_clip(row, size, head, nodes, &t.sets[slot], t.channels[slot])) return false;
    t.has_clip[slot] = true;
  }
  if (!t.has_clip[0] && !t.has_clip[1]) return false;
  *out = t;
  // The sets and players point into the record itself.
  for (int s = 0; s < 2; ++s) {
    // The copy still holds addresses inside the local record, so they are set again before the
    // players take them. For the same reason a finished record must not be copied or moved by
    // plain assignment.
    out->sets[s].channels = out->channels[s];
    out->sets[s].skeleton = &out->skeleton;
  }
  out->skeleton.parents = out->parents;
  out->skeleton.matrices = out->matrices;
  for (int s = 0; s < 2; ++s)
    curve_player_init(out->has_clip[s] ? &out->sets[s] : nullptr, kAnimRoutinesTrsOnly, &out->players[s]);
  return true;
}

bool stage_curve_bind_scenery_tracks(const uint8_t* model, CurveSceneryTracks* out) {
  *out = CurveSceneryTracks{};
  const uint32_t nodes = g_curve_assets.scenery_node_count;
  // The range test must come before the rest array is filled, since that array has room for
  // kCurveSceneryNodesMax nodes only.
  if (!model || nodes == 0 || nodes > uint32_t(kCurveSceneryNodesMax)) return false;
  const AssetRowHandle row =
      adb_find_typed(&g_global_db, AssetKey{kCurveSceneryTracksSpace, kCurveSceneryModel}, kRecordAnimationTracks);
  if (!row) return false;
  const AdbSpan span = adb_row_column_span(row, 0, &g_global_db);
  Mat34 rest[kCurveSceneryNodesMax];
  for (uint32_t i = 0; i < nodes; ++i) rest[i] = stage_curve_model_local(model, uint16_t(i));
  return stage_curve_read_tracks(span.data, span.size, rest, uint16_t(nodes), out);
}

void stage_curve_animate_scenery(CurveSceneryTracks* tracks, SceneryPiece pieces[kCurveSceneryPieces], float vs,
                                 float seconds_per_row, const float* dodge_rows, int32_t dodge_count, uint16_t* hint) {
  const float idle_length = tracks->has_clip[0] ? tracks->players[0].duration : 0.0f;
  const float launch_length = tracks->has_clip[1] ? tracks->players[1].duration : 0.0f;
  // The launch nearest to now, from the hint.
  float g = 0.0f, idle_weight = 1.0f;
  bool launching = false;
  if (dodge_count > 0 && dodge_rows && launch_length > 0.0f) {
    const float v = seconds_per_row > 0.0f ? vs / seconds_per_row : 0.0f;
    int32_t d = std::clamp(curve_find_time(std::min<int32_t>(*hint, dodge_count - 1), dodge_count, dodge_rows, v), 0,
                           dodge_count - 1);
    // The search gives one launch; the following one replaces it only when strictly nearer, so a
    // tie keeps the earlier.
    if (d + 1 < dodge_count && std::fabs(dodge_rows[d + 1] - v) < std::fabs(dodge_rows[d] - v)) ++d;
    *hint = uint16_t(d);
    const float dt = vs - dodge_rows[d] * seconds_per_row;
    if (std::fabs(dt) < launch_length / 2) {
      launching = true;
      // The clip is centred on the launch, so g runs from 0 to launch_length with the launch at
      // its middle.
      g = launch_length / 2 + dt;
      // Idle fades over the first and last 0.1 seconds. With a 2 second clip and dt = -0.95, g is
      // 0.05 and the idle weight 0.5.
      idle_weight = g < 0.1f ? 1.0f - 10.0f * g : launch_length - g < 0.1f ? 1.0f - 10.0f * (launch_length - g) : 0.0f;
    }
  }
  for (int32_t k = 0; k < kCurveSceneryPieces; ++k) {
    SceneryPiece& p = pieces[k];
    p.count = 0;
    if (launching) p.slots[p.count++] = AnimSlot{&tracks->players[1], g, 1.0f};
    if (idle_weight > 0.0f && idle_length > 0.0f) {
      const float t = std::fmod(p.rate * vs + p.phase, idle_length);
      // fmod keeps the sign of its input, so a time before zero is shifted up: -1 in a 4 second
      // clip reads at 3.
      p.slots[p.count++] = AnimSlot{&tracks->players[0], t < 0.0f ? t + idle_length : t, idle_weight};
    }
  }
}

void stage_curve_pose_scenery(const CurveSceneryTracks& tracks, const SceneryPiece& piece, Mat34* out) {
  const int32_t n = tracks.node_count;
  if (piece.count == 0) {
    for (int32_t i = 0; i < n; ++i) out[i] = tracks.rest[i];
    return;
  }
  curve_player_apply(out, &tracks.skeleton, piece.slots, piece.count, 0);
  // The clips move each node from its rest position.
  for (int32_t i = 0; i < n; ++i)
    for (int r = 0; r < 3; ++r) out[i].r[r].w += tracks.rest[i].r[r].w;
}
