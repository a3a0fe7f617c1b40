// The master's headroom: with a ceiling, two sources that sum past full
// scale never leave the mix louder than it, the gain comes back once they
// are quiet, and a mix below it passes untouched; without one, nothing
// changes.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "platform/mix/mix.h"

namespace {

TEST(MixCeiling, PeaksStayBelowTheCeilingAndQuietMixesPassUntouched) {
  ASSERT_TRUE(mix_open_sink(MIX_SINK_OFFLINE, 48000, 1, nullptr));
  ASSERT_NE(mix_create_mastering(), nullptr);
  // 0.1 s at 0.8 a source, then 0.9 s at 0.2.
  std::vector<float> data(48000);
  for (size_t i = 0; i < data.size(); ++i)
    data[i] = float((i < 4800 ? 0.8 : 0.2) * std::sin(2 * 3.14159265 * 200.0 * double(i) / 48000.0));
  std::vector<float> out(48000);
  for (const float ceiling : {0.0f, 0.9f}) {
    mix_set_ceiling(ceiling);
    MixVoice* voices[2];
    for (MixVoice*& v : voices) {
      v = mix_create_source({48000, 1, MIX_FLOAT32}, 1.0f);
      MixBuffer b{};
      b.data = data.data();
      b.bytes = static_cast<uint32_t>(data.size() * sizeof(float));
      ASSERT_TRUE(mix_submit_buffer(v, b));
      mix_start(v, MIX_COMMIT_NOW);
    }
    ASSERT_TRUE(mix_render(out.data(), 48000));
    float loud = 0.0f;
    for (size_t i = 0; i < 4800; ++i) loud = std::fmax(loud, std::fabs(out[i]));
    if (ceiling == 0.0f) {
      EXPECT_EQ(loud, 1.0f) << "no ceiling: the sum of 1.6 clips";
    } else {
      EXPECT_LE(loud, ceiling + 1e-6f);
      EXPECT_GT(loud, ceiling - 0.01f);
    }
    // Half a second later the gain is whole again: the quiet part exactly.
    for (size_t i = 30000; i < 48000; ++i) ASSERT_EQ(out[i], 2.0f * data[i]) << i << " ceiling " << ceiling;
    for (MixVoice* v : voices) mix_destroy_voice(v);
  }
  mix_close();
}

}  // namespace
