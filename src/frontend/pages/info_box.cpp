#include "frontend/pages/info_box.h"

#include <algorithm>
#include <cmath>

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
#include "ui/text/fonts.h"

FeInfoBox g_fe_info;

namespace {

constexpr uint32_t kInfoRatingFirst = 473;
constexpr uint32_t kInfoNoRating = 405;
constexpr uint32_t kInfoDifficultyNames = 339;
constexpr uint32_t kInfoHintOther = 487;
constexpr uint32_t kInfoHintController = 486;
constexpr float kInfoInset = 25.0f;

float info_line_ratio(uint8_t font) {
  const FontSlot& slot = g_font_slots[font % kFontSlots];
  return slot.glyph_data ? slot.inv_ascent_ratio : 1.0f;
}

// The content as text: the three labelled rows and the description for a
// challenge, the reward for a level node, a hint otherwise.
uint32_t info_content_text(const FeInfoBox& box, char* out, uint32_t capacity) {
  uint32_t length = 0;
  out[0] = 0;
  if (box.kind == kFeInfoChallenge) {
    const Challenge* c = play_challenge_at(box.number);
    if (!c) return 0;
    char level[256];
    fe_info_level_text(box.number, level, sizeof level);
    uint32_t n = 0;
    const char* name = fe_page_string(c->def->name, &n);
    uint32_t r = 0;
    const char* rating = fe_page_string(fe_info_rating_string(box.number), &r);
    char description[kChallengeDescribeSize];
    c->ops->describe(*c, description, sizeof description);
    const int w = format_print(out, capacity, "%.*s\n%.*s\n%s\n%s", int(n), name, int(r), rating, level, description);
    length = w < 0 ? capacity - 1 : uint32_t(w);
  } else if (box.kind == kFeInfoLevel) {
    const char* text = fe_page_string(uint32_t(kStringUnlockLead), &length);
    const int w = format_print(out, capacity, "%.*s %d", int(length), text, int(box.number));
    length = w < 0 ? capacity - 1 : uint32_t(w);
  } else if (box.kind != kFeInfoNothing) {
    const uint32_t id = box.kind != kFeInfoHint ? kInfoHintOther : kInfoHintController;
    const char* text = fe_page_string(id, &length);
    length = std::min(length, capacity - 1);
    std::copy(text, text + length, out);
    out[length] = 0;
  }
  return length;
}

}  // namespace

uint32_t fe_info_rating_string(int32_t challenge) {
  if (challenge < 0 || challenge >= kChallengeCount || g_save.load_mode == kSaveLoadRunning) return kInfoNoRating;
  const int32_t best = challenge_best_saved_rank(g_save.live.challenge_ranks[challenge]);
  return best ? kInfoRatingFirst + uint32_t(best) : kInfoNoRating;
}

uint32_t fe_info_level_text(int32_t challenge, char* out, uint32_t capacity) {
  const Challenge* c = play_challenge_at(challenge);
  if (!c || !capacity) return 0;
  uint32_t s = 0, d = 0;
  const char* song = fe_page_string(kStringSongNames + c->def->song, &s);
  const char* difficulty = fe_page_string(kInfoDifficultyNames + c->def->difficulty, &d);
  const int w = format_print(out, capacity, "%.*s - %.*s", int(s), song, int(d), difficulty);
  return w < 0 ? capacity - 1 : uint32_t(w);
}

float fe_info_shrink(float size) { return std::max(size * 0.75f, kFeInfoSmallestSize); }

void fe_info_reset() { g_fe_info = FeInfoBox{}; g_fe_info.fit = 1.0f; }

void fe_info_open(int32_t kind, int32_t number) {
  FeInfoBox& b = g_fe_info;
  b.page.want_shown = 1;
  b.page.edge = 1;
  b.position = b.target = b.velocity = 0.0f;
  b.kind = kind;
  b.number = number;
}

void fe_info_show(int32_t kind, int32_t number, float target) {
  g_fe_info.kind = kind;
  g_fe_info.number = number;
  g_fe_info.target = target;
}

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
  const float low = 700.0f - 3.0f * line * info_line_ratio(params.font) - 52.0f;
  r.top = low + (410.0f - low) * position;
  *out = r;
}

void fe_info_update() {
  FeInfoBox& b = g_fe_info;
  if (!fe_page_step(&b.page)) return;
  g_back_prompt_frames = 2;
  const float dt = g_frame_state.dt;
  const float x = b.position - b.target;
  const float e = std::exp(-10.0f * dt);
  const float d = 10.0f * x + b.velocity;
  const float moved = e * (x + d * dt);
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
    b.fit = 1.0f;
    return;
  }
  const int32_t layer = b.page.want_shown ? 1 : 0;
  AnchoredRect grown;
  const UiPanelFrame* frame = ui_animate_panel_rect(b.rect, &grown, b.page.panel, kFeStyleOverlay, false, 0);
  if (!frame) return;
  ui_draw_panel(*frame, layer, nullptr, false);
  if (b.kind == kFeInfoNothing) return;
  AnchoredRect content = b.rect;
  content.left += kInfoInset;
  content.right -= kInfoInset;
  content.top += kInfoInset;
  content.bottom -= kInfoInset;
  char text[kChallengeDescribeSize + 1024];
  const uint32_t length = info_content_text(b, text, sizeof text);
  float size = b.fit * kFeInfoTextSize;
  // Shrinks until the text fits; the size is kept for the next frames.
  while (!fe_draw_bullet_lines(text, length, frame, layer, content, fe_ui_text_params(size, 0), true) &&
         size >= kFeInfoSmallestSize + 1.5e-5f) {
    size = fe_info_shrink(size);
    b.fit = size * 0.04f;
  }
  fe_draw_bullet_lines(text, length, frame, layer, content, fe_ui_text_params(size, 0), false);
}
