// Components of the level scene kinds. Their hooks arrive with the
// environments; until then the slots stay without hooks.
#include "data/components.h"
#include "env/env_components.h"

void env_component_type131(ComponentSlot*) {}
void env_component_type96(ComponentSlot*) {}
void env_component_type163(ComponentSlot*) {}
void env_component_type132(ComponentSlot*) {}
void env_component_type115(ComponentSlot*) {}
void env_component_type120(ComponentSlot*) {}
void env_component_type91(ComponentSlot*) {}
