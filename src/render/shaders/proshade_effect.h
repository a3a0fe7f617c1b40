// The ProShade material's animated effect: the constants its one routine
// uploads for a record's effect at the effect's time.
#pragma once
#include <cstdint>

#include "core/math/vec4.h"
#include "render/draw/items.h"
#include "render/mesh/layer.h"
#include "render/mesh/material_emit.h"

struct ComponentSlot;

// The effect's three parameter blocks.
struct ProShadeDefinition {
  float size[9];     // s0..s8
  float colour[26];  // k0..k25
  uint32_t motion[11];  // texture id (low 16 bits), then floats m1..m10 as their bits
};

struct ProShadeEffect {
  const ProShadeDefinition* definition;
  double time;
  uint32_t seed;
  float rect[4];  // x0, y0, x1, y1
};

struct ProShadeConstants {
  Vec4 position_map;  // vertex c33
  Vec4 pixel[12];     // pixel c19..c30
  uint16_t texture_id;
};

// False, and nothing to draw, for a rectangle of zero width or height or a
// size s0 <= 0 (D would be 0). `aspect` is the view's width / height.
bool gfx_proshade_constants(const ProShadeEffect& effect, float aspect, ProShadeConstants* out);


// A ProShade draw record: the mesh layer's layout (previous world equal to
// the world), then the effect and the instance colour.
struct alignas(16) ProShadeRecord {
  MeshLayerRecord base;
  const ProShadeEffect* effect;
  const Vec4* colour;
  // The part's light: rgb its colour, w how far it lights the part's vertex
  // colours (null or w 0: the effect's flat colours alone).
  const Vec4* light;
};

// Colour pass: the secondary key of the lit meshes, class words 0; depth
// pass (mode 1): slot 0 of the mesh layer; other passes: keys unchanged.
uint32_t gfx_proshade_submit(DrawClassRecord* cls, DrawItem* items, uint32_t count);

// ---- The ProShade material ------------------------------------------------------

constexpr uint32_t kProShadePair = 24;  // of the ProShade pack (slot 1)

// Begin hook: with a non-zero argument the class and the type-161 record.
void gfx_proshade_begin(ComponentSlot* slot, uint32_t argument);
void gfx_proshade_register();
DrawClassRecord* gfx_proshade_class();
const MaterialTypeRecord* gfx_proshade_type();
void gfx_reset_proshade_module();
// Clears bit 18 of the material's first word; 0.
uint32_t gfx_proshade_key(uint32_t* material_word0);
// The declaration of pair 24 for the part's first format.
void gfx_proshade_warm_up(uint8_t f0);
// Layer byte 22, 127, the next number (from 1), word 0; returns the number.
uint32_t gfx_proshade_create_instance(MaterialInstance* instance);
// The one routine: pair 24 with the effect's constants at its time; items
// whose effect cannot be drawn (no definition, an empty rectangle, s0 <= 0)
// are skipped. Returns the items drawn.
int gfx_proshade_draw(DrawClassRecord* cls, uint32_t slot, DrawItem* items, uint32_t count);
