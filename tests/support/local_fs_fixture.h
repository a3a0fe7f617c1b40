// A local file system rooted in a fresh temporary folder, with a client for
// the test's thread, optionally mounted as "/host". Its worker starts at once
// or when the test says, so that a test can queue commands first and see
// them taken in one pass.
#pragma once
#include <cstring>
#include <string>

#include "core/memory/arena.h"
#include "data/archive/file_system.h"
#include "data/archive/local_file_system.h"
#include "support/temp_folder.h"

struct LocalFsFixture {
  TempFolder dir;
  ArenaScope arena;  // released after the file system below
  LocalFileSystem* fs = nullptr;
  IoClient* client = nullptr;
  bool mounted = false;

  explicit LocalFsFixture(bool start_now = true, bool mount = false) {
    fs = new LocalFileSystem();
    lfs_create(fs, dir.path.c_str());
    client = lfs_add_client(fs);
    if (mount) mounted = fs_add_mount("/host", 5, fs);
    if (start_now) start();
  }
  ~LocalFsFixture() {
    if (mounted) fs_remove_mount(fs);
    fs->ops->shutdown(fs);
    fs->ops->destroy(fs, 1);
  }
  LocalFsFixture(const LocalFsFixture&) = delete;
  LocalFsFixture& operator=(const LocalFsFixture&) = delete;

  void start() { fs->ops->start(fs); }
  // Steps the worker on the test's thread (only while it is not started).
  bool pass() { return lfs_worker_pass(fs); }
  void run_until_idle() {
    while (lfs_worker_pass(fs)) {
    }
  }
  FileRequest* open(const std::string& path, uint8_t flags, int32_t size = -1) {
    return fs->ops->request_open(fs, client, path.c_str(), flags, size);
  }
};
