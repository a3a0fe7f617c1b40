// tools/fx_preview: one effect of the preset text drawn through the particle
// system on the OpenGL device (offscreen) and written as a PNG. A preset
// is spawned once at the given time; a composite runs one particle batch
// carrier (with a ring of eight items that carry no mesh, so their trails
// show) and draws what its update submits. Textures are whatever the
// texture ids give when the preview runs.
#pragma once
#include <cstdint>
#include <string>

struct FxPreviewRequest {
  std::string text;   // the preset text
  std::string text_name = "presets";  // its file, which the text's messages name
  std::string name;   // a preset or composite of it
  double time = 0.5;  // the effect's age, seconds
  uint32_t width = 256, height = 256;
  float distance = 30.0f;  // from the camera along its view axis
  uint32_t seed = 1;
  std::string out_png;
};

// False with a message when the text is refused, the name unknown, the
// device cannot be made or the PNG cannot be written.
// The engine core's static initialisers must have run (the arena).
// `instances`, when given, receives the number of emitter instances drawn.
bool fx_preview_render(const FxPreviewRequest& request, std::string* error, uint32_t* instances = nullptr);
