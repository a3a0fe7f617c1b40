// shader_pack <manifest> <output>: builds a shader pack from a manifest and
// the GLSL files it names.
// shader_pack --family <family file> <output.cpp> <output manifest>: expands
// a shader family into its manifest, builds the pack, and writes it with the
// family's tables as C++ to compile in.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "tools/shader_pack/shader_family.h"
#include "tools/shader_pack/shader_pack_writer.h"
#include "tools/common/tool_files.h"

namespace {


// Gives the part before the last slash, or "." when the path has none: "packs/ui.txt" gives
// "packs", "ui.txt" gives ".".
std::string folder_of(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}


// Expands the family in memory and sends the generated manifest through the same parser and writer
// as a manifest read from disk. Returns the exit code; the outputs are saved only after every
// earlier step has worked.
int build_family(const char* family_path, const char* cpp_path, const char* manifest_path) {
  std::string text, error;
  if (!tool_load_text("shader_pack", family_path, &text)) return 1;
  ShaderFamilySource family;
  if (!shader_family_parse(text, &family, &error)) {
    std::fprintf(stderr, "shader_pack: %s: %s\n", family_path, error.c_str());
    return 1;
  }
  const std::string manifest = shader_family_manifest(family);
  ShaderPackSource source;
  std::vector<uint8_t> pack;
  // Shader files are looked up beside the family file, wherever the manifest is written. If
  // parsing fails the writer is skipped, so error keeps the first reason.
  if (!shader_pack_parse_manifest(manifest, folder_of(family_path), &source, &error) ||
      !shader_pack_write(source, &pack, &error)) {
    std::fprintf(stderr, "shader_pack: %s (generated manifest): %s\n", family_path, error.c_str());
    return 1;
  }
  std::string origin = family_path;
  // Cuts what comes before the last "content/", so the generated C++ does not depend on where the
  // tree lies: "/work/content/ui/a.txt" becomes "content/ui/a.txt". A path without it stays whole.
  if (size_t at = origin.rfind("content/"); at != std::string::npos) origin = origin.substr(at);
  const std::string cpp = shader_family_cpp(family, pack, origin);
  return tool_save_files("shader_pack", {{manifest_path, manifest.data(), manifest.size()},
                                         {cpp_path, cpp.data(), cpp.size()}})
             ? 0
             : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // Exit codes: 2 for a wrong argument count, 1 when loading, parsing, packing or saving fails, 0
  // on success.
  if (argc == 5 && std::strcmp(argv[1], "--family") == 0) return build_family(argv[2], argv[3], argv[4]);
  if (argc != 3) {
    std::fprintf(stderr, "usage: shader_pack <manifest> <output>\n"
                         "       shader_pack --family <family file> <output.cpp> <output manifest>\n");
    return 2;
  }
  std::string text, error;
  if (!tool_load_text("shader_pack", argv[1], &text)) return 1;
  ShaderPackSource source;
  std::vector<uint8_t> pack;
  if (!shader_pack_parse_manifest(text, folder_of(argv[1]), &source, &error) ||
      !shader_pack_write(source, &pack, &error)) {
    std::fprintf(stderr, "shader_pack: %s: %s\n", argv[1], error.c_str());
    return 1;
  }
  return tool_save_files("shader_pack", {{argv[2], pack.data(), pack.size()}}) ? 0 : 1;
}
