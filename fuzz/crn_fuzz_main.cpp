// libFuzzer target: crunched texture files through the decoder, in one pass
// and through the worker's input window. Run: fuzz_crn <corpus folder>
// (seeds from fuzz_crn_seeds <folder>).
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz/crn_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (crn_fuzz::run(data, size) == crn_fuzz::kFault) std::abort();
  return 0;
}
