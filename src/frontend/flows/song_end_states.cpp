// The states that end a song: failure (the song winds down while a rewind can
// still save it), the song-over menu, the results and the tutorial's closing
// message.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "audio/voices/music_voice.h"
#include "frontend/flows/credits/sequence.h"
#include "audio/sounds/ui_sounds.h"
#include "core/system/frame_state.h"
#include "data/save/saved_game.h"
#include "frontend/map/graph.h"
#include "frontend/module/saved_settings.h"
#include "frontend/pages/caption.h"
#include "frontend/pages/overlay_pages.h"
#include "frontend/pages/menu_list.h"
#include "frontend/pages/message.h"
#include "frontend/pages/message_post.h"
#include "frontend/module/game_module.h"
#include "frontend/flows/front.h"
#include "frontend/flows/in_game.h"
#include "frontend/hud/coach.h"
#include "frontend/pages/result.h"
#include "frontend/module/strings.h"
#include "platform/os/os_harness_notes.h"
#include "play/hints/hints.h"
#include "play/scoring/fuel_warning.h"
#include "play/song/last_selection.h"
#include "play/level/seams.h"
#include "play/queries.h"
#include "play/song/challenges.h"
#include "play/song/failure_music.h"
#include "play/song/play.h"
#include "play/song/result.h"
#include "ui/nav/pointer.h"

// The failure hint the song-over menu shows (-1 none), and how long it has
// shown: one seen for 1.5 seconds rests when the menu closes or when the
// failure sequence it hands back to ends.
static int32_t g_fe_pending_hint = -1;
static float g_fe_hint_seconds = 0.0f;
// The text below the song-over caption: the rewind reminder or the hint.
static int32_t g_fe_hint_text = -1;

namespace {

constexpr uint32_t kSoundAccept = 26;
constexpr uint32_t kSoundUnlock = 38;
constexpr int32_t kActionRewind = 20;
// Passed to play_set_clock_speed while the failure runs; failure_leave puts the earlier speed
// back.
constexpr float kFailureSlowDown = 1.0f / 24.0f;
// Larger than any elapsed time the sequence reaches, so the first std::min in failure_update
// replaces it with the real stop time.
constexpr float kNoStopTime = 1e30f;
constexpr float kVoiceRestartSeconds = 2.0f;
constexpr uint16_t kStringSongOverTitle = 354;
constexpr uint16_t kStringSongOverRestart = 356;  // shown while a rewind could still save the play
constexpr uint16_t kStringRetry = 357;
constexpr uint16_t kStringSongOverQuit = 338;
constexpr uint16_t kStringCompletion = 73;
constexpr uint16_t kStringUnlocked = 437;
constexpr uint16_t kStringDifficultyNames = 585;
constexpr uint16_t kStringTutorialDone = 281;
constexpr uint16_t kStringTutorialButton = 384;
constexpr uint16_t kStringOkFirst = 420;  // 420-423: the button's labels
// Bit 7 doubles as the "no song" mark in ResultsMemory::unlock, so a real song index must stay
// below 128.
constexpr uint8_t kNothingUnlocked = 0x80;

const InGamePlayOps& end_ops() { return *g_in_game_play; }
void end_sound(uint32_t row) { snd_play_ui_sound(row, UiSoundParams{0, 255, 0.0f, 0}); }

// Steps back from the stack a state is registered in to the flow object that contains it. This
// holds only for states on the in-game flow's own stack, and it relies on the FlowMachine being
// the first thing in InGameFlow.
InGameFlow* owner_of(ScreenState* state) {
  return reinterpret_cast<InGameFlow*>(reinterpret_cast<uint8_t*>(state->stack) - offsetof(FlowMachine, stack));
}

void note_state(const char* what, int32_t id) {
  char text[48];
  std::snprintf(text, sizeof text, "in game flow %s %d", what, static_cast<int>(id));
  os_harness_note(text);
}
void replace_by(ScreenState* self, int32_t id) {
  note_state("replace by", id);
  fe_stack_replace(self->stack, id);
}
void pop_self(ScreenState* self) {
  // The id is read before the pop, because afterwards the top is already another state.
  note_state("pop", fe_stack_top(self->stack));
  fe_stack_pop(self->stack);
}

// A 32-bit counter in the live record's options block.
void count_option(uint32_t offset) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(&g_save.live) + kOptionsBlockOffset + offset;
  uint32_t value;
  // The counter is read by memcpy because the options block is addressed as raw bytes, and the
  // write goes back through save_put_live_bytes for the same reason.
  std::memcpy(&value, p, sizeof value);
  value += 1;
  save_put_live_bytes(kOptionsBlockOffset + offset, &value, sizeof value);
}

bool attract() { return play_mode() == kPlayModeAutoplay; }

// A missing string and one of zero length both give the fallback, so with a non-null fallback the
// result can go straight to a %s.
const char* string_text(uint32_t id, const char* fallback = "") {
  uint32_t length = 0;
  const char* text = fe_string_lookup(&length, id);
  return text && length ? text : fallback;
}

// The remainder is 0 to 3, so a draw of 7 gives 420 + 3 = 423. The four labels must keep
// consecutive ids.
uint32_t random_ok_label() { return kStringOkFirst + rand_next(&g_rand_state) % 4u; }

constexpr float kHintSeenSeconds = 1.5f;

// A hint seen long enough rests for its range of further failures.
void rest_shown_hint() {
  // Both conditions are needed: a hint was chosen and it stayed up for at least 1.5 seconds. The
  // two globals are reset either way, so a second call for the same hint does nothing.
  if (g_fe_pending_hint >= 0 && g_fe_hint_seconds >= kHintSeenSeconds) {
    HintRecord record = play_live_hint_record();
    play_roll_hint_value(g_fe_pending_hint, &record, record.failures, rand_next(&g_rand_state));
    // The record is a local copy, so the rolled value is lost unless it is stored back.
    play_store_live_hint_record(record);
  }
  g_fe_pending_hint = -1;
  g_fe_hint_seconds = 0.0f;
}

// The song-over menu's coaching line: the rewind reminder first, else the
// first due failure hint (not in the tutorial coach's play).
void pick_failure_hint_text();
// Wraps the picker so that one note covers whichever of its branches set the text.
void pick_failure_hint() {
  pick_failure_hint_text();
  if (g_fe_hint_text < 0) return;
  char note[48];
  std::snprintf(note, sizeof note, "song over hint: text %d", int(g_fe_hint_text));
  os_harness_note(note);
}

void pick_failure_hint_text() {
  // A reminder sets only the text and leaves g_fe_pending_hint at -1, so its time on screen is not
  // counted and nothing rests afterwards.
  g_fe_hint_text = play_rewind_hint_string();
  if (g_fe_hint_text >= 0) {
    play_take_rewind_reminder();
    return;
  }
  // The tutorial's coach has its own prompt, else the retry prompt (which
  // refills spent rewind charges as it is chosen).
  if (play_tutorial_song() && play_coach_kind()) {
    g_fe_hint_text = fe_tutorial_next_prompt();
    if (g_fe_hint_text < 0) g_fe_hint_text = fe_tutorial_retry_prompt();
    return;
  }
  if (play_coach_kind()) return;
  HintRecord record = play_live_hint_record();
  const int32_t hint = play_pick_due_hint(&record, record.failures, play_failed_play());
  // Stored before the result is tested, so changes the pick made to the record are kept even when
  // no hint is due.
  play_store_live_hint_record(record);
  if (hint < 0) return;
  // The id is kept apart from the text: the id drives the timing and the rest, the text id is what
  // the caption prints.
  g_fe_pending_hint = hint;
  g_fe_hint_seconds = 0.0f;
  g_fe_hint_text = play_hint_text(hint, false);
}

// ---- 18: failure ------------------------------------------------------------------------

struct FailureState {
  // Must stay the first member, since the operations receive a ScreenState pointer and cast it to
  // the whole object.
  ScreenState base;
  // The elapsed time at which the song stopped and the failure music began. It lives in the state
  // object rather than the shared block because the song-over menu overwrites that block, and a
  // rewind from the menu still needs this value.
  float stop_time;
  float speed_before;
};
// The per-visit block holds one float, the seconds since the failure. The song-over menu uses the
// same bytes for its own memory, so the value does not survive a visit there.
float* failure_elapsed(ScreenState* self) { return static_cast<float*>(self->stack->block); }

int32_t failure_enter(ScreenState* self, int32_t previous) {
  auto* failure = reinterpret_cast<FailureState*>(self);
  // Read before the slow-down is applied; the other way round, failure_leave would restore 1/24
  // instead of the song's speed.
  failure->speed_before = play_clock().speed;
  play_set_clock_speed(kFailureSlowDown);
  fe_close_title();
  float* elapsed = failure_elapsed(self);
  // Coming back from the menu means the player is rewinding. Elapsed is rebuilt as the stop time
  // plus 2 seconds, so with a stop time of 0.02 it becomes 2.02 and the offset into the music is
  // 2.0, matching the seek below.
  if (previous == kInGameSongOver) {
    *elapsed = failure->stop_time + kVoiceRestartSeconds;
    music_voice_seek(kVoiceRestartSeconds, false);
  } else {
    // Counted only for a fresh failure, so returning here from the menu does not count the same
    // one twice.
    count_option(kOptionsFailureCount);
    *elapsed = 0.0f;
    failure->stop_time = kNoStopTime;
  }
  return 0;
}

// Each update takes one of three paths: the song is no longer failed and play goes on, a rewind
// runs the sequence backwards, or time runs forwards until the music's seek reports true and the
// menu opens.
void failure_update(ScreenState* self) {
  auto* failure = reinterpret_cast<FailureState*>(self);
  float* elapsed = failure_elapsed(self);
  ui_suppress_pointer_clicks();
  const float dt = g_frame_state.dt;
  // A rewind has undone the failure. The hint shown earlier by the menu rests here, because
  // song_over_leave skips that step when it hands back to this state.
  if (end_ops().end_code() != kSongEndFailed) {
    rest_shown_hint();
    music_voice_stop();
    replace_by(self, kInGamePlaying);
    return;
  }
  if (end_ops().can_rewind() && end_ops().rewinding()) {
    *elapsed -= dt;
    // The music position is elapsed minus the stop time: with 1.5 elapsed and a stop at 0.5 it is
    // 1.0. Once elapsed falls to the stop time there is no music left to run back, so the voice
    // stops.
    if (*elapsed > failure->stop_time)
      music_voice_seek(*elapsed - failure->stop_time, true);
    else
      music_voice_stop();
    return;
  }
  *elapsed += dt;
  // On the first forward update this fixes the stop time at the current elapsed time. If a rewind
  // went back past the old stop time and was then released, the lower elapsed time becomes the new
  // stop time and the music begins again from zero.
  failure->stop_time = std::min(failure->stop_time, *elapsed);
  // The failure music, its full-screen ripple and its flash start together.
  if (!g_music_voice.playing) music_voice_start(1.0f);
  // The seek's result is used only while the voice is playing; a voice that did not start is tried
  // again on the next update.
  if (g_music_voice.playing && music_voice_seek(*elapsed - failure->stop_time, false))
    replace_by(self, kInGameSongOver);
}

// The white flash of the failure's first moments.
void failure_draw(ScreenState* self, ViewRecord*) { music_draw_flash(play_overlay_layer(), *failure_elapsed(self)); }

// Runs on every exit, the one to the song-over menu included, so failure_enter can read the normal
// speed again after a rewind.
void failure_leave(ScreenState* self, int32_t) {
  play_set_clock_speed(reinterpret_cast<FailureState*>(self)->speed_before);
}

uint32_t failure_size(ScreenState*, uint32_t* alignment) {
  *alignment = 4;
  return sizeof(float);
}

const ScreenStateOps kFailureOps = {failure_enter, fe_state_nop,  failure_update, failure_draw,
                                    failure_leave, failure_size, [](ScreenState*) { return int32_t(kInGameFailure); }};

// ---- 19: song over ----------------------------------------------------------------------

struct SongOverMemory {
  // Seconds since the menu was entered, compared with kSongOverInputDelay.
  float timer;
  uint8_t message_posted;
  // Set on entry so that the list and the title are opened by the first update instead of by
  // enter.
  uint8_t first_update;
};
struct SongOverState {
  ScreenState base;
  MenuList list;
  // One panel for each entry of kSongOverItems, in the same order; panel 0 is the retry button
  // that song_over_enter relabels.
  FeMenuPanel panels[2];
};
SongOverMemory* song_over_memory(ScreenState* self) { return static_cast<SongOverMemory*>(self->stack->block); }

// Turns the menu's untyped context back into the state the shared function takes.
void song_over_retry(void* context) { fe_song_over_retry(static_cast<ScreenState*>(context)); }
void song_over_quit(void* context) { fe_song_over_quit(static_cast<ScreenState*>(context)); }

}  // namespace

void fe_song_over_retry(ScreenState* self) {
  end_sound(kSoundAccept);
  // The flag must be set before the replace, because the replace runs the playing state's enter at
  // once.
  g_flow_flags |= kFlowRestart;
  replace_by(self, kInGamePlaying);
  // Counted before the save below, so the saved record includes this retry.
  count_option(kOptionsRetryCount);
  // In career mode without a coach this also lowers the skill, just as quitting does.
  if (!attract()) fe_save_after_play();
}

void fe_song_over_quit(ScreenState* self) {
  end_sound(kSoundAccept);
  fe_clear_caption_bar(0);
  // Looked up before the pop, and the phase is written last so that nothing the pop or the save
  // runs can overwrite the request to end.
  InGameFlow* flow = owner_of(self);
  pop_self(self);
  fe_save_after_play();
  flow->phase = kInGamePhaseEndRequested;
}

namespace {

const MenuItem kSongOverItems[2] = {
    {0, kStringRetry, song_over_retry, nullptr, 1, 0, nullptr, nullptr},
    {0, kStringSongOverQuit, song_over_quit, nullptr, 1, 0, nullptr, nullptr},
};
const MenuDesc kSongOverMenu = {kSongOverItems, 2, 40.0f, 0.45f, 0.25f, 0};

// Runs once from fe_stack_prepare, before the shared block is allocated, so it may touch the state
// object but not song_over_memory.
void song_over_init(ScreenState* self) {
  auto* state = reinterpret_cast<SongOverState*>(self);
  ui_menu_init(self, &kSongOverMenu, &state->list, state->panels);
}

int32_t song_over_enter(ScreenState* self, int32_t previous) {
  auto* state = reinterpret_cast<SongOverState*>(self);
  SongOverMemory* m = song_over_memory(self);
  *m = SongOverMemory{};
  m->first_update = 1;
  // The label is chosen once, on entry, and does not change while the menu is open.
  g_fe_menu_panels->set_string(&state->panels[0], end_ops().can_rewind() ? kStringSongOverRestart : kStringRetry);
  if (previous == kInGameFailure) fe_set_song_over_state(true);
  // Cleared on every entry, so a text from an earlier failure cannot appear; a new one is picked
  // only straight after a failure, and not in autoplay.
  g_fe_hint_text = -1;
  if (previous == kInGameFailure && !attract()) pick_failure_hint();
  // The held song would clear the caption every frame.
  fe_pages_keep_held_caption(true);
  return 0;
}

void post_song_over_caption() {
  char text[2048];
  // The fraction is clamped first, so 1.2 shows as 100. A fraction of 0.534 becomes 53.4, which
  // the fallback format prints as 53%.
  const float percent = std::clamp(end_ops().song_time_fraction(), 0.0f, 1.0f) * 100.0f;
  // The percentage is passed as a double, so the string from the table must hold a matching
  // floating-point conversion.
  int n = fe_format_2048(text, string_text(kStringCompletion, "%.0f%%"), double(percent));
  // A challenge play says what failed it.
  char status[kChallengeStatusSize];
  const char* line = play_challenge_status_text(status, sizeof status);
  if (n > 0 && n < int(sizeof text) && line && *line)
    n += std::snprintf(text + n, sizeof text - size_t(n), "\n%s", line);
  // snprintf returns the length it wanted, not what fitted, so n can pass the buffer size after
  // the status line. The test then skips the hint and keeps the remaining size from going
  // negative.
  if (n > 0 && n < int(sizeof text) && g_fe_hint_text >= 0)
    n += std::snprintf(text + n, sizeof text - size_t(n), "\n\n%s", string_text(uint32_t(g_fe_hint_text)));
  // Limits the length to the 2047 characters that can really be in the buffer, leaving out the
  // terminator.
  if (n > 0) fe_post_caption_text(0, text, uint32_t(std::min(n, int(sizeof text) - 1)), false);
}

void song_over_update(ScreenState* self) {
  auto* state = reinterpret_cast<SongOverState*>(self);
  SongOverMemory* m = song_over_memory(self);
  if (m->first_update) {
    m->first_update = 0;
    ui_menu_open(&state->list);
    fe_show_title(kStringSongOverTitle);
  }
  m->timer += g_frame_state.dt;
  if (g_fe_pending_hint >= 0) g_fe_hint_seconds += g_frame_state.dt;
  // Checked before the input delay, so a rewind can leave the menu from its first update on.
  if (end_ops().can_rewind() && end_ops().presses(kActionRewind) > 0) {
    ui_menu_close(&state->list, 0);
    // Entry from a failure requested a halt, so the clock is resumed before the failure state
    // takes over.
    end_ops().resume_clock();
    replace_by(self, kInGameFailure);
    return;
  }
  // During the delay the list gets ui_menu_finish in place of ui_menu_update, and no caption is
  // posted.
  if (m->message_posted || m->timer < kSongOverInputDelay) {
    ui_menu_finish(&state->list);
    return;
  }
  post_song_over_caption();
  ui_menu_update(&state->list);
}

void song_over_leave(ScreenState* self, int32_t next) {
  // Back to the failure sequence (a rewind): the hint rests when it ends.
  if (next != kInGameFailure) rest_shown_hint();
  // After a rewind the list was already closed in song_over_update, so ui_menu_close must accept a
  // closed list.
  ui_menu_close(&reinterpret_cast<SongOverState*>(self)->list, 0);
  fe_close_title();
  fe_clear_caption_bar(0);
  fe_pages_keep_held_caption(false);
}

uint32_t song_over_size(ScreenState*, uint32_t* alignment) {
  *alignment = 4;
  return sizeof(SongOverMemory);
}
// A float and two bytes, padded to 8 by the float's alignment.
static_assert(sizeof(SongOverMemory) <= 8);

const ScreenStateOps kSongOverOps = {song_over_enter, song_over_init, song_over_update,
                                     fe_state_draw_nop, song_over_leave, song_over_size,
                                     [](ScreenState*) { return int32_t(kInGameSongOver); }};

// ---- 23: results ------------------------------------------------------------------------

enum ResultsPhase : uint8_t { kResultsPage = 0, kResultsMessage = 1, kResultsDone = 2 };
struct ResultsMemory {
  uint8_t sub_phase;
  uint8_t result_bytes[2];
  uint8_t unlock;  // bit 7: nothing unlocked
};
ResultsMemory* results_memory(ScreenState* self) { return static_cast<ResultsMemory*>(self->stack->block); }

int32_t results_enter(ScreenState* self, int32_t) {
  ResultsMemory* m = results_memory(self);
  *m = ResultsMemory{};
  SongResult result{};
  end_ops().song_result(&result);
  // A passed challenge opens the map behind its node.
  const Challenge* challenge = play_challenge();
  // The tests run left to right, so the map walk is attempted only for a passed challenge, and the
  // save follows only when the walk returns true.
  if (play_mode() == kPlayModeChallenge && challenge && result.passed && fe_map_walk_after_challenge(challenge->index))
    fe_store_options_and_save();
  fe_result_open(&result);
  m->result_bytes[0] = result.new_best_score;
  m->result_bytes[1] = result.new_best_medal;
  // An index outside the save's songs means nothing was unlocked and is stored as 0x80, which
  // results_update tests by bit.
  m->unlock = result.unlocked_song < kSaveSongs ? result.unlocked_song : kNothingUnlocked;
  m->sub_phase = kResultsPage;
  return 0;
}

bool message_answered(int32_t box) { return g_fe_message_boxes[box].lines[0].answered != 0; }

void post_unlock_message(uint8_t song) {
  char text[512];
  const int n = fe_format_512(text, "%s %s - %s", string_text(kStringUnlocked),
                              string_text(kStringDifficultyNames + uint32_t(play_difficulty())),
                              string_text(kStringSongNames + song));
  // The low 16 bits carry the label's string id and the high 16 bits the button flags. A failed
  // format posts a length of zero.
  fe_post_button_text(random_ok_label() | uint32_t(kFeButtonAcceptAnswers) << 16, text, n > 0 ? uint32_t(n) : 0, 0);
}

// Moves one phase per update: the page, then the unlock message if a song was unlocked, then the
// exit. The exit runs an update after the phase is set to done.
void results_update(ScreenState* self) {
  ResultsMemory* m = results_memory(self);
  switch (m->sub_phase) {
    case kResultsPage:
      if (!fe_result_finished()) return;
      fe_result_close();
      if (!(m->unlock & kNothingUnlocked)) {
        post_unlock_message(m->unlock);
        end_sound(kSoundUnlock);
        m->sub_phase = kResultsMessage;
      } else {
        m->sub_phase = kResultsDone;
      }
      return;
    case kResultsMessage:
      if (!message_answered(0)) return;
      end_sound(kSoundAccept);
      fe_post_message_close(0, 0);
      m->sub_phase = kResultsDone;
      return;
    default: {
      InGameFlow* flow = owner_of(self);
      // The song select waits on the next song of the row just played.
      if (play_mode() == kPlayModeCareer) fe_store_next_song_cursor(play_song_slot(), play_difficulty());
      // The last song of the row, played through, rolls the credits over its end.
      if (fe_credits_follow_results()) {
        // The credits path goes back to the playing state and returns without requesting the end,
        // so the flow stays alive for them.
        fe_start_credits_after_song();
        replace_by(self, kInGamePlaying);
        return;
      }
      pop_self(self);
      flow->phase = kInGamePhaseEndRequested;
    }
  }
}

// Closes whatever the current phase still has open when the state is left early. In the done phase
// both were closed by the update, so nothing is closed twice.
void results_leave(ScreenState* self, int32_t) {
  ResultsMemory* m = results_memory(self);
  if (m->sub_phase == kResultsPage) fe_result_close();
  if (m->sub_phase == kResultsMessage) fe_post_message_close(0, 0);
}

uint32_t results_size(ScreenState*, uint32_t* alignment) {
  *alignment = 4;
  return sizeof(ResultsMemory);
}

const ScreenStateOps kResultsOps = {results_enter, fe_state_nop, results_update, fe_state_draw_nop,
                                    results_leave, results_size, [](ScreenState*) { return int32_t(kInGameResults); }};

// ---- 24: the tutorial's closing message ------------------------------------------------

int32_t tutorial_done_enter(ScreenState*, int32_t) {
  const uint8_t first_level = reinterpret_cast<const uint8_t*>(&g_save.live)[kSaveSongProgressOffset];
  char text[1024];
  int n = 0;
  // A nonzero first progress byte means the unlock was already given, so a repeated tutorial shows
  // only the closing text and does not save.
  if (first_level) {
    n = fe_format_1024(text, "%s", string_text(kStringTutorialDone));
  } else {
    n = fe_format_1024(text, "%s\n\n%s %s - %s", string_text(kStringTutorialDone), string_text(kStringUnlocked),
                       string_text(kStringDifficultyNames), string_text(kStringSongNames + 1));
    const uint8_t unlocked = 1;
    save_put_live_bytes(kSaveSongProgressOffset, &unlocked, 1);
    end_sound(kSoundUnlock);
    // Written at once, before the message is answered, so the unlock does not depend on how the
    // message is closed.
    save_write_now();
  }
  fe_post_button_text(kStringTutorialButton | uint32_t(kFeButtonAcceptAnswers) << 16, text, n > 0 ? uint32_t(n) : 0, 0);
  return 0;
}

void tutorial_done_update(ScreenState* self) {
  if (!message_answered(0)) return;
  end_sound(kSoundAccept);
  fe_post_message_close(0, 0);
  InGameFlow* flow = owner_of(self);
  pop_self(self);
  // Set after the pop, as in the other exits, so the request is the last thing written.
  flow->phase = kInGamePhaseEndRequested;
}

const ScreenStateOps kTutorialDoneOps = {tutorial_done_enter, fe_state_nop,       tutorial_done_update,
                                         fe_state_draw_nop,   fe_state_leave_nop, fe_state_no_memory,
                                         [](ScreenState*) { return int32_t(kInGameTutorialDone); }};

}  // namespace

// The first two states keep data in their own objects and must pass their full size; the others
// fit the default ScreenState. All must be added before fe_stack_prepare, which sizes the shared
// block from the registered states.
void fe_song_end_register_states(FlowStack* stack) {
  fe_stack_add(stack, &kFailureOps, sizeof(FailureState));
  fe_stack_add(stack, &kSongOverOps, sizeof(SongOverState));
  fe_stack_add(stack, &kResultsOps);
  fe_stack_add(stack, &kTutorialDoneOps);
}

void fe_set_level_progress(int32_t level, int32_t value, SaveRecord* record) {
  // The level comes from the song's tables; the play's writer refuses one
  // past the record's progress bytes.
  if (record) play_set_level_progress(record, level, value);
}

// The flag reaches only the post state; the halt and the tint are applied whichever value is
// passed.
void fe_set_song_over_state(bool flag) {
  play_request_halt();
  play_set_tint_value(1.0f);
  play_reset_post_state(flag);
}

void fe_save_after_play() {
  if (attract()) return;
  // A main-mode play left before its end counts as one not cleared; the
  // coach's play keeps no skill.
  if (play_mode() == kPlayModeCareer && !play_coach_kind()) play_lower_skill_after_failure();
  play_store_options_and_save();
}

void fe_restart_song() {
  // Without an active play nothing happens, and the failure music is not stopped either.
  if (!play_active()) return;
  play_resume_clock();
  play_reset_song(false);
  play_reset_fuel_warnings();
  music_voice_stop();  // the failure music and its ripple end with the old play
}
