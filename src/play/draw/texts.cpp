/*
 * Draws text that belongs to points on the track: pickup messages and score pop-ups. Both take the
 * same path: the point is projected into anchored UI space, a rectangle is built round it, and the
 * text is drawn there in a still panel frame with shared text parameters. Messages fade through
 * the frame's alpha, pop-ups through their text colour. Nothing is drawn in autoplay or without a
 * current view, and neither list is changed here.
 */
#include "play/draw/texts.h"

#include <cmath>

#include "data_tables/ui/hue_colours.h"
#include "play/draw/layout.h"
#include "data_tables/ui/visual_options.h"
#include "play/items/pickups.h"
#include "play/song/section_schedule.h"
#include "play/draw/score_popups.h"
#include "play/draw/ship.h"
#include "play/song/play.h"
#include "render/draw/layer_passes.h"
#include "render/view/records.h"
#include "ui/text/variables.h"
#include "ui/panels/panel.h"
#include "ui/panels/panel_text.h"
#include "render/view/cameras.h"

namespace {

constexpr uint8_t kPlayTextAnchor = kAnchorCentred | kAnchorLeft | kAnchorTop;
constexpr double kPlayTextPanelOpen = 200.0;
constexpr float kPopupWidthPerChar = 0.5f;  // half a wide character's advance, of the text size: room for any digit
constexpr float kPopupHalfHeight = 0.75f;
constexpr int32_t kPlayTextRoom = 16;

// One row of a matrix times a point; a w of 1 brings in the row's translation.
float play_text_dot(const Vec4& rotation, const Vec4& play) { return rotation.x * play.x + rotation.y * play.y + rotation.z * play.z + rotation.w * play.w; }

// A frame that neither grows nor closes, at the given alpha.
UiPanelFrame play_text_frame(const AnchoredRect& rect, uint32_t seed, float alpha) {
  UiPanel panel = {};
  panel.seed = seed;
  panel.open_time = kPlayTextPanelOpen;
  panel.close_start = INFINITY;
  UiPanelFrame frame = {};
  AnchoredRect grown;
  ui_fill_panel_frame(&frame, rect, &grown, panel, kFeStyleOverlay, true, 0);
  // Set after the fill so that it stands whatever the fill wrote.
  frame.alpha = alpha;
  return frame;
}

}  // namespace

bool play_world_to_ui(const Mat44& vp, const Vec4& world, AnchoredPoint* out) {
  const Vec4 w{world.x, world.y, world.z, 1.0f};
  const float cw = play_text_dot(vp.r[3], w);
  // Points level with the camera or behind it have no usable w: dividing would blow up or mirror
  // them. The test is written so that NaN fails as well, and `out` is then left unset.
  if (!(cw > 1e-6f)) return false;
  ui_point_to_anchor_space(kPlayTextAnchor, out, play_text_dot(vp.r[0], w) / cw, play_text_dot(vp.r[1], w) / cw);
  return true;
}

TextParams play_text_params(float size, uint8_t placement, uint32_t colour) {
  TextParams params{};
  params.font = kPlayTextFont;
  params.placement = placement;
  params.tab_width = 4;
  params.blend = kPlayTextBlend;
  params.size = AnchoredSpan{size, 0, 0};
  text_init_style(&params.style);
  // The flags are added to what text_init_style set, so that call has to come first.
  params.style.flags |= kStyleShadow | kStyleNativeRows;
  params.style.shadow_colour = kPlayTextShadow;
  params.style.colour = colour;
  return params;
}

// The point is the middle of the bottom edge: the rectangle reaches equally to both sides and only
// upwards.
AnchoredRect play_pickup_message_rect(const AnchoredPoint& at) {
  return AnchoredRect{at.x - kPickupTextReach, at.y - kPickupTextReach, at.x + kPickupTextReach, at.y, at.anchor,
                      at.anchor};
}

void play_draw_pickup_messages(const PickupMessageList* list, uint32_t panel_seed, float now) {
  if (!list || list->count == 0 || g_play.play_mode == kPlayModeAutoplay) return;
  const ViewRecord* view = gfx_current_view();
  if (!view) return;
  // The messages stand on the track.
  const Mat44 track_vp = cam_track_view_projection(view->view_projection);
  ShownPickupMessage shown[kPlayTextRoom];
  const int32_t n = play_shown_pickup_messages(list, now, shown, kPlayTextRoom);
  const TextParams params = play_text_params(kPickupTextSize, kPickupTextPlacement, 0xffffffffu);
  // The alternative lane table reads the messages in the second language.
  const bool second = play_visual_option_enabled(VISUAL_OPTION_LANE_TABLE_A);
  // Keeps the value that puts the language back after the loop. Messages that cannot be shown use
  // continue, since a return from the loop would leave the second language selected.
  const uint32_t language = second ? text_select_string_variant(1) : 0;
  for (int32_t i = 0; i < n; ++i) {
    AnchoredPoint at;
    if (!play_world_to_ui(track_vp, Vec4{shown[i].x, shown[i].y, shown[i].z, 1.0f}, &at)) continue;
    uint32_t length = 0;
    const char* text = text_lookup_string(uint32_t(shown[i].text), &length);
    if (!text || !length) continue;
    const AnchoredRect rect = play_pickup_message_rect(at);
    const UiPanelFrame frame = play_text_frame(rect, panel_seed, shown[i].alpha);
    // The rectangle is also the clip, so a message is cut at its edges.
    ui_draw_text_in_rect(length, text, rect, frame, kPlayTextUiLayer, params, rect);
  }
  if (second) text_select_string_variant(language);
}

uint32_t play_popup_text_colour(const ScorePopup& popup, const PopupLook& look) {
  const int32_t index = popup.style == kPopupStyleByLane ? int32_t(popup.lane) : play_lane_colour_index(popup.lane, popup.style);
  // Alpha and saturation fall together, so a pop-up pales as it fades: halfway through its life
  // half its saturation is left.
  return play_hue_table_colour(int32_t(play_beat_flash_hue(index)), look.alpha, look.saturation_scale);
}

AnchoredRect play_popup_text_rect(const AnchoredPoint& at, float size, int32_t length) {
  // A new pop-up of size 36 with three characters gets half_w = 0.5 x 36 x 3 = 54 and half_h = 27,
  // a box of 108 by 54. An empty text counts as one character.
  const float half_w = kPopupWidthPerChar * size * float(length > 0 ? length : 1);
  const float half_h = kPopupHalfHeight * size;
  return AnchoredRect{at.x - half_w, at.y - half_h, at.x + half_w, at.y + half_h, at.anchor, at.anchor};
}

void play_draw_score_popups(const ScorePopupList* list, float distance) {
  if (!list || list->count == 0 || g_play.play_mode == kPlayModeAutoplay) return;
  if (g_play.clock_bits & kClockReverseReplay) return;
  // A halted song stands under its pause or song-over menu: its pop-ups,
  // on the overlay's layer, would cover the menu.
  if (g_play.halted()) return;
  const ViewRecord* view = gfx_current_view();
  if (!view) return;
  // The camera's up in track units: pop-ups rise along the screen.
  const Mat34 c = cam_camera_in_track(view->camera);
  const Mat44 track_vp = cam_track_view_projection(view->view_projection);
  // The second column of the camera's matrix, with w 0 because it is a direction and not a place.
  const Vec4 up{c.r[0].y, c.r[1].y, c.r[2].y, 0.0f};
  // Walks from the latest entry back. At row 100 a pop-up of time 101 is passed over, and one of
  // time 90 and lifetime 8 ends the walk. Stopping there relies on end times rising along the list
  // as start times do.
  for (int32_t i = list->count - 1; i >= 0; --i) {
    const ScorePopup& p = list->entries[i];
    if (distance < p.time) continue;
    if (distance >= p.time + p.lifetime) break;
    PopupLook look;
    if (!play_popup_look(p, distance, &look)) continue;
    const Vec4 w{p.x + up.x * look.lift, p.y + up.y * look.lift, p.z + up.z * look.lift, 1.0f};
    AnchoredPoint at;
    if (!play_world_to_ui(track_vp, w, &at)) continue;
    char text[32];
    const int32_t length = play_format_popup_text(p, play_visual_option_enabled(VISUAL_OPTION_LANE_TABLE_A), text, int32_t(sizeof text));
    const AnchoredRect rect = play_popup_text_rect(at, look.text_size, length);
    // The rect is an estimate of the text: cut nothing that runs past it.
    const float across = rect.right - rect.left, down = rect.bottom - rect.top;
    // Adds a full width and height on each side, so the clip is three times the box both ways: 324
    // by 162 for one of 108 by 54.
    const AnchoredRect clip{rect.left - across, rect.top - down, rect.right + across, rect.bottom + down, rect.anchor0,
                            rect.anchor1};
    // Full alpha, because the fade is already in the text colour.
    const UiPanelFrame frame = play_text_frame(rect, 0, 1.0f);
    TextParams params = play_text_params(look.text_size, kPopupTextPlacement, play_popup_text_colour(p, look));
    // Two copies spinning at their own rates about the point.
    for (const float angle : {look.angle_a, look.angle_b}) {
      params.rotation = angle;
      ui_draw_text_in_rect(uint32_t(length), text, rect, frame, kPlayTextUiLayer, params, clip);
    }
  }
}
