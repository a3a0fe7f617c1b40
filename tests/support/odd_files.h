// Things in a file's place that a hostile user may name where the program
// expects a file: a folder, a pipe, endless and full devices, a socket, a
// file without permissions and a link to nothing, made in a test's folder.
// No test framework in it.
#pragma once
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/temp_folder.h"

struct SpecialFile {
  const char* name;
  std::string path;
  bool unreadable_for_us;  // the file without permissions, for a process that is not the superuser
};

// Makes each kind under `dir` with `stem` in its name (several users of one
// folder take different stems) and returns them in a fixed order.
inline std::vector<SpecialFile> special_files_make(const TempFolder& dir, const std::string& stem) {
  std::vector<SpecialFile> files;
  const std::string folder = dir.file(stem + "_folder");
  mkdir(folder.c_str(), 0700);
  files.push_back({"a folder", folder, false});
  const std::string pipe = dir.file(stem + "_pipe");
  mkfifo(pipe.c_str(), 0600);
  files.push_back({"a pipe", pipe, false});
  files.push_back({"an endless device", "/dev/zero", false});
  files.push_back({"a full device", "/dev/full", false});
  const std::string socket_path = dir.file(stem + "_socket");
  const int s = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
  if (s >= 0) {
    // The socket's name stays in the folder after it closes.
    (void)bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    close(s);
  }
  files.push_back({"a socket", socket_path, false});
  const std::string locked = dir.file(stem + "_locked");
  dir.write(stem + "_locked", {'1', '\n'});
  chmod(locked.c_str(), 0);
  files.push_back({"a file without permissions", locked, geteuid() != 0});
  const std::string link = dir.file(stem + "_link");
  (void)symlink(dir.file(stem + "_nothing").c_str(), link.c_str());
  files.push_back({"a link to nothing", link, false});
  return files;
}
