// The WAV copy of the mix (KELVO_AUDIO_WAV): written under its temporary
// name and given its own when the sound closes whole; a name that cannot
// take it, or a disk that fills, gives one line and no file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/mix/mix.h"
#include "support/file_size_limit.h"
#include "support/odd_files.h"
#include "support/temp_folder.h"

namespace {

struct WavRun {
  std::string text;  // standard error
};

// Opens an offline device with the copy named `path`, renders `frames` and
// closes it, with the file size limited to `limit` bytes (0: none).
WavRun mix_into_wav_copy(const std::string& path, uint32_t frames, rlim_t limit) {
  setenv("KELVO_AUDIO_WAV", path.c_str(), 1);
  testing::internal::CaptureStderr();
  {
    std::unique_ptr<FileSizeLimit> lower;
    if (limit) lower = std::make_unique<FileSizeLimit>(limit);
    if (mix_open_sink(MIX_SINK_OFFLINE, 48000, 2, nullptr)) {
      std::vector<float> out(size_t(frames) * 2);
      mix_render(out.data(), frames);
      mix_close();
    }
  }
  WavRun run{testing::internal::GetCapturedStderr()};
  unsetenv("KELVO_AUDIO_WAV");
  return run;
}

TEST(MixWavCopy, AWholeCopyTakesItsNameWithItsSizes) {
  TempFolder dir;
  const WavRun run = mix_into_wav_copy(dir.file("mix.wav"), 1000, 0);
  EXPECT_EQ(run.text, "");
  const std::vector<uint8_t> wav = dir.read("mix.wav");
  ASSERT_EQ(wav.size(), 44u + 1000 * 4);
  EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");
  EXPECT_EQ(wav[40] | wav[41] << 8 | wav[42] << 16 | wav[43] << 24, 1000 * 4);
  EXPECT_FALSE(dir.exists("mix.wav._tmp"));
}

TEST(MixWavCopy, ACopyThatCannotBeWrittenGivesOneLineAndNoFile) {
  TempFolder dir;
  struct Case {
    const char* name;
    std::string path;
    rlim_t limit;
    const char* words;
  } cases[] = {
      {"a missing folder", dir.file("no/such/mix.wav"), 0, "its folder is missing"},
      {"a disk that fills", dir.file("full.wav"), 4096, "is not written: File too large"},
      {"no name", "", 0, "the name is empty"},
  };
  for (const Case& c : cases) {
    const WavRun run = mix_into_wav_copy(c.path, 4800, c.limit);
    EXPECT_NE(run.text.find("KELVO_AUDIO_WAV=" + c.path + " is not written"), std::string::npos) << c.name << run.text;
    EXPECT_NE(run.text.find(c.words), std::string::npos) << c.name << ": " << run.text;
    EXPECT_EQ(run.text.find('\n'), run.text.size() - 1) << c.name << ": one line\n" << run.text;
    struct stat st;
    EXPECT_NE(stat(c.path.c_str(), &st), 0) << c.name;
    EXPECT_NE(stat((c.path + "._tmp").c_str(), &st), 0) << c.name;
  }
  // Special files in the copy's place are never written over.
  for (const SpecialFile& f : special_files_make(dir, "wav")) {
    const std::string name = f.name;
    if (name == "a file without permissions" || name == "a link to nothing") continue;  // a file may replace them
    const WavRun run = mix_into_wav_copy(f.path, 4800, 0);
    EXPECT_NE(run.text.find("a folder, a pipe or a device is in its place"), std::string::npos) << f.name << run.text;
  }
}

}  // namespace
