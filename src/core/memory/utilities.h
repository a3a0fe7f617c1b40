// Small shared utilities of the engine core: the runner of statically
// registered node lists, a sorted-pair search, the period-to-step
// conversion, block copies, clamping and truncation, and two matrix tests.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/math/vec4.h"

struct Mat34;
struct StaticRegNode;

// The step, in 1/32768 of a cycle, that one 1/60 s tick advances a cycle of
// the given period; 0x8000 for periods too short to represent.
uint16_t core_period_to_step(float period);

// Calls each node's dispatcher with the node, by ascending priority, ties in
// list order (head first); nodes without a dispatcher are skipped. Start-up,
// main thread.
void core_run_callbacks_by_priority(StaticRegNode* const* head);

// {key, value} pairs sorted by unsigned key.
struct KeyValuePair {
  uint32_t key;
  uint32_t value;
};
static_assert(sizeof(KeyValuePair) == 8);
// The pair whose key equals `key`, or `end`.
const KeyValuePair* core_find_pair(const KeyValuePair* first, uint32_t key, const KeyValuePair* end);

// Copies `length` bytes of any length; the buffers do not overlap.
void core_copy_bytes_sse(void* destination, const void* source, size_t length);
// Copies `length` bytes, a multiple of 16, between 16-byte aligned buffers.
void core_copy_blocks_sse(size_t length, const void* source, void* destination);

// min(x, hi), then at least lo: lo wins when lo > hi.
inline float math_clamp(float x_value, float lo, float hi) {
  float v = x_value < hi ? x_value : hi;
  return v < lo ? lo : v;
}
// Truncation toward zero.
inline int32_t math_trunc_to_int(float x_value) { return static_cast<int32_t>(x_value); }

// True when every row's absolute entries (translation included) sum to at
// most 1: the matrix maps the cube [-1, 1]^3 into itself.
bool mat34_maps_unit_cube_inside(const Mat34& matrix);
// Angles of a rotation from its third column, the upper-left 2x2 block giving
// the remaining angle and the fallback near the vertical.
Vec4 math_angles_from_matrix(const Mat34& matrix);
