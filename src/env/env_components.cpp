// Components of the level scene kinds. A kind's begin hook registers it
// when the loaded database holds its rows; kinds still to come leave their
// slots without hooks.
#include "data/components.h"
#include "env/env_components.h"
#include "env/flyby_kind.h"
#include "env/mesh_background.h"
#include "env/sky_flight.h"
#include "env/spinning_sky.h"

namespace {
void begin_spinning_sky(ComponentSlot*, uint32_t argument) { env_begin_spinning_sky(argument); }
void begin_sky_flight(ComponentSlot*, uint32_t argument) { env_begin_sky_flight(argument); }
void begin_flyby_sky(ComponentSlot*, uint32_t argument) { env_begin_flyby_sky(argument); }

void begin_mesh_background(ComponentSlot*, uint32_t argument) { env_begin_mesh_background(argument); }
}  // namespace

void env_component_spinning_sky(ComponentSlot* slot) { slot->begin = begin_spinning_sky; }
void env_component_open_sky(ComponentSlot*) {}
void env_component_turning_world(ComponentSlot*) {}
void env_component_flyby(ComponentSlot* slot) { slot->begin = begin_flyby_sky; }
void env_component_model_stream(ComponentSlot*) {}
void env_component_sky_flight(ComponentSlot* slot) { slot->begin = begin_sky_flight; }
void env_component_mesh_background(ComponentSlot* slot) { slot->begin = begin_mesh_background; }
