// Sound definitions, events, instances and handles: the variation modes, the
// play limits, the instance update and the handles' generations.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "audio/voices/samples.h"
#include "audio/sounds/events.h"
#include "core/math/random.h"

namespace {

// Builds a definition row entry by entry.
struct DefBuilder {
  std::vector<uint8_t> bytes;
  // The entry count is the caller's and is not checked against what is added, which lets a test
  // build rows that disagree. A header entry counts too: 3 for a header and two variations.
  DefBuilder(uint8_t flags, uint8_t entries) : bytes{flags, entries, 0, 0} {}
  // Lays down flags, a zero byte, the sample low byte first (600 becomes 0x58, 0x02), then the
  // 4-byte fields. The caller gives the fields in flag-bit order; nothing here checks that they
  // match the flags.
  DefBuilder& entry(uint8_t flags, uint16_t sample, std::vector<float> fields = {}) {
    bytes.push_back(flags);
    bytes.push_back(0);
    bytes.push_back(static_cast<uint8_t>(sample));
    bytes.push_back(static_cast<uint8_t>(sample >> 8));
    for (float f : fields) {
      uint8_t b[4];
      std::memcpy(b, &f, 4);
      bytes.insert(bytes.end(), b, b + 4);
    }
    return *this;
  }
  // An entry whose fields are raw words (integer ranges among them).
  DefBuilder& entry_words(uint8_t flags, uint16_t sample, std::vector<uint32_t> words) {
    entry(flags, sample);
    for (uint32_t w : words)
      for (int k = 0; k < 4; ++k) bytes.push_back(static_cast<uint8_t>(w >> (8 * k)));
    return *this;
  }
  // A header entry: variation count and selection in its bytes 2 and 3.
  DefBuilder& header(uint8_t variations, uint8_t selection, uint8_t flags = 0, std::vector<float> items = {}) {
    // A header has the layout of an entry, with the variation count and selection packed where the
    // sample number goes: 3 variations with selection 2 give 0x0203, stored as 3, 2.
    return entry(flags, static_cast<uint16_t>(variations | selection << 8), items);
  }
};

// kVar marks a variation and adds no field. Each other flag announces 4 bytes: kPitch a float, the
// two ranges an integer.
constexpr uint8_t kVar = 0x01, kGainRange = 0x04, kPitch = 0x08, kPitchRange = 0x10;

struct EventsFixture : ::testing::Test {
  void SetUp() override {
    snd_reset_samples();
    snd_events_init(1234);
    // Samples 0, 1, 2 of 1, 2 and 3 seconds; sample 3 streamed.
    for (uint32_t s = 1; s <= 3; ++s) snd_register_sample_info(nullptr, 48000 * s, 48000, false, true);
    snd_register_sample_info(nullptr, 48000, 48000, true, true);
  }
  // When the outer vector grows it moves the rows, and a moved vector keeps its buffer, so
  // pointers taken earlier stay good.
  std::vector<std::vector<uint8_t>> rows;  // kept alive for the events
  int32_t event(const DefBuilder& def, uint8_t limit = 0) {
    rows.push_back(def.bytes);
    return snd_event_for_definition(rows.back().data(), rows.back().size(), limit, 0);
  }
  SoundHandle play(int32_t ev, uint8_t seq = 0, uint8_t group = 0, float gain = 1.0f) {
    // The seed is fixed at 77, so that a test can repeat the same choice and draws outside the
    // instance.
    return snd_play_event(ev, SoundPlayParams{group, gain, 1.0f}, SoundPlayRequest{0, seq, 0.0f, 77});
  }
};

TEST(SoundDefinitions, ModesFromTheLayoutAndRowBounds) {
  struct Case {
    const char* name;
    std::vector<uint8_t> row;
    uint8_t mode;
  };
  std::vector<Case> cases = {
      {"single", DefBuilder(0, 1).entry(kVar, 0).bytes, SND_MODE_SINGLE},
      {"random", DefBuilder(0, 3).header(2, 0).entry(kVar, 0).entry(kVar, 1).bytes, SND_MODE_RANDOM},
      {"sequence", DefBuilder(0, 3).header(2, 2).entry(kVar, 0).entry(kVar, 1).bytes, SND_MODE_SEQUENCE},
      {"no entries", DefBuilder(0, 0).bytes, SND_MODE_NOT_PLAYABLE},
      {"zero variations", DefBuilder(0, 1).header(0, 0).bytes, SND_MODE_NOT_PLAYABLE},
      {"header claims zero", DefBuilder(0, 2).header(0, 0).entry(kVar, 0).bytes, SND_MODE_NOT_PLAYABLE},
      {"count disagrees", DefBuilder(0, 3).header(3, 0).entry(kVar, 0).entry(kVar, 1).bytes, SND_MODE_NOT_PLAYABLE},
      {"unknown selection", DefBuilder(0, 2).header(1, 1).entry(kVar, 0).bytes, SND_MODE_NOT_PLAYABLE},
      {"single without its bit", DefBuilder(0, 1).entry(0, 0).bytes, SND_MODE_NOT_PLAYABLE},
      {"short row", {0, 1, 0}, SND_MODE_NOT_PLAYABLE},
  };
  // A variation whose pitch field runs past the row.
  std::vector<uint8_t> cut = DefBuilder(0, 2).header(1, 0).entry(kVar | kPitch, 0, {2.0f}).bytes;
  // Whole, the row is 16 bytes: 4 for the row, 4 for its header, 4 for the variation and 4 for its
  // pitch. One less leaves the pitch with three.
  cut.resize(cut.size() - 1);
  cases.push_back({"overrun", cut, SND_MODE_NOT_PLAYABLE});
  for (const Case& c : cases) EXPECT_EQ(snd_read_definition(c.row.data(), c.row.size()).mode, c.mode) << c.name;
}

TEST_F(EventsFixture, DurationsFollowTheChosenVariationAndPitch) {
  struct Case {
    const char* name;
    DefBuilder def;
    uint8_t sequence;
    float duration;
  };
  // A duration is the sample's length over the pitch: 2 s at pitch 2 is 1 s, and a header pitch of
  // 0.5 makes 1 s into 2 s. Sequence 5 of 3 variations wraps to 5 % 3 = 2, the 3 s sample. The
  // clamp shows as 1000 s for a 1 s sample, so a pitch of 0.001.
  const Case cases[] = {
      {"single at pitch 2", DefBuilder(0, 1).entry(kVar | kPitch, 1, {2.0f}), 0, 1.0f},
      {"sequence index 1", DefBuilder(0, 4).header(3, 2).entry(kVar, 0).entry(kVar, 1).entry(kVar, 2), 1, 2.0f},
      {"sequence past the count wraps", DefBuilder(0, 4).header(3, 2).entry(kVar, 0).entry(kVar, 1).entry(kVar, 2),
       5, 3.0f},
      {"header pitch applies to all", DefBuilder(0, 2).header(1, 2, kPitch, {0.5f}).entry(kVar, 0), 0, 2.0f},
      {"pitch below 0 is clamped", DefBuilder(0, 1).entry(kVar | kPitch, 0, {-1.0f}), 0, 1000.0f},
      {"absent sample is silent", DefBuilder(0, 1).entry(kVar, 0xffff), 0, 0.0f},
      {"sample past the pool is silent", DefBuilder(0, 1).entry(kVar, 600), 0, 0.0f},
  };
  for (const Case& c : cases) {
    const int32_t ev = event(c.def);
    const int32_t i = snd_instance_of(play(ev, c.sequence));
    ASSERT_GE(i, 0) << c.name;
    EXPECT_FLOAT_EQ(g_snd_instances[i].duration, c.duration) << c.name;
    SoundPick pick;
    snd_pick_variation(77, ev, &pick, 0, c.sequence);
    if (c.duration > 0) {
      EXPECT_FLOAT_EQ(pick.duration, c.duration) << c.name;
    }
  }
}

// A random range adds draw x range: the draw is the generator's next state
// scaled by 2^-31 into [0, 1), the range an integer scaled by 2^-31.
TEST_F(EventsFixture, RandomRangesAddADrawInZeroToOneTimesTheRange) {
  struct Case {
    const char* name;
    uint32_t range;
    float scale;  // the range as a fraction
  };
  const Case cases[] = {
      {"range 0", 0, 0.0f},
      {"small range", 85899346, 0.04f},  // 0.04 x 2^31
      {"full range", 0x7fffffff, 1.0f},
  };
  for (const Case& c : cases) {
    // Sample 1 lasts 2 s, hence 2 / pitch below. Both ranges get the same word, so one scale
    // serves gain and pitch.
    const int32_t ev = event(DefBuilder(0, 1).entry_words(kVar | kPitchRange | kGainRange, 1, {c.range, c.range}));
    for (uint32_t seed : {1u, 77u, 0x9e3779b9u, 0xffffffffu}) {
      const int32_t i =
          snd_instance_of(snd_play_event(ev, SoundPlayParams{0, 1.0f, 1.0f}, SoundPlayRequest{0, 0, 0.0f, seed}));
      ASSERT_GE(i, 0) << c.name;
      // The expected draws repeat the generator's steps, the cast included: a float holds 24
      // significant bits, so large seeds are rounded before the first step. The first draw goes to
      // pitch, the second to gain, though the gain range lies first in the row.
      const float s1 = rand_pm_next(static_cast<float>(seed ^ 0x43e9bce1u));
      const float s2 = rand_pm_next(s1);
      const float u1 = s1 * 4.656612873077393e-10f, u2 = s2 * 4.656612873077393e-10f;
      ASSERT_GE(u1, 0.0f);
      ASSERT_LT(u1, 1.0f);
      float gain, pitch;
      snd_instance_gain_pitch(g_snd_instances[i], &gain, &pitch);
      EXPECT_NEAR(pitch, 1.0f + u1 * c.scale, 1e-6f) << c.name << " seed " << seed;
      EXPECT_NEAR(gain, 1.0f + u2 * c.scale, 1e-6f) << c.name << " seed " << seed;
      EXPECT_GE(pitch, 1.0f) << c.name;
      EXPECT_LT(pitch, 1.0f + c.scale + 1e-6f) << c.name;
      EXPECT_NEAR(g_snd_instances[i].duration, 2.0f / pitch, 1e-5f) << c.name << " seed " << seed;
      snd_release_instance(static_cast<uint32_t>(i));
    }
  }
  // Header ranges draw first (pitch, then gain), the entry's after them; the
  // fields lie in flag-bit order, the gain range before the pitch range.
  const int32_t ev = event(DefBuilder(0, 2)
                               .entry_words(kPitchRange | kGainRange, 1, {0x7fffffff, 85899346})
                               .entry_words(kVar | kPitchRange, 0, {0x40000000}));
  const int32_t i = snd_instance_of(play(ev));
  ASSERT_GE(i, 0);
  float s = static_cast<float>(77u ^ 0x43e9bce1u);
  float u[3];
  // Each draw feeds the next: u[0] is for the header's pitch, u[1] the header's gain, u[2] the
  // entry's pitch.
  for (float& d : u) d = (s = rand_pm_next(s)) * 4.656612873077393e-10f;
  float gain, pitch;
  snd_instance_gain_pitch(g_snd_instances[i], &gain, &pitch);
  // Header and entry pitches multiply. The header's pitch range is its second word, 85899346 or
  // 0.04; the entry's 0x40000000 is 2^30, so 0.5.
  EXPECT_NEAR(pitch, (1.0f + u[0] * 0.04f) * (1.0f + u[2] * 0.5f), 1e-6f);
  EXPECT_NEAR(gain, 1.0f + u[1], 1e-6f);
}

TEST_F(EventsFixture, TheLimitAndThePoolRefuseWithHandleZero) {
  const int32_t ev = event(DefBuilder(0, 1).entry(kVar, 0));
  for (int k = 0; k < 16; ++k) ASSERT_NE(play(ev), 0u);
  EXPECT_EQ(play(ev), 0u);  // the 17th with the default limit
  EXPECT_EQ(g_snd_instance_count, 16u);
  EXPECT_EQ(snd_play_event(-1, SoundPlayParams{0, 1, 1}, SoundPlayRequest{}), 0u);
  EXPECT_EQ(snd_play_event(ev + 1, SoundPlayParams{0, 1, 1}, SoundPlayRequest{}), 0u);
}

TEST_F(EventsFixture, SharedDefinitionsShareAnEventWithTheLargerLimit) {
  rows.push_back(DefBuilder(0, 1).entry(kVar, 0).bytes);
  // Both calls pass the same row; event() would store a copy for each. The shared event takes the
  // larger of each value: 99 of 64 and 99, 16 of 0 and 16.
  const int32_t a = snd_event_for_definition(rows[0].data(), rows[0].size(), 64, 0);
  const int32_t b = snd_event_for_definition(rows[0].data(), rows[0].size(), 99, 16);
  EXPECT_EQ(a, b);
  EXPECT_EQ(g_snd_events[a].limit, 99);
  EXPECT_EQ(g_snd_events[a].entry_capacity, 16);
}

TEST_F(EventsFixture, StaleHandlesNeverMatchANewInstanceInTheirSlot) {
  const int32_t ev = event(DefBuilder(0, 1).entry(kVar, 0), 255);
  const SoundHandle first = play(ev);
  ASSERT_NE(first, 0u);
  snd_release_instance(static_cast<uint32_t>(snd_instance_of(first)));
  EXPECT_EQ(snd_instance_of(first), -1);
  // The freed slot comes back after every other slot has been used once.
  SoundHandle again = 0;
  for (uint32_t k = 0; k < SND_MAX_INSTANCES; ++k) {
    const SoundHandle h = play(ev);
    // The upper 16 bits of a handle are the slot; what lies below tells one use of the slot from
    // the next.
    if ((h >> 16) == (first >> 16)) again = h;
    snd_release_instance(static_cast<uint32_t>(snd_instance_of(h)));
  }
  ASSERT_NE(again, 0u);
  EXPECT_NE(again, first);
  EXPECT_EQ(snd_instance_of(first), -1);
}

TEST_F(EventsFixture, AudibleNeedsGainAboveTheFloorUnlessStreamed) {
  const int32_t mem = event(DefBuilder(0, 1).entry(kVar, 0));
  const int32_t streamed = event(DefBuilder(0, 1).entry(kVar, 3));
  struct Case {
    const char* name;
    int32_t ev;
    float gain;
    bool audible;
  };
  // The floor is 1/128 and the gain has to exceed it, not equal it. Sample 3 is streamed, so it
  // counts as audible even at gain 0.
  const Case cases[] = {
      {"gain at the floor", mem, 0.0078125f, false},
      {"gain above the floor", mem, 0.008f, true},
      {"streamed and silent", streamed, 0.0f, true},
  };
  for (const Case& c : cases) {
    const int32_t i = snd_instance_of(play(c.ev, 0, 0, c.gain));
    EXPECT_EQ(snd_instance_audible(g_snd_instances[i]), c.audible) << c.name;
  }
}

TEST_F(EventsFixture, KeepAliveDecidesWhenLoopsAndEndedSoundsGo) {
  const int32_t loop = event(DefBuilder(0x02, 1).entry(kVar, 0));
  const int32_t once = event(DefBuilder(0, 1).entry(kVar, 0));
  const SoundHandle kept = play(loop), dropped = play(loop), shot = play(once);
  for (int frame = 1; frame <= 2; ++frame) {
    // Sets bit 2 and leaves the low two bits alone. This is the refresh that a loop needs each
    // frame to live on; dropped never gets it.
    g_snd_instances[snd_instance_of(kept)].keep_alive = (g_snd_instances[snd_instance_of(kept)].keep_alive & 3) | 4;
    snd_update_instances(0.6f);
  }
  ASSERT_GE(snd_instance_of(kept), 0);
  EXPECT_NEAR(g_snd_instances[snd_instance_of(kept)].position, 0.2f, 1e-5f);  // wrapped
  EXPECT_EQ(snd_instance_of(dropped), -1);  // released in the second frame
  EXPECT_GE(snd_instance_of(shot), 0);      // ended in frame 2 (1.2 s of 1 s)
  // Steps of 0 s still age the sounds: two without a refresh release the loop, and the ended shot
  // goes as well.
  snd_update_instances(0.0f);
  snd_update_instances(0.0f);
  EXPECT_EQ(snd_instance_of(shot), -1);
  EXPECT_EQ(snd_instance_of(kept), -1);  // no longer refreshed
}

TEST_F(EventsFixture, ReleasesDuringTheUpdateExamineTheMovedInstance) {
  const int32_t silent = event(DefBuilder(0, 1).entry(kVar, 0xffff), 64);
  for (int k = 0; k < 5; ++k) play(silent);
  snd_update_instances(0.0f);
  // When an instance is released another takes its place. An update that went past that place
  // unseen would leave some of the five alive after this second call.
  snd_update_instances(0.0f);
  EXPECT_EQ(g_snd_instance_count, 0u);
  EXPECT_EQ(g_snd_events[silent].playing, 0);
}

TEST_F(EventsFixture, MutedGroupsNeitherAdvanceNorEnd) {
  const int32_t once = event(DefBuilder(0, 1).entry(kVar, 0));
  const SoundHandle h = play(once, 0, 5);
  g_snd_groups.muted = 1 << 5;
  // Four seconds would see a 1 s sound ended and released if its group, bit 5 of the mask, were
  // not muted.
  for (int k = 0; k < 4; ++k) snd_update_instances(1.0f);
  ASSERT_GE(snd_instance_of(h), 0);
  EXPECT_EQ(g_snd_instances[snd_instance_of(h)].position, 0.0f);
}

TEST_F(EventsFixture, StopGroupSoundsReleasesGroupsZeroToTwo) {
  const int32_t ev = event(DefBuilder(0, 1).entry(kVar, 0), 64);
  SoundHandle h[6];
  for (uint8_t g = 0; g < 6; ++g) h[g] = play(ev, 0, g);
  snd_stop_group_sounds();
  for (uint8_t g = 0; g < 6; ++g) EXPECT_EQ(snd_instance_of(h[g]) >= 0, g > 2) << int(g);
  uint32_t count = 6;
  // Three of the six handles are stale by now; the list release passes over them and sets the
  // count to 0.
  snd_release_instance_list(h, &count);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(g_snd_instance_count, 0u);
}

}  // namespace
