// The two marker batch types that the stage owns and the renderer's instance
// batches run (ageing and vertex building of short-lived markers).
#pragma once
#include <cstdint>

struct BatchType;

// Sets up both marker batch types (elements of 16 and 20 bytes).
void stage_init_marker_batches();
// Per-frame ageing of every element of a marker batch; expired elements are
// removed.
void stage_marker_age_elements(BatchType* batch);
// Writes six vertices (two triangles) per live element while they fit;
// returns the vertices written, a multiple of 6.
uint32_t stage_marker_build_vertices(void* destination, uint32_t max_vertices, BatchType* batch);
