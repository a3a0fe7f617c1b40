// The credits' letters: layout along the lanes, the timetable of each
// letter, shots that burst them and the run backwards through a hit.
#include "frontend/flows/credits/letters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "core/math/random.h"
#include "core/text/hash.h"
#include "data/database/asset_database.h"
#include "data/built_archive.h"
#include "data/loading/global_load.h"
#include "data/loading/loader.h"
#include "generated/content_ids.h"
#include "render/view/cameras.h"
#include "credit_models_stand_in.h"
#include "support/global_load_masks.h"

namespace {

// Rows 1 unit apart from x 0; lanes 3 units apart from y 0.
constexpr RowLaneScreenMap kMap = {1.0f, 0.0f, 3.0f, 0.0f};

}  // namespace

struct CreditLettersFixture : ::testing::Test {
  CreditModelsStandIn models;
  std::unique_ptr<CreditLetters> letters = std::make_unique<CreditLetters>();
  uint32_t line(const char* text, int32_t lane, float start = 10.0f, uint32_t seed = 7) {
    RandState r{seed | 2u, seed | 8u, seed | 16u};
    return fe_credits_layout_line(letters.get(), text, uint32_t(std::strlen(text)), lane, start, 5.0f, &r, kMap);
  }
  void pages(const std::string& script, uint32_t seed = 1) {
    fe_credits_layout_pages(letters.get(), script.data(), uint32_t(script.size()), seed, kMap);
  }
  // The burst batches open and a "Q" in lane 2 shot while it holds; *t gets
  // the time of the hit.
  CreditLetter& shoot_a_holding_letter(float* t) {
    fe_credits_open_bursts(5);
    EXPECT_EQ(line("Q", 2), 1u);
    CreditLetter& l = letters->letters[0];
    *t = l.phases[2].start + 0.5f;
    fe_credits_update_letters(letters.get(), *t, 0.1f, false);
    const float ship[2] = {0.0f, 6.0f};
    float distance = 0;
    EXPECT_EQ(fe_credits_shoot(letters.get(), ship, 500.0f, *t, &distance), 0);
    return l;
  }
};

TEST_F(CreditLettersFixture, LinesAreCentredOnTheirLaneWithCapitalAndLowerCaseAdvances) {
  ASSERT_EQ(line("Ab", 2), 2u);
  const CreditLetter& a = letters->letters[0];
  const CreditLetter& b = letters->letters[1];
  const float width = kCreditAdvance + kCreditAdvanceLower;
  EXPECT_FLOAT_EQ(a.base[0], 16.5f - width / 2 + kCreditAdvance / 2);
  EXPECT_FLOAT_EQ(b.base[0], 16.5f - width / 2 + kCreditAdvance + kCreditAdvanceLower / 2);
  EXPECT_FLOAT_EQ(a.base[1], 2 * 3.0f - kCreditLineHeight / 2);
  EXPECT_FLOAT_EQ(fe_credits_letter_scale(a), kCreditScale);
  EXPECT_FLOAT_EQ(fe_credits_letter_scale(b), kCreditScaleLower);
  EXPECT_EQ(fe_credits_model_code('b'), 'B');
  EXPECT_EQ(fe_credits_model_code('0'), 'O');
  EXPECT_EQ(fe_credits_model_code('~'), '~');
}

TEST_F(CreditLettersFixture, SpacesOnlyMoveThePenAndABlankLineMakesNoLetters) {
  EXPECT_EQ(line("   ", 1), 0u);
  ASSERT_EQ(line("A B", 1), 2u);
  EXPECT_FLOAT_EQ(letters->letters[1].base[0] - letters->letters[0].base[0], 2 * kCreditAdvance);
  // A page whose second line is empty still puts its third line in lane 2.
  letters->count = 0;
  pages("ONE\n\nTHREE\n\n\n");
  ASSERT_EQ(letters->count, 8u);
  EXPECT_FLOAT_EQ(letters->letters[3].base[1], 2 * 3.0f - kCreditLineHeight / 2);
  // and starts one line step after the first.
  EXPECT_GE(letters->letters[3].phases[1].start, kCreditFirstPage + kCreditTimings[0].line_step);
}

TEST_F(CreditLettersFixture, EveryTimetableRunsInOrderThroughItsFivePhases) {
  pages("HELLO THERE\nnames\n\n\nLAST\n\fSECOND PAGE\n\n\n\n\n", 99);
  ASSERT_GT(letters->count, 0u);
  for (uint32_t i = 0; i < letters->count; ++i) {
    const CreditLetter& l = letters->letters[i];
    EXPECT_EQ(l.phases[0].kind, kCreditPhaseHidden);
    EXPECT_TRUE(l.phases[1].kind == kCreditPhaseInDamped || l.phases[1].kind == kCreditPhaseInQuadratic);
    EXPECT_EQ(l.phases[2].kind, kCreditPhaseHold);
    EXPECT_TRUE(l.phases[3].kind == kCreditPhaseOutDamped || l.phases[3].kind == kCreditPhaseOutQuadratic);
    EXPECT_EQ(l.phases[4].kind, kCreditPhaseGone);
    EXPECT_GE(l.phases[1].start, kCreditFirstPage);
  }
  // The page after the mark starts at least the first timing's spacing later.
  const CreditLetter& second = letters->letters[letters->count - 1];
  EXPECT_GE(second.phases[1].start, kCreditFirstPage + kCreditTimings[0].min_spacing);
}

TEST_F(CreditLettersFixture, LettersFlyInHoldAndFlyOutAsTheirPhasesSay) {
  ASSERT_EQ(line("X", 2), 1u);
  CreditLetter& l = letters->letters[0];
  const float in_end = l.phases[2].start, out_start = l.phases[3].start, gone = l.phases[4].start;
  fe_credits_update_letters(letters.get(), l.phases[1].start, 0.1f, false);
  EXPECT_EQ(letters->appeared, 1u);
  EXPECT_TRUE(fe_credits_letter_shown(l));
  EXPECT_NEAR(l.position[0] - l.base[0], l.in_offset[0], 1e-3f);
  fe_credits_update_letters(letters.get(), (in_end + out_start) / 2, 0.1f, false);
  EXPECT_EQ(l.phases[l.phase_index].kind, kCreditPhaseHold);
  EXPECT_FLOAT_EQ(l.position[0], l.base[0]);
  fe_credits_update_letters(letters.get(), gone + 0.1f, 0.1f, false);
  EXPECT_FALSE(fe_credits_letter_shown(l));
  EXPECT_EQ(letters->appeared, 1u) << "a letter appears once, whatever phases it passes";
  // Backwards through the whole timetable it is hidden again.
  fe_credits_update_letters(letters.get(), 0.0f, -0.1f, true);
  EXPECT_EQ(l.phase_index, 0);
  // One step from hidden to gone still counts it once more, not per phase.
  fe_credits_update_letters(letters.get(), gone + 0.1f, gone + 0.1f, false);
  EXPECT_EQ(letters->appeared, 2u);
}

TEST_F(CreditLettersFixture, AShotHitsTheNearestShownLetterInItsLaneOnly) {
  ASSERT_EQ(line("AB", 2), 2u);
  ASSERT_EQ(line("C", 3), 1u);
  const float hold = letters->letters[0].phases[2].start + 0.5f;
  fe_credits_update_letters(letters.get(), hold, 0.1f, false);
  struct Case {
    const char* name;
    float lane;
    int32_t letter;
  };
  const Case cases[] = {{"lane 2: the first of AB", 2, 0}, {"lane 2 again: the B", 2, 1}, {"lane 2 now empty", 2, -1},
                        {"lane 3: C", 3, 2},                {"lane 0: nothing", 0, -1}};
  for (const Case& c : cases) {
    const float ship[2] = {0.0f, c.lane * 3.0f};
    float distance = 0;
    EXPECT_EQ(fe_credits_shoot(letters.get(), ship, 50.0f, hold, &distance), c.letter) << c.name;
    if (c.letter < 0) EXPECT_FLOAT_EQ(distance, 50.0f) << c.name;
    else EXPECT_NEAR(distance, letters->letters[c.letter].position[0] - kCreditStandInFront * kCreditScale, 1e-4f) << c.name;
  }
  EXPECT_EQ(letters->hit, 3u);
  // The hit point is where the shot met the letter's face.
  EXPECT_NEAR(letters->letters[2].hit_point[0], letters->letters[2].position[0] - kCreditStandInFront * kCreditScale, 1e-4f);
  EXPECT_NEAR(letters->letters[2].hit_point[1], 9.0f, 1e-4f);
  // A letter whose model has no hit shapes lets the shot through to the next.
  fe_credits_reset_letters(letters.get());
  fe_credits_update_letters(letters.get(), hold, 0.1f, false);
  g_fe_credit_models.shapes['A' - kCreditFirstCode] = CollisionShapeList{};
  {
    const float ship[2] = {0.0f, 6.0f};
    float distance = 0;
    EXPECT_EQ(fe_credits_shoot(letters.get(), ship, 50.0f, hold, &distance), 1) << "the B behind the A";
  }
  // Out of reach is a miss too.
  fe_credits_reset_letters(letters.get());
  fe_credits_update_letters(letters.get(), hold, 0.1f, false);
  const float ship[2] = {0.0f, 6.0f};
  float distance = 0;
  EXPECT_EQ(fe_credits_shoot(letters.get(), ship, 5.0f, hold, &distance), -1);
}

TEST_F(CreditLettersFixture, AHitLetterBurstsForTwoSecondsAndShowsAgainWhenTimeRunsBackPastTheHit) {
  ASSERT_EQ(line("Q", 2), 1u);
  CreditLetter& l = letters->letters[0];
  const float t = l.phases[3].start + 0.2f;  // during the fly-out
  fe_credits_update_letters(letters.get(), t, 0.1f, false);
  const float ship[2] = {0.0f, 6.0f};
  float distance = 0;
  ASSERT_EQ(fe_credits_shoot(letters.get(), ship, 500.0f, t, &distance), 0);
  EXPECT_FALSE(fe_credits_letter_shown(l));
  fe_credits_update_letters(letters.get(), t + 1.0f, 1.0f, false);
  EXPECT_FLOAT_EQ(l.burst_age, 1.0f);
  fe_credits_update_letters(letters.get(), t + 2.5f, 1.5f, false);
  EXPECT_LT(l.burst_age, 0.0f);
  // Backwards: the burst runs again, then before the hit the letter is back.
  fe_credits_update_letters(letters.get(), t + 0.5f, -2.0f, true);
  EXPECT_FLOAT_EQ(l.burst_age, 0.5f);
  l.hit_time = kCreditNotHit;  // the sequence's reverse gives the hit back
  fe_credits_update_letters(letters.get(), t - 0.1f, -0.6f, true);
  EXPECT_TRUE(fe_credits_letter_shown(l));
}

// A hit letter's burst is one carrier in its model's batch, kept through its
// two seconds and let go after; time run back into it throws it again, and
// emptying the batches (a restart) leaves no carrier behind.
TEST_F(CreditLettersFixture, ABurstIsOneCarrierKeptForItsTwoSecondsAndThrownAgainBackwards) {
  float t = 0;
  CreditLetter& l = shoot_a_holding_letter(&t);
  auto step = [&](float time, float dt) {
    fe_credits_update_letters(letters.get(), time, dt, dt < 0);
    fe_credits_update_bursts(letters.get(), dt);
  };
  step(t + 0.1f, 0.1f);
  const uint32_t first = l.burst_handle;
  EXPECT_NE(first, 0u) << "thrown";
  for (float e = 0.2f; e < 1.9f; e += 0.1f) step(t + e, 0.1f);
  EXPECT_EQ(l.burst_handle, first) << "the same carrier, kept";
  step(t + 2.1f, 0.2f);
  EXPECT_EQ(l.burst_handle, 0u) << "let go after two seconds";
  step(t + 1.0f, -1.1f);
  EXPECT_NE(l.burst_handle, 0u) << "thrown again backwards";
  const uint32_t again = l.burst_handle;
  fe_credits_empty_bursts();
  step(t + 0.9f, -0.1f);
  EXPECT_NE(l.burst_handle, 0u);
  EXPECT_NE(l.burst_handle, again) << "an emptied batch's handles are stale";
  step(t - 0.1f, -1.0f);
  EXPECT_EQ(l.burst_handle, 0u) << "before the hit: no burst";
}

// Batches draw their carriers relative to the game camera: a burst thrown
// with the camera turned and moved still stands in the middle of the letter
// it broke, wherever the camera is.
TEST_F(CreditLettersFixture, ABurstStandsAtItsLetterWhereverTheCameraIs) {
  const GameCameraState saved = g_game_camera.cur;
  Mat34 camera = {};
  camera.r[0] = Vec4{0.0f, 0.0f, 1.0f, 4.0f};
  camera.r[1] = Vec4{0.0f, 1.0f, 0.0f, 6.0f};
  camera.r[2] = Vec4{-1.0f, 0.0f, 0.0f, -20.0f};
  g_game_camera.cur.transform = camera;
  g_game_camera.cur.track_to_world = kIdentityMat34;
  float t = 0;
  CreditLetter& l = shoot_a_holding_letter(&t);
  fe_credits_update_letters(letters.get(), t + 0.1f, 0.1f, false);
  fe_credits_update_bursts(letters.get(), 0.1f);
  const ParticleBatch* batch = fe_credits_burst_batch('Q');
  ASSERT_NE(batch, nullptr);
  ASSERT_EQ(batch->live_count, 1u);
  Mat34 local, drawn;
  mat34_mul(batch->slots[0].factor1, batch->slots[0].factor2, &local);
  mat34_mul(g_game_camera.cur.transform, local, &drawn);
  const Vec4 middle = mat34_transform_point(fe_credits_letter_frame(l.position, kCreditScale), Vec4{0.0f, 0.9f, 0.0f, 1.0f});
  EXPECT_NEAR(drawn.r[0].w, middle.x, 1e-4f);
  EXPECT_NEAR(drawn.r[1].w, middle.y, 1e-4f);
  EXPECT_NEAR(drawn.r[2].w, middle.z, 1e-4f);
  g_game_camera.cur = saved;
}

TEST_F(CreditLettersFixture, CharactersWithoutAModelMakeNoLetters) {
  g_fe_credit_models.models['B' - kCreditFirstCode] = nullptr;
  EXPECT_EQ(line("AbBa", 2), 2u);
  for (const uint8_t*& m : g_fe_credit_models.models) m = nullptr;
  letters->count = 0;
  pages("NO MODELS\n\n\n\n\n");
  EXPECT_EQ(letters->count, 0u);
}

TEST(CreditLetterNames, ModelNamesHashAsTheAssetNamesDo) {
  struct Case {
    uint8_t code;
    const char* name;
  } cases[] = {{'A', "A.ma"}, {'(', "Parentheses_Left.ma"}, {')', "Parentheses_Right.ma"}, {'~', "Tilde.ma"}};
  for (const Case& c : cases) {
    uint32_t h = 0xb62b3c1du;
    for (const char* p = c.name; *p; ++p) h = h * 33u + uint8_t(*p);
    EXPECT_EQ(fe_credits_letter_name_hash(c.code), h & 0x7fffffffu) << c.name;
  }
}

// The letters come with the package of the last song's level, where the
// credits play: each letter's model, its hit shapes, its burst items and
// every row they depend on are marked for that level and no other package.
TEST(CreditLetterModels, TheLettersComeWithTheLastSongsLevelPackage) {
  LoaderWorld world;
  test_load_built_archive(&world);
  if (HasFatalFailure()) return;
  GlobalLoadMasks masks;
  const auto& rows = masks.rows;
  fe_credits_mark_letter_models(&masks.arrays);
  uint32_t models = 0, shapes = 0, bursts = 0, marked = 0;
  for (uint32_t t = 0; t < g_global_block.table_count; ++t)
    for (uint32_t r = 0; r < g_global_block.tables[t].row_count; ++r) {
      if (!rows[t][r]) continue;
      ++marked;
      EXPECT_EQ(rows[t][r], 1u << 10) << "table " << t << " row " << r << ": the package of level 9";
      const uint16_t type = g_global_block.tables[t].type_id;
      models += type == kRecordModel;
      shapes += type == kRecordCollisionShapes;
      bursts += type == kRecordParticleBatch;
    }
  EXPECT_EQ(models, 61u) << "a model for each letter and the shard their bursts throw";
  EXPECT_EQ(shapes, 60u);
  EXPECT_EQ(bursts, 60u);
  EXPECT_GE(marked, models + shapes + bursts);
  const AssetRowHandle shard = adb_find_linked_model(kModelLinkNamespace, hash_mul33("credit_shard", 12));
  ASSERT_TRUE(shard);
  EXPECT_EQ(rows[shard.table() - 1][shard.row()], 1u << 10) << "the shard model";
}
