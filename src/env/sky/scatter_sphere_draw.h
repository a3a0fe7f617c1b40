// The scatter sphere's draw: the instances of every band's window turned
// into place with the sphere's rotation, sunk and flattened near the
// camera, hidden behind the horizon of a small world, with their animated
// nodes and previous-frame matrices, batched per model. Main thread only,
// inside the owning kind's draw; scratch from the bump arena, given back.
#pragma once
#include <cstdint>

#include "core/math/mat34.h"
#include "env/sky/scatter_sphere.h"

struct DrawLayer;
struct GpuVertexDecl;
struct ShaderPair;

// The sphere's axis basis turned about its third axis by minus the wrapped
// turn at the current time.
void env_sphere_frame(const ScatterSphere& sphere, Mat34* out);
// The matrix's rotation after a quarter turn about x scaled by s, keeping
// the matrix's translation.
void env_sphere_arc_frame(const Mat34& matrix, float scale, Mat34* out);
// The arc frame of the placement frame at radius R + height, after `matrix`.
void env_sphere_arc_transform(const ScatterSphere& sphere, float height, Mat34* out, const Mat34& matrix);

// The horizon test's terms for a camera at `point`: the sphere's unit axis
// in world, the squared radii (inner, outer, outer, outer) and the slab
// (-s, s, z, z) with z the camera's axis coordinate.
struct SphereHorizon {
  Vec4 axis;
  Vec4 radii2;
  Vec4 slab;
};
SphereHorizon env_sphere_instance_pose(const Vec4& point, float radius, const ScatterSphereParams& header,
                                       const Mat34& world);
// True when the segment from the camera E to the point T passes through
// the occluder (the inner sphere and the outer sphere's slab) round Q.
bool env_sphere_horizon_hides(const SphereHorizon& h, const Vec4& camera, const Vec4& centre, const Vec4& top);
// g + m (1 - g): the share of an instance's height kept, from the distance
// d to its box (m, the near ramp) and the radii of its top and bottom and
// the camera's level (g).
float env_sphere_height_factor(float slope, float offset, float distance, float camera_level, float r_top,
                               float r_bottom);
// How far an instance sinks along its up axis: clamp(depth (1 - s / range),
// 0, depth) with s the camera's height over it.
float env_sphere_sink(float depth, float range, float height);

// The band lights (slots 6 to 9) of a sphere with a light list: each light's
// colour at the visibility turned by its hue, lit by its meter, its two
// factors moved from 1 toward the list's by the power level. Nothing
// without a list.
constexpr uint32_t kSphereLightSlots = 4;
void env_sphere_set_lights(const ScatterSphere& sphere, float visibility, float power);

// Draws the instances: `matrix` follows the placement frame; `no_cull`
// skips the cells' frustum test. Returns the instances submitted.
uint32_t env_sphere_draw(ScatterSphere* sphere, float brightness, const Mat34& matrix, void* layers, float visibility,
                         bool no_cull);

// The glow of a model's glowing parts (its building-material parts): the
// intensity clamp(hi + (brightness - hi) m + o, lo, hi) from the music
// block's brightness pair (lo, hi), the instance's channel meter m and music
// offset o; 1 without a music block, where no meter is read. Each glowing
// part's record carries the intensity and a random value of the part (the
// building material's vertex stage turns them into its lamp light); a
// sphere without a music block draws no glowing parts.
float env_sphere_glow_intensity(const ScatterMusicParams* music, float brightness, float meter, float offset);
constexpr uint32_t kSphereGlowParts = 16;  // random values drawn per instance; parts past them repeat

// The ground arc: a latitude-longitude grid over the visible part of the
// sphere, built at every draw into the dynamic buffers and drawn with the
// ground-haze pair: the horizon's colour blended over the ground, thicker
// with distance, depth-tested but writing no depth so that the models on
// the sphere stand in front of it. Steps of 5 degrees each way.
constexpr float kSphereArcStep = 0.08726646f;
constexpr uint8_t kSphereArcOrder = 248;
constexpr uint32_t kSphereArcPair = 72;
// A strip, its premultiplied haze over the inverse of its share (so the
// target's alpha stays whole), depth test, culled; ProShade pack, the haze
// pair, vertex format 10.
constexpr uint32_t kSphereArcLowWord = 0x00120915u;
constexpr uint32_t kSphereArcHighWord = 0x04005000u | kSphereArcPair << 18;
// The haze's shape: its strength at the far limit and the exponent of its
// rise with distance.
constexpr float kSphereHazeStrength = 0.9f, kSphereHazeExponent = 1.0f;
struct SphereArcRecord {
  Mat34 transform;
  float latitude_step, longitude_step;
  float latitude_from, latitude_to;
  float longitude_from, longitude_to;
  Vec4 horizon;  // the sky's horizon colour the pixel stage fades toward
};
// Steps over [from, to]: ceil((to - from) / step) held to [3, 255]; 3 for a
// span or step that is not finite or not positive.
uint32_t env_sphere_arc_steps(float from, float to, float step);
// Queues the arc of the visible rectangle `arc` (latitude from, to,
// longitude from, to) through `transform` at order 248; false when nothing
// was queued.
bool env_sphere_submit_arc(const Mat34& transform, DrawLayer* layer, const float arc[4], const Vec4& horizon);
// The arc's draw routine: n_lat rows of n_lon + 1 vertices, one strip with
// degenerate joins. Returns 1 when it drew.
int env_sphere_draw_arc(const ShaderPair* pair, GpuVertexDecl* decl, uint32_t low_word, uint32_t high_word, void* user);
