// A fresh folder under the system's temporary folder, removed with all it
// holds when the test ends, and small helpers to put files in it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct TempFolder {
  std::string path;  // absolute, without a trailing "/"
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  // The absolute path of a name inside the folder.
  std::string file(const std::string& name) const { return path + "/" + name; }
  void write(const std::string& name, const std::vector<uint8_t>& bytes) const;
  std::vector<uint8_t> read(const std::string& name) const;
  bool exists(const std::string& name) const;
};

// Bytes that differ from position to position and from seed to seed.
std::vector<uint8_t> pattern_bytes(size_t count, uint32_t seed);
