// Drawing of the result page and the count-in digit: panels of the front
// end's style with their texts.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "data/save/saved_game.h"
#include "frontend/pages/message_post.h"
#include "frontend/pages/preview_set.h"
#include "frontend/pages/text_style.h"
#include "frontend/flows/in_game.h"
#include "frontend/pages/utils.h"
#include "frontend/pages/result.h"
#include "frontend/module/strings.h"
#include "play/song/challenges.h"
#include "play/song/play.h"
#include "render/textures/table.h"
#include "ui/panels/anchored_rect.h"
#include "ui/draw/calls.h"
#include "ui/panels/panel.h"
#include "ui/panels/panel_text.h"
#include "ui/text/icon_table.h"

namespace {

constexpr uint8_t kPlaceCentred = 58;  // centred both ways, line wrap
constexpr uint8_t kPlaceLeft = 56;     // left, centred vertically, line wrap
// Colours carry their alpha in the top byte; this is black at 200 of 255.
constexpr uint32_t kShadowColour = 0xC8000000u;
constexpr uint32_t kPassedColour = 0xFF00FF00u;
constexpr uint32_t kFailedColour = 0xFF0000FFu;
constexpr uint8_t kResultAnchors = kAnchorInset;
constexpr int32_t kTopLayer = 1;

// Row labels and the strings of the page.
constexpr uint32_t kStringTitlePassed = 327;
constexpr uint32_t kStringTitleFailed = 328;
constexpr uint32_t kStringContinue = 300;
constexpr uint32_t kStringMedalFirst = 67;
constexpr uint32_t kStringChallengeVerdict = 109;
constexpr uint32_t kStringRatingFirst = 473;  // + the challenge rank
constexpr uint32_t kMedalIconFirst = 4;        // + the medal: icons 5-9 of the built-in images
constexpr float kMedalImageHeight = 100.0f;
// Indexed by row number, so the order must follow rows 0 to 7 of the result page. Later rows have
// texts of their own.
const char* const kRowLabels[8] = {"Catches", "Ratings", "Dodges", "Bad shots", "Best streak", "Correct",
                                   "Fuel used", "Score"};

UiPanel g_result_panel{};
UiPanel g_count_panel{};
uint8_t g_panels_seeded = 0;

// A missing string and an empty one both give the fallback, so callers always have a text to draw
// as long as the fallback is not null.
const char* page_string(uint32_t id, const char* fallback) {
  uint32_t length = 0;
  const char* text = fe_string_lookup(&length, id);
  return text && length ? text : fallback;
}

// The page keeps 180 free on each side until that would leave less than 800, then becomes 800 wide
// and centred. A width of 1280 gives 180 to 1100, and 1000 gives 100 to 900; below 800 the rect
// runs past both edges. A screen size not yet set is taken as 1280 x 720.
void page_rects(AnchoredRect* header, AnchoredRect* body) {
  const float w = g_ui_screen.usable_width > 0.0f ? g_ui_screen.usable_width : 1280.0f;
  const float h = g_ui_screen.usable_height > 0.0f ? g_ui_screen.usable_height : 720.0f;
  float left = 180.0f, right = w - 180.0f;
  if (w - 360.0f < 800.0f) {
    left = (w - 800.0f) / 2.0f;
    right = left + 800.0f;
  }
  *header = AnchoredRect{left, 20.0f, right, 90.0f, kResultAnchors, kResultAnchors};
  *body = AnchoredRect{left, 100.0f, right, h - 20.0f, kResultAnchors, kResultAnchors};
}

// Colour 0 is a signal rather than a colour: it leaves the one from the text parameters in place.
void draw_text(const char* text, const AnchoredRect& rect, const UiPanelFrame& frame, float size, uint8_t placement,
               uint32_t colour) {
  TextParams params = fe_ui_text_params(size, placement);
  params.style.shadow_colour = kShadowColour;
  if (colour) params.style.colour = colour;
  ui_draw_text_in_rect(uint32_t(std::strlen(text)), text, rect, frame, kTopLayer, params, rect);
}

// The value text of a row, counting up while it is the row just revealed.
void row_value(const ResultPage& page, int32_t row, char* out, size_t capacity) {
  const SongResult& r = page.result;
  const int32_t* c = r.stats.counters;
  // page.row is the next row to reveal, so the row now counting is the one before it. Earlier rows
  // show their final values at once.
  const bool counting = page.row == row + 1 && page.count_duration > 0.0f;
  const float k = counting ? std::min(1.0f, page.count_time / page.count_duration) : 1.0f;
  // Halfway through its count, a value of 10 shows 5. The cap matters for large values, where the
  // conversion to float can round up past the true number: 16777219 becomes 16777220.
  auto shown = [k](int32_t value) { return std::min(value, int32_t(std::nearbyint(float(value) * k))); };
  switch (row) {
    case 0: {
      // The denominator sums counters 0 to 7, while the counted number takes only 0, 1, 2, 4 and 6
      // of them, so the two differ whenever 3, 5 or 7 is not zero.
      int32_t all = 0;
      for (int n = 0; n < 8; ++n) all += c[n];
      std::snprintf(out, capacity, "%i/%i", shown(fe_result_counted_value(r, 0)), all);
      break;
    }
    case 1:
      // All three share one progress factor and so reach their final values together.
      std::snprintf(out, capacity, "%i/%i/%i", shown(c[2]), shown(c[1]), shown(c[0]));
      break;
    case 2: {
      int32_t all = 0;
      for (int n = 8; n < 24; ++n) all += c[n];
      std::snprintf(out, capacity, "%i/%i", shown(fe_result_counted_value(r, 2)), all);
      break;
    }
    case 3:
      fe_format_thousands(out, capacity, shown(c[24]));
      break;
    case 5:
      // Not scaled by the count: the percentage, like the score below, appears complete as soon as
      // its row is revealed.
      std::snprintf(out, capacity, "%03.1f%%", double(100.0f * score_correct_ratio(&r.stats)));
      break;
    case 7:
      fe_format_thousands(out, capacity, r.stats.score);
      break;
    default:
      // Serves the best streak and the fuel rows, whose counted value is the whole text.
      std::snprintf(out, capacity, "%u", unsigned(shown(fe_result_counted_value(r, row))));
  }
}

// The medal's picture under its verdict: 100 high, as wide as its aspect
// makes it, centred; nothing when the icon or its texture is missing.
void draw_medal_image(int32_t medal, float centre_x, float top, const AnchoredRect& anchors, float alpha) {
  const TextIconData* icon = text_entry_by_index(kMedalIconFirst + uint32_t(medal));
  // The id must fit the 16 bits the image call takes; zero and negative ids mean there is nothing
  // to draw.
  if (!icon || icon->texture <= 0 || icon->texture > 0xFFFF) return;
  uint32_t width = 0, height = 0;
  if (!tex_get_size(&width, &height, tex_get(uint32_t(icon->texture))) || !width || !height) return;
  // Half the width at the fixed height: a 256 x 128 texture gives 100, so the picture is 200 wide.
  // As the rect then has the texture's own aspect, the fitted drawing has nothing to crop.
  const float half = 0.5f * kMedalImageHeight * float(width) / float(height);
  const AnchoredRect rect{centre_x - half, top, centre_x + half, top + kMedalImageHeight, anchors.anchor0,
                          anchors.anchor1};
  fe_draw_image_fitted(rect, kTopLayer, uint16_t(icon->texture), alpha);
}

}  // namespace

// Reads the page record without changing it, so the reveal depends on the update alone. Header and
// body are two rects animated from one panel, and drawing stops at the first that yields no frame.
// Below the title, a running line rect is moved down past each block that is drawn.
void fe_result_draw() {
  const ResultPage& page = g_result_page;
  if (page.current == kResultPageClosed) return;
  // Seeded once on the first draw, and not again when the page is reopened; the page's own clock
  // drives the animation.
  if (!g_panels_seeded) {
    ui_init_panel(&g_result_panel, 0x5EED0001u, 0.0);
    g_panels_seeded = 1;
  }
  const double t = page.panel_clock;
  AnchoredRect header, body, grown;
  page_rects(&header, &body);
  // The second time lags behind the first by the closing timer, so the two are equal while the
  // page is fully open and part as it closes.
  ui_update_panel_clock(t, t - page.close_timer, &g_result_panel, kFeStyleFront);
  const UiPanelFrame* head_frame = ui_animate_panel_rect(header, &grown, g_result_panel, kFeStyleFront, false, 0);
  if (!head_frame) return;
  ui_draw_panel(*head_frame, kTopLayer, nullptr, false);
  char text[256];
  // Songs are numbered downwards from ten: slot 0 shows as 10 and slot 9 as 01.
  fe_format_512(text, "%s %02d: %s", page.play_mode == kPlayModeFreePlay ? "Free play" : "Career", 10 - int(page.song),
                page_string(kStringSongNames + page.song, ""));
  draw_text(text, header, *head_frame, 30.0f, kPlaceCentred, 0);
  const UiPanelFrame* body_frame = ui_animate_panel_rect(body, &grown, g_result_panel, kFeStyleFront, false, 0x1FC43EF8u);
  if (!body_frame) return;
  ui_draw_panel(*body_frame, kTopLayer, nullptr, false);
  const AnchoredRect inner{body.left + 25.0f, body.top + 25.0f, body.right - 25.0f, body.bottom - 25.0f, body.anchor0,
                           body.anchor1};
  const bool passed = page.result.passed != 0;
  AnchoredRect line{inner.left, inner.top, inner.right, inner.top + 36.0f, inner.anchor0, inner.anchor1};
  draw_text(page_string(passed ? kStringTitlePassed : kStringTitleFailed, passed ? "Song complete" : "Song failed"),
            line, *body_frame, 26.0f, kPlaceCentred, passed ? kPassedColour : kFailedColour);
  // The title is 36 high, which leaves a gap of 10 before the first row.
  line.top += 46.0f;
  const float mid = (inner.left + inner.right) / 2.0f;
  for (int32_t row = 0; row < 8; ++row) {
    // A row that does not exist takes no space, so the ones after it move up. A row not yet
    // revealed is skipped too, and as rows come out in order, those already shown never shift.
    if (!(page.row_flags & (1u << row)) || row >= page.row) continue;
    line.bottom = line.top + 30.0f;
    AnchoredRect label = line, value = line;
    // Label and value each get one half of the line, so the values line up in a column at the
    // middle whatever the label's length.
    label.right = mid;
    value.left = mid;
    draw_text(kRowLabels[row], label, *body_frame, 24.0f, kPlaceLeft, 0);
    row_value(page, row, text, sizeof text);
    draw_text(text, value, *body_frame, 24.0f, kPlaceLeft, 0);
    line.top += 32.0f;
  }
  line.top += 10.0f;
  if ((page.row_flags & (1u << 8)) && page.row > 8) {
    line.bottom = line.top + 30.0f;
    // The stored score is looked up only when this result did not set a new one; the song and
    // difficulty are those captured when the page opened.
    const int32_t low = page.result.new_best_score
                            ? page.result.stats.score
                            : fe_result_lowest_score(&g_save.live, page.song, page.difficulty);
    if (page.result.new_best_score)
      std::snprintf(text, sizeof text, "New low score!");
    else if (low == kSaveNoScore)
      std::snprintf(text, sizeof text, "Low score: none");
    else
      std::snprintf(text, sizeof text, "Low score: %d", low);
    draw_text(text, line, *body_frame, 24.0f, kPlaceLeft, 0);
    line.top += 40.0f;
  }
  if ((page.row_flags & (1u << 9)) && page.row > 9 && page.play_mode == kPlayModeChallenge) {
    // A challenge's verdict: its rating once passed, else its own account
    // of what failed it.
    line.bottom = line.top + 36.0f;
    if (passed) {
      // The rank is capped at 12, so the rating strings stay within 473 to 485; a rank of 20 reads
      // 485.
      const uint32_t rating = kStringRatingFirst + std::min<uint32_t>(page.result.rank, 12);
      fe_format_512(text, "%s %s", page_string(kStringChallengeVerdict, ""), page_string(rating, ""));
      draw_text(text, line, *body_frame, 26.0f, kPlaceCentred, kPassedColour);
    } else if (play_challenge_status_text(text, sizeof text)) {
      // Drawn only when the play supplies a status text; otherwise the line stays blank.
      draw_text(text, line, *body_frame, 24.0f, kPlaceCentred, kFailedColour);
    }
  } else if ((page.row_flags & (1u << 9)) && page.row > 9 && page.result.medal > 0 && page.result.medal <= 5) {
    line.bottom = line.top + 36.0f;
    // The medal is 1 to 5 here, which selects strings 68 to 72.
    draw_text(page_string(kStringMedalFirst + uint32_t(page.result.medal), "Medal"), line, *body_frame, 26.0f,
              kPlaceCentred, 0);
    // The picture starts right under the verdict's line and takes the body panel's alpha, so both
    // fade together.
    draw_medal_image(page.result.medal, mid, line.bottom, inner, body_frame->alpha);
  }
  // The button's text appears under the same condition that lets step_rows accept the finishing
  // press, so it is not offered while rows are still coming out.
  if (page.row >= kResultRows) {
    const AnchoredRect button{inner.right - 200.0f, inner.bottom - 40.0f, inner.right, inner.bottom, inner.anchor0,
                              inner.anchor1};
    draw_text(page_string(kStringContinue, "Continue"), button, *body_frame, 25.0f, kPlaceCentred, 0);
  }
}

// Draws one character in a 400 x 400 panel at the middle of the screen: 440 to 840 by 160 to 560
// at 1280 x 720. It has a panel of its own, so its animation does not disturb the result page's.
// The caller supplies the clock, and passing it as both times leaves out any closing phase.
void fe_draw_count_in_digit(char digit, float alpha, float size, double panel_clock) {
  static uint8_t seeded = 0;
  if (!seeded) {
    ui_init_panel(&g_count_panel, 0x5EED0002u, 0.0);
    seeded = 1;
  }
  const float w = g_ui_screen.usable_width > 0.0f ? g_ui_screen.usable_width : 1280.0f;
  const float h = g_ui_screen.usable_height > 0.0f ? g_ui_screen.usable_height : 720.0f;
  const AnchoredRect rect{w / 2.0f - 200.0f, h / 2.0f - 200.0f, w / 2.0f + 200.0f, h / 2.0f + 200.0f, kAnchorInset,
                          kAnchorInset};
  ui_update_panel_clock(panel_clock, panel_clock, &g_count_panel, kFeStyleFront);
  AnchoredRect grown;
  const UiPanelFrame* frame = ui_animate_panel_rect(rect, &grown, g_count_panel, kFeStyleFront, false, 0);
  if (!frame) return;
  // The terminator is needed because draw_text measures its text with strlen.
  const char text[2] = {digit, 0};
  // Clamped first so that the alpha cannot spill out of its byte, then rounded: 0.5 becomes 128.
  const uint32_t a = uint32_t(std::clamp(alpha, 0.0f, 1.0f) * 255.0f + 0.5f);
  // The white bits keep this value from being 0 even at alpha 0, so draw_text does not fall back
  // to the style's own colour and show a digit that should be invisible.
  draw_text(text, rect, *frame, size, kPlaceCentred, (a << 24) | 0x00FFFFFFu);
}
