// The info box: a band at the bottom of the screen that slides up over the
// progression map and describes what is under the cursor: a challenge (its
// name, best rating, level and description), a level node's reward, or a
// fixed hint. The map opens it, points it at a node and sets its slide
// target; its text shrinks until it fits. An overlay page. Main thread only.
#pragma once
#include <cstdint>

#include "frontend/pages/utils.h"
#include "ui/panels/anchored_rect.h"

struct TextParams;
struct UiPanelFrame;

// What the box shows: the group byte of a map node's code.
enum FeInfoKind : int32_t { kFeInfoHint = 0, kFeInfoChallenge = 1, kFeInfoLevel = 2, kFeInfoNothing = 5 };

constexpr float kFeInfoTextSize = 25.0f;
constexpr float kFeInfoSmallestSize = 4.0f;

struct FeInfoBox {
  FePage page;
  int32_t kind;
  int32_t number;  // challenge number or level node index
  float fit;       // text size / 25, kept while shown
  float position, target, velocity;  // slide: 0 lowest, 1 highest
  AnchoredRect rect;
};
extern FeInfoBox g_fe_info;

// Opens the box at its lowest place on `kind` and `number`.
void fe_info_open(int32_t kind, int32_t number);
// Points the open box at another node and slide target.
void fe_info_show(int32_t kind, int32_t number, float target);
// Points the open box at another node, keeping its slide.
void fe_info_point(int32_t kind, int32_t number);
// The slide target: 0 lowest, 1 highest.
void fe_info_slide(float target);
void fe_info_close();
void fe_info_reset();

void fe_info_update();
void fe_info_draw();
// The box rectangle at a slide position.
void fe_info_rect(AnchoredRect* out, float position);

// The rating line's string of a challenge: 473 + the better saved rank
// (a nibble above 12 counts as 12), 405 when never rated or while a load
// runs (no live record).
uint32_t fe_info_rating_string(int32_t challenge);
// The hint of a kind other than a challenge, level or nothing: 487 for a
// non-zero kind; kind 0 tells how to move over the map (486), or 59 while no
// controller is in use.
uint32_t fe_info_hint_string(int32_t kind);
// The separator under a challenge's table: its colour's fade (0: not drawn)
// when the table ends at `table_end` above the content's bottom, and the
// faded colour word (red in the low byte).
float fe_info_separator_fade(float bottom, float table_end);
uint32_t fe_info_separator_colour(float fade);
// The level line of a challenge: "song - difficulty".
uint32_t fe_info_level_text(int32_t challenge, char* out, uint32_t capacity);
// Draws the box's content in `rect`, or with `test` only reports whether it
// fits: a challenge's two-column table (name, rating, level) with its
// description below, a level node's reward, a hint, or nothing.
bool fe_info_content(const FeInfoBox& box, const TextParams& params, const UiPanelFrame* frame, int32_t layer,
                     const AnchoredRect& rect, bool test);
// The fit step: the size after a content that does not fit at `size`.
float fe_info_shrink(float size);
