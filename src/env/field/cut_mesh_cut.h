// Cutting a coarse sky sphere into picture panels: panels are placed at
// random in the eight octants without overlapping, and the sphere's
// triangles are cut along the side planes of each panel's projector frustum
// so that every triangle belongs to one panel or to the background, with
// shared split vertices and no T-junctions. Everything but the panel table
// lives in the caller's arena scratch. Main thread only.
#pragma once
#include <cstdint>

#include "core/math/mat34.h"
#include "core/math/mat44.h"
#include "core/math/random.h"
#include "core/math/vec4.h"

struct CutMeshPart;
struct CutMeshSet;

// One placed panel: the projector that maps the sphere to its picture, the
// frustum's side planes (normals out of the frustum), its far rectangle and
// the box of the part of the frustum that can meet the unit sphere.
struct CutPanel {
  Mat44 projector;
  Vec4 planes[4];
  Float3 corners[4];  // far rectangle, in order around it
  Vec4 box_centre;
  Vec4 box_half;
  const CutMeshPart* part;
  const float* ranges;  // the part's compiled ranges: five {base, scale}
};

constexpr uint32_t kCutPanelCapacity = 128;
struct CutPanelTable {
  CutPanel panels[kCutPanelCapacity];
  uint32_t count;
};

constexpr uint32_t kCutSplitCapacity = 32;
constexpr uint16_t kCutNone = 0xffff;
constexpr uint16_t kCutReversed = 0x8000;  // a triangle runs its edge backwards

// A point of an edge: its parameter from the edge's first vertex to its
// second and the vertex there.
struct CutSplit {
  float t;
  uint16_t vertex;
  uint8_t emitted;
};
// One edge of the sphere or of a cut, with every vertex made on it in
// parameter order (its two ends included).
struct CutEdge {
  CutSplit splits[kCutSplitCapacity];
  uint8_t count;
  uint16_t output;
};
struct CutTriangle {
  Vec4 centre;
  Vec4 half;
  uint16_t v[3];
  uint16_t e[3];  // edge id | kCutReversed, kCutNone without an edge record
  const CutPanel* owner;  // null: background
};

// Room of the cut mesh: enough for the largest sets.
constexpr uint32_t kCutMaxVertices = 2400;
constexpr uint32_t kCutMaxEdges = 4136;
constexpr uint32_t kCutMaxTriangles = 8192;

struct CutMeshData {
  Vec4* positions;  // w = 1
  uint32_t vertex_count, vertex_capacity;
  CutEdge* edges;
  uint32_t edge_count, edge_capacity;
  CutTriangle* triangles;
  uint32_t triangle_count, triangle_capacity;
  uint32_t overflows;  // cuts and splits skipped because a table was full
};

// Carves a cut mesh of the given room from arena scratch (the caller
// restores the scratch mark).
void env_cut_mesh_alloc(CutMeshData* mesh, uint32_t vertices, uint32_t edges, uint32_t triangles);

// Turns each part's five ranges into {base, scale} pairs so that a random
// word w gives base + w scale: a +- b -> {a - b, 2b / 2^32}; [c, d] -> {c,
// (d - c) / 2^32}. Ten floats per part.
void env_cut_compile_ranges(const CutMeshPart* parts, uint32_t count, float* out);
inline float env_cut_range(const float* ranges, int which, uint32_t word) {
  return ranges[2 * which] + float(word) * ranges[2 * which + 1];
}

// Places the panels, builds the sphere, cuts it by every panel and removes
// the T-junctions. The mesh must be carved already.
void env_cut_mesh(uint32_t seed, const float* ranges, CutPanelTable* panels, const CutMeshPart* parts,
                  const CutMeshSet& set, CutMeshData* mesh);
// Number of panels placed (0 to 128) into the table.
uint32_t env_cut_place_panels(uint32_t seed, CutPanelTable* panels, const CutMeshSet& set,
                              const CutMeshPart* parts, const float* ranges);
// The small parts each octant takes from one word each: count +- spread,
// never below 0 nor above 128 (a spread wider than the count does not wrap).
void env_cut_small_counts(const CutMeshSet& set, const uint32_t words[8], uint32_t out[8]);
// The uncut sphere of the set's rings and segments; false when the set's
// sphere does not fit the mesh's room (the mesh is then empty).
bool env_cut_build_sphere(const CutMeshSet& set, CutMeshData* mesh);
// Cuts every background triangle the panel overlaps.
void env_cut_by_panel(CutMeshData* mesh, const CutPanel* panel);
void env_cut_fix_t_junctions(CutMeshData* mesh);
// Whether two boxes (centre, half sizes) meet; boxes that only touch do, so
// that a triangle on a panel's edge is still cut.
bool cut_boxes_meet(const Vec4& c0, const Vec4& h0, const Vec4& c1, const Vec4& h1);
bool env_cut_panels_overlap(const CutPanel& candidate, const CutPanel& placed);
// A random orientation inside the octant of `sign`: five words' direction
// (words 0-1) and roll (word 2).
Mat34 env_cut_panel_frame(const Vec4& sign, RandWordStream* stream);
// The panel of a projection through a frame (its rotation as the view).
CutPanel env_cut_panel_frustum(const Mat44& projection, const Mat34& frame);

// The working triangles of one cut: triangles over local vertices and
// edges, each with its outside mark.
constexpr uint32_t kCutWorkVertices = 192;
constexpr uint32_t kCutWorkEdges = 160;
constexpr uint32_t kCutWorkTriangles = 96;
struct CutWorkEdge {
  struct {
    float t;
    uint16_t vertex;
  } s[kCutSplitCapacity];
  uint8_t count;
  uint16_t global;  // kCutNone: made by this cut
};
struct CutWork {
  Vec4 p[kCutWorkVertices];
  uint16_t global[kCutWorkVertices];  // kCutNone: made by this cut
  uint32_t nv;
  CutWorkEdge e[kCutWorkEdges];
  uint32_t ne;
  struct {
    uint16_t v[3];
    uint16_t e[3];
    uint8_t outside;
  } t[kCutWorkTriangles];
  uint32_t nt;
  bool track;  // keep split lists (a mesh cut), or only geometry (a test)
  bool full;   // a table ran out: the cut is abandoned
};
// Cuts the working triangles by the panel's four side planes; true when part
// of them lies inside the frustum.
bool env_cut_by_planes(CutWork* work, const CutPanel& panel, float tolerance);
