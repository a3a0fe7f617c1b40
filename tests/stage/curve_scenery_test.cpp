// The curve stage scenery's track set: written by the model tool, read back
// into the player pair, each piece's idle and launch blend round the dodge
// launches, and rows the reader refuses.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/memory/arena.h"
#include "stage/curve/scenery.h"
#include "tools/model_builder/model_builder.h"

namespace curve_scenery_test {

// Two nodes: a root and an arm one unit out along x. Idle turns the arm
// from 0 to 90 degrees about z over a second; launch pushes it one unit
// further out and back over a second.
constexpr const char* kModel =
    "model piece\n"
    "  material body type 161 asset 1 2\n"
    "  node root\n"
    "  node arm parent root at 1 0 0\n"
    "  box arm body 1 1 1\n"
    "  tracks 0x71070409 0x32C75ED1\n"
    "  clip idle rate 10 frames 10\n"
    "  channel arm rz 0 0 10 90\n"
    "  clip launch rate 10 frames 10\n"
    "  channel arm tx 0 0 5 1 10 0\n"
    "end\n";

class CurveScenery : public ::testing::Test {
 public:
  void SetUp() override {
    std::vector<model_builder::Model> models;
    std::string error;
    ASSERT_TRUE(model_builder::parse_models(kModel, "piece.model", &models, &error)) << error;
    const Bytes bytes = model_builder::track_set_row(models[0]);
    row.assign((bytes.size() + 3) / 4, 0u);
    std::memcpy(row.data(), bytes.data(), bytes.size());
    size = uint32_t(bytes.size());
    mat34_identity(&rest[0]);
    mat34_identity(&rest[1]);
    rest[1].r[0].w = 1.0f;
  }
  bool read() { return stage_curve_read_tracks(bytes(), size, rest, 2, &tracks); }
  uint8_t* bytes() { return reinterpret_cast<uint8_t*>(row.data()); }
  uint32_t u32_at(uint32_t at) {
    uint32_t v;
    std::memcpy(&v, bytes() + at, 4);
    return v;
  }

  std::vector<uint32_t> row;
  uint32_t size = 0;
  Mat34 rest[2];
  CurveSceneryTracks tracks{};
};

TEST_F(CurveScenery, TheWrittenClipsReadBackAndPoseFromTheRestPose) {
  ASSERT_TRUE(read());
  EXPECT_FLOAT_EQ(tracks.players[0].duration, 1.0f);
  EXPECT_FLOAT_EQ(tracks.players[1].duration, 1.0f);
  SceneryPiece piece{};
  Mat34 out[2];
  stage_curve_pose_scenery(tracks, piece, out);  // no slot: the rest pose
  EXPECT_FLOAT_EQ(out[1].r[0].w, 1.0f);
  EXPECT_FLOAT_EQ(out[1].r[0].x, 1.0f);

  piece.count = 1;
  piece.slots[0] = AnimSlot{&tracks.players[0], 0.5f, 1.0f};  // idle half way: 45 degrees
  stage_curve_pose_scenery(tracks, piece, out);
  EXPECT_NEAR(out[1].r[0].x, std::cos(0.785398f), 1e-5f);
  EXPECT_NEAR(std::fabs(out[1].r[1].x), std::sin(0.785398f), 1e-5f);
  EXPECT_NEAR(out[1].r[0].w, 1.0f, 1e-6f);  // turned in place

  piece.slots[0] = AnimSlot{&tracks.players[1], 0.5f, 1.0f};  // launch at its peak: one unit further out
  stage_curve_pose_scenery(tracks, piece, out);
  EXPECT_NEAR(out[1].r[0].w, 2.0f, 1e-5f);
  EXPECT_NEAR(out[1].r[0].x, 1.0f, 1e-6f);
  EXPECT_NEAR(out[0].r[0].w, 0.0f, 1e-6f);  // the root does not move
}

// Dodge launches at rows 100 and 103, ten rows a second, launch and idle a
// second long: which clips each piece plays, at what time and weight.
TEST_F(CurveScenery, ThePiecesBlendTheLaunchNearestToNowIntoTheirIdle) {
  ASSERT_TRUE(read());
  const float dodges[2] = {100.0f, 103.0f};
  struct Case {
    const char* name;
    float vs;
    uint8_t count;
    float launch_time, idle_weight;
  };
  const Case cases[] = {
      {"far from a launch: idle alone", 5.0f, 1, -1.0f, 1.0f},
      {"the launch's first tenth fades the idle out", 9.55f, 2, 0.05f, 0.5f},
      {"at the launch row: the launch alone", 10.0f, 1, 0.5f, 0.0f},
      {"nearer the second launch: its clip", 10.2f, 1, 0.4f, 0.0f},
      {"the last tenth fades the idle back", 10.76f, 2, 0.96f, 0.6f},
      {"past both: idle alone", 12.0f, 1, -1.0f, 1.0f},
  };
  for (const Case& c : cases) {
    SceneryPiece pieces[kCurveSceneryPieces] = {};
    for (SceneryPiece& p : pieces) p.rate = 1.0f;
    uint16_t hint = 0;
    stage_curve_animate_scenery(&tracks, pieces, c.vs, 0.1f, dodges, 2, &hint);
    const SceneryPiece& p = pieces[3];
    ASSERT_EQ(p.count, c.count) << c.name;
    if (c.launch_time >= 0.0f) {
      EXPECT_EQ(p.slots[0].player, &tracks.players[1]) << c.name;
      EXPECT_NEAR(p.slots[0].time, c.launch_time, 1e-4f) << c.name;
      EXPECT_FLOAT_EQ(p.slots[0].weight, 1.0f) << c.name;
    }
    if (c.idle_weight > 0.0f) {
      const AnimSlot& idle = p.slots[p.count - 1];
      EXPECT_EQ(idle.player, &tracks.players[0]) << c.name;
      EXPECT_NEAR(idle.weight, c.idle_weight, 1e-4f) << c.name;
      EXPECT_GE(idle.time, 0.0f) << c.name;
      EXPECT_LT(idle.time, 1.0f) << c.name;
    }
  }
}

TEST_F(CurveScenery, ARowThatLeavesItselfIsRefused) {
  const uint32_t full = size;
  struct Case {
    const char* name;
    void (*spoil)(CurveScenery*);
  };
  const Case cases[] = {
      {"cut before its clip records", [](CurveScenery* t) { t->size = 10; }},
      {"cut inside the keys", [](CurveScenery* t) { t->size -= 8; }},
      {"a clip's data offset past the end", [](CurveScenery* t) { std::memset(t->bytes() + 4 + 16, 0x7F, 4); }},
      {"a channel's keys past the end",
       [](CurveScenery* t) {
         const uint32_t data = t->u32_at(4 + 16);
         const uint32_t past = t->size + 64;
         std::memcpy(t->bytes() + data + 36, &past, 4);  // 2 nodes x 18 bytes of references, then the offsets
       }},
      {"a key run shorter than the clip",
       [](CurveScenery* t) {
         const uint32_t data = t->u32_at(4 + 16);
         const uint32_t keys = t->u32_at(data + 36);
         const uint32_t span = 0;
         std::memcpy(t->bytes() + keys, &span, 4);
         std::memcpy(t->bytes() + keys + 8, &span, 4);  // 2 frames covered, then the reader runs off
         t->size = keys + 16;
       }},
  };
  for (const Case& c : cases) {
    SetUp();
    ASSERT_EQ(size, full);
    c.spoil(this);
    EXPECT_FALSE(read()) << c.name;
    EXPECT_FALSE(tracks.has_clip[0] || tracks.has_clip[1]) << c.name;
  }
  SetUp();
  EXPECT_FALSE(stage_curve_read_tracks(bytes(), size, rest, 3, &tracks)) << "a model of other nodes";
}

TEST(CurveSceneryTool, BadTrackLinesStopWithTheirLine) {
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"model a\n node root\n clip idle rate 10 frames 4\nend\n", "a.model:3: clip before the model's tracks line"},
      {"model a\n node root\n tracks 1 2\n clip walk rate 10 frames 4\nend\n", "a.model:4: a clip is idle or launch"},
      {"model a\n node root\n tracks 1 2\n clip idle rate 10 frames 4\n channel root rz 0 0 5 1\nend\n",
       "a.model:5: a key past the clip's frames"},
      {"model a\n node root\n tracks 1 2\n clip idle rate 10 frames 4\n channel root rz 2 0 4 1\nend\n",
       "a.model:5: keys start at frame 0 and rise"},
      {"model a\n node root\n tracks 1 2\n clip idle rate 10 frames 4\n channel root qq 0 0\nend\n",
       "a.model:5: a component is tx ty tz rx ry rz sx sy sz"},
  };
  for (const auto& c : cases) {
    std::vector<model_builder::Model> models;
    std::string error;
    EXPECT_FALSE(model_builder::parse_models(c.text, "a.model", &models, &error));
    EXPECT_EQ(error, c.message);
  }
}

}  // namespace curve_scenery_test
