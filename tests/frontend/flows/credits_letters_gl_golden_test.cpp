// The credits' letters of the built archive drawn on the gl device as the
// credits draw them, compared with a golden image: a word of holding letters
// side by side across the view, seen from the ship's side down the track.
// They must stand upright facing the camera, in their gold.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "env/built_scene_gl_fixture.h"
#include "frontend/flows/credits/letters.h"
#include "render/lighting/level_lights.h"
#include "render/view/cameras.h"

namespace {

class CreditsLettersGlGolden : public BuiltSceneGlFixture {
 protected:
  void SetUp() override {
    BuiltSceneGlFixture::SetUp();
    if (!dev || HasFatalFailure()) return;
    saved_slots_ = g_gfx_light_slots;
    cam_reset_game_camera();
    fe_credits_bind_letter_models();
  }
  void TearDown() override {
    if (dev) {
      g_fe_credit_models = CreditLetterModels{};
      g_gfx_light_slots = saved_slots_;
    }
    BuiltSceneGlFixture::TearDown();
  }
  // `text` holding at depth `ahead`, its letters `step` apart across the view.
  void hold_word(const char* text, float ahead, float step) {
    letters_->count = 0;
    float across = -step * float(std::strlen(text) - 1) / 2.0f;
    for (const char* c = text; *c; ++c, across += step) {
      CreditLetter& l = letters_->letters[letters_->count++];
      l = CreditLetter{};
      l.code = uint8_t(*c);
      l.lower_case = *c >= 'a' && *c <= 'z';
      l.phases[0] = {-1e30f, kCreditPhaseHidden};
      l.phases[1] = {0.0f, kCreditPhaseHold};
      l.phase_index = 1;
      l.hit_time = kCreditNotHit;
      l.burst_age = -1.0f;
      const float at[3] = {ahead, -kCreditLineHeight / 2.0f, across};
      std::memcpy(l.base, at, sizeof at);
      std::memcpy(l.position, at, sizeof at);
    }
  }
  LightSlots saved_slots_{};
  std::unique_ptr<CreditLetters> letters_ = std::make_unique<CreditLetters>();
};

TEST_F(CreditsLettersGlGolden, AWordStandsUprightFacingTheShipInGold) {
  if (!dev) return;
  ASSERT_GT(g_fe_credit_models.count, 40u) << "the letter models of the built archive";
  hold_word("Kelvo 42", 5.0f, 1.1f);
  fe_credits_draw_letters(*letters_, 0.0f);
  // The ship's view: looking ahead along the track (+x), up +y.
  Mat34 camera = {};
  camera.r[0] = Vec4{0.0f, 0.0f, 1.0f, 0.0f};
  camera.r[1] = Vec4{0.0f, 1.0f, 0.0f, 0.0f};
  camera.r[2] = Vec4{-1.0f, 0.0f, 0.0f, 0.0f};
  place_camera(camera, 0.5f, 100.0f);
  EXPECT_GT(scene_record_count(), 0u);
  expect_golden(draw_scene_records(0xff101018u), "credits_letters_word");
  expect_clean();
}

}  // namespace
