#include "play/level_subassets.h"

#include "data/loader.h"
#include "render/textures/builtin.h"

namespace {
// Levels take bits 1-10 of the load mask; the ships' bits follow.
constexpr int32_t kLevelLoadBits = 10;
}  // namespace

uint32_t play_request_level_subasset(uint32_t index, LoadMaskArrays* out, int32_t level) {
  if (level < 0 || level >= kLevelLoadBits) return 0;
  return tex_mark_builtin_texture(index, out, load_mask_level(uint32_t(level)));
}
