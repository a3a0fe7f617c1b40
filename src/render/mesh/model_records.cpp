#include "render/mesh/model_records.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "data/database/asset_database.h"
#include "data/database/block.h"
#include "data/database/record_owner.h"
#include "data/database/refused_rows.h"
#include "data_tables/render/mesh_rows.h"
#include "data_tables/render/model_row.h"
#include "generated/content_ids.h"
#include "platform/os/os_harness_notes.h"
#include "render/draw/items.h"
#include "render/mesh/material_emit.h"
#include "render/mesh/mesh_records.h"

namespace {

struct InstanceSlot {
  MaterialInstance instance;
  bool bound;
  uint16_t type_id;  // of the asset whose material type made the instance
};

InstanceSlot g_instance_slots[kMaterialInstanceSlots];
TableRowNumbering g_instance_numbering{};
uint32_t g_models_bound = 0;
// Where each row of the global model table was last bound (its data's
// address); the binding rewrites words of the row, so an arrival is bound
// once. Rows past the capacity are bound by the load only.
constexpr uint32_t kBoundModelRows = 4096;
const uint8_t* g_model_bound_at[kBoundModelRows];

bool model_table_is_global(const AdbTableRef& table) {
  AssetRowHandle first;
  return adb_find_table(&g_global_db, &first, kRecordModel) && adb_row_table_ref(&g_global_db, first).record == table.record;
}

InstanceSlot* instance_slot(const AdbTableRef& table, uint32_t row) {
  const int64_t n = g_instance_numbering.number(table, row, kMaterialInstanceSlots);
  return n < 0 ? nullptr : &g_instance_slots[n];
}

constexpr uint32_t kInstanceTypeOffset = 8;

// Type 10: each row's asset gives its record type, whose material type
// creates the instance. A row whose asset is missing, or whose type has no
// material type or no instance creator, stays unbound.
void instance_bind(RecordTypeDescriptor*, AssetDatabase* db, const AdbTableRef& table) {
  if (instance_slot(table, 0) || g_instance_numbering.full()) return;
  const uint32_t rows = g_instance_numbering.add(table).rows;
  for (uint32_t r = 0; r < rows; ++r) {
    InstanceSlot* slot = instance_slot(table, r);
    if (!slot) break;
    *slot = InstanceSlot{};
    const AdbSpan value = adb_table_column(*table.block, table.index, 0, r);
    if (!value || value.size < kMaterialInstanceRowSize) continue;
    AssetKey key;
    std::memcpy(&key, value.data, sizeof key);
    const AdbHashNode* node = adb_hash_find(adb_resolve_alias(key, db), db->hash, db);
    if (!node) continue;
    const AdbTableRecord* asset_table = adb_type_of_row(db, node->row);
    if (!asset_table) continue;
    const uint16_t type_id = asset_table->type_id;
    std::memcpy(value.data + kInstanceTypeOffset, &type_id, sizeof type_id);
    const MaterialTypeRecord* type = type_id < kMaterialTypeCount ? g_gfx_material_types[type_id] : nullptr;
    if (!type || !type->create_instance) continue;
    const AdbSpan asset = adb_row_column_span(node->row, 0, db);
    const AssetRowHandle instance_row = AssetRowHandle::make(
        AssetRowHandle::prefix_of(db->depth, table.block == db->blocks[1] ? 1 : 0), table.index + 1, r);
    MaterialInstanceArguments args{&slot->instance, instance_row, node->row, type_id, asset.data, asset.size, db};
    type->create_instance(type, nullptr, &args);
    slot->bound = true;
    slot->type_id = type_id;
  }
}

void model_note_unbound(AssetKey key, const char* what) {
  char text[96];
  std::snprintf(text, sizeof text, "model unbound: %08x:%08x (%s)", key.ns, key.name, what ? what : "row");
  os_harness_note(text);
}

// A present row's checks; a row that fails is refused.
bool model_check_row(const AdbTableRef& table, uint32_t r, const AdbSpan& value) {
  ModelView v;
  const char* what = "header or tables";
  if (v.open(value.data, value.size) && v.check_indices(&what)) return true;
  if (value.size >= 4) std::memset(value.data, 0, 4);
  model_note_unbound(adb_table_key(*table.block, table.index, r), what);
  adb_note_refused_row(table, r);
  return false;
}

// Type 15, once per table: each row's tables, indices and hierarchy are
// checked; a row that fails is left unbound by clearing its stated size, so
// that every reader's open() turns it away.
void model_table_loaded(RecordTypeDescriptor*, AssetDatabase*, const AdbTableRef& table) {
  for (uint32_t r = 0; r < table.record->row_count; ++r) {
    const AdbSpan value = adb_table_column(*table.block, table.index, 0, r);
    if (value && model_check_row(table, r, value)) ++g_models_bound;
  }
}

const MaterialTypeRecord* model_material_type(uint16_t asset_type) {
  return asset_type < kMaterialTypeCount ? g_gfx_material_types[asset_type] : nullptr;
}

constexpr uint32_t kModelPartKeyOffset = 8;

// The instance of a material's instance row, when its asset is of the
// material's type: an instance another type made has another layout,
// which the material's key builder and draws would misread. Such a
// material has no instance: its parts get no key and are not drawn.
const MaterialInstance* material_instance_of_kind(const AssetDatabase* db, AssetRowHandle row, uint16_t asset_type) {
  const AdbTableRef table = adb_row_table_ref(db, row);
  if (!table.record) return nullptr;
  const InstanceSlot* slot = instance_slot(table, row.row());
  if (!slot || !slot->bound) return nullptr;
  if (slot->type_id == asset_type) return &slot->instance;
  char text[80];
  std::snprintf(text, sizeof text, "material instance of type %u drawn as type %u: refused", unsigned(slot->type_id),
                unsigned(asset_type));
  os_harness_note(text);
  return nullptr;
}

// The binding pass of one bound model, part by part: the material's type
// builds the part's key (and may change the material's first word, which
// goes back into the row), the key is stored in the part, and the type warms
// the declarations the part's mesh will draw with.
void model_bind_materials(const AssetDatabase* db, const ModelView& view, uint8_t* row) {
  for (uint32_t p = 0; p < view.h.part_count; ++p) {
    const ModelPart part = view.part(p);
    const ModelMaterial material = view.material(part.material);
    const MaterialTypeRecord* type = model_material_type(material.asset_type);
    if (!type) continue;
    const uint8_t* geometry = view.geometry_key(part.geometry);
    uint32_t key = 0;
    if (type->key_builder) {
      uint8_t* word0_at = row + view.h.materials + part.material * kModelMaterialSize;
      uint32_t word0;
      std::memcpy(&word0, word0_at, 4);
      AssetKey instance_key;
      std::memcpy(&instance_key, view.material_key(part.material), sizeof instance_key);
      const MaterialInstance* instance = material_instance_of_kind(
          db, adb_find_typed(db, adb_resolve_alias(instance_key, db), kRecordMaterialInstance), material.asset_type);
      MaterialKeyArguments args{&word0,         material.word, instance, gfx_checked_mesh_of_geometry(geometry),
                                material.render_layer, part.skin >= 0};
      key = uint32_t(type->key_builder(type, nullptr, &args));
      std::memcpy(word0_at, &word0, 4);
      const uint32_t instance_word = instance ? instance->word : 0;
      std::memcpy(word0_at + offsetof(ModelMaterial, instance_word), &instance_word, 4);
      std::memcpy(row + view.h.parts + p * kModelPartSize + kModelPartKeyOffset, &key, 4);
    }
    MaterialWarmUpArguments args{material.word, 0, 0, key};
    if (!type->warm_up || !gfx_mesh_formats_of_geometry(geometry, &args.format, &args.depth_format)) continue;
    type->warm_up(type, nullptr, &args);
  }
}

// The bound rows' materials are keyed and warmed, and the bound models
// counted once the whole table has passed.
void model_bind(RecordTypeDescriptor*, AssetDatabase* db, const AdbTableRef& table) {
  const bool global = model_table_is_global(table);
  for (uint32_t r = 0; r < table.record->row_count; ++r) {
    const AdbSpan value = adb_table_column(*table.block, table.index, 0, r);
    ModelView v;
    if (!v.open(value.data, value.size) || !v.check_indices()) continue;
    model_bind_materials(db, v, value.data);
    if (global && r < kBoundModelRows) g_model_bound_at[r] = value.data;
  }
  char text[48];
  std::snprintf(text, sizeof text, "models bound %u", g_models_bound);
  os_harness_note(text);
}

uint32_t model_key_count(const AdbSpan& value) {
  ModelView v;
  return v.open(value.data, value.size) ? v.h.material_count + v.h.geometry_count : 0;
}

// What a model needs loaded with it: its material instances and meshes.
void model_keys(const AdbSpan& value, RowKeySink* sink) {
  ModelView v;
  if (!v.open(value.data, value.size)) return;
  AssetKey key;
  for (uint32_t m = 0; m < v.h.material_count && !sink->full(); ++m) {
    std::memcpy(&key, v.material_key(m), sizeof key);
    sink->add_unless_null(key);
  }
  for (uint32_t g = 0; g < v.h.geometry_count && !sink->full(); ++g) {
    std::memcpy(&key, v.geometry_key(g), sizeof key);
    sink->add_unless_null(key);
  }
}

const RecordTypeHooks kInstanceOwner{.count_refs_a = adb_count_row_key_refs,
                                     .gather_refs_a = adb_gather_row_key_refs,
                                     .bind_main = instance_bind};

const RecordTypeHooks kModelOwner{.table_loaded = model_table_loaded,
                                  .count_refs_a = adb_count_refs_with<model_key_count>,
                                  .gather_refs_a = adb_gather_refs_with<model_keys>,
                                  .bind_late = model_bind};

}  // namespace

const RecordTypeOwner kModelRecordOwners[2] = {
    {kRecordMaterialInstance, &kInstanceOwner},
    {kRecordModel, &kModelOwner},
};

uint32_t gfx_bind_arrived_models() {
  AssetRowHandle first;
  const uint32_t rows = std::min(adb_find_table(&g_global_db, &first, kRecordModel), kBoundModelRows);
  const AdbTableRef table = rows ? adb_row_table_ref(&g_global_db, first) : AdbTableRef{};
  if (!table.record) return 0;
  uint32_t bound = 0;
  for (uint32_t r = 0; r < rows; ++r) {
    const AdbSpan value = adb_table_column(*table.block, table.index, 0, r);
    if (!value || g_model_bound_at[r] == value.data || !model_check_row(table, r, value)) continue;
    ModelView v;
    if (!v.open(value.data, value.size)) continue;
    model_bind_materials(&g_global_db, v, value.data);
    g_model_bound_at[r] = value.data;
    ++bound;
  }
  if (bound) {
    char text[48];
    std::snprintf(text, sizeof text, "models bound on arrival %u", bound);
    os_harness_note(text);
  }
  return bound;
}

const MaterialInstance* gfx_material_instance_of_row(const AssetDatabase* db, AssetRowHandle row) {
  const AdbTableRef table = adb_row_table_ref(db, row);
  if (!table.record) return nullptr;
  const InstanceSlot* slot = instance_slot(table, row.row());
  return slot && slot->bound ? &slot->instance : nullptr;
}

uint32_t gfx_count_bound_models() { return g_models_bound; }

void gfx_reset_model_records() {
  std::memset(static_cast<void*>(g_instance_slots), 0, sizeof g_instance_slots);
  g_instance_numbering.clear();
  g_models_bound = 0;
  std::memset(g_model_bound_at, 0, sizeof g_model_bound_at);
}
