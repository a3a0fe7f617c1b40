// The staged asset loader.
#pragma once
#include <cstdint>
struct CallbackEntry;

extern uint8_t g_loader_flags;

// Loader buffers and the texture-decoding worker.
void adb_loader_init();
// Waits for the loader and its worker, then releases them.
void adb_loader_shutdown(CallbackEntry* self);
// One step of the staged loader while a package streams; main thread, once a frame.
void adb_loader_frame();
