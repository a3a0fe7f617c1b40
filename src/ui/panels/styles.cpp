// The menus' two panel styles and the records they share. They differ only
// in the body's frame and colour rows, the text's frame and the glow flag.
#include "fx/preset_names.h"
#include "ui/panels/panel.h"

namespace {

// Params record of every look: texture id, then the shader's floats.
struct UiLookParams {
  uint32_t texture_id;
  float values[10];
};

constexpr UiPanelSizeRule kPanelSizeRule{5000.0f, 0.25f, 0.5f, 1.0f, 30};

constexpr UiCloseKey kPanelCloseKeys[] = {
    {0.0f, {1.0f, 1.0f, 1.0f, 1.0f}, 1.0f},
    {0.25f, {0.5f, 0.67f, 1.0f, 1.0f}, 1.0f},
    {0.5f, {0.0f, 0.33f, 0.5f, 1.0f}, 1.0f},
    {0.75f, {0.0f, 0.0f, 0.0f, 0.5f}, 1.0f},
    {1.0f, {0.0f, 0.0f, 0.0f, 0.0f}, 0.0f},
};
constexpr UiCloseCurve kPanelCloseCurve{0.35f, kPanelCloseKeys, 5};

constexpr UiBounceRule kPanelBounceRule{
    0.5f, 0.1666667f, {3.0f, -0.5f, -3.0f, 1.0f}, {5.0f, 5.0f, 5.0f, -5.0f}, {10.0f, 0.0f, -0.05f, -0.1f}};

constexpr float kOverlayFrame[7] = {0.04f, 0.5f, 0.8f, 1.0f, 1.0f, 2.0f, -1.0f};
constexpr float kFrontFrame[7] = {0.04f, 0.2f, 0.5f, 1.0f, 1.0f, 2.0f, -1.0f};

// Colour rows: scroll rate pair, five rows of four, four more.
constexpr float kOverlayBodyRows[26] = {
    167.0f, -0.005f,
    0.0f, 0.0f, 0.0f, 0.0f,
    0.0f, 0.05f, 0.26f, 0.0f,
    0.5f, 0.5f, 0.5f, 0.0f,
    1.0f, 1.0f, 1.0f, 1.0f,
    1.0f, 1.0f, 1.0f, 0.0f,
    121.0f, 121.0f, 121.0f, 60.0f,
};
constexpr float kFrontBodyRows[26] = {
    167.0f, -0.005f,
    0.0f, 0.0f, 0.0f, 0.1f,
    0.0f, 0.0f, 0.0f, 0.1f,
    0.0f, 0.0f, 0.0f, 0.75f,
    1.0f, 1.0f, 1.0f, 1.0f,
    0.1f, 0.1f, 0.1f, 0.4f,
    51.0f, 71.0f, 121.0f, 0.0f,
};
constexpr float kTextBoxRows[26] = {
    167.0f, -0.005f,
    0.0f, 0.0f, 0.0f, 0.0f,
    0.0f, 0.06f, 0.34f, 0.0f,
    0.5f, 0.5f, 0.5f, 0.5f,
    1.0f, 1.0f, 1.0f, 1.0f,
    0.75f, 0.75f, 0.75f, 0.1f,
    90.75f, 90.75f, 90.75f, 90.75f,
};

constexpr UiLookParams kLookParams{3, {6.67f, 3.67f, 1.5f, 2.32f, 0.4f, 0.2f, 0.0f, 0.27f, 0.03f, 0.01f}};

constexpr UiLook kBoxLook{kOverlayFrame, kTextBoxRows, &kLookParams};

}  // namespace

const UiPanelStyle kFeStyleOverlay{
    {&fe_backdrop_glow, &fe_backdrop_drift, &fe_backdrop_sweep},
    {kOverlayFrame, kOverlayBodyRows, &kLookParams},
    &kBoxLook,
    {kOverlayFrame, kTextBoxRows, &kLookParams},
    1,
    {0.3f, 0.3f, 0.3f, 0.0f},
    &kPanelSizeRule,
    &kPanelCloseCurve,
    &kPanelBounceRule,
};

const UiPanelStyle kFeStyleFront{
    {&fe_backdrop_glow, &fe_backdrop_drift, &fe_backdrop_sweep},
    {kFrontFrame, kFrontBodyRows, &kLookParams},
    &kBoxLook,
    {kFrontFrame, kTextBoxRows, &kLookParams},
    0,
    {0.3f, 0.3f, 0.3f, 0.0f},
    &kPanelSizeRule,
    &kPanelCloseCurve,
    &kPanelBounceRule,
};
