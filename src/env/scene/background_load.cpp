// The background scene's load: rows of the scene's group into the BgScene
// the per-frame code indexes. Each row is checked against its bytes and the
// node count; a bad row is treated as a missing one.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "generated/content_ids.h"
#include "core/memory/arena.h"
#include "core/math/colour_matrix.h"
#include "core/system/frame_state.h"
#include "core/anim/curve_sets.h"
#include "core/math/random.h"
#include "data/database/refused_rows.h"
#include "data/database/asset_database.h"
#include "data/loading/loader.h"
#include "data/archive/resident_files.h"
#include "data_tables/render/model_row.h"
#include "env/scene/background.h"
#include "env/scene/background_draw.h"
#include "env/scene/background_load_rows.h"
#include "render/device/state_shadow.h"
#include "render/view/ui_viewport.h"

namespace {

// Fits the emitters' typed function to the untyped signature of the ops table. The cast is
// unchecked, so set has to point to a PlacedEmitterSet.
void env_instantiate_fx_emitters(uint32_t count, void* set, const uint32_t colours[2], const ScenePlacedEmitter* placed,
                                 uint32_t seed) {
  fx_instantiate_placed_emitters(count, static_cast<PlacedEmitterSet*>(set), colours, placed, seed);
}
const EnvSceneEmitterOps kFxSceneEmitterOps = {env_instantiate_fx_emitters, fx_placed_type_has_handler};
EnvSceneEmitterOps g_env_scene_emitter_ops = kFxSceneEmitterOps;

constexpr uint32_t kEmitterSeedSalt = 0x1670f405u;
constexpr uint8_t kSharedVariantTag = 30;  // parts of groups from this tag on show in every variant
constexpr uint32_t kMaxVariants = 64;
// Screen-tile masks: 24 x 14 tiles and a flag byte; a light's mask is 12 x 7
// tiles at four bits and a flag.
constexpr float kTileMaskRows = 13.5f;
// 336 bits of tiles plus four for the flag, rounded up: 347 / 8 gives 43 bytes, 42 of them tiles.
constexpr uint8_t kBytesPerLightMask = (12 * 7 * 4 + 11) / 8;
constexpr uint32_t kVisibilityHeadBytes = 8;

// ---- Nodes and the animation ----------------------------------------------------

void scene_load_animation(SceneLoadContext* context, uint32_t name_hash) {
  BgScene* s = context->scene;
  const AssetRowHandle link = adb_find_typed(context->db, AssetKey{kSceneAnimationLinkNamespace, name_hash},
                                             kSceneAnimationLinkType);
  AssetKey key;
  const AdbSpan link_bytes = link ? scene_row_bytes(*context, link) : AdbSpan{};
  if (!env_read_scene_row(link_bytes.data, link_bytes.size, &key, sizeof key)) return;
  const AssetRowHandle row = adb_find_typed(context->db, key, kSceneAnimationType);
  const AdbSpan bytes = row ? scene_row_bytes(*context, row) : AdbSpan{};
  if (!env_read_scene_animation(bytes.data, bytes.size, s->nodes.count, &s->animation)) return;
  const size_t state_bytes = curve_set_state_size(s->animation.curves);
  const uint32_t words = (s->nodes.count + 63u) / 64u;
  // Checked once for all three allocations below, so that none of them runs out halfway and leaves
  // the scene partly animated.
  if (arena_free_bytes() < state_bytes + 16 + 8 * size_t{words} + sizeof(void*) * s->nodes.count + 64) return;
  s->curve_state = arena_alloc(state_bytes ? state_bytes : 1, 16);
  curve_set_reset_state(s->animation.curves, s->curve_state);
  s->length = s->animation.length;
  s->animated = true;
  // The animated nodes: those with channels, then their descendants.
  auto* bits = static_cast<uint64_t*>(arena_alloc(8 * size_t{words ? words : 1}, 8));
  std::memset(bits, 0, 8 * size_t{words ? words : 1});
  // The first node of a word takes its top bit: node 0 is bit 63 of word 0, node 65 is bit 62 of
  // word 1. Readers of animated_bits depend on this order.
  auto set_bit = [bits](uint32_t count) { bits[count / 64] |= uint64_t{1} << (63 - count % 64); };
  const uint8_t* p = s->animation.first_channel;
  for (uint32_t i = 0; i < s->animation.channel_records; ++i) {
    const SceneChannelRecord r = env_scene_channel_record(p);
    set_bit(r.node);
    p += env_scene_channel_record_bytes(r.mask, r.flags);
  }
  s->animated_bits = reinterpret_cast<const uint8_t*>(bits);
  // Parent numbers are one-based with 0 for a root: a parent of 3 means node 2. One forward pass
  // reaches all descendants as long as a parent stands before its children in the table.
  for (uint32_t n = 0; n < s->nodes.count; ++n) {
    const uint16_t parent = s->nodes.parents[n];
    if (parent != 0 && scene_node_animated(*s, parent - 1u)) set_bit(n);
  }
  auto** values = static_cast<const uint8_t**>(arena_alloc(sizeof(void*) * (s->nodes.count ? s->nodes.count : 1), 8));
  std::memset(values, 0, sizeof(void*) * s->nodes.count);
  p = s->animation.first_value;
  for (uint32_t i = 0; i < s->animation.value_records; ++i) {
    const SceneValueRecord v = env_scene_value_record(p);
    // Points into the animation row's own bytes, so that row has to stay in memory as long as the
    // scene. A later record for the same node replaces an earlier one.
    values[v.node] = p;
    p += env_scene_value_record_bytes(v.count);
  }
  s->value_records = values;
}

// The first ancestor of the camera node with an orientation channel.
uint16_t scene_orientation_node(const BgScene& scene, uint16_t camera_node) {
  if (!scene.animated) return kSceneNoNode;
  // Starts at the parent, so the camera's own channels do not count, and the nearest match wins. n
  // is one-based here, hence the n - 1 in the comparison. The walk ends on a root's 0.
  for (uint32_t n = scene.nodes.parents[camera_node]; n != 0; n = scene.nodes.parents[n - 1]) {
    const uint8_t* p = scene.animation.first_channel;
    for (uint32_t i = 0; i < scene.animation.channel_records; ++i) {
      const SceneChannelRecord r = env_scene_channel_record(p);
      if (r.node == n - 1 && (r.flags & kSceneChannelOrientation)) return uint16_t(n - 1);
      p += env_scene_channel_record_bytes(r.mask, r.flags);
    }
  }
  return kSceneNoNode;
}

// Binds as far as the rows allow: without a camera row the matrix stays the identity, and a bad
// aim row still leaves the node and orientation node set. Only the first camera row is used. Runs
// after the animation load, as the orientation search needs its channels.
void scene_bind_camera(SceneLoadContext* context) {
  BgScene* s = context->scene;
  s->camera = {};
  s->camera.orientation_node = kSceneNoNode;
  mat34_identity(&s->camera.matrix);
  const GroupRows rows = scene_group_rows(*context, kSceneCameraType);
  uint16_t node;
  if (rows.count == 0 || !scene_row_node(*context, rows.first, &node)) return;
  s->camera.node = node;
  s->camera.orientation_node = scene_orientation_node(*s, node);
  SceneCameraRow camera;
  const AdbSpan bytes = scene_row_bytes(*context, rows.first);
  if (!env_read_scene_row(bytes.data, bytes.size, &camera, sizeof camera)) return;
  const AssetRowHandle aim_row = adb_find_typed(context->db, camera.aim, kSceneCameraAimType);
  const AdbSpan aim = aim_row ? scene_row_bytes(*context, aim_row) : AdbSpan{};
  // The aim is used in place through a pointer, so its bytes must be complete and aligned to 16.
  if (!aim.data || aim.size < sizeof(CameraAim) || reinterpret_cast<uintptr_t>(aim.data) % 16 != 0) return;
  const auto* a = reinterpret_cast<const CameraAim*>(aim.data);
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
  // Only the name half of the key enters, so placements with equal names in different namespaces
  // draw alike. The same seed and key give the same variant, which scene_kind_runs and
  // scene_load_placed rely on when one counts and the other fills.
  const uint32_t x = seed ^ placement_key.name;
  uint32_t d = x * 1664525u + 1013904223u;
  RandState r;
  r.s1 = d + 0x102f4883u;
  d = d * 1664525u + 1013904223u;
  r.s2 = d + 0x1a169245u;
  r.s3 = d * 1664525u + 0x65b01663u;
  rand_next(&r);
  // The draw before this one is thrown away. variants must not be 0; the callers ask only when a
  // kind has two or more.
  return rand_next(&r) % variants;
}

uint8_t scene_part_class(uint16_t material_type) {
  return material_type == kRecordLitMeshLightA ? 1 : material_type == kRecordLitMeshLightB ? 0 : 2;
}

// One placed kind: its mesh, its placements in the sorted list and where
// its emitter rows are.
struct PlacedKind {
  const uint8_t* model;
  uint32_t placements_first;
  // Set to 0 when the kind is dropped for overflow, which also keeps its emitters out.
  uint32_t placements;
  // Zero or more is the one group tag to show, kVariantRandom draws a variant for each placement
  // when there are at least two, and other negative values show every variant.
  int8_t selector;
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

// The three arrays run in parallel, so one index serves them all. They live in scratch memory and
// are gone once env_scene_load restores it.
struct PlacementLists {
  uint32_t count;
  PlacementEntry* list;  // sorted by kind, then row
  uint16_t* nodes;       // node of each sorted placement
  AssetKey* keys;        // own key of each sorted placement
};

// Placements of the group sorted by their kind's key; rows whose bytes or
// node fail are left out.
bool scene_list_placements(const SceneLoadContext& context, PlacementLists* out) {
  const GroupRows rows = scene_group_rows(context, kScenePlacementType);
  out->count = 0;
  if (rows.count == 0) return false;
  out->list = scene_scratch_array<PlacementEntry>(rows.count);
  out->nodes = scene_scratch_array<uint16_t>(rows.count);
  out->keys = scene_scratch_array<AssetKey>(rows.count);
  if (!out->list || !out->nodes || !out->keys) return false;
  uint32_t n = 0;
  for (uint32_t i = 0; i < rows.count; ++i) {
    ScenePlacementRow row;
    const AdbSpan bytes = scene_row_bytes(context, rows.at(i));
    uint16_t node;
    if (!env_read_scene_row(bytes.data, bytes.size, &row, sizeof row) || !scene_row_node(context, rows.at(i), &node))
      continue;
    out->list[n++] = {row.kind, i};
  }
  // Brings equal kinds together, which scene_load_placed needs to cut the list into kinds. The row
  // as last key makes the order fully determined, as std::sort does not promise to keep ties in
  // place.
  std::sort(out->list, out->list + n, [](const PlacementEntry& first, const PlacementEntry& second) {
    if (first.kind.ns != second.kind.ns) return first.kind.ns < second.kind.ns;
    if (first.kind.name != second.kind.name) return first.kind.name < second.kind.name;
    return first.row < second.row;
  });
  for (uint32_t i = 0; i < n; ++i) {
    const AssetRowHandle row = rows.at(out->list[i].row);
    // Read again after the sort to line up with the list; the result can be ignored because the
    // first pass kept only rows where it succeeded.
    scene_row_node(context, row, &out->nodes[i]);
    const AdbTableRef ref = adb_row_table_ref(context.db, row);
    out->keys[i] = ref.record ? adb_table_key(*ref.block, ref.index, row.row()) : AssetKey{};
  }
  out->count = n;
  return true;
}

// The kind's mesh through its alias-resolved link; false when a step fails.
bool scene_open_kind(const SceneLoadContext& context, AssetKey kind_key, PlacedKind* kind, ModelView* view) {
  // Three rows are followed in turn: the kind, its alias-resolved link and the model. On failure
  // kind may be partly filled, so the caller has to discard it.
  kind->kind_row = adb_find_typed(context.db, kind_key, kScenePlacedKindType);
  const AdbSpan kind_bytes = kind->kind_row ? scene_row_bytes(context, kind->kind_row) : AdbSpan{};
  if (!kind_bytes.data || kind_bytes.size < kScenePlacedKindBytes) return false;
  AssetKey link_key;
  std::memcpy(&link_key, kind_bytes.data, sizeof link_key);
  kind->selector = static_cast<int8_t>(kind_bytes.data[8]);
  const AssetRowHandle link = adb_find_typed(context.db, adb_resolve_alias(link_key, context.db), kRecordModelLink);
  AssetKey model_key;
  const AdbSpan link_bytes = link ? scene_row_bytes(context, link) : AdbSpan{};
  if (!env_read_scene_row(link_bytes.data, link_bytes.size, &model_key, sizeof model_key)) return false;
  const AssetRowHandle model_row = adb_find_typed(context.db, model_key, kRecordModel);
  const AdbSpan model = model_row ? scene_row_bytes(context, model_row) : AdbSpan{};
  if (!model.data || !view->open(model.data, model.size) || !view->check_indices()) return false;
  kind->model = model.data;
  const ModelHeader::Level& level = view->h.levels[0];
  kind->variants = 0;
  for (uint32_t g = level.first_group; g < level.end_group; ++g)
    if (view->group(g).tag < kSharedVariantTag) ++kind->variants;
  const AdbTableRef ref = adb_row_table_ref(context.db, kind->kind_row);
  kind->emitter_group = ref.record ? adb_table_name_index(*ref.block, ref.index, kind->kind_row.row()) : 0;
  return true;
}

// A part's variant number (kEveryPlacement for shared parts) and its tag.
uint32_t scene_part_variant(const ModelView& view, uint16_t part_index, uint32_t* tag) {
  const ModelHeader::Level& level = view.h.levels[0];
  // Numbers the variants by their order among groups below kSharedVariantTag, not by tag: groups
  // tagged 5, 30 and 7 give 0, shared and 1. The numbers run from 0 to one below kind.variants,
  // the range of the random draw.
  uint32_t number = 0;
  for (uint32_t g = level.first_group; g < level.end_group; ++g) {
    const ModelGroup gr = view.group(g);
    if (part_index >= gr.first_part && part_index < view.group_end_part(g)) {
      *tag = gr.tag;
      return gr.tag < kSharedVariantTag ? number : kEveryPlacement;
    }
    if (gr.tag < kSharedVariantTag) ++number;
  }
  *tag = kSharedVariantTag;
  return kEveryPlacement;
}

// The kind's runs appended to `runs`; the number of instances they add.
uint32_t scene_kind_runs(const SceneLoadContext& context, const PlacedKind& kind, uint32_t kind_index, const PlacementLists& pl,
                         MeshPart* parts, PendingRun* runs, uint32_t* run_count) {
  // Each part shown on at least one placement becomes a run with its expected instance count;
  // scene_load_placed fills in the nodes later. parts needs room for all parts of the model and is
  // overwritten by the next kind, so each run keeps its own copy.
  ModelView view;
  view.open(kind.model, ModelView::stated_size(kind.model));
  Mat34 identity;
  mat34_identity(&identity);
  // The parts resolve their routed material layers as they are built.
  const GfxLayerRoutes routes = gfx_set_layer_routes({kSceneOpaqueLayer, kSceneTranslucentLayer});
  const uint32_t built = gfx_build_mesh_parts(kind.model, 0, parts, identity, nullptr, 0);
  // Puts the earlier routes back, since the scene's would otherwise apply to meshes built after
  // this one.
  gfx_set_layer_routes(routes);
  const bool random = kind.selector == kVariantRandom && kind.variants >= 2;
  uint32_t counts[kMaxVariants] = {};
  if (random)
    for (uint32_t p = 0; p < kind.placements; ++p) {
      // Tallies the draws once for the kind: five placements drawing 0, 2, 0, 1, 0 give counts 3,
      // 1, 1.
      const uint32_t v = scene_placement_variant(context.scene->settings->seed, pl.keys[kind.placements_first + p], kind.variants);
      if (v < kMaxVariants) ++counts[v];
    }
  uint32_t instances = 0;
  for (uint32_t pi = 0; pi < built; ++pi) {
    uint32_t tag;
    uint32_t variant = scene_part_variant(view, parts[pi].part_index, &tag);
    uint32_t count = kind.placements;
    if (variant != kEveryPlacement) {
      if (random) {
        count = variant < kMaxVariants ? counts[variant] : 0;
      } else {
        // A fixed choice compares the group's tag, not the variant number.
        if (kind.selector >= 0 && tag != uint32_t(kind.selector)) count = 0;
        // The choice is settled for all placements, so the fill must not test a random draw.
        variant = kEveryPlacement;
      }
    }
    if (count == 0) continue;
    // The total adds the full count, so the caller drops a kind whose count would not fit the
    // run's 16 bits.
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
  // Parent numbers are one-based and 0 ends the chain. The guard allows at most one step per node,
  // so a chain that loops back on itself still ends.
  for (uint32_t p = view.parent(node), guard = 0; p != 0 && guard < view.h.node_count; p = view.parent(p - 1), ++guard) {
    if (p - 1 >= view.h.node_count) return false;
    Mat34 parent, world;
    mat34_copy_from(&parent, locals + kModelNodeMatrixSize * (p - 1));
    mat34_mul(parent, *out, &world);
    *out = world;
  }
  return true;
}

// Emitter rows of the placed kinds into placed records, then the effects'
// instantiation.
void scene_load_emitters(SceneLoadContext* context, const PlacedKind* kinds, uint32_t kind_count, const PlacementLists& pl) {
  BgScene* s = context->scene;
  if (!g_env_scene_emitter_ops.is_emitter_type) return;
  // Count first: the records and the shared node list.
  uint32_t records = 0;
  uint64_t node_words = 0;
  uint32_t listed_total = 0;
  for (uint32_t i = 0; i < kind_count; ++i) listed_total += adb_count_group_rows(kinds[i].kind_row.prefix(), context->db, kinds[i].emitter_group);
  AssetRowHandle* listed = scene_scratch_array<AssetRowHandle>(listed_total);
  uint32_t* listed_kind = scene_scratch_array<uint32_t>(listed_total);
  if (!listed || !listed_kind) return;
  uint32_t listed_count = 0;
  for (uint32_t i = 0; i < kind_count; ++i) {
    if (kinds[i].placements == 0) continue;
    const uint32_t got = adb_list_group_rows(context->db, listed + listed_count, kinds[i].kind_row.prefix(), kinds[i].emitter_group);
    for (uint32_t j = 0; j < got; ++j) {
      const AdbTableRef ref = adb_row_table_ref(context->db, listed[listed_count + j]);
      if (!ref.record || !g_env_scene_emitter_ops.is_emitter_type(ref.record->type_id)) continue;
      // Compacts in place. The write index never passes the read index, so no unread row is lost:
      // with two kept and three new rows of which only the last passes, slot 4 moves to slot 2 and
      // the next kind lists from slot 3.
      listed[records] = listed[listed_count + j];
      listed_kind[records++] = i;
      node_words += kinds[i].placements;
    }
    listed_count = records;
  }
  // The sum is 64-bit so that an overflow of the 32-bit array size shows here instead of wrapping.
  if (records == 0 || node_words > 0xFFFFFFFFu) return;
  ScenePlacedEmitter* placed = scene_arena_array<ScenePlacedEmitter>(records);
  uint32_t* words = scene_arena_array<uint32_t>(uint32_t(node_words));
  if (!placed || !words) return;
  uint32_t built = 0, word_at = 0;
  for (uint32_t r = 0; r < records; ++r) {
    const PlacedKind& k = kinds[listed_kind[r]];
    const AdbSpan data = scene_row_bytes(*context, listed[r]);
    ScenePlacedEmitter e = {};
    // The row's extra word is the mesh node the emitter sits on. A skipped record uses up no node
    // words, so the built records and their lists stay packed.
    if (!scene_model_node_matrix(k.model, adb_row_extra_word(context->db, listed[r]), &e.transform)) continue;
    e.type = adb_row_table_ref(context->db, listed[r]).record->type_id;
    e.count = k.placements;
    e.nodes = words + word_at;
    e.data = data.data;
    e.data_bytes = data.size;
    for (uint32_t p = 0; p < k.placements; ++p) words[word_at++] = pl.nodes[k.placements_first + p];
    placed[built++] = e;
    s->emitter_instance_total += k.placements;
  }
  s->emitters = placed;
  s->emitter_total = built;
  if (g_env_scene_emitter_ops.instantiate)
    g_env_scene_emitter_ops.instantiate(built, &s->emitter_set, s->settings->scene_colours, placed,
                                        s->settings->seed ^ kEmitterSeedSalt);
}

// Works in passes: sort the placements, open each distinct kind, size its runs, then allocate
// arrays for the totals and fill them. A kind that cannot be opened is left out along with its
// placements and emitters.
void scene_load_placed(SceneLoadContext* context) {
  BgScene* s = context->scene;
  PlacementLists pl = {};
  if (!scene_list_placements(*context, &pl)) return;
  PlacedKind* kinds = scene_scratch_array<PlacedKind>(pl.count);
  if (!kinds) return;
  uint32_t kind_count = 0, part_capacity = 0, max_parts = 0;
  for (uint32_t i = 0; i < pl.count;) {
    uint32_t end = i + 1;
    while (end < pl.count && pl.list[end].kind == pl.list[i].kind) ++end;
    PlacedKind k = {};
    k.placements_first = i;
    k.placements = end - i;
    ModelView view;
    if (scene_open_kind(*context, pl.list[i].kind, &k, &view)) {
      kinds[kind_count++] = k;
      part_capacity += view.h.part_count;
      max_parts = std::max<uint32_t>(max_parts, view.h.part_count);
    }
    i = end;
  }
  PendingRun* runs = scene_scratch_array<PendingRun>(part_capacity);
  MeshPart* parts = scene_scratch_array<MeshPart>(max_parts);
  if (!runs || !parts) return;
  uint32_t run_count = 0, instance_total = 0;
  for (uint32_t ki = 0; ki < kind_count; ++ki) {
    const uint32_t first = run_count;
    const uint32_t added = scene_kind_runs(*context, kinds[ki], ki, pl, parts, runs, &run_count);
    // A kind overflowing the 16-bit run or instance totals is dropped whole.
    if (instance_total + added > 0xFFFF || run_count > 0xFFFF) {
      // Rolls back the runs just appended, and the loop goes on: at 65000 instances a kind adding
      // 600 is dropped, while a later one adding 500 still fits.
      run_count = first;
      kinds[ki].placements = 0;
      continue;
    }
    instance_total += added;
    std::stable_sort(runs + first, runs + run_count, [](const PendingRun& first, const PendingRun& second) {
      if (first.run.part_class != second.run.part_class) return first.run.part_class < second.run.part_class;
      return first.run.part.render_layer < second.run.part.render_layer;
    });
  }
  s->meshes.runs = scene_arena_array<PlacedPartRun>(run_count);
  s->meshes.instance_nodes = scene_arena_array<uint16_t>(instance_total);
  // A null array is accepted when nothing was to go in it. Otherwise the meshes are cleared and
  // the emitters are not loaded either.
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
  scene_load_emitters(context, kinds, kind_count, pl);
}

}  // namespace

// The ops are copied, so the caller's struct need not outlive the call; null brings back the
// effects' own.
void env_set_scene_emitter_ops(const EnvSceneEmitterOps* ops) {
  g_env_scene_emitter_ops = ops ? *ops : kFxSceneEmitterOps;
}

MaskSettings env_scene_mask_settings(const float* post_mask_size) {
  MaskSettings m = {};
  // Holds the size in 256ths: 1.5 becomes 384. A null size gives 0, which leaves the post mask at
  // no bytes.
  float a = post_mask_size ? std::nearbyint(256.0f * *post_mask_size) : 0.0f;
  // Written this way round so that a NaN becomes 0 as well as a negative size.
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
    // Rows are rounded up to groups of four and columns to whole bytes. With a at 2560 and w at
    // 18, 10 rows make 3 groups, 18 columns make 3 bytes, and 3 x 3 x 4 gives 36.
    m.post_mask_bytes = uint16_t((((m.a + 255u) / 256u + 3u) / 4u) * ((m.w + 7u) / 8u) * 4u);
  }
  return m;
}

// Has to run after the load has filled every count it adds up. Mesh instances take a byte each and
// emitter instances a bit, so 9 of the latter take 2 bytes. Among the lights only points and
// spheres add masks.
uint32_t env_scene_visibility_bytes(const BgScene& scene) {
  const uint32_t lights = uint32_t(scene.lights[kLightPoint].count) + scene.lights[kLightSphere].count;
  return uint32_t(scene.meshes.instance_total) + (scene.emitter_instance_total + 7u) / 8u + scene.mask.tile_bytes +
         scene.mask.post_mask_bytes + lights * scene.mask.bytes_per_light + scene.zone_count_plus_one;
}

void env_scene_bind_visibility(BgScene* scene, const char* scene_name) {
  // A set past the file's 16-bit size has no file and stays all visible.
  const uint32_t bytes = env_scene_visibility_bytes(*scene);
  if (arena_free_bytes() < kVisibilityHeadBytes + size_t{bytes} + 8) return;
  env_pvs_alloc_block(&scene->visibility, bytes);
  if (!scene_name) return;
  const int32_t number = adb_find_archive_file("background", scene_name, ".ma.pvs_pc");
  const AdbSpan file = adb_resident_file_bytes(number);
  if (!file.data) return;
  adb_mark_resident_file_used(number);
  // A damaged file leaves the scene all visible, and the player is told.
  if (!env_pvs_take_file(&scene->visibility, file.data, file.size)) adb_note_refused_file(number);
}

// Order matters here: the node table comes before the animation, the animation before the local
// matrices, the rest pose before whatever is placed at it, and the visibility after all the counts
// it is sized by. Settings are kept by pointer, so they have to outlive the scene.
void env_scene_load(BgScene* scene, const BgSceneSettings* settings, const AssetDatabase* db, uint32_t name_hash,
                    uint16_t zone_count_plus_one, const char* scene_name) {
  static const BgSceneSettings kNoSettings = {0, 0, nullptr, {0xFFFFFFFFu, 0xFFFFFFFFu}, nullptr, nullptr, false};
  *scene = BgScene{};
  scene->settings = settings ? settings : &kNoSettings;
  uint8_t* scratch = arena_scratch_mark();
  SceneLoadContext c = {scene, db, 0, 0, false, nullptr};
  // 1. The node table and the light slots' meters.
  uint32_t blob_prefix = 0;
  const AdbSpan table = adb_find_named_blob(db, name_hash, &blob_prefix);
  if (!env_read_node_table(table.data, table.size, &scene->nodes)) scene->nodes = {};
  if (scene->settings->light_slot_count) {
    scene->light_slots = scene_arena_array<PeakMeter>(scene->settings->light_slot_count);
    if (scene->light_slots)
      for (uint32_t i = 0; i < scene->settings->light_slot_count; ++i) scene->light_slots[i] = {0, 0.0f, 0.0f};
  }
  uint32_t prefix = 0xFFFFFFFFu;
  c.group = adb_find_name_record(db, name_hash, &prefix);
  // The prefix, not the group number, tells whether the name was found.
  c.has_group = prefix != 0xFFFFFFFFu;
  c.prefix = prefix;
  // 2-4. The animation, the local matrices and both world matrix sets.
  const uint16_t f = scene->nodes.count;
  scene_load_animation(&c, name_hash);
  const size_t matrices = sizeof(Mat34) * size_t{f};
  Mat34* rest = scene_scratch_array<Mat34>(f);
  // Room for locals, worlds and previous worlds; the 64 covers aligning each to 16. A still scene
  // needs only two of them but must pass the same test.
  const size_t need = matrices * 3 + 64;
  if (f != 0 && (!rest || arena_free_bytes() < need)) {
    scene->nodes = {};  // no room for the nodes: an empty scene
    scene->animated = false;
    scene->animated_bits = nullptr;
    scene->value_records = nullptr;
    scene->length = 0.0f;
  } else if (f != 0) {
    if (scene->animated) {
      scene->locals = static_cast<Mat34*>(arena_alloc(matrices, 16));
      std::memcpy(static_cast<void*>(scene->locals), scene->nodes.locals, matrices);
    } else {
      // A still scene shares the table's read-only bytes, so nothing may write through this
      // pointer; an animated one has its own copy because the evaluation writes its locals.
      scene->locals = reinterpret_cast<Mat34*>(const_cast<uint8_t*>(scene->nodes.locals));
    }
    scene->worlds = static_cast<Mat34*>(arena_alloc(matrices, 16));
    scene->previous_worlds = static_cast<Mat34*>(arena_alloc(matrices, 16));
    mat34_chain_parents(scene->locals, scene->worlds, scene->nodes.parents, f);
    std::memcpy(static_cast<void*>(scene->previous_worlds), scene->worlds, matrices);
    // 6. The rest pose everything below is placed at.
    mat34_chain_parents(reinterpret_cast<const Mat34*>(scene->nodes.locals), rest, scene->nodes.parents, f);
    // Scratch memory, given back when this function ends, so the loaders must copy what they take
    // from it.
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

// Marks what a scene needs for a load level without loading it: the visibility file, the animation
// link and the placements with their dependencies, and the track's asset. Rows are looked up in
// the global database.
void env_scene_mark_preloads(const char* scene_name, LoadMaskArrays* masks, uint32_t level,
                             const BgSceneSettings* settings, uint32_t name_hash) {
  // Levels stop at 29, so the bit stays inside the 32-bit mask: level 0 gives 2 and level 29 gives
  // 1 << 30.
  if (!masks || level >= 30) return;
  const uint32_t bit = 1u << (level + 1);
  const int32_t number = scene_name ? adb_find_archive_file("background", scene_name, ".ma.pvs_pc") : -1;
  if (number >= 0 && uint32_t(number) < g_resident_files.count && masks->resident_file_masks)
    masks->resident_file_masks[number] |= bit;
  const AssetDatabase* db = &g_global_db;
  uint8_t* scratch = arena_scratch_mark();
  // Whatever the gathering below takes from the arena is given back, so its list must not be used
  // past the restore.
  const ArenaMark top = arena_mark();
  uint32_t prefix = 0xFFFFFFFFu;
  const uint32_t group = adb_find_name_record(db, name_hash, &prefix);
  AssetRowHandle first = {};
  const uint32_t placements = prefix != 0xFFFFFFFFu ? adb_table_range(db, kScenePlacementType, prefix, &first, group) : 0;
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
