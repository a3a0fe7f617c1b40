// The main of a seed writer: `<program> <folder>` writes each seed into the
// folder as seed<i><extension>. Returns the program's exit code.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

inline int write_seed_files(int argc, char** argv, const char* program, const char* extension,
                            const std::vector<std::vector<uint8_t>>& seeds) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <folder>\n", program);
    return 2;
  }
  for (size_t i = 0; i < seeds.size(); ++i) {
    const std::string path = std::string(argv[1]) + "/seed" + std::to_string(i) + extension;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(seeds[i].data(), 1, seeds[i].size(), f) != seeds[i].size()) {
      std::fprintf(stderr, "%s: cannot write %s\n", program, path.c_str());
      if (f) std::fclose(f);
      return 1;
    }
    std::fclose(f);
  }
  return 0;
}
