// Front-end state 28: the scrolling credits text, until the game is
// completed; then the extras' last item starts the credits song instead.
#include "frontend/flows/extras_screens.h"
#include "frontend/flows/front.h"
#include "frontend/pages/menu_list.h"
#include "frontend/pages/scroll_text.h"
#include "play/song/play.h"

namespace {

constexpr uint16_t kTitleCredits = 544;
constexpr int32_t kCreditsSongRow = 9;
constexpr int32_t kPlayKindCredits = 2;

int32_t credits_text_enter(ScreenState*, int32_t) {
  fe_show_title(kTitleCredits);
  fe_scroll_text_open(false);
  return 0;
}

void credits_text_update(ScreenState* self) {
  if (g_fe_scroll_text.done) fe_stack_pop(self->stack);
}

void credits_text_leave(ScreenState*, int32_t) { g_fe_scroll_text.page.want_shown = 0; }

}  // namespace

// The credits' own start (their sequence and text) comes with the credits
// work; until then the song starts as any song of the credits kind.
bool fe_extras_start_credits_song(FlowStack* stack, int32_t controller) {
  play_set_mode(kPlayModeCareer);
  return fe_start_song(controller, stack, kCreditsSongRow, 0, nullptr, kPlayKindCredits);
}

const ScreenStateOps kFeCreditsTextOps = {credits_text_enter, fe_state_nop,       credits_text_update,
                                          fe_state_draw_nop,  credits_text_leave, fe_state_no_memory,
                                          [](ScreenState*) { return int32_t(kFrontCreditsText); }};
