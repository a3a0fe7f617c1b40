// The read-ahead stream cache over the local file system. The worker is
// stepped on the test's thread, so every run sees the same order of events.
#include "data/archive/stream_cache.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "data/archive/local_file_system.h"
#include "support/local_fs_fixture.h"

namespace {

// The tests lean on these numbers: a tenth reader is refused, a ninth stream fills the file table,
// and twelve free blocks mean that nothing is held or cached.
constexpr StreamCacheCounts kAudioCounts = {9, 9, 12};

struct CacheFixture {
  // Members are set up in order of declaration, so this copy is taken before the file system
  // fixture below is constructed. The destructor puts it back while that fixture still exists.
  MountTable saved_mounts = g_mount_table;
  LocalFsFixture t{false, true};
  std::vector<uint64_t> nodes;
  std::vector<uint8_t> payload_storage;
  StreamCache cache{};

  explicit CacheFixture(StreamCacheCounts counts = kAudioCounts) {
    // Words of eight bytes give the nodes their alignment. The division rounds down, so one more
    // word covers the rest: 20 bytes would need 20 / 8 + 1 = 3 words.
    nodes.resize(fs_stream_cache_node_bytes(counts) / sizeof(uint64_t) + 1);
    payload_storage.resize(static_cast<size_t>(counts.blocks) * kStreamBlockSize + 2048);
    uint8_t* payload = payload_storage.data();
    // Moves up to the next multiple of 2048. A remainder of 48 moves the pointer by 2000, and the
    // outer modulo turns a remainder of 0 into no move. The spare 2048 bytes above pay for the
    // largest move, 2047.
    payload += (2048 - reinterpret_cast<uintptr_t>(payload) % 2048) % 2048;
    fs_stream_cache_init(counts, &cache, nodes.data(), payload);
  }
  ~CacheFixture() { g_mount_table = saved_mounts; }

  // One audio frame: the worker catches up, then poll, schedule, clock.
  void frame() {
    // Because the worker runs first, reads issued by the schedule step stay unfinished until the
    // next call. After a single frame a test can therefore still look at reads in flight.
    t.run_until_idle();
    fs_stream_cache_poll(&cache);
    fs_stream_cache_schedule(&cache);
    ++cache.clock;
  }
  void frames(int count) {
    for (int i = 0; i < count; ++i) frame();
  }
  // The list is a ring through its own head, so the walk ends on coming back to the head. An empty
  // list has a head that points to itself and counts as 0.
  int free_blocks() const {
    int n = 0;
    for (const StreamLink* l = cache.free_blocks.next; l != &cache.free_blocks; l = l->next) ++n;
    return n;
  }
  bool is_free(const StreamBlock* block) const {
    for (const StreamLink* l = cache.free_blocks.next; l != &cache.free_blocks; l = l->next) {
      if (l == &block->link) return true;
    }
    return false;
  }
  // A length of 0 takes all the data from the start to the end of the file.
  StreamReader* open(const std::string& name, uint32_t start, uint32_t unit, uint32_t read_ahead, bool loop,
                     uint32_t length = 0) {
    return fs_stream_open(start, unit, &cache, ("/host/" + name).c_str(), 0, read_ahead, loop, length);
  }
};

// The ring stores block indices, not pointers, and may wrap: with the head in the last slot and
// two entries, the result is the block of the last slot, then that of slot 0. The result follows
// ring order, so its first element is the block the reader reaches first.
std::vector<StreamBlock*> ring_of(CacheFixture& fixture, const StreamReader* rd) {
  std::vector<StreamBlock*> out;
  for (int i = 0; i < rd->ring_count; ++i) {
    out.push_back(&fixture.cache.block_base[rd->ring[(rd->ring_head + i) % kStreamRingBlocks]]);
  }
  return out;
}

// Reads `total` bytes from the reader in pieces of odd sizes, seeking after
// each, and compares them with the data. False on a mismatch or a stall.
bool read_through(CacheFixture& fixture, StreamReader* rd, const std::vector<uint8_t>& data, uint64_t total) {
  static const uint32_t kPieces[] = {1237, 1, 4093, 33331, 577, 9001};
  uint64_t pos = 0;
  int piece = 0, stalls = 0;
  while (pos < total) {
    fixture.frame();
    StreamSpan spans[8];
    // The position counts on past the data's end for looping streams, so it is reduced here before
    // it is used as an offset.
    const int n = fs_stream_peek_blocks(static_cast<uint32_t>(pos % data.size()), rd, &fixture.cache, spans);
    // No bytes at this position yet. More than 50 such frames in a row count as a stall; a
    // successful peek starts the count again, and the piece size is not used up by waiting.
    if (n == 0) {
      if (++stalls > 50) return false;
      continue;
    }
    stalls = 0;
    uint64_t want = std::min<uint64_t>(kPieces[piece++ % 6], total - pos);
    // A piece may run over several spans. Since the position moves with each one, the check below
    // also proves that the next span starts exactly where the last ended, or at 0 after a wrap.
    for (int s = 0; s < n && want > 0; ++s) {
      const uint32_t take = static_cast<uint32_t>(std::min<uint64_t>(want, spans[s].bytes));
      if (spans[s].position != (pos % data.size())) return false;
      if (!std::equal(spans[s].data, spans[s].data + take, data.begin() + static_cast<long>(spans[s].position))) {
        return false;
      }
      pos += take;
      want -= take;
      if (take < spans[s].bytes) break;
    }
    // The position goes in unreduced, so a looping stream has to take the modulo itself. If the
    // spans held less than the piece, only the compared bytes were counted and the next round goes
    // on from there.
    fs_stream_seek(rd, &fixture.cache, static_cast<uint32_t>(pos));
  }
  return true;
}

TEST(StreamCache, ServesAStreamReadInOddPiecesWithItsRealBytes) {
  CacheFixture f;
  // Data that starts at an odd offset and whose length is no multiple of the
  // read alignment, so that the last read ends at the end of the file.
  const std::vector<uint8_t> file = pattern_bytes(1001 + 300007, 21);
  f.t.dir.write("music.bin", file);
  const std::vector<uint8_t> data(file.begin() + 1001, file.end());
  StreamReader* rd = f.open("music.bin", 1001, 4, 0x10000, false);
  ASSERT_NE(rd, nullptr);
  EXPECT_TRUE(read_through(f, rd, data, data.size()));
  EXPECT_EQ(rd->file->data_length, 300007u);
  EXPECT_EQ(rd->file->state, kStreamFileOpen) << "no read came up short";
  fs_stream_close(&f.cache, rd);
  // Closing can leave blocks behind as idle cache, so the count of 12 below is expected only after
  // a flush.
  EXPECT_TRUE(fs_stream_cache_flush(&f.cache));
  f.t.run_until_idle();
  EXPECT_EQ(f.free_blocks(), 12);
}

TEST(StreamCache, LoopingStreamWrapsAroundItsData) {
  CacheFixture f;
  const std::vector<uint8_t> file = pattern_bytes(70006 + 4096, 22);
  f.t.dir.write("loop.bin", file);
  // 70006 bytes of data in units of 6, from offset 4096.
  const std::vector<uint8_t> data(file.begin() + 4096, file.begin() + 4096 + 70006);
  StreamReader* rd = f.open("loop.bin", 4096, 6, 0x10000, true, 70006);
  ASSERT_NE(rd, nullptr);
  // 175015 bytes is two and a half rounds: the data's end is crossed twice and the reading stops
  // at offset 35003.
  EXPECT_TRUE(read_through(f, rd, data, 70006 * 5 / 2));
  EXPECT_LT(rd->position, 70006u);

  // Near the end, the blocks at the data's start follow those at its end.
  fs_stream_seek(rd, &f.cache, 70006 + 69000);
  EXPECT_EQ(rd->position, 69000u) << "a seek past the length is a seek modulo it";
  f.frames(4);
  const std::vector<StreamBlock*> ring = ring_of(f, rd);
  ASSERT_GE(ring.size(), 2u);
  EXPECT_TRUE(ring[0]->position <= 69000 && 69000 < ring[0]->position + ring[0]->bytes);
  EXPECT_EQ(ring[1]->position, 0u);
  StreamSpan spans[8];
  const int n = fs_stream_peek_blocks(69000, rd, &f.cache, spans);
  ASSERT_GE(n, 2);
  // The first span starts at the position asked for, not at its block's start, and stops at the
  // data's end after 1006 bytes.
  EXPECT_EQ(spans[0].bytes, 70006u - 69000u);
  EXPECT_EQ(spans[1].position, 0u);
  EXPECT_TRUE(std::equal(spans[1].data, spans[1].data + spans[1].bytes, data.begin()));
  fs_stream_close(&f.cache, rd);
}

TEST(StreamCache, ReadersOfTheSameRegionShareTheFileAndItsBlocks) {
  CacheFixture f;
  f.t.dir.write("voice.bin", pattern_bytes(200000, 23));
  StreamReader* a = f.open("voice.bin", 0, 4, 0x10000, false);
  f.frames(4);
  ASSERT_GE(a->ring_count, 2);
  StreamReader* b = fs_stream_open(0, 4, &f.cache, "/host/VOICE.bin", 0, 0x10000, false, 0);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->file, a->file) << "the key ignores the case of letters";
  EXPECT_EQ(f.cache.table_count, 1);

  const int32_t issued = a->file->request->issued;
  // No frame runs between this seek and the checks, so the seek itself must fill b's ring from
  // blocks that are already cached.
  fs_stream_seek(b, &f.cache, 100);
  const std::vector<StreamBlock*> ra = ring_of(f, a), rb = ring_of(f, b);
  ASSERT_EQ(rb.size(), 2u) << "b took a's blocks up to its read-ahead";
  EXPECT_EQ(rb[0], ra[0]);
  EXPECT_EQ(rb[1], ra[1]);
  // One use for each of the two rings that hold the block.
  EXPECT_EQ(ra[0]->reader_uses, 2);
  EXPECT_EQ(a->file->request->issued, issued) << "nothing read twice";

  // Other parameters make another stream of the same file.
  StreamReader* c = f.open("voice.bin", 0, 2, 0x10000, false);
  EXPECT_NE(c->file, a->file);
  EXPECT_EQ(f.cache.table_count, 2);
  for (StreamReader* r : {a, b, c}) fs_stream_close(&f.cache, r);
  EXPECT_TRUE(fs_stream_cache_flush(&f.cache));
}

TEST(StreamCache, ClosingAReaderCancelsItsReadsAndFreesTheBlocksOnlyWhenTheyFinished) {
  CacheFixture f;
  f.t.dir.write("sfx.bin", pattern_bytes(300000, 24));
  StreamReader* rd = f.open("sfx.bin", 0, 4, 0x40000, false);
  f.frame();  // opens, then issues two reads (at most two outstanding)
  StreamFile* file = rd->file;
  ASSERT_EQ(rd->ring_count, 2);
  EXPECT_EQ(file->request->issued - static_cast<int32_t>(fs_request_completed(file->request)), 2);
  EXPECT_EQ(f.free_blocks(), 10);

  fs_stream_close(&f.cache, rd);
  EXPECT_EQ(f.free_blocks(), 10) << "the worker has not finished the cancelled reads";
  EXPECT_EQ(f.cache.table_count, 1) << "the file stays while its cancelled reads run";
  f.t.run_until_idle();
  // The worker finishing is not enough: the poll is what takes in the finished reads, and with
  // them the blocks and the table entry are released.
  fs_stream_cache_poll(&f.cache);
  EXPECT_EQ(f.free_blocks(), 12);
  EXPECT_EQ(f.cache.table_count, 0);
}

TEST(StreamCache, NothingIsScheduledWhileRingsHoldEveryBlock) {
  CacheFixture f;
  f.t.dir.write("a.bin", pattern_bytes(600000, 25));
  f.t.dir.write("b.bin", pattern_bytes(600000, 26));
  // Two readers that each want 8 blocks ask for 16 out of 12, so the first gets its 8 and the
  // second stops at 4.
  StreamReader* a = f.open("a.bin", 0, 4, 8 * kStreamBlockSize, false);
  f.frames(6);
  ASSERT_EQ(a->ring_count, 8);
  StreamReader* b = f.open("b.bin", 0, 4, 8 * kStreamBlockSize, false);
  f.frames(6);
  ASSERT_EQ(b->ring_count, 4);
  EXPECT_EQ(f.free_blocks(), 0);
  const int32_t issued = b->file->request->issued;
  f.frames(3);
  EXPECT_EQ(b->file->request->issued, issued) << "every block is held";

  fs_stream_close(&f.cache, a);  // its blocks stay as idle cache
  // Idle blocks keep their data and are not on the free list, so the count stays 0 although no
  // ring holds them.
  EXPECT_EQ(f.free_blocks(), 0);
  f.frames(4);
  EXPECT_EQ(b->ring_count, 8) << "idle blocks were evicted for b";
  EXPECT_GT(b->file->request->issued, issued);
  fs_stream_close(&f.cache, b);
  f.t.run_until_idle();
  EXPECT_TRUE(fs_stream_cache_flush(&f.cache));
}

TEST(StreamCache, StreamsThatDoNotFitTheirFileFail) {
  struct Case {
    const char* name;
    uint32_t start;
    uint32_t length;
  };
  const Case cases[] = {
      {"length_beyond_the_file", 0, 5001},
      {"start_at_the_end", 5000, 0},
      {"start_beyond_the_end", 7000, 0},
  };
  for (const Case& c : cases) {
    CacheFixture f;
    f.t.dir.write("short.bin", pattern_bytes(5000, 27));
    StreamReader* rd = f.open("short.bin", c.start, 4, 0x8000, false, c.length);
    // The open succeeds even for a stream that cannot fit; the failure shows only in the file's
    // state once frames have run.
    ASSERT_NE(rd, nullptr) << c.name;
    f.frames(2);
    EXPECT_EQ(rd->file->state, kStreamFileFailed) << c.name;
    StreamSpan spans[8];
    EXPECT_EQ(fs_stream_peek_blocks(0, rd, &f.cache, spans), 0) << c.name;
    fs_stream_close(&f.cache, rd);
    f.frame();
    // A failed file leaves the table after the close and one frame, with no flush.
    EXPECT_EQ(f.cache.table_count, 0) << c.name;
    EXPECT_EQ(f.free_blocks(), 12) << c.name;
  }
}

TEST(StreamCache, OpenIsRefusedForBadUnitsMissingMountsAndWithoutReaders) {
  CacheFixture f;
  f.t.dir.write("x.bin", pattern_bytes(1000, 28));
  EXPECT_EQ(f.open("x.bin", 0, 0, 0x8000, false), nullptr) << "unit 0";
  EXPECT_EQ(f.open("x.bin", 0, kStreamMaxAlignUnit + 1, 0x8000, false), nullptr) << "unit larger than a block holds";
  // Called directly because the fixture's open puts "/host/" before every name.
  EXPECT_EQ(fs_stream_open(0, 4, &f.cache, "/nohost/x.bin", 0, 0x8000, false, 0), nullptr);
  std::vector<StreamReader*> readers;
  // The same parameters each time, so the nine share one file entry and the refusal that follows
  // comes from the readers running out, not the table.
  for (int i = 0; i < 9; ++i) readers.push_back(f.open("x.bin", 0, 4, 0x8000, false));
  EXPECT_EQ(f.open("x.bin", 0, 4, 0x8000, false), nullptr) << "the tenth reader";
  for (StreamReader* r : readers) fs_stream_close(&f.cache, r);
  f.t.run_until_idle();
  EXPECT_TRUE(fs_stream_cache_flush(&f.cache));
}

TEST(StreamCache, FileThatShrinksUnderItFailsAndEmptiesTheRings) {
  CacheFixture f;
  f.t.dir.write("shrinks.bin", pattern_bytes(200000, 29));
  StreamReader* rd = f.open("shrinks.bin", 0, 4, 4 * kStreamBlockSize, false);
  f.frames(2);
  ASSERT_GT(rd->ring_count, 0);
  // Cut between frames: reads issued by the last frame have not run yet and will meet a file of
  // 1000 bytes.
  ASSERT_EQ(truncate(f.t.dir.file("shrinks.bin").c_str(), 1000), 0);
  f.frames(4);
  EXPECT_EQ(rd->file->state, kStreamFileFailed) << "a read that came up short";
  // The ring is emptied while the reader is still open, and blocks that had been read in full go
  // back to the pool too.
  EXPECT_EQ(rd->ring_count, 0);
  EXPECT_EQ(f.free_blocks(), 12);
  fs_stream_close(&f.cache, rd);
  f.frame();
  EXPECT_EQ(f.cache.table_count, 0);
}

TEST(StreamCache, FullTableEvictsTheFileWhoseNewestBlockIsOldest) {
  CacheFixture f;
  // Nine streams each leave one idle block behind: file i's block is block i.
  std::vector<StreamFile*> files;
  for (int i = 0; i < 9; ++i) {
    const std::string name = "s" + std::to_string(i) + ".bin";
    f.t.dir.write(name, pattern_bytes(8000, 30 + static_cast<uint32_t>(i)));
    StreamReader* rd = f.open(name, 0, 4, 0x8000, false);
    f.frames(2);
    ASSERT_EQ(rd->ring_count, 1);
    // Fixes which block belongs to which file, since the checks after the eviction go by block
    // index alone.
    ASSERT_EQ(ring_of(f, rd)[0], &f.cache.block_base[i]);
    files.push_back(rd->file);
    fs_stream_close(&f.cache, rd);
  }
  ASSERT_EQ(f.cache.table_count, 9);
  // The fourth file's block becomes by far the oldest.
  f.cache.block_base[3].stamp = f.cache.clock - 1000;
  f.t.dir.write("new.bin", pattern_bytes(8000, 40));
  // The table is full, so this open has to evict at once; no frame runs before the checks.
  StreamReader* rd = f.open("new.bin", 0, 4, 0x8000, false);
  ASSERT_NE(rd, nullptr);
  EXPECT_EQ(f.cache.table_count, 9);
  // Nine blocks in use left 3 free, and the eviction adds one. The new file has taken none yet.
  EXPECT_EQ(f.free_blocks(), 12 - 8) << "the evicted file's block went back to the pool";
  for (int i = 0; i < 9; ++i) EXPECT_EQ(f.is_free(&f.cache.block_base[i]), i == 3) << i;
  fs_stream_close(&f.cache, rd);
  f.t.run_until_idle();
  EXPECT_TRUE(fs_stream_cache_flush(&f.cache));
}

TEST(StreamCache, KeyFollowsPathWithoutCaseAndEveryParameter) {
  const uint32_t k = fs_stream_key("/host/Music.bin", 4, 100, 0);
  EXPECT_EQ(fs_stream_key("/HOST/music.BIN", 4, 100, 0), k);
  EXPECT_NE(fs_stream_key("/host/music.bin", 2, 100, 0), k);
  EXPECT_NE(fs_stream_key("/host/music.bin", 4, 101, 0), k);
  EXPECT_NE(fs_stream_key("/host/music.bin", 4, 100, 1), k);
  // h = 'a' then three words of four bytes, each folded in lowest first.
  uint32_t h = 'a';
  // Zero bytes count as well: the word 1 is folded in as 1, 0, 0, 0, and the last three steps
  // still multiply. A path of one letter makes the starting value just that letter in lower case.
  for (uint32_t w : {1u, 2u, 3u}) {
    for (int i = 0; i < 4; ++i) h = (h * 16777619u) ^ ((w >> (8 * i)) & 0xFF);
  }
  EXPECT_EQ(fs_stream_key("A", 1, 2, 3), h);
}

}  // namespace
