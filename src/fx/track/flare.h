// The note track's flare: two flickering camera-facing sprites on one point
// and, while the second is large enough, a spray of thin curling light rays
// drawn as one joined ribbon strip inside the flare's disc. Everything is a
// function of the time and a seed; no result is kept between frames, so a
// flare flickers the same way whenever the same times recur (also after the
// song ran backwards). What the sprites and rays draw from the seed alone
// is cached, and a cached value is the value drawing it again gives. Main
// thread only, during the draw.
#pragma once
#include <cstdint>

#include "core/math/mat34.h"
#include "core/math/random.h"
#include "core/math/vec4.h"
#include "fx/particles/seeded_draws.h"

struct DrawLayer;
struct RibbonVertex;
struct ShaderPair;

// An authored {minimum, maximum} pair.
struct FlareRange {
  float min, max;
};

// One sprite layer: its draw words (state word low, style word high; bits
// 0-10 of the style word the texture), the pull towards the camera, a hue
// table index, its alpha and order byte, and the size and colour triples
// {level, depth, rate}: the value swings between level and level x depth at
// `rate` radians per second.
struct FlareLayerStyle {
  uint32_t state_word;
  uint32_t style_word;
  float pull;
  uint8_t hue;
  uint8_t spare;
  uint8_t alpha;
  uint8_t order;
  FlareRange size_level, size_depth, size_rate;
  FlareRange colour_level, colour_depth, colour_rate;
};
static_assert(sizeof(FlareLayerStyle) == 64, "a flare layer's style is 64 bytes");

// The rays: draw words and order byte, the ranges each ray draws from its
// seed, the pull of its points towards the camera and how many rays are born
// per second.
struct FlareRayStyle {
  uint32_t state_word;
  uint32_t style_word;
  uint8_t order;
  uint8_t spare[3];
  FlareRange life;          // seconds
  FlareRange half_width;
  FlareRange brightness;
  FlareRange sweep_rate;    // radians per second
  FlareRange start_radius;  // of the disc
  FlareRange spin_period;   // seconds
  FlareRange step;          // of the disc, per point
  float pull;
  float rate;  // rays per second
  uint32_t spare_word;
};
static_assert(sizeof(FlareRayStyle) == 80, "the flare rays' style is 80 bytes");

extern const FlareLayerStyle kFlareLayerStyles[2];
extern const FlareRayStyle kFlareRayStyle;

// Index of each ray range in FlareRecord::rays.
enum FlareRayRange : uint32_t {
  kRayLife = 0,
  kRayHalfWidth = 1,
  kRayBrightness = 2,
  kRaySweepRate = 3,
  kRayStartRadius = 4,
  kRaySpinSpeed = 5,
  kRayStep = 6,
};

// A flare compiled from the styles: each layer's size triple then colour
// triple, the ray ranges and the longest ray life, and the ramps of size
// (per second since the flare began) and alpha.
struct FlareRecord {
  RandomRange layers[2][6];
  RandomRange rays[7];
  float longest_life;
  float size_ramp;
  float alpha_scale;
};
// The note track's flare from kFlareLayerStyles and kFlareRayStyle, both
// ramps 10.
void fx_make_flare_record(FlareRecord* out);

// Draws one flare at `position` (world), `time` seconds after it began,
// with `alpha` (all in lane x): both sprite layers and, when the second is
// larger than kFlareRaySizeMin, the rays; into layer kFlareLayer of
// g_gfx_layers, the rays framed by the current view's camera. A non-finite
// time, alpha or position draws nothing.
constexpr uint32_t kFlareLayer = 15;
constexpr float kFlareRaySizeMin = 0.022f;
void fx_draw_flare(const FlareRecord& record, const Vec4& position, const Vec4& time, const Vec4& alpha,
                   uint32_t seed);
// Draws `count` flares as fx_draw_flare draws each in turn (the same
// commands and vertices in the same order), their sprites and rays worked
// out together and, where the buffer has room before its end, the rays of
// many flares written under one lock of the dynamic vertex buffer.
void fx_draw_flares(const FlareRecord& record, const Vec4* positions, const float* times, const float* alphas,
                    const uint32_t* seeds, uint32_t count);

// One sprite layer with size scale `size_scale` and colour scale
// `colour_scale` (0-1); continues `state`'s sequence (eight words). Returns
// the sprite's size.
float fx_draw_flare_layer(RandState* state, const Vec4& position, float time, float size_scale,
                          const FlareLayerStyle& style, const RandomRange ranges[6], DrawLayer* layer,
                          float colour_scale);

// level x (1 + (depth - 1) x (1 + cos(rate t + phase)) / 2) from four words
// of `state` (level, depth, rate, phase).
float fx_flare_random_factor(const RandomRange triple[3], RandState* state, float time);

// The hue table's entry `hue` blended towards mid-grey: each channel
// 128 - 127.5 k + k c, alpha `alpha` x k, every channel held to 0..255 and
// truncated; k is `scale` held to [0, 1]. ARGB.
uint32_t fx_flare_colour(uint32_t hue, uint8_t alpha, float scale);

// The rays of a flare of sprite size `size` at `time`: rays born every
// 1 / rate seconds, each a ribbon of brightness x `colour_scale` grey; the
// rays that fit the reserved vertex room are joined into one strip and
// drawn by one mesh command in layer kFlareLayer of `layers` (nothing
// without a view, layers, room or a dynamic buffer).
void fx_draw_flare_rays(const Vec4& position, float time, float size, const FlareRayStyle& style,
                        const RandomRange ranges[7], float longest_life, DrawLayer* layers, uint32_t seed,
                        float colour_scale);

// The rays of cells [first, last] as one joined strip into `out`: `frame`
// is the flare's frame relative to the camera (its linear part the camera's
// rotation scaled by the size), `normal` the camera's viewing axis. A ray
// that does not fit the room is left out whole, and so is every later one.
// Grows the bounds; returns the vertices written.
uint32_t fx_write_flare_rays(const Mat34& frame, const Vec4& normal, float time, const FlareRayStyle& style,
                             const RandomRange ranges[7], uint32_t first, uint32_t last, uint32_t seed,
                             float colour_scale, RibbonVertex* out, uint32_t room, Vec4* lo, Vec4* hi);

// Picks the rays' and sprites' passes of the most lanes up to `lanes` (4,
// 8 with AVX2, 16 with AVX-512) that the processor runs; returns the lanes
// picked. Every width gives the same bits. The widest are picked at
// start-up.
uint32_t fx_select_flare_lanes(uint32_t lanes);

// Forgets the cached seed-only values of the sprites and rays (the next
// frames draw them again, to the same result).
void fx_clear_flare_cache();

// Item function of the rays' mesh command: the world-view-projection to
// vertex registers 0-3 and white into the instance colour and colour scale
// registers that the rays' pair reads. Nothing without a view or device.
constexpr uint32_t kFlareRayInstanceColourRegister = 9;  // vertex
constexpr uint32_t kFlareRayColourScaleRegister = 0;     // pixel
void fx_upload_flare_ray_constants(const ShaderPair* pair, const Mat34* matrix, uint32_t low_word,
                                   uint32_t high_word, void* user_data);

// The cells [first, last] of the rays that may be alive at `time`: at most
// ceil(longest_life x rate) + 1 cells, the newest; false when there is none
// (a negative or non-finite time, a rate that is not above 0).
bool fx_flare_ray_cells(float time, float longest_life, float rate, uint32_t* first, uint32_t* last);

// A ray's walk across the unit disc, in the ray's own 2D plane. `frame`
// places the plane relative to the camera position (the origin).
struct FlareRayWalk {
  Float2 point;     // the current point
  Float2 step;      // the step vector, turned by the rows at every step
  Float2 row0, row1;
  float step_length;
  float y_offset;   // minus the start vector's y
  Mat34 frame;
  float pull;       // towards the camera
};
// One step: the next point (moved onto the unit circle when it reaches
// |o|^2 >= kFlareDiscLimit) becomes the current point and its place
// relative to the camera goes to *world, pulled towards the camera (not at
// all when it sits on the camera). True when the ray has left the disc.
constexpr float kFlareDiscLimit = 0.92f;
bool fx_flare_ray_step(FlareRayWalk* walk, Vec4* world);
