// The sprite field: its shape from the open sky's block (628 sprites in
// rings of about equal cells), a field refused without atlas rows or
// columns or a texture, the cell aspect of a texture not yet loaded, the
// generation deferred by seed 0 and its sprites sorted into their cells,
// and the view's sprites written far to near, none once the alpha is 0.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "core/math/rotation.h"
#include "core/math/scalar.h"
#include "core/memory/arena.h"
#include "env/sky/sprite_field.h"
#include "render/view/records.h"

namespace {

TEST(SpriteField, TheShapeOfTheOpenSkysBlock) {
  SpriteFieldShape s;
  env_sprite_field_shape(&s, kOpenSkySprites, 1.0f);
  EXPECT_EQ(s.sprite_count, 628);
  EXPECT_EQ(s.rings, 2);
  uint32_t total = 0;
  for (uint32_t r = 0; r < s.rings; ++r) {
    EXPECT_GE(s.cells_per_ring[r], 1);
    total += s.cells_per_ring[r];
  }
  EXPECT_EQ(total, s.total_cells);
  EXPECT_NEAR(s.first_latitude, -0.5f, 1e-5f);
  // Every direction falls in a cell of its ring.
  for (float lat = -1.0f; lat <= 1.0f; lat += 0.25f)
    for (float lon = -3.1f; lon <= 3.1f; lon += 0.5f) EXPECT_LT(env_sprite_field_cell(s, lat, lon), s.total_cells);
}

TEST(SpriteField, TheShellFrameIsTheAxisBasisScaledAndMoved) {
  // The shell's frame is the axis's flipped basis (the sky bodies' and the
  // scatter sphere's), its rows scaled by the block's scale, then moved.
  const float axes[][3] = {{0, 1, 0}, {0, 0, 1}, {1, 0, 0}, {0.3f, 0.8f, -0.52f}, {0, -1, 0}};
  for (const auto& a : axes) {
    SpriteFieldParams p = kOpenSkySprites;
    std::memcpy(p.axis, a, sizeof p.axis);
    SpriteFieldShape s;
    env_sprite_field_shape(&s, p, 1.0f);
    Vec4 unit{a[0], a[1], a[2], 0};
    vec3_normalize_checked(&unit, unit);
    Mat34 basis;
    mat34_basis_from_direction_flip(unit, &basis);
    for (int r = 0; r < 3; ++r) {
      EXPECT_NEAR(s.frame.r[r].x, basis.r[r].x * p.scale[r], 1e-6f) << a[0] << a[1] << a[2] << " row " << r;
      EXPECT_NEAR(s.frame.r[r].y, basis.r[r].y * p.scale[r], 1e-6f) << a[0] << a[1] << a[2] << " row " << r;
      EXPECT_NEAR(s.frame.r[r].z, (&unit.x)[r] * p.scale[r], 1e-6f) << a[0] << a[1] << a[2] << " row " << r;
      EXPECT_EQ(s.frame.r[r].w, p.offset[r]);
    }
  }
}

TEST(SpriteField, ARefusedFieldAndTheCellAspect) {
  const ArenaScope scope;
  const struct {
    const char* what;
    uint16_t texture;
    uint8_t columns, rows;
  } refused[] = {{"no columns", 240, 0, 2}, {"no rows", 240, 2, 0}, {"no texture", 0xFFFF, 2, 2}};
  for (const auto& c : refused)
    EXPECT_EQ(env_sprite_field_start(&kOpenSkySprites, c.texture, 1.0f, c.columns, c.rows, 5), nullptr) << c.what;
  // A texture without its size yet: square cells of the record's value.
  EXPECT_EQ(env_sprite_cell_aspect(0, 0, 2, 2, 1.5f), 1.5f);
  EXPECT_EQ(env_sprite_cell_aspect(256, 128, 2, 1, 1.0f), 1.0f);
  EXPECT_EQ(env_sprite_cell_aspect(256, 256, 4, 1, 2.0f), 0.5f);
}

TEST(SpriteField, SeedZeroWaitsAndTheSpritesLieInTheirCells) {
  const ArenaScope scope;
  SpriteField* later = env_sprite_field_start(&kOpenSkySprites, 240, 1.0f, 2, 2, 0);
  ASSERT_NE(later, nullptr);
  EXPECT_EQ(later->sprites_built, 0);
  SpriteField* f = env_sprite_field_start(&kOpenSkySprites, 240, 1.0f, 2, 2, 77);
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(f->sprites_built, 628);
  EXPECT_EQ(f->cell_starts[0], 0);
  EXPECT_EQ(f->cell_starts[f->shape.total_cells], 628);
  for (uint32_t c = 0; c < f->shape.total_cells; ++c) EXPECT_LE(f->cell_starts[c], f->cell_starts[c + 1]) << c;
  for (uint32_t i = 0; i < f->sprites_built; ++i) {
    const Sprite& s = f->sprites[i];
    const uint32_t alpha = s.colour >> 24, grey = s.colour & 0xFF;
    ASSERT_GE(alpha, 100u);
    ASSERT_GE(grey, 200u);
    ASSERT_GE(s.size, 6.0f);
    ASSERT_LE(s.size, 10.0f);
    // On the flattened shell: inside the outer radius, at most 0.15 of it
    // off the offset's height.
    const float r = std::sqrt(s.x * s.x + s.z * s.z);
    ASSERT_LE(r, 400.5f);
    ASSERT_LE(std::fabs(s.y - 18.0f), 400.0f * 0.15f + 0.5f);
  }
  // The same seed, the same field.
  SpriteField* again = env_sprite_field_start(&kOpenSkySprites, 240, 1.0f, 2, 2, 77);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(std::memcmp(again->sprites, f->sprites, sizeof(Sprite) * 628), 0);
}

// A quarter-turn frustum looking along +z from 20 units up.
ViewRecord level_view_from_height_20() {
  ViewRecord view{};
  view.camera = Mat34{{{1, 0, 0, 0}, {0, 1, 0, 20}, {0, 0, 1, 0}}};
  gfx_init_view(&view, gfx_persp_params(kMathHalfPi, 1.0f, 1.0f, 5000.0f));
  return view;
}

TEST(SpriteField, TheViewsSpritesFarToNearAndNoneAtAlphaZero) {
  const ArenaScope scope;
  SpriteField* f = env_sprite_field_start(&kOpenSkySprites, 240, 1.0f, 2, 2, 77);
  ASSERT_NE(f, nullptr);
  const ViewRecord view = level_view_from_height_20();
  const Mat34 world{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}};
  std::vector<SpriteVertex> out(628 * 6);
  const uint32_t n = env_sprite_field_write(f, view, world, 1.0f, out.data(), 628);
  EXPECT_GT(n, 50u);
  EXPECT_LT(n, 628u);  // the half behind the camera is culled
  float last = 1e30f;
  for (uint32_t i = 0; i < n; ++i) {
    const float depth = out[i * 6].z + out[i * 6 + 2].z;  // the corners' mean along the view, twice
    EXPECT_LE(depth, last + 40.0f) << i;
    last = depth;
  }
  EXPECT_EQ(env_sprite_field_write(f, view, world, 0.0f, out.data(), 628), 0u);
}

// Each draw works out the horizon plane: across the shell's axis, turned
// and moved by the world, at the block's horizon height along the axis.
TEST(SpriteField, TheDrawsHorizonPlaneStandsAtTheBlocksHeightAlongTheAxis) {
  const ArenaScope scope;
  SpriteField* f = env_sprite_field_start(&kOpenSkySprites, 240, 1.0f, 2, 2, 77);
  ASSERT_NE(f, nullptr);
  const ViewRecord view = level_view_from_height_20();
  // Turned a quarter about x (y to z) and moved up 10.
  const Mat34 world{{{1, 0, 0, 0}, {0, 0, -1, 10}, {0, 1, 0, 0}}};
  std::vector<SpriteVertex> out(628 * 6);
  env_sprite_field_write(f, view, world, 1.0f, out.data(), 628);
  const float* a = kOpenSkySprites.axis;
  const float len = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
  ASSERT_GT(len, 0.0f);
  const Vec4 n{a[0] / len, -a[2] / len, a[1] / len, 0};
  const float h = kOpenSkySprites.horizon_height;
  const Vec4 point{a[0] * h, 10.0f - a[2] * h, a[1] * h, 1};
  EXPECT_NEAR(f->horizon.x, n.x, 1e-5f);
  EXPECT_NEAR(f->horizon.y, n.y, 1e-5f);
  EXPECT_NEAR(f->horizon.z, n.z, 1e-5f);
  EXPECT_NEAR(f->horizon.w, -(n.x * point.x + n.y * point.y + n.z * point.z), 1e-3f);
}

}  // namespace
