#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "platform/gpu/gpu_shader_payload.h"
#include "render/shader_pack.h"
#include "tools/shader_pack/shader_pack_writer.h"

namespace {

namespace fs = std::filesystem;

// A folder of its own for each test, removed afterwards.
struct TempDir {
  fs::path path;
  explicit TempDir(const char* name) {
    path = fs::temp_directory_path() / (std::string("kelvo_") + name + "_" + std::to_string(::getpid()));
    fs::create_directories(path);
  }
  ~TempDir() { fs::remove_all(path); }
  void write(const char* name, const std::string& text) const { std::ofstream(path / name) << text; }
};

TEST(ShaderPackManifest, AManifestBuildsAPackTheRendererReads) {
  TempDir dir("manifest");
  dir.write("a.vert", "void main() { gl_Position = vec4(1.0); }\n");
  dir.write("a.frag", "out vec4 c;\nvoid main() { c = vec4(0.5); }\n");
  const char* manifest = R"(# two permutations of one pair
vs plain a.vert
ps flat a.frag
param 0x1234 0 1   # a parameter with two values
entry 0x55 7
perm 0x700 plain flat 0
perm 0x100 plain flat 1
row plain flat 1
id 9 2
)";
  ShaderPackSource source;
  std::string error;
  ASSERT_TRUE(shader_pack_parse_manifest(manifest, dir.path.string(), &source, &error)) << error;
  std::vector<uint8_t> pack;
  ASSERT_TRUE(shader_pack_write(source, &pack, &error)) << error;

  ShaderPackView v;
  ASSERT_TRUE(gfx_parse_shader_pack(pack.data(), pack.size(), &v));
  EXPECT_EQ(v.id_count, 3);
  EXPECT_EQ(v.row_count, 3);
  EXPECT_EQ(v.id(0), 0x700u);
  EXPECT_EQ(v.id_row(1), 1u);
  EXPECT_EQ(v.id(2), 9u);
  EXPECT_EQ(v.id_row(2), 2u);
  EXPECT_EQ(v.param_hash(0), 0x1234u);
  EXPECT_EQ(v.row_value(1, 0), 1u);
  EXPECT_EQ(v.entry_count, 1);
  uint32_t size = 0;
  const uint8_t* code = v.shader_code(1, 0, &size);
  GpuShaderPayloadView payload;
  ASSERT_TRUE(gpu_parse_shader_payload(code, size, &payload));
  EXPECT_EQ(payload.stage, 1);
  EXPECT_STREQ(payload.source, "out vec4 c;\nvoid main() { c = vec4(0.5); }\n");
}

TEST(ShaderPackManifest, MistakesAreReportedWithTheirLine) {
  TempDir dir("mistakes");
  dir.write("a.vert", "void main() {}\n");
  const struct {
    const char* name;
    const char* manifest;
    const char* message;
  } cases[] = {
      {"an unknown kind of line", "shader x a.vert\n", "line 1: unknown line kind shader"},
      {"a missing file", "vs a missing.vert\n", "line 1: cannot read"},
      {"a shader named twice", "vs a a.vert\nvs a a.vert\n", "line 2: shader a is named twice"},
      {"an unknown shader", "vs a a.vert\nrow a b\n", "line 2: no pixel shader b"},
      {"a bad number", "param 0x12g 1\n", "line 1: expected: param"},
      {"a negative value", "param 1 -2\n", "line 1: bad value -2"},
  };
  for (const auto& c : cases) {
    ShaderPackSource source;
    std::string error;
    EXPECT_FALSE(shader_pack_parse_manifest(c.manifest, dir.path.string(), &source, &error)) << c.name;
    EXPECT_EQ(error.rfind(c.message, 0), 0u) << c.name << ": " << error;
  }
}

TEST(ShaderPackWriter, TablesThatDoNotFitAreRefused) {
  ShaderPackSource good;
  good.vertex_shaders = {shader_pack_make_payload(0, "v")};
  good.pixel_shaders = {shader_pack_make_payload(1, "p")};
  good.params = {{1, {0, 1}}};
  good.rows = {{0, 0, {1}}};
  good.ids = {{5, 0}};
  std::vector<uint8_t> out;
  std::string error;
  ASSERT_TRUE(shader_pack_write(good, &out, &error)) << error;

  const struct {
    const char* name;
    void (*damage)(ShaderPackSource*);
  } cases[] = {
      {"an id of a missing row", [](ShaderPackSource* s) { s->ids[0].row = 1; }},
      {"a row of a missing shader", [](ShaderPackSource* s) { s->rows[0].ps = 1; }},
      {"a row without its value index", [](ShaderPackSource* s) { s->rows[0].value_index.clear(); }},
      {"a value index past the values", [](ShaderPackSource* s) { s->rows[0].value_index[0] = 2; }},
      {"too many ids", [](ShaderPackSource* s) { s->ids.resize(70000, {5, 0}); }},
  };
  for (const auto& c : cases) {
    ShaderPackSource s = good;
    c.damage(&s);
    EXPECT_FALSE(shader_pack_write(s, &out, &error)) << c.name;
  }
}

}  // namespace
