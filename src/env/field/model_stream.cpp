/*
 * Drifts a stream of spinning models past the camera along one axis. env_stream_start derives
 * groups, rows and cell rings from the description and ends with a first advance;
 * env_stream_advance then slides each group's window of cells with time and fills the cells that
 * enter it. Cell contents come from seeded generators keyed by group, row and cell index, not from
 * earlier frames, so a cell that is filled again comes out the same. env_stream_draw changes
 * nothing in the stream: it places cells by the time stored at the last advance, culls them and
 * submits instances grouped by model.
 */
#include "env/field/model_stream.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/anim/model_instances.h"
#include "core/math/rotation.h"
#include "core/math/scalar.h"
#include "core/memory/arena.h"
#include "data_tables/render/model_row.h"
#include "env/scene/play_view.h"
#include "render/draw/layer_passes.h"
#include "render/draw/model_submit.h"
#include "render/view/records.h"

namespace {

constexpr float kStreamTiny = 1.0f / 65536.0f;
constexpr float kStreamWord = 1.0f / 4294967296.0f;
// These seeds are xored into the stream's own seed or a group's word, so that rows, cells,
// attractors and row contents draw different sequences from one seed. Changing one reshuffles that
// part of every stream.
constexpr uint32_t kRowSeed = 0x0642706Fu;
constexpr uint32_t kCellSeed = 0x18FEB860u;
constexpr uint32_t kAttractorSeed = 0x2629409Fu;
constexpr uint32_t kRowCellSeed = 0x07383994u;
constexpr uint32_t kAttractorWords = 14;
constexpr uint32_t kInstanceWords = 19;
constexpr uint32_t kAttractorsMax = 255;

// A point that bends the instances around it: it favours one model and one meter, scales sizes and
// widens or narrows gaps. `along` is measured from the start of the cell being filled, not along
// the whole stream.
struct StreamAttractor {
  float along, y, z;
  float inv_r2;
  float size[3];
  float model_strength, meter_strength, gap;
  uint8_t model, meter;
};

// Maps a word to 0 to 1 with both ends possible: float(word) rounds the largest words up to 2^32,
// which gives exactly 1.
float unit(uint32_t word) { return float(word) * kStreamWord; }
float lerp_word(float low, float high, uint32_t word) { return low + (high - low) * unit(word); }
// A group value, or the default when it is -1, 0 or not above 2^-16.
float group_value(float value, float fallback) { return value > kStreamTiny && std::isfinite(value) ? value : fallback; }

// Sets the model's box to a cube around its bounding sphere, or to a unit half size when the
// sphere is unusable. A model that does not open has its pointer cleared, which is the mark that
// the bounds and draw code skip on; its entry keeps its weight, so it can still be picked and then
// leaves a gap in the row.
void stream_model_box(StreamModel* m) {
  m->box_centre = Vec4{0, 0, 0, 0};
  m->box_half = Vec4{0, 0, 0, 0};
  if (!m->model) return;
  ModelView v;
  if (!v.open(m->model, ModelView::stated_size(m->model))) {
    m->model = nullptr;
    return;
  }
  float s[4];
  if (v.bound_sphere(s) && std::isfinite(s[0] + s[1] + s[2] + s[3]) && s[3] >= 0.0f) {
    m->box_centre = Vec4{s[0], s[1], s[2], 0};
    m->box_half = Vec4{s[3], s[3], s[3], 0};
  } else {
    m->box_half = Vec4{1, 1, 1, 0};
  }
}

// Turns the description into per-group numbers and allocates the rows, which stream_seed_groups
// fills afterwards. The walk ends at the first group without rows, so groups must be packed at the
// front of the table.
void stream_build_groups(ModelStream* s) {
  const StreamFieldDesc& d = *s->desc;
  Vec4 dir{d.direction[0], d.direction[1], d.direction[2], 0};
  if (!vec3_normalize_checked(&dir, dir)) dir = Vec4{1, 0, 0, 0};
  mat34_basis_from_direction(dir, &s->base);
  s->base.r[0].w = d.origin[0];
  s->base.r[1].w = d.origin[1];
  s->base.r[2].w = d.origin[2];
  s->meter_count = uint8_t(std::min(__builtin_popcount(d.music_mask), 15));
  s->group_count = 0;
  const float attractor_reach = std::max(d.attractor_radius[0], d.attractor_radius[1]);
  const uint32_t most = std::max(d.attractors_min, d.attractors_max);
  for (uint32_t g = 0; g < kStreamGroupsMax && d.groups[g].row_count; ++g) {
    const StreamGroupDesc& gd = d.groups[g];
    StreamGroup& group = s->groups[g];
    std::memset(static_cast<void*>(&group), 0, sizeof group);
    // The cell length is above 2^-16 whichever source it comes from, which the divisions by `a`
    // below rely on. With no usable group value or default it is 60.
    const float a = group_value(gd.values[0], d.default_cell_length > kStreamTiny ? d.default_cell_length : 60.0f);
    // Unlike the other group values, a view distance of 0 is kept; a negative or non-finite one
    // takes the default.
    const float view = gd.values[1] < 0.0f || !std::isfinite(gd.values[1]) ? d.default_view_distance : gd.values[1];
    group.cell_length = a;
    group.rate = d.speed / a;
    group.seconds_per_cell = group.rate != 0.0f ? 1.0f / group.rate : 0.0f;
    // The window spans the view distance on both sides of the origin. With a = 60 and view = 300
    // it holds ceil(600 / 60) = 10 cells and the offset is 90 - 300 = -210, which env_stream_draw
    // subtracts to put the first cell near +view and the last near -view.
    group.start_offset = 1.5f * a - view;
    group.window = uint16_t(std::clamp(std::ceil(2.0f * view / a), 0.0f, 1024.0f));
    group.row_count = gd.row_count;
    const float spacing = d.min_spacing > kStreamTiny ? d.min_spacing : 1.0f;
    // One pool of instances serves all rows of a cell. A cell length of 60 with 3 rows and a
    // spacing of 2 gives 90 slots.
    group.slots = uint16_t(std::clamp(std::ceil(a * float(gd.row_count) / spacing), 0.0f, 4096.0f));
    // Number of neighbour cells on each side whose attractors can still touch this one. A largest
    // radius of 90 with cells of 60 gives 2, so five cells are searched and the capacity is five
    // times the larger attractor count, up to 255.
    group.reach = uint8_t(std::clamp(std::ceil(attractor_reach / a), 0.0f, 8.0f));
    group.attractor_capacity = uint16_t(std::min<uint32_t>(most * (2u * group.reach + 1u), kAttractorsMax));
    group.row_radius = group_value(gd.values[2], 15.0f);
    group.row_jitter = group_value(gd.values[3], d.default_group_value);
    for (int k = 0; k < 3; ++k) {
      group.axis_low[k] = group_value(gd.values[5 + k], 1.0f);
      group.axis_high[k] = group_value(gd.values[8 + k], 1.0f);
    }
    // Rows come from the arena itself and not from scratch, because every later advance reads
    // them.
    group.rows = static_cast<StreamRow*>(arena_alloc(sizeof(StreamRow) * gd.row_count, 16));
    ++s->group_count;
  }
}

// Draws each row's start and its four sway components. One generator runs through all groups, so
// changing a group's row count also changes the rows of the groups after it.
void stream_seed_groups(ModelStream* s) {
  const StreamFieldDesc& d = *s->desc;
  RandState r;
  rand_seed_taus88(s->seed ^ kRowSeed, &r);
  for (uint32_t g = 0; g < s->group_count; ++g) {
    StreamGroup& group = s->groups[g];
    const float a = group.cell_length;
    for (uint32_t i = 0; i < group.row_count; ++i) {
      StreamRow& row = group.rows[i];
      std::memset(static_cast<void*>(&row), 0, sizeof row);
      // The start lies within a quarter cell of the cell's beginning: for a = 60, from -15 to 15.
      row.start = -0.25f * a + a * float(rand_next(&r)) * (kStreamWord * 0.5f);
      uint32_t w[20];
      rand_fill(w, &r, 20);
      for (int k = 0; k < 4; ++k) {
        const uint32_t* c = w + 5 * k;
        // Only the top bit of the last two words is used, as the sign of the frequency and of the
        // phase.
        const float sa = (c[3] & 0x80000000u) ? -1.0f : 1.0f, sb = (c[4] & 0x80000000u) ? -1.0f : 1.0f;
        row.angle_a[k] = sa * lerp_word(d.sway_angles[0], d.sway_angles[1], c[0]);
        row.angle_b[k] = sb * lerp_word(d.sway_angles[2], d.sway_angles[3], c[1]);
        row.length[k] = lerp_word(d.sway_length[0], d.sway_length[1], c[2]);
      }
    }
    // The shuffle moves items of 64 bytes, so StreamRow must keep exactly that size.
    env_shuffle_64b(&r, group.rows, group.row_count);
  }
}

void stream_prepare_models(ModelStream* s, const uint8_t* const* models) {
  s->model_count = uint8_t(kStreamModels);
  for (uint32_t i = 0; i < kStreamModels; ++i) {
    const StreamModelEntry& e = s->entries[i];
    StreamModel& m = s->models[i];
    m.model = models ? models[i] : nullptr;
    m.size = e.size;
    m.weight = e.weight;
    // Centre and half width become low end and full width, so that one word gives low + width *
    // unit: 1 +- 0.25 is stored as 0.75 and 0.5.
    m.range_low = e.range[0] - e.range[1];
    m.range_width = 2.0f * e.range[1];
    for (int k = 0; k < 3; ++k) {
      m.axis_low[k] = e.axis_centre[k] - e.axis_half[k];
      m.axis_width[k] = 2.0f * e.axis_half[k];
    }
    stream_model_box(&m);
  }
}

// The row's sideways place at absolute distance x along the stream: the
// rows lie one behind the other on the far side of the axis (from 4 to 14
// times the group's row distance), each swaying with its four components,
// so that the stream crosses a view that looks down the field frame's -z.
void row_place(const StreamGroup& g, const StreamRow& row, uint32_t r, float x, float* y, float* z) {
  // The frequencies are in radians per cell length. Since x counts from the stream's origin and
  // not from the cell, the sway runs on smoothly across cell borders.
  const float u = x / g.cell_length;
  *y = row.length[0] * std::sin(row.angle_a[0] * u + row.angle_b[0]) * 0.5f +
       row.length[1] * std::sin(row.angle_a[1] * u + row.angle_b[1]) * 0.25f;
  *z = -g.row_radius * (4.0f + 2.5f * float(r)) + row.length[2] * std::sin(row.angle_a[2] * u + row.angle_b[2]) +
       row.length[3] * std::sin(row.angle_a[3] * u + row.angle_b[3]) * 0.5f;
}

// Picks an index with a chance in proportion to its weight by walking down the running sum. With
// weights 1 and 3 and a word of one half, x starts at 2, drops to 1, then to -2, and index 1 is
// returned. The final return catches what rounding leaves over.
uint32_t pick(const float* weights, uint32_t count, uint32_t word) {
  if (count <= 1) return 0;
  float total = 0.0f;
  for (uint32_t i = 0; i < count; ++i) total += weights[i];
  float x = unit(word) * total;
  for (uint32_t i = 0; i < count; ++i) {
    x -= weights[i];
    if (x <= 0.0f) return i;
  }
  return count - 1;
}

// Collects the attractors of cell c and of its neighbours within reach and returns their number.
// Each neighbour is seeded by its own index i, so two adjacent cells derive the same attractors
// and their contents agree at the border.
uint32_t stream_attractors(const ModelStream& s, const StreamGroup& g, int32_t c, uint32_t w, StreamAttractor* out) {
  const StreamFieldDesc& d = *s.desc;
  const uint32_t lo = std::min(d.attractors_min, d.attractors_max), hi = std::max(d.attractors_min, d.attractors_max);
  uint32_t n = 0;
  uint32_t words[kAttractorWords * 256 + 4];
  for (int32_t i = c - g.reach; i <= c + int32_t(g.reach); ++i) {
    RandState r;
    rand_seed_taus88(w ^ uint32_t(i) ^ kAttractorSeed, &r);
    const uint32_t count = lo + rand_next(&r) % (hi - lo + 1);
    if (count == 0) continue;
    rand_fill(words, &r, int(kAttractorWords * count));
    for (uint32_t q = 0; q < count && n < g.attractor_capacity; ++q) {
      const uint32_t* a = words + q * kAttractorWords;
      StreamAttractor& t = out[n++];
      RandWordStream ws{a + 1};
      const Vec4 dir = rand_stream_dir2(&ws);
      const float dist = lerp_word(d.attractor_distance[0], d.attractor_distance[1], a[3]);
      // Shifts the neighbour's attractor into cell c's coordinates. With cells of 60, one halfway
      // along cell 7 is at 30 when cell 7 is filled and at 90 when cell 6 is.
      t.along = float(i - c) * g.cell_length + unit(a[0]) * g.cell_length;
      t.y = dir.x * dist;
      t.z = dir.y * dist;
      const float radius = lerp_word(d.attractor_radius[0], d.attractor_radius[1], a[4]);
      t.inv_r2 = radius > kStreamTiny ? 1.0f / (radius * radius) : 0.0f;
      for (int k = 0; k < 3; ++k) t.size[k] = 0.5f + d.scale_values[k] * unit(a[5 + k]);
      t.model_strength = lerp_word(d.model_strength[0], d.model_strength[1], a[8]);
      t.meter_strength = lerp_word(d.meter_strength[0], d.meter_strength[1], a[9]);
      t.gap = d.spacing_jitter[0] + d.spacing_jitter[1] * (2.0f * unit(a[10]) - 1.0f);
      t.model = uint8_t(s.model_count ? a[12] % s.model_count : 0);
      t.meter = uint8_t(a[13] % std::max<uint32_t>(1, s.meter_count));
    }
  }
  return n;
}

// Encloses the cell's instances in a box and a sphere in the cell's own frame, so that drawing can
// cull the cell as a whole at any spin angle. With no drawable instance both shrink to a point at
// the origin.
void stream_cell_bounds(const ModelStream& s, WindowCell* cell) {
  Vec4 lo{1e30f, 1e30f, 1e30f, 0}, hi{-1e30f, -1e30f, -1e30f, 0};
  bool any = false;
  const auto* inst = static_cast<const StreamInstance*>(cell->instances);
  for (uint32_t i = 0; i < cell->count; ++i) {
    const StreamModel& m = s.models[inst[i].model];
    if (!m.model) continue;
    // Spinning turns the model about its origin: its box's reach in every way.
    const float reach = std::sqrt(vec4_dot3(m.box_centre, m.box_centre)) + std::sqrt(vec4_dot3(m.box_half, m.box_half));
    Aabb box;
    gfx_transform_aabb(inst[i].transform, &box, Aabb{Vec4{0, 0, 0, 0}, Vec4{reach, reach, reach, 0}});
    lo = Vec4{std::min(lo.x, box.centre.x - box.half.x), std::min(lo.y, box.centre.y - box.half.y),
              std::min(lo.z, box.centre.z - box.half.z), 0};
    hi = Vec4{std::max(hi.x, box.centre.x + box.half.x), std::max(hi.y, box.centre.y + box.half.y),
              std::max(hi.z, box.centre.z + box.half.z), 0};
    any = true;
  }
  if (!any) lo = hi = Vec4{0, 0, 0, 0};
  const Vec4 k{0.5f * (lo.x + hi.x), 0.5f * (lo.y + hi.y), 0.5f * (lo.z + hi.z), 1};
  const Vec4 e{0.5f * (hi.x - lo.x), 0.5f * (hi.y - lo.y), 0.5f * (hi.z - lo.z), 0};
  cell->sphere = Vec4{k.x, k.y, k.z, std::sqrt(e.x * e.x + e.y * e.y + e.z * e.z)};
  // A unit box scaled by the half sizes on the diagonal and moved to the centre, ready to be
  // multiplied by the cell's frame.
  cell->box = Mat34{{{e.x, 0, 0, k.x}, {0, e.y, 0, k.y}, {0, 0, e.z, k.z}}};
}

// Fills one cell row by row. Each row steps along the cell, and at each step the nearby attractors
// bias the choice of model and meter, the size and the gap, until the next instance would cross
// the cell's end or the shared slots run out.
void stream_fill_cell(const ModelStream& s, const StreamGroup& g, int32_t c, uint32_t w, WindowCell* cell,
                      StreamAttractor* attractors) {
  const StreamFieldDesc& d = *s.desc;
  const uint32_t na = stream_attractors(s, g, c, w, attractors);
  auto* slots = static_cast<StreamInstance*>(cell->instances);
  uint32_t placed = 0;
  const float a = g.cell_length;
  float model_w[kStreamModels];
  float meter_w[16];
  const uint32_t meters = std::max<uint32_t>(1, s.meter_count);
  for (uint32_t r = 0; r < g.row_count; ++r) {
    const StreamRow& row = g.rows[r];
    RandState random;
    // The seed depends on row, cell and group word only, so the order in which cells are filled
    // does not matter.
    rand_seed_taus88((r << 16) ^ uint32_t(c) ^ w ^ kRowCellSeed, &random);
    float p = row.start;
    const uint32_t first = placed;
    while (placed < g.slots) {
      uint32_t q[kInstanceWords];
      // All 19 words are drawn at once, so every instance uses the same number of them whatever is
      // chosen from them.
      rand_fill(q, &random, int(kInstanceWords));
      float y, z;
      row_place(g, row, r, float(c) * a + p, &y, &z);
      y += d.height_centre + d.height_half * (2.0f * unit(q[11]) - 1.0f);
      float size[3] = {1, 1, 1}, gap = 0.0f;
      for (uint32_t i = 0; i < s.model_count; ++i) model_w[i] = s.models[i].weight;
      for (uint32_t i = 0; i < meters; ++i) meter_w[i] = 1.0f;
      for (uint32_t i = 0; i < na; ++i) {
        const StreamAttractor& t = attractors[i];
        const float dx = p - t.along, dy = y - t.y, dz = z - t.z;
        // The pull fades with the squared distance: at half the radius f = 0.25 and m = 0.75, so
        // an attractor size of 2 multiplies by 0.75 * 2 + 0.25 = 1.75. At the radius and beyond m
        // is 0 and the attractor changes nothing.
        const float f = std::clamp((dx * dx + dy * dy + dz * dz) * t.inv_r2, 0.0f, 1.0f), m = 1.0f - f;
        if (t.model < s.model_count) model_w[t.model] += t.model_strength * m;
        meter_w[t.meter % meters] += t.meter_strength * m;
        for (int k = 0; k < 3; ++k) size[k] *= m * t.size[k] + f;
        gap += m * t.gap;
      }
      const uint32_t model = pick(model_w, s.model_count, q[0]);
      const uint32_t meter = pick(meter_w, meters, q[1]);
      const StreamModel& sm = s.models[model];
      const float uniform = d.size_centre + d.size_half * (2.0f * unit(q[8]) - 1.0f);
      // Word q[9] also drives the entry's three axis factors below, so its overall size and
      // proportions are tied together.
      const float entry = sm.range_low + sm.range_width * unit(q[9]);
      float scale[3];
      for (int k = 0; k < 3; ++k)
        scale[k] = (d.axis_centre[k] + d.axis_half[k] * (2.0f * unit(q[2 + k]) - 1.0f)) *
                   lerp_word(g.axis_low[k], g.axis_high[k], q[5 + k]) * size[k] * uniform *
                   (sm.axis_low[k] + sm.axis_width[k] * unit(q[9])) * entry;
      const float length = std::sqrt(scale[0] * scale[0] + scale[1] * scale[1] + scale[2] * scale[2]);
      const float half = sm.size * length;
      // Written as a negated test so that a NaN size ends the row as well.
      if (!(p + half <= a)) break;
      StreamInstance& inst = slots[placed++];
      RandWordStream ws{q + 12};
      Mat34 rot;
      rand_stream_rotation(&ws, &rot);
      // Scaling the columns applies the scale along the model's own axes, before the rotation.
      for (int k = 0; k < 3; ++k) {
        rot.r[k].x *= scale[0];
        rot.r[k].y *= scale[1];
        rot.r[k].z *= scale[2];
      }
      rot.r[0].w = p;
      rot.r[1].w = y;
      rot.r[2].w = z;
      inst.transform = rot;
      RandWordStream axis_words{q + 16};
      inst.spin_axis = rand_stream_on_sphere(&axis_words);
      inst.spin_rate = env_stream_spin_rate(q[10], d.spin_bound, length);
      inst.spin_start = unit(q[11]) * 100.0f;
      inst.model = uint8_t(model);
      inst.meter = uint8_t(meter);
      // The step never falls below the minimum spacing, even when the gap is negative: with half =
      // 3, gap = -2 and a spacing of 5 it is max(4, 5) = 5.
      const float next = p + std::max(2.0f * half + gap, d.min_spacing);
      // Leaving before p is overwritten keeps it finite for the sharing below.
      if (!std::isfinite(next)) break;
      p = next;
    }
    // The room left before the cell's end is shared out in front of the
    // row's instances; a row without instances shifts nothing.
    const uint32_t n = placed - first;
    if (n == 0) continue;
    const float share = std::max(0.0f, a - p) / float(n);
    // The shifts add up along the row: with a = 60, p = 48 and four instances the share is 3 and
    // they move by 3, 6, 9 and 12.
    for (uint32_t i = 0; i < n; ++i) slots[first + i].transform.r[0].w += float(i + 1) * share;
  }
  cell->count = uint16_t(placed);
  stream_cell_bounds(s, cell);
}

}  // namespace

// Squaring u skews the rates: u = 0 gives -bound / length, u = 0.5 half of that, and the sign
// turns positive only above about 0.71. Larger instances turn more slowly, and a tiny or
// non-finite length gives no spin.
float env_stream_spin_rate(uint32_t word, float bound, float scale_length) {
  if (!(scale_length > kStreamTiny) || !std::isfinite(scale_length)) return 0.0f;
  const float u = unit(word);
  return (2.0f * u * u - 1.0f) * bound / scale_length;
}

void env_shuffle_64b(RandState* random, void* items, uint32_t count) {
  if (count < 2) return;
  auto* bytes = static_cast<uint8_t*>(items);
  uint8_t t[64];
  // Swaps each item with one picked from itself onwards, so the last item needs no draw of its
  // own.
  for (uint32_t i = 0; i + 1 < count; ++i) {
    const uint32_t j = i + rand_next(random) % (count - i);
    if (j == i) continue;
    std::memcpy(t, bytes + 64 * i, 64);
    std::memcpy(bytes + 64 * i, bytes + 64 * j, 64);
    std::memcpy(bytes + 64 * j, t, 64);
  }
}

// The steps build on each other: groups give the rows to seed and the ring sizes, and the closing
// advance needs the rings. Without a description or entries the group count stays 0, so advancing
// and drawing find no work.
void env_stream_start(ModelStream* stream, const StreamFieldDesc* desc, const StreamModelEntry* entries,
                      const uint8_t* const* models, uint32_t seed, float time) {
  std::memset(static_cast<void*>(stream), 0, sizeof *stream);
  stream->desc = desc;
  stream->entries = entries;
  stream->seed = seed;
  if (!desc || !entries) return;
  stream_prepare_models(stream, models);
  stream_build_groups(stream);
  stream_seed_groups(stream);
  for (uint32_t g = 0; g < stream->group_count; ++g)
    env_window_ring_init(&stream->rings[g], stream->groups[g].window, stream->groups[g].slots, sizeof(StreamInstance));
  for (PeakMeter& m : stream->meters) m = PeakMeter{255, 0.0f, 0.0f};
  env_stream_advance(stream, time);
}

void env_stream_advance(ModelStream* stream, float time) {
  stream->time = time;
  if (!stream->desc) return;
  RandState random;
  rand_seed_taus88(stream->seed ^ kCellSeed, &random);
  for (uint32_t g = 0; g < stream->group_count; ++g) {
    const StreamGroup& group = stream->groups[g];
    WindowRing& ring = stream->rings[g];
    // The generator restarts from the same seed on each call, and the word is drawn before any
    // skip, so a group keeps its word for the stream's whole life. Moving this below a `continue`
    // would change the cells of later groups.
    const uint32_t w = rand_next(&random);
    const float x = time * group.rate;
    // The clamp keeps the cell index within int32_t before the conversion. With speed 6, cells of
    // 60 and time 25, x is 2.5 and the first cell is 2.
    const int32_t first = std::isfinite(x) ? int32_t(std::clamp(std::floor(x), -2.0e9f, 2.0e9f)) : 0;
    if (!ring.cells) continue;
    WindowRun runs[kWindowRunsMax];
    const uint32_t n = env_window_ring_advance(&ring, runs, first, std::min<uint32_t>(group.window, ring.capacity));
    if (n == 0) continue;
    uint8_t* mark = arena_scratch_mark();
    if (sizeof(StreamAttractor) * (group.attractor_capacity + 1u) + 64 >= arena_free_bytes()) continue;
    auto* attractors = static_cast<StreamAttractor*>(
        arena_scratch_alloc(sizeof(StreamAttractor) * (group.attractor_capacity + 1u), 16));
    // One attractor buffer serves all cells in turn, since stream_fill_cell rewrites it from the
    // start each time.
    for (uint32_t r = 0; r < n; ++r)
      for (uint32_t i = 0; i < runs[r].count; ++i)
        stream_fill_cell(*stream, group, runs[r].first + int32_t(i), w, &runs[r].cells[i], attractors);
    arena_scratch_restore(mark);
  }
}

void env_stream_update_meters(ModelStream* stream) {
  if (!stream->desc) return;
  float values[15] = {};
  env_gather_music_params(stream->desc->music_mask, values, 15);
  env_update_peak_meters(stream->meters, 15, values, stream->desc->music_mask, stream->desc->hold_count,
                         stream->desc->fall_acceleration);
}

// Works in two passes, counting instances per model and then writing records into one block split
// by model, so that each model goes out in a single submit. Returns the number of instances
// submitted, or 0 when the block would not fit in the arena.
uint32_t env_stream_draw(const ModelStream& stream, const Vec4& camera, float env_time, void* layers) {
  if (!stream.desc) return 0;
  const ViewRecord* view = gfx_current_view();
  uint32_t per_model[kStreamModels] = {};
  uint32_t total = 0;
  for (uint32_t g = 0; g < stream.group_count; ++g)
    for (uint32_t i = 0; i < stream.rings[g].used; ++i) {
      const WindowCell* cell = env_window_ring_cell(stream.rings[g], i);
      const auto* inst = static_cast<const StreamInstance*>(cell->instances);
      // Culled cells and missing models are counted too, so each model's share is an upper bound
      // that the second pass cannot exceed.
      for (uint32_t k = 0; k < cell->count; ++k) ++per_model[inst[k].model % kStreamModels];
      total += cell->count;
    }
  if (total == 0 || sizeof(ModelInstanceRecord) * (total + 1) + 256 >= arena_free_bytes()) return 0;
  uint8_t* mark = arena_scratch_mark();
  auto* records = static_cast<ModelInstanceRecord*>(arena_scratch_alloc(sizeof(ModelInstanceRecord) * (total + 1), 64));
  uint32_t first[kStreamModels], next[kStreamModels], room = 0;
  for (uint32_t m = 0; m < kStreamModels; ++m) {
    // Running start of each model's share: counts of 3, 0 and 2 give starts 0, 3 and 3.
    first[m] = next[m] = room;
    room += per_model[m];
  }
  const Vec4 axis{stream.base.r[0].x, stream.base.r[1].x, stream.base.r[2].x, 0};
  for (uint32_t g = 0; g < stream.group_count; ++g) {
    const StreamGroup& group = stream.groups[g];
    const WindowRing& ring = stream.rings[g];
    for (uint32_t i = 0; i < ring.used; ++i) {
      const WindowCell* cell = env_window_ring_cell(ring, i);
      if (cell->count == 0) continue;
      const int32_t c = ring.first + int32_t(i);
      // Distance of the cell's start from the stream's origin along the axis. With speed 6, time
      // 25, cells of 60 and an offset of -210, cell 2 is at 150 - (120 - 210) = 240 and cell 11 at
      // -300.
      const float along = stream.desc->speed * stream.time - (float(c) * group.cell_length + group.start_offset);
      Mat34 frame = stream.base;
      // The camera's position is added but not its rotation, so the stream travels with the viewer
      // while keeping its world direction.
      frame.r[0].w = camera.x + stream.base.r[0].w + axis.x * along;
      frame.r[1].w = camera.y + stream.base.r[1].w + axis.y * along;
      frame.r[2].w = camera.z + stream.base.r[2].w + axis.z * along;
      if (view) {
        Mat34 box;
        mat34_mul(frame, cell->box, &box);
        if (!gfx_box_in_frustum(box, mat34_transform_sphere(frame, cell->sphere), view->planes.groups)) continue;
      }
      const auto* inst = static_cast<const StreamInstance*>(cell->instances);
      for (uint32_t k = 0; k < cell->count; ++k) {
        const uint32_t m = inst[k].model % kStreamModels;
        if (!stream.models[m].model) continue;
        // The angle is computed from the time and not accumulated, so no spin state is kept
        // between frames.
        const float angle = math_wrap_angle((env_time - inst[k].spin_start) * inst[k].spin_rate);
        Mat34 spin, posed, world;
        mat34_from_axis_angle(&spin, inst[k].spin_axis, angle);
        mat34_postmul_rot(spin, inst[k].transform, &posed);
        mat34_mul(frame, posed, &world);
        ModelInstanceRecord& rec = records[next[m]++];
        std::memset(static_cast<void*>(&rec), 0, sizeof rec);
        rec.world = world;
        rec.previous_world = world;
      }
    }
  }
  uint32_t drawn = 0;
  for (uint32_t m = 0; m < kStreamModels; ++m) {
    const uint32_t count = next[m] - first[m];
    if (count == 0) continue;
    gfx_submit_model_instances(0, layers, stream.models[m].model, records + first[m], count, 255);
    drawn += count;
  }
  // The records live in this scratch, so it is given back only after the last submit.
  arena_scratch_restore(mark);
  return drawn;
}
