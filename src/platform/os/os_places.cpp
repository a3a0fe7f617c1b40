/*
 * Reads one machine-wide value from the first line of a small file and works out the user's data
 * folder. The reader opens the file anew on each call, so a changed path or content shows at the
 * next read; the line is tried as a number first and is otherwise a string. Both folder lookups
 * accept only the numbers they know and share one path builder and one bounded copy.
 */
#include "platform/os/os_places.h"

#include "platform/os/os_file.h"

#include <pwd.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace {

constexpr const char* kDefaultInstalledPath = "/etc/kelvostrun/installed";
// More than any sensible value; the rest of a longer file is not read.
constexpr size_t kMaxLine = 4096;

std::mutex g_path_mutex;
std::string g_installed_path = kDefaultInstalledPath;

// Returns a copy made under the lock, so the caller can open the file while another thread sets a
// new path.
std::string installed_path() {
  std::lock_guard<std::mutex> lock(g_path_mutex);
  return g_installed_path;
}

int hex_digit(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return -1;
}

// "dword:" and 1 to 8 hexadecimal digits, nothing else.
bool parse_number_line(const char* line, size_t len, uint32_t* value) {
  static const char kPrefix[] = "dword:";
  const size_t prefix = sizeof(kPrefix) - 1;
  // One to eight digits must follow the prefix, so the 4-bit shifts below cannot lose a digit from
  // 32 bits. For "dword:1F", v becomes 1 and then 0x1F, which is 31.
  if (len <= prefix || len > prefix + 8) return false;
  for (size_t i = 0; i < prefix; ++i)
    if (std::tolower(static_cast<unsigned char>(line[i])) != kPrefix[i]) return false;
  uint32_t v = 0;
  for (size_t i = prefix; i < len; ++i) {
    int d = hex_digit(line[i]);
    if (d < 0) return false;
    v = (v << 4) | static_cast<uint32_t>(d);
  }
  *value = v;
  return true;
}

// A relative XDG_DATA_HOME or HOME is ignored; the password entry is asked only when HOME gives no
// absolute path. An empty result means no folder was found, which copy_path turns into length 0.
std::string data_home() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && xdg[0] == '/') return xdg;
  const char* home = std::getenv("HOME");
  std::string base;
  if (home && home[0] == '/') {
    base = home;
  } else {
    const passwd* pw = getpwuid(getuid());
    if (!pw || !pw->pw_dir || pw->pw_dir[0] != '/') return std::string();
    base = pw->pw_dir;
  }
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  // A home of "/" becomes empty so that the result is "/.local/share" without a doubled slash.
  if (base == "/") base.clear();
  return base + "/.local/share";
}

// Copies the whole path or nothing: "/a" needs a cap of 3, and with less the result is 0 and an
// empty string. With a cap of 0, out is not touched.
size_t copy_path(const std::string& path, char* out, size_t cap) {
  if (cap) out[0] = '\0';
  if (path.empty() || path.size() + 1 > cap) return 0;
  std::memcpy(out, path.c_str(), path.size() + 1);
  return path.size();
}

}  // namespace

void os_set_installed_path(const char* path) {
  std::lock_guard<std::mutex> lock(g_path_mutex);
  g_installed_path = path ? path : kDefaultInstalledPath;
}

OsValueResult os_read_installed(uint32_t* kind, void* data, uint32_t* size) {
  const uint32_t capacity = *size;
  // The checked open: a pipe or a device in the file's place is no value.
  const OsFile f = os_file_open(installed_path().c_str(), OS_FILE_READ);
  if (f == OS_FILE_INVALID) return OsValueResult::missing;
  char line[kMaxLine];
  size_t got = 0;
  const int error = os_file_read_at(f, 0, line, sizeof(line), &got);
  os_file_close(f);
  if (error != 0) return OsValueResult::missing;
  size_t len = 0;
  while (len < got && line[len] != '\n') ++len;
  // The carriage return is dropped only when a line feed was found; at the end of the data read it
  // stays part of the string.
  if (len < got && len > 0 && line[len - 1] == '\r') --len;

  uint32_t number = 0;
  if (parse_number_line(line, len, &number)) {
    *kind = OS_VALUE_NUMBER;
    *size = 4;
    // kind and size are already set here, so a caller whose buffer is too small learns what to
    // provide for the next call.
    if (capacity < 4) return OsValueResult::more_data;
    std::memcpy(data, &number, 4);
    return OsValueResult::ok;
  }
  *kind = OS_VALUE_STRING;
  *size = static_cast<uint32_t>(len + 1);
  if (len + 1 > capacity) return OsValueResult::more_data;
  std::memcpy(data, line, len);
  static_cast<char*>(data)[len] = '\0';
  return OsValueResult::ok;
}

size_t os_known_folder_path(int folder, char* out, size_t cap) {
  if (folder != OS_FOLDER_LOCAL_APP_DATA && folder != OS_FOLDER_SAVED_GAMES) {
    if (cap) out[0] = '\0';
    return 0;
  }
  return copy_path(data_home(), out, cap);
}

size_t os_numbered_folder_path(int number, char* out, size_t cap) {
  if (number != OS_NUMBERED_FOLDER_LOCAL_APP_DATA) {
    if (cap) out[0] = '\0';
    return 0;
  }
  return copy_path(data_home(), out, cap);
}
