// The game's scene layers and environment kinds as the front end reaches
// them at load: layers made from the game record's keys, their assets
// marked for the load plan, and the registry of environment kinds by the
// record type of an environment row. Main thread only.
#pragma once
#include <cstdint>

#include "data/asset_key.h"

struct AssetDatabase;
struct LoadMaskArrays;

// Operations of one kind of environment.
struct EnvKindOps {
  uint32_t record_type;
  void* (*create)(AssetRowHandle row);
  void (*mark_preloads)(void* environment, LoadMaskArrays* masks, int32_t level);
};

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
