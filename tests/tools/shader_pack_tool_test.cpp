/*
 * Drives the shader pack tool from text to bytes and back. Manifests are parsed against shader
 * files in a temporary folder into a ShaderPackSource, written as a pack, and read again through
 * the view the renderer uses, so writer and reader are held to one format. Family descriptions
 * start a step earlier: they generate a manifest, which then takes the same path. The files a
 * manifest names are put on disk before the parse, because parsing is what reads them. Refusals
 * are judged by the error text, line number included.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "platform/gpu/gpu_shader_payload.h"
#include "render/shaders/pack.h"
#include "tools/shader_pack/shader_family.h"
#include "tools/shader_pack/shader_pack_writer.h"

namespace {

namespace fs = std::filesystem;

// A folder of its own for each test, removed afterwards.
struct TempDir {
  fs::path path;
  explicit TempDir(const char* name) {
    // The process id keeps test processes running at the same time out of each other's folders.
    // Within one process the name has to differ, since two live folders of one name would be the
    // same folder and the first destructor would remove it for both.
    path = fs::temp_directory_path() / (std::string("kelvo_") + name + "_" + std::to_string(::getpid()));
    fs::create_directories(path);
  }
  ~TempDir() { fs::remove_all(path); }
  // The stream is a temporary that closes at the end of the statement, so the text is on disk
  // before a parse reads it. An existing file is replaced, which the include tests use to rewrite
  // theirs in a loop.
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
  // A perm line adds a row and an id pointing at it, while row and id lines add just the one. Here
  // the two perms make rows 0 and 1, the row line makes row 2, and id 9 names that row. Ids keep
  // the manifest's order, so 0x700 stays ahead of 0x100.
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
  // Stage 1 is the pixel stage. Shaders are numbered within their stage, so the only pixel shader
  // is 0 there, whatever the number of vertex shaders.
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
    // Finding the message at position 0 means that the error begins with it; what comes after is
    // left open.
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
  // The undamaged source has to be accepted first; otherwise the refusals below would say nothing
  // about the damage.
  ASSERT_TRUE(shader_pack_write(good, &out, &error)) << error;

  const struct {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing.
    void (*damage)(ShaderPackSource*);
  } cases[] = {
      {"an id of a missing row", [](ShaderPackSource* source) { source->ids[0].row = 1; }},
      {"a row of a missing shader", [](ShaderPackSource* source) { source->rows[0].ps = 1; }},
      {"a row without its value index", [](ShaderPackSource* source) { source->rows[0].value_index.clear(); }},
      {"a value index past the values", [](ShaderPackSource* source) { source->rows[0].value_index[0] = 2; }},
      {"too many ids", [](ShaderPackSource* source) { source->ids.resize(70000, {5, 0}); }},
  };
  for (const auto& c : cases) {
    // Each case damages a fresh copy, so faults don't pile up from one case to the next. The good
    // source has one row, one shader a stage and two values, so row 1, shader 1 and value index 2
    // are each the first number past the end.
    ShaderPackSource s = good;
    c.damage(&s);
    EXPECT_FALSE(shader_pack_write(s, &out, &error)) << c.name;
  }
}

TEST(ShaderPackManifest, DefinesFollowTheVersionLineAndKeepLineNumbers) {
  EXPECT_EQ(shader_pack_add_defines("#version 330 core\nvoid main() {}\n", {{"A", "1"}, {"B_2", "7"}}),
            "#version 330 core\n#define A 1\n#define B_2 7\n#line 2\nvoid main() {}\n");
  // Without a version line the defines come first and numbering restarts at 1. With no defines, as
  // in the next check, the text stays as it was and gets no #line.
  EXPECT_EQ(shader_pack_add_defines("void main() {}\n", {{"A", "1"}}), "#define A 1\n#line 1\nvoid main() {}\n");
  EXPECT_EQ(shader_pack_add_defines("x\n", {}), "x\n");

  TempDir dir("defines");
  dir.write("a.vert", "#version 330 core\nvoid main() {}\n");
  ShaderPackSource source;
  std::string error;
  // A define without a value, like FLAT, becomes 1.
  ASSERT_TRUE(shader_pack_parse_manifest("vs a a.vert MODE=3 FLAT\n", dir.path.string(), &source, &error)) << error;
  GpuShaderPayloadView payload;
  ASSERT_TRUE(gpu_parse_shader_payload(source.vertex_shaders[0].data(), source.vertex_shaders[0].size(), &payload));
  EXPECT_STREQ(payload.source, "#version 330 core\n#define MODE 3\n#define FLAT 1\n#line 2\nvoid main() {}\n");
  // A macro name cannot start with a digit, so 3X is refused.
  EXPECT_FALSE(shader_pack_parse_manifest("vs a a.vert 3X=1\n", dir.path.string(), &source, &error));
  EXPECT_EQ(error, "line 1: bad define 3X=1");
}

TEST(ShaderPackManifest, IncludesPasteFilesOfTheSameFolderOnly) {
  TempDir dir("includes");
  dir.write("a.frag", "#version 330 core\n#include \"part.glsl\"\nvoid main() {}\n");
  dir.write("part.glsl", "  #include \"leaf.glsl\"\nfloat part() { return leaf(); }\n");
  dir.write("leaf.glsl", "float leaf() { return 1.0; }\n");
  ShaderPackSource source;
  std::string error;
  ASSERT_TRUE(shader_pack_parse_manifest("ps a a.frag\n", dir.path.string(), &source, &error)) << error;
  GpuShaderPayloadView payload;
  ASSERT_TRUE(gpu_parse_shader_payload(source.pixel_shaders[0].data(), source.pixel_shaders[0].size(), &payload));
  EXPECT_STREQ(payload.source,
               "#version 330 core\n#line 1\n#line 1\nfloat leaf() { return 1.0; }\n#line 2\n"
               "float part() { return leaf(); }\n#line 3\nvoid main() {}\n");

  // A name leaving the folder, a missing file and a file including itself fail.
  for (const char* bad : {"#include \"../x.glsl\"\n", "#include \"missing.glsl\"\n", "#include \"self.glsl\"\n"}) {
    // self.glsl is rewritten in each pass, so it includes itself only in the last one.
    dir.write("self.glsl", bad);
    EXPECT_FALSE(shader_pack_parse_manifest("ps b self.glsl\n", dir.path.string(), &source, &error)) << bad;
  }
}

// A chain of includes, each file including the next: four deep is the
// most, a fifth is refused.
TEST(ShaderPackManifest, IncludesNestFourDeepAndNoDeeper) {
  TempDir dir("include_depth");
  const struct {
    int depth;
    bool accepted;
  } cases[] = {{1, true}, {4, true}, {5, false}, {6, false}};
  for (const auto& c : cases) {
    for (int k = 1; k <= c.depth; ++k) {
      // The last file of the chain includes nothing. With depth 4, n1 to n3 name their successor
      // and n4 ends the chain; the text passed in, which includes n1, is not counted.
      const std::string next = k < c.depth ? "#include \"n" + std::to_string(k + 1) + ".glsl\"\n" : std::string();
      dir.write(("n" + std::to_string(k) + ".glsl").c_str(), next + "float f" + std::to_string(k) + "();\n");
    }
    std::string out, error;
    const bool ok = shader_pack_expand_includes("#include \"n1.glsl\"\nvoid main() {}\n", dir.path.string(), &out,
                                                &error);
    EXPECT_EQ(ok, c.accepted) << c.depth << " deep: " << error;
    if (ok) {
      // The innermost declaration reaches the output only if every level was expanded.
      EXPECT_NE(out.find("float f" + std::to_string(c.depth) + "();"), std::string::npos) << c.depth;
    }
  }
}

// A field line gives name, parameter hash, first bit, width in bits and the stages that see it. A
// pair line gives an id and then the key's low and high words. Key word 0x5 is binary 101: T_MODE
// in bits 0 and 1 is 1, T_TINT in bit 2 is 1.
const char kFamily[] = R"(family Test 0x1234
vertex t.vert
pixel t.frag
field T_MODE  0xa1 0 2 vs,ps
field T_TINT  0xb2 2 1 ps
field T_HIGH  0xc3 32 4 vs
pair 0x10 0x0 0
pair 0x20 0x5 0      # mode 1, tint
pair 0x30 0x1 0x3    # mode 1, high 3
)";

TEST(ShaderFamily, AFamilyBuildsItsManifestPackAndTables) {
  ShaderFamilySource family;
  std::string error;
  ASSERT_TRUE(shader_family_parse(kFamily, &family, &error)) << error;
  ASSERT_EQ(family.pairs.size(), 3u);
  // The high word 0x3 is shifted up by 32 and joined with the low word 0x1.
  EXPECT_EQ(family.pairs[2].key, 0x300000001ull);
  const std::string manifest = shader_family_manifest(family);
  // Vertex shaders by (mode, high): (0, 0), (1, 0), (1, 3); pixel shaders by
  // (mode, tint): (0, 0), (1, 1), (1, 0).
  EXPECT_NE(manifest.find("vs v2 t.vert T_MODE=1 T_HIGH=3\n"), std::string::npos) << manifest;
  EXPECT_NE(manifest.find("ps p1 t.frag T_MODE=1 T_TINT=1\n"), std::string::npos) << manifest;
  EXPECT_NE(manifest.find("param 0xc3 0 3"), std::string::npos) << manifest;
  // After the shaders come value indices, not values: mode 1 is index 1, tint 0 is index 0, and
  // high 3 is index 1 in the list 0 3.
  EXPECT_NE(manifest.find("perm 0x30 v2 p2 1 0 1"), std::string::npos) << manifest;

  TempDir dir("family");
  dir.write("t.vert", "#version 330 core\nvoid main() { gl_Position = vec4(T_MODE); }\n");
  dir.write("t.frag", "#version 330 core\nout vec4 o_color0;\nvoid main() { o_color0 = vec4(T_TINT); }\n");
  ShaderPackSource source;
  ASSERT_TRUE(shader_pack_parse_manifest(manifest, dir.path.string(), &source, &error)) << error;
  std::vector<uint8_t> pack;
  ASSERT_TRUE(shader_pack_write(source, &pack, &error)) << error;
  ShaderPackView v;
  ASSERT_TRUE(gfx_parse_shader_pack(pack.data(), pack.size(), &v));
  EXPECT_EQ(v.vs_count, 3);
  EXPECT_EQ(v.ps_count, 3);
  EXPECT_EQ(v.id(2), 0x30u);
  EXPECT_EQ(v.row_value(2, 2), 3u);  // T_HIGH of the third pair

  const std::string cpp = shader_family_cpp(family, pack, "content/shaders/test/family.txt");
  EXPECT_NE(cpp.find("extern const ShaderFamilyData kTestShaderFamily = {\"Test\", 0x1234u"), std::string::npos);
  // The third pair's key as its low and high words.
  EXPECT_NE(cpp.find("{0x1u, 0x3u},"), std::string::npos);
  EXPECT_NE(cpp.find("{0xc3u, 32, 4, {0, 0}},  // T_HIGH"), std::string::npos);
}

TEST(ShaderFamily, MistakesAreReportedWithTheirLine) {
  const std::string head = "family T 1\nvertex a\npixel b\nfield A 1 0 4 vs\n";
  const struct {
    const char* name;
    std::string text;
    const char* message;
  } cases[] = {
      {"overlapping fields", head + "field B 2 3 2 ps\n", "line 5: field B overlaps another"},
      {"a field past bit 63", head + "field B 2 62 4 ps\n", "line 5: field B leaves the key"},
      {"a stage that is none", head + "field B 2 8 1 gs\n", "line 5: stages are vs, ps, vs,ps or none"},
      {"a key bit no field holds", head + "pair 1 0x10 0\n", "line 5: key 0x10 has bits no field holds"},
      {"a key twice", head + "pair 1 0x1 0\npair 2 0x1 0\n", "line 6: key 0x1 comes twice"},
      {"an id twice", head + "pair 1 0x1 0\npair 1 0x2 0\n", "line 6: id 0x1 comes twice"},
      {"no pairs", head, "line 4: a family needs"},
  };
  for (const auto& c : cases) {
    ShaderFamilySource family;
    std::string error;
    EXPECT_FALSE(shader_family_parse(c.text, &family, &error)) << c.name;
    EXPECT_EQ(error.rfind(c.message, 0), 0u) << c.name << ": " << error;
  }
}

}  // namespace
