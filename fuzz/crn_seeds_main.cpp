// fuzz_crn_seeds <folder>: writes the crunched-texture fuzz target's seed
// corpus, made with the encoder, into a folder.
#include "fuzz/crn_fuzz.h"
#include "fuzz/seed_files.h"

int main(int argc, char** argv) { return write_seed_files(argc, argv, "fuzz_crn_seeds", ".crn", crn_fuzz::seeds()); }
