/*
 * Binds three front-end functions to the play's section colour hooks, by position.
 */
#include "app/section_colour_hooks.h"

#include "frontend/flows/front.h"
#include "frontend/module/visual_options.h"
#include "play/song/section_schedule.h"

const PlaySectionHooks kAppSectionHooks = {fe_visual_options, fe_special_overlay_running, fe_saved_timeline_option};
