/*
 * Turns the sphere's parameters and model rows into ready tables of models, bands and lanes, and
 * steps the music meters and node springs that move the models. The start clears the sphere, binds
 * the models, lays out the bands, sizes the window rings from them and then runs the first update.
 * Binding has to come before the layout, since the model ranges read the animation kind it
 * settles. Lengths given on the surface become angles by division by the radius, and most random
 * ranges become a low end and a width already scaled for a raw 32-bit word. Buffers come from the
 * arena and are not freed here.
 */
#include "env/sky/scatter_sphere.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/math/rotation.h"
#include "core/math/scalar.h"
#include "core/memory/arena.h"
#include "data/database/asset_database.h"
#include "data_tables/render/mesh_rows.h"
#include "data_tables/render/model_row.h"
#include "generated/content_ids.h"
#include "render/draw/model_submit.h"
#include "env/scene/background_draw.h"
#include "env/scene/play_view.h"
#include "render/device/state_shadow.h"

namespace {

// Lengths, radii and ramps at or below this count as zero, which keeps them out of the divisions.
constexpr float kSphereTiny = 1.0f / 65536.0f;
// Width scale for a range given by its two ends: low + width x word runs from low to high. The
// word is rounded as it becomes a float, so the top end itself can come out.
constexpr float kWordScale = 1.0f / 4294967296.0f;  // 2^-32
// Width scale for a range given as centre and half: the low end is centre - half, and the word
// then has to span twice the half.
constexpr float kHalfWordScale = 2.0f / 4294967296.0f;  // 2^-31
constexpr uint32_t kLaneSeed = 0x0642706Fu;

// A band value, or the header's default when it is below 0.
float band_value(float value, float fallback) { return value < 0.0f ? fallback : value; }

PeakMeterParams sphere_meter_params(const SphereMeterParams& m) {
  return PeakMeterParams{m.music_mask, m.hold_count, m.fall_acceleration};
}

void park_meter(PeakMeter* m) { *m = PeakMeter{255, 0.0f, 0.0f}; }

// A finite positive value, else the fallback.
float finite_or(float value, float fallback) { return std::isfinite(value) ? value : fallback; }

// The union of the boxes of the model's first-level parts at its rest
// pose, each mesh's box carried through its part's matrix; false when no
// part's mesh row is at hand.
bool sphere_parts_box(const uint8_t* model, const ModelView& v, Vec4* centre, Vec4* half) {
  // The 256 bytes are slack over the part array. A failure here is not fatal, as the caller falls
  // back to the row's bounding sphere.
  if (!v.h.part_count || sizeof(MeshPart) * v.h.part_count + 256 >= arena_free_bytes()) return false;
  // The loop below leaves a part with continue and never returns, so the scratch is given back on
  // each path past this point.
  uint8_t* mark = arena_scratch_mark();
  auto* parts = static_cast<MeshPart*>(arena_scratch_alloc(sizeof(MeshPart) * v.h.part_count, 16));
  Mat34 identity;
  mat34_identity(&identity);
  const uint32_t n = gfx_build_mesh_parts(model, 0, parts, identity, nullptr, 0);
  // An inside-out box, so the first usable part sets both corners. If none is found it must not
  // reach the caller, which is what `any` guards.
  Vec4 lo{1e30f, 1e30f, 1e30f, 0}, hi{-1e30f, -1e30f, -1e30f, 0};
  bool any = false;
  for (uint32_t i = 0; i < n; ++i) {
    AssetKey key;
    std::memcpy(&key, parts[i].geometry, sizeof key);
    const AssetRowHandle row = adb_find_typed(&g_global_db, key, kRecordMesh);
    const AdbSpan span = row ? adb_row_column_span(row, 0, &g_global_db) : AdbSpan{};
    MeshRowView mesh;
    if (!span || !mesh.open(span.data, span.size)) continue;
    const MeshRowHeader& h = mesh.h;
    // A mirrored mesh can have a negative scale; a negative half size would swap the box's low and
    // high corners.
    const Aabb local{Vec4{h.box_offset[0], h.box_offset[1], h.box_offset[2], 0},
                     Vec4{std::fabs(h.box_scale[0]), std::fabs(h.box_scale[1]), std::fabs(h.box_scale[2]), 0}};
    // One NaN or infinity among the six makes the sum non-finite, so a single test covers them all
    // and a bad mesh cannot spoil the union.
    if (!std::isfinite(local.centre.x + local.centre.y + local.centre.z + local.half.x + local.half.y + local.half.z))
      continue;
    Aabb box;
    gfx_transform_aabb(parts[i].world, &box, local);
    lo = Vec4{std::min(lo.x, box.centre.x - box.half.x), std::min(lo.y, box.centre.y - box.half.y),
              std::min(lo.z, box.centre.z - box.half.z), 0};
    hi = Vec4{std::max(hi.x, box.centre.x + box.half.x), std::max(hi.y, box.centre.y + box.half.y),
              std::max(hi.z, box.centre.z + box.half.z), 0};
    any = true;
  }
  arena_scratch_restore(mark);
  if (!any) return false;
  *centre = Vec4{(lo.x + hi.x) * 0.5f, (lo.y + hi.y) * 0.5f, (lo.z + hi.z) * 0.5f, 0};
  *half = Vec4{(hi.x - lo.x) * 0.5f, (hi.y - lo.y) * 0.5f, (hi.z - lo.z) * 0.5f, 0};
  return true;
}

// The model's box: the union of its parts' boxes; where no part's mesh is
// at hand, the row's bounding sphere, a unit box round the origin for a row
// without one; a zero box without a model.
void sphere_model_box(ScatterModel* m) {
  // The zero box stands for a missing model or a row that does not open. The parts' box is written
  // only on success, so the unit box below still finds its centre at the origin.
  m->box_centre = Vec4{0, 0, 0, 0};
  m->box_half = Vec4{0, 0, 0, 0};
  if (!m->model) return;
  ModelView v;
  if (!v.open(m->model, ModelView::stated_size(m->model))) return;
  if (sphere_parts_box(m->model, v, &m->box_centre, &m->box_half)) return;
  float s[4];
  if (v.bound_sphere(s) && std::isfinite(s[0] + s[1] + s[2] + s[3]) && s[3] >= 0.0f) {
    m->box_centre = Vec4{s[0], s[1], s[2], 0};
    m->box_half = Vec4{s[3], s[3], s[3], 0};
  } else {
    m->box_half = Vec4{1, 1, 1, 0};
  }
}

// The model's level-0 parts at its rest pose, grouped by material into
// arrays of the arena; no parts when the arena has no room. Their routed
// layers resolve as the draw routes them.
void sphere_group_parts(ScatterModel* m, const ModelView& v) {
  // The parts exist twice for a moment, once as built and once grouped, hence the test for twice
  // the room. A model with more than 1020 parts, four full groups of 255, gets no parts at all.
  const size_t room = sizeof(MeshPart) * v.h.part_count;
  if (!v.h.part_count || v.h.part_count > 4 * 255 || 2 * room + 256 >= arena_free_bytes()) return;
  // Taken before the scratch mark, so restoring the mark leaves the grouped parts in place for the
  // sphere's use.
  auto* kept = static_cast<MeshPart*>(arena_alloc(room, 16));
  uint8_t* mark = arena_scratch_mark();
  auto* built = static_cast<MeshPart*>(arena_scratch_alloc(room, 16));
  Mat34 identity;
  mat34_identity(&identity);
  // The routes are global to the part builder: they are swapped in for this one build and the
  // former ones put back straight after it.
  const GfxLayerRoutes routes = env_sphere_route_layers();
  const uint32_t n = gfx_build_mesh_parts(m->model, 0, built, identity, nullptr, 0);
  gfx_set_layer_routes(routes);
  // The total can be below the number built, because a group stops at 255 parts.
  m->part_total = uint16_t(env_sphere_group_parts(built, n, kept, m->parts, m->part_counts));
  arena_scratch_restore(mark);
}

// Fills each model from its row and slot. It needs the slots and the model count in place, and
// leaves the size and animation ranges to sphere_model_ranges.
void sphere_bind_models(ScatterSphere* sphere, const uint8_t* const* rows) {
  for (uint32_t i = 0; i < sphere->model_count; ++i) {
    ScatterModel& m = sphere->models[i];
    // The early exits below rely on this: a model left half bound has null pointers and zero
    // counts.
    std::memset(static_cast<void*>(&m), 0, sizeof m);
    const ScatterModelSlot& slot = sphere->slots[i];
    m.model = rows ? rows[i] : nullptr;
    // -1 means not animated: it covers a slot without animation parameters and, on the next line,
    // a kind above 3.
    m.anim_kind = slot.anim ? slot.anim_kind : int8_t(-1);
    if (m.anim_kind > 3) m.anim_kind = -1;
    std::fill(m.nodes, m.nodes + 4, kSphereNoNode);
    park_meter(&m.meter);
    sphere_model_box(&m);
    if (!m.model) continue;
    ModelView v;
    // A row that does not open is treated as no model from here on.
    if (!v.open(m.model, ModelView::stated_size(m.model))) {
      m.model = nullptr;
      continue;
    }
    sphere_group_parts(&m, v);
    m.node_count = v.h.node_count;
    // Without room for the matrices the pointer stays null, and the node lookup below is skipped,
    // so all four nodes stay missing.
    if (m.node_count && arena_free_bytes() > size_t(m.node_count) * sizeof(Mat34) + 64) {
      m.node_matrices = static_cast<Mat34*>(arena_alloc(size_t(m.node_count) * sizeof(Mat34), 16));
      std::memcpy(static_cast<void*>(m.node_matrices), v.node_block(), size_t(m.node_count) * sizeof(Mat34));
    }
    if (m.anim_kind < 0 || !m.node_matrices) continue;
    // Kind 0 names one node, kinds 1 and 2 name two, and kind 3 names four; the remaining entries
    // keep kSphereNoNode.
    const uint32_t count = m.anim_kind == 0 ? 1u : m.anim_kind == 3 ? 4u : 2u;
    for (uint32_t k = 0; k < count; ++k) {
      const uint16_t node = v.find_node(slot.anim->nodes[k]);
      // Node indices past the node table (or past a byte) are never posed.
      m.nodes[k] = node < m.node_count && node < kSphereNoNode ? uint8_t(node) : kSphereNoNode;
    }
  }
}

// Precomputes the random ranges of each model. It must follow sphere_bind_models, which clears the
// model and settles its animation kind.
void sphere_model_ranges(ScatterSphere* sphere) {
  for (uint32_t i = 0; i < sphere->model_count; ++i) {
    ScatterModel& m = sphere->models[i];
    const ScatterModelSlot& s = sphere->slots[i];
    // With a base of 1 and a range of 0.25 the low end is 0.75, and the middle word 2^31 adds 0.25
    // to give 1 again.
    m.size = SpherePair{s.size_base - s.size_range, s.size_range * kHalfWordScale};
    for (int k = 0; k < 3; ++k)
      m.factors[k] = SpherePair{s.factor_base[k] - s.factor_range[k], s.factor_range[k] * kHalfWordScale};
    const ScatterAnimParams* a = s.anim;
    m.damping = 0.0f;
    if (!a || m.anim_kind < 0) continue;
    if (m.anim_kind <= 1) {
      m.rate = SpherePair{a->rate_low, (a->rate_high - a->rate_low) * kWordScale};
      // A full turn, from -pi to pi.
      m.phase = SpherePair{-kMathPi, 2.0f * kMathPi * kWordScale};
    }
    if (m.anim_kind == 1) {
      m.angle_a = SpherePair{a->angle_a_centre - a->angle_a_half, a->angle_a_half * kHalfWordScale};
      m.angle_b = SpherePair{a->angle_b_centre - a->angle_b_half, a->angle_b_half * kHalfWordScale};
    }
    // Worked out once here so that the spring step needs no exponential. Kind 0 has no spring and
    // keeps 0.
    if (m.anim_kind >= 1) m.damping = std::exp(-a->spring);
  }
}

// Derives the sphere's frames and the plan of each band, and allocates the lanes that
// sphere_place_lanes fills afterwards.
void sphere_plan_bands(ScatterSphere* sphere) {
  const ScatterSphereParams& p = *sphere->params;
  // An unusable radius becomes 1, since nearly everything below divides by it.
  const float r = p.radius > kSphereTiny && std::isfinite(p.radius) ? p.radius : 1.0f;
  // Counting stops at the first band without lanes, so bands listed after a gap are ignored.
  sphere->band_count = 0;
  while (sphere->band_count < kSphereBands && p.bands[sphere->band_count].lane_count != 0) ++sphere->band_count;
  Vec4 axis{p.axis[0], p.axis[1], p.axis[2], 0};
  if (!vec3_normalize_checked(&axis, axis)) axis = Vec4{0, -1, 0, 0};
  const float circumference = 2.0f * kMathPi * r;
  // The centre lies one radius along the axis from the offset point, so with no offset the origin
  // is on the surface.
  sphere->centre = Vec4{axis.x * r + p.centre_offset[0], axis.y * r + p.centre_offset[1],
                        axis.z * r + p.centre_offset[2], r};
  sphere->inv_radius = 1.0f / r;
  sphere->angular_speed = finite_or(p.surface_speed, 0.0f) / r;
  // Maps a model's up axis, y, to the frame's z and lifts it by the radius, which stands the model
  // on the surface.
  sphere->pole = Mat34{{{1, 0, 0, 0}, {0, 0, -1, 0}, {0, 1, 0, r}}};
  // The window sits round the frame's third axis, which points from the
  // centre out through the camera's side: the opposite of the axis given.
  mat34_basis_from_direction_flip(Vec4{-axis.x, -axis.y, -axis.z, 0}, &sphere->basis);
  sphere->placement = sphere->basis;
  sphere->placement.r[0].w = sphere->centre.x;
  sphere->placement.r[1].w = sphere->centre.y;
  sphere->placement.r[2].w = sphere->centre.z;
  if (p.music) {
    sphere->channels = uint8_t(__builtin_popcount(p.music->meter.music_mask));
    sphere->music_offset = SpherePair{p.music->offset_low, (p.music->offset_high - p.music->offset_low) * kWordScale};
  } else {
    sphere->channels = 0;
    sphere->music_offset = SpherePair{0, 0};
  }
  // The ramp is kept as slope x distance + offset, 0 at near_from and 1 at near_to. From 10 to 30
  // the slope is 0.05 and the offset -0.5, so 20 gives 0.5. A ramp without length becomes a
  // constant 1.
  const float ramp = p.near_to - p.near_from;
  sphere->near_slope = std::fabs(ramp) > kSphereTiny ? 1.0f / ramp : 0.0f;
  sphere->near_offset = sphere->near_slope != 0.0f ? -p.near_from * sphere->near_slope : 1.0f;
  float north = -1e30f, south = 1e30f;
  const float radius_max = std::max(p.radius_low[0], p.radius_high[0]);
  const float radius_max_along = std::max(p.radius_low[1], p.radius_high[1]);
  for (uint32_t n = 0; n < sphere->band_count; ++n) {
    const ScatterBandParams& b = p.bands[n];
    ScatterBand& band = sphere->bands[n];
    std::memset(static_cast<void*>(&band), 0, sizeof band);
    const float s = b.cell_length > kSphereTiny && std::isfinite(b.cell_length) ? b.cell_length : p.cell_length;
    // A whole number of cells has to close the circle, so the length asked for is adjusted. A
    // circumference of 100 and a length of 7 give 14.29, rounded to 14 cells, and u becomes 7.14.
    const float cells = std::round(circumference / (s > kSphereTiny ? s : 1.0f));
    const uint32_t turn = cells >= 1.0f && cells < 1e7f ? uint32_t(cells) : 1u;
    const float u = circumference / float(turn);
    const float reach = finite_or(band_value(b.reach, p.reach), 0.0f);
    // Enough cells to cover the reach on both sides: with u at 7.14 a reach of 30 needs 60 / 7.14
    // = 8.4, so 9 cells.
    const float window = std::ceil(2.0f * reach / u);
    band.window = uint16_t(std::clamp(window, 0.0f, 4096.0f));
    band.cells_per_turn = turn;
    band.cell_angle = 2.0f * kMathPi / float(turn);
    band.angular_speed = sphere->angular_speed;
    band.cells_per_second = float(turn) * finite_or(p.surface_speed, 0.0f) / circumference;
    // A sphere that stands still gets 0 here instead of an infinite time.
    band.seconds_per_cell = band.cells_per_second != 0.0f ? 1.0f / band.cells_per_second : 0.0f;
    band.start_offset = (1.5f * u - reach) / r;
    band.lane_count = b.lane_count;
    const float spacing = p.spacing > kSphereTiny ? p.spacing : 1.0f;
    // One slot per spacing along all lanes of a cell, rounded up: a u of 7.14 with 3 lanes and a
    // spacing of 2 gives 10.7, so 11 slots.
    band.slots = uint16_t(std::clamp(std::ceil(u * float(b.lane_count) / spacing), 0.0f, 4096.0f));
    band.light_a = uint8_t(b.light_a < 0 ? p.default_light_a : b.light_a);
    band.light_b = uint8_t(b.light_b < 0 ? p.default_light_b : b.light_b);
    band.lanes = static_cast<ScatterLane*>(arena_alloc(sizeof(ScatterLane) * b.lane_count, 16));
    const float jitter = band_value(b.jitter, p.jitter);
    band.jitter = SpherePair{-jitter / r, 2.0f * jitter / r * kWordScale};
    const float x = b.v[0] * p.scale_base_factor;
    const float rnd = band_value(b.v[1], p.scale_randomness);
    // The randomness is a fraction of the scale: 2 with 0.25 runs from 1.5 to 2.5.
    band.scale = SpherePair{x * (1.0f - rnd), 2.0f * x * rnd * kWordScale};
    for (int k = 0; k < 3; ++k) {
      const float c = b.v[2 + k] * p.scale_centre_factor[k];
      // The half range grows with the band's scale x, while the centre above does not.
      const float h = band_value(b.v[5 + k], p.scale_half[k]) * x;
      band.scale_axes[k] = SpherePair{c - h, 2.0f * h * kWordScale};
    }
    // The band's gap is added to the sphere's, so unlike the other values a negative one does not
    // select the default.
    const float g = b.v[8] + p.gap_base, gh = b.v[9] + p.gap_half_range;
    band.gap = SpherePair{(g - gh) / r, 2.0f * gh / r * kWordScale};
    const float hl = band_value(b.v[10], p.height_limit), hh = band_value(b.v[11], p.height_half);
    band.height = SpherePair{hl - hh, 2.0f * hh * kWordScale};
    // How many cells away the largest influencer can still reach. A radius of 10 with u at 7.14
    // gives 1.4, so 2 cells each way; with at most 4 influencers a cell the capacity is 4 x 5 =
    // 20.
    const float m = std::ceil(std::max(radius_max, radius_max_along) / u);
    band.reach_cells = uint8_t(std::clamp(m, 0.0f, 8.0f));
    band.influencer_capacity =
        uint16_t(std::max(p.influencers_min, p.influencers_max) * (2u * band.reach_cells + 1u));
    const float spread = band_value(b.spread, p.spread) / r, centre = b.centre / r;
    // A single lane sits on the band's centre whatever the spread, as in sphere_place_lanes, so
    // its spread must not widen the arc.
    north = std::max(north, centre + (b.lane_count > 1 ? spread : 0.0f));
    south = std::min(south, centre - (b.lane_count > 1 ? spread : 0.0f));
  }
  // The visible arc: latitudes from the pole, longitudes round the window.
  if (sphere->band_count == 0) north = south = 0.0f;
  float lat0 = std::clamp(kMathHalfPi - north + p.arc_margins[0], 0.0f, kMathPi);
  float lat1 = std::clamp(kMathHalfPi - south + p.arc_margins[1], 0.0f, kMathPi);
  // Margins can push the two edges past each other; the arc then shrinks to their midpoint instead
  // of turning inside out.
  if (lat0 > lat1) lat0 = lat1 = 0.5f * (lat0 + lat1);
  const float lon = std::clamp(p.arc_margins[2], 0.0f, kMathPi);
  sphere->arc[0] = lat0;
  sphere->arc[1] = lat1;
  sphere->arc[2] = kMathHalfPi - lon;
  sphere->arc[3] = kMathHalfPi + lon;
  sphere->arc_rect = Vec4{lat0, lat1, sphere->arc[2], sphere->arc[3]};
  // The two limits may come in either order. The range counts both ends: 2 and 5 give a range of
  // 4, for the values 2 to 5.
  const uint8_t lo = std::min(p.influencers_min, p.influencers_max), hi = std::max(p.influencers_min, p.influencers_max);
  sphere->influencers_min = lo;
  sphere->influencers_range = uint8_t(hi - lo + 1);
  sphere->radius_lateral = SpherePair{p.radius_low[0] / r, (p.radius_high[0] - p.radius_low[0]) / r * kWordScale};
  sphere->radius_along = SpherePair{p.radius_low[1] / r, (p.radius_high[1] - p.radius_low[1]) / r * kWordScale};
  sphere->gap_factor = SpherePair{p.gap_centre - p.gap_half, p.gap_half * kHalfWordScale};
  sphere->model_bonus = SpherePair{p.model_bonus[0], (p.model_bonus[1] - p.model_bonus[0]) * kWordScale};
  sphere->channel_bonus = SpherePair{p.channel_bonus[0], (p.channel_bonus[1] - p.channel_bonus[0]) * kWordScale};
  sphere->offset_bonus = SpherePair{p.offset_bonus[0], (p.offset_bonus[1] - p.offset_bonus[0]) * kWordScale};
}

// Sets each lane's angle and phase. One generator runs through the bands in order, so a seed
// repeats its layout, and a change to one band's lane count also shifts the draws of the bands
// after it.
void sphere_place_lanes(ScatterSphere* sphere) {
  const ScatterSphereParams& p = *sphere->params;
  RandState random;
  rand_seed_taus88(sphere->seed ^ kLaneSeed, &random);
  for (uint32_t n = 0; n < sphere->band_count; ++n) {
    ScatterBand& band = sphere->bands[n];
    const ScatterBandParams& b = p.bands[n];
    const float z = b.centre * sphere->inv_radius;
    const float c = band_value(b.spread, p.spread) * sphere->inv_radius;
    const uint32_t lanes = band.lane_count;
    for (uint32_t k = 0; k < lanes; ++k) {
      // Lanes run evenly from z + c down to z - c: three of them land on z + c, z and z - c. The
      // single lane is a case of its own because the division would be by zero.
      band.lanes[k].angle = lanes == 1 ? z : z + c - 2.0f * c * float(k) / float(lanes - 1);
      // Up to a quarter of a cell either way, so the lanes do not line up along the turn.
      band.lanes[k].phase = (float(rand_next(&random)) * (kWordScale * 0.5f) - 0.25f) * band.cell_angle;
    }
    static_assert(sizeof(ScatterLane) == sizeof(uint64_t), "lanes shuffle as 8-byte pairs");
    // Shuffled last, so a lane's index no longer tells its place across the band; angle and phase
    // move together.
    env_shuffle_pairs(reinterpret_cast<uint64_t*>(band.lanes), &random, lanes);
  }
}

}  // namespace

// Whoever calls this must put the returned routes back when done, as sphere_group_parts does.
GfxLayerRoutes env_sphere_route_layers() {
  return gfx_set_layer_routes({kSceneOpaqueLayer, kSceneTranslucentLayer});
}

SpherePartGroup env_sphere_part_group(const MeshPart& part) {
  switch (part.asset_type) {
    case kRecordBuilding: return kSphereGlowGroup;
    case kRecordLitMeshLightB: return kSphereLitBGroup;
    case kRecordLitMeshLightA: return kSphereLitAGroup;
  }
  return kSphereOtherGroup;
}

// Goes through the parts once per group, which keeps their order within a group. `out` needs room
// for `count` parts and must not overlap `parts`.
uint32_t env_sphere_group_parts(const MeshPart* parts, uint32_t count, MeshPart* out, MeshPart** groups,
                                uint8_t* counts) {
  uint32_t n = 0;
  for (uint32_t g = 0; g < kSphereGroups; ++g) {
    groups[g] = out + n;
    uint32_t in_group = 0;
    // The group's count is a byte; parts past 255 are dropped, not moved to another group.
    for (uint32_t i = 0; i < count && in_group < 255; ++i)
      if (env_sphere_part_group(parts[i]) == g) out[n + in_group++] = parts[i];
    counts[g] = uint8_t(in_group);
    n += in_group;
  }
  return n;
}

void env_shuffle_pairs(uint64_t* pairs, RandState* random, uint32_t count) {
  if (count < 2) return;
  for (uint32_t i = 0; i + 1 < count; ++i) {
    // The draw includes i itself, so an element may stay where it is. A word is used up even then,
    // which makes the number of draws depend on the count alone.
    const uint32_t j = i + rand_next(random) % (count - i);
    if (j != i) std::swap(pairs[i], pairs[j]);
  }
}

// The bands come first, because placing the lanes needs their arrays and cell angles. Each call
// takes new lane arrays from the arena.
void env_sphere_layout(ScatterSphere* sphere) {
  sphere_plan_bands(sphere);
  sphere_place_lanes(sphere);
  sphere_model_ranges(sphere);
  for (uint32_t n = 0; n < sphere->band_count; ++n) {
    float total = 0.0f;
    // The weights are per band, so a model can be common in one band and absent from another;
    // without models the total is 0.
    for (uint32_t i = 0; i < sphere->model_count; ++i) total += float(sphere->slots[i].weights[n]);
    sphere->bands[n].total_weight = total;
  }
}

// The parameters, slots and model rows are kept by pointer and have to outlive the sphere.
void env_sphere_start(ScatterSphere* sphere, const ScatterSphereParams* params, const uint8_t* const* models,
                      const ScatterModelSlot* slots, uint32_t model_count, uint32_t seed, float time) {
  // Pointers that are not allocated below must read as null, since the music step tests them.
  std::memset(static_cast<void*>(sphere), 0, sizeof *sphere);
  sphere->params = params;
  sphere->slots = slots;
  sphere->seed = seed;
  sphere->model_count = uint8_t(std::min<uint32_t>(model_count, 255u));
  // Without slots the sphere still gets its bands, but no models; without parameters it stops
  // further down, before layout and update.
  if (!params || !slots) sphere->model_count = 0;
  if (sphere->model_count) {
    sphere->models = static_cast<ScatterModel*>(arena_alloc(sizeof(ScatterModel) * sphere->model_count, 16));
    sphere_bind_models(sphere, models);
  }
  if (!params) return;
  if (params->music) sphere->music_meters = static_cast<PeakMeter*>(arena_alloc(sizeof(PeakMeter) * kSphereMusicMeters, 16));
  if (params->lights && params->lights->count)
    sphere->light_meters = static_cast<PeakMeter*>(arena_alloc(sizeof(PeakMeter) * params->lights->count, 16));
  env_sphere_layout(sphere);
  // The ring sizes come from the layout, and the rings must exist before the update that fills
  // them.
  for (uint32_t n = 0; n < sphere->band_count; ++n)
    env_window_ring_init(&sphere->rings[n], sphere->bands[n].window, sphere->bands[n].slots, sizeof(ScatterInstance));
  if (sphere->music_meters)
    for (uint32_t i = 0; i < kSphereMusicMeters; ++i) park_meter(&sphere->music_meters[i]);
  if (sphere->light_meters)
    for (uint32_t i = 0; i < params->lights->count; ++i) park_meter(&sphere->light_meters[i]);
  env_sphere_update(sphere, time, true);
}

// The exact solution of a critically damped spring over one unit of time, so a stiff k does not
// make it overshoot into growing swings. `damping` must be e^-k for the same k. With k = 1, at
// rest at 0 and a target of 1, a step gives position 0.264 and velocity 0.368. A step is one call,
// whatever time has passed.
void env_sphere_spring_step(float* position, float* velocity, float target, float k, float damping) {
  const float e = *position - target;
  const float s1 = (*velocity + k * e) * damping;
  const float de = damping * e;
  *position = target + de + s1;
  *velocity = s1 - k * (de + s1);
}

void env_sphere_music_step(ScatterSphere* sphere) {
  const ScatterSphereParams* p = sphere->params;
  if (!p) return;
  if (p->music && sphere->music_meters) {
    // Zeroed first, so a meter the gathering does not write reads silence.
    float values[kSphereMusicMeters] = {};
    const uint32_t mask = p->music->meter.music_mask;
    env_gather_music_params(mask, values, int32_t(kSphereMusicMeters));
    env_update_peak_meters(sphere->music_meters, kSphereMusicMeters, values, mask, p->music->meter.hold_count,
                           p->music->meter.fall_acceleration);
  }
  if (p->lights && sphere->light_meters)
    for (uint32_t i = 0; i < p->lights->count; ++i)
      env_update_peak_meter(sphere_meter_params(p->lights->lights[i].meter), &sphere->light_meters[i]);
  for (uint32_t i = 0; i < sphere->model_count; ++i) {
    ScatterModel& m = sphere->models[i];
    const ScatterAnimParams* a = sphere->slots[i].anim;
    // Kind 0 and models without animation have neither meter nor spring.
    if (!a || m.anim_kind < 1) continue;
    // Kind 1 follows a peak meter; kinds 2 and 3 follow a beat meter with its own threshold.
    if (m.anim_kind == 1)
      env_update_peak_meter(sphere_meter_params(a->meter), &m.meter);
    else
      env_update_beat_meter(sphere_meter_params(a->meter), &m.meter, a->beat_threshold);
    m.spring_target = m.meter.value;
    // The meter is stepped first, so the spring heads for this frame's value and not the last
    // one's.
    env_sphere_spring_step(&m.spring_position, &m.spring_velocity, m.meter.value, a->spring, m.damping);
  }
}
