// Components of the four mesh material classes. Their hooks (draw-class
// registration when a class begins, the instance creators) arrive with the
// material classes; until then the slots stay without hooks.
#include "data/components.h"
#include "materials/mat_components.h"

void mat_component_lit(ComponentSlot*) {}
void mat_component_unlit_fog(ComponentSlot*) {}
void mat_component_rim_light(ComponentSlot*) {}
void mat_component_fabric(ComponentSlot*) {}
