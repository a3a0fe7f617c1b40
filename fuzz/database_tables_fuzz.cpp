// libFuzzer target: database blocks as the global load relocates, checks and
// binds their tables (see database_tables_fuzz.h).
#include <cstddef>
#include <cstdint>

#include "core/threads/static_init.h"
#include "fuzz/database_tables_fuzz.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  core_run_static_initialisers();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  // One file system for the whole run (see the archive target).
  static archive_fuzz::Host host;
  Bytes image;
  if (database_tables_fuzz::wrap(data, size, &image)) host.run(image.data(), image.size());
  return 0;
}
