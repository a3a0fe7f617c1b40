// The music analysis: the three formats big-endian to the byte, a tone lands
// in its band, a bin on a band edge counts in one band, a steady signal
// reads one loudness, and a bad list stops with its file and line.
#include "tools/music_analysis/music_analysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace music_analysis;
using namespace std::string_literals;

uint32_t be32_at(const std::vector<uint8_t>& be32, size_t at) {
  return uint32_t{be32[at]} << 24 | uint32_t{be32[at + 1]} << 16 | uint32_t{be32[at + 2]} << 8 | be32[at + 3];
}
float be_float_at(const std::vector<uint8_t>& items, size_t at) {
  const uint32_t bits = be32_at(items, at);
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

std::vector<int16_t> tone(double hz, double seconds, uint32_t rate, double gain) {
  std::vector<int16_t> pcm(static_cast<size_t>(seconds * rate));
  for (size_t i = 0; i < pcm.size(); ++i)
    pcm[i] = static_cast<int16_t>(std::lround(gain * 32767.0 * std::sin(2.0 * 3.14159265358979 * hz * i / rate)));
  return pcm;
}

TEST(MusicAnalysis, TheMelodyFileIsBigEndianWithItsKey) {
  std::string error;
  const std::vector<uint8_t> m = analysis_melody_file({57, 60, 64}, -3, &error);
  const std::vector<uint8_t> want = {'M', 'L', 'D', 'Y', 0, 3, 0, 0xFD, 57, 60, 64};
  EXPECT_EQ(m, want);
  const struct {
    std::vector<int> notes;
    int key;
  } bad[] = {{{}, 0}, {{128}, 0}, {{-1}, 0}, {{60}, 128}, {std::vector<int>(65536, 60), 0}};
  for (const auto& c : bad) EXPECT_TRUE(analysis_melody_file(c.notes, c.key, &error).empty()) << c.notes.size();
}

TEST(MusicAnalysis, ASteadyToneReadsOneLoudnessAtItsRms) {
  const uint32_t rate = 24000;
  const std::vector<int16_t> pcm = tone(440.0, 2.0, rate, 0.5);
  const std::vector<uint8_t> v = analysis_volume_file(pcm, rate);
  ASSERT_EQ(std::string(v.begin(), v.begin() + 4), "VOLM");
  const uint32_t frames = uint32_t{v[4]} << 8 | v[5];
  EXPECT_EQ(frames, 41u);  // 0 s to 2 s in steps of 0.05 s
  ASSERT_EQ(v.size(), 25u + frames);
  EXPECT_FLOAT_EQ(be_float_at(v, 8), 0.05f);
  const float high = be_float_at(v, 16);
  EXPECT_NEAR(high, 20.0 * std::log10(0.5 / std::sqrt(2.0)), 0.05);  // a sine's RMS
  EXPECT_NEAR(be_float_at(v, 20), std::pow(10.0f, high / 20.0f), 1e-4);
  // Every frame reads the loudest level (the edge frames measure the part of
  // their window inside the render).
  for (uint32_t k = 0; k < frames; ++k) EXPECT_EQ(v[25 + k], 255) << k;
  // A tone that stops halfway: the silent frames read the floor.
  std::vector<int16_t> half = pcm;
  std::fill(half.begin() + rate, half.end(), int16_t{0});
  const std::vector<uint8_t> h = analysis_volume_file(half, rate);
  EXPECT_FLOAT_EQ(be_float_at(h, 12), static_cast<float>(kVolumeFloorDb));
  EXPECT_EQ(h[25 + 10], 255);
  EXPECT_EQ(h[25 + 30], 0);
}

TEST(MusicAnalysis, ATonesEnergyLandsInItsBand) {
  const uint32_t rate = 24000;
  const struct {
    double hz;
    int band;
  } cases[] = {{60, 0}, {130, 1}, {300, 2}, {700, 3}, {1500, 4}, {3000, 5}, {5000, 6}, {9000, 7}};
  for (const auto& c : cases) {
    const std::vector<uint8_t> s = analysis_spectrum_file(tone(c.hz, 1.0, rate, 0.5), rate);
    ASSERT_EQ(std::string(s.begin(), s.begin() + 4), "SPEC");
    EXPECT_EQ(be_float_at(s, 4), 0.0f);
    const uint32_t frames = be32_at(s, 8);
    EXPECT_EQ(frames, 40u);
    EXPECT_EQ(s[13], kSpectrumFramesPerSecond);
    ASSERT_EQ(s[14], kSpectrumBands);
    ASSERT_EQ(s.size(), 15u + frames * kSpectrumBands);
    // The middle frame: the tone's band at the top of the range, its
    // neighbours below it, bands further off at least 20 dB down.
    const size_t mid = 15 + 20 * kSpectrumBands;
    EXPECT_GE(s[mid + c.band], 250) << c.hz;
    for (int b = 0; b < kSpectrumBands; ++b) {
      if (b == c.band) continue;
      EXPECT_LT(s[mid + b], s[mid + c.band]) << c.hz << " band " << b;
      if (std::abs(b - c.band) >= 2) {
        EXPECT_LE(s[mid + b], 128) << c.hz << " band " << b;
      }
    }
  }
}

// A band spans [its edge, the next edge): a frequency exactly on an edge
// counts in the band above it only, the nearest one below in the band
// below. Through the transform: a tone exactly on the bin at 2000 Hz
// (bin 256 at 8,000 Hz) puts its bin in band 5 alone, its window's
// neighbours a quarter of its energy each into bands 4 and 5 (7 dB under
// the pair they join); tones on the bins beside it land by the same rule.
TEST(MusicAnalysis, ABinExactlyOnABandEdgeCountsInTheBandAboveOnly) {
  for (uint32_t e = 0; e <= kSpectrumBands; ++e) {
    const double edge = kBandEdgesHz[e];
    const struct {
      const char* where;
      double hz;
      int band;  // -1: in none
    } rows[] = {{"just below", std::nextafter(edge, -1e9), e > 0 ? int(e) - 1 : -1},
                {"exactly on", edge, e < kSpectrumBands ? int(e) : -1},
                {"just above", std::nextafter(edge, 1e9), e < kSpectrumBands ? int(e) : -1}};
    for (const auto& r : rows) EXPECT_EQ(analysis_band_of(r.hz), r.band) << r.where << " edge " << edge;
  }
  const uint32_t rate = 8000;
  const double bin_hz = double(rate) / kSpectrumWindow;
  ASSERT_EQ(256 * bin_hz, kBandEdgesHz[5]);
  const double quarter_under_pair = 255.0 - 255.0 * 10.0 * std::log10(5.0) / kSpectrumRangeDb;
  const struct {
    const char* where;
    int bin;
    double band4, band5;  // the middle frame's bytes
  } tones[] = {{"the bin below the edge", 255, 255, quarter_under_pair},
               {"the bin on the edge", 256, quarter_under_pair, 255},
               {"the bin above the edge", 257, 0, 255}};
  for (const auto& t : tones) {
    const std::vector<uint8_t> s = analysis_spectrum_file(tone(t.bin * bin_hz, 1.0, rate, 0.5), rate);
    ASSERT_EQ(s.size(), 15u + 40u * kSpectrumBands);
    const size_t mid = 15 + 20 * kSpectrumBands;
    EXPECT_NEAR(s[mid + 4], t.band4, 3.0) << t.where;
    EXPECT_NEAR(s[mid + 5], t.band5, 3.0) << t.where;
  }
}

TEST(MusicAnalysis, ABadListStopsWithItsFileAndLine) {
  const struct {
    const char* list;
    int line;
  } cases[] = {
      {"melody S 0 60 61\nspectrum Song09/S09 nothing.pcm 24000\n", 2},  // the mix is missing
      {"spectrum Song09/S09 m.pcm 4000\n", 1},                           // rate out of range
      {"volume Song09/S09 m.pcm\n", 1},                                   // no rate
      {"melody S 0 60 x\n", 1},                                           // not a number
      {"melody S 0 60 300\n", 1},                                         // outside 0..127
      {"melody A/B/C 0 60\n", 1},                                         // two folders
      {"melody Song09/A_name_longer_than_31_chars 0 60\n", 1},
      {"melody S 0 60\nmelody S 0 61\n", 2},                              // the same file twice
      {"rumble S\n", 1},
  };
  for (const auto& c : cases) {
    std::map<std::string, std::vector<uint8_t>> files;
    std::string error;
    EXPECT_FALSE(analysis_run(c.list, "list.txt", "/nonexistent", &files, &error)) << c.list;
    EXPECT_EQ(error.rfind("list.txt:" + std::to_string(c.line) + ": ", 0), 0u) << c.list << error;
  }
  // A NUL byte inside a word: the line is refused, never read as the word
  // cut short (a key of 6, a note of 6, a rate of 8, a name of "S").
  const struct {
    std::string list;
    int line;
  } nul_cases[] = {
      {"melody S 0 60\nmelody T 6\0" "0 62\n"s, 2},
      {"melody S 0 6\0" "0\n"s, 1},
      {"melody S 0 60 6\0"s, 1},
      {"spectrum S m.pcm 8\0" "000\n"s, 1},
      {"melody S\0" "2 0 60\n"s, 1},
  };
  for (const auto& c : nul_cases) {
    std::map<std::string, std::vector<uint8_t>> files;
    std::string error;
    EXPECT_FALSE(analysis_run(c.list, "list.txt", "/nonexistent", &files, &error)) << c.line;
    EXPECT_EQ(error, "list.txt:" + std::to_string(c.line) + ": holds a NUL byte");
  }
  std::map<std::string, std::vector<uint8_t>> files;
  std::string error;
  ASSERT_TRUE(analysis_run("# a comment\nmelody Song09/S09 2 60 62\n", "list.txt", "/nonexistent", &files, &error))
      << error;
  const std::string statements(files["analysis_files.txt"].begin(), files["analysis_files.txt"].end());
  EXPECT_NE(statements.find("file /rfr/sounds/Kelvostrun/Streaming/Music/Song09/S09_melody.qm_melody chunk=startup "
                            "generated:music_Song09_S09_melody.qm_melody\n"),
            std::string::npos);
  EXPECT_EQ(files["music_Song09_S09_melody.qm_melody"].size(), 10u);
}

}  // namespace
