// The saved game: the one live record, loaded once while the game module
// loads and written back whenever a caller asks, through the file I/O worker
// one operation at a time. Every write first puts the previous good save
// beside the file (SAVE01.BAK), so that one damaged byte never costs the
// player's progress: a file that fails its check is kept aside under its name
// plus ".damaged" and the previous save is loaded in its place, with one line
// on standard error; only when neither can be read does a new game start (and
// says so). A missing file is replaced by the defaults without a message.
// Main thread only.
#pragma once
#include <cstdint>

#include "data/save/record.h"

struct FileRequest;

constexpr const char* kSavePrefix = "/host/save/";
constexpr const char* kSaveFileName = "SAVE01.SAV";
// The previous good save, written before every save.
constexpr const char* kSaveBackupName = "SAVE01.BAK";
// Added to the name of a file that failed its check when it is kept aside.
constexpr const char* kSaveDamagedSuffix = ".damaged";

// Kinds of a SaveFileOp.
enum : uint8_t {
  kSaveOpIdle = 0,
  kSaveOpWrite = 1,
  kSaveOpRead = 2,
  kSaveOpUnused = 255,
};
// Results.
enum : uint8_t {
  kSaveResultPending = 0,
  kSaveResultSucceeded = 1,
  kSaveResultFailed = 2,
};
// Errors.
enum : uint8_t {
  kSaveErrorRead = 2,     // the file could not be opened or read
  kSaveErrorInvalid = 3,  // a size out of range or a record that failed its check
  kSaveErrorWrite = 5,
  kSaveErrorNone = 255,
};
// Flags: the operation returns to idle by itself once finished.
constexpr uint8_t kSaveOpAutoIdle = 0x10;
constexpr uint8_t kSaveReadFlags = 0x29;
constexpr uint8_t kSaveWriteFlags = 0x28;

using SaveValidator = bool (*)(const uint8_t* buffer, uint32_t size, void* argument);

// A load or a write of one file, stepped once a frame.
struct SaveFileOp {
  uint8_t kind;
  uint8_t name_length;
  char name[14];
  uint8_t result;
  uint8_t error;
  uint8_t flags;
  uint8_t spare;
  FileRequest* request;  // null until the file is opened
  uint8_t* buffer;
  uint32_t max_size;  // the write size for writes
  uint32_t size_read;
  uint32_t min_size;
  SaveValidator validate;
  void* argument;
};

// States of the module.
enum : uint8_t {
  kSaveStateUnloaded = 0,  // before the first load has finished
  kSaveStateIdle = 2,
  kSaveStateWriting = 3,
};
// How the live record came to be.
enum : uint8_t {
  kSaveLoadNone = 0,
  kSaveLoadRunning = 1,
  kSaveLoadFromFile = 2,
  kSaveLoadDefaults = 3,
};

struct SaveState {
  uint8_t disabled;  // no save is written while set
  uint8_t state;
  uint8_t pending;  // a save was asked for while an operation ran
  uint8_t load_mode;
  uint8_t next_write_flags;  // extra flags of the next write, cleared when it starts
  SaveFileOp* op;
  uint8_t step;      // kSaveStep*: which file the running operation reads or writes
  uint8_t main_error;  // the error of the main file's read while the previous save is read
  uint8_t has_previous;  // `previous` holds the save that is on the disk
  uint32_t previous_size;
  SaveRecord live;
  SaveRecord buffer;    // written from, and read into
  SaveRecord previous;  // the last save read or written whole: the next write's backup
};
// Steps of a load and of a write.
enum : uint8_t {
  kSaveStepMain = 0,    // the save itself
  kSaveStepBackup = 1,  // the previous good save
};
extern SaveState g_save;

// Sets up the one file operation, marked unused. From the file-system
// start-up; memory from the arena.
void save_init_file_op();
// The unused file operation, named "SAVE01.SAV" and idle; null when it is
// taken or there is none.
SaveFileOp* save_op_create();

// The game module's start-up: takes the file operation, makes a new game's
// record with the default keys, tells the front end the volumes and starts
// the load.
void save_startup();
// Starts reading the file into the buffer, unless a write is running.
void save_begin_load();
// Writes the live record now, or as soon as the running operation ends.
void save_write_now();
// Once a frame, from the front end: starts a pending save, ends a finished
// write, finishes a load.
void save_update();
// Once a frame, from the frame loop: steps the file operation.
void save_io_frame();
// Steps the operation until it has a result, sleeping 1 ms between steps.
void save_op_wait(SaveFileOp* op);
// At shutdown: lets a running operation finish and writes a pending save.
void save_complete_pending();

// What the layers above take from the saved game; installed at start-up by
// the program's top layer. Either entry may be null.
// Filled by app from frontend's fe_take_saved_volumes and, for a load, its
// fe_take_loaded_game (which hands the record to input, play and render).
struct SaveHooks {
  // The live record's two volumes: at start-up and after every load.
  void (*volumes_changed)(const uint8_t volumes[2]);
  // A load has ended (from the file or with defaults) and the record is
  // marked loaded: the live record, for the front end, input, play and the
  // interface margins.
  void (*loaded)(const SaveRecord& live);
};
void save_set_hooks(const SaveHooks* hooks);

// Takes the input layer's working key settings and profiles into the live
// record and writes it. Main thread.
void save_store_controls(const SaveControls& controls);
// Copies bytes into the live record at a byte offset; a range past the
// record's end writes nothing. Not written to the file until a save.
void save_put_live_bytes(uint32_t offset, const void* bytes, uint32_t size);
