#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/math/scalar.h"
#include "data_tables/render/model_row.h"
#include "play/draw/ship.h"
#include "play/level/player_level.h"
#include "play/ship/effects.h"
#include "play/ship/roster.h"
#include "render/draw/quads.h"
#include "render/draw/records.h"
#include "render/lighting/level_lights.h"
#include "support/tool_paths.h"
#include "tools/model_builder/model_builder.h"

namespace {

TEST(BeatFlash, ShowsForTheFirstThreeQuartersOfARowOfEachBeat) {
  struct Case {
    float rows;
    float alpha;
  };
  const Case cases[] = {{0.0f, 1.0f},  {0.375f, 0.5f}, {0.75f, 0.0f}, {3.9f, 0.0f},
                        {4.0f, 1.0f},  {-3.625f, 0.5f}, {-0.5f, 0.0f}, {8.3f, 0.6f}};
  for (const Case& c : cases) EXPECT_NEAR(play_beat_flash_alpha(c.rows, 4.0f), c.alpha, 1e-5f) << c.rows;
  EXPECT_EQ(play_beat_flash_alpha(1.0f, 0.0f), 0.0f);
}

// A ship's beat flash turns by its level's first sway angle (the one the
// level redraws on each beat): the sprite carries its sine and cosine.
TEST(BeatFlash, TurnsByItsLevelsFirstSwayAngle) {
  constexpr uint32_t kBeatFlashLayer = 15;
  std::vector<uint8_t> region(1u << 20);
  std::vector<DrawLayer> layers(kDrawLayers);
  const FrameRegions saved = g_gfx_frame_regions;
  DrawLayer* saved_layers = g_gfx_layers;
  g_gfx_layers = layers.data();
  g_gfx_frame_regions.draw_records_base = region.data();
  g_gfx_frame_regions.draw_records = {region.data(), region.data() + region.size()};
  PlayerLevel level{};
  level.sway.sway_sin[0] = 0.6f;
  level.sway.sway_cos[0] = 0.8f;
  level.sway.sway_sin[1] = -1.0f;
  level.sway.sway_cos[1] = 0.0f;
  ShipDisplay display{};
  play_ship_display_init(&display, 2);
  play_ship_display_draw(&display, &level, SongPosition{8.1f, 2.0f});  // just after a beat
  int flashes = 0;
  for (const DrawRecord* r = layers[kBeatFlashLayer].lists[GFX_CLASS_FUNCTION_COMMANDS].first; r; r = r->next) {
    const auto* q = static_cast<const FxQuadCmd*>(reinterpret_cast<const FunctionCommandRecord*>(r)->user_data);
    EXPECT_FLOAT_EQ(q->sine, 0.6f);
    EXPECT_FLOAT_EQ(q->cosine, 0.8f);
    ++flashes;
  }
  EXPECT_EQ(flashes, 1);
  g_gfx_frame_regions = saved;
  g_gfx_layers = saved_layers;
}

// The palette's indices 5-7 take the hue of index mod 5.
TEST(BeatFlash, ColoursAboveFourWrapOntoTheLaneHues) {
  for (int32_t c = 0; c < 8; ++c) EXPECT_EQ(play_beat_flash_hue(c), play_beat_flash_hue(c % 5)) << c;
  EXPECT_NEAR(play_beat_flash_hue(0), -2.0943952f, 1e-6f);
  EXPECT_NEAR(play_beat_flash_hue(3), 2.9670596f, 1e-6f);
  EXPECT_NE(play_beat_flash_hue(1), play_beat_flash_hue(2));
}


TEST(ShipBody, TheHeadNodsFromThirtyDegreesOnTheBeatToMinusTen) {
  struct Case {
    float beats, degrees;
  };
  const Case cases[] = {{0.0f, 30.0f}, {3.0f, 30.0f}, {0.5f, -10.0f}, {0.25f, 10.0f}, {-0.5f, -10.0f}};
  for (const Case& c : cases)
    EXPECT_NEAR(play_ship_head_swing(c.beats), c.degrees * kMathPi / 180.0f, 1e-5f) << c.beats;
}

// The content's first ship as the model tool writes it.
std::vector<uint8_t> ship_model_row() {
  const std::string path = std::string(KELVO_SOURCE_DIR) + "/content/models/ship.model";
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  std::vector<model_builder::Model> models;
  model_builder::Tables tables;
  std::string error;
  EXPECT_TRUE(model_builder::parse_models(text.str(), path, &models, &error)) << error;
  EXPECT_TRUE(model_builder::build_tables(models, &tables, &error)) << error;
  for (const auto& t : tables.tables)
    if (t.type == 15 && !t.rows.empty()) return std::vector<uint8_t>(t.rows[0].begin(), t.rows[0].end());
  return {};
}

// Head indices from data are checked against the model's nodes: one
// outside them leaves every node at rest.
TEST(ShipBody, OnlyAHeadInsideTheModelSwings) {
  std::vector<uint8_t> row = ship_model_row();
  ASSERT_FALSE(row.empty());
  // Rows are read at 16-byte alignment.
  std::vector<Mat34> aligned((row.size() + sizeof(Mat34) - 1) / sizeof(Mat34));
  std::memcpy(aligned.data(), row.data(), row.size());
  const uint8_t* model = reinterpret_cast<const uint8_t*>(aligned.data());
  ModelView view;
  ASSERT_TRUE(view.open(model, uint32_t(row.size())));
  const uint32_t n = view.h.node_count;
  ASSERT_GE(n, 2u);
  std::vector<Mat34> rest(n), posed(n);
  ASSERT_TRUE(play_pose_ship_body(model, -1, 0.0f, false, rest.data(), n));
  struct Case {
    const char* what;
    int32_t head;
    bool big;
    bool moved;
  };
  const Case cases[] = {{"no head", -1, false, false},
                        {"past the nodes", int32_t(n), false, false},
                        {"far past", 4000, true, false},
                        {"the cockpit", 1, false, true},
                        {"the cockpit, big", 1, true, true}};
  for (const Case& c : cases) {
    ASSERT_TRUE(play_pose_ship_body(model, c.head, 0.5f, c.big, posed.data(), n)) << c.what;
    bool moved = false;
    for (uint32_t k = 0; k < n; ++k) moved = moved || std::memcmp(&rest[k], &posed[k], sizeof(Mat34)) != 0;
    EXPECT_EQ(moved, c.moved) << c.what;
    if (c.moved) {
      const float scale = std::sqrt(posed[1].r[0].x * posed[1].r[0].x + posed[1].r[1].x * posed[1].r[1].x +
                                    posed[1].r[2].x * posed[1].r[2].x);
      EXPECT_NEAR(scale, c.big ? 4.0f : 1.0f, 1e-4f) << c.what;
    }
  }
  EXPECT_FALSE(play_pose_ship_body(model, 1, 0.5f, false, posed.data(), 1)) << "too little room";
  EXPECT_FALSE(play_pose_ship_body(nullptr, 1, 0.5f, false, posed.data(), n));
}

// The extra head's big-head nodes: the first grows four times along its
// first row, the second's first row takes (2, 4, 2, 45); nodes outside the
// model (255: the row has none) are left at rest. Its root nods.
TEST(ShipBody, TheBigHeadScalesTheExtraHeadsTwoNodes) {
  std::vector<uint8_t> row = ship_model_row();
  ASSERT_FALSE(row.empty());
  std::vector<Mat34> aligned((row.size() + sizeof(Mat34) - 1) / sizeof(Mat34));
  std::memcpy(aligned.data(), row.data(), row.size());
  const uint8_t* model = reinterpret_cast<const uint8_t*>(aligned.data());
  ModelView view;
  ASSERT_TRUE(view.open(model, uint32_t(row.size())));
  const uint32_t n = view.h.node_count;
  ASSERT_GE(n, 3u);
  std::vector<Mat34> rest(n), posed(n);
  ASSERT_TRUE(play_pose_ship_head(model, 0.0f, false, 1, 2, rest.data(), n));
  struct Case {
    const char* what;
    bool big;
    uint8_t a, b;
    Vec4 a_factor, b_factor;  // of the first rows of nodes 1 and 2
  };
  const Vec4 same = {1, 1, 1, 1}, four = {4, 4, 4, 4}, odd = {2, 4, 2, 45};
  const Case cases[] = {
      {"option off: the rest pose", false, 1, 2, same, same},
      {"both nodes", true, 1, 2, four, odd},
      {"the nodes the other way round", true, 2, 1, odd, four},
      {"absent nodes", true, 255, 255, same, same},
      {"a node past the model", true, uint8_t(n), 2, same, odd},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(play_pose_ship_head(model, 0.0f, c.big, c.a, c.b, posed.data(), n)) << c.what;
    const Vec4* want[2] = {&c.a_factor, &c.b_factor};
    for (uint32_t k = 1; k <= 2; ++k) {
      const Vec4& f = *want[k - 1];
      EXPECT_FLOAT_EQ(posed[k].r[0].x, rest[k].r[0].x * f.x) << c.what;
      EXPECT_FLOAT_EQ(posed[k].r[0].y, rest[k].r[0].y * f.y) << c.what;
      EXPECT_FLOAT_EQ(posed[k].r[0].z, rest[k].r[0].z * f.z) << c.what;
      EXPECT_FLOAT_EQ(posed[k].r[0].w, rest[k].r[0].w * f.w) << c.what;
      EXPECT_EQ(std::memcmp(&posed[k].r[1], &rest[k].r[1], 2 * sizeof(Vec4)), 0) << c.what;
    }
    EXPECT_EQ(std::memcmp(&posed[0], &rest[0], sizeof(Mat34)), 0) << c.what;
  }
  // The root nods by the swing, as a body head would; the other nodes stay.
  ASSERT_TRUE(play_pose_ship_head(model, 0.5f, false, 255, 255, posed.data(), n));
  std::vector<Mat34> nodded(n);
  ASSERT_TRUE(play_pose_ship_body(model, 0, 0.5f, false, nodded.data(), n));
  EXPECT_EQ(std::memcmp(posed.data(), nodded.data(), sizeof(Mat34) * n), 0);
  EXPECT_NE(std::memcmp(&posed[0], &rest[0], sizeof(Mat34)), 0);
  EXPECT_FALSE(play_pose_ship_head(model, 0.0f, true, 1, 2, posed.data(), n - 1)) << "too little room";
  EXPECT_FALSE(play_pose_ship_head(nullptr, 0.0f, true, 1, 2, posed.data(), n));
}

// Spin and bob nodes turn about their own z axis: spins by their turns per
// second, wrapped to half a turn either way; bobs by a sine of their rate
// and phase. Entries naming a node past the model's are skipped.
TEST(ShipBody, SpinAndBobNodesTurnAboutZ) {
  constexpr uint32_t kNodes = 3;
  const ShipSpinEntry spins[] = {{0, 0, 0.25f}, {0, 7, 1.0f}};
  const ShipBobEntry bobs[] = {{0, 1, 0.25f, 0.0f, 0.2f}, {0, 9, 1.0f, 0.0f, 1.0f}};
  ShipRecord ship{};
  ship.spins = spins;
  ship.bobs = bobs;
  ship.counts[kShipSpins] = 2;
  ship.counts[kShipBobs] = 2;
  const auto angle_of = [](const Mat34& matrix) { return std::atan2(matrix.r[1].x, matrix.r[0].x); };
  struct Case {
    double seconds;
    float spin, bob;  // radians of nodes 0 and 1
  };
  // bob = sin(2 pi frac(rate t + phase) - pi) x amplitude.
  const Case cases[] = {{0.0, 0.0f, 0.0f},
                        {1.0, 1.5707963f, -0.2f},
                        {2.0, -kMathPi, 0.0f},
                        {3.0, -1.5707963f, 0.2f},
                        {4.0, 0.0f, 0.0f}};
  for (const Case& c : cases) {
    Mat34 locals[kNodes];
    for (Mat34& m : locals) m = Mat34{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}};
    play_pose_ship_nodes(ship, kNodes, c.seconds, 1, locals);
    const float spin = angle_of(locals[0]);
    EXPECT_NEAR(std::fabs(spin) > 3.1f ? -kMathPi : spin, c.spin, 1e-4f) << c.seconds;
    EXPECT_NEAR(angle_of(locals[1]), c.bob, 1e-4f) << c.seconds;
    EXPECT_EQ(locals[2].r[0].x, 1.0f) << "untouched node";
  }
}

// A fast bob (kind 1) nods three degrees, its phase drawn from the seed.
TEST(ShipBody, FastBobsNodThreeDegreesAtASeededPhase) {
  const ShipBobEntry bob[] = {{1, 0, 0.25f, 0.0f, 9.0f}};
  ShipRecord ship{};
  ship.bobs = bob;
  ship.counts[kShipBobs] = 1;
  float most = 0.0f;
  float first[2];
  for (uint32_t seed = 0; seed < 2; ++seed) {
    for (int step = 0; step < 64; ++step) {
      Mat34 m = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}};
      play_pose_ship_nodes(ship, 1, step / 64.0, seed, &m);
      const float a = std::atan2(m.r[1].x, m.r[0].x);
      if (step == 0) first[seed] = a;
      most = std::max(most, std::fabs(a));
    }
  }
  EXPECT_NEAR(most, 0.052359879f, 2e-3f);
  EXPECT_NE(first[0], first[1]);
}

// Every part preset belongs to one kind, reading one of three seed words
// from the part's place in the drawn words; kinds above 10 draw as kind 0.
TEST(ShipParts, EachPresetBelongsToOneKind) {
  int used[26] = {};
  for (uint32_t kind = 0; kind <= 10; ++kind) {
    const ShipPartPreset* p;
    const uint32_t n = play_ship_part_presets(kind, &p);
    ASSERT_TRUE(n == 2 || n == 3) << kind;
    for (uint32_t k = 0; k < n; ++k) {
      ASSERT_LT(p[k].preset, 26u);
      EXPECT_LT(p[k].word, 3u) << "kind " << kind;
      EXPECT_TRUE(p[k].layer == 13 || p[k].layer == 15);
      EXPECT_NE(play_ship_part_preset(p[k].preset), nullptr);
      ++used[p[k].preset];
    }
  }
  for (int i = 0; i < 26; ++i) EXPECT_EQ(used[i], 1) << "preset " << i;
  const ShipPartPreset *a, *b;
  EXPECT_EQ(play_ship_part_presets(11, &a), play_ship_part_presets(0, &b));
  EXPECT_EQ(a, b);
  EXPECT_EQ(play_ship_part_preset(26), nullptr);
  EXPECT_EQ(play_ship_node_preset(7), play_ship_node_preset(2));
  EXPECT_NE(play_ship_node_preset(0), play_ship_node_preset(1));
}

// The swirl's frame: centred on the engine parts (kinds 0 and 3), every part
// when there are none of those; nodes outside the model are passed over.
TEST(ShipParts, BoundsFrameTheEngineParts) {
  std::vector<uint8_t> row = ship_model_row();
  std::vector<Mat34> aligned((row.size() + sizeof(Mat34) - 1) / sizeof(Mat34));
  std::memcpy(aligned.data(), row.data(), row.size());
  const uint8_t* model = reinterpret_cast<const uint8_t*>(aligned.data());
  ModelView view;
  ASSERT_TRUE(view.open(model, uint32_t(row.size())));
  EXPECT_EQ(view.node_name(4), kShipDropNodeName);
  // Nodes: 1 the cockpit (0, 0.35, 0.4), 2 and 3 the engines (-+0.9, 0, -0.6).
  struct Case {
    const char* what;
    std::vector<ShipPartEntry> parts;
    Vec4 centre;
    float extent;
  };
  const std::vector<Case> cases = {
      {"engines", {{0, 2}, {3, 3}, {1, 1}}, {0, 0, -0.6f, 0}, std::sqrt(2.0f)},
      {"no engine kinds: all", {{1, 1}, {2, 2}}, {-0.45f, 0.175f, -0.1f, 0}, std::sqrt(2.0f)},
      {"bad node skipped", {{0, 2}, {0, 900}}, {-0.9f, 0, -0.6f, 0}, 1.0f},
      {"none", {}, {0, 0, 0, 0}, 0.0f},
  };
  Mat34 m;
  mat34_identity(&m);
  for (const Case& c : cases) {
    ShipRecord ship{};
    ship.parts = c.parts.data();
    ship.counts[kShipParts] = uint8_t(c.parts.size());
    Mat34 frame;
    Vec4 e;
    play_ship_part_bounds(ship, model, m, &frame, &e);
    EXPECT_NEAR(frame.r[0].w, c.centre.x, 1e-5f) << c.what;
    EXPECT_NEAR(frame.r[1].w, c.centre.y, 1e-5f) << c.what;
    EXPECT_NEAR(frame.r[2].w, c.centre.z, 1e-5f) << c.what;
    EXPECT_NEAR(e.x, c.extent, 1e-5f) << c.what;
    EXPECT_NEAR(e.z, c.extent, 1e-5f) << c.what;
  }
}

// The swirl's trailing frames cover the arc preset's last `lead` seconds of
// one turn a second, wrapped into [-pi, pi], ending at the identity.
TEST(ShipSwirl, FramesTrailTheLastLeadSeconds) {
  struct Case {
    float lead, first, second;
  };
  const float pi = kMathPi;
  const Case cases[] = {{0.25f, -pi / 2, -pi / 2 + pi / 18},
                        {0.75f, pi / 2, pi / 2 + pi / 6},
                        {0.0f, 0.0f, 0.0f}};
  for (const Case& c : cases) {
    Mat34 frames[kSwirlFrames];
    play_swirl_frames(c.lead, frames);
    EXPECT_NEAR(std::atan2(frames[0].r[1].x, frames[0].r[0].x), c.first, 1e-4f) << c.lead;
    EXPECT_NEAR(std::atan2(frames[1].r[1].x, frames[1].r[0].x), c.second, 1e-4f) << c.lead;
    const Mat34& last = frames[kSwirlFrames - 1];
    EXPECT_EQ(last.r[0].x, 1.0f);
    EXPECT_EQ(last.r[1].x, 0.0f);
    for (const Mat34& f : frames) EXPECT_EQ(f.r[0].w + f.r[1].w + f.r[2].w, 0.0f) << "no translation";
  }
}

// The menu ship shows from row 516 - 4/3 - o to 2044 + 4/3 - o of the menu
// music (o = 8 x display offset), fading over 4 rows beyond each end;
// outside it rests at 4/3 with blend 0.
TEST(MenuShip, ShowsOverTheMiddleOfTheMenuMusic) {
  const float k = 4.0f / 3.0f;
  struct Case {
    float rows, offset, time, blend;
  };
  const Case cases[] = {{1280.0f, 0.0f, 1280.0f, 1.0f},   {516.0f - k, 0.0f, 516.0f - k, 1.0f},
                        {514.0f - k, 0.0f, 514.0f - k, 0.5f}, {512.0f - k, 0.0f, k, 0.0f},
                        {0.0f, 0.0f, k, 0.0f},             {2044.0f + k, 0.0f, 2044.0f + k, 1.0f},
                        {2046.0f + k, 0.0f, 2046.0f + k, 0.5f}, {516.0f - k - 8.0f, 1.0f, 516.0f - k - 8.0f, 1.0f},
                        {2044.0f + k, 1.0f, k, 0.0f}};
  for (const Case& c : cases) {
    float blend = -1.0f;
    EXPECT_NEAR(play_menu_ship_time(c.rows, c.offset, &blend), c.time, 1e-3f) << c.rows << " " << c.offset;
    EXPECT_NEAR(blend, c.blend, 1e-3f) << c.rows << " " << c.offset;
  }
}

}  // namespace

namespace {
// Whatever ship is loaded, the menu ship lights light slot 1 white.
TEST(MenuShip, LightsSlotOneWhite) {
  const LightSlots saved = g_gfx_light_slots;
  g_gfx_light_slots.enable_mask = 0;
  g_gfx_light_slots.colour[1] = Vec4{0, 0, 0, 0};
  const Mat34 at = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}};
  play_draw_menu_ship(at, 7, true, 1280.0f, 0.0f, 4.0f);
  EXPECT_EQ(g_gfx_light_slots.enable_mask, 1u << 1);
  const Vec4 c = g_gfx_light_slots.colour[1];
  EXPECT_EQ(c.x, 1.0f);
  EXPECT_EQ(c.y, 1.0f);
  EXPECT_EQ(c.z, 1.0f);
  EXPECT_EQ(c.w, 1.0f);
  g_gfx_light_slots = saved;
}
}  // namespace
