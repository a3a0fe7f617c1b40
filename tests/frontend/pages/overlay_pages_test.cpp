// The overlay pages' lists: their order, the held-song half, the cover boxes
// and the bounded text fitting.
#include "frontend/pages/overlay_pages.h"

#include <string>
#include <vector>

#include "../fe_widget_fixture.h"
#include "frontend/pages/caption.h"
#include "frontend/pages/message.h"
#include "frontend/pages/text_style.h"
#include "frontend/pages/utils.h"

namespace {

// The trace callback captures nothing, so it logs to a vector at namespace scope instead of a
// fixture member.
std::vector<std::string> g_fe_pages_log;

struct FePagesTest : FeWidgetFixture {
  void SetUp() override {
    FeWidgetFixture::SetUp();
    g_fe_pages_log.clear();
    fe_pages_set_trace([](const char* name, bool drawing) {
      g_fe_pages_log.push_back(std::string(drawing ? "draw " : "update ") + name);
    });
  }
  // The trace hook and the page mode are globals that outlive the fixture. Both are put back here,
  // or a later test would start in the last mode set and keep filling the log.
  void TearDown() override {
    fe_pages_set_trace(nullptr);
    g_fe_page_mode = 0;
    FeWidgetFixture::TearDown();
  }
};

// The part that runs only with kFePagesSetUp, in the order the trace must report it. Updating and
// drawing share this order, so one list serves both.
const std::vector<std::string> kFeSetUpHalf = {
    "caption bar 1", "message box 1", "controller layout", "song select", "picture viewer", "visual toggles",
    "info box",      "scrolling text", "binding page",    "resolution list", "choice list",  "ship select"};

// The draw layers of the overlay's items and of the scene's front UI layer.
constexpr uint32_t kFeOverlayItemLayer = 22;
constexpr uint32_t kFeSceneFrontLayer = 18;
// Counts by following each of the layer's lists to its null link, so the result covers whatever is
// queued there, whichever page queued it.
uint32_t fe_pages_records_on(uint32_t layer) {
  uint32_t n = 0;
  for (const DrawRecordList& list : g_gfx_layers[layer].lists)
    for (const DrawRecord* r = list.first; r; r = r->next) ++n;
  return n;
}

// The verb carries its own trailing space to match the strings the trace logs. For example "draw
// ", {"cover"} and true give thirteen entries: "draw cover", then the twelve of the set-up half.
std::vector<std::string> fe_pages_expected(const char* verb, std::vector<std::string> first, bool set_up) {
  std::vector<std::string> out;
  for (const std::string& s : first) out.push_back(std::string(verb) + s);
  if (set_up)
    for (const std::string& s : kFeSetUpHalf) out.push_back(std::string(verb) + s);
  return out;
}

// The two mode bits act independently. kFePagePrimary chooses between the front half and a lone
// "clear front"; kFePagesSetUp adds the rest, with the cover ahead of it when drawing. "clear
// front" is an update step only, so with neither bit the draw log stays empty.
TEST_F(FePagesTest, ListsRunInOrder) {
  const struct {
    const char* name;
    uint8_t mode;
    std::vector<std::string> update, draw;
  } cases[] = {
      {"before set-up: the front half only", kFePagePrimary,
       fe_pages_expected("update ", {"caption bar 0", "message box 0", "result page"}, false),
       fe_pages_expected("draw ", {"caption bar 0", "message box 0", "result page"}, false)},
      {"set up, no song held", kFePagePrimary | kFePagesSetUp,
       fe_pages_expected("update ", {"caption bar 0", "message box 0", "result page"}, true),
       fe_pages_expected("draw ", {"caption bar 0", "message box 0", "result page", "cover"}, true)},
      {"a song held by an in-game menu", kFePagesSetUp, fe_pages_expected("update ", {"clear front"}, true),
       fe_pages_expected("draw ", {"cover"}, true)},
      {"neither", 0, fe_pages_expected("update ", {"clear front"}, false), {}},
  };
  for (const auto& c : cases) {
    g_fe_page_mode = c.mode;
    g_fe_pages_log.clear();
    fe_pages_update();
    EXPECT_EQ(g_fe_pages_log, c.update) << c.name;
    // Emptied between the passes so that each comparison sees one pass alone.
    g_fe_pages_log.clear();
    new_frame();
    fe_pages_draw();
    EXPECT_EQ(g_fe_pages_log, c.draw) << c.name;
  }
}

TEST_F(FePagesTest, AHeldSongClearsTheFrontBarAndBoxEveryFrame) {
  fe_pages_setup();
  EXPECT_EQ(g_fe_page_mode, kFePagePrimary | kFePagesSetUp);
  fe_post_caption_text(0, "ab", 2, false);
  // A pending kind on a single line is enough for the next update to open the box: shown becomes
  // 0, and returns to -1 once the box is cleared.
  g_fe_message_boxes[0].lines[0].pending.kind = kFeMessageTextOnly;
  fe_pages_update();
  EXPECT_EQ(g_fe_caption_bars[0].current.kind, kFeTextLiteral);
  EXPECT_EQ(g_fe_message_boxes[0].shown, 0);
  // Removing kFePagePrimary while keeping the set-up bit is the state of a held song; the clearing
  // is done by the update that follows.
  g_fe_page_mode = kFePagesSetUp;
  fe_pages_update();
  EXPECT_EQ(g_fe_caption_bars[0].current.kind, kFeTextNone);
  EXPECT_EQ(g_fe_caption_bars[0].pending.kind, kFeTextNonePending);
  EXPECT_EQ(g_fe_message_boxes[0].shown, -1);
  EXPECT_EQ(g_fe_message_boxes[0].lines[0].current.kind, kFeMessageEmpty);
}

// The song-over menu holds the song yet shows its completion and coaching
// line in bar 0: kept, the bar runs and draws on the overlay; once let go,
// the held song clears it again.
TEST_F(FePagesTest, AHeldCaptionKeepsTheFrontBarWhileTheSongIsHeld) {
  fe_pages_setup();
  g_fe_page_mode = kFePagesSetUp;
  fe_pages_keep_held_caption(true);
  fe_post_caption_text(0, "ab", 2, false);
  fe_pages_update();
  EXPECT_EQ(g_fe_caption_bars[0].current.kind, kFeTextLiteral);
  g_fe_pages_log.clear();
  new_frame();
  fe_pages_draw();
  // Calling front() on an empty vector is undefined, so the test stops here if nothing was traced.
  ASSERT_FALSE(g_fe_pages_log.empty());
  EXPECT_EQ(g_fe_pages_log.front(), "draw cover") << "bar 0 draws outside the front half's trace";
  EXPECT_GT(fe_pages_records_on(kFeOverlayItemLayer), 0u) << "bar 0's panel and text went to the overlay";
  EXPECT_EQ(fe_pages_records_on(kFeSceneFrontLayer), 0u) << "the scene's front layer is not drawn in a held song";
  fe_pages_keep_held_caption(false);
  EXPECT_EQ(g_fe_page_mode, kFePagesSetUp);
  fe_pages_update();
  EXPECT_EQ(g_fe_caption_bars[0].current.kind, kFeTextNone);
}

TEST_F(FePagesTest, CoverBoxesHoldOnlyOpenPages) {
  fe_pages_setup();
  new_frame();
  fe_pages_build_cover();
  const AnchoredRect anywhere{-640, -360, 640, 360, 0, 0};
  // The first argument is how many boxes to test, counted from box 0: 4 tests boxes 0 to 3, 3
  // tests boxes 0 to 2. Message box 1 fills box 3, so only a count of 4 finds it.
  for (int32_t layer : {0, 1, 2, 3, 4}) EXPECT_FALSE(fe_rect_covered(layer, anywhere)) << "nothing open, " << layer;
  g_fe_message_boxes[1].lines[0].pending.kind = kFeMessageTextOnly;
  fe_update_message_boxes(1);
  fe_pages_build_cover();
  EXPECT_TRUE(fe_rect_covered(4, anywhere)) << "the overlay box covers what lies below layer 3";
  EXPECT_FALSE(fe_rect_covered(3, anywhere)) << "but not layers 0-2";
  // The scene's UI layers are -1 and -2: they test no box at all.
  EXPECT_FALSE(fe_rect_covered(-1, anywhere));
  EXPECT_FALSE(fe_rect_covered(-2, anywhere));
  fe_cover_add(7, anywhere);
  fe_cover_add(-1, anywhere);
  EXPECT_FALSE(fe_rect_covered(3, anywhere)) << "boxes outside 0-3 are ignored";
}

// Only a factor between 0 and 1 may shrink the text; with 1 or more, repeated scaling would never
// reach a smaller size. At 0.75 the sizes run 27, 20.25, 15.19, 11.39, 8.54, 6.41, 4.81, then
// 3.60, which is raised to the floor of 4.
TEST_F(FePagesTest, FaultTextFittingEndsWhateverTheFactor) {
  const TextParams params = fe_ui_text_params(27.0f, 2 << 4);
  std::string text;
  for (int i = 0; i < 400; ++i) text += "ab ";
  const AnchoredRect small{0, 0, 200, 40, 0, 0};
  const struct {
    const char* name;
    float factor, size;
  } cases[] = {
      {"a shrinking factor stops at 4", 0.75f, 4.0f},
      {"a factor of 1 does not shrink", 1.0f, 27.0f},
      {"a growing factor does not grow", 1.5f, 27.0f},
      {"a zero factor does nothing", 0.0f, 27.0f},
  };
  for (const auto& c : cases)
    EXPECT_FLOAT_EQ(fe_fit_text_size(text.c_str(), uint32_t(text.size()), small, params, 27.0f, c.factor), c.size)
        << c.name;
  EXPECT_FLOAT_EQ(fe_fit_text_size("ab", 2, AnchoredRect{0, 0, 600, 200, 0, 0}, params, 27.0f, 0.75f), 27.0f)
      << "a text that fits keeps its size";
}

}  // namespace
