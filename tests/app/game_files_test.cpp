// The files the game opens because a setting names them (the input script,
// the WAV copy of the mix, the screenshot) and the settings' values: what
// cannot be used is said in one line on standard error and passed over, and
// the run goes on and ends as usual.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "app/game_process.h"
#include "support/odd_files.h"
#include "support/game_copy.h"
#include "support/temp_folder.h"

namespace {

const char kNotAFileForWriting[] = "a folder, a pipe or a device is in its place";

bool is_regular_file(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

size_t count_of(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Each kind of special file named by all three settings at once: each says
// why in its line, nothing waits on a pipe or reads a device for ever, and
// the run ends by its frame limit. A file without permissions and a link to
// nothing are names a written file may take.
TEST(GameFiles, SpecialFilesNamedBySettingsAreReportedAndPassedOver) {
  const GameCopy game;
  TempFolder dir;
  const std::vector<SpecialFile> inputs = special_files_make(dir, "input");
  const std::vector<SpecialFile> wavs = special_files_make(dir, "wav");
  const std::vector<SpecialFile> shots = special_files_make(dir, "shot");
  for (size_t i = 0; i < inputs.size(); ++i) {
    const std::string kind = inputs[i].name;
    const bool device_or_folder = kind != "a file without permissions" && kind != "a link to nothing";
    const GameProcessRun run = game_process_run(
        game.program, "KELVO_GPU=gl KELVO_AUDIO=null KELVO_FRAMES=10 KELVO_INPUT=" + inputs[i].path +
                             " KELVO_AUDIO_WAV=" + wavs[i].path + " KELVO_SCREENSHOT=" + shots[i].path);
    EXPECT_EQ(run.exit_code, 0) << kind << "\n" << run.text;
    std::string input_words;
    if (device_or_folder) input_words = "is not a regular file";
    if (kind == "a link to nothing") input_words = "is missing";
    if (inputs[i].unreadable_for_us) input_words = "cannot be read";
    const std::string input_line = "pad: the input script KELVO_INPUT=" + inputs[i].path + " ";
    if (input_words.empty()) {
      EXPECT_EQ(run.text.find(input_line), std::string::npos) << kind << "\n" << run.text;
    } else {
      EXPECT_NE(run.text.find(input_line + input_words + "; no input is scripted\n"), std::string::npos)
          << kind << "\n" << run.text;
    }
    const std::string wav_line = "mix: the WAV copy KELVO_AUDIO_WAV=" + wavs[i].path + " is not written: ";
    const std::string shot_line = "gpu: the screenshot " + shots[i].path + " could not be written: ";
    if (device_or_folder) {
      EXPECT_EQ(count_of(run.text, wav_line + kNotAFileForWriting + "\n"), 1u) << kind << "\n" << run.text;
      EXPECT_EQ(count_of(run.text, shot_line + kNotAFileForWriting + "\n"), 1u) << kind << "\n" << run.text;
    } else {
      EXPECT_EQ(run.text.find(wav_line), std::string::npos) << kind << "\n" << run.text;
      EXPECT_EQ(run.text.find(shot_line), std::string::npos) << kind << "\n" << run.text;
      EXPECT_TRUE(is_regular_file(wavs[i].path)) << kind;
      EXPECT_TRUE(is_regular_file(shots[i].path)) << kind;
    }
    EXPECT_FALSE(is_regular_file(wavs[i].path + "._tmp")) << kind;
    EXPECT_FALSE(is_regular_file(shots[i].path + "._tmp")) << kind;
  }
}

// A frame count that cannot be used is named and ignored: the game runs
// without a limit until the script's Alt+F4 ends it.
TEST(GameFiles, AFrameCountThatCannotBeUsedIsReportedAndIgnored) {
  const GameCopy game;
  TempFolder dir;
  const std::string script = "5 key down Left Alt\n5 key down F4\n";
  dir.write("quit.txt", std::vector<uint8_t>(script.begin(), script.end()));
  const char* values[] = {"-1", "30abc", "", "4294967296", "99999999999999999999"};
  for (const char* value : values) {
    const GameProcessRun run =
        game_process_run(game.program, std::string("KELVO_FRAMES='") + value + "' KELVO_INPUT=" + dir.file("quit.txt"));
    EXPECT_EQ(run.exit_code, 0) << value << "\n" << run.text;
    EXPECT_EQ(count_of(run.text, std::string("os: KELVO_FRAMES=\"") + value +
                                     "\" is not a frame count from 0 to 4294967295; it is ignored\n"),
              1u)
        << value << "\n" << run.text;
  }
}

// A frame step that cannot be used is named and ignored: the real clock runs
// and the script's Alt+F4 ends the run.
TEST(GameFiles, AFrameStepThatCannotBeUsedIsReportedAndIgnored) {
  const GameCopy game;
  TempFolder dir;
  const std::string script = "5 key down Left Alt\n5 key down F4\n";
  dir.write("quit.txt", std::vector<uint8_t>(script.begin(), script.end()));
  const char* values[] = {"0", "0.004", "1.5", "0.1s", "tenth", ""};
  for (const char* value : values) {
    const GameProcessRun run = game_process_run(
        game.program, std::string("KELVO_FRAME_SECONDS='") + value + "' KELVO_INPUT=" + dir.file("quit.txt"));
    EXPECT_EQ(run.exit_code, 0) << value << "\n" << run.text;
    EXPECT_EQ(count_of(run.text, std::string("os: KELVO_FRAME_SECONDS=\"") + value +
                                     "\" is not a step from 1/240 to 1 seconds; it is ignored\n"),
              1u)
        << value << "\n" << run.text;
  }
}

// Every line of a script counts against its limit, comments and lines that
// do not parse too; a script past its size bound is not read at all.
TEST(GameFiles, AnInputScriptIsReadWithinItsLinesAndBytes) {
  const GameCopy game;
  TempFolder dir;
  std::string many;
  for (int i = 0; i < 4200; ++i) many += "# nothing\n";
  dir.write("many.txt", std::vector<uint8_t>(many.begin(), many.end()));
  dir.write("huge.txt", std::vector<uint8_t>(700 * 1024, '#'));
  struct Case {
    const char* name;
    const char* line;
  } cases[] = {
      {"many.txt", "has more than 4096 lines; the rest is ignored\n"},
      {"huge.txt", "is larger than 655360 bytes; no input is scripted\n"},
  };
  for (const Case& c : cases) {
    const GameProcessRun run = game_process_run(game.program, "KELVO_FRAMES=5 KELVO_INPUT=" + dir.file(c.name));
    EXPECT_EQ(run.exit_code, 0) << c.name << "\n" << run.text;
    EXPECT_EQ(count_of(run.text, "KELVO_INPUT=" + dir.file(c.name) + " " + c.line), 1u) << c.name << "\n" << run.text;
  }
}

}  // namespace
