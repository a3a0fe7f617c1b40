#include "platform/os/os_screenshot.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

namespace {

bool g_read = false;
std::string g_path;

void append(void* context, void* data, int size) {
  auto* out = static_cast<std::vector<uint8_t>*>(context);
  const uint8_t* p = static_cast<const uint8_t*>(data);
  out->insert(out->end(), p, p + size);
}

bool write_all(int fd, const uint8_t* p, size_t n) {
  while (n) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) return false;
    p += w;
    n -= size_t(w);
  }
  return true;
}

}  // namespace

const char* os_harness_screenshot_path() {
  if (!g_read) {
    g_read = true;
    const char* s = std::getenv("KELVO_SCREENSHOT");
    g_path = s ? s : "";
  }
  return g_path.empty() ? nullptr : g_path.c_str();
}

void os_harness_set_screenshot_path(const char* path) {
  g_read = true;
  g_path = path ? path : "";
}

bool os_write_png(const char* path, uint32_t width, uint32_t height, const uint8_t* rgba, uint32_t stride) {
  if (!path || !rgba || width == 0 || height == 0 || width > 65535 || height > 65535) return false;
  std::vector<uint8_t> png;
  if (!stbi_write_png_to_func(append, &png, int(width), int(height), 4, rgba, int(stride))) return false;
  const std::string tmp = std::string(path) + "._tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = write_all(fd, png.data(), png.size()) && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  if (ok) ok = std::rename(tmp.c_str(), path) == 0;
  if (!ok) std::remove(tmp.c_str());
  return ok;
}
