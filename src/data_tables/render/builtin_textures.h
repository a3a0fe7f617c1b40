// The program's tables of built-in textures: the asset keys of the fixed
// texture ids 2-559, the members of the group textures (ids 207-289), and
// the image records derived from built-in texture sizes.
#pragma once
#include <cstdint>

constexpr uint32_t kBuiltinTextureKeyCountA = 205;
constexpr uint32_t kBuiltinTextureKeyCountB = 353;
constexpr uint32_t kBuiltinTextureFirstId = 2;  // the key at position j names id j + 2
// Keys of ids 2-206, then of ids 207-559; 0 where the content has no texture.
extern const uint64_t kBuiltinTextureKeysA[kBuiltinTextureKeyCountA];
extern const uint64_t kBuiltinTextureKeysB[kBuiltinTextureKeyCountB];

struct TextureGroupSourceRow {
  uint64_t key;       // of the member texture
  uint16_t group_id;  // 207-289
  uint16_t value;     // 9 bits
  uint8_t flag;
};
constexpr uint32_t kTextureGroupSourceRows = 155;
extern const TextureGroupSourceRow kTextureGroupSource[kTextureGroupSourceRows];

struct ImageAspectSourceRow {
  uint32_t image_key;
  uint32_t texture_id;
  float share;  // of the size
  float size;
};
constexpr uint32_t kImageAspectSourceRows = 200;
extern const ImageAspectSourceRow kImageAspectSource[kImageAspectSourceRows];
constexpr uint32_t kImageRecordTemplateBytes = 56;
extern const uint8_t kImageRecordTemplate[kImageRecordTemplateBytes];
