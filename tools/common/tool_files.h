// Whole-file reads and writes for the content tools.
//
// A read takes regular files only: the file is opened without blocking (a
// FIFO would otherwise hang the build), checked to be a regular file, and
// read with a size bound (a device such as /dev/zero would otherwise grow
// memory for ever). An input that is empty where content is needed is
// refused too. Each refusal sets a short reason that the tool prints after
// the file's name ("fonts.txt: is a folder").
//
// A written file goes to its name plus "._tmp" and is moved over the target
// once complete. A tool with several outputs hands them all to one
// `tool_write_files`: every temporary is written first and all are moved
// only when each one is, so a failed run leaves the old outputs (or none)
// and no temporary behind. A target that exists and is not a regular file
// (a folder, FIFO, device, socket, dangling link) is refused before anything
// is written.
#pragma once
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// Larger than any content file, small enough that a runaway input stops
// long before memory does.
constexpr uint64_t kToolReadLimitBytes = uint64_t(512) << 20;

// Whether an empty input is a valid one (a list that may have no lines).
enum class ToolEmpty { kRefused, kAllowed };

inline std::string tool_errno_text(const char* what, int err) { return std::string(what) + ": " + std::strerror(err); }

// Why a file's kind is not a regular file, in the words a message uses.
inline const char* tool_kind_refusal(mode_t mode) {
  if (S_ISDIR(mode)) return "is a folder";
  if (S_ISFIFO(mode)) return "is a FIFO, not a regular file";
  if (S_ISSOCK(mode)) return "is a socket, not a regular file";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "is a device, not a regular file";
  return "is not a regular file";
}

// Reads a whole regular file into `out` (bytes or text alike). On failure
// `*error` (when given) holds the reason, without the file's name.
template <typename Container>
bool tool_read_whole(const std::string& path, Container* out, std::string* error, ToolEmpty empty) {
  std::string ignored;
  if (!error) error = &ignored;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    *error = errno == ENOENT ? "does not exist (or is a dangling link)" : tool_errno_text("cannot be opened", errno);
    return false;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    *error = tool_errno_text("cannot be examined", errno);
    ::close(fd);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    *error = tool_kind_refusal(st.st_mode);
    ::close(fd);
    return false;
  }
  if (uint64_t(st.st_size) > kToolReadLimitBytes) {
    *error = "is larger than " + std::to_string(kToolReadLimitBytes >> 20) + " MiB";
    ::close(fd);
    return false;
  }
  out->clear();
  out->reserve(size_t(st.st_size));
  // Read to the end, not to the size seen above: the file may change, but
  // never past the bound.
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = tool_errno_text("cannot be read", errno);
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    if (out->size() + size_t(n) > kToolReadLimitBytes) {
      *error = "is larger than " + std::to_string(kToolReadLimitBytes >> 20) + " MiB";
      ::close(fd);
      return false;
    }
    out->insert(out->end(), buf, buf + n);
  }
  ::close(fd);
  if (out->empty() && empty == ToolEmpty::kRefused) {
    *error = "is empty";
    return false;
  }
  return true;
}

inline bool tool_read_text(const std::string& path, std::string* out, std::string* error = nullptr,
                           ToolEmpty empty = ToolEmpty::kRefused) {
  return tool_read_whole(path, out, error, empty);
}

inline bool tool_read_bytes(const std::string& path, std::vector<uint8_t>* out, std::string* error = nullptr,
                            ToolEmpty empty = ToolEmpty::kRefused) {
  return tool_read_whole(path, out, error, empty);
}

// One output of a tool: where it goes and what it holds.
struct ToolOutput {
  std::string path;
  const void* data;
  size_t size;
};

// Refuses a target that exists and is not a regular file (a link is judged
// by what it points at; a dangling one is refused).
inline bool tool_check_target(const std::string& path, std::string* error) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return true;
    *error = tool_errno_text("cannot be examined", errno);
    return false;
  }
  if (S_ISLNK(st.st_mode) && ::stat(path.c_str(), &st) != 0) {
    *error = "is a dangling link";
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    *error = tool_kind_refusal(st.st_mode);
    return false;
  }
  return true;
}

// Writes one temporary; false with the reason on any short write.
inline bool tool_write_temporary(const std::string& tmp, const void* data, size_t size, std::string* error) {
  ::unlink(tmp.c_str());  // a stale temporary of an earlier run, of any kind
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
  if (fd < 0) {
    *error = tool_errno_text("cannot be created", errno);
    return false;
  }
  const char* p = static_cast<const char*>(data);
  size_t left = size;
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *error = tool_errno_text("cannot be written", n < 0 ? errno : ENOSPC);
      ::close(fd);
      ::unlink(tmp.c_str());
      return false;
    }
    p += n;
    left -= size_t(n);
  }
  if (::close(fd) != 0) {
    *error = tool_errno_text("cannot be written", errno);
    ::unlink(tmp.c_str());
    return false;
  }
  return true;
}

// Writes every output or none. On failure `*failed` (when given) names the
// output at fault and `*error` (when given) says why.
inline bool tool_write_files(const std::vector<ToolOutput>& outputs, std::string* failed = nullptr,
                             std::string* error = nullptr) {
  std::string ignored_path, ignored_error;
  if (!failed) failed = &ignored_path;
  if (!error) error = &ignored_error;
  for (const ToolOutput& o : outputs) {
    if (!tool_check_target(o.path, error)) {
      *failed = o.path;
      return false;
    }
  }
  size_t written = 0;
  for (; written < outputs.size(); ++written) {
    const ToolOutput& o = outputs[written];
    if (!tool_write_temporary(o.path + "._tmp", o.data, o.size, error)) {
      *failed = o.path;
      break;
    }
  }
  if (written < outputs.size()) {
    for (size_t i = 0; i < written; ++i) ::unlink((outputs[i].path + "._tmp").c_str());
    return false;
  }
  for (size_t i = 0; i < outputs.size(); ++i) {
    if (std::rename((outputs[i].path + "._tmp").c_str(), outputs[i].path.c_str()) != 0) {
      *failed = outputs[i].path;
      *error = tool_errno_text("cannot be replaced", errno);
      for (size_t j = i; j < outputs.size(); ++j) ::unlink((outputs[j].path + "._tmp").c_str());
      return false;
    }
  }
  return true;
}

inline bool tool_write_file(const std::string& path, const void* data, size_t size, std::string* error = nullptr) {
  return tool_write_files({ToolOutput{path, data, size}}, nullptr, error);
}

inline bool tool_write_file(const std::string& path, const std::string& text, std::string* error = nullptr) {
  return tool_write_file(path, text.data(), text.size(), error);
}

// Prints "<tool>: <file>: <reason>" for a refused input or output.
inline void tool_report(const char* tool, const std::string& path, const std::string& reason) {
  std::fprintf(stderr, "%s: %s: %s\n", tool, path.c_str(), reason.c_str());
}

// The reads and writes of a tool's main: on failure they print
// "<tool>: <file>: <reason>" and return false.
inline bool tool_load_text(const char* tool, const std::string& path, std::string* out,
                           ToolEmpty empty = ToolEmpty::kRefused) {
  std::string error;
  if (tool_read_text(path, out, &error, empty)) return true;
  tool_report(tool, path, error);
  return false;
}

inline bool tool_load_bytes(const char* tool, const std::string& path, std::vector<uint8_t>* out,
                            ToolEmpty empty = ToolEmpty::kRefused) {
  std::string error;
  if (tool_read_bytes(path, out, &error, empty)) return true;
  tool_report(tool, path, error);
  return false;
}

inline bool tool_save_files(const char* tool, const std::vector<ToolOutput>& outputs) {
  std::string failed, error;
  if (tool_write_files(outputs, &failed, &error)) return true;
  tool_report(tool, failed, error);
  return false;
}

// A whole decimal or 0x number that fits 32 bits (a command-line argument).
inline bool tool_parse_u32(const char* text, uint32_t* out) {
  if (!text || !*text || *text == '-' || *text == '+' || *text == ' ') return false;
  errno = 0;
  char* end = nullptr;
  const bool hex = text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const unsigned long long v = std::strtoull(hex ? text + 2 : text, &end, hex ? 16 : 10);
  if (end == (hex ? text + 2 : text)) return false;
  if (errno != 0 || *end != '\0' || v > 0xFFFFFFFFull) return false;
  *out = uint32_t(v);
  return true;
}
