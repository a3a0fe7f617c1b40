/*
 * Copies bytes through a power-of-two ring shared by one producer and one consumer. The copy
 * routines take a position and return the advanced one, so several copies can be chained and
 * published once, and a chain that fails leaves the shared position as it was. One byte always
 * stays empty, which tells a full ring from an empty one.
 */
#include "core/memory/byte_ring.h"

#include "core/threads/thread.h"
#include "platform/os/os_thread.h"

void fs_ring_init(ByteRing* ring, uint8_t* storage, uint32_t capacity) {
  ring->read_pos.store(0, std::memory_order_relaxed);
  ring->write_pos.store(0, std::memory_order_relaxed);
  ring->mask = capacity - 1;
  ring->data = storage;
}

uint32_t fs_ring_write_bytes(ByteRing* ring, const void* source, uint32_t length, uint32_t position) {
  // The consumer's position is read once; acquire makes its reads of the
  // bytes we may now overwrite complete before we write.
  const uint32_t read = ring->read_pos.load(std::memory_order_acquire);
  const uint32_t mask = ring->mask;
  const uint8_t* src = static_cast<const uint8_t*>(source);
  for (uint32_t i = 0; i < length; ++i) {
    const uint32_t next = (position + 1) & mask;
    // Using this last byte would make both positions equal, which means empty. With capacity 8 and
    // both at 0, writing stops at position 7, after 7 bytes.
    if (next == read) return kRingShort;
    ring->data[position] = src[i];
    position = next;
  }
  return position;
}

uint32_t fs_ring_read_bytes(void* destination, uint32_t position, ByteRing* ring, uint32_t length) {
  const uint32_t write = ring->write_pos.load(std::memory_order_acquire);
  const uint32_t mask = ring->mask;
  // The mask copes with wrap: write 2 and position 6 in 8 bytes give (2 - 6) & 7 = 4.
  if (((write - position) & mask) < length) return kRingShort;
  uint8_t* dst = static_cast<uint8_t*>(destination);
  for (uint32_t i = 0; i < length; ++i) {
    dst[i] = ring->data[position];
    position = (position + 1) & mask;
  }
  return position;
}

bool fs_ring_try_send(ByteRing* ring, const RingPart* parts, uint32_t count) {
  uint32_t pos = ring->write_pos.load(std::memory_order_relaxed);
  for (uint32_t i = 0; i < count; ++i) {
    pos = fs_ring_write_bytes(ring, parts[i].bytes, parts[i].length, pos);
    if (pos == kRingShort) return false;
  }
  thread_publish_write_pos(&ring->write_pos, pos);
  os_wake_signal(&ring->moved);
  return true;
}

void fs_ring_send(ByteRing* ring, const RingPart* parts, uint32_t count) {
  for (;;) {
    // The mark comes before the attempt, so a read published after a failed attempt is measured
    // against the older mark. Messages must total at most capacity - 1 bytes, as a longer one
    // never fits and the loop has no other exit.
    const uint32_t mark = os_wake_mark(&ring->moved);
    if (fs_ring_try_send(ring, parts, count)) return;
    os_wake_wait(&ring->moved, mark, 1);
  }
}

void fs_ring_publish_read(ByteRing* ring, uint32_t pos) {
  thread_publish_read_pos(&ring->read_pos, pos);
  os_wake_signal(&ring->moved);
}

uint32_t fs_ring_used(const ByteRing* ring) {
  const uint32_t write = ring->write_pos.load(std::memory_order_acquire);
  const uint32_t read = ring->read_pos.load(std::memory_order_acquire);
  return (write - read) & ring->mask;
}
