// Song slot 0 played whole from its compressed stems in free play, rewound
// three times, with the mix copied to a WAV on the stepped clock: no sample
// of the mix clips, and the music sounds through the song's four minutes.
// On an archive whose lead stem has a damaged packet table, or a stem whose
// format the game cannot play, the stem is refused with a note and the song
// plays without it; damaged packets of a stem play as silence, the stem
// named once.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/content_sources.h"
#include "support/game_copy.h"
#include "support/temp_folder.h"
#include "tools/adb_writer/adb_writer.h"

namespace {

std::string song_mix_press(const char* anchor, int rounds, const char* key) { return game_script_press_after(anchor, rounds, key); }

// From the main menu of a new save into free play of song slot 0.
std::string song_mix_into_free_play() {
  return song_mix_press("flow push front end 19", 30, "Return") + song_mix_press("flow push front end 24", 20, "Down") +
         song_mix_press("flow push front end 24", 30, "Down") + song_mix_press("flow push front end 24", 40, "Return") +
         song_mix_press("flow push front end 21", 20, "Up") + song_mix_press("flow push front end 21", 30, "Return") +
         song_mix_press("flow push front end 20", 30, "Return");
}
// From the results back to the main menu, then quit.
std::string song_mix_out_and_quit() {
  return song_mix_press("in game 23", 30, "Return") + song_mix_press("in game 23", 60, "Return") +
         song_mix_press("flow pop 1", 30, "Escape") + song_mix_press("flow pop 1", 60, "Escape") +
         song_mix_press("flow pop 1", 90, "Escape") + game_script_quit_after("flow pop front end 24", 120);
}

TEST(SongMix, SongSlotZeroRewoundNeverClipsAndSoundsThroughout) {
  const GameCopy game;
  const std::string wav = "/tmp/kelvo_song_mix_" + std::to_string(getpid()) + ".wav";
  std::string script = song_mix_into_free_play();
  // Rewind held for two seconds in three places of the song.
  for (const int bar : {20, 50, 80})
    script += "5 after 1 \"song bar " + std::to_string(bar) + " starts\" key down N\n25 after 1 \"song bar " +
              std::to_string(bar) + " starts\" key up N\n";
  script += song_mix_out_and_quit();
  const std::string env = std::string(kGameSteppedClock) + " KELVO_AUDIO_WAV=" + wav;
  const std::string text = game_run_scripted(game, script.c_str(), kGameFrameGuard, kGameHangSeconds, env.c_str());
  EXPECT_NE(text.find("in game 23"), std::string::npos) << "the song played to its results\n" << text;
  // The rewinds turned the song back over bar boundaries.
  const size_t bar_20 = text.find("song bar 20 starts");
  ASSERT_NE(bar_20, std::string::npos) << text;
  EXPECT_NE(text.find("song bar 19 starts", bar_20), std::string::npos) << text;

  FILE* f = std::fopen(wav.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  std::vector<int16_t> samples;
  std::fseek(f, 44, SEEK_SET);
  int16_t block[4096];
  size_t got = 0;
  while ((got = std::fread(block, 2, 4096, f)) > 0) samples.insert(samples.end(), block, block + got);
  std::fclose(f);
  std::remove(wav.c_str());
  size_t clipped = 0;
  for (int16_t s : samples) clipped += s >= 32767 || s <= -32767;
  EXPECT_EQ(clipped, 0u) << "samples at full scale";
  // Seconds (stereo at 48 kHz) of music: the longest run of sounding
  // seconds covers the song (240 s and the rewinds).
  const size_t second = 2 * 48000;
  int run = 0, longest = 0;
  for (size_t at = 0; at + second <= samples.size(); at += second) {
    double energy = 0.0;
    for (size_t i = at; i < at + second; i += 2) energy += double(samples[i]) * samples[i];
    const bool sounding = std::sqrt(energy / 48000.0) > 300.0;
    run = sounding ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  EXPECT_GE(longest, 235) << "seconds of music without a silent second";
}

// The build's content with one generated file replaced, as an archive in
// a copy of the game (its link to the build's archive replaced, not written
// through).
void song_mix_put_archive_with(const GameCopy& game, const char* file, const std::string& bytes) {
  namespace fs = std::filesystem;
  const TempFolder generated;
  for (const fs::directory_entry& e : fs::directory_iterator(generated_content_dir()))
    if (e.path().filename() != file) fs::create_symlink(e.path(), fs::path(generated.path) / e.path().filename());
  generated.write(file, std::vector<uint8_t>(bytes.begin(), bytes.end()));
  wad_set_generated_dir(generated.path);
  WadSource source;
  std::string error;
  Bytes image;
  const bool built = wad_parse_description(read_whole_file(content_source_dir() / "kelvo.txt"),
                                           content_source_dir().string(), &source, &error) &&
                     wad_write(source, &image, &error);
  wad_set_generated_dir("");
  ASSERT_TRUE(built) << error;
  fs::remove(game.folder.file("kelvo.wad"));
  game.folder.write("kelvo.wad", image);
}

TEST(SongMix, ALeadStemWithADamagedPacketTableIsRefusedAndTheSongPlaysWithoutIt) {
  // Lead A's row with a table that stops rising at its sixth packet.
  std::string row = read_whole_file(generated_content_dir() / "sound_song0_lead_a.bin");
  ASSERT_GT(row.size(), 32u + 4u * 6u);
  std::memcpy(&row[32 + 4 * 5], &row[32 + 4 * 4], 4);
  const GameCopy game;
  song_mix_put_archive_with(game, "sound_song0_lead_a.bin", row);
  const std::string script = song_mix_into_free_play() + song_mix_out_and_quit();
  const std::string text = game_run_scripted(game, script.c_str(), kGameFrameGuard, kGameHangSeconds, kGameSteppedClock);
  EXPECT_NE(text.find("kelvo: sound row refused: a packet table that does not rise"), std::string::npos) << text;
  // The player hears of it on standard error, as of any refused row.
  EXPECT_NE(text.find("is damaged: 1 row was refused and left out"), std::string::npos) << text;
  EXPECT_NE(text.find("song bar 99 starts"), std::string::npos) << text;
  EXPECT_NE(text.find("in game 23"), std::string::npos) << "the song played to its results\n" << text;
}

// A stem whose format tag reads a PCM format (its packets are no such
// frames: the song would wait on it for ever), or whose rate or packet size
// disagrees with its byte rate: refused with the damaged line, and the song
// starts without it.
TEST(SongMix, AStemOfAFormatTheGameCannotPlayIsRefusedAndTheSongStartsWithoutIt) {
  const struct {
    const char* what;
    const char* file;
    size_t at, bytes;  // the field of the sample record
    uint32_t value;
    const char* note;
  } cases[] = {
      {"the base stem's tag reads integer PCM", "sound_song0_base.bin", 16, 2, 1, "a streamed format the game cannot play"},
      {"lead A's tag reads float", "sound_song0_lead_a.bin", 16, 2, 3, "a streamed format the game cannot play"},
      {"the base stem's rate reads 48000", "sound_song0_base.bin", 20, 4, 48000,
       "a rate or packet size that disagrees with its byte rate"},
      {"the base stem's packet size reads 128", "sound_song0_base.bin", 28, 2, 128, "packets that do not fill the data"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string row = read_whole_file(generated_content_dir() / c.file);
    ASSERT_GT(row.size(), 32u);
    std::memcpy(&row[c.at], &c.value, c.bytes);
    const GameCopy game;
    song_mix_put_archive_with(game, c.file, row);
    const std::string script = song_mix_into_free_play() + game_script_quit_after("song bar 5 starts", 10);
    int exit_code = -1;
    const std::string text =
        game_run_scripted(game, script.c_str(), kGameFrameGuard, kGameHangSeconds, kGameSteppedClock, &exit_code);
    EXPECT_EQ(exit_code, 0) << text;
    EXPECT_NE(text.find(std::string("kelvo: sound row refused: ") + c.note), std::string::npos) << text;
    EXPECT_NE(text.find("is damaged: 1 row was refused and left out, the first of type 28"), std::string::npos) << text;
    EXPECT_NE(text.find("song bar 5 starts"), std::string::npos) << "the song started\n" << text;
  }
}

// The base stem of song slot 0 with the stereo bit of 200 packets' first
// byte flipped (seconds 2 to 6): those packets play as silence instead of
// noise, and the stem is named once on standard error.
TEST(SongMix, DamagedPacketsOfAStemPlayAsSilenceAndTheStemIsNamedOnce) {
  const std::string tables = read_whole_file(generated_content_dir() / "sound_tables.txt");
  // The stem's place in the stream file: its row's entry of the per-row column.
  const size_t samples = tables.find("table 28");
  ASSERT_NE(samples, std::string::npos);
  const std::string value = "value generated:sound_song0_base.bin\n";
  size_t row = 0;
  bool found = false;
  for (size_t at = tables.find("value generated:", samples); at != std::string::npos && !found;
       at = tables.find("value generated:", at + 1), ++row)
    found = tables.compare(at, value.size(), value) == 0;
  ASSERT_TRUE(found);
  --row;
  size_t entry = tables.find("column per-row", samples);
  ASSERT_NE(entry, std::string::npos);
  entry += std::strlen("column per-row");
  for (size_t k = 0; k <= row; ++k) entry = tables.find(' ', entry + 1);
  const size_t colon = tables.find(':', entry);
  const uint32_t offset = uint32_t(std::stoul(tables.substr(colon + 1)));
  const std::string record = read_whole_file(generated_content_dir() / "sound_song0_base.bin");
  uint16_t packet_bytes = 0;
  std::memcpy(&packet_bytes, &record[28], 2);
  ASSERT_GT(packet_bytes, 0);
  std::string stream = read_whole_file(generated_content_dir() / "sounds_stream.bin");
  for (uint32_t k = 100; k < 300; ++k) {
    const size_t at = offset + size_t(k) * packet_bytes;
    ASSERT_LT(at, stream.size());
    ASSERT_EQ(stream[at] & 0x04, 0) << "a mono stem's packet";
    stream[at] = char(stream[at] ^ 0x04);
  }
  const GameCopy game;
  song_mix_put_archive_with(game, "sounds_stream.bin", stream);
  const std::string wav = "/tmp/kelvo_song_packets_" + std::to_string(getpid()) + ".wav";
  const std::string script = song_mix_into_free_play() + game_script_quit_after("song bar 5 starts", 10);
  const std::string env = std::string(kGameSteppedClock) + " KELVO_AUDIO_WAV=" + wav;
  int exit_code = -1;
  const std::string text = game_run_scripted(game, script.c_str(), kGameFrameGuard, kGameHangSeconds, env.c_str(), &exit_code);
  std::remove(wav.c_str());
  EXPECT_EQ(exit_code, 0) << text;
  const std::string line = "is damaged: its row of type 28 (hash 3F8774D9) with key ";
  const size_t first = text.find(line);
  ASSERT_NE(first, std::string::npos) << text;
  EXPECT_NE(text.find("holds packets whose header is not its stream's; they play as silence", first), std::string::npos)
      << text;
  EXPECT_EQ(text.find(line, first + 1), std::string::npos) << "named once\n" << text;
  EXPECT_NE(text.find("song bar 5 starts"), std::string::npos) << "the song played on\n" << text;
}

}  // namespace
