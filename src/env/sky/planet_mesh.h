// The mesh of a planet seen from the camera: only the cap that faces the
// camera, out to its horizon, as rings whose vertex counts follow their
// circumference, joined into one triangle strip; the lit bodies and the
// atmosphere shells get their colours from the scattering integral here.
// Main thread only.
#pragma once
#include <cstdint>

#include "core/math/vec4.h"
#include "env/sky/planet_kinds.h"

// Vertex layouts of the three builders: positions as unit directions in
// signed normalised 16-bit lanes (the shell scaled by its outer radius in
// the shader), the Rayleigh and Mie colours as ARGB.
struct PlanetLitVertex {
  int16_t x, y, z, w;
  uint32_t rayleigh, mie;
};
struct PlanetPlainVertex {
  int16_t x, y, z, w;
};
struct PlanetShellVertex {
  int16_t x, y, z, w;
  uint32_t colour;  // Rayleigh rgb, the Mie light's strength in alpha
};
static_assert(sizeof(PlanetLitVertex) == 16 && sizeof(PlanetPlainVertex) == 8 && sizeof(PlanetShellVertex) == 12,
              "planet vertex sizes");

constexpr uint32_t kPlanetMaxRings = 32;

// The cap of one pass: its frame (axis towards the camera, two axes across
// it), the ring angles and the vertex count of each ring.
struct PlanetCap {
  Vec4 axis, across_a, across_b;  // planet local space
  uint32_t rings;                  // U
  uint32_t segments;               // V, the most any ring holds
  uint32_t centre;                 // 1: ring 0 is one centre vertex (the body)
  float ring_angle[kPlanetMaxRings];
  uint16_t ring_vertices[kPlanetMaxRings];
  uint32_t vertex_count, index_count;
};

// V from the projected size: the integer part of max(least, min(most,
// factor x sqrt(size))); a size that is not a number gives the least.
uint32_t planet_segment_count(const PlanetDesc& desc, float projected_size);
// A ring's vertex count: the nearest integer of V sin + 0.5, at least 3 and
// at most V.
uint32_t planet_ring_vertex_count(uint32_t segments, float sine);
// The horizon angle acos(r / d) seen from distance d; false when the camera
// is at or inside the radius (or either is not a number).
bool planet_horizon_angle(float radius, float distance, float* angle);
// The cap of the body (shell false) or the shell with the camera at
// `camera` (planet local, body radius 1). False when nothing is drawn: the
// camera at or inside the sphere, fewer than 2 rings.
bool planet_build_cap(const PlanetDesc& desc, const PlanetAtmosphere& atmosphere, bool shell, const Vec4& camera,
                      uint32_t segments, PlanetCap* out);
// Room the pass needs: vertices c + V (U - c), indices 2 (U - 1)(V + 2) - 2.
uint32_t planet_vertex_room(const PlanetCap& cap);
uint32_t planet_index_room(const PlanetCap& cap);
// The unit direction of vertex k of ring i.
Vec4 planet_cap_direction(const PlanetCap& cap, uint32_t ring, uint32_t third_index);
// The strip over the rings (at most `room` indices); returns the count.
uint32_t planet_build_strip_indices(const PlanetCap& cap, uint16_t* out, uint32_t room);

// The three builders; each writes at most `room` vertices and returns how
// many. Camera and sun are in planet local space (body radius 1).
uint32_t planet_build_body_vertices_lit(const PlanetCap& cap, const PlanetDesc& desc, const PlanetKind& kind,
                                        const Vec4& camera, const Vec4& sun, PlanetLitVertex* out, uint32_t room);
uint32_t planet_build_body_vertices(const PlanetCap& cap, PlanetPlainVertex* out, uint32_t room);
uint32_t planet_build_shell_vertices(const PlanetCap& cap, const PlanetDesc& desc, const PlanetKind& kind,
                                     const Vec4& camera, const Vec4& sun, PlanetShellVertex* out, uint32_t room);

// The light scattered towards the camera from a point at `point` (planet
// local) along the camera's ray through the atmosphere: Rayleigh and Mie
// colours, linear, in lanes 0-2.
void planet_scatter_point(const PlanetDesc& desc, const PlanetKind& kind, const Vec4& camera, const Vec4& sun,
                          const Vec4& point, Vec4* rayleigh, Vec4* mie);
// The scattering of `count` body or shell points packed to ARGB pairs.
void planet_scatter_vertices(const PlanetDesc& desc, const PlanetKind& kind, const Vec4& camera, const Vec4& sun,
                             const Vec4* points, uint32_t count, uint32_t* rayleigh, uint32_t* mie);
