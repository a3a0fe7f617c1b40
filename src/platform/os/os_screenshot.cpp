#include "platform/os/os_screenshot.h"

#include "platform/os/os_file.h"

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
  return os_file_write_replace(path, png.data(), png.size());
}
