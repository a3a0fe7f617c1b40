// The scrolling field's share of the environment draw class: its draw
// command, the cells culled by their spheres, and the points and glints of
// the visible cells.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <emmintrin.h>
#include <xmmintrin.h>

#include "core/arena.h"
#include "core/mat44.h"
#include "env/scroll_field.h"
#include "env/point_vertex_store.h"
#include "env/spinning_sky.h"
#include "render/draw/layer_passes.h"
#include "render/draw/vertex_colour.h"
#include "render/view/cameras.h"
#include "render/view/records.h"

namespace {

// A visible cell and where its slot starts relative to the camera.
struct FieldVisibleCell {
  const FieldCell* cell;
  float x_offset;
};

struct FieldCullState {
  const ScrollField* field;
  float visibility;
  Vec4 camera;  // the field's origin in the world
  FieldVisibleCell* cells;
  uint32_t count;
};

const ScrollField* field_of(const EnvDrawCommand* command) {
  return reinterpret_cast<const ScrollField*>(command->data);
}

Vec4 field_camera_position(const Mat34& camera) { return Vec4{camera.r[0].w, camera.r[1].w, camera.r[2].w, 1.0f}; }

bool field_cull(const EnvDrawCommand* command, EnvPassTotals* totals, EnvPassFrame* frame, void** state) {
  const ScrollField* field = field_of(command);
  const ViewRecord* view = gfx_current_view();
  if (!field || !field->cells || !view) return false;
  const FieldLayout& lay = field->layout;
  const uint64_t bytes = sizeof(FieldCullState) + uint64_t(field->cell_count) * sizeof(FieldVisibleCell) + 64;
  if (bytes >= arena_free_bytes()) return false;
  auto* cull = arena_scratch_array<FieldCullState>(1);
  cull->cells = arena_scratch_array<FieldVisibleCell>(uint64_t(field->cell_count));
  cull->count = 0;
  cull->field = field;
  cull->visibility = command->visibility;
  cull->camera = field_camera_position(g_cam_main_view.camera);
  // Where the window's first slot starts, relative to the camera.
  const double scroll = double(field->desc->speed) * field->time;
  const double g = std::floor((scroll + double(lay.stream_width) * 0.5) / double(lay.row_length));
  const double h = std::floor((g - lay.half_rows) * double(lay.slot_ratio) + double(lay.half_spare));
  const double base_x = (h - lay.half_slots) * double(lay.slot_length) + double(lay.stream_start) - scroll;
  const Vec4 origin = cull->camera;
  // The view's planes in the field's space (the translation to the camera):
  // the cells are tested where they are stored.
  const Mat34 field_space = mat34_from_position(origin);
  Vec4 planes[6];
  env_view_planes_in(planes, *view, field_space);
  // The planes four to a register (the last two always passed), so that a
  // cell takes its six tests at once, each summed as one at a time would.
  const float inf = std::numeric_limits<float>::infinity();
  __m128 plane_x[2], plane_y[2], plane_z[2], plane_w[2];
  for (int h = 0; h < 2; ++h) {
    const Vec4* p = planes + 4 * h;
    const bool more = h == 0;
    plane_x[h] = _mm_setr_ps(p[0].x, p[1].x, more ? p[2].x : 0.0f, more ? p[3].x : 0.0f);
    plane_y[h] = _mm_setr_ps(p[0].y, p[1].y, more ? p[2].y : 0.0f, more ? p[3].y : 0.0f);
    plane_z[h] = _mm_setr_ps(p[0].z, p[1].z, more ? p[2].z : 0.0f, more ? p[3].z : 0.0f);
    plane_w[h] = _mm_setr_ps(p[0].w, p[1].w, more ? p[2].w : inf, more ? p[3].w : inf);
  }
  *totals = EnvPassTotals{};
  for (int32_t i = 0; i < field->cell_count; ++i) {
    const FieldCell& cell = field->cells[i];
    if (cell.sphere.w == 0.0f) continue;
    const float x_offset = float(double(uint16_t(cell.tag - field->base_slot)) * double(lay.slot_length) + base_x);
    const __m128 cx = _mm_set1_ps(cell.sphere.x + x_offset), cy = _mm_set1_ps(cell.sphere.y),
                 cz = _mm_set1_ps(cell.sphere.z), r = _mm_set1_ps(-cell.sphere.w);
    int inside = 0xFF;
    for (int h = 0; h < 2; ++h) {
      const __m128 d = _mm_add_ps(
          _mm_add_ps(_mm_add_ps(_mm_mul_ps(plane_x[h], cx), _mm_mul_ps(plane_y[h], cy)), _mm_mul_ps(plane_z[h], cz)),
          plane_w[h]);
      inside &= _mm_movemask_ps(_mm_cmpgt_ps(d, r)) << (4 * h) | (0xF0 >> (4 * h));
    }
    if (inside != 0xFF) continue;
    for (uint32_t l = 0; l < kEnvPointPasses; ++l) totals->points[l] += cell.counts[l];
    totals->glints += cell.counts[kFieldGlintList];
    cull->cells[cull->count++] = FieldVisibleCell{&cell, x_offset};
  }
  mat34_identity(&frame->point_world);
  frame->point_world.r[0].w = origin.x;
  frame->point_world.r[1].w = origin.y;
  frame->point_world.r[2].w = origin.z;
  frame->size_factor = 1.0f;
  mat34_identity(&frame->glint_world);
  *state = cull;
  return cull->count > 0;
}

// Per class the factors of (x, y, z, size), made once per pass; when every
// class has the same bits the items' classes need not be read.
struct FieldVertexScales {
  __m128 by_class[8];
  bool uniform;
};

void field_prepare_scales(const float size_scale[8], FieldVertexScales* out) {
  for (uint32_t c = 0; c < 8; ++c) out->by_class[c] = _mm_setr_ps(1.0f, 1.0f, 1.0f, size_scale[c]);
  // Each class's bits those of the next: all eight the same.
  out->uniform = std::memcmp(size_scale, size_scale + 1, 7 * sizeof(float)) == 0;
}

// The vertices of n items; Uniform: every class takes class 0's factors.
template <bool Uniform>
void field_item_vertices_run(const FieldItem* items, uint32_t n, float x_offset, const FieldVertexScales& scales,
                             EnvPointVertex* out) {
  const __m128* scale = scales.by_class;
  const __m128 shift = _mm_setr_ps(x_offset, 0.0f, 0.0f, 0.0f);
  auto factor = [scale](const FieldItem& it) { return Uniform ? scale[0] : scale[it.item_class & 7u]; };
  // An item's first 16 bytes and a vertex's are both (x, y, z, size).
  // Four items at a time make five whole 16-byte stores of vertices; the
  // shuffles move bits only, so each vertex is the one the loop below
  // would write.
  uint32_t k = 0;
  for (; k + 4 <= n; k += 4) {
    const FieldItem* it = items + k;
    const __m128 v0 = _mm_mul_ps(_mm_add_ps(_mm_loadu_ps(&it[0].x), shift), factor(it[0]));
    const __m128 v1 = _mm_mul_ps(_mm_add_ps(_mm_loadu_ps(&it[1].x), shift), factor(it[1]));
    const __m128 v2 = _mm_mul_ps(_mm_add_ps(_mm_loadu_ps(&it[2].x), shift), factor(it[2]));
    const __m128 v3 = _mm_mul_ps(_mm_add_ps(_mm_loadu_ps(&it[3].x), shift), factor(it[3]));
    // Gathered in registers: four stores and a wide load would stall.
    const __m128i argb = _mm_unpacklo_epi64(
        _mm_unpacklo_epi32(_mm_cvtsi32_si128(int(it[0].colour)), _mm_cvtsi32_si128(int(it[1].colour))),
        _mm_unpacklo_epi32(_mm_cvtsi32_si128(int(it[2].colour)), _mm_cvtsi32_si128(int(it[3].colour))));
    env_store_point_vertices4(v0, v1, v2, v3, env_argb_to_vertex_colour4(argb), &out[k]);
  }
  for (; k < n; ++k) {
    const FieldItem& it = items[k];
    _mm_storeu_ps(&out[k].x, _mm_mul_ps(_mm_add_ps(_mm_loadu_ps(&it.x), shift), factor(it)));
    out[k].colour = gfx_argb_to_vertex_colour(it.colour);
  }
}

void field_item_vertices_with(const FieldItem* items, uint32_t n, float x_offset, const FieldVertexScales& scales,
                              EnvPointVertex* out) {
  if (scales.uniform)
    field_item_vertices_run<true>(items, n, x_offset, scales, out);
  else
    field_item_vertices_run<false>(items, n, x_offset, scales, out);
}

uint32_t field_write_points(const EnvDrawCommand*, void* state, uint32_t pass, EnvPointVertex* out,
                            uint32_t budget) {
  const auto* cull = static_cast<const FieldCullState*>(state);
  // Per class the factors of (x, y, z, size): the size's scale with the
  // visibility folded in; classes past 5 take 5's.
  float scale[8];
  for (uint32_t c = 0; c < 8; ++c) scale[c] = cull->field->multipliers[c < kFieldClasses ? c : 5] * cull->visibility;
  FieldVertexScales scales;
  field_prepare_scales(scale, &scales);
  uint32_t written = 0;
  for (uint32_t c = 0; c < cull->count && written < budget; ++c) {
    const FieldVisibleCell& vc = cull->cells[c];
    const FieldItem* items = vc.cell->lists[pass];
    const uint32_t n = std::min<uint32_t>(vc.cell->counts[pass], budget - written);
    field_item_vertices_with(items, n, vc.x_offset, scales, out + written);
    written += n;
  }
  return written;
}

uint32_t field_glint_points(const EnvDrawCommand*, void* state, EnvGlintPoint* out, uint32_t budget) {
  const auto* cull = static_cast<const FieldCullState*>(state);
  const Vec4 o = cull->camera;
  const float v = cull->visibility;
  uint32_t written = 0;
  for (uint32_t c = 0; c < cull->count && written < budget; ++c) {
    const FieldVisibleCell& vc = cull->cells[c];
    const FieldItem* items = vc.cell->lists[kFieldGlintList];
    const uint32_t n = vc.cell->counts[kFieldGlintList];
    for (uint32_t k = 0; k < n && written < budget; ++k) {
      const FieldItem& it = items[k];
      out[written++] = EnvGlintPoint{o.x + it.x + vc.x_offset, o.y + it.y, o.z + it.z, it.size * v, it.colour};
    }
  }
  return written;
}

const EnvPassGeometry kFieldPassGeometry = {field_cull, field_write_points, field_glint_points};

}  // namespace

void env_field_item_vertices(const FieldItem* items, uint32_t n, float x_offset, const float size_scale[8],
                             EnvPointVertex* out) {
  FieldVertexScales scales;
  field_prepare_scales(size_scale, &scales);
  field_item_vertices_with(items, n, x_offset, scales, out);
}

const EnvPassGeometry* env_field_pass_geometry() { return &kFieldPassGeometry; }

void env_view_axes(const ViewRecord& view, const Mat34& matrix, Vec4* right, Vec4* up) {
  // A world direction d in the record's space is R^T d (R the rotation).
  const Mat34& c = view.camera;
  const Vec4 world_right{c.r[0].x, c.r[1].x, c.r[2].x, 0.0f}, world_up{c.r[0].y, c.r[1].y, c.r[2].y, 0.0f};
  auto to_local = [&matrix](const Vec4& d) {
    const Mat34& m = matrix;
    return Vec4{m.r[0].x * d.x + m.r[1].x * d.y + m.r[2].x * d.z, m.r[0].y * d.x + m.r[1].y * d.y + m.r[2].y * d.z,
                m.r[0].z * d.x + m.r[1].z * d.y + m.r[2].z * d.z, 0.0f};
  };
  *right = to_local(world_right);
  *up = to_local(world_up);
}

void env_view_projection_rows(Vec4 out[4], const ViewRecord& view, const Mat34& matrix) {
  Mat44 m;
  mat44_mul_mat34(view.view_projection, matrix, &m);
  for (int j = 0; j < 4; ++j)
    out[j] = Vec4{(&m.r[0].x)[j], (&m.r[1].x)[j], (&m.r[2].x)[j], (&m.r[3].x)[j]};
}

void env_view_planes_in(Vec4 out[6], const ViewRecord& view, const Mat34& matrix) {
  Vec4 t[4];
  env_view_projection_rows(t, view, matrix);
  // Back to rows: row i's coefficients are lane i of the four vectors.
  Mat44 m;
  for (int i = 0; i < 4; ++i) m.r[i] = Vec4{(&t[0].x)[i], (&t[1].x)[i], (&t[2].x)[i], (&t[3].x)[i]};
  gfx_frustum_planes(out, m);
  for (int i = 0; i < 6; ++i) out[i] = Vec4{-out[i].x, -out[i].y, -out[i].z, -out[i].w};
}

bool env_queue_field(DrawLayer* layer, ScrollField* field, float visibility) {
  if (!field || !field->cells) return false;
  const Vec4 sphere{g_cam_main_view.camera.r[0].w, g_cam_main_view.camera.r[1].w, g_cam_main_view.camera.r[2].w,
                    field->layout.width};
  EnvDrawCommand* command = env_queue_draw_command(layer, 127, sphere, &field->header);
  if (!command) return false;
  command->visibility = visibility;
  return true;
}
