/*
 * Runs the message boxes, each with two lines that hold a current and a pending message.
 * fe_update_message_boxes picks the line to show, moves pending messages in, opens, switches or
 * closes the panel, and then takes input; answers are left in the line for its owner to read.
 * Presses are read during the update, while pointer answers arrive through the hotspots it
 * registers. fe_draw_message_box draws from the state and the shared g_fe_message_rect that the
 * update leaves, so a box must be updated before it is drawn.
 */
#include "frontend/pages/message.h"

#include <algorithm>
#include <cstring>

#include "core/memory/arena.h"
#include "core/text/format.h"
#include "core/system/frame_state.h"
#include "core/math/random.h"
#include "frontend/pages/menu_input.h"
#include "frontend/flows/play_flags.h"
#include "frontend/pages/text_style.h"
#include "frontend/pages/utils.h"
#include "input/controller_types.h"
#include "ui/nav/pointer.h"
#include "ui/text/layout.h"
#include "ui/panels/panel_text.h"

FeMessageBox g_fe_message_boxes[kFeMessageBoxes];
AnchoredRect g_fe_message_rect;

namespace {

// Box timing counts updates of a fixed sixtieth of a second, not the measured frame time.
constexpr float kMsgFrame = 1.0f / 60.0f;
constexpr float kMsgCloseRecover = 0.05f;
constexpr uint8_t kMsgLockoutFrames = 2;
constexpr float kMsgHalfWidth = 420.0f;
constexpr float kMsgHalfHeight = 140.0f;
constexpr float kMsgInset = 25.0f;
constexpr float kMsgTextSize = 27.0f;
constexpr float kMsgHighlightGrow = 10.0f;
// Box 0's dark front panel takes light text over a dark drop shadow: dark
// glyphs on it could not be read.
constexpr uint32_t kMsgFrontShadowColour = 0xC8000000u;
constexpr uint8_t kMsgRectAnchor = kAnchorInset | kAnchorHCentre | kAnchorVCentre;  // 0x2A
constexpr int32_t kMsgOverlayLayer = 2;
constexpr int32_t kMsgFrontLayer = -1;  // the scene's first UI layer
constexpr int32_t kMsgTopLabelLayer = -2;

const UiPanelStyle& msg_style(int32_t box) { return box == 0 ? kFeStyleFront : kFeStyleOverlay; }

// The pending message wins, so a line asked to become empty already counts as empty while its old
// message is still on screen.
uint8_t msg_effective_kind(const FeMessageLine& line) {
  return line.pending.kind != kFeMessageNonePending ? line.pending.kind : line.current.kind;
}

// Only the kinds and the answer state are reset; the old text and the last answer value stay in
// memory.
void msg_reset_line(FeMessageLine* line) {
  line->current.kind = kFeMessageEmpty;
  line->pending.kind = kFeMessageNonePending;
  line->answered = 0;
  line->controller = kFeNoController;
  line->hovered = -1;
}

void msg_copy_pending(FeMessageLine* line) {
  std::memcpy(&line->current, &line->pending, sizeof(FeMessage));
  // Marks the pending half as used, or the same message would be copied again on the next update.
  line->pending.kind = kFeMessageNonePending;
}

// A negative amount grows the rect, which the hover highlight relies on.
AnchoredRect msg_inset(const AnchoredRect& rect, float by) {
  return AnchoredRect{rect.left + by, rect.top + by, rect.right - by, rect.bottom - by, rect.anchor0, rect.anchor1};
}

// Where a message's buttons sit in the body rect, with their label ids.
struct MsgButtons {
  uint32_t count;
  AnchoredRect rects[2];
  uint16_t labels[2];
  uint8_t placements[2];
  float band;  // the tallest label plus the inset; 0 without labels
};

// Both input and drawing lay the buttons out here from the same body rect, so the hotspots match
// the drawn labels. The first button is label_a; a two-choice message keeps its other label in
// `second`, which the other button kinds use for flags or a player.
MsgButtons msg_buttons(const FeMessage& message, const AnchoredRect& body) {
  MsgButtons b{};
  if (message.kind == kFeMessageTwoChoice) {
    b.count = 2;
    b.labels[0] = message.label_a, b.labels[1] = message.second;
    b.placements[0] = kFePlaceBottomLeft, b.placements[1] = kFePlaceBottomRight;
  } else if (message.kind == kFeMessageButton || message.kind == kFeMessagePlayerButton) {
    b.count = 1;
    b.labels[0] = message.label_a;
    b.placements[0] = kFePlaceBottomCentre;
  }
  float tallest = 0.0f;
  for (uint32_t i = 0; i < b.count; ++i) {
    float w = 0.0f, h = 0.0f;
    fe_measure_string_id(b.labels[i], fe_ui_text_params(kMsgTextSize, b.placements[i]), &w, &h);
    tallest = std::max(tallest, h);
    AnchoredRect& r = b.rects[i];
    r = body;
    r.top = body.bottom - h;
    // In a body from -395 to 395, a label 100 wide spans -50 to 50 when alone; of two, the first
    // spans -395 to -295 and the second 295 to 395.
    if (b.count == 1) {
      const float centre = (body.left + body.right) * 0.5f;
      r.left = centre - w * 0.5f, r.right = centre + w * 0.5f;
    } else if (i == 0) {
      r.right = body.left + w;
    } else {
      r.left = body.right - w;
    }
  }
  // The body text gives up this height: labels 30 tall take 30 + 25 = 55.
  b.band = b.count ? tallest + kMsgInset : 0.0f;
  return b;
}

void msg_answer(FeMessageLine* line, int controller, int answer, uint32_t sound) {
  line->answered = 1;
  line->controller = uint8_t(controller);
  // An answer of -1 leaves the stored value alone, for messages with a single button, where being
  // answered is all that counts.
  if (answer >= 0) line->answer = uint8_t(answer);
  if (sound) g_fe_menu_input->play_sound(sound);
}

// `value` is the box index and `length` the line index within it. The caller makes sure that the
// line is shown, unanswered and not closing.
void msg_take_input(int32_t value, int32_t length) {
  FeMessageBox& box = g_fe_message_boxes[value];
  FeMessageLine& line = box.lines[length];
  const FeMenuInputOps& in = *g_fe_menu_input;
  if (length == 1) in.renew_private_reader();
  const FeMessage& m = line.current;
  const MsgButtons buttons = msg_buttons(m, msg_inset(g_fe_message_rect, kMsgInset));
  for (uint32_t i = 0; i < buttons.count; ++i)
    ui_add_hotspot(Hotspot{fe_message_button_click, fe_message_button_hover,
                           uint32_t(value) << 16 | uint32_t(length) << 8 | i, 0, buttons.rects[i]});
  const bool ready = box.lockout == 0;
  switch (m.kind) {
    case kFeMessageTwoChoice:
      if (ready && in.pressed(kFeActionAccept, g_current_player))
        msg_answer(&line, in.controller_pressing(kFeMaskAccept), 1, kFeSoundAccept);
      else if (ready && in.back())
        msg_answer(&line, in.controller_pressing(kFeMaskBack), 0, kFeSoundBack);
      break;
    case kFeMessageButton:
      if (!ready) break;
      // For this kind `second` holds flags that say whether accept, back or both answer it.
      if ((m.second & kFeButtonAcceptAnswers) && in.pressed(kFeActionAccept, g_current_player))
        msg_answer(&line, in.controller_pressing(kFeMaskAccept), -1, 0);
      else if ((m.second & kFeButtonBackAnswers) && in.back())
        msg_answer(&line, in.controller_pressing(kFeMaskBack), -1, 0);
      break;
    case kFeMessagePlayerButton: {
      // Only the two players answer; any other index waits for a click.
      const int player = m.second & 0xFF;
      if (ready && player <= 1 && in.pressed(kFeActionAccept, player)) msg_answer(&line, in.player_controller(player), -1, 0);
      break;
    }
    default:
      break;
  }
}

}  // namespace

void fe_message_set_text(FeMessage* message, const char* text, uint32_t length) {
  // Null text keeps nothing and gives an empty string. The cut limits the length without splitting
  // a UTF-8 character, and the buffer needs one more byte for the terminator.
  const uint32_t kept = text ? format_utf8_cut(text, length, kFeTextMax) : 0;
  if (kept) std::memcpy(message->text, text, kept);
  message->text[kept] = '\0';
  message->text_length = uint16_t(kept);
  message->content = kFeContentText;
}

void fe_reset_message_boxes() {
  for (FeMessageBox& box : g_fe_message_boxes) {
    for (FeMessageLine& line : box.lines) msg_reset_line(&line);
    box.shown = -1;
    box.lockout = 0;
    box.close_timer = 0.0f;
    box.text_scale = 1.0f;
  }
}

// Box 0 vanishes at once, without its close animation, and pending messages are dropped too. The
// other boxes are untouched.
void fe_clear_front_message_box() {
  FeMessageBox& box = g_fe_message_boxes[0];
  for (FeMessageLine& line : box.lines) msg_reset_line(&line);
  box.shown = -1;
  box.close_timer = 0.0f;
}

AnchoredRect fe_message_box_rect() {
  // Keeps a margin of 20 at each side on narrow screens: a usable width of 800 gives min(420, 380)
  // = 380, and from 880 on the full 420 applies.
  const float half = std::min(kMsgHalfWidth, g_ui_screen.usable_width * 0.5f - 20.0f);
  return AnchoredRect{-half, -kMsgHalfHeight, half, kMsgHalfHeight, kMsgRectAnchor, kMsgRectAnchor};
}

float fe_message_close_duration(int32_t box) {
  const UiPanelStyle& style = msg_style(box);
  const float curve = style.close ? style.close->duration : 0.0f;
  // The longer of the two durations counts, so the line is kept until both the close curve and the
  // panel style have finished.
  return std::max(curve, fe_panel_style_duration(style));
}

void fe_update_message_boxes(int32_t boxes) {
  if (boxes < 0 || boxes >= kFeMessageBoxes) return;
  FeMessageBox& box = g_fe_message_boxes[boxes];
  const UiPanelStyle& style = msg_style(boxes);

  int32_t n = -1;
  for (int32_t l = 1; l >= 0 && n < 0; --l)
    if (msg_effective_kind(box.lines[l]) != kFeMessageEmpty) n = l;
  // A closing box keeps its line until the close animation has played.
  if (n < 0 && box.shown >= 0 && box.lines[box.shown].current.kind != kFeMessageEmpty) {
    box.close_timer += kMsgFrame;
    // While time remains, the closing line stays chosen. A close of 0.25 seconds lasts about 15
    // updates; after that no line is chosen and the box goes away.
    if (fe_message_close_duration(boxes) > box.close_timer) n = box.shown;
  }

  for (int32_t l = 0; l < 2; ++l) {
    FeMessageLine& line = box.lines[l];
    if (line.pending.kind == kFeMessageNonePending) continue;
    // An empty line takes its message at once and starts unanswered, so an old answer cannot be
    // read as the new one's.
    if (line.current.kind == kFeMessageEmpty) {
      line.answered = 0;
      msg_copy_pending(&line);
      if (l == n) box.lockout = kMsgLockoutFrames;
    } else if (l == n) {
      if (line.pending.kind == kFeMessageEmpty) continue;  // held back while it closes
      msg_copy_pending(&line);
      box.lockout = kMsgLockoutFrames;
    } else {
      // A line that is not on show changes without animation. This also empties a closed line:
      // once its time is up it is no longer the chosen one, and its pending empty kind lands here.
      msg_copy_pending(&line);
    }
  }

  if (n != box.shown) {
    if (n >= 0) {
      // Only a box that was away gets a fresh panel and close timer; a switch between its lines
      // keeps the panel and gives it a bounce.
      if (box.shown < 0) {
        ui_init_panel(&box.panel, rand_next(&g_rand_state), 0.0);
        box.close_timer = 0.0f;
      } else if (style.bounce) {
        box.panel.bounce_offset += style.bounce->kick_scale;
      }
      const FeMessage& m = box.lines[n].current;
      uint8_t lockout = kMsgLockoutFrames;
      // The high byte of `second` can lengthen the lockout: 0x1E01 means player 1 and 30 frames.
      // Values below 2 are raised to 2.
      if (m.kind == kFeMessagePlayerButton) lockout = std::max<uint8_t>(lockout, uint8_t(m.second >> 8));
      box.lockout = lockout;
    }
    box.shown = int8_t(n);
  }
  if (box.shown < 0) return;

  FeMessageLine& line = box.lines[box.shown];
  g_fe_message_rect = fe_message_box_rect();
  const bool closing = line.pending.kind == kFeMessageEmpty;
  // A new message that arrives during the close reopens the box by running the timer back, three
  // times as fast as it ran forward: 0.1 seconds is undone in two updates.
  if (!closing) box.close_timer = std::max(0.0f, box.close_timer - kMsgCloseRecover);
  const double t = box.panel.open_time + kMsgFrame;
  ui_kick_panel_bounce(&box.panel, style, t, g_fe_message_rect);
  ui_update_panel_clock(t, t - box.close_timer, &box.panel, style);
  // Counted down before input is read, so a lockout of 2 set in this update blocks presses now and
  // lets them through on the next one.
  if (box.lockout > 0) --box.lockout;
  // The hover callback has to set this again after each update, so the highlight ends when the
  // pointer leaves the button.
  line.hovered = -1;
  if (!line.answered && !closing && !fe_play_flag(FePlayFlag::kMessageInputBlocked)) msg_take_input(boxes, box.shown);
}

int32_t fe_message_button_click(uint32_t id, uint32_t) {
  const uint32_t b = id >> 16, l = (id >> 8) & 0xFF, button = id & 0xFF;
  // The id is unpacked into array indices, so each part is checked before use.
  if (b >= uint32_t(kFeMessageBoxes) || l > 1 || button > 1) return 0;
  FeMessageLine& line = g_fe_message_boxes[b].lines[l];
  line.answered = 1;
  // A click has no pressing controller to ask for, so the remembered one is credited, or 8 when
  // there is none.
  line.controller = uint8_t(g_fe_menu_input->remembered_controller());
  switch (line.current.kind) {
    case kFeMessageTwoChoice:
      // Matches the keys: the left button gives 1 as accept does, the right one 0 as back does.
      line.answer = button == 0 ? 1 : 0;
      g_fe_menu_input->play_sound(button == 0 ? kFeSoundAccept : kFeSoundBack);
      break;
    case kFeMessageButton:
    case kFeMessagePlayerButton:
      g_fe_menu_input->play_sound(kFeSoundAccept);
      break;
    default:
      break;
  }
  return 1;
}

void fe_message_button_hover(uint32_t id, uint32_t, const AnchoredRect& rect, bool) {
  const uint32_t b = id >> 16, l = (id >> 8) & 0xFF, button = id & 0xFF;
  if (b >= uint32_t(kFeMessageBoxes) || l > 1 || button > 1) return;
  FeMessageLine& line = g_fe_message_boxes[b].lines[l];
  line.hovered = int8_t(button);
  line.hovered_rect = rect;
}

void fe_draw_message_box(int32_t item) {
  if (item < 0 || item >= kFeMessageBoxes) return;
  FeMessageBox& box = g_fe_message_boxes[item];
  if (box.shown < 0) {
    // The next message to open is measured from full size again.
    box.text_scale = 1.0f;
    return;
  }
  const FeMessageLine& line = box.lines[box.shown];
  const FeMessage& m = line.current;
  uint32_t length = 0;
  const char* text = fe_text_of(m.content, m.string_id, m.text, m.text_length, &length);
  TextParams params = fe_ui_text_params(kMsgTextSize, kFePlaceTopCentre);
  if (item == 0) {
    params.style.flags = uint8_t(params.style.flags | kStyleShadow);
    params.style.shadow_colour = kMsgFrontShadowColour;
  }
  const int32_t layer = item == 1 ? kMsgOverlayLayer : kMsgFrontLayer;
  // The labels-on-top bit lies in `second` for a one-button message and in `flags` for other
  // kinds, whose `second` may be a label id or a player.
  const uint16_t top_bit = m.kind == kFeMessageButton ? uint16_t(kFeButtonLabelsOnTop) : kFeMessageLabelsOnTop;
  const uint16_t top_word = m.kind == kFeMessageButton ? m.second : m.flags;
  const int32_t label_layer = (top_word & top_bit) ? kMsgTopLabelLayer : layer;

  const AnchoredRect& rect = g_fe_message_rect;
  AnchoredRect grown;
  // An overlay box under an open page closes by a plain linear fade.
  const bool covered = item == 1 && fe_rect_covered(kMsgOverlayLayer, rect);
  const UiPanelFrame* frame = ui_animate_panel_rect(rect, &grown, box.panel, msg_style(item), covered, 0);
  if (!frame) return;
  const AnchoredRect body = msg_inset(rect, kMsgInset);
  const MsgButtons buttons = msg_buttons(m, body);
  for (uint32_t i = 0; i < buttons.count; ++i) {
    uint32_t label_length = 0;
    const char* label = fe_text_of(kFeContentStringId, buttons.labels[i], nullptr, 0, &label_length);
    TextParams lp = params;
    lp.placement = buttons.placements[i];
    ui_draw_text_in_rect(label_length, label, buttons.rects[i], *frame, label_layer, lp, grown);
  }
  if (line.hovered >= 0) {
    float ndc[4];
    ui_rect_to_ndc(msg_inset(line.hovered_rect, -kMsgHighlightGrow), ndc);
    fe_draw_highlight(params, *frame, label_layer, ndc);
  }

  AnchoredRect text_rect = body;
  // Keeps the text above the button labels; without buttons the band is 0 and the text has the
  // whole body.
  text_rect.bottom -= buttons.band;
  params.placement = m.kind == kFeMessageTextOnly ? kFePlaceCentre : kFePlaceTopCentre;
  params.size.value = kMsgTextSize * box.text_scale;
  {
    // The body shrinks once to fit and keeps that size while shown.
    ArenaScope scope;
    TextFit fit{};
    text_layout_in_rect(length, text, text_rect, &fit, params);
    // A fit of 0.8 at size 27 stores 0.8, so the text is drawn at 21.6. The scale only goes down
    // here, which keeps the size from flickering, and a fit of 0 is ignored.
    if (fit.scale > 0.0f && fit.scale < 1.0f) box.text_scale = std::min(box.text_scale, box.text_scale * fit.scale);
  }
  // Set again because the measurement may just have lowered the scale.
  params.size.value = kMsgTextSize * box.text_scale;
  ui_draw_text_in_rect(length, text, text_rect, *frame, layer, params, grown);
  // Box 1 stands over whatever plays: the picture behind it shows darkened.
  ui_draw_panel(*frame, layer, item == 1 ? &kFeOverlayBackdrop : nullptr, false);
}
