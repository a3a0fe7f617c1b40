/*
 * Holds empty environment state; the layer calls do nothing and every kind lookup returns null.
 */
#include "env/scene_layers.h"

const EnvKindOps* g_env_active_kind = nullptr;
EnvInstance g_env_songs[kEnvSongs] = {};

void env_create_scene_layers(const AssetKey*, uint32_t) {}
void env_mark_scene_layer_assets(LoadMaskArrays*, const AssetKey*, uint32_t) {}
const EnvKindOps* env_find_kind(uint32_t) { return nullptr; }
