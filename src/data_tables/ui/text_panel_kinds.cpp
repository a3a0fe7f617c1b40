#include "data_tables/ui/text_panel_kinds.h"

namespace {
// Kind 0: the hinge, then the three flap pairs (1, 4), (2, 5), (3, 6).
const char* const kSignNodes[7] = {"tp_sign_hinge", "tp_sign_flap_l1", "tp_sign_flap_l2", "tp_sign_flap_l3",
                                   "tp_sign_flap_r1", "tp_sign_flap_r2", "tp_sign_flap_r3"};
const char* const kFlapNodes[3] = {"tp_flap_hinge", "tp_flap_1", "tp_flap_2"};
const char* const kRevolverNodes[7] = {"tp_rev_hinge", "tp_rev_line_1", "tp_rev_line_2", "tp_rev_cap_1",
                                       "tp_rev_cap_2", "tp_rev_cap_3", "tp_rev_cap_4"};
}  // namespace

// clang-format off
const TextPanelKindRow kTextPanelKinds[kTextPanelKindCount] = {
  // key        parts burst scale entry nodes           n  hinge emitter offset        width    height  plane offset      steps style          change lines boards led  mx my cols rows box corners                                        period wave  spark rates               stiff   glint font
  {0x3dc075c3u, 1, 1, 1.0f, 2.05f, kSignNodes,     7, 0, {0.0f, -0.75f, 0.0f},  15.8f,    1.975f, {0.1f, 0.25f, 0.0f}, 4, TEXT_PANEL_REVEAL_FLAP,  1, 1, 2,  1.0f, 1, 1, 84, 8, {{0, 7.9f, 0.1f, 1}, {0, -1.9f, 0.1f, 1}}, 0.3f,  0.35f, 1, {0.8333f, 1.6667f}, 0.6667f, 1, 0},
  {0x05f65656u, 2, 2, 1.0f, 2.05f, kFlapNodes,     3, 0, {-0.1f, -0.75f, 0.0f}, 17.1825f, 1.975f, {0.1f, 0.0f, 0.0f},  3, TEXT_PANEL_REVEAL_FLAP,  0, 1, 26, 1.0f, 1, 1, 85, 8, {{0, 0, 0.1f, 1}, {0, 2, 0.1f, 1}},        0.35f, 0.2f,  0, {1.6667f, 3.3333f}, 0.6667f, 0, 1},
  {0x05f65656u, 2, 2, 1.0f, 2.05f, kFlapNodes,     3, 0, {-0.1f, -0.75f, 0.0f}, 2.9625f,  1.975f, {0.1f, 0.0f, 0.0f},  3, TEXT_PANEL_REVEAL_FLAP,  0, 1, 3,  1.0f, 1, 1, 13, 8, {{0, 0, 0.1f, 1}, {0, 2, 0.1f, 1}},        0.35f, 0.2f,  0, {1.6667f, 3.3333f}, 0.6667f, 0, 1},
  {0x08a80c6cu, 1, 2, 1.0f, 2.05f, kRevolverNodes, 7, 0, {-0.1f, -0.75f, 0.0f}, 10.6f,    1.975f, {0.2f, 0.11f, 0.0f}, 3, TEXT_PANEL_REVEAL_SLIDE, 0, 2, 13, 1.0f, 1, 1, 67, 8, {{0, 0, 0.1f, 1}, {0, 2, 0.1f, 1}},        0.35f, 0.2f,  0, {1.6667f, 3.3333f}, 0.6667f, 0, 1},
};

const TextPanelFontRow kTextPanelFonts[2] = {
  // slot size align y   normal                    dim
  {4, 0, 2, 1, {1.0f, 1.0f, 1.0f, 1.0f}, {0.3f, 0.3f, 0.3f, 1.0f}},
  {5, 0, 2, 1, {1.0f, 1.0f, 1.0f, 1.0f}, {0.3f, 0.3f, 0.3f, 1.0f}},
};

const TextPanelChangeRow kTextPanelChange = {0.3333f, 1.0f, 1, 2, 166.667f};

const uint8_t kTextPanelMeterBarHeights[kTextPanelMeterBars] = {2, 2, 3, 3, 4, 4, 5, 6, 7, 8};

const TextPanelRampKey kTextPanelMeterRamp[3] = {
  {0.0f, 0xFFFF7800u},
  {0.5f, 0xFF64FF64u},
  {1.0f, 0xFF00FFFFu},
};
// clang-format on
