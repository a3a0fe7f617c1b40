// The rows come from the content's manifest, which names each built-in
// texture and hashes its name into the key; until the content has built-in
// textures every row is empty (key 0, texture id 0), which binds nothing.
#include "data_tables/render/builtin_textures.h"

// kBuiltinTextureKeysA/B are generated from content/manifest by tools/key_manifest.
const ImageAspectSourceRow kImageAspectSource[kImageAspectSourceRows] = {};
const uint8_t kImageRecordTemplate[kImageRecordTemplateBytes] = {};
