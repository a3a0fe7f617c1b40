// libFuzzer target: archive images through the mount, the global load and
// the lookups. Run: fuzz_archive <corpus folder> (seeds from
// fuzz_archive_seeds <folder>).
#include <cstddef>
#include <cstdint>

#include "core/threads/static_init.h"
#include "fuzz/archive_fuzz.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  core_run_static_initialisers();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // One file system for the whole run, stopped at exit before the arena
  // that holds it is released.
  static archive_fuzz::Host host;
  host.run(data, size);
  return 0;
}
