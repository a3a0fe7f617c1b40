// Single-producer, single-consumer byte rings between a thread and a worker:
// messages of a one-byte opcode and a fixed payload, written whole or not at
// all, with no lock. Each position is written by one side only and published
// after the bytes it covers.
#pragma once
#include <atomic>
#include <cstdint>

#include "platform/os/os_wake.h"

struct ByteRing {
  std::atomic<uint32_t> read_pos;   // consumer only: the next byte to read
  std::atomic<uint32_t> write_pos;  // producer only: the next byte to write
  uint32_t mask;                    // capacity - 1; the capacity is a power of two
  uint8_t* data;                    // capacity bytes, set once
  OsWakeWord moved;                 // signalled at each publication of either position
};

// Result of the byte copies when the ring has too little room or data.
constexpr uint32_t kRingShort = 0xFFFFFFFFu;

// Empty ring over `storage` of `capacity` bytes (a power of two, at least 2).
// Holds at most capacity - 1 bytes.
void fs_ring_init(ByteRing* ring, uint8_t* storage, uint32_t capacity);

// Producer only. Copies `length` bytes into the ring from `position` on and
// returns the position after them, or kRingShort when the ring fills before
// the last byte. Publishes nothing.
uint32_t fs_ring_write_bytes(ByteRing* ring, const void* source, uint32_t length, uint32_t position);
// Consumer only. Copies `length` bytes out of the ring from `position` on and
// returns the position after them, or kRingShort when fewer are there.
// Publishes nothing, so the bytes may be read again.
uint32_t fs_ring_read_bytes(void* destination, uint32_t position, ByteRing* ring, uint32_t length);

// One part of a message.
struct RingPart {
  const void* bytes;
  uint32_t length;
};

// Producer only. Writes the parts as one message and publishes it; false,
// with the ring unchanged, when the whole message does not fit now.
bool fs_ring_try_send(ByteRing* ring, const RingPart* parts, uint32_t count);
// Producer only. As fs_ring_try_send, waiting until the message fits: woken
// when the consumer reads, looking again at least every millisecond. The
// caller then wakes the consumer.
void fs_ring_send(ByteRing* ring, const RingPart* parts, uint32_t count);

// Consumer only. Publishes the read position (the bytes before it are free)
// and wakes a producer waiting for room.
void fs_ring_publish_read(ByteRing* ring, uint32_t pos);

// Bytes held, as the calling side sees them (either side).
uint32_t fs_ring_used(const ByteRing* ring);
