#include "materials/scroll_layers.h"

#include <cmath>

MatScrollLayer g_mat_scroll_layers[kMatScrollLayers] = {};

void mat_reset_scroll_layers() {
  for (MatScrollLayer& layer : g_mat_scroll_layers) layer.offset = 0.0f;
}

void mat_update_scroll_layers(float time) {
  for (MatScrollLayer& layer : g_mat_scroll_layers) {
    const float turns = time * layer.speed;
    layer.offset = turns - std::floor(turns);
  }
}
