// The game's scene layers and environment kinds as the front end reaches
// them at load: layers made from the game record's keys, their assets
// marked for the load plan, and the registry of environment kinds by the
// record type of an environment row. Main thread only.
#pragma once
#include <cstdint>

#include "data/database/asset_key.h"
#include "generated/content_ids.h"

struct AssetDatabase;
struct LoadMaskArrays;
struct Mat34;
struct PlayView;

// Operations of one kind of environment. Those the song play calls follow
// in its order (2 start .. 11 restore_checkpoint); each may be null and is skipped.
// The ones that read the play take its view of the frame (a default view
// behind the menus).
struct EnvKindOps {
  uint32_t record_type;
  void* (*create)(AssetRowHandle row);
  void (*mark_preloads)(void* environment, LoadMaskArrays* masks, int32_t level);
  // 2: the environment clock's start time in seconds, and a second time
  // (the song's start again; 0 behind the menus).
  void (*start)(void* environment, float time, float second_time, const PlayView& view);
  void (*stop)(void* environment);                                      // 3
  void (*reset)(void* environment, const PlayView& view);               // 4
  void (*update)(void* environment, const PlayView& view);              // 5
  void (*extra)(void* environment, const PlayView& view);               // 6: per frame while the play is halted
  void (*draw)(void* environment, uint32_t layer, const PlayView& view);  // 7
  int32_t (*status)(void* environment);               // 8: the fade state (EnvFadeState)
  void (*event)(void* environment, int32_t event);    // 9: an EnvEvent
  void (*save_checkpoint)(void* environment);         // 10: after the play saved its checkpoints
  void (*restore_checkpoint)(void* environment);      // 11: after it restored them
};

// Events an environment receives.
enum EnvEvent : int32_t { kEnvShow = 0, kEnvHide = 1, kEnvFadeIn = 2, kEnvFadeOut = 3 };

// An environment: its kind's operations and the environment itself.
struct EnvInstance {
  const EnvKindOps* ops;
  void* environment;
};

// The environment of each song, by song index; {null, null} while the
// song's environment is not made.
constexpr int kEnvSongs = 10;
extern EnvInstance g_env_songs[kEnvSongs];

// --- Kind registry -------------------------------------------------------

// A registered kind: the record type of its environment rows and its table.
struct EnvKindEntry {
  uint32_t record_type;
  const EnvKindOps* ops;
};

constexpr uint32_t kEnvKindCapacity = 10;
extern EnvKindEntry g_env_kinds[kEnvKindCapacity];
extern uint32_t g_env_kind_count;

// Appends a kind; false (nothing written) once the registry is full or
// without a table.
bool env_register_kind(uint32_t record_type, const EnvKindOps* ops);
// The first registered kind for an environment row's record type; null
// while no kind is registered for it.
const EnvKindOps* env_find_kind(uint32_t record_type);
// Empties the registry (a new global database registers its kinds again).
void env_clear_kinds();
// The step every kind's begin hook starts with: nothing when the loaded
// database holds no records of the kind's type (the argument's low byte is
// 0), else the kind is registered. True when it was; the kind's own set-up
// follows, the environment draw class among it (env_register_draw_type_once).
bool env_begin_kind(uint32_t argument, uint32_t record_type, const EnvKindOps* ops);

// --- Fade ----------------------------------------------------------------

enum EnvFadeState : uint8_t { kEnvVisible = 0, kEnvHidden = 1, kEnvFadingIn = 2, kEnvFadingOut = 3 };
constexpr uint16_t kEnvFadeFull = 0x8000;

// The visibility every environment object carries: level 0 black, 0x8000
// fully visible.
struct EnvFade {
  uint8_t state;
  uint16_t level;
};

// What each kind's event operation does to its fade (codes outside 0-3 do
// nothing).
void env_apply_fade_event(int32_t code, EnvFade* fade);
// One update's step of a fade, by g_env_fade_step.
void env_step_fade(EnvFade* fade);

// The environment clock in seconds, the one every kind reads in update and
// draw; the flows that drive an environment set it.
extern float g_env_time;
void env_set_time(float seconds);
// A quarter turn about the vertical axis, for the stage props.
extern const Mat34 kQuarterTurn;

// --- Scene layers --------------------------------------------------------

// Where environment content draws in the current view: the main view's
// first opaque layer, depth-tested.
constexpr uint32_t kEnvSceneLayer = 3;
// Where the environment's additive content (point fields, glows) draws when
// its kind was given the scene layer: the main view's first translucent
// layer, after every opaque layer, so that the sky drawn last among the
// opaque content cannot cover it.
constexpr uint32_t kEnvSceneTranslucentLayer = 5;
// The layer an environment's additive content takes beside `layer`.
constexpr uint32_t env_translucent_layer(uint32_t layer) {
  return layer == kEnvSceneLayer ? kEnvSceneTranslucentLayer : layer;
}

constexpr uint32_t kSceneLayerCapacity = 10;
constexpr uint32_t kSceneElementCapacity = 4;
constexpr uint32_t kSceneLayerRecordSize = 41;    // env key, four element keys, count
constexpr uint32_t kSceneElementRecordSize = 20;  // model key, value, eight bytes

// Flag bits of a scene element; the stages read them as the flags of the
// actor type the element makes.
enum : uint8_t {
  kSceneElementShown = 1u << 0,                // row +15 is 0
  kSceneElementReactsToPeaks = 1u << 1,        // row +12 set
  kSceneElementCarriesChartObjects = 1u << 2,  // row +13 set
  kSceneElementCarriesNoteGroups = 1u << 3,    // row +19 set
  kSceneElementCarriesDodgeItems = 1u << 4,    // row +14 set
};

// A model placed with a layer: its rows, marked points and flags. An element
// whose row is missing stays empty (all zero).
struct SceneElement {
  float positions[4][3];
  float x, y, z;               // centre point
  AssetRowHandle model;        // type-15 mesh row, 0 when absent
  const uint8_t* effect;       // type-24 row data, null when absent
  uint32_t effect_size;        // its bytes
  uint32_t value;              // row +8
  float size;                  // size node's z, else the centre's z
  uint8_t position_count;      // 0 to 4
  uint8_t byte17, byte18, byte16;
  uint8_t flags;
};

// The environment of one level package and the elements placed with it.
// A layer that could not be built keeps null ops and no elements.
struct SceneLayer {
  const EnvKindOps* ops;
  void* environment;
  uint8_t element_count;
  SceneElement elements[kSceneElementCapacity];
};

extern SceneLayer g_scene_layers[kSceneLayerCapacity];

// Makes the scene layers named by `keys` (`count` of them, at most ten)
// into g_scene_layers from the global database.
void env_create_scene_layers(const AssetKey* keys, uint32_t count);
// Each layer i marks its environment's assets and its elements' rows with
// load bit i + 1.
void env_mark_scene_layer_assets(LoadMaskArrays* masks, const AssetKey* keys, uint32_t count);

// Binds `count` elements (at most four) from their type-60 keys.
void env_bind_scene_elements(SceneElement* out, const AssetKey* keys, uint32_t count);
// ORs 1 << (layer + 1) into the masks of the rows the elements need.
void env_mark_scene_elements(const AssetKey* keys, uint32_t count, LoadMaskArrays* masks, uint32_t layer);
