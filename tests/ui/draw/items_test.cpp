// UI draw items append in order to the UI class's list of a layer, with
// their words before the header; UI layer numbers pick the draw layers.
#include "ui/draw/items.h"

#include <gtest/gtest.h>

#include <vector>

#include "render/device/dynamic_buffers.h"
#include "render/draw/quads.h"

namespace {

int noop(const ShaderPair*, GpuVertexDecl*, uint32_t, uint32_t, void*) { return 1; }

// Points the frame's draw-record region at a 4096-byte buffer of its own, so pushed items have
// somewhere to go without a device. The regions are global, so TearDown must put the saved copy
// back before the buffer is freed.
struct UiItemTest : ::testing::Test {
  void SetUp() override {
    saved_ = g_gfx_frame_regions;
    region_.resize(4096);
    g_gfx_frame_regions.draw_records_base = region_.data();
    g_gfx_frame_regions.draw_records = {region_.data(), region_.data() + region_.size()};
    // An index of 0xff means the built-in classes are not registered yet. Registration outlives a
    // test, so a later test in the same process skips it and only reads the index.
    if (gfx_builtin_class_index(GFX_CLASS_EMBEDDED_COMMANDS) == 0xff) gfx_register_builtin_classes();
    cls_ = gfx_builtin_class_index(GFX_CLASS_EMBEDDED_COMMANDS);
  }
  void TearDown() override { g_gfx_frame_regions = saved_; }
  FrameRegions saved_;
  std::vector<uint8_t> region_;
  DrawLayer layer_{};
  uint8_t cls_ = 0;
};

TEST_F(UiItemTest, ItemsAppendInOrderWithTheirWordsBeforeTheHeader) {
  // Only the addresses matter: each one identifies its item when the list is walked.
  int a = 0, b = 0, c = 0;
  ui_push_draw_item(&layer_, 127, kUiItemKind, 1, 2, noop, &a);
  ui_push_draw_item(&layer_, 127, kUiItemKind, 1, 2, noop, &b);
  // The last push has a lower order, 126, than the two at 127 and must still come last: the list
  // keeps push order and does not sort.
  ui_push_draw_item(&layer_, 126, kUiItemDecoratedKind, 3, 4, noop, &c);
  const DrawRecordList& list = layer_.lists[cls_];
  ASSERT_EQ(list.count, 3u);
  std::vector<void*> order;
  for (DrawRecord* r = list.first; r; r = r->next) {
    // The list links headers, not whole items, so stepping back by the header's offset gives the
    // item that holds it.
    const auto* item = reinterpret_cast<const UiDrawItem*>(reinterpret_cast<const uint8_t*>(r) - offsetof(UiDrawItem, header));
    order.push_back(item->user_data);
  }
  EXPECT_EQ(order, (std::vector<void*>{&a, &b, &c}));
  const auto* last = reinterpret_cast<const UiDrawItem*>(reinterpret_cast<const uint8_t*>(list.last) - offsetof(UiDrawItem, header));
  EXPECT_EQ(last->words.lo, 3u);
  EXPECT_EQ(last->words.hi, 4u);
  EXPECT_EQ(list.last->flags, 69);
  EXPECT_EQ(list.last->order, 126);
}

TEST_F(UiItemTest, RectAndTextRectItemsCarryTheirCommands) {
  const float uv[4] = {0, 0, 1, 1};
  UiDrawItem* rect = ui_push_rect_item(0x80FF0000u, &layer_, 130, 0, 0, -1, 1, 2, -2, 0.5f, uv);
  ASSERT_NE(rect, nullptr);
  EXPECT_EQ(rect->draw, gfx_draw_cmd_rect_colour);
  const auto* cmd = static_cast<const RectColourCmd*>(rect->user_data);
  EXPECT_EQ(cmd->colour, 0x80FF0000u);
  EXPECT_EQ(cmd->z, 0.5f);
  EXPECT_EQ(cmd->ub, 1.0f);
  // Four x, y pairs in a row: corners[2][1] in the command is element 5 here, the y of the third
  // corner, 1.
  const float corners[8] = {0, 0, 1, 0, 1, 1, 0, 1}, tex[8] = {0, 0, 1, 0, 1, 1, 0, 1};
  UiDrawItem* text = ui_push_text_rect_item(7, &layer_, 130, 0, 0, corners, tex);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->draw, gfx_draw_cmd_text_rect);
  EXPECT_EQ(static_cast<const TextRectCmd*>(text->user_data)->corners[2][1], 1.0f);
  EXPECT_EQ(static_cast<const TextRectCmd*>(text->user_data)->colour, 7u);
}

TEST(UiLayers, OverlayAndSceneLayers) {
  const struct {
    int32_t ui;
    uint32_t mesh, item;
    uint8_t overlay;
    int32_t sort;
  } cases[] = {{0, 20, 22, 1, 0}, {3, 20, 22, 1, 3}, {-1, 18, 18, 0, 0}, {-2, 23, 23, 0, 0}};
  // The outputs start at values that no case expects, 0 for the layers and 9 for the overlay flag,
  // so an output left unwritten fails. UI layers 0 and 3 share their draw layers and differ only
  // in the returned sort number.
  for (const auto& c : cases) {
    uint32_t mesh = 0, item = 0;
    uint8_t overlay = 9;
    EXPECT_EQ(ui_resolve_draw_layer(c.ui, &mesh, &item, &overlay), c.sort) << c.ui;
    EXPECT_EQ(mesh, c.mesh);
    EXPECT_EQ(item, c.item);
    EXPECT_EQ(overlay, c.overlay);
  }
}

}  // namespace
