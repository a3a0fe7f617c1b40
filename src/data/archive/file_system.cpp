/*
 * Routes virtual paths such as "/host/a/b" to a mounted file system and turns the rest of the path
 * into a system path. An open looks up the mount by the first component, then the calling thread's
 * client, and passes both to the file system's request_open. fs_init must run before any open,
 * since it fills the mount table. The functions here take no lock for that table, while the client
 * list is searched under the file system's own lock.
 */
#include "data/archive/file_system.h"

#include <cstring>

#include "core/threads/callbacks.h"
#include "core/text/format.h"
#include "core/system/platform_services.h"
#include "data/archive/fs_paths.h"
#include "data/archive/local_file_system.h"
#include "data/save/saved_game.h"
#include "platform/os/os.h"
#include "platform/os/os_file.h"
#include "platform/os/os_thread.h"

LocalFileSystem g_local_fs;
MountTable g_mount_table;

namespace {

constexpr char kHostPrefix[] = "/host";
constexpr char kSaveAlias[] = "/save";

// Folds only A to Z, so the result does not depend on a locale and other bytes must match exactly.
bool ascii_equal_nocase(const char* first, const char* second, uint32_t length) {
  for (uint32_t i = 0; i < length; ++i) {
    char x = first[i], y = second[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

int32_t join(char* out, uint32_t capacity, const char* head, uint32_t head_length, const char* tail,
             uint32_t tail_length) {
  // The 64-bit sum cannot wrap, and the 1 is for the terminator. On failure the output is an empty
  // string, if it has room for one.
  if (static_cast<uint64_t>(head_length) + tail_length + 1 > capacity) {
    if (capacity) out[0] = '\0';
    return -1;
  }
  std::memcpy(out, head, head_length);
  std::memcpy(out + head_length, tail, tail_length);
  out[head_length + tail_length] = '\0';
  return static_cast<int32_t>(head_length + tail_length);
}

// Splits "/prefix/rest" and opens the rest on the prefix's file system.
FileRequest* open_virtual(const char* path, uint8_t flags, int32_t size) {
  if (path[0] != '/') return nullptr;
  const char* second = std::strchr(path + 1, '/');
  if (!second) return nullptr;
  // For "/host/a/b" the prefix is "/host", 5 characters, and the rest is "/a/b" with its leading
  // slash kept.
  LocalFileSystem* fs = fs_find_mount(path, static_cast<uint32_t>(second - path));
  if (!fs) return nullptr;
  IoClient* client = fs_client_for_thread(fs);
  // A thread without a client on this file system cannot open files; the caller gets null, as for
  // an unknown prefix.
  if (!client) return nullptr;
  return fs->ops->request_open(fs, client, second, flags, size);
}

}  // namespace

void fs_set_cwd_to_exe_dir() {
  char dir[kFsPathCapacity];
  if (fs_dir_of_path(dir, os_executable_path()) <= 0) return;
  // Staying in the current folder keeps relative paths usable.
  (void)os_set_current_dir(dir);
}

// Returns true only for the per-user folder of an installed game. False means that "./save/" was
// tried instead, and fs_init then adds no alias, so "/save" paths resolve below the root like
// others.
bool fs_find_save_folder(char* out) {
  out[0] = '\0';
  uint32_t installed = 0;
  if (core_read_installed(&installed) && installed == 1) {
    char known[kKnownFolderPathSize];
    int n = core_known_folder_path(kFolderSavedGames, known);
    // The second folder is asked for only when the first lookup returns 0.
    if (n == 0) n = core_known_folder_path(kFolderLocalAppData, known);
    char folder[kFormatPathCapacity];
    if (n > 0 && format_print_path(folder, "%s/KelvoStrun/", known) >= 0 &&
        fs_full_path(folder, out, kFsPathCapacity) >= 0) {
      fs_make_dirs(out);
      return true;
    }
  }
  if (fs_full_path("./save/", out, kFsPathCapacity) >= 0) fs_make_dirs(out);
  return false;
}

void fs_init() {
  char save_folder[kFsPathCapacity];
  const bool installed = fs_find_save_folder(save_folder);
  g_mount_table.count = 0;
  lfs_create(&g_local_fs, ".");
  fs_add_mount(kHostPrefix, sizeof(kHostPrefix) - 1, &g_local_fs);
  if (installed) fs_add_alias(&g_local_fs, save_folder);
  lfs_add_client(&g_local_fs);
  g_local_fs.ops->start(&g_local_fs);
  save_init_file_op();
}

void fs_teardown(CallbackEntry*) {
  LocalFileSystem* fs = &g_local_fs;
  fs->ops->stop(fs);
  fs->clients.store(nullptr, std::memory_order_relaxed);
  // Taken out of the table before the loop below, which would otherwise stop this file system
  // again after its shutdown.
  fs_remove_mount(fs);
  fs->ops->shutdown(fs);
  for (uint32_t i = 0; i < g_mount_table.count; ++i) {
    LocalFileSystem* other = g_mount_table.entries[i].fs;
    other->ops->stop(other);
  }
}

bool fs_add_mount(const char* prefix, uint32_t prefix_length, LocalFileSystem* fs) {
  if (g_mount_table.count >= static_cast<uint32_t>(kMaxMounts)) return false;
  // The entry keeps the prefix pointer, so the text must stay valid for as long as the mount does.
  g_mount_table.entries[g_mount_table.count++] = MountEntry{prefix, prefix_length, fs};
  return true;
}

LocalFileSystem* fs_find_mount(const char* prefix, uint32_t prefix_length) {
  for (uint32_t i = 0; i < g_mount_table.count; ++i) {
    const MountEntry& m = g_mount_table.entries[i];
    // Comparing lengths first stops "/host" from matching a longer name such as "/hosts". With
    // duplicate prefixes the earlier entry wins.
    if (m.prefix_length == prefix_length && std::memcmp(m.prefix, prefix, prefix_length) == 0) return m.fs;
  }
  return nullptr;
}

void fs_remove_mount(LocalFileSystem* fs) {
  for (uint32_t i = 0; i < g_mount_table.count; ++i) {
    if (g_mount_table.entries[i].fs == fs) {
      // The last entry fills the gap, so the order of the mounts may change; removing the last one
      // just copies it onto itself.
      g_mount_table.entries[i] = g_mount_table.entries[--g_mount_table.count];
      return;
    }
  }
}

IoClient* fs_client_for_thread(LocalFileSystem* fs) {
  const int32_t me = static_cast<int32_t>(os_current_thread_id());
  IoClient* found = nullptr;
  os_lock_enter(fs->client_lock);
  for (IoClient* c = fs->clients.load(std::memory_order_acquire); c; c = c->next) {
    if (c->thread_id.load(std::memory_order_relaxed) == me) {
      found = c;
      break;
    }
  }
  // The client is used after the lock is released, so it must stay allocated while its thread may
  // still open files.
  os_lock_leave(fs->client_lock);
  return found;
}

FileRequest* fs_open_path(const char* path) { return open_virtual(path, kFsOpenRead, -1); }

FileRequest* fs_create_path(const char* path, int32_t size) {
  // Written whole under a temporary name and put in place at the commit, so
  // that a crash or a failed write never leaves the named file half written.
  return open_virtual(path, kFsOpenWrite | kFsOpenTempName, size);
}

bool fs_add_alias(LocalFileSystem* fs, const char* target) {
  if (fs->alias_count >= fs->alias_capacity) return false;
  char full[kFsRootCapacity];
  int32_t n = fs_full_path(target, full, sizeof(full));
  if (n < 0) return false;
  // The part of a path after the alias starts with a slash, so one at the end of the target would
  // be doubled.
  if (n > 0 && full[n - 1] == '/') full[--n] = '\0';
  PathAlias* a = &fs->aliases[fs->alias_count++];
  a->prefix = kSaveAlias;
  a->prefix_length = static_cast<uint8_t>(sizeof(kSaveAlias) - 1);
  a->target_length = static_cast<uint8_t>(n);
  std::memcpy(a->target, full, static_cast<size_t>(n) + 1);
  return true;
}

int32_t fs_resolve_path(const LocalFileSystem* fs, char* out, uint32_t capacity, const char* path, uint32_t length) {
  // A zero byte would end the name early on the way to the system.
  if (std::memchr(path, '\0', length)) {
    if (capacity) out[0] = '\0';
    return -1;
  }
  for (uint32_t i = 0; i < fs->alias_count; ++i) {
    const PathAlias& a = fs->aliases[i];
    // "/save/a" and "/SAVE/a" match but "/saved/a" does not, because a slash must follow the
    // prefix. The length test comes first and keeps that read inside the path.
    if (length > a.prefix_length && ascii_equal_nocase(path, a.prefix, a.prefix_length) &&
        path[a.prefix_length] == '/') {
      return join(out, capacity, a.target, a.target_length, path + a.prefix_length, length - a.prefix_length);
    }
  }
  // A negative length means there is no usable root; aliased paths have already been resolved
  // above and do not need it.
  if (fs->root_length < 0) {
    if (capacity) out[0] = '\0';
    return -1;
  }
  return join(out, capacity, fs->root, static_cast<uint32_t>(fs->root_length), path, length);
}
