// The background scene's load: rows of the scene's group into the BgScene
// the per-frame code indexes. Each row is checked against its bytes and the
// node count; a bad row is treated as a missing one.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/math_scalar.h"
#include "generated/content_ids.h"
#include "core/arena.h"
#include "core/colour_matrix.h"
#include "core/frame_state.h"
#include "core/curve_sets.h"
#include "core/random.h"
#include "data/asset_database.h"
#include "data/loader.h"
#include "data/resident_files.h"
#include "data_tables/model_row.h"
#include "env/bg_scene.h"
#include "env/bg_scene_draw.h"
#include "render/device/state_shadow.h"
#include "render/view/ui_viewport.h"

namespace {

// Adapts the effects' call to the untyped set pointer of the ops table. The cast is unchecked, so
// whatever scene_load_emitters passes as the set has to be a PlacedEmitterSet.
void env_instantiate_fx_emitters(uint32_t count, void* set, const uint32_t colours[2], const ScenePlacedEmitter* placed,
                                 uint32_t seed) {
  fx_instantiate_placed_emitters(count, static_cast<PlacedEmitterSet*>(set), colours, placed, seed);
}
const EnvSceneEmitterOps kFxSceneEmitterOps = {env_instantiate_fx_emitters, fx_placed_type_has_handler};
// The table scene_load_emitters goes through. It starts as the effects' own functions, and
// env_set_scene_emitter_ops swaps it, so a replacement has to be set before the load it should
// affect.
EnvSceneEmitterOps g_env_scene_emitter_ops = kFxSceneEmitterOps;

// Indexed by a placement's mask mode. scene_load_lights drops rows whose mode is above
// kMaxLightMaskMode before scene_fill_light reads this, so the two constants must change together.
constexpr uint8_t kLightMaskByMode[8] = {15, 7, 11, 13, 5, 9, 14, 6};
constexpr uint8_t kMaxLightMaskMode = 7;
constexpr uint8_t kMaxPlacedLightClass = kLightSpot;
constexpr float kShortAxis = 1.0f / 1024.0f;  // shorter axes take their default direction
// Channel names of a light's animated values.
constexpr uint32_t kLightChannelHashes[7] = {0xf1061a3eu, 0xf1061a33u, 0xf1061a2eu, 0x2057c627u,
                                             0x80a0724cu, 0x68fb9321u, 0x23c3c330u};
// How many of the names above a light looks up, counted from the front: spots use all seven, other
// classes the first four. The order of the hashes is therefore part of the binding layout.
constexpr uint32_t kPlainLightChannels = 4;
constexpr uint32_t kSpotLightChannels = 7;
// The salts are mixed into the one scene seed so that boxes and emitters start their random draws
// from different seeds.
constexpr uint32_t kBoxSeedSalt = 0xdf68e61u;
constexpr uint32_t kEmitterSeedSalt = 0x1670f405u;
constexpr uint8_t kSharedVariantTag = 30;  // parts of groups from this tag on show in every variant
// Size of the per-variant counters in scene_kind_runs. Variants numbered 64 or higher count as
// having no placements, so their parts get no run.
constexpr uint32_t kMaxVariants = 64;
// Screen-tile masks: 24 x 14 tiles and a flag byte; a light's mask is 12 x 7
// tiles at four bits and a flag.
constexpr float kTileMaskRows = 13.5f;
// 12 x 7 tiles x 4 bits = 336 bits, or 42 bytes; adding 11 before the division gives 347 / 8 = 43,
// one byte more for the flag.
constexpr uint8_t kBytesPerLightMask = (12 * 7 * 4 + 11) / 8;
constexpr uint32_t kVisibilityHeadBytes = 8;

// The rows of one record type in the scene's group.
struct GroupRows {
  AssetRowHandle first;
  uint32_t count;
  // Rows of a range are consecutive in one table, so only the row number moves. There is no bounds
  // check: i has to stay below count.
  AssetRowHandle at(uint32_t i) const { return AssetRowHandle::make(first.prefix(), first.table(), first.row() + i); }
};

struct SceneLoadContext {
  BgScene* scene;
  const AssetDatabase* db;
  uint32_t prefix;
  uint32_t group;
  bool has_group;
  // Null until env_scene_load has chained the rest pose. The loaders that index it run only when
  // the scene has nodes, and in that case it has been set.
  const Mat34* rest;  // rest-pose world matrices (scratch)
};

// Without a group the count stays 0, so the callers' row loops simply do not run and `first` must
// not be used.
GroupRows scene_group_rows(const SceneLoadContext& c, uint32_t type) {
  GroupRows g = {};
  if (c.has_group) g.count = adb_table_range(c.db, type, c.prefix, &g.first, c.group);
  return g;
}

AdbSpan scene_row_bytes(const SceneLoadContext& c, AssetRowHandle row) { return adb_row_column_span(row, 0, c.db); }

// The node a group row sits at; false when it is not a node of the table.
bool scene_row_node(const SceneLoadContext& c, AssetRowHandle row, uint16_t* node) {
  // The index is compared at full width before it is narrowed to 16 bits; otherwise a value such
  // as 0x10001 would pass as node 1. On failure the output is left untouched.
  const uint32_t n = adb_row_extra_word(c.db, row);
  if (n >= c.scene->nodes.count) return false;
  *node = uint16_t(n);
  return true;
}

// Bits run from the top of each 64-bit word: node 0 is bit 63 of word 0, node 65 is bit 62 of word
// 1. scene_load_animation writes the same order. A scene without the bits has no animated node.
bool scene_node_animated(const BgScene& s, uint32_t node) {
  if (!s.animated_bits) return false;
  uint64_t word;
  std::memcpy(&word, s.animated_bits + 8 * (node / 64), 8);
  return (word >> (63 - node % 64)) & 1u;
}

// Memory that stays with the scene. Null means either no elements or no room, so callers that must
// tell the two apart test the count as well. The alignment is added to the size because aligning
// may use up that much.
template <typename T>
T* scene_arena_array(uint32_t count) {
  if (count == 0) return nullptr;
  const size_t bytes = sizeof(T) * size_t{count};
  if (arena_free_bytes() < bytes + alignof(T)) return nullptr;
  return static_cast<T*>(arena_alloc(bytes, alignof(T)));
}
// Working memory that env_scene_load gives back at its end, so nothing kept in the scene may point
// here. A zero count is checked for room as one element; null means no room.
template <typename T>
T* scene_scratch_array(uint32_t count) {
  const size_t bytes = sizeof(T) * size_t{count ? count : 1};
  if (arena_free_bytes() < bytes + 16) return nullptr;
  return arena_scratch_array<T>(count);
}

// Axes are the matrix's columns while storage is by rows, so element j is picked from each of the
// three rows. j is 0 to 2; column 3 is the translation.
Vec4 scene_axis(const Mat34& m, int j) { return Vec4{(&m.r[0].x)[j], (&m.r[1].x)[j], (&m.r[2].x)[j], 0.0f}; }
Vec4 scene_translation(const Mat34& m) { return Vec4{m.r[0].w, m.r[1].w, m.r[2].w, 1.0f}; }
Vec4 scene_unit_or(const Vec4& v, const Vec4& fallback) {
  const float len = std::sqrt(vec4_dot3(v, v));
  // Written as a negated comparison so that a NaN length also takes the fallback instead of
  // spreading through the division.
  if (!(len >= kShortAxis)) return fallback;
  return Vec4{v.x / len, v.y / len, v.z / len, 0.0f};
}

// ---- Nodes and the animation ----------------------------------------------------

void scene_load_animation(SceneLoadContext* c, uint32_t name_hash) {
  BgScene* s = c->scene;
  const AssetRowHandle link = adb_find_typed(c->db, AssetKey{kSceneAnimationLinkNamespace, name_hash},
                                             kSceneAnimationLinkType);
  AssetKey key;
  const AdbSpan link_bytes = link ? scene_row_bytes(*c, link) : AdbSpan{};
  if (!env_read_scene_row(link_bytes.data, link_bytes.size, &key, sizeof key)) return;
  const AssetRowHandle row = adb_find_typed(c->db, key, kSceneAnimationType);
  const AdbSpan bytes = row ? scene_row_bytes(*c, row) : AdbSpan{};
  if (!env_read_scene_animation(bytes.data, bytes.size, s->nodes.count, &s->animation)) return;
  const size_t state_bytes = curve_set_state_size(s->animation.curves);
  const uint32_t words = (s->nodes.count + 63u) / 64u;
  // One check covers the curve state, the node bits and the value pointers together, so the
  // allocations below are not tested one by one. A new allocation here has to be added to this
  // sum.
  if (arena_free_bytes() < state_bytes + 16 + 8 * size_t{words} + sizeof(void*) * s->nodes.count + 64) return;
  s->curve_state = arena_alloc(state_bytes ? state_bytes : 1, 16);
  curve_set_reset_state(s->animation.curves, s->curve_state);
  s->length = s->animation.length;
  s->animated = true;
  // The animated nodes: those with channels, then their descendants.
  auto* bits = static_cast<uint64_t*>(arena_alloc(8 * size_t{words ? words : 1}, 8));
  std::memset(bits, 0, 8 * size_t{words ? words : 1});
  auto set_bit = [bits](uint32_t n) { bits[n / 64] |= uint64_t{1} << (63 - n % 64); };
  const uint8_t* p = s->animation.first_channel;
  // Records have no fixed size: the mask and flags of one give the distance to the next. They can
  // only be walked from the front, and the step must come from the record just read.
  for (uint32_t i = 0; i < s->animation.channel_records; ++i) {
    const SceneChannelRecord r = env_scene_channel_record(p);
    set_bit(r.node);
    p += env_scene_channel_record_bytes(r.mask, r.flags);
  }
  s->animated_bits = reinterpret_cast<const uint8_t*>(bits);
  // Parents are stored as index plus one, with 0 for a root. Going upwards through the table lets
  // a mark travel down a whole chain in one pass when parents precede their children: with node 0
  // marked, node 3 (parent 1) is marked, then node 7 (parent 4).
  for (uint32_t n = 0; n < s->nodes.count; ++n) {
    const uint16_t parent = s->nodes.parents[n];
    if (parent != 0 && scene_node_animated(*s, parent - 1u)) set_bit(n);
  }
  // One pointer per node to its value record, null where it has none. Lights use it to find their
  // animated channels directly by node; if two records name one node, the later one stays.
  auto** values = static_cast<const uint8_t**>(arena_alloc(sizeof(void*) * (s->nodes.count ? s->nodes.count : 1), 8));
  std::memset(values, 0, sizeof(void*) * s->nodes.count);
  p = s->animation.first_value;
  for (uint32_t i = 0; i < s->animation.value_records; ++i) {
    const SceneValueRecord v = env_scene_value_record(p);
    values[v.node] = p;
    p += env_scene_value_record_bytes(v.count);
  }
  s->value_records = values;
}

// The first ancestor of the camera node with an orientation channel.
uint16_t scene_orientation_node(const BgScene& s, uint16_t camera_node) {
  if (!s.animated) return kSceneNoNode;
  // n is an index plus one, as in the parent table, so 0 ends the climb. It starts at the camera's
  // parent, so an orientation channel on the camera node itself does not count. The nearest
  // matching ancestor wins.
  for (uint32_t n = s.nodes.parents[camera_node]; n != 0; n = s.nodes.parents[n - 1]) {
    const uint8_t* p = s.animation.first_channel;
    for (uint32_t i = 0; i < s.animation.channel_records; ++i) {
      const SceneChannelRecord r = env_scene_channel_record(p);
      if (r.node == n - 1 && (r.flags & kSceneChannelOrientation)) return uint16_t(n - 1);
      p += env_scene_channel_record_bytes(r.mask, r.flags);
    }
  }
  return kSceneNoNode;
}

// Defaults come first so that an early return leaves a consistent camera. Only the group's first
// camera row is used, and when its aim data fails the node and orientation node already stored are
// kept.
void scene_bind_camera(SceneLoadContext* c) {
  BgScene* s = c->scene;
  s->camera = {};
  s->camera.orientation_node = kSceneNoNode;
  mat34_identity(&s->camera.matrix);
  const GroupRows rows = scene_group_rows(*c, kSceneCameraType);
  uint16_t node;
  if (rows.count == 0 || !scene_row_node(*c, rows.first, &node)) return;
  s->camera.node = node;
  s->camera.orientation_node = scene_orientation_node(*s, node);
  SceneCameraRow camera;
  const AdbSpan bytes = scene_row_bytes(*c, rows.first);
  if (!env_read_scene_row(bytes.data, bytes.size, &camera, sizeof camera)) return;
  const AssetRowHandle aim_row = adb_find_typed(c->db, camera.aim, kSceneCameraAimType);
  const AdbSpan aim = aim_row ? scene_row_bytes(*c, aim_row) : AdbSpan{};
  // The aim record is used in place, not copied, so besides its size its 16-byte alignment has to
  // hold. The camera keeps a pointer into the database bytes, which must outlive the scene.
  if (!aim.data || aim.size < sizeof(CameraAim) || reinterpret_cast<uintptr_t>(aim.data) % 16 != 0) return;
  const auto* a = reinterpret_cast<const CameraAim*>(aim.data);
  // Both node indices are checked before the pointer is kept, since nothing stored in the camera
  // would show later that they were out of range.
  if (a->aim_node >= s->nodes.count || a->up_node >= s->nodes.count) return;
  s->camera.aim = a;
}

// ---- Placed meshes and emitters --------------------------------------------------

struct PlacementEntry {
  AssetKey kind;
  uint32_t row;  // index in the placements' table
};

// The variant a placement shows, from the scene seed and its row's key.
uint32_t scene_placement_variant(uint32_t seed, AssetKey placement_key, uint32_t variants) {
  // The draw depends only on the seed and the name half of the row's key. scene_kind_runs counts
  // with it and scene_load_placed filters with it in a separate pass, so it must stay repeatable.
  // The generator's first output is thrown away, and variants must not be 0.
  const uint32_t x = seed ^ placement_key.name;
  uint32_t d = x * 1664525u + 1013904223u;
  RandState r;
  r.s1 = d + 0x102f4883u;
  d = d * 1664525u + 1013904223u;
  r.s2 = d + 0x1a169245u;
  r.s3 = d * 1664525u + 0x65b01663u;
  rand_next(&r);
  return rand_next(&r) % variants;
}

// The numbers are a sort key, not just labels: scene_load_placed orders a kind's runs by them, so
// LightB parts come first, LightA parts next and other materials last.
uint8_t scene_part_class(uint16_t material_type) {
  return material_type == kRecordLitMeshLightA ? 1 : material_type == kRecordLitMeshLightB ? 0 : 2;
}

// One placed kind: its mesh, its placements in the sorted list and where
// its emitter rows are.
struct PlacedKind {
  const uint8_t* model;
  // The kind's slice of the sorted placement lists. A count of 0 marks a kind whose runs were
  // dropped, and the emitter load skips it too.
  uint32_t placements_first;
  uint32_t placements;
  // kVariantRandom with two or more variants draws one for each placement. Otherwise a value of 0
  // or more shows only the variant groups with that tag, and a negative one shows all of them.
  // Shared parts appear in each case.
  int8_t selector;
  // Number of level-0 groups whose tag is below kSharedVariantTag; it is the divisor of the random
  // draw.
  uint32_t variants;
  uint32_t emitter_group;  // the kind row's own group
  AssetRowHandle kind_row;
};
// A run while the load sorts and fills it.
struct PendingRun {
  PlacedPartRun run;
  uint32_t kind;
  uint32_t variant;  // kEveryPlacement or the random variant it shows
};
constexpr uint32_t kEveryPlacement = 0xFFFFFFFFu;

struct PlacementLists {
  uint32_t count;
  PlacementEntry* list;  // sorted by kind, then row
  uint16_t* nodes;       // node of each sorted placement
  AssetKey* keys;        // own key of each sorted placement
};

// Placements of the group sorted by their kind's key; rows whose bytes or
// node fail are left out.
bool scene_list_placements(const SceneLoadContext& c, PlacementLists* out) {
  const GroupRows rows = scene_group_rows(c, kScenePlacementType);
  out->count = 0;
  if (rows.count == 0) return false;
  out->list = scene_scratch_array<PlacementEntry>(rows.count);
  out->nodes = scene_scratch_array<uint16_t>(rows.count);
  out->keys = scene_scratch_array<AssetKey>(rows.count);
  // False stands for no rows or no memory. Rows that all turn out bad still give true, with a
  // count of 0.
  if (!out->list || !out->nodes || !out->keys) return false;
  uint32_t n = 0;
  for (uint32_t i = 0; i < rows.count; ++i) {
    ScenePlacementRow row;
    const AdbSpan bytes = scene_row_bytes(c, rows.at(i));
    uint16_t node;
    if (!env_read_scene_row(bytes.data, bytes.size, &row, sizeof row) || !scene_row_node(c, rows.at(i), &node))
      continue;
    out->list[n++] = {row.kind, i};
  }
  // Sorting by key makes the placements of a kind one unbroken slice, which PlacedKind relies on.
  // The row number breaks ties, so the order is fully determined although std::sort is not stable.
  std::sort(out->list, out->list + n, [](const PlacementEntry& a, const PlacementEntry& b) {
    if (a.kind.ns != b.kind.ns) return a.kind.ns < b.kind.ns;
    if (a.kind.name != b.kind.name) return a.kind.name < b.kind.name;
    return a.row < b.row;
  });
  // Nodes and keys are looked up only now so that they run parallel to the sorted list. The node
  // result needs no test, because these rows already passed it in the loop above.
  for (uint32_t i = 0; i < n; ++i) {
    const AssetRowHandle row = rows.at(out->list[i].row);
    scene_row_node(c, row, &out->nodes[i]);
    const AdbTableRef ref = adb_row_table_ref(c.db, row);
    out->keys[i] = ref.record ? adb_table_key(*ref.block, ref.index, row.row()) : AssetKey{};
  }
  out->count = n;
  return true;
}

// The kind's mesh through its alias-resolved link; false when a step fails.
bool scene_open_kind(const SceneLoadContext& c, AssetKey kind_key, PlacedKind* k, ModelView* view) {
  // Four steps: the kind row holds a link key, the alias-resolved link row holds a model key, and
  // that finds the mesh bytes. On success the view is left open for the caller, which reads the
  // part count from it.
  k->kind_row = adb_find_typed(c.db, kind_key, kScenePlacedKindType);
  const AdbSpan kind_bytes = k->kind_row ? scene_row_bytes(c, k->kind_row) : AdbSpan{};
  if (!kind_bytes.data || kind_bytes.size < kScenePlacedKindBytes) return false;
  AssetKey link_key;
  std::memcpy(&link_key, kind_bytes.data, sizeof link_key);
  k->selector = static_cast<int8_t>(kind_bytes.data[8]);
  const AssetRowHandle link = adb_find_typed(c.db, adb_resolve_alias(link_key, c.db), kRecordModelLink);
  AssetKey model_key;
  const AdbSpan link_bytes = link ? scene_row_bytes(c, link) : AdbSpan{};
  if (!env_read_scene_row(link_bytes.data, link_bytes.size, &model_key, sizeof model_key)) return false;
  const AssetRowHandle model_row = adb_find_typed(c.db, model_key, kRecordModel);
  const AdbSpan model = model_row ? scene_row_bytes(c, model_row) : AdbSpan{};
  if (!model.data || !view->open(model.data, model.size) || !view->check_indices()) return false;
  k->model = model.data;
  // Only level 0 is looked at, here and in scene_part_variant. Both must count the same groups, or
  // a drawn variant number would not match the number given to a part.
  const ModelHeader::Level& level = view->h.levels[0];
  k->variants = 0;
  for (uint32_t g = level.first_group; g < level.end_group; ++g)
    if (view->group(g).tag < kSharedVariantTag) ++k->variants;
  const AdbTableRef ref = adb_row_table_ref(c.db, k->kind_row);
  k->emitter_group = ref.record ? adb_table_name_index(*ref.block, ref.index, k->kind_row.row()) : 0;
  return true;
}

// A part's variant number (kEveryPlacement for shared parts) and its tag.
uint32_t scene_part_variant(const ModelView& view, uint16_t part_index, uint32_t* tag) {
  const ModelHeader::Level& level = view.h.levels[0];
  uint32_t number = 0;
  for (uint32_t g = level.first_group; g < level.end_group; ++g) {
    const ModelGroup gr = view.group(g);
    if (part_index >= gr.first_part && part_index < view.group_end_part(g)) {
      *tag = gr.tag;
      return gr.tag < kSharedVariantTag ? number : kEveryPlacement;
    }
    // Variants are numbered by position among the variant groups, not by tag. With tags 0, 1, 30,
    // 2 the shared group is not counted, so a part of the last group gets number 2.
    if (gr.tag < kSharedVariantTag) ++number;
  }
  *tag = kSharedVariantTag;
  // A part that no group covers is treated as shared and so shows at every placement.
  return kEveryPlacement;
}

// The kind's runs appended to `runs`; the number of instances they add.
uint32_t scene_kind_runs(const SceneLoadContext& c, const PlacedKind& k, uint32_t kind_index, const PlacementLists& pl,
                         MeshPart* parts, PendingRun* runs, uint32_t* run_count) {
  ModelView view;
  // The result is not tested because scene_open_kind has already opened and index-checked this
  // model; kinds that failed there never enter the list.
  view.open(k.model, ModelView::stated_size(k.model));
  Mat34 identity;
  mat34_identity(&identity);
  // The parts resolve their routed material layers as they are built.
  const GfxLayerRoutes routes = gfx_set_layer_routes({kSceneOpaqueLayer, kSceneTranslucentLayer});
  const uint32_t built = gfx_build_mesh_parts(k.model, 0, parts, identity, nullptr, 0);
  // Puts back the routes the first call returned, so that meshes built after this one are not sent
  // to the scene's layers.
  gfx_set_layer_routes(routes);
  const bool random = k.selector == kVariantRandom && k.variants >= 2;
  uint32_t counts[kMaxVariants] = {};
  if (random)
    for (uint32_t p = 0; p < k.placements; ++p) {
      // Counts how many placements draw each variant, so that a run's size is known before its
      // nodes are written.
      const uint32_t v = scene_placement_variant(c.scene->settings->seed, pl.keys[k.placements_first + p], k.variants);
      if (v < kMaxVariants) ++counts[v];
    }
  uint32_t instances = 0;
  for (uint32_t pi = 0; pi < built; ++pi) {
    uint32_t tag;
    uint32_t variant = scene_part_variant(view, parts[pi].part_index, &tag);
    uint32_t count = k.placements;
    // Shared parts keep the full placement count. A random variant's part gets only its own count,
    // while a fixed selector compares tags: selector 2 gives a part tagged 1 a count of 0, and it
    // is skipped.
    if (variant != kEveryPlacement) {
      if (random) {
        count = variant < kMaxVariants ? counts[variant] : 0;
      } else {
        if (k.selector >= 0 && tag != uint32_t(k.selector)) count = 0;
        // With a fixed selection a surviving part shows at all placements, so the run is marked
        // that way and the fill pass does not filter it by a draw.
        variant = kEveryPlacement;
      }
    }
    if (count == 0) continue;
    // The cast can cut a count above 65535, but the uncut count goes into `instances`, and that
    // makes scene_load_placed drop the kind. The first index is filled in later.
    runs[*run_count] = {{0, uint16_t(count), scene_part_class(parts[pi].asset_type), parts[pi]}, kind_index, variant};
    ++*run_count;
    instances += count;
  }
  return instances;
}

// The mesh-space transform of a model node: its rest pose chained up to its root.
bool scene_model_node_matrix(const uint8_t* model, uint32_t node, Mat34* out) {
  ModelView view;
  if (!view.open(model, ModelView::stated_size(model)) || node >= view.h.node_count || !view.node_block())
    return false;
  const uint8_t* locals = static_cast<const uint8_t*>(view.node_block());
  mat34_copy_from(out, locals + kModelNodeMatrixSize * node);
  // Parents are stored plus one here too. The guard limits the climb to as many steps as there are
  // nodes, so a loop in the parent links ends instead of hanging the load.
  for (uint32_t p = view.parent(node), guard = 0; p != 0 && guard < view.h.node_count; p = view.parent(p - 1), ++guard) {
    if (p - 1 >= view.h.node_count) return false;
    Mat34 parent, world;
    mat34_copy_from(&parent, locals + kModelNodeMatrixSize * (p - 1));
    // Each parent is multiplied on the left, so the root's transform ends up applied last. The
    // product goes to a temporary because `out` is one of the inputs.
    mat34_mul(parent, *out, &world);
    *out = world;
  }
  return true;
}

// Emitter rows of the placed kinds into placed records, then the effects'
// instantiation.
void scene_load_emitters(SceneLoadContext* c, const PlacedKind* kinds, uint32_t kind_count, const PlacementLists& pl) {
  BgScene* s = c->scene;
  // Without a type test no row can be recognised as an emitter, so none are loaded.
  if (!g_env_scene_emitter_ops.is_emitter_type) return;
  // Count first: the records and the shared node list.
  uint32_t records = 0;
  uint64_t node_words = 0;
  uint32_t listed_total = 0;
  // An upper bound: it counts rows of other types and of dropped kinds as well, so the lists below
  // cannot run out while they are filtered.
  for (uint32_t i = 0; i < kind_count; ++i) listed_total += adb_count_group_rows(kinds[i].kind_row.prefix(), c->db, kinds[i].emitter_group);
  AssetRowHandle* listed = scene_scratch_array<AssetRowHandle>(listed_total);
  uint32_t* listed_kind = scene_scratch_array<uint32_t>(listed_total);
  if (!listed || !listed_kind) return;
  uint32_t listed_count = 0;
  for (uint32_t i = 0; i < kind_count; ++i) {
    if (kinds[i].placements == 0) continue;
    // New rows are listed behind the ones already kept and then packed down in place. The write
    // position `records` is never past the row being read, and the next kind overwrites whatever
    // was rejected.
    const uint32_t got = adb_list_group_rows(c->db, listed + listed_count, kinds[i].kind_row.prefix(), kinds[i].emitter_group);
    for (uint32_t j = 0; j < got; ++j) {
      const AdbTableRef ref = adb_row_table_ref(c->db, listed[listed_count + j]);
      if (!ref.record || !g_env_scene_emitter_ops.is_emitter_type(ref.record->type_id)) continue;
      listed[records] = listed[listed_count + j];
      listed_kind[records++] = i;
      // Each record gets its own copy of its kind's node list. The sum is 64-bit so that it cannot
      // wrap before the 32-bit limit is tested below.
      node_words += kinds[i].placements;
    }
    listed_count = records;
  }
  if (records == 0 || node_words > 0xFFFFFFFFu) return;
  ScenePlacedEmitter* placed = scene_arena_array<ScenePlacedEmitter>(records);
  uint32_t* words = scene_arena_array<uint32_t>(uint32_t(node_words));
  if (!placed || !words) return;
  uint32_t built = 0, word_at = 0;
  for (uint32_t r = 0; r < records; ++r) {
    const PlacedKind& k = kinds[listed_kind[r]];
    const AdbSpan data = scene_row_bytes(*c, listed[r]);
    ScenePlacedEmitter e = {};
    // A row whose model node cannot be resolved is left out before it claims any node words, so
    // the built records stay packed and may be fewer than were counted.
    if (!scene_model_node_matrix(k.model, adb_row_extra_word(c->db, listed[r]), &e.transform)) continue;
    e.type = adb_row_table_ref(c->db, listed[r]).record->type_id;
    e.count = k.placements;
    e.nodes = words + word_at;
    // Points into the database row, so the placed record depends on those bytes staying loaded.
    e.data = data.data;
    e.data_bytes = data.size;
    for (uint32_t p = 0; p < k.placements; ++p) words[word_at++] = pl.nodes[k.placements_first + p];
    placed[built++] = e;
    s->emitter_instance_total += k.placements;
  }
  s->emitters = placed;
  s->emitter_total = built;
  // The instantiate hook is optional: without it the records and totals are still stored. When
  // set, it is called even if no record could be built.
  if (g_env_scene_emitter_ops.instantiate)
    g_env_scene_emitter_ops.instantiate(built, &s->emitter_set, s->settings->scene_colours, placed,
                                        s->settings->seed ^ kEmitterSeedSalt);
}

// Works in three passes: split the sorted placements into kinds, turn each kind's parts into runs,
// then write the nodes of each run. Storage for the scene is taken only once the run and instance
// totals are known.
void scene_load_placed(SceneLoadContext* c) {
  BgScene* s = c->scene;
  PlacementLists pl = {};
  if (!scene_list_placements(*c, &pl)) return;
  PlacedKind* kinds = scene_scratch_array<PlacedKind>(pl.count);
  if (!kinds) return;
  uint32_t kind_count = 0, part_capacity = 0, max_parts = 0;
  // Each turn takes one slice of equal kind keys. If its mesh cannot be opened, the whole slice is
  // passed over and the other kinds still load.
  for (uint32_t i = 0; i < pl.count;) {
    uint32_t end = i + 1;
    while (end < pl.count && pl.list[end].kind == pl.list[i].kind) ++end;
    PlacedKind k = {};
    k.placements_first = i;
    k.placements = end - i;
    ModelView view;
    if (scene_open_kind(*c, pl.list[i].kind, &k, &view)) {
      kinds[kind_count++] = k;
      part_capacity += view.h.part_count;
      max_parts = std::max<uint32_t>(max_parts, view.h.part_count);
    }
    i = end;
  }
  // A part adds at most one run, so the summed part counts bound the runs. One part buffer sized
  // for the largest mesh serves all kinds, because a run holds its own copy of the part.
  PendingRun* runs = scene_scratch_array<PendingRun>(part_capacity);
  MeshPart* parts = scene_scratch_array<MeshPart>(max_parts);
  if (!runs || !parts) return;
  uint32_t run_count = 0, instance_total = 0;
  for (uint32_t ki = 0; ki < kind_count; ++ki) {
    const uint32_t first = run_count;
    const uint32_t added = scene_kind_runs(*c, kinds[ki], ki, pl, parts, runs, &run_count);
    // A kind overflowing the 16-bit run or instance totals is dropped whole.
    if (instance_total + added > 0xFFFF || run_count > 0xFFFF) {
      run_count = first;
      // The kind stays in the list so that the indices held by other runs remain valid; zeroing
      // its placements keeps its emitters from being loaded without their mesh.
      kinds[ki].placements = 0;
      continue;
    }
    instance_total += added;
    // Sorts only the runs this kind just added, by part class and then by render layer. Being
    // stable, it keeps the mesh's part order among equals.
    std::stable_sort(runs + first, runs + run_count, [](const PendingRun& a, const PendingRun& b) {
      if (a.run.part_class != b.run.part_class) return a.run.part_class < b.run.part_class;
      return a.run.part.render_layer < b.run.part.render_layer;
    });
  }
  s->meshes.runs = scene_arena_array<PlacedPartRun>(run_count);
  s->meshes.instance_nodes = scene_arena_array<uint16_t>(instance_total);
  // A null array is a failure only when its count is not zero, since scene_arena_array also
  // returns null for an empty request.
  if ((run_count && !s->meshes.runs) || (instance_total && !s->meshes.instance_nodes)) {
    s->meshes = {};
    return;
  }
  // Each run's placements' nodes, ascending, one after another.
  uint32_t at = 0;
  for (uint32_t r = 0; r < run_count; ++r) {
    const PlacedKind& k = kinds[runs[r].kind];
    PlacedPartRun run = runs[r].run;
    run.first = uint16_t(at);
    uint32_t n = 0;
    // Repeats the draw of the counting pass. If three placements draw variants 0, 1, 0, the run of
    // variant 0 receives two nodes and the run of variant 1 receives one. The test against
    // run.count keeps writes inside the room that was counted.
    for (uint32_t p = 0; p < k.placements && n < run.count; ++p) {
      const uint32_t i = k.placements_first + p;
      if (runs[r].variant == kEveryPlacement ||
          scene_placement_variant(s->settings->seed, pl.keys[i], k.variants) == runs[r].variant)
        s->meshes.instance_nodes[at + n++] = pl.nodes[i];
    }
    std::sort(s->meshes.instance_nodes + at, s->meshes.instance_nodes + at + n);
    run.count = uint16_t(n);
    at += n;
    s->meshes.runs[r] = run;
  }
  s->meshes.run_count = uint16_t(run_count);
  s->meshes.instance_total = uint16_t(at);
  // Has to follow the run pass, where dropped kinds had their placements set to 0.
  scene_load_emitters(c, kinds, kind_count, pl);
}

}  // namespace

namespace {

// ---- Lights, boxes and markers ---------------------------------------------------

struct PendingLight {
  SceneLightRow light;
  uint8_t mask_mode;
  uint16_t node;
  uint32_t order;
};

// The value index of a channel name in the node's value record; -1 without.
int16_t scene_value_index(const uint8_t* record, uint32_t hash) {
  if (!record) return -1;
  const SceneValueRecord v = env_scene_value_record(record);
  for (uint32_t j = 0; j < v.count; ++j) {
    uint32_t h;
    std::memcpy(&h, v.hashes + 4 * j, 4);
    if (h == hash) {
      uint16_t index;
      std::memcpy(&index, v.indices + 2 * j, 2);
      // The result is signed and -1 means no value, so an index above 0x7FFF cannot be represented
      // and is reported as absent.
      return index > 0x7FFF ? int16_t(-1) : int16_t(index);
    }
  }
  return -1;
}

// Copies the fields that depend on the class and leaves the others at their defaults. Position and
// axes come from env_scene_place_light, using the matrix passed in, which at load is the rest
// pose.
void scene_fill_light(SceneLight* out, const PendingLight& p, const Mat34& m) {
  *out = {};
  std::memcpy(out->colour, p.light.colour, sizeof out->colour);
  out->intensity = p.light.intensity;
  const uint8_t cls = p.light.light_class;
  if (cls == kLightAmbient || cls == kLightDirectional) out->mask = kLightMaskByMode[p.mask_mode];
  if (cls == kLightDirectional) out->flag = (p.light.flags & 1) ? 0 : 128;
  env_scene_place_light(out, cls, m);
  if (cls == kLightSpot) {
    out->spot = p.light.spot;
    std::memcpy(out->cone, p.light.cone, sizeof p.light.cone);
  }
}

// A random hue of the light's own luminance, never below 0.
void scene_hue_light(SceneLight* l) {
  // Draws from the shared random state, not the scene seed, so unlike the variants these hues do
  // not repeat with the seed.
  const uint32_t word = rand_next(&g_rand_state);
  Vec4 hue;
  // The scale and offset spread the 32-bit word over one full turn from -pi to pi: 0x80000000
  // gives pi - pi = 0.
  vec4_colour_hue_rotate_array(1, &hue, &word, Vec4{2.0f * kMathPi / 4294967296.0f, 0, 0, 0}, Vec4{-kMathPi, 0, 0, 0});
  const float lum = colour_luminance(Vec4{l->colour[0], l->colour[1], l->colour[2], 0.0f});
  const float rgb[3] = {hue.x * lum, hue.y * lum, hue.z * lum};
  for (int k = 0; k < 3; ++k) l->colour[k] = rgb[k] > 0.0f ? rgb[k] : 0.0f;
}

// Gathers the valid placements in scratch, sorts them by class and then builds one block per
// class. Bad rows are left out before the sort, so block sizes count only usable lights.
void scene_load_lights(SceneLoadContext* c) {
  BgScene* s = c->scene;
  const GroupRows rows = scene_group_rows(*c, kSceneLightPlacementType);
  PendingLight* pending = scene_scratch_array<PendingLight>(rows.count);
  if (!pending) return;
  uint32_t n = 0;
  for (uint32_t i = 0; i < rows.count; ++i) {
    const AdbSpan bytes = scene_row_bytes(*c, rows.at(i));
    PendingLight p = {};
    if (!bytes.data || bytes.size < kSceneLightPlacementBytes || !scene_row_node(*c, rows.at(i), &p.node)) continue;
    AssetKey key;
    std::memcpy(&key, bytes.data, sizeof key);
    p.mask_mode = bytes.data[8];
    const AssetRowHandle light = adb_find_typed(c->db, key, kSceneLightType);
    const AdbSpan light_bytes = light ? scene_row_bytes(*c, light) : AdbSpan{};
    if (!env_read_scene_row(light_bytes.data, light_bytes.size, &p.light, sizeof p.light)) continue;
    // Classes past spot and masks past the table have no meaning: skipped.
    if (p.light.light_class > kMaxPlacedLightClass || p.mask_mode > kMaxLightMaskMode) continue;
    p.order = i;
    pending[n++] = p;
  }
  // Stable, so lights of one class keep their row order and record indices do not depend on the
  // sort's internals.
  std::stable_sort(pending, pending + n,
                   [](const PendingLight& a, const PendingLight& b) { return a.light.light_class < b.light.light_class; });
  for (uint32_t first = 0; first < n;) {
    const uint8_t cls = pending[first].light.light_class;
    uint32_t end = first;
    while (end < n && pending[end].light.light_class == cls) ++end;
    const uint32_t count = end - first;
    LightClassBlock& block = s->lights[cls];
    block.records = scene_arena_array<SceneLight>(count);
    block.animated = scene_arena_array<SceneNodePair>(count);
    block.bindings = scene_arena_array<LightBinding>(count);
    // A class without room is emptied on its own and the loop goes on, so the other classes keep
    // their lights.
    if (!block.records || !block.animated || !block.bindings) {
      block = {};
      first = end;
      continue;
    }
    block.count = uint16_t(count);
    const uint32_t channels = cls == kLightSpot ? kSpotLightChannels : kPlainLightChannels;
    for (uint32_t i = 0; i < count; ++i) {
      const PendingLight& p = pending[first + i];
      scene_fill_light(&block.records[i], p, c->rest[p.node]);
      if (s->settings->hue_lights && (cls == kLightPoint || cls == kLightSphere)) scene_hue_light(&block.records[i]);
      // Pairs the record index with the moving node, so that the light can be placed again from
      // it. Ambient lights are left out even when their node is animated.
      if (cls != kLightAmbient && scene_node_animated(*s, p.node)) block.animated[block.animated_count++] = {uint16_t(i), p.node};
      const uint8_t* values = s->value_records ? s->value_records[p.node] : nullptr;
      if (!values) continue;
      // A node with a value record gets a binding even when none of its names match; the entries
      // are then all -1. The three names only spots use are set to -1 for other classes.
      LightBinding& b = block.bindings[block.bound_count++];
      b.record = uint16_t(i);
      for (uint32_t ch = 0; ch < 7; ++ch) b.values[ch] = ch < channels ? scene_value_index(values, kLightChannelHashes[ch]) : -1;
    }
    first = end;
  }
}


// Works in float, so lo may be above hi: 200 and 100 at 0.5 give 150. Rounding follows the current
// mode; with the default, 10 and 20 at 0.25 give 12.5 and then the even 12. The clamp covers an r
// outside 0 to 1.
uint8_t scene_mix_byte(uint8_t lo, uint8_t hi, float r) {
  const float v = std::nearbyint(float(lo) + (float(hi) - float(lo)) * r);
  return uint8_t(v < 0.0f ? 0.0f : v > 255.0f ? 255.0f : v);
}

void scene_load_boxes(SceneLoadContext* c) {
  BgScene* s = c->scene;
  const GroupRows plain = scene_group_rows(*c, kSceneBoxType);
  const GroupRows drawn = scene_group_rows(*c, kSceneRandomBoxType);
  // Plain and random boxes share one block, plain ones first. Room is taken for the rows of both
  // types; skipped rows leave the end of the arrays unused.
  const uint32_t capacity = plain.count + drawn.count;
  LightClassBlock& block = s->lights[kLightBox];
  block.records = scene_arena_array<SceneLight>(capacity);
  block.animated = scene_arena_array<SceneNodePair>(capacity);
  if (capacity == 0 || !block.records || !block.animated) {
    block = {};
    return;
  }
  // Appends one box. The animated pair stores the count before it is raised, which is the index of
  // the record just written, so the increment has to stay last.
  auto place = [&](uint16_t node, const SceneLight& light) {
    SceneLight& out = block.records[block.count];
    out = light;
    env_scene_box_matrix(c->rest[node], &out.box);
    if (scene_node_animated(*s, node)) block.animated[block.animated_count++] = {block.count, node};
    ++block.count;
  };
  for (uint32_t i = 0; i < plain.count; ++i) {
    SceneBoxRow row;
    uint16_t node;
    const AdbSpan bytes = scene_row_bytes(*c, plain.at(i));
    if (!env_read_scene_row(bytes.data, bytes.size, &row, sizeof row) || !scene_row_node(*c, plain.at(i), &node)) continue;
    SceneLight l = {};
    for (int k = 0; k < 3; ++k) l.colour[k] = float(row.colour[k]) / 255.0f;
    l.intensity = row.intensity;
    // Flag bits as built here: 4 for a black colour, 2 and 1 for the row's two flags, then 8 when
    // the parameter is in use and 16 for its extra flag. The random boxes below use the same bits.
    l.flag = uint8_t((row.colour[0] | row.colour[1] | row.colour[2]) == 0 ? 4 : 0);
    l.flag |= uint8_t((row.flag_b1 ? 2 : 0) | (row.flag_b0 ? 1 : 0));
    // The parameter counts only when its top byte is not zero. 0x00FFFFFF is ignored, and the
    // record's parameter keeps its default.
    if (row.parameter >= 0x1000000u) {
      l.parameter = row.parameter;
      l.flag |= uint8_t(8 | (row.flag_b4 ? 16 : 0));
    }
    l.second = row.second;
    l.value = row.value;
    place(node, l);
  }
  for (uint32_t i = 0; i < drawn.count; ++i) {
    uint16_t node;
    const AdbSpan bytes = scene_row_bytes(*c, drawn.at(i));
    if (!bytes.data || bytes.size < kSceneRandomBoxBytes || !scene_row_node(*c, drawn.at(i), &node)) continue;
    SceneRandomBoxRow row;
    std::memcpy(&row.range, bytes.data, 8);
    row.flag_b1 = bytes.data[8];
    row.flag_b0 = bytes.data[9];
    row.second = bytes.data[10];
    const AssetRowHandle range_row = adb_find_typed(c->db, row.range, kSceneBoxRangeType);
    const AdbSpan range = range_row ? scene_row_bytes(*c, range_row) : AdbSpan{};
    if (!range.data || range.size < kSceneBoxRangeBytes) continue;
    SceneBoxRangeRow r;
    std::memcpy(&r, range.data, offsetof(SceneBoxRangeRow, flag));
    r.flag = range.data[32];
    float mix[4];
    // The row number is part of the seed, so a box gets the same values on each load with the same
    // scene seed, whether or not rows before it were skipped.
    rand_fill_floats_seeded(s->settings->seed ^ kBoxSeedSalt ^ drawn.at(i).row(), mix, 4);
    SceneLight l = {};
    bool dark = true;
    for (int k = 0; k < 3; ++k) {
      // One draw serves all three channels, so the colour lies on the line between the two ends:
      // (0, 0, 0) to (200, 100, 50) at 0.5 gives (100, 50, 25) / 255. Separate draws would produce
      // hues between neither end.
      l.colour[k] = (float(r.colour_lo[k]) + (float(r.colour_hi[k]) - float(r.colour_lo[k])) * mix[0]) / 255.0f;
      // The colour is no longer whole bytes here, so black means that all three channels are below
      // one byte step.
      dark = dark && l.colour[k] < 1.0f / 255.0f;
    }
    uint8_t param[4];
    for (int k = 0; k < 4; ++k) param[k] = scene_mix_byte(r.param_lo[k], r.param_hi[k], mix[1]);
    std::memcpy(&l.parameter, param, 4);
    l.intensity = r.intensity_lo + (r.intensity_hi - r.intensity_lo) * mix[2];
    l.value = r.value_lo + (r.value_hi - r.value_lo) * mix[3];
    l.flag = uint8_t((dark ? 4 : 0) | (row.flag_b1 ? 2 : 0) | (row.flag_b0 ? 1 : 0));
    // Same top-byte rule as for the plain boxes, but the mixed value is already stored, so it has
    // to be cleared when it does not count.
    if (l.parameter >> 24)
      l.flag |= uint8_t(8 | (r.flag ? 16 : 0));
    else
      l.parameter = 0;
    l.second = row.second;
    place(node, l);
  }
}

void scene_load_markers(SceneLoadContext* c) {
  BgScene* s = c->scene;
  const GroupRows rows = scene_group_rows(*c, kSceneMarkerType);
  s->markers.records = scene_arena_array<SceneMarker>(rows.count);
  s->markers.animated = scene_arena_array<SceneNodePair>(rows.count);
  // An empty group takes this path as well, because the arrays are null for a count of 0.
  if (rows.count == 0 || !s->markers.records || !s->markers.animated) {
    s->markers = {};
    return;
  }
  for (uint32_t i = 0; i < rows.count; ++i) {
    SceneMarkerRow row;
    uint16_t node;
    const AdbSpan bytes = scene_row_bytes(*c, rows.at(i));
    if (!env_read_scene_row(bytes.data, bytes.size, &row, sizeof row) || !scene_row_node(*c, rows.at(i), &node)) continue;
    // The slot is taken by the number of markers kept so far, not by row, so skipped rows leave no
    // gaps and the animated pair below names the right record.
    SceneMarker& m = s->markers.records[s->markers.count];
    m.flags = uint8_t((row.flag_b0 ? 1 : 0) | (row.flag_b1 ? 2 : 0) | (row.flag_b2 ? 4 : 0));
    m.value = row.value;
    m.matrix = c->rest[node];
    if (scene_node_animated(*s, node)) s->markers.animated[s->markers.animated_count++] = {s->markers.count, node};
    ++s->markers.count;
  }
}

// The camera at its node's world matrix (aiming is the update's).
void scene_pose_camera(BgScene* s) {
  // A camera node outside the table, or a scene without world matrices, keeps the matrix the
  // camera already has.
  if (s->camera.node < s->nodes.count && s->worlds) s->camera.matrix = s->worlds[s->camera.node];
  const Vec4 x = scene_axis(s->camera.matrix, 0);
  // The side vector is the negated x axis, not normalised: an identity matrix gives (-1, 0, 0).
  s->camera.side = Vec4{-x.x, -x.y, -x.z, 0.0f};
}

}  // namespace

void env_set_scene_emitter_ops(const EnvSceneEmitterOps* ops) {
  // The table is copied, so the caller's struct may go away after the call. Null brings back the
  // effects' own functions.
  g_env_scene_emitter_ops = ops ? *ops : kFxSceneEmitterOps;
}

MaskSettings env_scene_mask_settings(const float* post_mask_size) {
  MaskSettings m = {};
  // The size is kept in 1/256 steps: 13.5 becomes 3456. The negated test that follows turns NaN as
  // well as negative input into 0, which switches the post mask off, and the upper limit keeps the
  // value within 16 bits.
  float a = post_mask_size ? std::nearbyint(256.0f * *post_mask_size) : 0.0f;
  if (!(a >= 0.0f)) a = 0.0f;
  if (a > 65535.0f) a = 65535.0f;
  m.a = uint16_t(a);
  uint32_t columns = 0, rows = 0;
  gfx_grid_size_for_rows(&columns, &rows, kTileMaskRows);
  m.tile_bytes = uint16_t(columns * rows + 1);
  m.bytes_per_light = kBytesPerLightMask;
  if (m.a != 0) {
    gfx_grid_size_for_rows(&columns, &rows, float(m.a) / 256.0f);
    m.w = uint8_t(columns > 255 ? 255 : columns);
    // Rows are rounded up to blocks of four and columns to whole bytes. For 3456 with 24 columns:
    // 14 rows make 4 blocks, 24 columns make 3 bytes, and 4 x 3 x 4 = 48 bytes.
    m.post_mask_bytes = uint16_t((((m.a + 255u) / 256u + 3u) / 4u) * ((m.w + 7u) / 8u) * 4u);
  }
  return m;
}

uint32_t env_scene_visibility_bytes(const BgScene& s) {
  // Only point and sphere lights have tile masks. The mask settings, the zone count and the mesh,
  // emitter and light totals must be final before this is called, since the sum sizes the
  // visibility block.
  const uint32_t lights = uint32_t(s.lights[kLightPoint].count) + s.lights[kLightSphere].count;
  // Mesh instances take a byte each and emitter instances a bit each: 100 meshes and 20 emitters
  // need 100 + 3 bytes before the masks are added.
  return uint32_t(s.meshes.instance_total) + (s.emitter_instance_total + 7u) / 8u + s.mask.tile_bytes +
         s.mask.post_mask_bytes + lights * s.mask.bytes_per_light + s.zone_count_plus_one;
}

void env_scene_bind_visibility(BgScene* scene, const char* scene_name) {
  // A set past the file's 16-bit size has no file and stays all visible.
  const uint32_t bytes = env_scene_visibility_bytes(*scene);
  if (arena_free_bytes() < kVisibilityHeadBytes + size_t{bytes} + 8) return;
  // The block is allocated before the file is looked up, so a scene with no name or no resident
  // file still has one of the right size.
  env_pvs_alloc_block(&scene->visibility, bytes);
  if (!scene_name) return;
  const int32_t number = adb_find_archive_file("background", scene_name, ".ma.pvs_pc");
  const AdbSpan file = adb_resident_file_bytes(number);
  if (!file.data) return;
  g_resident_files.records[number].state = 1;
  env_pvs_take_file(&scene->visibility, file.data, file.size);
}

void env_scene_load(BgScene* scene, const BgSceneSettings* settings, const AssetDatabase* db, uint32_t name_hash,
                    uint16_t zone_count_plus_one, const char* scene_name) {
  // Static because the scene keeps a pointer to its settings, not a copy. For the same reason a
  // caller's settings have to outlive the scene.
  static const BgSceneSettings kNoSettings = {0, 0, nullptr, {0xFFFFFFFFu, 0xFFFFFFFFu}, nullptr, nullptr, false};
  *scene = BgScene{};
  scene->settings = settings ? settings : &kNoSettings;
  uint8_t* scratch = arena_scratch_mark();
  SceneLoadContext c = {scene, db, 0, 0, false, nullptr};
  // 1. The node table and the light slots' meters.
  uint32_t blob_prefix = 0;
  const AdbSpan table = adb_find_named_blob(db, name_hash, &blob_prefix);
  // A bad table becomes an empty one. The load still runs to its end, and the node count of 0
  // keeps the placement loaders from running.
  if (!env_read_node_table(table.data, table.size, &scene->nodes)) scene->nodes = {};
  if (scene->settings->light_slot_count) {
    scene->light_slots = scene_arena_array<PeakMeter>(scene->settings->light_slot_count);
    if (scene->light_slots)
      for (uint32_t i = 0; i < scene->settings->light_slot_count; ++i) scene->light_slots[i] = {0, 0.0f, 0.0f};
  }
  // The prefix doubles as the found flag: it stays 0xFFFFFFFF when the name has no record, and the
  // context then reports no group.
  uint32_t prefix = 0xFFFFFFFFu;
  c.group = adb_find_name_record(db, name_hash, &prefix);
  c.has_group = prefix != 0xFFFFFFFFu;
  c.prefix = prefix;
  // 2-4. The animation, the local matrices and both world matrix sets.
  const uint16_t f = scene->nodes.count;
  // Needs the node count from the table, and has to come before the choice of local matrices and
  // the camera's search for orientation channels, both of which read its result.
  scene_load_animation(&c, name_hash);
  const size_t matrices = sizeof(Mat34) * size_t{f};
  Mat34* rest = scene_scratch_array<Mat34>(f);
  // Covers a copy of the locals and both world sets in one test. A still scene needs only two of
  // the three but is held to the same limit.
  const size_t need = matrices * 3 + 64;
  if (f != 0 && (!rest || arena_free_bytes() < need)) {
    // The animation was loaded against these nodes, so its per-node data is withdrawn together
    // with them.
    scene->nodes = {};  // no room for the nodes: an empty scene
    scene->animated = false;
    scene->animated_bits = nullptr;
    scene->value_records = nullptr;
    scene->length = 0.0f;
  } else if (f != 0) {
    if (scene->animated) {
      // An animated scene gets its own copy of the locals to write to. A still one points straight
      // at the table's bytes, which must then be treated as read-only.
      scene->locals = static_cast<Mat34*>(arena_alloc(matrices, 16));
      std::memcpy(static_cast<void*>(scene->locals), scene->nodes.locals, matrices);
    } else {
      scene->locals = reinterpret_cast<Mat34*>(const_cast<uint8_t*>(scene->nodes.locals));
    }
    scene->worlds = static_cast<Mat34*>(arena_alloc(matrices, 16));
    scene->previous_worlds = static_cast<Mat34*>(arena_alloc(matrices, 16));
    mat34_chain_parents(scene->locals, scene->worlds, scene->nodes.parents, f);
    // Both world sets start out equal, so the first comparison of current and previous matrices
    // shows no movement.
    std::memcpy(static_cast<void*>(scene->previous_worlds), scene->worlds, matrices);
    // 6. The rest pose everything below is placed at.
    mat34_chain_parents(reinterpret_cast<const Mat34*>(scene->nodes.locals), rest, scene->nodes.parents, f);
    c.rest = rest;
  }
  // 5. The camera; 6. the previous camera without an orientation node.
  scene_bind_camera(&c);
  scene->previous_camera = scene->camera;
  scene->previous_camera.orientation_node = kSceneNoNode;
  if (scene->nodes.count != 0) {
    // 7-9. Placed meshes and emitters, lights and boxes, markers.
    scene_load_placed(&c);
    scene_load_lights(&c);
    scene_load_boxes(&c);
    scene_load_markers(&c);
  }
  // 10. Visibility sizes.
  scene->zone_count_plus_one = zone_count_plus_one;
  // The mask sizes are part of the visibility size, so this has to stay ahead of
  // env_scene_bind_visibility, as does the zone count set just above.
  scene->mask = env_scene_mask_settings(scene->settings->post_mask_size);
  // 11. The keyframe track.
  if (scene->settings->keyframe_track) {
    env_decode_keyframe_track(&scene->track, *scene->settings->keyframe_track);
    scene->has_track = true;
  }
  // 12-13. Unset evaluation time; the visibility file.
  scene->last_evaluated = -1e30;
  env_scene_bind_visibility(scene, scene_name);
  // 14. The camera posed at the loaded matrices.
  scene_pose_camera(scene);
  // 15.
  arena_scratch_restore(scratch);
}

void env_scene_mark_preloads(const char* scene_name, LoadMaskArrays* masks, uint32_t level,
                             const BgSceneSettings* settings, uint32_t name_hash) {
  // Level n uses bit n + 1, so level 0 sets bit 1 and bit 0 is left alone. The limit keeps the
  // highest shift at 30.
  if (!masks || level >= 30) return;
  const uint32_t bit = 1u << (level + 1);
  const int32_t number = scene_name ? adb_find_archive_file("background", scene_name, ".ma.pvs_pc") : -1;
  if (number >= 0 && uint32_t(number) < g_resident_files.count && masks->resident_file_masks)
    masks->resident_file_masks[number] |= bit;
  const AssetDatabase* db = &g_global_db;
  uint8_t* scratch = arena_scratch_mark();
  // Scratch and plain arena memory are marked separately, and both are put back below, so this
  // call leaves no allocation behind.
  const ArenaMark top = arena_mark();
  uint32_t prefix = 0xFFFFFFFFu;
  const uint32_t group = adb_find_name_record(db, name_hash, &prefix);
  AssetRowHandle first = {};
  const uint32_t placements = prefix != 0xFFFFFFFFu ? adb_table_range(db, kScenePlacementType, prefix, &first, group) : 0;
  // One extra slot for the animation link. That link and the placements are the starting rows; the
  // rest of what gets marked is reached through their dependencies.
  AssetRowHandle* rows = scene_scratch_array<AssetRowHandle>(placements + 1);
  if (rows) {
    uint32_t n = 0;
    const AssetRowHandle link = adb_find_typed(db, AssetKey{kSceneAnimationLinkNamespace, name_hash}, kSceneAnimationLinkType);
    if (link) rows[n++] = link;
    for (uint32_t i = 0; i < placements; ++i) rows[n++] = AssetRowHandle::make(first.prefix(), first.table(), first.row() + i);
    uint32_t needed = 0;
    AssetRowHandle* all = n ? adb_gather_dependencies(n, rows, &needed) : nullptr;
    if (all && masks->table_masks) adb_mark_refs(needed, all, bit, masks->table_masks);
  }
  arena_restore(top);
  arena_scratch_restore(scratch);
  if (settings && settings->keyframe_track) env_mark_track_asset(masks, int32_t(level), *settings->keyframe_track);
}

// Writes only the fields the class uses and leaves the rest of the record as it was. Axes too
// short to normalise fall back to +y for the second axis and +z for the direction.
void env_scene_place_light(SceneLight* light, uint8_t light_class, const Mat34& m) {
  if (light_class == kLightDirectional) light->second_axis = scene_unit_or(scene_axis(m, 1), Vec4{0, 1, 0, 0});
  if (light_class == kLightDirectional || light_class == kLightSpot)
    light->direction = scene_unit_or(scene_axis(m, 2), Vec4{0, 0, 1, 0});
  // A range test, so it depends on the order of the class numbers: a class inserted between
  // kLightPoint and kLightSpot would be given a position too.
  if (light_class >= kLightPoint && light_class <= kLightSpot) light->position = scene_translation(m);
  if (light_class == kLightSphere) {
    const Vec4 x = scene_axis(m, 0);
    // The radius is the length of the node's x axis, so a node scaled by 3 gives a radius of 3.
    // The scale of the other two axes is not considered.
    light->radius = std::sqrt(vec4_dot3(x, x));
  }
}

void env_scene_box_matrix(const Mat34& node, Mat34* out) {
  *out = node;
  for (int i = 0; i < 3; ++i) {
    // Moves the origin half way along y, then halves that axis, so a box that stood on its node is
    // centred. With y = (0, 4, 0) at the origin, the centre becomes (0, 2, 0) and the half axis
    // (0, 2, 0). Halving first would move it by only 1.
    out->r[i].w += 0.5f * out->r[i].y;
    out->r[i].y *= 0.5f;
  }
}
