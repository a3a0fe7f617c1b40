// The emitter band's ring of items: the window moving both ways, jumps, cuts
// to the capacity, and a band run forward, back and forward again holding
// exactly the items a fresh band would make.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <vector>

#include "core/memory/arena.h"
#include "env/sky/emitter_band.h"

namespace {

// Tests a band whose items live in a ring addressed by running ids, first the bare window
// arithmetic and then whole bands built on it. The ring cases move a window and stamp the ids of
// the spans they get back, so a slot that was wrongly kept or overwritten shows up as a wrong id.
// The band cases start a band from these settings, set its time, step it, and compare what it
// holds with items made directly from their ids. A band must be started before it is stepped.
EmitterBandSettings test_band_settings() {
  EmitterBandSettings s{};
  s.material = env_default_material();
  s.material.alpha_low = 200;
  s.material.alpha_high = 100;
  s.material.hue_spread = 30;
  s.material.wide_hue_threshold = 0.5f;
  s.shape = BandShapeBlock{40, 60, -0.2f, 0.4f, {0, 1, 0}, 0.5f, 1.5f, 0, 4, 0};
  s.rate = 20;
  s.lifetime_a = 2;
  s.lifetime_b = 1;
  s.speed_a = 0.1f;
  s.speed_b = 0.4f;
  s.growth = 1;
  s.drift = 0.2f;
  return s;
}

// The ring keeps ids [first_id, first_id + count) in order from head.
void expect_ring_consistent(const ItemRing& ring) {
  // The mask wraps the slot index: with head 6 and mask 7, the third item sits in slot (6 + 2) & 7
  // = 0. The ids are compared signed because a window may start below zero.
  for (uint32_t k = 0; k < ring.count; k++)
    ASSERT_EQ(ring.items[(ring.head + k) & ring.mask].id, int32_t(ring.first_id + int32_t(k))) << "slot " << k;
}

class RingWindowTest : public ::testing::Test {
 protected:
  // Must stay a power of two, since the ring's mask is this minus one.
  static constexpr uint32_t kCapacity = 8;
  // Moves the window and stamps the ids of the spans, as a fill would.
  uint32_t move(int32_t first, uint32_t count, uint32_t* made = nullptr) {
    RingSpan spans[kRingMaxSpans];
    uint32_t n = env_ring_window(&ring_, spans, first, count);
    uint32_t total = 0;
    for (uint32_t i = 0; i < n; i++) {
      // A run of new ids that wraps past the last slot has to arrive as separate spans, each lying
      // wholly inside the storage.
      EXPECT_GE(spans[i].items, items_);
      EXPECT_LE(spans[i].items + spans[i].length, items_ + kCapacity);
      // Only the new items are stamped; those that stay keep their earlier ids, which is what the
      // consistency check relies on.
      for (uint32_t k = 0; k < spans[i].length; k++) spans[i].items[k].id = spans[i].first_id + int32_t(k);
      total += spans[i].length;
    }
    if (made) *made = total;
    return n;
  }
  BandItem items_[kCapacity]{};
  ItemRing ring_{0, 0, kCapacity - 1, items_, 0};
};

TEST_F(RingWindowTest, StepsBothWays) {
  struct Row {
    const char* name;
    int32_t first;
    uint32_t count;
    uint32_t made;
    int32_t ring_first;
    uint32_t ring_count;
  } rows[] = {
      {"first window", 10, 5, 5, 10, 5},
      {"forward by one", 11, 5, 1, 10, 6},
      {"forward by one more", 12, 5, 1, 10, 7},
      {"forward, ring full: oldest dropped", 14, 5, 2, 11, 8},
      {"back by one: one made again", 10, 5, 1, 10, 8},
      {"back by three within the ring", 7, 5, 3, 7, 8},
      {"far jump ahead restarts", 1000, 5, 5, 1000, 5},
      {"window longer than the ring is cut", 2000, 50, 8, 2000, 8},
      {"far jump back, shorter than the gap", 100, 3, 3, 100, 3},
      {"negative ids", -20, 4, 4, -20, 4},
  };
  // The rows run in order on one ring, so each starts from the state the row before left. For
  // example, 10 to 16 are held when the window 14 to 18 arrives: 17 and 18 are made, nine would
  // not fit, and 10 is dropped. Going back to 10 then makes 10 again and drops 18.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    uint32_t made = 0;
    move(r.first, r.count, &made);
    EXPECT_EQ(made, r.made);
    EXPECT_EQ(ring_.first_id, r.ring_first);
    EXPECT_EQ(ring_.count, r.ring_count);
    expect_ring_consistent(ring_);
  }
}

// A restart with fewer items than the step back makes only the window's
// items, never more than the ring holds.
TEST_F(RingWindowTest, RestartBehindTheRingMakesOnlyTheWindow) {
  move(100, 8);
  uint32_t made = 0;
  // The step back is 60 ids, far more than the 8 slots, yet only 40 and 41 may be made.
  move(40, 2, &made);
  EXPECT_EQ(made, 2u);
  EXPECT_EQ(ring_.count, 2u);
  expect_ring_consistent(ring_);
}

class EmitterBandTest : public ::testing::Test {
 protected:
  // Whatever a test takes from the arena is given back at the end by returning to this mark.
  void SetUp() override { mark_ = arena_mark(); }
  void TearDown() override { arena_restore(mark_); }
  ArenaMark mark_{};
  EmitterBandSettings settings_ = test_band_settings();
};

TEST_F(EmitterBandTest, SeedZeroMakesNothingAtStart) {
  EmitterBand band;
  env_start_emitter_band(&band, &settings_, nullptr, 5.0f, 0, 64);
  EXPECT_EQ(band.ring.count, 0u);
  env_start_emitter_band(&band, &settings_, nullptr, 5.0f, 77, 64);
  EXPECT_EQ(band.ring.count, 41u) << "2 s at 20 per second, both ends";
  // The settings give 200 as low and 100 as high; the start swaps them, and 100 to 200 inclusive
  // is 101 values.
  EXPECT_EQ(band.alpha_low, 100);
  EXPECT_EQ(band.alpha_count, 101) << "alpha bytes taken in order";
}

TEST_F(EmitterBandTest, ForwardBackAndForwardHoldTheSameItems) {
  EmitterBand band;
  env_start_emitter_band(&band, &settings_, nullptr, 0.0f, 1234, 64);
  std::vector<float> times;
  for (float t = 0.0f; t < 6.0f; t += 0.37f) times.push_back(t);
  // Runs back past zero to about -0.89, so the band is also stepped at negative times.
  for (float t = 6.0f; t > -1.0f; t -= 0.53f) times.push_back(t);
  // A jump of about 31 s is over 600 ids at 20 per second, far beyond the 64 slots; the next time,
  // 2 s, jumps back again.
  times.push_back(30.0f);
  for (float t = 2.0f; t < 8.0f; t += 0.29f) times.push_back(t);
  for (float t : times) {
    SCOPED_TRACE(t);
    band.time = t;
    env_step_emitter_band(&band);
    expect_ring_consistent(band.ring);
    // Only the current window is compared, as the ring may also hold items outside it.
    for (int32_t k = 0; k < int32_t(band.window_count); k++) {
      const BandItem* held = env_band_item(band, band.window_first + k);
      ASSERT_NE(held, nullptr);
      BandItem fresh;
      // Made from the band and the id alone, so a match shows that an item does not depend on the
      // path time took to reach it.
      env_make_band_item(band, band.window_first + k, &fresh);
      // Field by field: the padding bytes hold whatever the memory held.
      const size_t head = offsetof(BandItem, variant) + sizeof(fresh.variant);
      // The comparison is bitwise, so the floats must be identical and not merely close.
      ASSERT_EQ(std::memcmp(held, &fresh, head), 0) << "id " << band.window_first + k;
      ASSERT_EQ(held->id, fresh.id);
    }
  }
}

TEST_F(EmitterBandTest, AnItemIsDrawnToTheEndOfItsLife) {
  EmitterBand band;
  env_start_emitter_band(&band, &settings_, nullptr, 0.0f, 9, 64);
  BandItem item;
  env_make_band_item(band, 3, &item);
  float life = 1.0f / item.inv_lifetime;
  Vec4 p;
  float u;
  EXPECT_TRUE(env_band_item_at(item, item.birth, &p, &u));
  EXPECT_FLOAT_EQ(u, 0.0f);
  // At birth the item has not yet moved, so its distance from the centre is its own radius.
  EXPECT_NEAR(std::sqrt(vec4_dot3(p, p)), item.radius, 1e-3f);
  EXPECT_FALSE(env_band_item_at(item, item.birth - 0.01f, &p, &u));
  EXPECT_FALSE(env_band_item_at(item, item.birth + life * 1.01f, &p, &u));
  EXPECT_LE(life, 2.0f);
  EXPECT_GE(life, 1.0f);
}

}  // namespace
