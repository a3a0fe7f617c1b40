// libFuzzer target: a texture data row as the staged loader takes it: its
// head read through the decoder's operations (the DDS size it makes), then
// the whole row through the crunched decoder, in one pass and through the
// worker's input window.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "data/loading/loader.h"
#include "fuzz/crn_fuzz.h"
#include "render/textures/loader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kLoaderTextureHeadBytes) return 0;  // the loader waits for a whole head
  std::vector<uint8_t> head(data, data + kLoaderTextureHeadBytes);
  LoaderTextureHead info{};
  if (!gfx_loader_texture_ops()->read_head(head.data(), uint32_t(head.size()), &info)) return 0;
  if (crn_fuzz::run(data, size) == crn_fuzz::kFault) std::abort();
  return 0;
}
