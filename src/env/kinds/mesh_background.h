// The mesh background: a level's scenery as an exported scene whose camera
// flies its animated path over the length of the song, drawn under one of
// eight built-in background descriptions (world scale, colour grading, fog,
// shadows, sun and sky), with fog and tint zones placed in the scene and
// planets beside the camera path. Everything is built at start from the
// bump arena. Main thread only.
#pragma once
#include <cstdint>

#include "core/math/mat34.h"
#include "env/scene/background.h"
#include "env/field/cut_mesh.h"
#include "env/scene/peak_meters.h"
#include "env/scene/layers.h"
#include "render/frame/params.h"
#include "render/lighting/light_sets.h"
#include "render/lighting/shadow_maps.h"

// ---- Descriptions --------------------------------------------------------------

struct BackgroundDesc {
  uint32_t name_hash;        // matched against the kind record's background hash
  uint8_t shadow_flag;       // bit 0 of the shadow settings' flags
  uint8_t tint_default;      // tint zones start from white; the masked post pass may run
  uint8_t second_fog;        // the scene's fog is also view 2's
  uint32_t grading_texture;  // colour layer 0's look-up texture (0: none)
  float world_scale;         // view, fog and shadow distances
  const char* scene_name;    // the scene and its visibility file
  const FrameParams* view;
  const ShadowSettings* shadow;  // null: the renderer's defaults
  uint8_t sun_follows_camera;
  uint32_t piece_style;      // the sky pieces' cut-mesh set (0-4) without a sky element
  float sun_start, sun_end;  // radians at the song's start and end
  float path_object_scale;
  PeakMeterParams meter;
  ViewFog fog;               // near and far before the world scale
  const Vec4* start_pose;    // angles and position (cam_build_projection)
  const BgSceneSettings* settings;
  float ship_time_offset;    // kNoShipTimeOffset: none
};
constexpr float kNoShipTimeOffset = -1e30f;
constexpr uint32_t kBackgroundDescs = 8;
extern const BackgroundDesc kBackgroundDescTable[kBackgroundDescs];
// The description of a background hash: the first whose hash matches, the
// first description when none does.
const BackgroundDesc* env_find_background_desc(uint32_t background_hash);

// ---- Zones and path objects -------------------------------------------------------

// Row layouts in the background's group (rows sit at scene nodes): fog zones
// (kRecordFogZone), tint zones (kRecordTintZone), path objects (kRecordPathObject).
constexpr uint32_t kFogZoneRowBytes = 18;
constexpr uint32_t kTintZoneRowBytes = 7;
constexpr uint32_t kPathObjectRowBytes = 9;
// The kind record: +0 the material overrides' key, +12 the background
// hash, +16 the backdrop mesh's key.
constexpr uint32_t kMeshBackgroundHashOffset = 12;
constexpr uint32_t kMeshBackgroundBackdropOffset = 16;
constexpr uint32_t kMeshBackgroundRecordBytes = 24;

enum ZoneShape : uint8_t { kZoneBox = 0, kZoneSphere = 1 };
enum FogZoneFlags : uint8_t { kZoneFalloff = 1, kFogZoneColour = 2, kFogZoneNear = 4, kFogZoneFar = 8 };
constexpr uint8_t kTintZoneWhite = 2;

struct alignas(16) FogZone {
  uint8_t shape;
  uint8_t flags;
  int8_t priority;
  uint8_t index;
  float inverse_width;
  float fog_near;
  float fog_far;
  Vec4 colour;
  Mat34 inverse;  // world to the zone's unit frame
};
struct alignas(16) TintZone {
  uint8_t shape;
  uint8_t flags;
  int8_t priority;
  uint8_t index;
  float inverse_width;
  Mat34 inverse;
};
struct alignas(16) PathObject {
  uint8_t planet_kind;
  float apparent_size;
  float push_out;  // 1 unless a nearer object overlaps it
  float size;
  Vec4 direction;  // unit, in the sky frame at the object's time
  Vec4 second;     // unit, across the direction
  float inverse_distance;
};

// A fog zone from its row's bytes and its node's world matrix; false for a
// row too short.
bool env_make_fog_zone(const uint8_t* row, size_t size, const Mat34& node, uint8_t index, FogZone* out);
bool env_make_tint_zone(const uint8_t* row, size_t size, const Mat34& node, uint8_t index, TintZone* out);
// Zones sorted by priority (signed), ties by index.
void env_sort_fog_zones(FogZone* zones, uint32_t count);
void env_sort_tint_zones(TintZone* zones, uint32_t count);
// The zone weight at a point: 0 outside, 1 inside without falloff, else
// min((1 - d) / width, 1) with d the point's distance in the zone frame.
float env_zone_weight(uint8_t shape, uint8_t flags, float inverse_width, const Mat34& inverse, const Vec4& point);
// The fog at a point: each zone blended in list order; far kept past near.
ViewFog env_blend_fog_zones(const FogZone* zones, uint32_t count, const ViewFog& base, const Vec4& point);
// The frame tint at a point from a start colour.
Vec4 env_blend_tint_zones(const TintZone* zones, uint32_t count, const Vec4& start, const Vec4& point);
// Every overlapping pair (|u_i - u_j|^2 x 1.21 < (s_i + s_j)^2) gives the
// farther object the push-out s_i + s_j + 1.
void env_push_out_path_objects(PathObject* objects, uint32_t count);

// The scene time of a path object's frame: (frame + 1) / r with r the
// animation's frames per unit; 0 without an animation or with a rate that
// is not a positive number.
double env_path_object_time(const BgScene& scene, int32_t frame);

// ---- Sun and sky --------------------------------------------------------------------

// The sun's progress at environment time E: 1 - E / duration with a
// duration above 0, else the fraction of E / 240 (a 240-second cycle; also
// for a duration that is not finite).
float env_sun_progress(float env_time, float duration);
// The sun angle at a progress, wrapped to [-pi, pi).
float env_sun_angle(const BackgroundDesc& desc, float progress);
// The sky matrix: the world scale about the camera position, turned about z
// by the sun angle.
Mat34 env_sky_matrix(const Vec4& camera, float world_scale, float sun_angle);
// The sun's frame the views' lighting takes for the frame: the scene's last
// directional light that orients the sun (else the fixed direction), turned
// with the sky matrix `sky` when the description's sun follows the camera.
Mat34 env_mesh_bg_sun_frame(const BgScene& scene, const BackgroundDesc& desc, const Mat34& sky);

// ---- The kind ------------------------------------------------------------------------

struct MeshBackground {
  uint32_t background_hash;
  const BackgroundDesc* desc;
  BgScene scene;
  uint8_t started;
  float duration;
  uint16_t path_object_count;
  PathObject* path_objects;
  float spin_phase;
  PeakMeter meter;
  uint16_t fog_zone_count;
  FogZone* fog_zones;
  uint16_t tint_zone_count;
  TintZone* tint_zones;
  CutMesh sky;
  EnvFade fade;
  AssetRowHandle row;
  struct MeshBgSky* sky_parts;  // sky element, backdrop, bands (null: none)
};

extern const EnvKindOps kMeshBackgroundOps;

// The kind's one-time set-up: the point lights' falloff and the placed
// emitters' types.
void env_mesh_bg_setup();
// Undoes the set-up, the emitter types' classes and buffers with it, for a
// renderer that goes away: the next set-up runs in full.
void env_reset_mesh_bg_setup();
// The component's begin hook: registers the kind when the database holds
// its rows.
void env_begin_mesh_background(uint32_t argument);
// The component's leave hook: gives back the kind's use of the planet kinds.
void env_leave_mesh_background();
// The object of a kind record's bytes (tests hand them directly); null
// when it does not fit in the arena.
MeshBackground* env_make_mesh_background(const uint8_t* record, size_t size);
// The sub-asset the background loads with level `level`'s package beside its
// rows: its colour-grading volume (a built-in texture id), or 0 for none, a
// negative level or one whose load bit would pass the mask's level bits.
uint32_t env_mesh_bg_level_subasset(const MeshBackground* background, int32_t level);
