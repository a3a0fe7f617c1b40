#include "play/ship_roster.h"

void play_build_ship_roster(const AssetKey*, uint32_t) {}
void play_mark_ship_assets(LoadMaskArrays*, const AssetKey*, uint32_t) {}
void play_update_ship_streaming() {}
