/*
 * Turns the cells held in the sphere's window rings into mesh submissions for one view, and
 * separately submits and draws an arc of latitude and longitude. The main draw sets the band
 * lights, sizes a run of records per model, poses the shared models once, then walks the cells and
 * drops what the frustum or the horizon hides. Glowing, lit and individually posed parts are
 * submitted per instance, while the rest gather in the model's run for one submit at the end. The
 * arc takes two steps: its inputs are copied into a command record, and the draw callback later
 * builds its grid from that record. The rings must already have been advanced to the sphere's
 * time, since cell positions follow from both.
 */
#include "env/sky/scatter_sphere_draw.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/math/colour_matrix.h"
#include "core/math/rotation.h"
#include "core/math/scalar.h"
#include "core/memory/arena.h"
#include "core/math/mat44.h"
#include "render/device/dynamic_buffers.h"
#include "render/device/gpu_buffer.h"
#include "render/draw/command_push.h"
#include "render/draw/geometry_builders.h"
#include "render/draw/layer_passes.h"
#include "render/sky/planets.h"
#include "render/view/cameras.h"
#include "env/scene/background_draw.h"
#include "render/device/state_shadow.h"
#include "render/draw/model_submit.h"
#include "render/lighting/level_lights.h"
#include "render/lighting/light_sets.h"
#include "render/mesh/building.h"
#include "core/math/random.h"
#include "render/view/records.h"
#include "data_tables/render/model_row.h"
#include "generated/content_ids.h"
#include "env/scene/play_view.h"

namespace {

// Lengths and spans up to this size count as zero, which guards the divisions below.
constexpr float kDrawTiny = 1.0f / 65536.0f;

// The w of 1 marks a point, and the 0 in column_of marks a direction, so that differences and dot
// products of the two stay consistent.
Vec4 translation_of(const Mat34& m) { return Vec4{m.r[0].w, m.r[1].w, m.r[2].w, 1}; }
Vec4 column_of(const Mat34& m, int j) { return Vec4{(&m.r[0].x)[j], (&m.r[1].x)[j], (&m.r[2].x)[j], 0}; }
float length3(const Vec4& v) { return std::sqrt(vec4_dot3(v, v)); }

// Turns the matrix about its own y axis (m Ry).
void turn_about_y(Mat34* out, const Mat34& m, float angle) {
  const float s = std::sin(angle), c = std::cos(angle);
  mat34_rotate_y_by_sincos(out, m, Vec4{s, s, s, s}, Vec4{c, c, c, c});
}

// rest Rx(angle) or rest Ry(angle), the rest translation kept.
void pose_node(Mat34* node, const Mat34& rest, float angle, bool about_x) {
  const float s = std::sin(angle), c = std::cos(angle);
  if (about_x)
    mat34_rotate_x_sc(node, rest, Vec4{s, s, s, s}, Vec4{c, c, c, c});
  else
    mat34_rotate_y_by_sincos(node, rest, Vec4{s, s, s, s}, Vec4{c, c, c, c});
}

// The second test keeps a bound index inside the node_count matrices copied for the pose, since
// the callers write through it.
bool has_node(const ScatterModel& m, int k) { return m.nodes[k] != kSphereNoNode && m.nodes[k] < m.node_count; }

// The model's shared pose (kinds 2 and 3): every bound node leans by the
// spring's angle.
void pose_shared_nodes(const ScatterModel& m, const ScatterAnimParams& a, Mat34* pose, const Mat34* rest) {
  // The spring position is not limited here, so a spring that overshoots carries the angle along:
  // from 0.1 to 0.5 at position 1.25 it is 0.6.
  const float angle = a.angle_low + (a.angle_high - a.angle_low) * m.spring_position;
  const int count = m.anim_kind == 3 ? 4 : 2;
  for (int k = 0; k < count; ++k)
    if (has_node(m, k)) pose_node(&pose[m.nodes[k]], rest[m.nodes[k]], angle, true);
}

// An instance's pose (kinds 0 and 1) at its cell's animation time t.
void pose_instance_nodes(const ScatterModel& m, const ScatterInstance& inst, float t, Mat34* pose, const Mat34* rest) {
  // Node 0 spins about its y axis at the rate and phase stored when the cell was generated.
  // Wrapping the angle leaves the pose the same and keeps the argument of the sine small.
  if (has_node(m, 0)) pose_node(&pose[m.nodes[0]], rest[m.nodes[0]], math_wrap_angle(inst.anim[0] * t + inst.anim[1]), false);
  if (m.anim_kind == 1 && has_node(m, 1))
    pose_node(&pose[m.nodes[1]], rest[m.nodes[1]], inst.anim[2] + inst.anim[3] * m.spring_position, true);
}

// The band lights' description: a blue ramp that the meters light.
constexpr LightDesc kSphereBandLight = {0, {0, 0, 0}, {0.0f, 0.02f, 0.07f, 0.0f}, {0.0f, 0.3f, 1.0f, 1.0f}, 0.75f, 0.5f,
                                        {0.0f, 0.0f, 0.3f, 0.5f}, {0.2f, 0.8f, 1.0f, 1.0f}, 0.1f};

// A model's parts by group for one draw: its rest parts, or a posed copy.
struct PartGroups {
  // These pointers are borrowed from the model or from scratch memory, so a group must not be used
  // after the arena is restored.
  const MeshPart* parts[kSphereGroups];
  uint32_t counts[kSphereGroups];
};

PartGroups rest_groups(const ScatterModel& m) {
  PartGroups g;
  for (uint32_t k = 0; k < kSphereGroups; ++k) {
    g.parts[k] = m.parts[k];
    g.counts[k] = m.part_counts[k];
  }
  return g;
}

// The model's parts at `pose`, grouped into `out` (room for twice its
// parts: built at the back, grouped at the front).
PartGroups posed_groups(const ScatterModel& m, const Mat34* pose, MeshPart* out) {
  Mat34 identity;
  mat34_identity(&identity);
  // Building in the back half lets the grouping copy forwards into the front half without
  // overwriting parts it has still to read. That holds as long as n is at most part_total.
  MeshPart* built = out + m.part_total;
  const uint32_t n = std::min<uint32_t>(gfx_build_mesh_parts(m.model, 0, built, identity, pose, 0), m.part_total);
  MeshPart* groups[kSphereGroups];
  uint8_t counts[kSphereGroups];
  env_sphere_group_parts(built, n, out, groups, counts);
  PartGroups g;
  for (uint32_t k = 0; k < kSphereGroups; ++k) {
    g.parts[k] = groups[k];
    g.counts[k] = counts[k];
  }
  return g;
}

// What an instance's own parts draw with: its band's light slots (A, B),
// whether its glow shows (the music block is there), the glow's intensity
// and the instance's random word.
struct InstanceTerms {
  uint8_t light_a, light_b;
  bool glow_shown;
  float glow;
  uint32_t random;
};

// An instance's glowing parts (one glow record each) and lit parts (on
// light slot B + 6 or A + 6, submitted for it alone); `lit` has room for
// the lit groups.
void submit_own_parts(const PartGroups& g, const PartInstance& rec, const InstanceTerms& terms, MeshPart* lit,
                      void* layers) {
  if (terms.glow_shown && g.counts[kSphereGlowGroup]) {
    float random[kSphereGlowParts];
    // Seeded by the word stored with the instance, so each glowing part gets the same random value
    // in every frame.
    rand_fill_floats_seeded(terms.random, random, int(kSphereGlowParts));
    for (uint32_t i = 0; i < g.counts[kSphereGlowGroup]; ++i)
      gfx_building_emit_glow(g.parts[kSphereGlowGroup][i], rec.world, rec.previous_world,
                             random[i % kSphereGlowParts], terms.glow);
  }
  for (const uint32_t group : {kSphereLitBGroup, kSphereLitAGroup}) {
    const uint32_t n = g.counts[group];
    if (n == 0) continue;
    // The offset of 6 matches the slots that env_sphere_set_lights writes, so light 2 of the
    // sphere is slot 8.
    const uint32_t slot = (group == kSphereLitBGroup ? terms.light_b : terms.light_a) + 6u;
    for (uint32_t i = 0; i < n; ++i) {
      // The parts are copied because the originals may be the model's own, shared by its other
      // instances.
      lit[i] = g.parts[group][i];
      // Bits 8 to 15 of the material word hold the slot: 0x00120534 with slot 8 becomes
      // 0x00120834. A slot out of range leaves the part with its own word.
      if (slot < kLightSlots) lit[i].material_word = (lit[i].material_word & ~0xff00u) | slot << 8;
    }
    // The list and often the record are overwritten for the next group or instance, so nothing may
    // still point at them after this call.
    gfx_submit_mesh_part_instances(n, lit, layers, &rec, 1);
  }
}

}  // namespace

// Fills the light slots from 6 upwards from the sphere's light list and the meter of each light.
// It does nothing without a list or meters, and the slots then keep what they held.
void env_sphere_set_lights(const ScatterSphere& sphere, float visibility, float power) {
  const ScatterLightList* list = sphere.params ? sphere.params->lights : nullptr;
  if (!list || !list->lights || !sphere.light_meters) return;
  // The power blends from no change to the full factor: a factor of 3 at power 0.5 gives 2.
  const float a = 1.0f + (list->factor_a - 1.0f) * power;
  const float b = 1.0f + (list->factor_b - 1.0f) * power;
  const uint32_t count = std::min<uint32_t>(list->count, kSphereLightSlots);
  for (uint32_t i = 0; i < count; ++i) {
    const ScatterLightRecord& light = list->lights[i];
    const float hue = math_wrap_angle(light.phase);
    Mat34 turn;
    mat34_colour_hue(&turn, Vec4{std::sin(hue), std::cos(hue), 0, 0});
    // The light's colour at the visibility, then turned by its hue.
    for (Vec4& r : turn.r) {
      r.x *= light.colour[0] * visibility;
      r.y *= light.colour[1] * visibility;
      r.z *= light.colour[2] * visibility;
    }
    const float level = sphere.light_meters[i].value;
    // The meter value goes into all four components, while factor b applies to the fourth and
    // factor a to the first three.
    gfx_set_light_slot(6 + i, turn, kSphereBandLight, Vec4{level, level, level, level}, Vec4{a, a, a, b});
  }
}

// Turns the basis about its z axis by the angle covered so far, in the negative sense.
void env_sphere_frame(const ScatterSphere& sphere, Mat34* out) {
  const float a = -math_wrap_angle(sphere.time * sphere.angular_speed);
  const float s = std::sin(a), c = std::cos(a);
  mat34_rotate_z_by_sincos(out, sphere.basis, Vec4{s, s, s, s}, Vec4{c, c, c, c});
}

void env_sphere_arc_frame(const Mat34& matrix, float scale, Mat34* out) {
  // A quarter turn about x with a shift: the point (x, y, z) goes to scale x (x, -z, y + 1), so
  // (0, -1, 0) lands on the origin.
  const Mat34 quarter{{{scale, 0, 0, 0}, {0, 0, -scale, 0}, {0, scale, 0, scale}}};
  mat34_postmul_rot(quarter, matrix, out);
}

void env_sphere_arc_transform(const ScatterSphere& sphere, float height, Mat34* out, const Mat34& matrix) {
  Mat34 arc;
  // centre.w is the sphere's radius, so the arc lies at the given height above the surface.
  env_sphere_arc_frame(sphere.placement, sphere.centre.w + height, &arc);
  mat34_mul(matrix, arc, out);
}

// Prepares the horizon test for one camera point: the sphere's axis in world space, the squared
// radii of an inner and an outer ball, and a slab across the axis. The results hold for this point
// and this world matrix, so they must be made again when either changes.
SphereHorizon env_sphere_instance_pose(const Vec4& point, float radius, const ScatterSphereParams& header,
                                       const Mat34& world) {
  Mat34 inverse, test;
  mat34_inverse_orthogonal(&inverse, world);
  // Its third row the sphere's axis.
  mat34_premul_rot_x_angle(&test, kMathHalfPi, inverse);
  Mat34 unit;
  mat34_normalize_axes_keep_translation(&unit, test);
  // The length of one column stands for the scale of the whole matrix, so the world matrix has to
  // scale evenly.
  const float x = length3(column_of(world, 0));
  // At scale 1 with a radius of 100 and horizon values of 2 and 5, the inner ball has radius 97
  // and the outer one 102.
  const float r_in = x * (radius + header.horizon[0] - header.horizon[1]);
  const float r_out = x * (radius + header.horizon[0]);
  // horizon[2] is a length along the surface. Divided by the radius it becomes an angle, whose
  // sine gives half the thickness of the slab.
  const float s = r_out * std::sin(header.horizon[2] / (radius > kDrawTiny ? radius : 1.0f));
  // The camera's signed distance from the centre plane, measured along the axis.
  const float z = mat34_transform_point(unit, point).z;
  SphereHorizon h;
  Vec4 axis{unit.r[2].x, unit.r[2].y, unit.r[2].z, 0};
  if (!vec3_normalize_checked(&axis, axis)) axis = Vec4{0, 1, 0, 0};
  h.axis = axis;
  h.radii2 = Vec4{r_in * r_in, r_out * r_out, r_out * r_out, r_out * r_out};
  h.slab = Vec4{-s, s, z, z};
  return h;
}

// Tells whether the line from the camera to the top of an instance is blocked. The inner ball
// blocks it anywhere, but the outer ball blocks it just where the line runs outside the slab,
// which leaves a channel around the sphere where things stay visible.
bool env_sphere_horizon_hides(const SphereHorizon& h, const Vec4& camera, const Vec4& centre, const Vec4& top) {
  const Vec4 v = vec4_minus(top, camera);
  const float l = length3(v);
  // A top at the camera is not hidden.
  if (!(l > kDrawTiny)) return false;
  const Vec4 w{v.x / l, v.y / l, v.z / l, 0};
  const float dd = vec4_dot3(h.axis, w);
  const float sg = dd < 0.0f ? -1.0f : 1.0f;
  const Vec4 ec = vec4_minus(camera, centre);
  const float b0 = vec4_dot3(ec, w);
  // The squared distance from the centre to the line, by Pythagoras. A ball is met by the line
  // when this is at most its squared radius.
  const float d2 = vec4_dot3(ec, ec) - b0 * b0;
  const float ad = std::fabs(dd);
  // Distances along the line are multiplied by |dd|, which turns them into distances along the
  // axis. They can then be compared with the slab directly, without dividing by dd.
  const float a = ad * l, b = ad * b0;
  const float s = h.slab.y, z = h.slab.z;
  auto entry_exit = [&](float r2, float* e, float* x) {
    // The callers have checked d2 <= r2, so the absolute value is r2 - d2, the square of half the
    // chord.
    const float q = ad * std::sqrt(std::fabs(d2 - r2));
    *e = -b - q;
    *x = -b + q;
  };
  float e, x;
  if (d2 <= h.radii2.x) {
    entry_exit(h.radii2.x, &e, &x);
    // The chord blocks the view if it ends in front of the camera and begins before the top.
    if (x >= 0.0f && e <= a) return true;
  }
  if (d2 <= h.radii2.y) {
    entry_exit(h.radii2.y, &e, &x);
    // Where the line enters the slab, and far_side below is where it leaves. For a camera at z =
    // 10 looking down the axis with s = 3, these are 7 and 13.
    const float near_side = -s - sg * z;
    // Looks for the outer ball on the stretch between the camera and the slab, ended early if the
    // top comes first.
    if (near_side >= 0.0f && x >= 0.0f && e <= std::min(near_side, a)) return true;
    const float far_side = std::max(s - sg * z, 0.0f);
    // The same on the stretch from the far face of the slab to the top.
    if (far_side <= a && x >= far_side && e <= a) return true;
  }
  return false;
}

// Gives the factor for an instance's height from where the camera level lies between its bottom
// and top, raised towards 1 by the distance term. With a bottom of 4, a top of 8 and a level of 5,
// g is 0.25, and an m of 0.5 gives 0.625.
float env_sphere_height_factor(float slope, float offset, float distance, float camera_level, float r_top,
                               float r_bottom) {
  const float m = std::clamp(slope * distance + offset, 0.0f, 1.0f);
  const float span = r_top - r_bottom;
  float g = span > kDrawTiny ? (camera_level - r_bottom) / span : 1.0f;
  // A level or span that is not finite gives the full height.
  g = std::isfinite(g) ? std::clamp(g, 0.0f, 1.0f) : 1.0f;
  return g + m * (1.0f - g);
}

// The depth by which an instance is lowered: the full depth with the camera at its base, falling
// to 0 at the range. A depth of 4 with a range of 20 and a height of 5 gives 3.
float env_sphere_sink(float depth, float range, float height) {
  if (!(depth > 0.0f)) return 0.0f;
  // A range near zero turns the slope into a step: no sinking for a camera above the base, full
  // depth otherwise.
  const float k = std::fabs(range) > kDrawTiny ? 1.0f - height / range : (height > 0.0f ? 0.0f : 1.0f);
  return std::clamp(depth * k, 0.0f, depth);
}

// Returns how many instances passed the tests, or 0 when there is nothing to draw or too little
// scratch memory. The light slots are set before the cells are counted, so they are updated even
// when the windows are empty.
uint32_t env_sphere_draw(ScatterSphere* sphere, float brightness, const Mat34& matrix, void* layers, float visibility,
                         bool no_cull) {
  if (!sphere->params || sphere->model_count == 0) return 0;
  const ScatterSphereParams& p = *sphere->params;
  env_sphere_set_lights(*sphere, visibility, env_power_level());
  const ViewRecord* view = gfx_current_view();
  uint32_t total = 0, drawn = 0;
  for (uint32_t n = 0; n < sphere->band_count; ++n)
    for (uint32_t i = 0; i < sphere->rings[n].used; ++i) total += env_window_ring_cell(sphere->rings[n], i)->count;
  if (total == 0) return 0;
  uint32_t posed_nodes = 0, most_parts = 0;
  for (uint32_t i = 0; i < sphere->model_count; ++i) {
    if (sphere->models[i].anim_kind >= 0) posed_nodes = std::max<uint32_t>(posed_nodes, sphere->models[i].node_count);
    most_parts = std::max<uint32_t>(most_parts, sphere->models[i].part_total);
  }
  // The instance runs, a node pose and two part lists per model, and one
  // instance's posed parts.
  const size_t bytes = sizeof(PartInstance) * (size_t(total) + 1) + sizeof(uint32_t) * sphere->model_count * 2 +
                       (sizeof(Mat34) * posed_nodes + sizeof(MeshPart) * most_parts * 2 + sizeof(PartGroups)) *
                           (size_t(sphere->model_count) + 1) +
                       sizeof(MeshPart) * most_parts * 2 + 1024;
  // Checked before anything is allocated or rerouted, so this return has nothing to undo.
  if (bytes >= arena_free_bytes()) return 0;
  uint8_t* mark = arena_scratch_mark();
  // Each model's run has room for all its instances of the windows.
  auto* first = arena_scratch_array<uint32_t>(sphere->model_count);
  auto* next = arena_scratch_array<uint32_t>(sphere->model_count);
  std::fill(next, next + sphere->model_count, 0u);
  for (uint32_t n = 0; n < sphere->band_count; ++n)
    for (uint32_t i = 0; i < sphere->rings[n].used; ++i) {
      const WindowCell* cell = env_window_ring_cell(sphere->rings[n], i);
      const auto* inst = static_cast<const ScatterInstance*>(cell->instances);
      // Counted before culling, so each run is large enough whatever the tests below let through.
      for (uint32_t k = 0; k < cell->count; ++k)
        if (inst[k].model < sphere->model_count) ++next[inst[k].model];
    }
  uint32_t room = 0;
  for (uint32_t i = 0; i < sphere->model_count; ++i) {
    // Running sums turn the counts into starts: counts of 3, 0 and 2 give starts of 0, 3 and 3 and
    // a room of 5. From here on next is the write position in each run.
    first[i] = room;
    room += next[i];
    next[i] = first[i];
  }
  auto* records = static_cast<PartInstance*>(arena_scratch_alloc(sizeof(PartInstance) * (room + 1), 16));
  auto* node_pose = static_cast<Mat34*>(arena_scratch_alloc(sizeof(Mat34) * (posed_nodes + 1), 16));
  // One instance's posed parts, and its lit parts on their slots.
  auto* instance_parts = static_cast<MeshPart*>(arena_scratch_alloc(sizeof(MeshPart) * (most_parts + 1) * 2, 16));
  // Sharing this memory works because an instance that goes with the batch has no posed parts of
  // its own to keep there.
  MeshPart* lit = instance_parts;
  // The models name the routed layers, as their rest parts did at start,
  // whatever routes the frame left before.
  const GfxLayerRoutes routes = env_sphere_route_layers();
  // Each model's parts for this draw: its rest parts, or for kinds 2 and 3
  // the one pose all its instances share.
  auto* groups = arena_scratch_array<PartGroups>(sphere->model_count);
  for (uint32_t i = 0; i < sphere->model_count; ++i) {
    const ScatterModel& m = sphere->models[i];
    groups[i] = rest_groups(m);
    if (m.anim_kind >= 2 && m.node_matrices && m.part_total && sphere->slots[i].anim) {
      // Starting from the rest matrices leaves the unbound nodes at rest. The scratch pose is used
      // again for each model, but the posed parts get their own allocation because the final
      // submits read them.
      std::memcpy(static_cast<void*>(node_pose), m.node_matrices, sizeof(Mat34) * m.node_count);
      pose_shared_nodes(m, *sphere->slots[i].anim, node_pose, m.node_matrices);
      auto* posed = static_cast<MeshPart*>(arena_scratch_alloc(sizeof(MeshPart) * m.part_total * 2, 16));
      groups[i] = posed_groups(m, node_pose, posed);
    }
  }

  Mat34 world;
  mat34_mul(matrix, sphere->placement, &world);
  // Without a view the eye is taken as the origin, and the frustum test below is skipped.
  const Vec4 eye = view ? translation_of(view->camera) : Vec4{0, 0, 0, 1};
  const Vec4 centre = translation_of(world);
  const Vec4 to_eye = vec4_minus(eye, centre);
  const float camera_level = length3(to_eye) - p.camera_margin;
  const SphereHorizon horizon = env_sphere_instance_pose(eye, sphere->centre.w, p, world);
  const float tau = 2.0f * kMathPi;
  for (uint32_t n = 0; n < sphere->band_count; ++n) {
    const ScatterBand& band = sphere->bands[n];
    const WindowRing& ring = sphere->rings[n];
    if (!ring.cells || ring.used == 0) continue;
    const int32_t c0 = ring.first;
    // The instances of a cell are stored relative to its start, so this angle places the first
    // cell of the window. With 2.35 turned, a cell angle of 0.1, a first cell of 21 and no offset,
    // it is 0.25, and the next cell gets 0.15.
    const float f = band.angular_speed * sphere->time - band.cell_angle * float(c0) - band.start_offset;
    Mat34 cell_frame, previous_frame, inverse, delta;
    turn_about_y(&cell_frame, world, f);
    float fp = band.angular_speed * sphere->previous_time - band.cell_angle * float(c0) - band.start_offset;
    fp = fp - tau * std::floor(fp / tau);
    turn_about_y(&previous_frame, world, fp);
    mat34_inverse_orthogonal(&inverse, cell_frame);
    // Takes a current world position to the previous one. Both frames step by the same angle from
    // cell to cell, so one matrix serves the whole band. It holds the band's own turning and no
    // movement of the camera or of the world matrix.
    mat34_mul(previous_frame, inverse, &delta);
    // The animation time of the first cell. It drops by seconds_per_cell from one cell to the
    // next, so a cell's own time runs on evenly as the window moves.
    float t = sphere->time - float(c0) * band.seconds_per_cell;
    for (uint32_t ci = 0; ci < ring.used; ++ci) {
      const WindowCell* cell = env_window_ring_cell(ring, ci);
      bool shown = cell->count > 0;
      if (shown && !no_cull && view) {
        Mat34 box;
        mat34_mul(cell_frame, cell->box, &box);
        // Both bounds were made by the cell generation in the cell's own frame, so the frame of
        // this cell has to be applied to each.
        shown = gfx_box_in_frustum(box, mat34_transform_sphere(cell_frame, cell->sphere), view->planes.groups);
      }
      const auto* inst = static_cast<const ScatterInstance*>(cell->instances);
      for (uint32_t k = 0; shown && k < cell->count; ++k) {
        if (inst[k].model >= sphere->model_count) continue;
        const ScatterModel& m = sphere->models[inst[k].model];
        if (!m.model || !m.part_total) continue;
        Mat34 mw;
        mat34_mul(cell_frame, inst[k].transform, &mw);
        Vec4 up = column_of(mw, 1);
        if (!vec3_normalize_checked(&up, up)) up = Vec4{0, 1, 0, 0};
        // The camera's height above the instance, measured along the instance's own up direction.
        const float sink = env_sphere_sink(p.sink_depth, p.sink_range, vec4_dot3(vec4_minus(eye, translation_of(mw)), up));
        for (int r = 0; r < 3; ++r) (&mw.r[r].w)[0] -= (&up.x)[r] * sink;
        // Maps the cube from -1 to 1 onto the model's box, so the middle of the top face is (0, 1,
        // 0) and that of the bottom face (0, -1, 0).
        const Mat34 unit_box{{{m.box_half.x, 0, 0, m.box_centre.x}, {0, m.box_half.y, 0, m.box_centre.y},
                              {0, 0, m.box_half.z, m.box_centre.z}}};
        Mat34 box;
        mat34_mul(mw, unit_box, &box);
        const Vec4 top = mat34_transform_point(box, Vec4{0, 1, 0, 1});
        const Vec4 bottom = mat34_transform_point(box, Vec4{0, -1, 0, 1});
        if (p.horizon_test && env_sphere_horizon_hides(horizon, eye, centre, top)) continue;
        // The nearest point of the box to the camera.
        Vec4 local = mat34_point_to_local(box, eye);
        // Limiting each coordinate to the cube gives the nearest point: (3, 0.2, -4) becomes (1,
        // 0.2, -1). An eye inside the box stays where it is, and the distance is 0.
        local = Vec4{std::clamp(local.x, -1.0f, 1.0f), std::clamp(local.y, -1.0f, 1.0f), std::clamp(local.z, -1.0f, 1.0f), 1};
        const float d = length3(vec4_minus(mat34_transform_point(box, local), eye));
        const float factor = env_sphere_height_factor(sphere->near_slope, sphere->near_offset, d, camera_level,
                                                      length3(vec4_minus(top, centre)), length3(vec4_minus(bottom, centre)));
        // Scales the y column alone, so the instance shrinks towards its origin. This comes after
        // the box was measured, so the factor does not feed back into its own inputs.
        for (int r = 0; r < 3; ++r) mw.r[r].y *= factor;
        const PeakMeter* meter = sphere->music_meters && inst[k].channel < kSphereMusicMeters
                                     ? &sphere->music_meters[inst[k].channel]
                                     : nullptr;
        const InstanceTerms terms{
            uint8_t(band.light_a), uint8_t(band.light_b), p.music != nullptr,
            env_sphere_glow_intensity(p.music, brightness, meter ? meter->value : 0.0f, inst[k].music_offset),
            inst[k].random};
        // An instance with its own nodes uses this place without advancing the position, so the
        // next one overwrites it. Batched instances advance it and keep their record.
        PartInstance& rec = records[next[inst[k].model]];
        std::memset(static_cast<void*>(&rec), 0, sizeof rec);
        rec.flags[0] = 0xFF;
        rec.world = mw;
        // Built from the sunk and scaled matrix, so changes in sink or height do not show up as
        // motion.
        mat34_mul(delta, mw, &rec.previous_world);
        if ((m.anim_kind == 0 || m.anim_kind == 1) && m.node_matrices) {
          // Nodes of its own: the instance's parts posed and submitted now.
          std::memcpy(static_cast<void*>(node_pose), m.node_matrices, sizeof(Mat34) * m.node_count);
          pose_instance_nodes(m, inst[k], t, node_pose, m.node_matrices);
          const PartGroups posed = posed_groups(m, node_pose, instance_parts);
          // After grouping, the back half of the posed list is free again and takes the lit
          // copies, while the groups in the front half remain for the submit below.
          submit_own_parts(posed, rec, terms, instance_parts + m.part_total, layers);
          if (posed.counts[kSphereOtherGroup])
            gfx_submit_mesh_part_instances(posed.counts[kSphereOtherGroup], posed.parts[kSphereOtherGroup], layers,
                                           &rec, 1);
        } else {
          // The rest go with the model's batch.
          submit_own_parts(groups[inst[k].model], rec, terms, lit, layers);
          ++next[inst[k].model];
        }
        ++drawn;
      }
      // This step and the one for t must run for hidden cells as well, or the cells after them
      // would be drawn in the wrong place and at the wrong time.
      turn_about_y(&cell_frame, cell_frame, -band.cell_angle);
      t -= band.seconds_per_cell;
    }
  }
  // One submit per model of its batched instances.
  for (uint32_t i = 0; i < sphere->model_count; ++i) {
    // The number of records really written, which culling may have made smaller than the run.
    const uint32_t count = next[i] - first[i];
    const PartGroups& g = groups[i];
    if (count && g.counts[kSphereOtherGroup])
      gfx_submit_mesh_part_instances(g.counts[kSphereOtherGroup], g.parts[kSphereOtherGroup], layers, records + first[i],
                                     count);
  }
  // Puts back the routes that were in force before this draw, so later draws are not sent to the
  // sphere's layers.
  gfx_set_layer_routes(routes);
  arena_scratch_restore(mark);
  return drawn;
}

float env_sphere_glow_intensity(const ScatterMusicParams* music, float brightness, float meter, float offset) {
  if (!music) return 1.0f;
  const float lo = music->brightness_night, hi = music->brightness_day;
  const float i = hi + (brightness - hi) * meter + offset;
  // std::clamp needs its limits in order, so limits that are reversed or not numbers return here.
  if (!std::isfinite(i) || !(lo <= hi)) return hi;
  return std::clamp(i, lo, hi);
}

// A span of 1 with a step of 0.3 gives 4 steps. The result stays between 3 and 255, and a step
// that is zero, negative or not a number gives 3.
uint32_t env_sphere_arc_steps(float from, float to, float step) {
  const float n = std::ceil((to - from) / step);
  if (!std::isfinite(n) || !(step > 0.0f) || n <= 3.0f) return 3;
  return n >= 255.0f ? 255u : uint32_t(n);
}

// Queues the arc with its own copy of the inputs, so the caller's values need not outlive the
// call. It returns false when there is no layer, an arc value is not finite or no command could be
// had.
bool env_sphere_submit_arc(const Mat34& transform, DrawLayer* layer, const float arc[4], const Vec4& horizon) {
  if (!layer) return false;
  for (int i = 0; i < 4; ++i)
    if (!std::isfinite(arc[i])) return false;
  Vec4 sphere;
  // The bounding sphere of the arc goes with the command.
  gfx_arc_to_rect(transform, &sphere, arc[2], arc[3], arc[0], arc[1]);
  DrawCommand* c = gfx_push_draw_command_with_record(layer, kSphereArcOrder, sphere, kSphereArcLowWord,
                                                     kSphereArcHighWord, env_sphere_draw_arc, sizeof(SphereArcRecord));
  if (!c || !c->user_data) return false;
  auto* r = static_cast<SphereArcRecord*>(c->user_data);
  *r = SphereArcRecord{transform, kSphereArcStep, kSphereArcStep, arc[0], arc[1], arc[2], arc[3], horizon};
  return true;
}

// Draws a queued arc and returns 1, or returns 0 when the device, the view or buffer memory is
// lacking. The grid is built anew for each call.
int env_sphere_draw_arc(const ShaderPair*, GpuVertexDecl*, uint32_t, uint32_t, void* user) {
  const auto* r = static_cast<const SphereArcRecord*>(user);
  GpuDevice* dev = gfx_dev();
  const ViewRecord* view = gfx_current_view();
  if (!r || !dev || !view || !g_gfx_dynamic.vertices || !g_gfx_dynamic.indices) return 0;
  constexpr uint32_t kArcVertexBytes = 8;
  const uint32_t rows = env_sphere_arc_steps(r->latitude_from, r->latitude_to, r->latitude_step);
  const uint32_t columns = env_sphere_arc_steps(r->longitude_from, r->longitude_to, r->longitude_step);
  // Each row has one more vertex than it has columns. With both step counts limited to 255 this is
  // at most 65280, which 16-bit indices can still address.
  const uint32_t vertices = rows * (columns + 1);
  // Each strip between two rows takes 2 x (columns + 1) indices, and each join between strips
  // takes 2 more. Three rows of three columns give 2 x 5 x 2 - 2 = 18.
  const uint32_t index_room = 2 * (columns + 2) * (rows - 1) - 2;
  const DynamicRange range = gfx_alloc_vertices(vertices * kArcVertexBytes);
  auto* out = static_cast<int16_t*>(gfx_lock_dynamic_vertices(range));
  if (!out) return 0;
  const uint32_t written = gfx_build_arc_vertices(out, rows, vertices, columns, r->latitude_from, r->latitude_to,
                                                  r->longitude_from, r->longitude_to);
  gfx_unlock_dynamic_vertices();
  const uint32_t index_offset = gfx_alloc_indices16(index_room);
  auto* indices = static_cast<uint16_t*>(gfx_lock_dynamic_indices(index_offset, index_room * 2));
  if (!indices) return 0;
  const uint32_t index_count = gfx_build_grid_indices(indices, index_room, columns);
  gfx_unlock_dynamic_indices();
  // Tested after both buffers are unlocked, so a grid that came out short leaves no lock behind.
  if (written < vertices || index_count < 3) return 0;
  Mat44 wvp;
  mat44_mul_mat34(view->view_projection, r->transform, &wvp);
  gpu_set_vs_constants(dev, 0, &wvp.r[0].x, 4);
  // The arc's frame about the camera, for the pixel stage's view rays.
  const Mat34& cam = view->camera;
  // Only the translation changes, so the arc keeps its directions while the eye becomes the
  // origin.
  Mat34 about_camera = r->transform;
  about_camera.r[0].w -= cam.r[0].w;
  about_camera.r[1].w -= cam.r[1].w;
  about_camera.r[2].w -= cam.r[2].w;
  gpu_set_vs_constants(dev, 25, &about_camera.r[0].x, 3);
  gpu_set_ps_constants(dev, 2, &r->horizon.x, 1);
  // The view's fog words: 1 at its near limit, 0 at its far one.
  const SceneState* scene = gfx_get_scene_state();
  // An index outside the lighting sets falls back to set 0.
  const ViewLighting& lighting = scene->sets[scene->lighting_set >= 0 && uint32_t(scene->lighting_set) < kLightingSets ? scene->lighting_set : 0];
  const float depth = lighting.fog.zfar - lighting.fog.znear;
  // The factor is x times the distance plus y. With limits of 100 and 500 the words are -0.0025
  // and 1.25, which gives 0.5 at 300. A range near zero gives a constant 1.
  const Vec4 fog = depth > kDrawTiny ? Vec4{-1.0f / depth, lighting.fog.zfar / depth, 0, 0} : Vec4{0, 1, 0, 0};
  gpu_set_ps_constants(dev, 15, &fog.x, 1);
  const Vec4 shape{kSphereHazeStrength, kSphereHazeExponent, 0, 0};
  gpu_set_ps_constants(dev, 16, &shape.x, 1);
  gpu_set_stream_source(dev, 0, g_gfx_dynamic.vertices, range.offset, kArcVertexBytes);
  gpu_set_indices(dev, g_gfx_dynamic.indices);
  // The index offset is in bytes, so halving it gives the first 16-bit index. A strip of n indices
  // makes n - 2 triangles.
  gpu_draw_indexed(dev, GPU_PT_TRIANGLESTRIP, 0, 0, vertices, index_offset / 2, index_count - 2);
  return 1;
}
