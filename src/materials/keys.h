// Permutation keys of the mesh material kinds: the material's part of a
// part's 64-bit key, made once when the part binds (the low word; the
// frame's fields are added at submission), and the lookup of a finished
// key's slot with its fallbacks. Main thread only.
#pragma once
#include <cstdint>

struct MatLitInstance;
struct MatSurface;
struct MatUnlitInstance;
struct MaterialClass;

// Fields of the key (bit positions of the mesh pack's key fields).
namespace matkey {
constexpr uint32_t kVertexKindMask = 0x3u;
constexpr uint32_t kSpecialShift = 2, kSpecialMask = 0xfu << kSpecialShift;
constexpr uint32_t kSpecialDepth = 4u << kSpecialShift;
constexpr uint32_t kColourMap = 1u << 7;
constexpr uint32_t kColourSourceShift = 8, kColourSourceMask = 7u << kColourSourceShift;
constexpr uint32_t kUniformColour = 1u << kColourSourceShift;
constexpr uint32_t kFlatColour = 2u << kColourSourceShift;
constexpr uint32_t kFogColourOnly = 4u << kColourSourceShift;
constexpr uint32_t kFabric = 1u << 11;
constexpr uint32_t kSunLight = 1u << 12;
constexpr uint32_t kLightColourMap = 1u << 13;
constexpr uint32_t kLightingMask = kSunLight | kLightColourMap;
constexpr uint32_t kNormalMap = 1u << 14;
constexpr uint32_t kFog = 1u << 15;
constexpr uint32_t kVertexColour = 1u << 16;
constexpr uint32_t kShadowShift = 18, kShadowMask = 7u << kShadowShift;
constexpr uint32_t kAmbientMap = 1u << 21;
constexpr uint32_t kReflectionShift = 22, kReflectionMask = 3u << kReflectionShift;
constexpr uint32_t kSpecularMap = 1u << 24;
constexpr uint32_t kRimLight = 1u << 25;
constexpr uint32_t kKeepAlpha = 1u << 26;
constexpr uint32_t kSunRamp = 1u << 27;
constexpr uint32_t kGroundShift = 28, kGroundMask = 3u << kGroundShift;
constexpr uint32_t kPointLightShift = 30;  // three bits, the top one in the high word
constexpr uint64_t kPointLightMask = 7ull << kPointLightShift;
enum Reflection : uint32_t { REFLECT_NONE, REFLECT_SPECULAR, REFLECT_CUBE, REFLECT_LAYERED };
}  // namespace matkey

// The low state word's stencil-mark bit, which the builders set or clear.
constexpr uint32_t kStateStencilMark = 1u << 18;
// Blend field of the low state word (bits 4-13) and its alpha-like-colour bit.
constexpr uint32_t kStateBlendShift = 4, kStateBlendMask = 0x3ffu << kStateBlendShift;
constexpr uint32_t kStateAlphaLikeColour = 1u << 14;

// What a key builder knows of the bound part besides its material.
struct MatKeyPart {
  uint8_t part_flags;  // bit 4, else bit 3, choose the skinned vertex kind
  bool skinned;        // drawn through a bone palette
  bool has_normal;     // the vertex format's elements
  bool has_colour;
  bool has_texcoords;
  uint8_t layer;       // the material's layer byte
};

// The key builders: the key's low word, and the stencil-mark bit (and for
// fogged colour-only unlit materials the blend) of the low state word.
uint32_t mat_lit_build_key(const MatKeyPart& part, const MatLitInstance& matrix, uint32_t* state_word0);
uint32_t mat_unlit_build_key(const MatKeyPart& part, const MatUnlitInstance& matrix, uint32_t* state_word0);
uint32_t mat_rim_build_key(const MatKeyPart& part, const MatSurface& matrix, uint32_t* state_word0);
uint32_t mat_fabric_build_key(const MatKeyPart& part, uint32_t* state_word0);

// Whether an unlit material fogs: its blend field is 1 or 152.
bool mat_unlit_blend_fogs(uint32_t state_word0);

// The slot that draws a finished key: the cache's answer, else with one
// point light fewer and no ground field, down to no point lights; -1 when no
// slot serves even that (the item is not drawn).
int mat_find_slot(MaterialClass* kind, uint64_t key);
