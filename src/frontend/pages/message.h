// The two message boxes: short texts with up to two answer buttons in the
// middle of the screen. Box 0 is the front end's and runs while no song is
// held by an in-game menu; box 1 runs over everything. Each box has two
// lines (line 1 wins over line 0); posters write a line's pending message
// and later read its answer. Main thread only.
#pragma once
#include <cstdint>

#include "ui/panels/anchored_rect.h"
#include "ui/panels/panel.h"

enum FeMessageKind : uint8_t {
  kFeMessageEmpty = 0,
  kFeMessageTwoChoice = 1,
  kFeMessageButton = 2,
  kFeMessagePlayerButton = 3,
  kFeMessageTextOnly = 4,
  kFeMessageNonePending = 255,  // in a pending copy
};

enum FeMessageContent : int32_t { kFeContentText = 1, kFeContentStringId = 2 };

// The longest literal text a message or text value keeps, in bytes.
constexpr uint32_t kFeTextMax = 1025;

// Kind 2's answer bits (in the low byte of `second`).
enum : uint16_t {
  kFeButtonAcceptAnswers = 1u << 0,
  kFeButtonBackAnswers = 1u << 1,
  kFeButtonLabelsOnTop = 1u << 2,
};
// Kinds 1 and 3: `flags` bit 0 puts the labels on the topmost layer.
constexpr uint16_t kFeMessageLabelsOnTop = 1u << 0;

struct FeMessage {
  uint8_t kind;  // FeMessageKind
  uint8_t spare;
  uint16_t label_a;  // string id of the first (or only) button label
  // Kind 1: label B's string id; kind 2: answer bits; kind 3: player index
  // in the low byte, the least input lock-out in frames in the high byte.
  uint16_t second;
  uint16_t flags;
  int32_t content;  // FeMessageContent
  uint32_t string_id;
  uint16_t text_length;
  char text[kFeTextMax + 1];
};

struct FeMessageLine {
  FeMessage current;
  FeMessage pending;
  uint8_t answered;
  uint8_t controller;  // the answering controller's slot; 8 none
  int8_t hovered;      // -1 none, else the button under the pointer
  AnchoredRect hovered_rect;
  uint8_t answer;  // kind 1: 1 accept, 0 back
};

struct FeMessageBox {
  FeMessageLine lines[2];
  int8_t shown;  // the line shown, -1 none
  uint8_t lockout;
  float close_timer;  // seconds
  float text_scale;   // the body text's shrink, kept while shown
  UiPanel panel;
};

constexpr int kFeMessageBoxes = 2;
extern FeMessageBox g_fe_message_boxes[kFeMessageBoxes];
// The box rect of the last update (both boxes share it).
extern AnchoredRect g_fe_message_rect;

// Both boxes empty, nothing pending, nothing shown.
void fe_reset_message_boxes();
// Box 0 emptied (its text scale kept): the frames in which a song is held.
void fe_clear_front_message_box();
void fe_update_message_boxes(int32_t box);
void fe_draw_message_box(int32_t box);
// 840 x 280 centred on the screen, narrower when the screen is.
AnchoredRect fe_message_box_rect();
// The seconds a box's close animation needs.
float fe_message_close_duration(int32_t box);

// Pointer callbacks of the buttons; id = box << 16 | line << 8 | button.
int32_t fe_message_button_click(uint32_t id, uint32_t unused);
void fe_message_button_hover(uint32_t id, uint32_t unused, const AnchoredRect& rect, bool moved);

// Copies a literal text into a message, cut to kFeTextMax bytes on a
// character boundary, and terminates it.
void fe_message_set_text(FeMessage* message, const char* text, uint32_t length);
