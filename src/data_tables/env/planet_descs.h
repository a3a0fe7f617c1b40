// The twelve planet descriptions of the open skies: textures, mesh
// tessellation, render-state words, shader constants and the atmosphere each
// planet scatters the sun's light through. Any thread (constant).
#pragma once
#include <cstdint>

constexpr uint32_t kPlanetKinds = 12;
constexpr uint32_t kPlanetTextures = 4;
constexpr uint8_t kPlanetHasShell = 1;  // flag bit 0: an atmosphere shell is drawn

struct PlanetDesc {
  uint8_t flags;  // bit 0 atmosphere shell, bits 1-3 shader features
  uint16_t textures[kPlanetTextures];  // 0: none; sampler stages 0-3
  float tessellation;                  // segments = factor x sqrt(projected size)
  uint16_t least_segments, most_segments;
  uint32_t body_state_low, body_state_high;
  uint8_t body_rings;
  float surface[4];  // pixel constant 4
  float tint[4];     // pixel constant 7; [3] also scales constant 5's fourth lane
  float luminance_scale;
  float luminance_weights[3];
  float sun_term[4];    // pixel constant 9
  float constant10[3];  // pixel constant 10
  uint32_t shell_state_low, shell_state_high;
  uint8_t shell_rings;
  float shell_edge;
  float thickness;                    // s: outer radius 1 + s for a body of radius 1
  float rayleigh_depth, mie_depth;    // scale depths in parts of s
  float ground_factor;                // depth factor of rays that meet the body
  uint16_t depth_samples;             // integration samples of the depth table
  uint8_t depth_heights, depth_directions;
  float kr, km, g;
  float wavelength[3];
  uint8_t view_samples;  // samples along a view ray
  float sun_brightness;  // E
  float channel_factors[3];
};

extern const PlanetDesc kPlanetDescs[kPlanetKinds];

// Texture quality of a planet kind's textures.
struct PlanetTextureQuality {
  uint8_t anisotropy;
  float lod_bias;
};
extern const PlanetTextureQuality kPlanetTextureQuality[kPlanetKinds];
