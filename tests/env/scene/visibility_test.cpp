// The visibility file and its cell cursor: files from the visibility writer,
// walked forwards and back, and corrupted field by field.
#include "env/scene/visibility.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "core/memory/arena.h"
#include "tools/pvs_writer/pvs_writer.h"

namespace {

using Cells = std::vector<std::vector<uint8_t>>;

// Cells of `size` bytes where cell c sets every byte i with (i * 7 + c * 13) % 11 < 3, a
// different few in each, and one far byte that changes every cell.
Cells pattern_cells(uint32_t count, uint16_t size) {
  Cells cells(count, std::vector<uint8_t>(size, 0));
  for (uint32_t c = 0; c < count; ++c)
    for (uint32_t i = 0; i < size; ++i) {
      // Values run from 1 to 3 and shift with the cell: byte 0 is 1 in cell 0 and 2 in cell 1,
      // since 13 % 11 is 2 and passes the test as well.
      if ((i * 7 + c * 13) % 11 < 3) cells[c][i] = uint8_t(1 + (i + c) % 3);
      // Overrides the pattern in the last byte with the cell's number, so neighbouring cells
      // differ at the far end of the set too.
      if (i == size - 1u) cells[c][i] = uint8_t(c);
    }
  return cells;
}

std::vector<uint8_t> write_file(const Cells& cells, float rate) {
  PvsCells in;
  in.rate = rate;
  // The size comes from the first cell. An empty list gives 0 here rather than reading a cell that
  // does not exist.
  in.set_size = uint16_t(cells.empty() ? 0 : cells[0].size());
  in.cells = cells;
  std::vector<uint8_t> out;
  std::string error;
  EXPECT_TRUE(pvs_write_file(in, &out, &error)) << error;
  return out;
}

// The file's header is big-endian: a 9 written at offset 48 becomes 00 00 00 09, its low byte at
// 51.
void put_be32_at(std::vector<uint8_t>* items, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) (*items)[at + i] = uint8_t(value >> (24 - 8 * i));
}

struct SceneVisibilityTest : ::testing::Test {
  void SetUp() override { mark_ = arena_mark(); }
  void TearDown() override { arena_restore(mark_); }
  // A scene of `set_size` bytes that takes the file.
  bool take(std::vector<uint8_t>* file, uint16_t set_size) {
    // Starts from a cleared view, so a second take in one test inherits nothing from the first.
    // The earlier arena block stays until TearDown.
    vis_ = {};
    // The block has to exist before the file is taken, as it holds the bytes the scene shows, and
    // keeps showing if the file is refused.
    env_pvs_alloc_block(&vis_, set_size);
    // The file is swapped in place, hence the non-const vector. The callers keep that vector alive
    // for as long as they step.
    return env_pvs_take_file(&vis_, file->data(), file->size());
  }
  std::vector<uint8_t> bytes() const {
    return {vis_.state->bytes(), vis_.state->bytes() + vis_.set_size};
  }
  ArenaMark mark_{};
  SceneVisibility vis_ = {};
};

TEST_F(SceneVisibilityTest, StepsForwardAndBackRestoreEveryCellExactly) {
  const Cells cells = pattern_cells(12, 700);
  std::vector<uint8_t> file = write_file(cells, 2.0f);
  ASSERT_TRUE(take(&file, 700));
  // Taking the file already sets the first cell; no step is needed before the bytes are read.
  EXPECT_EQ(bytes(), cells[0]);
  // At rate 2 the cell is the time doubled and rounded down, kept within 0 to 11: 3.9 gives 7.8
  // and so cell 7, 100 stops at 11, and -4 stops at 0.
  struct Move {
    double t;
    uint32_t cell;
  };
  // 3 -> 7 -> 3, then both ends and a sweep back.
  const Move moves[] = {{1.5, 3}, {3.9, 7}, {1.75, 3}, {100.0, 11}, {-4.0, 0}, {5.0, 10}, {0.6, 1}};
  for (const Move& m : moves) {
    env_pvs_step(&vis_, m.t);
    EXPECT_EQ(vis_.state->cell, m.cell) << m.t;
    EXPECT_EQ(bytes(), cells[m.cell]) << m.t;
  }
}

TEST_F(SceneVisibilityTest, SeekStartsFromTheNearerStoredCellWithTheSameBytes) {
  const Cells cells = pattern_cells(10, 300);
  std::vector<uint8_t> file = write_file(cells, 1.0f);
  ASSERT_TRUE(take(&file, 300));
  struct Case {
    const char* name;
    double t;
    float length;
    uint32_t cell;
  };
  // Half of length 10 is 5. From the nearer end, 4.99 needs four steps forward from cell 0 to cell
  // 4, and 5.01 four steps back from cell 9 to cell 5. Length 0 has no half to compare with.
  const Case cases[] = {
      {"just below half starts at cell 0", 4.99, 10.0f, 4},
      {"just above half starts at the last cell", 5.01, 10.0f, 5},
      {"no animation starts at cell 0", 8.0, 0.0f, 8},
      {"past the end", 40.0, 10.0f, 9},
      {"before the start", -3.0, 10.0f, 0},
  };
  for (const auto& c : cases) {
    // Moves the cursor to cell 6 first, so that each seek has to reach its cell from a position
    // that is not its answer.
    env_pvs_step(&vis_, 6.0);
    env_pvs_seek(&vis_, c.t, c.length);
    EXPECT_EQ(vis_.state->cell, c.cell) << c.name;
    EXPECT_EQ(bytes(), cells[c.cell]) << c.name;
  }
}

TEST_F(SceneVisibilityTest, CellOfATimeIsClampedBeforeItsConversion) {
  // The conversion from time to cell reads only the rate and the cell count, so a view without
  // file data is enough.
  PvsFileView f = {};
  f.rate = 4.0f;
  f.cells = 9;
  struct Case {
    double t;
    uint32_t cell;
  };
  // At rate 4, 1.99 gives 7.96 and so cell 7, while 2.0 reaches 8, the last of 9 cells. Converting
  // 1e300 or infinity straight to an integer would be undefined, so the limit has to apply to the
  // floating value; a NaN goes to cell 0.
  const Case cases[] = {{0.0, 0},   {0.2499, 0}, {0.25, 1},  {1.99, 7},  {2.0, 8},
                        {1e300, 8}, {-1e300, 0}, {-0.01, 0}, {std::numeric_limits<double>::quiet_NaN(), 0},
                        {std::numeric_limits<double>::infinity(), 8}};
  for (const auto& c : cases) EXPECT_EQ(env_pvs_cell_of_time(f, c.t), c.cell) << c.t;
  f.cells = 1;
  EXPECT_EQ(env_pvs_cell_of_time(f, 5.0), 0u) << "one cell takes every time";
}

TEST_F(SceneVisibilityTest, OneCellFileNeverWalks) {
  const Cells cells = {std::vector<uint8_t>(40, 0x5A)};
  std::vector<uint8_t> file = write_file(cells, 30.0f);
  ASSERT_TRUE(take(&file, 40));
  // At rate 30 a time of 3.0 would mean cell 90, but with one cell there is no change to walk to
  // in either direction.
  for (double t : {0.0, 3.0, -1.0, 1e9}) {
    env_pvs_step(&vis_, t);
    env_pvs_seek(&vis_, t, 2.0f);
    EXPECT_EQ(vis_.state->cell, 0);
    EXPECT_EQ(bytes(), cells[0]);
  }
}

TEST_F(SceneVisibilityTest, TwoLoadsSwapTheFileOnce) {
  const Cells cells = pattern_cells(4, 64);
  std::vector<uint8_t> file = write_file(cells, 1.0f);
  const std::vector<uint8_t> original = file;
  ASSERT_TRUE(take(&file, 64));
  const std::vector<uint8_t> swapped = file;
  EXPECT_NE(swapped, original);
  // The magic is a 32-bit word like the others, so swapping it turns its four letters round.
  EXPECT_EQ(std::string(swapped.begin(), swapped.begin() + 4), "FSVP");
  ASSERT_TRUE(take(&file, 64)) << "the second load finds it swapped";
  EXPECT_EQ(file, swapped);
  env_pvs_step(&vis_, 3.5);
  EXPECT_EQ(bytes(), cells[3]);
}

TEST_F(SceneVisibilityTest, StepBytesSkipWithoutToggleAndZeroTogglesTwice) {
  // Cell 1 by hand: mask 0x0F from byte 10; 0x81 skips 256 to 266 untouched;
  // 3 toggles 269; 0 toggles 269 back; 2 toggles 271.
  std::vector<uint8_t> cell1(300, 0);
  cell1[10] = cell1[271] = 0x0F;
  std::vector<uint8_t> file = write_file({std::vector<uint8_t>(300, 0), cell1}, 1.0f);
  // The stream follows the header and two stored cells, the first and the last, of 300 bytes each.
  const size_t stream_at = kPvsHeaderSize + 600;
  file.resize(stream_at);
  const uint8_t stream[] = {5, 0x0F, 0, 10, 0x81, 0x03, 0x00, 0x02, 5, 0};
  file.insert(file.end(), stream, stream + sizeof stream);
  // Sets the last offset to 9, the index of the closing 0 in the stream of ten bytes. It must
  // agree with where the chain of records ends, or the file is refused.
  put_be32_at(&file, 48, 9);
  ASSERT_TRUE(take(&file, 300));
  env_pvs_step(&vis_, 1.0);
  EXPECT_EQ(bytes(), cell1);
  // The toggles are exclusive-ors, so applying the same record again on the way back cancels it.
  env_pvs_step(&vis_, 0.0);
  EXPECT_EQ(bytes(), std::vector<uint8_t>(300, 0));
}

TEST_F(SceneVisibilityTest, UnusableFilesLeaveEverythingVisible) {
  const Cells cells = pattern_cells(6, 80);
  const std::vector<uint8_t> good = write_file(cells, 1.0f);
  struct Case {
    const char* name;
    size_t at;          // byte to overwrite (SIZE_MAX: none)
    uint8_t value;
    size_t keep;        // bytes kept (0: all)
    uint16_t set_size;  // the scene's size
  };
  const size_t none = SIZE_MAX;
  // Each row spoils one thing. Keeping 51 bytes cuts into the last offset, which fills 48 to 51;
  // byte 41 is the low byte of the cell count, so clearing it turns 6 into 0; and header size +
  // 160 is the first stream byte, after two stored cells of 80.
  const Case cases[] = {
      {"shorter than the header", none, 0, 51, 80},
      {"other magic", 0, 'Q', 0, 80},
      {"other version", 4, 18, 0, 80},
      {"no cells", 41, 0, 0, 80},
      {"a set size other than the scene's", none, 0, 0, 81},
      {"stored cells past the end", 42, 0xFF, 0, 80},
      {"stored cells cut short", none, 0, kPvsHeaderSize + 100, 80},
      {"first offset past the stream", 44, 0x7F, 0, 80},
      {"last offset past the stream", 48, 0x7F, 0, 80},
      {"last offset not where the chain ends", 51, 1, 0, 80},
      {"a negative rate", 16, 0xBF, 0, 80},
      {"a rate that is not a number", 16, 0x7F, 0, 80},
      {"a record running past the stream", kPvsHeaderSize + 160, 0xFE, 0, 80},
      {"a stream cut short", none, 0, good.size() - 3, 80},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> file = good;
    if (c.at != none) file[c.at] = c.value;
    // Rate 1.0 is 3F 80 00 00. With 7F in the first byte alone it would be infinity, so the second
    // byte becomes C0 to make a NaN.
    if (c.name == std::string("a rate that is not a number")) file[17] = 0xC0;
    if (c.keep) file.resize(c.keep);
    EXPECT_FALSE(take(&file, c.set_size)) << c.name;
    EXPECT_FALSE(vis_.has_file) << c.name;
    EXPECT_EQ(bytes(), std::vector<uint8_t>(c.set_size, 0xFF)) << c.name;
    // Moving without a file must be harmless: the bytes stay at 0xFF, so a refused file hides
    // nothing.
    env_pvs_seek(&vis_, 3.0, 6.0f);
    env_pvs_step(&vis_, 4.0);
    EXPECT_EQ(bytes(), std::vector<uint8_t>(c.set_size, 0xFF)) << c.name;
  }
}

// Cells of random bytes where each cell changes a few with assorted values,
// some cells not at all.
Cells random_cells(uint32_t count, uint16_t size, uint32_t per_cell, uint32_t seed) {
  Cells cells(count, std::vector<uint8_t>(size, 0));
  uint32_t r = seed;
  // A linear congruential generator modulo 2^32. The low bits of such a generator repeat quickly,
  // so the shift drops the lowest eight.
  auto next = [&r] { return r = r * 1664525u + 1013904223u, r >> 8; };
  for (uint32_t c = 1; c < count; ++c) {
    cells[c] = cells[c - 1];
    // Cells 3, 8, 13 and so on stay copies of the one before, which gives steps with no change at
    // all.
    if (c % 5 == 3) continue;
    // Each draw flips one bit, and a repeated draw flips it back, so per_cell is an upper limit on
    // the changed bytes.
    for (uint32_t k = 0; k < per_cell; ++k) cells[c][next() % size] ^= uint8_t(1u << (next() % 8));
  }
  return cells;
}

// The decoded changes and the stream walk, side by side on the same file: the
// same bytes and cursor after every move, one cell either way and jumps.
TEST_F(SceneVisibilityTest, DecodedStepsMatchTheStreamWalk) {
  struct Case {
    const char* name;
    Cells cells;
  };
  const Case cases[] = {
      {"a pattern of three values", pattern_cells(12, 700)},
      {"sparse single bits, some cells unchanged", random_cells(30, 5000, 40, 7)},
      {"dense changes far apart", random_cells(8, 65535, 3000, 9)},
      {"two cells", pattern_cells(2, 33)},
  };
  const double moves[] = {1, 2, 3, 4, 3, 2, 1, 0, 7, 3, 7, 100, 99, 98, -1, 5, 5, 29, 0, 0.5, 11.2, 6.9};
  for (const Case& c : cases) {
    const uint16_t size = uint16_t(c.cells[0].size());
    std::vector<uint8_t> file = write_file(c.cells, 1.0f);
    ASSERT_TRUE(take(&file, size)) << c.name;
    // Without decoded changes both sides would walk the stream, and the comparison would prove
    // nothing.
    ASSERT_NE(vis_.changes.groups, nullptr) << c.name;
    SceneVisibility walked = {};
    env_pvs_alloc_block(&walked, size);
    ASSERT_TRUE(env_pvs_take_file(&walked, file.data(), file.size())) << c.name;
    // Dropping the decoded changes makes this copy walk the stream. Its take found the file
    // already swapped by the first one.
    walked.changes = {};
    for (double t : moves) {
      env_pvs_step(&vis_, t);
      env_pvs_step(&walked, t);
      const uint32_t cell = vis_.state->cell;
      ASSERT_EQ(bytes(), c.cells[cell]) << c.name << " t " << t;
      // The cell's bytes follow directly after PvsState, so one comparison covers the cursor and
      // the set together.
      ASSERT_EQ(0, std::memcmp(vis_.state, walked.state, sizeof(PvsState) + size)) << c.name << " t " << t;
    }
    env_pvs_seek(&vis_, 6.0, 8.0f);
    env_pvs_seek(&walked, 6.0, 8.0f);
    EXPECT_EQ(0, std::memcmp(vis_.state, walked.state, sizeof(PvsState) + size)) << c.name << " seek";
  }
}

TEST_F(SceneVisibilityTest, WithoutRoomForTheChangesStepsWalkTheStream) {
  const Cells cells = pattern_cells(9, 400);
  std::vector<uint8_t> file = write_file(cells, 1.0f);
  vis_ = {};
  env_pvs_alloc_block(&vis_, 400);
  // Leaves about 4000 bytes, so the changes may take about 1000, too little here. The scene's
  // block is allocated first, or it would have to fit in that rest too.
  arena_alloc(arena_free_bytes() - 4000, 16);  // the changes may take only a quarter of what is left
  ASSERT_TRUE(env_pvs_take_file(&vis_, file.data(), file.size()));
  EXPECT_EQ(vis_.changes.groups, nullptr);
  for (double t : {3.0, 8.0, 2.0, 0.0, 5.0}) {
    env_pvs_step(&vis_, t);
    EXPECT_EQ(bytes(), cells[uint32_t(t)]) << t;
  }
}

TEST(PvsWriter, RefusesWhatTheGameCouldNotRead) {
  struct Case {
    const char* name;
    PvsCells in;
  };
  const Case cases[] = {
      {"no cells", {1.0f, 4, {}}},
      {"a cell of the wrong size", {1.0f, 4, {{1, 2, 3, 4}, {1, 2, 3}}}},
      {"a negative rate", {-1.0f, 1, {{1}}}},
      {"a rate that is not finite", {std::numeric_limits<float>::infinity(), 1, {{1}}}},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> out;
    std::string error;
    EXPECT_FALSE(pvs_write_file(c.in, &out, &error)) << c.name;
    EXPECT_FALSE(error.empty()) << c.name;
  }
  // Spaces between the bytes of a cell are optional: 0102 03 reads as three bytes.
  PvsCells text;
  std::string error;
  ASSERT_TRUE(pvs_read_text("# two cells\nrate 2.5\nsize 3\ncell 00 ff 10\ncell 0102 03\n", &text, &error)) << error;
  EXPECT_EQ(text.rate, 2.5f);
  EXPECT_EQ(text.cells, (Cells{{0, 0xFF, 0x10}, {1, 2, 3}}));
  // In turn: a digit that is not hexadecimal, a cell before any size, an odd number of digits, and
  // an unknown word.
  for (const char* bad : {"size 2\ncell 0g\n", "cell 00\n", "size 2\ncell 000\n", "colour 1\n"})
    EXPECT_FALSE(pvs_read_text(bad, &text, &error)) << bad;
}

}  // namespace
