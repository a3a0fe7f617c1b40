// The ProShade material's class, type record and its one draw routine.
#include <cstring>

#include "core/mat44.h"
#include "render/device/lifecycle.h"
#include "render/draw/layer_passes.h"
#include "render/shaders/proshade_effect.h"
#include "render/shaders/families.h"
#include "render/device/state_shadow.h"
#include "render/textures/ref.h"
#include "render/textures/table.h"
#include "render/device/vertex_format.h"

namespace {

const DrawRoutineFn kProShadeRoutines[1] = {gfx_proshade_draw};
DrawClassRecord g_proshade_class = {gfx_proshade_submit, 255, 1, kProShadeRoutines};
bool g_proshade_registered = false;
MaterialTypeRecord g_proshade_type = {};
uint16_t g_proshade_next_instance = 1;

const ProShadeRecord* pd_record(const DrawItem& item) {
  return reinterpret_cast<const ProShadeRecord*>(item.record());
}

}  // namespace

void gfx_proshade_register() {
  std::memset(&g_proshade_type, 0, sizeof g_proshade_type);
  g_proshade_type.asset_type = 161;
  g_proshade_type.flags = 1;
  if (g_proshade_registered) return;
  g_proshade_class.submit = gfx_proshade_submit;
  g_proshade_class.index = 255;
  g_proshade_class.slot_count = 1;
  g_proshade_class.routines = kProShadeRoutines;
  if (gfx_register_draw_class(&g_proshade_class)) g_proshade_registered = true;
}

void gfx_proshade_begin(ComponentSlot*, uint32_t argument) {
  if (!(argument & 0xff)) return;
  gfx_proshade_register();
  gfx_register_material_type(&g_proshade_type);
}

DrawClassRecord* gfx_proshade_class() { return &g_proshade_class; }
const MaterialTypeRecord* gfx_proshade_type() { return &g_proshade_type; }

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
  if (pack && kProShadePair < pack->pair_count) gfx_decl_slot_for_pair(&pack->pairs[kProShadePair], f0);
}

uint32_t gfx_proshade_create_instance(MaterialInstance* instance) {
  if (!instance) return 0;
  const uint16_t number = g_proshade_next_instance++;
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
  const ShaderPair* pair = &pack->pairs[kProShadePair];
  const Vec4 camera{view->camera.r[0].w, view->camera.r[1].w, view->camera.r[2].w, 1};
  const float aspect = view->params.aspect;
  bool shaders_set = false, state_set = false;
  int last_format = -1;
  const MeshDrawData* last_mesh = nullptr;
  uint32_t applied = 0, vertex_count = 0;
  int drawn = 0;
  for (uint32_t i = 0; i < count; i++) {
    const ProShadeRecord* r = pd_record(items[i]);
    if (!r || !r->base.mesh || !r->effect) continue;
    ProShadeConstants k;
    if (!gfx_proshade_constants(*r->effect, aspect, &k)) continue;
    const MeshDrawData& mesh = *r->base.mesh;
    if (&mesh != last_mesh) {
      if (!gfx_mesh_select_format(mesh, pair, &last_format)) continue;
      if (!shaders_set) {
        gfx_bind_shader_pair(pair);
        shaders_set = true;
      }
      vertex_count = gfx_mesh_bind_streams(mesh);
      last_mesh = &mesh;
    }
    const uint32_t word = r->base.words.lo;
    if (!state_set) gfx_apply_state_word(RenderStateWord{word});
    else if ((word ^ applied) & 0x1ffff0) gfx_apply_state_mask(RenderStateWord{word}, word ^ applied);
    applied = word;
    state_set = true;
    const Mat34 world = gfx_fold_mesh_decode(r->base.world, mesh);
    Mat44 wvp;
    mat44_mul_mat34(view->view_projection, world, &wvp);
    gpu_set_vs_constants(dev, 0, &wvp.r[0].x, 4);
    Mat34 inverse;
    mat34_inverse(&inverse, world);
    Vec4 eye{};
    for (int row = 0; row < 3; row++) {
      const Vec4& m = inverse.r[row];
      (&eye.x)[row] = m.x * camera.x + m.y * camera.y + m.z * camera.z + m.w;
    }
    eye.w = 1;
    gpu_set_vs_constants(dev, 30, &eye.x, 1);
    gpu_set_vs_constants(dev, 33, &k.position_map.x, 1);
    const Vec4 colour = r->colour ? *r->colour : Vec4{1, 1, 1, 1};
    gpu_set_ps_constants(dev, 2, &colour.x, 1);
    gpu_set_ps_constants(dev, 19, &k.pixel[0].x, 12);
    const TextureRef* ref = tex_get(k.texture_id);
    if (!ref || !ref->object) ref = tex_get(1);  // the default texture, never a null bind
    if (ref && ref->object) {
      gfx_bind_texture(ref->object, 1);
      gfx_apply_sampler_word(1, ref->sampler);
    }
    const GpuPrimitive type = GpuPrimitive(mesh.primitive_type);
    if (mesh.flags & 1) gpu_draw_indexed(dev, type, 0, 0, vertex_count, 0, mesh.primitive_count);
    else gpu_draw(dev, type, 0, mesh.primitive_count);
    drawn++;
  }
  if (state_set) gfx_revert_state_word(RenderStateWord{applied});
  return drawn;
}
