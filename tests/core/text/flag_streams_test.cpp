#include "core/text/flag_streams.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <vector>

namespace {

struct Toggle {
  int index;
  uint8_t value;
};
using Batches = std::vector<std::vector<Toggle>>;  // batch f: the changes from frame f to f + 1

// Writes a stream record: header, n filler words, then the entries of each
// batch (one record per value, split where the deltas would exceed 254
// bytes) closed by a marker. Each entry's first byte is the previous link
// XOR its own.
std::vector<uint8_t> encode(const Batches& batches, int words = 2) {
  const int frames = static_cast<int>(batches.size()) + 1;
  std::vector<uint8_t> out(12 + 2 * words, 0xEE);
  out[0] = frames & 0xFF, out[1] = frames >> 8, out[2] = static_cast<uint8_t>(words), out[3] = 0;
  uint8_t prev = 0;
  auto entry = [&](uint8_t link, const std::vector<uint8_t>& payload) {
    out.push_back(prev ^ link);
    out.insert(out.end(), payload.begin(), payload.end());
    prev = link;
  };
  for (const auto& batch : batches) {
    std::map<uint8_t, std::vector<int>> by_value;
    for (const Toggle& t : batch) by_value[t.value].push_back(t.index);
    for (auto& [value, indices] : by_value) {
      std::sort(indices.begin(), indices.end());
      size_t k = 0;
      while (k < indices.size()) {
        std::vector<uint8_t> p = {value, static_cast<uint8_t>(indices[k] >> 8), static_cast<uint8_t>(indices[k])};
        int at = indices[k++];
        while (k < indices.size()) {
          std::vector<uint8_t> d;
          int gap = indices[k] - at;
          while (gap >= 0x80) {
            const int skip = std::min((gap - 0x80) >> 7, 0x7F);
            d.push_back(static_cast<uint8_t>(0x80 + skip));
            gap -= (skip << 7) + 0x80;
          }
          d.push_back(static_cast<uint8_t>(gap));
          if (p.size() - 3 + d.size() > 254) break;
          p.insert(p.end(), d.begin(), d.end());
          at = indices[k++];
        }
        entry(static_cast<uint8_t>(p.size() - 2), p);
      }
    }
    entry(0, {});
  }
  return out;
}

std::vector<uint8_t> reference_state(const Batches& batches, int frame, size_t size) {
  std::vector<uint8_t> s(size, 0);
  for (int f = 0; f < frame; ++f)
    for (const Toggle& t : batches[f]) s[t.index] ^= t.value;
  return s;
}

Batches random_batches(std::mt19937& rng, int frames, int state_size, int max_per_frame) {
  Batches b(frames - 1);
  for (auto& batch : b) {
    const int n = static_cast<int>(rng() % (max_per_frame + 1));
    for (int i = 0; i < n; ++i)
      batch.push_back({static_cast<int>(rng() % state_size), static_cast<uint8_t>(1u << (rng() % 8) | (rng() % 4))});
  }
  return b;
}

TEST(FlagStreams, RandomSeeksFollowTheReferenceAndReturnToTheStart) {
  const struct {
    int frames, state_size, per_frame;
  } shapes[] = {{40, 16, 3}, {25, 300, 40}, {12, 40000, 400}, {60, 4, 0}};
  for (const auto& shape : shapes) {
    for (uint32_t seed : {1u, 2u, 3u}) {
      std::mt19937 rng(seed);
      const Batches batches = random_batches(rng, shape.frames, shape.state_size, shape.per_frame);
      const std::vector<uint8_t> rec = encode(batches);
      FlagStreamCursor cur;
      ASSERT_TRUE(curve_flag_stream_start(rec.data(), rec.size(), &cur));
      std::vector<uint8_t> state(shape.state_size, 0);
      const std::vector<uint8_t> start = state;
      for (int step = 0; step < 40; ++step) {
        const uint32_t frame = step % 5 == 4 ? shape.frames - 1 : rng() % shape.frames;
        ASSERT_TRUE(curve_flag_stream_seek(rec.data(), rec.size(), &cur, state.data(), state.size(), frame));
        ASSERT_EQ(cur.frame, frame);
        ASSERT_EQ(state, reference_state(batches, frame, state.size())) << "seed " << seed << " step " << step;
      }
      ASSERT_TRUE(curve_flag_stream_seek(rec.data(), rec.size(), &cur, state.data(), state.size(), 0));
      EXPECT_EQ(state, start);
      EXPECT_EQ(cur.position, 0u);
    }
  }
}

TEST(FlagStreams, FrameByFrameForwardsThenBackwards) {
  std::mt19937 rng(7);
  const Batches batches = random_batches(rng, 30, 64, 6);
  const std::vector<uint8_t> rec = encode(batches);
  FlagStreamCursor cur;
  ASSERT_TRUE(curve_flag_stream_start(rec.data(), rec.size(), &cur));
  std::vector<uint8_t> state(64, 0x5A);  // whatever frame 0 holds comes back
  const std::vector<uint8_t> start = state;
  std::vector<std::vector<uint8_t>> seen = {state};
  std::vector<FlagStreamCursor> cursors = {cur};
  for (uint32_t f = 1; f < 30; ++f) {
    ASSERT_TRUE(curve_flag_stream_seek(rec.data(), rec.size(), &cur, state.data(), state.size(), f));
    seen.push_back(state);
    cursors.push_back(cur);
  }
  for (int f = 28; f >= 0; --f) {
    ASSERT_TRUE(curve_flag_stream_seek(rec.data(), rec.size(), &cur, state.data(), state.size(), f));
    EXPECT_EQ(state, seen[f]) << f;
    EXPECT_EQ(cur.position, cursors[f].position) << f;
    EXPECT_EQ(cur.link, cursors[f].link) << f;
  }
  EXPECT_EQ(state, start);
  // Seeking to the cursor's own frame changes nothing.
  const FlagStreamCursor before = cur;
  ASSERT_TRUE(curve_flag_stream_seek(rec.data(), rec.size(), &cur, state.data(), state.size(), 0));
  EXPECT_EQ(cur.position, before.position);
  EXPECT_EQ(state, start);
}

TEST(FlagStreams, BadStreamsAreRefusedWithoutWriting) {
  const Batches batches = {{{3, 1}, {200, 2}}, {}, {{5, 4}, {150, 4}}, {{1, 8}}};  // 150: a skip, then a toggle
  const std::vector<uint8_t> good = encode(batches);
  const struct {
    const char* name;
    size_t state_size;
    size_t size_cut;     // bytes removed from the end
    uint32_t frame;
    int corrupt_at = -1;  // a stream byte to change, from the stream start
    uint8_t corrupt_to = 0;
  } cases[] = {
      {"index beyond the state", 100, 0, 1},
      {"truncated stream", 256, 4, 4},
      {"frame beyond the record", 256, 0, 5},
      {"start index beyond the state", 256, 0, 1, 2, 0x7F},
      {"skip delta beyond the state", 256, 0, 3, 14, 0xFF},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> rec = good;
    if (c.corrupt_at >= 0) rec[12 + 4 + c.corrupt_at] = c.corrupt_to;
    rec.resize(rec.size() - c.size_cut);
    FlagStreamCursor cur;
    ASSERT_TRUE(curve_flag_stream_start(rec.data(), rec.size(), &cur));
    std::vector<uint8_t> state(c.state_size, 0);
    EXPECT_FALSE(curve_flag_stream_seek(rec.data(), rec.size(), &cur, state.data(), state.size(), c.frame)) << c.name;
    EXPECT_EQ(cur.frame, 0) << c.name;
    EXPECT_EQ(cur.position, 0u) << c.name;
    EXPECT_EQ(state, std::vector<uint8_t>(c.state_size, 0)) << c.name;
  }
  // The good stream with room for every index goes to the end and back.
  FlagStreamCursor cur;
  ASSERT_TRUE(curve_flag_stream_start(good.data(), good.size(), &cur));
  std::vector<uint8_t> state(256, 0);
  ASSERT_TRUE(curve_flag_stream_seek(good.data(), good.size(), &cur, state.data(), state.size(), 4));
  EXPECT_EQ(state, reference_state(batches, 4, 256));
  ASSERT_TRUE(curve_flag_stream_seek(good.data(), good.size(), &cur, state.data(), state.size(), 0));
  EXPECT_EQ(state, std::vector<uint8_t>(256, 0));
  const uint8_t short_record[6] = {};
  EXPECT_FALSE(curve_flag_stream_start(short_record, sizeof short_record, &cur));
}

// Long records with near deltas and a skip among them: whatever the state's
// size, a seek refuses exactly when some index lies beyond it, and writes
// nothing then; otherwise it follows the reference.
TEST(FlagStreams, LongRecordsRefuseAtTheirFirstIndexBeyondTheState) {
  std::vector<Toggle> batch;
  for (int i = 0; i <= 30; i += 2) batch.push_back({i, 1});
  for (int i = 300; i <= 340; i += 3) batch.push_back({i, 1});
  batch.push_back({341, 1});  // a zero-length step after the last near delta
  batch.push_back({341 + 200, 1});
  const Batches batches = {batch, {{7, 2}}};
  const std::vector<uint8_t> rec = encode(batches);
  for (size_t size = 1; size <= 545; ++size) {
    FlagStreamCursor cur;
    ASSERT_TRUE(curve_flag_stream_start(rec.data(), rec.size(), &cur));
    std::vector<uint8_t> state(size, 0);
    const bool fits = size > 541;
    EXPECT_EQ(curve_flag_stream_seek(rec.data(), rec.size(), &cur, state.data(), size, 2), fits) << size;
    if (fits) EXPECT_EQ(state, reference_state(batches, 2, size)) << size;
    else EXPECT_EQ(state, std::vector<uint8_t>(size, 0)) << size;
  }
}

// A record may end with a skip that passes the state's end: it toggles
// nothing, so the seek goes on, both ways, without touching a byte past it.
TEST(FlagStreams, ATrailingSkipPastTheStateIsHarmless) {
  // Two frames, no filler words; one record {value 1, index 2, steps 5 and
  // a skip of 16,384}, then the frame's marker.
  const uint8_t rec[] = {2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 1, 0, 2, 5, 0xFF, 3};
  std::vector<uint8_t> state(16, 0);
  FlagStreamCursor cur;
  ASSERT_TRUE(curve_flag_stream_start(rec, sizeof rec, &cur));
  ASSERT_TRUE(curve_flag_stream_seek(rec, sizeof rec, &cur, state.data(), state.size(), 1));
  std::vector<uint8_t> want(16, 0);
  want[2] = want[7] = 1;
  EXPECT_EQ(state, want);
  ASSERT_TRUE(curve_flag_stream_seek(rec, sizeof rec, &cur, state.data(), state.size(), 0));
  EXPECT_EQ(state, std::vector<uint8_t>(16, 0));
}

}  // namespace

namespace {

// A record's stream decoded into its changes, in vectors of the measured
// size, from frame 0's state `first`.
struct DecodedChanges {
  std::vector<uint32_t> ends, positions;
  std::vector<FlagChangeGroup> groups;
  FlagChangeTable table = {};
  bool decode(const std::vector<uint8_t>& rec, const std::vector<uint8_t>& first) {
    FlagStreamCursor start;
    if (!curve_flag_stream_start(rec.data(), rec.size(), &start)) return false;
    const size_t at = 12 + 2 * size_t{rec[2]};
    const uint32_t frames = curve_flag_stream_frames(rec.data(), rec.size());
    uint64_t n = 0;
    if (!curve_measure_flag_changes(rec.data() + at, rec.size() - at, frames, start, first.size(), &n)) return false;
    ends.assign(frames, 0);
    positions.assign(frames, 0);
    groups.assign(n + 1, {});
    std::vector<uint8_t> work(2 * first.size());
    if (!curve_decode_flag_changes(rec.data() + at, rec.size() - at, frames, start, first.data(), first.size(),
                                   work.data(), ends.data(), positions.data(), groups.data(), n))
      return false;
    table = {frames, ends.data(), positions.data(), groups.data()};
    return true;
  }
};

}  // namespace

// The decoded changes move between any two frames to the same bytes and
// cursor as the stream's own walk: one frame either way, and jumps.
TEST(FlagStreams, DecodedChangesStepLikeTheWalk) {
  const struct {
    int frames, state_size, per_frame;
  } shapes[] = {{40, 16, 3}, {25, 300, 40}, {12, 40000, 400}, {60, 4, 0}, {2, 65535, 900}};
  for (const auto& shape : shapes) {
    for (uint32_t seed : {1u, 2u}) {
      std::mt19937 rng(seed);
      const Batches batches = random_batches(rng, shape.frames, shape.state_size, shape.per_frame);
      const std::vector<uint8_t> rec = encode(batches);
      const uint8_t* stream = rec.data() + 16;
      std::vector<uint8_t> walked(shape.state_size);
      for (auto& b : walked) b = static_cast<uint8_t>(rng());
      std::vector<uint8_t> decoded = walked;
      DecodedChanges d;
      ASSERT_TRUE(d.decode(rec, walked));
      FlagStreamCursor cur;
      ASSERT_TRUE(curve_flag_stream_start(rec.data(), rec.size(), &cur));
      uint32_t at = 0;
      for (int step = 0; step < 60; ++step) {
        const uint32_t frame = step < 20   ? std::min<uint32_t>(step, shape.frames - 1)
                               : step < 40 ? std::max(0, shape.frames - 1 - (step - 20))
                                           : rng() % shape.frames;
        ASSERT_TRUE(curve_flag_stream_seek(rec.data(), rec.size(), &cur, walked.data(), walked.size(), frame));
        curve_apply_flag_changes(d.table, at, frame, decoded.data());
        at = frame;
        ASSERT_EQ(decoded, walked) << "seed " << seed << " step " << step;
        EXPECT_EQ(d.positions[frame], cur.position) << step;
        EXPECT_EQ(curve_flag_frame_link(stream, rec.size() - 16, d.positions[frame]), cur.link) << step;
      }
    }
  }
}

TEST(FlagStreams, DecodedChangesKeepRepeatsAndRefuseBadStreams) {
  // 70,001 toggles of one byte and 2 of another in one frame: the groups
  // store each byte's value at the frame's end, whatever their order.
  std::vector<Toggle> batch(70001, Toggle{5, 0x24});
  batch.push_back({6, 0x81});
  batch.push_back({6, 0x81});
  const Batches many = {batch, {{6, 3}}};
  DecodedChanges d;
  ASSERT_TRUE(d.decode(encode(many), std::vector<uint8_t>(8, 0x10)));
  EXPECT_EQ(d.ends[1], (70003u + 7) / 8) << "one frame's changes padded to whole groups";
  for (uint32_t to : {1u, 2u, 0u, 2u, 1u, 0u}) {
    std::vector<uint8_t> state(8, 0x10);
    curve_apply_flag_changes(d.table, 0, 2, state.data());
    curve_apply_flag_changes(d.table, 2, to, state.data());
    std::vector<uint8_t> want = reference_state(many, to, 8);
    for (auto& b : want) b ^= 0x10;
    EXPECT_EQ(state, want) << to;
  }

  const Batches batches = {{{3, 1}, {200, 2}}, {}, {{5, 4}, {150, 4}}, {{1, 8}}};
  const std::vector<uint8_t> good = encode(batches);
  const struct {
    const char* name;
    size_t state_size;
    size_t size_cut;
    int corrupt_at = -1;
    uint8_t corrupt_to = 0;
  } cases[] = {
      {"index beyond the state", 100, 0},
      {"truncated stream", 256, 4},
      {"start index beyond the state", 256, 0, 2, 0x7F},
      {"skip delta beyond the state", 256, 0, 14, 0xFF},
      {"state past 16-bit indices", 65537, 0},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> rec = good;
    if (c.corrupt_at >= 0) rec[12 + 4 + c.corrupt_at] = c.corrupt_to;
    rec.resize(rec.size() - c.size_cut);
    EXPECT_FALSE(d.decode(rec, std::vector<uint8_t>(c.state_size, 0))) << c.name;
  }
  EXPECT_TRUE(d.decode(good, std::vector<uint8_t>(256, 0)));
}
