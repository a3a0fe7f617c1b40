#include "frontend/map/screen.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "data/save/saved_game.h"
#include "frontend/map/draw.h"
#include "frontend/map/graph.h"
#include "frontend/pages/info_box.h"
#include "frontend/pages/message.h"
#include "fx/play_view.h"
#include "play/song/challenges.h"
#include "render/view/cameras.h"
#include "support/save_builder.h"
#include "../fe_widget_fixture.h"

namespace {

// A map of the test's own: nodes placed by hand and linked as walks would
// have taken them.
class MapScreenTest : public FeWidgetFixture {
 protected:
  void SetUp() override {
    FeWidgetFixture::SetUp();
    saved_save_ = g_save.live;
    ASSERT_TRUE(save_as_loaded(make_save_record(0), &g_save.live));
    saved_aspect_ = g_cam_main_view.params.aspect;
    g_cam_main_view.params.aspect = 16.0f / 9.0f;
    g_map = MapGraph{};
    g_map_walk = MapWalkRecord{};
    g_map_screen = MapScreen{};
    fe_reset_message_boxes();
    fe_info_reset();
    sounds_before_ = 0;
  }
  void TearDown() override {
    g_map = MapGraph{};
    g_map_walk = MapWalkRecord{};
    g_map_screen = MapScreen{};
    fe_reset_message_boxes();
    fe_info_reset();
    g_save.live = saved_save_;
    g_cam_main_view.params.aspect = saved_aspect_;
    FeWidgetFixture::TearDown();
  }
  MapNode* add(uint16_t code, uint8_t column, uint8_t row) {
    MapNode* n = &g_map.nodes[g_map.count++];
    n->code = code;
    n->column = column;
    n->row = row;
    return n;
  }
  // A taken link leaving `from` in slot s (0 to a lower row, 1 along, 2 to a
  // higher one).
  static void link(MapNode* from, int s, MapNode* to, bool taken = true) {
    from->out_link[s] = to;
    to->in_link[2 - s] = from;
    if (taken) {
      from->out_flag[s] |= kMapLinkTaken;
      to->in_flag[2 - s] |= kMapLinkTaken;
    }
  }
  void open_overview() {
    fe_map_enter();
    g_map.mode = kMapOverview;
  }
  void step(int frames = 1, float dt = 1.0f / 60.0f) {
    for (int i = 0; i < frames; ++i) {
      g_frame_state.dt = dt;
      fe_map_update_with(dt);
    }
  }
  void press_accept(bool down) { g_fe_fake.pressed[kFeActionAccept][0] = down; }
  SaveRecord saved_save_;
  float saved_aspect_ = 0;
  size_t sounds_before_;
};

// start -> c0 -> c1 along row 2; c1 up to c2 (row 1, column 3); c1 on to a
// gate whose landing starts the second region.
struct SmallMap {
  MapNode *start, *c0, *c1, *c2, *gate, *landing, *far;
};

class MapScreenSmall : public MapScreenTest {
 protected:
  void SetUp() override {
    MapScreenTest::SetUp();
    m_.start = add(0x000, 0, 2);
    m_.c0 = add(0x100, 1, 2);
    m_.c1 = add(0x101, 2, 2);
    m_.c2 = add(0x102, 3, 1);
    m_.gate = add(0x300, 3, 2);
    m_.landing = add(0x400, 97, 2);
    m_.far = add(0x103, 98, 2);
    link(m_.start, 1, m_.c0);
    link(m_.c0, 1, m_.c1);
    link(m_.c1, 0, m_.c2);
    link(m_.c1, 1, m_.gate);
    link(m_.gate, 1, m_.landing);
    link(m_.landing, 1, m_.far);
    g_map.first_region_end = 89;
    g_map.second_region_end = 107;
  }
  SmallMap m_;
};

TEST_F(MapScreenSmall, NeighboursFollowVisitedLinksOnly) {
  struct Case {
    MapNode* node;
    int direction;
    MapNode* expected;
  };
  const Case cases[] = {
      {m_.c1, kMapUp, m_.c2},         {m_.c2, kMapDown, m_.c1},     {m_.c1, kMapForward, m_.gate},
      {m_.c1, kMapBackward, m_.c0},   {m_.c2, kMapForward, nullptr}, {m_.c2, kMapBackward, nullptr},
      {m_.start, kMapBackward, nullptr}, {m_.c0, kMapDown, nullptr},
  };
  for (const Case& c : cases)
    EXPECT_EQ(fe_map_neighbour(c.direction, c.node), c.expected) << std::hex << c.node->code << " " << c.direction;
  // A link no walk took is not offered.
  m_.c1->out_flag[0] = 0;
  m_.c2->in_flag[2] = 0;
  EXPECT_EQ(fe_map_neighbour(kMapUp, m_.c1), nullptr);
}

TEST_F(MapScreenSmall, TenLockedFramesStillMoveAndSpring) {
  g_map_screen.remembered_node = 2;  // c1, entered
  open_overview();
  EXPECT_EQ(g_map_screen.cursor.node, m_.c1);
  g_map_screen.cam_x.value += 10.0f;  // off its target: the spring must pull it back
  const float before = g_map_screen.cam_x.value;
  g_fe_fake.nav.back_pressed = true;  // action 1: up to c2
  g_fe_fake.back = true;
  step();
  g_fe_fake.nav = NavActions{};
  EXPECT_EQ(g_map_screen.cursor.node, m_.c2) << "the cursor moves while locked";
  step(kMapEntryLock - 1);
  EXPECT_EQ(g_map.mode, kMapOverview) << "no back while locked";
  EXPECT_EQ(g_map_screen.result, kMapResultNone);
  EXPECT_LT(g_map_screen.cam_x.value, before);
  EXPECT_EQ(g_map_screen.cursor.y, 1.0f) << "the glide went on";
  step();
  EXPECT_EQ(g_map_screen.result, kMapResultLeave) << "the first free frame takes the back";
}

TEST_F(MapScreenSmall, ARememberedNodeNeverEnteredStartsAtTheStart) {
  MapNode* lone = add(0x104, 5, 4);
  g_map_screen.remembered_node = fe_map_node_index(lone);
  fe_map_enter();
  EXPECT_EQ(g_map_screen.cursor.node, m_.start);
  EXPECT_EQ(g_map_screen.cursor.x, 0.0f);
  EXPECT_EQ(g_map_screen.cursor.y, 2.0f);
  EXPECT_EQ(g_map_screen.input_lock, kMapEntryLock);
}

TEST_F(MapScreenSmall, MovesGlideByStyleAndQueueOnce) {
  // Along the row first: from c2 (3, 1) down to c1 (2, 2) at 6 units a second.
  g_map_screen.cursor.node = m_.c2;
  g_map_screen.cursor.x = 3;
  g_map_screen.cursor.y = 1;
  fe_map_move_cursor(m_.c1, kMapAlongFirst);
  EXPECT_EQ(g_fe_fake.sounds.back(), kMapSoundStep);
  fe_map_update_cursor_motion(0.1f);  // s = 0.6
  EXPECT_NEAR(g_map_screen.cursor.x, 2.4f, 1e-5f);
  EXPECT_NEAR(g_map_screen.cursor.y, 1.0f, 1e-5f);
  fe_map_update_cursor_motion(0.1f);  // s = 1.2: the row is done, 0.2 across
  EXPECT_NEAR(g_map_screen.cursor.x, 2.0f, 1e-5f);
  EXPECT_NEAR(g_map_screen.cursor.y, 1.2f, 1e-5f);
  // Two more requests: the first waits, the second is dropped.
  fe_map_move_cursor(m_.c0, kMapAlongFirst);
  fe_map_move_cursor(m_.gate, kMapAlongFirst);
  EXPECT_EQ(g_map_screen.cursor.queued, m_.c0);
  fe_map_update_cursor_motion(0.2f);  // s = 2.4 > 2: arrives, the queued move starts
  EXPECT_EQ(g_map_screen.cursor.from, m_.c1);
  EXPECT_EQ(g_map_screen.cursor.node, m_.c0);
  EXPECT_EQ(g_map_screen.cursor.queued, nullptr);
  EXPECT_EQ(g_map_screen.cursor.x, 2.0f);
  EXPECT_EQ(g_map_screen.cursor.y, 2.0f);

  // Across rows first: c1 (2, 2) up to c2 (3, 1).
  g_map_screen.cursor = MapCursor{};
  g_map_screen.cursor.node = m_.c1;
  fe_map_move_cursor(m_.c2, kMapAcrossFirst);
  fe_map_update_cursor_motion(0.1f);
  EXPECT_NEAR(g_map_screen.cursor.x, 2.0f, 1e-5f);
  EXPECT_NEAR(g_map_screen.cursor.y, 1.4f, 1e-5f);
  fe_map_update_cursor_motion(0.1f);
  EXPECT_NEAR(g_map_screen.cursor.x, 2.2f, 1e-5f);
  EXPECT_NEAR(g_map_screen.cursor.y, 1.0f, 1e-5f);
}

TEST_F(MapScreenSmall, UpAndDownTakeTheDiagonalAcrossFirstSidewaysDoesNot) {
  g_map_screen.remembered_node = 2;
  open_overview();
  g_map_screen.input_lock = 0;
  // Actions 3 and 4 follow the row only: from c2 nothing leads sideways.
  g_map_screen.cursor.node = m_.c2;
  g_fe_fake.nav_sideways.back_pressed = true;
  step();
  EXPECT_EQ(g_map_screen.cursor.node, m_.c2);
  g_fe_fake.nav_sideways = NavActions{};
  g_fe_fake.nav.forward_pressed = true;  // action 2: towards a higher row
  step();
  EXPECT_EQ(g_map_screen.cursor.node, m_.c1);
  EXPECT_EQ(g_map_screen.cursor.exit_style, kMapAcrossFirst);
}

TEST_F(MapScreenSmall, WarpsJumpAtOnceAndRunTheQueuedMove) {
  g_map_screen.cursor.node = m_.gate;
  fe_map_take_warp(m_.gate);
  EXPECT_EQ(g_map_screen.cursor.node, m_.landing);
  EXPECT_EQ(g_map_screen.cursor.from, nullptr) << "a jump, no glide";
  EXPECT_EQ(g_map_screen.cursor.x, 97.0f);
  EXPECT_EQ(g_fe_fake.sounds.back(), kMapSoundWarp);
  fe_map_take_warp(m_.landing);
  EXPECT_EQ(g_map_screen.cursor.node, m_.gate);
}

TEST_F(MapScreenSmall, ClicksWalkTheCursorToTheirNode) {
  g_map_screen.remembered_node = 1;  // c0
  open_overview();
  g_map_screen.input_lock = 0;
  fe_map_on_pick(uint32_t(fe_map_node_index(m_.c2)), 0, Vec4{}, Vec4{});
  EXPECT_EQ(g_map_screen.cursor.walk_target, m_.c2);
  EXPECT_EQ(g_map_screen.hover_node, m_.c2);
  EXPECT_EQ(fe_map_path_first_step(fe_map_node_index(m_.c2)), kMapForward);
  for (int i = 0; i < 60 && g_map_screen.cursor.walk_target; ++i) step();
  step(30);
  EXPECT_EQ(g_map_screen.cursor.node, m_.c2);
  EXPECT_EQ(g_map_screen.cursor.walk_target, nullptr);
  // A click on the cursor's node zooms in; in the close view it chooses.
  fe_map_on_pick(uint32_t(fe_map_node_index(m_.c2)), 0, Vec4{}, Vec4{});
  EXPECT_EQ(g_map.mode, kMapCloseView);
  fe_map_on_pick(uint32_t(fe_map_node_index(m_.c2)), 0, Vec4{}, Vec4{});
  EXPECT_EQ(g_map_screen.pick_select, 1);
  step();
  EXPECT_EQ(g_map_screen.result, kMapResultStart);
  EXPECT_EQ(g_map.mode, kMapClosing);
  EXPECT_EQ(fe_map_cursor_challenge(), 2);
  // A node never entered only changes what the box shows.
  MapNode* lone = add(0x104, 5, 4);
  g_map.mode = kMapOverview;
  fe_map_on_pick(uint32_t(fe_map_node_index(lone)), 0, Vec4{}, Vec4{});
  EXPECT_EQ(g_map_screen.hover_node, lone);
  EXPECT_EQ(g_map_screen.cursor.walk_target, nullptr);
}

TEST_F(MapScreenSmall, BackLeavesFromTheOverviewAndClosesTheCloseView) {
  open_overview();
  g_map_screen.input_lock = 0;
  g_map.mode = kMapCloseView;
  g_fe_fake.back = true;
  step();
  EXPECT_EQ(g_map.mode, kMapOverview);
  step();
  EXPECT_EQ(g_map_screen.result, kMapResultLeave);
  EXPECT_EQ(g_map.mode, kMapClosing);
  g_fe_fake.back = false;
  for (int i = 0; i < 300 && g_map.mode == kMapClosing; ++i) step();
  EXPECT_EQ(g_map.mode, kMapInactive) << "the camera rose past 30";
  EXPECT_GE(g_map_screen.cam_y.value, 30.0f);
}

// Where a map column shows across the view (0 the middle, 1 the edge) with
// the camera at cam_x, through the map's own point on the drum.
float map_column_on_screen(float column, float cam_x, float zoom, float view_half_tan) {
  const MapScreen saved = g_map_screen;
  g_map_screen.cam_x.value = cam_x;
  g_map_screen.zoom.value = zoom;
  g_map_screen.cam_y.value = 0.0f;
  const Vec4 p = fe_map_node_point(column, 0.0f);
  g_map_screen = saved;
  return p.x / p.z / view_half_tan;
}

TEST_F(MapScreenSmall, TheBackgroundRunsOnTheMapClockWhileItShows) {
  PlayView view;
  view.song_seconds = 7.0f;
  fe_map_lend_clock(&view);
  EXPECT_EQ(view.song_seconds, 7.0f) << "an inactive map leaves the play's clock";
  open_overview();
  step(30);
  fe_map_lend_clock(&view);
  EXPECT_NEAR(view.song_seconds, 0.5f, 1e-4f);
  EXPECT_NEAR(double(view.song_seconds), g_map_screen.map_clock, 1e-4);
}

TEST(MapCamera, TheRegionsEndsStayInTheView) {
  // The menu camera's views (the default and the alternate camera), a
  // 45-degree one, on wide and square screens, in both zooms.
  const float fovs[] = {kDefaultMainFov, 0.80285144f, 0.78539816f};
  const float aspects[] = {16.0f / 9.0f, 4.0f / 3.0f};
  const float zooms[] = {kMapOverviewZoom, kMapCloseZoom};
  for (float fov : fovs)
    for (float aspect : aspects)
      for (float zoom : zooms) {
        const float t = std::tan(0.5f * fov) * aspect;
        const float first = fe_map_camera_centre(zoom, 0, 0, 89, t);
        const float last = fe_map_camera_centre(zoom, 89, 0, 89, t);
        // The ends sit just inside the edge: the view is used, nothing cut.
        EXPECT_NEAR(map_column_on_screen(0, first, zoom, t), kMapViewEdge, 1e-3f) << fov << " " << aspect << " " << zoom;
        EXPECT_NEAR(map_column_on_screen(89, last, zoom, t), -kMapViewEdge, 1e-3f) << fov << " " << aspect << " " << zoom;
        EXPECT_NEAR(fe_map_camera_centre(zoom, 44, 0, 89, t), 220.0f, 1e-3f) << "free in the middle";
      }
}

TEST(MapCamera, ARegionNarrowerThanTheViewIsCentred) {
  // The second region, columns 97 to 107, is narrower than a 45-degree view.
  const float t = std::tan(0.39269908f) * 16.0f / 9.0f;
  ASSERT_GT(2.0f * fe_map_view_half(kMapOverviewZoom, t), 50.0f);
  for (float column : {97.0f, 100.0f, 107.0f})
    EXPECT_NEAR(fe_map_camera_centre(kMapOverviewZoom, column, 97, 107, t), 510.0f, 1e-3f) << column;
}

TEST(MapCamera, SpringsSettleWithoutOvershoot) {
  MapSpring s{0.0f, 10.0f, 0.0f};
  float last = 0.0f;
  for (int i = 0; i < 120; ++i) {
    fe_map_spring(&s, 10.0f, 1.0f / 60.0f);
    EXPECT_GE(s.value, last);
    EXPECT_LE(s.value, 10.0f);
    last = s.value;
  }
  EXPECT_NEAR(s.value, 10.0f, 0.01f);
}

TEST(MapTiers, ColoursAndMarks) {
  MapTierColour t[kMapTiers];
  fe_map_tier_colours(t);
  EXPECT_EQ(t[0].mark, 1);
  EXPECT_EQ(t[25].mark, 9);  // 7.5 rounds away from zero
  for (const MapTierColour& c : t) EXPECT_EQ(c.colour >> 24, 0xFFu);
  EXPECT_NE(t[0].colour, t[25].colour);
}

// A tree of taken links, two children a node: the search's ring fills before
// the last leaf is reached.
TEST_F(MapScreenTest, AFullSearchRingEndsTheSearch) {
  MapNode* root = add(0x000, 0, 2);
  MapNode* level[64];
  int count = 1;
  level[0] = root;
  int first = 0;
  for (int depth = 0; depth < 5; ++depth) {
    const int end = count;
    for (int i = first; i < end; ++i) {
      MapNode* a = add(0x100, uint8_t(depth + 1), 0);
      MapNode* b = add(0x100, uint8_t(depth + 1), 4);
      link(level[i], 0, a);
      link(level[i], 2, b);
      level[count++] = a;
      level[count++] = b;
    }
    first = end;
  }
  g_map_screen.cursor.node = root;
  EXPECT_EQ(fe_map_path_first_step(fe_map_node_index(level[2])), kMapDown);
  EXPECT_EQ(fe_map_path_first_step(fe_map_node_index(level[12])), kMapDown) << "depth 3 still fits";
  EXPECT_EQ(fe_map_path_first_step(fe_map_node_index(level[count - 1])), kMapNoDirection);
  MapNode* lone = add(0x101, 9, 2);
  EXPECT_EQ(fe_map_path_first_step(fe_map_node_index(lone)), kMapNoDirection);
}

TEST_F(MapScreenTest, TheRevealGrowsThenNamesTheTwoLowestLevels) {
  MapNode* start = add(0x000, 0, 2);
  MapNode* a = add(0x220, 1, 2);  // level 32
  MapNode* b = add(0x221, 2, 2);  // level 33
  link(start, 1, a);
  link(a, 1, b);
  MapWalkRecord& w = g_map_walk;
  w.new_levels = (1ull << 33) | (1ull << 32) | (1ull << 40);
  w.edges[0] = {start, a, 0};
  w.edges[1] = {a, b, 1};
  w.count = 2;
  w.end_depth = 3.0f;
  EXPECT_TRUE(fe_map_update_reveal(0.5f));
  EXPECT_EQ(w.reveal_state, kMapRevealPause);
  EXPECT_TRUE(fe_map_update_reveal(0.5f));
  EXPECT_TRUE(fe_map_update_reveal(0.5f));
  EXPECT_EQ(w.reveal_state, kMapRevealGrow);
  EXPECT_EQ(g_fe_fake.sounds.back(), kMapSoundRevealStart);
  // The front passes depth 1 (level 32's edge) and depth 2 (level 33's):
  // one level sound each, never two a frame.
  int shown = 0;
  for (int i = 0; i < 40 && w.reveal_state == kMapRevealGrow; ++i) {
    const size_t before = g_fe_fake.sounds.size();
    fe_map_update_reveal(0.1f);
    int now = 0;
    for (size_t k = before; k < g_fe_fake.sounds.size(); ++k) now += g_fe_fake.sounds[k] == kMapSoundLevelShown;
    EXPECT_LE(now, 1);
    shown += now;
  }
  EXPECT_EQ(shown, 2);
  EXPECT_EQ(w.reveal_state, kMapRevealMessage);
  EXPECT_EQ(w.count, 0);
  EXPECT_EQ(g_fe_fake.sounds.back(), kMapSoundRevealDone);
  const FeMessage& posted = g_fe_message_boxes[1].lines[0].pending;
  EXPECT_EQ(posted.kind, kFeMessageButton);
  EXPECT_GE(posted.label_a, 420);
  EXPECT_LE(posted.label_a, 423);
  EXPECT_EQ(posted.second & kFeButtonAcceptAnswers, kFeButtonAcceptAnswers);
  // Two lines of names below the lead: both lowest bits lie above bit 31.
  int lines = 0;
  for (uint16_t i = 0; i < posted.text_length; ++i) lines += posted.text[i] == '\n';
  EXPECT_EQ(lines, 2) << posted.text;
  // The answer closes the message.
  g_fe_message_boxes[1].lines[0].answered = 1;
  EXPECT_TRUE(fe_map_update_reveal(0.1f));
  EXPECT_EQ(w.reveal_state, kMapRevealIdle);
  EXPECT_EQ(g_fe_message_boxes[1].lines[0].pending.kind, kFeMessageEmpty);
  EXPECT_FALSE(fe_map_update_reveal(0.1f));
}

TEST_F(MapScreenTest, DrawingChoosesModelsLabelsAndLevelColours) {
  play_create_challenges();
  play_set_challenge_place(5, 2, 4);
  char label[3] = {};
  EXPECT_TRUE(fe_map_challenge_label(5, label));
  EXPECT_STREQ(label, "C4");
  EXPECT_FALSE(fe_map_challenge_label(6, label)) << "unnumbered: no label";
  const int32_t kind = fe_map_challenge_model_kind(5);
  EXPECT_GE(kind, 0);
  EXPECT_LT(kind, kMapCompletedKind);
  g_save.live.challenge_ranks[5] = 0x30;
  EXPECT_EQ(fe_map_challenge_model_kind(5), kMapCompletedKind) << "completed, whatever its song";
  play_create_challenges();

  MapNode* level = add(0x205, 1, 2);
  const Vec4 dim = fe_map_level_colour(level, 0);
  EXPECT_LT(dim.x, 1.0f);
  const Vec4 open = fe_map_level_colour(level, 1ull << 5);
  EXPECT_EQ(open.x, 1.0f);
  // Mid reveal, it brightens from the dim colour as the front passes.
  MapNode* start = add(0x000, 0, 2);
  g_map_walk.new_levels = 1ull << 5;
  g_map_walk.edges[0] = {start, level, 0};
  g_map_walk.count = 1;
  g_map_walk.reveal_state = kMapRevealGrow;
  g_map_walk.progress = 0.5f;
  EXPECT_EQ(fe_map_level_colour(level, 0).x, dim.x);
  g_map_walk.progress = 1.75f;
  EXPECT_NEAR(fe_map_level_colour(level, 0).y, 0.75f, 1e-5f);
}

}  // namespace
