// The text panel tests' fixture: a pool over fake LED boards that log what
// the panels ask of them, and the same pool on the real boards.
#pragma once

#include "ui/panels/text_panel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/memory/arena.h"
#include "core/system/frame_state.h"
#include "core/text/hash.h"
#include "core/math/random.h"
#include "core/anim/model_instances.h"
#include "data_tables/render/model_row.h"
#include "tools/adb_writer/adb_writer.h"
#include "render/post/glow.h"
#include "ui/led/board.h"
#include "ui/led/content.h"
#include "ui/panels/boards.h"
#include "ui/panels/models.h"
#include "ui/text/variables.h"
#include "render/draw/records.h"
#include "render/device/dynamic_buffers.h"

namespace {

const char* panel_strings(uint32_t* len, uint32_t id, void*) {
  const char* s = "";
  switch (id) {
    case 12: s = "PLAY"; break;
    case 13: s = "OPTIONS"; break;
    case 14: s = "A VERY LONG MENU TITLE TEXT"; break;
  }
  *len = uint32_t(std::strlen(s));
  return s;
}

// A board stand-in that records what the panel lines ask of it. Each board
// has lit LEDs with switch-off delays: row r of the sign kind's ten rows gets
// delays up to 8 + r, so the top row is out within 9 updates and the
// bottom row within 18.
struct FakeBoard {
  uint32_t table;
  std::vector<int> delays;
  uint32_t columns, rows;
};
struct BoardLog {
  std::vector<FakeBoard> boards;
  std::vector<std::string> calls;
  std::vector<TextPanelLineDraw> renders;
  std::vector<int> closes;
  std::vector<bool> relights;
  std::vector<int> kicks;
  std::vector<std::array<int32_t, 4>> sparkles;
  uint32_t free_blocks = kTextPanelCellBlocks;
  uint32_t capacity = 64;
};
BoardLog* g_log = nullptr;

// A handle this log never gave out is a fault of the pool under test.
FakeBoard* fake_board(GenHandle handle) {
  if (!handle.value) return nullptr;
  if (handle.value > g_log->boards.size()) {
    ADD_FAILURE() << "board handle " << handle.value << " was never given out";
    return nullptr;
  }
  return &g_log->boards[handle.value - 1];
}

const TextPanelBoardOps kFakeBoardOps = {
    [](uint32_t table, uint32_t, float, uint16_t columns, uint16_t rows, GenHandle* out) {
      if (g_log->boards.size() >= g_log->capacity) return false;
      g_log->boards.push_back(FakeBoard{table, {}, columns, rows});
      *out = GenHandle{uint32_t(g_log->boards.size())};
      return true;
    },
    [](uint32_t, GenHandle) { g_log->calls.push_back("release"); },
    [](uint32_t, GenHandle, const Mat34&, float, float, float) {},
    nullptr,
    [](uint32_t, GenHandle, const TextPanelLineDraw& draw) { g_log->renders.push_back(draw); },
    [](uint32_t, GenHandle handle, uint32_t) {
      FakeBoard* b = fake_board(handle);
      if (!b) return;
      b->delays.assign(b->columns * b->rows, 0);
      for (uint32_t r = 0; r < b->rows; ++r)
        for (uint32_t c = 0; c < b->columns; ++c) b->delays[r * b->columns + c] = int((c * 7 + r) % 9) + int(r);
    },
    [](uint32_t, GenHandle handle) {
      uint32_t lit = 0;
      FakeBoard* b = fake_board(handle);
      if (!b) return lit;
      for (int& d : b->delays) {
        if (d > 0) --d;
        if (d > 0) ++lit;
      }
      return lit;
    },
    [](uint32_t, GenHandle) { g_log->calls.push_back("hold"); },
    [](uint32_t, GenHandle, int32_t x_value, int32_t y_value, int32_t width, int32_t height, uint32_t, uint32_t) {
      g_log->sparkles.push_back({x_value, y_value, width, height});
    },
    [](uint32_t, GenHandle, uint8_t layout, uint32_t) { g_log->kicks.push_back(layout); },
    [](uint32_t, GenHandle, uint8_t record) { g_log->closes.push_back(record); },
    [](uint32_t, GenHandle, bool hold) { g_log->relights.push_back(hold); },
    [](uint32_t, GenHandle, const Vec4&, const Vec4&) {},
    []() { return g_log->free_blocks; },
    []() {},
    [](const Mat34&) {},
};

const uint32_t kKinds[4] = {0, 1, 2, 3};

class TextPanelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mark_ = arena_mark();
    // Draw records and lists of this test's own, whatever an earlier test
    // left installed.
    saved_regions_ = g_gfx_frame_regions;
    saved_layers_ = g_gfx_layers;
    region_.resize(1 << 18);
    g_gfx_frame_regions.draw_records_base = region_.data();
    g_gfx_frame_regions.draw_records = {region_.data(), region_.data() + region_.size()};
    layers_.assign(kDrawLayers, DrawLayer{});
    g_gfx_layers = layers_.data();
    rand_seed_taus88(1234, &g_rand_state);
    g_frame_state.dt = 1.0f / 60.0f;
    text_set_string_lookup(panel_strings, nullptr);
    text_use_string_lookup(true);
    TextPanelView view{};
    mat34_identity(&view.camera);
    view.sx = 0.7f;
    view.sy = 0.4142f;
    view.aspect = 16.0f / 9.0f;
    text_panels_set_view(view);
    g_log = &log_;
    text_panels_set_board_ops(kFakeBoardOps);
    text_panels_create_pool();
  }
  void TearDown() override {
    text_panels_set_board_ops(TextPanelBoardOps{});
    g_log = nullptr;
    text_use_string_lookup(false);
    text_set_string_lookup(nullptr, nullptr);
    g_text_panels = nullptr;
    g_gfx_frame_regions = saved_regions_;
    g_gfx_layers = saved_layers_;
    arena_restore(mark_);
  }
  FrameRegions saved_regions_;
  DrawLayer* saved_layers_ = nullptr;
  std::vector<uint8_t> region_;
  std::vector<DrawLayer> layers_;
  TextPanelDesc desc(uint32_t kind, int32_t side = TEXT_PANEL_FROM_ABOVE, uint16_t string_id = 12) {
    TextPanelDesc d{};
    d.kind = &kKinds[kind];
    d.entry_side = side;
    d.x = 0.0f;
    d.y = 0.2f;
    d.z = 12.0f;
    d.string_id = string_id;
    return d;
  }
  void run(int updates) {
    for (int i = 0; i < updates; ++i) text_panels_update();
  }
  // Updates until the panel stands (state 3); returns how many it took.
  int run_until_idle(GenHandle handle, int limit = 600) {
    for (int i = 1; i <= limit; ++i) {
      text_panels_update();
      const TextPanel* p = text_panel_resolve(handle);
      if (p && p->state == TEXT_PANEL_IDLE) return i;
    }
    return -1;
  }
  ArenaMark mark_;
  BoardLog log_;
};

// The same panels on the LED boards themselves.
class TextPanelBoardTest : public TextPanelTest {
 protected:
  void SetUp() override {
    TextPanelTest::SetUp();
    ASSERT_TRUE(text_panels_create_boards());
  }
  const LedBoard* board_of(const TextPanel* panel, uint32_t line) {
    return led_find_board(text_panels_board_table(text_panel_board_table(panel->kind, line)), panel->lines[line].board);
  }
};

}  // namespace
