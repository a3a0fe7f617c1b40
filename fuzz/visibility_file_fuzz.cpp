// libFuzzer target: a background scene's visibility file, swapped, checked
// and walked. A file the scene takes walks to every cell and back without
// leaving its bytes, and the walk ends where the file's last cell says; a
// file it refuses leaves everything visible.
// Run: fuzz_visibility_file <corpus folder>.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/memory/arena.h"
#include "core/threads/static_init.h"
#include "env/scene/visibility.h"

// The arena the visibility block comes from.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  core_run_static_initialisers();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  std::vector<uint8_t> file(data, data + size);
  // The scene's size: the one the file names, when it has a header.
  uint16_t set_size = 16;
  if (size >= kPvsHeaderSize) set_size = uint16_t(data[42] << 8 | data[43]);
  const ArenaMark mark = arena_mark();
  SceneVisibility vis = {};
  env_pvs_alloc_block(&vis, set_size);
  if (!env_pvs_take_file(&vis, file.data(), file.size())) {
    for (uint32_t i = 0; i < set_size; ++i)
      if (vis.state->bytes()[i] != 0xFF) std::abort();
  } else {
    const PvsFileView f = vis.file;
    const double step = f.rate > 0.0f ? 1.0 / double(f.rate) : 1.0;
    for (uint32_t c = 0; c < f.cells && c < 512; ++c) env_pvs_step(&vis, (double(c) + 0.5) * step);
    env_pvs_seek(&vis, 1e30, 1.0f);
    if (!vis.has_file || vis.state->cell != f.cells - 1u ||
        std::memcmp(vis.state->bytes(), f.last_cell, f.set_size) != 0)
      std::abort();
    // Down to cell 0 and up again: the deltas undo themselves exactly.
    env_pvs_step(&vis, -1.0);
    if (vis.state->cell != 0) std::abort();
    env_pvs_step(&vis, 1e30);
    if (vis.state->cell != f.cells - 1u || std::memcmp(vis.state->bytes(), f.last_cell, f.set_size) != 0)
      std::abort();
  }
  arena_restore(mark);
  return 0;
}
