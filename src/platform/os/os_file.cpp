/*
 * Wraps the system's file calls so that callers get whole transfers, plain status values and
 * regular files only. Reads and writes carry their own offset and loop over partial transfers. A
 * safe replacement runs in a fixed order: check the target, write a temporary file, flush it,
 * rename it over the name, flush the folder. Path questions are answered by looking at the path
 * afresh, so an answer holds only for that moment.
 */
#include "platform/os/os_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

namespace {

// The largest single transfer the system is asked for; larger ones are split.
constexpr size_t kMaxSystemTransfer = size_t(1) << 30;

// Flushes the folder that holds `path`, so that a rename in it is on disk.
void flush_parent_dir(const char* path) {
  // The folder is the part before the last slash: "a/b" gives "a", "/b" gives "/" and "b" gives
  // the working folder.
  const char* slash = std::strrchr(path, '/');
  std::string dir = slash ? std::string(path, slash == path ? 1 : static_cast<size_t>(slash - path)) : ".";
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  // Some file systems refuse to flush folders; the rename itself has happened.
  (void)fsync(fd);
  close(fd);
}

}  // namespace

OsFile os_file_open(const char* path, uint32_t access) {
  int flags = O_CLOEXEC;
  const bool read = (access & OS_FILE_READ) != 0;
  const bool write = (access & OS_FILE_WRITE) != 0;
  if (read && write) {
    flags |= O_RDWR;
  } else if (write) {
    flags |= O_WRONLY;
  } else if (read) {
    flags |= O_RDONLY;
  } else {
    return OS_FILE_INVALID;
  }
  // Write access empties an existing file as it is opened, before a byte is written;
  // os_file_write_replace therefore opens a temporary name and not the target.
  if (write) flags |= O_CREAT | O_TRUNC;
  // Opened without blocking: a pipe or a device in a file's place would
  // otherwise hold the caller in open() until someone else opens its far end.
  flags |= O_NONBLOCK;
  int fd;
  do {
    fd = open(path, flags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return OS_FILE_INVALID;
  // Only regular files are files here: folders, pipes, sockets and devices
  // are refused.
  struct stat st;
  // Asked of the open descriptor and not of the path, so the answer is about the very file that
  // will be used.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return OS_FILE_INVALID;
  }
  // Transfers on the file block as usual.
  const int status = fcntl(fd, F_GETFL);
  if (status < 0 || fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
    close(fd);
    return OS_FILE_INVALID;
  }
  return fd;
}

void os_file_close(OsFile file) {
  if (file != OS_FILE_INVALID) close(file);
}

// Each round asks for the rest, at most 1 GiB: 2.5 GiB goes as 1, 1 and 0.5 when nothing falls
// short. An interrupted call is repeated, and after an error *done still counts what arrived
// before it.
int os_file_read_at(OsFile file, uint64_t offset, void* buffer, size_t count, size_t* done) {
  size_t total = 0;
  int error = 0;
  while (total < count) {
    size_t n = count - total;
    if (n > kMaxSystemTransfer) n = kMaxSystemTransfer;
    ssize_t got = pread(file, static_cast<uint8_t*>(buffer) + total, n, static_cast<off_t>(offset + total));
    if (got < 0) {
      if (errno == EINTR) continue;
      error = errno;
      break;
    }
    if (got == 0) break;  // end of file
    total += static_cast<size_t>(got);
  }
  *done = total;
  return error;
}

int os_file_write_at(OsFile file, uint64_t offset, const void* buffer, size_t count, size_t* done) {
  size_t total = 0;
  int error = 0;
  while (total < count) {
    size_t n = count - total;
    if (n > kMaxSystemTransfer) n = kMaxSystemTransfer;
    ssize_t put = pwrite(file, static_cast<const uint8_t*>(buffer) + total, n, static_cast<off_t>(offset + total));
    if (put < 0) {
      if (errno == EINTR) continue;
      error = errno;
      break;
    }
    // Without this a device that takes nothing would keep the loop running; the caller sees 0 with
    // *done below count.
    if (put == 0) break;
    total += static_cast<size_t>(put);
  }
  *done = total;
  return error;
}

bool os_file_size(OsFile file, int64_t* size) {
  struct stat st;
  if (fstat(file, &st) != 0) return false;
  *size = static_cast<int64_t>(st.st_size);
  return true;
}

bool os_file_flush(OsFile file) {
  int r;
  do {
    r = fsync(file);
  } while (r != 0 && errno == EINTR);
  return r == 0;
}

bool os_file_replace(const char* from, const char* to) {
  if (rename(from, to) != 0) return false;
  // The result of the folder flush does not reach the caller: true means that the rename took
  // place.
  flush_parent_dir(to);
  return true;
}

bool os_file_write_replace(const char* path, const void* data, size_t size) {
  // Checked first because a rename would silently replace a pipe or a socket.
  if (os_file_check_target(path) != OS_FILE_USABLE) return false;
  // Beside the target, since a rename cannot cross from one file system to another.
  std::string tmp = std::string(path) + "._tmp";
  OsFile f = os_file_open(tmp.c_str(), OS_FILE_WRITE);
  if (f == OS_FILE_INVALID) return false;
  size_t done = 0;
  bool ok = os_file_write_at(f, 0, data, size, &done) == 0 && done == size;
  // Flushed before the rename; otherwise a crash could leave the final name on a file whose bytes
  // never reached the disk.
  ok = ok && os_file_flush(f);
  os_file_close(f);
  if (!ok) {
    os_file_remove(tmp.c_str());
    return false;
  }
  if (os_file_replace(tmp.c_str(), path)) return true;
  os_file_remove(tmp.c_str());
  return false;
}

bool os_file_remove(const char* path) { return unlink(path) == 0; }

OsPathKind os_path_kind(const char* path) {
  struct stat st;
  // ENOTDIR arises when a component before the last is no folder, as in "notes.txt/x"; nothing can
  // exist by such a name. stat follows links, so a link to nothing counts as missing too.
  if (stat(path, &st) != 0) return errno == ENOENT || errno == ENOTDIR ? OS_PATH_MISSING : OS_PATH_UNKNOWN;
  if (S_ISREG(st.st_mode)) return OS_PATH_FILE;
  return S_ISDIR(st.st_mode) ? OS_PATH_FOLDER : OS_PATH_SPECIAL;
}

const char* os_file_status_words(OsFileStatus status) {
  switch (status) {
    case OS_FILE_USABLE: return "can be used";
    case OS_FILE_MISSING: return "is missing";
    case OS_FILE_NOT_REGULAR: return "is not a regular file";
    case OS_FILE_TOO_LARGE: return "is too large";
    case OS_FILE_FAILED: return "cannot be read";
  }
  // Reached only by a value outside the enumeration.
  return "cannot be used";
}

const char* os_file_target_words(OsFileStatus status) {
  switch (status) {
    case OS_FILE_MISSING: return "its folder is missing";
    case OS_FILE_NOT_REGULAR: return "a folder, a pipe or a device is in its place";
    case OS_FILE_USABLE:
    case OS_FILE_TOO_LARGE:
    case OS_FILE_FAILED: break;
  }
  return "the system refused to write it";
}

// The path is looked at only after a failed open, to find the reason. The length is measured once
// and bounds the read, so a file that grows meanwhile cannot overrun the buffer. A file of exactly
// capacity bytes fits, and no terminator is added.
OsFileStatus os_file_read_whole(const char* path, void* buffer, size_t capacity, size_t* size) {
  *size = 0;
  const OsFile file = os_file_open(path, OS_FILE_READ);
  if (file == OS_FILE_INVALID) {
    switch (os_path_kind(path)) {
      case OS_PATH_MISSING: return OS_FILE_MISSING;
      case OS_PATH_FOLDER:
      case OS_PATH_SPECIAL: return OS_FILE_NOT_REGULAR;
      default: return OS_FILE_FAILED;
    }
  }
  int64_t length = 0;
  OsFileStatus status = OS_FILE_USABLE;
  if (!os_file_size(file, &length) || length < 0) {
    status = OS_FILE_FAILED;
  } else if (uint64_t(length) > capacity) {
    status = OS_FILE_TOO_LARGE;
  } else {
    // A file that shrank meanwhile gives what it still holds.
    if (os_file_read_at(file, 0, buffer, size_t(length), size) != 0) status = OS_FILE_FAILED;
  }
  os_file_close(file);
  return status;
}

OsFileStatus os_file_check_target(const char* path) {
  if (!path || !*path) return OS_FILE_MISSING;
  switch (os_path_kind(path)) {
    case OS_PATH_FILE: return OS_FILE_USABLE;
    case OS_PATH_FOLDER:
    case OS_PATH_SPECIAL: return OS_FILE_NOT_REGULAR;
    case OS_PATH_UNKNOWN: return OS_FILE_FAILED;
    case OS_PATH_MISSING: break;
  }
  const char* slash = std::strrchr(path, '/');
  if (!slash) return OS_FILE_USABLE;
  // For "/new.txt" the length is 1, which keeps the root's slash; an empty name would never be
  // found.
  const std::string dir(path, slash == path ? 1 : static_cast<size_t>(slash - path));
  return os_dir_exists(dir.c_str()) ? OS_FILE_USABLE : OS_FILE_MISSING;
}

bool os_dir_exists(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool os_make_dir(const char* path) {
  if (mkdir(path, 0777) == 0) return true;
  // EEXIST is also reported when a file has the name, hence the second look. Missing parent
  // folders are not created.
  return errno == EEXIST && os_dir_exists(path);
}

size_t os_current_dir(char* out, size_t cap) {
  if (cap == 0) return 0;
  out[0] = '\0';
  if (!getcwd(out, cap)) {
    // A failed getcwd may leave anything in the buffer, so it is made an empty string again.
    out[0] = '\0';
    return 0;
  }
  return std::strlen(out);
}

bool os_set_current_dir(const char* path) { return chdir(path) == 0; }

// Joins a relative path to the working folder, then rebuilds it component by component. From
// "/home/a", "../b/./c/" grows as "/home", "/home/a", "/home", "/home/b", "/home/b/c" and ends as
// "/home/b/c/", length 10. As ".." goes by name alone, the result can differ from where the system
// would arrive through a symbolic link.
size_t os_full_path(const char* path, char* out, size_t cap) {
  if (cap) out[0] = '\0';
  std::string input;
  if (path[0] != '/') {
    char cwd[4096];
    if (!os_current_dir(cwd, sizeof(cwd))) return 0;
    input = cwd;
    input += '/';
  }
  input += path;
  // A final "." or ".." names a folder, so it counts as a trailing separator; an empty path gives
  // the working folder with one.
  const bool trailing = !input.empty() && (input.back() == '/' || input.ends_with("/.") || input.ends_with("/.."));

  // Components between separators; "." is dropped and ".." removes the one
  // before it (never above the root).
  std::string result;
  size_t i = 0;
  while (i < input.size()) {
    while (i < input.size() && input[i] == '/') ++i;
    size_t j = i;
    while (j < input.size() && input[j] != '/') ++j;
    if (j == i) break;
    std::string_view part(input.data() + i, j - i);
    if (part == "..") {
      // With nothing left to remove, result stays empty and becomes "/" at the end.
      size_t slash = result.rfind('/');
      result.resize(slash == std::string::npos ? 0 : slash);
    } else if (part != ".") {
      result += '/';
      result += part;
    }
    i = j;
  }
  if (result.empty() || trailing) result += '/';
  if (result.size() + 1 > cap) {
    if (cap) out[0] = '\0';
    return 0;
  }
  std::memcpy(out, result.c_str(), result.size() + 1);
  return result.size();
}
