// What the mesh background draws around its scene besides the sky pieces:
// the sky element of the descriptions that have one (its star layer and the
// colour of its atmosphere), the backdrop mesh, the cloud and emitter bands,
// and the path objects as planets. Built at start from the bump arena.
// Main thread only.
#pragma once
#include <cstdint>

#include "core/math/mat34.h"
#include "data_tables/env/band_settings.h"
#include "env/sky/cloud_band.h"
#include "env/sky/emitter_band.h"
#include "env/sky/element_draw.h"
#include "env/sky/elements.h"

struct BackgroundDesc;
struct BgScene;
struct MeshBackground;
struct PathObject;
struct DrawLayer;

// A description's sky element: the star ring, the atmosphere its colours
// come from, the range its start angle is drawn from, and the band curve's
// sampling.
struct MeshBgSkySettings {
  SkyElementSettings element;
  SkyAtmosphereSettings atmosphere;
  float ring_first_angle, ring_last_angle;  // polar range of the star ring
  float start_angle_low, start_angle_high;
  Vec4 offset;            // the sky centre's offset from the camera, before the world scale
  uint8_t horizon;        // the sky colour toward the sun tints set B
  float horizon_offset;   // added to the sun's height for that probe
  float band_height;      // the band curve's first height (times 1 / band_gain)
  float band_gain;
  float band_low, band_high;  // brightness mapped to 1 and 0
};

// The parts a description draws around its scene (null: left out).
struct MeshBgSkyParts {
  const CloudBandSettings* cloud;
  const EmitterBandSettings* emitter;
  const MeshBgSkySettings* sky;
};
MeshBgSkyParts env_mesh_bg_sky_parts(const BackgroundDesc* desc);

// The kind's state for them.
struct MeshBgSky {
  MeshBgSkyParts parts;
  SkyElement element;   // the sky element's start angle and time
  SkyElement backdrop;  // the backdrop mesh's angle, start time and model row
  StarLayerSettings stars;
  CloudBand cloud;
  EmitterBand* emitter;
  uint8_t cloud_started;
};

// Items the emitter band keeps at most.
constexpr uint32_t kMeshBgEmitterItems = 512;
// Sort bytes of the sky's parts, drawn after the scene.
constexpr uint8_t kMeshBgStarOrder = 249;
constexpr uint8_t kMeshBgBackdropOrder = 248;
constexpr uint8_t kMeshBgCloudOrder = 252;
constexpr uint8_t kMeshBgEmitterOrder = 250;
constexpr uint8_t kMeshBgPlanetOrder = 251;

// Create: the state from the arena, the backdrop mesh of the record's key
// (a model row; 0 or a missing row: none). Null when the arena is full.
MeshBgSky* env_mesh_bg_create_sky(const BackgroundDesc* desc, const uint8_t* record, size_t size);
// Start: the backdrop's angle from w0, the cloud band from w1, the emitter
// band from w2 at `time`.
void env_mesh_bg_start_sky(MeshBgSky* sky, float time, const uint32_t words[4]);
// Stop: the emitter band is dropped with the arena.
void env_mesh_bg_stop_sky(MeshBgSky* sky);
// Reset: the element's start angle from r at the song time.
void env_mesh_bg_reset_sky(MeshBgSky* sky, uint32_t row, float song_seconds);
// Update: the times and the bands' music factors; the emitter band steps.
void env_mesh_bg_update_sky(MeshBgSky* sky, float env_time);
// The frame the sky's parts hang in: the sky matrix with its z axis turned
// to the world's up, moved by the settings' offset times the world scale.
Mat34 env_mesh_bg_element_frame(const Mat34& sky_matrix, const MeshBgSkySettings* settings, float world_scale);
// The matrix the star layer is handed: its ring's zenith along the world's
// up (where the sky probe's up is) turning about it by the element's angle,
// at the frame's origin, the ring `distance` world units out.
Mat34 env_mesh_bg_star_dome(const Mat34& frame, const SkyElement& element, const SkyElementSettings& settings,
                            float distance);
// The direction toward the sun (world space) at a sun angle.
Vec4 env_mesh_bg_sun_toward(float sun_angle, bool follows_camera);
// With a sky element, the star layer on `layer` at sort byte 249; false
// without one (the kind then draws its sky pieces).
bool env_mesh_bg_draw_star_sky(MeshBgSky* sky, const Mat34& frame, const Vec4& sun_toward, DrawLayer* layer,
                               float brightness, float power);
// The backdrop mesh (248), the cloud band (252) and the emitter band (250).
// Returns the commands queued.
uint32_t env_mesh_bg_draw_bands(MeshBgSky* sky, const Mat34& frame, const Vec4& sun_toward, DrawLayer* layer,
                                DrawLayer* translucent, float env_time, float brightness);
// The sky element's colour toward the sun, probed at the height of the
// settings' horizon offset plus the sun's height (held to [0, 1]); lane 3
// is 1. False without a sky element.
bool env_mesh_bg_sky_probe(const MeshBgSky* sky, const Mat34& frame, const Vec4& sun_toward, Vec4* out);
// The band curve: the sky element's band-colour evaluation (sampled
// upright, as the probe is), else the constant 1 (c0 f^3 + c1 f^2 + c2 f + c3 with c3 = 1).
Vec4 env_mesh_bg_band_curve(const MeshBgSky& sky, const Mat34& frame, const Vec4& sun_toward);
// The path objects whose visibility byte (the scene's, from first_byte) has bit 0, as planets of their
// kind at sort byte 251 in the sky's frame; bodies on `layer`, shells on
// `translucent`. Returns the commands queued.
struct MeshBgPlanetLook {
  float scale;        // path-object size scale x the world scale
  float spin;         // radians about the object's direction
  float pulse;        // the music meter's value, 0..1
  float brightness;   // the fade
  float power;        // the power-window level
  bool sky_element;   // keys 17 and 17 with one, else 129 and 1
};
uint32_t env_mesh_bg_draw_path_objects(const PathObject* objects, uint32_t count, const BgScene& scene, uint32_t first_byte,
                                       const Mat34& sky_matrix, const Vec4& sun_toward, const MeshBgPlanetLook& look,
                                       DrawLayer* layer, DrawLayer* translucent);
