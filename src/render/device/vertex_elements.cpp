/*
 * Brings vertex element lists into one normal form and keeps format ids in an order that can be
 * searched. A list is checked, copied, given its usage indices and written out by stream and
 * offset; ids are ordered by the lists they name in g_gfx_vertex_formats. The sort and the binary
 * search spell out the same order separately, element count first and then the lists, so a change
 * to one comparison must be made in the other. A sorted index holds only ids, so it goes stale
 * when a table entry it names changes.
 */
#include "render/device/vertex_elements.h"

#include <cstring>

namespace {

bool valid_element(const VertexElementCompact& element) {
  return element.kind != 0 && element.kind < VTX_KIND_COUNT && element.type < GPU_DECLTYPE_UNUSED && element.stream < 16;
}

// Elements still waiting for an index hold kAutoUsageIndex and cannot match, because the indices
// tried stay below it.
bool index_taken(const VertexElementCompact* list, int count, int self, uint8_t kind, uint32_t index) {
  for (int j = 0; j < count; j++)
    if (j != self && list[j].kind == kind && list[j].usage_index == index) return true;
  return false;
}

// Orders lists by element count, then by gfx_compare_vertex_elements.
int compare_formats(uint8_t first, uint8_t second) {
  const VertexFormat& fa = g_gfx_vertex_formats[first];
  const VertexFormat& fb = g_gfx_vertex_formats[second];
  if (fa.count != fb.count) return fa.count < fb.count ? -1 : 1;
  // The element comparison gives second minus first, so its sign is turned: strides 8 and 12 give
  // 4, and -4 puts the 8 first.
  return -gfx_compare_vertex_elements(fa.elements, fb.elements, fa.count);
}

bool less(uint8_t first, uint8_t second) { return compare_formats(first, second) < 0; }

void swap(uint8_t* first, uint8_t* second) {
  uint8_t t = *first;
  *first = *second;
  *second = t;
}

void insertion_sort(uint8_t* first, uint8_t* last) {
  for (uint8_t* i = first + 1; i < last; i++)
    for (uint8_t* j = i; j > first && less(*j, *(j - 1)); j--) swap(j, j - 1);
}

void sift_down(uint8_t* heap, long root, long count) {
  for (;;) {
    long child = 2 * root + 1;
    if (child >= count) return;
    if (child + 1 < count && less(heap[child], heap[child + 1])) child++;
    if (!less(heap[root], heap[child])) return;
    swap(&heap[root], &heap[child]);
    root = child;
  }
}

void heap_sort(uint8_t* first, uint8_t* last) {
  const long n = last - first;
  for (long i = n / 2; i-- > 0;) sift_down(first, i, n);
  for (long end = n - 1; end > 0; end--) {
    swap(first, first + end);
    sift_down(first, 0, end);
  }
}

void sort_range(uint8_t* first, uint8_t* last, long budget) {
  while (last - first >= 8) {
    if (budget <= 0) {
      heap_sort(first, last);
      return;
    }
    // Integer division makes the budget reach 0 in the end: 100 becomes 75, then 55, and 1 becomes
    // 0.
    budget = budget / 2 + budget / 4;
    // Median of three into the first place, then a partition around it.
    uint8_t* mid = first + (last - first) / 2;
    uint8_t* back = last - 1;
    if (less(*mid, *first)) swap(mid, first);
    if (less(*back, *first)) swap(back, first);
    if (less(*back, *mid)) swap(back, mid);
    swap(first, mid);
    const uint8_t pivot = *first;
    uint8_t* lo = first + 1;
    uint8_t* hi = last - 1;
    for (;;) {
      while (lo <= hi && less(*lo, pivot)) lo++;
      while (lo <= hi && less(pivot, *hi)) hi--;
      if (lo >= hi) break;
      swap(lo++, hi--);
    }
    // hi has stopped on an entry not greater than the pivot, so this swap puts the pivot in its
    // final place and neither side has to include it.
    swap(first, hi);
    // The smaller side by recursion, the larger by the loop.
    if (hi - first < last - (hi + 1)) {
      sort_range(first, hi, budget);
      first = hi + 1;
    } else {
      sort_range(hi + 1, last, budget);
      last = hi;
    }
  }
  if (last - first > 1) insertion_sort(first, last);
}

}  // namespace

int gfx_build_vertex_elements(const VertexElementCompact* in, int count, VertexElementCompact* out) {
  if (!in || count <= 0 || count > int(kMaxFormatElements)) return -1;
  for (int i = 0; i < count; i++)
    if (!valid_element(in[i])) return -1;
  // Work happens on a copy and `out` is written only after the last check, so a failed build
  // leaves `out` untouched and `out` may be the same array as `in`.
  VertexElementCompact list[kMaxFormatElements];
  std::memcpy(list, in, sizeof(VertexElementCompact) * size_t(count));
  uint32_t next[VTX_KIND_COUNT] = {};
  for (int i = 0; i < count; i++) {
    VertexElementCompact& e = list[i];
    if (e.usage_index == kAutoUsageIndex) {
      // For texture coordinates {auto, 0, auto}, the first finds 0 taken by its neighbour and gets
      // 1; the last starts at 1, finds that taken and gets 2.
      uint32_t index = next[e.kind];
      while (index < kAutoUsageIndex && index_taken(list, count, i, e.kind, index)) index++;
      if (index >= kAutoUsageIndex) return -1;
      e.usage_index = uint8_t(index);
    }
    next[e.kind] = uint32_t(e.usage_index) + 1;
  }
  // Insertion sort by stream, then offset.
  for (int i = 0; i < count; i++) {
    VertexElementCompact e = list[i];
    int j = i;
    for (; j > 0 && (out[j - 1].stream > e.stream || (out[j - 1].stream == e.stream && out[j - 1].offset > e.offset)); j--)
      out[j] = out[j - 1];
    out[j] = e;
  }
  return count;
}

int gfx_compare_vertex_elements(const VertexElementCompact* first, const VertexElementCompact* second, int count) {
  for (int i = 0; i < count; i++) {
    // The fields are listed in comparing order, which differs from their order in the struct, so a
    // memcmp of the elements would sort differently.
    const uint8_t fa[6] = {first[i].stride, first[i].type, first[i].offset, first[i].kind, first[i].stream, first[i].usage_index};
    const uint8_t fb[6] = {second[i].stride, second[i].type, second[i].offset, second[i].kind, second[i].stream, second[i].usage_index};
    for (int f = 0; f < 6; f++)
      if (fa[f] != fb[f]) return int(fb[f]) - int(fa[f]);
  }
  return 0;
}

void gfx_sort_format_index(uint8_t* first, uint8_t* last) {
  if (!first || last - first < 2) return;
  sort_range(first, last, last - first);
}

uint8_t* gfx_find_format(uint8_t* first, uint8_t* last, const VertexElementCompact* elements, int count) {
  uint8_t* lo = first;
  uint8_t* hi = last;
  while (lo < hi) {
    uint8_t* mid = lo + (hi - lo) / 2;
    const VertexFormat& f = g_gfx_vertex_formats[*mid];
    // Counts are settled first, so the element comparison gets lists of equal length. A negative c
    // means the format at mid sorts before the wanted list.
    int c = f.count != count ? (f.count < count ? -1 : 1) : -gfx_compare_vertex_elements(f.elements, elements, count);
    if (c == 0) return mid;
    if (c < 0) lo = mid + 1;
    else hi = mid;
  }
  return last;
}
