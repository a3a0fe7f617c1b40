// A texture as draws refer to it: its slot in the texture table, the object
// to bind, the sampler state to bind it with and the size and format of its
// first level. Owned by whoever made the texture (a static for the default
// texture, the asset record for loaded ones, the streaming entry for
// streamed ones, a caller's copy for render targets).
#pragma once
#include <cstdint>

#include "render/device/state_shadow.h"

// Texture kinds, as the sampler word's bits 25-26 carry them.
enum : uint8_t { TEX_REF_2D = 1, TEX_REF_VOLUME = 2, TEX_REF_CUBE = 3 };

// The table index of a reference that no slot holds.
constexpr uint16_t kTexNoIndex = 0xFFFF;

// Bits of the sampler word above the sampler's own fields.
constexpr uint32_t kTexRefTypeShift = 25;   // 2 bits: TEX_REF_*
constexpr uint32_t kTexRefLevelsShift = 27;  // 4 bits: mip levels
constexpr uint32_t kTexRefSamplerFields = 0x01FFFFFFu;

constexpr uint32_t tex_ref_word_extras(uint32_t type, uint32_t levels) {
  return (type & 3) << kTexRefTypeShift | (levels & 15) << kTexRefLevelsShift;
}

struct TextureRef {
  uint16_t spare;        // 0xFFFF when made
  uint16_t table_index;  // kTexNoIndex while no slot holds it
  TextureObject* object;  // the texture's object (first member of a TextureResource), or null
  // word: the SamplerWord fields, the kind in bits 25-26 and the level count
  // in bits 27-30; lod_bias in 1/2048 mip levels.
  SamplerRecord sampler;
  uint16_t width;
  uint16_t height;
  uint16_t depth;  // 1 for 2D textures
  GpuFormat format;  // of level 0

  uint32_t type() const { return sampler.word >> kTexRefTypeShift & 3; }
  uint32_t levels() const { return sampler.word >> kTexRefLevelsShift & 15; }
};
