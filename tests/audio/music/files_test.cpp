/*
 * Tests the readers of the volume, spectrum and melody analysis files, and the lookups that sample
 * an opened file. The music_read functions take plain bytes and a size, while the
 * music_open_resident functions find a file by its index in g_resident_files and swap its header
 * words in place the first time. Tests of the second kind point that global table at bytes of
 * their own and put the saved table back afterwards. The views point into the file's bytes, so
 * those bytes must outlive the view. The file builders take an optional last count, which lets a
 * header claim more or fewer entries than the file holds.
 */
#include "audio/music/files.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <string>
#include <vector>

#include "data/archive/mount.h"
#include "data/archive/resident_files.h"
#include "data/database/refused_rows.h"
#include "data_tables/play/song_tables.h"
#include "support/music_file_builder.h"

namespace {

using namespace music_fixture;

// One resident file of the test's own, in memory as the archive's chunk.
struct ResidentFixture : ::testing::Test {
  ResidentFileRecord records[1] = {};
  // Copied while the fixture is constructed, before hold() can replace the global table.
  ResidentFileTable saved = g_resident_files;
  std::vector<uint8_t> bytes;
  // May be called several times in a test. The file is moved into bytes first, because the record
  // keeps a pointer to that storage. The fresh record has state 0, so the next open treats the
  // file as not yet swapped.
  void hold(std::vector<uint8_t> file) {
    bytes = std::move(file);
    records[0] = ResidentFileRecord{0, 0, bytes.data(), uint32_t(bytes.size())};
    g_resident_files = ResidentFileTable{1, 0, records, nullptr, 0};
  }
  // The table points into this fixture, so it must be put back before records and bytes are
  // destroyed.
  void TearDown() override { g_resident_files = saved; }
};

using MusicOpen = ResidentFixture;

TEST_F(MusicOpen, TheFirstOpenSwapsTheHeaderAndLaterOpensLeaveItAlone) {
  hold(volume_file(0.5f, -40.0f, 0.0f, 2.0f, {0, 255, 128}));
  VolumeView v;
  ASSERT_TRUE(music_open_resident_volume(0, &v));
  EXPECT_EQ(records[0].state, 1) << "opening marks the file in use";
  // Taken after the first open. A second swap would turn the header back, and the comparison below
  // would show it.
  const std::vector<uint8_t> once = bytes;
  // Putting the word together low byte first checks the stored order itself, whatever the
  // machine's own order is.
  EXPECT_EQ(uint32_t(once[0] | once[1] << 8 | once[2] << 16 | uint32_t(once[3]) << 24), kVolumeMagic);
  VolumeView again;
  ASSERT_TRUE(music_open_resident_volume(0, &again));
  EXPECT_EQ(bytes, once);
  // The same pointer, as both views refer to the levels inside the file's bytes.
  EXPECT_EQ(again.levels, v.levels);
  EXPECT_EQ(v.frames, 3);
  EXPECT_FLOAT_EQ(v.seconds_per_frame, 0.5f);
  EXPECT_FLOAT_EQ(v.reference, 2.0f);
  // The levels start at byte 25, so bytes 25 and 26 are the first two levels given, 0 and 255.
  EXPECT_EQ(bytes[25], 0) << "single bytes are never touched";
  EXPECT_EQ(bytes[26], 255);
}

TEST_F(MusicOpen, EachKindSwapsOnlyItsHeaderWords) {
  hold(spectrum_file(1.5f, 30, 2, {1, 2, 3, 4}));
  SpectrumView s;
  ASSERT_TRUE(music_open_resident_spectrum(0, &s));
  EXPECT_FLOAT_EQ(s.start, 1.5f);
  EXPECT_EQ(s.frames, 2u);
  // Byte 13 is the frame rate and byte 15 the first level: single bytes right after the swapped
  // words, which a swap one word too long would move.
  EXPECT_EQ(bytes[13], 30);
  EXPECT_EQ(bytes[15], 1);
  hold(melody_file({60, 62, 64}, 5));
  MelodyView m;
  ASSERT_TRUE(music_open_resident_melody(0, &m));
  EXPECT_EQ(m.count, 3);
  EXPECT_EQ(m.key, 5);
  EXPECT_EQ(bytes[8], 60);
}

// A file that is damaged, foreign or absent opens as nothing and stays as
// it came.
struct BadFile {
  const char* name;
  std::vector<uint8_t> file;
};

TEST_F(MusicOpen, DamagedFilesOpenAsNothingAndAreNotSwapped) {
  std::vector<uint8_t> foreign = volume_file(0.5f, -40.0f, 0.0f, 1.0f, {1, 2});
  foreign[0] = 'X';
  const BadFile cases[] = {
      {"foreign magic", foreign},
      {"frames past the end", volume_file(0.5f, -40.0f, 0.0f, 1.0f, {1, 2}, 3)},
      {"no frames", volume_file(0.5f, -40.0f, 0.0f, 1.0f, {}, 0)},
      {"zero seconds per frame", volume_file(0.0f, -40.0f, 0.0f, 1.0f, {1, 2})},
      {"negative seconds per frame", volume_file(-1.0f, -40.0f, 0.0f, 1.0f, {1, 2})},
      {"infinite seconds per frame", volume_file(INFINITY, -40.0f, 0.0f, 1.0f, {1, 2})},
      {"NaN minimum", volume_file(0.5f, NAN, 0.0f, 1.0f, {1, 2})},
      {"zero reference", volume_file(0.5f, -40.0f, 0.0f, 0.0f, {1, 2})},
      {"header cut short", std::vector<uint8_t>{'V', 'O', 'L', 'M', 0, 1}},
  };
  // Counted while the start-up package loads, for its one line.
  const uint8_t mode = g_archive_mode;
  g_archive_mode = kArchiveMounted;
  // Starts the count at zero, so that the total below is one for each case in the table.
  adb_clear_refused_rows();
  for (const BadFile& c : cases) {
    hold(c.file);
    VolumeView v;
    EXPECT_FALSE(music_open_resident_volume(0, &v)) << c.name;
    EXPECT_EQ(v.levels, nullptr) << c.name;
    // A refusal must leave no half-swapped header behind, so the bytes are compared whole with the
    // file as built.
    EXPECT_EQ(bytes, c.file) << c.name << ": left as it came";
  }
  EXPECT_EQ(adb_refused_row_count(), std::size(cases)) << "each damaged file is counted";
  VolumeView v;
  // The table holds one record, so -1 and 7 both fall outside it. They are refused without adding
  // to the count of damaged files.
  EXPECT_FALSE(music_open_resident_volume(-1, &v)) << "absent";
  EXPECT_FALSE(music_open_resident_volume(7, &v)) << "past the table";
  EXPECT_EQ(adb_refused_row_count(), std::size(cases)) << "an absent file is not damaged";
  adb_clear_refused_rows();
  g_archive_mode = mode;
}

// Two files in one chunk: a count that runs into the next file is past the
// end of its own file, though not past the chunk's.
TEST(MusicOpenInChunk, CountsEndAtTheNextFileOfTheChunk) {
  const ResidentFileTable saved = g_resident_files;
  // With levels from byte 25, eight frames reach byte 33 while the three real ones end at byte 28.
  // The other five would be read from the melody file behind it, still inside the chunk.
  std::vector<uint8_t> first = volume_file(0.5f, -40.0f, 0.0f, 1.0f, {1, 2, 3}, 8);  // 5 frames too many
  const std::vector<uint8_t> second = melody_file({60, 61, 62, 63, 64, 65}, 0);
  std::vector<uint8_t> chunk = first;
  chunk.insert(chunk.end(), second.begin(), second.end());
  // Record 0 carries the size of the whole chunk, not of its file. Its real end has to come from
  // where record 1 starts, and adb_resident_file_bytes(0) must give first.size().
  ResidentFileRecord records[2] = {{0, 0, chunk.data(), uint32_t(chunk.size())},
                                   {1, 0, chunk.data() + first.size(), uint32_t(second.size())}};
  g_resident_files = ResidentFileTable{2, 0, records, nullptr, 0};
  VolumeView v;
  EXPECT_FALSE(music_open_resident_volume(0, &v));
  EXPECT_EQ(adb_resident_file_bytes(0).size, first.size());
  MelodyView m;
  EXPECT_TRUE(music_open_resident_melody(1, &m)) << "the last file reaches the chunk's end";
  EXPECT_EQ(m.count, 6);
  g_resident_files = saved;
}

TEST(MusicRead, SpectrumCountsAreCheckedAgainstTheBytes) {
  struct Case {
    const char* name;
    std::vector<uint8_t> file;
    bool ok;
  };
  // In the 32-bit case 0x01010102 x 255 is 4294967550, which wraps to 254. That would fit the 255
  // levels present, so the product must be taken in a wider type.
  const Case cases[] = {
      {"whole", spectrum_file(0.0f, 30, 2, {1, 2, 3, 4}), true},
      {"one frame too many", spectrum_file(0.0f, 30, 2, {1, 2, 3, 4}, 3), false},
      {"frames x bands past 32 bits", spectrum_file(0.0f, 30, 255, std::vector<uint8_t>(255), 0x01010102), false},
      {"no frames", spectrum_file(0.0f, 30, 2, {}, 0), false},
      {"no bands", spectrum_file(0.0f, 30, 0, {1}, 1), false},
      {"no rate", spectrum_file(0.0f, 0, 1, {1}), false},
      {"NaN start", spectrum_file(NAN, 30, 1, {1}), false},
      {"header cut short", std::vector<uint8_t>{'S', 'P', 'E', 'C', 0, 0}, false},
  };
  for (const Case& c : cases) {
    SpectrumView s;
    EXPECT_EQ(music_read_spectrum_file(c.file.data(), c.file.size(), &s), c.ok) << c.name;
  }
  SpectrumView s;
  EXPECT_FALSE(music_read_spectrum_file(nullptr, 0, &s));
}

TEST(MusicRead, MelodyNeedsANoteAndEveryNoteInTheFile) {
  const std::vector<uint8_t> whole = melody_file({1, 2, 3}, 0);
  const std::vector<uint8_t> longer = melody_file({1, 2, 3}, 0, 4);
  const std::vector<uint8_t> none = melody_file({}, 0);
  MelodyView m;
  EXPECT_TRUE(music_read_melody_file(whole.data(), whole.size(), &m));
  EXPECT_FALSE(music_read_melody_file(longer.data(), longer.size(), &m));
  EXPECT_FALSE(music_read_melody_file(none.data(), none.size(), &m));
  // 65,535 notes, the most a count can say.
  const std::vector<uint8_t> most = melody_file(std::vector<uint8_t>(65535, 7), 0);
  ASSERT_TRUE(music_read_melody_file(most.data(), most.size(), &m));
  EXPECT_EQ(music_melody_note_at(m, 70000), 7) << "rows past the end read the last note";
}

TEST(MusicRead, MelodyNotesAreReadByRowClampedIntoTheList) {
  const std::vector<uint8_t> f = melody_file({60, 62, 64}, 3);
  MelodyView m;
  ASSERT_TRUE(music_read_melody_file(f.data(), f.size(), &m));
  // Rows below 0 read note 0 and rows from 3 on read note 2, the last.
  const struct {
    int32_t row;
    uint8_t note;
  } rows[] = {{-5, 60}, {0, 60}, {1, 62}, {2, 64}, {3, 64}, {1000, 64}};
  for (auto r : rows) EXPECT_EQ(music_melody_note_at(m, r.row), r.note) << r.row;
  // An empty view has no last note to clamp to, so the answer is 0.
  EXPECT_EQ(music_melody_note_at(MelodyView{}, 3), 0) << "no melody";
}

TEST(MusicVolume, TheEnvelopeIsSampledBetweenFramesAndClampedAtTheEnds) {
  // Frames every 0.5 s: levels 0, 255, 51 between -40 and 0 dB.
  const std::vector<uint8_t> f = volume_file(0.5f, -40.0f, 0.0f, 1.0f, {0, 255, 51});
  VolumeView v;
  ASSERT_TRUE(music_read_volume_file(f.data(), f.size(), &v));
  const struct {
    const char* name;
    float seconds, db;
  } cases[] = {
      {"before the start", -3.0f, -40.0f}, {"at 0", 0.0f, -40.0f},         {"halfway to frame 1", 0.25f, -20.0f},
      {"at frame 1", 0.5f, 0.0f},          {"at the last frame", 1.0f, -32.0f}, {"past the end", 90.0f, -32.0f},
  };
  for (auto c : cases) EXPECT_NEAR(music_volume_db_at(v, c.seconds), c.db, 1e-4f) << c.name;
  const std::vector<uint8_t> loud = volume_file(0.1f, -30.0f, -2.0f, 1.0f, std::vector<uint8_t>(40, 255));
  ASSERT_TRUE(music_read_volume_file(loud.data(), loud.size(), &v));
  // The last of the 40 frames is at 3.9 s, so 9.0 is past the end, and 0.37 falls between two
  // equal frames.
  for (float t : {0.0f, 0.37f, 2.0f, 9.0f}) EXPECT_FLOAT_EQ(music_volume_db_at(v, t), -2.0f);
}

TEST(MusicNames, SongFilesAreNamedByTheSongNumberPlusOne) {
  char name[32];
  // 8 + 1 = 9 is padded to two digits, and 9 + 1 = 10 already fills them.
  ASSERT_TRUE(music_song_file_name(8, name, sizeof name));
  EXPECT_STREQ(name, "Song09/S09");
  ASSERT_TRUE(music_song_file_name(9, name, sizeof name));
  EXPECT_STREQ(name, "Song10/S10");
  EXPECT_FALSE(music_song_file_name(-1, name, sizeof name));
  EXPECT_EQ(kSongInfos[0].song_number, 8) << "slot 0 plays the files of folder Song09";
  EXPECT_EQ(music_find_spectrum_file(-1), -1);
  // Valid name indexes end at kMusicNameCount - 1, so the count itself is the first one refused.
  EXPECT_EQ(music_find_spectrum_file(kMusicNameCount), -1);
}

}  // namespace
