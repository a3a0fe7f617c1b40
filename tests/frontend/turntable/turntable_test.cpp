// The turntable toy: the fader gains, the tonearm, the beat lights and the
// meters over their edge cases, the display's lines and dots, beat sync
// after a scratch, the song choice while it is pending, a track without
// stems and a model without the nodes the controls need.
#include "frontend/turntable/turntable.h"

#include <cmath>
#include <string>
#include <vector>

#include "../fe_widget_fixture.h"
#include "data/save/saved_game.h"
#include "data_tables/play/song_tables.h"
#include "env/display/dot_grid.h"
#include "generated/content_ids.h"
#include "input/controller_types.h"
#include "platform/os/os_harness_notes.h"
#include "ui/nav/pointer.h"

namespace {

std::vector<std::string> g_notes;

struct TurntableTest : FeWidgetFixture {
  void SetUp() override {
    FeWidgetFixture::SetUp();
    fe_tt_reset();
    g_fe_choice = FeChoicePage{};
    g_notes.clear();
    os_harness_set_note_listener([](const char* text, double) { g_notes.emplace_back(text); });
  }
  void TearDown() override {
    os_harness_set_note_listener(nullptr);
    fe_tt_reset();
    g_fe_choice = FeChoicePage{};
    FeWidgetFixture::TearDown();
  }
  // A deck that plays (as far as the controls see): a level, a tempo and a
  // place in the song.
  void fake_playing(uint32_t deck, float bpm, float position, float rate) {
    SongTransport& t = g_tt.decks[deck].transport;
    t.stems.level = &level_;
    t.bpm = bpm;
    t.speed = 1.0f;
    t.rate = rate;
    t.position = position;
  }
  LevelDescriptor level_{};
};

bool dot(const uint32_t* bits, uint32_t row, uint32_t column) {
  const uint32_t h = row * kTtDisplayColumns + column;
  return (bits[h / 32] >> (31 - h % 32)) & 1u;
}

TEST_F(TurntableTest, FaderGainsTonearmBeatLightsAndMetersOverTheirEdges) {
  EXPECT_FLOAT_EQ(fe_tt_deck_gain(0, 0.0f), 0.5f);
  EXPECT_FLOAT_EQ(fe_tt_deck_gain(1, 0.0f), 0.5f);
  EXPECT_FLOAT_EQ(fe_tt_deck_gain(0, -1.0f), 1.0f);
  EXPECT_FLOAT_EQ(fe_tt_deck_gain(1, -1.0f), 0.0f) << "deck 1 is silent at -1";
  EXPECT_FLOAT_EQ(fe_tt_deck_gain(0, 1.0f), 0.0f);

  EXPECT_NEAR(fe_tt_tonearm_target(90.0f, 180.0f), -0.3403392f, 1e-6f);
  EXPECT_FLOAT_EQ(fe_tt_tonearm_target(0.0f, 180.0f), -0.13962634f);
  // A track of no length keeps the arm at the start of the record.
  EXPECT_FLOAT_EQ(fe_tt_tonearm_target(5.0f, 0.0f), -0.13962634f);
  EXPECT_FLOAT_EQ(fe_tt_tonearm_target(NAN, 180.0f), -0.13962634f);

  struct Light {
    float beat, bps;
    uint32_t light;
  };
  const Light lights[] = {
      {0.05f, 2.0f, 1},   // the downbeat
      {1.1f, 2.0f, 2},   {3.0f, 2.0f, 4},   {4.19f, 2.0f, 1},
      {4.3f, 2.0f, 0},    // past a tenth of a second into the beat
      {-10.0f, 2.0f, 3},  // an offset of -10 beats: floor(b) mod 4 = 2
      {-0.95f, 2.0f, 4},  {NAN, 2.0f, 0},
  };
  for (const Light& l : lights) EXPECT_EQ(fe_tt_beat_light(l.beat, l.bps), l.light) << l.beat;

  struct Meter {
    float value;
    int32_t height;
  };
  const Meter meters[] = {{1.0f, 17}, {0.0f, 0}, {0.05f, 0}, {-1.0f, 0}, {2.0f, 35}, {3.0f, 46}, {1e9f, 46}, {NAN, 0}};
  for (const Meter& m : meters) EXPECT_EQ(fe_tt_meter_height(m.value), m.height) << m.value;

  EXPECT_EQ(fe_tt_available_tracks(0), 0u);
  EXPECT_EQ(fe_tt_available_tracks((1ull << 20) | (1ull << 33) | (1ull << 34) | (1ull << 19)), 2u);

  // The decks run late by the audio calibration less the video one, never early.
  struct Offset {
    float audio, video, seconds;
  };
  const SaveRecord saved = g_save.live;
  const Offset offsets[] = {{0.1f, 0.05f, 0.05f}, {0.05f, 0.1f, 0.0f}, {0.08f, 0.08f, 0.0f}};
  for (const Offset& o : offsets) {
    g_save.live.calibration[1] = o.audio;
    g_save.live.calibration[0] = o.video;
    EXPECT_NEAR(fe_tt_offset_seconds(), o.seconds, 1e-6f) << o.audio << " " << o.video;
  }
  g_save.live = saved;
}

TEST_F(TurntableTest, TheDisplayLinesAndDots) {
  char line[256];
  fe_tt_time_line(line, "TIME", 65.3f, 200.0f);
  EXPECT_STREQ(line, "TIME: 1:05.3 / 3:20.0");
  fe_tt_time_line(line, "TIME", 3.0f, 59.96f);
  EXPECT_STREQ(line, "TIME: 0:03.0 / 0:60.0") << "seconds run to 60 with one decimal";
  fe_tt_speed_line(line, "SPEED", 1.0f, "BPM", 120.0f);
  EXPECT_STREQ(line, "SPEED:  1.00 BPM:  120.0");

  std::vector<uint32_t> bits(kTtDisplayWords, 0);
  EXPECT_EQ(kTtDisplayWords * 4, 828u);
  fe_tt_fill_bar(bits.data(), 0, fe_tt_meter_height(1.0f));
  fe_tt_fill_bar(bits.data(), 9, 46);
  fe_tt_fill_bar(bits.data(), 10, 5);  // no eleventh band
  fe_tt_draw_baseline(bits.data());
  EXPECT_TRUE(dot(bits.data(), 30, 2));
  EXPECT_TRUE(dot(bits.data(), 46, 12));
  EXPECT_FALSE(dot(bits.data(), 29, 2)) << "17 dots high";
  EXPECT_FALSE(dot(bits.data(), 46, 13));
  EXPECT_TRUE(dot(bits.data(), 1, 119)) << "the tallest bar reaches row 1";
  EXPECT_FALSE(dot(bits.data(), 0, 119));
  EXPECT_TRUE(dot(bits.data(), 47, 2));
  EXPECT_TRUE(dot(bits.data(), 47, 129));
  EXPECT_FALSE(dot(bits.data(), 47, 130));
  EXPECT_FALSE(dot(bits.data(), 48, 64));
  EXPECT_EQ(env_count_lit_dots(DotGrid{{}, 0, 0, kTtDisplayRows, kTtDisplayColumns, 1, 0, 1}, bits.data(),
                               kTtDisplayWords),
            17u * 11u + 46u * 11u + 128u);

  // Without a track: the name line and the baseline only.
  std::vector<uint32_t> empty(kTtDisplayWords, 0);
  fe_tt_build_display(0, empty.data());
  for (uint32_t r = 20; r < 47; ++r)
    for (uint32_t c = 0; c < kTtDisplayColumns; ++c) ASSERT_FALSE(dot(empty.data(), r, c)) << r << "," << c;
  EXPECT_TRUE(dot(empty.data(), 47, 64));
}

// Scratching deck 0 and letting go while deck 1 plays ramps deck 0 onto
// deck 1's beat; a stopped or empty other deck gives nothing to match.
TEST_F(TurntableTest, AReleasedScratchCatchesUpWithTheOtherDeck) {
  fake_playing(0, 120.0f, 0.25f, 2.0f);
  fake_playing(1, 120.0f, 1.0f, 1.0f);
  g_tt.decks[0].transport.mode = kDeckScratch;
  EXPECT_TRUE(music_deck_scratch_input(&g_tt.decks[0].transport, 0.0f));
  fe_tt_sync_deck(0);
  EXPECT_EQ(g_tt.decks[0].transport.mode, kDeckCatchUp);
  EXPECT_LT(g_tt.decks[0].transport.rate_velocity, 0.0f) << "slowing onto the speed";

  g_tt.decks[0].transport.mode = kDeckSpringToSpeed;
  g_tt.decks[1].transport.stopped = 1;
  fe_tt_sync_deck(0);
  EXPECT_EQ(g_tt.decks[0].transport.mode, kDeckSpringToSpeed);
  g_tt.decks[1].transport.stopped = 0;
  g_tt.decks[1].transport.bpm = 0.0f;
  fe_tt_sync_deck(0);
  EXPECT_EQ(g_tt.decks[0].transport.mode, kDeckSpringToSpeed) << "a tempo of 0";
  for (TtDeck& d : g_tt.decks) d.transport.stems.level = nullptr;
}

// While the song choice is pending the controls wait for its answer; a
// chosen track without stems leaves the deck empty and says so.
TEST_F(TurntableTest, ThePendingChoiceHoldsTheControlsAndATrackWithoutStemsLeavesTheDeckEmpty) {
  fe_tt_enter();
  ASSERT_TRUE(g_tt.choice_pending);
  EXPECT_EQ(g_tt.crossfader, -1.0f);
  EXPECT_EQ(g_tt.decks[0].track, kTtNoTrack);
  EXPECT_EQ(g_fe_choice.entries, g_tt.list);
  g_notes.clear();
  g_fe_fake.pressed[29][0] = g_fe_fake.pressed[30][0] = true;
  g_fe_fake.back = true;
  EXPECT_FALSE(fe_tt_update()) << "back belongs to the list while it is up";
  EXPECT_TRUE(g_tt.choice_pending);
  EXPECT_EQ(g_tt.current, 0);
  g_fe_fake = FeFakeInput{};

  g_tt.tracks[10].level = nullptr;  // as a track whose stems are not in the archive
  g_fe_choice.selector.selected = 10;
  g_fe_choice.answer = kFeChoiceChosen;
  EXPECT_FALSE(fe_tt_update());
  EXPECT_FALSE(g_tt.choice_pending);
  EXPECT_FALSE(g_fe_choice.page.want_shown);
  EXPECT_EQ(g_tt.decks[0].track, 10);
  EXPECT_EQ(g_tt.decks[0].transport.stems.level, nullptr);
  EXPECT_EQ(g_notes, std::vector<std::string>{"turntable deck 0: track 10 has no stems"});
  // Play on the empty deck starts its track again; scratch and tempo do nothing.
  fe_tt_update_decks(1.0f / 60.0f);
  EXPECT_EQ(g_tt.decks[0].tonearm, 0.0f);
  for (const TtNeedle& n : g_tt.needles) EXPECT_EQ(n.target, 0.0f);
  g_fe_fake.pressed[5][g_current_player] = true;
  EXPECT_FALSE(fe_tt_update());
  EXPECT_EQ(g_notes.size(), 2u);
  EXPECT_TRUE(g_fe_fake.back = true);
  EXPECT_TRUE(fe_tt_update());
}

// The song list: the ten songs numbered 10 down to 1 by their names, then
// the four extra tracks, unnumbered, the second a beat offset of -10.
TEST_F(TurntableTest, TheSongListNumbersTheSongsAndNamesTheExtraTracks) {
  ASSERT_EQ(g_tt.list_count, kTtTracks);
  EXPECT_EQ(g_tt.list[0].string_id, 409);
  EXPECT_EQ(g_tt.list[0].number, 10);
  EXPECT_EQ(g_tt.list[9].number, 1);
  EXPECT_EQ(g_tt.list[10].string_id, 464);
  EXPECT_EQ(g_tt.list[13].number, -1);
  EXPECT_EQ(g_tt.tracks[11].beat_offset, -10.0f);
  EXPECT_EQ(g_tt.tracks[0].beat_offset, 0.0f);
  // Each extra track is one stem at full gain in its own sound slot, at
  // its own tempo; none names a song's music file.
  const struct {
    uint32_t slot;
    float bpm;
  } extras[kTtExtraTracks] = {{kSoundSlotTtExtra0, 80.0f}, {kSoundSlotTtExtra1, 128.0f},
                              {kSoundSlotTtExtra2, 122.0f}, {kSoundSlotTtExtra3, 88.0f}};
  for (uint32_t k = 0; k < kTtExtraTracks; ++k) {
    const LevelDescriptor* level = g_tt.tracks[kTtSongCount + k].level;
    ASSERT_NE(level, nullptr) << k;
    EXPECT_EQ(level->song->ids[0], extras[k].slot) << k;
    EXPECT_EQ(level->full_gain_stems, 0x01) << k;
    EXPECT_FLOAT_EQ(level->song->rows_per_second / level->song->rows_per_beat * 60.0f, extras[k].bpm) << k;
    EXPECT_EQ(level->stems[0], -1) << k;
  }
}

// Without the model every node is missing: nothing is posed or drawn and no
// control gets a hot-spot.
TEST_F(TurntableTest, AModelWithoutTheNodesLeavesTheControlsUnposedAndWithoutHotSpots) {
  fe_tt_bind();
  EXPECT_EQ(g_tt.crossfader_node, kTtNoNode);
  for (const TtDeck& d : g_tt.decks)
    for (uint8_t n : d.nodes) EXPECT_EQ(n, kTtNoNode);
  EXPECT_EQ(g_tt.slide, -30.0f);
  fe_tt_enter();
  g_fe_choice.answer = kFeChoiceBack;
  fe_tt_update();
  const uint32_t before = g_ui_pointer.overlay.count;
  EXPECT_FALSE(fe_tt_update());
  EXPECT_EQ(g_ui_pointer.overlay.count, before);
  fe_tt_draw();
  for (uint32_t l = 0; l < kDrawLayers; ++l) EXPECT_EQ(g_gfx_layers[l].lists[0].first, nullptr);
  // Leaving slides the table away, then it is off.
  fe_tt_leave();
  EXPECT_EQ(g_tt.state, kTtLeaving);
  for (int i = 0; i < 600 && g_tt.state != kTtOff; ++i) fe_tt_update_decks(1.0f / 60.0f);
  EXPECT_EQ(g_tt.state, kTtOff);
  EXPECT_LT(g_tt.slide, -30.0f);
}

}  // namespace
