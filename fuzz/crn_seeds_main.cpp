// fuzz_crn_seeds <folder>: writes the crunched-texture fuzz target's seed
// corpus, made with the encoder, into a folder.
#include <cstdio>
#include <string>

#include "fuzz/crn_fuzz.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_crn_seeds <folder>\n");
    return 2;
  }
  const std::vector<crn_fuzz::Bytes> seeds = crn_fuzz::seeds();
  for (size_t i = 0; i < seeds.size(); ++i) {
    const std::string path = std::string(argv[1]) + "/seed" + std::to_string(i) + ".crn";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(seeds[i].data(), 1, seeds[i].size(), f) != seeds[i].size()) {
      std::fprintf(stderr, "fuzz_crn_seeds: cannot write %s\n", path.c_str());
      if (f) std::fclose(f);
      return 1;
    }
    std::fclose(f);
  }
  return 0;
}
