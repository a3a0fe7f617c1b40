// The model stream: its group built from the description's defaults, cells
// that depend only on the seed and their index through random time walks,
// spin rates of tiny instances, and the kind's row read field by field.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "core/memory/arena.h"
#include "data_tables/env/sky_rows.h"
#include "env/field/model_stream.h"
#include "env/kinds/model_stream_kind.h"

namespace {

// Each test runs between an arena mark and its restore, so what its streams take from the arena is
// gone before the next test. TearDown runs after a failed ASSERT too, so an early return leaks
// nothing into later tests.
class ModelStreamTest : public ::testing::Test {
 protected:
  void SetUp() override { mark_ = arena_mark(); }
  void TearDown() override { arena_restore(mark_); }
  ArenaMark mark_{};
};

TEST_F(ModelStreamTest, TheGroupTakesTheDescriptionsDefaults) {
  ModelStream s;
  env_stream_start(&s, &kModelStreamDesc, kModelStreamEntries, nullptr, 7, 0.0f);
  ASSERT_EQ(s.group_count, 1);
  const StreamGroup& g = s.groups[0];
  EXPECT_EQ(g.cell_length, 60.0f) << "a value of 0 takes the default";
  // 2 x 700 / 60 is 23.33, so the window rounds up to 24 cells; the slots come out even at 60 x 5
  // / 2 = 150.
  EXPECT_EQ(g.window, 24u) << "ceil(2 x 700 / 60)";
  EXPECT_FLOAT_EQ(g.rate, -1.5f);
  EXPECT_FLOAT_EQ(g.start_offset, 90.0f - 700.0f);
  EXPECT_EQ(g.slots, 150u) << "ceil(60 x 5 rows / spacing 2)";
  EXPECT_EQ(g.reach, 1u);
  EXPECT_EQ(g.attractor_capacity, 12u);
  // 0x31 has bits 0, 4 and 5 set, hence three meters.
  EXPECT_EQ(s.meter_count, 3u) << "mask 0x31";
  for (uint32_t r = 0; r < g.row_count; ++r) {
    EXPECT_GE(g.rows[r].start, -15.0f);
    EXPECT_LT(g.rows[r].start, 15.0f);
  }
}

// Walks both streams' rings in step, stopping at the first difference. A failed ASSERT returns
// from this helper only, so the calling test carries on. The spin values compare with ==, while
// the axis and transform compare by their bytes, where 0 and -0 differ.
void expect_same_cells(const ModelStream& a, const ModelStream& b) {
  for (uint32_t g = 0; g < a.group_count; ++g) {
    ASSERT_EQ(a.rings[g].first, b.rings[g].first);
    ASSERT_EQ(a.rings[g].used, b.rings[g].used);
    for (uint32_t i = 0; i < a.rings[g].used; ++i) {
      const WindowCell* x = env_window_ring_cell(a.rings[g], i);
      const WindowCell* y = env_window_ring_cell(b.rings[g], i);
      ASSERT_EQ(x->count, y->count) << "cell " << i;
      const auto* p = static_cast<const StreamInstance*>(x->instances);
      const auto* q = static_cast<const StreamInstance*>(y->instances);
      for (uint32_t k = 0; k < x->count; ++k) {
        const bool same = p[k].model == q[k].model && p[k].meter == q[k].meter && p[k].spin_rate == q[k].spin_rate &&
                          p[k].spin_start == q[k].spin_start &&
                          std::memcmp(&p[k].spin_axis, &q[k].spin_axis, sizeof(Vec4)) == 0 &&
                          std::memcmp(&p[k].transform, &q[k].transform, sizeof(Mat34)) == 0;
        ASSERT_TRUE(same) << "cell " << i << " instance " << k;
      }
    }
  }
}

TEST_F(ModelStreamTest, RandomTimeWalksLeaveAFreshStartsCells) {
  std::mt19937 rng(115);
  for (int walk = 0; walk < 6; ++walk) {
    // A mark for each walk, inside the fixture's own, keeps six pairs of streams from piling up in
    // the arena.
    const ArenaMark top = arena_mark();
    const uint32_t seed = rng();
    float time = std::uniform_real_distribution<float>(-50.0f, 250.0f)(rng);
    ModelStream walked;
    env_stream_start(&walked, &kModelStreamDesc, kModelStreamEntries, nullptr, seed, time);
    for (int step = 0; step < 40; ++step) {
      // At 1.5 cells a second the 24-cell window lasts 16 s. A frame moves it 0.025 cells and a
      // step back at most 7.5, so cells overlap; a jump of 20 s or more passes 30 cells and leaves
      // none to reuse.
      switch (rng() % 4) {
        case 0: time += 1.0f / 60.0f; break;
        case 1: time -= std::uniform_real_distribution<float>(0.0f, 5.0f)(rng); break;     // back within the window
        case 2: time += std::uniform_real_distribution<float>(20.0f, 90.0f)(rng); break;   // past a window (16 s)
        default: time -= std::uniform_real_distribution<float>(20.0f, 90.0f)(rng); break;
      }
      env_stream_advance(&walked, time);
    }
    ModelStream fresh;
    // Takes the very float the walk ended on, so any difference comes from the path taken and not
    // from the time.
    env_stream_start(&fresh, &kModelStreamDesc, kModelStreamEntries, nullptr, seed, time);
    expect_same_cells(walked, fresh);
    // Two streams of empty cells would also compare equal; this count shows there was something to
    // compare.
    uint32_t instances = 0;
    for (uint32_t i = 0; i < fresh.rings[0].used; ++i) instances += env_window_ring_cell(fresh.rings[0], i)->count;
    EXPECT_GT(instances, 100u);
    arena_restore(top);
  }
}

TEST(ModelStreamSpin, LargeInstancesTurnSlowlyAndTinyOnesNotAtAll) {
  const float bound = 0.785398f;
  EXPECT_FLOAT_EQ(env_stream_spin_rate(0, bound, 1.0f), -bound);
  EXPECT_FLOAT_EQ(env_stream_spin_rate(0, bound, 4.0f), -bound / 4.0f);
  // 1/131072 is 2^-17, under the cut; dividing by it would give a rate near -102944.
  EXPECT_EQ(env_stream_spin_rate(0, bound, 1.0f / 131072.0f), 0.0f) << "|s| below 2^-16: no spin, not infinity";
  EXPECT_EQ(env_stream_spin_rate(0, bound, 0.0f), 0.0f);
  // NaN compares false with everything, so a plain "less than the cut" test would not catch it.
  EXPECT_EQ(env_stream_spin_rate(0, bound, NAN), 0.0f);
}

TEST_F(ModelStreamTest, ARowWhoseFirstModelDoesNotFitPlacesAndShiftsNothing) {
  // Every entry is made too large, so the outcome does not hang on which model a row draws first.
  StreamModelEntry big[kStreamModels];
  for (uint32_t i = 0; i < kStreamModels; ++i) {
    big[i] = kModelStreamEntries[i];
    big[i].size = 1000.0f;
  }
  ModelStream s;
  env_stream_start(&s, &kModelStreamDesc, big, nullptr, 3, 10.0f);
  for (uint32_t i = 0; i < s.rings[0].used; ++i) {
    const WindowCell* cell = env_window_ring_cell(s.rings[0], i);
    EXPECT_EQ(cell->count, 0u);
    EXPECT_EQ(cell->sphere.w, 0.0f) << "an empty cell's zero box";
    EXPECT_TRUE(std::isfinite(cell->box.r[0].w));
  }
}

// A well-formed column: two zero words, the keys' offset, the keys.
std::vector<uint8_t> stream_row(uint32_t offset = 12) {
  std::vector<uint8_t> b(12 + kStreamRowKeys * 8, 0);
  std::memcpy(b.data() + 8, &offset, 4);
  for (uint32_t i = 0; i < kStreamRowKeys; ++i) {
    const uint32_t key[2] = {0x35C54A4Au, 0x1000u + i};
    std::memcpy(b.data() + 12 + 8 * i, key, 8);
  }
  return b;
}

// Keys must end within the size given: 12 + 14 x 8 = 124 bytes for a whole row. The wrapping
// offset plus 112 comes to 104 in 32 bits, which would pass a check done on the wrapped sum.
TEST(StreamRow, TheKeysOffsetIsCheckedAgainstTheColumn) {
  const struct {
    const char* what;
    uint32_t size;    // bytes of the column kept
    uint32_t offset;  // the third word
    bool read;
  } cases[] = {
      {"whole row", 12 + 14 * 8, 12, true},
      {"shorter than its header", 11, 12, false},
      {"keys cut short", 12 + 13 * 8, 12, false},
      {"offset past the end", 12 + 14 * 8, 500, false},
      {"offset wrapping round", 12 + 14 * 8, 0xFFFFFFF8u, false},
      {"offset 0 (keys over the header) with room", 14 * 8, 0, true},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> b = stream_row(c.offset);
    // The buffer keeps at least the 12 header bytes, but the call is still told c.size, so the
    // 11-byte case rests on that argument alone.
    b.resize(std::max<size_t>(c.size, 12));
    SkyRowKeys keys{};
    EXPECT_EQ(stream_row_keys(b.data(), c.size, &keys), c.read) << c.what;
    // Left unset on purpose of the check below: the call has to null every entry even when it
    // returns false.
    const uint8_t* models[kStreamModels];
    EXPECT_EQ(env_stream_sky_models(b.data(), c.size, models), c.read) << c.what;
    for (const uint8_t* m : models) EXPECT_EQ(m, nullptr) << c.what << ": keys that resolve nowhere give no model";
  }
  // With size 0 the answer must come before either pointer is read or written.
  EXPECT_FALSE(stream_row_keys(nullptr, 0, nullptr));
}

}  // namespace
