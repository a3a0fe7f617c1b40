// The game's scene layers and environment kinds as the front end reaches
// them at load: layers made from the game record's keys, their assets
// marked for the load plan, and the registry of environment kinds by the
// record type of an environment row. Main thread only.
#pragma once
#include <cstdint>

#include "data/asset_key.h"

struct AssetDatabase;
struct LoadMaskArrays;

// Operations of one kind of environment. Those the song play calls follow
// in its order (2 start .. 11 replay end); each may be null and is skipped.
struct EnvKindOps {
  uint32_t record_type;
  void* (*create)(AssetRowHandle row);
  void (*mark_preloads)(void* environment, LoadMaskArrays* masks, int32_t level);
  void (*start)(void* environment);                   // 2
  void (*stop)(void* environment);                    // 3
  void (*reset)(void* environment);                   // 4
  void (*update)(void* environment);                  // 5
  void (*extra)(void* environment);                   // 6: per frame while the play is halted
  void (*draw)(void* environment, uint32_t layer);    // 7
  void (*op8)(void* environment);                     // 8: not called by the song play
  void (*event)(void* environment, int32_t event);    // 9: an EnvEvent
  void (*replay_start)(void* environment);            // 10
  void (*replay_end)(void* environment);              // 11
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

// Makes the scene layers named by `keys` (`count` of them). Scene layers
// arrive with the environments; until then nothing is made.
void env_create_scene_layers(const AssetKey* keys, uint32_t count);
// ORs the level bits of each scene layer into the masks of its assets.
void env_mark_scene_layer_assets(LoadMaskArrays* masks, const AssetKey* keys, uint32_t count);
// The first registered kind for an environment row's record type; null
// while no kind is registered for it.
const EnvKindOps* env_find_kind(uint32_t record_type);
// The kind made active by the front end (null: no menu environment).
extern const EnvKindOps* g_env_active_kind;
