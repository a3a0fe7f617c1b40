// The seed runner: `<program> <folder>...` hands every file of the folders,
// in name order, to the fuzz target's entry it is linked with, as libFuzzer
// would, so that ordinary builds (gcc, no libFuzzer) run each target's seeds.
// A fault in the target stops the program; a folder without seeds fails.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

// A seed's bytes; seeds are small regular files.
bool read_seed(const std::string& path, std::vector<uint8_t>* out) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > (1 << 20)) {
    close(fd);
    return false;
  }
  out->resize(size_t(st.st_size));
  size_t got = 0;
  while (got < out->size()) {
    const ssize_t n = read(fd, out->data() + got, out->size() - got);
    if (n <= 0) break;
    got += size_t(n);
  }
  close(fd);
  out->resize(got);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <seed folder>...\n", argv[0]);
    return 2;
  }
  if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
  for (int i = 1; i < argc; ++i) {
    DIR* dir = opendir(argv[i]);
    if (!dir) {
      std::fprintf(stderr, "%s: cannot be opened as a folder\n", argv[i]);
      return 1;
    }
    std::vector<std::string> names;
    while (const dirent* e = readdir(dir))
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    closedir(dir);
    std::sort(names.begin(), names.end());
    if (names.empty()) {
      std::fprintf(stderr, "%s: has no seeds\n", argv[i]);
      return 1;
    }
    for (const std::string& name : names) {
      std::vector<uint8_t> bytes;
      const std::string path = std::string(argv[i]) + "/" + name;
      if (!read_seed(path, &bytes)) {
        std::fprintf(stderr, "%s: is not a readable seed\n", path.c_str());
        return 1;
      }
      LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    }
    std::printf("%s: %zu seeds ran\n", argv[i], names.size());
  }
  return 0;
}
