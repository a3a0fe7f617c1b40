#include "app/section_colour_hooks.h"

#include "frontend/fe_front_flow.h"
#include "frontend/visual_options.h"
#include "play/section_schedule.h"

namespace {

// Bit 1 of the saved option word turns the timeline strip on.
constexpr uint32_t kSavedOptionTimeline = 0x2;
bool app_saved_timeline_option() { return (fe_option_word() & kSavedOptionTimeline) != 0; }

}  // namespace

const PlaySectionHooks kAppSectionHooks = {fe_visual_options, fe_special_overlay_running, app_saved_timeline_option};
