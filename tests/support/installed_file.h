// Points the platform layer's "Installed" value at a scratch file for a scope.
#pragma once
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/os/os_places.h"

struct InstalledFile {
  std::string path = "/tmp/kelvo_installed_" + std::to_string(getpid());
  InstalledFile() { os_set_installed_path(path.c_str()); }
  ~InstalledFile() {
    std::remove(path.c_str());
    os_set_installed_path(nullptr);
  }
  InstalledFile(const InstalledFile&) = delete;
  InstalledFile& operator=(const InstalledFile&) = delete;
  void write(const std::string& bytes) const {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
};
