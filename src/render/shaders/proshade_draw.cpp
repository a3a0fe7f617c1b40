// The ProShade material's class, type record and its one draw routine.
#include <cstring>

#include "core/math/mat44.h"
#include "render/device/lifecycle.h"
#include "render/draw/layer_passes.h"
#include "render/mesh/draw_loop.h"
#include "render/mesh/material_emit.h"
#include "render/shaders/proshade_effect.h"
#include "render/shaders/families.h"
#include "render/device/state_shadow.h"
#include "render/textures/ref.h"
#include "render/textures/table.h"
#include "render/device/vertex_format.h"

namespace {

const DrawRoutineFn kProShadeRoutines[1] = {gfx_proshade_draw};
// Index 255 is the state before registration, which gfx_reset_proshade_module puts back.
DrawClassRecord g_proshade_class = {gfx_proshade_submit, 255, 1, kProShadeRoutines};
bool g_proshade_registered = false;
MaterialTypeRecord g_proshade_type = {};
uint16_t g_proshade_next_instance = 1;

const ProShadeRecord* pd_record(const DrawItem& item) {
  return reinterpret_cast<const ProShadeRecord*>(item.record());
}


// State of one gfx_proshade_draw call, handed to the mesh loop's callbacks as their context.
// pd_accept fills record and constants for an item and pd_bind_record uploads them, so the accept
// must come first for each item drawn.
struct ProShadeRun {
  GpuDevice* dev;
  const ViewRecord* view;
  Vec4 camera;
  const ProShadeRecord* record;  // the item being drawn and its constants
  ProShadeConstants constants;
};

// Records without an effect, or whose effect draws nothing, are skipped.
const MeshLayerRecord* pd_accept(void* context, const DrawItem& item) {
  auto& run = *static_cast<ProShadeRun*>(context);
  const ProShadeRecord* r = pd_record(item);
  if (!r || !r->base.mesh || !r->effect) return nullptr;
  // Working out the constants here lets one calculation both decide the skip and supply the
  // upload.
  if (!gfx_proshade_constants(*r->effect, run.view->params.aspect, &run.constants)) return nullptr;
  run.record = r;
  return &r->base;
}

void pd_bind_record(void* context, const DrawItem&, const MeshLayerRecord& base, const MeshDrawData& mesh) {
  const auto& run = *static_cast<const ProShadeRun*>(context);
  const ProShadeRecord* r = run.record;
  const ProShadeConstants& k = run.constants;
  GpuDevice* dev = run.dev;
  // The matrix and the eye below are both taken from this one folded matrix, so they stay in the
  // same mesh space.
  const Mat34 world = gfx_fold_mesh_decode(base.world, mesh);
  Mat44 wvp;
  mat44_mul_mat34(run.view->view_projection, world, &wvp);
  gpu_set_vs_constants(dev, 0, &wvp.r[0].x, 4);
  Mat34 inverse;
  mat34_inverse(&inverse, world);
  // The camera carried back through the inverse world: with a world that only moves by x = 10, a
  // camera at x = 12 gives eye x = 2.
  Vec4 eye{};
  for (int row = 0; row < 3; row++) {
    const Vec4& m = inverse.r[row];
    (&eye.x)[row] = m.x * run.camera.x + m.y * run.camera.y + m.z * run.camera.z + m.w;
  }
  eye.w = 1;
  gpu_set_vs_constants(dev, 30, &eye.x, 1);
  gpu_set_vs_constants(dev, 33, &k.position_map.x, 1);
  // A record without a colour uploads white and one without a light uploads zero, so the values of
  // an earlier item do not linger in the registers.
  const Vec4 colour = r->colour ? *r->colour : Vec4{1, 1, 1, 1};
  gpu_set_ps_constants(dev, 2, &colour.x, 1);
  gpu_set_ps_constants(dev, 19, &k.pixel[0].x, 12);
  const Vec4 light = r->light ? *r->light : Vec4{0, 0, 0, 0};
  gpu_set_ps_constants(dev, 31, &light.x, 1);
  gfx_bind_texture_or_default(tex_get(k.texture_id), 1);
}

// The type's operations in the material loader's argument forms.
int pd_key_op(const MaterialTypeRecord*, void*, void* arguments) {
  const auto* a = static_cast<const MaterialKeyArguments*>(arguments);
  return a ? int(gfx_proshade_key(a->material_word0)) : 0;
}
int pd_warm_up_op(const MaterialTypeRecord*, void*, void* arguments) {
  if (const auto* a = static_cast<const MaterialWarmUpArguments*>(arguments)) gfx_proshade_warm_up(a->format);
  return 0;
}
int pd_create_instance_op(const MaterialTypeRecord*, void*, void* arguments) {
  const auto* a = static_cast<const MaterialInstanceArguments*>(arguments);
  return a ? int(gfx_proshade_create_instance(a->instance)) : 0;
}

}  // namespace

void gfx_proshade_register() {
  // The type record is filled afresh on each call, but the class is registered once; a refused
  // registration leaves the flag false, so the next call tries again.
  std::memset(&g_proshade_type, 0, sizeof g_proshade_type);
  g_proshade_type.key_builder = pd_key_op;
  g_proshade_type.warm_up = pd_warm_up_op;
  g_proshade_type.create_instance = pd_create_instance_op;
  g_proshade_type.asset_type = 161;
  g_proshade_type.flags = 1;
  if (g_proshade_registered) return;
  if (gfx_register_draw_class(&g_proshade_class, gfx_proshade_submit, 1, kProShadeRoutines))
    g_proshade_registered = true;
}

void gfx_proshade_begin(ComponentSlot*, uint32_t argument) {
  // Only the low 8 bits count: an argument of 0x100 registers nothing.
  if (!(argument & 0xff)) return;
  gfx_proshade_register();
  gfx_register_material_type(&g_proshade_type);
}

DrawClassRecord* gfx_proshade_class() { return &g_proshade_class; }
const MaterialTypeRecord* gfx_proshade_type() { return &g_proshade_type; }

// Lets the class be registered again and restarts the instance numbers; the type record keeps its
// contents until the next gfx_proshade_register.
void gfx_reset_proshade_module() {
  g_proshade_registered = false;
  g_proshade_class.index = 255;
  g_proshade_next_instance = 1;
}

uint32_t gfx_proshade_key(uint32_t* material_word0) {
  if (material_word0) *material_word0 &= ~(1u << 18);
  return 0;
}

void gfx_proshade_warm_up(uint8_t f0) {
  const ShaderPackRecord* pack = gfx_shader_pack(kProShadePackSlot);
  // Without the pack, or with a pack of 24 pairs or fewer, nothing is warmed up.
  if (pack && kProShadePair < pack->pair_count) gfx_decl_slot_for_pair(&pack->pairs[kProShadePair], f0);
}

uint32_t gfx_proshade_create_instance(MaterialInstance* instance) {
  if (!instance) return 0;
  const uint16_t number = g_proshade_next_instance++;
  // The 16-bit counter wraps after 65535. Zero is passed over because it is the answer for a null
  // instance, so numbers repeat from 1.
  if (!g_proshade_next_instance) g_proshade_next_instance = 1;
  instance->layer = 22;
  instance->value = 127;
  instance->number = number;
  instance->word = 0;
  return number;
}

int gfx_proshade_draw(DrawClassRecord*, uint32_t, DrawItem* items, uint32_t count) {
  GpuDevice* dev = gfx_dev();
  const ShaderPackRecord* pack = gfx_shader_pack(kProShadePackSlot);
  const ViewRecord* view = gfx_current_view();
  if (!dev || !pack || !view || kProShadePair >= pack->pair_count) return 0;
  ProShadeRun run;
  run.dev = dev;
  run.view = view;
  // The camera's position is the w column of its matrix.
  run.camera = Vec4{view->camera.r[0].w, view->camera.r[1].w, view->camera.r[2].w, 1};
  // The table is the same for each call and can be static; what differs travels in run, which
  // lives on this stack frame and ends with the call.
  static const MeshDrawOps kOps = {pd_accept, nullptr, nullptr, nullptr, pd_bind_record, nullptr};
  return gfx_draw_mesh_records({&pack->pairs[kProShadePair], false, 0, &kOps, &run}, items, count);
}
