// The play's texts in the world: pickup messages above the ship and the
// score pop-ups where a success was scored. Each is placed by projecting
// its world point through the current view into the UI's centred frame and
// drawn with the label font through the panel text calls. Main thread only.
#pragma once
#include <cstdint>

#include "core/math/mat44.h"
#include "core/math/vec4.h"
#include "ui/panels/anchored_rect.h"
#include "ui/text/fonts.h"

struct PickupMessageList;
struct ScorePopup;
struct ScorePopupList;
struct PopupLook;

constexpr uint8_t kPlayTextFont = 2;  // the label font
constexpr int32_t kPlayTextUiLayer = 0;
constexpr float kPickupTextSize = 36.0f;
constexpr float kPickupTextReach = 300.0f;  // half the message's rect across, its height
constexpr uint8_t kPickupTextPlacement = 2 | 2 << 2;  // centred across, on the bottom edge
constexpr uint8_t kPopupTextPlacement = 2 | 3 << 2;   // centred both ways
constexpr uint32_t kPlayTextShadow = 0xc8000000u;
constexpr uint16_t kPlayTextBlend = 0x098;  // the normal blend: the glyphs' edges by their alpha

// A world point through view-projection `vp` into the centred UI frame;
// false behind the camera.
bool play_world_to_ui(const Mat44& vp, const Vec4& world, AnchoredPoint* out);
// The label font's text look at `size` with `placement` and `colour`.
TextParams play_text_params(float size, uint8_t placement, uint32_t colour);

// The rect a pickup message is laid out in, its bottom edge at the point.
AnchoredRect play_pickup_message_rect(const AnchoredPoint& at);
// Draws the messages that show at `now` through the current view.
void play_draw_pickup_messages(const PickupMessageList* list, uint32_t panel_seed, float now);

// The pop-up's text colour: its lane's (or its style's) hue, saturation
// and alpha fading with the look.
uint32_t play_popup_text_colour(const ScorePopup& popup, const PopupLook& look);
// A pop-up's rect about its point: half the text's estimated width across,
// 0.75 of the text size up and down.
AnchoredRect play_popup_text_rect(const AnchoredPoint& at, float text_size, int32_t length);
// Draws the pop-ups that show at display row d through the current view.
void play_draw_score_popups(const ScorePopupList* list, float distance);
