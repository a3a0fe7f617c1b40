#include "core/math/scalar.h"
#include "frontend/hud/state.h"

// The HUD's constant records: which models each part shows, where the models
// sit and wobble, and the timing of the two configs (pods, score bar).

namespace {
constexpr uint32_t kHudNamespace = 0x35c54a4a;
}  // namespace

const HudPartDesc kHudPartDescs[kHudPartCount] = {
    {0, 1, 0, 255},
    {0, 1, 1, 255},
    {1, 2, 2, 3},
};

namespace {
constexpr HudOscillatorRanges kPodRanges = {{0.01309f, 0.02618f, 0.00873f, 0.01745f}, {0.02618f, 0.03927f, 0.2f, 0.4f}};
constexpr HudOscillatorRanges kScoreRanges = {{0.02618f, 0.03927f, 0.01745f, 0.03491f},
                                              {0.02618f, 0.05236f, 0.3f, 0.6f}};
}  // namespace

const HudModelEntry kHudModelEntries[kHudModelCount] = {
    {{kHudNamespace, 0x3117f7a1}, 1.0f, {1, 1}, {-0.434f, 0.025f}, 0.11f, 0.0f, &kPodRanges},
    {{kHudNamespace, 0x7f3b4a17}, -1.0f, {1, 1}, {-0.434f, 0.025f}, 0.11f, kMathPi, &kPodRanges},
    {{kHudNamespace, 0x64fe29ac}, 1.0f, {0, 1}, {0.7f, 0.025f}, 0.08f, kMathPi, &kScoreRanges},
    {{kHudNamespace, 0x64fe29ac}, -1.0f, {0, 1}, {0.7f, 0.025f}, 0.08f, 0.0f, &kScoreRanges},
};

// Gauge 0 fills the fuel section, gauge 1 the rewind section; both read the
// lit and powered springs and the shake kick of the fuel section, so the
// rewind gauge's stay at 0.
const HudGaugeDesc kHudGaugeDescs[2] = {
    {0, 1.0f, 0.3f, 0.25f, 0.8333f, 0.1667f, 0.1667f, 0.6667f, 0.0417f,
     0, 0, 0, 0, 0, 0, 0, 0, 0, 0, {0, 0},
     // The ship in front of the fuel pod's screen.
     {{2.5f, 2.5f, 2.5f, 0}, {0, 0, 0, 0}, {0, -17, -3, 1}}, 0, {}, {}, {}},
    {1, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
     0.25f, 0.8333f, 0.3333f, 0.75f, 0.0523599f, 0.20944f, 0.05f, 0.1667f, 0.1167f, 0.6667f,
     {kHudNamespace, 0x703b41ab},
     // The lamp row along the rewind pod's lamp plate, in front of it.
     {{1, 1, 1, 0}, {0, 0, 0, 0}, {7.4f, -41, 2.5f, 1}}, 1.3f, {0, 5, 0, 1}, {-3.7f, 0, 0, 0}, {0.3f, 0, 0, 0}},
};

const HudElementConfig kHudConfigs[2] = {
    // Pods.
    {0.1667f, 0.1667f, 1.0f / 64, 0.0f, 0.0f, 0.0f, -2.35619f, 0.1667f, 0.1667f, {0.125f, 0.125f},
     1.0f / 64, 0.1667f, 1.0f / 64, 1.0f, 0.0f,
     0.1667f, -1.0f, 1, 16.667f, 0.1667f, 0.0f, 1, 16.667f,
     2, 1.0f, 1, 3, 8, 29, {0.88f, 0.95f, 1, 1}, 0.036f, 0.25f,
     {1.667f, 3.333f}, {10.0f, 15.0f}, {0.25f, 0.25f}, {{0, 0}, {2, 1.5f}}, 1,
     {0.95f, 0.9f, 1, 1}, 5.5f, 2.5f, 0, 0, 0,
     {1.1f, 2, 5, 1}, {0.1f, 0.2f, 0.4f, 0.2f}, {0.2f, 0.5f, 1, 0.35f}, {0.1f, 1, 3, 0.7f}, {0.6f, 0.6f, 1, -0.3f},
     {0.1f, 0.1f, 1, 1}, {3, 5, 1, 1}, 0.5f, 1.5f},
    // Score bar.
    {0.1667f, 0.1667f, 1.0f / 64, 0.35f, 0.35f, 0.0f, -2.35619f, 0.1667f, 0.1667f, {0.125f, 0.125f},
     1.0f / 64, 0.1667f, 1.0f / 64, 1.0f, 0.2f,
     0.2f, 0.0f, 11, 166.667f, 0.2f, 1.125f, 1, 50.0f,
     1, 1.0f, 1, 1, 86, 8, {0.97f, 1, 1, 1}, 0.045f, 0.2f,
     {0.667f, 1.0f}, {66.667f, 100.0f}, {0.25f, 0.25f}, {{0, 0}, {2, 1.5f}}, 2,
     {1.01f, 0.9f, 1, 1}, 0, 0, 0.068f, 0.7f, 0.1f,
     {1, 2, 5, 5}, {0.1f, 0.2f, 0.4f, 0.2f}, {0.3f, 0.8f, 1, 0.4f}, {1, 1, 4, 2.5f}, {0.4f, 0.5f, 0.8f, 0.6f},
     {1, 1, 0.1f, 1}, {1, 1, 20, 1}, 0.5f, 2.0f},
};
