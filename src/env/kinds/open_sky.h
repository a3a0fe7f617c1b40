// The open sky (environment kind 96): a day that turns with the song over
// a scatter sphere of seeded models, with a sun and a second body on the
// turning dome, a lens flare while the sun shows, a cloud band and a sprite
// field. Every frame the draw turns
// the cycle into a day: the day's brightness from the sky colour at the
// sun, the light moving from the sun toward the second body as the day
// fades, the atmosphere, fog, grading and backdrop blended between day and
// night. The camera is fixed, or follows its track while a song plays.
// Main thread only; buffers from the bump arena at start.
#pragma once
#include <cstdint>

#include "core/math/mat34.h"
#include "data/database/asset_key.h"
#include "data_tables/env/open_sky_tables.h"
#include "data_tables/env/band_settings.h"
#include "env/scene/keyframe_track.h"
#include "env/scene/layers.h"
#include "env/sky/cloud_band.h"
#include "env/sky/element_draw.h"
#include "env/sky/elements.h"
#include "env/sky/emitter_band.h"
#include "env/sky/scatter_sphere.h"
#include "env/sky/sky_bodies.h"
#include "env/sky/sprite_field.h"
#include "materials/scroll_layers.h"

// The sprite field's texture as the draw binds it: its id (0xFFFF when
// absent), the atlas and the aspect value.
struct SpriteBinding {
  uint16_t texture;
  float aspect;
  uint8_t columns, rows;
};

// The pale, faintly tinted cloud points of the open sky and the turning
// world, their sizes scaled by point_scale (smaller for a farther band).
EnvMaterial env_pale_cloud_material(float point_scale);

struct OpenSky {
  ScatterSphere sphere;  // first: the object is the sphere its draws take
  SkyElement stars;
  StarLayerSettings star_settings;  // this frame's atmosphere
  CloudBand cloud;
  uint8_t cloud_started;
  EnvSkyBody sun, moon;
  SunOcclusion occlusion;
  uint16_t moon_texture;
  SpriteBinding sprite_binding;
  SpriteField* sprites;  // null: the record names no sprite texture
  EmitterBand* lights;   // the shooting lights; null when the arena had no room
  SkyElement sky_mesh;   // its mesh: the row's sky-mesh model, or null
  // The evening planet: the glow body (the row's glow-body model) and the
  // lit band round it (the row's lit-mesh model), low over the horizon;
  // each mesh null when its model is missing. Their bodies as the body
  // routines draw them, made at start; a body whose model gives no mesh
  // (or whose pack is missing) is left out.
  SkyElement glow_body, lit_band;
  SkyMesh planet_mesh, band_mesh;
  GlowBodyShape planet_shape;
  SkyLightRecord band_light;
  uint8_t planet_format, band_format;
  uint8_t planet_ready, band_ready;
  uint16_t backdrop_a, backdrop_b;
  uint8_t running;
  float period;  // seconds; 0 or less: a 240 s cycle
  const uint8_t* models[kOpenSkyScatterKeys];
  uint8_t track_ready;
  TrackCamera camera;
  EnvFade fade;
  // The level's two material scroll blocks (from the row's override asset).
  ScrollLayerBlock scroll[kScrollLayerCount];
  AssetRowHandle row;
};

struct TextureRef;

extern const EnvKindOps kOpenSkyOps;
extern const TrackCameraConfig kOpenSkyTrack;

// The shooting lights crossing the night sky between 470 and 500 units out.
extern const EmitterBandSettings kOpenSkyLights;
// The sky mesh: 310 units out, turning a degree a second.
extern const SkyElementSettings kOpenSkyMeshElement;

// The evening planet: its place round the camera (sky units, the world's
// axes) and the glow body's and the band's settings (radius, spin); the
// band's tilt about the planet frame's x axis (radians).
extern const Vec4 kOpenSkyPlanetAt;
extern const SkyElementSettings kOpenSkyGlowElement;
extern const SkyElementSettings kOpenSkyBandElement;
constexpr float kOpenSkyBandTilt = 0.4886922f;
// The band's surface map (the banded giant's) and the cloud layer drifting
// over it.
constexpr uint16_t kOpenSkyBandSurface = 295, kOpenSkyBandClouds = 296;
// The planet's and the band's state words: opaque, depth-tested and
// depth-written (the band's far side passes behind the body), both faces;
// the Planet pack's glow and clouded-surface pairs.
constexpr uint32_t kOpenSkyPlanetLow = 0x00030010u;
constexpr uint32_t kOpenSkyGlowPair = 2, kOpenSkySurfacePair = 3;

// The grading volume the draw's colour layer 0 takes (the level's sub-asset).
constexpr uint16_t kOpenSkyGradingTexture = 338;
// The scatter models' colour maps: foliage, stone and roof tiles.
constexpr uint16_t kOpenSkyScatterTextures[3] = {290, 291, 292};

// Lays a level's scroll blocks over the default blocks into the shared
// scroll layers, their offsets at each layer's time.
void env_sky_apply_scroll(const ScrollLayerBlock blocks[kScrollLayerCount]);

// The lighting sets whose light intensities follow a sky's visibility:
// views 0 and 2.
constexpr uint32_t kSkyFadedViews = 0x5;

// Reads a type-96 column into the object's keys: models, textures and the
// sprite binding. A column that fails its checks resolves nothing.
void env_open_sky_bind_row(OpenSky* sky, const uint8_t* column, uint32_t size);

// The band's brightness: the light's share (0.3 with the light on the
// horizon, all of it from a height factor of 1 up), of which the day leaves
// 0.4 and the night all, times the fade.
float env_open_sky_band_gain(float day, float height, float visibility);
// The evening planet's frame: the upright sky round the camera (a scale of
// 4 at its position) moved to the planet's place.
Mat34 env_open_sky_planet_frame(const Mat34& sky);
// The band's frame: the planet's tilted by the band's tilt.
Mat34 env_open_sky_band_frame(const Mat34& planet);

// The day's cycle at environment time t: 1 - t / period with a period,
// else the share of a 240 s cycle.
float env_open_sky_cycle(float time, float period);
// The sky matrix at cycle c: a scale of 4 round the camera's position, the
// base orientation turned about its x axis with the day.
void env_open_sky_matrix(float cycle, const Vec4& camera, Mat34* out);
// The day's brightness from the sun's height (the sine of its elevation):
// 0 once it is 0.02 below the horizon, 1 from 0.07 above.
float env_open_sky_day(float sun_height);
// The sky's colours for a day brightness, the light's height factor (0 at
// the horizon, 1 from 0.15 up) and the fade: the horizon's, the light's and
// the ambient.
struct OpenSkyColours {
  Vec4 horizon, light, ambient;
};
OpenSkyColours env_open_sky_colours(float day, float height, float visibility);
// a turned toward b by the share t of the angle between them; b when they
// are (almost) parallel.
Vec4 env_slerp_direction(const Vec4& first, const Vec4& second, float amount);
// out = (1 - x) b + x a over the n values.
void env_blend_values(const float* first, const float* second, float* out, uint32_t count, float amount);
// The glow source's strength from the sun's share and the light's height.
float env_open_sky_glow(float share, float height);

// out = (1 - x) b + x a over the 27 values of two sky presets.
void env_blend_sky_presets(const float* first, const float* second, float* out, float amount);
// The frame's atmosphere coefficients: the day's set at x = 0, the night's at 1.
void env_blend_atmosphere_sets(float* out, float amount);

// The frame's sky presets from the light's height factor k, the day's
// brightness and the power level: toward the sky (X) and toward the glow (Y)
// with the power's dimming applied, and the final blend of the two by the day.
struct OpenSkyPresets {
  float toward_sky[kSkyPresetValues], toward_glow[kSkyPresetValues], final_values[kSkyPresetValues];
};
void env_open_sky_presets(float height, float day, float power, OpenSkyPresets* out);

// What the atmosphere block takes besides the presets: the sky's
// brightness, the two probed colours, the light's direction, the scatter
// sphere's radius, arc height and centre, the backdrop textures (null: none)
// and the day's brightness that blends them.
struct OpenSkyBlockInputs {
  float brightness;
  Vec4 probe_sky, probe_ground, light;
  float sphere_radius, arc_height;
  Vec4 sphere_centre;
  const TextureRef* backdrop_a;
  const TextureRef* backdrop_b;
  float day;
};
// Writes the building material's parameter block (the scene's atmosphere)
// and its backdrop layers for this frame.
void env_open_sky_write_atmosphere(const OpenSkyPresets& presets, const OpenSkyBlockInputs& in);

// The component's begin hook: registers the kind, the environment draw
// class and the band geometries when the database holds its rows.
void env_begin_open_sky(uint32_t argument);
