/*
 * Checks how an emitter descriptor is turned into a shader key, constants, layout offsets and draw
 * slots, using six presets written out by hand. A preset starts from a reset descriptor, has its
 * fields filled in, and is then passed to the key builder or compiled in place, after which the
 * tests read the compiled fields. The results also depend on process-wide state, namely the
 * texture groups that SetUp builds and the list of shader keys, so TearDown puts both back.
 * Expected values follow from the presets' own numbers, so changing a preset means reworking the
 * tests that use it.
 */
#include "fx/particles/emitter_compile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "core/memory/arena.h"
#include "core/math/scalar.h"
#include "data_tables/render/builtin_textures.h"
#include "render/shaders/particle.h"
#include "render/textures/groups.h"
#include "render/textures/ref.h"
#include "render/textures/table.h"

namespace {

// Filling with 0xCD first makes a field that the reset misses hold a recognisable wrong value
// instead of a lucky zero. The compiled fields keep those bytes until fx_compile_emitter_desc
// writes them, so they mean nothing before that.
EmitterDesc fresh() {
  EmitterDesc d;
  std::memset(&d, 0xCD, sizeof d);
  fx_reset_emitter_desc(&d);
  return d;
}

// The telling catalogue rows, stored as their build routines store them.
EmitterDesc ship_emitter_1() {
  EmitterDesc d = fresh();
  d.emit_rate = 50;
  d.state_word = 0x20984;
  d.texture_word = 0x140000d4;
  d.life.min = 0.2f;
  d.life.max = 0.25f;
  d.size.min = 1.5f;
  d.size.max = 2;
  d.size.scale_end = 0.5f;
  d.speed.min = 14;
  d.speed.max = 18;
  // Reset leaves the speed factor at 0, unlike the other ranges' 1, so a preset has to set it.
  d.speed.factor = 1;
  d.rotation_min = -kMathPi;
  d.rotation_max = kMathPi;
  d.radius.max = 0.5f;
  d.cone_cos_min = 0.95f;
  const float colours[16] = {0.75f, 0.75f, 0.75f, 0.25f, 1, 1, 1, 0.6f, 1, 1, 1, 1, 0.5f, 0.5f, 1, 0};
  fx_set_colour_block16(&d.colours, colours);
  // In radians: -115 degrees, the same turn as 245. With texture 0xd4 = 212 this matches the
  // prepared variant 700.
  d.hue = -2.007129f;
  d.gravity[2] = 200;
  d.drag = 10;
  return d;
}

EmitterDesc ship_emitter_3() {
  EmitterDesc d = fresh();
  d.emit_rate = 30;
  d.state_word = 0x24914;
  d.texture_word = 0x140000e6;
  d.life = {0.325f, 0.35f, 1, 0, 0};
  d.size.min = d.size.max = 0.1f;
  d.speed = {10, 20, 1, 0, 0};
  d.stretch.min = 8;
  d.stretch.max = 10;
  d.radius.max = 1;
  d.cone_cos_min = d.cone_cos_max = 0;
  const float colours[16] = {1, 1, 1, 0, 1, 1, 1, 0, 1, 1, 1, 1, 0, 0, 0, 0};
  fx_set_colour_block16(&d.colours, colours);
  for (int k = 0; k < 3; ++k) d.direction_scale[k] = 0;
  d.velocity_madd[2] = 1;
  return d;
}

EmitterDesc ship_emitter_12() {
  EmitterDesc d = fresh();
  d.emit_rate = 40;
  d.state_word = 0x38014;
  d.texture_word = 0x1400011d;
  d.alpha_ref = 15;
  // Four cells. The column and row stay at the -1 that reset gives them, so no cell is fixed.
  d.atlas_columns = d.atlas_rows = 2;
  d.osc_absolute_mask = 0x80;
  d.osc_period = 0.5f;
  d.life = {0.5f, 0.7f, 1, 0, 0};
  d.size = {1.5f, 3, 0.5f, 2.5f, 1, 0, 0};
  d.speed = {14, 20, 1, 0, 0};
  d.spawn_boxes[0] = SpawnBox{{-0.3f, -0.3f, 0}, {0.3f, 0.3f, 0}};
  d.cone_cos_min = 0.98f;
  const float colours[16] = {0, 0, 0, 0.25f, 1, 1, 1, 1, 1, 1, 1, 1, 0.35f, 0.35f, 0.35f, 0};
  fx_set_colour_block16(&d.colours, colours);
  d.osc_colour_min = Colour{1, 1, 1, 0};
  d.osc_colour_max = Colour{1, 1, 1, -1};
  d.gravity[1] = 50;
  d.gravity[2] = 35;
  d.drag = 3;
  return d;
}

EmitterDesc ship_emitter_28() {
  EmitterDesc d = fresh();
  d.emit_rate = 200;
  d.state_word = 0x24114;
  d.texture_word = 0x140000e2;
  d.flags = 0x2;
  // Compilation divides rates by this scale, which the drag and acceleration checks below work
  // through.
  d.time_scale = 4;
  d.osc_period = 1;
  d.life = {0.45f, 0.5f, 1, 0, 0};
  d.size = {1.5f, 2.5f, 1, 0, 1, 0, 0};
  d.speed = {62, 74, 1, -50, -80};
  d.rotation_min = -kMathPi;
  d.rotation_max = kMathPi;
  d.spin.min = 52.35988f;
  d.spin.max = 104.7198f;
  d.cone_cos_min = 0.97f;
  const float colours[8] = {1, 1, 1, 1, 0.5f, 0.5f, 0.5f, 0.5f};
  fx_set_colour_block8(&d.colours, colours);
  // -70 degrees, the same as 290; with texture 0xe2 = 226 this is the pair that variant 701 was
  // prepared for.
  d.hue = -1.22173f;
  d.gravity[1] = -500;
  d.drag = 5;
  return d;
}

EmitterDesc light_glow_emitter_1() {
  EmitterDesc d = fresh();
  d.emit_rate = 30;
  // The same state word as ship_emitter_3, yet the two keys differ, because the key also follows
  // other fields of the descriptor.
  d.state_word = 0x24914;
  d.texture_word = 0x140000d7;
  d.instance_blocks = 0x2;
  d.life.min = d.life.max = 2;
  d.size.min = 0.055f;
  d.size.max = 0.15f;
  d.speed = {60, 90, 1, 0, 0};
  d.stretch.min = 0.03125f;
  d.stretch.max = 0.125f;
  // x runs from 0 down to -1, so code that reads a box cannot take the first corner as the smaller
  // one.
  d.spawn_boxes[0] = SpawnBox{{0, 0, 0}, {-1, 0, 0}};
  d.spawn_boxes[1] = SpawnBox{{0, -30, 0}, {0, 30, 0}};
  d.cone_cos_min = d.cone_cos_max = 1;
  const float colours[8] = {0.25f, 0.25f, 0.25f, 0.25f, 0.5f, 0.5f, 0.5f, 0.5f};
  fx_set_colour_block8(&d.colours, colours);
  return d;
}

EmitterDesc lane_item_emitter_2() {
  EmitterDesc d = fresh();
  d.emit_rate = 600;
  d.state_word = 0x24114;
  d.texture_word = 0x140000e3;
  d.flags = 0x2;
  d.life = {0.3f, 0.35f, 1, 0, 0};
  d.size = {0.4f, 0.6f, 1, 0, 0.25f, 0, 0};
  d.speed = {7, 15, 0.25f, 0, 0};
  d.stretch.max = 0.5f;
  d.stretch.scale_end = 0;
  d.radius.min = 0.125f;
  d.radius.max = 0.25f;
  // The 20-value form also sets the colour factor, which the 8-value form puts at 1.
  const float colours[20] = {0.8f, 0.8f, 0.8f, 0.8f, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 1};
  fx_set_colour_block(&d.colours, colours);
  return d;
}

// Prepared variants: texture 212 turned to hue 245 (id 700), 226 turned to
// 290 with its luminance in alpha (id 701), 227 with its luminance in alpha
// (id 702).
struct EmitterCompileTest : ::testing::Test {
  ArenaScope arena;
  TextureRef refs[3] = {};
  void SetUp() override {
    tex_table_init(kTexFirstDynamicId);
    for (TextureRef& r : refs) {
      r.spare = 0xFFFF;
      r.table_index = kTexNoIndex;
      r.depth = 1;
    }
    // The ids get their keys before the groups are built, since the group rows name the variants
    // by key: 0x700 leads to id 700.
    tex_set_slot_key(700, &refs[0], 0x700);
    tex_set_slot_key(701, &refs[1], 0x701);
    tex_set_slot_key(702, &refs[2], 0x702);
    const TextureGroupSourceRow rows[] = {{0x700, 212, 245, 0}, {0x701, 226, 290, 1}, {0x702, 227, 0, 1}};
    tex_build_texture_groups_from(rows, 3);
  }
  // No groups, and null for the pack's own shader keys, so that later tests in the process do not
  // see this fixture's lists.
  void TearDown() override {
    tex_build_texture_groups_from(nullptr, 0);
    gfx_set_particle_shader_keys(nullptr, 0);
  }
};

TEST_F(EmitterCompileTest, ResetWritesTheDefaultsAndLeavesTheCompiledPart) {
  EmitterDesc d;
  std::memset(&d, 0xAB, sizeof d);
  fx_reset_emitter_desc(&d);
  EXPECT_EQ(d.speed.factor, 0.0f);
  for (const ScalarRange* r : {&d.life, &d.radius}) EXPECT_EQ(r->factor, 1.0f);
  for (const ScaledRange* r : {&d.size, &d.spin, &d.stretch}) EXPECT_EQ(r->factor, 1.0f);
  EXPECT_EQ(d.speed.osc_min, 0.0f);
  EXPECT_EQ(d.speed.osc_max, 0.0f);
  EXPECT_EQ(d.cone_osc_min, 0.0f);
  EXPECT_EQ(d.cone_osc_max, 0.0f);
  EXPECT_EQ(d.alpha_ref, -1);
  EXPECT_EQ(d.atlas_column, -1);
  EXPECT_EQ(d.max_particles, 0x20000u);
  // The compiled part is still what it was.
  EXPECT_EQ(d.draw_slot, 0xAB);
  // Compared as a raw byte, since the fill pattern is no meaningful float.
  uint8_t byte;
  std::memcpy(&byte, &d.colour_matrix[2][3], 1);
  EXPECT_EQ(byte, 0xAB);

  // Every colour group first gets values other than 1, so that the ones found below must have been
  // written by the 8-value setter.
  const float other[20] = {2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};
  fx_set_colour_block(&d.colours, other);
  const float eight[8] = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f};
  fx_set_colour_block8(&d.colours, eight);
  EXPECT_EQ(d.colours.colour_max.a, 0.8f);
  for (const Colour* c : {&d.colours.colour_scale_start, &d.colours.colour_scale_end})
    EXPECT_TRUE(c->r == 1 && c->g == 1 && c->b == 1 && c->a == 1);
  for (float f : d.colours.colour_factor) EXPECT_EQ(f, 1.0f);
}

TEST_F(EmitterCompileTest, WorkedKeysOfTheTellingPresets) {
  struct Case {
    const char* name;
    EmitterDesc desc;
    uint32_t low, high;
  } cases[] = {
      {"ship_emitter_1", ship_emitter_1(), 0x44644030u, 0x01198200u},
      {"ship_emitter_3", ship_emitter_3(), 0x04044014u, 0x04148210u},
      {"ship_emitter_12", ship_emitter_12(), 0x04655030u, 0x0159a000u},
      {"ship_emitter_28", ship_emitter_28(), 0xd4654030u, 0x01098000u},
      {"light_glow_emitter_1", light_glow_emitter_1(), 0x04204014u, 0x00884010u},
      {"lane_item_emitter_2", lane_item_emitter_2(), 0x0ce44014u, 0x01298230u},
  };
  for (Case& c : cases) {
    // The low 11 bits of the word are the texture id: 0x140000d4 gives 0xd4 = 212.
    uint32_t texture = c.desc.texture_word & 0x7FF;
    const PermutationKey key = fx_build_particle_key(&texture, c.desc);
    EXPECT_EQ(key.low, c.low) << c.name << std::hex << " low " << key.low;
    EXPECT_EQ(key.high, c.high) << c.name << std::hex << " high " << key.high;
  }
}

TEST_F(EmitterCompileTest, HueBakedIntoAVariantKeepsTheHueInTheColours) {
  EmitterDesc d = ship_emitter_1();
  fx_compile_emitter_desc(&d);
  // The id 212 gives way to the variant's 700 while the upper bits of the word stay.
  EXPECT_EQ(d.draw_texture, 0x14000000u | 700u);
  // The variant already holds the turned hue, so an identity matrix keeps the texture from being
  // turned a second time.
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_EQ(d.colour_matrix[r][c], r == c ? 1.0f : 0.0f);
  // The colour constants were made with the hue turn: grey stays grey, so
  // look at the blue-heavy scale end instead.
  EXPECT_NE(d.colour_anim[4 + 2] + d.colour_anim[2], 1.0f);
  // Drag above the threshold 200/128: the drag constants.
  EXPECT_FLOAT_EQ(d.drag_args[0], -10 * 1.442695f);
  EXPECT_FLOAT_EQ(d.drag_args[1], 0.1f);
  // Timed emission: n = ceil(50 x 0.25) = 13.
  EXPECT_FLOAT_EQ(d.emit_args[0], 50.0f);
  // 13 particles at 50 per second make a cycle of 13 / 50 = 0.26 s, not shorter than the longest
  // life of 0.25 s. The next two are the spacing 1 / 50 and its negative.
  EXPECT_FLOAT_EQ(d.emit_args[1], 0.26f);
  EXPECT_FLOAT_EQ(d.emit_args[2], 0.02f);
  EXPECT_FLOAT_EQ(d.emit_args[3], -0.02f);
  EXPECT_EQ(d.emit_args[4], std::numeric_limits<float>::infinity());
  EXPECT_EQ(d.capacity, 131072.0f);
  EXPECT_EQ(d.instance_size, kEmitterInstanceBaseSize[0]);
}

TEST_F(EmitterCompileTest, CapacityDragAndLayout) {
  // Capacity is the limit rounded up to a power of two, so 100 gives 128 while 1 and 0x20000 stay.
  // The reciprocal of such a number is exact in a float, which allows the strict comparison below.
  const struct {
    uint32_t max_particles;
    float capacity;
  } capacities[] = {{100, 128}, {0x20000, 131072}, {3, 4}, {1, 1}};
  for (const auto& c : capacities) {
    EmitterDesc d = ship_emitter_3();
    d.max_particles = c.max_particles;
    fx_compile_emitter_desc(&d);
    EXPECT_EQ(d.capacity, c.capacity) << c.max_particles;
    EXPECT_EQ(d.capacity_recip, 1.0f / c.capacity);
  }
  EmitterDesc d = ship_emitter_28();
  fx_compile_emitter_desc(&d);
  // With a time scale of 4 the drag is divided once, 5 / 4 = 1.25, giving 0.8. Acceleration is
  // divided by its square: -500 / 16 = -31.25, halved to -15.625.
  EXPECT_FLOAT_EQ(d.drag_args[1], 1.0f / (5.0f / 4.0f));  // k = drag x inv
  EXPECT_FLOAT_EQ(d.accel_half[1], -500.0f / 16.0f * 0.5f);

  // Drag at or below the threshold: no-drag constants and no drag model.
  EmitterDesc weak = ship_emitter_28();
  weak.drag = 3.0f;  // threshold 500 / 128 = 3.90625
  fx_compile_emitter_desc(&weak);
  EXPECT_EQ(weak.drag_args[0], 0.0f);
  uint32_t texture = 0;
  // The two bits at 4 hold the motion model. They are 3 in this preset's key at its own drag of 5
  // and drop to 2 here.
  EXPECT_EQ(fx_build_particle_key(&texture, weak).field(4, 2), 2u);

  // Per-instance blocks: oscillator phase, timing, boxes in that order.
  EmitterDesc blocks = ship_emitter_12();
  // The three blocks take 4, 20 and 32 bytes, the last for a single box, so the instance grows by
  // 56.
  blocks.instance_blocks = 0x7;
  fx_compile_emitter_desc(&blocks);
  const uint32_t base = kEmitterInstanceBaseSize[0];
  EXPECT_EQ(blocks.osc_offset, base);
  EXPECT_EQ(blocks.timing_offset, base + 4);
  EXPECT_EQ(blocks.boxes_offset, base + 24);
  EXPECT_EQ(blocks.instance_size, base + 56);
  EXPECT_EQ(blocks.box_count, 1u);
}

TEST_F(EmitterCompileTest, DescriptorsThatWouldGiveInfinitiesAreNeverDrawn) {
  // Each case spoils one field of a preset that otherwise draws, so a refusal can only come from
  // that field. The largest limit cannot be rounded up, as the next power of two, 2^32, does not
  // fit in 32 bits.
  struct Case {
    const char* what;
    void (*spoil)(EmitterDesc*);
  } cases[] = {
      {"zero time scale", [](EmitterDesc* desc) { desc->time_scale = 0; }},
      {"zero lifetime", [](EmitterDesc* desc) { desc->life.min = 0; }},
      {"zero atlas", [](EmitterDesc* desc) { desc->atlas_rows = 0; }},
      {"no timed rate", [](EmitterDesc* desc) { desc->emit_rate = 0; }},
      {"no particles", [](EmitterDesc* desc) { desc->max_particles = 0; }},
      {"too many particles", [](EmitterDesc* desc) { desc->max_particles = 0xFFFFFFFFu; }},
  };
  // The preset's key stands at index 1, behind a dummy, so that the final check for slot 1 cannot
  // be met by a field left at zero.
  const uint64_t keys[] = {0, 0x01198200ull << 32 | 0x44644030u};
  gfx_set_particle_shader_keys(keys, 2);
  for (const Case& c : cases) {
    EmitterDesc d = ship_emitter_1();
    c.spoil(&d);
    fx_compile_emitter_desc(&d);
    EXPECT_EQ(d.draw_slot, kNoParticleShader) << c.what;
    EXPECT_EQ(d.draw_slot_reduced, kNoParticleShader) << c.what;
    for (float f : d.attr_offset) EXPECT_TRUE(std::isfinite(f)) << c.what;
  }
  // The unspoiled preset shows that the refusals above are not due to the key list.
  EmitterDesc good = ship_emitter_1();
  fx_compile_emitter_desc(&good);
  EXPECT_EQ(good.draw_slot, 1u);
}

TEST_F(EmitterCompileTest, SpriteSheetWithOneNegativeIndexIsRandom) {
  EmitterDesc d = ship_emitter_12();
  d.atlas_column = 1;
  d.atlas_row = -1;
  fx_compile_emitter_desc(&d);
  // Offset 0 with a span of nearly 4 covers the cells 0 to 3 of the 2 x 2 sheet, and bit 12 of the
  // key marks the random choice.
  EXPECT_EQ(d.attr_offset[10], 0.0f);
  EXPECT_GT(d.attr_scale[10], 3.99f);
  uint32_t texture = 0;
  EXPECT_TRUE(fx_build_particle_key(&texture, d).bit(12));
  d.atlas_row = 1;
  fx_compile_emitter_desc(&d);
  // Both indexes are now set, so the cell is fixed: row 1 x 2 columns + column 1 = 3, with no
  // span.
  EXPECT_EQ(d.attr_offset[10], 3.0f);
  EXPECT_EQ(d.attr_scale[10], 0.0f);
}

TEST_F(EmitterCompileTest, ShaderChoiceFallsBackAndRecompileKeepsTheKey) {
  EmitterDesc d = lane_item_emitter_2();
  const PermutationKey full{0x0ce44014u, 0x01298230u};
  const PermutationKey reduced = fx_reduced_key(full);
  // The pack holds the full key and the fallback of instance kinds 0-2 with
  // factor bits, but not the reduced key.
  const uint64_t fallback = (0x5f900001ull | 0x9e200 | 0x30 | 0x200802 | 0x40 | 0x421084) << 32 |
                            ((0x4030c8u | 4u) | 0xc4244230u | 0x8888000u | 0x11110000u);
  // The high word goes in the upper 32 bits. Slots are indexes into this list, so the full key is
  // slot 0.
  const uint64_t keys[] = {uint64_t(full.high) << 32 | full.low, fallback};
  gfx_set_particle_shader_keys(keys, 2);
  EXPECT_EQ(fx_choose_particle_shader(full.low, full.high), 0u);
  // Were the two keys equal, the reduced slot checked below would simply be the full key's.
  EXPECT_NE(reduced, full);
  fx_compile_emitter_desc(&d);
  EXPECT_EQ(d.draw_slot, 0u);
  EXPECT_EQ(d.draw_slot_reduced, kNoParticleShader);  // the reduced key's fallback has no factor bits

  // Works on a copy so that the first compile's slot and bounds remain for comparison. Only life
  // and colour change, and the slot chosen for the old key has to stay.
  EmitterDesc copy = d;
  copy.life.max = 0.5f;
  copy.colours.colour_min = Colour{0.2f, 0.2f, 0.2f, 0.2f};
  fx_recompile_life_and_colour(&copy);
  EXPECT_EQ(copy.draw_slot, d.draw_slot);
  EXPECT_FLOAT_EQ(copy.max_life, 0.5f);
  // The colour's offset starts at entry 12 and comes from colour_min.
  EXPECT_FLOAT_EQ(copy.attr_offset[12], 0.2f);
  // The longest life rises from 0.35 to 0.5 s, so the bounding radius must not shrink.
  EXPECT_GE(copy.bounds_sphere[3], d.bounds_sphere[3]);
}

}  // namespace
