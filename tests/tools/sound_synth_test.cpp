// The sound compiler: recipes are checked, samples come out as records the
// engine registers, a looping pad joins without a step, and the 82 slot rows
// take the listed definitions or the default; songs sequence their parts on
// a grid of rows, and reversed definitions carry mirrored copies.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "audio/voices/samples.h"
#include "support/temp_folder.h"
#include "tools/sound_synth/sound_synth.h"

namespace {

using namespace sound_synth;

const char* const kRecipes = R"(
sound tick seconds=0.01
  layer sine 1000
end
sound pad seconds=1 streamed
  layer sine 110
  envelope attack=0 decay=0 sustain=1 release=0
end
definition tick tick
definition pad loop pad
default tick
slot 0 pad gain=0.5
)";

TEST(SoundSynth, RecipesCompileIntoRecordsTheEngineRegisters) {
  Recipes r;
  std::string error;
  ASSERT_TRUE(parse_recipes(kRecipes, &r, &error)) << error;
  std::map<std::string, std::vector<uint8_t>> files;
  ASSERT_TRUE(compile(r, 2, 0, &files, &error)) << error;
  const std::vector<uint8_t>& tick = files["sound_tick.bin"];
  snd_reset_samples();
  const int32_t i = snd_register_sample(tick.data(), tick.size());
  ASSERT_GE(i, 0);
  EXPECT_TRUE(snd_sample(i)->playable);
  EXPECT_EQ(snd_sample(i)->format.sample_count, 480u);
  // The streamed pad keeps only its record in the row; its data is in the
  // stream file, and a loop of whole cycles joins without a step.
  EXPECT_EQ(files["sound_pad.bin"].size(), 32u);
  const std::vector<int16_t> pad = synthesise(r.sounds[1]);
  ASSERT_EQ(pad.size(), 48000u);
  EXPECT_LT(std::abs(pad.back() - pad.front()), 600);
  const std::string tables(files["sound_tables.txt"].begin(), files["sound_tables.txt"].end());
  size_t rows = 0;
  for (size_t at = tables.find("# slot "); at != std::string::npos; at = tables.find("# slot ", at + 1)) ++rows;
  EXPECT_EQ(rows, 82u);
  EXPECT_NE(tables.find("value key:1263948612:2 f32:1 f32:0.5"), std::string::npos);  // slot 0: the pad
}

TEST(SoundSynth, BadRecipesAreRefusedWithTheirLine) {
  const char* const cases[] = {
      "sound a\nend\n",                                  // no layer
      "sound a\n  layer buzz 10\nend\n",                 // unknown wave
      "sound a\n  layer sine 10\n",                      // no end
      "definition d nothing\n",                          // unknown sound
      "sound a\n  layer sine 10\nend\ndefinition d a\nslot 82 d\n",  // past the table
      "sound a\n  layer sine 10\nend\ndefinition d a\nslot 1 d\nslot 1 d\n",
      "sound a\n  layer sine 10\nend\ndefinition d pitch_range=1 a\n",  // ranges lie in [0, 1)
      "sound a\n  layer sine 10\nend\ndefinition d gain_range=-0.1 a\n",
      // Numbers that are not finite or leave their field's domain.
      "sound a gain=nan\n  layer sine 10\nend\n",
      "sound a\n  layer sine inf\nend\n",
      "sound a\n  layer sine 10 gain=nan\nend\n",
      "sound a\n  layer sine 10 start=-1\nend\n",
      "sound a\n  layer sine 10\n  filter highpass nan\nend\n",
      "sound a\n  layer sine 10\n  filter lowpass 100 q=1e-300\nend\n",
      "sound a\n  layer sine 10\n  envelope sustain=2\nend\n",
      "sound a\n  layer sine 10\n  envelope attack=1e308\nend\n",
      "sound a seed=-1\n  layer sine 10\nend\n",
      "sound a seed=1e20\n  layer sine 10\nend\n",
      "sound a\n  layer sine 10\nend\ndefinition d a\nslot 1 d speed=0\n",
      "sound a\n  layer sine 10\nend\ndefinition d a\nslot 1 d gain=1e40\n",
      "sound a\n  layer sine 10\nend\ndefinition d pitch_range=nan a\n",
  };
  for (const char* text : cases) {
    Recipes r;
    std::string error;
    EXPECT_FALSE(parse_recipes(text, &r, &error)) << text;
    EXPECT_EQ(error.rfind("line ", 0), 0u) << text;
  }
  Recipes r;
  std::string error;
  ASSERT_TRUE(parse_recipes("sound a\n  layer sine 10\nend\ndefinition d a\n", &r, &error));
  std::map<std::string, std::vector<uint8_t>> files;
  EXPECT_FALSE(compile(r, 2, 0, &files, &error));  // no default for the other slots
}

}  // namespace

namespace {

// A song block with one bad line; the error names the file and that line.
TEST(SoundSynth, BadSongLinesStopWithFileAndLine) {
  const std::string good = "  chords 4 Am F\n  melody 2 A4 C5\n  lead l x...\n  stem s l\n";
  const struct {
    const char* bad;
    int line;  // of the bad statement, or of the later one it clashes with
  } cases[] = {
      {"  chords 4 Hm\n", 2},                        // no such chord
      {"  chords 3 C\n", 3},                         // a second step in rows
      {"  melody 2 A\n", 2},                         // a note needs its octave
      {"  melody 0 A4\n", 2},                        // no rows a step
      {"  pattern gong x...\n", 2},                  // unknown part
      {"  pattern kick x-x-\n", 2},                  // bad steps
      {"  pattern kick x... from=-1\n", 2},          // negative row
      {"  pattern kick x... until=1e12\n", 2},       // past any row
      {"  lead l x...\n", 5},                        // a lead named twice
      {"  lead m chart=no_such.chart\n", 2},         // the chart cannot be read
      {"  stem t kick gong\n", 2},                   // unknown part
      {"  stem s kick\n", 6},                        // a sound named twice
      {"  analysis S09 nothing\n", 2},               // unknown mix
      {"  analysis S09 s main extra\n", 2},
      {"  tempo 90\n", 2},                           // unknown statement
  };
  for (const auto& c : cases) {
    const std::string text = std::string("song a rows=16\n") + c.bad + good + "end\n";
    Recipes r;
    std::string error;
    EXPECT_FALSE(parse_recipes(text, &r, &error, "music/song.txt")) << c.bad;
    EXPECT_EQ(error.rfind("music/song.txt:" + std::to_string(c.line) + ": ", 0), 0u) << c.bad << error;
  }
  const struct {
    const char* text;
    int line;
  } whole[] = {
      {"song a bpm=0\nend\n", 1},
      {"song a rows=16\n  melody 2 A4\nend\n", 3},                    // no chords
      {"song a rows=16\n  chords 4 C\n  lead l x...\nend\n", 4},     // a lead without a melody
      {"song a rows=16\n  chords 4 C\n", 2},                          // no end
      {"song a rows=4\n  chords 4 C\n  melody 1 C4\n  lead l x...\n  stem s l\nend\nsong a\nend\n", 7},
  };
  for (const auto& c : whole) {
    Recipes r;
    std::string error;
    EXPECT_FALSE(parse_recipes(c.text, &r, &error, "s.txt")) << c.text;
    EXPECT_EQ(error.rfind("s.txt:" + std::to_string(c.line) + ": ", 0), 0u) << c.text << error;
  }
}

// A lead of several charts plays the judged notes of each: their rows once,
// in order; a lead line that mixes charts and steps is refused.
TEST(SoundSynth, ALeadOfSeveralChartsPlaysTheJudgedRowsOfEach) {
  TempFolder folder;
  auto text = [](const std::string& chart) { return std::vector<uint8_t>(chart.begin(), chart.end()); };
  folder.write("easy.chart", text("level 1 0\nrows 16\n2 note 0\n8 note 1\n"));
  folder.write("hard.chart", text("level 1 5\nrows 16\n2 note 0\n4 note 1\n8 note 0\n12 item 2\n14 note 1\n"));
  const std::string song = "song a rows=16\n  chords 4 C\n  melody 2 C4\n";
  Recipes r;
  std::string error;
  ASSERT_TRUE(parse_recipes(song + "  lead l chart=easy.chart chart=hard.chart\n  stem s l\nend\n", &r, &error,
                            folder.file("sounds.txt")))
      << error;
  EXPECT_EQ(r.songs[0].leads[0].rows, (std::vector<uint32_t>{2, 4, 8, 14}));
  EXPECT_FALSE(parse_recipes(song + "  lead l chart=easy.chart x...\n  stem s l\nend\n", &r, &error, folder.file("sounds.txt")));
  EXPECT_NE(error.find("sounds.txt:4: "), std::string::npos) << error;
}

// A song's stem is a streamed sound at the song's rate; a reversed
// definition names the forward and the reversed sample and points each
// variation at its copy.
TEST(SoundSynth, ASongStemCompilesWithItsReversedCopy) {
  const char* const text = R"(
sound tick seconds=0.01
  layer sine 1000
end
song a rows=16 rate=24000 bpm=100
  chords 8 C G
  melody 2 C5 D5 E5 G5
  pattern kick x...
  lead l x.x.
  stem a_mix kick chords l
end
definition tick tick
definition music reversed a_mix
default tick
slot 19 music
)";
  Recipes r;
  std::string error;
  ASSERT_TRUE(parse_recipes(text, &r, &error)) << error;
  std::map<std::string, std::vector<uint8_t>> files;
  ASSERT_TRUE(compile(r, 2, 0, &files, &error)) << error;
  snd_reset_samples();
  const std::vector<uint8_t>& fwd = files["sound_a_mix.bin"];
  const std::vector<uint8_t>& back = files["sound_a_mix_reversed.bin"];
  const int32_t f = snd_register_sample(fwd.data(), fwd.size()), b = snd_register_sample(back.data(), back.size());
  ASSERT_GE(f, 0);
  ASSERT_GE(b, 0);
  EXPECT_EQ(snd_sample(f)->format.rate, 24000u);
  EXPECT_EQ(snd_sample(f)->format.sample_count, 16u * 3600u);  // 16 rows of 0.15 s
  EXPECT_EQ(snd_sample(b)->format.sample_count, snd_sample(f)->format.sample_count);
  const std::vector<int16_t> forward = render_sound(r, 1), reversed = render_sound(r, 2);
  ASSERT_EQ(r.sounds[2].name, "a_mix_reversed");
  EXPECT_TRUE(std::equal(forward.begin(), forward.end(), reversed.rbegin()));
  const std::vector<uint8_t>& row = files["definition_music.bin"];
  ASSERT_EQ(row[0], 2u);                      // two keys
  EXPECT_EQ(row[12], 2u);                     // forward: sound 2 ...
  EXPECT_EQ(row[20], 3u);                     // ... reversed: sound 3
  EXPECT_EQ(row[24] & 0x01, 0x01);            // the variations carry references
  EXPECT_EQ(row[28 + 4], 1u);                 // the reference is key 1
}

// A song's renders and packets are kept under their recipe's hash: a second
// compile of the same recipes renders nothing and writes the same files; a
// changed song renders again, the others stay kept; a damaged kept file is
// rendered anew. The stem's row carries its packet table.
TEST(SoundSynth, ASongsRendersAreKeptByTheHashOfItsRecipe) {
  const std::string text = R"(
sound tick seconds=0.01
  layer sine 1000
end
song a rows=16 rate=24000 bpm=100
  chords 8 C G
  melody 2 C5 D5 E5 G5
  pattern kick x...
  lead l x.x.
  stem a_band kick chords
  stem a_lead l
end
song b rows=8 rate=24000 bpm=120
  chords 8 Am
  pattern bass x.
  stem b_band bass
end
definition tick tick
definition music reversed a_band
default tick
)";
  const TempFolder folder;
  const std::string cache = folder.file("render_cache");
  auto run = [&](const std::string& recipes, CompileCounts* counts) {
    Recipes r;
    std::string error;
    EXPECT_TRUE(parse_recipes(recipes, &r, &error)) << error;
    std::map<std::string, std::vector<uint8_t>> files;
    EXPECT_TRUE(compile(r, 2, 0, &files, &error, cache, counts)) << error;
    keep_renders(*counts);
    return files;
  };
  CompileCounts first, second, third, fourth;
  const auto made = run(text, &first);
  EXPECT_EQ(first.rendered, 4u);  // three stems and the band's reversed copy
  EXPECT_EQ(first.cached, 0u);
  EXPECT_EQ(run(text, &second), made);
  EXPECT_EQ(second.rendered, 0u);
  EXPECT_EQ(second.cached, 4u);
  // Song b at another tempo: only its stem renders again.
  std::string changed = text;
  changed.replace(changed.find("bpm=120"), 7, "bpm=110");
  const auto remade = run(changed, &third);
  EXPECT_EQ(third.rendered, 1u);
  EXPECT_EQ(third.cached, 3u);
  EXPECT_NE(remade.at("sound_b_band.bin"), made.at("sound_b_band.bin"));
  // A kept file cut short is made again.
  std::vector<uint8_t> kept = folder.read("render_cache/sound_a_lead.render");
  ASSERT_GT(kept.size(), 100u);
  kept.resize(kept.size() / 2);
  folder.write("render_cache/sound_a_lead.render", kept);
  EXPECT_EQ(run(changed, &fourth), remade);
  EXPECT_EQ(fourth.rendered, 1u);
  // The band streams as packets of its kind, the lead as a lead's.
  SampleRecordView band, lead;
  const std::vector<uint8_t>& band_row = made.at("sound_a_band.bin");
  const std::vector<uint8_t>& lead_row = made.at("sound_a_lead.bin");
  ASSERT_TRUE(snd_read_sample_record(band_row.data(), band_row.size(), &band));
  ASSERT_TRUE(snd_read_sample_record(lead_row.data(), lead_row.size(), &lead));
  EXPECT_EQ(band.block_align, kPacketBytesBand);
  EXPECT_EQ(lead.block_align, kPacketBytesLead);
  EXPECT_EQ(band.format_tag, SND_FORMAT_OPUS);
  EXPECT_EQ(band.packet_count, (16u * 3600u + 479u) / 480u);
  EXPECT_EQ(band_row.size(), 32u + 4u * band.packet_count);
  EXPECT_EQ(snd_packet_record_fault(band, band_row.data(), band_row.size()), nullptr);
}

}  // namespace
