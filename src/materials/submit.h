// Submission of the mesh material kinds' draw items: in the colour pass
// each item's key is finished from the frame (fog, shadow map, lighting
// mode, point lights, volumes, uniform-colour modes), its slot found, and
// its secondary key and draw word written; in the depth passes the items go
// to the mesh layer class or the lit kind's depth permutations. Items that
// no slot serves are dropped. Main thread, inside the frame's rendering.
#pragma once
#include <cstdint>

#include "render/draw/items.h"

// The draw word of a material item.
namespace drawword {
constexpr uint32_t kModeMask = 7;  // uniform-colour mode
enum Mode : uint32_t { MODE_NONE = 0, MODE_LIT_UNIFORM = 2, MODE_FLAT = 3, MODE_BRIGHTNESS = 4 };
constexpr uint32_t kFogVolumeShift = 3;
constexpr uint32_t kGroundVolumeShift = 11;
constexpr uint32_t kLightsShift = 19;
constexpr uint32_t kMaterialShift = 27;
inline uint64_t of_item(const DrawItem& item) { return uint64_t(item.class_key()); }
}  // namespace drawword

// Instance flag bits (the record's two bytes XORed).
constexpr uint8_t kInstanceFlat = 0x02, kInstanceLitUniform = 0x04, kInstanceNoNormalMap = 0x08;
// The lit kind's depth permutations.
constexpr uint32_t kLitDepthSlot = 175, kLitDepthNormalSlot = 176;

// The class functions of the four kinds; each returns the kept count.
uint32_t mat_lit_submit(DrawClassRecord* cls, DrawItem* items, uint32_t count);
uint32_t mat_unlit_submit(DrawClassRecord* cls, DrawItem* items, uint32_t count);
uint32_t mat_rim_submit(DrawClassRecord* cls, DrawItem* items, uint32_t count);
uint32_t mat_fabric_submit(DrawClassRecord* cls, DrawItem* items, uint32_t count);
// The depth route of the lit and rim-light kinds: textured lit rigid parts
// to the lit kind's depth slots, others to the mesh layer (its depth slots
// while the pass state's depth variant is set, else its mask slots); skinned
// parts that the lit route would send to slots past 176 are dropped, as the
// mesh layer drops those past its slots. Returns the kept count.
uint32_t mat_fill_depth_keys(DrawItem* items, uint32_t count);

// The secondary key: blend field, state bits 14-20, mesh id and format.
uint32_t mat_secondary_key(uint32_t state_word0, uint16_t mesh_id, uint8_t vertex_format);
// The material word the draw word carries: needed per item only for keys
// with per-material constants (reflection 2 or 3, point lights, or
// specular with sun lighting, light-colour lighting without a specular
// map, or the special fields 9 and 10).
bool mat_key_needs_material(uint64_t key);
