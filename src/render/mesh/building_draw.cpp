// The building material's draw class: registration, instances, emitters,
// the ladder submit and the four routines.
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "core/memory/arena.h"
#include "core/math/mat44.h"
#include "data_tables/render/mesh_rows.h"
#include "data_tables/render/model_row.h"
#include "render/mesh/building.h"
#include "render/mesh/draw_loop.h"
#include "render/draw/builtin_classes.h"
#include "render/textures/builtin.h"
#include "render/device/lifecycle.h"
#include "render/draw/layer_passes.h"
#include "render/lighting/light_sets.h"
#include "render/draw/model_submit.h"
#include "render/device/state_shadow.h"
#include "render/textures/ref.h"
#include "render/textures/table.h"
#include "render/device/vertex_format.h"

namespace {

// All four slots share one routine, which tells them apart by its slot argument.
const DrawRoutineFn kBuildingRoutines[kBuildingSlots] = {gfx_building_draw_routine, gfx_building_draw_routine,
                                                         gfx_building_draw_routine, gfx_building_draw_routine};
DrawClassRecord g_building_class = {gfx_building_submit, 255, kBuildingSlots, kBuildingRoutines};
bool g_building_registered = false;
MaterialTypeRecord g_building_type = {};
BuildingPackFn g_building_pack = nullptr;
const BuildingInstanceData* g_building_instances[kBuildingInstanceCapacity] = {};
// Numbers start at 1 because 0 is the failure result of gfx_building_create_instance. Entry 0 of
// the table stays null, so a record with word 0 has no instance data and draws white with the
// default texture.
uint16_t g_building_next_instance = 1;

// The type's operations in the material loader's argument forms.
int bd_key(const MaterialTypeRecord*, void*, void* arguments) {
  const auto* a = static_cast<const MaterialKeyArguments*>(arguments);
  return int(gfx_building_key(a ? a->material_word0 : nullptr));
}
int bd_warm_up(const MaterialTypeRecord*, void*, void* arguments) {
  if (const auto* a = static_cast<const MaterialWarmUpArguments*>(arguments))
    gfx_building_warm_up(a->format, a->depth_format);
  return 0;
}
int bd_create_instance(const MaterialTypeRecord*, void*, void* arguments) {
  const auto* a = static_cast<const MaterialInstanceArguments*>(arguments);
  if (!a) return 0;
  const MaterialAssetFields f = material_asset_fields(a->asset_data, a->asset_size);
  return int(gfx_building_create_instance(a->instance, f.word, tex_key64(AssetKey{f.texture.ns, f.texture.name}), a->db));
}

const BuildingRecord* bd_record(const DrawItem& item) {
  return reinterpret_cast<const BuildingRecord*>(item.record());
}

// The set index is signed, and a negative or too large one means no lighting. Callers must handle
// null: the fog range, fog colour and fog terms then become 0.
const ViewLighting* bd_lighting() {
  const int8_t set = g_gfx_scene.lighting_set;
  return set >= 0 && uint32_t(set) < kLightingSets ? &g_gfx_scene.sets[set] : nullptr;
}

// The position is the translation column of the view's camera matrix, held in the w lanes of its
// rows.
Vec4 bd_camera(const ViewRecord& view) { return Vec4{view.camera.r[0].w, view.camera.r[1].w, view.camera.r[2].w, 0}; }

// Fog start and end of the current lighting set (0, 0 without one).
void bd_fog_range(float* start, float* end) {
  const ViewLighting* l = bd_lighting();
  *start = l ? l->fog.znear : 0.0f;
  *end = l ? l->fog.zfar : 0.0f;
}

Vec4 bd_mul(const Vec4& first, const Vec4& second) { return Vec4{first.x * second.x, first.y * second.y, first.z * second.z, first.w * second.w}; }
Vec4 bd_scale(const Vec4& vec, float scale) { return Vec4{vec.x * scale, vec.y * scale, vec.z * scale, vec.w * scale}; }
// Reads four floats in a row, so that a run may start inside a longer array: &ab[1] gives B, which
// shares three floats with A.
Vec4 bd_run(const float* floats) { return Vec4{floats[0], floats[1], floats[2], floats[3]}; }

// One record of a part for an instance.
BuildingRecord* bd_fill(BuildingRecord* record, const MeshDrawData* mesh, const Mat34& inst, const Mat34& inst_prev,
                        const Mat34& world, const Mat34& previous, DrawStateWords words, uint8_t order,
                        uint16_t flag_mask, uint8_t vis_mode, uint8_t visible, uint32_t word) {
  // Clears the link to the next record and the glow as well, so a caller that wants either must
  // set it after this call.
  std::memset(static_cast<void*>(record), 0, sizeof *record);
  MeshLayerRecord& b = record->base;
  // Bit 16 of the low state word adds flag 2 to the base flag 4; `flag_mask` can then take flags
  // away.
  b.header.flags = uint16_t(((words.lo >> 16 & 1) ? 6 : 4) & flag_mask);
  b.header.order = order;
  b.header.depth = 16;
  b.header.vis_mode = vis_mode;
  b.header.visible = visible;
  gfx_fill_record_bounds(&b, inst, inst_prev, world, previous, *mesh);
  b.words = words;
  b.mesh = mesh;
  record->word = word;
  // The number is resolved once here, and the submit and draw steps then compare and read the
  // pointer. It is null for a number without an instance.
  record->data = gfx_building_instance(word);
  return record;
}


// One run of a building routine: what its constants are made of, and the
// instance and fade last uploaded.
struct BuildingRun {
  // Lives on the stack of gfx_building_draw_routine for one call and reaches the callbacks as
  // their context. The last_ fields mirror what the device holds from this run, so a change that
  // uploads the same registers elsewhere must also update them.
  GpuDevice* dev;
  const ViewRecord* view;
  const ViewLighting* lighting;
  uint32_t slot;
  bool near;
  Vec4 camera;
  float edge, width;  // the near fade's band
  const BuildingInstanceData* last_data = nullptr;
  // data_known is needed beside last_data because null is a valid data pointer: without it, a
  // first record with no instance data would match the initial null and draw with the constants of
  // whatever ran before.
  bool data_known = false, last_faded = false, fade_known = false;
};

const MeshLayerRecord* bd_accept(void*, const DrawItem& item) {
  const BuildingRecord* r = bd_record(item);
  return r ? &r->base : nullptr;
}

// Uploads what is the same for every record of the run. Each call sends four floats per register,
// so ab, &fg[1] and fg give the overlapping runs A, G and F. The fog floats in fg must already be
// current, which is why the draw routine writes them before it starts the loop.
void bd_bind_run(void* context) {
  const auto& run = *static_cast<const BuildingRun*>(context);
  const BuildingParams& p = g_gfx_building_params;
  GpuDevice* dev = run.dev;
  // The w lane repeats the camera's height, y.
  const Vec4 eye{run.camera.x, run.camera.y, run.camera.z, run.camera.y};
  gpu_set_vs_constants(dev, 23, &eye.x, 1);
  gpu_set_ps_constants(dev, 10, p.ab, 1);
  gpu_set_ps_constants(dev, 11, &p.d.x, 1);
  gpu_set_ps_constants(dev, 14, &p.h.x, 1);
  gpu_set_vs_constants(dev, 25, &p.fg[1], 1);
  gpu_set_vs_constants(dev, 26, &p.i.x, 1);
  gpu_set_vs_constants(dev, 29, &p.sun_direction.x, 1);
  gpu_set_vs_constants(dev, 30, &p.e.x, 1);
  gpu_set_vs_constants(dev, 31, p.fg, 1);
  const ViewLighting* lighting = run.lighting;
  const Vec4 fog = lighting ? Vec4{lighting->fog.colour.x, lighting->fog.colour.y, lighting->fog.colour.z,
                                   lighting->fog.colour.w}
                            : Vec4{};
  gpu_set_ps_constants(dev, 12, &fog.x, 1);
  // Only the near slots use the first backdrop layer and only slot 3 the second; the far slots
  // leave both texture units alone.
  if (run.near) gfx_bind_texture_or_default(p.backdrop_a, 2);
  if (run.slot == 3) gfx_bind_texture_or_default(p.backdrop_b, 3);
}

// Uploads a record's constants in two parts: instance colours and texture only when the data
// pointer changes, transforms and glow for each record. Near slots add the fade, which depends on
// the record's own distance.
void bd_bind_record(void* context, const DrawItem& item, const MeshLayerRecord&, const MeshDrawData& mesh) {
  auto& run = *static_cast<BuildingRun*>(context);
  const BuildingParams& p = g_gfx_building_params;
  GpuDevice* dev = run.dev;
  const BuildingRecord* r = bd_record(item);
  // The submit puts the data pointer in the sort words, so records of one instance tend to follow
  // each other and this block is skipped for them.
  if (!run.data_known || r->data != run.last_data) {
    const Vec4 colour = r->data ? r->data->colour : Vec4{1, 1, 1, 1};
    const Vec4 ambient = bd_mul(p.m, colour), diffuse = bd_mul(bd_run(&p.ab[1]), colour);
    gpu_set_vs_constants(dev, 27, &ambient.x, 1);
    gpu_set_vs_constants(dev, 28, &diffuse.x, 1);
    // Slot 0 takes only the instance's colour; its texture is bound from slot 1 up.
    if (run.slot >= 1) gfx_bind_texture_or_default(r->data ? r->data->texture : nullptr, 0);
    run.last_data = r->data;
    run.data_known = true;
  }
  // Used for every transform below, while the distance further down uses the bounds stored in the
  // record.
  const Mat34 world = gfx_fold_mesh_decode(r->base.world, mesh);
  Mat44 wvp;
  mat44_mul_mat34(run.view->view_projection, world, &wvp);
  gpu_set_vs_constants(dev, 0, &wvp.r[0].x, 4);
  Mat34 inverse;
  mat34_inverse_linear(&inverse, world);
  // The columns of the inverse become rows, which gives the inverse transpose: normals stay
  // perpendicular to their surface under uneven scale. The zero w lanes keep translation out.
  const Vec4 normal[3] = {Vec4{inverse.r[0].x, inverse.r[1].x, inverse.r[2].x, 0},
                          Vec4{inverse.r[0].y, inverse.r[1].y, inverse.r[2].y, 0},
                          Vec4{inverse.r[0].z, inverse.r[1].z, inverse.r[2].z, 0}};
  gpu_set_vs_constants(dev, 4, &normal[0].x, 3);
  // Fills registers 20 to 22 and must not grow: 23 holds the eye set once per run, and 24 the
  // glow.
  gpu_set_vs_constants(dev, 20, &world.r[0].x, 3);
  gpu_set_vs_constants(dev, 24, &r->glow.x, 1);
  // Slot 1 lies wholly beyond the near band, so it takes the combined colour at full weight. The
  // near slots send the same register scaled by Z below.
  if (run.slot == 1) gpu_set_ps_constants(dev, 19, &p.combined.x, 1);
  if (!run.near) return;
  const float distance = gfx_building_distance(run.camera, r->base.sphere, r->base.box);
  float k = 0, c0 = 1;
  // The same formula as gfx_building_near_fade, from the edge and width worked out once per run. A
  // band narrower than 2^-10 would make the division blow up, so V stays 1 there.
  if (std::fabs(run.width) >= 1.0f / 1024.0f) {
    k = -1.0f / run.width;
    c0 = run.edge / run.width;
  }
  // V weights the backdrop layers and Z the combined colour. With edge 160 and width 10, a record
  // at 155 gets 16 - 15.5 = 0.5 for both; one at 140 is clamped to V = 1, Z = 0.
  const float V = std::fmin(1.0f, std::fmax(0.0f, distance * k + c0)), Z = 1.0f - V;
  const bool faded = Z > 1.0f / 1024.0f;
  // Unfaded records all have V within 1/1024 of 1, so one upload serves a row of them. Faded ones
  // differ by distance and upload each time. The first record uploads in any case, as does the
  // first unfaded one after a faded one.
  if (faded || !run.fade_known || faded != run.last_faded) {
    const Vec4& f = p.backdrop_floats;
    // As V + Z = 1, the logarithm's argument runs from 1 at V = 1 to band[2] at V = 0. With the
    // default 10 the added term goes from 0 to about 3.32. band[2] must be positive, or the
    // logarithm has no finite value at V = 0.
    const Vec4 c16{f.x, f.y * V, f.z + std::log2(p.band[2] * Z + V), f.w};
    const Vec4 c17 = bd_scale(p.colour1, V);
    // At V = 0 this is the whole combined colour, the value slot 1 uploads, so this constant does
    // not jump where the ladder changes slot at the band edge.
    const Vec4 c19 = bd_scale(p.combined, Z);
    gpu_set_ps_constants(dev, 16, &c16.x, 1);
    gpu_set_ps_constants(dev, 17, &c17.x, 1);
    gpu_set_ps_constants(dev, 19, &c19.x, 1);
    if (run.slot == 3) {
      const Vec4 c18 = bd_scale(p.colour2, V);
      gpu_set_ps_constants(dev, 18, &c18.x, 1);
    }
  }
  run.last_faded = faded;
  run.fade_known = true;
}

}  // namespace

void gfx_set_building_pack_registration(BuildingPackFn fn) { g_building_pack = fn; }

// The type record is rebuilt on each call, but the class is registered only once. A failed
// registration leaves the flag false, so the next call tries again.
void gfx_building_register() {
  std::memset(&g_building_type, 0, sizeof g_building_type);
  g_building_type.key_builder = bd_key;
  g_building_type.warm_up = bd_warm_up;
  g_building_type.create_instance = bd_create_instance;
  g_building_type.emit_rigid_part = gfx_building_emit_parts;
  g_building_type.submit_part_run = gfx_building_submit_run;
  g_building_type.asset_type = 158;
  g_building_type.flags = 1;
  if (g_building_registered) return;
  if (gfx_register_draw_class(&g_building_class, gfx_building_submit, kBuildingSlots, kBuildingRoutines))
    g_building_registered = true;
}

void gfx_building_begin(ComponentSlot*, uint32_t argument) {
  // Only the low byte counts: an argument of 0x100 does nothing.
  if (!(argument & 0xff)) return;
  if (g_building_pack) g_building_pack();
  gfx_register_mesh_layer();
  // Overwrites the whole parameter block, so a fade set before this call is lost. A backdrop blend
  // function must be installed earlier to take part in these defaults.
  gfx_building_defaults();
  gfx_building_register();
  gfx_register_material_type(&g_building_type);
}

DrawClassRecord* gfx_building_class() { return &g_building_class; }
const MaterialTypeRecord* gfx_building_type() { return &g_building_type; }

// Numbering starts over, so a word kept from before the reset may name a different instance
// afterwards. The installed pack function stays.
void gfx_reset_building_module() {
  g_building_registered = false;
  g_building_class.index = 255;
  std::memset(g_building_instances, 0, sizeof g_building_instances);
  g_building_next_instance = 1;
}

uint32_t gfx_building_key(uint32_t* material_word0) {
  if (material_word0) *material_word0 &= ~(1u << 18);
  return 64;
}

void gfx_building_warm_up(uint8_t f0, uint8_t f1) {
  // The two packs are handled apart: without the mesh pack the building pairs are still prepared.
  // The count test skips pair 226 in a shorter pack.
  if (const ShaderPackRecord* mesh = gfx_shader_pack(kMeshPackSlot)) {
    for (uint32_t p : {0u, 226u})
      if (p < mesh->pair_count) gfx_decl_slot_for_pair(&mesh->pairs[p], f1);
  }
  const ShaderPackRecord* pack = gfx_shader_pack(kBuildingShadePackSlot);
  if (!pack) return;
  // The far and textured pairs (no near bit), then the two near pairs.
  const uint32_t far_pairs[8] = {60, 0, 0, 0, 384, 0, 256, 0};
  const uint32_t near_pairs[8] = {444, 0, 256, 0, 0, 0, 1, 0};  // the exclusion never matches
  gfx_precreate_decls(pack, f0, far_pairs);
  gfx_precreate_decls(pack, f0, near_pairs);
}

// The table is checked before the arena, so a full table costs no memory, and the number advances
// only after the allocation, so a failure leaves no gap. Numbers run from 1 to 1023.
uint32_t gfx_building_create_instance(MaterialInstance* instance, uint32_t colour_word, uint64_t texture_key,
                                      const AssetDatabase* db) {
  if (!instance || g_building_next_instance >= kBuildingInstanceCapacity) return 0;
  auto* data = static_cast<BuildingInstanceData*>(arena_alloc(sizeof(BuildingInstanceData), 16));
  if (!data) return 0;
  data->texture = db ? tex_row_texture(db, tex_find_by_key(db, texture_key)) : nullptr;
  const float k = 1.0f / 255.0f;
  // The lowest byte is x: 0xFF8000FF gives (1, 0, 128/255, 1), with 128/255 about 0.502.
  data->colour = Vec4{float(colour_word & 0xff) * k, float(colour_word >> 8 & 0xff) * k,
                      float(colour_word >> 16 & 0xff) * k, float(colour_word >> 24) * k};
  const uint16_t number = g_building_next_instance++;
  g_building_instances[number] = data;
  instance->layer = 3;
  instance->value = 127;
  instance->number = number;
  instance->word = number;
  return number;
}

const BuildingInstanceData* gfx_building_instance(uint32_t number) {
  return number < kBuildingInstanceCapacity ? g_building_instances[number] : nullptr;
}

// Reserves room for every instance, then packs the ones that pass the mask at the front. `n`
// counts those, so the links join neighbours in `records` even when instances between them were
// skipped. The whole chain enters the layer as one batch.
int gfx_building_emit_parts(const MaterialTypeRecord*, void*, void* arguments) {
  const auto* a = static_cast<const InstancePartArguments*>(arguments);
  ModelMaterial m;
  const MeshDrawData* mesh = nullptr;
  uint32_t layer = 0;
  if (!a || !a->instances || !g_gfx_layers || !gfx_resolve_emitted_part(*a, &m, &mesh, &layer) || !a->count) return 0;
  auto* records = static_cast<BuildingRecord*>(gfx_alloc_draw_record(sizeof(BuildingRecord) * a->count, 16));
  if (!records) return 0;
  Mat34 identity;
  mat34_identity(&identity);
  uint32_t n = 0;
  for (uint32_t i = 0; i < a->count; i++) {
    if (a->instances[i].word & a->flags) continue;
    const Mat34& world = a->current[i * a->matrix_stride];
    const Mat34& previous = a->previous[i * a->matrix_stride];
    BuildingRecord* r = bd_fill(&records[n], mesh, identity, identity, world, previous, {m.word0, m.word1},
                                m.value_a, 0xffff, 0, 0, m.word);
    if (n) records[n - 1].base.header.next = &r->base.header;
    n++;
  }
  if (!n) return 0;
  records[n - 1].base.header.next = nullptr;
  gfx_link_record_batch(&g_gfx_layers[layer], &g_building_class, &records[0].base.header,
                        &records[n - 1].base.header, n);
  return int(n);
}

// Parts of a run may lie in different layers, so each stretch of equal layers becomes its own
// batch: layers 3, 3, 4, 3 give batches of 2, 1 and 1. A part that is not drawn takes no record
// and does not end a batch.
int gfx_building_submit_run(const MaterialTypeRecord*, void*, void* arguments) {
  const auto* a = static_cast<const PartRunArguments*>(arguments);
  if (!a || !a->first || !a->count || !g_gfx_layers) return 0;
  auto* records = static_cast<BuildingRecord*>(gfx_alloc_draw_record(sizeof(BuildingRecord) * a->count, 16));
  if (!records) return 0;
  Mat34 identity;
  mat34_identity(&identity);
  int total = 0;
  uint32_t n = 0, batch_start = 0, batch_layer = 0;
  auto close_batch = [&]() {
    // Makes closing an empty batch harmless, as happens when the first part's layer differs from
    // the initial 0 or when no part was drawn.
    if (n == batch_start) return;
    records[n - 1].base.header.next = nullptr;
    gfx_link_record_batch(&g_gfx_layers[batch_layer], &g_building_class, &records[batch_start].base.header,
                          &records[n - 1].base.header, n - batch_start);
    total += int(n - batch_start);
    batch_start = n;
  };
  for (uint32_t i = 0; i < a->count; i++) {
    const MeshPart& p = a->first[i];
    const MeshDrawData* mesh = gfx_mesh_for_geometry(p.geometry);
    uint32_t layer = 0;
    if (!mesh || !gfx_material_layer_index(p.render_layer, &layer)) continue;
    // The batch must be closed before batch_layer changes, since close_batch links into the layer
    // that variable names at that moment.
    if (layer != batch_layer) close_batch();
    batch_layer = layer;
    BuildingRecord* r = bd_fill(&records[n], mesh, identity, identity, p.world, p.previous_world,
                                {p.material_word0, p.material_word1}, p.material_value_a, 0xffff, 0, 0,
                                p.material_word);
    // Links only within the batch; the first record of a new one must not be joined to the chain
    // already handed to the layer.
    if (n > batch_start) records[n - 1].base.header.next = &r->base.header;
    n++;
  }
  close_batch();
  return total;
}

int gfx_building_emit_glow(const MeshPart& part, const Mat34& world, const Mat34& previous, float random,
                           float intensity) {
  const MeshDrawData* mesh = gfx_mesh_for_geometry(part.geometry);
  uint32_t layer = 0;
  if (!g_gfx_layers || !mesh || !gfx_material_layer_index(part.render_layer, &layer)) return 0;
  auto* record = static_cast<BuildingRecord*>(gfx_alloc_draw_record(sizeof(BuildingRecord), 16));
  if (!record) return 0;
  Mat34 identity, w, pw;
  mat34_identity(&identity);
  // The instance's matrix goes on the left, so the part's own placement in the model applies
  // first. The previous frame pairs the previous matrices in the same way.
  mat34_mul(world, part.world, &w);
  mat34_mul(previous, part.previous_world, &pw);
  bd_fill(record, mesh, identity, identity, w, pw, {part.material_word0, part.material_word1}, part.material_value_a,
          0xffff, 0, 0, part.material_word);
  // Must follow bd_fill, which zeroes the record.
  record->glow = Vec4{random, intensity, 0.0f, 0.0f};
  record->base.header.next = nullptr;
  gfx_link_record_batch(&g_gfx_layers[layer], &g_building_class, &record->base.header, &record->base.header, 1);
  return 1;
}

// Completes the sort keys in place for the colour pass; other render modes hand the items to the
// mesh layer. The slot picked here decides what the draw routine binds, so the distance and fog
// range must be those it uses later. Without a view the camera counts as the origin.
uint32_t gfx_building_submit(DrawClassRecord*, DrawItem* items, uint32_t count) {
  const uint8_t mode = g_gfx_pass_state.render_mode;
  if (mode != 0) return gfx_submit_to_mesh_layer(items, count, mode);
  const ViewRecord* view = gfx_current_view();
  const Vec4 camera = view ? bd_camera(*view) : Vec4{};
  float start = 0, end = 0;
  bd_fog_range(&start, &end);
  for (uint32_t i = 0; i < count; i++) {
    DrawItem& item = items[i];
    const BuildingRecord* r = bd_record(item);
    if (!r) continue;
    item.secondary = gfx_mesh_words_key(r->base.words.lo, r->base.mesh);
    // The instance data sorts the items (both words: a pointer is 64 bits).
    const uint64_t data = reinterpret_cast<uintptr_t>(r->data);
    item.class_words[0] = int32_t(uint32_t(data));
    item.class_words[1] = int32_t(uint32_t(data >> 32));
    const float distance = gfx_building_distance(camera, r->base.sphere, r->base.box);
    // The OR can only set bits, so the key's slot bits must arrive as 0.
    item.key.bits |= gfx_building_slot(distance, start, end, g_gfx_building_params);
  }
  return count;
}

// Sets up one run for a slot and passes it to the shared mesh loop with the callbacks above.
// Returns 0 without drawing when the device, the pack, the view or the slot's shader pair is not
// there.
int gfx_building_draw_routine(DrawClassRecord*, uint32_t slot, DrawItem* items, uint32_t count) {
  GpuDevice* dev = gfx_dev();
  const ShaderPackRecord* pack = gfx_shader_pack(kBuildingShadePackSlot);
  const ViewRecord* view = gfx_current_view();
  if (!dev || !pack || !view || slot >= kBuildingSlots || slot >= pack->pair_count) return 0;
  BuildingParams& p = g_gfx_building_params;
  BuildingRun run;
  run.dev = dev;
  run.view = view;
  run.slot = slot;
  run.near = slot >= 2;
  run.camera = bd_camera(*view);
  float start = 0, end = 0;
  bd_fog_range(&start, &end);
  run.lighting = bd_lighting();
  // F's fog floats come from the current lighting set at each run.
  p.fg[1] = run.lighting ? run.lighting->fog_terms[0] : 0.0f;
  // fg[1] and fg[2] belong to both F and G, so this write reaches vertex registers 31 and 25
  // through bd_bind_run.
  p.fg[2] = run.lighting ? run.lighting->fog_terms[1] : 0.0f;
  const float range = end - start;
  // Must stay the same arithmetic as in gfx_building_slot, or records would change slot at a
  // distance where their fade is not yet 0. Fog from 100 to 200 with the default band gives edge
  // 160, inner 150 and width 10.
  run.edge = (p.band[1] + p.band[0]) * range + start;
  const float inner = p.band[0] * range + start;
  run.width = run.edge - inner;
  static const MeshDrawOps kOps = {bd_accept, bd_bind_run, nullptr, nullptr, bd_bind_record, nullptr};
  return gfx_draw_mesh_records({&pack->pairs[slot], false, GFX_RSW_ALPHA_EXEMPT, &kOps, &run}, items, count);
}
