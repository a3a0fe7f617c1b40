// The group table: its rows so far are the prepared variants of the particle
// textures (ids 212-285) that the effect presets draw with. A variant is a
// copy of its base texture turned to a hue (whole degrees) and/or with its
// luminance baked into its alpha (flag 1), so the particle shaders need
// neither the colour matrix nor the luminance mix for it. Each variant is an
// asset texture named "particle_<base>" with "_h<hue>" and "_lum" as they
// apply, in the name space "fx"; a row whose texture the content does not
// bring binds nothing. The remaining rows are empty (key 0).
#include "data_tables/render/builtin_textures.h"

namespace {

constexpr uint32_t mul33_text(uint32_t height, const char* text) {
  for (; *text; ++text) height = height * 33u + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(*text)));
  return height;
}
constexpr uint32_t mul33_number(uint32_t height, uint32_t value) {
  char digits[12] = {};
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value);
  while (n) height = height * 33u + static_cast<uint32_t>(digits[--n]);
  return height;
}

// The row of the variant of texture `base` turned to `hue` degrees, with its
// luminance in alpha when `luminance` is 1.
constexpr TextureGroupSourceRow particle_variant(uint16_t base, uint16_t hue, uint8_t luminance) {
  uint32_t name = mul33_number(mul33_text(0, "particle_"), base);
  if (hue) name = mul33_number(mul33_text(name, "_h"), hue);
  if (luminance) name = mul33_text(name, "_lum");
  return {uint64_t(mul33_text(0, "fx")) | uint64_t(name) << 32, base, hue, luminance};
}

}  // namespace

// {base texture id, hue in degrees, luminance in alpha}, by base id.
const TextureGroupSourceRow kTextureGroupSource[kTextureGroupSourceRows] = {
    particle_variant(212, 0, 1),
    particle_variant(212, 40, 1),
    particle_variant(212, 195, 1),
    particle_variant(212, 245, 0),
    particle_variant(212, 290, 1),
    particle_variant(212, 320, 1),
    particle_variant(213, 0, 1),
    particle_variant(213, 30, 1),
    particle_variant(214, 200, 1),
    particle_variant(215, 0, 1),
    particle_variant(218, 0, 1),
    particle_variant(220, 300, 1),
    particle_variant(224, 20, 1),
    particle_variant(224, 140, 1),
    particle_variant(226, 0, 1),
    particle_variant(226, 5, 0),
    particle_variant(226, 200, 1),
    particle_variant(226, 290, 1),
    particle_variant(227, 0, 1),
    particle_variant(227, 50, 1),
    particle_variant(229, 0, 1),
    particle_variant(229, 210, 1),
    particle_variant(231, 0, 1),
    particle_variant(233, 190, 1),
    particle_variant(234, 0, 1),
    particle_variant(234, 330, 1),
    particle_variant(236, 45, 0),
    particle_variant(237, 240, 0),
    particle_variant(238, 0, 1),
    particle_variant(238, 355, 1),
    particle_variant(239, 210, 0),
    particle_variant(239, 220, 1),
    particle_variant(247, 0, 1),
    particle_variant(248, 0, 1),
    particle_variant(249, 0, 1),
    particle_variant(250, 0, 1),
    particle_variant(252, 230, 1),
    particle_variant(256, 25, 1),
    particle_variant(257, 0, 1),
    particle_variant(258, 0, 1),
    particle_variant(260, 130, 1),
    particle_variant(260, 190, 1),
    particle_variant(261, 0, 1),
    particle_variant(262, 80, 1),
    particle_variant(263, 0, 1),
    particle_variant(265, 185, 1),
    particle_variant(266, 0, 1),
    particle_variant(267, 15, 1),
    particle_variant(267, 150, 1),
    particle_variant(268, 0, 1),
    particle_variant(271, 179, 1),
    particle_variant(272, 35, 0),
    particle_variant(273, 0, 1),
    particle_variant(275, 175, 1),
    particle_variant(276, 270, 1),
};
