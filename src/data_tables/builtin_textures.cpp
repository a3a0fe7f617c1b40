// The rows come from the content's manifest, which names each built-in
// texture and hashes its name into the key; until the content has built-in
// textures every row is empty (key 0, texture id 0), which binds nothing.
#include "data_tables/builtin_textures.h"

const uint64_t kBuiltinTextureKeysA[kBuiltinTextureKeyCountA] = {};
const uint64_t kBuiltinTextureKeysB[kBuiltinTextureKeyCountB] = {};
const TextureGroupSourceRow kTextureGroupSource[kTextureGroupSourceRows] = {};
const ImageAspectSourceRow kImageAspectSource[kImageAspectSourceRows] = {};
const uint8_t kImageRecordTemplate[kImageRecordTemplateBytes] = {};
