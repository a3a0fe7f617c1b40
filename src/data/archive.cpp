#include "data/archive.h"

uint8_t g_archive_mode = 0;

// Reading the archive arrives with the archive layer; until then nothing is
// mounted and the engine runs empty frames.
void adb_mount_archive() {}
