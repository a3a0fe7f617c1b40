#include "render/particle_shaders.h"

namespace {
// The particle pack's keys arrive with the pack; until then none is known.
const uint64_t* g_keys = nullptr;
uint32_t g_key_count = 0;
}  // namespace

void gfx_set_particle_shader_keys(const uint64_t* keys, uint32_t count) {
  g_keys = keys;
  g_key_count = keys ? count : 0;
}

int32_t gfx_particle_shader_index(uint32_t key_low, uint32_t key_high) {
  const uint64_t key = static_cast<uint64_t>(key_high) << 32 | key_low;
  // The table is short and not wholly sorted; a scan keeps index and pair in step.
  for (uint32_t i = 0; i < g_key_count; ++i)
    if (g_keys[i] == key) return static_cast<int32_t>(i);
  return -1;
}
