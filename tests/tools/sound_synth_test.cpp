// The sound compiler: recipes are checked, samples come out as records the
// engine registers, a looping pad joins without a step, and the 82 slot rows
// take the listed definitions or the default.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "audio/samples.h"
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
