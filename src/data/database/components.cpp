/*
 * Keeps a slot of hooks per record type and runs them over the global block. Reset fills the slots
 * from the table handed over earlier and lists those in use; the hook calls then walk that list,
 * so the table must be set and the types registered before reset. Activation gives a slot's hook
 * the type's table and the world matrices of the named node hierarchies, and the object it returns
 * later gets the start and draw calls. The two components defined here turn rows into placed
 * models or instances in a shared pool, which the draw call submits last.
 */
#include "data/database/components.h"

#include <cstring>

#include "core/memory/arena.h"
#include "core/math/mat34.h"
#include "core/anim/model_instances.h"
#include "data/database/asset_database.h"
#include "data/database/draw_hooks.h"
#include "data/loading/global_load.h"
#include "data_tables/render/model_row.h"

ComponentSlot g_component_slots[kRecordTypeCount];
ComponentSlot* g_active_components[kRecordTypeCount];
uint32_t g_active_component_count = 0;

namespace {

const ComponentTableRow* g_component_table = nullptr;
uint32_t g_component_table_rows = 0;

// Reads the state kept for the type, not the block's tables, so activation asks first_table as
// well.
uint32_t has_rows(const ComponentSlot& slot) { return g_record_type_states[slot.type_id].has_rows ? 1u : 0u; }

// The argument's low byte carries the has-rows flag of the slot's type.
uint32_t with_rows(uint32_t argument, const ComponentSlot& slot) { return (argument & ~0xFFu) | has_rows(slot); }

// The first table of a type id in the global block that has rows, or -1.
int32_t first_table(uint16_t type_id) {
  const AdbBlock& b = g_global_block;
  for (uint32_t t = 0; t < b.table_count; ++t)
    if (b.tables[t].type_id == type_id) return b.tables[t].row_count ? static_cast<int32_t>(t) : -1;
  return -1;
}

bool activates(const ComponentSlot& slot, uint32_t key) {
  return slot.activate && slot.activation_key == key && has_rows(slot);
}

// ---- Placed model group (type 33) -------------------------------------------------

struct PlacedModelRow {
  const uint8_t* model;  // the type-15 row's data, or null
  ModelInstance* instance;
};

// `base` must stay the first member: the draw hook casts the ComponentObject pointer back to the
// group.
struct PlacedModelGroup {
  ComponentObject base;
  Vec4 translation;
  uint32_t count;
  PlacedModelRow* rows;
};

// A model row's data, or null when the row is shorter than it says or is
// not a model the renderer can read.
const uint8_t* model_data(AssetRowHandle model) {
  if (!model) return nullptr;
  const AdbSpan span = adb_row_column_span(model, 0, &g_global_db);
  ModelView view;
  return view.open(span.data, span.size) ? span.data : nullptr;
}

// The rest-pose node block of a row that model_data accepted.
const Mat34* rest_nodes(const uint8_t* model) {
  ModelView view;
  // No size is kept with the pointer, so the model's own stated size stands in for it.
  return view.open(model, ModelView::stated_size(model)) ? static_cast<const Mat34*>(view.node_block()) : nullptr;
}

void draw_placed_group(ComponentObject* self) {
  auto* group = reinterpret_cast<PlacedModelGroup*>(self);
  const auto draw = adb_draw_hooks().draw_placed_model;
  if (!draw) return;
  Mat34 at;
  mat34_identity(&at);
  // The translation goes into the fourth element of each matrix row: (5, 0, 2) gives w values 5, 0
  // and 2. Activation leaves it at zero.
  at.r[0].w = group->translation.x;
  at.r[1].w = group->translation.y;
  at.r[2].w = group->translation.z;
  for (uint32_t i = 0; i < group->count; ++i)
    if (group->rows[i].model) draw(group->rows[i].model, at);
}

ComponentObject* activate_placed_group(ComponentSlot*, const AdbTableRef& table, const ComponentContext&) {
  auto* group = static_cast<PlacedModelGroup*>(arena_alloc(sizeof(PlacedModelGroup), 16));
  *group = PlacedModelGroup{};
  group->base.draw = draw_placed_group;
  group->count = table.record->row_count;
  // The extra element keeps the request above zero bytes whatever the row count.
  group->rows = static_cast<PlacedModelRow*>(arena_alloc(sizeof(PlacedModelRow) * (group->count + 1u), 8));
  Mat34 identity;
  mat34_identity(&identity);
  for (uint32_t r = 0; r < group->count; ++r) {
    const AssetKey key = adb_table_key(*table.block, table.index, r);
    PlacedModelRow& row = group->rows[r];
    // A row whose model is not found or not readable keeps its place with a null model, so rows[r]
    // still matches table row r and drawing passes over it.
    row.model = model_data(adb_find_linked_model(key.ns, key.name));
    row.instance = nullptr;
    if (row.model && adb_find_linked_shapes(key.ns, key.name))
      core_instance_acquire(g_model_instance_pools, &row.instance, row.model, rest_nodes(row.model), identity);
  }
  return &group->base;
}

// ---- Node-placed model instances (type 36) ------------------------------------------

ComponentObject* activate_node_instances(ComponentSlot*, const AdbTableRef& table, const ComponentContext& context) {
  // This object has no draw or start hook: the instances live in the pool, and adb_components_draw
  // submits them from there.
  auto* object = static_cast<ComponentObject*>(arena_alloc(sizeof(ComponentObject), 16));
  *object = ComponentObject{};
  const AdbBlock& b = *table.block;
  for (uint32_t r = 0; r < table.record->row_count; ++r) {
    const AssetKey key = adb_table_key(b, table.index, r);
    const uint8_t* model = model_data(adb_find_linked_model(key.ns, key.name));
    if (!model) continue;
    // The world matrix of the node the row names in its hierarchy.
    const uint32_t name = adb_table_name_index(b, table.index, r);
    const uint32_t node = adb_table_row_word(b, table.index, r);
    // The index 0xFFFF of a table without name indices fails the first test, since a block's
    // 16-bit name count is at most 0xFFFF. The second test passes over names that have no
    // hierarchy.
    if (name >= context.name_count || !context.node_worlds[name]) continue;
    const uint16_t* parents;
    const Mat34* locals;
    uint32_t nodes;
    // The hierarchy is read again for its node count. The world array has one matrix per node, so
    // with 12 nodes a row word of 12 would read past its end.
    if (!adb_node_hierarchy(b, name, &parents, &locals, &nodes) || node >= nodes) continue;
    const Mat34& world = context.node_worlds[name][node];
    ModelInstance* instance;
    core_instance_acquire(g_model_instance_pools, &instance, model, rest_nodes(model), world);
    if (adb_find_linked_shapes(key.ns, key.name)) core_instance_acquire(g_model_instance_pools, &instance, model, rest_nodes(model), world);
  }
  return object;
}

}  // namespace

void adb_component_placed_model_group(ComponentSlot* slot) { slot->activate = activate_placed_group; }
void adb_component_node_instances(ComponentSlot* slot) { slot->activate = activate_node_instances; }

void adb_components_set_table(const ComponentTableRow* rows, uint32_t count) {
  g_component_table = rows;
  // A null table counts as no rows, so reset never reads through it.
  g_component_table_rows = rows ? count : 0;
}

void adb_components_reset() {
  // This also drops the object pointers of an earlier activation, so start and draw find none
  // until the slots are activated again.
  for (ComponentSlot& slot : g_component_slots) slot = ComponentSlot{};
  for (uint32_t r = 0; r < g_component_table_rows; ++r) {
    const ComponentTableRow& row = g_component_table[r];
    if (!row.constructor) continue;
    const uint16_t id = adb_find_type_id(row.type_hash);
    ComponentSlot& slot = g_component_slots[id];
    slot = ComponentSlot{};
    slot.type_hash = row.type_hash;
    slot.type_id = id;
    // Set before the constructor runs, so that the constructor can choose another key.
    slot.activation_key = 1;
    row.constructor(&slot);
  }
  g_active_component_count = 0;
  for (ComponentSlot& slot : g_component_slots)
    if (slot.type_hash) g_active_components[g_active_component_count++] = &slot;
}

void adb_components_begin(uint32_t key) {
  for (uint32_t i = 0; i < g_active_component_count; ++i) {
    ComponentSlot* slot = g_active_components[i];
    // The key's low byte does not reach the hook: 0x0105 arrives as 0x0101 when the type has rows
    // and as 0x0100 when it has none.
    if (slot->begin) slot->begin(slot, with_rows(key, *slot));
  }
}

bool adb_components_any_to_activate(uint32_t key) {
  for (uint32_t i = 0; i < g_active_component_count; ++i) {
    const ComponentSlot& slot = *g_active_components[i];
    if (activates(slot, key) && first_table(slot.type_id) >= 0) return true;
  }
  return false;
}

void adb_components_activate(uint32_t key) {
  // Returns before any hierarchy matrices are computed when no slot would use them.
  if (!adb_components_any_to_activate(key)) return;
  const AdbBlock& b = g_global_block;
  // Scratch memory taken below is given back at the end, so an activate hook must not keep
  // pointers to the context or its matrices. The components here take their objects from
  // arena_alloc instead.
  uint8_t* const mark = arena_scratch_mark();
  // The world matrices of every node hierarchy that a row names.
  const uint32_t names = b.name_count;
  auto** worlds = static_cast<Mat34**>(arena_scratch_alloc(sizeof(Mat34*) * (names + 1u), 8));
  // Null marks a hierarchy that is not computed, both for the walk below and for the hooks that
  // read the context.
  std::memset(worlds, 0, sizeof(Mat34*) * (names + 1u));
  for (uint32_t t = 0; t < b.table_count; ++t) {
    for (uint32_t r = 0; r < b.tables[t].row_count; ++r) {
      const uint32_t name = adb_table_name_index(b, t, r);
      // The first row that names a hierarchy computes it and later rows find it done. Rows without
      // a valid name index are passed over here too.
      if (name >= names || worlds[name]) continue;
      const uint16_t* parents;
      const Mat34* locals;
      uint32_t n;
      if (!adb_node_hierarchy(b, name, &parents, &locals, &n)) continue;
      worlds[name] = static_cast<Mat34*>(arena_scratch_alloc(sizeof(Mat34) * n, 16));
      mat34_chain_parents(locals, worlds[name], parents, static_cast<int>(n));
    }
  }
  const ComponentContext context{&b, worlds, names};
  for (uint32_t i = 0; i < g_active_component_count; ++i) {
    ComponentSlot* slot = g_active_components[i];
    if (!activates(*slot, key)) continue;
    const int32_t t = first_table(slot->type_id);
    if (t < 0) continue;
    const AdbTableRef table{&g_global_block, &g_global_block.tables[t], static_cast<uint32_t>(t)};
    // The result may be null; start and draw test for that.
    slot->object = slot->activate(slot, table, context);
  }
  arena_scratch_restore(mark);
}

void adb_components_call(uint32_t argument, uint32_t index) {
  for (uint32_t i = 0; i < g_active_component_count; ++i) {
    ComponentSlot* slot = g_active_components[i];
    // Any index other than 0 selects on_load_complete.
    auto hook = index == 0 ? slot->on_planned : slot->on_load_complete;
    if (hook) hook(slot, with_rows(argument, *slot));
  }
}

// With argument 0 the hooks receive just the has-rows flag, 1 or 0.
void adb_components_load_complete() { adb_components_call(0, 1); }

void adb_components_start() {
  // Activation comes first because start is called on the objects it makes. The walk below also
  // reaches objects activated earlier with another key.
  adb_components_activate(1);
  for (uint32_t i = 0; i < g_active_component_count; ++i) {
    ComponentObject* object = g_active_components[i]->object;
    if (object && object->start) object->start(object);
  }
}

void adb_components_update() {
  // The phase is the outer loop, so every component finishes phase 0 before any enters phase 1.
  for (uint32_t phase = 0; phase < 3; ++phase)
    for (uint32_t i = 0; i < g_active_component_count; ++i) {
      ComponentSlot* slot = g_active_components[i];
      if (slot->update) slot->update(slot, phase);
    }
}

void adb_components_draw() {
  for (uint32_t i = 0; i < g_active_component_count; ++i) {
    ComponentObject* object = g_active_components[i]->object;
    if (object && object->draw) object->draw(object);
  }
  const auto context = adb_draw_hooks().frame_draw_context;
  // Submission follows the objects' own draws and still happens without a context hook, then with
  // a null context.
  core_instances_submit(g_model_instance_pools, context ? context() : nullptr);
}

// The slots, their list and the object pointers are not cleared here; reset does that.
void adb_components_leave() {
  for (uint32_t i = 0; i < g_active_component_count; ++i) {
    ComponentSlot* slot = g_active_components[i];
    if (slot->leave) slot->leave(slot);
  }
}
