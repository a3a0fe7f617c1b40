// The prop stage on the gl device, compared with golden images: song 3's
// first chart (as the chart compiler reads it) built on the built archive's
// prop models and drawn at rows 100 (the main prop), 600 (movers firing),
// 920 (the rings) and 1200 (the tumbling items). Fixed seeds and camera.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "chart_compiler/chart_compiler.h"
#include "core/math/random.h"
#include "core/memory/arena.h"
#include "core/system/frame_state.h"
#include "stage_scene_gl_fixture.h"
#include "play/level/player_level.h"
#include "play/song/chart.h"
#include "play/song/play.h"
#include "stage/prop/stage.h"
#include "support/tool_paths.h"

namespace {

std::string prop_golden_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class PropStageGlGolden : public StageSceneGlFixture {
 protected:
  uint32_t Seed() const override { return 33; }
  void SetUp() override {
    StageSceneGlFixture::SetUp();
    if (!dev || HasFatalFailure()) return;
    const std::string dir = std::string(KELVO_SOURCE_DIR) + "/content/";
    chart_compiler::Songs songs;
    chart_compiler::Level level;
    std::string error;
    ASSERT_TRUE(chart_compiler::parse_manifest(prop_golden_text(dir + "manifest"), "manifest", &songs, &error)) << error;
    ASSERT_TRUE(chart_compiler::parse_chart(prop_golden_text(dir + "charts/song3_d0.chart"), "song3_d0.chart", songs,
                                            &level, &error))
        << error;
    words_.assign(level.words.begin(), level.words.end());
    g_play = PlayGlobals{};
    play_layout_set_view_edges(nullptr);
    play_layout_set_display_size(1280.0f, 720.0f);
    g_play.player_count = 1;
    g_play.layout.lane_count = level.lanes;
    g_play.layout.lane_step = 1.0f / float(level.lanes + 1);
    g_play.layout.rows_ahead = 24.0f;
    g_play.layout.rows_behind = 8.0f;
    play_layout_viewports();
    g_chart = Chart{words_.data(), int32_t(words_.size()), level.lanes, 1};
    desc_.chart = &g_chart;
    g_play.level_desc = &desc_;
    level_ = PlayerLevel{};
    level_.notes = JudgedNotes{notes_, kNotes, &level_};
    play_fill_judged_notes_from_chart(&level_.notes);
    object_ = stage_construct(&level_, &desc_);
    ASSERT_EQ(object_->ops, stage_prop_ops());
  }
  // The props brought to `row` a frame at a time from 30 rows before it,
  // then drawn from a camera `distance` in front of the group's origin.
  GlImage draw_at(float row, float distance) {
    PropStage* s = reinterpret_cast<PropStage*>(object_);
    const float rps = desc_.song->rows_per_second;
    for (float r = row - 30.0f; r <= row; r += rps / 30.0f) {
      g_play.clock.prev_rows = g_play.clock.now.rows;
      g_play.clock.now = SongPosition{r, r / rps};
      object_->ops->update(object_, &desc_, r, 0.0f, 0, false);
    }
    const Mat34 group = env_prop_transform(&s->props, row);
    object_->ops->draw(object_, 0, &desc_);
    return draw_from(Vec4{group.r[0].w, group.r[1].w, group.r[2].w, 1.0f}, distance);
  }

  static constexpr int32_t kNotes = 2048;
  std::vector<ChartWord> words_;
  SongInfo song_{{15, 14, 0, 0}, 6, 7.3333335f, 4.0f, 5};
  LevelDescriptor desc_{&song_, nullptr, nullptr, 0, 0, 0.0f, kStageProp, {-1, -1, -1}};
  PlayerLevel level_{};
  JudgedNote notes_[kNotes] = {};
  StageObject* object_ = nullptr;
};

// Each row names what the golden shows.
TEST_F(PropStageGlGolden, TheSongsPartsAtFixedRows) {
  if (!dev) return;
  const struct {
    float row, distance;
    const char* golden;
  } kCases[] = {
      {100.0f, 22.0f, "prop_stage_row_100_main_prop"},
      {600.0f, 28.0f, "prop_stage_row_600_movers_firing"},
      {920.0f, 30.0f, "prop_stage_row_920_rings"},
      {1200.0f, 30.0f, "prop_stage_row_1200_items"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.golden);
    expect_golden(draw_at(c.row, c.distance), c.golden);
  }
  expect_clean();
}

}  // namespace
