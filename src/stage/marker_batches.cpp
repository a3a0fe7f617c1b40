#include "stage/marker_batches.h"

void stage_init_marker_batches() {}
void stage_marker_age_elements(BatchType*) {}
uint32_t stage_marker_build_vertices(void*, uint32_t, BatchType*) { return 0; }
