// The mesh material kinds' key builders over reflection modes, alpha bits
// and vertex kinds, and the slot lookup's fallback loop.
#include "materials/keys.h"

#include <gtest/gtest.h>

#include "materials/instances.h"
#include "render/textures/ref.h"

using namespace matkey;

namespace {

// Fills in a sampler word and a format and leaves the rest zero, so no texture object stands
// behind the reference. The kind, flat or cube, travels inside the sampler word.
TextureRef key_texture(uint32_t kind, GpuFormat format) {
  TextureRef t = {};
  t.sampler.word = tex_ref_word_extras(kind, 1);
  t.format = format;
  return t;
}

// The formats differ in alpha bits: X8R8G8B8 has none, A8R8G8B8 has eight, DXT1 has one. The
// alpha-like-colour cases turn on that count.
const TextureRef kFlat = key_texture(TEX_REF_2D, GPU_FMT_X8R8G8B8);
const TextureRef kAlpha8 = key_texture(TEX_REF_2D, GPU_FMT_A8R8G8B8);
const TextureRef kAlpha1 = key_texture(TEX_REF_2D, GPU_FMT_DXT1);
const TextureRef kCube = key_texture(TEX_REF_CUBE, GPU_FMT_X8R8G8B8);

// The baseline part. Tests copy it and change a property or two, so a changed key bit can be
// traced to its cause.
constexpr MatKeyPart kRigid = {0, false, true, false, true, 1};

// One shine value goes into all three specular channels, so 0 means no specular colour and 1 means
// white. Mode -1 leaves the choice of reflection to the maps and that colour.
MatLitInstance lit(const TextureRef* colour, const TextureRef* normal, const TextureRef* specular, int8_t mode,
                   float shine = 0.0f, const TextureRef* reflection = nullptr) {
  MatLitInstance m = {};
  m.surface.colour_map = colour;
  m.surface.normal_map = normal;
  m.surface.specular_map = specular;
  m.surface.specular_colour[0] = m.surface.specular_colour[1] = m.surface.specular_colour[2] = shine;
  m.surface.reflection_mode = mode;
  m.reflection_texture = reflection;
  return m;
}

uint32_t reflection_of(uint32_t third_index) { return (third_index & kReflectionMask) >> kReflectionShift; }

}  // namespace

// In this table the stencil mark is expected exactly where the key has kSunLight. With mode -1 and
// a colour map, a white specular colour or a normal map gives specular reflection; with neither
// there is none.
TEST(LitKeys, ReflectionModesColourMapsAndAlpha) {
  struct Case {
    const char* name;
    MatLitInstance m;
    uint32_t state_in;
    uint32_t key;
    bool stencil;
  } cases[] = {
      {"colour map, white specular: specular", lit(&kFlat, nullptr, nullptr, -1, 1.0f), 0,
       kFog | kSunLight | kColourMap | REFLECT_SPECULAR << kReflectionShift, true},
      {"colour map, no specular colour: none", lit(&kFlat, nullptr, nullptr, -1, 0.0f), 0,
       kFog | kSunLight | kColourMap, true},
      {"colour map and normal map: specular", lit(&kFlat, &kFlat, nullptr, -1), 0,
       kFog | kSunLight | kNormalMap | kColourMap | REFLECT_SPECULAR << kReflectionShift, true},
      {"layered reflection without colour map: no sun", lit(nullptr, nullptr, nullptr, 1), 0,
       kFog | REFLECT_LAYERED << kReflectionShift, false},
      {"own cube texture", lit(&kFlat, nullptr, nullptr, 0, 0, &kCube), 0,
       kFog | kSunLight | kColourMap | REFLECT_CUBE << kReflectionShift, true},
      {"own flat texture: layered", lit(&kFlat, nullptr, nullptr, 0, 0, &kFlat), 0,
       kFog | kSunLight | kColourMap | REFLECT_LAYERED << kReflectionShift, true},
      {"specular only", lit(&kFlat, nullptr, nullptr, 2), 0,
       kFog | kSunLight | kColourMap | REFLECT_SPECULAR << kReflectionShift, true},
      {"a mode outside -1..2 acts as none", lit(&kFlat, nullptr, nullptr, 7, 0.0f), 0,
       kFog | kSunLight | kColourMap, true},
      {"no colour map, no reflection: unlit", lit(nullptr, &kFlat, nullptr, -1), 0, kFog, false},
      {"alpha like colour, 8 alpha bits: keeps alpha", lit(&kAlpha8, nullptr, nullptr, 2), kStateAlphaLikeColour,
       kFog | kSunLight | kColourMap | kKeepAlpha | REFLECT_SPECULAR << kReflectionShift, true},
      {"alpha like colour, 1 alpha bit: loses lighting and specular", lit(&kAlpha1, &kFlat, &kFlat, 2),
       kStateAlphaLikeColour, kFog | kColourMap, false},
  };
  for (const Case& c : cases) {
    // The word starts with the mark in the opposite state to the expected one, so a builder that
    // left the bit alone would fail. A sunlit case starts clear and must end set.
    uint32_t state = c.state_in | kStateStencilMark * !c.stencil;
    EXPECT_EQ(mat_lit_build_key(kRigid, c.m, &state), c.key) << c.name;
    EXPECT_EQ((state & kStateStencilMark) != 0, c.stencil) << c.name;
  }
}

TEST(LitKeys, LayerFourAndVertexFormatsShapeTheLighting) {
  const MatLitInstance m = lit(&kFlat, &kFlat, &kFlat, -1);
  uint32_t state = 0;
  MatKeyPart p = kRigid;
  // Layer 4 alone takes away the lighting, normal-map and shadow bits, although the material has a
  // normal map.
  p.layer = 4;
  EXPECT_EQ(mat_lit_build_key(p, m, &state) & (kLightingMask | kNormalMap | kShadowMask), 0u);
  p = kRigid;
  p.has_colour = true;
  EXPECT_TRUE(mat_lit_build_key(p, m, &state) & kVertexColour);
  EXPECT_EQ(reflection_of(mat_lit_build_key(p, m, &state)), uint32_t(REFLECT_SPECULAR));
}

// An unskinned part has kind 0 even with flag 0x10. For a skinned lit part 0x10 wins and gives 1,
// else 0x08 gives 2, else 3. Rim and fabric pass over 0x10, so 0x18 gives 2 and 0x10 gives 3.
TEST(MaterialKeys, VertexKindsOfSkinnedParts) {
  struct Case {
    uint8_t flags;
    bool skinned;
    uint32_t lit_kind, rim_kind;
  } cases[] = {{0x10, false, 0, 0}, {0x10, true, 1, 3}, {0x18, true, 1, 2}, {0x08, true, 2, 2}, {0x00, true, 3, 3}};
  const MatLitInstance m = lit(&kFlat, nullptr, nullptr, -1);
  for (const Case& c : cases) {
    MatKeyPart p = kRigid;
    p.part_flags = c.flags;
    p.skinned = c.skinned;
    uint32_t state = 0;
    EXPECT_EQ(mat_lit_build_key(p, m, &state) & kVertexKindMask, c.lit_kind) << int(c.flags);
    EXPECT_EQ(mat_rim_build_key(p, m.surface, &state) & kVertexKindMask, c.rim_kind) << int(c.flags);
    EXPECT_EQ(mat_fabric_build_key(p, &state) & kVertexKindMask, c.rim_kind) << int(c.flags);
  }
}

// The blend sits in the state word from bit 4 up, so 152 (0x98) becomes 0x980. In the colour-only
// fog case, blend 1 is 0x10; clearing 0x3760 leaves it, and adding 0x890 gives 0x890, the nibbles
// 9 and 8.
TEST(MaterialKeys, UnlitFogFollowsTheBlendAndColourOnlyRewritesIt) {
  struct Case {
    const char* name;
    uint32_t blend;
    bool colour_only;
    uint32_t key;
    uint32_t state;
  } cases[] = {
      {"blend 152 fogs", 152, false, kFog | kColourMap, 152u << 4},
      {"blend 1 fogs, colour only: the blend becomes 9, 8", 1, true, kFog | kFogColourOnly | kColourMap,
       (1u << 4 & ~0x3760u) | 0x890u},
      {"blend 0x99 does not fog", 0x99, false, kColourMap, 0x99u << 4},
      {"colour only without fog keeps its blend", 0x99, true, kFogColourOnly | kColourMap, 0x99u << 4},
  };
  for (const Case& c : cases) {
    const MatUnlitInstance m = {&kFlat, c.colour_only};
    // The stencil mark starts set and is missing from the expected words, so the unlit builder has
    // to clear it.
    uint32_t state = c.blend << 4 | kStateStencilMark;
    EXPECT_EQ(mat_unlit_build_key(kRigid, m, &state), c.key) << c.name;
    EXPECT_EQ(state, c.state) << c.name;
  }
  // Without texture coordinates the colour-map bit must go, though the material still names a map.
  MatKeyPart no_uv = kRigid;
  no_uv.has_texcoords = false;
  uint32_t state = 0;
  EXPECT_EQ(mat_unlit_build_key(no_uv, MatUnlitInstance{&kFlat, 0}, &state) & kColourMap, 0u);
}

// A specular map without a normal map leaves no trace in the key. A normal map asks for specular
// reflection even without a colour map, but then its own bit and the sun stay out.
TEST(MaterialKeys, RimLightCountsTheSpecularMapOnlyWithANormalMap) {
  struct Case {
    const char* name;
    const TextureRef *colour, *normal, *specular;
    uint32_t key;
    bool stencil;
  } cases[] = {
      {"colour map", &kFlat, nullptr, &kFlat, kRimLight | kSunLight | kColourMap, true},
      {"normal and specular maps", &kFlat, &kFlat, &kFlat,
       kRimLight | kSunLight | kNormalMap | kColourMap | kSpecularMap | REFLECT_SPECULAR << kReflectionShift, true},
      {"no colour map: unlit", nullptr, &kFlat, nullptr, kRimLight | REFLECT_SPECULAR << kReflectionShift, false},
  };
  for (const Case& c : cases) {
    MatSurface m = {};
    m.colour_map = c.colour;
    m.normal_map = c.normal;
    m.specular_map = c.specular;
    uint32_t state = c.stencil ? 0 : kStateStencilMark;
    EXPECT_EQ(mat_rim_build_key(kRigid, m, &state), c.key) << c.name;
    EXPECT_EQ((state & kStateStencilMark) != 0, c.stencil) << c.name;
  }
}
