// The credits' rewind to the song's start ends in a flash at the ship that
// shrinks into it: full size half a second out, none at the start. Each
// letter that bursts thuds in the pads, and the reverse thuds again as it
// passes the hits.
#include "frontend/flows/credits/sequence.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "core/memory/arena.h"
#include "core/system/frame_state.h"
#include "credit_models_stand_in.h"
#include "data/built_archive.h"
#include "data/save/saved_game.h"
#include "frontend/flows/credits/letters.h"
#include "frontend/flows/credits/text.h"
#include "frontend/pages/message.h"
#include "input/controller_types.h"
#include "input/devices.h"
#include "input/rumble.h"
#include "play/draw/layout.h"
#include "play/playfield_layout.h"
#include "support/rumble_pads.h"

namespace credits_sequence_test {

TEST(CreditsRewindFlash, ShrinksIntoTheShipsLaneAsTheRewindReachesTheStart) {
  play_test::set_five_lane_playfield();
  for (float lane : {0.0f, 2.0f, 3.5f}) {
    SCOPED_TRACE(lane);
    const Vec4 s = play_row_lane_to_screen(0, 0.0f, 0.0f, lane, lane + 1.0f);
    const float width = std::hypot(s.z - s.x, s.w - s.y);
    ASSERT_GT(width, 0.0f);
    const FlashSprite full = fe_credits_rewind_flash(kCreditsRewindFlashSeconds, lane);
    EXPECT_FLOAT_EQ(full.position.x, s.x);
    EXPECT_FLOAT_EQ(full.position.y, s.y);
    EXPECT_NEAR(full.size, kCreditsRewindFlashLanes * width, 1e-3f);
    EXPECT_NEAR(fe_credits_rewind_flash(0.25f, lane).size, 0.5f * full.size, 1e-3f);
    EXPECT_EQ(fe_credits_rewind_flash(0.0f, lane).size, 0.0f);
    EXPECT_EQ(fe_credits_rewind_flash(-0.1f, lane).size, 0.0f);  // past the start
    EXPECT_EQ(full.colour, kCreditsRewindFlashColour);
  }
}

constexpr float kStep = 0.05f;
constexpr float kThudSeconds = 0.25f, kThudStrength = 0.5f;
// One line of letters in the middle lane, on the first page.
constexpr char kScript[] = "\n\nKELVO\n\n\n";

struct Frame {
  float time;
  float sent;  // to pad 0
};

struct CreditsRumble : ::testing::Test {
  ArenaScope arena;
  CreditModelsStandIn models;
  CreditsTexts saved_texts = g_fe_credits_texts;
  float saved_dt = g_frame_state.dt;
  uint16_t saved_bits = g_save.live.option_bits;

  void SetUp() override {
    play_test::set_five_lane_playfield();
    g_play.clock.speed = 1.0f;
    g_frame_state.dt = kStep;
    std::memcpy(g_fe_credits_texts.script, kScript, sizeof kScript);
    g_fe_credits_texts.script_length = sizeof kScript - 1;
    give_player_zero_two_rumble_pads();
    g_save.live.option_bits = 0;
  }
  void TearDown() override {
    kCreditsDriver.end();
    g_fe_message_boxes[0].lines[0] = FeMessageLine{};
    g_fe_credits_texts = saved_texts;
    g_frame_state.dt = saved_dt;
    g_save.live.option_bits = saved_bits;
    g_controller_lists[0] = ControllerList{};
    for (ControllerSlot& s : g_controller_slots) s = ControllerSlot{};
    g_play = PlayGlobals{};
  }
  // One frame of the credits, then the play's rumble update as the song
  // play runs it after the driver (its onset pulses silenced).
  Frame step() {
    fe_credits_update();
    inp_update_rumble(RumbleSongFrame{0.0f, 10.0f, 9, false, true, true, -1e30f});
    return Frame{g_fe_credits.time, g_rumble_sent[0]};
  }
  // Whether a hit's thud sounds at `time`, from the letters' own hit times.
  static bool thud_due(float time) {
    for (uint32_t i = 0; i < g_fe_credit_letters.count; ++i) {
      const float hit = g_fe_credit_letters.letters[i].hit_time;
      if (hit <= time + 1e-4f && time < hit + kThudSeconds - 1e-3f) return true;
    }
    return false;
  }
  void expect_follows_hits(const std::vector<Frame>& frames, const char* pass) {
    int thuds = 0;
    for (const Frame& f : frames) {
      if (thud_due(f.time)) {
        EXPECT_GT(f.sent, 0.0f) << pass << " at " << f.time;
        EXPECT_LE(f.sent, kThudStrength) << pass << " at " << f.time;
        thuds += f.sent == kThudStrength;
      } else {
        EXPECT_EQ(f.sent, 0.0f) << pass << " at " << f.time;
      }
    }
    EXPECT_GT(thuds, 0) << pass << ": the thuds are felt at full strength";
  }
};

// The letters' models come with the level's package, attached only after
// the schema was bound: a run's set-up finds them again, or it would lay out
// no letter.
TEST_F(CreditsRumble, ASetUpFindsTheLettersOfTheLevelsPackage) {
  LoaderWorld world;
  test_load_built_archive(&world);
  if (HasFatalFailure()) return;
  g_fe_credit_models = CreditLetterModels{};  // as bound before the package came
  fe_setup_credits_letters(false, 0);
  EXPECT_EQ(g_fe_credit_models.count, 60u);
  EXPECT_EQ(g_fe_credit_letters.count, 5u);
}

TEST_F(CreditsRumble, EachBurstThudsAndTheReverseThudsAgainAsItPassesTheHitsOnEveryWrap) {
  fe_setup_credits_letters(false, 0);
  ASSERT_EQ(g_fe_credits.state, kCreditsRunning);
  ASSERT_EQ(g_fe_credit_letters.count, 5u);
  std::vector<Frame> forward;
  const float hold = g_fe_credit_letters.letters[0].phases[2].start + 0.5f;
  while (g_fe_credits.time < hold) forward.push_back(step());
  EXPECT_EQ(g_fe_credit_letters.hit, 0u) << "nothing to feel before the first hit";
  // Two shots into the middle lane, a second apart, burst two letters.
  for (int shot = 0; shot < 2; ++shot) {
    ASSERT_GE(fe_credits_fire(0, 2), 0.0f);
    forward.pop_back();  // its pads were set before the shot
    for (float until = g_fe_credits.time + 1.0f; g_fe_credits.time < until;) forward.push_back(step());
  }
  ASSERT_GE(g_fe_credit_letters.hit, 2u);
  expect_follows_hits(forward, "forward");
  EXPECT_FLOAT_EQ(g_rumble_sent[1], g_rumble_sent[0]) << "every pad of player 0 gets the same";

  // The reverse runs back to 0 and wraps to where it began, twice over.
  const float began = g_fe_credits.time;
  fe_credits_begin_reverse();
  std::vector<Frame> passes[2];
  float last = g_fe_credits.time;
  for (int pass = 0, frame = 0; pass < 2 && frame < 2000; ++frame) {
    const Frame f = step();
    if (f.time > last) ++pass;  // wrapped to where the reverse began
    if (pass < 2) passes[pass].push_back(f);
    last = f.time;
  }
  ASSERT_FALSE(passes[1].empty()) << "the reverse wrapped";
  EXPECT_NEAR(passes[1].front().time, began, 1e-4f);
  expect_follows_hits(passes[0], "first reverse");
  expect_follows_hits(passes[1], "second reverse");

  // A restart forgets the old run's hits: no thud where they were.
  kCreditsDriver.reset(false);
  ASSERT_EQ(g_fe_credits.state, kCreditsRunning);
  while (g_fe_credits.time < hold + 2.5f) {
    const Frame f = step();
    if (!thud_due(f.time)) {
      EXPECT_EQ(f.sent, 0.0f) << "restarted at " << f.time;
    }
  }
}

}  // namespace credits_sequence_test
