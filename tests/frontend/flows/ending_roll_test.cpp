// The joke-credits roll: its titles come from the game's strings by name,
// in either text variant, and the finale's aim and screen point.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "../content_strings.h"
#include "core/memory/arena.h"
#include "core/text/brace_expand.h"
#include "data_tables/frontend/ending_roll.h"
#include "frontend/flows/ending/sequence.h"
#include "render/frame/params.h"

namespace {

struct EndingRollTest : ::testing::Test {
  ArenaScope arena;
  std::vector<uint8_t> record;
  void SetUp() override { load_content_strings(&record); }
  void TearDown() override {
    fe_select_text_variant(0);
    fe_strings_forget_records();
    text_reset_variables();
  }
  std::string expanded() {
    uint32_t length = 0;
    const char* text =
        format_expand_braces(&g_text_var_context, &length, kEndingRollText, kEndingRollTextLength, nullptr, 0, 4);
    return text ? std::string(text, length) : std::string();
  }
};

// The yellow titles between "<color=1,1,0>" and "</color>".
std::vector<std::string> titles(const std::string& text) {
  std::vector<std::string> out;
  const std::string open = "<color=1,1,0>", close = "</color>";
  for (size_t at = text.find(open); at != std::string::npos; at = text.find(open, at)) {
    at += open.size();
    out.push_back(text.substr(at, text.find(close, at) - at));
  }
  return out;
}

TEST_F(EndingRollTest, EveryTitleIsAGameStringInBothVariants) {
  const std::vector<std::string> named = titles(kEndingRollText);
  ASSERT_EQ(named.size(), 47u);
  for (const std::string& t : named) EXPECT_EQ(t.rfind("{Fake_", 0), 0u) << t << " names a title variable";

  const std::vector<std::string> shown = titles(expanded());
  ASSERT_EQ(shown.size(), 47u);
  for (const std::string& t : shown) EXPECT_EQ(t.find('{'), std::string::npos) << t << " has its string";
  EXPECT_EQ(shown.front(), "Supreme Commander of Lanes");

  fe_select_text_variant(1);
  const std::vector<std::string> plain = titles(expanded());
  ASSERT_EQ(plain.size(), 47u);
  for (const std::string& t : plain) EXPECT_EQ(t.find('{'), std::string::npos) << t << " has a plain form";
  EXPECT_EQ(plain.front(), "President");
  EXPECT_EQ(plain[1], "Chief Executive Officer");
}

// The finale aims 30 units (times the projection factor) ahead of the
// camera once faded in; at fade 0 it aims at the camera itself (the screen
// point it becomes is the sequence's own test).
TEST(EndingFinale, TargetAheadOfTheCamera) {
  Mat34 camera = kIdentityMat34;
  camera.r[0].w = 5.0f;  // moved 5 along x
  struct Case {
    float factor, fade;
    Vec4 expected;
  } cases[] = {{1.0f, 0.0f, {5.0f, 0.0f, 0.0f, 1.0f}},
               {1.0f, 1.0f, {5.0f, 0.0f, 30.0f, 1.0f}},
               {0.5f, 1.0f, {5.0f, 0.0f, 15.0f, 1.0f}}};
  for (const Case& c : cases) {
    const Vec4 p = fe_ending_finale_target(camera, c.factor, c.fade);
    EXPECT_FLOAT_EQ(p.x, c.expected.x);
    EXPECT_FLOAT_EQ(p.y, c.expected.y);
    EXPECT_FLOAT_EQ(p.z, c.expected.z);
  }
}

}  // namespace
