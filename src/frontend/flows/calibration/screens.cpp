// The calibration menu (shared state 11) and the two measuring runs (13
// audio, 14 video) on the shared stacks.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "core/memory/arena.h"

#include "audio/sounds/ui_sounds.h"
#include "data/save/saved_game.h"
#include "frontend/flows/calibration/run.h"
#include "frontend/flows/in_game.h"
#include "frontend/flows/shared_menu.h"
#include "frontend/flows/shared_screens.h"
#include "frontend/module/game_module.h"
#include "frontend/module/saved_settings.h"
#include "frontend/module/strings.h"
#include "frontend/pages/caption.h"
#include "frontend/pages/menu_background.h"
#include "frontend/pages/menu_input.h"
#include "frontend/pages/message.h"
#include "frontend/pages/message_post.h"
#include "generated/content_ids.h"
#include "input/controller_types.h"
#include "platform/os/os.h"
#include "play/song/calibration_scene.h"
#include "ui/nav/menu_nav.h"
#include "ui/panels/panel.h"
#include "ui/panels/text_panel.h"

namespace {

constexpr uint16_t kCalibTitle = 349;
constexpr uint16_t kCalibUnit = 286;
constexpr uint16_t kCalibProgressFormat = 287;
constexpr uint16_t kCalibAudioRunTitle = 347, kCalibVideoRunTitle = 346;
struct CalibRunTexts {
  uint16_t title, instruction, guitar_instruction, result_format;
};
constexpr CalibRunTexts kCalibAudioTexts{kCalibAudioRunTitle, 289, 288, 291};
constexpr CalibRunTexts kCalibVideoTexts{kCalibVideoRunTitle, 290, 298, 292};
// Messages on box 1: labels (accept | back << 16) and content.
constexpr uint32_t kCalibCancelLabels = 368u | 369u << 16, kCalibCancelText = 367;
constexpr uint32_t kCalibFailureLabels = 299u | 294u << 16, kCalibFailureText = 295;
constexpr uint32_t kCalibResultLabels = 293u | 294u << 16;
constexpr int kCalibActionTap = 19;
constexpr int kCalibActionLeft = 3, kCalibActionRight = 4;
constexpr int32_t kCalibOffsetItem = 2;  // items 2 and 3: the audio and video offsets
// The video run's scene: the count-in beats, and no mark past the last tapped beat.
constexpr CalibSceneBeats kCalibBeats{kCalibCountBeats, kCalibLastBeat};

// The saved offsets: the record keeps the video offset first.
float& calib_saved_offset(int32_t which) { return g_save.live.calibration[which == 0 ? 1 : 0]; }

// A text with its first "%i" replaced by a number and its first "%s" by a
// text: content strings are never used as printf formats.
uint32_t calib_fill_text(char* out, uint32_t capacity, const char* format, uint32_t length, const char* text, int32_t number) {
  uint32_t n = 0;
  bool number_done = false, text_done = false;
  auto put = [&](const char* s, uint32_t count) {
    // One byte is held back for the terminator and what doesn't fit is dropped, so the capacity
    // must be at least 1.
    for (uint32_t k = 0; k < count && n + 1 < capacity; ++k) out[n++] = s[k];
  };
  for (uint32_t i = 0; i < length; ++i) {
    if (format[i] == '%' && i + 1 < length) {
      const char c = format[i + 1];
      // Only the first %i takes the number; a later one is copied as it stands.
      if (c == 'i' && !number_done) {
        char digits[16];
        const int written = fe_format_15(digits, "%d", int(number));
        put(digits, written > 0 ? uint32_t(written) : 0);
        number_done = true, ++i;
        continue;
      }
      if (c == 's' && !text_done) {
        put(text ? text : "", text ? uint32_t(std::strlen(text)) : 0);
        text_done = true, ++i;
        continue;
      }
      // Skips the first of two percent signs and lets the line below copy the second: "%i%%" with
      // 50 becomes "50%".
      if (c == '%') ++i;
    }
    put(&format[i], 1);
  }
  // A text without its number still shows it.
  if (!number_done) {
    char digits[16];
    // The space separates the number from text before it: "Offset" with 12 becomes "Offset 12",
    // and an empty text becomes "12".
    const int written = fe_format_15(digits, n ? " %d" : "%d", int(number));
    put(digits, written > 0 ? uint32_t(written) : 0);
  }
  out[n] = 0;
  return n;
}

// ---- The menu (11) --------------------------------------------------------------------

struct CalibMenuMemory {
  SliderInput slider;
  int32_t selected;
  float offsets[2];  // audio, video: working copies
  // The milliseconds last written to each panel, so that a text is set only when its number
  // changes.
  int32_t shown_ms[2];
};
const SliderDesc kCalibSlider{60.0f, 40.0f, uint16_t(kCalibActionLeft), uint16_t(kCalibActionRight), 15.0f, 1};

// The block is laid out as this struct while the menu is the current state. Enter clears it, so
// nothing carries over from an earlier visit.
CalibMenuMemory* calib_menu_memory(ScreenState* self) { return static_cast<CalibMenuMemory*>(self->stack->block); }
bool calib_is_offset_item(int32_t item) { return item == kCalibOffsetItem || item == kCalibOffsetItem + 1; }

// One slider serves both offsets, so its motion is cleared along with the new value; a slide begun
// on one item must not continue on the other.
void calib_slider_load(CalibMenuMemory* m, int32_t item) {
  if (!calib_is_offset_item(item)) return;
  m->slider.value = fe_calib_offset_ms(m->offsets[item - kCalibOffsetItem]);
  m->slider.shown = float(m->slider.value);
  m->slider.speed = 0.0f;
  m->slider.state = 0;
  m->slider.pending = 0;
}
// The counterpart of the load. The value passes through whole milliseconds, so an offset that fell
// between two of them is rounded once its item is left, even if the player didn't move it.
void calib_slider_store(CalibMenuMemory* m, int32_t item) {
  if (!calib_is_offset_item(item)) return;
  ui_stop_item_sound(&m->slider, kSliderAudioSounds);
  m->slider.state = 0;
  m->offsets[item - kCalibOffsetItem] = fe_calib_offset_from_ms(m->slider.value);
}

void calib_push_audio_run(void* c) { fe_shared_push(c, kSharedCalibrationAudio); }
void calib_push_video_run(void* c) { fe_shared_push(c, kSharedCalibrationVideo); }
// The order matters: kCalibOffsetItem expects the two offsets at positions 2 and 3. They have no
// action of their own, as the slider edits them.
const MenuItem kCalibItems[4] = {
    {0, 282, calib_push_audio_run, nullptr, 1, 0, nullptr, nullptr},
    {0, 283, calib_push_video_run, nullptr, 1, 0, nullptr, nullptr},
    {0, 284, nullptr, nullptr, 3, 0, nullptr, nullptr},
    {0, 285, nullptr, nullptr, 3, 0, nullptr, nullptr},
};

void calib_menu_init(ScreenState* self) { fe_shared_menu_init(fe_shared_menu(self), kCalibItems, 4); }
int32_t calib_menu_enter(ScreenState* self, int32_t previous) {
  fe_shared_menu_enter(self, previous);
  CalibMenuMemory* m = calib_menu_memory(self);
  *m = CalibMenuMemory{};
  m->slider.desc = &kCalibSlider;
  for (int32_t i = 0; i < 2; ++i) {
    m->offsets[i] = save_calibration_offset(calib_saved_offset(i));
    // No offset shows as this value, so the first update with the menu open writes both texts.
    m->shown_ms[i] = INT32_MIN;
  }
  m->selected = fe_shared_menu(self)->list.selected;
  calib_slider_load(m, m->selected);
  return 0;
}
void calib_menu_update(ScreenState* self) {
  SharedMenu* menu = fe_shared_menu(self);
  CalibMenuMemory* m = calib_menu_memory(self);
  fe_shared_menu_open_once(menu, kCalibTitle);
  const int32_t selected = menu->list.selected;
  // The old item is stored before the new one is loaded, since the shared slider holds the only
  // copy of an edit in progress.
  if (selected != m->selected) {
    calib_slider_store(m, m->selected);
    calib_slider_load(m, selected);
    m->selected = selected;
  }
  if (calib_is_offset_item(selected)) ui_update_slider_input(&m->slider);
  if (menu->opened) {
    uint32_t unit_length = 0;
    const char* unit = fe_string_lookup(&unit_length, kCalibUnit);
    for (int32_t i = 0; i < 2; ++i) {
      const int32_t item = kCalibOffsetItem + i;
      // The selected offset is shown live from the slider, the other from its working copy.
      const int32_t ms = selected == item ? m->slider.value : fe_calib_offset_ms(m->offsets[i]);
      if (ms == m->shown_ms[i] || item >= menu->desc.count) continue;
      m->shown_ms[i] = ms;
      char text[64];
      fe_format_15(text, "%d ", int(ms));
      const size_t used = std::strlen(text);
      // The unit is copied by its length and cut to what the number left over. "12 " uses 3 of the
      // 64 bytes, so up to 60 of the unit fit before the terminator.
      std::memcpy(text + used, unit, std::min<size_t>(unit_length, sizeof text - used - 1));
      text[used + std::min<size_t>(unit_length, sizeof text - used - 1)] = 0;
      text_panel_set_text(menu->panels[item].handle, text, false);
    }
  }
  fe_shared_menu_update_with_back(menu, kCalibTitle, true);
}
void calib_menu_leave(ScreenState* self, int32_t next) {
  CalibMenuMemory* m = calib_menu_memory(self);
  // An edit on the selected item is still only in the slider, so it has to be stored before the
  // comparison below. The save is written only when an offset differs from the saved one.
  calib_slider_store(m, m->selected);
  if (m->offsets[0] != calib_saved_offset(0) || m->offsets[1] != calib_saved_offset(1)) {
    calib_saved_offset(0) = m->offsets[0];
    calib_saved_offset(1) = m->offsets[1];
    fe_store_options_and_save();
  }
  fe_shared_menu_leave(self, next);
}
uint32_t calib_menu_memory_size(ScreenState*, uint32_t* alignment) {
  *alignment = alignof(CalibMenuMemory);
  return sizeof(CalibMenuMemory);
}
const ScreenStateOps kCalibMenuOps = {calib_menu_enter, calib_menu_init, calib_menu_update, fe_state_draw_nop,
                                      calib_menu_leave, calib_menu_memory_size, fe_shared_menu_id};

// ---- The runs (13, 14) ------------------------------------------------------------------

struct CalibRunMemory {
  CalibRun run;
  // Run time plus 200, passed to the count-in digit's draw.
  double panel_clock;
  float beat_time;  // of the last update: the video run's elapsed time
  int32_t beat;
  bool attached_scene;  // the video run attached its scene's level package: released on leave
  ArenaMark scene_mark;  // the arena before the video run's scene started: given back on leave
};
struct CalibRunScreen {
  // Must stay the first member: the stack knows only this base, and calib_run_state casts its
  // address back to the whole screen.
  ScreenState base;
  int32_t id;
  const CalibRunTexts* texts;
};
CalibRunScreen* calib_run_state(ScreenState* self) { return reinterpret_cast<CalibRunScreen*>(self); }
CalibRunMemory* calib_run_memory(ScreenState* self) { return static_cast<CalibRunMemory*>(self->stack->block); }
bool calib_is_audio_run(ScreenState* self) { return calib_run_state(self)->id == kSharedCalibrationAudio; }

// The counters are subtracted as integers and converted afterwards, so a large counter value costs
// no precision. Without a usable frequency the run stays at 0 seconds.
float calib_run_seconds(const CalibRun& run) {
  const int64_t frequency = os_perf_frequency();
  if (frequency <= 0) return 0.0f;
  return float(double(os_perf_counter() - int64_t(run.start_counter)) / double(frequency));
}

int32_t calib_run_enter(ScreenState* self, int32_t) {
  CalibRunMemory* m = calib_run_memory(self);
  *m = CalibRunMemory{};
  m->panel_clock = 200.0;
  // The video run shows the play's scene in front of the first song's,
  // whose level package it attaches unless it already is; set up before
  // its title.
  if (!calib_is_audio_run(self)) {
    const int32_t level = play_calibration_scene_level();
    bool loaded = false;
    if (level >= 0) {
      // Read before attaching. A level that was already there belongs to someone else, and leaving
      // this screen must not release it.
      const bool already = g_menubg.current == uint8_t(level);
      loaded = fe_menubg_attach_now(uint8_t(level));
      m->attached_scene = loaded && !already;
    }
    // As a song does, the scene starts on a fresh arena mark.
    m->scene_mark = arena_mark();
    // The scene is entered even when no level could be attached, and is told so.
    play_enter_calibration_scene(loaded);
  }
  fe_show_title(calib_run_state(self)->texts->title);
  // The clock starts only once the scene is up, so the time spent setting it up doesn't eat into
  // the count-in.
  fe_calib_run_reset(&m->run, uint64_t(os_perf_counter()));
  g_flow_flags |= kFlowMusicOff;
  return 0;
}

// Puts up the message that matches how the run ended. The run is no longer running by then, so
// later updates wait for the answer in calib_answer_outcome.
void calib_post_outcome(const CalibRunMemory& m, const CalibRunTexts& texts) {
  if (m.run.state == kCalibCancelled) {
    fe_post_choice_id(1, FeMessageLabels{kCalibCancelLabels, 0}, kCalibCancelText);
  } else if (m.run.state == kCalibFailed) {
    fe_post_choice_id(1, FeMessageLabels{kCalibFailureLabels, 0}, kCalibFailureText);
  } else if (m.run.state == kCalibMeasured) {
    uint32_t length = 0;
    const char* format = fe_string_lookup(&length, texts.result_format);
    char text[kFeTextMax];
    // The result is shown in the menu's milliseconds, counted from the default offset: at a
    // default of one 60 Hz frame, 0.1 seconds reads as 83.
    const uint32_t n = calib_fill_text(text, sizeof text, format, length, nullptr, fe_calib_offset_ms(m.run.result));
    fe_post_choice_text(FeMessageLabels{kCalibResultLabels, 0}, n, text);
  }
}

// The answer to a run's message: a measured offset is kept on accept; a
// cancel or failure restarts on accept. Anything but a restart pops.
void calib_answer_outcome(ScreenState* self, CalibRunMemory* m) {
  FeMessageLine& line = g_fe_message_boxes[1].lines[0];
  if (!line.answered) return;
  const bool accepted = line.answer == 1;
  // Cleared before closing, so that the next message in this box doesn't begin with an old answer.
  line.answered = 0;
  fe_post_message_close(1, 0);
  // Accepting keeps the offset and saves it, and refusing drops it; both then fall through to the
  // pop.
  if (m->run.state == kCalibMeasured) {
    if (accepted) {
      calib_saved_offset(calib_is_audio_run(self) ? 0 : 1) = m->run.result;
      fe_store_options_and_save();
    }
  } else if (accepted) {
    fe_calib_run_reset(&m->run, uint64_t(os_perf_counter()));
    if (!calib_is_audio_run(self)) play_reset_calibration_ship();
    // The next update measures its elapsed time from this, and the old run's time would lie ahead
    // of the new clock. The scene itself stays up and is reused.
    m->beat_time = 0.0f;
    return;
  }
  fe_stack_pop(self->stack);
}

void calib_run_update(ScreenState* self) {
  CalibRunMemory* m = calib_run_memory(self);
  const CalibRunTexts& texts = *calib_run_state(self)->texts;
  // Once the run has ended, nothing ticks or moves here; each update only looks for the answer.
  if (m->run.state != kCalibRunning) {
    calib_answer_outcome(self, m);
    return;
  }
  const float t = calib_run_seconds(m->run);
  const int32_t k = fe_calib_beat(t);
  // The tick goes out through the mixer the moment its beat begins.
  if (calib_is_audio_run(self) && k > m->run.last_tick_beat) {
    snd_play_ui_sound(kSoundSlotCalibrationTick, UiSoundParams{0, 255, 0.0f, 0});
    // Limits the tick to one per beat however many updates fall in it. If a stall takes the beat
    // from 5 to 8, one tick sounds and the beats between are skipped. Beat 0 has no tick, as the
    // count starts there.
    m->run.last_tick_beat = k;
  }
  if (!calib_is_audio_run(self)) play_update_calibration_scene(t, t > m->beat_time ? t - m->beat_time : 0.0f);
  // Set after the scene's update, which needs the previous time to find how much has passed.
  m->beat_time = t;
  m->beat = k;
  m->panel_clock = double(t) + 200.0;
  uint32_t length = 0;
  const uint16_t instruction_id = inp_current_is_guitar() ? texts.guitar_instruction : texts.instruction;
  const char* instruction = fe_string_lookup(&length, instruction_id);
  char instruction_text[kFeTextMax];
  // The looked-up string comes with a length, while calib_fill_text measures its text with strlen,
  // so a terminated copy is made and cut to the buffer.
  std::memcpy(instruction_text, instruction, std::min<uint32_t>(length, kFeTextMax - 1));
  instruction_text[std::min<uint32_t>(length, kFeTextMax - 1)] = 0;
  const char* format = fe_string_lookup(&length, kCalibProgressFormat);
  char caption[kFeTextMax];
  const uint32_t n = calib_fill_text(caption, sizeof caption, format, length, instruction_text,
                               int32_t(std::lround(fe_calib_progress(k))));
  fe_post_caption_text(0, caption, n, false);
  const int player = g_current_player;
  const bool pause = g_fe_menu_input->pressed(kActionPause, player);
  // A pause pressed in the same frame wins over the tap.
  const bool tap = !pause && g_fe_menu_input->pressed(kCalibActionTap, player);
  // With one beat a second, the run's seconds serve directly as beat time: a tap at 7.2 seconds is
  // 0.2 after beat 7.
  const CalibStepResult step = fe_calib_run_step(&m->run, t, pause, tap);
  // Each outcome is posted once, because the step that ends a run also stops the next update from
  // getting this far.
  if (step == kCalibStepCancel || step == kCalibStepEnded) calib_post_outcome(*m, texts);
}

void calib_run_draw(ScreenState* self, ViewRecord*) {
  CalibRunMemory* m = calib_run_memory(self);
  const bool running = m->run.state == kCalibRunning;
  // The scene is still drawn while the outcome's message is up, with the beat time standing where
  // the run ended.
  if (!calib_is_audio_run(self)) play_draw_calibration_scene(m->beat_time, kCalibBeats, running);
  if (!running) return;
  if (m->beat < 1 || m->beat > kCalibCountBeats) return;
  const float f = m->beat_time - std::floor(m->beat_time);
  // Counts down as the beats go up: beat 1 shows 4 and beat 4 shows 1, so the '5' is tied to a
  // count-in of four. Halfway through a beat the arguments are 0.5 and 87.5.
  fe_draw_count_in_digit(char('5' - m->beat), 1.0f - f, f * 125.0f + 25.0f, m->panel_clock);
}

void calib_run_leave(ScreenState* self, int32_t) {
  if (!calib_is_audio_run(self)) {
    CalibRunMemory* m = calib_run_memory(self);
    // The scene is left before the arena goes back to its mark, since that gives up the memory
    // taken from the mark on. The level is released last, and only if this run attached it.
    play_leave_calibration_scene();
    arena_restore(m->scene_mark);
    if (m->attached_scene) fe_menubg_release_level();
  }
  // Closes the outcome's message and the caption, which may still be up when the screen is left.
  fe_post_message_close(1, 0);
  fe_post_caption_close(0);
  // Undoes what enter set, so the music is allowed again whichever way the run ended.
  g_flow_flags &= uint8_t(~kFlowMusicOff);
}

uint32_t calib_run_memory_size(ScreenState*, uint32_t* alignment) {
  *alignment = alignof(CalibRunMemory);
  return sizeof(CalibRunMemory);
}
int32_t calib_run_id(ScreenState* self) { return calib_run_state(self)->id; }
const ScreenStateOps kCalibRunOps = {calib_run_enter,      fe_state_nop,          calib_run_update, calib_run_draw,
                                     calib_run_leave,      calib_run_memory_size, calib_run_id};

}  // namespace

// Adds the one state that the id names and ignores other ids. Both runs share the same ops and
// differ only in id and texts.
void fe_calib_add_states(FlowStack* stack, int32_t id) {
  if (id == kSharedCalibration) {
    fe_shared_menu_add(stack, &kCalibMenuOps, id);
    return;
  }
  if (id != kSharedCalibrationAudio && id != kSharedCalibrationVideo) return;
  // Taken from the arena, so the state isn't freed on its own and must not be used after the arena
  // is wound back past it.
  auto* state = static_cast<CalibRunScreen*>(arena_alloc(sizeof(CalibRunScreen), alignof(CalibRunScreen)));
  *state = CalibRunScreen{};
  state->base.ops = &kCalibRunOps;
  state->id = id;
  state->texts = id == kSharedCalibrationAudio ? &kCalibAudioTexts : &kCalibVideoTexts;
  fe_stack_register(stack, &state->base);
}
