// Components of the four mesh material classes. Their hooks (draw-class
// registration when a class begins, the instance creators) arrive with the
// material classes; until then the slots stay without hooks.
#include "data/components.h"
#include "materials/mat_components.h"

void mat_component_type47(ComponentSlot*) {}
void mat_component_type50(ComponentSlot*) {}
void mat_component_type164(ComponentSlot*) {}
void mat_component_type160(ComponentSlot*) {}
