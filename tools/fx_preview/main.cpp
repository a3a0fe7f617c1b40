// fx_preview: draws one preset or composite of the effect preset text to a
// PNG through the OpenGL backend (offscreen with SDL_VIDEODRIVER=offscreen).
//
//   fx_preview presets.txt <name> <time> out.png [width height]
#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <string>

#include "core/threads/static_init.h"
#include "tools/common/tool_files.h"
#include "tools/fx_preview/preview.h"

int main(int argc, char** argv) {
  if (argc != 5 && argc != 7) {
    std::fprintf(stderr, "usage: fx_preview presets.txt <name> <time> out.png [width height]\n");
    return 2;
  }
  core_run_static_initialisers();
  FxPreviewRequest r;
  if (!tool_load_text("fx_preview", argv[1], &r.text)) return 1;
  r.text_name = argv[1];
  r.name = argv[2];
  char* end = nullptr;
  r.time = std::strtod(argv[3], &end);
  if (end == argv[3] || *end != '\0' || !std::isfinite(r.time) || r.time < 0.0) {
    std::fprintf(stderr, "fx_preview: the time %s is not a number of seconds\n", argv[3]);
    return 2;
  }
  r.out_png = argv[4];
  if (argc == 7 && (!tool_parse_u32(argv[5], &r.width) || !tool_parse_u32(argv[6], &r.height))) {
    std::fprintf(stderr, "fx_preview: the size %s x %s is not two whole numbers\n", argv[5], argv[6]);
    return 2;
  }
  std::string error;
  uint32_t instances = 0;
  if (!fx_preview_render(r, &error, &instances)) {
    std::fprintf(stderr, "fx_preview: %s\n", error.c_str());
    return 1;
  }
  std::printf("fx_preview: %s at %g s: %u emitter instances drawn into %s\n", r.name.c_str(), r.time, instances,
              r.out_png.c_str());
  return 0;
}
