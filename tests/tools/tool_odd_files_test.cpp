// Every content tool handed a special file (a folder, FIFO, device, socket,
// unreadable file or dangling link) for each of its inputs and outputs, as
// the build or a careless command line might: each stops with a message that
// names the file and exit code 1, never hangs or aborts, and leaves nothing
// behind in its folder. The tools that write several outputs keep them all
// old when a write fails part way or their output folder is missing, and
// stop at a NUL byte in a text source.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/file_size_limit.h"
#include "support/temp_folder.h"
#include "support/tool_paths.h"
#include "support/tool_programs.h"
#include "support/run_command.h"

namespace {

using namespace std::string_literals;

enum class Special { kFolder, kFifo, kDevZero, kDevFull, kSocket, kUnreadable, kDanglingLink };

struct SpecialRow {
  const char* name;
  Special kind;
};

const SpecialRow kSpecials[] = {
    {"a folder", Special::kFolder},          {"a FIFO", Special::kFifo},
    {"/dev/zero", Special::kDevZero},        {"/dev/full", Special::kDevFull},
    {"a socket", Special::kSocket},          {"an unreadable file", Special::kUnreadable},
    {"a dangling link", Special::kDanglingLink},
};

// Puts a special file at `path`. Devices are reached through a link, so that
// a tool that wrongly replaced its output would replace the link, not the
// device. Returns the socket's descriptor (closed by the caller), else -1.
int make_special(Special kind, const std::string& path) {
  switch (kind) {
    case Special::kFolder: mkdir(path.c_str(), 0755); break;
    case Special::kFifo: mkfifo(path.c_str(), 0644); break;
    case Special::kDevZero: symlink("/dev/zero", path.c_str()); break;
    case Special::kDevFull: symlink("/dev/full", path.c_str()); break;
    case Special::kSocket: {
      const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un a = {};
      a.sun_family = AF_UNIX;
      std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
      if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
      }
      return fd;
    }
    case Special::kUnreadable: std::ofstream(path) << "text\n"; chmod(path.c_str(), 0); break;
    case Special::kDanglingLink: symlink((path + ".nowhere").c_str(), path.c_str()); break;
  }
  return -1;
}

// Everything under a folder, by relative name.
std::set<std::string> listing(const std::string& dir) {
  std::set<std::string> names;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec); it != std::filesystem::end(it);
       it.increment(ec)) {
    names.insert(std::filesystem::relative(it->path(), dir).string());
    if (it->is_symlink(ec)) it.disable_recursion_pending();
  }
  return names;
}

// Runs a command under a generous time limit; its exit status (124 when it
// had to be stopped) and what it printed.
// The limit only ends a tool that hangs; a valid run on a loaded machine
// (the sanitizer build on two cores) may take far longer than a refusal.
int run_tool(const std::string& command, std::string* output, int limit_seconds = 60) {
  return run_command("timeout -s KILL " + std::to_string(limit_seconds) + " " + command, output);
}

// One file a tool reads or writes: where it lies in the test's folder and,
// for a file named on the command line, the argument that names it.
struct Slot {
  const char* what;
  const char* path;   // inside the test's folder
  int arg;            // the argument replaced by the path, or -1
  bool folder_ok;     // a folder is what the tool expects here
};

// A tool's valid run: its arguments ("@" is the test's folder, also after
// an option's "="; "$/" the source tree), the files it needs in the folder
// first, and its slots.
struct ToolRow {
  const char* name;
  const char* program;
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> setup;  // file name, text ("/" at the end: a folder)
  std::vector<Slot> slots;
};

// Small inputs of the model and analysis tools that write every output: a
// model, a scene with visibility cells placing it (the cells the largest
// output), and a list of each analysis kind over one mix.
const char* const kToolPostModel =
    "model post\n  material m type 165 asset 0x4B564C4F 0xA5 state 0x030014 0x10000000\n  node base\n  box base m 1 2 1\nend\n";
const char* const kToolScene =
    "scene t/T\nanimation 8 30\nnode cam\nkey cam 0 0 0 0\nkey cam 8 0 0 10\ncamera cam\n"
    "node a\nplace a post\nvisibility 1 40\nend\n";
const char* const kToolAnalysisList = "spectrum S/A mix.pcm 8000\nvolume S/A mix.pcm 8000\nmelody S/A 0 60 62\n";
// Two seconds of mix: its spectrum outgrows the statements written before
// it, so that a disk that fills there has already taken earlier outputs.
const std::string kToolMix(32000, 'a');
// A click, a two-second song with one streamed stem and the slots they
// fill: every kind of output of the sound tools, made in a moment (the game's
// own recipes render minutes of music on every run).
const char* const kToolSounds =
    "sound tick seconds=0.03 gain=0.5\n  layer sine 2400 to=1800\n"
    "  envelope attack=0.001 decay=0.008 sustain=0 release=0.005\nend\n"
    "song little bpm=120 rows_per_beat=4 rows=16 rate=24000 gain=0.5\n  chords 4 C G Am F\n"
    "  pattern kick x...\n  pattern chords x...\n  stem little_loop kick chords\nend\n"
    "definition tick tick\ndefinition little loop little_loop\ndefault tick\nslot 0 little\n";

std::string expand(const std::string& arg, const std::string& dir) {
  if (arg == "@") return dir;
  if (arg.rfind("@/", 0) == 0) return dir + arg.substr(1);
  if (arg.rfind("$/", 0) == 0) return std::string(KELVO_SOURCE_DIR) + arg.substr(1);
  if (const size_t at = arg.find("=@/"); at != std::string::npos) return arg.substr(0, at + 1) + expand(arg.substr(at + 1), dir);
  return arg;
}

const std::vector<ToolRow>& tool_rows() {
  static const std::vector<ToolRow> rows = {
      {"adb_writer", KELVO_ADB_WRITER_PATH, {"@/desc.txt", "@/out.wad"},
       {{"desc.txt", "chunk main\nfile /ad/data.bin chunk=main zero:16\n"}},
       {{"the description", "in", 0, false}, {"the archive", "out.wad", 1, false}}},
      {"chart_compiler", KELVO_CHART_COMPILER_PATH, {"$/content/manifest", "@/out.cpp", "$/content/charts/song0_d0.chart"},
       {},
       {{"the manifest", "in", 0, false}, {"a chart", "in", 2, false}, {"the tables", "out.cpp", 1, false}}},
      {"credits_table", KELVO_CREDITS_TABLE_PATH, {"$/content/credits/credits.txt", "@/out.cpp"},
       {},
       {{"the credits", "in", 0, false}, {"the table", "out.cpp", 1, false}}},
      {"crn_encoder", KELVO_CRN_ENCODER_PATH, {KELVO_BAKED_FONTS_DIR "/serif_0.dds", "@/out.crn"},
       {},
       {{"the DDS", "in", 0, false}, {"the crunched file", "out.crn", 1, false}}},
      {"font_baker", KELVO_FONT_BAKER_PATH, {"/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf", "sdf", "@/f", "8"},
       {},
       {{"the font", "in", 0, false}, {"the glyph data", "f.font", -1, false}, {"the page", "f_0.dds", -1, false}}},
      {"font_baker tables", KELVO_FONT_BAKER_PATH, {"tables", "@/fonts.txt", "@", "1", "2"},
       {{"fonts.txt", "serif DejaVuSerif.ttf sdf 48\n"}, {"fonts/", ""}},
       {{"the font list", "in", 1, false}, {"the baked font", "fonts/serif.font", -1, false},
        {"the tables", "font_tables.txt", -1, false}, {"the pages list", "font_pages.txt", -1, false}}},
      {"fx_presets", KELVO_FX_PRESETS_PATH, {"$/content/fx/presets.txt", "@/out.cpp", "@/out.h"},
       {},
       {{"the presets", "in", 0, false}, {"the source", "out.cpp", 1, false}, {"the header", "out.h", 2, false}}},
      {"fx_preview", KELVO_FX_PREVIEW_PATH, {"$/content/fx/presets.txt", "env132_emitter_1", "0.5", "@/out.png", "16", "16"},
       {},
       {{"the presets", "in", 0, false}, {"the picture", "out.png", 3, false}}},
      {"key_manifest", KELVO_KEY_MANIFEST_PATH, {"$/content/manifest", "@/s.cpp", "@/t.cpp", "@/ids.h"},
       {},
       {{"the manifest", "in", 0, false}, {"the strings' keys", "s.cpp", 1, false},
        {"the textures' keys", "t.cpp", 2, false}, {"the ids", "ids.h", 3, false}}},
      {"shader_pack", KELVO_SHADER_PACK_PATH, {"--family", "$/content/shaders/vspar/family.txt", "@/out.cpp", "@/out.manifest"},
       {},
       {{"the family", "in", 1, false}, {"the source", "out.cpp", 2, false}, {"the manifest", "out.manifest", 3, false}}},
      {"sound_check", KELVO_SOUND_CHECK_PATH, {"@/sounds.txt", "@/wav"},
       {{"sounds.txt", kToolSounds}, {"wav/", ""}},
       {{"the recipes", "in", 0, false}, {"the output folder", "wav", 1, true},
        {"the stream", "wav/sounds_stream.bin", -1, false}, {"the first WAV file", "wav/slot_00.wav", -1, false},
        {"the last WAV file", "wav/slot_81.wav", -1, false}}},
      {"sound_synth", KELVO_SOUND_SYNTH_PATH, {"@/sounds.txt", "@/snd", "2", "0"},
       {{"sounds.txt", kToolSounds}, {"snd/", ""}},
       {{"the recipes", "in", 0, false}, {"the output folder", "out", 1, true},
        {"the tables", "snd/sound_tables.txt", -1, false}, {"a sample", "snd/sound_tick.bin", -1, false}}},
      {"splash_image", KELVO_SPLASH_IMAGE_PATH, {"@/s.jpg", "@/s.cpp"},
       {},
       {{"the picture", "s.jpg", 0, false}, {"the source", "s.cpp", 1, false}}},
      {"string_table", KELVO_STRING_TABLE_PATH, {"$/content/manifest", "$/content/strings", "@/out.bin"},
       {},
       {{"the manifest", "in", 0, false}, {"the strings", "in", 1, false}, {"the record", "out.bin", 2, false}}},
      {"track_writer", KELVO_TRACK_WRITER_PATH, {"@/keys.txt", "@/row.bin"},
       {{"keys.txt", "rate 30\n0.5 -0.4 30 1 0\n0.6 -0.4 31 1 0\n"}},
       {{"the keys", "in", 0, false}, {"the row", "row.bin", 1, false}}},
      {"pvs_writer", KELVO_PVS_WRITER_PATH, {"@/cells.txt", "@/scene.pvs_pc"},
       {{"cells.txt", "rate 2\nsize 2\ncell 00 01\ncell 01 01\n"}},
       {{"the cells", "in", 0, false}, {"the file", "scene.pvs_pc", 1, false}}},
      {"model_builder", KELVO_MODEL_BUILDER_PATH, {"@/out.txt", "1", "scenes=@/sc", "@/post.model", "@/t.scene"},
       {{"post.model", kToolPostModel}, {"t.scene", kToolScene}, {"sc/", ""}},
       {{"a model", "in", 3, false}, {"a scene", "in", 4, false}, {"the tables", "out.txt", 0, false},
        {"the scenes' folder", "sc", -1, true}, {"the scene tables", "sc/scene_tables.txt", -1, false},
        {"the scene statements", "sc/scene_files.txt", -1, false}, {"the cells", "sc/t.cells", -1, false}}},
      {"music_analysis", KELVO_MUSIC_ANALYSIS_PATH, {"@/list.txt", "@/ma"},
       {{"list.txt", kToolAnalysisList}, {"ma/", ""}, {"ma/mix.pcm", kToolMix}},
       {{"the list", "in", 0, false}, {"a mix", "ma/mix.pcm", -1, false}, {"the folder", "out", 1, true},
        {"the statements", "ma/analysis_files.txt", -1, false}, {"a spectrum", "ma/music_S_A.qm_spectrum", -1, false},
        {"a loudness file", "ma/music_S_A.qm_volume", -1, false},
        {"a melody", "ma/music_S_A_melody.qm_melody", -1, false}}},
      {"texture_tool", KELVO_TEXTURE_TOOL_PATH, {"$/content/manifest", "@/list.txt", "@/tex", "1"},
       {{"list.txt", "3 wisps 16 3\n"}, {"tex/", ""}},
       {{"the manifest", "in", 0, false}, {"the list", "in", 1, false}, {"the output folder", "out", 2, true},
        {"the tables", "tex/texture_tables.txt", -1, false}, {"a texture", "tex/tex_3.crn", -1, false}}},
  };
  return rows;
}

TEST(ToolSpecialFiles, TheValidRunsOfTheTableSucceed) {
  for (const ToolRow& tool : tool_rows()) {
    TempFolder dir;
    for (const auto& [name, text] : tool.setup) {
      if (name.back() == '/') mkdir(dir.file(name).c_str(), 0755);
      else std::ofstream(dir.file(name)) << text;
    }
    std::string command = tool.program;
    for (const std::string& a : tool.args) command += " " + expand(a, dir.path);
    if (tool.name == std::string("font_baker tables")) {
      // The baked font comes from the build's own.
      std::filesystem::copy_file(KELVO_BAKED_FONTS_DIR "/serif.font", dir.file("fonts/serif.font"));
    }
    std::string output;
    EXPECT_EQ(run_tool(command, &output, 300), 0) << tool.name << ": " << output;
  }
}

TEST(ToolSpecialFiles, EachInputAndOutputRefusesSpecialFilesAndLeavesNothingBehind) {
  const bool root = geteuid() == 0;  // reads every file, whatever its mode
  // The slowest refusal, printed for the record (the result never depends
  // on it: the time limit above is the only bound).
  double slowest_ms = 0;
  std::string slowest;
  for (const ToolRow& tool : tool_rows()) {
    for (const Slot& slot : tool.slots) {
      for (const SpecialRow& special : kSpecials) {
        if (special.kind == Special::kFolder && slot.folder_ok) continue;
        // An unreadable output is replaced like any other file; as root an
        // unreadable input is read.
        const bool is_output = std::string(slot.path) != "in";
        if (special.kind == Special::kUnreadable && (is_output || root)) continue;
        TempFolder dir;
        for (const auto& [name, text] : tool.setup) {
          if (name.back() == '/') mkdir(dir.file(name).c_str(), 0755);
          else std::ofstream(dir.file(name)) << text;
        }
        if (tool.name == std::string("font_baker tables") && std::string(slot.path) != "fonts/serif.font")
          std::filesystem::copy_file(KELVO_BAKED_FONTS_DIR "/serif.font", dir.file("fonts/serif.font"));
        const std::string path = dir.file(slot.path);
        // An input slot's special file replaces a file the setup wrote.
        std::filesystem::remove(path);
        const int socket_fd = make_special(special.kind, path);
        std::vector<std::string> args = tool.args;
        if (slot.arg >= 0) args[size_t(slot.arg)] = "@/" + std::string(slot.path);
        std::string command = tool.program;
        for (const std::string& a : args) command += " " + expand(a, dir.path);
        const std::set<std::string> before = listing(dir.path);
        std::string output;
        const auto start = std::chrono::steady_clock::now();
        const int code = run_tool(command, &output);
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        if (ms > slowest_ms) {
          slowest_ms = ms;
          slowest = std::string(tool.name) + ", " + slot.what + " as " + special.name;
        }
        if (socket_fd >= 0) close(socket_fd);
        SCOPED_TRACE(std::string(tool.name) + ", " + slot.what + " as " + special.name);
        EXPECT_EQ(code, 1) << output;
        EXPECT_NE(output.find(path), std::string::npos) << "the message names the file: " << output;
        EXPECT_EQ(listing(dir.path), before) << "the run left files behind";
        chmod(path.c_str(), 0644);
      }
    }
  }
  std::printf("slowest refusal: %.0f ms (%s)\n", slowest_ms, slowest.c_str());
}

// The tools of the table that promise every output or none, with the
// outputs of their valid runs.
bool writes_all_or_none(const ToolRow& tool) {
  return tool.name == std::string("model_builder") || tool.name == std::string("music_analysis") ||
         tool.name == std::string("sound_check");
}

// An output is a slot that is neither an input ("in" or a file of the
// setup) nor a folder.
bool is_output(const ToolRow& tool, const Slot& slot) {
  if (std::string(slot.path) == "in" || slot.folder_ok) return false;
  for (const auto& [name, text] : tool.setup)
    if (name == slot.path) return false;
  return true;
}

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A tool's folder made ready for its valid run, each output already there
// from an earlier run ("old" and its name).
void prepare_with_old_outputs(const ToolRow& tool, const TempFolder& dir) {
  for (const auto& [name, text] : tool.setup) {
    if (name.back() == '/') mkdir(dir.file(name).c_str(), 0755);
    else std::ofstream(dir.file(name)) << text;
  }
  for (const Slot& slot : tool.slots)
    if (is_output(tool, slot)) std::ofstream(dir.file(slot.path)) << "old " << slot.path << "\n";
}

std::string command_of(const ToolRow& tool, const TempFolder& dir) {
  std::string command = tool.program;
  for (const std::string& a : tool.args) command += " " + expand(a, dir.path);
  return command;
}

// Every output still holds what the earlier run left.
void expect_old_outputs(const ToolRow& tool, const TempFolder& dir) {
  for (const Slot& slot : tool.slots) {
    if (is_output(tool, slot)) {
      EXPECT_EQ(read_all(dir.file(slot.path)), "old " + std::string(slot.path) + "\n") << slot.what << " was replaced";
    }
  }
}

// A write that fails part way, at each output in turn: a folder where the
// output's temporary goes (its write stops there), and a full disk (the
// file-size limit under the output's size, so that the write of that output,
// or of a larger one before it, runs out of room). Either way every output
// keeps its old contents, no temporary stays and the message names the
// output: "tool: file: reason".
TEST(ToolSpecialFiles, AWriteThatFailsAtAnyOutputKeepsEveryOldOutput) {
  for (const ToolRow& tool : tool_rows()) {
    if (!writes_all_or_none(tool)) continue;
    // The sizes of the outputs of a valid run.
    std::vector<size_t> sizes;
    {
      TempFolder dir;
      prepare_with_old_outputs(tool, dir);
      std::string output;
      ASSERT_EQ(run_tool(command_of(tool, dir), &output), 0) << tool.name << ": " << output;
      for (const Slot& slot : tool.slots)
        sizes.push_back(is_output(tool, slot) ? size_t(std::filesystem::file_size(dir.file(slot.path))) : 0);
    }
    for (size_t s = 0; s < tool.slots.size(); ++s) {
      const Slot& slot = tool.slots[s];
      if (!is_output(tool, slot)) continue;
      for (const bool full_disk : {false, true}) {
        SCOPED_TRACE(std::string(tool.name) + ", " + slot.what + (full_disk ? " on a full disk" : " onto a folder"));
        TempFolder dir;
        prepare_with_old_outputs(tool, dir);
        const std::string path = dir.file(slot.path);
        if (!full_disk) mkdir((path + "._tmp").c_str(), 0755);
        const std::set<std::string> before = listing(dir.path);
        std::string output;
        int code;
        if (full_disk) {
          ASSERT_GT(sizes[s], 1u);
          FileSizeLimit limit(sizes[s] - 1);
          code = run_tool(command_of(tool, dir), &output);
        } else {
          code = run_tool(command_of(tool, dir), &output);
        }
        EXPECT_EQ(code, 1) << output;
        if (full_disk) {
          EXPECT_EQ(output.rfind(std::string(tool.name) + ": " + dir.path + "/", 0), 0u) << output;
          EXPECT_NE(output.find(std::strerror(EFBIG)), std::string::npos) << output;
        } else {
          // sound_check's lines of the slots it played come before its outputs.
          std::string said;
          std::istringstream lines(output);
          for (std::string line; std::getline(lines, line);)
            if (tool.name != std::string("sound_check") || line.rfind("slot ", 0) != 0) said += line + "\n";
          EXPECT_EQ(said, std::string(tool.name) + ": " + path + ": cannot be created: " + std::strerror(EISDIR) + "\n");
        }
        expect_old_outputs(tool, dir);
        EXPECT_EQ(listing(dir.path), before) << "a temporary or a new file stayed";
      }
    }
  }
}

// An output folder that does not exist: the tool stops with a message that
// names it and writes nothing anywhere else.
TEST(ToolSpecialFiles, AMissingOutputFolderStopsTheRunBeforeAnyOutput) {
  for (const ToolRow& tool : tool_rows()) {
    // sound_check makes its output folder.
    if (!writes_all_or_none(tool) || tool.name == std::string("sound_check")) continue;
    for (const Slot& folder : tool.slots) {
      if (!folder.folder_ok) continue;
      SCOPED_TRACE(std::string(tool.name) + ", " + folder.what);
      TempFolder dir;
      prepare_with_old_outputs(tool, dir);
      std::vector<std::string> args = tool.args;
      std::string missing;
      if (folder.arg >= 0) {
        // The argument names a folder that is not there.
        args[size_t(folder.arg)] = "@/" + std::string(folder.path);
        missing = dir.file(folder.path);
      } else {
        missing = dir.file(folder.path);
        std::filesystem::remove_all(missing);
      }
      std::string command = tool.program;
      for (const std::string& a : args) command += " " + expand(a, dir.path);
      const std::set<std::string> before = listing(dir.path);
      std::string output;
      EXPECT_EQ(run_tool(command, &output), 1) << output;
      EXPECT_EQ(output.rfind(std::string(tool.name) + ": ", 0), 0u) << output;
      EXPECT_NE(output.find(missing + "/"), std::string::npos) << "the message names the folder: " << output;
      EXPECT_TRUE(output.find(std::strerror(ENOENT)) != std::string::npos ||
                  output.find("does not exist") != std::string::npos)
          << output;
      EXPECT_EQ(listing(dir.path), before);
      for (const Slot& slot : tool.slots) {
        if (is_output(tool, slot) && std::filesystem::exists(dir.file(slot.path))) {
          EXPECT_EQ(read_all(dir.file(slot.path)), "old " + std::string(slot.path) + "\n") << slot.what;
        }
      }
    }
  }
}

// A NUL byte inside a number of a text source: the tool stops with the
// file and line, never reads the number cut short, and writes nothing.
TEST(ToolSpecialFiles, ANulByteInATokenStopsTheToolWithItsFileAndLine) {
  const struct {
    const char* tool;
    const char* program;
    std::string file;  // the damaged source in the test's folder
    std::string text;
    std::vector<std::string> args;
    std::string line;  // where the message places it
  } cases[] = {
      {"model_builder", KELVO_MODEL_BUILDER_PATH, "post.model",
       "model post\n  material m type 165 asset 0x4B564C4F 0xA5 state 0x030014 0x10000000\n  node base\n  box base m 1\0" "9 2 1\nend\n"s,
       {"@/out.txt", "1", "@/post.model"}, ":4: "},
      {"model_builder", KELVO_MODEL_BUILDER_PATH, "t.scene",
       "scene t/T\nnode a at 1\0" "5 0 0\nplace a post\nend\n"s,
       {"@/out.txt", "1", "scenes=@/.", "@/post.model", "@/t.scene"}, ":2: "},
      {"music_analysis", KELVO_MUSIC_ANALYSIS_PATH, "list.txt", "melody S/A 0 6\0" "0 62\n"s,
       {"@/list.txt", "@"}, ":1: "},
      // A texture's name would hash to another key.
      {"key_manifest", KELVO_KEY_MANIFEST_PATH, "manifest", "cue 5 a\ntexture 5 ns ab\0" "cd\n"s,
       {"@/manifest", "@/s.cpp", "@/t.cpp", "@/ids.h"}, ": line 2: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    ASSERT_EQ(c.text.back(), '\n');
    TempFolder dir;
    std::ofstream(dir.file("post.model")) << kToolPostModel;
    std::ofstream(dir.file(c.file), std::ios::binary) << c.text;
    std::string command = c.program;
    for (const std::string& a : c.args) command += " " + expand(a, dir.path);
    const std::set<std::string> before = listing(dir.path);
    std::string output;
    EXPECT_EQ(run_tool(command, &output), 1) << output;
    EXPECT_EQ(output, std::string(c.tool) + ": " + dir.file(c.file) + c.line + "holds a NUL byte\n");
    EXPECT_EQ(listing(dir.path), before);
  }
}

}  // namespace
