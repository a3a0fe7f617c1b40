// Particle batch slots, their handles and ageing, event polling and the
// direction helpers.
#include "fx/particles/batch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "core/memory/arena.h"

namespace {

// Drives batches of two or four slots with hand-picked times, so that the fate of each slot can be
// followed. An emit takes the next slot and returns a handle; ageing frees slots that were not
// refreshed since the last pass, and an event keeps its handle so that later polls refresh the
// same slot. Slot indexes in the checks rely on this order of emits, ageing passes and refreshes.
// The remaining tests cover the limits on item sets and the direction helpers.
Mat34 batch_identity() {
  Mat34 m;
  mat34_identity(&m);
  return m;
}

TEST(ParticleBatch, HandlesAgeingAndRefresh) {
  ArenaScope arena;
  ParticleBatch b;
  fx_init_batch(nullptr, 2, &b, nullptr, 1);
  const Mat34 id = batch_identity();
  const GenHandle h1 = fx_emit_batch_burst(&b, id, 1, 0, 5);
  const GenHandle h2 = fx_emit_batch_burst(&b, id, 1, 0, 6);
  EXPECT_NE(h1.value, 0u);
  EXPECT_NE(h2.value, 0u);
  // A handle value of 0 means that no slot was taken.
  EXPECT_EQ(fx_emit_batch_burst(&b, id, 1, 0, 7).value, 0u);  // full
  // Both emitted this frame survive one pass; only the refreshed one the next.
  EXPECT_EQ(fx_age_batch(&b), 2u);
  fx_refresh_batch_slot(&b, h2, 2, 1);
  EXPECT_EQ(fx_age_batch(&b), 1u);
  EXPECT_EQ(b.slots[0].seed, 6u);  // the last slot moved into the freed place
  EXPECT_EQ(b.slots[0].time, 2.0f);
  // The freed handle stays stale after its entry is reused.
  const GenHandle h3 = fx_emit_batch_burst(&b, id, 3, 2, 8);
  EXPECT_NE(h3.value, 0u);
  EXPECT_NE(h3.value, h1.value);
  // The time 9 serves as a marker: a stale handle must not write it into either slot, above all
  // not into the one that took over its entry.
  fx_refresh_batch_slot(&b, h1, 9, 9);
  EXPECT_NE(b.slots[0].time, 9.0f);
  EXPECT_NE(b.slots[1].time, 9.0f);
  fx_refresh_batch_slot(&b, GenHandle{0xffff0001u}, 9, 9);  // past the slots
  EXPECT_EQ(b.live_count, 2u);
}

TEST(ParticleBatch, ItemSetsOverThirtyTwoAreRefused) {
  ArenaScope arena;
  const Vec4 offsets[40] = {};
  const uint32_t keys[40] = {};
  const BatchItemSet big{40, {}, offsets, keys};
  const BatchItemSet fine{3, {}, offsets, keys};
  ParticleBatch b;
  fx_init_batch(&big, 2, &b, nullptr, 1);
  // A refused set is replaced by an empty one, not by null, so b.items can still be read.
  EXPECT_EQ(b.items->count, 0u);
  fx_init_batch(&fine, 2, &b, nullptr, 1);
  // The batch keeps a pointer to the caller's set, which therefore has to outlive it.
  EXPECT_EQ(b.items, &fine);
}

TEST(ParticleBatch, EventPolling) {
  ArenaScope arena;
  ParticleBatch b;
  fx_init_batch(nullptr, 2, &b, nullptr, 1);
  // The event lies at 10. At 8.5 it is still 1.5 away and does not fire; at 9.5 it is 0.5 away and
  // does.
  FxEvent e{GenHandle{}, 0, 10};
  EXPECT_FALSE(fx_poll_event(&e, &b, 8.5f, 8.4f, false, 1));
  EXPECT_EQ(e.state, 0u);
  EXPECT_TRUE(fx_poll_event(&e, &b, 9.5f, 9.4f, false, 1));
  fx_fire_event_burst(&e, &b, 9.5f, 9.4f, batch_identity());
  EXPECT_FALSE(fx_poll_event(&e, &b, 9.5f, 9.4f, false, 1));
  fx_age_batch(&b);
  EXPECT_FALSE(fx_poll_event(&e, &b, 9.8f, 9.5f, false, 1));  // refreshes
  // A slot's time is what is left until the event: 10 - 9.8 = 0.2.
  EXPECT_NEAR(b.slots[0].time, 0.2f, 1e-5f);
  EXPECT_EQ(b.slots[0].keep_alive, 1u);
  EXPECT_FALSE(fx_poll_event(&e, &b, 10, 9.8f, false, 1));
  EXPECT_EQ(e.state, 2u);
  EXPECT_FALSE(fx_poll_event(&e, &b, 9.5f, 9.4f, false, 1));  // done stays done
  EXPECT_TRUE(fx_poll_event(&e, &b, 9.5f, 9.4f, true, 1));    // unless re-evaluated
  EXPECT_EQ(e.state, 1u);
}

TEST(ParticleBatch, SignsAndConeDirections) {
  // The inputs lie on both sides of 2^30 = 1073741824, half of the 31-bit range. Floats are 64
  // apart just below it and 128 just above, so rounding leaves each on its own side.
  const Vec4 s = fx_random_signs4(Vec4{0, 1073741000.0f, 1073742000.0f, 2147483000.0f});
  EXPECT_EQ(s.x, -1.0f);
  EXPECT_EQ(s.y, -1.0f);
  EXPECT_EQ(s.z, 1.0f);
  EXPECT_EQ(s.w, 1.0f);
  const Vec4 dirs[] = {{0, 0, 1, 0}, {0, 1, 0, 0}, {0.6f, 0, 0.8f, 0}, {0, 0.0001f, 0.99999999f, 0}};
  for (const Vec4& u : dirs)
    for (float c : {1.0f, 0.5f, 0.0f, -0.7f})
      for (float az : {0.0f, 1.0f, 3.0f}) {
        // The result must have unit length and make an angle of cosine c with u; the azimuth only
        // turns it about u.
        const Vec4 v = fx_tangent_offset(std::sin(az), std::cos(az), u, c);
        EXPECT_NEAR(v.x * v.x + v.y * v.y + v.z * v.z, 1.0f, 1e-4f);
        EXPECT_NEAR(v.x * u.x + v.y * u.y + v.z * u.z, c, 1e-4f);
      }
}

// Every emit operation's factors multiply back to the carrier's transform.
TEST(ParticleBatch, EmitOperationsSplitTheirTransform) {
  ArenaScope arena;
  ParticleBatch b;
  fx_init_batch(nullptr, 4, &b, nullptr, 1);
  Mat34 m;
  mat34_from_translation(&m, Vec4{1, 2, 3, 1});
  m.r[0].x = 0, m.r[0].y = -1, m.r[1].x = 1, m.r[1].y = 0;  // a quarter turn about z
  Mat34 q;
  mat34_from_translation(&q, Vec4{4, 0, 0, 1});
  FxEvent e{GenHandle{}, 0, 10};
  const auto product = [&](uint32_t slot) {
    Mat34 out;
    mat34_mul(b.slots[slot].factor1, b.slots[slot].factor2, &out);
    return out;
  };
  fx_emit_burst_at_point(m, Vec4{0, 5, 0, 1}, &e, &b, 9, 8.9f);
  EXPECT_NE(e.handle.value, 0u);
  // The turn takes (0, 5, 0) to (-5, 0, 0), and the translation (1, 2, 3) then gives (-4, 2, 3).
  // The w lanes of the rows hold that position.
  EXPECT_FLOAT_EQ(b.slots[0].factor1.r[0].w, 1 - 5);  // the frame sits at m(p)
  EXPECT_FLOAT_EQ(b.slots[0].factor1.r[1].w, 2);
  EXPECT_FLOAT_EQ(b.slots[0].time, 1);
  EXPECT_NEAR(b.slots[0].previous_time, 1.1f, 1e-5f);
  fx_emit_event_rigid(&e, &b, 9, 8.9f, m, q, 0b11);
  EXPECT_EQ(b.slots[1].item_mask, 0b11u);
  const GenHandle h = fx_emit_timed_burst(&e, Vec4{0, 0, 7, 0}, &b, 9, 8.9f, m, q);
  // Each emit stores its new handle in the event, replacing the one before.
  EXPECT_EQ(h.value, e.handle.value);
  EXPECT_EQ(b.slots[2].velocity[2], 7.0f);
  EXPECT_EQ(b.slots[2].item_mask, ~0u);
  for (uint32_t slot : {0u, 1u}) {
    const Mat34 p = product(slot);
    for (int r = 0; r < 3; ++r) {
      EXPECT_NEAR(p.r[r].x, m.r[r].x, 1e-5f) << slot;
      EXPECT_NEAR(p.r[r].y, m.r[r].y, 1e-5f) << slot;
      EXPECT_NEAR(p.r[r].w, m.r[r].w, 1e-5f) << slot;
    }
  }
}

TEST(ParticleBatch, StoredItemSetsAreCheckedAgainstTheirSize) {
  // Aligned to 16, so that row + 1 is certain to be misaligned. A set of n items needs 32 + 20n
  // bytes: 92 for three, and 91 must fail.
  alignas(16) uint8_t row[32 + 3 * 20 + 16] = {};
  row[0] = 3;
  const float centre[4] = {1, 2, 3, 1};
  std::memcpy(row + 16, centre, 16);
  const uint32_t key = 0xabcd;
  // The keys follow three offsets of 16 bytes, so they start at 80 and the third is at 88.
  std::memcpy(row + 32 + 3 * 16 + 8, &key, 4);  // the third key
  BatchItemSet set{};
  struct Case {
    const uint8_t* bytes;
    size_t size;
    uint8_t count;
    bool ok;
  } cases[] = {
      {row, 32 + 3 * 20, 3, true},    // exactly the arrays
      {row, 32 + 3 * 20 - 1, 3, false},  // one byte short
      {row, 31, 0, false},           // no header
      {row + 1, 64, 3, false},       // not aligned
      {nullptr, 64, 3, false},
      {row, sizeof row, 33, false},  // over 32 items
  };
  for (const Case& c : cases) {
    row[0] = c.count;
    // Cleared for each case, so that pointers from an accepted read cannot show up after a refused
    // one.
    set = BatchItemSet{};
    EXPECT_EQ(fx_read_item_set(c.bytes, c.size, &set), c.ok) << c.size;
    if (!c.ok) {
      EXPECT_EQ(set.offsets, nullptr);
      continue;
    }
    EXPECT_EQ(set.count, 3u);
    EXPECT_EQ(set.centre.y, 2.0f);
    EXPECT_EQ(set.model_keys[2], key);
  }
}

}  // namespace
