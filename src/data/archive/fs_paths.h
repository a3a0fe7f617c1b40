// Path text of the file systems: full paths, folder parts and creating the
// folders of a path. Paths use "/" inside the program; "\\" is taken as a
// separator too. Any thread.
#pragma once
#include <cstdint>

// The absolute form of the path with "/" separators: a path beginning with
// two slashes (either kind) is copied as it is; any other is made absolute
// from the working folder. Returns its length, or -1 (and an empty text when
// capacity allows) when it does not fit in `capacity` bytes.
int32_t fs_full_path(const char* path, char* out, uint32_t capacity);

// The folder part of the path with its trailing "/" (the file name dropped),
// with "/" separators, into out (260 bytes). Returns its length: 0 when the
// path has no folder part or the result would exceed 259 characters.
int32_t fs_dir_of_path(char* out, const char* path);

// Creates every missing folder of the path's folder part ("x/y/f" creates x
// and x/y; the file name is ignored). False only when a folder neither
// exists nor can be created, or the path is too long to walk.
bool fs_make_dirs(const char* path);
