/*
 * Holds the screenshot path and at most one pending extra shot, and encodes frames as PNG. The
 * path comes from the environment on first use unless it was set directly. A request builds its
 * file name from that path's folder and leaves it under a lock, where the taker collects and
 * clears it. Encoding goes to memory first, so the target is replaced only once a complete image
 * exists.
 */
#include "platform/os/os_screenshot.h"

#include "platform/os/os_file.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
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

// Set once g_path is decided, even if it is empty, so that a missing variable is not looked up
// again.
bool g_read = false;
std::string g_path;
// The script's thread asks, the device's takes.
std::mutex g_shot_lock;
std::string g_shot_path;

// Accepts 1 to 64 characters; with no slash allowed, the shot stays in the screenshot's folder.
bool plain_file_name(const char* name) {
  const size_t n = std::strlen(name);
  if (n == 0 || n > 64 || name[0] == '.') return false;
  for (size_t i = 0; i < n; ++i) {
    const char c = name[i];
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                    c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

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

bool os_harness_request_shot(const char* name) {
  const char* shot = os_harness_screenshot_path();
  if (!shot || !name || !plain_file_name(name)) return false;
  const char* slash = std::strrchr(shot, '/');
  // The slash is kept: "out/a.png" with the name "b.png" gives "out/b.png". Without a slash the
  // folder is empty and the shot lands in the working directory.
  const std::string folder = slash ? std::string(shot, size_t(slash - shot) + 1) : std::string();
  std::lock_guard<std::mutex> guard(g_shot_lock);
  // A request that has not been taken yet is replaced by the newer one.
  g_shot_path = folder + name;
  return true;
}

bool os_harness_take_shot_request(char* path, size_t size) {
  std::lock_guard<std::mutex> guard(g_shot_lock);
  // A path of 10 characters needs a size of 11 for its terminator; if it does not fit, the request
  // stays pending.
  if (g_shot_path.empty() || !path || g_shot_path.size() >= size) return false;
  std::memcpy(path, g_shot_path.c_str(), g_shot_path.size() + 1);
  g_shot_path.clear();
  return true;
}

bool os_write_png(const char* path, uint32_t width, uint32_t height, const uint8_t* rgba, uint32_t stride) {
  if (!path || !rgba || width == 0 || height == 0 || width > 65535 || height > 65535) return false;
  std::vector<uint8_t> png;
  if (!stbi_write_png_to_func(append, &png, int(width), int(height), 4, rgba, int(stride))) return false;
  return os_file_write_replace(path, png.data(), png.size());
}
