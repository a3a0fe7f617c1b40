// The ending's controller: its clock, states, prompts, the rewind and the
// saved mark, stepped with a fixed frame and no music bound (the clock
// then runs silently after the wait).
#include "frontend/flows/ending/sequence.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "audio/sounds/slots.h"
#include "audio/voices/samples.h"
#include "core/math/rotation.h"
#include "data/save/saved_game.h"
#include "env/props/stage_props.h"
#include "frontend/pages/message.h"
#include "play/ship/shot_list.h"
#include "play/song/play.h"
#include "platform/os/os_harness_notes.h"
#include "render/view/cameras.h"
#include "render/frame/params.h"

namespace {

constexpr float kFrame = 0.1f;

}  // namespace

struct EndingSequenceFixture : ::testing::Test {
  uint16_t saved_bits = 0;
  void SetUp() override {
    saved_bits = g_save.live.option_bits;
    g_save.live.option_bits = 0;
    fe_reset_message_boxes();
    fe_ending_set_guided(false);
    fe_ending_reset(true);
  }
  void TearDown() override {
    fe_ending_reset(false);
    fe_ending_set_guided(false);
    // The scene's shot list is owned by a level that goes with this test.
    g_ship_shots = ShipShotList{};
    fe_reset_message_boxes();
    g_save.live.option_bits = saved_bits;
  }
  void step(int frames = 1, EndingInput in = EndingInput{false, false, false, false, kFrame}) {
    for (int i = 0; i < frames; ++i) fe_ending_control(in);
  }
  // Runs until the state is reached or the sequence is no longer active.
  int run_to(int32_t state, int limit = 20000) {
    int n = 0;
    while (g_fe_ending.active && g_fe_ending.state != state && n < limit) step(), ++n;
    return n;
  }
  FeMessage& pending() { return g_fe_message_boxes[0].lines[0].pending; }
  void answer(uint8_t answer) {
    g_fe_message_boxes[0].lines[0].answered = 1;
    g_fe_message_boxes[0].lines[0].answer = answer;
  }
};

TEST_F(EndingSequenceFixture, MusicThatNeverStartsHoldsTheClockOnlyForTheWait) {
  step(int(kEndingMusicWait / kFrame) - 1);
  EXPECT_EQ(g_fe_ending.t, 0.0f);
  step(3);
  EXPECT_LT(g_fe_ending.t, 0.0f);
}

TEST_F(EndingSequenceFixture, TheStatesFollowTheirTimesForwardThenTheRewindReturnsToTheStartAndMarksTheSave) {
  struct Stage {
    int32_t state;
    float elapsed;  // -t at entry, forward
  };
  const Stage stages[] = {
      {kEndingTurn, kEndingIntroEnd},
      {kEndingFlight, kEndingIntroEnd + kEndingTurnLength},
      {kEndingTitle, kEndingIntroEnd + kEndingTurnLength + kEndingFlightLength},
      {kEndingRoll, kEndingIntroEnd + kEndingTurnLength + kEndingFlightLength + kEndingTitleLength},
      {kEndingHold, kEndingIntroEnd + kEndingTurnLength + kEndingFlightLength + kEndingTitleLength + kEndingRollLength},
  };
  int hand_overs = 0;
  for (const Stage& s : stages) {
    run_to(s.state);
    ASSERT_EQ(g_fe_ending.state, s.state);
    // Each hand-over may come up to a frame late.
    EXPECT_NEAR(-g_fe_ending.t, s.elapsed, kFrame * float(++hand_overs) + 0.01f) << "state " << s.state;
  }
  // The hold steps in fixed 1/24 s while the clock slows to a stand.
  step();
  EXPECT_FLOAT_EQ(g_fe_ending.step, kEndingHoldStep);
  run_to(kEndingRest);
  EXPECT_EQ(g_fe_ending.rate, 0.0f);
  const float stand = g_fe_ending.t;
  EXPECT_FLOAT_EQ(fe_ending_gain_a(), std::exp(0.4605170f));
  run_to(kEndingHold);
  ASSERT_TRUE(g_fe_ending.rewinding);
  EXPECT_NEAR(fe_ending_gain_a(), 1.0f, 1e-5f);
  EXPECT_NEAR(fe_ending_gain_b(), 0.3758374f, 1e-5f);
  EXPECT_NEAR(g_fe_ending.t, stand, 1e-4f);
  // Backwards every state steps down to the intro, faster than forward.
  int frames = 0;
  int32_t lowest = g_fe_ending.state;
  while (g_fe_ending.active && frames < 20000) {
    step();
    ++frames;
    lowest = std::min(lowest, g_fe_ending.state);
    EXPECT_LE(g_fe_ending.rate, kEndingRewindRate);
  }
  EXPECT_EQ(lowest, kEndingIntro);
  EXPECT_LT(frames * kFrame, -stand / 2.0f);
  EXPECT_EQ(g_fe_ending.t, 0.0f);
  EXPECT_TRUE(g_fe_ending.finished);
  EXPECT_TRUE(g_save.live.option_bits & kEndingSeenBit);
}

TEST_F(EndingSequenceFixture, TheSkipDialogResumesOnAcceptAndEndsOnBackAndNamesASecondViewing) {
  struct Case {
    const char* name;
    bool seen_before;
    uint8_t answer;
    uint32_t text;
    bool ends;
  } cases[] = {{"first viewing, keep watching", false, 1, 564, false},
               {"first viewing, skip", false, 0, 564, true},
               {"seen before, skip", true, 0, 387, true}};
  for (const Case& c : cases) {
    SetUp();
    g_save.live.option_bits = c.seen_before ? kEndingSeenBit : 0;
    step(30);
    const float before = g_fe_ending.t;
    step(1, EndingInput{false, false, true, false, kFrame});
    ASSERT_EQ(g_fe_ending.prompt, kEndingPromptSkip) << c.name;
    EXPECT_EQ(pending().kind, kFeMessageTwoChoice) << c.name;
    EXPECT_EQ(pending().string_id, c.text) << c.name;
    step(5);
    EXPECT_EQ(g_fe_ending.t, before) << c.name << ": the dialog halts the clock";
    EXPECT_EQ(g_snd_groups.muted & kSndPauseGroups, kSndPauseGroups) << c.name << ": and the song's sounds";
    answer(c.answer);
    step();
    EXPECT_EQ(g_snd_groups.muted & kSndPauseGroups, 0) << c.name;
    EXPECT_EQ(!g_fe_ending.active, c.ends) << c.name;
    EXPECT_EQ(g_fe_ending.prompt, kEndingPromptNone) << c.name;
    EXPECT_EQ(bool(g_save.live.option_bits & kEndingSeenBit), c.ends || c.seen_before) << c.name;
    TearDown();
  }
}

TEST_F(EndingSequenceFixture, ALostControllerOrFocusOpensTheDialogButNotInTheFinale) {
  step(30);
  step(1, EndingInput{true, false, false, false, kFrame});
  EXPECT_EQ(g_fe_ending.prompt, kEndingPromptSkip);
  EXPECT_EQ(g_snd_groups.muted & kSndPauseGroups, kSndPauseGroups);
  step(1, EndingInput{false, false, true, false, kFrame});  // the pause key closes it
  EXPECT_EQ(g_fe_ending.prompt, kEndingPromptNone);
  EXPECT_EQ(g_snd_groups.muted & kSndPauseGroups, 0);
  // Leaving the song with the dialog open lets the sounds play again.
  step(1, EndingInput{true, false, false, false, kFrame});
  ASSERT_EQ(g_snd_groups.muted & kSndPauseGroups, kSndPauseGroups);
  kEndingDriver.end();
  EXPECT_EQ(g_snd_groups.muted & kSndPauseGroups, 0);
  fe_ending_reset(true);
  run_to(kEndingFinale);
  step(1, EndingInput{false, true, false, false, kFrame});
  EXPECT_EQ(g_fe_ending.prompt, kEndingPromptNone);
}

TEST_F(EndingSequenceFixture, TheGuidedFormOpensWithAMessageAndAFireHint) {
  fe_ending_set_guided(true);
  fe_ending_reset(true);
  EXPECT_EQ(g_fe_ending.state, kEndingOpening);
  EXPECT_EQ(pending().kind, kFeMessagePlayerButton);
  EXPECT_EQ(pending().string_id, 280u);
  answer(1);
  step();
  EXPECT_EQ(g_fe_ending.state, kEndingIntro);
  step(25);
  EXPECT_EQ(g_fe_ending.prompt, kEndingPromptFire);
  EXPECT_EQ(pending().string_id, 428u);
  EXPECT_EQ(g_snd_groups.muted & kSndPauseGroups, kSndPauseGroups);
  step(1, EndingInput{false, false, false, true, kFrame});
  EXPECT_EQ(g_fe_ending.prompt, kEndingPromptNone);
  EXPECT_EQ(g_snd_groups.muted & kSndPauseGroups, 0);
}

TEST_F(EndingSequenceFixture, TheFireworksFireAsTheClockPassesThemAndTheRewindTakesThemBack) {
  EXPECT_TRUE(fe_ending_effect_lists_in_order());
  auto live = [](uint32_t k) { return g_fe_ending_scene.effects[k].batch.live_count; };
  auto entries = [](uint32_t k) { return g_fe_ending_scene.effects[k].count; };
  for (uint32_t k = 0; k < kEndingEffectLists; ++k) EXPECT_GT(entries(k), 0u) << "list " << k;
  // Nothing over the intro; the flight's fireworks all burst before the title.
  run_to(kEndingTurn);
  for (uint32_t k = 0; k < kEndingEffectLists; ++k) EXPECT_EQ(live(k), 0u) << "list " << k;
  run_to(kEndingTitle);
  EXPECT_EQ(live(0), entries(0));
  EXPECT_LT(live(2), entries(2));
  // Standing at the end every burst is kept, so the rewind can run it back.
  run_to(kEndingRest);
  for (uint32_t k = 0; k < kEndingEffectLists; ++k) EXPECT_EQ(live(k), entries(k)) << "list " << k;
  int frames = 0;
  while (g_fe_ending.active && !(g_fe_ending.rewinding && -g_fe_ending.t < 10.0f) && frames < 20000) step(), ++frames;
  ASSERT_TRUE(g_fe_ending.rewinding);
  step(2);
  for (uint32_t k = 0; k < kEndingEffectLists; ++k) EXPECT_EQ(live(k), 0u) << "list " << k;
}

// The rocks burst as the lists' clock passes them: none over the intro, the
// flight's all by the title, and the rewind takes them back.
TEST_F(EndingSequenceFixture, TheRocksBurstAsTheClockPassesThemAndTheRewindTakesThemBack) {
  EXPECT_TRUE(fe_ending_model_lists_in_order());
  auto live = [](uint32_t k) { return g_fe_ending_scene.models[k].batch.live_count; };
  for (uint32_t k = 0; k < kEndingModelLists; ++k) EXPECT_GT(g_fe_ending_scene.models[k].count, 0u) << "list " << k;
  run_to(kEndingTurn);
  for (uint32_t k = 0; k < kEndingModelLists; ++k) EXPECT_EQ(live(k), 0u) << "list " << k;
  run_to(kEndingTitle);
  EXPECT_GT(live(0), 0u);
  EXPECT_EQ(live(1), 0u);
  run_to(kEndingRest);
  EXPECT_GT(live(1), 0u);
  int frames = 0;
  while (g_fe_ending.active && !(g_fe_ending.rewinding && -g_fe_ending.t < 10.0f) && frames < 20000) step(), ++frames;
  ASSERT_TRUE(g_fe_ending.rewinding);
  step(2);
  for (uint32_t k = 0; k < kEndingModelLists; ++k) EXPECT_EQ(live(k), 0u) << "list " << k;
}

// At the turn to the rewind every burst is thrown again where it stands in
// the world as the camera sees it then: the camera has moved since they went
// off, and the carriers the batches keep are relative to it.
TEST_F(EndingSequenceFixture, TheTurnToTheRewindThrowsEveryBurstAgainFromTheCameraOfThen) {
  run_to(kEndingRest);
  const Mat34 saved = g_game_camera.cur.transform;
  Mat34 moved;
  mat34_from_axis_angle(&moved, Vec4{0.0f, 1.0f, 0.0f, 0.0f}, 0.7f);
  moved.r[0].w = 30.0f, moved.r[1].w = -8.0f, moved.r[2].w = 55.0f;
  g_game_camera.cur.transform = moved;
  int frames = 0;
  while (g_fe_ending.active && !g_fe_ending.rewinding && frames < 200) step(), ++frames;
  ASSERT_TRUE(g_fe_ending.rewinding);
  auto near = [](const Mat34& a, const Mat34& b) {
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 4; ++c)
        if (std::fabs((&a.r[r].x)[c] - (&b.r[r].x)[c]) > 1e-3f) return false;
    return true;
  };
  for (uint32_t k = 0; k < kEndingEffectLists; ++k) {
    const TimedEffectList& list = g_fe_ending_scene.effects[k];
    ASSERT_EQ(list.batch.live_count, list.count) << "list " << k;
    for (uint32_t i = 0; i < list.count; ++i)
      EXPECT_TRUE(near(list.batch.slots[i].factor1, cam_world_to_camera(list.states[i].factor1))) << k << " " << i;
  }
  for (uint32_t k = 0; k < kEndingModelLists; ++k) {
    const TimedModelGroup& group = g_fe_ending_scene.models[k];
    ASSERT_EQ(group.batch.live_count, group.count) << "rocks " << k;
    uint32_t s = group.seed;
    for (uint32_t i = 0; i < group.count; ++i) {
      s = env_timed_seed_step(s);
      Mat34 pose;
      Vec4 v;
      env_timed_model_pose(s, &group, &pose, &v, group.desc->entries[i], group.desc->entries[i].time);
      EXPECT_TRUE(near(group.batch.slots[i].factor1, cam_world_to_camera(pose))) << k << " " << i;
    }
  }
  g_game_camera.cur.transform = saved;
}

// The script's tables hold every entry in time order, and each set piece is
// told once as the clock passes it forward, then that they are over; the
// rewind tells none.
namespace {
std::vector<std::string>* g_ending_notes = nullptr;
void keep_note(const char* text, double) {
  if (g_ending_notes && std::strncmp(text, "ending set piece", 16) == 0) g_ending_notes->push_back(text);
}
}  // namespace

TEST_F(EndingSequenceFixture, EachSetPieceIsToldOnceAsTheClockPassesItForward) {
  const EndingScene& sc = g_fe_ending_scene;
  uint32_t entries = 0;
  for (const TimedEffectList& list : sc.effects) entries += list.count;
  for (const TimedModelGroup& group : sc.models) entries += group.count;
  ASSERT_EQ(sc.event_count, entries);
  ASSERT_EQ(sc.track_count, entries);
  for (uint32_t i = 1; i < sc.event_count; ++i) EXPECT_LE(sc.events[i - 1].time, sc.events[i].time) << i;
  EXPECT_EQ(sc.events[0].id, 1u);
  EXPECT_NEAR(sc.events[0].time, 12.0f + sc.effects[0].desc->entries[0].time, 1e-5f);
  EXPECT_EQ(sc.set_pieces_end, sc.tracks[sc.track_count - 1].time);
  const TimedEffectList& embers = sc.effects[3];
  EXPECT_NEAR(sc.set_pieces_end, 12.0f + embers.desc->entries[embers.count - 1].time, 1e-5f);
  std::vector<std::string> notes;
  g_ending_notes = &notes;
  os_harness_set_note_listener(keep_note);
  int frames = 0;
  while (g_fe_ending.active && !(g_fe_ending.rewinding && -g_fe_ending.t < 5.0f) && frames < 20000) step(), ++frames;
  os_harness_set_note_listener(nullptr);
  g_ending_notes = nullptr;
  ASSERT_EQ(notes.size(), size_t(entries) + 1);
  EXPECT_EQ(notes.back(), "ending set pieces over");
  uint32_t told[5] = {};
  for (size_t i = 0; i + 1 < notes.size(); ++i) {
    const unsigned id = unsigned(std::atoi(notes[i].c_str() + 17));
    if (id < 5) ++told[id];
  }
  EXPECT_EQ(told[1], sc.effects[0].count + sc.models[0].count);  // list id 1: the flight's fireworks and rocks
  EXPECT_EQ(told[3], sc.effects[2].count);
}

TEST(EndingLights, TheIntroLightGlowsRisesFlashesAndDimsAfterEleven) {
  struct Case {
    float e, intensity;
  } cases[] = {{0.0f, 0.5f}, {3.9f, 0.5f}, {5.5f, 1.25f}, {7.5f, 2.5f},  {8.05f, 6.0f},
               {8.6f, 3.6f}, {8.225f, 4.6125f}, {10.95f, 5.95f}, {11.0f, 0.2f}, {40.0f, 0.2f}};
  for (const Case& c : cases) EXPECT_NEAR(fe_ending_light_intensity(c.e), c.intensity, 1e-4f) << "at " << c.e;
}

TEST(EndingRoll, ScrollsAtConstantSpeedFirstAndFadesInAtItsEnd) {
  EXPECT_FLOAT_EQ(fe_ending_roll_scroll(1.0f, 5000.0f), 100.0f);
  EXPECT_FLOAT_EQ(fe_ending_roll_scroll(1.8f, 5000.0f), 180.0f);
  // By the roll's end the text has risen by nearly its whole height.
  EXPECT_NEAR(fe_ending_roll_scroll(kEndingRollLength, 5000.0f), 0.98f * 5000.0f, 5.0f);
  EXPECT_EQ(fe_ending_roll_fade(12.7f), 0.0f);
  EXPECT_EQ(fe_ending_roll_fade(12.71f), 1.0f);
}

// With its music playing the clock keeps to it: a small drift pulls the
// clock toward the music by at most a quarter of the frame's step, a large
// one moves the music to the clock and waits for it to play again. The
// stage props' beat clock follows the clock.
struct EndingWithMusic : EndingSequenceFixture {
  void SetUp() override {
    snd_reset_samples();
    snd_events_init(1);
    snd_reset_slots();
    snd_register_sample_info(nullptr, 600 * 48000, 48000, false, false);
    static const uint8_t def[] = {0, 1, 0, 0, 0x01, 0, 0, 0};
    const int32_t ev = snd_event_for_definition(def, sizeof def, 8, 0);
    ASSERT_TRUE(snd_bind_slot(kSoundSlotEndingMusic, ev, 1.0f, 1.0f));
    EndingSequenceFixture::SetUp();
    ASSERT_NE(g_fe_ending.music, 0u);
  }
  void TearDown() override {
    EndingSequenceFixture::TearDown();
    snd_reset_slots();
    snd_events_init(1);
  }
  SoundInstance& music() { return g_snd_instances[snd_instance_of(g_fe_ending.music)]; }
};

TEST_F(EndingWithMusic, TheClockFollowsASmallDriftAndMovesTheMusicOnALargeOne) {
  const float t = -2.0f;  // 2 s in, at rate -1
  struct Case {
    const char* name;
    float heard;  // the music's position
    float t_after;
    bool moved;
  } cases[] = {
      {"in step", 2.1f, -2.1f, false},
      {"a little ahead: a quarter step more", 2.2f, -2.125f, false},
      {"a little behind: a quarter step less", 2.0f, -2.075f, false},
      {"within the tolerance", 2.24f, -2.125f, false},
      {"beyond it: the music moves", 2.26f, -2.1f, true},
  };
  for (const Case& c : cases) {
    g_fe_ending.t = t;
    g_fe_ending.restart_pending = 0;
    music().position = c.heard;
    music().flags = uint8_t((music().flags | SND_INST_READY) & ~SND_INST_HELD);
    step();
    EXPECT_NEAR(g_fe_ending.t, c.t_after, 1e-4f) << c.name;
    EXPECT_EQ(g_fe_ending.restart_pending, c.moved) << c.name;
    EXPECT_EQ(bool(music().flags & SND_INST_HELD), c.moved) << c.name;
    EXPECT_TRUE(music().keep_alive & 4) << c.name << ": driven, so a held music is kept";
    if (c.moved) {
      EXPECT_NEAR(music().position, 2.1f, 1e-4f) << c.name;
    }
    EXPECT_NEAR(env_beat_clock(), -g_fe_ending.t * 9.666667f, 1e-3f) << c.name;
  }
  // Once it plays again the moved music is let go.
  step();
  EXPECT_FALSE(music().flags & SND_INST_HELD);
  EXPECT_FALSE(g_fe_ending.restart_pending);
}

TEST(EndingScreenPoint, IsStoredAsTheViewShowsIt) {
  const uint8_t saved = g_gfx_mirror_flag;
  g_gfx_mirror_flag = 0;
  fe_ending_store_screen_point(0.25f, 0.75f);
  EXPECT_FLOAT_EQ(g_fe_ending.screen_point[0], 0.25f);
  EXPECT_FLOAT_EQ(g_fe_ending.screen_point[1], 0.75f);
  g_gfx_mirror_flag = 1;
  fe_ending_store_screen_point(0.25f, 0.75f);
  EXPECT_FLOAT_EQ(g_fe_ending.screen_point[0], 0.75f);
  EXPECT_FLOAT_EQ(g_fe_ending.screen_point[1], 0.75f);
  g_gfx_mirror_flag = saved;
}
