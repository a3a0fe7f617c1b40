#include "audio/sfx_component.h"

#include "data/asset_database.h"
#include "data/components.h"

const AdbTableRecord* g_snd_sfx_table = nullptr;

namespace {
ComponentObject* activate_sfx(ComponentSlot*, const AdbTableRef& table, const ComponentContext&) {
  snd_bind_sfx_table(table, &g_global_db);
  return nullptr;
}
}  // namespace

// The sound-table slots arrive with the audio subsystem; until then the
// binding only remembers the table.
void snd_bind_sfx_table(const AdbTableRef& table, AssetDatabase*) { g_snd_sfx_table = table.record; }

void snd_component_sfx_table(ComponentSlot* slot) {
  slot->activation_key = 1;
  slot->activate = activate_sfx;
}
