// The ribbon of a procedural arc between two points, for the renderer's
// arc command. Main thread only.
#pragma once
#include <cstdint>

#include "core/vec4.h"

struct ArcParams;
struct Mat34;
struct MeshCommandRecord;

// Writes the ribbon's vertices (24 bytes: position, u, v, colour word) as a
// triangle strip from a to b, half as wide as a.w, at most `room` of them;
// grows bounds[0] (minimum) and bounds[1] (maximum) by every vertex and
// returns the count. A strip needs at least 4 vertices: less room, or a
// zero-length arc, writes nothing.
uint32_t fx_build_arc_ribbon(Vec4 bounds[2], void* vertices, uint32_t room, const ArcParams* params, const Vec4& a,
                             const Vec4& b);

// The arc from a to b with this ribbon, pushed through the renderer's arc
// command (gfx_submit_arc); null when nothing was pushed.
MeshCommandRecord* fx_submit_arc(const ArcParams* params, const Vec4& a, const Mat34& frame, const Vec4& b);
