/*
 * Queues lit meshes and draws them as a draw class with seven slots. Records for each part and
 * instance are linked into a layer; at submission each item gets a slot from its lighting kind,
 * its light slot's masks and the volumes around it, and the draw routine then draws the items of
 * one slot, uploading constants per record. The volume ids found at submission reach the draw in
 * class_words[0]. Outside render mode 0 the items go to the mesh layer instead. The class has to
 * be registered before records can be queued, which gfx_lit_mesh_begin takes care of while it
 * fills in a material type.
 */
#include "render/mesh/lit_mesh.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "core/math/mat44.h"
#include "data_tables/render/mesh_rows.h"
#include "platform/os/os_harness_notes.h"
#include "render/draw/builtin_classes.h"
#include "render/device/lifecycle.h"
#include "render/frame/params.h"
#include "render/device/gpu_buffer.h"
#include "render/draw/layer_passes.h"
#include "render/lighting/light_sets.h"
#include "render/lighting/level_lights.h"
#include "render/mesh/draw_loop.h"
#include "render/device/state_shadow.h"
#include "render/textures/builtin.h"
#include "render/textures/ref.h"
#include "render/textures/table.h"
#include "render/device/vertex_format.h"
#include "render/view/visibility.h"

// Slots 0-2 and 3-5 serve the two lighting kinds, each as plain, fogged, and fogged inside a
// colour volume; slot 6 is the textured fade. gfx_lit_mesh_submit computes the slot by arithmetic
// and the draw routine tests slot numbers, so the rows cannot be reordered alone.
const LitMeshSlot kLitMeshSlotTable[kLitMeshSlots] = {
    {9, 0x100}, {11, 0x8100}, {12, 0x20008100}, {222, 0x200}, {223, 0x8200}, {224, 0x20008200}, {225, 0x380},
};

namespace {

const DrawRoutineFn kLitRoutines[kLitMeshSlots] = {
    gfx_lit_mesh_draw_routine, gfx_lit_mesh_draw_routine, gfx_lit_mesh_draw_routine, gfx_lit_mesh_draw_routine,
    gfx_lit_mesh_draw_routine, gfx_lit_mesh_draw_routine, gfx_lit_mesh_draw_routine,
};
DrawClassRecord g_lit_class = {gfx_lit_mesh_submit, 255, kLitMeshSlots, kLitRoutines};
bool g_lit_registered = false;
MaterialTypeRecord g_lit_types[3];

// Holds only for items this class queued. The base record comes first in LitMeshRecord, so the
// mesh layer can read the same pointer as a MeshLayerRecord.
const LitMeshRecord* lm_record(const DrawItem& item) {
  return reinterpret_cast<const LitMeshRecord*>(item.record());
}

const ViewLighting* lm_lighting() {
  const int8_t set = g_gfx_scene.lighting_set;
  // A negative or too large set number gives null, and the callers then use zero fog.
  return set >= 0 && uint32_t(set) < kLightingSets ? &g_gfx_scene.sets[set] : nullptr;
}

// The frame's volume of an id (0: none).
const ColourVolume* lm_colour_volume(uint32_t id) {
  const ColourVolumeArray* a = g_gfx_published_colour_volumes;
  if (!a || !id) return nullptr;
  // The walk stops at 16 entries even if the count says more.
  for (uint32_t i = 0; i < a->count && i < 16; i++)
    if (a->volumes[i].id == id) return &a->volumes[i];
  return nullptr;
}
const PriorityVolume* lm_priority_volume(uint32_t id) {
  const PriorityVolumeArray* a = g_gfx_published_priority_volumes;
  if (!a || !id) return nullptr;
  for (uint32_t i = 0; i < a->count && i < 8; i++)
    if (a->volumes[i].id == id) return &a->volumes[i];
  return nullptr;
}


// One run of a lit-mesh routine: the slot's members and the light slot and
// volumes last uploaded.
struct LitMeshRun {
  GpuDevice* dev;
  const ViewRecord* view;
  const ViewLighting* lighting;
  bool light_b, fog, faded, volume_slot;  // light_b: the second lighting kind
  Vec4 fog_colour;
  Vec4 eye;
  // No light slot or volume id equals -1, so the first record uploads both. Volume B starts at 0
  // because the draw routine has already uploaded the lighting set's terms, which are what id 0
  // stands for.
  int last_slot = -1, last_volume_a = -1, last_volume_b = 0;
};

const MeshLayerRecord* lm_accept(void*, const DrawItem& item) {
  const LitMeshRecord* r = lm_record(item);
  return r ? &r->base : nullptr;
}

// Uploads what differs between records. Light and volume constants are skipped while their slot or
// id repeats; everything that depends on the world matrix is sent for each record.
void lm_bind_record(void* context, const DrawItem& item, const MeshLayerRecord&, const MeshDrawData& mesh) {
  auto& run = *static_cast<LitMeshRun*>(context);
  GpuDevice* dev = run.dev;
  const LitMeshRecord* r = lm_record(item);
  const LightSlots& ls = g_gfx_light_slots;
  const ViewLighting* lighting = run.lighting;
  // Light constants only when the slot changes; a slot outside the
  // sixteen (or a fade entry past the two) lights with zeros.
  if (int(r->light_slot) != run.last_slot) {
    const uint32_t s = r->light_slot;
    const Vec4 zero[4] = {};
    // The three kinds share registers but fill them differently: the fade sends one row to vertex
    // c21 and one to pixel c20, the second lighting kind one row to c21 and three to c20-c22, the
    // first kind a single colour to c20.
    if (run.faded) {
      const Vec4* fade = s < 2 ? ls.fade[s] : zero;
      gpu_set_vs_constants(dev, 21, &fade[0].x, 1);
      gpu_set_ps_constants(dev, 20, &fade[1].x, 1);
    } else if (run.light_b) {
      const Vec4* rows = s < kLightSlots ? ls.rows[s] : zero;
      gpu_set_vs_constants(dev, 21, &rows[0].x, 1);
      gpu_set_ps_constants(dev, 20, &rows[1].x, 3);
    } else {
      const Vec4* colour = s < kLightSlots ? &ls.colour[s] : zero;
      gpu_set_ps_constants(dev, 20, &colour->x, 1);
    }
    run.last_slot = int(s);
  }
  // The mesh decode is part of this matrix, so the products below all take packed vertex
  // positions.
  const Mat34 world = gfx_fold_mesh_decode(r->base.world, mesh);
  Mat44 wvp;
  mat44_mul_mat34(run.view->view_projection, world, &wvp);
  gpu_set_vs_constants(dev, 0, &wvp.r[0].x, 4);
  // The low byte is volume B and the next one volume A, as packed by gfx_lit_mesh_submit.
  const uint32_t volumes = uint32_t(item.class_words[0]);
  if (run.fog && int(volumes & 0xff) != run.last_volume_b) {
    // Volume B's fog terms, or the lighting set's again outside it.
    const uint32_t b = volumes & 0xff;
    const PriorityVolume* v = lm_priority_volume(b);
    const Vec4 terms = v ? Vec4{v->zero, v->fade, 0, 0}
                         : lighting ? Vec4{lighting->fog_terms[0], lighting->fog_terms[1], lighting->fog.znear,
                                           lighting->fog.zfar}
                                    : Vec4{};
    gpu_set_vs_constants(dev, 20, &terms.x, 1);
    run.last_volume_b = int(b);
  }
  if (run.volume_slot) {
    const uint32_t a = volumes >> 8 & 0xff;
    const ColourVolume* v = lm_colour_volume(a);
    if (int(a) != run.last_volume_a) {
      const Vec4 c = v ? v->colour : Vec4{};
      const Vec4& f = run.fog_colour;
      // The volume's colour less the fog colour weighted by the volume's w. With fog x 0.5, volume
      // x 0.8 and w 0.5 the result is 0.8 - 0.25 = 0.55. Without a volume all four terms are 0.
      const Vec4 delta{c.x - c.w * f.x, c.y - c.w * f.y, c.z - c.w * f.z, c.w - c.w * f.w};
      gpu_set_ps_constants(dev, 11, &delta.x, 1);
      run.last_volume_a = int(a);
    }
    // The plane in the object's space: through the world's columns.
    const Vec4 w = v ? v->gradient_plane : Vec4{};
    // Each coefficient is the plane dotted with one column of the world matrix, and the plane's
    // own distance joins only the last. With unit axes, a world moved 5 along x and the plane (1,
    // 0, 0, -3), the last term is 5 - 3 = 2, the value at the object's origin.
    const Vec4 plane{w.x * world.r[0].x + w.y * world.r[1].x + w.z * world.r[2].x,
                     w.x * world.r[0].y + w.y * world.r[1].y + w.z * world.r[2].y,
                     w.x * world.r[0].z + w.y * world.r[1].z + w.z * world.r[2].z,
                     w.x * world.r[0].w + w.y * world.r[1].w + w.z * world.r[2].w + w.w};
    gpu_set_vs_constants(dev, 24, &plane.x, 1);
  }
  if (run.fog) {
    // Turns the world matrix into one that gives the eye minus the vertex position: the eye is
    // taken from the translation column, then the rows are negated. A world x of 10 and an eye x
    // of 4 give -(10 - 4) = -6.
    Mat34 rel = world;
    for (int row = 0; row < 3; row++) {
      (&rel.r[row].x)[3] -= (&run.eye.x)[row];
      rel.r[row] = Vec4{-rel.r[row].x, -rel.r[row].y, -rel.r[row].z, -rel.r[row].w};
    }
    gpu_set_vs_constants(dev, 12, &rel.r[0].x, 3);
  }
  // The texture id sits in the low 11 bits of the high state word, where the record fillers put
  // it.
  if (run.faded) gfx_bind_texture_or_default(tex_get(r->base.words.hi & 0x7ff), 0);
}

}  // namespace

DrawClassRecord* gfx_init_light_draw_class(DrawClassRecord* cls) {
  return gfx_fill_draw_class(cls, gfx_lit_mesh_submit, kLitMeshSlots, kLitRoutines);
}

// The shader pack is registered on every call, the class only once until a reset. The mesh layer
// comes along because the passes outside render mode 0 are handed to it.
void gfx_register_lit_mesh_class() {
  gfx_register_mesh_shader_pack();
  if (g_lit_registered) return;
  gfx_register_mesh_layer();
  gfx_init_light_draw_class(&g_lit_class);
  gfx_register_draw_class(&g_lit_class);
  g_lit_registered = true;
}

DrawClassRecord* gfx_lit_mesh_class() { return &g_lit_class; }
bool gfx_lit_mesh_registered() { return g_lit_registered; }
void gfx_reset_lit_mesh_class() {
  g_lit_registered = false;
  // Back to the starting index. The submitters compare it with kDrawClassCapacity before they
  // queue records.
  g_lit_class.index = 255;
  gfx_reset_lit_mesh_numbers();
}

namespace {

// The types' operations in the material loader's argument forms.
int lm_key_op(const MaterialTypeRecord*, void*, void* arguments) {
  const auto* a = static_cast<const MaterialKeyArguments*>(arguments);
  return a ? int(gfx_lit_mesh_key(a->material_word0, a->material_word)) : 0;
}
int lm_warm_up_op(const MaterialTypeRecord*, void*, void* arguments) {
  if (const auto* a = static_cast<const MaterialWarmUpArguments*>(arguments))
    gfx_lit_mesh_warm_up(a->material_word & 0xff, a->format, a->depth_format);
  return 0;
}
int lm_create_instance_op(const MaterialTypeRecord* type, void*, void* arguments) {
  const auto* a = static_cast<const MaterialInstanceArguments*>(arguments);
  if (!a || !type) return 0;
  const MaterialAssetFields f = material_asset_fields(a->asset_data, a->asset_size);
  return int(gfx_lit_mesh_create_instance(a->instance, type->asset_type, f.word0, f.word1, f.pass_kind,
                                          tex_key64(AssetKey{f.texture.ns, f.texture.name}), a->db));
}

}  // namespace

void gfx_clear_lighting_slots() { std::memset(&g_gfx_light_slots, 0, sizeof g_gfx_light_slots); }

const MaterialTypeRecord* gfx_lit_mesh_type(uint16_t asset_type) {
  if (asset_type < kRecordLitMeshLightA || asset_type > kRecordLitMeshFaded) return nullptr;
  // The three asset types are consecutive, so the distance from the first is the index: type 166
  // gives entry 1.
  return &g_lit_types[asset_type - kRecordLitMeshLightA];
}

void gfx_lit_mesh_begin(uint16_t asset_type, uint32_t argument) {
  // Only the low byte of the argument counts: 0x100 does nothing, just like 0.
  if (!(argument & 0xff) || asset_type < kRecordLitMeshLightA || asset_type > kRecordLitMeshFaded) return;
  gfx_register_lit_mesh_class();
  MaterialTypeRecord& t = g_lit_types[asset_type - kRecordLitMeshLightA];
  // The record is static and rebuilt in place, so a second begin for the same type writes over the
  // record whose address was registered earlier.
  std::memset(&t, 0, sizeof t);
  t.key_builder = lm_key_op;
  t.warm_up = lm_warm_up_op;
  t.create_instance = lm_create_instance_op;
  t.emit_rigid_part = gfx_lit_mesh_emit_parts;
  t.submit_part_run = gfx_lit_mesh_submit_run;
  t.asset_type = asset_type;
  t.flags = 1;
  gfx_register_material_type(&t);
  // This empties the slots for all three types, so lighting set up before a begin is lost and has
  // to be written afterwards.
  gfx_clear_lighting_slots();
  char note[64];
  std::snprintf(note, sizeof note, "lit mesh type %u begins", unsigned(asset_type));
  os_harness_note(note);
}

uint32_t gfx_lit_mesh_key(uint32_t* material_word0, uint32_t material_word) {
  if (material_word0) *material_word0 &= ~(1u << 18);
  return material_word & 0xff;
}

void gfx_lit_mesh_warm_up(uint32_t kind, uint8_t f0, uint8_t f1) {
  const ShaderPackRecord* pack = gfx_shader_pack(kMeshPackSlot);
  if (!pack) return;
  auto decl = [pack](uint32_t pair, uint8_t format) {
    // A pair the pack does not hold is passed over, so a shorter pack still warms up the rest.
    if (pair < pack->pair_count) gfx_decl_slot_for_pair(&pack->pairs[pair], format);
  };
  // These pairs are wanted whatever the kind, in the second format, which lm_warm_up_op fills from
  // the depth format.
  for (uint32_t p : {0u, 4u, 226u}) decl(p, f1);
  // Pairs 9, 11 and 12 belong to slots 0-2 of the table and 222-224 to slots 3-5; a kind other
  // than 1 and 2 takes only 225 here.
  if (kind == 1) {
    for (uint32_t p : {9u, 11u, 12u}) decl(p, f0);
  } else if (kind == 2) {
    for (uint32_t p : {9u, 11u}) decl(p, f1);
    for (uint32_t p : {222u, 223u, 224u}) decl(p, f0);
  } else {
    decl(225, f0);
  }
}

uint32_t gfx_submit_lit_mesh(const LitMeshPart* parts, uint32_t part_count, DrawLayer* layer, uint8_t order,
                             const LitMeshInstance* instances, uint32_t instance_count, uint8_t light_slot) {
  if (!parts || !instances || !layer || !part_count || !instance_count || g_lit_class.index >= kDrawClassCapacity)
    return 0;
  // The product is taken in 64 bits so that it cannot wrap before the limit test: 65536 parts by
  // 65536 instances would be 0 in 32 bits.
  const uint64_t total = uint64_t(part_count) * instance_count;
  if (total > 0xffffffu) return 0;
  // Room is taken for the full product. Parts without a mesh are skipped and the others stay
  // packed at the front, so n, not total, is the number queued.
  auto* records = static_cast<LitMeshRecord*>(gfx_alloc_draw_record(uint32_t(total * sizeof(LitMeshRecord)), 16));
  if (!records) return 0;
  uint32_t n = 0;
  for (uint32_t p = 0; p < part_count; p++) {
    const LitMeshPart& part = parts[p];
    if (!part.mesh) continue;
    for (uint32_t i = 0; i < instance_count; i++) {
      const LitMeshInstance& inst = instances[i];
      LitMeshRecord* r = &records[n];
      std::memset(static_cast<void*>(r), 0, sizeof *r);
      MeshLayerRecord& b = r->base;
      // Bit 16 of the low state word adds flag 2 to the basic 4, and either of the two low
      // material flags adds 16. With both the flags are 22, and an instance mask of 4 leaves 4.
      uint16_t flags = (part.words.lo >> 16 & 1) ? 6 : 4;
      if (part.material_flags & 3) flags |= 16;
      // The instance's light mask, when it has one, masks the passes.
      b.header.flags = inst.flags ? uint16_t(flags & inst.flags) : flags;
      b.header.order = order;
      b.header.depth = 16;
      b.header.vis_mode = inst.vis_mode;
      b.header.visible = inst.visible;
      b.material_flags = part.material_flags;
      gfx_fill_record_bounds(&b, inst.world, inst.previous_world, part.world, part.previous_world, *part.mesh);
      // The instance's texture id replaces the low 11 bits of the part's high word; the other bits
      // stay.
      b.words = DrawStateWords{part.words.lo, (part.words.hi & ~0x7ffu) | (inst.texture_id & 0x7ffu)};
      b.mesh = part.mesh;
      r->kind = part.kind;
      r->light_slot = light_slot;
      if (n) records[n - 1].base.header.next = &b.header;
      n++;
    }
  }
  if (!n) return 0;
  // The chain is closed before it is handed over, since the whole batch is linked by its first and
  // last header.
  records[n - 1].base.header.next = nullptr;
  gfx_link_record_batch(layer, &g_lit_class, &records[0].base.header, &records[n - 1].base.header, n);
  return n;
}

uint32_t gfx_lit_mesh_submit(DrawClassRecord*, DrawItem* items, uint32_t count) {
  const uint8_t mode = g_gfx_pass_state.render_mode;
  if (mode != 0) return gfx_submit_to_mesh_layer(items, count, mode);
  const LightSlots& ls = g_gfx_light_slots;
  for (uint32_t i = 0; i < count; i++) {
    DrawItem& item = items[i];
    const LitMeshRecord* r = lm_record(item);
    if (!r) continue;
    const uint32_t s = r->light_slot;
    // A light slot outside the range gets no bit, which also avoids a shift by 32 or more. Both
    // mask tests then fail and the item is drawn without fog.
    const uint32_t bit = s < kLightSlots ? 1u << s : 0;
    uint32_t slot = 6, volume_a = 0, volume_b = 0;
    if (r->kind != 3) {
      const bool flagged = ls.flag_mask & bit;
      // Volumes are searched only for flagged light slots, so an unflagged item keeps 0 for both
      // ids.
      if (flagged) {
        uint8_t coloured = 0;
        if (g_gfx_published_colour_volumes) {
          volume_a = gfx_find_priority_volume_ex(g_gfx_published_colour_volumes, r->base.sphere, r->base.box, &coloured);
          // A volume found without the coloured mark is dropped, and the item falls back to the
          // plain fogged slot.
          if (!coloured) volume_a = 0;
        }
        if (g_gfx_published_priority_volumes)
          volume_b = gfx_find_priority_volume(g_gfx_published_priority_volumes, r->base.sphere, r->base.box);
      }
      // Kind 2 needs its light slot's enable bit, otherwise it is drawn through the slots of kind
      // 1. Enabled, flagged and outside a colour volume it gets 3 + 1 = 4.
      const uint32_t base = r->kind == 2 && (ls.enable_mask & bit) ? 3 : 0;
      slot = base + (volume_a ? 2 : flagged ? 1 : 0);
    }
    // The slot is ORed in, so its bits in the key have to be clear on entry.
    item.key.bits |= slot;
    item.secondary = gfx_mesh_words_key(r->base.words.lo, r->base.mesh);
    // Light slot 3 with volume A 2 and volume B 5 packs to 0x30205. Each id has one byte, which
    // lm_bind_record unpacks.
    item.class_words[0] = int32_t(s << 16 | volume_a << 8 | volume_b);
    item.class_words[1] = 0;
  }
  return count;
}

int gfx_lit_mesh_draw_routine(DrawClassRecord*, uint32_t slot, DrawItem* items, uint32_t count) {
  GpuDevice* dev = gfx_dev();
  const ShaderPackRecord* pack = gfx_shader_pack(kMeshPackSlot);
  const ViewRecord* view = gfx_current_view();
  if (!dev || !pack || !view || slot >= kLitMeshSlots) return 0;
  const uint32_t pair_index = kLitMeshSlotTable[slot].pair;
  if (pair_index >= pack->pair_count) return 0;
  const ShaderPair* pair = &pack->pairs[pair_index];
  LitMeshRun run;
  run.dev = dev;
  run.view = view;
  // These tests repeat the slot layout of gfx_lit_mesh_submit, and the two have to change
  // together.
  run.light_b = slot >= 3 && slot <= 5;
  run.fog = slot == 1 || slot == 2 || slot == 4 || slot == 5;
  run.faded = slot == 6;
  run.volume_slot = slot == 2 || slot == 5;
  gfx_bind_shader_pair(pair);
  const ViewLighting* lighting = lm_lighting();
  run.lighting = lighting;
  // Uploaded once for the run. lm_bind_record replaces vertex c20 when a record lies in a volume
  // B, and restores these terms after it.
  if (run.fog) {
    // The fog colour and terms of the current lighting set, read by name.
    const Vec4 colour = lighting ? Vec4{lighting->fog.colour.x, lighting->fog.colour.y, lighting->fog.colour.z, 0}
                                 : Vec4{};
    const Vec4 terms = lighting ? Vec4{lighting->fog_terms[0], lighting->fog_terms[1], lighting->fog.znear,
                                       lighting->fog.zfar}
                                : Vec4{};
    gpu_set_ps_constants(dev, 23, &colour.x, 1);
    gpu_set_vs_constants(dev, 20, &terms.x, 1);
  }
  // Unlike the copy sent to pixel c23, whose w is 0, this one keeps the set's own w, which enters
  // the volume delta.
  run.fog_colour = lighting ? lighting->fog.colour : Vec4{};
  // The eye is the translation column of the camera matrix.
  run.eye = Vec4{view->camera.r[0].w, view->camera.r[1].w, view->camera.r[2].w, 0};
  static const MeshDrawOps kOps = {lm_accept, nullptr, nullptr, nullptr, lm_bind_record, nullptr};
  return gfx_draw_mesh_records({pair, true, GFX_RSW_ALPHA_EXEMPT, &kOps, &run}, items, count);
}
