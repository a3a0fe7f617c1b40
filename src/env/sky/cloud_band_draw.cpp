// The cloud band's share of the environment draw class: its draw command,
// the cells inside the view, and the points of each pass written straight
// in band space (or faded by their height above the band plane).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <emmintrin.h>

#include "core/memory/arena.h"
#include "core/math/random.h"
#include "env/sky/cloud_band.h"
#include "env/sky/cloud_band_draw.h"
#include "env/scene/point_vertex_store.h"
#include "render/draw/layer_passes.h"
#include "render/draw/vertex_colour.h"
#include "render/view/records.h"

namespace {

// Half the diagonal of a unit square: the distance from a cell's centre to its corner for a cell
// one unit wide.
constexpr float kHalfDiagonal = 0.70710677f;

// Made in scratch memory by cloud_cull and handed as the state to cloud_write_points and
// cloud_glint_points, so these work from the same visible cells and the same plane.
struct CloudCullState {
  CloudBand* band;
  const EnvDrawCommand* command;
  uint16_t* cells;  // visible cell indices
  uint32_t count;
  bool faded;
  float scale;  // |first column of the band matrix|
  Vec4 plane;   // band plane, world space
  // A point's drawn size adds size_base and a random word times size_scale; a scale of 0 means no
  // flicker.
  float size_base, size_scale;
  const EnvPointVertex* vertices;  // the band's kept vertices when they are what the draw writes, else null
};

// The cast relies on the header being the first member of CloudBand, since env_draw_cloud_band
// queues the header's address.
CloudBand* cloud_of(const EnvDrawCommand* command) {
  // The band belongs to its kind and is built here on its first draw.
  return const_cast<CloudBand*>(reinterpret_cast<const CloudBand*>(command->data));
}

// Takes the float's exact bits, so that even a tiny step of time gives another flicker seed, while
// the same time repeats it.
uint32_t cloud_time_bits(float time) {
  uint32_t bits;
  std::memcpy(&bits, &time, 4);
  return bits;
}

// Lists the cells near or inside the view and adds up their points per pass, then sets the
// matrices that say in which space the points will be written. False means there is nothing to
// draw.
bool cloud_cull(const EnvDrawCommand* command, EnvPassTotals* totals, EnvPassFrame* frame, void** state) {
  CloudBand* band = cloud_of(command);
  const ViewRecord* view = gfx_current_view();
  if (!band || !band->cell_table || !view) return false;
  // The build comes before the scratch allocations below and before the point count is read; it
  // frees its own scratch memory when done.
  if (!band->cells_built) env_build_cloud_band(band);
  const CloudBandShape& shape = band->shape;
  uint64_t bytes = sizeof(CloudCullState) + uint64_t(shape.total_cells) * 2 + 64;
  if (bytes >= arena_free_bytes()) return false;
  auto* cull = arena_scratch_array<CloudCullState>(1);
  cull->cells = arena_scratch_array<uint16_t>(shape.total_cells);
  cull->count = 0;
  cull->band = band;
  cull->command = command;
  cull->faded = shape.band.faded;
  cull->scale = env_band_scale(command->band);
  cull->plane = env_band_plane(command->band, shape.band, command->normal);
  const EnvMaterial& m = band->settings->material;
  cull->size_base = m.size_low;
  cull->size_scale = (m.size_high - m.size_low) * 0x1p-32f;
  // The kept vertices hold band-space positions and finished sizes, so they serve only while
  // nothing that went into them has changed: no fade, no flicker, and the same size base and
  // multipliers.
  cull->vertices = band->vertices && !cull->faded && cull->size_scale == 0.0f &&
                           band->vertex_size_base == cull->size_base &&
                           std::equal(band->multipliers, band->multipliers + 6, band->vertex_multipliers)
                       ? band->vertices
                       : nullptr;
  PlaneGroup planes[2];
  // Bringing the planes into band space once lets the stored cell centres be tested without
  // transforming each of them.
  env_band_local_planes(*view, command->band, cull->plane, planes);
  // Treats a cell as a square one ring step wide at the outer radius: a step of 0.2 at radius 100
  // gives a margin of about 14.1.
  float margin = kHalfDiagonal * shape.ring_step * shape.band.radius_high;
  *totals = EnvPassTotals{};
  // The eight planes held in registers, four a group, each centre tested
  // against a group at once (the sums in the order a single plane's are).
  const __m128 margins = _mm_set1_ps(margin);
  const __m128 n0x = _mm_loadu_ps(&planes[0].nx.x), n0y = _mm_loadu_ps(&planes[0].ny.x);
  const __m128 n0z = _mm_loadu_ps(&planes[0].nz.x), n0d = _mm_loadu_ps(&planes[0].d.x);
  const __m128 n1x = _mm_loadu_ps(&planes[1].nx.x), n1y = _mm_loadu_ps(&planes[1].ny.x);
  const __m128 n1z = _mm_loadu_ps(&planes[1].nz.x), n1d = _mm_loadu_ps(&planes[1].d.x);
  const uint32_t point_count = band->point_count;
  const uint16_t* table = band->cell_table;
  // The runs of a pass in a cell, held to the points there are, as
  // env_cloud_cell_run gives them.
  auto run_length = [&](uint32_t cell, uint32_t pass) {
    const uint32_t first = std::min(band->pass_base[pass] + table[cell * kCloudPasses + pass], point_count);
    const uint32_t end = std::min(band->pass_base[pass] + table[(cell + 1) * kCloudPasses + pass], point_count);
    return end - first;
  };
  // Without a build the cells are still listed, but the unfilled table is not read.
  const uint32_t counted = band->cells_built ? band->total_cells : 0;  // cells with runs
  uint32_t cell = 0;
  for (uint32_t r = 0; r < shape.rings; r++) {
    uint32_t cells = shape.cells_per_ring[r];
    for (uint32_t k = 0; k < cells; k++, cell++) {
      const Vec4 centre = band->cell_centres ? band->cell_centres[cell] : env_cloud_cell_centre(shape, r, k);
      const __m128 x = _mm_set1_ps(centre.x), y = _mm_set1_ps(centre.y), z = _mm_set1_ps(centre.z);
      const __m128 in0 = _mm_cmplt_ps(
          _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(n0x, x), _mm_mul_ps(n0y, y)), _mm_mul_ps(n0z, z)), n0d), margins);
      const __m128 in1 = _mm_cmplt_ps(
          _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(n1x, x), _mm_mul_ps(n1y, y)), _mm_mul_ps(n1z, z)), n1d), margins);
      // The planes face outwards: a cell stays when its centre lies less than the margin beyond
      // each of the eight planes.
      if (_mm_movemask_ps(_mm_and_ps(in0, in1)) != 0xF) continue;
      // Indices are added in rising order; cloud_write_points needs that to join the runs of
      // neighbouring cells.
      cull->cells[cull->count++] = uint16_t(cell);
      if (cell >= counted) continue;
      // For a faded band these totals are upper limits, since points below the band plane are
      // dropped while writing.
      for (uint32_t p = 0; p < kEnvPointPasses; p++) totals->points[p] += run_length(cell, p);
      totals->glints += run_length(cell, kCloudGlintPass);
    }
  }
  // Faded points are written in world space with scale and brightness already in their sizes, so
  // the matrix is the identity and the factor 1. Unfaded points stay in band space and leave both
  // to the matrix and the factor. cloud_write_points has to follow the same split.
  if (cull->faded) {
    mat34_identity(&frame->point_world);
    frame->size_factor = 1.0f;
  } else {
    frame->point_world = command->band;
    frame->size_factor = cull->scale * command->brightness;
  }
  // cloud_glint_points writes world positions in both cases.
  mat34_identity(&frame->glint_world);
  *state = cull;
  return cull->count > 0;
}

// The generator the flickers come from, held in registers: rand_next's
// steps, word for word.
struct CloudFlicker {
  // A copy of a seeded RandState's words; it is advanced here and not written back.
  uint32_t s1, s2, s3;
  uint32_t next() {
    s1 = ((s1 & 0xFFFFFFFEu) << 12) ^ (((s1 << 13) ^ s1) >> 19);
    s2 = ((s2 & 0xFFFFFFF8u) << 4) ^ (((s2 << 2) ^ s2) >> 25);
    s3 = ((s3 & 0xFFFFFFF0u) << 17) ^ (((s3 << 3) ^ s3) >> 11);
    return s1 ^ s2 ^ s3;
  }
};

// The points of one cell run in band space: (x, y, z) as stored and the
// size multiplier x ((size + base) + flicker), four points at a time with
// every operation lane by lane as one point's would be.
void cloud_write_run(const CloudBand& band, const CloudCullState& cull, const CloudPoint* points, uint32_t count,
                     CloudFlicker* rs, EnvPointVertex* out) {
  float multiplier[8];
  // Fills the two spare entries with the last factor, so that all eight are set.
  for (uint32_t c = 0; c < 8; c++) multiplier[c] = band.multipliers[c < 6 ? c : 5];
  auto factor = [&multiplier](const CloudPoint& point) { return multiplier[point.point_class < 6 ? point.point_class : 5]; };
  const __m128 base = _mm_set1_ps(cull.size_base), flicker_scale = _mm_set1_ps(cull.size_scale);
  // Keeps the first three lanes of a loaded point (x, y, z) and leaves the fourth, where the
  // stored size was read, for the drawn size.
  const __m128 position = _mm_castsi128_ps(_mm_setr_epi32(-1, -1, -1, 0));
  uint32_t i = 0;
  for (; i + 4 <= count; i += 4) {
    const CloudPoint* q = points + i;
    // One word a point, taken in point order, so that groups of four use the generator just as the
    // single loop below does.
    const uint32_t w0 = rs->next(), w1 = rs->next(), w2 = rs->next(), w3 = rs->next();
    const __m128 flicker =
        _mm_mul_ps(env_words_to_floats4(_mm_setr_epi32(int(w0), int(w1), int(w2), int(w3))), flicker_scale);
    const __m128 stored = _mm_setr_ps(q[0].size, q[1].size, q[2].size, q[3].size);
    const __m128 m = _mm_setr_ps(factor(q[0]), factor(q[1]), factor(q[2]), factor(q[3]));
    const __m128 size = _mm_mul_ps(m, _mm_add_ps(_mm_add_ps(stored, base), flicker));
    auto vertex = [&](uint32_t third_index, __m128 lane) {
      return _mm_or_ps(_mm_and_ps(position, _mm_loadu_ps(&q[third_index].x)), _mm_andnot_ps(position, lane));
    };
    const __m128 v0 = vertex(0, _mm_shuffle_ps(size, size, _MM_SHUFFLE(0, 0, 0, 0)));
    const __m128 v1 = vertex(1, _mm_shuffle_ps(size, size, _MM_SHUFFLE(1, 1, 1, 1)));
    const __m128 v2 = vertex(2, _mm_shuffle_ps(size, size, _MM_SHUFFLE(2, 2, 2, 2)));
    const __m128 v3 = vertex(3, _mm_shuffle_ps(size, size, _MM_SHUFFLE(3, 3, 3, 3)));
    const __m128i argb = _mm_setr_epi32(int(q[0].colour), int(q[1].colour), int(q[2].colour), int(q[3].colour));
    env_store_point_vertices4(v0, v1, v2, v3, env_argb_to_vertex_colour4(argb), out + i);
  }
  // The remaining zero to three points, with the same order of additions as above.
  for (; i < count; i++) {
    const CloudPoint& p = points[i];
    const float flicker = float(rs->next()) * cull.size_scale;
    out[i] = EnvPointVertex{p.x, p.y, p.z, factor(p) * (p.size + cull.size_base + flicker),
                            gfx_argb_to_vertex_colour(p.colour)};
  }
}

uint32_t cloud_write_points(const EnvDrawCommand* command, void* state, uint32_t pass, EnvPointVertex* out,
                            uint32_t budget) {
  const auto* cull = static_cast<const CloudCullState*>(state);
  const CloudBand& band = *cull->band;
  RandState seeded;
  // The generator starts afresh in each call, so a point's flicker depends on the seed, the time
  // and how many points were written before it in this pass.
  rand_seed_taus88(band.seed ^ cloud_time_bits(command->time), &seeded);
  CloudFlicker rs{seeded.s1, seeded.s2, seeded.s3};
  uint32_t written = 0;
  if (cull->vertices) {
    // The kept vertices are the written ones: runs of neighbouring cells,
    // which lie one after another, copied whole.
    for (uint32_t c = 0; c < cull->count && written < budget;) {
      uint32_t first, end;
      env_cloud_cell_run(band, cull->cells[c++], pass, &first, &end);
      // Joins runs that touch: cells with [100, 120) and [120, 150) become one copy of 50
      // vertices. At a gap the loop stops with c still on the cell that did not fit, and the outer
      // loop goes on from there.
      for (uint32_t next_first, next_end; c < cull->count; c++) {
        env_cloud_cell_run(band, cull->cells[c], pass, &next_first, &next_end);
        if (next_first != end || next_end < next_first) break;
        end = next_end;
      }
      // The copy is cut to the budget left, so the output cannot run past its room.
      const uint32_t n = end > first ? std::min(end - first, budget - written) : 0;
      std::memcpy(out + written, cull->vertices + first, size_t(n) * sizeof(EnvPointVertex));
      written += n;
    }
    return written;
  }
  for (uint32_t c = 0; c < cull->count && written < budget; c++) {
    uint32_t first, end;
    env_cloud_cell_run(band, cull->cells[c], pass, &first, &end);
    if (!cull->faded) {
      const uint32_t n = end > first ? std::min(end - first, budget - written) : 0;
      cloud_write_run(band, *cull, band.points + first, n, &rs, out + written);
      written += n;
      continue;
    }
    for (uint32_t i = first; i < end && written < budget; i++) {
      const CloudPoint& p = band.points[i];
      // The word is drawn before the plane test, so dropping a point does not shift the flicker of
      // those after it.
      float flicker = float(rs.next()) * cull->size_scale;
      float size = band.multipliers[p.point_class < 6 ? p.point_class : 5] * (p.size + cull->size_base + flicker);
      uint32_t colour = gfx_argb_to_vertex_colour(p.colour);
      Vec4 w = mat34_transform_point(command->band, Vec4{p.x, p.y, p.z, 1.0f});
      float h = vec4_dot3(w, cull->plane) + cull->plane.w;
      // A point goes only when it lies further below the band plane than its own stored size, so
      // those straddling the plane stay.
      if (h < -p.size) continue;
      float fade = env_band_fade(band.shape.band, command->curve, h, command->brightness);
      // The fade already includes the brightness, and the scale is multiplied in here because
      // cloud_cull set the size factor to 1.
      out[written++] = EnvPointVertex{w.x, w.y, w.z, size * fade * cull->scale, colour};
    }
  }
  return written;
}

// Glints do not flicker, and their colour is passed on as stored, without the conversion the point
// vertices get.
uint32_t cloud_glint_points(const EnvDrawCommand* command, void* state, EnvGlintPoint* out, uint32_t budget) {
  const auto* cull = static_cast<const CloudCullState*>(state);
  const CloudBand& band = *cull->band;
  uint32_t written = 0;
  for (uint32_t c = 0; c < cull->count && written < budget; c++) {
    uint32_t first, end;
    env_cloud_cell_run(band, cull->cells[c], kCloudGlintPass, &first, &end);
    for (uint32_t i = first; i < end && written < budget; i++) {
      const CloudPoint& p = band.points[i];
      Vec4 w = mat34_transform_point(command->band, Vec4{p.x, p.y, p.z, 1.0f});
      float size = p.size * cull->scale * command->brightness;
      if (cull->faded) {
        float h = vec4_dot3(w, cull->plane) + cull->plane.w;
        if (h < -p.size) continue;
        // The faded size adds the size base and takes the brightness through the fade, replacing
        // the plain size above.
        size = (p.size + cull->size_base) * cull->scale * env_band_fade(band.shape.band, command->curve, h, command->brightness);
      }
      out[written++] = EnvGlintPoint{w.x, w.y, w.z, size, p.colour};
    }
  }
  return written;
}

// The cull comes first, as the other two read the state it makes.
const EnvPassGeometry kCloudPassGeometry = {cloud_cull, cloud_write_points, cloud_glint_points};

}  // namespace

const EnvPassGeometry* env_cloud_band_pass_geometry() { return &kCloudPassGeometry; }

bool env_draw_cloud_band(const Mat34& sky, const Vec4& curve, const Vec4& normal, CloudBand* band, DrawLayer* layer,
                         uint8_t sort_byte, float time, float brightness) {
  // A band whose start failed has no table, so it is turned away here.
  if (!band || !band->cell_table) return false;
  Mat34 matrix;
  mat34_mul(sky, band->shape.band.frame, &matrix);
  EnvDrawCommand* command =
      env_queue_draw_command(layer, sort_byte, env_band_bounds(matrix, band->shape.band.cull_radius), &band->header);
  if (!command) return false;
  // The command holds its own copies of these values but points to the band, which must stay alive
  // until the command has been drawn.
  command->band = matrix;
  command->curve = curve;
  command->normal = normal;
  command->time = time;
  command->brightness = brightness;
  return true;
}
