// libFuzzer target: a collision-shapes row's block as the row's owner takes
// it: checked, and when it passes, rays cast through its shapes from a few
// fixed points (every read must stay inside the row).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "core/math/raycast.h"
#include "core/math/shape_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The row arrives 16-byte aligned and exactly sized, as the database puts it.
  std::unique_ptr<Vec4[]> block(new Vec4[size / 16 + 1]);
  uint8_t* bytes = reinterpret_cast<uint8_t*>(block.get());
  if (size) std::memcpy(bytes, data, size);
  CollisionShapeList list;
  if (core_check_shape_block(bytes, size, &list) != kShapeBlockOk) return 0;
  const Vec4 origins[] = {{0, 5, 0, 100}, {-20, 1, 0.5f, 100}, {3, -4, 7, 50}};
  const Vec4 dirs[] = {{0, -1, 0, 0}, {1, 0, 0, 0}, {0.6f, 0.0f, -0.8f, 0}};
  for (const Vec4& o : origins)
    for (const Vec4& d : dirs) {
      float t;
      Vec4 n;
      play_raycast_shapes(list, o, d, &t, &n);
    }
  return 0;
}
