/*
 * Turns path text into the slash-only form the file systems work with, and makes the folders
 * leading to a file. The three functions keep no state between calls and do not call each other.
 * Each converts backslashes in its own copy or output, so the caller's path is never changed.
 */
#include "data/archive/fs_paths.h"

#include <cstring>

#include "platform/os/os_file.h"

namespace {

constexpr uint32_t kDirPartCapacity = 260;
// Longest input path taken into the working buffers.
constexpr size_t kMaxInputPath = 4096;

bool is_sep(char ch) { return ch == '/' || ch == '\\'; }

void to_slashes(char* text) {
  for (; *text; ++text)
    if (*text == '\\') *text = '/';
}

}  // namespace

int32_t fs_full_path(const char* path, char* out, uint32_t capacity) {
  if (capacity) out[0] = '\0';
  const size_t length = std::strlen(path);
  // For an empty path the first test fails, so the byte after the terminator is not read.
  if (is_sep(path[0]) && is_sep(path[1])) {
    if (length + 1 > capacity) return -1;
    std::memcpy(out, path, length + 1);
  } else {
    if (length >= kMaxInputPath) return -1;
    char input[kMaxInputPath];
    std::memcpy(input, path, length + 1);
    to_slashes(input);
    const size_t n = os_full_path(input, out, capacity);
    if (n == 0) return -1;
  }
  to_slashes(out);
  return static_cast<int32_t>(std::strlen(out));
}

int32_t fs_dir_of_path(char* out, const char* path) {
  out[0] = '\0';
  const char* last = nullptr;
  for (const char* p = path; *p; ++p)
    if (is_sep(*p)) last = p;
  if (!last) return 0;
  const size_t length = static_cast<size_t>(last - path) + 1;
  // At most 259 characters, leaving one byte for the terminator.
  if (length > kDirPartCapacity - 1) return 0;
  std::memcpy(out, path, length);
  out[length] = '\0';
  to_slashes(out);
  return static_cast<int32_t>(length);
}

bool fs_make_dirs(const char* path) {
  const size_t length = std::strlen(path);
  if (length >= kMaxInputPath) return false;
  char walk[kMaxInputPath];
  std::memcpy(walk, path, length + 1);
  to_slashes(walk);
  // Each separator that ends a non-empty component ends a folder to make;
  // what follows the last separator is the file name.
  for (size_t i = 1; i < length; ++i) {
    // In "/a//b/f" the walk stops at index 2 for "/a", skips index 3, and stops at index 5 for
    // "/a//b".
    if (walk[i] != '/' || walk[i - 1] == '/') continue;
    walk[i] = '\0';
    const bool ok = os_dir_exists(walk) || os_make_dir(walk);
    // Put back before the result is tested, so the next, deeper folder is seen with its whole
    // prefix.
    walk[i] = '/';
    if (!ok) return false;
  }
  return true;
}
