// The picture viewer: the transitions' transforms, a picture's fit and
// words, and the gallery's turns, messages and queue (the slideshow's
// pairing and timing are the loading screen's tests).
#include "frontend/pages/viewer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/math/scalar.h"
#include "core/system/frame_state.h"
#include "frontend/fe_widget_fixture.h"
#include "frontend/pages/caption.h"
#include "frontend/pages/gallery_pack.h"
#include "frontend/pages/message.h"
#include "../preview_streamer_scope.h"
#include "platform/os/os_thread.h"
#include "render/draw/builtin_classes.h"
#include "render/textures/ref.h"
#include "render/textures/table.h"
#include "ui/draw/items.h"

namespace {

constexpr float kNear = 1e-5f;

TEST(FeViewerTransition, EachKindAtTheStartMiddleAndEnd) {
  const float slide[3] = {0.05f, 0.75f, 0.75f};
  const float fold[4] = {-0.5236f, 0.1f, 0.0f, 0.05f};
  const float vertical[1] = {0.0f}, horizontal[1] = {1.0f};
  const struct {
    const char* name;
    uint8_t kind, flags;
    const float* keys;
    float progress;
    FeViewerTransform want;
  } cases[] = {
      {"fade 0", kFeTransitionFade, 0, nullptr, 0.0f, {0.0f, 0, 1, 0, 1, 1, 1, 0, 0, 1, 1, 7}},
      {"fade 0.5", kFeTransitionFade, 0, nullptr, 0.5f, {0.5f, 0, 1, 0, 1, 1, 1, 0, 0, 1, 1, 7}},
      {"fade 1", kFeTransitionFade, 0, nullptr, 1.0f, {1.0f, 0, 1, 0, 1, 1, 1, 0, 0, 1, 1, 7}},
      // The slide offset runs from a + 1 (gone right) to -a (in place).
      {"slide 0", kFeTransitionSlide, 0, slide, 0.0f, {1, 0, 1, 0, 1, 1, 1, 1.05f, 0.05f, 0.75f, 0.75f, 7}},
      {"slide 0.5", kFeTransitionSlide, 0, slide, 0.5f, {1, 0, 1, 0, 1, 1, 1, 0.5f, 0.05f, 0.75f, 0.75f, 7}},
      {"slide 1", kFeTransitionSlide, 0, slide, 1.0f, {1, 0, 1, 0, 1, 1, 1, -0.05f, 0.05f, 0.75f, 0.75f, 7}},
      {"scale vertical 0.5", kFeTransitionScale, 0, vertical, 0.5f, {1, 0, 1, 0, 1, 1, 0.5f, 0, 0, 1, 1, 7}},
      {"scale horizontal 0", kFeTransitionScale, 0, horizontal, 0.0f, {1, 0, 1, 0, 1, 0, 1, 0, 0, 1, 1, 7}},
      {"fold 0", kFeTransitionFold, 0, fold, 0.0f, {1, -0.5236f, 0, 0.1f, 0, 1, 1, 0, 0, 1, 1, 7}},
      {"fold 0.5", kFeTransitionFold, 0, fold, 0.5f, {1, -0.5236f, 0.5f, 0.1f, 0, 1, 1, 0, 0, 1, 1, 7}},
      {"fold 1", kFeTransitionFold, 0, fold, 1.0f, {1, -0.5236f, 1, 0.1f, 0, 1, 1, 0, 0, 1, 1, 7}},
      // Mirrored: pi - angle, wrapped into [-pi, pi].
      {"fold mirrored", kFeTransitionFold, 255, fold, 1.0f,
       {1, kMathPi + 0.5236f - kMathTwoPi, 1, 0.1f, 0, 1, 1, 0, 0, 1, 1, 7}},
      {"none", kFeTransitionNone, 0, nullptr, 0.3f, {1, 0, 1, 0, 1, 1, 1, 0, 0, 1, 1, 7}},
  };
  for (const auto& c : cases) {
    FeViewerTransform t = fe_viewer_transform(1.0f, 7);
    fe_apply_viewer_transition(&t, c.kind, c.flags, c.keys, c.progress);
    const float got[11] = {t.alpha, t.fold_angle, t.fold_amount, t.fold_u, t.fold_v, t.scale_x,
                           t.scale_y, t.slide_offset, t.slide_a, t.slide_b, t.slide_c};
    const float want[11] = {c.want.alpha, c.want.fold_angle, c.want.fold_amount, c.want.fold_u,
                            c.want.fold_v, c.want.scale_x, c.want.scale_y, c.want.slide_offset,
                            c.want.slide_a, c.want.slide_b, c.want.slide_c};
    for (int i = 0; i < 11; ++i) EXPECT_NEAR(got[i], want[i], kNear) << c.name << " field " << i;
    EXPECT_EQ(t.random, 7u) << c.name;
  }
}

// The viewer's clock: the frame's time, 1/60 s before the clock runs, and a
// long stall counts as a tenth of a second.
TEST(FeViewerTransition, AFrameMovesThePicturesATenthOfASecondAtMost) {
  const float saved = g_frame_state.dt;
  const struct {
    float dt, seconds;
  } cases[] = {{0.0f, 1.0f / 60.0f}, {-0.5f, 1.0f / 60.0f}, {0.05f, 0.05f}, {0.1f, 0.1f}, {2.0f, 0.1f}};
  for (const auto& c : cases) {
    g_frame_state.dt = c.dt;
    EXPECT_FLOAT_EQ(fe_viewer_frame_seconds(), c.seconds) << c.dt;
  }
  g_frame_state.dt = saved;
}

TEST(FeViewerFit, ThePictureIsShownWholeWithItsAspectKept) {
  const struct {
    const char* name;
    float width, height;
    uint32_t tw, th;
    bool content_flag;
    float s0, s1, t0, t1;
    bool upscaled;
  } cases[] = {
      // A 16:9 screen and a 4:3 picture: the u range widens to f / g; the
      // picture fills the height, so its height decides the upscaled look.
      {"screen wider", 1280, 720, 640, 480, true, 0.5f - 0.5f * (16.0f / 9.0f) / (4.0f / 3.0f),
       0.5f + 0.5f * (16.0f / 9.0f) / (4.0f / 3.0f), 0, 1, true},
      {"screen wider, tall enough", 1280, 720, 1024, 768, true, 0.5f - 0.5f * (16.0f / 9.0f) / (4.0f / 3.0f),
       0.5f + 0.5f * (16.0f / 9.0f) / (4.0f / 3.0f), 0, 1, false},
      // A 4:3 screen and a 16:9 picture: the v range grows.
      {"screen taller", 1024, 768, 640, 360, true, 0, 1, 0.5f - 0.5f * (16.0f / 9.0f) / (4.0f / 3.0f),
       0.5f + 0.5f * (16.0f / 9.0f) / (4.0f / 3.0f), true},
      {"same aspect", 1280, 720, 1920, 1080, true, 0, 1, 0, 1, false},
      // Smaller than the screen: the upscaled look, when the content allows it.
      {"upscaled", 1280, 720, 640, 360, true, 0, 1, 0, 1, true},
      {"upscaled refused", 1280, 720, 640, 360, false, 0, 1, 0, 1, false},
  };
  for (const auto& c : cases) {
    FeViewerPicture p;
    ASSERT_TRUE(fe_viewer_fit_picture(&p, fe_viewer_transform(1.0f, 0), c.width, c.height, c.tw, c.th, c.content_flag))
        << c.name;
    EXPECT_NEAR(p.s0, c.s0, kNear) << c.name;
    EXPECT_NEAR(p.s1, c.s1, kNear) << c.name;
    EXPECT_NEAR(p.t0, c.t0, kNear) << c.name;
    EXPECT_NEAR(p.t1, c.t1, kNear) << c.name;
    EXPECT_EQ(p.upscaled, c.upscaled) << c.name;
    EXPECT_EQ(p.alpha, 255) << c.name;
    EXPECT_FALSE(p.slides) << c.name;
    // No slide: the slide register says so and the paper is zero.
    EXPECT_EQ(p.registers[2][0], 0.0f) << c.name;
    EXPECT_EQ(p.registers[2][1], 1.0f) << c.name;
    EXPECT_EQ(p.registers[3][0], 0.0f) << c.name;
  }
}

TEST(FeViewerFit, ScaleOpensAWindowAndNothingIsDrawnWithoutSizeOrAlpha) {
  FeViewerTransform t = fe_viewer_transform(1.0f, 0);
  t.scale_y = 0.5f;
  FeViewerPicture p;
  ASSERT_TRUE(fe_viewer_fit_picture(&p, t, 1280, 720, 1280, 720, false));
  EXPECT_NEAR(p.y0, 0.25f, kNear);
  EXPECT_NEAR(p.y1, 0.75f, kNear);
  EXPECT_NEAR(p.t0, 0.25f, kNear);
  EXPECT_NEAR(p.t1, 0.75f, kNear);
  EXPECT_NEAR(p.x0, 0.0f, kNear);
  EXPECT_NEAR(p.s1, 1.0f, kNear);
  // An absent or damaged texture has no size: no 0/0, nothing drawn.
  EXPECT_FALSE(fe_viewer_fit_picture(&p, t, 1280, 720, 0, 720, false));
  EXPECT_FALSE(fe_viewer_fit_picture(&p, t, 1280, 720, 1280, 0, false));
  EXPECT_FALSE(fe_viewer_fit_picture(&p, fe_viewer_transform(0.001f, 0), 1280, 720, 64, 64, false));
  EXPECT_FALSE(fe_viewer_fit_picture(&p, t, 0.4f, 720, 64, 64, false));
}

TEST(FeViewerFit, ASlideCarriesItsRegisterAndPaper) {
  FeViewerTransform t = fe_viewer_transform(1.0f, 99);
  const float keys[3] = {0.05f, 0.75f, 0.75f};
  fe_apply_viewer_transition(&t, kFeTransitionSlide, 0, keys, 0.5f);
  FeViewerPicture p;
  ASSERT_TRUE(fe_viewer_fit_picture(&p, t, 1280, 720, 640, 360, true));
  EXPECT_TRUE(p.slides);
  EXPECT_NEAR(p.registers[2][0], 1.0f / 0.05f, 1e-3f);
  EXPECT_NEAR(p.registers[2][1], -0.5f / 0.05f - 0.5f, 1e-3f);
  // The paper's scale: b (c) times the picture's full on-screen size over the texture's.
  EXPECT_NEAR(p.registers[3][0], 0.75f * 1280.0f / 640.0f, kNear);
  EXPECT_NEAR(p.registers[3][1], 0.75f * 720.0f / 360.0f, kNear);
  EXPECT_GE(p.registers[3][2], 0.0f);
  EXPECT_LE(p.registers[3][2], 1.0f);
  EXPECT_EQ(p.registers[4][0], 640.0f);
  EXPECT_NEAR(p.registers[4][3], 1.0f / 360.0f, kNear);
  // At its end the slide has left: nothing of it stays.
  fe_apply_viewer_transition(&t, kFeTransitionSlide, 0, keys, 1.0f);
  ASSERT_TRUE(fe_viewer_fit_picture(&p, t, 1280, 720, 640, 360, true));
  EXPECT_FALSE(p.slides);
}

TEST(FeViewerWords, StateWordsNameBlendSecondTextureAndPair) {
  const struct {
    bool slides, picture;
    uint32_t a;
  } cases[] = {
      {true, false, 0x1A400986u},
      {false, false, (0x1A400986u & 0x3FFFFFu) | 0x200000u},
      {true, true, (0x1A400986u & 0xFFFFC18Fu) | 0x180u},
      {false, true, (((0x1A400986u & 0x3FFFFFu) | 0x200000u) & 0xFFFFC18Fu) | 0x180u},
  };
  for (const auto& c : cases) EXPECT_EQ(fe_viewer_state_a(c.slides, c.picture), c.a) << c.slides << c.picture;
  // B: the texture, vertex format 5, the viewer's pairs, pack slot 1.
  const uint32_t plain = fe_viewer_state_b(400, false), upscaled = fe_viewer_state_b(400, true);
  const uint32_t shader = fe_viewer_shader_state_b(370);
  for (uint32_t b : {plain, upscaled, shader}) {
    EXPECT_EQ(b >> 11 & 0x7F, 5u);
    EXPECT_EQ(b >> 26 & 0x1F, 1u);
  }
  EXPECT_EQ(plain & 0x7FF, 400u);
  EXPECT_EQ(shader & 0x7FF, 370u);
  EXPECT_NE(plain >> 18 & 0xFF, upscaled >> 18 & 0xFF);
  EXPECT_NE(upscaled >> 18 & 0xFF, shader >> 18 & 0xFF);
  EXPECT_EQ(fe_viewer_shader_state_a(false), 0x1A404016u);
  EXPECT_EQ(fe_viewer_shader_state_a(true), (0x1A404016u & 0xFFFFC18Fu) | 0x180u);
}

// The gallery, driven through the test's input table.
struct FeGalleryTest : FeWidgetFixture {
  void SetUp() override {
    FeWidgetFixture::SetUp();
    fe_viewer_reset();
    fe_reset_message_boxes();
    fe_reset_caption_bars();
  }
  void TearDown() override {
    fe_viewer_reset();
    fe_reset_message_boxes();
    fe_reset_caption_bars();
    FeWidgetFixture::TearDown();
  }
  FeViewerTurn& newest() { return g_viewer.queue[(g_viewer.head + g_viewer.count - 1) % kFeViewerQueue]; }
  // Lets every queued turn finish its transitions.
  void settle() {
    for (int i = 0; i < 200; ++i) fe_update_viewer();
  }
  FeMessage& message() { return g_fe_message_boxes[1].lines[0].pending; }
};

TEST_F(FeGalleryTest, PagesAvailableFollowTheUnlockedGroups) {
  EXPECT_EQ(fe_viewer_pages_available(0), 0u);
  EXPECT_EQ(fe_viewer_pages_available(9), kFeGalleryPageCount);
  uint32_t fold_outs = 0;
  for (uint32_t i = 0; i < kFeGalleryPageCount; ++i) {
    fold_outs += kFeGalleryPages[i].flags & kFeViewerFoldOut;
    EXPECT_EQ(kFeGalleryPages[i].texture, 373 + i);
    if (i) {
      EXPECT_GE(kFeGalleryPages[i].group, kFeGalleryPages[i - 1].group);
    }
  }
  EXPECT_EQ(fold_outs, 67u);
  for (uint32_t g = 1; g <= 9; ++g) {
    const uint32_t n = fe_viewer_pages_available(g);
    EXPECT_EQ(kFeGalleryPages[n - 1].group, g - 1);
  }
}

TEST_F(FeGalleryTest, NothingUnlockedShowsTheMessageBlocksTurningAndAnsweringCloses) {
  fe_viewer_open_gallery(0, 0, 5);
  fe_update_viewer();
  ASSERT_EQ(g_viewer.current, &kFeGalleryContent);
  EXPECT_EQ(g_viewer.message, kFeViewerNothingUnlocked);
  EXPECT_EQ(message().kind, kFeMessageButton);
  EXPECT_EQ(message().string_id, 440u);
  EXPECT_EQ(message().label_a, 384);
  EXPECT_EQ(newest().page, 0);
  g_fe_fake.nav_sideways.forward_pressed = true;
  fe_update_viewer();
  EXPECT_EQ(g_viewer.count, 1);
  g_fe_fake.nav_sideways = NavActions{};
  g_fe_message_boxes[1].lines[0].answered = 1;
  fe_update_viewer();
  EXPECT_EQ(g_viewer.requested, nullptr);
  EXPECT_EQ(g_viewer.message, kFeViewerNoMessage);
  // The gallery fades for a quarter of a second, then closes.
  for (int i = 0; i < 10; ++i) fe_update_viewer();
  EXPECT_NE(g_viewer.current, nullptr);
  for (int i = 0; i < 10; ++i) fe_update_viewer();
  EXPECT_EQ(g_viewer.current, nullptr);
}

// The gallery opens on the page it was left on, at most the first locked
// page (its stand-in picture) or, with nothing locked, the last page.
TEST_F(FeGalleryTest, OpensOnTheResumePageAtMostTheFirstLockedOne) {
  const uint16_t two = fe_viewer_pages_available(2);
  const struct {
    uint8_t unlocked;
    uint16_t resume, page;
  } cases[] = {
      {2, 3, 3},
      {2, uint16_t(two - 1), uint16_t(two - 1)},
      {2, two, two},
      {2, 500, two},
      {9, 500, uint16_t(kFeGalleryPageCount - 1)},
  };
  for (const auto& c : cases) {
    fe_viewer_reset();
    fe_viewer_open_gallery(c.unlocked, c.unlocked, c.resume);
    fe_update_viewer();
    EXPECT_EQ(newest().page, c.page) << int(c.unlocked) << " " << c.resume;
  }
}

TEST_F(FeGalleryTest, NewGroupsShowTheirFirstPageAndTheNews) {
  fe_viewer_open_gallery(3, 1, 0);
  fe_update_viewer();
  EXPECT_EQ(newest().page, fe_viewer_pages_available(1));
  EXPECT_EQ(g_viewer.message, kFeViewerUnlockNews);
  EXPECT_EQ(message().kind, kFeMessageButton);
  EXPECT_EQ(message().second, kFeButtonAcceptAnswers);
  EXPECT_EQ(std::string(message().text, message().text_length).find("%"), std::string::npos);
}

TEST_F(FeGalleryTest, TurningPastTheLastUnlockedPageShowsTheLockedPageThenWraps) {
  const uint16_t available = fe_viewer_pages_available(2);
  fe_viewer_open_gallery(2, 2, uint16_t(available - 1));
  fe_update_viewer();
  EXPECT_EQ(newest().page, available - 1);
  settle();
  ASSERT_EQ(fe_viewer_turn(1, available, available + 1u, false), 1);
  EXPECT_EQ(newest().page, available);
  EXPECT_EQ(g_viewer.message, kFeViewerPageCount);
  EXPECT_EQ(message().kind, kFeMessageTextOnly);
  settle();
  ASSERT_EQ(fe_viewer_turn(1, available, available + 1u, false), 1);
  EXPECT_EQ(newest().page, 0);
  // Back into the open pages: the count text goes.
  EXPECT_EQ(g_viewer.message, kFeViewerNoMessage);
  settle();
  ASSERT_EQ(fe_viewer_turn(-1, available, available + 1u, false), -1);
  EXPECT_EQ(newest().page, available);
  EXPECT_TRUE(newest().flags & kFeTurnBackwards);
}

TEST_F(FeGalleryTest, AFourthTurnWhileThreeAreQueuedIsRefusedAndNoPagesNeverTurn) {
  fe_viewer_open_gallery(9, 9, 0);
  fe_update_viewer();
  // Pictures that are not resident never hold their in transition.
  ASSERT_EQ(fe_viewer_turn(1, kFeGalleryPageCount, kFeGalleryPageCount, false), 1);
  ASSERT_EQ(fe_viewer_turn(1, kFeGalleryPageCount, kFeGalleryPageCount, false), 1);
  EXPECT_EQ(g_viewer.count, 3);
  EXPECT_EQ(fe_viewer_turn(1, kFeGalleryPageCount, kFeGalleryPageCount, false), 0);
  EXPECT_EQ(g_viewer.count, 3);
  // Turns of a content without pages: refused, never a division by zero.
  EXPECT_EQ(fe_viewer_turn(1, 0, 0, true), 0);
  // The queue drains as the out transitions end.
  settle();
  EXPECT_EQ(g_viewer.count, 1);
  EXPECT_EQ(newest().page, 2);
}

TEST_F(FeGalleryTest, TransitionsFollowThePageAndTheDirection) {
  fe_viewer_open_gallery(9, 9, 0);
  fe_update_viewer();
  // Page 2 is fold-out, page 0 plain.
  ASSERT_TRUE(kFeGalleryPages[2].flags & kFeViewerFoldOut);
  ASSERT_FALSE(kFeGalleryPages[0].flags & kFeViewerFoldOut);
  ASSERT_EQ(fe_viewer_turn(1, kFeGalleryPageCount, kFeGalleryPageCount, false), 1);
  const FeViewerTurn& first = g_viewer.queue[g_viewer.head];
  EXPECT_EQ(first.out, 4);  // a plain page slides away
  EXPECT_EQ(newest().in, 3);
  settle();
  ASSERT_EQ(fe_viewer_turn(1, kFeGalleryPageCount, kFeGalleryPageCount, true), 1);
  settle();
  // Backwards from page 2 to page 1: the target decides (plain), mirrored out.
  ASSERT_EQ(fe_viewer_turn(-1, kFeGalleryPageCount, kFeGalleryPageCount, false), -1);
  const FeViewerTurn& left = g_viewer.queue[g_viewer.head];
  EXPECT_EQ(left.out, 4);
  EXPECT_TRUE(left.flags & kFeTurnOutMirrored);
  settle();
  // Forward the page shown decides: page 1 is plain, page 2 folds out.
  ASSERT_EQ(fe_viewer_turn(1, kFeGalleryPageCount, kFeGalleryPageCount, true), 1);
  settle();
  ASSERT_EQ(fe_viewer_turn(1, kFeGalleryPageCount, kFeGalleryPageCount, true), 1);
  EXPECT_EQ(g_viewer.queue[g_viewer.head].out, 6);
  EXPECT_EQ(newest().in, 5);
}

TEST_F(FeGalleryTest, BackClosesAndTheHelpCaptionGoesAtOnce) {
  fe_viewer_open_gallery(4, 4, 0);
  fe_update_viewer();
  EXPECT_EQ(g_viewer.caption, 0);
  g_fe_fake.back = true;
  fe_update_viewer();
  g_fe_fake.back = false;
  EXPECT_EQ(g_viewer.requested, nullptr);
  fe_update_viewer();
  EXPECT_EQ(g_viewer.caption, kFeViewerNoCaption);
  EXPECT_NE(g_viewer.current, nullptr);
  for (int i = 0; i < 20; ++i) fe_update_viewer();
  EXPECT_EQ(g_viewer.current, nullptr);
}

// The gallery's pictures as the draw list gets them: the newest turn on
// top, its page's texture, the pairs' words, the locked page's stand-in.
TEST_F(FeGalleryTest, TurnsAreDrawnOldestBelowWithTheirTexturesAndWords) {
  static TextureRef pictures[kFeGalleryPageCount];
  static TextureObject filled{};  // a picture counts once its texture is in
  filled.texture.id = 1;
  tex_table_init(kTexFirstDynamicId);
  for (uint32_t i = 0; i < kFeGalleryPageCount; ++i) {
    pictures[i] = TextureRef{};
    pictures[i].object = &filled;
    pictures[i].width = 640;
    pictures[i].height = 360;
    pictures[i].depth = 1;
    tex_set_slot_key(kFeGalleryPages[i].texture, &pictures[i], 0);
  }
  static TextureRef locked{};
  locked.width = locked.height = 8;
  locked.depth = 1;
  tex_set_slot_key(1, &locked, 0);
  const uint16_t available = fe_viewer_pages_available(1);
  fe_viewer_open_gallery(1, 1, uint16_t(available - 1));
  fe_update_viewer();
  settle();
  ASSERT_EQ(fe_viewer_turn(1, available, available + 1u, false), 1);
  fe_update_viewer();
  new_frame();
  fe_draw_viewer();
  const uint8_t cls = gfx_builtin_class_index(GFX_CLASS_EMBEDDED_COMMANDS);
  std::vector<const EmbeddedCommandRecord*> items;
  for (const DrawRecord* r = g_gfx_layers[kFeGalleryContent.draw_layer].lists[cls].first; r; r = r->next)
    items.push_back(reinterpret_cast<const EmbeddedCommandRecord*>(reinterpret_cast<const char*>(r) -
                                                                   offsetof(EmbeddedCommandRecord, header)));
  ASSERT_EQ(items.size(), 2u);
  // The newest (the locked page, texture 1) first at sort layer 0, then the
  // page it turns away from, sliding out with the paper.
  EXPECT_EQ(items[0]->header.order, 0);
  EXPECT_EQ(items[0]->words.hi & 0x7FF, 1u);
  EXPECT_EQ(items[1]->header.order, 1);
  EXPECT_EQ(items[1]->words.hi & 0x7FF, kFeGalleryPages[available - 1].texture);
  EXPECT_EQ(items[1]->words.lo, fe_viewer_state_a(true, false));
  // Smaller than the screen and allowed by the content: the upscaled pair.
  EXPECT_EQ(items[1]->words.hi, fe_viewer_state_b(kFeGalleryPages[available - 1].texture, true));
  tex_table_init(kTexFirstDynamicId);
}

// An archive picture's reference is bound to its id before its data row is
// in: it is not resident (nor shown) until it holds its texture.
TEST_F(FeGalleryTest, APictureIsResidentOnlyOnceItsTextureIsIn) {
  static TextureRef picture{};
  static TextureObject object{};
  tex_table_init(kTexFirstDynamicId);
  const uint16_t id = kFeGalleryPages[0].texture;
  tex_set_slot_key(id, &picture, 0);
  FePreviewSet closed{};
  fe_preview_reset(&closed, nullptr);
  EXPECT_FALSE(fe_preview_resident(&closed, id));
  EXPECT_FALSE(fe_preview_has_picture(id));
  picture.object = &object;  // a device texture not yet made
  EXPECT_FALSE(fe_preview_resident(&closed, id));
  object.texture.id = 1;
  EXPECT_TRUE(fe_preview_resident(&closed, id));
  EXPECT_TRUE(fe_preview_has_picture(id));
  // The first page's slot lets go of the stand-in, or later tests would
  // find the gallery's first picture already in.
  tex_table_init(kTexFirstDynamicId);
}

// A gallery page whose picture can never come (no source, or its load
// fails) shows the locked pages' stand-in once its load has failed, and is
// not asked for again; a turn away from it works as from any page.
TEST_F(FeGalleryTest, APictureThatCanNeverComeShowsTheStandInAndIsNotAskedAgain) {
  static TextureRef locked{};
  locked.width = locked.height = 8;
  locked.depth = 1;
  tex_table_init(kTexFirstDynamicId);
  tex_set_slot_key(1, &locked, 0);
  {
    const PreviewStreamerScope streamer;  // every picture "/nowhere/<id>.png"
    fe_viewer_open_gallery(1, 1, 0);
    const uint16_t first = kFeGalleryPages[0].texture;
    for (int i = 0; i < 2000 && newest().resident != kFeTurnStandIn; ++i) {
      fe_update_viewer();
      tex_stream_frame();
      os_sleep_ms(1);
    }
    ASSERT_EQ(newest().resident, kFeTurnStandIn);
    EXPECT_TRUE(fe_preview_missing(&g_viewer.set, first));
    for (int i = 0; i < 5; ++i) fe_update_viewer();
    const StreamIdMap& map = g_tex_stream.id_map[first];
    EXPECT_EQ(g_tex_stream.headers[map.pool].entries[map.entry].state, TEX_SLOT_IDLE) << "asked for again";
    new_frame();
    fe_draw_viewer();
    const uint8_t cls = gfx_builtin_class_index(GFX_CLASS_EMBEDDED_COMMANDS);
    const DrawRecord* r = g_gfx_layers[kFeGalleryContent.draw_layer].lists[cls].first;
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(reinterpret_cast<const EmbeddedCommandRecord*>(reinterpret_cast<const char*>(r) -
                                                             offsetof(EmbeddedCommandRecord, header))
                      ->words.hi &
                  0x7FF,
              1u);
    settle();
    EXPECT_EQ(fe_viewer_turn(1, fe_viewer_pages_available(1), fe_viewer_pages_available(1), false), 1);
    // The set closes while the test's streamer still stands.
    fe_viewer_reset();
  }
  tex_table_init(kTexFirstDynamicId);
}

// The gallery package's index: a picture is found only inside a sound index
// and only when its size and byte range fit the pack.
TEST(FeGalleryPack, APictureIsFoundOnlyInsideASoundIndexAndPack) {
  const auto index = [](uint32_t magic, uint32_t count, uint16_t id, uint16_t w, uint16_t h, uint32_t offset,
                        uint32_t size) {
    std::vector<uint8_t> out;
    const auto put = [&](uint32_t value, int bytes) {
      for (int i = 0; i < bytes; ++i) out.push_back(uint8_t(value >> (8 * i)));
    };
    put(magic, 4), put(count, 4);
    put(400, 2), put(64, 2), put(36, 2), put(0, 2), put(0, 4), put(100, 4);  // another picture first
    put(id, 2), put(w, 2), put(h, 2), put(0, 2), put(offset, 4), put(size, 4);
    return out;
  };
  constexpr uint32_t kMagic = kFeGalleryIndexMagic;
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    uint64_t pack;
    bool found;
  } cases[] = {
      {"a sound record", index(kMagic, 2, 373, 640, 360, 112, 5000), 5112, true},
      {"another id", index(kMagic, 2, 374, 640, 360, 112, 5000), 5112, false},
      {"a foreign magic", index(0x474E5089, 2, 373, 640, 360, 112, 5000), 5112, false},
      {"a count past the index's end", index(kMagic, 3, 373, 640, 360, 112, 5000), 5112, false},
      {"a count that wraps", index(kMagic, 0x10000001u, 373, 640, 360, 112, 5000), 5112, false},
      {"a range past the pack", index(kMagic, 2, 373, 640, 360, 112, 5001), 5112, false},
      {"an offset that wraps", index(kMagic, 2, 373, 640, 360, 0xFFFFFF00u, 0x200), 5112, false},
      {"no bytes", index(kMagic, 2, 373, 640, 360, 112, 0), 5112, false},
      {"no width", index(kMagic, 2, 373, 0, 360, 112, 5000), 5112, false},
      {"an edge past the largest", index(kMagic, 2, 373, 8192, 360, 112, 5000), 5112, false},
  };
  for (const Case& c : cases) {
    FeGalleryPackEntry e{};
    EXPECT_EQ(fe_gallery_pack_find(c.bytes.data(), uint32_t(c.bytes.size()), c.pack, 373, &e), c.found) << c.what;
    if (c.found) {
      EXPECT_TRUE(e.width == 640 && e.height == 360 && e.offset == 112 && e.size == 5000);
    }
  }
  const std::vector<uint8_t> sound = index(kMagic, 2, 373, 640, 360, 112, 5000);
  FeGalleryPackEntry e{};
  EXPECT_FALSE(fe_gallery_pack_find(sound.data(), 7, 5112, 373, &e)) << "shorter than its head";
  EXPECT_FALSE(fe_gallery_pack_find(nullptr, 0, 5112, 373, &e));
}

}  // namespace
