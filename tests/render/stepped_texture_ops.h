// The texture decoder's own operations with its worker run pass by pass on
// the test's thread, so that a load decodes its textures as the game does and
// every run goes the same way.
#pragma once
#include <cstdint>

#include "data/loading/loader.h"
#include "render/textures/crn_worker.h"
#include "render/textures/loader.h"

inline LoaderTextureOps test_stepped_texture_ops() {
  LoaderTextureOps ops = *gfx_loader_texture_ops();
  ops.init = [](uint8_t* block) { tex_crn_init(block, false); };
  ops.poll = [] {
    bool did = false;
    tex_crn_worker_pass(&did);
    return gfx_loader_texture_ops()->poll() || did;
  };
  return ops;
}
