// Planets in the sky: one draw command for the body and, for kinds with an
// atmosphere shell, one for the shell; the mesh of the cap that faces the
// camera is made into the dynamic buffers at every draw. Main thread only.
#pragma once
#include <cstdint>

#include "core/math/mat34.h"
#include "env/sky/planet_kinds.h"
#include "render/draw/command_push.h"

struct DrawLayer;

constexpr uint32_t kPlanetShellPack = 1;  // the pack field of the shell's words
// The body's pair is its variant's cap pair in the Planet pack: pairs 1 to 3
// are the sky bodies' and read other registers.
constexpr uint32_t kPlanetCapPairBase = 3;

// What one planet's commands read while they draw (one per planet per frame).
struct alignas(16) PlanetDrawRecord {
  const PlanetDesc* desc;
  const PlanetKind* kind;
  const void* data;
  Mat34 transform;
  Vec4 light;  // direction towards the sun, world space
  Vec4 sun_colour;
  Vec4 surface_colour;
  Vec4 tint_colour;
};

// The state words of the body: the body key in bits 4-13 of the low word;
// the variant's cap pair (kPlanetCapPairBase + variant), the key byte as the format and the key's top
// bits in the high word.
DrawStateWords planet_body_words(const PlanetDesc& desc, const PlanetAtmosphere& atmosphere, uint32_t body_key);
// The shell's words with its key in the low word.
DrawStateWords planet_shell_words(const PlanetDesc& desc, uint32_t shell_key);

// Queues the body on `layer` and, with a shell, the shell on `shell_layer`.
// Returns the commands pushed.
uint32_t planet_submit(const Mat34& transform, const Vec4& light, const Vec4& sun_colour, const Vec4& surface_colour,
                       DrawLayer* layer, uint8_t order, DrawLayer* shell_layer, uint32_t shell_key, uint32_t body_key,
                       const Vec4& tint_colour, const PlanetDesc& desc, const PlanetKind& kind, const void* data);
// The draw routine of both commands; 1 when it drew.
int planet_draw(const ShaderPair* pair, GpuVertexDecl* decl, uint32_t lo, uint32_t hi, void* user);
// The body pass's pixel constants 3 to 10 (eight vectors).
void planet_pixel_constants(const PlanetDrawRecord& record, Vec4 out[8]);
