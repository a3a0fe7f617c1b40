// A model row's bounding sphere: written after the node names (or alone),
// read back through the checked view, refused by the writer when it is not
// finite, and ignored by the reader when its bytes are not a sphere; the
// names beside it still found.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "data_tables/render/model_row.h"
#include "tools/adb_writer/adb_writer.h"

namespace {

ModelSource mrb_model(bool names, bool bound) {
  ModelSource m;
  m.nodes = {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0}, {1, 0, 0, 0, 0, 1, 0, 2, 0, 0, 1, 0}};
  m.parents = {0, 1};
  m.levels = {{0, 2, 0, 0}};
  if (names) m.node_names = {0x1111u, 0x2222u};
  m.has_bound = bound;
  m.bound = {0.0f, 1.0f, 0.0f, 1.5f};
  return m;
}

TEST(ModelRowBound, SphereAndNamesReadBack) {
  const struct {
    const char* what;
    bool names, bound;
  } cases[] = {
      {"names and sphere", true, true},
      {"sphere alone", false, true},
      {"names alone", true, false},
      {"neither", false, false},
  };
  for (const auto& c : cases) {
    Bytes row;
    std::string error;
    ASSERT_TRUE(model_row_write(mrb_model(c.names, c.bound), &row, &error)) << c.what << ": " << error;
    EXPECT_EQ(row.size() % 16, 0u) << c.what;
    ModelView v;
    ASSERT_TRUE(v.open(row.data(), uint32_t(row.size()))) << c.what;
    EXPECT_EQ(v.has_node_names(), c.names) << c.what;
    if (c.names) {
      EXPECT_EQ(v.find_node(0x2222u), 1u) << c.what;
    }
    float s[4] = {};
    EXPECT_EQ(v.bound_sphere(s), c.bound) << c.what;
    if (c.bound) {
      EXPECT_FLOAT_EQ(s[1], 1.0f) << c.what;
      EXPECT_FLOAT_EQ(s[3], 1.5f) << c.what;
    }
  }
}

TEST(ModelRowBound, WriterRefusesASphereThatIsNotOne) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  const struct {
    const char* what;
    std::array<float, 4> bound;
  } cases[] = {
      {"centre not a number", {nan, 0, 0, 1}},
      {"infinite radius", {0, 0, 0, inf}},
      {"negative radius", {0, 0, 0, -1}},
  };
  for (const auto& c : cases) {
    ModelSource m = mrb_model(true, true);
    m.bound = c.bound;
    Bytes row;
    std::string error;
    EXPECT_FALSE(model_row_write(m, &row, &error)) << c.what;
  }
}

TEST(ModelRowBound, ReaderIgnoresBadSphereBytesAndNamesOverlappingThem) {
  Bytes good;
  std::string error;
  ASSERT_TRUE(model_row_write(mrb_model(true, true), &good, &error)) << error;
  const uint32_t size = uint32_t(good.size());
  const uint32_t sphere = size - kModelNodeNamesTrailer - kModelBoundSize;
  const float nan = std::numeric_limits<float>::quiet_NaN(), negative = -2.0f;
  const struct {
    const char* what;
    uint32_t at;
    const void* bytes;
    bool sphere, names;
  } cases[] = {
      {"radius not a number", sphere + 12, &nan, false, true},
      {"negative radius", sphere + 12, &negative, false, true},
      // The names' offset moved onto the sphere: two names do not fit before it.
      {"names running into the sphere", size - 8, &sphere, true, false},
  };
  for (const auto& c : cases) {
    Bytes row = good;
    std::memcpy(row.data() + c.at, c.bytes, 4);
    ModelView v;
    ASSERT_TRUE(v.open(row.data(), size)) << c.what;
    float s[4];
    EXPECT_EQ(v.bound_sphere(s), c.sphere) << c.what;
    EXPECT_EQ(v.has_node_names(), c.names) << c.what;
  }
}

}  // namespace
