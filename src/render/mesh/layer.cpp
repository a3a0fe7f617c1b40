/*
 * Registers the mesh layer's shader pack and draw class, builds draw records for posed parts, and
 * gives items the slot that picks their shader pair. Registration comes first: the pack source
 * must be set before it, and queuing needs the class index it leaves in g_mesh_layer_class. Queued
 * records are linked to the layer under that class, whose submit later chooses slots by render
 * mode. Material classes reach the same slots through the re-key functions, and both ways share
 * ml_rekey, which filters the item array in place.
 */
#include "render/mesh/layer.h"

#include <cmath>
#include <cstring>

#include "render/draw/layer_passes.h"
#include "render/draw/model_submit.h"
#include "render/mesh/material_emit.h"
#include "render/device/state_shadow.h"
#include "render/device/vertex_format.h"

// Indexed by slot, so the order must match the base plus vertex kind sums made by the submit and
// re-key functions.
const MeshLayerSlot kMeshLayerSlotTable[kMeshLayerSlots] = {
    {0, 0x4}, {1, 0x5}, {2, 0x6}, {3, 0x7}, {4, 0x8}, {5, 0x9}, {6, 0xa}, {7, 0xb}, {226, 0x14},
};

// The second and third numbers run end to end, each pair adding up to the next entry's second
// number (2 + 4 = 6). The last reaches 30 + 3 = 33, past one 32-bit word.
const KeyField kMeshPackKeyFieldTable[kMeshPackKeyFields] = {
    {0xf69704aau, 0, 2, {}},  {0xe9e73a32u, 2, 4, {}},  {0x4bc987bbu, 6, 1, {}},  {0xc9fcbe47u, 7, 1, {}},
    {0x4493415du, 8, 3, {}},  {0xfbc9777fu, 11, 1, {}}, {0xb63165bbu, 12, 2, {}}, {0x7c58d3e6u, 14, 1, {}},
    {0xb6314ceeu, 15, 1, {}}, {0x2125adf2u, 16, 2, {}}, {0x8dde3c21u, 18, 3, {}}, {0x511d6872u, 21, 1, {}},
    {0xfef5c731u, 22, 2, {}}, {0x4b0cd419u, 24, 1, {}}, {0x1a563e43u, 25, 1, {}}, {0x7c5b6bcbu, 26, 1, {}},
    {0x92910c07u, 27, 1, {}}, {0xc6492e59u, 28, 2, {}}, {0xd1a1b327u, 30, 3, {}},
};

int gfx_mesh_layer_draw_routine(DrawClassRecord* cls, uint32_t slot, DrawItem* items, uint32_t count);

namespace {

// One routine serves all the slots and tells them apart by its slot argument.
const DrawRoutineFn kMeshLayerRoutines[kMeshLayerSlots] = {
    gfx_mesh_layer_draw_routine, gfx_mesh_layer_draw_routine, gfx_mesh_layer_draw_routine,
    gfx_mesh_layer_draw_routine, gfx_mesh_layer_draw_routine, gfx_mesh_layer_draw_routine,
    gfx_mesh_layer_draw_routine, gfx_mesh_layer_draw_routine, gfx_mesh_layer_draw_routine,
};

DrawClassRecord g_mesh_layer_class = {gfx_mesh_layer_submit, 255, kMeshLayerSlots, kMeshLayerRoutines};
bool g_mesh_layer_registered = false;
const MeshPackSource* g_mesh_pack_source = nullptr;

const MeshLayerRecord* ml_record(const DrawItem& item) {
  return reinterpret_cast<const MeshLayerRecord*>(item.record());
}

// Secondary key (format, mesh, state bits 15-20) and cleared class words.
void ml_fill_secondary(DrawItem* item, const MeshLayerRecord* record) {
  const uint32_t format = record->mesh ? record->mesh->vertex_format : 0;
  const uint32_t mesh_id = record->mesh ? record->mesh->mesh_id : 0;
  // Format 4, mesh 5 and state word 0x130010 give 0x4005 << 6 | 0x26 = 0x100166. Equal formats,
  // then equal meshes, thus sort side by side for mesh ids below 4096.
  item->secondary = ((format << 12 | mesh_id) << 6) | (record->words.lo >> 15 & 0x3f);
  item->class_words[0] = item->class_words[1] = 0;
}

// Keeps the items whose slot (from slot_of) names one of the nine slots,
// with the key rewritten by set_key; returns the end of the kept items.
template <typename SlotOf, typename SetKey>
DrawItem* ml_rekey(DrawItem* items, uint32_t count, SlotOf slot_of, SetKey set_key) {
  // The write position never passes the read position, so the array can be compacted in place and
  // kept items stay in order. Dropped items are overwritten or left behind the returned end.
  DrawItem* out = items;
  for (uint32_t i = 0; i < count; i++) {
    DrawItem item = items[i];
    const MeshLayerRecord* r = ml_record(item);
    if (!r) continue;
    const uint32_t slot = slot_of(r);
    if (slot >= kMeshLayerSlots) continue;
    set_key(&item, slot);
    ml_fill_secondary(&item, r);
    *out++ = item;
  }
  return out;
}

// Keeps key bits 15-30 and replaces the class and slot below them: 0x12348000 with class index 5
// and slot 8 becomes 0x12348508.
void ml_other_class_key(DrawItem* item, uint32_t slot) {
  item->key.bits = (item->key.bits & 0x7fff8000u) | uint32_t(g_mesh_layer_class.index & 0x7f) << 8 | slot;
}

}  // namespace

// Keeps the pointer, not a copy, so the source must still be alive when the pack is registered.
void gfx_set_mesh_pack_source(const MeshPackSource* source) { g_mesh_pack_source = source; }

uint32_t gfx_register_mesh_shader_pack() {
  if (gfx_shader_pack(kMeshPackSlot)) return 255;
  const MeshPackSource* s = g_mesh_pack_source;
  if (!s || !s->blob || !s->ids) return 255;
  ShaderPackDesc desc = {};
  desc.filter = s->filter;
  desc.name_hash = kMeshFamilyHash;
  desc.blob = s->blob;
  desc.blob_size = s->blob_size;
  desc.tag = 0xffff;
  desc.key_field_count = kMeshPackKeyFields;
  desc.request_count = kMeshPackIds;
  desc.key_fields = kMeshPackKeyFieldTable;
  desc.requested_ids = s->ids;
  return uint32_t(gfx_register_shader_pack(kMeshPackSlot, desc)) & 0xff;
}

DrawClassRecord* gfx_init_mesh_layer_class(DrawClassRecord* cls) {
  return gfx_fill_draw_class(cls, gfx_mesh_layer_submit, kMeshLayerSlots, kMeshLayerRoutines);
}

// The flag goes up whether or not a pack was registered, so a later call does not try the pack
// again.
void gfx_register_mesh_layer() {
  if (g_mesh_layer_registered) return;
  gfx_register_mesh_shader_pack();
  gfx_init_mesh_layer_class(&g_mesh_layer_class);
  gfx_register_draw_class(&g_mesh_layer_class);
  g_mesh_layer_registered = true;
}

void gfx_setup_mesh_layer() {
  gfx_register_mesh_layer();
  const ShaderPackRecord* pack = gfx_shader_pack(1);
  if (!pack) return;
  static const struct {
    uint8_t pair, format;
  } kDecls[] = {{30, 15}, {33, 15}, {46, 14}, {47, 14}, {43, 4}, {44, 4}, {45, 4},
                {46, 4},  {47, 4},  {41, 1},  {42, 1},  {48, 1}, {49, 1}};
  // Asks for the declaration slots ahead of drawing and ignores the results. Pairs 46 and 47 are
  // listed with two formats each; pairs beyond the pack's count are passed over.
  for (const auto& d : kDecls)
    if (d.pair < pack->pair_count) gfx_decl_slot_for_pair(&pack->pairs[d.pair], d.format);
}

DrawClassRecord* gfx_mesh_layer_class() { return &g_mesh_layer_class; }
bool gfx_mesh_layer_registered() { return g_mesh_layer_registered; }

// Leaves the shader pack alone; only the flag and class index go back to their starting values.
void gfx_reset_mesh_layer() {
  g_mesh_layer_registered = false;
  g_mesh_layer_class.index = 255;
}

uint32_t gfx_queue_mesh_layer_records(uint32_t count, const MeshPart* parts, const MeshDrawData* const* meshes,
                                      DrawLayer* layer, uint8_t order) {
  if (!count || !parts || !meshes || !layer || g_mesh_layer_class.index >= kDrawClassCapacity) return 0;
  // Sized for every part having a mesh. Parts without one are skipped and the records stay packed,
  // leaving the spare room at the end.
  auto* records = static_cast<MeshLayerRecord*>(gfx_alloc_draw_record(sizeof(MeshLayerRecord) * count, 16));
  if (!records) return 0;
  uint32_t n = 0;
  for (uint32_t i = 0; i < count; i++) {
    const MeshPart& p = parts[i];
    const MeshDrawData* mesh = meshes[i];
    if (!mesh) continue;
    MeshLayerRecord* r = &records[n];
    // Also sets what is not filled in below: a null palette and vertex kind 0, so these records
    // draw as rigid.
    std::memset(static_cast<void*>(r), 0, sizeof *r);
    r->header.flags = GFX_RECORD_SIZE_TEST;
    r->header.order = order;
    r->header.depth = 16;
    // Only the low four material bits survive: 0xabcd becomes 0x13001d. The high word keeps bits
    // 11-25 and carries the pack slot from bit 26 up.
    r->words.lo = (p.material_word0 & 0xf) | 0x130010u;
    r->words.hi = (p.material_word1 & 0x03fff800u) | kMeshPackSlot << 26;
    r->world = p.world;
    r->previous_world = p.previous_world;
    gfx_fill_record_volume(r, *mesh);
    r->mesh = mesh;
    if (n) records[n - 1].header.next = &r->header;
    n++;
  }
  // Must come before the indexing below, where n - 1 would wrap around.
  if (!n) return 0;
  records[n - 1].header.next = nullptr;
  gfx_link_record_batch(layer, &g_mesh_layer_class, &records[0].header, &records[n - 1].header, n);
  return n;
}

uint32_t gfx_mesh_layer_submit(DrawClassRecord*, DrawItem* items, uint32_t count) {
  // In mode 1 kind 2 takes slot 2; elsewhere it would be slot 10 and is dropped. Kinds above 3 are
  // refused outright, since with base 0 kind 4 would land on a shadow-parameter slot. The slot is
  // or-ed in, so the key's slot bits must still be clear.
  const uint32_t base = g_gfx_pass_state.render_mode == 1 ? 0 : 8;
  DrawItem* end = ml_rekey(
      items, count, [base](const MeshLayerRecord* record) { return record->vertex_kind > 3 ? kMeshLayerSlots : base + record->vertex_kind; },
      [](DrawItem* item, uint32_t slot) { item->key.bits |= slot; });
  return uint32_t(end - items);
}

DrawItem* gfx_fill_mesh_layer_keys(DrawItem* items, uint32_t count, uint32_t pass_base) {
  return ml_rekey(
      items, count,
      [pass_base](const MeshLayerRecord* record) {
        // Bounding pass_base keeps the unsigned sum from wrapping back to a valid slot.
        return record->vertex_kind > 3 || pass_base > 8 ? kMeshLayerSlots : pass_base + record->vertex_kind;
      },
      ml_other_class_key);
}

DrawItem* gfx_set_mesh_layer_slot(DrawItem* items, uint32_t count, uint32_t slot) {
  return ml_rekey(items, count, [slot](const MeshLayerRecord*) { return slot; }, ml_other_class_key);
}

// Gives every kept item the same slot; adding the vertex kind is left to gfx_fill_mesh_layer_keys.
uint32_t gfx_submit_to_mesh_layer(DrawItem* items, uint32_t count, uint8_t mode) {
  const uint32_t slot = mode == 1 ? 0 : mode == 2 ? 4 : 8;
  return uint32_t(gfx_set_mesh_layer_slot(items, count, slot) - items);
}

bool gfx_pass_for_material(uint32_t word0, uint32_t word1, uint32_t kind, uint32_t* layer, uint32_t* high) {
  static const uint8_t kLayers[5][3] = {{4, 4, 4}, {24, 7, 7}, {25, 25, 25}, {24, 9, 8}, {1, 20, 20}};
  if (kind > 4) return false;
  // Bits 4-13 pick the column: 0x180 gives 24, so column 1, and kind 3 then takes layer 9. For
  // kinds above 4 both outputs stay unwritten, so callers must test the result first.
  const uint32_t b = word0 >> 4 & 0x3ff;
  const int column = b == 1 ? 0 : (b == 17 || b == 24) ? 1 : 2;
  *layer = kLayers[kind][column];
  *high = word1 >> 4;
  return true;
}
