// The rows come from the content's manifest, which names each built-in
// texture and image and hashes its name into the key; a row the manifest
// does not give is empty (key 0, texture id 0), which binds nothing.
#include "data_tables/render/builtin_textures.h"

// kBuiltinTextureKeysA/B and kImageAspectSource are generated from
// content/manifest by tools/key_manifest.
const uint8_t kImageRecordTemplate[kImageRecordTemplateBytes] = {};
