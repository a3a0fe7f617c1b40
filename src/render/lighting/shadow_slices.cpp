/*
 * Splits a camera's depth range into shadow slices, fits an orthographic light view to a slice,
 * finds the slices that hold receivers, and collects the casters to draw into each map. The steps
 * share one ShadowSliceSet. Splitting comes first, since it zeroes the whole set; marking then
 * raises GFX_SLICE_DRAWN on slices with a visible receiver. Collection works only on slices with
 * that bit, needs their light views already fitted, and lowers the bit again where no caster is
 * found or memory runs short.
 */
#include "render/lighting/shadow_slices.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/memory/arena.h"
#include "core/math/geometry.h"
#include "core/math/mat34.h"
#include "core/math/mat44.h"
#include "core/math/rotation.h"
#include "render/draw/items.h"
#include "render/draw/records.h"
#include "render/device/state_shadow.h"
#include "render/view/records.h"
#include "render/view/visibility.h"

namespace {

// Slack for comparing distances: a shadow distance within this of the near or far plane counts as
// equal to it, so no sliver slice appears.
constexpr float kEpsilon = 1.0f / 65536.0f;
// Spacing of splits when the near plane gives none.
constexpr float kMinSpacing = 0.0009765625f;

// (P^-1)^T p: a view-space plane carried into clip space.
Vec4 to_clip(const Mat44& inv, const Vec4& point) {
  // Reads the four rows as one run of 16 floats. Summing down column i multiplies by the
  // transpose: for a view point x = inv c, the plane value p.x equals (transposed inv p).c, so the
  // result can be tested on clip coordinates.
  const float* m = &inv.r[0].x;
  const float v[4] = {point.x, point.y, point.z, point.w};
  float o[4];
  for (int i = 0; i < 4; i++) o[i] = m[0 * 4 + i] * v[0] + m[1 * 4 + i] * v[1] + m[2 * 4 + i] * v[2] + m[3 * 4 + i] * v[3];
  return Vec4{o[0], o[1], o[2], o[3]};
}

}  // namespace

// Cuts znear to the shorter of shadow_distance and zfar into at most `value` slices, and adds one
// GFX_SLICE_BEYOND slice for any depth left up to zfar. The request is clamped to kMaxShadowSlices
// - 1 so that the extra slice still has a place. Slice k runs from splits[k] to splits[k + 1]. A
// shadow distance that does not pass the near plane gives a single beyond slice, which receiver
// marking ignores.
void gfx_split_shadow_slices(uint32_t value, ShadowSliceSet* out, const ViewRecord& view, float znear,
                             float shadow_distance, float zfar, float weight, const float split_offsets[3]) {
  std::memset(out, 0, sizeof *out);
  value = std::clamp<uint32_t>(value, 1, kMaxShadowSlices - 1);
  uint32_t count;
  if (shadow_distance <= znear + kEpsilon) {
    count = 1;
    out->slices[0].state = GFX_SLICE_BEYOND;
    out->splits[0] = znear;
    out->splits[1] = zfar;
  } else {
    // With room beyond the shadow distance, F ends the mapped slices there and the beyond slice
    // takes over; otherwise the mapped slices reach zfar themselves.
    const bool extra = zfar > shadow_distance + kEpsilon;
    const float F = extra ? shadow_distance : zfar;
    // Each slice needs at least one near distance of depth; a range too
    // short for n slices gets fewer, and a near plane at or behind the eye
    // neither rounds nor spaces the splits.
    const float step = znear > 0.0f ? znear : kMinSpacing;
    while (value > 1 && F - znear < float(value) * step) value--;
    // Written after the loop above has lowered `value`, so F lands at the end of the last mapped
    // slice. With znear 1, F 3.5 and 4 slices asked for, the 2.5 of depth allows only 2.
    out->splits[0] = znear;
    out->splits[value] = F;
    // Ratio of the geometric series. For znear 1, F 16 and 4 slices it is 2, giving 2, 4, 8,
    // against linear splits of 4.75, 8.5, 12.25. A weight of 0.5 blends them to 3.375, 6.25,
    // 10.125, which round to 3, 6, 10.
    const float ratio = znear > 0.0f ? std::pow(F / znear, 1.0f / float(value)) : 0.0f;
    float geo = znear;
    for (uint32_t k = 1; k < value; k++) {
      geo *= ratio;
      const float lin = znear + float(k) * (F - znear) / float(value);
      const float offset = split_offsets ? split_offsets[k - 1] : 0.0f;
      // A positive offset replaces the blend and is measured from the previous split, so moving
      // one split also moves a following one that has an offset. Without a usable near distance
      // the geometric term falls back to the linear one.
      float v = offset > kEpsilon ? out->splits[k - 1] + offset : lin + weight * ((znear > 0.0f ? geo : lin) - lin);
      if (znear > 0.0f) v = std::nearbyint(v / znear) * znear;
      // Leaves one step of depth for each slice still to come; the next line then keeps one step
      // after the previous split. The total range holds at least value steps, so both limits can
      // be met and the splits stay in ascending order.
      v = std::min(v, F - float(value - k) * step);
      v = std::max(v, out->splits[k - 1] + step);
      out->splits[k] = v;
    }
    count = value;
    if (extra) {
      out->slices[value].state = GFX_SLICE_BEYOND;
      out->splits[value + 1] = zfar;
      count = value + 1;
    }
  }
  out->count = uint8_t(count);
  // View depth grows along +z, so both planes are positive inside the slice: z - near and far - z.
  // They are stored in clip space, which ties them to this view's projection.
  Mat44 inv;
  mat44_inverse(view.projection, &inv);
  for (uint32_t k = 0; k < count; k++) {
    out->slices[k].near_plane = to_clip(inv, Vec4{0, 0, 1, -out->splits[k]});
    out->slices[k].far_plane = to_clip(inv, Vec4{0, 0, -1, out->splits[k + 1]});
  }
}

// ---- Fitting ---------------------------------------------------------------------------

namespace {

constexpr float kFitUnbounded = 1e30f;

// Lane i of a vector.
inline float lane_of(const Vec4& vec, int index) { return (&vec.x)[index]; }

// Takes a column of the rotation part, that is, one of the matrix's own axes in world space, with
// w 0. Column 2 is the forward axis of a camera and the direction in which the light travels.
Vec4 light_axis(const Mat34& matrix, int second_index) { return Vec4{lane_of(matrix.r[0], second_index), lane_of(matrix.r[1], second_index), lane_of(matrix.r[2], second_index), 0}; }

// The bound frame: the transposed rotation with its first row negated, so
// that windows read as the orthographic projection (which flips x) maps them.
Vec4 to_bound_frame(const Mat34& rotation, const Vec4& point) {
  return Vec4{-vec4_dot3(light_axis(rotation, 0), point), vec4_dot3(light_axis(rotation, 1), point),
              vec4_dot3(light_axis(rotation, 2), point), 0};
}

// Without the translation the light view sits at the world origin, so a point's light depth is
// simply its dot product with the light's axis. Caster collection relies on that when it narrows
// the depth range.
Mat34 rotation_only(const Mat34& matrix) {
  Mat34 r = matrix;
  for (Vec4& row : r.r) row.w = 0.0f;
  return r;
}

// The negated test also catches NaN. A zero vector comes back unchanged instead of being divided
// by zero.
Vec4 normalised(const Vec4& vec) {
  const float l2 = vec4_dot3(vec, vec);
  if (!(l2 > 0.0f)) return vec;
  const float r = 1.0f / std::sqrt(l2);
  return Vec4{vec.x * r, vec.y * r, vec.z * r, 0};
}

Vec4 minus3(const Vec4& first, const Vec4& second) { return Vec4{first.x - second.x, first.y - second.y, first.z - second.z, 0}; }
Vec4 cross3(const Vec4& first, const Vec4& second) {
  return Vec4{first.y * second.z - first.z * second.y, first.z * second.x - first.x * second.z, first.x * second.y - first.y * second.x, 0};
}

}  // namespace

// Builds the light's orthographic view around one slice. The stable fit bounds the slice with a
// sphere, whose radius does not change as the camera turns, and snaps the result to whole texels.
// The other fit takes the tighter box round the eight corners, so its window changes with the
// camera. `znear` and `zfar` pass straight through as the light's depth range.
void gfx_fit_shadow_slice(const ViewRecord& slice_view, const Vec4& size, ViewRecord* out, const Mat34& light,
                          float znear, float zfar, bool stable) {
  Vec4 planes[6];
  gfx_frustum_planes(planes, slice_view.projection);
  // One texel in clip units, where the map's width spans 2.
  const float texel = 2.0f / size.x;
  Mat34 transform;
  float window[4];
  float shift[2] = {0.0f, 0.0f};
  if (stable) {
    Vec4 corners[8];
    gfx_frustum_corners(planes, corners);
    // The corners where planes (0, 3, 4), (1, 2, 4), (1, 3, 5), (0, 2, 5) meet.
    const Vec4 sphere = vec3_sphere_of_four_points(corners[2], corners[1], corners[7], corners[4]);
    transform = rotation_only(light);
    // The sphere is found in the slice's view space, so its centre goes through the camera to
    // world space before it is turned into the light's frame.
    const Vec4 c = to_bound_frame(transform, mat34_transform_point(slice_view.camera, sphere));
    const float r = sphere.w;
    window[0] = c.x - r;
    window[1] = c.y - r;
    window[2] = c.x + r;
    window[3] = c.y + r;
    // Where the world origin falls, in texels: the shift that makes it whole,
    // so that the slice's texels do not crawl as the camera moves.
    ViewParams p = {1, 1, znear, zfar, window[0], window[1], window[2], window[3], 1, 0, 0};
    Mat44 projection, product;
    gfx_ortho_projection(&projection, p);
    Mat34 inverse;
    mat34_inverse_rigid(&inverse, transform);
    mat44_mul_mat34(projection, inverse, &product);
    // The translation column holds the world origin's clip position; times S/2 it is in texels. At
    // S 1024 a value of 0.3 gives 153.6, which rounds to 154, so the shift is 0.4 of a texel,
    // 0.00078 in clip units.
    for (int i = 0; i < 2; i++) {
      const float e = product.r[i].w * size.x * 0.5f;
      shift[i] = (std::floor(e + 0.5f) - e) * texel;
    }
  } else {
    Vec4 corners[8];
    gfx_frustum_corners(planes, corners);
    const Vec4 L = light_axis(light, 2);
    // Two slice edges that meet at corner 4, turned to world space. Together with the light's
    // direction they define the frame, in place of the light's own sideways axes.
    const Vec4 e1 = mat34_rotate_vector(slice_view.camera, normalised(minus3(corners[5], corners[4])));
    const Vec4 e2 = mat34_rotate_vector(slice_view.camera, normalised(minus3(corners[6], corners[4])));
    Mat34 R;
    mat34_from_direction_two(L, e1, e2, &R);
    transform = rotation_only(R);
    float lo[2] = {kFitUnbounded, kFitUnbounded}, hi[2] = {-kFitUnbounded, -kFitUnbounded};
    for (const Vec4& corner : corners) {
      const Vec4 b = to_bound_frame(transform, mat34_transform_point(slice_view.camera, corner));
      lo[0] = std::min(lo[0], b.x);
      lo[1] = std::min(lo[1], b.y);
      hi[0] = std::max(hi[0], b.x);
      hi[1] = std::max(hi[1], b.y);
    }
    // Two texels of margin on each side. A 100-unit width at S 1024 has texels of about 0.098
    // units, and 100 * 2 / 1024 adds about 0.195.
    const float mx = (hi[0] - lo[0]) * texel, my = (hi[1] - lo[1]) * texel;
    window[0] = lo[0] - mx;
    window[1] = lo[1] - my;
    window[2] = hi[0] + mx;
    window[3] = hi[1] + my;
    if (!(std::max(hi[0] - lo[0], hi[1] - lo[1]) < kFitUnbounded)) {
      // No usable corners: an empty window at the atlas centre.
      window[0] = window[2] = size.x * 0.5f;
      window[1] = window[3] = size.x * 0.5f;
      window[2] += 1.0f;
      window[3] += 1.0f;
    }
  }
  out->camera = transform;
  out->kind = GFX_VIEW_ORTHO;
  out->params = ViewParams{1, 1, znear, zfar, window[0], window[1], window[2], window[3], 1, shift[0], shift[1]};
  out->slices = nullptr;
  out->lights = nullptr;
  out->depth_min = 0.0f;
  out->depth_max = 1.0f;
  // The build comes after the camera, kind and parameters are set, because the derived matrices
  // and planes depend on them.
  gfx_build_view(out);
  gfx_copy_view_reference(out);
}

// Turns clip coordinates of -1..1 into texture coordinates of 0..1, with y flipped and half a
// texel added. At S 1024, clip x -1 becomes 0.5/1024, the centre of the first texel. The offset is
// carried by the w row, and depth passes unchanged. The result addresses one S by S map; the
// slice's rows in the atlas are not applied here.
void gfx_shadow_texture_matrix(const Mat44& vp, float size, Vec4 out[3]) {
  const float o = 0.5f + 0.5f / size;
  auto row = [&](float alpha, const Vec4& rotation) {
    return Vec4{alpha * rotation.x + o * vp.r[3].x, alpha * rotation.y + o * vp.r[3].y, alpha * rotation.z + o * vp.r[3].z, alpha * rotation.w + o * vp.r[3].w};
  };
  out[0] = row(0.5f, vp.r[0]);
  out[1] = row(-0.5f, vp.r[1]);
  out[2] = vp.r[2];
}

// ---- Receivers -------------------------------------------------------------------------

namespace {

// Records the receiver scan reads: culled, with bits 2 and 3 of their flags.
constexpr uint16_t kReceiverMask = GFX_RECORD_NO_CULL | GFX_RECORD_COLOUR | GFX_RECORD_CASTER;
constexpr uint16_t kReceiverValue = GFX_RECORD_COLOUR | GFX_RECORD_CASTER;
constexpr uint32_t kReceiverLayers = 1u << 2 | 1u << 3;

}  // namespace

// Adds to *query.result the wanted slices that a visible receiver touches. Returns false once
// every wanted slice is found, so a caller can stop early, and true when the lists ran out first.
// Results accumulate over calls, so the caller clears the result beforehand.
bool gfx_scan_receiver_query(const ReceiverQuery& query, const DrawLayer* layers, uint32_t layer_mask) {
  const uint32_t n = std::min<uint32_t>(query.count, kMaxShadowSlices - 1);
  uint32_t result = *query.result;
  for (uint32_t k = 2; k <= 3; k++) {
    if (!(layer_mask & kReceiverLayers & 1u << k)) continue;
    for (const DrawRecordList& list : layers[k].lists) {
      for (const DrawRecord* rec = list.first; rec; rec = rec->next) {
        if ((rec->flags & kReceiverMask) != kReceiverValue) continue;
        const BoundedDrawRecord* b = gfx_record_bounds(rec);
        const float r = b->sphere.w;
        // The direction's w scales the radius into the depth; gfx_mark_receiver_slices passes 0,
        // which leaves the sphere centre's depth along the view.
        const float d = vec4_dot3(query.view_direction, b->sphere) + query.view_direction.w * r;
        uint32_t candidates = 0;
        for (uint32_t j = 0; j < n; j++) {
          // Splits ascend, so a sphere that ends before slice j cannot reach a later one. With
          // splits 1, 3, 6, 10, 16, a sphere covering 4.5 to 6.5 sets bits 1 and 2 and stops at
          // slice 3.
          if (d + r < query.splits[j]) break;
          if (d - r <= query.splits[j + 1]) candidates |= 1u << j;
        }
        // The box test is the costly part and runs only for a record that would add a slice not
        // yet found.
        const uint32_t next = result | (candidates & query.wanted);
        if (next == result) continue;
        if (!gfx_box_visible_in_planes(&query.planes, 1, b->sphere, b->box)) continue;
        result = next;
        *query.result = result;
        if (result == query.wanted) return false;
      }
    }
  }
  return true;
}

// Sets GFX_SLICE_DRAWN on the slices among the first `value` that have a visible receiver. Beyond
// slices are never wanted, and other state bits are left alone.
void gfx_mark_receiver_slices(uint32_t value, ShadowSliceSet* set, const DrawLayer* layers, const ViewRecord& camera) {
  value = std::min<uint32_t>(value, set->count);
  uint32_t wanted = 0;
  for (uint32_t k = 0; k < value; k++)
    if (!(set->slices[k].state & GFX_SLICE_BEYOND)) wanted |= 1u << k;
  if (!wanted) return;
  uint32_t result = 0;
  ReceiverQuery q = {};
  q.view_direction = light_axis(camera.camera, 2);
  q.result = &result;
  q.count = value;
  q.planes = camera.planes.groups[0];
  q.wanted = wanted;
  // The scan measures depth from the world origin, so the splits are moved by the eye's own depth
  // along the view direction.
  const float base = vec4_dot3(gfx_view_position(camera), q.view_direction);
  for (uint32_t k = 0; k <= value; k++) q.splits[k] = base + set->splits[k];
  gfx_scan_receiver_query(q, layers, kReceiverLayers);
  for (uint32_t k = 0; k < value; k++)
    if (result >> k & 1) set->slices[k].state |= GFX_SLICE_DRAWN;
}

// ---- Caster volumes --------------------------------------------------------------------

namespace {

// A quad of the swept volume. Corners 0 to 7 belong to the frustum, and 8 to 15 are the same
// corners moved towards the light.
struct VolumeFace {
  uint8_t corners[4];
  uint8_t links[4];  // the face across the edge from corner i to corner i + 1
  uint8_t cls;       // 0 kept, 1 moved towards the light, 2 parallel or a side face
};

// Depends on the corner order of gfx_frustum_corners: faces 0 and 1 differ in bit 0 of the corner
// index, 3 and 2 in bit 1, 4 and 5 in bit 2. The links must agree with the corners, since the
// silhouette walk follows them from face to face.
constexpr VolumeFace kFrustumFaces[6] = {
    {{0, 2, 6, 4}, {4, 2, 5, 3}, 0}, {{1, 5, 7, 3}, {3, 5, 2, 4}, 0}, {{2, 3, 7, 6}, {4, 1, 5, 0}, 0},
    {{0, 4, 5, 1}, {0, 5, 1, 4}, 0}, {{0, 1, 3, 2}, {3, 1, 2, 0}, 0}, {{4, 6, 7, 5}, {0, 2, 1, 3}, 0},
};

constexpr float kParallelLimit = 0.0009765625f;

}  // namespace

// Sweeps the frustum by `extension` towards the light and writes the inward planes of the
// resulting convex volume, returning their number. Faces that look towards the light move, the
// others stay, and a side face closes each edge between a moved and a kept face. Six faces and at
// most twelve edges give the bound of 18.
uint32_t gfx_caster_volume_planes(const Vec4 planes[6], const Mat34& light, float extension, Vec4 out[18]) {
  Vec4 corners[16];
  gfx_frustum_corners(planes, corners);
  const Vec4 L = light_axis(light, 2);
  Vec4 in_light[8];
  // In the light's frame, the z of a face normal tells directly how it faces the light.
  for (int k = 0; k < 8; k++) {
    in_light[k] = Vec4{vec4_dot3(light_axis(light, 0), corners[k]), vec4_dot3(light_axis(light, 1), corners[k]),
                       vec4_dot3(L, corners[k]), 0};
    corners[k + 8] = Vec4{corners[k].x - extension * L.x, corners[k].y - extension * L.y,
                          corners[k].z - extension * L.z, 1.0f};
  }
  // The winding of the face table depends on the projection's handedness:
  // the frustum's centre tells which side of each face is inside.
  Vec4 middle = {0, 0, 0, 0};
  for (int k = 0; k < 8; k++) middle = Vec4{middle.x + in_light[k].x / 8, middle.y + in_light[k].y / 8,
                                           middle.z + in_light[k].z / 8, 0};
  VolumeFace faces[18];
  uint32_t count = 6;
  for (int f = 0; f < 6; f++) {
    faces[f] = kFrustumFaces[f];
    const uint8_t* c = faces[f].corners;
    // Worked case: for a box lit from straight above, the top face's inner normal points down
    // along the light, so it is class 1 and moves up. The bottom is class 0 and the four walls are
    // class 2, so no side faces are needed and six planes remain.
    Vec4 n = cross3(minus3(in_light[c[2]], in_light[c[1]]), minus3(in_light[c[3]], in_light[c[2]]));
    if (vec4_dot3(n, minus3(middle, in_light[c[1]])) < 0.0f) n = Vec4{-n.x, -n.y, -n.z, 0};
    // Inner normal along the light: the face looks towards it and moves.
    faces[f].cls = n.z < -kParallelLimit ? 0 : n.z > kParallelLimit ? 1 : 2;
  }
  // Corner index of a face's set: the moved copies for class 1.
  auto corner_of = [](const VolumeFace& face, int index) { return uint8_t(face.corners[index] + (face.cls == 1 ? 8 : 0)); };
  for (uint32_t f = 0; f < 6; f++) {
    // A class 2 face runs along the sweep, so its plane already bounds the volume on that side and
    // its edges need no side face.
    if (faces[f].cls == 2) continue;
    for (int j = 0; j < 4; j++) {
      const uint32_t g = faces[f].links[j];
      if (g >= 6 || faces[g].cls == 2 || faces[g].cls == faces[f].cls) continue;
      // One side face per silhouette edge: the edge in this face's set,
      // walked backwards, then the same edge in the other set.
      const int a = faces[f].corners[j], b = faces[f].corners[(j + 1) & 3];
      const int shift = faces[f].cls == 1 ? 8 : 0, other = 8 - shift;
      VolumeFace side = {{uint8_t(b + shift), uint8_t(a + shift), uint8_t(a + other), uint8_t(b + other)},
                         {0xff, 0xff, 0xff, 0xff}, 2};
      const uint8_t s = uint8_t(count);
      faces[count++] = side;
      // Both faces now link to the side face. Its index is 6 or more, so the neighbour skips this
      // edge and does not build it twice.
      faces[f].links[j] = s;
      for (uint8_t& link : faces[g].links)
        if (link == f) link = s;
    }
  }
  // The volume is convex: its corners' mean lies inside every plane.
  Vec4 centre = {0, 0, 0, 0};
  for (const Vec4& c : corners) centre = Vec4{centre.x + c.x / 16, centre.y + c.y / 16, centre.z + c.z / 16, 0};
  for (uint32_t f = 0; f < count; f++) {
    uint8_t c[4];
    // Side faces already index all 16 corners; only the six original faces need their class
    // applied.
    for (int i = 0; i < 4; i++) c[i] = f < 6 ? corner_of(faces[f], i) : faces[f].corners[i];
    Vec4 n = normalised(cross3(minus3(corners[c[2]], corners[c[1]]), minus3(corners[c[3]], corners[c[2]])));
    float d = -vec4_dot3(n, corners[c[1]]);
    if (vec4_dot3(n, centre) + d < 0.0f) {
      n = Vec4{-n.x, -n.y, -n.z, 0};
      d = -d;
    }
    out[f] = Vec4{n.x, n.y, n.z, d};
  }
  return count;
}

// ---- Caster collection -----------------------------------------------------------------

namespace {

// The outline area of a box's projection, in texels: the hexagon its three
// projected half axes span.
float projected_box_area(const Mat44& vp, const Mat34& box, float texels_per_unit, float weight) {
  float p[3][2];
  for (int j = 0; j < 3; j++) {
    const Vec4 a = light_axis(box, j);
    for (int i = 0; i < 2; i++) p[j][i] = vec4_dot3(vp.r[i], a) * texels_per_unit / weight;
  }
  auto cross2 = [&](int first, int second) { return std::fabs(p[first][0] * p[second][1] - p[first][1] * p[second][0]); };
  // For a box seen square on with half axes of 2 and 3 texels, only one pair contributes: 4 * 6 =
  // 24, the area of the 4 by 6 outline.
  return 4.0f * (cross2(0, 1) + cross2(1, 2) + cross2(2, 0));
}

}  // namespace

// Gathers each bin's items once, then tests them against every drawn slice the bin feeds. Each
// slice receives a sorted run of items and their depth bounds, and its light view is narrowed and
// rebuilt. The slices must be marked and `slice_views` fitted first. With nothing marked or no
// bins, the set is left as it was.
void gfx_collect_shadow_casters(float extension, ShadowSliceSet* set, const DrawLayer* layers,
                                const ViewRecord& camera, const Mat34& light, ViewRecord* slice_views, uint32_t value,
                                bool whole_view, float size, const CasterBin* bins, uint32_t bin_count) {
  value = std::min<uint32_t>(value, std::min<uint32_t>(set->count, kMaxShadowSlices - 1));
  bool any = false;
  for (uint32_t k = 0; k < value; k++) any = any || (set->slices[k].state & GFX_SLICE_DRAWN);
  if (!any || bin_count == 0) return;

  uint8_t* scratch = arena_scratch_mark();
  const uint8_t saved_mode = g_gfx_pass_state.render_mode;
  // The mode applies only while the items are gathered; each way out from here puts the saved one
  // back.
  g_gfx_pass_state.render_mode = 2;
  // One bin's candidates; `slices` is how many leading slices they may cast into.
  struct Gathered {
    DrawItem* items;
    uint32_t count;
    uint32_t slices;
  };
  Gathered* gathered = arena_scratch_array<Gathered>(bin_count);
  uint64_t room = 0;
  // Casters that do not fit the arena cost the frame its shadows, not the
  // process.
  auto free_bytes = [] { return uint64_t(arena_free_bytes()); };
  // Used before the item block is taken, so lowering the drawn bits, restoring the mode and
  // dropping the scratch undoes everything.
  auto no_shadows = [&] {
    for (uint32_t k = 0; k < value; k++) set->slices[k].state &= ~uint32_t(GFX_SLICE_DRAWN);
    g_gfx_pass_state.render_mode = saved_mode;
    arena_scratch_restore(scratch);
  };
  for (uint32_t b = 0; b < bin_count; b++) {
    Gathered& g = gathered[b];
    g = Gathered{nullptr, 0, std::min(bins[b].max_slices, value)};
    if (!g.slices) continue;
    const uint64_t mask = uint64_t(bins[b].layers_hi) << 32 | bins[b].layers_lo;
    const uint32_t records = gfx_count_records_masked(layers, mask);
    if (uint64_t(records) * sizeof(DrawItem) + 64 > free_bytes()) return no_shadows();
    g.items = arena_scratch_array<DrawItem>(records);
    DrawItem* end = g.items;
    for (uint32_t k = 0; k < kDrawLayers; k++)
      if (mask >> k & 1) end = gfx_collect_unculled(end, &layers[k]);
    g.count = uint32_t(end - g.items);
    // Worst case, with every item accepted in every slice: 100 items for 4 slices and 20 for 1
    // need room for 420.
    room += uint64_t(g.count) * g.slices;
  }
  g_gfx_pass_state.render_mode = saved_mode;
  // Room for every slice's items, and scratch for each slice's camera view.
  if (room == 0 || room * sizeof(DrawItem) + value * (sizeof(ViewRecord) + 32) + 64 > free_bytes()) return no_shadows();

  // One block holds all slices' items back to back. The slices keep pointers into it after the
  // return, so they last only as long as this arena memory.
  DrawItem* const base = static_cast<DrawItem*>(arena_alloc(sizeof(DrawItem) * room, 8));
  DrawItem* out = base;
  const Vec4 L = light_axis(light, 2);
  for (uint32_t k = 0; k < value; k++) {
    ShadowSlice& slice = set->slices[k];
    if (!(slice.state & GFX_SLICE_DRAWN)) continue;
    // Slice bits sit in the upper half of the record's bytes: 16 for slice 0, up to 128 for slice
    // 3.
    const uint8_t bit = uint8_t(16u << k);
    ViewRecord& lv = slice_views[k];
    // a. The test planes: the light view's sides, then the swept volume.
    ViewRecord* slice_camera = arena_scratch_array<ViewRecord>(1);
    gfx_clone_view_depth(camera, slice_camera, set->splits[k], set->splits[k + 1]);
    Vec4 volume[18];
    const uint32_t volume_count =
        gfx_caster_volume_planes(whole_view ? camera.planes.inward : slice_camera->planes.inward, light, extension,
                                 volume);
    PlaneGroup groups[1 + 5];
    groups[0] = lv.planes.groups[0];
    // The volume's planes point inwards and are negated for the visibility test, four to a group.
    // 18 planes fill 5 groups, so with the light view's own group the test takes 6.
    vec4_negate_transpose(volume, &groups[1].nx, int(volume_count));
    const int group_count = 1 + int((volume_count + 3) / 4);
    // b. Depth scale and the texel area of a unit disk.
    const float s = 32767.0f / (lv.params.zfar - lv.params.znear);
    // Pi/4 times the projection scales times S squared. A 100-unit window at S 1024 has 10.24
    // texels per unit, and a disk of radius 1 covers about 329 texels.
    const float area = std::fabs(lv.projection.r[0].x) * size * std::fabs(lv.projection.r[1].y) * size * 0.78539816f;
    const Vec4 eye = gfx_view_position(lv);
    DrawItem* first = out;
    float min_depth = kFitUnbounded, max_depth = -kFitUnbounded;
    for (uint32_t b = 0; b < bin_count; b++) {
      const Gathered& g = gathered[b];
      if (g.slices <= k) continue;
      for (uint32_t i = 0; i < g.count; i++) {
        const DrawItem& candidate = g.items[i];
        const DrawRecord* rec = candidate.record();
        if (!rec) continue;
        // c. A record that states its slices skips the tests.
        const BoundedDrawRecord* bounded = gfx_record_bounds(rec);
        const bool taken = (rec->vis_mode & bit)
                               ? (rec->visible & bit) != 0
                               : gfx_box_visible_in_planes(groups, group_count, bounded->sphere, bounded->box);
        if (!taken) continue;
        // d. Small casters: their disk, else their box, covers few texels.
        const Vec4& sphere = bounded->sphere;
        const float weight = float(rec->depth);
        const Vec4 centre = {sphere.x, sphere.y, sphere.z, 1.0f};
        // The floor keeps the divisions below away from zero.
        const float cw = std::max(0.0009765625f, vec4_dot3(lv.view_projection.r[3], centre) + lv.view_projection.r[3].w);
        const float rr = sphere.w / cw;
        bool small = rr * rr * area * weight < kSmallCasterArea;
        // The box's outline is measured exactly, so it needs none of the
        // quartering that a four-fold estimate of it would.
        if (!small)
          small = projected_box_area(lv.view_projection, bounded->box, size * 0.5f, cw) * weight < kSmallCasterArea;
        const float distance = std::sqrt(vec4_dot3(minus3(eye, sphere), minus3(eye, sphere)));
        // Depth is scaled to 0..32767 over the light view's range before narrowing, so that the
        // low-detail mark can be combined with it. In a range of 0 to 1000, a distance of 500
        // gives 16383.
        const float depth = std::clamp((distance - lv.params.znear) * s, 0.0f, 32767.0f);
        const float along = vec4_dot3(sphere, L);
        min_depth = std::min(min_depth, along - sphere.w);
        max_depth = std::max(max_depth, along + sphere.w);
        // e. The item.
        DrawItem item = candidate;
        item.set_record(rec);
        item.depth = uint16_t(uint16_t(depth) | (small ? kItemLowDetail : 0));
        item.flags = rec->flags;
        *out++ = item;
      }
    }
    // f. Sorted by depth; the light view narrowed to the casters.
    const uint32_t count = uint32_t(out - first);
    // A marked slice without casters loses its drawn bit, so each slice still marked afterwards
    // has at least one item.
    if (count == 0) {
      slice.state &= ~uint32_t(GFX_SLICE_DRAWN);
      slice.items = nullptr;
      slice.item_count = 0;
      continue;
    }
    gfx_sort_items(first, out, GFX_SORT_GROUP_RUNS);
    slice.items = first;
    slice.item_count = count;
    slice.min_depth = min_depth;
    slice.max_depth = max_depth;
    // The range can only shrink: -500..500 with casters from -120 to 80 becomes -120..80. The next
    // check keeps a positive width, and the rebuild brings the projection in line with the new
    // range.
    lv.params.znear = std::max(lv.params.znear, min_depth);
    lv.params.zfar = std::min(lv.params.zfar, max_depth);
    if (!(lv.params.zfar > lv.params.znear)) lv.params.zfar = lv.params.znear + 0.0009765625f;
    gfx_build_view(&lv);
  }
  // Accepted items were copied into the block, so the gathered lists and the cloned camera views
  // are no longer needed.
  arena_scratch_restore(scratch);
  // The arena keeps exactly the items stored.
  arena_restore(reinterpret_cast<uint8_t*>(out));
}
