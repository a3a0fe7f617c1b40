/*
 * Lays a band of a sphere out in rings and cells, scatters seeded random points over it and sorts
 * them so that one pass of one cell is a single contiguous run. env_start_cloud_band works out the
 * layout and takes the count table and the points from the arena; a non-zero seed builds the
 * points there, otherwise env_build_cloud_band does it later. Both ways lead to
 * env_build_cloud_points, whose table and pass bases env_cloud_cell_run turns into index ranges.
 * The layout and env_cloud_cell_of must agree on where cells begin, or points land in cells whose
 * centres are elsewhere.
 */
#include "env/sky/cloud_band.h"

#include <algorithm>
#include <cmath>

#include "core/memory/arena.h"
#include "core/math/scalar.h"
#include "core/math/trig.h"
#include "core/math/random.h"
#include "env/scene/play_view.h"
#include "render/draw/vertex_colour.h"

namespace {
// Bounds the candidate loop: candidates for a full bucket are thrown away, so without a limit the
// loop might not end.
constexpr uint32_t kCloudCandidatesPerPoint = 16;

}  // namespace

void env_cloud_band_shape(const CloudBandSettings& settings, CloudBandShape* out) {
  CloudBandShape c{};
  env_band_shape(settings.shape, &c.band);
  // The area of a unit sphere between two heights is 2 pi times their difference, so density is
  // points per unit of that area.
  float area = kMathTwoPi * (c.band.height_high - c.band.height_low);
  float n = std::nearbyint(settings.density * area);
  // Written as a negated test so that a NaN also becomes 1.
  if (!(n >= 1.0f)) n = 1.0f;
  c.point_count = uint32_t(std::min(n, float(kCloudMaxPoints)));
  float lat_low = std::asin(c.band.height_low), lat_high = std::asin(c.band.height_high);
  float range = lat_high - lat_low;
  // The side of a square holding kCloudPointsPerCell points. Heights -0.1 to 0.1 with density 1000
  // give area 1.257, 1257 points and a step of 0.253; the latitude range of 0.200 then makes one
  // ring, whose step shrinks to 0.200 and which is cut into 32 cells.
  float step = std::sqrt(std::max(area, 1e-6f) * float(kCloudPointsPerCell) / float(c.point_count));
  float rings = std::ceil(range / step);
  if (!(rings >= 1.0f)) rings = 1.0f;
  c.rings = uint32_t(std::min(rings, float(kCloudMaxRings)));
  // Rounding the rings up makes them fill the range exactly; a band of no height keeps the
  // square's step so that later divisions have something to divide by.
  c.ring_step = range > 0.0f ? range / float(c.rings) : step;
  c.first_latitude = lat_low + c.ring_step * 0.5f;
  float cell_step = std::max(c.ring_step, 1e-4f);
  for (uint32_t r = 0; r < c.rings; r++) {
    float lat = c.first_latitude + c.ring_step * float(r);
    // A ring's circumference shrinks with the cosine of its latitude, so rings near a pole get
    // fewer cells, down to one. The upper limit of 255 fits the byte that stores the count.
    float cells = std::ceil(std::cos(lat) * kMathTwoPi / cell_step);
    if (!(cells >= 1.0f)) cells = 1.0f;
    c.cells_per_ring[r] = uint8_t(std::min(cells, float(kCloudMaxCellsPerRing)));
    c.total_cells += c.cells_per_ring[r];
  }
  *out = c;
}

void env_cloud_ring_firsts(const CloudBandShape& shape, uint32_t* ring_first) {
  // The extra last entry equals the total cell count, so ring r is [ring_first[r], ring_first[r +
  // 1]).
  ring_first[0] = 0;
  for (uint32_t r = 0; r < shape.rings; r++) ring_first[r + 1] = ring_first[r] + shape.cells_per_ring[r];
}

uint32_t env_cloud_cell_of(const CloudBandShape& shape, float latitude, float angle) {
  // Steps back half a ring from the centre of ring 0 to the band's lower edge, undoing what
  // env_cloud_band_shape added.
  float lat_low = shape.first_latitude - shape.ring_step * 0.5f;
  float rf = shape.ring_step > 0.0f ? (latitude - lat_low) / shape.ring_step : 0.0f;
  // The test for a positive value comes before the unsigned cast, so points at or below the lower
  // edge go to ring 0.
  uint32_t ring = rf > 0.0f ? std::min(uint32_t(rf), shape.rings - 1) : 0;
  uint32_t first = 0;
  for (uint32_t r = 0; r < ring; r++) first += shape.cells_per_ring[r];
  uint32_t cells = shape.cells_per_ring[ring];
  // With 32 cells, angle 0 gives 16; angle pi gives 32, which the next line holds to cell 31.
  float cf = (angle + kMathPi) / kMathTwoPi * float(cells);
  uint32_t cell = cf > 0.0f ? std::min(uint32_t(cf), cells - 1) : 0;
  return first + cell;
}

uint32_t env_build_cloud_points(const CloudBandSettings& settings, const CloudBandShape& shape, uint32_t seed,
                                uint16_t* cell_table, CloudPoint* points, uint32_t capacity,
                                uint32_t pass_base[kCloudPasses], float saturation_low, float saturation_scale,
                                uint16_t alpha_low, uint16_t alpha_count) {
  const EnvMaterial& m = settings.material;
  const BandShape& b = shape.band;
  // The points are first made unsorted in scratch memory, then counted per cell and pass, then
  // copied to their sorted places. Scratch is checked first, and on a shortage nothing is written
  // to the outputs.
  uint32_t wanted = std::min(shape.point_count, capacity);
  size_t work_bytes = size_t(wanted) * sizeof(CloudPoint) + size_t(shape.total_cells + 1) * kCloudPasses * 4 + 64;
  if (wanted == 0 || arena_free_bytes() < work_bytes) return 0;
  uint8_t* scratch_mark = arena_scratch_mark();
  auto* work = static_cast<CloudPoint*>(arena_scratch_alloc(sizeof(CloudPoint) * wanted, 16));
  RandState rs;
  rand_seed_taus88(seed, &rs);
  // Splits the band into eight buckets, two height halves by four quadrants, and caps each to keep
  // the points even. A capacity of 2000 for 1000 points allows 250 a bucket, twice the even share.
  uint32_t bucket_limit = std::max<uint32_t>(capacity / 8, 1);
  uint32_t buckets[8] = {};
  uint32_t kept = 0;
  uint64_t attempts = uint64_t(wanted) * kCloudCandidatesPerPoint;
  float height_mid = 0.5f * (b.height_low + b.height_high);
  int32_t spread = std::max<int32_t>(m.hue_spread, 1);
  uint32_t classes = std::min<uint32_t>(m.class_count, 5);
  for (uint64_t a = 0; a < attempts && kept < wanted; a++) {
    // Eight words are drawn before the bucket test, so a rejected candidate uses up as many as a
    // kept one.
    uint32_t w[8];
    rand_fill(w, &rs, 8);
    // Height is the sine of latitude; choosing it evenly spreads the points evenly over the
    // sphere's area.
    float height = b.height_low + (b.height_high - b.height_low) * float(w[0]) * 0x1p-32f;
    float angle = -kMathPi + float(w[1]) * (kMathPi * 0x1p-31f);
    // A word near its maximum can round the angle up to pi and give 4, hence the limit of 3.
    uint32_t quadrant = std::min(uint32_t((angle + kMathPi) * (2.0f / kMathPi)), 3u);
    uint32_t bucket = (height >= height_mid ? 4u : 0u) + quadrant;
    if (buckets[bucket] >= bucket_limit) continue;
    buckets[bucket]++;
    float radius = b.radius_low + (b.radius_high - b.radius_low) * float(w[2]) * 0x1p-32f;
    float across = std::sqrt(std::max(1.0f - height * height, 0.0f)) * radius;
    float sa, ca;
    math_sincos(&sa, &ca, angle);
    CloudPoint& p = work[kept++];
    p.x = across * ca;
    p.y = across * sa;
    p.z = height * radius;
    p.size = b.size_low + float(w[3]) * b.size_scale;
    p.pass = uint8_t(w[4] >> 30);
    // Classes from the draw stop at 4; 5 marks the points at or below the threshold. The same word
    // also sets the saturation below.
    p.point_class = (classes > 0 && p.size > m.class_threshold) ? uint8_t(w[5] % classes) : uint8_t(5);
    // Hues are centred on 0: a spread of 20 draws 340 to 379, which the remainder turns into 340
    // to 359 and 0 to 19.
    int32_t hue = 360 - spread + int32_t(w[6] % uint32_t(2 * spread));
    p.colour = env_hue_colour(hue % 360, uint8_t(alpha_low + w[7] % std::max<uint16_t>(alpha_count, 1)),
                              saturation_low + float(w[5]) * saturation_scale);
    p.cell = uint16_t(env_cloud_cell_of(shape, std::asin(std::clamp(height, -1.0f, 1.0f)), angle));
  }
  // Running counts per cell and pass; the glint pass copies the large points.
  uint32_t cells = shape.total_cells;
  for (uint32_t i = 0; i < (cells + 1) * kCloudPasses; i++) cell_table[i] = 0;
  for (uint32_t i = 0; i < kept; i++) {
    const CloudPoint& p = work[i];
    // Counts go one row down, so that after the summing below row c holds the points before cell
    // c. Cells of 3 and 2 points give rows 0, 3, 5. A pass never exceeds the 65535 kept points, so
    // 16 bits are enough.
    cell_table[(p.cell + 1) * kCloudPasses + p.pass]++;
    if (p.size >= m.glint_threshold) cell_table[(p.cell + 1) * kCloudPasses + kCloudGlintPass]++;
  }
  for (uint32_t c = 1; c <= cells; c++)
    for (uint32_t q = 0; q < kCloudPasses; q++) cell_table[c * kCloudPasses + q] += cell_table[(c - 1) * kCloudPasses + q];
  uint32_t base = 0;
  for (uint32_t q = 0; q < kCloudPasses; q++) {
    pass_base[q] = base;
    base += cell_table[cells * kCloudPasses + q];
  }
  uint32_t total = std::min(base, capacity);
  // Place each point at its cell's next free position of its pass.
  uint32_t* next = static_cast<uint32_t*>(arena_scratch_alloc(sizeof(uint32_t) * (cells + 1) * kCloudPasses, 16));
  // These positions include the pass base and can pass 65535, so they are 32-bit, unlike the
  // table.
  for (uint32_t c = 0; c < cells; c++)
    for (uint32_t q = 0; q < kCloudPasses; q++) next[c * kCloudPasses + q] = pass_base[q] + cell_table[c * kCloudPasses + q];
  auto place = [&](const CloudPoint& point, uint32_t pass) {
    uint32_t at = next[point.cell * kCloudPasses + pass]++;
    if (at < capacity) points[at] = point;
  };
  for (uint32_t i = 0; i < kept; i++) {
    place(work[i], work[i].pass);
    if (work[i].size >= m.glint_threshold) place(work[i], kCloudGlintPass);
  }
  arena_scratch_restore(scratch_mark);
  return total;
}

namespace {

// The cells' centres, once for the band's life.
void cloud_keep_cell_centres(CloudBand* band) {
  const CloudBandShape& shape = band->shape;
  const size_t bytes = sizeof(Vec4) * shape.total_cells;
  if (!shape.total_cells || arena_free_bytes() < bytes + 64) return;
  band->cell_centres = static_cast<Vec4*>(arena_alloc(bytes, alignof(Vec4)));
  uint32_t cell = 0;
  for (uint32_t r = 0; r < shape.rings; r++)
    for (uint32_t k = 0; k < shape.cells_per_ring[r]; k++) band->cell_centres[cell++] = env_cloud_cell_centre(shape, r, k);
}

// The unfaded vertices of a band whose sizes do not flicker: the size the
// draw works out with a zero flicker, the colour in vertex order.
void cloud_keep_vertices(CloudBand* band) {
  const EnvMaterial& m = band->settings->material;
  const size_t bytes = sizeof(EnvPointVertex) * band->point_count;
  // Different size limits mean flicker, which changes with time and cannot be kept.
  if (m.size_high != m.size_low || !band->point_count || arena_free_bytes() < bytes + 64) return;
  band->vertices = static_cast<EnvPointVertex*>(arena_alloc(bytes, alignof(EnvPointVertex)));
  std::copy(band->multipliers, band->multipliers + 6, band->vertex_multipliers);
  band->vertex_size_base = m.size_low;
  for (uint32_t i = 0; i < band->point_count; i++) {
    const CloudPoint& p = band->points[i];
    const float factor = band->multipliers[p.point_class < 6 ? p.point_class : 5];
    // Keeps the draw's order of additions, so that the floats match those cloud_write_run would
    // give.
    band->vertices[i] = EnvPointVertex{p.x, p.y, p.z, factor * ((p.size + m.size_low) + 0.0f),
                                       gfx_argb_to_vertex_colour(p.colour)};
  }
}

}  // namespace

bool env_start_cloud_band(CloudBand* band, const CloudBandSettings* settings, uint32_t seed) {
  CloudBand b{};
  b.header.material = &settings->material;
  b.header.sort_bits = kEnvSlotCloudBands;
  b.settings = settings;
  b.seed = seed;
  const EnvMaterial& m = settings->material;
  b.saturation_low = m.saturation_low;
  // Scales a whole 32-bit random word to the saturation range.
  b.saturation_scale = (m.saturation_high - m.saturation_low) * 0x1p-32f;
  uint8_t lo = std::min(m.alpha_low, m.alpha_high), hi = std::max(m.alpha_low, m.alpha_high);
  b.alpha_low = lo;
  // Inclusive count: 40 to 200 gives 161, and 0 to 255 gives 256, which needs more than a byte.
  b.alpha_count = uint16_t(hi - lo + 1);
  for (float& f : b.multipliers) f = 1.0f;
  env_cloud_band_shape(*settings, &b.shape);
  b.total_cells = b.shape.total_cells;
  // Room for each point twice, since a large point is stored again in the glint pass.
  b.point_capacity = 2 * b.shape.point_count;
  size_t table_bytes = size_t(b.total_cells + 1) * kCloudPasses * sizeof(uint16_t);
  size_t point_bytes = size_t(b.point_capacity) * sizeof(CloudPoint);
  if (arena_free_bytes() < table_bytes + point_bytes + 64) {
    b.point_capacity = 0;
    *band = b;
    return false;
  }
  b.cell_table = static_cast<uint16_t*>(arena_alloc(table_bytes, 16));
  b.points = static_cast<CloudPoint*>(arena_alloc(point_bytes, 16));
  *band = b;
  // The build must come before any other arena allocation, because the resize can shrink only the
  // last one. With seed 0 the full capacity stays for the later build.
  if (seed != 0) {
    env_build_cloud_band(band);
    // Keep only the points built.
    arena_resize_last(band->points, size_t(band->point_count) * sizeof(CloudPoint));
    band->point_capacity = band->point_count;
    cloud_keep_vertices(band);
  }
  cloud_keep_cell_centres(band);
  return true;
}

Vec4 env_cloud_cell_centre(const CloudBandShape& shape, uint32_t ring, uint32_t third_index) {
  const float radius = 0.5f * (shape.band.radius_low + shape.band.radius_high);
  const float lat = shape.first_latitude + shape.ring_step * float(ring);
  const float across = std::cos(lat) * radius, up = std::sin(lat) * radius;
  const uint32_t cells = shape.cells_per_ring[ring];
  // The half puts the angle in the middle of the span that env_cloud_cell_of maps to this cell.
  const float a = -kMathPi + (float(third_index) + 0.5f) * (2.0f * kMathPi / float(cells));
  return Vec4{across * std::cos(a), across * std::sin(a), up, 1.0f};
}

void env_build_cloud_band(CloudBand* band) {
  if (!band->points || band->cells_built) return;
  band->point_count = env_build_cloud_points(*band->settings, band->shape, band->seed, band->cell_table, band->points,
                                             band->point_capacity, band->pass_base, band->saturation_low,
                                             band->saturation_scale, band->alpha_low, band->alpha_count);
  // Set even when no points came out, so a build is tried once.
  band->cells_built = band->total_cells;
}

void env_cloud_cell_run(const CloudBand& band, uint32_t cell, uint32_t pass, uint32_t* first, uint32_t* end) {
  // Before a build the table holds no counts and must not be read. Afterwards a pass base of 100
  // with rows 3 and 5 gives [103, 105); both ends are held to the point count, so a build of 0
  // points gives empty runs.
  if (!band.cells_built || cell >= band.total_cells || pass >= kCloudPasses) {
    *first = *end = 0;
    return;
  }
  *first = std::min(band.pass_base[pass] + band.cell_table[cell * kCloudPasses + pass], band.point_count);
  *end = std::min(band.pass_base[pass] + band.cell_table[(cell + 1) * kCloudPasses + pass], band.point_count);
}
