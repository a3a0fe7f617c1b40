#include "app/section_colour_hooks.h"

#include "frontend/fe_front_flow.h"
#include "frontend/visual_options.h"
#include "play/section_schedule.h"

const PlaySectionHooks kAppSectionHooks = {fe_visual_options, fe_special_overlay_running, fe_saved_timeline_option};
