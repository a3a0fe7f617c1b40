// fx_preview: draws one preset or composite of the effect preset text to a
// PNG through the OpenGL backend (offscreen with SDL_VIDEODRIVER=offscreen).
//
//   fx_preview presets.txt <name> <time> out.png [width height]
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/static_init.h"
#include "tools/common/tool_files.h"
#include "tools/fx_preview/preview.h"

int main(int argc, char** argv) {
  if (argc != 5 && argc != 7) {
    std::fprintf(stderr, "usage: fx_preview presets.txt <name> <time> out.png [width height]\n");
    return 2;
  }
  core_run_static_initialisers();
  FxPreviewRequest r;
  if (!tool_read_text(argv[1], &r.text)) {
    std::fprintf(stderr, "fx_preview: cannot read %s\n", argv[1]);
    return 1;
  }
  r.name = argv[2];
  r.time = std::strtod(argv[3], nullptr);
  r.out_png = argv[4];
  if (argc == 7) {
    r.width = uint32_t(std::strtoul(argv[5], nullptr, 10));
    r.height = uint32_t(std::strtoul(argv[6], nullptr, 10));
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
