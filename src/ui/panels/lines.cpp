// The LED lines of a text panel: their setters, the animated text change,
// how the boards follow the panel's states, sparkles, the idle glint and the
// meter's hit test.
#include <cmath>
#include <cstring>

#include "core/system/frame_state.h"
#include "core/math/random.h"
#include "render/draw/command_push.h"
#include "render/draw/records.h"
#include "render/post/glow.h"
#include "ui/panels/text_panel.h"
#include "ui/panels/boards.h"
#include "ui/text/variables.h"

namespace {
constexpr uint32_t kLineTextMax = kTextPanelTextBytes - 1;
constexpr uint8_t kMeterMax = 10;
constexpr float kScrollU = 0.011666667f;
constexpr float kScrollV = -0.005f;
constexpr float kFadeIn = 1.0f / 15.0f;
constexpr float kDotSize = 0.1f;
constexpr uint8_t kCloseOrdinary = 0;
constexpr uint8_t kCloseChosen = 1;
constexpr uint32_t kGlintLayer = 20;  // the layer the boards draw in
constexpr uint8_t kGlintOrder = 127;
constexpr float kGlintInner = 2.5f;   // x the glint's speed
constexpr float kGlintOuter = 4.0f;


// Null for a stale handle or a line past kTextPanelMaxLines. The kind's own line count is not
// looked at, so a setter may fill a line that is not drawn.
TextPanelLine* line_of(GenHandle handle, uint32_t line, TextPanel** out_panel) {
  TextPanel* panel = text_panel_resolve(handle);
  if (!panel || line >= kTextPanelMaxLines) return nullptr;
  if (out_panel) *out_panel = panel;
  return &panel->lines[line];
}

// A line with content is changed by the slide unless asked to be immediate.
void line_mark_changed(TextPanelLine* line, uint8_t previous_content, bool immediate) {
  // An empty line has no old content to switch off first, so the new content is drawn at once.
  if (immediate || previous_content == TEXT_LINE_NONE) {
    line->redraw = TEXT_LINE_DRAW_NOW;
  } else {
    line->redraw = TEXT_LINE_CHANGE_PENDING;
    // Makes line_step_change deal fresh delays, even when new content arrives while an earlier
    // change is still running.
    line->change_started = 0;
  }
}

// Cuts the text to the buffer and clears every byte first, which ends the string and removes the
// tail of a longer one. Null or empty text still counts as content, so the next change slides. The
// text must not lie in this line's own buffer, which is cleared before the copy.
void line_set_text(TextPanelLine* line, const char* text, uint32_t length, bool immediate, bool arrows) {
  const uint8_t previous = line->content;
  if (length > kLineTextMax) length = kLineTextMax;
  std::memset(line->text, 0, sizeof line->text);
  if (text) std::memcpy(line->text, text, length);
  line->content = TEXT_LINE_TEXT;
  line->arrows = arrows ? 1 : 0;
  line_mark_changed(line, previous, immediate);
}

// fmod keeps the sign, so a falling phase needs the period added: -0.005 with period 1 becomes
// 0.995. A zero period would give NaN.
float line_wrap(float value, float period) {
  value = std::fmod(value, period);
  return value < 0.0f ? value + period : value;
}

// Leaves the fraction for later calls, so a rate below one still yields a count now and then: at
// 0.4 a call the results run 0, 0, 1.
uint32_t line_take_whole(float* accumulator) {
  const float n = std::floor(*accumulator);
  *accumulator -= n;
  return n > 0.0f ? static_cast<uint32_t>(n) : 0u;
}

int32_t line_round(float value) { return static_cast<int32_t>(std::lrint(value)); }

uint16_t panel_board_columns(const TextPanelKindRow& kind) { return static_cast<uint16_t>(2 * kind.margin_x + kind.text_columns); }
uint16_t panel_board_rows(const TextPanelKindRow& kind) { return static_cast<uint16_t>(2 * kind.margin_y + kind.text_rows); }

void line_render(const TextPanel* panel, uint32_t index, int32_t dx, int32_t dy) {
  const TextPanelBoardOps& ops = text_panels_board_ops();
  const TextPanelLine& line = panel->lines[index];
  if (!ops.render || !line.board.value) return;
  TextPanelLineDraw draw{};
  draw.kind = panel->kind;
  draw.content = line.content;
  draw.dim = line.dim;
  draw.arrows = line.arrows;
  draw.text = line.text;
  // The first text byte doubles as the icon number or, below, the meter value, depending on the
  // content.
  draw.icon = line.content == TEXT_LINE_ICON ? static_cast<uint8_t>(line.text[0]) : 0;
  draw.dx = dx;
  draw.dy = dy;
  if (line.content == TEXT_LINE_METER) {
    const TextPanelMeterPlace place = text_panel_meter_place(panel->kind);
    draw.meter_value = static_cast<uint8_t>(line.text[0]);
    draw.meter_x = place.x;
    draw.meter_y = place.y;
  }
  ops.render(text_panel_board_table(panel->kind, index), line.board, draw);
}

// Reasons 1 and 2 give the chosen effect on an activated panel; from 3 on the variant is used even
// then. With variant 3, reason 2 gives 1 when activated and 3 when not, and reason 0 gives 0. A
// variant outside 2..4 falls back to the ordinary record.
uint8_t panel_close_record(const TextPanel* panel) {
  const uint8_t variant = g_text_panels && g_text_panels->close_variant >= 2 && g_text_panels->close_variant <= 4
                              ? g_text_panels->close_variant
                              : kCloseOrdinary;
  if (panel->close_reason <= 0) return kCloseOrdinary;
  if (panel->close_reason >= 3) return variant;
  return panel->activated ? kCloseChosen : variant;
}

// The old content goes out LED by LED, then the new one slides in.
void line_step_change(TextPanel* panel, uint32_t index) {
  const TextPanelBoardOps& ops = text_panels_board_ops();
  const TextPanelKindRow& kind = kTextPanelKinds[panel->kind];
  TextPanelLine& line = panel->lines[index];
  const uint32_t table = text_panel_board_table(panel->kind, index);
  if (line.redraw == TEXT_LINE_CHANGE_PENDING) {
    if (!kind.has_text_change) {
      line_render(panel, index, 0, 0);
      line.redraw = TEXT_LINE_CLEAN;
      return;
    }
    // Delays are dealt once per change; dealing them on each update would restart the switch-off.
    if (!line.change_started) {
      if (ops.give_change_delays) ops.give_change_delays(table, line.board, rand_next(&g_rand_state));
      line.change_started = 1;
    }
    const uint32_t lit = ops.clear_expired ? ops.clear_expired(table, line.board) : 0;
    if (lit != 0) return;
    if (ops.hold_delays) ops.hold_delays(table, line.board);
    line.change_position = kTextPanelChange.start;
    line.change_velocity = 0.0f;
    line.change_sparkles = 0.0f;
    line.redraw = TEXT_LINE_CHANGE_RUNNING;
    return;
  }
  // Running: one critically damped step of a whole update toward 0.
  const float w = kTextPanelChange.stiffness;
  // Closed form of the damped spring at time 1. The velocity line needs the position already
  // updated above it. For w = 0.5, position 1 and velocity 0, u is 0.5, the new position about
  // 0.910 and the new velocity about -0.152.
  const float e = std::exp(-w);
  const float u = w * line.change_position + line.change_velocity;
  line.change_position = (line.change_position + u) * e;
  line.change_velocity = u * e - w * line.change_position;
  const TextPanelSlide slide = text_panel_change_slide(panel->kind, line.change_position);
  line_render(panel, index, slide.dx, slide.dy);
  line.change_sparkles += kTextPanelChange.sparkle_rate;
  const uint32_t n = line_take_whole(&line.change_sparkles);
  if (n && ops.sparkle)
    ops.sparkle(table, line.board, slide.strip_x, slide.strip_y, slide.strip_w, slide.strip_h, n,
                rand_next(&g_rand_state));
  // Both offsets round to 0 once the content is within half an LED of its place; the render above
  // has then already drawn it there.
  if (slide.dx == 0 && slide.dy == 0) line.redraw = TEXT_LINE_CLEAN;
}
}  // namespace

TextPanelMeterPlace text_panel_meter_place(uint32_t kind_index) {
  const TextPanelKindRow& kind = kTextPanelKinds[kind_index < kTextPanelKindCount ? kind_index : 0];
  // Signed, because a meter wider than the text area makes the difference below negative.
  const int32_t columns = kind.text_columns;
  // On the narrow kind the bars start left of the board: the blits clip.
  return TextPanelMeterPlace{kind.margin_x + (columns - static_cast<int32_t>(kTextPanelMeterWidth)) / 2,
                             kind.margin_y + kind.text_rows / 2 - 4};
}

// Position 0 is in place; 1 or -1 moves the content a whole board away, margins included. The
// strip follows the moving edge within the text area, so it is scaled by the text size alone. A
// kind out of range is read as kind 0.
TextPanelSlide text_panel_change_slide(uint32_t kind_index, float position) {
  const TextPanelKindRow& kind = kTextPanelKinds[kind_index < kTextPanelKindCount ? kind_index : 0];
  const int32_t depth = kTextPanelChange.sparkle_depth;
  TextPanelSlide s{};
  if (kTextPanelChange.vertical) {
    s.dy = line_round(position * panel_board_rows(kind));
    int32_t edge = line_round(position * kind.text_rows);
    // From the negative side the content's far edge leads, and the strip lies just inside it. With
    // 20 text rows, depth 2 and position -0.25, the edge goes from -5 to 13, so the strip covers
    // rows 13 and 14; at 0.25 it covers rows 5 and 6.
    if (edge < 0) edge = edge - depth + kind.text_rows;
    s.strip_x = kind.margin_x;
    s.strip_y = kind.margin_y + edge;
    s.strip_w = kind.text_columns;
    s.strip_h = depth;
  } else {
    s.dx = line_round(position * panel_board_columns(kind));
    int32_t edge = line_round(position * kind.text_columns);
    if (edge < 0) edge = edge - depth + kind.text_columns;
    s.strip_x = kind.margin_x + edge;
    s.strip_y = kind.margin_y;
    s.strip_w = depth;
    s.strip_h = kind.text_rows;
  }
  return s;
}

// Forgets the lines' board handles without releasing them, so boards still held must be released
// first.
void text_panel_reset_lines(TextPanel* panel) {
  for (TextPanelLine& line : panel->lines) {
    line = TextPanelLine{};
    line.redraw = TEXT_LINE_DRAW_NOW;
    mat34_identity(&line.plane);
  }
  panel->fade = 1.0f;
  panel->idle_animation = 0;
  panel->glint = TextPanelGlint{};
}

void text_set_panel_string(GenHandle handle, uint16_t string_id, uint32_t line, bool immediate, bool arrows) {
  TextPanelLine* l = line_of(handle, line, nullptr);
  if (!l) return;
  uint32_t length = 0;
  const char* text = text_lookup_string(string_id, &length);
  if (!text) length = 0;
  line_set_text(l, text, length, immediate, arrows);
}

// Writes the line with index 1, at once and without the slide; null empties it.
void text_panel_set_text(GenHandle handle, const char* text, bool arrows) {
  TextPanelLine* l = line_of(handle, 1, nullptr);
  if (!l) return;
  line_set_text(l, text, text ? static_cast<uint32_t>(std::strlen(text)) : 0, true, arrows);
}

// The meter style with a value of 0 or more shows the meter, cut at 10, so 14 lights 10 bars. With
// a negative value it is drawn as an icon, like any other style.
void text_set_panel_style(uint32_t line, GenHandle handle, uint8_t style, bool immediate, int32_t meter_value) {
  TextPanelLine* l = line_of(handle, line, nullptr);
  if (!l) return;
  const uint8_t previous = l->content;
  std::memset(l->text, 0, sizeof l->text);
  if (style == kTextPanelMeterStyle && meter_value >= 0) {
    l->text[0] = static_cast<char>(meter_value > kMeterMax ? kMeterMax : meter_value);
    l->content = TEXT_LINE_METER;
  } else {
    l->text[0] = static_cast<char>(style);
    l->content = TEXT_LINE_ICON;
  }
  line_mark_changed(l, previous, immediate);
}

// Marks even lines whose dim flag already matches, and the immediate draw ends a change that is
// pending or running on them.
void text_panel_set_lines_dim(uint8_t dim, TextPanel* panel) {
  if (!panel) return;
  for (TextPanelLine& line : panel->lines) {
    line.dim = dim;
    line.redraw = TEXT_LINE_DRAW_NOW;
  }
}

// Gives a bar 0..9, or -1 left of the meter or for a stale handle. Only point.x counts, from -1 at
// the board's left edge to 1 at its right. A bar takes four columns: 4 to 7 give bar 1, and
// everything from 36 on gives bar 9.
int32_t text_panel_hit_column(GenHandle handle, const Vec4& point) {
  const TextPanel* panel = text_panel_resolve(handle);
  if (!panel) return -1;
  const TextPanelKindRow& kind = kTextPanelKinds[panel->kind];
  const float m = static_cast<float>(kind.margin_x);
  const float q = static_cast<float>(kind.text_columns);
  const float px = (q + 2.0f * m) * (0.5f * point.x + 0.5f) - m;
  const int32_t c = static_cast<int32_t>(px);
  if (c + 2 < 0) return -1;
  const int32_t column = c + 2 - (static_cast<int32_t>(kind.text_columns) - static_cast<int32_t>(kTextPanelMeterWidth)) / 2 -
                         kind.margin_x;
  if (column < 0) return -1;
  return column / 4 < 9 ? column / 4 : 9;
}

// Starts and ends are found by comparing the panel with its previous_ fields, which this does not
// write. They must still hold the last update's values here and be brought up to date afterwards,
// or a kick or close is missed or repeated.
void text_panel_update_lines(TextPanel* panel) {
  const TextPanelBoardOps& ops = text_panels_board_ops();
  const TextPanelKindRow& kind = kTextPanelKinds[panel->kind];
  Mat34 planes[kTextPanelMaxLines];
  const uint32_t count = text_panel_line_planes(panel, planes);
  const bool focus_gained = panel->focused && !panel->previous_focused;
  const bool focus_lost = !panel->focused && panel->previous_focused;
  const bool reveal_started =
      panel->reveal_phase == TEXT_PANEL_REVEAL_SWINGING && panel->previous_reveal_phase != TEXT_PANEL_REVEAL_SWINGING;
  const bool close_started = panel->state == TEXT_PANEL_CLOSING && panel->previous_state != TEXT_PANEL_CLOSING;
  const bool close_cancelled = panel->previous_state == TEXT_PANEL_CLOSING && panel->state != TEXT_PANEL_CLOSING;
  for (uint32_t i = 0; i < count && i < kind.lines; ++i) {
    TextPanelLine& line = panel->lines[i];
    const uint32_t table = text_panel_board_table(panel->kind, i);
    float period[2] = {1.0f, 1.0f};
    if (ops.pattern_period) ops.pattern_period(table, period);
    line.scroll_u = line_wrap(line.scroll_u + kScrollU, period[0]);
    line.scroll_v = line_wrap(line.scroll_v + kScrollV, period[1]);
    if (!line.board.value && ops.alloc) {
      GenHandle board;
      if (ops.alloc(table, rand_next(&g_rand_state), kind.led_scale, panel_board_columns(kind), panel_board_rows(kind),
                    &board))
        line.board = board;
    }
    // Arriving and standing panels carry their boards; a shown (returning)
    // or closing panel leaves them where they were.
    if (panel->state == TEXT_PANEL_APPEARING || panel->state == TEXT_PANEL_IDLE) line.plane = planes[i];
    if (!line.board.value) continue;  // no board free: dark, tried again next update
    if (ops.place) ops.place(table, line.board, line.plane, line.scroll_u, line.scroll_v, kDotSize * panel->fade);
    // A line without a board does not get this far, so content set in the meantime stays marked
    // and appears once a board is found.
    if (line.redraw == TEXT_LINE_DRAW_NOW) {
      line_render(panel, i, 0, 0);
      line.redraw = TEXT_LINE_CLEAN;
    } else if (line.redraw == TEXT_LINE_CHANGE_PENDING || line.redraw == TEXT_LINE_CHANGE_RUNNING) {
      line_step_change(panel, i);
    }
    if (ops.kick) {
      if (focus_gained) ops.kick(table, line.board, TEXT_BOARD_LAYOUT_FOCUS_GAINED, rand_next(&g_rand_state));
      if (focus_lost) ops.kick(table, line.board, TEXT_BOARD_LAYOUT_FOCUS_LOST, rand_next(&g_rand_state));
      if (reveal_started) ops.kick(table, line.board, TEXT_BOARD_LAYOUT_REVEAL, rand_next(&g_rand_state));
    }
    if (close_started && ops.close) ops.close(table, line.board, panel_close_record(panel));
    // A pending change still needs its delays to switch the old LEDs off, so they are held only
    // otherwise.
    if (close_cancelled && ops.relight) ops.relight(table, line.board, line.redraw != TEXT_LINE_CHANGE_PENDING);
    if (kind.sparkles) {
      // The factor is about 1/2^32 and turns the random number into 0..1, so the rate added lies
      // between the kind's two rates.
      line.glint_sparkles +=
          kind.sparkle_rates[0] + (kind.sparkle_rates[1] - kind.sparkle_rates[0]) *
                                      static_cast<float>(rand_next(&g_rand_state)) * 2.3283064e-10f;
      const uint32_t n = line_take_whole(&line.glint_sparkles);
      if (n && ops.sparkle)
        ops.sparkle(table, line.board, 0, 0, panel_board_columns(kind), panel_board_rows(kind), n,
                    rand_next(&g_rand_state));
    }
  }
  // Raised after the lines are placed, so each update shows the fade it began with.
  panel->fade = std::fmin(panel->fade + kFadeIn, 1.0f);
}

// Waits, then runs one glint across the lines, with a single counter serving both. A wait of 0
// means none has been drawn yet. It uses the planes and boards that text_panel_update_lines left
// in the lines.
void text_panel_update_glint(TextPanel* panel) {
  const TextPanelKindRow& kind = kTextPanelKinds[panel->kind];
  if (!kind.idle_glint) return;
  TextPanelGlint& g = panel->glint;
  g.counter += 1;
  const bool standing = panel->state == TEXT_PANEL_IDLE;
  if (!g.active) {
    if (!standing) {
      g.counter = 0;
      g.wait = 0;
      return;
    }
    RandState rs;
    if (g.wait == 0) {
      rand_seed_taus88(rand_next(&g_rand_state), &rs);
      const bool just_arrived = panel->previous_state == TEXT_PANEL_APPEARING;
      // Inclusive ranges in updates: 60 to 120 for the first glint after arrival, 360 to 600
      // later. The arrival shows only while previous_state is still the appearing one.
      g.wait = just_arrived ? 60 + rand_next(&rs) % 61 : 360 + rand_next(&rs) % 241;
      g.counter = 0;
    }
    if (g.counter < g.wait) return;
    rand_seed_taus88(rand_next(&g_rand_state), &rs);
    const float a = static_cast<float>(rand_next(&rs)) * 2.3283064e-10f;
    const float b = static_cast<float>(rand_next(&rs)) * 2.3283064e-10f;
    g.counter = 0;
    g.active = 1;
    g.duration = 84 + rand_next(&rs) % 7;
    g.speed = 1.0f + 0.2f * static_cast<float>(rand_next(&rs)) * 2.3283064e-10f;
    g.sweep = 0.0f;
    g.start = Vec4{-1.0f, -0.8f + 0.05f * a, 0.0f, 1.0f};
    g.end = Vec4{1.0f, -0.8f + 0.05f * b, 0.0f, 1.0f};
    return;
  }
  // Ends after 84 to 90 updates, or at once when the panel stops standing; the wait of 0 makes the
  // next idle update draw a new one.
  if (!standing || g.counter >= g.duration) {
    g.active = 0;
    g.counter = 0;
    g.wait = 0;
    g.brightness = 0.0f;
    return;
  }
  const float t = static_cast<float>(g.counter) / static_cast<float>(g.duration);
  const Vec4 eased = vec4_ease_in_out(Vec4{t, t, t, t});
  g.point = Vec4{g.start.x + (g.end.x - g.start.x) * eased.x, g.start.y + (g.end.y - g.start.y) * eased.x,
                 g.start.z + (g.end.z - g.start.z) * eased.x, 1.0f};
  // Peaks at 1 halfway and falls off steeply only near the ends: at t = 0.1 it is about the cube
  // root of 0.2, 0.58. t stays below 1 here, so the base is not negative.
  g.brightness = std::pow(1.0f - std::fabs(2.0f * t - 1.0f), 0.3333f);
  g.sweep += 16.667f;
  const uint32_t n = line_take_whole(&g.sweep);
  const TextPanelBoardOps& ops = text_panels_board_ops();
  const TextPanelView& view = text_panels_view();
  for (uint32_t i = 0; i < kind.lines; ++i) {
    const TextPanelLine& line = panel->lines[i];
    if (!line.board.value) continue;
    const uint32_t table = text_panel_board_table(panel->kind, i);
    const Vec4 world = mat34_transform_point(line.plane, g.point);
    const Vec4 local = mat34_point_to_local_rigid(view.camera, world);
    if (ops.warp) ops.warp(table, line.board, local, Vec4{3.0f, 0.125f * g.brightness, 1.0f, 0.0f});
    if (n && ops.sparkle)
      ops.sparkle(table, line.board, kind.margin_x + line_round(kind.text_columns * eased.x), kind.margin_y, 1,
                  kind.text_rows, n, rand_next(&g_rand_state));
  }
}

// The glint's speed sets no pace, which comes from its duration. It scales the sprite and the
// glow, from 2.5 and 4.0 at speed 1 to 3.0 and 4.8 at 1.2.
void text_panel_draw_glint(const TextPanel* panel) {
  const TextPanelGlint& g = panel->glint;
  if (!g.active || g.brightness < kGlowMinStrength) return;
  const TextPanelKindRow& kind = kTextPanelKinds[panel->kind];
  const uint32_t colour = color32_scale(0xFFFFFFFFu, g.brightness);
  for (uint32_t i = 0; i < kind.lines; ++i) {
    const TextPanelLine& line = panel->lines[i];
    if (!line.board.value) continue;
    const Vec4 at = mat34_transform_point(line.plane, g.point);
    if (g_gfx_layers)
      gfx_push_sprite_command(&g_gfx_layers[kGlintLayer], kGlintOrder, 0, 0, 0.0f, at, kGlintInner * g.speed, colour);
    gfx_set_glow_source(&kLevelGlowDescription, -1, at, kGlintInner * g.speed, kGlintOuter * g.speed, g.brightness);
  }
}
