/*
 * Keeps one sliding text band in g_fe_info and draws it. The open, show, point and slide calls
 * only write what to show and where to go; fe_info_update moves the band towards its target and
 * stores the rectangle, which fe_info_draw then reads, so the update has to run first. Drawing
 * goes through fe_info_content twice over: test passes that shrink the text until it fits, then
 * one pass that draws at the size found.
 */
#include "frontend/pages/info_box.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/system/frame_state.h"
#include "core/text/format.h"
#include "data/save/record.h"
#include "data/save/saved_game.h"
#include "frontend/module/strings.h"
#include "frontend/pages/caption.h"
#include "frontend/pages/menu_list.h"
#include "frontend/pages/page_text.h"
#include "frontend/pages/text_style.h"
#include "play/song/challenges.h"
#include "ui/draw/calls.h"
#include "ui/panels/panel.h"
#include "ui/panels/panel_text.h"
#include "ui/text/binding_names.h"
#include "ui/text/fonts.h"
#include "data_tables/play/song_tables.h"
#include "frontend/pages/ship_select.h"
#include "frontend/pages/utils.h"
#include "input/controller_types.h"

FeInfoBox g_fe_info;

namespace {

constexpr uint32_t kInfoRatingFirst = 473;
constexpr uint32_t kInfoNoRating = 405;
constexpr uint32_t kInfoAnyLevel = 466;
constexpr uint32_t kInfoDifficultyNames = 339;
constexpr uint32_t kInfoHintOther = 487;
constexpr uint32_t kInfoHintController = 486;
constexpr uint32_t kInfoHintNoController = 59;
constexpr float kInfoSeparatorThickness = 4.5f;
constexpr float kInfoSeparatorGap = 10.0f;  // between the table and the description
constexpr float kInfoInset = 25.0f;
constexpr uint8_t kInfoWrapWords = 1 << 4;  // the placement's wrap mode: long lines wrap

// A font slot without glyph data counts as ratio 1, so the band still gets a usable height.
float info_line_ratio(uint8_t font) {
  const FontSlot& slot = g_font_slots[font % kFontSlots];
  return slot.glyph_data ? slot.inv_ascent_ratio : 1.0f;
}

// The challenge's table: labels and values of its three rows.
struct InfoTable {
  const char* label[3];
  const char* value[3];
  uint32_t value_length[3];
  char level[256];
};

// value[2] points into the table's own level buffer, so a copied InfoTable would still refer to
// the original; fill it in place and pass it by pointer.
void info_fill_table(int32_t challenge, const Challenge& c, InfoTable* t) {
  t->label[0] = "Challenge:";
  t->label[1] = "Rating:";
  t->label[2] = "Level:";
  t->value[0] = fe_page_string(c.def->name, &t->value_length[0]);
  t->value[1] = fe_page_string(fe_info_rating_string(challenge), &t->value_length[1]);
  t->value_length[2] = fe_info_level_text(challenge, t->level, sizeof t->level);
  t->value[2] = t->level;
}

// A level node's reward, or a hint.
uint32_t info_plain_text(const FeInfoBox& box, char* out, uint32_t capacity) {
  uint32_t length = 0;
  out[0] = 0;
  if (box.kind == kFeInfoLevel) {
    ui_get_unlock_item_name(uint32_t(box.number), out, capacity, kFeShipNames, kFeShipsMax);
    return uint32_t(std::strlen(out));
  }
  if (box.kind == kFeInfoNothing) return 0;
  const uint32_t id = fe_info_hint_string(box.kind);
  const char* text = fe_page_string(id, &length);
  // Cuts a long hint to leave room for the terminator.
  length = std::min(length, capacity - 1);
  std::copy(text, text + length, out);
  out[length] = 0;
  return length;
}

}  // namespace

// One routine measures and draws, so the fit test and the picture share the same layout. With
// `test` nothing is drawn and false means too tall for `rect`; the drawing pass returns true
// whatever happened.
bool fe_info_content(const FeInfoBox& box, const TextParams& params, const UiPanelFrame* frame, int32_t layer,
                     const AnchoredRect& rect, bool test) {
  if (box.kind == kFeInfoNothing) return true;
  if (box.kind != kFeInfoChallenge) {
    char text[1024];
    const uint32_t length = info_plain_text(box, text, sizeof text);
    return fe_draw_bullet_lines(text, length, frame, layer, rect, params, test) || !test;
  }
  const Challenge* c = play_challenge_at(box.number);
  // An unknown challenge counts as fitting, which ends the caller's shrink loop at once and leaves
  // the band empty.
  if (!c) return true;
  InfoTable table;
  info_fill_table(box.number, *c, &table);
  const float width = rect.right - rect.left;
  // Labels get 30% of the width, at most 240: a content width of 870 would give 261, so the split
  // falls at 240.
  const float split = rect.left + std::min(width * 0.3f, 240.0f);
  float top = rect.top;
  for (int32_t row = 0; row < 3; ++row) {
    const uint32_t label_length = uint32_t(std::strlen(table.label[row]));
    // A row is as tall as the taller of its two cells, so a wrapped value pushes the next label
    // down with it.
    const float h = std::max(fe_text_height(label_length, table.label[row], split - rect.left, params),
                             fe_text_height(table.value_length[row], table.value[row], rect.right - split, params));
    if (test && top + h > rect.bottom) return false;
    if (!test && frame) {
      const AnchoredRect label{rect.left, top, split, top + h, rect.anchor0, rect.anchor1};
      const AnchoredRect value{split, top, rect.right, top + h, rect.anchor0, rect.anchor1};
      ui_draw_text_in_rect(label_length, table.label[row], label, *frame, layer, params, rect);
      ui_draw_text_in_rect(table.value_length[row], table.value[row], value, *frame, layer, params, rect);
    }
    top += h;
  }
  // The line under the table fades out as the table nears the bottom.
  const float fade = fe_info_separator_fade(rect.bottom, top);
  if (!test && frame && fade > 0.0f) {
    TextParams line = params;
    line.style.colour = fe_info_separator_colour(fade);
    const float y = top + kInfoSeparatorGap * 0.5f;
    fe_draw_line(AnchoredPoint{rect.left, y, rect.anchor0}, AnchoredPoint{rect.right, y, rect.anchor0},
                 kInfoSeparatorThickness, *frame, layer, line);
  }
  char description[kChallengeDescribeSize];
  c->ops->describe(*c, description, sizeof description);
  AnchoredRect below = rect;
  below.top = top + kInfoSeparatorGap;
  // The description starts below the gap even when the separator has faded out, so the fit does
  // not depend on the line being drawn.
  if (test) return fe_draw_bullet_lines(description, uint32_t(std::strlen(description)), nullptr, layer, below, params, true);
  if (frame) fe_draw_bullet_lines(description, uint32_t(std::strlen(description)), frame, layer, below, params, false);
  return true;
}

uint32_t fe_info_hint_string(int32_t kind) {
  if (kind != kFeInfoHint) return kInfoHintOther;
  const bool no_controller = g_controller_used == 0 || inp_current_controller() == kNoSlot;
  return no_controller ? kInfoHintNoController : kInfoHintController;
}

// The fade runs over the last 20 units: a table ending 10 above the bottom gives 0.5, one that
// reaches it gives 0.
float fe_info_separator_fade(float bottom, float table_end) {
  return table_end < bottom ? std::min(1.0f, (bottom - table_end) * 0.05f) : 0.0f;
}

// Alpha is scaled along with the colour. At fade 1 the lanes round to 99, 176, 255 and 255, which
// pack to 0xFFFFB063.
uint32_t fe_info_separator_colour(float fade) {
  const float rgba[4] = {0.39f, 0.69f, 1.0f, 1.0f};
  uint32_t word = 0;
  for (int i = 0; i < 4; ++i) {
    const float v = std::clamp(rgba[i] * fade, 0.0f, 1.0f);
    word |= uint32_t(std::lround(v * 255.0f)) << (8 * i);
  }
  return word;
}

uint32_t fe_info_rating_string(int32_t challenge) {
  // The range test comes before the rank array is indexed.
  if (challenge < 0 || challenge >= kChallengeCount || g_save.load_mode == kSaveLoadRunning) return kInfoNoRating;
  const int32_t best = challenge_best_saved_rank(g_save.live.challenge_ranks[challenge]);
  return best ? kInfoRatingFirst + uint32_t(best) : kInfoNoRating;
}

uint32_t fe_info_level_text(int32_t challenge, char* out, uint32_t capacity) {
  const Challenge* c = play_challenge_at(challenge);
  if (!c || !capacity) return 0;
  // A song number past the song slots stands for a challenge without a fixed level, so it must not
  // be used to index the song names.
  if (c->def->song >= kSongSlots) {
    uint32_t n = 0;
    const char* any = fe_page_string(kInfoAnyLevel, &n);
    const int w = format_print(out, capacity, "%.*s", int(n), any);
    // A negative print result is reported as a full buffer, capacity - 1 characters.
    return w < 0 ? capacity - 1 : uint32_t(w);
  }
  uint32_t s = 0, d = 0;
  const char* song = fe_page_string(kStringSongNames + c->def->song, &s);
  const char* difficulty = fe_page_string(kInfoDifficultyNames + c->def->difficulty, &d);
  const int w = format_print(out, capacity, "%.*s - %.*s", int(s), song, int(d), difficulty);
  return w < 0 ? capacity - 1 : uint32_t(w);
}

// From 25 the sizes run 18.75, 14.06, 10.55, 7.91, 5.93, 4.45 and then stop at 4.
float fe_info_shrink(float size) { return std::max(size * 0.75f, kFeInfoSmallestSize); }

// A cleared fit would mean text of size 0, so it is set back to 1 by hand.
void fe_info_reset() { g_fe_info = FeInfoBox{}; g_fe_info.fit = 1.0f; }

void fe_info_open(int32_t kind, int32_t number) {
  FeInfoBox& b = g_fe_info;
  b.page.want_shown = 1;
  b.page.edge = 1;
  // The band starts at rest at its lowest place and stays there until a slide target is given.
  b.position = b.target = b.velocity = 0.0f;
  b.kind = kind;
  b.number = number;
}

// The fit is left alone, so a size shrunk for one node carries over to the next until the box has
// been hidden.
void fe_info_show(int32_t kind, int32_t number, float target) {
  g_fe_info.kind = kind;
  g_fe_info.number = number;
  g_fe_info.target = target;
}

void fe_info_point(int32_t kind, int32_t number) {
  g_fe_info.kind = kind;
  g_fe_info.number = number;
}

void fe_info_slide(float target) { g_fe_info.target = target; }

void fe_info_close() { g_fe_info.page.want_shown = 0; }

void fe_info_rect(AnchoredRect* out, float position) {
  const TextParams params = fe_ui_text_params(kFeInfoTextSize, 0);
  const float line = kFeInfoTextSize * info_line_ratio(params.font);
  const float usable = g_ui_screen.usable_width;
  const float w = std::max(usable * 0.85f, 920.0f);
  AnchoredRect r{};
  r.anchor0 = 2;
  r.anchor1 = 2;
  r.left = (usable - w) * 0.5f;
  r.right = r.left + w;
  r.bottom = 700.0f;
  // With a line ratio of 1, position 0 puts the top at 700 - 75 - 52 = 573 and position 1 at 410;
  // the bottom stays at 700, so the band grows upwards.
  const float low = 700.0f - 3.0f * line * info_line_ratio(params.font) - 52.0f;
  r.top = low + (410.0f - low) * position;
  *out = r;
}

void fe_info_update() {
  FeInfoBox& b = g_fe_info;
  if (!fe_page_step(&b.page)) return;
  g_back_prompt_frames = 2;
  const float dt = g_frame_state.dt;
  // A critically damped spring of rate 10, solved exactly for the frame's dt, so a long frame
  // cannot make it overshoot wildly or blow up. From rest at 0 with target 1, a step of 0.1 s
  // gives e = 0.368, moved = -0.736 and position 0.264.
  const float x = b.position - b.target;
  const float e = std::exp(-10.0f * dt);
  const float d = 10.0f * x + b.velocity;
  const float moved = e * (x + d * dt);
  // The velocity is kept between frames, so a target changed midway bends the motion without a
  // jerk.
  b.velocity = e * d - 10.0f * moved;
  b.position = moved + b.target;
  fe_info_rect(&b.rect, b.position);
  const double t = b.page.panel.open_time + double(dt);
  ui_kick_panel_bounce(&b.page.panel, kFeStyleOverlay, t, b.rect);
  ui_update_panel_clock(t, t - b.page.close_timer, &b.page.panel, kFeStyleOverlay);
}

void fe_info_draw() {
  FeInfoBox& b = g_fe_info;
  if (!b.page.shown) {
    // A hidden box forgets its shrunk size, so the next opening starts from the full size again.
    b.fit = 1.0f;
    return;
  }
  // A closing box drops to layer 0 while it is still shown.
  const int32_t layer = b.page.want_shown ? 1 : 0;
  AnchoredRect grown;
  const UiPanelFrame* frame = ui_animate_panel_rect(b.rect, &grown, b.page.panel, kFeStyleOverlay, false, 0);
  if (!frame) return;
  // Over the map's nodes the box shows the picture behind it blurred, as the
  // song page's panels do: its text never reads over a node or a label.
  ui_draw_panel(*frame, layer, &kFeOverlayBackdrop, false);
  if (b.kind == kFeInfoNothing) return;
  AnchoredRect content = b.rect;
  content.left += kInfoInset;
  content.right -= kInfoInset;
  content.top += kInfoInset;
  content.bottom -= kInfoInset;
  float size = b.fit * kFeInfoTextSize;
  // Shrinks until the content fits; the size is kept for the next frames.
  while (!fe_info_content(b, fe_ui_text_params(size, kInfoWrapWords), frame, layer, content, true) &&
         size >= kFeInfoSmallestSize + 1.5e-5f) {
    // The floor of 4 ends the loop: at that size the text is drawn even if it is still too tall.
    size = fe_info_shrink(size);
    b.fit = size * 0.04f;
  }
  fe_info_content(b, fe_ui_text_params(size, kInfoWrapWords), frame, layer, content, false);
}
