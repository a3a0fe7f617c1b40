/*
 * Scatters textured quads over a latitude band of a sphere shell from a seed and, at each draw,
 * turns the ones in view into triangles. The shape step converts the parameters into scales,
 * slopes and a grid of cells; generation then fills the sprites in cell order together with the
 * table of where each cell starts. Submitting queues a callback, which generates the field if that
 * has not happened yet and writes the sorted quads into the dynamic vertex buffer. Generation and
 * writing must number the cells alike, ring by ring from the lowest latitude, or culling would
 * drop the wrong sprites.
 */
#include "env/sky/sprite_field.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/math/mat44.h"
#include "core/math/random.h"
#include "core/math/rotation.h"
#include "core/math/scalar.h"
#include "core/memory/arena.h"
#include "core/memory/sort.h"
#include "env/sky/sky_bodies.h"
#include "render/device/dynamic_buffers.h"
#include "render/device/gpu_buffer.h"
#include "render/device/lifecycle.h"
#include "render/draw/command_push.h"
#include "render/draw/layer_passes.h"
#include "render/draw/vertex_colour.h"
#include "render/view/records.h"

namespace {

constexpr float kSfWordScale = 2.3283064e-10f;  // 2^-32
constexpr uint32_t kSfAttractorsMax = 12;
constexpr uint32_t kSfAttractorColumns = 8, kSfAttractorRows = 4;
// Rounds up: (12 + 8 - 1) / 8 gives at most 2 attractors a bucket.
constexpr uint32_t kSfAttractorsPerBucket = (kSfAttractorsMax + kSfAttractorColumns - 1) / kSfAttractorColumns;
constexpr float kSfSpriteNear = 1.0f;  // nearer than this to the eye: dropped
constexpr uint32_t kSfDepthRange = 0x7FFF;

// The result can be exactly 1, because the largest words round up to 2^32 as floats. Code that
// turns it into an index has to clamp.
float sf_rand(RandState* r) { return float(rand_next(r)) * kSfWordScale; }

// A direction of the shell from its latitude's sine and its longitude.
Vec4 sf_direction(float z, float longitude) {
  // A sine of 0.6 gives a circle of radius 0.8. The max keeps rounding just past a pole from
  // taking the root of a negative number.
  const float c = std::sqrt(std::max(0.0f, 1.0f - z * z));
  return Vec4{c * std::cos(longitude), c * std::sin(longitude), z, 0};
}

// Both sorts pack the sprite index into the key's low 16 bits as well, so sprites of equal cell or
// depth keep a fixed order by index.
struct SfSortKey {
  int32_t key;
  uint32_t sprite;
};
// Both keys stay positive as signed words, however many cells or sprites:
// a cell index (at most 32 rings of 255 cells) or a depth (at most
// kSfDepthRange) above a 16-bit sprite index.
static_assert(kSpriteFieldMaxRings * 255u < 0x8000u && kSfDepthRange < 0x8000u);

// Copied into the queued command, so the matrix and alpha are those of the submit. The field is
// held by pointer and has to outlive the draw.
struct SpriteDrawRecord {
  SpriteField* field;
  Mat34 world;
  float alpha;
};

// Returns 1 when something was drawn and 0 otherwise. The buffer space is taken for every built
// sprite, as the number in view is known only after writing; the draw call then covers just the
// part that was filled.
int sprite_field_draw(const ShaderPair*, GpuVertexDecl*, uint32_t, uint32_t, void* user) {
  auto* r = static_cast<SpriteDrawRecord*>(user);
  const ViewRecord* view = gfx_current_view();
  GpuDevice* dev = gfx_dev();
  if (!r || !r->field || !view || !dev || !g_gfx_dynamic.vertices) return 0;
  SpriteField& f = *r->field;
  // A count of 0 means not generated yet, since a generated field holds at least one sprite. This
  // is where a field started with seed 0 gets its sprites.
  if (f.sprites_built == 0) env_sprite_field_generate(&f);
  // The cap is 4 MiB of vertices: at 120 bytes a sprite that is 34952 sprites.
  const uint32_t room = std::min<uint32_t>(f.sprites_built, 0x400000u / (6 * sizeof(SpriteVertex)));
  if (room == 0) return 0;
  const DynamicRange range = gfx_alloc_vertices(room * 6 * uint32_t(sizeof(SpriteVertex)));
  auto* out = static_cast<SpriteVertex*>(gfx_lock_dynamic_vertices(range));
  if (!out) return 0;
  const uint32_t written = env_sprite_field_write(&f, *view, r->world, r->alpha, out, room);
  // Unlocked before the count is looked at, so that the empty case does not leave the buffer
  // locked.
  gfx_unlock_dynamic_vertices();
  if (written == 0) return 0;
  // The corners are written in world space already, so the view-projection goes up without a world
  // matrix.
  gpu_set_vs_constants(dev, 0, &view->view_projection.r[0].x, 4);
  const float white[4] = {1, 1, 1, 1};
  gpu_set_vs_constants(dev, 9, white, 1);
  gpu_set_stream_source(dev, 0, g_gfx_dynamic.vertices, range.offset, sizeof(SpriteVertex));
  g_gfx_base_vertex = int32_t(range.offset / sizeof(SpriteVertex));
  gpu_draw(dev, GPU_PT_TRIANGLELIST, 0, written * 2);
  return 1;
}

// The sprite pair with its additive state; the field's texture goes into
// the high word's low bits.
constexpr uint32_t kSfSpriteLow = 0x00024114u, kSfSpriteHigh = 0x041C8000u;

}  // namespace

// A 1024 x 512 texture cut into 4 columns and 4 rows has cells of 256 x 128, which gives 2 times
// the value.
float env_sprite_cell_aspect(uint32_t width, uint32_t height, uint8_t columns, uint8_t rows, float value) {
  if (width == 0 || height == 0 || columns == 0 || rows == 0) return value;
  return (float(width) / float(columns)) / (float(height) / float(rows)) * value;
}

// Everything ending in width is scaled by 2^-32 here, so generation can multiply it by a raw
// random word and land between low and high.
void env_sprite_field_shape(SpriteFieldShape* out, const SpriteFieldParams& p, float g) {
  std::memset(static_cast<void*>(out), 0, sizeof *out);
  out->size_low = p.size_low;
  out->size_width = (p.size_high - p.size_low) * kSfWordScale;
  out->aspect_low = p.aspect_low * g;
  out->aspect_width = (p.aspect_high - p.aspect_low) * g * kSfWordScale;
  out->grey_low = p.grey_low;
  // The range counts both ends: greys 100 to 200 give 101, and a word modulo 101 adds 0 to 100.
  // Reversed limits give 1, which pins the grey to its low value and keeps the modulo from
  // dividing by zero.
  out->grey_range = uint16_t(std::max(1, int(p.grey_high) - int(p.grey_low) + 1));
  out->alpha_low = p.alpha_low;
  out->alpha_range = uint16_t(std::max(1, int(p.alpha_high) - int(p.alpha_low) + 1));
  // Slope and offset turn a distance into a 0 to 1 ramp. Near 100 and far 300 give 1/200 and -0.5,
  // so a distance of 200 yields 0.5. The floor of 1 on the span avoids a division by zero when
  // both limits are equal.
  out->fade_slope = 1.0f / std::max(1.0f, p.fade_far - p.fade_near);
  out->fade_offset = -p.fade_near * out->fade_slope;
  out->size_slope = 1.0f / std::max(1.0f, p.size_far - p.size_near);
  out->size_offset = -p.size_near * out->size_slope;
  out->radius_low = std::min(p.radius_a, p.radius_b);
  out->radius_width = std::fabs(p.radius_b - p.radius_a) * kSfWordScale;
  out->weight_low = p.weight_low;
  out->weight_width = (p.weight_high - p.weight_low) * kSfWordScale;
  // The limits may come in either order and are held to the poles, because the sine stops rising
  // beyond them.
  const float lo = std::clamp(std::min(p.latitude_low, p.latitude_high), -kMathHalfPi, kMathHalfPi);
  const float hi = std::clamp(std::max(p.latitude_low, p.latitude_high), -kMathHalfPi, kMathHalfPi);
  // Heights drawn evenly between the two sines spread sprites evenly by area; even latitudes would
  // crowd them towards the poles.
  out->z_low = std::sin(lo);
  out->z_width = (std::sin(hi) - std::sin(lo)) * kSfWordScale;
  const float span = std::max(hi - lo, 1e-3f);
  // The band is measured as a flat strip 2 pi long and as high as the latitude span. With span 1,
  // density 100 and 4 sprites a cell this makes 628 sprites, 157 cells, a cell edge of about 0.2
  // and so 5 rings.
  const float area = 2.0f * kMathPi * span;
  out->sprite_count = uint16_t(std::clamp(std::rint(p.density * area), 1.0f, 65535.0f));
  const uint32_t per_cell = std::max<uint32_t>(1, p.per_cell);
  const uint32_t cells = (out->sprite_count + per_cell - 1) / per_cell;
  const float edge = std::sqrt(area / float(cells));
  out->rings = uint8_t(std::clamp(std::ceil(span / edge), 1.0f, float(kSpriteFieldMaxRings)));
  out->ring_step = span / float(out->rings);
  out->first_latitude = lo + 0.5f * out->ring_step;
  uint32_t total = 0;
  for (uint32_t i = 0; i < out->rings; ++i) {
    const float lat = out->first_latitude + float(i) * out->ring_step;
    // A ring's circumference shrinks with the cosine of its latitude, so it gets fewer cells. At a
    // ring step of 0.2 the equator takes 32 and latitude 60 degrees takes 16. The clamp leaves a
    // ring at the pole with one cell and keeps the count within its byte.
    const float n = std::ceil(std::cos(lat) * 2.0f * kMathPi / out->ring_step);
    out->cells_per_ring[i] = uint8_t(std::clamp(n, 1.0f, 255.0f));
    total += out->cells_per_ring[i];
  }
  out->total_cells = uint16_t(total);
  // Shell space has its z along the axis; the scale flattens the shell in
  // the field's own axes, the offset moves it.
  Vec4 axis{p.axis[0], p.axis[1], p.axis[2], 0};
  if (!vec3_normalize_checked(&axis, axis)) axis = Vec4{0, 1, 0, 0};
  Mat34 basis;
  mat34_basis_from_direction_flip(axis, &basis);
  // Each row is multiplied by its own scale after the rotation, so the flattening follows the
  // field's axes whichever way the shell's axis points.
  for (int r = 0; r < 3; ++r) {
    Vec4& row = out->frame.r[r];
    row = Vec4{basis.r[r].x * p.scale[r], basis.r[r].y * p.scale[r], basis.r[r].z * p.scale[r], p.offset[r]};
  }
}

// Rounds to the nearest cell centre, the same centres the culling loop tests. Latitudes outside
// the band, which the attractors can cause, fall into the first or last ring.
uint32_t env_sprite_field_cell(const SpriteFieldShape& s, float latitude, float longitude) {
  if (s.rings == 0) return 0;
  const float rf = std::rint((latitude - s.first_latitude) / s.ring_step);
  const uint32_t ring = uint32_t(std::clamp(std::isfinite(rf) ? rf : 0.0f, 0.0f, float(s.rings - 1)));
  uint32_t first = 0;
  for (uint32_t i = 0; i < ring; ++i) first += s.cells_per_ring[i];
  const uint32_t n = s.cells_per_ring[ring];
  // With 8 cells, longitude pi / 2 gives 0.75 * 8 = cell 6, while pi gives 8 and wraps to cell 0,
  // the same place as -pi.
  float c = std::rint((longitude / (2.0f * kMathPi) + 0.5f) * float(n));
  if (!std::isfinite(c)) c = 0.0f;
  return first + uint32_t(int32_t(c) % int32_t(n) + int32_t(n)) % n;
}

// The same seed and shape give the same field, so the order and number of random words taken
// matter: an extra draw changes every sprite after it. Sprites are built in scratch memory first,
// then copied out sorted by cell.
void env_sprite_field_generate(SpriteField* f) {
  const SpriteFieldShape& s = f->shape;
  const SpriteFieldParams& p = *f->params;
  RandState random;
  rand_seed_taus88(f->seed, &random);
  // Attractors, at most a few a bucket of an 8 x 4 grid.
  Vec4 attractors[kSfAttractorsMax];
  uint8_t buckets[kSfAttractorColumns * kSfAttractorRows] = {};
  uint32_t attractor_count = 0;
  for (uint32_t i = 0; i < std::min<uint32_t>(p.attractors, kSfAttractorsMax); ++i) {
    // One pair places both the bucket and the direction. The row follows the sine of the latitude,
    // so buckets cover equal areas of the band.
    const float u = sf_rand(&random), v = sf_rand(&random);
    const uint32_t column = std::min<uint32_t>(uint32_t(u * kSfAttractorColumns), kSfAttractorColumns - 1);
    const uint32_t row = std::min<uint32_t>(uint32_t(v * kSfAttractorRows), kSfAttractorRows - 1);
    uint8_t& b = buckets[row * kSfAttractorColumns + column];
    // A full bucket discards the attractor without another try, so there may be fewer than the
    // parameters ask for.
    if (b >= kSfAttractorsPerBucket) continue;
    ++b;
    // The width already carries 2^-32 and v runs from 0 to 1, so the factor 2^32 takes that scale
    // out again.
    attractors[attractor_count++] = sf_direction(s.z_low + s.z_width * 4294967296.0f * v, 2.0f * kMathPi * u - kMathPi);
  }
  const uint32_t count = s.sprite_count;
  uint8_t* mark = arena_scratch_mark();
  auto* keys = arena_scratch_array<SfSortKey>(count);
  auto* unsorted = arena_scratch_array<Sprite>(count);
  const uint32_t cells = std::max<uint32_t>(1, f->atlas_cells);
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t w[9];
    // Nine words are taken for each sprite up front, one for each property, whatever the branches
    // below do.
    for (uint32_t& x : w) x = rand_next(&random);
    const float radius = s.radius_low + s.radius_width * float(w[0]);
    const float size = s.size_low + s.size_width * float(w[1]);
    const float second = size * (s.aspect_low + s.aspect_width * float(w[2]));
    const uint32_t grey = s.grey_low + w[3] % s.grey_range;
    const uint32_t alpha = std::min<uint32_t>(255, s.alpha_low + w[4] % s.alpha_range);
    const float longitude = 2.0f * kMathPi * float(w[5]) * kSfWordScale - kMathPi;
    const float z = s.z_low + s.z_width * float(w[6]);
    // The lowest bit of this word decides the mirroring further down, so it is shifted out before
    // the picture is picked.
    const uint32_t cell = (w[7] / 2) % cells;
    const float weight = s.weight_low + s.weight_width * float(w[8]);
    Vec4 d = sf_direction(z, longitude);
    Vec4 pull{0, 0, 0, 0};
    for (uint32_t a = 0; a < attractor_count; ++a) {
      const Vec4 off = vec4_minus(attractors[a], d);
      const float len = std::sqrt(vec4_dot3(off, off));
      // The pull weakens with distance: it is 1 at the attractor, and at distance 1 with a pull
      // setting of 4 it is 0.5 / 5 = 0.1.
      const float k = (1.0f - std::sqrt(len) * 0.5f) / (1.0f + len * p.attractor_pull);
      pull = Vec4{pull.x + off.x * k, pull.y + off.y * k, pull.z + off.z * k, 0};
    }
    Vec4 pulled{d.x + pull.x * weight, d.y + pull.y * weight, d.z + pull.z * weight, 0};
    // Pulls that nearly cancel the direction leave a length under 1/1024, too short to normalise,
    // and the sprite keeps its own direction.
    if (vec4_dot3(pulled, pulled) >= 1.0f / 1048576.0f) vec3_normalize_checked(&pulled, pulled);
    else pulled = d;
    const Vec4 at = mat34_transform_point(s.frame, Vec4{pulled.x * radius, pulled.y * radius, pulled.z * radius, 1});
    // Cell 5 in an atlas of 4 columns is column 1, row 1; with a step of 8191 its u runs from 8191
    // to 16382.
    const uint32_t column = cell % f->columns, row = cell / f->columns;
    uint32_t u0 = column * f->u_step, u1 = (column + 1) * f->u_step;
    if (w[7] & 1) std::swap(u0, u1);
    const uint32_t v0 = row * f->v_step, v1 = (row + 1) * f->v_step;
    unsorted[i] = Sprite{at.x, at.y, at.z, alpha << 24 | grey << 16 | grey << 8 | grey, size, second,
                         u0 | v0 << 16, u1 | v1 << 16};
    // The cell comes from the pulled direction in shell space, before the frame flattens and moves
    // it. The clamp guards the arcsine against a length slightly over 1.
    const float latitude = std::asin(std::clamp(pulled.z, -1.0f, 1.0f));
    const float lon = std::atan2(pulled.y, pulled.x);
    const uint32_t at_cell = env_sprite_field_cell(s, latitude, lon);
    // Cell 3 and sprite 5 give 0x00030005, so sorting groups the sprites by cell.
    keys[i] = SfSortKey{int32_t(at_cell << 16 | i), i};
  }
  sort_records_by_i32(keys, keys + count, sizeof(SfSortKey), 0);
  // Each cell's start is set when the first sprite at or beyond it turns up, so an empty cell
  // starts where the next one does. Sprites in cells 0, 0 and 2 of three give starts 0, 2, 2, 3;
  // the last entry is the total and ends the last cell.
  uint32_t next = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t cell = uint32_t(keys[i].key) >> 16;
    while (next <= cell && next < s.total_cells) f->cell_starts[next++] = uint16_t(i);
    f->sprites[i] = unsorted[keys[i].sprite];
  }
  while (next <= s.total_cells) f->cell_starts[next++] = uint16_t(count);
  arena_scratch_restore(mark);
  f->sprites_built = uint16_t(count);
  f->cells_built = s.total_cells;
}

// The memory check comes before the first allocation, so a refusal takes nothing from the arena.
// The parameters are kept by pointer and must stay valid as long as the field.
SpriteField* env_sprite_field_start(const SpriteFieldParams* params, uint16_t texture, float cell_aspect,
                                    uint8_t columns, uint8_t rows, uint32_t seed) {
  // An atlas without columns or rows has no cells to cut sprites from.
  if (!params || columns == 0 || rows == 0 || texture == 0xFFFF) return nullptr;
  SpriteFieldShape shape;
  env_sprite_field_shape(&shape, *params, std::isfinite(cell_aspect) && cell_aspect > 0.0f ? cell_aspect : 1.0f);
  // Besides the field's own arrays this counts the unsorted sprites and sort keys that generation
  // holds in scratch memory, plus 256 bytes to spare.
  const size_t bytes = sizeof(SpriteField) + sizeof(uint16_t) * (shape.total_cells + 1u) +
                       sizeof(Sprite) * shape.sprite_count + (sizeof(Sprite) + sizeof(SfSortKey)) * shape.sprite_count + 256;
  if (bytes >= arena_free_bytes()) return nullptr;
  auto* f = static_cast<SpriteField*>(arena_alloc(sizeof(SpriteField), 16));
  std::memset(static_cast<void*>(f), 0, sizeof *f);
  f->params = params;
  f->texture = texture;
  f->seed = seed;
  f->columns = columns;
  f->rows = rows;
  f->atlas_cells = uint16_t(columns * rows);
  // Divides the 15-bit texture range by whole steps: 4 columns give 8191, so the last column ends
  // at 32764.
  f->u_step = uint16_t(0x7FFF / columns);
  f->v_step = uint16_t(0x7FFF / rows);
  f->shape = shape;
  f->cell_starts = static_cast<uint16_t*>(arena_alloc(sizeof(uint16_t) * (shape.total_cells + 1u), 2));
  f->sprites = static_cast<Sprite*>(arena_alloc(sizeof(Sprite) * shape.sprite_count, 4));
  if (seed != 0) env_sprite_field_generate(f);
  return f;
}

Vec4 env_sprite_horizon_plane(const Mat34& world, const SpriteFieldParams& params, const Vec4& axis) {
  return env_sky_body_horizon_plane(world, params.horizon_height, axis);
}

// Works in two passes: the first gathers sprites of the visible cells with a depth key, the second
// turns the sorted ones into quads. It also refreshes the field's horizon plane, even if no sprite
// ends up visible.
uint32_t env_sprite_field_write(SpriteField* f, const ViewRecord& view, const Mat34& world, float alpha,
                                SpriteVertex* out, uint32_t room) {
  const SpriteFieldShape& s = f->shape;
  if (f->sprites_built == 0 || room == 0) return 0;
  // The camera matrix holds right, up, forward and position in its columns, hence one component
  // from each row.
  const Vec4 eye{view.camera.r[0].w, view.camera.r[1].w, view.camera.r[2].w, 1};
  const Vec4 forward{view.camera.r[0].z, view.camera.r[1].z, view.camera.r[2].z, 0};
  const Vec4 right{view.camera.r[0].x, view.camera.r[1].x, view.camera.r[2].x, 0};
  const Vec4 up{view.camera.r[0].y, view.camera.r[1].y, view.camera.r[2].y, 0};
  const float far = view.params.zfar > 0.0f ? view.params.zfar : 1e30f;
  const SpriteFieldParams& p = *f->params;
  f->horizon = env_sprite_horizon_plane(world, p, Vec4{p.axis[0], p.axis[1], p.axis[2], 0});
  // The cells in view: each cell's centre on the shell's middle radius,
  // tested against the side planes with a margin of its size.
  uint8_t* mark = arena_scratch_mark();
  auto* keys = arena_scratch_array<SfSortKey>(f->sprites_built);
  uint32_t count = 0;
  uint32_t cell = 0;
  const float mid = s.radius_low + 0.5f * s.radius_width * 4294967296.0f;
  for (uint32_t ring = 0; ring < s.rings; ++ring) {
    const float lat = s.first_latitude + float(ring) * s.ring_step;
    const uint32_t n = s.cells_per_ring[ring];
    for (uint32_t k = 0; k < n; ++k, ++cell) {
      const float lon = (float(k) / float(n) - 0.5f) * 2.0f * kMathPi;
      const Vec4 d = sf_direction(std::sin(lat), lon);
      const Vec4 c = mat34_transform_point(world, mat34_transform_point(s.frame, Vec4{d.x * mid, d.y * mid, d.z * mid, 1}));
      // Half the diagonal of a square cell, plus the shell's range of radius because sprites lie
      // off the middle. With 32 cells at radius 100 and scale 1 the first part is about 13.9.
      const float margin = 0.70710677f * (2.0f * kMathPi / float(n)) * mid * mat34_max_scale(world) +
                           s.radius_width * 4294967296.0f;
      bool shown = true;
      for (int i = 0; i < 4 && shown; ++i) {
        const Vec4& pl = view.planes.inward[i];
        shown = pl.x * c.x + pl.y * c.y + pl.z * c.z + pl.w >= -margin;
      }
      // The cell index advances in the loop header together with k, so skipping a hidden cell
      // keeps it in step with the start table.
      if (!shown) continue;
      const uint32_t end = f->cell_starts[cell + 1];
      for (uint32_t i = f->cell_starts[cell]; i < end && count < f->sprites_built; ++i) {
        const Sprite& sp = f->sprites[i];
        const Vec4 at = mat34_transform_point(world, Vec4{sp.x, sp.y, sp.z, 1});
        const float depth = vec4_dot3(vec4_minus(at, eye), forward);
        // Written as a negated comparison so that a depth that is not a number is dropped too.
        if (!(depth > kSfSpriteNear) || depth > far) continue;
        const int32_t d = int32_t(std::min(depth / far, 1.0f) * float(kSfDepthRange));
        // The depth is reversed so that an ascending sort puts the farthest first, as blending
        // needs. Halfway to the far plane gives 16383 and a key of 16384.
        keys[count++] = SfSortKey{int32_t(uint32_t(kSfDepthRange - d) << 16 | i), i};
      }
    }
  }
  sort_records_by_i32(keys, keys + count, sizeof(SfSortKey), 0);
  uint32_t written = 0;
  // Sprites that have faded out use up no room. Should the room run out, the nearest ones are left
  // out, since they come last.
  for (uint32_t k = 0; k < count && written < room; ++k) {
    const Sprite& sp = f->sprites[keys[k].sprite];
    const Vec4 at = mat34_transform_point(world, Vec4{sp.x, sp.y, sp.z, 1});
    const Vec4 off = vec4_minus(at, eye);
    const float distance = std::sqrt(vec4_dot3(off, off));
    // Fade and growth use the straight distance to the eye, not the depth, so turning the camera
    // in place does not change them.
    const float fade = std::clamp(distance * s.fade_slope + s.fade_offset, 0.0f, 1.0f);
    const float grow = std::clamp(distance * s.size_slope + s.size_offset, 0.0f, 1.0f);
    const uint32_t a = uint32_t(std::lround(float(sp.colour >> 24) * fade * std::clamp(alpha, 0.0f, 1.0f)));
    if (a == 0) continue;
    const float h = sp.size * grow, v = sp.second_size * grow;
    const uint32_t colour = gfx_argb_to_vertex_colour((a << 24) | (sp.colour & 0xFFFFFFu));
    const Vec4 hx{right.x * h, right.y * h, right.z * h, 0}, vy{up.x * v, up.y * v, up.z * v, 0};
    // The sizes are half extents: a size of 3 at full growth makes a quad 6 wide. Corners run
    // bottom left, top left, top right, bottom right, and the smaller v goes to the top.
    const Vec4 corners[4] = {vec4_minus(vec4_minus(at, hx), vy), vec4_plus(vec4_minus(at, hx), vy),
                             vec4_plus(vec4_plus(at, hx), vy), vec4_minus(vec4_plus(at, hx), vy)};
    const uint32_t ua = sp.uv_a & 0xFFFF, va = sp.uv_a >> 16, ub = sp.uv_b & 0xFFFF, vb = sp.uv_b >> 16;
    const uint32_t uvs[4] = {ua | vb << 16, ua | va << 16, ub | va << 16, ub | vb << 16};
    const int order[6] = {0, 1, 2, 2, 3, 0};
    for (int i = 0; i < 6; ++i)
      out[written * 6 + i] = SpriteVertex{corners[order[i]].x, corners[order[i]].y, corners[order[i]].z,
                                          uvs[order[i]], colour};
    ++written;
  }
  arena_scratch_restore(mark);
  return written;
}

// The sphere's huge radius keeps the command from being culled as a whole; the cells are tested
// later, in the draw.
bool env_sprite_field_submit(SpriteField* field, DrawLayer* layer, uint8_t order, const Mat34& world, float alpha) {
  if (!field || !layer) return false;
  const Vec4 sphere{world.r[0].w, world.r[1].w, world.r[2].w, 1e30f};
  DrawCommand* c = gfx_push_draw_command_with_record(layer, order, sphere, kSfSpriteLow, kSfSpriteHigh | field->texture,
                                                     sprite_field_draw, sizeof(SpriteDrawRecord));
  if (!c) return false;
  *static_cast<SpriteDrawRecord*>(c->user_data) = SpriteDrawRecord{field, world, alpha};
  return true;
}
