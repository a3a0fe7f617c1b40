// In-place sorts: one introspective quicksort instantiated for each element
// type and ordering the subsystems need, and two stable radix sorts for keys
// of 64 and 128 bits. Ascending order; the quicksorts are not stable; nothing
// is allocated. Each takes the range [first, end). Any thread, on data the
// caller owns.
#pragma once
#include <cstddef>
#include <cstdint>

struct StaticRegNode;

// A positive result means that a belongs after b.
using SortCmpFn = int (*)(const void* first, const void* second, void* context);

// 32-bit elements.
void sort_i32(int32_t* first, int32_t* end);
void sort_u32(uint32_t* first, uint32_t* end);
// By the sign of the wrap-around difference a - b (sequence-number order).
void sort_i32_diff(uint32_t* first, uint32_t* end);

// Elements ordered by a key that sits `key_distance` bytes from each element
// (a parallel array of keys outside the sorted range); each key moves with
// its element.
void sort_u16_by_parallel_key(uint16_t* first, uint16_t* end, ptrdiff_t key_distance);
void sort_u32_by_parallel_key(uint32_t* first, uint32_t* end, ptrdiff_t key_distance);

// Records of a run-time size by a key at a byte offset inside each record.
void sort_records_by_i32(void* first, void* end, size_t size, size_t key_offset);
void sort_records_by_u32(void* first, void* end, size_t size, size_t key_offset);
void sort_records_by_i32_diff(void* first, void* end, size_t size, size_t key_offset);
void sort_records_by_f32(void* first, void* end, size_t size, size_t key_offset);
// 16-byte records by a 64-bit key at a byte offset.
void sort_records16_by_u64(void* first, void* end, size_t key_offset);
void sort_records16_by_i64(void* first, void* end, size_t key_offset);

// 64-bit unsigned elements.
void sort_u64(uint64_t* first, uint64_t* end);
// 64-bit elements by their bits from `shift` (0-63) up; the bits below ride
// along without taking part in the order.
void sort_u64_by_high_bits(uint64_t* first, uint64_t* end, int shift);
// 16-byte records by an unsigned 128-bit key filling them: low word at byte
// 0, high word at byte 8.
void sort_records16_by_u128(void* first, void* end);

// Stable radix sorts (least significant byte first): elements with equal
// keys keep their order, so on keys that are all different they give the
// order of the sorts above. `scratch` holds as many elements as the range
// and is overwritten; the result is left in [first, end). Bytes of the key
// that every element shares cost no pass.
// 64-bit elements by their bits from `shift` (0-63) up.
void sort_u64_radix_by_high_bits(uint64_t* first, uint64_t* end, uint64_t* scratch, int shift);
// 16-byte records by the unsigned 128-bit value filling them (low word at
// byte 0), by its bits from `shift` (0-127) up.
void sort_records16_radix_by_u128(void* first, void* end, void* scratch, int shift);

// Records of a run-time size by a comparator, called only with elements of
// the range and the caller's context. The first swaps 32 bits at a time, the
// second byte by byte.
void sort_records_cmp(void* first, void* end, size_t size, SortCmpFn cmp, void* context);
void sort_records_cmp_bytes(void* first, void* end, size_t size, SortCmpFn cmp, void* context);
// sort_records_cmp with its arguments in the renderer's order.
void sort_records_cmp_adapter(void* context, SortCmpFn cmp, size_t size, void* first, void* end);
// 16-bit elements by a comparator.
void sort_u16_cmp(uint16_t* first, uint16_t* end, SortCmpFn cmp, void* context);

// 24-byte records of the draw-record builder.
// a: signed difference of the 32-bit words at byte 4; then signed 64-bit at
//    byte 16; then unsigned 32-bit at byte 12; then unsigned 16-bit at byte 8.
void sort_records24_a(void* first, void* end);
// b: signed 64-bit at byte 0, then at byte 8, then at byte 16.
void sort_records24_b(void* first, void* end);
// c: signed 64-bit at byte 0, then at byte 8.
void sort_records24_c(void* first, void* end);

// A statically registered node and its position in its list (0 = the head).
struct CallbackNodePair {
  StaticRegNode* node;
  uint32_t position;
};
// By the node's signed priority, then by list position.
void core_sort_callback_nodes(CallbackNodePair* first, CallbackNodePair* end);
