#include "data/loader.h"

uint8_t g_loader_flags = 0;

void adb_loader_init() {}
void adb_loader_shutdown(CallbackEntry*) {}
void adb_loader_frame() {}
