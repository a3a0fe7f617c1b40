// Scene layers (type-71 rows) and their elements (type-60 rows), bound from
// the global database at boot and marked into the load plan per level.
#include "env/scene/layers.h"

#include <cstdio>
#include <cstring>

#include "core/memory/arena.h"
#include "core/math/mat34.h"
#include "data/database/asset_database.h"
#include "data/database/refused_rows.h"
#include "data/loading/loader.h"
#include "platform/os/os_harness_notes.h"

SceneLayer g_scene_layers[kSceneLayerCapacity] = {};

namespace {


AssetKey layer_key_at(const uint8_t* bytes) {
  AssetKey k{};
  std::memcpy(&k.ns, bytes, 4);
  std::memcpy(&k.name, bytes + 4, 4);
  return k;
}

// Column 0 of a key's row when it is of `type` and at least `size` bytes.
const uint8_t* typed_record(AssetKey key, uint32_t type, uint32_t size) {
  const AssetRowHandle row = adb_find_typed(&g_global_db, key, type);
  if (!row) return nullptr;
  const AdbSpan span = adb_row_column_span(row, 0, &g_global_db);
  return span && span.size >= size ? span.data : nullptr;
}

// The rows an element needs: its model (type 15 through its link) and its
// effect (type 24 under the model key's name).
void element_rows(const uint8_t* record, AssetRowHandle* model, AssetRowHandle* effect) {
  const AssetKey key = layer_key_at(record);
  *model = adb_find_linked_model(key.ns, key.name);
  const AssetKey resolved = adb_resolve_alias(key, &g_global_db);
  *effect = adb_find_typed(&g_global_db, AssetKey{kParticleBatchNamespace, resolved.name}, kRecordParticleBatch);
}

// Named nodes of an element's model: four marked positions, the centre
// point and the size node, keyed {namespace, the model key's name}.
constexpr uint32_t kElementPositionNamespace = 0x46093763u + 0x31u;
constexpr uint32_t kElementCentreNamespace = 0xDA43CEB8u;
constexpr uint32_t kElementSizeNamespace = 0x8527705Bu;

// The translation of the model node a named key's row sits at; false when
// the key has no row or the row names no node.
bool node_translation(uint32_t ns, uint32_t name, float out[3]) {
  const AdbHashNode* node = adb_hash_find(AssetKey{ns, name}, g_global_db.hash, &g_global_db);
  if (!node) return false;
  AdbTableRecord table{};
  const AdbBlock* block = adb_row_table(node->row, &g_global_db, &table);
  Mat34 world;
  if (!block || !adb_row_node_world_matrix(node->row, block, &world)) return false;
  out[0] = world.r[0].w;
  out[1] = world.r[1].w;
  out[2] = world.r[2].w;
  return true;
}

}  // namespace

void env_bind_scene_elements(SceneElement* out, const AssetKey* keys, uint32_t count) {
  if (count > kSceneElementCapacity) count = kSceneElementCapacity;
  for (uint32_t i = 0; i < count; ++i) {
    SceneElement& e = out[i];
    const uint8_t kept_flags = e.flags & 0xE0u;
    e = SceneElement{};
    e.flags = kept_flags;
    const uint8_t* r = typed_record(keys[i], kRecordSceneElement, kSceneElementRecordSize);
    if (!r) continue;  // no type-60 row: an empty element
    AssetRowHandle effect{};
    element_rows(r, &e.model, &effect);
    const AdbSpan effect_span = effect ? adb_row_column_span(effect, 0, &g_global_db) : AdbSpan{};
    e.effect = effect_span.data;
    e.effect_size = e.effect ? uint32_t(effect_span.size) : 0;
    // The marked points: positions up to the first one missing, the centre
    // (the origin without one) and the size (the centre's height without a
    // size node).
    const uint32_t model_name = layer_key_at(r).name;
    while (e.position_count < 4 &&
           node_translation(kElementPositionNamespace + e.position_count, model_name, e.positions[e.position_count]))
      ++e.position_count;
    float centre[3] = {0.0f, 0.0f, 0.0f};
    node_translation(kElementCentreNamespace, model_name, centre);
    e.x = centre[0];
    e.y = centre[1];
    e.z = centre[2];
    float size[3];
    e.size = node_translation(kElementSizeNamespace, model_name, size) ? size[2] : e.z;
    std::memcpy(&e.value, r + 8, 4);
    e.byte16 = r[16];
    e.byte17 = r[17];
    e.byte18 = r[18];
    if (r[15] == 0) e.flags |= kSceneElementShown;
    if (r[12] != 0) e.flags |= kSceneElementReactsToPeaks;
    if (r[13] != 0) e.flags |= kSceneElementCarriesChartObjects;
    if (r[19] != 0) e.flags |= kSceneElementCarriesNoteGroups;
    if (r[14] != 0) e.flags |= kSceneElementCarriesDodgeItems;
  }
}

void env_mark_scene_elements(const AssetKey* keys, uint32_t count, LoadMaskArrays* masks, uint32_t layer) {
  if (!masks || !masks->table_masks || layer >= kSceneLayerCapacity) return;
  if (count > kSceneElementCapacity) count = kSceneElementCapacity;
  AssetRowHandle rows[2 * kSceneElementCapacity];
  uint32_t n = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* r = typed_record(keys[i], kRecordSceneElement, kSceneElementRecordSize);
    if (!r) continue;
    AssetRowHandle model{}, effect{};
    element_rows(r, &model, &effect);
    if (model) rows[n++] = model;
    if (effect) rows[n++] = effect;
  }
  if (!n) return;
  const ArenaMark mark = arena_mark();
  uint32_t gathered = 0;
  const AssetRowHandle* all = adb_gather_dependencies(n, rows, &gathered);
  if (all) adb_mark_refs(gathered, all, 1u << (layer + 1), masks->table_masks);
  arena_restore(mark);
}

void env_create_scene_layers(const AssetKey* keys, uint32_t count) {
  if (count > kSceneLayerCapacity) count = kSceneLayerCapacity;
  for (uint32_t i = 0; i < count; ++i) {
    SceneLayer& layer = g_scene_layers[i];
    layer.ops = nullptr;
    layer.environment = nullptr;
    layer.element_count = 0;
    for (SceneElement& e : layer.elements) e = SceneElement{};
    if (i < uint32_t(kEnvSongs)) g_env_songs[i] = EnvInstance{nullptr, nullptr};
    // A missing, mistyped or short layer row builds no layer; callers skip it.
    const uint8_t* r = typed_record(keys[i], kRecordSceneLayer, kSceneLayerRecordSize);
    if (!r) {
      // The game record names a layer that cannot be read: damaged.
      if (!keys[i].is_null()) adb_note_refused_key(kRecordSceneLayer, keys[i]);
      continue;
    }
    const AssetKey env_key = layer_key_at(r);
    const AdbHashNode* node = adb_hash_find(env_key, g_global_db.hash, &g_global_db);
    const AssetRowHandle env_row = node ? node->row : AssetRowHandle{};
    AdbTableRecord table{};
    const EnvKindOps* ops =
        env_row && adb_row_table(env_row, &g_global_db, &table) ? env_find_kind(table.type_id) : nullptr;
    // A row of a type without a kind gives no environment, never a null call;
    // a key that names such a row, or none, is a damaged layer.
    if (!env_key.is_null() && !(ops && ops->create)) adb_note_refused_key(kRecordSceneLayer, keys[i]);
    if (ops && ops->create) {
      layer.ops = ops;
      layer.environment = ops->create(env_row);
      char text[64];
      std::snprintf(text, sizeof text, "level %u environment: kind %u", unsigned(i), unsigned(table.type_id));
      os_harness_note(text);
    }
    // The song play drives the layer of the song's index.
    if (i < uint32_t(kEnvSongs)) g_env_songs[i] = EnvInstance{layer.ops, layer.environment};
    const uint8_t elements = r[40] < kSceneElementCapacity ? r[40] : kSceneElementCapacity;
    layer.element_count = elements;
    if (elements) {
      AssetKey element_keys[kSceneElementCapacity];
      for (uint32_t j = 0; j < elements; ++j) element_keys[j] = layer_key_at(r + 8 + 8 * j);
      env_bind_scene_elements(layer.elements, element_keys, elements);
    }
  }
}

void env_mark_scene_layer_assets(LoadMaskArrays* masks, const AssetKey* keys, uint32_t count) {
  if (count > kSceneLayerCapacity) count = kSceneLayerCapacity;
  for (uint32_t i = 0; i < count; ++i) {
    const SceneLayer& layer = g_scene_layers[i];
    if (layer.ops && layer.ops->mark_preloads) layer.ops->mark_preloads(layer.environment, masks, int32_t(i));
    const uint8_t* r = typed_record(keys[i], kRecordSceneLayer, kSceneLayerRecordSize);
    if (!r) continue;
    const uint8_t elements = r[40] < kSceneElementCapacity ? r[40] : kSceneElementCapacity;
    if (!elements) continue;
    AssetKey element_keys[kSceneElementCapacity];
    for (uint32_t j = 0; j < elements; ++j) element_keys[j] = layer_key_at(r + 8 + 8 * j);
    env_mark_scene_elements(element_keys, elements, masks, i);
  }
}
