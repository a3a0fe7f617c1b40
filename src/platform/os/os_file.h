// The platform layer's files and folders: positioned reads and writes that
// report what they transferred, sizes, flushing, renames over a target, the
// working folder and full paths. Knows nothing of the game. Any thread, on
// handles the caller owns.
#pragma once
#include <cstddef>
#include <cstdint>

// ---- Files -----------------------------------------------------------------

using OsFile = int;
constexpr OsFile OS_FILE_INVALID = -1;

enum : uint32_t {
  OS_FILE_READ = 1,   // read access; the file must exist
  OS_FILE_WRITE = 2,  // write access; the file is created or truncated
};

// Opens a file with the access bits above; OS_FILE_INVALID on failure, and
// for anything that is not a regular file (a folder, a pipe, a device),
// which is refused at once without waiting for a peer.
OsFile os_file_open(const char* path, uint32_t access);
void os_file_close(OsFile file);

// Transfers up to `count` bytes at `offset`, going on after partial
// transfers until all are done, the end of the file is reached (reads) or
// the system reports an error. *done receives the bytes transferred in every
// case. Returns 0 or the system's error code; a result of 0 with fewer bytes
// than asked means the end of the file (or a device that took nothing).
int os_file_read_at(OsFile file, uint64_t offset, void* buffer, size_t count, size_t* done);
int os_file_write_at(OsFile file, uint64_t offset, const void* buffer, size_t count, size_t* done);

// The file's size in bytes; false when it cannot be read.
bool os_file_size(OsFile file, int64_t* size);
// Flushes the file's data to the disk; false on failure.
bool os_file_flush(OsFile file);

// Moves `from` over `to`, replacing it in one step, and flushes the folder
// that holds `to` so that the new name survives a crash. False on failure;
// `from` is then left as it was.
bool os_file_replace(const char* from, const char* to);

// Writes a whole file so that it survives a crash and never exists half
// written: the bytes go to the name followed by "._tmp", are flushed to the
// disk, and the temporary file is then moved over the name. False on any
// failure, and when the name holds a folder, a pipe, a socket or a device,
// which is never replaced; the previous file is then untouched.
bool os_file_write_replace(const char* path, const void* data, size_t size);

bool os_file_remove(const char* path);

// What a path names, for messages that say why a file could not be used.
enum OsPathKind : uint8_t {
  OS_PATH_MISSING,  // nothing by that name
  OS_PATH_FILE,     // a regular file
  OS_PATH_FOLDER,
  OS_PATH_SPECIAL,  // a pipe, a socket or a device
  OS_PATH_UNKNOWN,  // it cannot be looked at (permissions, a broken disk)
};
OsPathKind os_path_kind(const char* path);

// ---- Files named from outside ------------------------------------------------
//
// Files that a user names (a script to replay, a copy of the sound to write)
// go through the same checked open: regular files only, opened without
// waiting for a peer, read whole up to a bound.

// Why such a file cannot be used.
enum OsFileStatus : uint8_t {
  OS_FILE_USABLE,
  OS_FILE_MISSING,      // nothing by that name, or its folder is missing
  OS_FILE_NOT_REGULAR,  // a folder, a pipe, a socket or a device
  OS_FILE_TOO_LARGE,    // longer than the reader's bound
  OS_FILE_FAILED,       // the system refused to open, read or write it
};
// The reason in words for a one-line message ("is missing", "is not a
// regular file" ...).
const char* os_file_status_words(OsFileStatus status);
// The same as a clause for a file to be written ("its folder is missing",
// "a folder, a pipe or a device is in its place", "the system refused to
// write it").
const char* os_file_target_words(OsFileStatus status);

// Reads a whole regular file of at most `capacity` bytes into buffer;
// *size receives its length. Anything else is refused at once.
OsFileStatus os_file_read_whole(const char* path, void* buffer, size_t capacity, size_t* size);

// Whether a file may be written at `path`: it names a regular file, or
// nothing in a folder that exists.
OsFileStatus os_file_check_target(const char* path);

// ---- Folders and paths -------------------------------------------------------

bool os_dir_exists(const char* path);
// Creates one folder; true when it exists afterwards (also when it did before).
bool os_make_dir(const char* path);

// The working folder and a terminator into out; its length, or 0 when it is
// unknown or needs more than cap - 1 bytes.
size_t os_current_dir(char* out, size_t cap);
bool os_set_current_dir(const char* path);

// The absolute form of a path: a relative path is taken from the working
// folder; "." and ".." components are resolved by their names alone (the
// folders need not exist) and repeated separators become one; a trailing
// separator stays. Writes it and a terminator into out; returns its length,
// or 0 when it needs more than cap - 1 bytes or the working folder is unknown.
size_t os_full_path(const char* path, char* out, size_t cap);
