// fuzz_music_files_seeds <folder>: writes the analysis-file fuzz target's
// seed corpus, made with the tests' file builders, into a folder.
#include "fuzz/music_files_fuzz.h"
#include "fuzz/seed_files.h"

int main(int argc, char** argv) {
  return write_seed_files(argc, argv, "fuzz_music_files_seeds", ".qm", music_fuzz::seeds());
}
