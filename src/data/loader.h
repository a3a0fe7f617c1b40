// The staged asset loader.
#pragma once
#include <cstdint>
struct CallbackEntry;
struct FileRequest;

extern uint8_t g_loader_flags;

// Loader buffers and the texture-decoding worker.
void adb_loader_init();
// Waits for the loader and its worker, then releases them.
void adb_loader_shutdown(CallbackEntry* self);
// One step of the staged loader while a package streams; main thread, once a frame.
void adb_loader_frame();
// One step of the loader; true when it did any work.
bool adb_loader_step();

// Readiness update and the create hooks of tables whose rows became ready
// (pass 0 first, 1 later).
void adb_create_table_objects(uint32_t pass);
// The group plan of the streamed data by load mask (calls the game module's
// hook 3); runs inside the global load.
void adb_plan_groups();
// Lays out the start-up package's plan for a group mask in the arena and
// hands the archive's open request to the loader (state 1, expected
// sequence = issued + 1).
void adb_loader_plan_startup(FileRequest* archive, uint32_t mask);
