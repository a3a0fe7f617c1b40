// The platform layer's machine-wide value "Installed" and the user's folders.
// Knows nothing of the game.
#pragma once
#include <cstddef>
#include <cstdint>

// ---- The machine value "Installed" -----------------------------------------
//
// One line in a machine-wide file (/etc/kelvostrun/installed):
//   dword:XXXXXXXX   a 32-bit number, 1 to 8 hexadecimal digits ("dword:1"),
//                    read as 4 bytes in the processor's order;
//   anything else    a string: the line's bytes followed by a zero byte.
// The line ends at the first line feed (a carriage return before it is
// dropped). A missing or unreadable file means the value does not exist.

enum : uint32_t {
  OS_VALUE_STRING = 1,
  OS_VALUE_NUMBER = 4,
};

enum class OsValueResult {
  ok,         // kind, data and size are filled
  missing,    // no such value
  more_data,  // the value is larger than the buffer; *size is its size
};

// Reads the value into data, whose capacity is *size on entry. On return
// *size is the value's size in bytes (also when it did not fit).
OsValueResult os_read_installed(uint32_t* kind, void* data, uint32_t* size);
// Where the value is read from; null restores /etc/kelvostrun/installed.
// Tests point it at a file of their own.
void os_set_installed_path(const char* path);

// ---- The user's folders ------------------------------------------------------

// Both stand for the XDG data home ($XDG_DATA_HOME when it is an absolute
// path, else ~/.local/share).
enum : int {
  OS_FOLDER_LOCAL_APP_DATA = 0,
  OS_FOLDER_SAVED_GAMES = 1,
};
// The folders of the older numbered lookup that exist here.
constexpr int OS_NUMBERED_FOLDER_LOCAL_APP_DATA = 28;

// Writes the folder's path and a terminator into out; returns its length, or
// 0 when the folder is unknown or the path needs more than cap - 1 bytes.
size_t os_known_folder_path(int folder, char* out, size_t cap);
// The same by the older folder number; 0 for numbers without a folder here.
size_t os_numbered_folder_path(int number, char* out, size_t cap);
