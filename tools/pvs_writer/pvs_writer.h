// The visibility writer: the visibility bytes of each time cell of a
// background scene into the big-endian "PVSF" file (version 19) the game
// reads in place: the first and the last cell whole, every change between
// neighbouring cells as XOR records in a chain that walks both ways. Runs on
// the build machine; tests build their files with it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

constexpr uint32_t kPvsHeaderBytes = 52;
constexpr uint8_t kPvsVersion = 19;

struct PvsCells {
  float rate = 1.0f;                        // cells per unit of scene time
  uint16_t set_size = 0;                    // visibility bytes per cell
  std::vector<std::vector<uint8_t>> cells;  // each set_size bytes
};

// The file's bytes. False, with *error set, for no cells, more than 65,535,
// a cell of another size than set_size, or a rate that is negative or not
// finite.
bool pvs_write_file(const PvsCells& in, std::vector<uint8_t>* out, std::string* error);
// The delta stream alone and the position of the last cell in it.
std::vector<uint8_t> pvs_encode_stream(const PvsCells& in, uint32_t* last_cell_offset);
// Reads the writer's text: "rate R", "size S", then "cell" lines of hex
// bytes (two digits a byte, spaces allowed); '#' starts a comment.
bool pvs_read_text(const std::string& text, PvsCells* out, std::string* error);
