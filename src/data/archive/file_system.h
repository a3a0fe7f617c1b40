// The engine's file systems: working folder, save folder, the mount table
// that maps a path prefix to a file system, the local file system's alias
// and path resolution, and opening files by their virtual paths.
#pragma once
#include <cstdint>

struct CallbackEntry;
struct FileRequest;
struct IoClient;
struct LocalFileSystem;

// The local file system of the program folder, mounted as "/host".
extern LocalFileSystem g_local_fs;

struct MountEntry {
  const char* prefix;
  uint32_t prefix_length;
  LocalFileSystem* fs;
};
constexpr int kMaxMounts = 8;
struct MountTable {
  MountEntry entries[kMaxMounts];
  uint32_t count;
};
// Filled at start-up, changed only at shutdown. Main thread only.
extern MountTable g_mount_table;

// Makes the program's folder the working folder; nothing happens when it
// cannot be found or entered. Main thread only.
void fs_set_cwd_to_exe_dir();
// Local file system and its I/O worker; mounts "/host" and, when installed,
// maps "/save" to the save folder. Main thread, tier 1 of start-up.
void fs_init();
// Stops the local file system and every mounted file system. Main thread.
void fs_teardown(CallbackEntry* self);

// The save folder (kFsPathCapacity bytes), created when missing: the user's
// folder when the game is installed (true), else "./save/" in the working
// folder (false).
bool fs_find_save_folder(char* out);

// Appends a mount; false when the table is full.
bool fs_add_mount(const char* prefix, uint32_t prefix_length, LocalFileSystem* fs);
// The first mount whose prefix has exactly these bytes (case matters); null
// when none.
LocalFileSystem* fs_find_mount(const char* prefix, uint32_t prefix_length);
// Removes the first mount of the file system; the last entry takes its place.
void fs_remove_mount(LocalFileSystem* fs);

// The calling thread's client of the file system, or null. Any thread.
IoClient* fs_client_for_thread(LocalFileSystem* fs);

// Opens "/prefix/rest" for reading through the calling thread's client. Null
// when the path has no mount prefix, the prefix is not mounted, the thread
// has no client, the rest is longer than 255 bytes, or no request is free.
FileRequest* fs_open_path(const char* path);
// The same for writing. The file is written under its name followed by
// "._tmp" and, at the request's commit, flushed to the disk and moved over
// the name; a request closed without a successful commit leaves the named
// file as it was.
FileRequest* fs_create_path(const char* path, int32_t size);

// Maps "/save" of the file system to a folder (normalised, without a
// trailing "/"); false when the alias table is full or the folder does not
// fit.
bool fs_add_alias(LocalFileSystem* fs, const char* target);
// The path on disk of a path of the file system: an alias target followed by
// the rest of the path after the alias prefix ("/SAVE/x" matches "/save"; the
// prefix must be followed by "/"), else the root followed by the whole path.
// Writes it with a terminator and returns its length; -1 (and an empty text)
// when it does not fit in `capacity` bytes or the path holds a zero byte.
// Any thread (the aliases and the root do not change while files are open).
int32_t fs_resolve_path(const LocalFileSystem* fs, char* out, uint32_t capacity, const char* path, uint32_t length);
