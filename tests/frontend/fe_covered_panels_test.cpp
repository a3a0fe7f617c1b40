// The overlay message box under an open page: its panel frame takes the
// covered test as its fade flag, so a covered box closes by a plain linear
// fade and an uncovered one by its keyframed curve.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <vector>

#include "fe_widget_fixture.h"
#include "frontend/pages/message.h"
#include "frontend/pages/message_post.h"
#include "frontend/pages/utils.h"
#include "render/draw/records.h"
#include "ui/draw/items.h"
#include "ui/panels/panel.h"

namespace fe_covered_panels_test {

constexpr uint8_t kPanelSort = 127;  // the body's sort layer on UI layer 0
constexpr uint32_t kOverlayItems = 22;

struct FeCoveredPanelsTest : FeWidgetFixture {
  void SetUp() override {
    FeWidgetFixture::SetUp();
    if (gfx_builtin_class_index(GFX_CLASS_EMBEDDED_COMMANDS) == 0xff) gfx_register_builtin_classes();
    layers_.assign(kDrawLayers, DrawLayer{});
    saved_layers_ = g_gfx_layers;
    g_gfx_layers = layers_.data();
    std::copy(g_fe_cover_boxes, g_fe_cover_boxes + kFeCoverBoxes, saved_covers_);
    fe_reset_message_boxes();
  }
  void TearDown() override {
    std::copy(saved_covers_, saved_covers_ + kFeCoverBoxes, g_fe_cover_boxes);
    g_gfx_layers = saved_layers_;
    FeWidgetFixture::TearDown();
  }
  // Cover box `box` over the whole screen, the others empty.
  static void cover(int box) {
    for (int i = 0; i < kFeCoverBoxes; ++i)
      g_fe_cover_boxes[i] = i == box ? AnchoredRect{-5000, -5000, 5000, 5000, 0, 0}
                                     : AnchoredRect{1e30f, 1e30f, -1e30f, -1e30f, 0, 0};
  }
  // The first panel body queued on the overlay's UI layer `n`.
  const UiPanelFrame* panel_frame(int32_t count) {
    const uint8_t sort = uint8_t(kPanelSort + 5 * count);
    for (const DrawRecordList& list : g_gfx_layers[kOverlayItems].lists)
      for (DrawRecord* r = list.first; r; r = r->next)
        if (r->order == sort) {
          const auto* item = reinterpret_cast<const UiDrawItem*>(reinterpret_cast<const uint8_t*>(r) -
                                                                  offsetof(UiDrawItem, header));
          return static_cast<const UiPanelFrame*>(item->user_data);
        }
    return nullptr;
  }
  std::vector<DrawLayer> layers_;
  DrawLayer* saved_layers_ = nullptr;
  AnchoredRect saved_covers_[kFeCoverBoxes];
};

TEST_F(FeCoveredPanelsTest, TheOverlayBoxClosesLinearlyUnderAPage) {
  const struct {
    const char* name;
    int cover_box;
    bool linear;
  } cases[] = {
      {"uncovered", -1, false},
      {"under a page of layer 0", 0, true},
      {"under a page of layer 1", 1, true},
      {"a page above it does not count", 2, false},
  };
  for (const auto& c : cases) {
    fe_reset_message_boxes();
    cover(c.cover_box);
    hud_set_message_text("ab ba", 1, 5);
    for (int f = 0; f < 30; ++f) new_frame(), fe_update_message_boxes(1);
    fe_post_message_close(1, 1);
    for (int f = 0; f < 12; ++f) new_frame(), fe_update_message_boxes(1);
    gfx_clear_layer_lists(g_gfx_layers, kDrawLayers);
    fe_draw_message_box(1);
    const UiPanelFrame* frame = panel_frame(2);
    ASSERT_NE(frame, nullptr) << c.name;
    EXPECT_EQ(frame->fade[0] == 1.0f && frame->fade[1] == 1.0f, c.linear) << c.name;
  }
}

}  // namespace fe_covered_panels_test
