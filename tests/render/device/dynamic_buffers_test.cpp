/*
 * Checks the dynamic vertex and index buffers, which hand out ranges by moving a byte cursor and
 * start again at zero when a request no longer fits. Taking a range touches only the cursor; the
 * device sees a lock when a buffer is discarded or a range is written. The tests therefore compare
 * the cursors in g_gfx_dynamic with the calls the recording device logged, clearing the log just
 * before the step of interest. The last two tests cover the arena side: vertices built there and
 * copied into a range, and the per-frame regions carved from its top.
 */
#include <array>
#include <cstring>

#include "core/memory/arena.h"
#include "render/device/dynamic_buffers.h"
#include "../render_fixture.h"

namespace {

// Locks of the dynamic vertex buffer logged since the log was cleared, as
// (offset, size, flags).
std::vector<std::array<uint32_t, 3>> vertex_locks(GpuDevice* dev) {
  std::vector<std::array<uint32_t, 3>> out;
  const GpuCall* calls = gpu_rec_calls(dev);
  for (size_t i = 0; i < gpu_rec_call_count(dev); i++)
    if (calls[i].op == GPU_OP_LOCK_VERTEX_BUFFER) out.push_back({calls[i].a[1], calls[i].a[2], calls[i].a[3]});
  return out;
}

class DynamicBuffersTest : public RenderFixture {};

TEST_F(DynamicBuffersTest, VertexRangesAlignAndRestartAtZeroAfterADiscard) {
  DynamicRange a = gfx_alloc_vertices(10);
  DynamicRange b = gfx_alloc_vertices(8);
  EXPECT_EQ(a.offset, 0u);
  // The first range ends at 10, which rounds up to 12.
  EXPECT_EQ(b.offset, 12u);  // 4-byte aligned
  EXPECT_EQ(b.size, 8u);
  EXPECT_TRUE(vertex_locks(dev()).empty());
  DynamicRange big = gfx_alloc_vertices(kDynamicVertexBytes - 24);  // fits exactly to the end
  EXPECT_EQ(big.offset, 20u);
  gpu_rec_clear_log(dev());
  // The big range began at 20 and left only four bytes, so 16 more cannot fit and the cursor goes
  // back to zero.
  DynamicRange wrapped = gfx_alloc_vertices(16);
  EXPECT_EQ(wrapped.offset, 0u);
  EXPECT_EQ(g_gfx_dynamic.vertex_cursor, 16u);
  auto locks = vertex_locks(dev());
  ASSERT_EQ(locks.size(), 1u);
  EXPECT_EQ(locks[0][2], uint32_t(GPU_LOCK_DISCARD));
  EXPECT_EQ(locks[0][0], 0u);
  // The discard spans the whole buffer, not just the 16 bytes asked for, since everything in it is
  // given up at once.
  EXPECT_EQ(locks[0][1], kDynamicVertexBytes);

  // Writers lock exactly their range without overwriting.
  gpu_rec_clear_log(dev());
  void* p = gfx_lock_dynamic_vertices(wrapped);
  ASSERT_NE(p, nullptr);
  gfx_unlock_dynamic_vertices();
  locks = vertex_locks(dev());
  ASSERT_EQ(locks.size(), 1u);
  // The no-overwrite flag is a promise that data already handed to draws stays untouched, so the
  // lock must not reach beyond the caller's own range.
  EXPECT_EQ(locks[0], (std::array<uint32_t, 3>{0, 16, GPU_LOCK_NOOVERWRITE}));
}

TEST_F(DynamicBuffersTest, ChunksAreCappedAtFourMebibytes) {
  const uint32_t mib = 1u << 20;
  const struct {
    const char* name;
    uint32_t cursor, alignment, wanted;
    uint32_t offset, size;
    bool discard;
  } cases[] = {
      {"a 20 MiB request", 0, 16, 20 * mib, 0, 4 * mib, false},
      {"a small request", 100, 16, 1000, 112, 1000, false},
      {"less than the limit left", 30 * mib, 16, 20 * mib, 0, 4 * mib, true},
      {"the wanted size fits though the limit does not", 31 * mib, 16, 512 * 1024, 31 * mib, 512 * 1024, false},
      {"a small request at the very end", kDynamicVertexBytes - 8, 16, 64, 0, 64, true},
  };
  for (const auto& c : cases) {
    // Setting the cursor by hand reaches the end of the buffer without filling it first.
    g_gfx_dynamic.vertex_cursor = c.cursor;
    gpu_rec_clear_log(dev());
    DynamicRange r = gfx_reserve_vertex_chunk(c.alignment, c.wanted);
    EXPECT_EQ(r.offset, c.offset) << c.name;
    EXPECT_EQ(r.size, c.size) << c.name;
    // Reserving moves the cursor only to the chunk's aligned start, so a caller that writes less
    // than it reserved can advance by what it used.
    EXPECT_EQ(g_gfx_dynamic.vertex_cursor, c.offset) << c.name;  // the caller advances it
    EXPECT_EQ(vertex_locks(dev()).size(), c.discard ? 1u : 0u) << c.name;
  }
  g_gfx_dynamic.vertex_cursor = 0;
  gfx_advance_vertex_cursor(48);
  EXPECT_EQ(g_gfx_dynamic.vertex_cursor, 48u);
}

TEST_F(DynamicBuffersTest, IndexRangesRestartWhenTheyPassOneMebibyte) {
  // The results are byte offsets, not index counts: three indices take 6 bytes, so the next range
  // starts at 6.
  EXPECT_EQ(gfx_alloc_indices16(3), 0u);
  EXPECT_EQ(gfx_alloc_indices16(500000), 6u);  // two bytes per index, no further alignment
  gpu_rec_clear_log(dev());
  // The cursor stands at 1000006, and 60000 more bytes would pass 1048576.
  EXPECT_EQ(gfx_alloc_indices16(30000), 0u);
  EXPECT_EQ(gpu_rec_count(dev(), GPU_OP_LOCK_INDEX_BUFFER), 1u);
  EXPECT_EQ(g_gfx_dynamic.index_cursor, 60000u);
}

TEST_F(DynamicBuffersTest, FrameBeginDiscardsBothBuffersOnce) {
  gfx_alloc_vertices(100);
  gfx_alloc_indices16(10);
  gfx_discard_dynamic_buffers();
  EXPECT_EQ(g_gfx_dynamic.vertex_cursor, 0u);
  EXPECT_EQ(g_gfx_dynamic.index_cursor, 0u);
  // The log is not cleared first, so a count of one also shows that the two allocations took no
  // lock.
  EXPECT_EQ(gpu_rec_count(dev(), GPU_OP_LOCK_VERTEX_BUFFER), 1u);
  EXPECT_EQ(gpu_rec_count(dev(), GPU_OP_LOCK_INDEX_BUFFER), 1u);
  EXPECT_EQ(gpu_rec_calls(dev())[0].a[3], uint32_t(GPU_LOCK_DISCARD));
}

TEST_F(DynamicBuffersTest, ArenaVerticesAreCopiedAndTheirSpaceGivenBack) {
  ArenaMark before = arena_mark();
  auto* begin = static_cast<uint8_t*>(arena_alloc(24, 4));
  for (int i = 0; i < 24; i++) begin[i] = uint8_t(0xa0 + i);
  DynamicRange range = gfx_alloc_vertices(24);
  gfx_alloc_vertices(4);  // the copy goes to its own range, not to the cursor
  ArenaVertexVector v = {begin, begin + 24, range.offset};
  gfx_upload_arena_vertices(&v);
  // The upload rewinds the arena to the vector's start. The bytes stay readable until the next
  // arena_alloc, which is why the comparison below has to come before it.
  EXPECT_EQ(arena_mark(), begin);
  EXPECT_GE(begin, before);
  const uint8_t* bytes = gpu_rec_buffer_bytes(dev(), GPU_RTYPE_VERTEXBUFFER, g_gfx_dynamic.vertices.id, nullptr);
  EXPECT_EQ(std::memcmp(bytes + range.offset, begin, 24), 0);
  // An empty vector only gives the space back.
  auto* empty = static_cast<uint8_t*>(arena_alloc(0, 4));
  gpu_rec_clear_log(dev());
  ArenaVertexVector none = {empty, empty, 0};
  // Begin equals end, so not even a zero-sized lock may reach the device.
  gfx_upload_arena_vertices(&none);
  EXPECT_EQ(gpu_rec_call_count(dev()), 0u);
}

TEST_F(DynamicBuffersTest, FrameRegionsAreLaidOutAtTheArenaTop) {
  // Three odd bytes push the arena off any boundary, so the alignment checks below cannot pass by
  // luck.
  arena_alloc(3, 1);
  ArenaMark before = arena_mark();
  gfx_init_frame_regions();
  const FrameRegions& r = g_gfx_frame_regions;
  EXPECT_EQ(reinterpret_cast<uintptr_t>(r.small[0]) % 1024, 0u);
  EXPECT_EQ(r.small[1], r.small[0] + 0x100000);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(r.large[0]) % 1024, 0u);
  EXPECT_EQ(r.large[1], r.large[0] + 0xa00000);
  EXPECT_EQ(r.draw_records.current, r.draw_records_base);
  EXPECT_EQ(r.draw_records.end - r.draw_records.current, 0x400000);
  EXPECT_EQ(arena_mark(), r.draw_records.end);
  // Two regions of 1 MiB, two of 10 MiB and 4 MiB of draw records make 26 MiB, which leaves less
  // than 1 MiB for alignment.
  EXPECT_LT(arena_mark() - before, 27 * (1 << 20));
  EXPECT_EQ(kGfxFrameLimits.vertex_chunk_request, 20u << 20);
}

}  // namespace
