// The scrolling point field tests' shared fixture: the spinning sky's
// camera, a started field from the arena, and a field's contents cell by
// cell for comparisons.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>
#include <vector>

#include "core/memory/arena.h"
#include "core/math/mat34.h"
#include "env/field/scroll.h"

// The spinning sky's camera: at (0, 15, 50), looking steeply down.
inline Mat34 field_test_camera() {
  return Mat34{{{-1, 0, 0, 0}, {0, 0.96593f, -0.25882f, 15}, {0, -0.25882f, -0.96593f, 50}}};
}
inline constexpr FieldViewShape kWideView{16.0f / 9.0f, 0.4227f};

// A started field of a descriptor from the arena (restored by the fixture).
class ScrollFieldTest : public ::testing::Test {
 protected:
  void SetUp() override { mark_ = arena_mark(); }
  void TearDown() override { arena_restore(mark_); }
  ScrollField* make_field(const ScrollFieldDesc& desc, uint32_t seed, double time) {
    auto* f = static_cast<ScrollField*>(arena_alloc(sizeof(ScrollField), 16));
    *f = ScrollField{};
    env_start_field(f, seed, &desc, field_test_camera(), kWideView, time);
    return f;
  }
  ArenaMark mark_{};
};

using FieldItemKey = std::tuple<uint16_t, uint16_t, float, float, float, float, uint32_t, uint8_t>;

// Every cell's lists as sorted items, keyed by the cell's tag and position
// in its slot table, so that two fields compare cell by cell.
inline std::vector<FieldItemKey> field_contents(const ScrollField& field) {
  std::vector<FieldItemKey> out;
  for (uint32_t d = 0; d < field.depth_row_count; ++d) {
    const FieldCellRow& row = field.cell_rows[d];
    for (int32_t s = 0; s < field.desc->slots; ++s)
      for (int32_t c = 0; c < row.end_column - row.first_column; ++c) {
        const FieldCell& cell = row.slots[s][c];
        EXPECT_EQ(cell.tag, uint16_t(field.base_slot + s));
        for (uint32_t l = 0; l < kFieldLists; ++l)
          for (uint32_t k = 0; k < cell.counts[l]; ++k) {
            const FieldItem& it = cell.lists[l][k];
            const FieldItemOrigin& from = env_field_list_origins(cell.lists[l], cell.orders[l])[k];
            out.emplace_back(uint16_t(d * 4096 + s * 256 + c * 8 + l), from.row_tag, it.x, it.y, it.z, it.size,
                             it.colour, from.item_class);
          }
      }
  }
  std::sort(out.begin(), out.end());
  return out;
}
