/*
 * Rewrites the caller's item array in place and packs the kept items at its front, so what lies
 * past the returned count is stale. The submit functions share one path: sub_depth_route takes
 * render modes 1 to 3, and otherwise sub_each hands a copy of an item to a lambda that settles its
 * permutation key, which sub_finish turns into a slot and words. The lit, unlit and rim functions
 * read the frame's state once per call through sub_frame, while the fabric one uses keys as built.
 * An item arrives with its receives-shadow flag in the word that later holds the draw word, so the
 * flag must be read before sub_finish, and a finished item must not be submitted again.
 */
#include "materials/submit.h"

#include <cmath>

#include "core/memory/arena.h"
#include "materials/classes.h"
#include "materials/emit.h"
#include "materials/instances.h"
#include "materials/keys.h"
#include "render/device/state_shadow.h"
#include "render/frame/params.h"
#include "render/lighting/light_sets.h"
#include "render/lighting/point_lights.h"
#include "render/textures/ref.h"
#include "render/view/visibility.h"

using namespace matkey;
using namespace drawword;

namespace {

constexpr uint32_t kShadowBit = 1u << kShadowShift;
// Values 1 and 2 of one key field. They are ORed in, so a key may take one of them but not both,
// which would read as 3.
constexpr uint32_t kGroundLight = 1u << kGroundShift, kGroundFog = 2u << kGroundShift;
// Brightness this close to 1 counts as 1: 1.00001 needs no uniform colour, 1.0001 does.
constexpr float kBrightnessTolerance = 1.0f / 65536.0f;
constexpr uint32_t kReceivesShadow = 1;  // bit 0 of the draw word on entry
constexpr uint32_t kStateBits15To20 = 0x3f << 15;
constexpr uint32_t kSpecialFlat = 9u << kSpecialShift, kSpecialFlatLit = 10u << kSpecialShift;

const MeshDrawRecord* sub_record(const DrawItem& item) {
  return reinterpret_cast<const MeshDrawRecord*>(item.record());
}

// A flag set in both bytes cancels out: 0x02 and 0x06 give 0x04, which is lit-uniform and not
// flat.
uint8_t sub_instance_flags(const MeshDrawRecord& record) { return uint8_t(record.instance_flags_a ^ record.instance_flags_b); }

// The material's offset from the arena base in 4-byte units, so a material 0x100 bytes in gives
// 0x40. The material must lie in the arena, 4-byte aligned, or the offset can't be turned back
// into its address. No material gives 0.
uint32_t sub_material_word(const MeshDrawRecord& record) {
  return record.material ? uint32_t(size_t(static_cast<const uint8_t*>(record.material) - g_arena.base) >> 2) : 0;
}

// The material field starts at bit 27, so its low five bits end up in the first word and the rest
// in the second.
void sub_set_draw_word(DrawItem* item, uint64_t word) {
  item->class_words[0] = int32_t(uint32_t(word));
  item->class_words[1] = int32_t(uint32_t(word >> 32));
}

// The frame's state that every item of a call reads.
struct SubmitFrame {
  bool fog;
  // The view's scale_b, or 1 without a view, which leaves the brightness mode off.
  float brightness;
  uint8_t lighting_mode;
  PointLightFrame* lights;  // null, or with no lights: none are chosen
  const ColourVolumeArray* ground;
  // Null when the view has no fog, so the callers' one test covers both cases.
  const PriorityVolumeArray* fog_volumes;
};

SubmitFrame sub_frame() {
  SubmitFrame f{};
  // Signed: a negative set means no view, and then fog is off and brightness is 1.
  const int8_t set = g_gfx_scene.lighting_set;
  const ViewLighting* view = set >= 0 && uint32_t(set) < kLightingSets ? &g_gfx_scene.sets[set] : nullptr;
  f.fog = view && view->fog.kind != GFX_FOG_NONE;
  f.brightness = view ? view->scale_b : 1.0f;
  f.lighting_mode = g_gfx_pass_state.lighting_mode;
  // The light-colour permutations read the map's size unchecked: without a
  // map (or its texture) items keep the sun.
  const TextureRef* map = g_gfx_pass_state.light_colour_map;
  if (f.lighting_mode == 2 && (!map || !map->object)) f.lighting_mode = 0;
  // The published frame is the renderer's own, whose set lists the choice extends.
  f.lights = g_gfx_published_point_lights && g_gfx_published_point_lights->count ? &g_gfx_point_lights : nullptr;
  f.ground = g_gfx_published_colour_volumes;
  f.fog_volumes = f.fog ? g_gfx_published_priority_volumes : nullptr;
  return f;
}

bool sub_brightness_differs(const SubmitFrame& frame) { return std::fabs(frame.brightness - 1.0f) > kBrightnessTolerance; }

// Writes the slot, secondary key and draw word of a kept item; false (the
// item dropped) when no slot serves its key.
bool sub_finish(DrawItem* item, MaterialClass* kind, const MeshDrawRecord& record, uint64_t key, uint64_t draw_word) {
  // A failed lookup leaves the item untouched. The key must be final here, because both the slot
  // and the need for a material word are taken from it.
  const int slot = mat_find_slot(kind, key);
  if (slot < 0) return false;
  item->key.set_slot(uint32_t(slot));
  item->secondary = mat_secondary_key(record.base.words.lo, record.base.mesh->mesh_id, record.base.mesh->vertex_format);
  // ORed in without clearing, so callers must leave bits 27 and up of the draw word zero.
  if (mat_key_needs_material(key)) draw_word |= uint64_t(sub_material_word(record)) << kMaterialShift;
  sub_set_draw_word(item, draw_word);
  return true;
}

// Runs fn on a local copy and stores it if fn returns true. The write index never passes the read
// index, so packing in place can't overwrite an item not yet read. Items without a record or mesh
// are dropped before fn, which may therefore use the mesh unchecked.
template <typename ItemFn>
uint32_t sub_each(DrawItem* items, uint32_t count, ItemFn fn) {
  uint32_t kept = 0;
  for (uint32_t i = 0; i < count; i++) {
    DrawItem item = items[i];
    const MeshDrawRecord* r = sub_record(item);
    if (!r || !r->base.mesh || !fn(&item, *r)) continue;
    items[kept++] = item;
  }
  return kept;
}

// Render modes 1-3 go through the depth routes; false for the colour pass.
bool sub_depth_route(DrawItem* items, uint32_t count, bool lit_route, uint32_t* kept) {
  switch (g_gfx_pass_state.render_mode) {
    case 1: *kept = uint32_t(gfx_fill_mesh_layer_keys(items, count, 0) - items); return true;
    case 2: *kept = uint32_t(gfx_fill_mesh_layer_keys(items, count, 4) - items); return true;
    case 3:
      *kept = lit_route ? mat_fill_depth_keys(items, count) : uint32_t(gfx_fill_mesh_layer_keys(items, count, 8) - items);
      return true;
    default: return false;
  }
}

// The top three bits of the selection go to the key's point-light field and the whole byte is
// returned for the draw word: 0x43 puts 2 in the key and returns 0x43. A selection of 0 leaves the
// key alone.
uint32_t sub_point_lights(const SubmitFrame& frame, const MeshDrawRecord& record, uint64_t* key) {
  if (!frame.lights) return 0;
  const uint8_t sel = gfx_select_point_lights(record.base.sphere, frame.lights, record.base.box);
  if (sel) *key = (*key & ~kPointLightMask) | uint64_t(sel >> 5) << kPointLightShift;
  return sel;
}

}  // namespace

// Packs the folded blend field into bits 0-6, the state bits into 7-13 and the mesh value from bit
// 14 up. Different inputs can share a result, so it does not identify a mesh.
uint32_t mat_secondary_key(uint32_t state_word0, uint16_t mesh_id, uint8_t vertex_format) {
  const uint32_t b = (state_word0 & kStateBlendMask) >> kStateBlendShift;
  // Blend bits 3 and 4 are XORed into bits 1 and 2, and bits 6-9 move down to 3-6, with bit 5
  // mixing two sources. The result stays within seven bits, clear of the state field.
  const uint32_t blend = ((((b >> 2) & 6) ^ b) & 0x27) ^ ((b >> 3) & 0x78);
  const uint32_t state = (state_word0 >> 14 & 0x7f) << 7;
  uint32_t m = mesh_id & ~3u;
  // Bit 1 becomes the XOR of the id's two low bits and bit 0 stays zero, so the shift by 13 below
  // can't touch the state bits. Mesh id 5 gives 6, while ids 1 and 2 both give 2.
  m |= ((mesh_id ^ (mesh_id >> 1)) & 1u) << 1;
  m |= uint32_t(vertex_format) << 12;
  return blend | state | m << 13;
}

// Expects the finished key, since the point-light field and the sun or light-colour choice are set
// during submission. The first test relies on the reflection kinds from REFLECT_CUBE up being the
// ones with per-material constants.
bool mat_key_needs_material(uint64_t key) {
  const uint32_t reflection = uint32_t(key & kReflectionMask) >> kReflectionShift;
  if (reflection >= REFLECT_CUBE || (key & kPointLightMask)) return true;
  if (reflection != REFLECT_SPECULAR) return false;
  const uint32_t lighting = uint32_t(key & kLightingMask);
  const uint32_t special = uint32_t(key & kSpecialMask);
  return lighting == kSunLight || (lighting == kLightColourMap && !(key & kSpecularMap)) || special == kSpecialFlat ||
         special == kSpecialFlatLit;
}

uint32_t mat_fill_depth_keys(DrawItem* items, uint32_t count) {
  uint32_t kept = 0;
  const MaterialClass& lit = g_material_classes[MAT_KIND_LIT];
  for (uint32_t i = 0; i < count; i++) {
    DrawItem item = items[i];
    const MeshDrawRecord* r = sub_record(item);
    if (!r || !r->base.mesh) continue;
    const uint64_t k = r->permutation_key;
    const uint8_t f = sub_instance_flags(*r);
    // Judged on the key as built, as the frame's lighting has no part in the depth slots.
    // Lit-uniform items count as not lit.
    const bool lit_textured = (k & kLightingMask) && (k & kColourMap) && !(f & kInstanceLitUniform);
    if (!lit_textured || g_lit_class_index == kDrawClassUnregistered) {
      // Run on one item at a time, so an end equal to the start means that item was dropped.
      DrawItem* end = gfx_fill_mesh_layer_keys(&item, 1, g_gfx_pass_state.depth_variant ? 0 : 8);
      if (end == &item) continue;
      sub_set_draw_word(&item, 0);
      items[kept++] = item;
      continue;
    }
    // The lit kind's depth permutations are for rigid parts alone.
    if (r->base.vertex_kind != 0) continue;
    const bool normal = (k & kNormalMap) && !(f & kInstanceNoNormalMap);
    const uint32_t h = r->base.mesh->mesh_id;
    const auto* m = static_cast<const MatSurface*>(r->material);
    const uint32_t t = m && m->normal_map ? m->normal_map->table_index : 0;
    // The map index's low eight bits, with bits 8-10 XORed into the top three, land at bit 12:
    // index 5 gives 0x5000. Mesh id, map and format are ORed over one another, so the value can't
    // be taken apart again.
    uint32_t secondary = ((h ^ ((h & 1) << 1)) | ((((t & 0xff07) ^ (t << 3)) & 0x7f8) << 9)) & ~1u;
    secondary = (secondary | uint32_t(r->base.mesh->vertex_format) << 12) << 5;
    item.secondary = secondary | (r->base.words.lo & kStateBits15To20);
    // Keeps bits 15-30 and puts the lit class's index in bits 8-14 and the slot in the low eight.
    // Items of the rim-light kind thus move to the lit class here.
    item.key.bits = (item.key.bits & 0x7fff8000u) | uint32_t(lit.draw.index & 0x7f) << 8 |
                    (normal ? kLitDepthNormalSlot : kLitDepthSlot);
    sub_set_draw_word(&item, 0);
    items[kept++] = item;
  }
  return kept;
}

uint32_t mat_lit_submit(DrawClassRecord* cls, DrawItem* items, uint32_t count) {
  uint32_t kept = 0;
  if (sub_depth_route(items, count, true, &kept)) return kept;
  MaterialClass* kind = mat_class_of_draw(cls);
  const SubmitFrame f = sub_frame();
  // Strips the built lighting bits, which are put back below to suit the frame. That is why lit
  // and colour are read before the mask is applied.
  uint64_t mask = ~uint64_t(kLightingMask);
  if (!f.fog) mask &= ~uint64_t(kFog);
  // Shadow and the light-colour map belong to different lighting modes, so one frame never adds
  // both to a key; they share a sampler stage and a pixel constant.
  const uint64_t shadow_bits = f.lighting_mode == 1 ? kShadowBit : 0;
  const uint64_t light_bit = f.lighting_mode == 2 ? kLightColourMap : kSunLight;
  const bool brighter = sub_brightness_differs(f);
  return sub_each(items, count, [&](DrawItem* item, const MeshDrawRecord& record) {
    const uint64_t built = record.permutation_key;
    uint64_t k = built;
    const bool lit = k & kLightingMask, colour = k & kColourMap;
    const uint8_t flags = sub_instance_flags(record);
    const bool flat = flags & kInstanceFlat;
    const bool plain = ((k & kReflectionMask) >> kReflectionShift) <= REFLECT_SPECULAR;
    uint32_t mode = MODE_NONE, light_byte = 0, ground = 0, fog_volume = 0;
    if (flat) {
      // Keeps no more than the key's low six bits, so maps and reflections above them are gone.
      k = (k & mask & 0x3f) | kUniformColour;
      mode = MODE_FLAT;
    } else {
      // Lighting is not put back on this branch, so the uniform colour replaces sun, shadow and
      // point lights.
      if (flags & kInstanceLitUniform) {
        if (lit) {
          k |= kUniformColour;
          mode = MODE_LIT_UNIFORM;
        }
        if (plain) k &= ~uint64_t(kNormalMap | kReflectionMask | kSpecularMap);
        k &= mask & ~uint64_t(kKeepAlpha);
      } else {
        if ((flags & kInstanceNoNormalMap) && plain) k &= ~uint64_t(kNormalMap);
        k &= mask;
        if (lit) {
          if (item->class_words[0] & kReceivesShadow) k |= shadow_bits;
          // Without a colour map the item keeps the sun even in lighting mode 2.
          k |= colour ? light_bit : kSunLight;
          if (f.lighting_mode == 2 && plain && !(k & kRimLight)) k &= ~uint64_t(kNormalMap);
          if (colour) light_byte = sub_point_lights(f, record, &k);
        }
      }
      // An unlit item flagged lit-uniform still has MODE_NONE here and can take the brightness
      // mode.
      if (!lit && plain && brighter && mode == MODE_NONE) {
        k |= kUniformColour;
        mode = MODE_BRIGHTNESS;
      }
    }
    // Tests the built key because k may have lost its lighting and colour bits by now, as a flat
    // item's has.
    if ((built & kLightingMask) && (built & kColourMap) && f.ground) {
      uint8_t is_fog = 0;
      ground = gfx_find_priority_volume_ex(f.ground, record.base.sphere, record.base.box, &is_fog);
      if (ground) {
        // A flat item changes its key for a fog volume alone; for a light volume just the index is
        // passed on, in the draw word.
        if (flat) {
          if (is_fog) {
            k = (k & ~uint64_t(0x600)) | kGroundFog | kUniformColour;
            mode = MODE_FLAT;
          }
        } else {
          k |= is_fog ? kGroundFog : kGroundLight;
        }
      }
    }
    if (f.fog_volumes && (k & kFog)) fog_volume = gfx_find_priority_volume(f.fog_volumes, record.base.sphere, record.base.box);
    // The fields are not masked, so a volume index must fit in eight bits or it would spill into
    // the next field. Mode 2, fog volume 1 and ground volume 3 give 0x180A.
    const uint64_t word = mode | uint64_t(fog_volume) << kFogVolumeShift | uint64_t(ground) << kGroundVolumeShift |
                          uint64_t(light_byte) << kLightsShift;
    return sub_finish(item, kind, record, k, word);
  });
}

uint32_t mat_unlit_submit(DrawClassRecord* cls, DrawItem* items, uint32_t count) {
  uint32_t kept = 0;
  if (sub_depth_route(items, count, false, &kept)) return kept;
  MaterialClass* kind = mat_class_of_draw(cls);
  const SubmitFrame f = sub_frame();
  const uint64_t mask = f.fog ? ~uint64_t(0) : ~uint64_t(kFog);
  const bool brighter = sub_brightness_differs(f);
  return sub_each(items, count, [&](DrawItem* item, const MeshDrawRecord& record) {
    uint64_t k = record.permutation_key & mask;
    uint32_t mode = MODE_NONE, fog_volume = 0;
    // A key that already names a colour source keeps it, and the brightness is then not applied
    // through the uniform colour.
    if (brighter && !(k & kColourSourceMask)) {
      k |= kUniformColour;
      mode = MODE_BRIGHTNESS;
    }
    if (f.fog_volumes && (k & kFog)) fog_volume = gfx_find_priority_volume(f.fog_volumes, record.base.sphere, record.base.box);
    return sub_finish(item, kind, record, k, mode | uint64_t(fog_volume) << kFogVolumeShift);
  });
}

uint32_t mat_rim_submit(DrawClassRecord* cls, DrawItem* items, uint32_t count) {
  uint32_t kept = 0;
  if (sub_depth_route(items, count, true, &kept)) return kept;
  MaterialClass* kind = mat_class_of_draw(cls);
  const SubmitFrame f = sub_frame();
  // The sun ramp goes with the sun alone; the light-colour map replaces both. Built lighting bits
  // are discarded, so a rim item is lit whatever its key said.
  const uint64_t base = f.lighting_mode == 2 ? kLightColourMap : kSunLight | kSunRamp;
  const uint64_t shadow_bits = f.lighting_mode == 1 ? kShadowBit : 0;
  return sub_each(items, count, [&](DrawItem* item, const MeshDrawRecord& record) {
    uint64_t k = base | (record.permutation_key & ~uint64_t(kLightingMask));
    if (item->class_words[0] & kReceivesShadow) k |= shadow_bits;
    const uint32_t light_byte = sub_point_lights(f, record, &k);
    return sub_finish(item, kind, record, k, uint64_t(light_byte) << kLightsShift);
  });
}

uint32_t mat_fabric_submit(DrawClassRecord* cls, DrawItem* items, uint32_t count) {
  uint32_t kept = 0;
  if (sub_depth_route(items, count, false, &kept)) return kept;
  MaterialClass* kind = mat_class_of_draw(cls);
  return sub_each(items, count, [&](DrawItem* item, const MeshDrawRecord& record) {
    // Nothing from the frame enters the key, and the draw word holds at most the material.
    return sub_finish(item, kind, record, record.permutation_key, 0);
  });
}
