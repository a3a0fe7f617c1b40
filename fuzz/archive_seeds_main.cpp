// fuzz_archive_seeds <folder>: writes the archive fuzz target's seed corpus,
// made with the content writer, into a folder.
#include "fuzz/archive_fuzz.h"
#include "fuzz/seed_files.h"

int main(int argc, char** argv) {
  return write_seed_files(argc, argv, "fuzz_archive_seeds", ".wad", archive_fuzz::seeds());
}
