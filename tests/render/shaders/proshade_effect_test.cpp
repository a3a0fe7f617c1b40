// The ProShade effect's constants: a worked example, and the rectangles and
// sizes that would divide by zero.
#include "render/shaders/proshade_effect.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "core/math/random.h"
#include "core/memory/arena.h"
#include "render/device/state_shadow.h"

namespace {

// The motion words are integers that carry float bits. Copying the bytes keeps the pattern, where
// a cast would convert the value.
uint32_t pse_bits(float factor) {
  uint32_t u;
  std::memcpy(&u, &factor, sizeof u);
  return u;
}

// Values mostly follow their index, so an expected constant shows which input it came from. The
// first motion word is no float, which is why the loop over m starts at 1 and m[0] goes unused.
ProShadeDefinition pse_definition() {
  ProShadeDefinition d = {};
  for (int i = 0; i < 9; i++) d.size[i] = float(i + 1);  // s0 = 1
  for (int i = 0; i < 26; i++) d.colour[i] = float(i);
  d.colour[0] = 2;
  d.colour[1] = 0.25f;
  d.motion[0] = 0xabcd0042u;
  const float m[11] = {0, 8, 16, 3, 1, 0, 0.5f, 4, 24, 0.1f, 0};
  for (int i = 1; i < 11; i++) d.motion[i] = pse_bits(m[i]);
  return d;
}

TEST(ProShadeEffect, AWorkedExample) {
  const ProShadeDefinition def = pse_definition();
  // The rectangle is 0.5 wide and 0.25 high; the aspect of 1.5 widens it to 0.75, three times its
  // height. Hence x runs to 3 and y to 1: 0.5 x 12 - 3 = 3 and 0.25 x 8 - 1 = 1.
  ProShadeEffect e{&def, 3.0, 77, {0, 0, 0.5f, 0.25f}};
  ProShadeConstants c;
  ASSERT_TRUE(gfx_proshade_constants(e, 1.5f, &c));
  // F = (0.75, 0.25), D = min(1, 0.125) = 0.125: the rectangle maps onto
  // [-3, 3] x [-1, 1].
  EXPECT_FLOAT_EQ(c.position_map.x, 12.0f);
  EXPECT_FLOAT_EQ(c.position_map.y, 8.0f);
  EXPECT_FLOAT_EQ(c.position_map.z, -3.0f);
  EXPECT_FLOAT_EQ(c.position_map.w, -1.0f);
  EXPECT_FLOAT_EQ(c.pixel[0].x, 2.0f);
  EXPECT_FLOAT_EQ(c.pixel[0].y, 0.0f);
  EXPECT_FLOAT_EQ(c.pixel[1].x, 1.0f / 3.0f);
  EXPECT_FLOAT_EQ(c.pixel[1].y, 1.0f);
  EXPECT_FLOAT_EQ(c.pixel[1].z, 3.14159265f * 0.125f * 2);
  EXPECT_FLOAT_EQ(c.pixel[1].w, 3.14159265f) << "u = frac(0.25 x 2 x 3) = 0.5";
  // Colour block: halved differences, the bases, the whole last difference.
  EXPECT_FLOAT_EQ(c.pixel[2].x, 2.0f);  // (k6 - k2) / 2
  EXPECT_FLOAT_EQ(c.pixel[3].y, 3.0f);  // k3
  EXPECT_FLOAT_EQ(c.pixel[4].w, 2.0f);  // (k17 - k13) / 2
  EXPECT_FLOAT_EQ(c.pixel[6].z, 4.0f);  // k24 - k20
  EXPECT_FLOAT_EQ(c.pixel[7].x, 18.0f);
  // Motion: D x m1, D x m2; h1 = frac(3 sin 0) = 0; h2 = frac(sin 1.5).
  EXPECT_FLOAT_EQ(c.pixel[8].x, 1.0f);
  EXPECT_FLOAT_EQ(c.pixel[8].y, 2.0f);
  EXPECT_FLOAT_EQ(c.pixel[8].z, 0.0f);
  EXPECT_NEAR(c.pixel[8].w, std::sin(1.5f), 1e-5f);
  // The same seed gives the same pair, so the expected offsets can be worked out here. The 0.3 is
  // motion value 9, 0.1, times the time of 3.
  const Float2 r = rand_unit_pair_from_seed(77);
  EXPECT_FLOAT_EQ(c.pixel[9].x, 0.5f);
  EXPECT_FLOAT_EQ(c.pixel[9].y, 3.0f);
  EXPECT_NEAR(c.pixel[9].z, std::fmod(0.3 + r.x, 1.0), 1e-6);
  EXPECT_NEAR(c.pixel[9].w, r.y, 1e-6);
  EXPECT_FLOAT_EQ(c.pixel[10].x, 2.0f);  // s1
  EXPECT_FLOAT_EQ(c.pixel[11].w, 9.0f);  // s8
  // Only the low part of motion word 0, 0xabcd0042, is the texture id; the upper half must not
  // show.
  EXPECT_EQ(c.texture_id, 0x42u);
}

TEST(ProShadeEffect, RectanglesAndSizesThatGiveNoDivisorAreNotDrawn) {
  ProShadeDefinition def = pse_definition();
  const struct {
    float rect[4];
    float s0;
  } cases[] = {{{0.2f, 0, 0.2f, 1}, 1}, {{0, 0.3f, 1, 0.3f}, 1}, {{0, 0, 1, 1}, 0}, {{0, 0, 1, 1}, -2}};
  for (const auto& c : cases) {
    // The effect holds a pointer to the definition, so changing def is enough for the next call to
    // see it.
    def.size[0] = c.s0;
    ProShadeEffect e{&def, 1.0, 1, {c.rect[0], c.rect[1], c.rect[2], c.rect[3]}};
    ProShadeConstants out;
    EXPECT_FALSE(gfx_proshade_constants(e, 1.0f, &out)) << c.rect[0] << " " << c.rect[2] << " " << c.s0;
  }
  // An effect without a definition is refused as well, even with a good rectangle.
  ProShadeEffect none{nullptr, 0, 0, {0, 0, 1, 1}};
  ProShadeConstants out;
  EXPECT_FALSE(gfx_proshade_constants(none, 1.0f, &out));
}

}  // namespace


namespace {

TEST(ProShadeEffect, SubmitKeepsOrMovesItemsByPass) {
  ArenaScope scope;
  gfx_clear_draw_classes();
  gfx_reset_mesh_layer();
  // Mode 1 moves items to the mesh layer's class, so that class has to be registered before the
  // first submit.
  gfx_register_mesh_layer();
  auto* r = static_cast<ProShadeRecord*>(arena_alloc(sizeof(ProShadeRecord), 16));
  std::memset(static_cast<void*>(r), 0, sizeof *r);
  const DrawSortKey own = DrawSortKey::make(127, 40, 0, 0);
  for (uint8_t mode : {0, 1, 2, 3}) {
    g_gfx_pass_state.render_mode = mode;
    // Submit writes to the item's key and class word, so each mode starts from a fresh one.
    DrawItem item = {};
    item.set_record(&r->base.header);
    item.key = own;
    item.class_words[0] = 5;
    ASSERT_EQ(gfx_proshade_submit(nullptr, &item, 1), 1u);
    // Mode 1 replaces the class in the key and sets the slot to 0; the other modes leave the key
    // bit for bit.
    if (mode == 1) {
      EXPECT_EQ(item.key.class_index(), gfx_mesh_layer_class()->index);
      EXPECT_EQ(item.key.slot(), 0u);
    } else {
      EXPECT_EQ(item.key.bits, own.bits) << int(mode);
    }
    // Modes 0 and 1 clear the first class word, while 2 and 3 keep the 5 put there above.
    EXPECT_EQ(item.class_words[0], mode == 2 || mode == 3 ? 5 : 0) << int(mode);
  }
  // The pass state, the mesh layer and the draw classes are global, so they are put back for the
  // tests that follow.
  g_gfx_pass_state.render_mode = 0;
  gfx_reset_mesh_layer();
  gfx_clear_draw_classes();
}

}  // namespace
