// The two caption bars along the bottom of the screen: one text each in an
// animated panel, plain or as bulleted lines. Bar 0 is the front end's (the
// song play's hints, the coach); bar 1 runs over everything. A bar closes
// by itself 3 seconds after its text last changed. Main thread only.
#pragma once
#include <cstdint>

#include "frontend/pages/message.h"
#include "ui/text/fonts.h"
#include "ui/panels/panel.h"

// A literal text or a string id.
enum FeTextKind : int32_t {
  kFeTextNonePending = -1,  // in a pending copy
  kFeTextNone = 0,          // pending: close the bar
  kFeTextLiteral = 1,
  kFeTextStringId = 2,
};

struct FeTextValue {
  int32_t kind;  // FeTextKind
  uint32_t string_id;
  uint16_t length;
  char text[kFeTextMax + 1];
};

struct FeCaptionBar {
  float display_timer;  // seconds since the shown text was last applied
  float close_timer;    // seconds of closing animation played
  uint8_t placed;       // the rect has been set since the bar opened
  AnchoredRect rect;    // only grows while the bar is shown
  UiPanel panel;
  FeTextValue current;
  uint8_t bulleted;
  FeTextValue pending;
  uint8_t pending_bulleted;
};

constexpr int kFeCaptionBars = 2;
extern FeCaptionBar g_fe_caption_bars[kFeCaptionBars];
constexpr float kFeCaptionShowSeconds = 3.0f;

void fe_reset_caption_bars();
// Bar 0 emptied: the frames in which a song is held.
void fe_clear_caption_bar(int32_t bar);
void fe_update_caption_bar(int32_t bar);
void fe_draw_caption_bar(int32_t bar);

// Posting: a literal text (cut to kFeTextMax bytes on a character
// boundary), a string id, or a close.
void fe_post_caption_text(int32_t bar, const char* text, uint32_t length, bool bulleted);
void fe_post_caption_id(int32_t bar, uint32_t string_id, bool bulleted);
void fe_post_caption_close(int32_t bar);

// The text's rect: the base rect narrowed for the margins (and a bullet
// column), as tall as the text plus the margins, standing on the bottom.
AnchoredRect fe_caption_bar_rect(const char* text, uint32_t length, const TextParams& params, bool bulleted);
// Bulleted lines in the rect; when measuring, false once a line would not fit.
bool fe_draw_bullet_lines(const char* text, uint32_t length, const UiPanelFrame* frame, int32_t ui_layer,
                          const AnchoredRect& rect, const TextParams& params, bool measure_only);
// Copies a pending value over the current one unless they are equal; true
// when it changed.
bool fe_text_value_update(const FeTextValue& pending, FeTextValue* current);
// Sets a literal value, cut to kFeTextMax bytes on a character boundary.
void fe_text_value_set_text(FeTextValue* value, const char* text, uint32_t length);
