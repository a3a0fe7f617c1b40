// Binding the curve stage's assets from the global database, and marking
// them for the level's load.
#include "stage/curve/assets.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "core/memory/arena.h"
#include "data/database/asset_database.h"
#include "data/loading/loader.h"
#include "data_tables/render/model_row.h"
#include "fx/effects/sequence.h"
#include "stage/curve/stage.h"
#include "stage/row_casts.h"
#include "generated/content_ids.h"

// Resolves the curve stage's models, shapes and effect rows in the global database and keeps the
// results in one shared record, g_curve_assets. stage_curve_bind_assets clears that record and
// refills it; a carrier's box reach is worked out last because it reads the joints and lengths
// found before it. The row pointers stay raw bytes, so the stage_curve_model_ queries reopen a
// view on each call. A missing model or node shows up as null, kCurveNoNode or an identity matrix
// rather than an error. Marking assets for a level runs its own lookups and reads nothing from the
// bound record.
CurveRigAssets g_curve_assets;
const CurveRigScaleRecord g_curve_rig_scale = {2.0f, 2.5f, 1.0f};

namespace {

// The carrier models' rows: key, rest pitch and the arrival emitters' turn.
struct CurveCarrierModelRow {
  uint32_t name;
  float rest_pitch, turn_sin, turn_cos;
};
// The order is the index into carrier_models, which the body picks by each carrier's model flag.
// The rest pitches are radians, about -140 and -40 degrees; a sine and cosine of -1, 0 is a
// quarter turn back, and 0, 1 is no turn.
constexpr CurveCarrierModelRow kCarrierModelRows[2] = {
    {kCurveArmModel, -2.44346f, -1.0f, 0.0f},
    {kCurveSweepModel, -0.698132f, 0.0f, 1.0f},
};

// The alias is resolved before the linked model is searched for. The bytes are returned only if
// they open as a model and pass the index check, so later opens of the same pointer skip that
// check.
const uint8_t* curve_model(uint32_t name) {
  const AssetKey key = adb_resolve_alias(AssetKey{kCurveNamespace, name}, &g_global_db);
  const AssetRowHandle row = adb_find_linked_model(key.ns, key.name);
  if (!row) return nullptr;
  const AdbSpan span = adb_row_column_span(row, 0, &g_global_db);
  ModelView view;
  return view.open(span.data, span.size) && view.check_indices() ? span.data : nullptr;
}

// Only the pointer survives binding, so the size is read back from the model itself. Null returns
// false before its size is asked for.
bool curve_open(const uint8_t* model, ModelView* view) {
  return model && view->open(model, ModelView::stated_size(model));
}

// Drops the result of the open, so a caller must test valid() or use helpers that do.
ModelView curve_view(const uint8_t* model) {
  ModelView view;
  curve_open(model, &view);
  return view;
}

// Node lookups on a model opened once (an unopened view has no nodes).
uint16_t view_node(const ModelView& view, uint32_t hash) {
  if (!view.valid()) return kCurveNoNode;
  const uint16_t i = view.find_node(hash);
  return i == kModelNoNode || i >= view.h.node_count ? kCurveNoNode : i;
}

Mat34 view_local(const ModelView& view, uint16_t node) {
  Mat34 m;
  mat34_identity(&m);
  if (!view.valid() || node >= view.h.node_count) return m;
  // The matrices are packed one after another, so node n starts n * kModelNodeMatrixSize bytes
  // into the block.
  mat34_copy_from(&m, static_cast<const uint8_t*>(view.node_block()) + size_t(node) * kModelNodeMatrixSize);
  return m;
}

uint16_t view_parent(const ModelView& view, uint16_t node) {
  if (!view.valid() || node >= view.h.node_count) return kCurveNoNode;
  // Parents are stored plus one, with 0 for a root. For node 3 a stored 3 means parent 2, while a
  // stored 4 would name the node itself and is turned into no parent; view_rest's walk ends only
  // because of this.
  const uint32_t p = view.parent(node);
  return p == 0 || p > node ? kCurveNoNode : uint16_t(p - 1);
}

Mat34 view_rest(const ModelView& view, uint16_t node) {
  Mat34 m = view_local(view, node);
  if (!view.valid() || node >= view.h.node_count) return m;
  // Up the parents; each names an earlier node, so the walk ends.
  for (uint16_t p = view_parent(view, node); p != kCurveNoNode; p = view_parent(view, p)) {
    const Mat34 local = view_local(view, p);
    // The parent goes on the left, and m is both the right operand and the result.
    mat34_mul(local, m, &m);
  }
  return m;
}


// Takes the translation, held in the w of each row, not the length of an axis.
float curve_length(const Mat34& m) { return std::sqrt(m.r[0].w * m.r[0].w + m.r[1].w * m.r[1].w + m.r[2].w * m.r[2].w); }

// The numbered nodes of each prefix: "1", "2" ... hashed on from the seed
// until a name is missing.
void curve_bind_numbered(CurveModelBinding* b, const ModelView& view) {
  b->numbered = nullptr;
  b->numbered_count = 0;
  CurveNumberedNode found[kCurveNumberedMax];
  int32_t n = 0;
  for (uint16_t prefix = 0; prefix < 4; ++prefix) {
    for (int32_t k = 1; n < kCurveNumberedMax; ++k) {
      char text[16];
      // std::to_chars writes no terminator, so the range stops one short of the buffer to leave
      // room for it.
      const std::to_chars_result written = std::to_chars(text, text + sizeof text - 1, k);
      *written.ptr = '\0';
      uint32_t h = kCurveNumberedSeeds[prefix];
      // The seed is the hash state after the prefix, so adding digits gives the hash of the whole
      // name. For "12" it is (seed * 33 + 49) * 33 + 50, wrapping at 32 bits.
      for (const char* c = text; *c; ++c) h = h * 33u + uint32_t(int32_t(*c));
      const uint16_t node = view_node(view, h);
      if (node == kCurveNoNode) break;
      // Placed on joint `prefix`: the node relative to that joint's bind pose.
      Mat34 joint_inverse;
      // A missing joint has an identity rest matrix, so the node then keeps its model space
      // placement.
      mat34_inverse(&joint_inverse, view_rest(view, b->joints[prefix]));
      mat34_mul(joint_inverse, view_rest(view, node), &found[n].relative);
      found[n].prefix = prefix;
      ++n;
    }
  }
  if (!n) return;
  b->numbered = static_cast<CurveNumberedNode*>(arena_alloc(sizeof(CurveNumberedNode) * size_t(n), 16));
  for (int32_t i = 0; i < n; ++i) b->numbered[i] = found[i];
  b->numbered_count = n;
}

// A keyed pose turns the joints' locals but keeps their translations and
// axis lengths, so each node's distance from the mount is bounded by its
// parents' distance plus their scale times its own offset; each hit box
// lies within its half diagonal plus its centre's distance of its joint.
float curve_box_reach(const CurveModelBinding& b, const ModelView& view) {
  if (!b.model || !b.node_count) return 0.0f;
  uint8_t* scratch = arena_scratch_mark();
  float* reach = arena_scratch_array<float>(b.node_count);
  float* scale = arena_scratch_array<float>(b.node_count);
  float bound = 0.0f;
  // Parents precede their children, so reach[p] and scale[p] are ready when node n needs them. A
  // node that fails the uniform test ends the loop early, and the box loop below is then skipped,
  // so unwritten entries are not read.
  for (uint32_t n = 0; n < b.node_count && bound < INFINITY; ++n) {
    const Mat34 local = view_local(view, uint16_t(n));
    float s = 0.0f;
    if (!stage_curve_uniform_scale(local, &s)) bound = INFINITY;
    // The uniform test lets the axes differ slightly, so the scale is widened by a similar
    // fraction to avoid understating the reach.
    s *= 1.0f + 1.0f / 1024.0f;
    const float offset = curve_length(local);
    const uint16_t p = view_parent(view, uint16_t(n));
    // With a parent at reach 2 and scale 1.5, an offset of 2 gives 2 + 1.5 * 2 = 5.
    reach[n] = p == kCurveNoNode ? offset : reach[p] + scale[p] * offset;
    scale[n] = p == kCurveNoNode ? s : scale[p] * s;
  }
  for (int32_t i = 0; i < 4 && bound < INFINITY; ++i) {
    const uint16_t n = b.joints[i];
    if (n >= b.node_count) continue;
    Vec4 c, h;
    stage_curve_joint_box(b, i, &c, &h);
    const float box = std::sqrt(c.x * c.x + c.y * c.y + c.z * c.z) + std::sqrt(h.x * h.x + h.y * h.y + h.z * h.z);
    bound = std::fmax(bound, reach[n] + scale[n] * box);
  }
  arena_scratch_restore(scratch);
  return std::isfinite(bound) ? bound : INFINITY;
}

CurveModelBinding curve_bind_carrier_model(const CurveCarrierModelRow& row) {
  CurveModelBinding b{};
  b.rest_pitch = row.rest_pitch;
  b.turn_sin = row.turn_sin;
  b.turn_cos = row.turn_cos;
  // Set before the early return, so a model that fails to open leaves no joint pointing at node 0.
  for (uint16_t& j : b.joints) j = kCurveNoNode;
  b.model = curve_model(row.name);
  ModelView view;
  if (!curve_open(b.model, &view)) {
    b.model = nullptr;
    return b;
  }
  b.node_count = view.h.node_count;
  for (int32_t i = 0; i < kCurveJointCount; ++i) b.joints[i] = view_node(view, kCurveArmJoints[i].node_hash);
  float sum = 0.0f;
  for (int32_t i = 1; i <= 3; ++i) {
    // Each length is the joint's offset from its parent; a missing joint counts as 0.
    b.lengths[i - 1] = curve_length(view_local(view, b.joints[i]));
    sum += b.lengths[i - 1];
  }
  const uint16_t reach = view_node(view, kCurveReachNode);
  // What is left of the straight distance to the reach node after the three segments. Segments of
  // 1, 2 and 1.5 with the node at 6 leave 1.5; a node at 4 would leave 0, not a negative length.
  b.lengths[3] = reach != kCurveNoNode ? std::fmax(curve_length(view_rest(view, reach)) - sum, 0.0f) : 0.0f;
  curve_bind_numbered(&b, view);
  b.box_reach = curve_box_reach(b, view);
  return b;
}

// Null rows are skipped and rows past the capacity dropped silently, so lookups can be passed in
// unchecked.
void curve_collect(AssetRowHandle* rows, uint32_t* count, uint32_t capacity, AssetRowHandle row) {
  if (row && *count < capacity) rows[(*count)++] = row;
}

}  // namespace

// The axis is the segment's direction in the joint's x-z plane. For axis (1, 0) and length 4 the
// centre is (2, 0, 0) and the half extents (2, 0.5, 2), so the box runs from the joint to the
// segment's end.
void stage_curve_joint_box(const CurveModelBinding& model, int32_t joint, Vec4* centre, Vec4* half) {
  const float a = kCurveArmJoints[joint].axis[0], b = kCurveArmJoints[joint].axis[1];
  const float s = model.lengths[joint];
  *half = Vec4{std::fabs(2.0f * b + a * s * 0.5f), 0.5f, std::fabs(b * s * 0.5f - 2.0f * a), 0.0f};
  *centre = Vec4{a * s * 0.5f, 0.0f, b * s * 0.5f, 1.0f};
}

bool stage_curve_uniform_scale(const Mat34& m, float* scale) {
  const Vec4 c[3] = {{m.r[0].x, m.r[1].x, m.r[2].x, 0.0f}, {m.r[0].y, m.r[1].y, m.r[2].y, 0.0f},
                     {m.r[0].z, m.r[1].z, m.r[2].z, 0.0f}};
  auto dot = [](const Vec4& a, const Vec4& b) { return a.x * b.x + a.y * b.y + a.z * b.z; };
  const float s2 = dot(c[0], c[0]);
  constexpr float kTolerance = 1.0f / 1024.0f;
  *scale = std::sqrt(s2);
  // The tests are written negated so that NaN fails them. The scale has been stored by now, even
  // when the result is false.
  if (!(s2 > 0.0f) || !std::isfinite(s2)) return false;
  for (int i = 0; i < 3; ++i)
    for (int j = i; j < 3; ++j)
      if (!(std::fabs(dot(c[i], c[j]) - (i == j ? s2 : 0.0f)) <= kTolerance * s2)) return false;
  return true;
}

Mat34 stage_curve_model_local(const uint8_t* model, uint16_t node) { return view_local(curve_view(model), node); }

uint16_t stage_curve_model_parent(const uint8_t* model, uint16_t node) { return view_parent(curve_view(model), node); }

// Fills all count entries whatever the model holds: nodes it lacks, or every node of a null model,
// get the identity.
void stage_curve_model_locals(const uint8_t* model, uint32_t count, Mat34* locals) {
  ModelView view;
  const uint32_t known = curve_open(model, &view) ? std::min<uint32_t>(count, view.h.node_count) : 0;
  const auto* block = known ? static_cast<const uint8_t*>(view.node_block()) : nullptr;
  for (uint32_t n = 0; n < count; ++n) {
    mat34_identity(&locals[n]);
    if (n < known) mat34_copy_from(&locals[n], block + size_t(n) * kModelNodeMatrixSize);
  }
}

void stage_curve_model_parents(const uint8_t* model, uint32_t count, uint16_t* parents) {
  ModelView view;
  const uint32_t known = curve_open(model, &view) ? std::min<uint32_t>(count, view.h.node_count) : 0;
  for (uint32_t n = 0; n < count; ++n) {
    const uint32_t p = n < known ? view.parent(n) : 0;
    parents[n] = p == 0 || p > n ? kCurveNoNode : uint16_t(p - 1);
  }
}

Mat34 stage_curve_model_rest(const uint8_t* model, uint16_t node) { return view_rest(curve_view(model), node); }

void stage_format_32(char out[32], const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(out, 32, format, args);
  va_end(args);
  // After a formatting error the buffer's contents can't be relied on, so it becomes an empty
  // string; overlong text is cut to 31 characters.
  if (n < 0) out[0] = '\0';
}

namespace {

// The type-24 row of the rig's start burst, keyed by the rig's resolved name.
AssetRowHandle curve_start_effect_row() {
  const AssetKey key = adb_resolve_alias(AssetKey{kCurveNamespace, kCurveRigModel}, &g_global_db);
  return adb_find_typed(&g_global_db, AssetKey{kCurveStartEffectSpace, key.name}, kRecordParticleBatch);
}

}  // namespace

AdbSpan stage_curve_start_effect() {
  const AssetRowHandle row = curve_start_effect_row();
  return row ? adb_row_column_span(row, 0, &g_global_db) : AdbSpan{};
}

void stage_curve_bind_assets() {
  CurveRigAssets& a = g_curve_assets;
  // Forgets the earlier numbered lists without freeing them, as they are arena memory.
  a = CurveRigAssets{};
  for (int32_t m = 0; m < 2; ++m) a.carrier_models[m] = curve_bind_carrier_model(kCarrierModelRows[m]);
  a.rig_model = curve_model(kCurveRigModel);
  const ModelView rig = curve_view(a.rig_model);
  a.rig_node_count = rig.valid() ? rig.h.node_count : 0;
  a.has_rig_shapes = stage_find_linked_shape_list(kCurveNamespace, kCurveRigModel, &a.rig_shapes);
  // If the rig or the node is missing, the identity puts the launch point at the origin.
  const Mat34 launch = view_rest(rig, view_node(rig, kCurveLaunchNode));
  a.launch_point = Vec4{launch.r[0].w, launch.r[1].w, launch.r[2].w, 1.0f};
  for (int32_t k = 0; k < 8; ++k) a.mounts[k] = view_node(rig, kCurveCarrierRowTable[k].mount_hash);
  a.scenery_model = curve_model(kCurveSceneryModel);
  const ModelView scenery = curve_view(a.scenery_model);
  a.scenery_node_count = scenery.valid() ? scenery.h.node_count : 0;
  a.has_scenery_tracks = stage_curve_bind_scenery_tracks(a.scenery_model, &a.scenery_tracks);
  // The six mounts have consecutive hashes, so piece j is found at the base hash plus j.
  for (uint32_t j = 0; j < 6; ++j) a.scenery_mounts[j] = view_node(rig, kCurveSceneryMountNode + j);
  a.item_model = curve_model(kCurveItemModel);
}

void stage_mark_curve_stage_assets(LoadMaskArrays* masks, uint32_t level) {
  if (!masks || !g_global_db.block_count) return;
  // The fixed lookups take at most 10 places, which leaves 38 for the sequence's entries.
  constexpr uint32_t kCapacity = 48;
  AssetRowHandle rows[kCapacity];
  uint32_t count = 0;
  const uint32_t models[] = {kCurveRigModel, kCurveSceneryModel, kCurveItemModel, kCurveArmModel, kCurveSweepModel,
                             kCurveSequence};
  for (uint32_t name : models) curve_collect(rows, &count, kCapacity, adb_find_linked_model(kCurveNamespace, name));
  curve_collect(rows, &count, kCapacity, adb_find_linked_shapes(kCurveNamespace, kCurveRigModel));
  curve_collect(rows, &count, kCapacity, curve_start_effect_row());
  curve_collect(rows, &count, kCapacity,
                adb_find_typed(&g_global_db, AssetKey{kCurveSceneryTracksSpace, kCurveSceneryModel}, kRecordAnimationTracks));
  curve_collect(rows, &count, kCapacity,
                adb_find_typed(&g_global_db, AssetKey{kCurveNamespace, kCurveSequence}, kRecordParticleBatch));
  // Entries are numbered from 0 without gaps; the first missing one ends the list, and so does a
  // full array.
  for (uint32_t n = 0; count < kCapacity; ++n) {
    const AssetRowHandle entry =
        adb_find_typed(&g_global_db, AssetKey{fx_sequence_entry_hash(n), kCurveSequence}, kSequenceEntryType);
    if (!entry) break;
    curve_collect(rows, &count, kCapacity, entry);
  }
  if (!count) return;
  uint32_t all_count = 0;
  // The gathered list is needed only until the masks are marked, so the arena is rewound to here,
  // also when gathering returns null.
  const ArenaMark mark = arena_mark();
  AssetRowHandle* all = adb_gather_dependencies(count, rows, &all_count);
  if (all) adb_mark_refs(all_count, all, load_mask_level(level), masks->table_masks);
  arena_restore(mark);
}
