// The open sky's bodies: a sun and a second body that ride the turning sky
// dome between two seeded directions, each a camera-facing disc and a soft
// glow. The sun's disc is drawn inside an occlusion query; the share of its
// expected pixels that pass is held a few frames through full-screen
// effects and drives the lens flare (a core and sixteen elements on the
// line through the screen centre) and the frame's glow source. Main thread
// only; draw records live one frame.
#pragma once
#include <cstdint>

#include "core/math/mat34.h"
#include "data_tables/env/open_sky_tables.h"
#include "render/device/occlusion_queries.h"

struct DrawLayer;
struct ViewRecord;

// A body's orbit, set up once from its seed.
struct EnvSkyBody {
  Mat34 orbit;  // third axis the body's start direction, second the orbit axis
  float arc;    // radians from the start direction to the end direction
  float spin_sin, spin_cos;
};

// The sun's visibility: the query record, the share held through a
// full-screen effect and the frames it is still held for.
struct SunOcclusion {
  QueryVisibility query;
  float held;
  uint8_t hold;
};

// (sin yaw cos pitch, cos yaw cos pitch, -sin pitch).
Vec4 env_direction_from_angles(float pitch, float yaw);
// The body's orbit from the seed: both directions within their cones, the
// orbit axis their cross product ((0, 0, 1) when they are parallel), the
// arc between them and the spin.
void env_sky_body_start(uint32_t seed, EnvSkyBody* body, const SkyBodyParams& params);
// Where the body stands at cycle c in the sky: its matrix (translation the
// body's position, third axis its direction) and unit direction.
void env_body_transform(const SkyBodyParams& params, float cycle, const EnvSkyBody& body, Mat34* out,
                        Vec4* direction, const Mat34& sky);
// The horizon plane (normal, -normal . point): the sky's up axis through
// the sky matrix, through the point params.horizon_height along it.
Vec4 env_sky_body_horizon_plane(const Mat34& sky, float height, const Vec4& up);

// Where a body draws: its disc on layer A, its glow on layer B.
struct SkyBodyDraw {
  DrawLayer* disc_layer;
  uint8_t disc_order;
  uint32_t low_word, high_word;  // the disc's state words (the glow takes its texture)
  DrawLayer* glow_layer;
  uint8_t glow_order;
  SunOcclusion* occlusion;  // null: the disc is drawn without a query
};
// Queues the disc unless it lies wholly below the horizon plane, and the
// glow unless its larger square does. Returns the commands queued.
uint32_t env_sky_body_draw(const Vec4& up, const SkyBodyDraw& where, const SkyBodyParams& params, const Mat34& sky,
                           const Mat34& body_matrix, const EnvSkyBody& body);

// Share 0 (the held share for a reset during an effect), nothing pending,
// the queries given back.
void env_reset_occlusion(SunOcclusion* record, float held);
// The frame's share of the sun: `expected` pixels of its unhidden disc.
// During a full-screen effect the queries are dropped and the share held
// for three frames after it; otherwise the last result.
float env_sun_occlusion_step(SunOcclusion* record, float expected, bool full_screen_effect);
// The pixels an unhidden disc of `radius` at `point` covers in the view's
// width x height pixels; 0 when the point is at or behind the viewer.
float env_disc_pixel_area(const ViewRecord& view, const Vec4& point, float radius, float width, float height);

// The flare's strength from the sun's share: 0 up to a quarter, 1 from
// 0.65, a ramp between.
float env_sun_flare_factor(float share);
// Queues the flare's core on `core_layer` and its elements on both layers
// (layer flag 0 on element_layer, 1 on core_layer); nothing below 2^-16.
// Returns the items queued.
uint32_t env_sun_flare_submit(const Vec4& sun, DrawLayer* core_layer, DrawLayer* element_layer, float factor);

// The flare's screen geometry for a view, the sun's point projected: false
// when it is at or behind the viewer. centre in clip x/y; facing 0..1.
struct FlareFrame {
  float centre[2];
  float scale[2];  // |projection x and y scale|
  float facing;
};
bool env_sun_flare_frame(const ViewRecord& view, const Vec4& sun, FlareFrame* out);
// The twelve-sided polygon (its circumscribed radius r / cos 15 degrees) as
// 14 fan vertices: x, y, u, v per vertex.
void env_flare_polygon(float out[14][4], float cx, float cy, float rx, float ry, float uc, float vc, float ur, float vr);
