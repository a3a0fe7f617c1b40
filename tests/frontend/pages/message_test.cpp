// The message boxes: which line shows, when input counts, how answers are
// recorded and how long a closing box stays.
#include "frontend/pages/message.h"

#include <cmath>
#include <string>

#include "frontend/pages/message_post.h"
#include "ui/draw/items.h"
#include "../fe_widget_fixture.h"

namespace {

// Runs the message boxes frame by frame on fake input and checks what they show, answer and draw.
// A post fills a line's pending message; the next update of that box takes it in, chooses the line
// to show and turns accept or back into an answer stored on the line. Drawing works from the state
// the updates left. The boxes and the fake input are globals, so tests that loop over answer cases
// reset both each time round.
struct FeMessageTest : FeWidgetFixture {
  void SetUp() override {
    FeWidgetFixture::SetUp();
    fe_reset_message_boxes();
  }
  FeMessageBox& box(int second) { return g_fe_message_boxes[second]; }
  void update(int second, int frames = 1) {
    for (int i = 0; i < frames; ++i) {
      new_frame();
      fe_update_message_boxes(second);
    }
  }
  // Frames until the line is answered while accept is held; -1 after 100.
  int frames_to_answer(int second, int line) {
    // Counted from 1, so a result of 2 means that the second update recorded the answer.
    for (int i = 1; i <= 100; ++i) {
      update(second);
      if (box(second).lines[line].answered) return i;
    }
    return -1;
  }
};

TEST_F(FeMessageTest, TheHigherLineTakesOverAndGivesBackWithoutClosing) {
  fe_post_button_text(0x00030002u, "ab", 2, 1);
  update(1);
  EXPECT_EQ(box(1).shown, 0);
  const float bounce = box(1).panel.bounce_offset;
  hud_set_message_text("ba", 1, 2);
  update(1);
  EXPECT_EQ(box(1).shown, 1) << "line 1 wins";
  EXPECT_GT(box(1).panel.bounce_offset, bounce) << "switching lines kicks the panel instead of restarting it";
  fe_post_message_close(1, 1);
  update(1);
  EXPECT_EQ(box(1).shown, 0) << "line 0 shows again at once";
  EXPECT_EQ(box(1).lines[1].current.kind, kFeMessageEmpty);
}

TEST_F(FeMessageTest, InputWaitsForTheLockOut) {
  const struct {
    const char* name;
    // For a player button the upper half holds two bytes: 0x0A00 is a 10-frame lock-out for player
    // 0, and 0x0001 is player 1 with 0 frames, raised to 2.
    FeMessageLabels labels;
    int kind;
    int player;
    int frames;
  } cases[] = {
      {"two choices: the showing frame and the next are locked", {0x00050004u, 0}, kFeMessageTwoChoice, 2, 2},
      {"player button with its own 10-frame lock-out", {0x0A000004u, 0}, kFeMessagePlayerButton, 0, 10},
      {"player button asking less than 2 frames gets 2", {0x00010004u, 0}, kFeMessagePlayerButton, 1, 2},
  };
  for (const auto& c : cases) {
    fe_reset_message_boxes();
    // Without this the accept held by the previous case's player would still be down.
    g_fe_fake = FeFakeInput{};
    // The key poster writes to box 0, while the choice is posted to box 1.
    const int b = c.kind == kFeMessagePlayerButton ? 0 : 1;
    if (c.kind == kFeMessagePlayerButton) {
      hud_set_message_key(c.labels, 9);
      g_fe_fake.pressed[kFeActionAccept][c.player] = true;
    } else {
      fe_post_choice_id(b, c.labels, 9);
      g_fe_fake.pressed[kFeActionAccept][c.player] = true;
    }
    // Accept is down before the first update, so the count measures the lock-out alone.
    EXPECT_EQ(frames_to_answer(b, 0), c.frames) << c.name;
  }
}

TEST_F(FeMessageTest, AnswersRecordTheValueControllerAndSound) {
  const struct {
    const char* name;
    bool accept, back;
    // Accept and back come with different controllers, so the last case shows that answer and
    // controller are both taken from accept when the two are down together.
    uint8_t answer, controller;
    uint32_t sound;
  } cases[] = {
      {"accept answers 1", true, false, 1, 4, kFeSoundAccept},
      {"back answers 0", false, true, 0, 5, kFeSoundBack},
      {"accept wins over back", true, true, 1, 4, kFeSoundAccept},
  };
  for (const auto& c : cases) {
    fe_reset_message_boxes();
    g_fe_fake = FeFakeInput{};
    fe_post_choice_text(FeMessageLabels{0x00050004u, 0}, 2, "ab");
    // Two frames without input use up the lock-out, so the input set next is taken by a single
    // update.
    update(1, 2);
    g_fe_fake.pressed[kFeActionAccept][2] = c.accept;
    g_fe_fake.back = c.back;
    update(1);
    const FeMessageLine& line = box(1).lines[0];
    ASSERT_TRUE(line.answered) << c.name;
    EXPECT_EQ(line.answer, c.answer) << c.name;
    EXPECT_EQ(line.controller, c.controller) << c.name;
    // Exactly one sound, even with accept and back together; it must hold before the first element
    // is read.
    ASSERT_EQ(g_fe_fake.sounds.size(), 1u) << c.name;
    EXPECT_EQ(g_fe_fake.sounds[0], c.sound) << c.name;
  }
}

TEST_F(FeMessageTest, OnlyTheOverlaysUpperLineRenewsItsPrivateReader) {
  hud_set_message_text("ab", 1, 2);
  update(1, 3);
  EXPECT_EQ(g_fe_fake.private_renewals, 3);
  fe_reset_message_boxes();
  g_fe_fake = FeFakeInput{};
  fe_post_choice_id(1, FeMessageLabels{0x00050004u, 0}, 9);
  update(1, 3);
  EXPECT_EQ(g_fe_fake.private_renewals, 0);
}

TEST_F(FeMessageTest, ClicksAnswerByButton) {
  const struct {
    const char* name;
    uint8_t kind;
    uint32_t button;
    uint8_t answer;
    std::vector<uint32_t> sounds;
  } cases[] = {
      {"first of two choices", kFeMessageTwoChoice, 0, 1, {kFeSoundAccept}},
      {"second of two choices", kFeMessageTwoChoice, 1, 0, {kFeSoundBack}},
      {"single button", kFeMessageButton, 0, 7, {kFeSoundAccept}},
      {"text only", kFeMessageTextOnly, 0, 7, {}},
  };
  for (const auto& c : cases) {
    fe_reset_message_boxes();
    g_fe_fake = FeFakeInput{};
    g_fe_fake.remembered = 3;
    FeMessageLine& line = box(1).lines[0];
    // Set directly instead of posted, so the click is tested without running a frame.
    line.current.kind = c.kind;
    // A marker that is neither answer: if 7 survives, the click marked the line answered but left
    // its answer alone, as the last two cases expect.
    line.answer = 7;
    EXPECT_EQ(fe_message_button_click(1u << 16 | c.button, 0), 1) << c.name;
    EXPECT_TRUE(line.answered) << c.name;
    EXPECT_EQ(line.controller, 3) << c.name;
    EXPECT_EQ(line.answer, c.answer) << c.name;
    EXPECT_EQ(g_fe_fake.sounds, c.sounds) << c.name;
  }
  EXPECT_EQ(fe_message_button_click(2u << 16, 0), 0) << "no box 2";
  EXPECT_EQ(fe_message_button_click(1u << 16 | 2u << 8, 0), 0) << "no line 2";
}

TEST_F(FeMessageTest, AClearWaitsForTheCloseAnimation) {
  fe_post_button_text(0x00030002u, "ab", 2, 0);
  // The message has to be showing first, or there would be nothing to animate closed.
  update(0, 3);
  fe_post_message_close(0, 0);
  const float duration = fe_message_close_duration(0);
  ASSERT_GT(duration, 0.3f);
  int frames = 0;
  // shown turns negative once the box is gone; the limit of 200 keeps a box that never closes from
  // hanging the test.
  while (box(0).shown >= 0 && frames < 200) {
    update(0);
    ++frames;
  }
  // At 60 frames a second, 0.51 s is 30.6 frames and so takes 31. The small subtraction keeps a
  // product such as 30.00001 from rounding up to 31.
  EXPECT_EQ(frames, int(std::ceil(duration * 60.0f - 1e-3f))) << "shown until the timer reaches the duration";
  EXPECT_EQ(box(0).lines[0].current.kind, kFeMessageEmpty);
}

TEST_F(FeMessageTest, FaultPlayerButtonOfAThirdPlayerAnswersNothing) {
  hud_set_message_key(FeMessageLabels{0x00020004u, 0}, 9);
  // Player 2, the one the label names, presses as well, so the missing answer is not for want of
  // input.
  for (int p = 0; p < 3; ++p) g_fe_fake.pressed[kFeActionAccept][p] = true;
  EXPECT_EQ(frames_to_answer(0, 0), -1);
}

TEST_F(FeMessageTest, FaultLongTextsAreCutOnACharacterBoundary) {
  const struct {
    const char* name;
    std::string text;
    // A character that would straddle the limit is dropped whole: with kFeTextMax - 1 letters
    // before it, keeping one more byte would leave half of it. 70000 is also more than 16 bits can
    // hold, so the length has to be cut before it is narrowed.
    uint16_t kept;
  } cases[] = {
      {"short text whole", "ab ba", 5},
      {"exactly the limit", std::string(kFeTextMax, 'a'), uint16_t(kFeTextMax)},
      {"ASCII over the limit", std::string(70000, 'a'), uint16_t(kFeTextMax)},
      {"a two-byte character across the limit", std::string(kFeTextMax - 1, 'a') + "\xC3\xA9" + "b",
       uint16_t(kFeTextMax - 1)},
      {"a two-byte character ending at the limit", std::string(kFeTextMax - 2, 'a') + "\xC3\xA9" + "b",
       uint16_t(kFeTextMax)},
  };
  for (const auto& c : cases) {
    hud_set_message_text(c.text.data(), 1, uint32_t(c.text.size()));
    // Read with no update in between, since the cut happens when the text is posted.
    const FeMessage& m = box(1).lines[1].pending;
    EXPECT_EQ(m.text_length, c.kept) << c.name;
    // The terminator follows the kept text, so a full message needs one byte beyond kFeTextMax.
    EXPECT_EQ(m.text[m.text_length], '\0') << c.name;
  }
}

TEST_F(FeMessageTest, ALongBodyShrinksOnceAndStaysShrunkWhileShown) {
  std::string text;
  for (int i = 0; i < 120; ++i) text += "ab ba ";
  hud_set_message_text(text.c_str(), 0, uint32_t(text.size()));
  update(1);
  fe_draw_message_box(1);
  const float shrunk = box(1).text_scale;
  EXPECT_LT(shrunk, 1.0f);
  // The shrinking has a floor of 4/27, about 0.15, however long the text is.
  EXPECT_GE(shrunk, 4.0f / 27.0f);
  // Posted to the same line while it is up, so the box never hides between the two texts.
  hud_set_message_text("ab", 0, 2);
  update(1);
  new_frame();
  fe_draw_message_box(1);
  EXPECT_EQ(box(1).text_scale, shrunk) << "a short text keeps the size while the box stays up";
  fe_reset_message_boxes();
  // Put back by hand, so that the return to 1 has to come from drawing the hidden box.
  box(1).text_scale = shrunk;
  fe_draw_message_box(1);
  EXPECT_EQ(box(1).text_scale, 1.0f) << "hidden: back to full size";
}

// Box 1 stands over the song and the overlay pages: its panel shows the
// picture behind it (the decorated kind); box 0 of the menus is plain.
TEST_F(FeMessageTest, OnlyTheOverlayBoxShowsThePictureBehind) {
  const auto decorated_items = [] {
    uint32_t n = 0;
    for (uint32_t k = 0; k < kDrawLayers; ++k)
      for (const DrawRecordList& list : g_gfx_layers[k].lists)
        for (const DrawRecord* r = list.first; r; r = r->next) n += r->flags == kUiItemDecoratedKind;
    return n;
  };
  fe_post_button_text(0x00030002u, "ab", 2, 0);
  hud_set_message_text("ba", 1, 2);
  // Box 0 goes first, so nothing drawn for box 1 can be counted against it.
  for (const int second : {0, 1}) {
    SCOPED_TRACE(second);
    update(second, 30);
    new_frame();
    fe_draw_message_box(second);
    EXPECT_EQ(decorated_items() > 0, second == 1);
  }
}

TEST_F(FeMessageTest, TheBoxNarrowsOnANarrowScreen) {
  AnchoredRect r = fe_message_box_rect();
  EXPECT_FLOAT_EQ(r.right, 420.0f);
  EXPECT_EQ(r.anchor0, 0x2A);
  ui_compute_screen_metrics(&g_ui_screen, 640, 720, 0, 0, 640.0f / 720.0f);
  r = fe_message_box_rect();
  // Half the usable width less a margin of 20 on each side: a usable width of 640 would give 300,
  // below the 420 of the wide screen.
  EXPECT_FLOAT_EQ(r.right, g_ui_screen.usable_width * 0.5f - 20.0f);
  EXPECT_FLOAT_EQ(r.left, -r.right);
}

}  // namespace
