// A shader family: one vertex and one pixel source switched by defines, and
// the keys of its pairs. The family file names the sources, the fields of the
// 64-bit key (each becomes a define of the stages that read it) and one pair
// a line; from it come the pack's manifest and the C++ file that embeds the
// pack with its id, key and field tables.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct ShaderFamilySource {
  struct Field {
    std::string name;  // the define
    uint32_t name_hash;
    uint8_t first;
    uint8_t width;
    bool vs, ps;  // the stages that read it
  };
  struct Pair {
    uint32_t id;
    uint64_t key;
  };
  std::string name;  // also the C++ symbol: k<name>ShaderFamily
  uint32_t name_hash = 0;
  std::string vertex_file, pixel_file;
  std::vector<Field> fields;
  std::vector<Pair> pairs;  // in pair order
};

// Reads a family file. Lines ('#' starts a comment):
//   family <name> <hash>
//   vertex <file>    pixel <file>
//   field <DEFINE> <hash> <first bit> <width> <vs|ps|vs,ps|none>
//   pair <permutation id> <key low word> <key high word>
// False (with the line and reason) when fields overlap or leave the key,
// a key has a bit no field holds, or an id or key comes twice.
bool shader_family_parse(const std::string& text, ShaderFamilySource* out, std::string* error);

// The pack's manifest: one shader per distinct set of a stage's defines, a
// parameter per field with the values the keys give it, a permutation per
// pair in pair order.
std::string shader_family_manifest(const ShaderFamilySource& family);

// The C++ file: the pack's bytes and the family's tables as a
// ShaderFamilyData named k<name>ShaderFamily.
std::string shader_family_cpp(const ShaderFamilySource& family, const std::vector<uint8_t>& pack,
                              const std::string& origin);
