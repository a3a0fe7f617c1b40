#include "data_tables/play/tone_layers.h"

// A wide faint sheath, two counter-turning bands and a bright thin core.
const ToneLayerRow kToneLayerRows[kToneLayers] = {
    // colour                    alpha  rate_u         rate_v          offset_u     offset_v     spare
    {{0.35f, 0.55f, 1.0f, 1.0f}, 0.35f, {0.2f, 0.4f}, {0.05f, 0.1f}, {0.0f, 1.0f}, {0.0f, 1.0f}, 0.0f},
    {{0.55f, 0.8f, 1.0f, 1.0f}, 0.5f, {0.6f, 1.0f}, {0.2f, 0.35f}, {0.0f, 1.0f}, {0.0f, 1.0f}, 0.0f},
    {{0.7f, 0.6f, 1.0f, 1.0f}, 0.5f, {-1.0f, -0.6f}, {-0.35f, -0.2f}, {0.0f, 1.0f}, {0.0f, 1.0f}, 0.0f},
    {{1.0f, 1.0f, 1.0f, 1.0f}, 0.8f, {1.5f, 2.5f}, {0.0f, 0.0f}, {0.0f, 1.0f}, {0.0f, 0.0f}, 0.0f},
};
