// The cloud band's share of the environment draw class: its draw command,
// the cells inside the view, and the points of each pass written straight
// in band space (or faded by their height above the band plane).
#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/arena.h"
#include "core/random.h"
#include "env/cloud_band.h"
#include "env/cloud_band_draw.h"
#include "render/draw/layer_passes.h"
#include "render/draw/vertex_colour.h"
#include "render/view/records.h"

namespace {

// Half the diagonal of a unit square, sqrt(2) / 2; it turns a cell's side into its bounding
// radius.
constexpr float kHalfDiagonal = 0.70710677f;
constexpr float kCloudDrawPi = 3.14159265f;

// Result of one cull, held in arena scratch and read back by both point writers, so it must stay
// valid until they have run.
struct CloudCullState {
  CloudBand* band;
  const EnvDrawCommand* command;
  uint16_t* cells;  // visible cell indices
  uint32_t count;
  bool faded;
  float scale;  // |first column of the band matrix|
  Vec4 plane;   // band plane, world space
  float size_base, size_scale;
};

// The cast needs data to hold the address of the CloudBand itself; the band is queued through its
// header member, so header has to stay at offset zero.
CloudBand* cloud_of(const EnvDrawCommand* command) {
  // The band belongs to its kind and is built here on its first draw.
  return const_cast<CloudBand*>(reinterpret_cast<const CloudBand*>(command->data));
}

// Copies the raw bits, so even slightly different times give different seeds, where a numeric
// conversion would merge them.
uint32_t cloud_time_bits(float time) {
  uint32_t bits;
  std::memcpy(&bits, &time, 4);
  return bits;
}

bool cloud_cull(const EnvDrawCommand* command, EnvPassTotals* totals, EnvPassFrame* frame, void** state) {
  CloudBand* band = cloud_of(command);
  const ViewRecord* view = gfx_current_view();
  if (!band || !band->cell_table || !view) return false;
  if (!band->cells_built) env_build_cloud_band(band);
  const CloudBandShape& shape = band->shape;
  // Widened to 64 bits so the product cannot wrap; 1000 cells take 2000 bytes plus the state and
  // 64 spare. If the arena is too full, the band is skipped for this draw.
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
  // 2^-32 maps a 32-bit random value onto the span between the sizes: with low 2 and high 6, a
  // draw of 0x80000000 adds 2 to the base of 2.
  cull->size_scale = (m.size_high - m.size_low) * 0x1p-32f;
  PlaneGroup planes[2];
  // The planes are brought into band space, so cell centres can be tested below without
  // transforming each one.
  env_band_local_planes(*view, command->band, cull->plane, planes);
  float radius = 0.5f * (shape.band.radius_low + shape.band.radius_high);
  // Treats a cell as a square of side ring_step * radius_high: a step of 0.1 at radius 10 gives a
  // margin of about 0.71.
  float margin = kHalfDiagonal * shape.ring_step * shape.band.radius_high;
  *totals = EnvPassTotals{};
  uint32_t cell = 0;
  for (uint32_t r = 0; r < shape.rings; r++) {
    float lat = shape.first_latitude + shape.ring_step * float(r);
    float across = std::cos(lat) * radius, up = std::sin(lat) * radius;
    uint32_t cells = shape.cells_per_ring[r];
    // The cell index advances in the loop header, so rejected cells still count and it stays in
    // step with the cell table.
    for (uint32_t k = 0; k < cells; k++, cell++) {
      // The half step picks the middle of the cell: with 4 cells, k = 0 lands at -3/4 pi.
      float a = -kCloudDrawPi + (float(k) + 0.5f) * (2.0f * kCloudDrawPi / float(cells));
      Vec4 centre{across * std::cos(a), across * std::sin(a), up, 1.0f};
      if (!env_inside_planes(planes, centre, margin)) continue;
      // Indices are stored in 16 bits, so total_cells must not exceed 65536.
      cull->cells[cull->count++] = uint16_t(cell);
      for (uint32_t p = 0; p < kEnvPointPasses; p++) {
        uint32_t first, end;
        env_cloud_cell_run(*band, cell, p, &first, &end);
        // An upper bound when faded, since the writers may then drop points below the plane.
        totals->points[p] += end - first;
      }
      uint32_t first, end;
      env_cloud_cell_run(*band, cell, kCloudGlintPass, &first, &end);
      totals->glints += end - first;
    }
  }
  // Faded points are written in world space with scale and fade already in their size, so the
  // frame must add nothing; otherwise it carries both the matrix and the size factor.
  if (cull->faded) {
    mat34_identity(&frame->point_world);
    frame->size_factor = 1.0f;
  } else {
    frame->point_world = command->band;
    frame->size_factor = cull->scale * command->brightness;
  }
  // Glints are written in world space in both modes.
  mat34_identity(&frame->glint_world);
  *state = cull;
  return cull->count > 0;
}

uint32_t cloud_write_points(const EnvDrawCommand* command, void* state, uint32_t pass, EnvPointVertex* out,
                            uint32_t budget) {
  const auto* cull = static_cast<const CloudCullState*>(state);
  const CloudBand& band = *cull->band;
  RandState rs;
  // Reseeded on each call from band and time, so a repeated call with the same cells gives the
  // same flicker.
  rand_seed_taus88(band.seed ^ cloud_time_bits(command->time), &rs);
  uint32_t written = 0;
  for (uint32_t c = 0; c < cull->count && written < budget; c++) {
    uint32_t first, end;
    env_cloud_cell_run(band, cull->cells[c], pass, &first, &end);
    for (uint32_t i = first; i < end && written < budget; i++) {
      const CloudPoint& p = band.points[i];
      // Drawn before the height test, so a dropped point does not shift the flicker of those after
      // it.
      float flicker = float(rand_next(&rs)) * cull->size_scale;
      // Classes above 5 share the last multiplier; class 9 reads entry 5.
      float size = band.multipliers[p.point_class < 6 ? p.point_class : 5] * (p.size + cull->size_base + flicker);
      uint32_t colour = gfx_argb_to_vertex_colour(p.colour);
      if (!cull->faded) {
        out[written++] = EnvPointVertex{p.x, p.y, p.z, size, colour};
        continue;
      }
      Vec4 w = mat34_transform_point(command->band, Vec4{p.x, p.y, p.z, 1.0f});
      float h = vec4_dot3(w, cull->plane) + cull->plane.w;
      // h is the signed height over the band plane; a point of size 2 is kept at -1.5 and dropped
      // at -2.5.
      if (h < -p.size) continue;
      float fade = env_band_fade(band.shape.band, command->curve, h, command->brightness);
      out[written++] = EnvPointVertex{w.x, w.y, w.z, size * fade * cull->scale, colour};
    }
  }
  return written;
}

// Unlike the plain points, glints get scale and brightness multiplied in here, and their colour is
// passed on unconverted.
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
        // Uses the base size without the random part, so faded glints do not flicker.
        size = (p.size + cull->size_base) * cull->scale * env_band_fade(band.shape.band, command->curve, h, command->brightness);
      }
      out[written++] = EnvGlintPoint{w.x, w.y, w.z, size, p.colour};
    }
  }
  return written;
}

const EnvPassGeometry kCloudPassGeometry = {cloud_cull, cloud_write_points, cloud_glint_points};

}  // namespace

const EnvPassGeometry* env_cloud_band_pass_geometry() { return &kCloudPassGeometry; }

// Queues the band without building its cells; the command refers to the band by pointer, so the
// band must outlive the draw. Returns false if nothing was queued.
bool env_draw_cloud_band(const Mat34& sky, const Vec4& curve, const Vec4& normal, CloudBand* band, DrawLayer* layer,
                         uint8_t sort_byte, float time, float brightness) {
  if (!band || !band->cell_table) return false;
  Mat34 matrix;
  // Composed before queueing because the bounds are derived from it as well.
  mat34_mul(sky, band->shape.band.frame, &matrix);
  EnvDrawCommand* command =
      env_queue_draw_command(layer, sort_byte, env_band_bounds(matrix, band->shape.band.cull_radius), &band->header);
  if (!command) return false;
  // Filled in after queueing, as the queue call hands back the command; culling and both writers
  // read these fields later.
  command->band = matrix;
  command->curve = curve;
  command->normal = normal;
  command->time = time;
  command->brightness = brightness;
  return true;
}
