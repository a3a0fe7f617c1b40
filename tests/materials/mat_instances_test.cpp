// Material instances of the four kinds from their asset rows, and their
// bindings' ids and words.
#include "materials/instances.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/memory/arena.h"
#include "materials/classes.h"
#include "render/mesh/material_emit.h"
#include "tools/adb_writer/adb_writer.h"

namespace {

using Row = std::vector<uint8_t>;

// Overwrites four bytes of a finished row. It copies bytes because a row offset need not be
// aligned for a float, and the caller must keep at + 4 within the row.
void put_f(Row* row, uint32_t at, float value) { std::memcpy(row->data() + at, &value, 4); }

// The three reflection arguments get different values, so a mix-up in their order shows in the
// test.
Row lit_row(int8_t mode, uint32_t specular_rgba) {
  LitMaterialSource m;
  m.reflection_x = 1.0f;
  m.reflection_y = 2.0f;
  m.reflection_z = 3.0f;
  m.specular_rgba = specular_rgba;
  m.specular_power = 16.0f;
  m.reflection_mode = mode;
  return lit_material_row_bytes(m);
}

}  // namespace

TEST(MaterialInstances, LitRowsReadTheirReflectionAndSpecular) {
  // Mode 0 means the material's own reflection texture; the row names none, so it ends as no
  // reflection. Modes 1 and 2 are kept without a texture, and values outside the range, such as 5
  // and -3, become none instead of being passed on.
  struct Case {
    const char* name;
    int8_t row_mode, mode;
  } cases[] = {
      {"own texture without one: none", 0, MAT_REFLECT_NONE},
      {"layered", 1, MAT_REFLECT_SCROLL_LAYER},
      {"specular", 2, MAT_REFLECT_SPECULAR},
      {"a mode outside -1..2: none", 5, MAT_REFLECT_NONE},
      {"a negative mode below -1: none", -3, MAT_REFLECT_NONE},
  };
  for (const Case& c : cases) {
    const Row row = lit_row(c.row_mode, 0x00ff8000u);
    MatLitInstance m;
    ASSERT_TRUE(mat_fill_lit_instance(&m, row.data(), uint32_t(row.size()), nullptr));
    EXPECT_EQ(m.surface.reflection_mode, c.mode) << c.name;
    EXPECT_EQ(m.scroll_layer, 0) << c.name << ": no colour map, layer 0";
    // Colours are packed with red in the lowest byte, so green in 0x00ff8000 is 0x80, or 128 of
    // 255.
    EXPECT_FLOAT_EQ(m.surface.specular_colour[1], 128.0f / 255.0f) << c.name;
    EXPECT_FLOAT_EQ(m.surface.specular_power, 16.0f);
    EXPECT_FLOAT_EQ(m.reflection_args[0], 1.0f);
    EXPECT_FLOAT_EQ(m.reflection_args[1], 2.0f);
    EXPECT_FLOAT_EQ(m.reflection_args[2], 3.0f);
  }
}

TEST(MaterialInstances, ShortRowsMakeNoInstance) {
  // One zeroed buffer serves all four kinds, so it has to be at least as long as the longest row.
  // The size each kind sees is the count passed in, not the buffer's length.
  const Row row(0x60, 0);
  struct Case {
    const char* name;
    uint32_t need;
    // The kinds fill different instance types; lambdas without captures bring them to one plain
    // function signature.
    bool (*fill)(const uint8_t*, uint32_t);
  } cases[] = {
      {"lit", kLitMaterialRowSize,
       [](const uint8_t* data, uint32_t count) {
         MatLitInstance m;
         return mat_fill_lit_instance(&m, data, count, nullptr);
       }},
      {"rim", kRimMaterialRowSize,
       [](const uint8_t* data, uint32_t count) {
         MatSurface m;
         return mat_fill_rim_instance(&m, data, count, nullptr);
       }},
      {"fabric", kFabricMaterialRowSize,
       [](const uint8_t* data, uint32_t count) {
         MatFabricInstance m;
         return mat_fill_fabric_instance(&m, data, count, nullptr);
       }},
      {"unlit", kUnlitMaterialRowSize,
       [](const uint8_t* data, uint32_t count) {
         MatUnlitInstance m;
         return mat_fill_unlit_instance(&m, data, count, nullptr);
       }},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(c.fill(row.data(), c.need)) << c.name;
    // One byte too few is refused, which pins the limit exactly: a row of just the needed size
    // passes.
    EXPECT_FALSE(c.fill(row.data(), c.need - 1)) << c.name;
    EXPECT_FALSE(c.fill(nullptr, c.need)) << c.name;
  }
}

TEST(MaterialInstances, FabricParametersAndTheirReciprocalFloor) {
  FabricMaterialSource f;
  f.float08 = 0.25f;
  f.sheen_rgba = 0x000000ffu;  // red sheen
  f.sheen_intensity = 2.0f;
  f.float14 = 3.0f;
  f.word18 = 0x12345678u;
  f.word20 = 0x9abcdef0u;
  f.float24 = 5.0f;
  f.float28 = 6.0f;
  Row r = fabric_material_row_bytes(f);
  struct Case {
    float divisor, reciprocal;
  } cases[] = {{0.0f, 65536.0f}, {1.0f / 65536.0f, 65536.0f}, {4.0f, 0.25f}};
  for (const Case& c : cases) {
    // Only the divisor changes between the cases, so the same row is patched in place and the
    // other parameters must come out the same each time.
    put_f(&r, kFabricRowDivisor, c.divisor);
    MatFabricInstance m;
    ASSERT_TRUE(mat_fill_fabric_instance(&m, r.data(), uint32_t(r.size()), nullptr));
    EXPECT_FLOAT_EQ(m.params[10], c.reciprocal) << c.divisor;
    // Sheen is colour times intensity: red is 255/255 * 2 = 2, and green is 0.
    EXPECT_FLOAT_EQ(m.params[0], 2.0f);
    EXPECT_FLOAT_EQ(m.params[1], 0.0f);
    EXPECT_FLOAT_EQ(m.params[4], 5.0f);
    EXPECT_FLOAT_EQ(m.params[5], 6.0f);
    // These two parameters carry raw words in float storage, so they are compared bit for bit and
    // not as numbers.
    uint32_t w6, w7;
    std::memcpy(&w6, &m.params[6], 4);
    std::memcpy(&w7, &m.params[7], 4);
    EXPECT_EQ(w6, 0x12345678u);
    EXPECT_EQ(w7, 0x9abcdef0u);
    EXPECT_FLOAT_EQ(m.params[8], 0.25f);
    EXPECT_FLOAT_EQ(m.params[9], 1.5f);
    EXPECT_FLOAT_EQ(m.surface.specular_power, 1.0f);
    EXPECT_EQ(m.surface.reflection_mode, MAT_REFLECT_NONE);
  }
}

TEST(MaterialInstances, CreatorsNumberFromTwoAndWordsLeadBackToTheInstance) {
  // There is no fixture here, so the test opens its own arena scope before it calls the creators.
  ArenaScope arena;
  mat_reset_classes();
  MaterialClass& kind = g_material_classes[MAT_KIND_UNLIT];
  // Sets the value a registered kind starts with, since this test never begins the kind. The
  // creator raises the counter and then uses it, which gives 2 and 3.
  kind.instance_counter = 1;
  const Row row = unlit_material_row_bytes(UnlitMaterialSource{});
  for (uint16_t expected : {2, 3}) {
    MaterialInstance binding = {};
    MaterialInstanceArguments args = {&binding, {}, {}, 50, row.data(), uint32_t(row.size()), nullptr};
    EXPECT_EQ(mat_unlit_create_instance(&kind.type, nullptr, &args), expected);
    EXPECT_EQ(binding.number, expected);
    EXPECT_EQ(binding.value, 127);
    // The binding's word is the only way back from a draw record to the instance, so it must lead
    // to a real one.
    const auto* made = static_cast<const MatUnlitInstance*>(mat_instance_of_word(binding.word));
    ASSERT_TRUE(made);
    EXPECT_EQ(made->fog_colour_only, 0);
  }
  MaterialInstance binding = {};
  // A count of 4 is shorter than a row. The creator returns 0 and leaves the counter at 3, so a
  // failed creation uses up no number.
  MaterialInstanceArguments short_args = {&binding, {}, {}, 50, row.data(), 4, nullptr};
  EXPECT_EQ(mat_unlit_create_instance(&kind.type, nullptr, &short_args), 0);
  EXPECT_EQ(binding.word, 0u) << "a short row binds nothing";
  EXPECT_EQ(kind.instance_counter, 3);
  mat_reset_classes();
}
