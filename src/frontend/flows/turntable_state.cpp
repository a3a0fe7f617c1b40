// Front-end state 27: the turntable toy. Locked until a turntable track is
// unlocked (its message, then back to the extras); otherwise the toy runs
// with the menu music off and the controls' hint in the caption bar.
#include "data/save/record.h"
#include "data/save/saved_game.h"
#include "frontend/flows/extras_screens.h"
#include "frontend/flows/front.h"
#include "frontend/module/game_module.h"
#include "frontend/pages/caption.h"
#include "frontend/pages/menu_list.h"
#include "frontend/pages/message.h"
#include "frontend/pages/message_post.h"
#include "frontend/turntable/turntable.h"
#include "input/controller_types.h"
#include "input/devices.h"
#include "platform/os/os_harness_notes.h"

namespace {

constexpr uint16_t kTitleTurntable = 358;
constexpr uint16_t kStringOk = 384, kStringLocked = 439;
constexpr uint32_t kStringHintPad = 459, kStringHintGuitar = 460;

struct TurntableMemory {
  // Decided on entry and kept for the visit, so the update follows the same branch even if the
  // save changes meanwhile.
  uint8_t locked;
};
TurntableMemory* memory_of(ScreenState* self) { return static_cast<TurntableMemory*>(self->stack->block); }

uint32_t g_caption_shown = 0;  // the hint in the caption bar, 0 none

bool turntables_unlocked() {
  // While a load is still running the toy counts as locked, whatever the live record holds.
  return g_save.load_mode != kSaveLoadRunning && fe_tt_available_tracks(g_save.live.unlocked_levels) > 0;
}

void post_locked_message() {
  FeMessageLine& line = g_fe_message_boxes[1].lines[0];
  FeMessage& m = line.pending;
  m = FeMessage{};
  m.kind = kFeMessageButton;
  m.label_a = kStringOk;
  m.second = kFeButtonAcceptAnswers | kFeButtonBackAnswers;
  m.content = kFeContentStringId;
  m.string_id = kStringLocked;
  // Cleared so that an answer left from an earlier message does not dismiss this one at once.
  line.answered = 0;
}

int32_t turntable_enter(ScreenState* self, int32_t) {
  fe_show_title(kTitleTurntable);
  TurntableMemory* m = memory_of(self);
  m->locked = turntables_unlocked() ? 0 : 1;
  if (m->locked) {
    post_locked_message();
    os_harness_note("turntable locked");
  } else {
    fe_tt_enter();
  }
  return 0;
}

void show_hint() {
  const int slot = inp_current_controller();
  // Stays 0 when a valid slot's controller is disconnected, which closes the caption. Slot 2 with
  // a guitar gives 460; a connected pad, or no valid slot at all, gives 459.
  uint32_t wanted = 0;
  if (slot < 0 || slot >= kNoSlot || inp_slot_connected(slot))
    wanted = slot >= 0 && slot < 8 && g_slot_type_bytes[slot][1] == kClassGuitar ? kStringHintGuitar : kStringHintPad;
  // The caption is posted or closed only when the wanted hint changes, not on every frame.
  if (wanted == g_caption_shown) return;
  if (wanted) fe_post_caption_id(0, wanted, false);
  else fe_post_caption_close(0);
  g_caption_shown = wanted;
}

void turntable_update(ScreenState* self) {
  if (memory_of(self)->locked) {
    FeMessageLine& line = g_fe_message_boxes[1].lines[0];
    if (!line.answered) return;
    line.answered = 0;
    fe_post_message_close(1, 0);
    // The pop has already entered the state below, which shares this block, so the locked flag
    // must not be read after it.
    fe_stack_pop(self->stack);
    return;
  }
  show_hint();
  // Set again on each update and set before the pop below, whose leave call clears it.
  g_flow_flags |= kFlowMusicOff;
  if (fe_tt_update()) fe_stack_pop(self->stack);
}

void turntable_leave(ScreenState*, int32_t) {
  g_flow_flags &= uint8_t(~kFlowMusicOff);
  if (g_caption_shown) fe_post_caption_close(0);
  g_caption_shown = 0;
  // Also runs after a locked visit, where fe_tt_enter was not called, so fe_tt_leave must cope
  // with that.
  fe_tt_leave();
}

uint32_t turntable_memory_size(ScreenState*, uint32_t* alignment) {
  *alignment = alignof(TurntableMemory);
  return sizeof(TurntableMemory);
}

}  // namespace

const ScreenStateOps kFeTurntableOps = {turntable_enter, fe_state_nop,          turntable_update,
                                        fe_state_draw_nop, turntable_leave, turntable_memory_size,
                                        [](ScreenState*) { return int32_t(kFrontTurntable); }};
