// The open sky's level record and constant blocks: the record's layout
// (record type 96, column 0), the two sky bodies, the lens flare, the
// sprite field, the day's atmosphere, sky presets, colour corrections and
// probe tints. Any thread (constant).
//
// Open sky (record type 96), column 0, little-endian, keys {namespace, name}:
//    0  key   lit-mesh model (a type-44 link)
//    8  key   sprite-field texture (zero: no sprite field)
//   16  f32   sprite-field aspect value
//   20  u8    sprite-field atlas rows     21  u8  atlas columns
//   24  key   glow-body model
//   32  key   backdrop layer B texture
//   40  u32 x 2 name hashes of the two render-state overrides
//   48  key   sky body B texture
//   56  key   backdrop layer A texture
//   64  8 bytes unused
//   72  key   sky-mesh model
//   80  u32   offset of the seven scatter-model keys
#pragma once
#include <cstdint>
#include <cstring>


constexpr uint32_t kOpenSkyRowBytes = 88;
constexpr uint32_t kOpenSkyScatterKeys = 7;
constexpr uint32_t kOpenSkyScatterOffsetAt = 80;

// A key as the row stores it: namespace word, then name word.
struct OpenSkyKey {
  uint32_t name_space, name;
};

struct OpenSkyRow {
  OpenSkyKey lit_mesh, sprite_texture, glow_body, backdrop_b, body_b, backdrop_a, sky_mesh;
  float sprite_aspect;
  uint8_t sprite_rows, sprite_columns;
  uint32_t override_hashes[2];
  OpenSkyKey scatter[kOpenSkyScatterKeys];
};

// The row of a type-96 column: false (and nothing read) when the column is
// shorter than its 88 bytes or its seven scatter keys do not lie inside it.
inline bool open_sky_row_read(const uint8_t* column, uint32_t size, OpenSkyRow* out) {
  if (!column || size < kOpenSkyRowBytes) return false;
  uint32_t offset;
  std::memcpy(&offset, column + kOpenSkyScatterOffsetAt, 4);
  if (offset > size || uint64_t(kOpenSkyScatterKeys) * 8 > uint64_t(size - offset)) return false;
  auto key = [column](uint32_t at) {
    OpenSkyKey k;
    std::memcpy(&k, column + at, sizeof k);
    return k;
  };
  out->lit_mesh = key(0);
  out->sprite_texture = key(8);
  std::memcpy(&out->sprite_aspect, column + 16, 4);
  out->sprite_rows = column[20];
  out->sprite_columns = column[21];
  out->glow_body = key(24);
  out->backdrop_b = key(32);
  std::memcpy(out->override_hashes, column + 40, 8);
  out->body_b = key(48);
  out->backdrop_a = key(56);
  out->sky_mesh = key(72);
  for (uint32_t i = 0; i < kOpenSkyScatterKeys; ++i) out->scatter[i] = key(offset + 8 * i);
  return true;
}

// --- Sky bodies -------------------------------------------------------------

// A body that rides the turning sky: a camera-facing disc and a soft glow.
struct SkyBodyParams {
  float size;                     // disc half-size per unit of distance
  float spin_low, spin_high;      // range of the random spin angle
  float distance;                 // from the camera along the body's axis
  float direction_a[3];           // pitch, yaw, cone half-angle
  float direction_b[3];
  float arc_divisor;
  float horizon_height;           // the horizon plane along the sky's up axis
  uint32_t disc_colour;           // ARGB
  float glow_scale;               // glow size per disc size
  uint32_t glow_colour;           // ARGB
  float glow_offset;              // along the view direction
};
extern const SkyBodyParams kOpenSkySun;
extern const SkyBodyParams kOpenSkyMoon;

// --- Lens flare ---------------------------------------------------------------

struct SunFlareElement {
  float position;  // along the line from the sun through the screen centre
  float size;
  float hue;  // radians
  float saturation;
  uint8_t layer_flag;  // 0: drawn over the scene, 1: over the interface
  uint8_t atlas_cell;  // of the 2 x 2 atlas
};
constexpr uint32_t kSunFlareElements = 16;
struct SunFlareCore {
  uint32_t colour;  // ARGB
  float size, facing_threshold, size_floor;
};
struct SunFlareSet {
  uint8_t atlas_columns, atlas_rows;
  float offset_scale, size_scale;
  SunFlareElement elements[kSunFlareElements];
};
extern const SunFlareCore kSunFlareCore;
extern const SunFlareSet kSunFlareSet;

// --- Sprite field -------------------------------------------------------------

struct SpriteFieldParams {
  float radius_a, radius_b;      // shell radius range
  float latitude_low, latitude_high;
  float axis[3], offset[3], scale[3];
  float size_low, size_high;
  float aspect_low, aspect_high;  // times the atlas cell's aspect
  uint8_t grey_low, grey_high;
  uint8_t alpha_low, alpha_high;
  float density;  // sprites per unit of the zone's area
  float fade_near, fade_far;
  float size_near, size_far;
  float horizon_height;
  uint32_t per_cell;
  uint32_t attractors;
  float attractor_pull;
  float weight_low, weight_high;
};
extern const SpriteFieldParams kOpenSkySprites;

// --- The day ------------------------------------------------------------------

constexpr uint32_t kAtmosphereCoefficients = 10;
constexpr uint32_t kSkyPresetValues = 27;
// The atmosphere's coefficients by day (set A) and by night (set B).
extern const float kOpenSkyAtmosphereDay[kAtmosphereCoefficients];
extern const float kOpenSkyAtmosphereNight[kAtmosphereCoefficients];
// The sky presets: base, toward the sky (day), toward the glow (dusk).
extern const float kOpenSkyPresetBase[kSkyPresetValues];
extern const float kOpenSkyPresetDay[kSkyPresetValues];
extern const float kOpenSkyPresetDusk[kSkyPresetValues];

// A colour correction: its two layer factors and saturation (no hue turn,
// unit contrast and scale, identity matrix otherwise).
struct OpenSkyGrade {
  float factor_1, factor_2, saturation;
};
extern const OpenSkyGrade kOpenSkyGrades[3];

// The tints of the sky-colour probes: sample angle, hue, saturation, RGB.
struct OpenSkyProbeTint {
  float sample_angle, hue, saturation, scale[3];
};
extern const OpenSkyProbeTint kOpenSkyProbeTints[8];
