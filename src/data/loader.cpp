#include "data/loader.h"

uint8_t g_loader_flags = 0;

void adb_loader_init() {}
void adb_loader_shutdown(CallbackEntry*) {}
void adb_loader_frame() {}
bool adb_loader_step() { return false; }

// The staged loader arrives with its own issue; until then the global load
// stops after the database is bound and nothing streams.
void adb_create_table_objects(uint32_t) {}
void adb_plan_groups() {}
void adb_loader_plan_startup(FileRequest*, uint32_t) {}
