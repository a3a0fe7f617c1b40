// Byte rings: capacity, whole-or-nothing messages, wrap-around and two
// threads passing messages through a small ring.
#include "core/memory/byte_ring.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

namespace {

struct Ring {
  std::vector<uint8_t> storage;
  ByteRing ring;
  // The 0xEE fill makes bytes that were never written stand out from the small values the tests
  // send.
  explicit Ring(uint32_t capacity) : storage(capacity, 0xEE) { fs_ring_init(&ring, storage.data(), capacity); }
  uint32_t write_pos() const { return ring.write_pos.load(); }
  uint32_t read_pos() const { return ring.read_pos.load(); }
};

bool send_bytes(ByteRing* ring, const std::vector<uint8_t>& bytes) {
  // The part only points at the caller's bytes, so the vector must outlive the send.
  const RingPart part{bytes.data(), static_cast<uint32_t>(bytes.size())};
  return fs_ring_try_send(ring, &part, 1);
}

// Reads `n` bytes from the read position and publishes the position after them.
std::vector<uint8_t> consume(ByteRing* ring, uint32_t count) {
  std::vector<uint8_t> out(count);
  const uint32_t pos = fs_ring_read_bytes(out.data(), ring->read_pos.load(), ring, count);
  EXPECT_NE(pos, kRingShort);
  // A short read returns the marker kRingShort instead of a position; storing it would wreck the
  // ring, so the read position then stays put.
  if (pos != kRingShort) ring->read_pos.store(pos);
  return out;
}

TEST(ByteRing, HoldsOneByteLessThanItsCapacity) {
  Ring r(512);
  const std::vector<uint8_t> bytes(511, 7);
  EXPECT_EQ(fs_ring_write_bytes(&r.ring, bytes.data(), 511, 0), 511u);
  // fs_ring_write_bytes copies and returns the next position but publishes nothing, so the test
  // stores the write position itself.
  r.ring.write_pos.store(511);
  const uint8_t one = 1;
  EXPECT_EQ(fs_ring_write_bytes(&r.ring, &one, 1, 511), kRingShort) << "the 512th byte does not fit";
  EXPECT_EQ(fs_ring_used(&r.ring), 511u);

  // Reading moves the read position to 5. The next five bytes start at 511 and end at (511 + 5) %
  // 512 = 4, one short of the reader, so the ring is full again and the single byte 9 is refused.
  consume(&r.ring, 5);
  const std::vector<uint8_t> five = {1, 2, 3, 4, 5};
  EXPECT_TRUE(send_bytes(&r.ring, five)) << "five bytes fit once five were read";
  EXPECT_EQ(r.write_pos(), 4u) << "the write position wrapped";
  EXPECT_FALSE(send_bytes(&r.ring, {9}));
}

TEST(ByteRing, MessageThatDoesNotFitLeavesTheRingAsItWas) {
  Ring r(16);
  ASSERT_TRUE(send_bytes(&r.ring, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  const uint8_t opcode = 0x42;
  const uint8_t payload[6] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5};
  // The one-byte opcode alone would fit in the 16 - 1 - 10 = 5 free bytes, so a sender that
  // published part by part would be caught here.
  const RingPart parts[2] = {{&opcode, 1}, {payload, 6}};  // 7 bytes, 5 free
  EXPECT_FALSE(fs_ring_try_send(&r.ring, parts, 2));
  EXPECT_EQ(r.write_pos(), 10u) << "nothing of the message was published";
  EXPECT_EQ(fs_ring_used(&r.ring), 10u);
  EXPECT_EQ(consume(&r.ring, 10), std::vector<uint8_t>({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));

  // The same message fits whole once the consumer has caught up.
  EXPECT_TRUE(fs_ring_try_send(&r.ring, parts, 2));
  EXPECT_EQ(consume(&r.ring, 7), std::vector<uint8_t>({0x42, 0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5}));
}

TEST(ByteRing, ReadingMoreThanIsThereChangesNothing) {
  Ring r(64);
  uint8_t out[16] = {};
  EXPECT_EQ(fs_ring_read_bytes(out, 0, &r.ring, 1), kRingShort) << "empty ring";
  ASSERT_TRUE(send_bytes(&r.ring, {1, 2, 3, 4, 5}));
  EXPECT_EQ(fs_ring_read_bytes(out, 0, &r.ring, 16), kRingShort) << "16 asked, 5 there";
  EXPECT_EQ(r.read_pos(), 0u);
  // A peek that is not published can be read again.
  EXPECT_EQ(fs_ring_read_bytes(out, 0, &r.ring, 5), 5u);
  // The position is passed in by the caller and read_pos is not advanced, so the second call sees
  // the same five bytes.
  EXPECT_EQ(fs_ring_read_bytes(out, 0, &r.ring, 5), 5u);
  EXPECT_EQ(out[4], 5);
}

TEST(ByteRing, MessagesWrapAroundTheEndInTheirMiddle) {
  Ring r(16);
  // Move both positions to 13, so that the next 8 bytes run over the end.
  ASSERT_TRUE(send_bytes(&r.ring, std::vector<uint8_t>(13, 0)));
  consume(&r.ring, 13);
  const std::vector<uint8_t> message = {10, 11, 12, 13, 14, 15, 16, 17};
  ASSERT_TRUE(send_bytes(&r.ring, message));
  // 13 + 8 = 21, which wraps to 5: bytes 10, 11 and 12 fill slots 13 to 15, and 13 goes on at slot
  // 0.
  EXPECT_EQ(r.write_pos(), 5u);
  EXPECT_EQ(r.storage[15], 12);
  EXPECT_EQ(r.storage[0], 13);
  EXPECT_EQ(consume(&r.ring, 8), message);
  EXPECT_EQ(r.read_pos(), 5u);
}

// Message i: a length byte n = 1 + i % 37, then n bytes derived from i.
std::vector<uint8_t> stress_message(uint32_t index) {
  // The length runs from 1 to 37, so a whole message is at most 38 bytes and fits both the
  // 1024-byte ring and the reader's 64-byte payload buffer.
  const uint32_t n = 1 + index % 37;
  std::vector<uint8_t> m(1 + n);
  m[0] = static_cast<uint8_t>(n);
  for (uint32_t k = 0; k < n; ++k) m[1 + k] = static_cast<uint8_t>(index * 31 + k * 7);
  return m;
}

TEST(ByteRing, TwoThreadsPassEveryMessageWholeAndInOrder) {
  constexpr uint32_t kMessages = 20000;
  Ring r(1024);
  std::thread producer([&] {
    for (uint32_t i = 0; i < kMessages; ++i) {
      const std::vector<uint8_t> m = stress_message(i);
      // Header and payload as separate parts, as the file system sends them.
      const RingPart parts[2] = {{m.data(), 1}, {m.data() + 1, static_cast<uint32_t>(m.size() - 1)}};
      // There is no retry here: the test counts on this call to deliver each message even when the
      // ring is full for a while.
      fs_ring_send(&r.ring, parts, 2);
    }
  });
  uint32_t received = 0, bad = 0;
  uint8_t payload[64];
  while (received < kMessages) {
    const uint32_t start = r.ring.read_pos.load();
    uint8_t n = 0;
    // The header is read through a local position only. If the payload is not there yet, read_pos
    // still points at the header and the next round starts the message afresh.
    uint32_t pos = fs_ring_read_bytes(&n, start, &r.ring, 1);
    if (pos != kRingShort) pos = fs_ring_read_bytes(payload, pos, &r.ring, n);
    if (pos == kRingShort) {
      std::this_thread::yield();
      continue;
    }
    const std::vector<uint8_t> expected = stress_message(received);
    if (n != expected[0] || std::memcmp(payload, expected.data() + 1, n) != 0) ++bad;
    // Release order keeps the copies out of the ring ahead of the store, so the producer cannot
    // reuse the space while it is still being read.
    r.ring.read_pos.store(pos, std::memory_order_release);
    ++received;
  }
  // The producer has to finish before the ring goes out of scope and before the final count is
  // taken.
  producer.join();
  EXPECT_EQ(bad, 0u);
  EXPECT_EQ(fs_ring_used(&r.ring), 0u);
}

}  // namespace
