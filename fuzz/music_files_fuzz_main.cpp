// libFuzzer target: bytes through the readers of the songs' melody,
// loudness and spectrum files and the onset detection. Run:
// fuzz_music_files <corpus folder> (seeds from fuzz_music_files_seeds <folder>).
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/threads/static_init.h"
#include "fuzz/music_files_fuzz.h"

// The arena the onset lists are taken from.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  core_run_static_initialisers();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (music_fuzz::run(data, size) == music_fuzz::kFault) std::abort();
  return 0;
}
