// A soft disc sprite, 16 x 16, for the gl golden tests whose particles and
// LEDs sample a sprite texture: opaque white fading to transparent at the
// rim, and a texture reference that texture slots can be keyed to.
#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "render/textures/ref.h"
#include "render/textures/resource.h"
#include "render/textures/table.h"

struct DiscTexture {
  std::vector<uint32_t> pixels;
  TextureResource* texture = nullptr;
  TextureRef ref = {};

  // Creates the texture on the attached device; false when it cannot.
  bool create() {
    pixels.resize(16 * 16);
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) {
        const float dx = (x + 0.5f - 8) / 8, dy = (y + 0.5f - 8) / 8;
        const uint8_t b = uint8_t(std::fmax(0.0f, 1.0f - std::sqrt(dx * dx + dy * dy)) * 255.0f + 0.5f);
        const uint8_t bytes[4] = {b, 0xff, 0xff, 0xff};  // big-endian A8R8G8B8
        std::memcpy(&pixels[size_t(y) * 16 + x], bytes, 4);
      }
    const TextureRawDesc desc = {16, 16, 1, 64, GPU_FMT_A8R8G8B8};
    texture = tex_create_from_pixels(desc, pixels.data());
    if (!texture) return false;
    ref = {};
    ref.spare = 0xffff;
    ref.table_index = kTexNoIndex;
    ref.object = &texture->object;
    ref.width = ref.height = 16;
    ref.depth = 1;
    return true;
  }
  void destroy() {
    if (texture) tex_destroy(texture);
    texture = nullptr;
  }
};
