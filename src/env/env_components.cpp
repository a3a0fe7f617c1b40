// Components of the level scene kinds. Their hooks arrive with the
// environments; until then the slots stay without hooks.
#include "data/components.h"
#include "env/env_components.h"

void env_component_spinning_sky(ComponentSlot*) {}
void env_component_open_sky(ComponentSlot*) {}
void env_component_turning_world(ComponentSlot*) {}
void env_component_flyby(ComponentSlot*) {}
void env_component_model_stream(ComponentSlot*) {}
void env_component_sky_flight(ComponentSlot*) {}
void env_component_mesh_background(ComponentSlot*) {}
