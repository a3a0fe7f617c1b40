// The background scene: a mesh background's exported scene (nodes, a camera
// flying an animated path, meshes and emitters placed at nodes, lights of six
// classes, markers, a keyframe track and the baked visibility), built once
// from the level's rows when the background starts. Everything lives in the
// bump arena until the flow that started the background restores its mark;
// the load's own tables come from the scratch region and are gone when it
// returns. The per-frame update and draw only index what is built here.
// Main thread only.
#pragma once
#include "fx/scene/emitters.h"
#include <cstdint>

#include "core/math/mat34.h"
#include "core/math/vec4.h"
#include "data/database/asset_key.h"
#include "env/scene/keyframe_track.h"
#include "env/scene/peak_meters.h"
#include "env/scene/rows.h"
#include "env/scene/visibility.h"
#include "render/draw/model_submit.h"

struct AssetDatabase;
struct LoadMaskArrays;

// A light slot of the scene: a music-driven light that the scene's lit
// materials naming dynamic slot 6 + its index draw with.
struct SceneLightSlot {
  float colour[3];
  float angle;  // radians: the slot's hue turn
  PeakMeterParams meter;
};

// What the background's description gives the scene.
struct BgSceneSettings {
  uint32_t seed;
  uint8_t light_slot_count;
  const SceneLightSlot* light_slot_entries;  // light_slot_count of them, or null
  // The two colours the placed emitters take (the kind mixes them from its
  // light slots); all ones when it has none.
  uint32_t scene_colours[2];
  const AssetKey* keyframe_track;  // or null
  const float* post_mask_size;     // or null
  // The renderer's colour effects are on: point and sphere lights take a
  // random hue of their own luminance (from the global generator).
  bool hue_lights;
};

struct SceneCamera {
  const CameraAim* aim;       // null: none
  uint16_t node;
  uint16_t orientation_node;  // kSceneNoNode: none
  Mat34 matrix;
  Vec4 side;                  // the negated side axis
};
constexpr uint16_t kSceneNoNode = 0xFFFF;

// One mesh part drawn at many placements; its placements' nodes are
// instance_nodes[first .. first + count), ascending.
struct PlacedPartRun {
  uint16_t first;
  uint16_t count;
  uint8_t part_class;  // 2, or 1 and 0 for the two lit-light material types
  MeshPart part;
};
struct PlacedMeshes {
  uint16_t run_count;
  uint16_t instance_total;
  PlacedPartRun* runs;
  uint16_t* instance_nodes;
};

// An emitter row of a placed kind, handed to the effects' instantiation.
using ScenePlacedEmitter = PlacedEmitter;

// The effects layer's placed-emitter set, reached through these entries:
// the effects' own instantiation unless a test installs others. Empty
// entries do nothing: the scene then places no emitters.
struct EnvSceneEmitterOps {
  // Builds the instance set of the records into `set` (opaque here).
  void (*instantiate)(uint32_t count, void* set, const uint32_t colours[2], const ScenePlacedEmitter* placed,
                      uint32_t seed);
  // The record types (53-168) whose rows are placed emitters; false for others.
  bool (*is_emitter_type)(uint32_t record_type);
};
void env_set_scene_emitter_ops(const EnvSceneEmitterOps* ops);

// One light or box, by class: the fields its class uses.
struct alignas(16) SceneLight {
  float colour[3];
  float intensity;
  uint8_t mask;     // classes 0 and 1
  uint8_t flag;     // class 1: 0 or 128; class 5: the box flags
  uint8_t spot;     // class 4
  uint8_t second;   // class 5
  uint32_t parameter;  // class 5
  float value;         // class 5
  float radius;        // class 3
  Vec4 position;       // classes 2-4
  Vec4 direction;      // classes 1 and 4
  Vec4 second_axis;    // class 1
  float cone[4];       // class 4, three used
  Mat34 box;           // class 5
};
struct SceneNodePair {
  uint16_t record;
  uint16_t node;
};
// A light's animated channels: -1 where a channel is not animated.
struct LightBinding {
  uint16_t record;
  int16_t values[7];  // colour r, g, b, intensity, then a spot's three cone floats
};
struct LightClassBlock {
  uint16_t count;
  uint16_t animated_count;
  uint16_t bound_count;
  SceneLight* records;
  SceneNodePair* animated;
  LightBinding* bindings;
};
constexpr uint32_t kSceneLightClasses = 6;

struct SceneMarker {
  uint8_t flags;  // bit 0 from row byte 1, bit 1 from byte 0, bit 2 from byte 2
  uint8_t value;
  Mat34 matrix;
};
struct SceneMarkers {
  uint16_t count;
  uint16_t animated_count;
  SceneMarker* records;
  SceneNodePair* animated;
};

struct MaskSettings {
  uint16_t a;  // 256 x the post-mask size
  uint8_t w;
  uint8_t bytes_per_light;
  uint16_t tile_bytes;
  uint16_t post_mask_bytes;
};

struct BgScene {
  double time;
  double last_evaluated;  // -1e30: unset
  double previous_time;
  float length;           // T of the camera animation; 0 without one
  const BgSceneSettings* settings;
  SceneNodeTable nodes;
  SceneAnimationRow animation;
  bool animated;
  void* curve_state;       // the animation's evaluator state (arena)
  const uint8_t* animated_bits;  // one bit per node, bit 63 - n % 64 of word n / 64
  const uint8_t** value_records;  // per node: its value record in the animation, or null
  Mat34* locals;
  Mat34* worlds;           // A, current
  Mat34* previous_worlds;  // B
  PeakMeter* light_slots;  // settings' light_slot_count
  SceneCamera camera;
  SceneCamera previous_camera;
  bool has_track;
  KeyframeTrack track;
  PlacedMeshes meshes;
  PlacedEmitterSet emitter_set;
  uint32_t emitter_total;
  uint32_t emitter_instance_total;
  ScenePlacedEmitter* emitters;
  LightClassBlock lights[kSceneLightClasses];
  SceneMarkers markers;
  uint16_t zone_count_plus_one;
  MaskSettings mask;
  SceneVisibility visibility;
};

// Fills the scene from the rows of the scene's name hash in the database:
// the start of the mesh background. scene_name names the visibility file
// ("background/" + name + ".ma.pvs_pc"); null for none. A damaged or missing
// row leaves its part of the scene empty.
void env_scene_load(BgScene* scene, const BgSceneSettings* settings, const AssetDatabase* db, uint32_t name_hash,
                    uint16_t zone_count_plus_one, const char* scene_name);
// A light's place from its node's world matrix: direction and second axis
// (directional, spot), position (point, sphere, spot), radius (sphere).
void env_scene_place_light(SceneLight* light, uint8_t light_class, const Mat34& matrix);
// The unit box standing on its node: moved half a unit along the second
// axis, that axis halved.
void env_scene_box_matrix(const Mat34& node, Mat34* out);
// The scene's visibility bytes: instances, emitter bits, the tile mask, the
// post mask, 43 a point or sphere light, the sky byte and the zones.
uint32_t env_scene_visibility_bytes(const BgScene& scene);
// The mask sizes of a post-mask size (0 without one).
MaskSettings env_scene_mask_settings(const float* post_mask_size);
// Allocates the visibility block and takes the scene's file from the
// archive's resident files; without one everything stays visible.
void env_scene_bind_visibility(BgScene* scene, const char* scene_name);
// Marks for a level package (load bit 1 << (level + 1)) what the scene
// needs: its visibility file, its animation link and placements with their
// dependencies, and its keyframe track.
void env_scene_mark_preloads(const char* scene_name, LoadMaskArrays* masks, uint32_t level,
                             const BgSceneSettings* settings, uint32_t name_hash);
