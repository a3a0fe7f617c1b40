/*
 * Holds independent helpers that share no state. The callback runner copies a linked list into an
 * array of node and position pairs, sorts it and then dispatches; the rest search sorted pairs,
 * copy memory with SSE2, convert a period and examine matrices.
 */
#include "core/memory/utilities.h"

#include <emmintrin.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "core/math/mat34.h"
#include "core/math/rotation.h"
#include "core/memory/sort.h"
#include "core/threads/static_reg.h"

uint16_t core_period_to_step(float period) {
  // Written as a negated comparison so that NaN takes this exit too, along with zero and negative
  // periods.
  if (!(period >= 2.5431316e-7f)) return 0x8000;
  // The constant is 32768 / 60: a period of 0.5 gives 1092, while 0.01 gives about 54613 and is
  // capped below.
  float steps = std::nearbyint(546.13336f / period);
  if (steps > 32768.0f) return 0x8000;
  return static_cast<uint16_t>(steps);
}

void core_run_callbacks_by_priority(StaticRegNode* const* head) {
  // Linking refuses a node twice, so the list ends; the cap guards against
  // a list corrupted in memory all the same.
  constexpr uint32_t kMaxNodes = 1u << 16;
  uint32_t count = 0;
  for (StaticRegNode* n = *head; n && count < kMaxNodes; n = n->next) ++count;
  if (count == 0) return;
  // Dispatch works from this copy, so the order is settled before the first callback runs; the
  // nodes must stay alive until the last one.
  std::vector<CallbackNodePair> pairs(count);
  uint32_t i = 0;
  for (StaticRegNode* n = *head; n && i < count; n = n->next, ++i) pairs[i] = CallbackNodePair{n, i};
  core_sort_callback_nodes(pairs.data(), pairs.data() + count);
  for (const CallbackNodePair& p : pairs)
    if (p.node->dispatcher) p.node->dispatcher(p.node);
}

// Finds the first pair whose key is not below the one sought, so among duplicates the first is
// returned.
const KeyValuePair* core_find_pair(const KeyValuePair* first, uint32_t key, const KeyValuePair* end) {
  const KeyValuePair* lo = first;
  const KeyValuePair* hi = end;
  while (lo < hi) {
    const KeyValuePair* mid = lo + (hi - lo) / 2;
    if (mid->key < key)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo != end && lo->key == key ? lo : end;
}

void core_copy_bytes_sse(void* destination, const void* source, size_t length) {
  auto* d = static_cast<uint8_t*>(destination);
  const auto* s = static_cast<const uint8_t*>(source);
  // Single bytes up to the destination's 16-byte boundary, never past the end.
  while (length && (reinterpret_cast<uintptr_t>(d) & 15u)) {
    *d++ = *s++;
    --length;
  }
  // The destination is aligned by now, or nothing is left to copy; only the source's alignment
  // still decides the load.
  const bool aligned = (reinterpret_cast<uintptr_t>(s) & 15u) == 0;
  while (length >= 16) {
    __m128i v = aligned ? _mm_load_si128(reinterpret_cast<const __m128i*>(s))
                        : _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    _mm_store_si128(reinterpret_cast<__m128i*>(d), v);
    d += 16;
    s += 16;
    length -= 16;
  }
  while (length--) *d++ = *s++;
}

void core_copy_blocks_sse(size_t length, const void* source, void* destination) {
  const auto* s = static_cast<const __m128i*>(source);
  auto* d = static_cast<__m128i*>(destination);
  // A remainder below 16 bytes is not copied.
  for (size_t n = length / 16; n; --n) _mm_store_si128(d++, _mm_load_si128(s++));
}

bool mat34_maps_unit_cube_inside(const Mat34& matrix) {
  for (const Vec4& r : matrix.r)
    if (std::fabs(r.x) + std::fabs(r.y) + std::fabs(r.z) + std::fabs(r.w) > 1.0f) return false;
  return true;
}

Vec4 math_angles_from_matrix(const Mat34& matrix) {
  return math_angles_from_direction(matrix.r[0].x, matrix.r[1].y, matrix.r[0].z, matrix.r[1].z, matrix.r[2].z, matrix.r[1].x, matrix.r[0].y);
}
