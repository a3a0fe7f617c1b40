// A texture as draws refer to it: the texture table's slot, the object to
// bind and the sampler state to bind it with.
#pragma once
#include <cstdint>

#include "render/state_shadow.h"

enum : uint8_t { TEX_REF_2D = 1, TEX_REF_VOLUME = 2, TEX_REF_CUBE = 3 };

struct TextureRef {
  int32_t table_index;  // -1 for textures outside the table (render targets)
  TextureObject* object;
  SamplerRecord sampler;
  uint8_t type;
  uint8_t levels;
  uint16_t width;
  uint16_t height;
};
