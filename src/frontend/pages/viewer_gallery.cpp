// The gallery's steps: its messages, the page turns and their queue, the
// automatic play, the pictures' residency and the help caption.
#include <algorithm>
#include <cstdio>

#include "audio/sounds/ui_sounds.h"
#include "core/math/random.h"
#include "core/system/frame_state.h"
#include "frontend/module/strings.h"
#include "frontend/pages/caption.h"
#include "frontend/pages/menu_input.h"
#include "frontend/pages/message.h"
#include "frontend/pages/message_post.h"
#include "frontend/pages/viewer.h"
#include "platform/os/os_harness_notes.h"

namespace {

constexpr float kGalleryNavSeconds = 0.375f;
constexpr float kGalleryCloseFall = 3.0f;  // per second: 0.05 a frame at 60 Hz
constexpr float kGalleryAutomaticSeconds = 4.0f;
constexpr int kGalleryActionLeft = 3;
constexpr int kGalleryActionRight = 4;
constexpr int kGalleryActionAutomatic = 29;
constexpr uint32_t kGalleryTurnSound = 32;
// Texts: the button label, the bodies of the messages, the help captions.
constexpr uint32_t kStringViewerOk = 384;
constexpr uint32_t kStringViewerNothing = 440;
constexpr uint32_t kStringViewerCount = 441;
constexpr uint32_t kStringViewerNews = 442;
constexpr uint32_t kStringViewerNoNews = 443;
constexpr uint32_t kStringViewerHelp = 444;
// How long each help caption stays.
constexpr float kCaptionSeconds[3] = {10.0f, 4.0f, 2.0f};
// The transitions of a turn: fold-out (or locked) and plain pages.
constexpr int8_t kManualIn[2] = {1, 3}, kManualOut[2] = {2, 4};
// In each of these tables entry 0 is for a turn where page_folds holds and entry 1 is for a plain
// page.
constexpr int8_t kAutomaticIn[2] = {5, 7}, kAutomaticOut[2] = {6, 8};

// The queue is a ring: age 0 is the oldest turn, at head, and age count - 1 is the newest. Age
// count names the free slot behind them, which fe_viewer_turn fills before it raises count.
FeViewerTurn& turn_at(FeViewer& v, uint32_t age) { return v.queue[(v.head + age) % kFeViewerQueue]; }
// Needs a non-empty queue, because count - 1u wraps round when count is zero. Callers test count
// first.
FeViewerTurn& newest_turn(FeViewer& v) { return turn_at(v, v.count - 1u); }

// An index outside the table, kFeNoTransition included, lasts 0 seconds, so a clock compared with
// it counts as finished at once.
float transition_seconds(int8_t index) {
  return index >= 0 && index < int8_t(kFeViewerTransitionCount) ? fe_viewer_transitions[index].duration : 0.0f;
}

// Locked pages turn like fold-outs. The two range tests come first so that the flags are not read
// past the end of the page table.
bool page_folds(uint32_t page, uint32_t available) {
  return page >= available || page >= kFeGalleryPageCount || (kFeGalleryPages[page].flags & kFeViewerFoldOut);
}

// The text of a format whose "%u" (or "%d") take the numbers in turn; "%%"
// is a percent sign and any other "%" stays as it is, so that a damaged
// string can never read arguments that are not there.
uint32_t viewer_format_counts(char* out, uint32_t capacity, const char* format, uint32_t length, uint32_t first,
                              uint32_t second) {
  // Numbers are handed out by position: "%u of %u" with 12 and 40 gives "12 of 40". Once both are
  // used, a third "%u" is copied as plain text.
  const uint32_t numbers[2] = {first, second};
  uint32_t used = 0, n = 0;
  const auto put = [&](char c) {
    // One byte is held back for the terminator, so text that is too long is cut off at capacity -
    // 1 characters and the returned length is what was really stored.
    if (n + 1 < capacity) out[n++] = c;
  };
  for (uint32_t i = 0; i < length; ++i) {
    const char c = format[i];
    if (c == '%' && i + 1 < length && format[i + 1] == '%') {
      put('%');
      ++i;
    } else if (c == '%' && i + 1 < length && (format[i + 1] == 'u' || format[i + 1] == 'd') && used < 2) {
      char digits[12];
      const int count = fe_format_15(digits, "%u", unsigned(numbers[used++]));
      for (int d = 0; d < count; ++d) put(digits[d]);
      ++i;
    } else {
      put(c);
    }
  }
  if (capacity) out[n] = 0;
  return n;
}

// Clearing the answer along with the message keeps an old button press from dismissing whatever is
// posted to this box next.
void remove_message(FeViewer& v) {
  if (v.message == kFeViewerNoMessage) return;
  fe_post_message_close(1, 0);
  g_fe_message_boxes[1].lines[0].answered = 0;
  v.message = kFeViewerNoMessage;
}

void show_caption(FeViewer& v, uint8_t caption) {
  v.caption = caption;
  v.caption_timer = 0.0f;
  fe_post_caption_id(1, kStringViewerHelp + caption, false);
}

void message_step(FeViewer& v) {
  FeMessageLine& line = g_fe_message_boxes[1].lines[0];
  if (v.message == kFeViewerNoMessage || !line.answered) return;
  // The kind has to be looked at before remove_message wipes it: answering the "nothing unlocked"
  // message leaves the viewer, while answering another one just takes the message away.
  if (v.message == kFeViewerNothingUnlocked) fe_viewer_close();
  remove_message(v);
}

// A page's picture that can never come (the gallery package absent, its
// bytes damaged) shows the locked pages' stand-in instead and is not asked
// for again; KELVO_NOTES names it once a turn, and each picture as it comes in.
uint8_t turn_residency(FeViewer& v, const FeViewerTurn& t, bool newest_three) {
  // A locked page shows its stand-in, which is always there: without that
  // its fade would never start and the locked page would never show.
  if (t.page >= v.available_pages) return kFeTurnResident;
  const uint16_t texture = kFeGalleryPages[t.page].texture;
  if (t.resident == kFeTurnStandIn || fe_preview_missing(&v.set, texture)) return kFeTurnStandIn;
  return newest_three && fe_preview_resident(&v.set, texture) ? kFeTurnResident : 0;
}

// The newest turns' pictures stay resident; the set keeps the current page
// and its neighbours, most wanted first.
void residency_step(FeViewer& v) {
  // Residency is worked out afresh each step, and a turn whose picture drops out goes back to 0,
  // which halts its incoming clock in clock_step. Notes are written on a change to "in" or
  // "missing", not on a loss.
  for (uint32_t age = 0; age < v.count; ++age) {
    FeViewerTurn& t = turn_at(v, age);
    const uint8_t was = t.resident;
    t.resident = turn_residency(v, t, v.count - age <= 3);
    if (t.resident == was || t.page >= v.available_pages) continue;
    char note[48];
    std::snprintf(note, sizeof note, "gallery picture %u %s", unsigned(kFeGalleryPages[t.page].texture),
                  t.resident == kFeTurnStandIn ? "missing" : "in");
    if (t.resident) os_harness_note(note);
  }
  if (!v.available_pages) return;
  uint16_t ids[4];
  uint32_t n = 0;
  // A missing picture takes up no place in the request, so its slot goes to the next nearest page.
  const auto want = [&](int32_t page) {
    const uint16_t texture = kFeGalleryPages[page].texture;
    if (n < 4 && !fe_preview_missing(&v.set, texture)) ids[n++] = texture;
  };
  const int32_t current = newest_turn(v).page, available = v.available_pages;
  if (current < available) want(current);
  // Pages are wanted outwards from the current one, the next before the previous. With 10 pages
  // open, page 4 asks for 4, 5, 3 and 6; the locked page 10 asks for 9, 8, 7 and 6.
  for (int32_t d = 1; n < 4 && d < available; ++d) {
    const int32_t next = current + d, previous = current - d;
    if (next < available) want(next);
    if (previous >= 0) want(previous);
    if (next >= available && previous < 0) break;
  }
  fe_preview_request_set(&v.set, ids, n);
}

void clock_step(FeViewer& v) {
  bool oldest = true;
  for (uint32_t age = 0; age < v.count;) {
    FeViewerTurn& t = turn_at(v, age);
    const float in_seconds = transition_seconds(t.in);
    if (t.resident && t.in != kFeNoTransition) {
      t.in_time = std::min(t.in_time + fe_viewer_frame_seconds(), in_seconds);
      if (t.in_time >= in_seconds) t.in = kFeNoTransition;
    }
    if (t.out != kFeNoTransition) {
      const float out_seconds = transition_seconds(t.out);
      t.out_time = std::min(t.out_time + fe_viewer_frame_seconds(), out_seconds);
      // Turns leave from the head alone, so a finished one behind an unfinished older one waits
      // for it. The last turn stays, as it is the page on show.
      if (t.out_time >= out_seconds && oldest && v.count > 1) {
        v.head = uint8_t((v.head + 1) % kFeViewerQueue);
        --v.count;
        // The age is not raised here: with head moved on, the next turn now sits at this same age.
        continue;
      }
    }
    oldest = false;
    ++age;
  }
}

}  // namespace

// Queues a turn to the neighbouring page, wrapping over n pages, and returns 1, -1 or 0 when
// refused. It is refused with three turns queued or while the newest page is still fading in. A
// newest page that waits for its picture does not block, so a slow load cannot hold up the player.
int32_t fe_viewer_turn(int32_t step, uint32_t available, uint32_t n, bool automatic) {
  FeViewer& v = g_viewer;
  if (n == 0 || step == 0 || v.count == 0 || v.count >= 3) return 0;
  FeViewerTurn& current = newest_turn(v);
  if (current.resident && current.in != kFeNoTransition && current.in_time < transition_seconds(current.in)) return 0;
  const bool forward = step > 0;
  // Adding n - 1 rather than taking 1 away avoids unsigned wrap: with n = 8, going back from page
  // 0 gives 7.
  const uint32_t target = forward ? (current.page + 1u) % n : (current.page + n - 1u) % n;
  // The same sheet moves in both directions, so going forward it is the page being left that
  // decides the style, and going back it is the page being returned to.
  const bool folds = page_folds(forward ? current.page : target, available);
  current.out = (automatic ? kAutomaticOut : kManualOut)[folds ? 0 : 1];
  current.out_time = 0.0f;
  if (!forward) current.flags |= kFeTurnOutMirrored;
  FeViewerTurn& next = turn_at(v, v.count);
  next = FeViewerTurn{0, uint8_t(forward ? 0 : kFeTurnBackwards), uint16_t(target), 0.0f, 0.0f,
                      rand_next(&g_rand_state), (automatic ? kAutomaticIn : kManualIn)[folds ? 0 : 1],
                      kFeNoTransition};
  ++v.count;
  char note[32];
  std::snprintf(note, sizeof note, "gallery page %u", unsigned(target));
  os_harness_note(note);
  if (!automatic) {
    // The page's rustle: softer, and quicker for a page that slides away.
    const uint32_t sound = snd_play_ui_sound(kGalleryTurnSound, UiSoundParams{0, 255, 0.0f, 0});
    snd_set_instance_gain(sound, 0.5f);
    if (!folds) snd_set_instance_speed(sound, 2.0f);
  }
  // Reaching the locked page puts up the count of what is unlocked. That message has no button, so
  // it is this turn back to an open page that takes it down.
  if (target >= available) {
    fe_viewer_post_message(kFeViewerPageCount);
  } else if (v.message == kFeViewerPageCount) {
    remove_message(v);
  }
  return forward ? 1 : -1;
}

// Fills the pending message of box 1 and records its kind for message_step. The old answer is
// cleared first, or it would count as the answer to the new message.
void fe_viewer_post_message(uint8_t kind) {
  FeViewer& v = g_viewer;
  FeMessageLine& line = g_fe_message_boxes[1].lines[0];
  FeMessage& m = line.pending;
  m = FeMessage{};
  line.answered = 0;
  uint32_t length = 0;
  char text[256];
  switch (kind) {
    case kFeViewerNothingUnlocked:
      m.kind = kFeMessageButton;
      m.label_a = uint16_t(kStringViewerOk);
      m.second = kFeButtonAcceptAnswers | kFeButtonBackAnswers;
      m.content = kFeContentStringId;
      m.string_id = kStringViewerNothing;
      break;
    case kFeViewerPageCount: {
      const char* format = fe_string_lookup(&length, kStringViewerCount);
      const uint32_t n = viewer_format_counts(text, sizeof text, format, length, v.unlocked, v.groups);
      m.kind = kFeMessageTextOnly;
      fe_message_set_text(&m, text, n);
      break;
    }
    // Other kinds end up here too and are recorded as kFeViewerUnlockNews, which is what lets the
    // first page turn dismiss the message.
    default: {
      const bool news = v.unlocked != v.last_seen;
      const char* format = fe_string_lookup(&length, news ? kStringViewerNews : kStringViewerNoNews);
      const uint32_t n = viewer_format_counts(text, sizeof text, format, length, v.unlocked, v.last_seen);
      m.kind = kFeMessageButton;
      m.label_a = uint16_t(kStringViewerOk);
      m.second = kFeButtonAcceptAnswers;
      fe_message_set_text(&m, text, n);
      kind = kFeViewerUnlockNews;
      break;
    }
  }
  v.message = kind;
}

void fe_viewer_toast_step() {
  FeViewer& v = g_viewer;
  // Covers the "no caption" value and also keeps the index inside kCaptionSeconds.
  if (v.caption >= 3) return;
  v.caption_timer += g_frame_state.dt;
  if (v.caption_timer > kCaptionSeconds[v.caption]) {
    fe_post_caption_close(1);
    v.caption = kFeViewerNoCaption;
  }
}

void fe_update_viewer_gallery() {
  FeViewer& v = g_viewer;
  message_step(v);
  fe_viewer_open_picture_set();
  if (v.requested) {
    v.close_timer = std::max(0.0f, v.close_timer - kGalleryCloseFall * fe_viewer_frame_seconds());
    // The gain follows the timer: 0.5 at timer 0, and 0.3 at 0.1. When the viewer is no longer
    // requested the same formula fades the music out, reaching silence at 0.25.
    if (v.music) snd_set_instance_gain(v.music, 0.5f * (1.0f - 4.0f * v.close_timer));
  } else if (v.music) {
    snd_set_instance_gain(v.music, std::max(0.0f, 0.5f * (1.0f - 4.0f * v.close_timer)));
  }
  if (v.requested && g_fe_menu_input->back()) {
    remove_message(v);
    fe_viewer_close();
  }
  const uint32_t available = v.available_pages;
  if (v.requested && v.message != kFeViewerNothingUnlocked && v.count) {
    // While some pages are locked, one page past the open ones can be reached. With 12 open, n is
    // 13 and page 12 is the locked one; a further step forward wraps to page 0.
    const uint32_t n = available < kFeGalleryPageCount ? available + 1 : available;
    const int32_t step =
        ui_step_menu_nav(&v.nav, g_fe_menu_input->nav(kGalleryActionRight, kGalleryActionLeft), newest_turn(v).page,
                         int32_t(n), kGalleryNavSeconds, kGalleryNavSeconds, g_frame_state.dt);
    // The news, the first help caption and automatic play all give way to the player's step, even
    // if fe_viewer_turn then refuses it.
    if (step) {
      if (v.message == kFeViewerUnlockNews) remove_message(v);
      if (v.caption == 0) {
        fe_post_caption_close(1);
        v.caption = kFeViewerNoCaption;
      }
      v.automatic = 0;
      fe_viewer_turn(step, available, n, false);
    }
    if (g_fe_menu_input->pressed(kGalleryActionAutomatic, 0)) {
      v.automatic = !v.automatic;
      show_caption(v, v.automatic ? 1 : 2);
      v.auto_timer = kGalleryAutomaticSeconds;
    }
  }
  if (v.automatic && v.count) {
    // When a turn is refused the timer stays at or below zero, so it is tried again next frame.
    v.auto_timer -= g_frame_state.dt;
    // Read before the turn is queued, since newest_turn names the new page afterwards and the
    // delay below needs both.
    const uint32_t shown = newest_turn(v).page;
    // Automatic play never turns into the locked pages.
    if (v.auto_timer <= 0.0f && shown + 1 < available && fe_viewer_turn(1, available, available, true)) {
      // The wait suits the pair of pages: 4 seconds if both fold, 2 if one does and 1.5 if neither
      // does.
      const bool shown_folds = page_folds(shown, available), next_folds = page_folds(shown + 1, available);
      v.auto_timer = shown_folds ? (next_folds ? 4.0f : 2.0f) : (next_folds ? 2.0f : 1.5f);
    }
  }
  // Residency goes before the clocks, which read it: a turn queued above can start its fade in
  // this same frame if its picture is already in.
  residency_step(v);
  clock_step(v);
  fe_viewer_toast_step();
}
