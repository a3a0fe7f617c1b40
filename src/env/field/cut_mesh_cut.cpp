#include "env/field/cut_mesh_cut.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

#include "core/memory/arena.h"
#include "core/math/scalar.h"
#include "core/math/rotation.h"
#include "data_tables/env/cut_mesh_tables.h"
#include "render/view/records.h"

namespace {

constexpr float kCutTolerance = 9.5e-6f;
constexpr float kCutReuseDistance = 1.5e-4f;
constexpr int kCutPlaceAttempts = 50;
constexpr uint32_t kCutOctantListCapacity = 256;
constexpr uint32_t kCutSmallListCap = 128;

float cut_plane_dot(const Vec4& plane, const Vec4& point) { return plane.x * point.x + plane.y * point.y + plane.z * point.z + plane.w; }

void cut_box_of(const Vec4* pts, int count, Vec4* centre, Vec4* half) {
  Vec4 lo = pts[0], hi = pts[0];
  for (int i = 1; i < count; ++i) {
    lo.x = std::fmin(lo.x, pts[i].x), lo.y = std::fmin(lo.y, pts[i].y), lo.z = std::fmin(lo.z, pts[i].z);
    hi.x = std::fmax(hi.x, pts[i].x), hi.y = std::fmax(hi.y, pts[i].y), hi.z = std::fmax(hi.z, pts[i].z);
  }
  *centre = Vec4{(lo.x + hi.x) * 0.5f, (lo.y + hi.y) * 0.5f, (lo.z + hi.z) * 0.5f, 0};
  *half = Vec4{centre->x - lo.x, centre->y - lo.y, centre->z - lo.z, 0};
}

}  // namespace

bool cut_boxes_meet(const Vec4& c0, const Vec4& h0, const Vec4& c1, const Vec4& h1) {
  return std::fabs(c0.x - c1.x) <= h0.x + h1.x && std::fabs(c0.y - c1.y) <= h0.y + h1.y &&
         std::fabs(c0.z - c1.z) <= h0.z + h1.z;
}

namespace {

// --- Working triangles ---------------------------------------------------

uint16_t cut_work_vertex(CutWork* work, const Vec4& point, uint16_t global) {
  if (global != kCutNone)
    for (uint32_t i = 0; i < work->nv; ++i)
      if (work->global[i] == global) return uint16_t(i);
  if (work->nv >= kCutWorkVertices) {
    work->full = true;
    return 0;
  }
  work->p[work->nv] = point;
  work->global[work->nv] = global;
  return uint16_t(work->nv++);
}

uint16_t cut_work_new_edge(CutWork* work, uint16_t first, uint16_t second) {
  if (!work->track) return kCutNone;
  if (work->ne >= kCutWorkEdges) {
    work->full = true;
    return kCutNone;
  }
  CutWorkEdge& e = work->e[work->ne];
  e.count = 2;
  e.s[0] = {0.0f, first};
  e.s[1] = {1.0f, second};
  e.global = kCutNone;
  return uint16_t(work->ne++);
}

int cut_find_split(const CutWorkEdge& edge, uint16_t vertex) {
  for (int i = 0; i < edge.count; ++i)
    if (edge.s[i].vertex == vertex) return i;
  return -1;
}

// The vertex where triangle tri's edge k is crossed at parameter t (from its
// corner k to corner k + 1): an existing point of the edge's list within the
// reuse distance, or a new one inserted in parameter order.
uint16_t cut_crossing_vertex(CutWork* work, uint32_t tri, int third_index, float time) {
  const auto& T = work->t[tri];
  const uint16_t P = T.v[third_index], Q = T.v[(third_index + 1) % 3];
  const Vec4 a = work->p[P], b = work->p[Q];
  const Vec4 pos{a.x + time * (b.x - a.x), a.y + time * (b.y - a.y), a.z + time * (b.z - a.z), 1.0f};
  const uint16_t ref = T.e[third_index];
  if (!work->track || ref == kCutNone) return cut_work_vertex(work, pos, kCutNone);
  CutWorkEdge& e = work->e[ref & 0x7fff];
  const int ip = cut_find_split(e, P), iq = cut_find_split(e, Q);
  if (ip < 0 || iq < 0) {
    work->full = true;
    return 0;
  }
  const float te = e.s[ip].t + time * (e.s[iq].t - e.s[ip].t);
  int at = e.count, nearest = -1;
  for (int i = 0; i < e.count; ++i) {
    const float gap = std::fabs(e.s[i].t - te);
    if (gap <= kCutReuseDistance && (nearest < 0 || gap < std::fabs(e.s[nearest].t - te))) nearest = i;
    if (e.s[i].t > te && at == e.count) at = i;
  }
  if (nearest >= 0) return e.s[nearest].vertex;
  if (e.count >= kCutSplitCapacity) {
    work->full = true;
    return 0;
  }
  const uint16_t v = cut_work_vertex(work, pos, kCutNone);
  if (work->full) return 0;
  std::memmove(&e.s[at + 1], &e.s[at], sizeof e.s[0] * (e.count - at));
  e.s[at] = {te, v};
  e.count++;
  return v;
}

uint32_t cut_add_work_triangle(CutWork* work, uint16_t first, uint16_t second, uint16_t cut, uint16_t ea, uint16_t eb, uint16_t ec,
                           uint8_t outside) {
  if (work->nt >= kCutWorkTriangles) {
    work->full = true;
    return 0;
  }
  auto& T = work->t[work->nt];
  T.v[0] = first, T.v[1] = second, T.v[2] = cut;
  T.e[0] = ea, T.e[1] = eb, T.e[2] = ec;
  T.outside = outside;
  return work->nt++;
}

uint16_t cut_flip(uint16_t element) { return element == kCutNone ? element : uint16_t(element ^ kCutReversed); }

// Splits triangle tri in two along the line from corner q to vertex z on the
// opposite edge. `d` are the corners' plane distances.
void cut_split_through_corner(CutWork* work, uint32_t tri, int quotient, uint16_t z_value, const float* dest) {
  const auto T = work->t[tri];
  const int q1 = (quotient + 1) % 3, q2 = (quotient + 2) % 3;
  const uint16_t line = cut_work_new_edge(work, T.v[quotient], z_value);  // from corner q to z
  if (work->full) return;
  const uint8_t first_out = T.outside ? 1 : uint8_t(dest[q1] >= 0.0f);
  const uint8_t second_out = T.outside ? 1 : uint8_t(!first_out);
  auto& A = work->t[tri];
  A.v[0] = T.v[quotient], A.v[1] = T.v[q1], A.v[2] = z_value;
  A.e[0] = T.e[quotient], A.e[1] = T.e[q1], A.e[2] = cut_flip(line);
  A.outside = first_out;
  cut_add_work_triangle(work, T.v[quotient], z_value, T.v[q2], line, T.e[q1], T.e[q2], second_out);
}

// Splits triangle tri where edges r (corner r to r + 1) and r + 2 (corner
// r + 2 to r) are crossed at ta and tb: corner r alone on one side.
// False when the crossings fell on corners and nothing was split.
bool cut_split_at_two(CutWork* work, uint32_t tri, int row, float ta, float tb, const float* dest) {
  const auto T = work->t[tri];
  const int r1 = (row + 1) % 3, r2 = (row + 2) % 3;
  const uint16_t X = cut_crossing_vertex(work, tri, row, ta);
  if (work->full) return true;
  const uint16_t Y = cut_crossing_vertex(work, tri, r2, tb);
  if (work->full) return true;
  const uint16_t A = T.v[row], B = T.v[r1], C = T.v[r2];
  // A crossing that landed on a corner: the line runs through that corner.
  if (X == A || Y == A) return false;
  if (X == B && Y == C) return false;
  if (X == B) {
    cut_split_through_corner(work, tri, r1, Y, dest);
    return true;
  }
  if (Y == C) {
    cut_split_through_corner(work, tri, r2, X, dest);
    return true;
  }
  const uint16_t xy = cut_work_new_edge(work, X, Y);
  const uint16_t cx = cut_work_new_edge(work, C, X);
  if (work->full) return true;
  const uint8_t lone_out = T.outside ? 1 : uint8_t(dest[row] >= 0.0f);
  const uint8_t rest_out = T.outside ? 1 : uint8_t(!lone_out);
  auto& L = work->t[tri];
  L.v[0] = A, L.v[1] = X, L.v[2] = Y;
  L.e[0] = T.e[row], L.e[1] = xy, L.e[2] = T.e[r2];
  L.outside = lone_out;
  cut_add_work_triangle(work, X, B, C, T.e[row], T.e[r1], cx, rest_out);
  cut_add_work_triangle(work, X, C, Y, cut_flip(cx), T.e[r2], cut_flip(xy), rest_out);
  return true;
}

void cut_examine(CutWork* work, uint32_t tri, const Vec4& plane, float tol) {
  const auto& T = work->t[tri];
  float d[3], t[3], m[3];
  for (int k = 0; k < 3; ++k) d[k] = cut_plane_dot(plane, work->p[T.v[k]]);
  int crossed = 0, which = 0;
  for (int k = 0; k < 3; ++k) {
    const float den = d[(k + 1) % 3] - d[k];
    t[k] = den == 0.0f ? 1e30f : -d[k] / den;
    m[k] = std::fmin(t[k], 1.0f - t[k]);
    if (t[k] > tol && t[k] < 1.0f - tol) ++crossed, which = k;
  }
  // Whether a split was called for but its crossings fell on corners.
  bool snapped = false;
  if (crossed >= 2) {
    int drop = 2;
    if (m[1] < m[drop]) drop = 1;
    if (m[0] < m[drop]) drop = 0;
    // The kept edges share the lone corner, corner drop + 2.
    const int r = (drop + 2) % 3;
    if (cut_split_at_two(work, tri, r, t[r], t[(r + 2) % 3], d) || work->full) return;
    snapped = true;
  } else if (crossed == 1) {
    const int c = which, c1 = (c + 1) % 3, c2 = (c + 2) % 3;
    const float near_r1 = std::fabs(1.0f - t[c1]), near_r2 = std::fabs(t[c2]);
    if ((near_r1 <= 2e-6f && near_r2 <= 1.5e-4f) || (near_r2 <= 2e-6f && near_r1 <= 1.5e-4f)) {
      // The plane runs through the opposite corner.
      const uint16_t z = cut_crossing_vertex(work, tri, c, t[c]);
      if (work->full) return;
      if (z != T.v[c] && z != T.v[c1]) {
        cut_split_through_corner(work, tri, c2, z, d);
        return;
      }
      snapped = true;
    } else {
      // A second crossing just past an end of another edge.
      int other = -1;
      for (int k : {c1, c2})
        if (m[k] >= -3e-6f && (other < 0 || m[k] > m[other])) other = k;
      if (other >= 0 && m[other] > 0.0f) {
        // Edges c and other: their shared corner stands alone.
        const int r = other == c1 ? c1 : c;
        if (cut_split_at_two(work, tri, r, t[r], t[(r + 2) % 3], d) || work->full) return;
        snapped = true;
      }
    }
  }
  auto& U = work->t[tri];
  if (U.outside) return;
  if (snapped) {
    // The plane cuts off no more than a sliver next to an existing point:
    // the side of the centre decides.
    U.outside = d[0] + d[1] + d[2] >= 0.0f;
    return;
  }
  if (d[0] >= -5e-6f && d[1] >= -5e-6f && d[2] >= -5e-6f && (d[0] >= 0.0f || d[1] >= 0.0f || d[2] >= 0.0f))
    U.outside = 1;
}

}  // namespace

bool env_cut_by_planes(CutWork* work, const CutPanel& panel, float tol) {
  for (int p = 0; p < 4; ++p) {
    const uint32_t n = work->nt;
    for (uint32_t i = 0; i < n && !work->full; ++i) cut_examine(work, i, panel.planes[p], tol);
    if (work->full) return false;
    bool all_out = true;
    for (uint32_t i = 0; i < work->nt; ++i) all_out = all_out && work->t[i].outside;
    if (all_out) return false;
  }
  return true;
}

// --- Mesh --------------------------------------------------------------

void env_cut_mesh_alloc(CutMeshData* mesh, uint32_t vertices, uint32_t edges, uint32_t triangles) {
  *mesh = CutMeshData{};
  mesh->positions = arena_scratch_array<Vec4>(vertices);
  mesh->vertex_capacity = vertices;
  mesh->edges = arena_scratch_array<CutEdge>(edges);
  mesh->edge_capacity = edges > kCutNone ? kCutNone : edges;
  mesh->triangles = arena_scratch_array<CutTriangle>(triangles);
  mesh->triangle_capacity = triangles;
  if (mesh->vertex_capacity > kCutNone) mesh->vertex_capacity = kCutNone;
}

void env_cut_compile_ranges(const CutMeshPart* parts, uint32_t count, float* out) {
  constexpr float kWord = 1.0f / 4294967296.0f;
  for (uint32_t i = 0; i < count; ++i) {
    const float* r = parts[i].ranges;
    float* o = out + i * kCutMeshRangeFloats;
    // aspect a +- b, size [c, d], angle [e, f], scale g +- h, value [i, j]
    o[0] = r[0] - r[1], o[1] = 2.0f * r[1] * kWord;
    o[2] = r[2], o[3] = (r[3] - r[2]) * kWord;
    o[4] = r[4], o[5] = (r[5] - r[4]) * kWord;
    o[6] = r[6] - r[7], o[7] = 2.0f * r[7] * kWord;
    o[8] = r[8], o[9] = (r[9] - r[8]) * kWord;
  }
}

static void cut_triangle_box(CutMeshData* mesh, CutTriangle* triangle) {
  const Vec4 pts[3] = {mesh->positions[triangle->v[0]], mesh->positions[triangle->v[1]], mesh->positions[triangle->v[2]]};
  cut_box_of(pts, 3, &triangle->centre, &triangle->half);
}

bool env_cut_build_sphere(const CutMeshSet& set, CutMeshData* mesh) {
  mesh->vertex_count = mesh->edge_count = mesh->triangle_count = 0;
  const uint32_t R = set.rings, S = set.segments;
  if (R < 3 || S < 3) return false;
  const uint32_t nv = 2 + (R - 2) * S, nt = 2 * S * (R - 2), ne = 3 * S * (R - 2);
  if (nv > mesh->vertex_capacity || nt > mesh->triangle_capacity || ne > mesh->edge_capacity) return false;
  mesh->positions[0] = Vec4{0, 1, 0, 1};
  for (uint32_t k = 1; k + 1 < R; ++k) {
    const double q = double(k) * kMathPiDouble / double(R - 1);
    for (uint32_t j = 0; j < S; ++j) {
      const double p = double(j) * 2.0 * kMathPiDouble / double(S);
      mesh->positions[1 + (k - 1) * S + j] =
          Vec4{float(std::sin(q) * std::cos(p)), float(std::cos(q)), float(-std::sin(q) * std::sin(p)), 1.0f};
    }
  }
  mesh->positions[nv - 1] = Vec4{0, -1, 0, 1};
  mesh->vertex_count = nv;
  // The edge map over the sphere's vertices, released with the scratch.
  uint16_t* map = arena_scratch_array<uint16_t>(uint64_t(nv) * nv);
  std::memset(map, 0xff, sizeof(uint16_t) * nv * nv);
  auto edge_of = [&](uint16_t first, uint16_t second) -> uint16_t {
    if (map[second * nv + first] != kCutNone) return uint16_t(map[second * nv + first] | kCutReversed);
    const uint16_t id = uint16_t(mesh->edge_count++);
    CutEdge& e = mesh->edges[id];
    e.count = 2;
    e.splits[0] = {0.0f, first, 0};
    e.splits[1] = {1.0f, second, 0};
    e.output = kCutNone;
    map[first * nv + second] = id;
    return id;
  };
  auto add = [&](uint32_t first, uint32_t second, uint32_t count) {
    CutTriangle& t = mesh->triangles[mesh->triangle_count++];
    t.v[0] = uint16_t(first), t.v[1] = uint16_t(second), t.v[2] = uint16_t(count);
    t.e[0] = edge_of(t.v[0], t.v[1]);
    t.e[1] = edge_of(t.v[1], t.v[2]);
    t.e[2] = edge_of(t.v[2], t.v[0]);
    t.owner = nullptr;
    cut_triangle_box(mesh, &t);
  };
  for (uint32_t i = 0; i < S; ++i) add(0, 1 + i, 1 + (i + 1) % S);
  for (uint32_t r = 0; r + 3 < R; ++r) {
    const uint32_t b = 1 + r * S;
    for (uint32_t i = 0; i < S; ++i) {
      const uint32_t a0 = b + i, a1 = b + (i + 1) % S, c0 = a0 + S, c1 = a1 + S;
      add(a0, c0, a1);
      add(a1, c0, c1);
    }
  }
  const uint32_t last = 1 + (R - 3) * S;
  for (uint32_t i = 0; i < S; ++i) add(nv - 1, last + (i + 1) % S, last + i);
  return true;
}

void env_cut_by_panel(CutMeshData* mesh, const CutPanel* panel) {
  uint8_t* scratch = arena_scratch_mark();
  CutWork* w = arena_scratch_array<CutWork>(1);
  const uint32_t count = mesh->triangle_count;
  for (uint32_t i = 0; i < count; ++i) {
    CutTriangle& src = mesh->triangles[i];
    if (src.owner || !cut_boxes_meet(src.centre, src.half, panel->box_centre, panel->box_half)) continue;
    w->nv = w->ne = w->nt = 0;
    w->track = true;
    w->full = false;
    uint16_t tv[3], te[3];
    for (int k = 0; k < 3; ++k) tv[k] = cut_work_vertex(w, mesh->positions[src.v[k]], src.v[k]);
    for (int k = 0; k < 3 && !w->full; ++k) {
      te[k] = kCutNone;
      if (src.e[k] == kCutNone) continue;
      const CutEdge& g = mesh->edges[src.e[k] & 0x7fff];
      CutWorkEdge& e = w->e[w->ne];
      e.count = g.count;
      e.global = uint16_t(src.e[k] & 0x7fff);
      for (int s = 0; s < g.count; ++s)
        e.s[s] = {g.splits[s].t, cut_work_vertex(w, mesh->positions[g.splits[s].vertex], g.splits[s].vertex)};
      te[k] = uint16_t(w->ne++ | (src.e[k] & kCutReversed));
    }
    if (w->full) {
      mesh->overflows++;
      continue;
    }
    cut_add_work_triangle(w, tv[0], tv[1], tv[2], te[0], te[1], te[2], 0);
    if (!env_cut_by_planes(w, *panel, kCutTolerance)) {
      if (w->full) mesh->overflows++;
      continue;
    }
    // Everything the cut made must fit before anything is written back.
    uint32_t new_vertices = 0, new_edges = 0;
    for (uint32_t k = 0; k < w->nv; ++k) new_vertices += w->global[k] == kCutNone;
    for (uint32_t k = 0; k < w->ne; ++k) new_edges += w->e[k].global == kCutNone;
    if (mesh->vertex_count + new_vertices > mesh->vertex_capacity || mesh->edge_count + new_edges > mesh->edge_capacity ||
        mesh->triangle_count + w->nt - 1 > mesh->triangle_capacity) {
      mesh->overflows++;
      continue;
    }
    for (uint32_t k = 0; k < w->nv; ++k)
      if (w->global[k] == kCutNone) {
        w->global[k] = uint16_t(mesh->vertex_count);
        mesh->positions[mesh->vertex_count++] = w->p[k];
      }
    for (uint32_t k = 0; k < w->ne; ++k) {
      CutWorkEdge& e = w->e[k];
      if (e.global == kCutNone) {
        e.global = uint16_t(mesh->edge_count++);
        mesh->edges[e.global].output = kCutNone;
      }
      CutEdge& g = mesh->edges[e.global];
      g.count = e.count;
      for (int s = 0; s < e.count; ++s) g.splits[s] = {e.s[s].t, w->global[e.s[s].vertex], 0};
    }
    for (uint32_t k = 0; k < w->nt; ++k) {
      CutTriangle& t = k == 0 ? mesh->triangles[i] : mesh->triangles[mesh->triangle_count++];
      for (int c = 0; c < 3; ++c) {
        t.v[c] = w->global[w->t[k].v[c]];
        const uint16_t r = w->t[k].e[c];
        t.e[c] = r == kCutNone ? kCutNone : uint16_t(w->e[r & 0x7fff].global | (r & kCutReversed));
      }
      t.owner = w->t[k].outside ? nullptr : panel;
      cut_triangle_box(mesh, &t);
    }
  }
  arena_scratch_restore(scratch);
}

void env_cut_fix_t_junctions(CutMeshData* mesh) {
  for (uint32_t i = 0; i < mesh->triangle_count; ++i) {
    for (int k = 0; k < 3; ++k) {
      CutTriangle& t = mesh->triangles[i];
      if (t.e[k] == kCutNone) continue;
      const CutEdge& e = mesh->edges[t.e[k] & 0x7fff];
      const bool reversed = t.e[k] & kCutReversed;
      int s = -1;
      for (int j = 0; j < e.count; ++j)
        if (e.splits[j].vertex == t.v[k]) s = j;
      const int n = reversed ? s - 1 : s + 1;
      if (s < 0 || n < 0 || n >= e.count) continue;
      const uint16_t x = e.splits[n].vertex;
      const int k1 = (k + 1) % 3, k2 = (k + 2) % 3;
      if (x == t.v[k1]) continue;
      if (mesh->triangle_count >= mesh->triangle_capacity) {
        mesh->overflows++;
        return;  // the walk stops at the table's end
      }
      CutTriangle& rest = mesh->triangles[mesh->triangle_count++];
      rest = t;
      rest.v[0] = x, rest.v[1] = t.v[k1], rest.v[2] = t.v[k2];
      rest.e[0] = t.e[k], rest.e[1] = t.e[k1], rest.e[2] = kCutNone;
      cut_triangle_box(mesh, &rest);
      const uint16_t a = t.v[k], c = t.v[k2], ea = t.e[k], ec = t.e[k2];
      t.v[0] = a, t.v[1] = x, t.v[2] = c;
      t.e[0] = ea, t.e[1] = kCutNone, t.e[2] = ec;
      cut_triangle_box(mesh, &t);
      k = -1;  // the same triangle again
    }
  }
}

// --- Panels --------------------------------------------------------------

CutPanel env_cut_panel_frustum(const Mat44& projection, const Mat34& frame) {
  CutPanel p{};
  Mat34 view;
  mat34_inverse_orthogonal(&view, frame);
  mat44_mul_mat34(projection, view, &p.projector);
  Vec4 planes[6], corners[8];
  gfx_frustum_planes(planes, p.projector);
  gfx_frustum_corners(planes, corners);
  for (int i = 0; i < 4; ++i) p.planes[i] = planes[i];  // already facing out
  const int far_ring[4] = {4, 5, 7, 6};
  Vec4 pts[8];
  for (int i = 0; i < 4; ++i) {
    const Vec4& c = corners[far_ring[i]];
    p.corners[i] = Float3{c.x, c.y, c.z};
    pts[2 * i] = Vec4{c.x * 0.6f, c.y * 0.6f, c.z * 0.6f, 0};
    pts[2 * i + 1] = Vec4{c.x * 1.1f, c.y * 1.1f, c.z * 1.1f, 0};
  }
  cut_box_of(pts, 8, &p.box_centre, &p.box_half);
  return p;
}

bool env_cut_panels_overlap(const CutPanel& candidate, const CutPanel& placed) {
  if (!cut_boxes_meet(candidate.box_centre, candidate.box_half, placed.box_centre, placed.box_half)) return false;
  const int tris[2][3] = {{0, 1, 2}, {0, 2, 3}};
  uint8_t* scratch = arena_scratch_mark();
  CutWork* w = arena_scratch_array<CutWork>(1);
  bool overlap = false;
  for (const auto& tri : tris) {
    w->nv = w->ne = w->nt = 0;
    w->track = false;
    w->full = false;
    uint16_t v[3];
    for (int k = 0; k < 3; ++k) {
      const Float3& c = candidate.corners[tri[k]];
      v[k] = cut_work_vertex(w, Vec4{c.x, c.y, c.z, 1.0f}, kCutNone);
    }
    cut_add_work_triangle(w, v[0], v[1], v[2], kCutNone, kCutNone, kCutNone, 0);
    // A cut that ran out of room counts as an overlap: the candidate is not
    // placed on a guess.
    if (env_cut_by_planes(w, placed, kCutTolerance) || w->full) {
      overlap = true;
      break;
    }
  }
  arena_scratch_restore(scratch);
  return overlap;
}

Mat34 env_cut_panel_frame(const Vec4& sign, RandWordStream* stream) {
  const uint32_t* w = stream->next;
  constexpr float kWord = 1.0f / 4294967296.0f;
  const float z = float(w[0]) * kWord;
  const float a = float(w[1]) * kWord * 1.5707963f;
  const float r = std::sqrt(std::fmax(0.0f, 1.0f - z * z));
  const Vec4 d{r * std::sin(a) * sign.x, r * std::cos(a) * sign.y, z * sign.z, 0.0f};
  Mat34 f;
  mat34_from_direction(d, &f);
  stream->next = w + 2;
  const float roll = rand_stream_angle(stream).x;
  const float c = std::cos(roll), s = std::sin(roll);
  // Axes 0 and 1 turn about axis 2 (the direction).
  for (int i = 0; i < 3; ++i) {
    Vec4& row = f.r[i];
    const float x0 = row.x, x1 = row.y;
    row.x = c * x0 + s * x1;
    row.y = -s * x0 + c * x1;
  }
  return f;
}

namespace {

// Weighted choice among `count` parts of the list by one word; -1 when the
// weights sum to 0.
int cut_weighted_pick(const uint8_t* list, const bool* allowed, uint32_t count, const CutMeshPart* parts,
                  RandState* rs) {
  uint32_t total = 0;
  for (uint32_t i = 0; i < count; ++i)
    if (!allowed || allowed[i]) total += parts[list[i]].weight;
  if (!total) return -1;
  uint32_t r = rand_next(rs) % total;
  for (uint32_t i = 0; i < count; ++i) {
    if (allowed && !allowed[i]) continue;
    const uint32_t wgt = parts[list[i]].weight;
    if (r < wgt) return int(i);
    r -= wgt;
  }
  return -1;
}

void cut_shuffle_octants(int order[8], RandState* rs) {
  for (int i = 0; i < 8; ++i) order[i] = i;
  for (int i = 0; i < 7; ++i) {
    const uint32_t j = rand_next(rs) % uint32_t(8 - i);
    if (j) {
      const int t = order[i];
      order[i] = order[i + j];
      order[i + j] = t;
    }
  }
}

struct CutOctantLists {
  uint8_t parts[8][kCutOctantListCapacity];
  uint32_t count[8];
  uint32_t next[8];
};

}  // namespace

void env_cut_small_counts(const CutMeshSet& set, const uint32_t words[8], uint32_t out[8]) {
  int lo = int(set.small_count) - int(set.small_spread), hi = int(set.small_count) + int(set.small_spread);
  if (lo < 0) lo = 0;
  if (hi > int(kCutSmallListCap)) hi = int(kCutSmallListCap);
  if (lo > hi) lo = hi;
  for (int o = 0; o < 8; ++o) out[o] = words[o] % uint32_t(hi - lo + 1) + uint32_t(lo);
}

uint32_t env_cut_place_panels(uint32_t seed, CutPanelTable* table, const CutMeshSet& set, const CutMeshPart* parts,
                              const float* ranges) {
  table->count = 0;
  RandState rs;
  rand_seed_taus88(seed, &rs);
  uint8_t wide[256], small[256];
  uint32_t nw = 0, ns = 0;
  for (uint32_t i = 0; set.parts && i < set.part_count; ++i) {
    const uint8_t p = set.parts[i];
    if (p & 0x80 || p >= kCutMeshPartCount) continue;
    if (parts[p].wide == 1) wide[nw++] = p;
    else small[ns++] = p;
  }
  if (!nw && !ns) return 0;

  CutOctantLists wl{}, sl{};
  // Wide parts: dealt in passes, each to at most two opposite octants.
  uint8_t mask[256] = {};
  bool allowed[256];
  for (bool dealt = true; dealt && nw;) {
    dealt = false;
    int order[8];
    cut_shuffle_octants(order, &rs);
    for (int o : order) {
      for (uint32_t i = 0; i < nw; ++i) allowed[i] = mask[i] == 0 || mask[i] == (1u << (o ^ 7));
      const int pick = cut_weighted_pick(wide, allowed, nw, parts, &rs);
      if (pick < 0 || wl.count[o] >= kCutOctantListCapacity) continue;
      wl.parts[o][wl.count[o]++] = wide[pick];
      mask[pick] |= uint8_t(1u << o);
      dealt = true;
    }
  }
  // Small parts: count +- spread per octant.
  uint32_t words[8], small_counts[8];
  rand_fill(words, &rs, 8);
  env_cut_small_counts(set, words, small_counts);
  for (int o = 0; o < 8; ++o) {
    for (uint32_t k = 0; k < small_counts[o] && ns; ++k) {
      const int pick = cut_weighted_pick(small, nullptr, ns, parts, &rs);
      if (pick >= 0) sl.parts[o][sl.count[o]++] = small[pick];
    }
  }

  const float tiny_scale = set.size_scale;
  for (CutOctantLists* lists : {&wl, &sl}) {
    for (bool stored = true; stored && table->count < kCutPanelCapacity;) {
      stored = false;
      int order[8];
      cut_shuffle_octants(order, &rs);
      for (int o : order) {
        if (lists->next[o] >= lists->count[o] || table->count >= kCutPanelCapacity) continue;
        const uint8_t pi = lists->parts[o][lists->next[o]++];
        const CutMeshPart& part = parts[pi];
        const float* r = ranges + pi * kCutMeshRangeFloats;
        const Vec4 sign{o & 4 ? -1.0f : 1.0f, o & 2 ? -1.0f : 1.0f, o & 1 ? -1.0f : 1.0f, 1.0f};
        bool placed = false;
        for (int attempt = 0; attempt < kCutPlaceAttempts && !placed; ++attempt) {
          uint32_t w[5];
          rand_fill(w, &rs, 5);
          RandWordStream stream{w};
          const Mat34 frame = env_cut_panel_frame(sign, &stream);
          const float aspect = env_cut_range(r, 0, w[3]);
          float s = env_cut_range(r, 1, w[4]) * tiny_scale;
          if (s > 0.999f) s = 0.999f;
          const float th = s / std::sqrt(1.0f - s * s), tw = aspect * th;
          auto projection = [](float half_w, float half_h) {
            ViewParams vp{kMathHalfPi, 1.0f, 1.0f / 128.0f, 1.0f, -half_w, -half_h, half_w, half_h, 1.0f, 0.0f, 0.0f};
            Mat44 m;
            gfx_off_centre_projection(&m, vp);
            return m;
          };
          const CutPanel test = env_cut_panel_frustum(projection(tw * 1.001f, th * 1.001f), frame);
          bool overlap = false;
          for (uint32_t k = 0; k < table->count && !overlap; ++k)
            overlap = env_cut_panels_overlap(test, table->panels[k]);
          if (overlap) continue;
          CutPanel& out = table->panels[table->count++];
          out = env_cut_panel_frustum(projection(tw, th), frame);
          out.part = &part;
          out.ranges = r;
          placed = stored = true;
        }
        if (!placed) lists->next[o] = lists->count[o];  // the rest of this octant is dropped
      }
    }
  }
  return table->count;
}

void env_cut_mesh(uint32_t seed, const float* ranges, CutPanelTable* panels, const CutMeshPart* parts,
                  const CutMeshSet& set, CutMeshData* mesh) {
  panels->count = env_cut_place_panels(seed, panels, set, parts, ranges);
  if (!env_cut_build_sphere(set, mesh)) return;
  for (uint32_t i = 0; i < panels->count; ++i) env_cut_by_panel(mesh, &panels->panels[i]);
  env_cut_fix_t_junctions(mesh);
}
