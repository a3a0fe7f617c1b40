// One cull and point write of an environment pass geometry, as the draw
// runs it; the scratch the cull takes goes back each time. Returns the
// vertices written.
#pragma once
#include <cstdint>

#include "core/memory/arena.h"
#include "env/scene/draw.h"

inline uint64_t bench_env_cull_and_write(const EnvPassGeometry* geometry, const EnvDrawCommand* command,
                                         EnvPointVertex* out) {
  uint8_t* mark = arena_scratch_mark();
  EnvPassTotals totals{};
  EnvPassFrame frame{};
  void* cull = nullptr;
  uint64_t written = 0;
  if (geometry->cull(command, &totals, &frame, &cull)) {
    EnvPointVertex* o = out;
    for (uint32_t p = 0; p < kEnvPointPasses; ++p) o += geometry->write_points(command, cull, p, o, totals.points[p]);
    written = uint64_t(o - out);
  }
  arena_scratch_restore(mark);
  return written;
}
