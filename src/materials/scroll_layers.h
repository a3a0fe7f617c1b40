// The materials' scrolling texture layers.
#pragma once

// One scrolling layer: its speed in turns per second of scene time and its
// offset, 0..1.
struct MatScrollLayer {
  float speed;
  float offset;
};
constexpr int kMatScrollLayers = 2;
extern MatScrollLayer g_mat_scroll_layers[kMatScrollLayers];

// A level's lighting reset: every scroll layer back at rest. Main thread only.
void mat_reset_scroll_layers();
// Each layer's offset = frac(time x speed), time being the scene time in
// seconds. Main thread only.
void mat_update_scroll_layers(float time);
