/*
 * Registers one draw class for the environments' procedural geometry, queues commands on it and
 * routes each of its slots to an installed geometry. A command is appended to a layer's list under
 * the class's index; at submit its data's sort bits go into the item's key, and the slot routines
 * hand their runs to env_draw_passes. Registration has to come before queueing, and a geometry has
 * to be installed before its slot draws. The building shader pack is separate: its blob must be
 * set before it is registered.
 */
#include "env/scene/draw.h"

#include "core/math/mat34.h"
#include "render/draw/records.h"
#include "render/shaders/families.h"
#include "render/device/vertex_format.h"

namespace {

// {name hash, position, bits} of the pack's five key fields.
const KeyField kBuildingKeyFields[kBuildingPackKeyFields] = {
    {0xF69704AAu, 0, 2, {0, 0}}, {0xE9E73A32u, 2, 4, {0, 0}}, {0x100E5907u, 6, 1, {0, 0}},
    {0x45674931u, 7, 2, {0, 0}}, {0x844574B7u, 9, 2, {0, 0}},
};
// Runs parallel to kBuildingPairFlags: entry i of both tables belongs to the same pair, so reorder
// them together.
const uint32_t kBuildingPairIds[kBuildingPackPairs] = {0xC82ABE4Au, 0xC82ADD0Bu, 0x0CF40BC8u, 0x0CF40BC9u};
const uint32_t kBuildingPairFlags[kBuildingPackPairs] = {0x100, 0x2C0, 0x240, 0x440};

// The pointer is kept as given and no copy is made here, so the blob must still be in memory when
// env_register_building_shaders passes it on.
const void* g_building_blob = nullptr;
size_t g_building_blob_size = 0;

}  // namespace

int env_building_pack_filter(uint8_t* ids, int count, const uint32_t* args) {
  return gfx_filter_ids_by_flags(ids, count, kBuildingPairFlags, kBuildingPackPairs, args);
}

ShaderPackDesc env_building_pack_desc(const void* blob, size_t blob_size) {
  ShaderPackDesc d{};
  d.filter = env_building_pack_filter;
  d.name_hash = kBuildingFamilyHash;
  d.blob = blob;
  d.blob_size = blob_size;
  d.tag = 0xFFFF;
  d.key_field_count = kBuildingPackKeyFields;
  d.request_count = kBuildingPackPairs;
  // The key fields lie end to end: widths 2, 4, 1, 2 and 2 start at 0, 2, 6, 7 and 9 and fill 11
  // bits.
  d.key_fields = kBuildingKeyFields;
  d.requested_ids = kBuildingPairIds;
  return d;
}

void env_set_building_pack_blob(const void* blob, size_t blob_size) {
  g_building_blob = blob;
  // A null blob forces the size to 0, so pointer and size cannot disagree.
  g_building_blob_size = blob ? blob_size : 0;
}

// The mask keeps the low byte, so a registration result of -1 would also read as 255, the value
// for a taken slot or no blob.
uint32_t env_register_building_shaders() {
  if (gfx_shader_pack(kBuildingPackSlot) || !g_building_blob) return 255;
  return uint32_t(gfx_register_shader_pack(kBuildingPackSlot,
                                           env_building_pack_desc(g_building_blob, g_building_blob_size))) &
         0xFF;
}

// Both new rows are computed from the old ones, which is why the result goes to a separate matrix.
// With r1.x = 3, r2.x = 4 and vec.x = 2, row 1 gets 3 x 2 - 4 = 2 and row 2 gets 3 + 4 x 2 = 11.
// The w lanes, the translation, turn along.
Mat34 mat34_rotate_rows_yz(const Mat34& matrix, const Vec4& vec) {
  const Vec4& r1 = matrix.r[1];
  const Vec4& r2 = matrix.r[2];
  Mat34 out;
  out.r[0] = matrix.r[0];
  out.r[1] = Vec4{r1.x * vec.x - r2.x, r1.y * vec.y - r2.y, r1.z * vec.z - r2.z, r1.w * vec.w - r2.w};
  out.r[2] = Vec4{r1.x + r2.x * vec.x, r1.y + r2.y * vec.y, r1.z + r2.z * vec.z, r1.w + r2.w * vec.w};
  return out;
}

// --- The draw class -------------------------------------------------------------

EnvDrawType g_env_draw_type = {{nullptr, 0xFF, 0, nullptr}, {}};

namespace {

// Set once the draw class is registered; shared by every kind's registrar.
bool g_env_draw_type_registered = false;

// Borrowed pointers: an installed geometry must outlive its use by the slot routines.
const EnvPassGeometry* g_env_slot_geometries[kEnvDrawSlots] = {};

}  // namespace

EnvMaterial env_default_material() {
  EnvMaterial m{};
  m.point_low = kEnvPointStateLow;
  m.point_high = kEnvPointStateHigh;
  m.glint_low = kEnvGlintStateLow;
  m.glint_high = kEnvGlintStateHigh;
  for (uint32_t p = 0; p < kEnvPointPasses; ++p) m.pass_textures[p] = kEnvPassTextures[p];
  return m;
}

// The slot table is filled before the class is registered, because the renderer is given a pointer
// to it. Preparing the declarations is optional: a missing pack or pair does not make the
// registration fail.
bool env_register_draw_type(EnvDrawType* type) {
  type->slots[kEnvSlotField] = env_draw_field_slot;
  type->slots[kEnvSlotCloudBands] = env_draw_point_clouds;
  type->slots[kEnvSlotEmitterBands] = env_draw_particles;
  if (!gfx_register_draw_class(&type->record, env_submit_draw_items, uint8_t(kEnvDrawSlots), type->slots)) {
    type->record.index = 0xFF;
    return false;
  }
  if (ShaderPackRecord* pack = gfx_shader_pack(kProShadePackSlot); pack && pack->pairs) {
    if (kEnvPointPair < pack->pair_count) gfx_decl_slot_for_pair(&pack->pairs[kEnvPointPair], kEnvPointFormat);
    if (kEnvGlintPair < pack->pair_count) gfx_decl_slot_for_pair(&pack->pairs[kEnvGlintPair], kEnvGlintFormat);
  }
  return true;
}

namespace {

// Registered, and still in the renderer's registry (the renderer empties it
// when it starts again).
bool env_draw_type_live() {
  // The flag alone is not enough, since the registry can be emptied without it changing. The range
  // check must stay ahead of the array read because the index may be 0xFF.
  const uint8_t index = g_env_draw_type.record.index;
  return g_env_draw_type_registered && index < kDrawClassCapacity &&
         g_gfx_draw_classes[index] == &g_env_draw_type.record;
}

}  // namespace

bool env_register_draw_type_once() {
  // A failed attempt leaves the flag false, so the next call tries again.
  if (!env_draw_type_live()) g_env_draw_type_registered = env_register_draw_type(&g_env_draw_type);
  return g_env_draw_type_registered;
}

bool env_prepare_proshade_decl(uint32_t pair, int format) {
  ShaderPackRecord* pack = gfx_shader_pack(kProShadePackSlot);
  if (!pack || !pack->pairs || pair >= pack->pair_count) return false;
  GpuVertexDecl* decl = gfx_decl_slot_for_pair(&pack->pairs[pair], format);
  // Both the slot and the declaration held in it must exist.
  return decl && *decl;
}

void env_forget_draw_type() {
  g_env_draw_type_registered = false;
  g_env_draw_type.record.index = 0xFF;
}

namespace {

const EnvDrawCommand* env_command_of(const DrawItem& item) {
  return reinterpret_cast<const EnvDrawCommand*>(item.record());
}

}  // namespace

uint32_t env_submit_draw_items(DrawClassRecord*, DrawItem* items, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    DrawItem& item = items[i];
    const EnvDrawCommand* command = env_command_of(item);
    // The bits are ORed in, so the key's low byte must arrive with no other slot's bits set: a 1
    // already there combined with slot 2 would give 3.
    if (command && command->data) item.key.bits |= command->data->sort_bits & 0xFF;
    item.secondary = i;
    item.class_words[0] = 0;
    item.class_words[1] = 0;
  }
  return count;
}

// The command keeps the data pointer, so the geometry's data must live until the command is drawn.
// It is already linked into the list on return, and the caller must fill the remaining fields
// before that list is drawn.
EnvDrawCommand* env_queue_draw_command(DrawLayer* layer, uint8_t order, const Vec4& sphere,
                                       const EnvGeometryHeader* data) {
  if (!layer || !env_draw_type_live()) return nullptr;
  const uint8_t index = g_env_draw_type.record.index;
  auto* command = static_cast<EnvDrawCommand*>(gfx_alloc_draw_record(sizeof(EnvDrawCommand), 16));
  if (!command) return nullptr;
  *command = EnvDrawCommand{};
  command->record.header.flags = GFX_RECORD_MESH_COMMAND;
  command->record.header.order = order;
  command->record.header.depth = 16;
  command->record.sphere = sphere;
  // A box no cull rejects.
  command->record.box.r[0] = Vec4{1e30f, 0, 0, 0};
  command->record.box.r[1] = Vec4{0, 1e30f, 0, 0};
  command->record.box.r[2] = Vec4{0, 0, 1e30f, 0};
  command->data = data;
  mat34_identity(&command->band);
  core_slist_append(layer->lists, index, &command->record.header);
  return command;
}

// A slot number of 3 or more is ignored.
void env_set_slot_geometry(uint32_t slot, const EnvPassGeometry* geometry) {
  if (slot < kEnvDrawSlots) g_env_slot_geometries[slot] = geometry;
}

const EnvPassGeometry* env_slot_geometry(uint32_t slot) {
  return slot < kEnvDrawSlots ? g_env_slot_geometries[slot] : nullptr;
}

// The slot is fixed by the routine and the slot argument goes unused, so the order in
// env_register_draw_type decides which geometry a permutation gets.
int env_draw_field_slot(DrawClassRecord*, uint32_t, DrawItem* items, uint32_t count) {
  return env_draw_passes(g_env_slot_geometries[kEnvSlotField], items, count);
}

int env_draw_point_clouds(DrawClassRecord*, uint32_t, DrawItem* items, uint32_t count) {
  return env_draw_passes(g_env_slot_geometries[kEnvSlotCloudBands], items, count);
}

int env_draw_particles(DrawClassRecord*, uint32_t, DrawItem* items, uint32_t count) {
  return env_draw_passes(g_env_slot_geometries[kEnvSlotEmitterBands], items, count);
}
