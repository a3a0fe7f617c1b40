// Compact vertex element lists, shared by the vertex-format registry and the
// particle and renderer formats: building a list (automatic usage indices,
// stream and offset order), comparing lists, and the sorted index of the
// registered formats with its search. Main thread only.
#pragma once
#include <cstdint>

#include "render/device/vertex_format.h"

// Copies a list of 1 to kMaxFormatElements elements: an element whose usage
// index is kAutoUsageIndex takes the next index of its kind (counters start
// at 0; after every element its kind's counter becomes its index + 1),
// passing over indices that another element of that kind in the list
// already has; the copy is then sorted by stream and offset (stable).
// Returns the count, or -1 for an invalid list.
int gfx_build_vertex_elements(const VertexElementCompact* in, int count, VertexElementCompact* out);
// Compares lists of equal length element by element, fields in the order
// stride, declaration type, offset, kind, stream, usage index: b's byte
// minus a's at the first difference, 0 when equal.
int gfx_compare_vertex_elements(const VertexElementCompact* first, const VertexElementCompact* second, int count);
// Sorts format ids by element count, then by their element lists (the
// smaller first): quicksort with a median-of-three pivot, insertion sort
// below 8 entries, and heap sort once a work budget (the range length,
// three quarters of it after each partition) runs out.
void gfx_sort_format_index(uint8_t* first, uint8_t* last);
// The position of the format with this list in a sorted index, or `last`.
uint8_t* gfx_find_format(uint8_t* first, uint8_t* last, const VertexElementCompact* elements, int count);
