// Front-end state 29: the picture gallery's opening. The menu environment
// fades out; once it is hidden the gallery takes this state's place. Back
// fades the environment in again and returns to the extras.
#include "env/kinds/menu.h"
#include "env/scene/layers.h"
#include "frontend/flows/extras_screens.h"
#include "frontend/flows/front.h"
#include "frontend/pages/menu_list.h"
#include "frontend/pages/menu_input.h"

namespace {

int32_t g_fallback_status = kEnvVisible;

int32_t opening_enter(ScreenState*, int32_t) {
  fe_extras_env_event(kFeEnvFadeOut);
  fe_close_title();
  return 0;
}

void opening_update(ScreenState* self) {
  if (g_fe_menu_input->back()) {
    fe_extras_env_event(kFeEnvFadeIn);
    fe_stack_pop(self->stack);
    return;
  }
  if (fe_extras_env_status() == kEnvHidden) fe_stack_replace(self->stack, kFrontGallery);
}

}  // namespace

void fe_extras_env_event(int32_t event) {
  if (g_menu_env_ops && g_menu_env_ops->event && g_menu_env) {
    g_menu_env_ops->event(g_menu_env, event);
    return;
  }
  g_fallback_status = event == kFeEnvFadeOut ? kEnvHidden : kEnvVisible;
}

int32_t fe_extras_env_status() {
  if (g_menu_env_ops && g_menu_env_ops->status && g_menu_env) return g_menu_env_ops->status(g_menu_env);
  return g_fallback_status;
}

const ScreenStateOps kFeGalleryOpeningOps = {opening_enter,      fe_state_nop,       opening_update, fe_state_draw_nop,
                                             fe_state_leave_nop, fe_state_no_memory,
                                             [](ScreenState*) { return int32_t(kFrontGalleryOpening); }};
