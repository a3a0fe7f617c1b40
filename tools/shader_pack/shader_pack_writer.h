// Writes "FSFG" shader packs: the permutation ids, rows, parameters, named
// entries and values, then the vertex and pixel shader payloads. The same
// code builds the game's packs and the fixtures of the tests.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct ShaderPackSource {
  struct Id {
    uint32_t id;
    uint32_t row;
  };
  struct Row {
    uint16_t vs;
    uint16_t ps;
    std::vector<uint32_t> value_index;  // one per parameter, into the parameter's values
  };
  struct Param {
    uint32_t name_hash;
    std::vector<uint32_t> values;
  };
  struct Entry {
    uint32_t name_hash;
    uint32_t flag;
  };
  std::vector<Id> ids;
  std::vector<Row> rows;
  std::vector<Param> params;
  std::vector<Entry> entries;
  std::vector<std::vector<uint8_t>> vertex_shaders;  // payloads
  std::vector<std::vector<uint8_t>> pixel_shaders;
  std::vector<uint8_t> trailing;  // further data of the pack after the code
};

// A shader payload: the small header naming the stage (0 vertex, 1 pixel)
// and the language, then the GLSL source.
std::vector<uint8_t> shader_pack_make_payload(uint8_t stage, const std::string& source);

// Replaces each `#include "name"` line with the named file of `dir` (no
// other folder; at most four levels deep).
bool shader_pack_expand_includes(const std::string& source, const std::string& dir, std::string* out,
                                 std::string* error, int depth = 0);

// The source with "#define NAME value" lines after its #version line (or at
// its start), and a #line that keeps the numbers of the source's own lines.
std::string shader_pack_add_defines(const std::string& source,
                                    const std::vector<std::pair<std::string, std::string>>& defines);

// The pack's bytes; false (with a reason) when a count does not fit its
// field or a row names a shader or value that does not exist.
bool shader_pack_write(const ShaderPackSource& source, std::vector<uint8_t>* out, std::string* error);

// Reads a manifest; shader files are named relative to base_dir. Lines:
//   vs <name> <file> [NAME=value]... a vertex shader from a GLSL file, with
//                                  defines (NAME alone defines it as 1)
//   ps <name> <file>               a pixel shader
//   param <hash> <value>...        a parameter and its values
//   entry <hash> <flag>            a named entry
//   row <vs> <ps> <index>...       a permutation row: one value index per parameter
//   id <permutation id> <row>      an id of a row
//   perm <id> <vs> <ps> <index>... a row with its id
// Numbers are decimal or 0x hexadecimal; '#' starts a comment.
bool shader_pack_parse_manifest(const std::string& text, const std::string& base_dir, ShaderPackSource* out,
                                std::string* error);
