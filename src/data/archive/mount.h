// The archive "/host/kelvo.wad" and its mount: the directory block in the
// arena, the chunks that must be in memory from the start, and the archive's
// open request, handed to the loader once the database is loaded. Main
// thread only.
#pragma once
#include <cstdint>

#include "data/archive/dir.h"
#include "data/database/asset_key.h"
#include "data/database/block.h"

struct AssetDatabase;
struct FileRequest;

// Mount modes.
enum : uint8_t {
  kArchiveNone = 1,      // the mount failed or was refused
  kArchiveOpening = 2,   // the mount's chunk reads run
  kArchiveMounted = 3,   // the database is loaded
  kArchiveComplete = 4,  // the start-up package is complete
};

// The archive mode (0 before the mount runs).
extern uint8_t g_archive_mode;

extern const char kArchivePath[];  // "/host/kelvo.wad"

struct MountedArchive {
  const char* path;
  FileRequest* request;     // open from the mount on
  ArchiveDir dir;           // checked directory block; invalid when none
  uint8_t** chunk_addresses;  // one per chunk; null when not in memory
  uint64_t file_size;
};
extern MountedArchive g_archive;

// Opens "/host/kelvo.wad", reads and checks its directory block and starts
// reading every chunk that must be in memory from the start. Any failure
// leaves mode 1, no directory and the reason (adb_archive_failure). Called
// once at start-up.
void adb_mount_archive();

// Why the archive cannot be used, as the mount and the database load found.
enum ArchiveFault : uint8_t {
  kArchiveFine,
  kArchiveMissing,
  kArchiveNotAFile,          // a folder, a pipe or a device in its place
  kArchiveUnreadable,        // the system refused to open or read it
  kArchiveNotAnArchive,      // too short, or a head of foreign bytes
  kArchiveDamagedDirectory,  // the directory block fails its checks
  kArchiveChunkPastEnd,      // a chunk's stored bytes run past the end of the file
  kArchiveTooLarge,          // the directory or the chunks read at mount exceed the arena
  kArchiveNoDatabase,        // the asset database inside fails to load
  kArchiveNoStartupPackage,  // the start-up package's plan fails its checks
};
void adb_set_archive_fault(ArchiveFault fault);
// Adds what was found damaged to the fault's message, in brackets after its
// reason ("table 12 of type hash 796B19CB"); null or "" takes it away.
void adb_set_archive_fault_detail(const char* detail);
ArchiveFault adb_archive_fault();
// The message for the user naming the file and the reason, or null while
// nothing failed. Nothing can run without the archive: the start-up ends
// the program with it.
const char* adb_archive_failure();

// The archive's path on disk for messages (its name inside the game when it
// has none), with a terminator, into out.
void adb_archive_display_path(char* out, uint32_t capacity);

// Closes the archive's request, if any, and forgets the directory (mode 0).
void adb_close_archive();

// The archive request's commands. read: clears *bytes_done and returns the
// command's sequence number; commit: the sequence number, -1 when it failed;
// wait_all: waits for everything issued and returns the completed count.
int32_t adb_request_read(uint32_t offset, void* buffer, uint32_t count, uint32_t* bytes_done);
int32_t adb_request_commit();
void adb_request_close();
uint32_t adb_request_wait_all();
uint32_t adb_request_completed();
// True when every command issued so far completed without a failure.
bool adb_request_all_done();

// The data of a file entry of the mounted archive: from its offset to the
// end of its chunk's memory; empty when the chunk is not in memory.
AdbSpan adb_archive_file_data(uint32_t entry);

// For a row whose column data lies in a chunk that stays in the archive: the
// absolute file offset of the row's data and its size (the stride, the
// distance to the next row's data, or -1), and the archive's path. Null when
// the row's data does not stay in the archive. The database's data-location
// function.
const char* adb_locate_row_data(uint64_t* file_offset, int32_t* size, const AssetDatabase* db, AssetRowHandle row,
                                uint32_t column);
