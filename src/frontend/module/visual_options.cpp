#include "frontend/module/visual_options.h"

static uint32_t g_fe_visual_options = 0;
static const FeSequenceDriver* g_fe_sequence_driver = nullptr;

uint32_t fe_visual_options() { return g_fe_visual_options; }
const FeSequenceDriver* fe_sequence_driver() { return g_fe_sequence_driver; }

bool fe_special_overlay_running() {
  const FeSequenceDriver* d = g_fe_sequence_driver;
  return d && d->overlay && d->is_active && d->is_active();
}
