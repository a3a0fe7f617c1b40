// The path object's assets: the models, bones and shape lists it binds at
// every build, and the marks that bring them in with the level.
#include <cmath>

#include "core/memory/arena.h"
#include "data/database/asset_database.h"
#include "data/loading/loader.h"
#include "generated/content_ids.h"
#include "data_tables/render/model_row.h"
#include "fx/effects/sequence.h"
#include "stage/path/object.h"
#include "stage/row_casts.h"

// Filled by stage_bind_path_assets. The model pointers lead straight into database rows, so they
// hold only as long as that row data stays in place.
PathAssets g_path_assets;

namespace {

// Head bones are kept in one byte each, so 255 means no bone and node indices from 255 up cannot
// be stored.
constexpr uint8_t kNoHeadBone = 255;

// The model row's data under {ns, name} (alias first), null when missing
// or not a model the renderer can read.
const uint8_t* assets_model(uint32_t ns, uint32_t name) {
  const AssetKey key = adb_resolve_alias(AssetKey{ns, name}, &g_global_db);
  const AssetRowHandle row = adb_find_linked_model(key.ns, key.name);
  if (!row) return nullptr;
  const AdbSpan span = adb_row_column_span(row, 0, &g_global_db);
  ModelView view;
  // The index check is made here, once; later helpers just reopen the model. The size is not
  // returned, which is why they ask the model for its stated size.
  return view.open(span.data, span.size) && view.check_indices() ? span.data : nullptr;
}

// A null model, one that does not open and an unknown name all give kPathNoBone, so callers can
// chain lookups without testing each step.
uint16_t assets_node(const uint8_t* model, uint32_t name_hash) {
  if (!model) return kPathNoBone;
  ModelView view;
  if (!view.open(model, ModelView::stated_size(model))) return kPathNoBone;
  const uint16_t i = view.find_node(name_hash);
  return i == kModelNoNode ? kPathNoBone : i;
}

Vec4 assets_translation(const Mat34& matrix) { return Vec4{matrix.r[0].w, matrix.r[1].w, matrix.r[2].w, 0.0f}; }

// A node's offset from its parent: the length a tail joint reaches.
float assets_local_length(const uint8_t* model, uint16_t node) {
  ModelView view;
  if (!model || node == kPathNoBone || !view.open(model, ModelView::stated_size(model)) || node >= view.h.node_count)
    return 0.0f;
  Mat34 m;
  // Reads the node's own matrix without walking up its parents, unlike stage_model_rest_matrix.
  mat34_copy_from(&m, static_cast<const uint8_t*>(view.node_block()) + size_t(node) * kModelNodeMatrixSize);
  const Vec4 t = assets_translation(m);
  return std::sqrt(vec4_dot3(t, t));
}

float assets_length(const Vec4& vec) { return std::sqrt(vec4_dot3(vec, vec)); }

// Numbered bones "01".."nn" of the main model from a seed.
template <int N>
void assets_numbered_bones(const uint8_t* model, uint32_t seed, uint16_t (&out)[N]) {
  // Names count from 1 and slots from 0, so out[0] holds bone "01".
  for (int i = 0; i < N; ++i) out[i] = assets_node(model, stage_numbered_bone_hash(seed, i + 1));
}

PathPartBinding assets_bind_part(const PathPartDef& def, const uint8_t* main_model) {
  PathPartBinding b{};
  // The attach bone belongs to the main model, the three bones below to the part's own model. If
  // the part's model is missing, attach is still filled and the measurements stay 0.
  b.attach = assets_node(main_model, def.attach_bone);
  b.elbow_bone = kPathNoBone;
  b.model = assets_model(kPathNamespace, def.model);
  if (!b.model) return b;
  const uint16_t n1 = assets_node(b.model, kPathPartBone1);
  const uint16_t n2 = assets_node(b.model, kPathPartBone2);
  const uint16_t n3 = assets_node(b.model, kPathPartBone3);
  const Mat34 m2 = stage_model_rest_matrix(b.model, n2);
  const Vec4 p1 = assets_translation(stage_model_rest_matrix(b.model, n1));
  const Vec4 p2 = assets_translation(m2);
  const Vec4 p3 = assets_translation(stage_model_rest_matrix(b.model, n3));
  // length runs from the part model's origin to its third bone, distance from the first bone to
  // the second. A missing bone counts as lying at the origin, because its rest matrix is the
  // identity.
  b.length = assets_length(p3);
  b.distance = assets_length(vec4_minus(p2, p1));
  b.first_position = p2;
  b.second_position = p3;
  // Angles in the y-z plane. A third bone at y 1, z 1 gives a quarter of pi. For a second bone
  // turned by 0.5 about x, r[2].y is sin 0.5 and r[1].y is cos 0.5, so atan2 gives back 0.5.
  b.first_angle = std::atan2(p3.y, p3.z);
  b.second_angle = std::atan2(m2.r[2].y, m2.r[1].y);
  b.elbow_bone = n2;
  return b;
}

void assets_collect(AssetRowHandle* rows, uint32_t* count, AssetRowHandle row) {
  if (row) rows[(*count)++] = row;
}

AssetRowHandle assets_batch_row(uint32_t ns, uint32_t name) {
  const AssetKey key = adb_resolve_alias(AssetKey{ns, name}, &g_global_db);
  // The alias is resolved in the caller's namespace, then the name alone is carried over to the
  // batch namespace.
  return adb_find_typed(&g_global_db, AssetKey{kParticleBatchNamespace, key.name}, kRecordParticleBatch);
}

}  // namespace

AdbSpan stage_path_batch_row_value(uint32_t name) {
  const AssetRowHandle row = assets_batch_row(kPathNamespace, name);
  return row ? adb_row_column_span(row, 0, &g_global_db) : AdbSpan{};
}

uint32_t stage_numbered_bone_hash(uint32_t seed, int32_t numbered) {
  // Two digits always: negative numbers become "00" and 107 becomes "07".
  const int32_t v = numbered < 0 ? 0 : numbered % 100;
  const char text[2] = {char('0' + v / 10), char('0' + v % 10)};
  uint32_t h = seed;
  // Carries on a times-33 hash from the seed, so the hash of a prefix as seed gives the hash of
  // prefix plus digits. Seed 0 with number 7 gives 48, then 48 x 33 + 55 = 1639.
  for (char c : text) h = uint32_t(int32_t(c)) + h * 33u;
  return h;
}

Mat34 stage_model_rest_matrix(const uint8_t* model, uint16_t node) {
  Mat34 m;
  mat34_identity(&m);
  ModelView view;
  if (!model || node == kPathNoBone || !view.open(model, ModelView::stated_size(model)) || node >= view.h.node_count)
    return m;
  const uint8_t* block = static_cast<const uint8_t*>(view.node_block());
  mat34_copy_from(&m, block + size_t(node) * kModelNodeMatrixSize);
  // Up the parents; each names an earlier node, so the walk ends.
  uint32_t parent = view.parent(node);
  // parent counts from 1 and 0 marks a root, so a parent of 3 means node 2. Each parent's matrix
  // multiplies from the left, taking the result from the node's space out to the model's.
  for (uint32_t steps = 0; parent != 0 && parent <= node && steps < view.h.node_count; ++steps) {
    Mat34 local;
    mat34_copy_from(&local, block + size_t(parent - 1) * kModelNodeMatrixSize);
    mat34_mul(local, m, &m);
    node = uint16_t(parent - 1);
    parent = view.parent(node);
  }
  return m;
}

void stage_bind_path_assets() {
  PathAssets& a = g_path_assets;
  // Clears the last binding, so an asset that is now missing does not leave its old pointer
  // behind.
  a = PathAssets{};
  // Must come before the parts, launch, arm, tail and sway lookups, which search this model for
  // their bones.
  a.main_model = assets_model(kPathNamespace, kPathMainModel);
  a.has_main_shapes = stage_find_linked_shape_list(kPathNamespace, kPathMainModel, &a.main_shapes);
  for (int32_t k = 0; k < kPathParts; ++k) a.parts[k] = assets_bind_part(kPathPartDefs[k], a.main_model);
  a.launch_bone = assets_node(a.main_model, kPathLaunchBone);
  const Mat34 launch = stage_model_rest_matrix(a.main_model, a.launch_bone);
  const Mat34 barrel = stage_model_rest_matrix(a.main_model, assets_node(a.main_model, kPathBarrelBone));
  a.launch_offset = assets_translation(launch);
  a.barrel_length = assets_length(vec4_minus(assets_translation(barrel), a.launch_offset));
  Mat34 inverse;
  mat34_inverse(&inverse, launch);
  // The barrel's rest placing as seen from the launch bone: the launch matrix times this gives the
  // barrel matrix again.
  mat34_mul(inverse, barrel, &a.barrel_relative);
  a.head_model = assets_model(kPathNamespace, kPathHeadModel);
  for (int32_t i = 0; i < kPathHeadBones; ++i) {
    const uint16_t n = assets_node(a.head_model, stage_numbered_bone_hash(kPathHeadBoneSeed, i + 1));
    a.head_bones[i] = n < kNoHeadBone ? uint8_t(n) : kNoHeadBone;
  }
  a.arm_model = assets_model(kPathNamespace, kPathArmModel);
  a.has_arm_shapes = stage_find_linked_shape_list(kPathNamespace, kPathArmModel, &a.arm_shapes);
  assets_numbered_bones(a.main_model, kPathArmBoneSeed, a.arm_bones);
  a.tail_model = assets_model(kPathNamespace, kPathTailModel);
  assets_numbered_bones(a.main_model, kPathTailBoneSeed, a.tail_bones);
  const uint32_t joints[2] = {kPathTailBone1, kPathTailBone2};
  for (int32_t j = 0; j < 2; ++j) {
    // The joints and their lengths come from the tail model, while tail_bones above are nodes of
    // the main model.
    a.tail_joint_bones[j] = assets_node(a.tail_model, joints[j]);
    a.tail_lengths[j] = assets_local_length(a.tail_model, a.tail_joint_bones[j]);
  }
  a.sway_model = assets_model(kPathNamespace, kPathSwayModel);
  assets_numbered_bones(a.main_model, kPathSwayBoneSeed, a.sway_bones);
}

void stage_mark_path_stage_assets(LoadMaskArrays* masks, uint32_t level) {
  if (!masks || !g_global_db.block_count) return;
  AssetRowHandle rows[32];
  uint32_t count = 0;
  const uint32_t models[] = {kPathMainModel, kPathHeadModel, kPathArmModel, kPathTailModel, kPathSwayModel};
  for (uint32_t name : models) assets_collect(rows, &count, adb_find_linked_model(kPathNamespace, name));
  for (const PathPartDef& def : kPathPartDefs)
    assets_collect(rows, &count, adb_find_linked_model(kPathNamespace, def.model));
  assets_collect(rows, &count, adb_find_linked_shapes(kPathNamespace, kPathMainModel));
  assets_collect(rows, &count, adb_find_linked_shapes(kPathNamespace, kPathArmModel));
  assets_collect(rows, &count, assets_batch_row(kPathNamespace, kPathMainModel));
  assets_collect(rows, &count, assets_batch_row(kPathNamespace, kPathArmModel));
  assets_collect(rows, &count, assets_batch_row(kPathNamespace, kPathSequence));
  // The effect sequence's carrier and item set, under the sequence's own key.
  assets_collect(rows, &count, adb_find_linked_model(kPathNamespace, kPathSequence));
  // Looked up in the path's own namespace, unlike the batch rows above, which go through
  // kParticleBatchNamespace.
  assets_collect(rows, &count, adb_find_typed(&g_global_db, AssetKey{kPathNamespace, kPathSequence}, kRecordParticleBatch));
  // Its timed entries, "000" on, as the sequence's load finds them.
  for (uint32_t n = 0; count < sizeof rows / sizeof rows[0]; ++n) {
    const AssetRowHandle entry =
        adb_find_typed(&g_global_db, AssetKey{fx_sequence_entry_hash(n), kPathSequence}, kSequenceEntryType);
    if (!entry) break;
    assets_collect(rows, &count, entry);
  }
  if (!count) return;
  uint32_t all_count = 0;
  // The gathered list is needed just until the marks are set; the arena then goes back to this
  // point.
  const ArenaMark mark = arena_mark();
  AssetRowHandle* all = adb_gather_dependencies(count, rows, &all_count);
  if (all) adb_mark_refs(all_count, all, load_mask_level(level), masks->table_masks);
  arena_restore(mark);
}
