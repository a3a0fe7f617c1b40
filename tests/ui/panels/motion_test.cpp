// The text panels' motion and their boards: flap poses, board brightness,
// glints, named model nodes, springs and icons.
#include "ui/panels/text_panel.h"

#include <gtest/gtest.h>

#include "core/math/mat44.h"
#include "render/view/records.h"
#include "ui/text_panel_fixture.h"

namespace {

// While the reveal swings, the current sign pair takes the swing angle with opposite signs for its
// two flaps, an earlier pair takes the closed pose, and a later pair passes the animation's value
// through. Once open, the animation's value is used again.
TEST_F(TextPanelTest, FlapPosesFollowTheRevealStep) {
  TextPanel p{};
  const float kClosed = kTextPanelFlapClosed;
  struct Case {
    const char* name;
    uint32_t kind;
    int32_t phase, step;
    uint32_t node;
    float pose;
  };
  // Swing 1.25, animation value 0.5 (0.3 for the slats' heights).
  const Case cases[] = {
      {"sign before the reveal", 0, TEXT_PANEL_REVEAL_NONE, 0, 4, kClosed},
      {"sign pair 1, first flap", 0, TEXT_PANEL_REVEAL_SWINGING, 1, 4, 1.25f},
      {"sign pair 1, second flap", 0, TEXT_PANEL_REVEAL_SWINGING, 1, 1, -1.25f},
      {"sign later pair animates", 0, TEXT_PANEL_REVEAL_SWINGING, 1, 6, 0.5f},
      {"sign earlier pair held", 0, TEXT_PANEL_REVEAL_SWINGING, 3, 2, kClosed},
      {"sign pair 3", 0, TEXT_PANEL_REVEAL_SWINGING, 3, 3, -1.25f},
      {"sign open", 0, TEXT_PANEL_REVEAL_OPEN, 4, 1, 0.5f},
      {"hinge always animates", 0, TEXT_PANEL_REVEAL_SWINGING, 1, 0, 0.5f},
      {"flap kind current flap", 1, TEXT_PANEL_REVEAL_SWINGING, 2, 2, -1.25f},
      {"flap kind earlier flap", 2, TEXT_PANEL_REVEAL_SWINGING, 2, 1, kClosed},
      {"flap kind later flap", 1, TEXT_PANEL_REVEAL_SWINGING, 1, 2, 0.5f},
      {"slats before the reveal", 3, TEXT_PANEL_REVEAL_NONE, 0, 1, 0.144f},
      {"slat 2 held before its step", 3, TEXT_PANEL_REVEAL_SWINGING, 3, 2, 0.025f},
  };
  // One panel serves all cases, so each case sets every field that its pose depends on.
  for (const Case& c : cases) {
    p.kind = c.kind;
    p.reveal_phase = c.phase;
    p.reveal_step = c.step;
    p.swing = 1.25f;
    EXPECT_FLOAT_EQ(text_panel_node_pose(&p, c.node, 0.5f), c.pose) << c.name;
  }
  // The current slat blends from the animation toward its held height by the swing.
  p.kind = 3;
  p.reveal_phase = TEXT_PANEL_REVEAL_SWINGING;
  p.reveal_step = 1;
  // A swing of 0 gives the animation's height and 1 the held height. At 0.25 the result is 0.3 +
  // (0.144 - 0.3) * 0.25 = 0.261.
  p.swing = 0.25f;
  EXPECT_FLOAT_EQ(text_panel_node_pose(&p, 1, 0.3f), 0.3f + (0.144f - 0.3f) * 0.25f);
}

TEST_F(TextPanelTest, ARefusedInstanceLeavesThatPartUndrawnAndTheLinesRun) {
  alignas(16) static uint8_t model_row[kModelHeaderSize] = {};
  const uint32_t size = kModelHeaderSize;
  // The row is a bare header whose first four bytes give its size; the remaining bytes stay zero,
  // so it has no nodes to pose.
  std::memcpy(model_row, &size, 4);
  static ModelInstancePools pools;
  const InstanceBlockSpec specs[kInstanceBlockPools] = {{1, 4}, {2, 4}, {3, 4}, {7, 4}};
  core_init_instance_pools(&pools, specs);
  // The pool pointer is global. It is kept here and put back at the end, so later tests do not
  // draw from this test's pool.
  ModelInstancePools* saved_pools = g_model_instance_pools;
  core_set_model_instance_pools(&pools);
  g_text_panel_models[1] = TextPanelKindModel{model_row, nullptr, {}};
  // 63 of the scene's 64 instances are taken: the menu line gets one of its two.
  Mat34 at;
  mat34_identity(&at);
  // Leaving exactly one instance free makes the panel's first part succeed and its second fail,
  // which tests both outcomes in one panel.
  std::vector<ModelInstance*> taken(kModelInstanceCount - 1);
  for (ModelInstance*& m : taken) ASSERT_TRUE(core_instance_acquire(&pools, &m, model_row, nullptr, at));
  TextPanelDesc d = desc(1);
  text_show_panel(&d, true);
  const TextPanel* p = text_panel_resolve(d.handle);
  EXPECT_NE(p->part_instance[0], nullptr);
  EXPECT_EQ(p->part_instance[1], nullptr);
  // The panel still arrives, opens and draws its line, so the reveal must not wait for the part
  // that has no instance.
  EXPECT_GT(run_until_idle(d.handle), 0);
  run(200);
  EXPECT_EQ(p->reveal_phase, TEXT_PANEL_REVEAL_OPEN);
  EXPECT_NE(p->lines[0].board.value, 0u);
  EXPECT_EQ(p->lines[0].redraw, TEXT_LINE_CLEAN);
  // Closing gives its instance back.
  text_close_panel_by_handle(d.handle, 0);
  run(60);
  // Only the panel's single instance has come back; the ones the test holds are still counted
  // until the loop below releases them.
  EXPECT_EQ(pools.active_count, kModelInstanceCount - 1);
  for (ModelInstance* m : taken) core_instance_release(&pools, m);
  g_text_panel_models[1] = TextPanelKindModel{};
  core_set_model_instance_pools(saved_pools);
}

}  // namespace

namespace {

TEST_F(TextPanelBoardTest, SignTextChangeDarkensTheTopRowWithinNineUpdatesAndTheBoardWithinSeventeen) {
  TextPanelDesc d = desc(0);
  text_show_panel(&d, true);
  run_until_idle(d.handle);
  // A few more updates let the line get its board and cells, which the checks below need before
  // the text changes.
  run(3);
  const TextPanel* p = text_panel_resolve(d.handle);
  const LedBoard* b = board_of(p, 0);
  ASSERT_NE(b, nullptr);
  ASSERT_TRUE(b->has_cells);
  text_set_panel_string(d.handle, 13, 0, false, false);
  run(1);
  const uint32_t columns = b->size->columns, rows = b->size->rows;
  uint32_t top = 0, bottom = 0;
  // Cells are stored row by row with the top row first, so the last row starts at (rows - 1) *
  // columns. The largest delay in a row tells when its last cell goes dark.
  for (uint32_t c = 0; c < columns; ++c) {
    top = std::max<uint32_t>(top, b->cells[c].delay);
    bottom = std::max<uint32_t>(bottom, b->cells[(rows - 1) * columns + c].delay);
  }
  // One update has already run since the change, so a remaining delay of at most 8 keeps the top
  // row within nine updates.
  EXPECT_LE(top, 8u);
  EXPECT_LE(bottom, 17u);
  EXPECT_GT(bottom, top);
  // Starts at 1 because the update that set the delays counts too. The limit of 40 ends the loop
  // if the change never begins.
  int updates = 1;
  while (p->lines[0].redraw == TEXT_LINE_CHANGE_PENDING && updates < 40) {
    run(1);
    ++updates;
  }
  EXPECT_EQ(p->lines[0].redraw, TEXT_LINE_CHANGE_RUNNING);
  EXPECT_LE(updates, 19);
  // Once the new text is running, no cell may keep a leftover delay, or it would go dark in the
  // middle of the new text.
  for (uint32_t i = 0; i < columns * rows; ++i) EXPECT_EQ(b->cells[i].delay, kLedForever);
}

TEST_F(TextPanelBoardTest, BoardsHoldCellBlocksUntilTheirPanelsFinishClosing) {
  // Each panel needs its own descriptor, because showing it stores the panel's handle there and
  // the closing loop reads that handle back.
  std::vector<TextPanelDesc> d(15, desc(1));
  for (TextPanelDesc& x : d) text_show_panel(&x, true);
  run(200);
  // 15 of the 26 shared blocks are held: the pool is not idle.
  EXPECT_EQ(text_panels_board_ops().free_cell_blocks(), 11u);
  EXPECT_FALSE(text_is_panel_pool_idle());
  // Asking for a close does not free the blocks yet. The boards keep them while the panels leave,
  // so the counts are read after 60 more updates.
  for (TextPanelDesc& x : d) text_close_panel_by_handle(x.handle, 0);
  run(60);
  EXPECT_EQ(text_panels_board_ops().free_cell_blocks(), 26u);
  EXPECT_TRUE(text_is_panel_pool_idle());
}

TEST_F(TextPanelBoardTest, CancellingACloseRestoresFullBrightnessAtOnce) {
  TextPanelDesc d = desc(1);
  text_show_panel(&d, true);
  run_until_idle(d.handle);
  run(3);
  text_close_panel_by_handle(d.handle, 0);
  run(30);
  // The same descriptor still names the closing panel, so this call turns the close around and
  // does not open a second panel.
  text_show_panel(&d, true);
  run(1);
  const TextPanel* p = text_panel_resolve(d.handle);
  const LedBoard* b = board_of(p, 0);
  ASSERT_NE(b, nullptr);
  const uint32_t n = uint32_t(b->size->columns) * b->size->rows;
  // kLedForever in both fields means that no fade is left on the cell. It must hold for the whole
  // board after a single update, not after a gradual return.
  for (uint32_t i = 0; i < n; ++i) {
    EXPECT_EQ(b->cells[i].level, kLedForever) << i;
    EXPECT_EQ(b->cells[i].life, kLedForever) << i;
  }
}

TEST_F(TextPanelBoardTest, MeterRampRunsFromOrangeThroughGreenToCyan) {
  const uint32_t* ramp = text_panels_meter_ramp();
  // From the top byte down the colour is alpha, red, green, blue: FF FF 78 00 is opaque orange and
  // FF 00 FF FF opaque cyan.
  EXPECT_EQ(ramp[0], 0xFFFF7800u);
  EXPECT_EQ(ramp[7], 0xFF00FFFFu);
}

}  // namespace

namespace {

TEST_F(TextPanelTest, TheSignGlintsSoonAfterArrivingThenCrossesItsLine) {
  TextPanelDesc d = desc(0);
  text_show_panel(&d, true);
  run_until_idle(d.handle);
  const TextPanel* p = text_panel_resolve(d.handle);
  // After an arrival the first glint waits 60 to 120 updates.
  EXPECT_GE(p->glint.wait, 60u);
  EXPECT_LE(p->glint.wait, 120u);
  int waited = 0;
  // The limit of 200 lies well above the longest first wait of 120, so a glint that never starts
  // fails the test and does not hang it.
  while (!p->glint.active && waited < 200) {
    run(1);
    ++waited;
  }
  // The bounds allow one update of slack on either side of the 60 to 120 read above.
  EXPECT_GE(waited, 59);
  EXPECT_LE(waited, 121);
  ASSERT_TRUE(p->glint.active);
  EXPECT_GE(p->glint.duration, 84u);
  EXPECT_LE(p->glint.duration, 90u);
  // It crosses left to right near the line's lower edge, brightest midway.
  float x = -2.0f, brightest = 0.0f;
  int lasted = 0;
  while (p->glint.active && lasted < 100) {
    run(1);
    ++lasted;
    // The update that ends the glint counts toward its length, but it leaves no position to
    // compare, so the loop stops before the checks.
    if (!p->glint.active) break;
    EXPECT_GE(p->glint.point.x, x);
    x = p->glint.point.x;
    EXPECT_GE(p->glint.point.y, -0.8f);
    EXPECT_LE(p->glint.point.y, -0.75f);
    brightest = std::max(brightest, p->glint.brightness);
  }
  EXPECT_EQ(uint32_t(lasted), p->glint.duration);
  EXPECT_GT(brightest, 0.95f);
  // The next one waits the long way: 360 to 600 updates.
  run(1);
  EXPECT_GE(p->glint.wait, 360u);
  EXPECT_LE(p->glint.wait, 600u);
}

TEST_F(TextPanelTest, OnlyTheSignGlintsAndClosingStopsIt) {
  TextPanelDesc line = desc(1);
  text_show_panel(&line, true);
  run_until_idle(line.handle);
  // 200 updates are more than the longest first wait of 120, so a wait still at 0 shows that this
  // kind never schedules a glint.
  run(200);
  EXPECT_EQ(text_panel_resolve(line.handle)->glint.wait, 0u);
  TextPanelDesc sign = desc(0);
  text_show_panel(&sign, true);
  run_until_idle(sign.handle);
  const TextPanel* p = text_panel_resolve(sign.handle);
  for (int i = 0; i < 200 && !p->glint.active; ++i) run(1);
  ASSERT_TRUE(p->glint.active);
  // Clearing the source first means that the check sees only what the following draw adds.
  gfx_clear_glow_source();
  text_panels_draw();
  EXPECT_FALSE(gfx_glow_source_exists());  // dark as it starts
  // A glint lasts at least 84 updates, so ten updates in it is still crossing and has gained some
  // brightness.
  run(10);
  text_panels_draw();
  EXPECT_TRUE(gfx_glow_source_exists());
  text_close_panel_by_handle(sign.handle, 0);
  run(1);
  EXPECT_FALSE(p->glint.active);
}

}  // namespace

namespace {

// A model row of two nodes at rest: the hinge at the origin, a flap beside it.
struct TwoNodeModel {
  // Bytes 0 to 95 are kept for the header, two matrices of 48 bytes follow up to 192, and the last
  // 16 bytes hold the parents, which stay 0. The alignment lets the matrices be read in place.
  alignas(16) uint8_t row[208] = {};
  TwoNodeModel() {
    ModelHeader h{};
    h.row_size = sizeof row;
    h.node_count = 2;
    h.nodes = 96;
    h.parents = 96 + 2 * kModelNodeMatrixSize;
    std::memcpy(row, &h, sizeof h);
    Mat34 rest[2];
    mat34_identity(&rest[0]);
    mat34_identity(&rest[1]);
    // The offset of 2 lets the test tell a flap turned about its own place from one turned about
    // the origin, which would land elsewhere.
    rest[1].r[0].w = 2.0f;
    std::memcpy(row + h.nodes, rest, sizeof rest);
  }
  const Mat34* rest() const { return reinterpret_cast<const Mat34*>(row + 96); }
};

TEST_F(TextPanelTest, AMissingNodeIsNotPosedAndANamedOneIs) {
  static TwoNodeModel model;
  static ModelInstancePools pools;
  const InstanceBlockSpec specs[kInstanceBlockPools] = {{1, 4}, {2, 4}, {3, 4}, {7, 4}};
  core_init_instance_pools(&pools, specs);
  ModelInstancePools* saved_pools = g_model_instance_pools;
  core_set_model_instance_pools(&pools);
  struct Case {
    const char* name;
    uint16_t hinge, flap;
    bool posed;
  };
  const Case cases[] = {
      {"no node named: the rest pose stands", kTextPanelNoNode, kTextPanelNoNode, false},
      {"flap named", kTextPanelNoNode, 1, true},
      {"node past the model's count", kTextPanelNoNode, 9, false},
  };
  for (const Case& c : cases) {
    TextPanelKindModel& km = g_text_panel_models[2];
    km = TextPanelKindModel{model.row, model.rest(), {}};
    // The empty map above holds zeros, and 0 is a real node index. Every entry is therefore set to
    // kTextPanelNoNode before the case names its own nodes.
    for (uint16_t& n : km.node_map) n = kTextPanelNoNode;
    km.node_map[0] = c.hinge;
    km.node_map[1] = c.flap;
    TextPanelDesc d = desc(2);
    text_show_panel(&d, true);
    run(2);  // before the reveal: the flap is held closed
    const TextPanel* p = text_panel_resolve(d.handle);
    ASSERT_NE(p->part_instance[0], nullptr) << c.name;
    // An instance takes a node block of its own only when there is a node to pose. With no usable
    // name, or with index 9 in a model of two nodes, it keeps the shared rest pose.
    EXPECT_EQ(p->part_instance[0]->pooled_block, c.posed ? 1 : 0) << c.name;
    if (c.posed) {
      const Mat34& flap = p->part_instance[0]->node_block[1];
      EXPECT_NEAR(flap.r[0].x, -1.0f, 1e-5f) << c.name;  // half a turn about z
      EXPECT_FLOAT_EQ(flap.r[0].w, 2.0f) << c.name;
    }
    text_close_panel_by_handle(d.handle, 0);
    run(60);
    // The instance has to be back before the next case, which gives this kind a new model entry.
    EXPECT_EQ(pools.active_count, 0u);
  }
  g_text_panel_models[2] = TextPanelKindModel{};
  core_set_model_instance_pools(saved_pools);
}

}  // namespace

namespace {

// The menu line's model as the model tool writes it: three nodes named as
// the kind's list names them, so the code finds its flaps and swings them.
TEST_F(TextPanelTest, NamedFlapsOfAWrittenModelSwingOpenDuringTheReveal) {
  const TextPanelKindRow& kind = kTextPanelKinds[1];
  ModelSource src;
  for (uint32_t i = 0; i < kind.node_count; ++i) {
    // Three rows of four numbers, the identity turned by nothing and moved to x = i. Each node
    // thus has its own place, which the last check compares.
    src.nodes.push_back({1, 0, 0, float(i), 0, 1, 0, 0, 0, 0, 1, 0});
    src.parents.push_back(i == 0 ? 0 : 1);
    // The model stores hashes of the names, not the names. They must come from the same hash and
    // the same length without the closing zero, or the lookup below finds nothing.
    src.node_names.push_back(hash_mul33(kind.node_names[i], uint32_t(std::strlen(kind.node_names[i]))));
  }
  Bytes bytes;
  std::string error;
  ASSERT_TRUE(model_row_write(src, &bytes, &error)) << error;
  alignas(16) static uint8_t row[512];
  // Checked before the copy, because the row has a fixed size while the writer decides the length.
  ASSERT_LE(bytes.size(), sizeof row);
  std::memcpy(row, bytes.data(), bytes.size());
  static ModelInstancePools pools;
  const InstanceBlockSpec specs[kInstanceBlockPools] = {{1, 4}, {2, 4}, {3, 4}, {7, 4}};
  core_init_instance_pools(&pools, specs);
  ModelInstancePools* saved_pools = g_model_instance_pools;
  core_set_model_instance_pools(&pools);
  ModelView view;
  ASSERT_TRUE(view.open(row, uint32_t(bytes.size())));
  TextPanelKindModel& km = g_text_panel_models[1];
  km = TextPanelKindModel{row, static_cast<const Mat34*>(view.node_block()), {}};
  for (uint16_t& n : km.node_map) n = kTextPanelNoNode;
  for (uint32_t i = 0; i < kind.node_count; ++i) {
    // The nodes were written in the order of the kind's list, so each name must be found at its
    // own index.
    km.node_map[i] = text_panel_find_node(row, src.node_names[i]);
    EXPECT_EQ(km.node_map[i], i) << kind.node_names[i];
  }
  // A name that the model lacks must give kTextPanelNoNode and not 0, which would pose the first
  // node in its place.
  EXPECT_EQ(text_panel_find_node(row, 12345u), kTextPanelNoNode);

  TextPanelDesc d = desc(1);
  text_show_panel(&d, true);
  const TextPanel* p = text_panel_resolve(d.handle);
  ASSERT_NE(p->part_instance[0], nullptr);
  // Each flap's cosine about z: -1 closed, 1 open; it must pass between.
  float first[2] = {0, 0}, lowest[2] = {2, 2}, between[2] = {0, 0};
  for (int u = 0; u < 400 && p->reveal_phase != TEXT_PANEL_REVEAL_OPEN; ++u) {
    run(1);
    ASSERT_TRUE(p->part_instance[0]->pooled_block) << "named nodes are posed";
    for (int f = 0; f < 2; ++f) {
      // Node 0 is the hinge, so flap f is node 1 + f. For a turn about z the first entry of the
      // matrix is the cosine of the angle.
      const float c = p->part_instance[0]->node_block[1 + f].r[0].x;
      if (u == 0) first[f] = c;
      lowest[f] = std::fmin(lowest[f], c);
      // A cosine strictly between the two ends shows that the flap was seen on its way; a jump
      // from closed to open would never set this.
      if (c > -0.9f && c < 0.9f) between[f] = 1;
    }
  }
  run(2);
  EXPECT_EQ(p->reveal_phase, TEXT_PANEL_REVEAL_OPEN);
  for (int f = 0; f < 2; ++f) {
    EXPECT_NEAR(first[f], -1.0f, 1e-4f) << "flap " << f + 1 << " starts closed";
    EXPECT_EQ(between[f], 1) << "flap " << f + 1 << " swings through";
    EXPECT_NEAR(p->part_instance[0]->node_block[1 + f].r[0].x, 1.0f, 1e-3f) << "flap " << f + 1 << " ends open";
    // Turning must leave the translation alone, so the flaps still stand at x = 1 and x = 2 as the
    // model was written.
    EXPECT_FLOAT_EQ(p->part_instance[0]->node_block[1 + f].r[0].w, float(1 + f)) << "about its own place";
  }
  text_close_panel_by_handle(d.handle, 0);
  run(60);
  g_text_panel_models[1] = TextPanelKindModel{};
  core_set_model_instance_pools(saved_pools);
}

TEST_F(TextPanelTest, BoardsStayWhereTheyWereWhileThePanelCloses) {
  TextPanelDesc d = desc(0);
  text_show_panel(&d, true);
  run(3);
  const TextPanel* p = text_panel_resolve(d.handle);
  ASSERT_EQ(p->state, TEXT_PANEL_APPEARING);
  // Appearing: the plane follows the panel in.
  Mat34 before = p->lines[0].plane;
  run_until_idle(d.handle);
  run(1);
  EXPECT_NE(p->lines[0].plane.r[1].w, before.r[1].w);
  text_close_panel_by_handle(d.handle, 0);
  run(1);
  // Taken after the first closing update, so the comparison covers only the time in which the
  // panel is already leaving. Twenty more updates then must not move the board along any axis.
  before = p->lines[0].plane;
  run(20);
  for (int r = 0; r < 3; ++r) EXPECT_FLOAT_EQ(p->lines[0].plane.r[r].w, before.r[r].w) << r;
}

}  // namespace

namespace {

TEST_F(TextPanelTest, BindingAgainGivesStandingLinesNewBoards) {
  TextPanelDesc d = desc(1);
  text_show_panel(&d, true);
  run_until_idle(d.handle);
  run(2);
  const TextPanel* p = text_panel_resolve(d.handle);
  ASSERT_NE(p->lines[0].board.value, 0u);
  // Binding drops the boards that standing lines hold. A handle of 0 and TEXT_LINE_DRAW_NOW go
  // together: the next update gets a new board and draws the text into it.
  text_panels_bind_models();
  EXPECT_EQ(p->lines[0].board.value, 0u);
  EXPECT_EQ(p->lines[0].redraw, TEXT_LINE_DRAW_NOW);
  run(1);
  EXPECT_NE(p->lines[0].board.value, 0u);
  EXPECT_EQ(p->lines[0].redraw, TEXT_LINE_CLEAN);
}

}  // namespace

namespace {

TEST_F(TextPanelTest, SpringStiffnessFollowsStateAndFocus) {
  struct Case {
    const char* name;
    int32_t state;
    uint8_t focused;
    float w;
  };
  const Case cases[] = {{"appearing", TEXT_PANEL_APPEARING, 0, 15.0f},
                        {"standing", TEXT_PANEL_IDLE, 0, 6.0f},
                        {"standing and focused", TEXT_PANEL_IDLE, 1, 60.0f},
                        {"closing", TEXT_PANEL_CLOSING, 0, 15.0f}};
  for (const Case& c : cases) {
    TextPanel p{};
    p.state = c.state;
    p.focused = c.focused;
    // The offset (3, 4) has length 5, and the spring works on that distance alone. The direction
    // must survive, which the ratio 3 / 4 checks below.
    p.current = Vec4{3.0f, 4.0f, 0.0f, 0.0f};
    p.spring_velocity = -1.0f;
    const float e = std::exp(-c.w / 60.0f);
    // This is the exact solution of a critically damped spring over 1/60 s. For w = 6, u = 5 * 6 -
    // 1 = 29 and the distance becomes (29 / 60 + 5) * e^-0.1 = 4.96.
    const float u = 5.0f * c.w - 1.0f;
    const float want = (u / 60.0f + 5.0f) * e;
    EXPECT_NEAR(text_panel_spring_to(&p, Vec4{0, 0, 0, 0}), want, 1e-5f) << c.name;
    EXPECT_NEAR(p.spring_velocity, u * e - c.w * want, 1e-4f) << c.name;
    EXPECT_NEAR(p.current.x / p.current.y, 0.75f, 1e-5f) << c.name << ": along the same line";
  }
  // Within 2^-10 nothing moves.
  TextPanel still{};
  // 0.0005 is below 2^-10 = 0.00098, so the panel counts as arrived and keeps its tiny offset.
  still.current = Vec4{0.0005f, 0, 0, 0};
  EXPECT_FLOAT_EQ(text_panel_spring_to(&still, Vec4{0, 0, 0, 0}), 0.0005f);
  EXPECT_FLOAT_EQ(still.current.x, 0.0005f);
}

TEST_F(TextPanelTest, AnAspectChangeMapsTheStandingPlaceAgain) {
  TextPanelDesc d = desc(0);
  d.x = 0.5f;
  text_show_panel(&d, true);
  run_until_idle(d.handle);
  run(5);
  const TextPanel* p = text_panel_resolve(d.handle);
  TextPanelView wider = text_panels_view();
  wider.sx *= 1.25f;
  // The horizontal scale and the aspect change together, as they would for a wider window;
  // changing one alone would describe no real view.
  wider.aspect *= 1.25f;
  text_panels_set_view(wider);
  run(1);
  // The place is computed again from the stored x of 0.5, so a standing panel moves out with the
  // wider view and does not keep its old world position.
  EXPECT_FLOAT_EQ(p->base.x, 0.5f * wider.sx * 12.0f);
}

// A place's x is in screen units whatever way the view's projection turns
// its x axis: the engine's shows the view's +x on the left, so the back
// prompt's x = -0.85 and a panel entering from the left both stand on the
// left of the picture, and the right side on the right.
TEST(TextPanelPlaces, ScreenUnitsShowOnTheirOwnSideOfThePicture) {
  // The panels' view is global, so it is kept here and restored at the end for the tests that
  // follow.
  const TextPanelView before = text_panels_view();
  ViewRecord view = {};
  mat34_identity(&view.camera);
  gfx_init_view(&view, gfx_persp_params(0.8028514f, 16.0f / 9.0f, 0.125f, 128.0f));
  text_panels_follow_view(view);
  const TextPanelView& v = text_panels_view();
  // Projects a world position and divides by w, so -1 is the left edge of the picture and 1 the
  // right.
  const auto screen_x = [&](const Vec4& p) {
    const Vec4 clip = mat44_mul_vec4(view.view_projection, Vec4{p.x, p.y, p.z, 1.0f});
    return clip.x / clip.w;
  };
  EXPECT_NEAR(screen_x(text_panel_map_place(-0.85f, 0.7f, 25.0f, v)), -0.85f, 1e-4f) << "the back prompt";
  EXPECT_NEAR(screen_x(text_panel_map_place(0.5f, 0.0f, 40.0f, v)), 0.5f, 1e-4f);
  // An entry from the side has to start beyond the edge of the picture, so that the panel is not
  // seen popping up.
  EXPECT_LT(screen_x(text_panel_entry_start(TEXT_PANEL_FROM_LEFT, 0, 0, 40.0f, 2.05f, v)), -1.0f);
  EXPECT_GT(screen_x(text_panel_entry_start(TEXT_PANEL_FROM_RIGHT, 0, 0, 40.0f, 2.05f, v)), 1.0f);
  EXPECT_NEAR(screen_x(text_panel_entry_start(TEXT_PANEL_FROM_BELOW, -0.85f, 0, 25.0f, 2.05f, v)), -0.85f, 1e-4f);
  text_panels_set_view(before);
}

}  // namespace

namespace {

TEST_F(TextPanelBoardTest, IconsDrawFromTheBoundTableAndDimmed) {
  // A 3 x 3 ring, one byte a row.
  static const uint8_t ring[3] = {0x7, 0x5, 0x7};
  LedBitImage image{};
  image.width = image.height = 3;
  image.pitch = 1;
  image.palette_count = 1;
  image.palette[0] = 0xFFFFFFFFu;
  image.bitmap = ring;
  // Slot 0 refuses an image while slot 2 accepts the same one, so the slot is the reason and not
  // the image.
  ASSERT_FALSE(text_panels_set_icon(0, &image));
  ASSERT_TRUE(text_panels_set_icon(2, &image));
  TextPanelDesc d = desc(2, TEXT_PANEL_FROM_ABOVE, 0);
  d.icon = 2;
  text_show_panel(&d, true);
  run_until_idle(d.handle);
  run(1);
  const TextPanel* p = text_panel_resolve(d.handle);
  const LedBoard* b = board_of(p, 0);
  ASSERT_NE(b, nullptr);
  const uint32_t n = uint32_t(b->size->columns) * b->size->rows;
  auto lit = [&] {
    uint32_t count = 0;
    // The comparison adds 1 for each lit cell. The ring's rows are 111, 101 and 111 in bits, so 3
    // + 2 + 3 = 8 cells are expected.
    for (uint32_t i = 0; i < n; ++i) count += b->cells[i].colour != kLedUnlit;
    return count;
  };
  EXPECT_EQ(lit(), 8u);
  uint32_t brightest = 0;
  // The icon is white, so its colour channels are equal and the lowest byte alone tells the
  // brightness.
  for (uint32_t i = 0; i < n; ++i) brightest = std::max(brightest, b->cells[i].colour & 0xFFu);
  EXPECT_EQ(brightest, 0xFFu);
  text_panel_set_lines_dim(1, text_panel_resolve(d.handle));
  run(1);
  brightest = 0;
  for (uint32_t i = 0; i < n; ++i) brightest = std::max(brightest, b->cells[i].colour & 0xFFu);
  // Dimming scales the lines to 0.3, and 0.3 * 255 = 76.5; the tolerance leaves room for rounding
  // on the way.
  EXPECT_NEAR(double(brightest), 0.3 * 255, 1.5);
  // An unbound icon draws nothing.
  text_set_panel_style(0, d.handle, 1, true);
  run(1);
  EXPECT_EQ(lit(), 0u);
  // The icon table outlives the test, so the slot is emptied and later tests find no image there.
  text_panels_set_icon(2, nullptr);
}

}  // namespace
