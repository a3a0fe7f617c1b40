// Sphere meshes: small hemispheres with a rim-lit vertex colour, built once
// into static buffers and drawn turned towards the camera. Main thread only.
#pragma once
#include <cstdint>

// The look of one sphere mesh.
struct SphereStyle {
  uint8_t layer;  // draw layer index
  uint8_t rings;
  uint8_t segments;
  uint8_t spare_byte;
  uint32_t spare_word;
  uint32_t state_word;
  uint32_t style_word;
  float view_distance;  // the point the rim lighting is seen from, on +Z
  float rim_exponent;
  float inner_colour[4];  // where the surface faces that point
  float rim_colour[4];    // at the silhouette
};
