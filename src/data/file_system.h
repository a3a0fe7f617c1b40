// The engine's file systems: working folder, local file system and mounts.
#pragma once
struct CallbackEntry;

// Makes the program's folder the working folder.
void fs_set_cwd_to_exe_dir();
// Local file system and its I/O worker; mounts "/host" and, when installed, "/save".
void fs_init();
// Stops the local file system and every mounted file system.
void fs_teardown(CallbackEntry* self);
