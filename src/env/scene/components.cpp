// Components of the level scene kinds. A kind's begin hook registers it
// when the loaded database holds its rows.
#include "data/database/components.h"
#include "env/scene/components.h"
#include "env/scene/draw.h"
#include "env/flyby/kind.h"
#include "env/kinds/mesh_background.h"
#include "env/kinds/model_stream_kind.h"
#include "env/kinds/open_sky.h"
#include "env/kinds/turning_world.h"
#include "env/sky/planet_kinds.h"
#include "env/sky/element_draw.h"
#include "env/sky/flight.h"
#include "env/sky/spinning.h"

namespace {
// The turning world counts as one user of the planet kinds from its begin to
// its leave.
bool g_env_turning_world_planet_user = false;

// Tests only the low byte of the argument: 0x100 does nothing, 0x101 begins, and the whole word is
// still passed on. A second begin before a leave returns at once, so the single release in
// leave_turning_world matches the single registration here.
void begin_turning_world(ComponentSlot*, uint32_t argument) {
  if ((argument & 0xFFu) == 0 || g_env_turning_world_planet_user) return;
  env_begin_turning_world(argument);
  env_register_draw_type_once();
  env_register_planet_kinds();
  g_env_turning_world_planet_user = true;
}
// Releases the planet kinds only if a begin took effect, then clears the flag. A leave without a
// begin, or a second leave, therefore releases nothing, and the next begin can register again. The
// draw type stays registered.
void leave_turning_world(ComponentSlot*) {
  if (g_env_turning_world_planet_user) env_release_planet_kinds();
  g_env_turning_world_planet_user = false;
}

// The argument goes on whole, with no test of its low byte here, unlike begin_turning_world.
void begin_open_sky(ComponentSlot*, uint32_t argument) { env_begin_open_sky(argument); }

void begin_spinning_sky(ComponentSlot*, uint32_t argument) { env_begin_spinning_sky(argument); }
void begin_sky_flight(ComponentSlot*, uint32_t argument) { env_begin_sky_flight(argument); }
void begin_flyby_sky(ComponentSlot*, uint32_t argument) { env_begin_flyby_sky(argument); }
void begin_stream_sky(ComponentSlot*, uint32_t argument) { env_begin_stream_sky(argument); }

void begin_mesh_background(ComponentSlot*, uint32_t argument) { env_begin_mesh_background(argument); }
void leave_mesh_background(ComponentSlot*) { env_leave_mesh_background(); }
}  // namespace

void env_component_spinning_sky(ComponentSlot* slot) { slot->begin = begin_spinning_sky; }
void env_component_open_sky(ComponentSlot* slot) { slot->begin = begin_open_sky; }
// Both hooks belong together: without the leave hook the flag would stay set and later begins
// would return early.
void env_component_turning_world(ComponentSlot* slot) {
  slot->begin = begin_turning_world;
  slot->leave = leave_turning_world;
}
void env_component_flyby(ComponentSlot* slot) { slot->begin = begin_flyby_sky; }
void env_component_model_stream(ComponentSlot* slot) { slot->begin = begin_stream_sky; }
void env_component_sky_flight(ComponentSlot* slot) { slot->begin = begin_sky_flight; }
void env_component_mesh_background(ComponentSlot* slot) {
  slot->begin = begin_mesh_background;
  slot->leave = leave_mesh_background;
}
