/*
 * Culls boxes against planes, builds lookup volumes from collected boxes and picks one volume for
 * an object. The collectors append a box that passes the planes to one of two fixed-capacity
 * lists, the builders turn list entries into volumes with an inverse matrix, and the finders
 * return the id of the qualifying volume with the highest priority. A box is a Mat34 that maps the
 * cube from -1 to 1 on each axis into place, with its centre in the w components. The lists must
 * be initialised and their planes filled in before anything is collected.
 */
#include "render/view/visibility.h"

#include <cmath>
#include <cstring>

#include <xmmintrin.h>

#include "core/memory/arena.h"

namespace {

float absf(float x_value) { return std::fabs(x_value); }
Vec4 column(const Mat34& matrix, int count) {
  const float* r0 = &matrix.r[0].x;
  const float* r1 = &matrix.r[1].x;
  const float* r2 = &matrix.r[2].x;
  return Vec4{r0[count], r1[count], r2[count], 0.0f};
}
float lane(const Vec4& vec, int index) { return (&vec.x)[index]; }
float clamp1(float x_value) { return x_value < -1.0f ? -1.0f : (x_value > 1.0f ? 1.0f : x_value); }

// Every row's absolute sum, translation included, is at most 1: the unit
// cube mapped by m lies inside the unit cube.
bool maps_unit_cube_inside(const Mat34& matrix) {
  // A row (0.5, 0, 0, 0.4) reaches 0.9 and stays inside; with a translation of 0.6 it reaches 1.1
  // and fails.
  for (const Vec4& r : matrix.r)
    if (absf(r.x) + absf(r.y) + absf(r.z) + absf(r.w) > 1.0f) return false;
  return true;
}

// What the two volume kinds share for the choice of a volume.
struct VolumeView {
  uint8_t flags;
  const Mat34* inverse;
  const Vec4* scales;  // containment volumes
  const Mat34* box;    // overlap volumes
};

// Works in the volume's own space, where the volume is the unit cube: p is the sphere's centre
// there and m maps the object's box there. Overlap volumes need the box and the sphere to touch
// the volume; containment volumes accept either one lying wholly inside.
bool volume_qualifies(const VolumeView& view, const Vec4& sphere, const Mat34& object) {
  const Vec4 p = mat34_transform_point(*view.inverse, sphere);
  Mat34 m;
  mat34_mul(*view.inverse, object, &m);
  const float radius = sphere.w;
  if (!(view.flags & GFX_VOLUME_CONTAIN)) {
    // The box is apart from the volume on an axis when its centre lies further out than its reach
    // plus 1: a row (0.5, 0, 0, 1.6) fails, as 1.6 > 1.5. Only the volume's own three axes are
    // tried, so the sphere test below rejects some boxes that this one lets through.
    for (const Vec4& r : m.r)
      if (absf(r.w) > absf(r.x) + absf(r.y) + absf(r.z) + 1.0f) return false;
    // Clamping p gives the nearest point of the unit cube, which the box matrix takes back to
    // world space, because the radius is a world length.
    const Vec4 closest = mat34_transform_point(*view.box, Vec4{clamp1(p.x), clamp1(p.y), clamp1(p.z), 1.0f});
    const float dx = closest.x - sphere.x, dy = closest.y - sphere.y, dz = closest.z - sphere.z;
    return dx * dx + dy * dy + dz * dz <= radius * radius;
  }
  if (maps_unit_cube_inside(m)) return true;
  if (view.flags & GFX_VOLUME_BOX_ONLY) return false;
  // The scale turns the world radius into volume units on each axis. For a half extent of 4 the
  // scale is 0.25, so a radius of 2 becomes 0.5 and the centre may lie up to 0.5 from the middle.
  for (int k = 0; k < 3; k++)
    if (absf(lane(p, k)) + radius * lane(*view.scales, k) > 1.0f) return false;
  return true;
}

template <typename Volume>
const Volume* choose(const Volume* volumes, uint16_t count, const Vec4& sphere, const Mat34& object) {
  // Lower than an int8_t can hold, so the first qualifying volume is taken whatever priority the
  // collectors gave it.
  int best = -256;
  const Volume* chosen = nullptr;
  for (uint16_t i = 0; i < count; i++) {
    const Volume& v = volumes[i];
    // Testing the priority first also spares the matrix work for volumes that could not win.
    if (v.priority <= best) continue;  // the first of equal priorities wins
    const VolumeView view = {v.flags, &v.inverse, &v.scales, &v.box};
    if (!volume_qualifies(view, sphere, object)) continue;
    best = v.priority;
    chosen = &v;
  }
  return chosen;
}

// Inverse, then axis scales (containment) or the box itself.
template <typename Volume>
void set_shape(Volume* value, const Mat34& box) {
  mat34_inverse(&value->inverse, box);
  // The flags must already be stored in the volume. They decide which of scales and box is filled,
  // and volume_qualifies reads the same flag to use only that one.
  if (value->flags & GFX_VOLUME_CONTAIN) {
    const Mat34& i = value->inverse;
    // A row of the inverse has length 1 / half extent when the box's axes are perpendicular.
    float sx = std::sqrt(vec4_dot3(i.r[0], i.r[0])), sy = std::sqrt(vec4_dot3(i.r[1], i.r[1])),
          sz = std::sqrt(vec4_dot3(i.r[2], i.r[2]));
    value->scales = Vec4{sx, sy, sz, sz};
  } else {
    value->box = box;
  }
}

}  // namespace

void gfx_init_visibility_lists(VisibilityLists* lists) {
  // One block holds the three arrays end to end, so kVisibilityListBytes has to cover their summed
  // sizes. The entries are not cleared here; the counts tell which ones are filled.
  uint8_t* block = static_cast<uint8_t*>(arena_alloc(kVisibilityListBytes, 16));
  lists->nodes = reinterpret_cast<PointLightEntry*>(block);
  lists->colour_entries = reinterpret_cast<ColourVolumeEntry*>(block + kPointLightEntries * sizeof(PointLightEntry));
  lists->volume_entries = reinterpret_cast<VolumeEntry*>(reinterpret_cast<uint8_t*>(lists->colour_entries) +
                                                         kColourVolumeEntries * sizeof(ColourVolumeEntry));
  lists->node_count = 0;
  lists->colour_entry_count = 0;
  lists->volume_entry_count = 0;
  lists->node_capacity = kPointLightEntries;
  lists->colour_entry_capacity = kColourVolumeEntries;
  lists->volume_entry_capacity = kVolumeEntries;
  lists->min_luminance = 1.0f / 128.0f;
  lists->max_value = 128.0f;
  lists->depth_row = Vec4{0.0f, 0.0f, 0.0f, 0.0f};
  // Zeroed planes reject every box, since the nearest corner's distance comes out as 0 and has to
  // be below 0 to pass. A single lane left at zero does the same, so all four lanes of a group
  // must hold a plane.
  std::memset(&lists->planes, 0, sizeof lists->planes);
}

// The radius is half the diagonal of a box with perpendicular axes: half extents 1, 2 and 2 give
// sqrt(1 + 4 + 4) = 3.
Vec4 gfx_box_sphere(const Mat34& box) {
  const Vec4 x = column(box, 0), y = column(box, 1), z = column(box, 2);
  return Vec4{box.r[0].w, box.r[1].w, box.r[2].w, std::sqrt(vec4_dot3(x, x) + vec4_dot3(y, y) + vec4_dot3(z, z))};
}

// The nearest corner of the box to a plane lies |n.x| + |n.y| + |n.z| nearer
// than the centre; its distance is the smallest of the eight corners'. The
// four planes of a group are tested side by side, lane i in the order and
// with the rounding of a plane alone (the collector runs this per record).
bool gfx_box_visible_in_planes(const PlaneGroup* groups, int group_count, const Vec4& sphere, const Mat34& box) {
  const __m128 sx = _mm_set1_ps(sphere.x), sy = _mm_set1_ps(sphere.y), sz = _mm_set1_ps(sphere.z);
  const __m128 radius = _mm_set1_ps(sphere.w), zero = _mm_setzero_ps();
  // Only the sign bit is set, so the andnot below yields the absolute value.
  const __m128 sign = _mm_set1_ps(-0.0f);
  __m128 axes[3][3];
  for (int a = 0; a < 3; a++)
    for (int r = 0; r < 3; r++) axes[a][r] = _mm_set1_ps((&box.r[r].x)[a]);
  for (int g = 0; g < group_count; g++) {
    const PlaneGroup& p = groups[g];
    const __m128 nx = _mm_loadu_ps(&p.nx.x), ny = _mm_loadu_ps(&p.ny.x), nz = _mm_loadu_ps(&p.nz.x);
    const __m128 d = _mm_loadu_ps(&p.d.x);
    const __m128 centre =
        _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(sx, nx), _mm_mul_ps(sy, ny)), _mm_mul_ps(sz, nz)), d);
    __m128 reach = zero;
    for (int a = 0; a < 3; a++) {
      const __m128 dot =
          _mm_add_ps(_mm_add_ps(_mm_mul_ps(axes[a][0], nx), _mm_mul_ps(axes[a][1], ny)), _mm_mul_ps(axes[a][2], nz));
      const __m128 length = _mm_andnot_ps(sign, dot);
      reach = a == 0 ? length : _mm_add_ps(reach, length);
    }
    // The normals point outwards: a box is rejected once its sphere or its nearest corner is not
    // on the negative side of some plane. The not-less-than compares are also true for NaN, so a
    // box with broken numbers is culled.
    const __m128 outside =
        _mm_or_ps(_mm_cmpnlt_ps(centre, radius), _mm_cmpnlt_ps(_mm_sub_ps(centre, reach), zero));
    if (_mm_movemask_ps(outside)) return false;
  }
  return true;
}

void gfx_collect_visible_node(const uint32_t node_words[3], VisibilityLists* lists, const Mat34& box,
                              uint32_t payload, float gradient_scale, uint8_t flags, int8_t priority) {
  if (!gfx_box_visible_in_planes(lists->planes.groups, 2, gfx_box_sphere(box), box)) return;
  // A full list drops the box silently, so which boxes survive then depends on the order of the
  // calls.
  if (lists->colour_entry_count >= lists->colour_entry_capacity) return;
  ColourVolumeEntry& e = lists->colour_entries[lists->colour_entry_count++];
  e.flags = flags;
  e.priority = priority;
  e.minus_one = -1;
  std::memcpy(e.payload, node_words, sizeof e.payload);
  e.colour = payload;
  e.gradient_scale = gradient_scale;
  e.box = box;
}

void gfx_collect_visible_node_b(VisibilityLists* lists, const Mat34& box, uint8_t flags, int8_t priority) {
  if (!gfx_box_visible_in_planes(lists->planes.groups, 2, gfx_box_sphere(box), box)) return;
  if (lists->volume_entry_count >= lists->volume_entry_capacity) return;
  VolumeEntry& e = lists->volume_entries[lists->volume_entry_count++];
  // The arena block was not cleared at init, so this zeroes the fields that are not set below.
  std::memset(&e, 0, sizeof e);
  e.flags = flags;
  e.priority = priority;
  e.box = box;
}

void gfx_build_priority_volumes(PriorityVolumeArray* array, const Vec4& camera, float fade_scale, float fade_offset,
                                const VolumeEntry* entries, uint32_t value) {
  const uint16_t c = array->count;
  for (uint32_t i = 0; i < value && array->count < array->capacity; i++) {
    const VolumeEntry& e = entries[i];
    PriorityVolume& v = array->volumes[array->count++];
    // The id is the volume's index in the array plus 1, counting volumes that were there before
    // the call; 0 means no id. It is a byte, so it wraps beyond 255 volumes.
    v.id = (e.flags & GFX_VOLUME_ID_RULE) ? uint8_t(c + i + 1) : 0;
    v.flags = e.flags;
    v.priority = e.priority;
    v.zero = 0.0f;
    const float dx = camera.x - e.box.r[0].w, dy = camera.y - e.box.r[1].w, dz = camera.z - e.box.r[2].w;
    // Linear in the distance to the box's centre: with a scale of 0.1 and an offset of -1, a
    // distance of 15 gives 0.5.
    float fade = std::sqrt(dx * dx + dy * dy + dz * dz) * fade_scale + fade_offset;
    v.fade = fade < 0.0f ? 0.0f : (fade > 1.0f ? 1.0f : fade);
    set_shape(&v, e.box);
  }
}

void gfx_build_colour_volumes(ColourVolumeArray* array, const ColourVolumeEntry* entries, uint32_t value) {
  const uint16_t c = array->count;
  for (uint32_t i = 0; i < value && array->count < array->capacity; i++) {
    const ColourVolumeEntry& e = entries[i];
    ColourVolume& v = array->volumes[array->count++];
    // The flag works the other way round from gfx_build_priority_volumes: here it takes the id
    // away.
    v.id = (e.flags & GFX_VOLUME_ID_RULE) ? 0 : uint8_t(c + i + 1);
    v.flags = e.flags;
    v.priority = e.priority;
    std::memcpy(v.payload, e.payload, sizeof v.payload);
    v.colour = Vec4{0.0f, 0.0f, 0.0f, 0.0f};
    if (e.flags & GFX_VOLUME_COLOURED) {
      const float k = 1.0f / 255.0f;
      const float a = float(e.colour >> 24) * k;
      // The colour is multiplied by its alpha: 0x800000ff gives a = 0.502 and x = 0.502.
      // GFX_VOLUME_ALPHA_ZERO clears only w, after that multiplication.
      v.colour = Vec4{float(e.colour & 0xff) * k * a, float(e.colour >> 8 & 0xff) * k * a,
                      float(e.colour >> 16 & 0xff) * k * a, (e.flags & GFX_VOLUME_ALPHA_ZERO) ? 0.0f : a};
    }
    // A ramp that is 1 on the box's bottom face and 0 at gradient_scale
    // times the box's height above it.
    const Vec4 y = column(e.box, 1);
    const Vec4 t = {e.box.r[0].w, e.box.r[1].w, e.box.r[2].w, 0.0f};
    // o points down the ramp and q is the point where it reaches 0. For a centre at height 10, a
    // half height of 2 and a gradient_scale of 0.5, o.y = -2, q.y = 10 and the plane is (0, -0.5,
    // 0, 5): 1 at height 8, 0 at height 10, and negative above, as nothing clamps it here.
    const float s = -2.0f * e.gradient_scale;
    const Vec4 o = {s * y.x, s * y.y, s * y.z, 0.0f};
    const float len2 = vec4_dot3(o, o);
    if (len2 > 0.0f) {
      const Vec4 q = {t.x - y.x - o.x, t.y - y.y - o.y, t.z - y.z - o.z, 0.0f};
      const float inv = 1.0f / len2;
      v.gradient_plane = Vec4{o.x * inv, o.y * inv, o.z * inv, -vec4_dot3(o, q) * inv};
    } else {
      v.gradient_plane = Vec4{0.0f, 0.0f, 0.0f, 0.0f};  // no height: no ramp
    }
    set_shape(&v, e.box);
  }
}

// A result of 0 means either that no volume qualified or that the winner carries no id; such a
// winner still hides volumes of lower priority.
uint8_t gfx_find_priority_volume(const PriorityVolumeArray* array, const Vec4& sphere, const Mat34& object) {
  if (!array) return 0;
  const PriorityVolume* v = choose(array->volumes, array->count, sphere, object);
  return v ? v->id : 0;
}

uint8_t gfx_find_priority_volume_ex(const ColourVolumeArray* array, const Vec4& sphere, const Mat34& object,
                                    uint8_t* coloured) {
  // A null array counts as no volume, and the coloured output is written in every case. It stays 0
  // for a winner without an id, even a coloured one.
  const ColourVolume* v = array ? choose(array->volumes, array->count, sphere, object) : nullptr;
  *coloured = (v && v->id != 0 && (v->flags & GFX_VOLUME_COLOURED)) ? 1 : 0;
  return v ? v->id : 0;
}
