// The archive "/host/kelvo.wad" and its mount.
#pragma once
#include <cstdint>

// Mount state of the archive (0 none; 1 mount failed or refused; 4 start-up
// package complete).
extern uint8_t g_archive_mode;

// Opens "/host/kelvo.wad" and reads its directory.
void adb_mount_archive();
