// The curve stage's rig on the gl device, compared with golden images: the
// built archive's rig, arms, sweep carriers, scenery and items posed from a
// five-lane stage at fixed rows: nothing before the first event, carriers
// flying in, an item set down, a strike, both sweeps warning and the
// scenery launching. Fixed seeds and camera.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/math/random.h"
#include "core/memory/arena.h"
#include "core/system/frame_state.h"
#include "stage_scene_gl_fixture.h"
#include "data_tables/ui/hue_colours.h"
#include "play/level/player_level.h"
#include "play/song/chart.h"
#include "play/song/play.h"
#include "play/playfield_layout.h"
#include "render/draw/builtin_classes.h"
#include "render/draw/quads.h"
#include "stage/curve/assets.h"
#include "stage/curve/stage.h"

namespace {

ChartWord golden_slot(uint32_t kind, uint32_t lanes) { return chart_make_word(lanes, kind, 0, 0, 0, 0, 0, 0); }
ChartWord golden_note(uint32_t lane) { return chart_make_word(0, 0, 0, 0, lane, kChartEventNote, 0, 0); }

class CurveStageGlGolden : public StageSceneGlFixture {
 protected:
  uint32_t Seed() const override { return 61; }
  void SetUp() override {
    StageSceneGlFixture::SetUp();
    if (!dev || HasFatalFailure()) return;
    play_test::set_five_lane_playfield();
  }
  // Five lanes: the first event at 28, items set down, struck lanes, two
  // sweeps close together (one per sweep carrier) and a dodge launch.
  CurveStage* build() {
    words.assign(1400, 0u);
    words[28] = golden_note(1);
    for (int32_t r = 40; r < 1380; r += 16) words[size_t(r)] |= golden_note(uint32_t(r / 16 % 5));
    words[600] = golden_slot(kChartKindItems, 0b00100);
    words[700] = golden_slot(kChartKindWindow, 0b00010);
    words[800] = golden_slot(kChartKindWindowAt, 0);
    words[802] = golden_slot(kChartKindWindowAt, 4);
    words[900] = golden_slot(kChartKindDodge, 0b01000);
    g_chart = Chart{words.data(), int32_t(words.size()), 5, 1};
    desc.chart = &g_chart;
    g_play.level_desc = &desc;
    level = PlayerLevel{};
    level.notes = JudgedNotes{notes, kNotes, &level};
    play_fill_judged_notes_from_chart(&level.notes);
    StageObject* object = stage_construct(&level, &desc);
    return object->ops == stage_curve_ops() ? reinterpret_cast<CurveStage*>(object) : nullptr;
  }
  void update(CurveStage* s, float row) {
    g_play.clock.prev_rows = row - 0.15f;
    g_play.clock.now = SongPosition{row - 0.15f, (row - 0.15f) / 8.333333f};
    stage_curve_update_body(&s->body, &level, row - 0.15f, false);
    g_play.clock.now = SongPosition{row, row / 8.333333f};
    stage_curve_update_body(&s->body, &level, row, false);
  }
  // The stage drawn at `row` from a camera `distance` in front of the rig's
  // point `at` (rig space).
  GlImage draw_at(CurveStage* s, float row, const Vec4& at, float distance) {
    update(s, row);
    const Vec4 p = mat34_transform_point(s->body.pose, at);
    stage_curve_draw_body(&s->body, 0);
    return draw_from(p, distance);
  }
  // The note views judged afresh, into bytes: extents, the rig's lunge and
  // tilt and the sweep arms' keys (`every`: pose every note).
  std::vector<uint8_t> note_view_bytes(CurveStage* s, bool every = false) {
    std::vector<uint8_t> out;
    auto put = [&out](const void* p, size_t n) {
      out.insert(out.end(), static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
    };
    const ArenaMark mark = arena_mark();
    uint8_t* scratch = arena_scratch_mark();
    for (int32_t i = 0; i < level.notes.count; ++i) level.notes.items[i].extent = 10.0f;
    stage_curve_judge_note_views(&s->body, level.notes.items, level.notes.count, every);
    for (int32_t i = 0; i < level.notes.count; ++i) put(&level.notes.items[i].extent, sizeof(float));
    std::vector<const KeyedCurve*> curves = {&s->body.lunge_curve, &s->body.tilt_curve};
    for (int32_t k = 6; k < 8; ++k)
      for (const KeyedCurve& c : s->body.carriers[k].arm_curves) curves.push_back(&c);
    for (const KeyedCurve* c : curves) {
      put(&c->count, sizeof c->count);
      put(c->keys, sizeof(CurveKey) * c->count);
    }
    arena_scratch_restore(scratch);
    arena_restore(mark);
    return out;
  }
  // The first key time of a carrier in `state` at or after `from`; -1 none.
  static float key_time(const CurveCarrier& c, uint8_t state, float from) {
    for (int32_t i = 0; i < c.keys.count; ++i)
      if (c.keys.keys[i].state == state && c.keys.keys[i].time >= from) return c.keys.keys[i].time;
    return -1.0f;
  }
  // The rig-space point of a carrier's mount.
  static Vec4 mount_point(const CurveCarrier& c) { return Vec4{c.mount.r[0].w, c.mount.r[1].w, c.mount.r[2].w, 1.0f}; }

  static constexpr int32_t kNotes = 128;
  std::vector<ChartWord> words;
  SongInfo song{{0, 0, 0, 0}, 6, 8.333333f, 4.0f, 1};
  LevelDescriptor desc{&song, nullptr, nullptr, 0, 0, 0.0f, kStageCurve, {-1, -1, -1}};
  PlayerLevel level{};
  JudgedNote notes[kNotes] = {};
};

// Before the first event row only the effect sequence shows: its carrier
// flying the rig in.
TEST_F(CurveStageGlGolden, BeforeTheFirstEventOnlyTheSequenceShows) {
  if (!dev) return;
  CurveStage* s = build();
  ASSERT_NE(s, nullptr);
  ASSERT_NE(g_curve_assets.rig_model, nullptr);
  ASSERT_NE(s->body.sequence.carrier, nullptr);
  const float row = 10.0f;
  update(s, row);
  Mat34 m;
  const float seconds = row / 8.333333f;
  fx_sequence_pose_at(s->body.sequence, Vec4{seconds, seconds, seconds, seconds}, &m);
  stage_curve_draw_body(&s->body, 0);
  expect_golden(draw_from(Vec4{m.r[0].w, m.r[1].w, m.r[2].w, 1.0f}, 8.0f), "curve_stage_before_first_event");
  expect_clean();
}

// A row before carrier 0's intro row it is falling onto its mount by its
// arrival keyframes.
TEST_F(CurveStageGlGolden, CarriersFlyingIn) {
  if (!dev) return;
  CurveStage* s = build();
  ASSERT_NE(s, nullptr);
  const CurveCarrier& c = s->body.carriers[0];
  expect_golden(draw_at(s, c.intro_row - 1.0f, mount_point(c), 20.0f), "curve_stage_carriers_flying_in");
  expect_clean();
}

TEST_F(CurveStageGlGolden, AnItemSetDown) {
  if (!dev) return;
  CurveStage* s = build();
  ASSERT_NE(s, nullptr);
  for (const CurveCarrier& c : s->body.carriers) {
    const float t = key_time(c, kCarrierPlace, 100.0f);
    if (t < 0.0f) continue;
    expect_golden(draw_at(s, t, mount_point(c), 14.0f), "curve_stage_item_set");
    expect_clean();
    return;
  }
  FAIL() << "no carrier sets an item down";
}

TEST_F(CurveStageGlGolden, AStrike) {
  if (!dev) return;
  CurveStage* s = build();
  ASSERT_NE(s, nullptr);
  for (const CurveCarrier& c : s->body.carriers) {
    const float t = key_time(c, kCarrierStrike, 100.0f);
    if (t < 0.0f) continue;
    expect_golden(draw_at(s, t + stage_curve_window(0).lane_lead, mount_point(c), 14.0f), "curve_stage_strike");
    expect_clean();
    return;
  }
  FAIL() << "no carrier strikes";
}

TEST_F(CurveStageGlGolden, BothSweepsWarning) {
  if (!dev) return;
  CurveStage* s = build();
  ASSERT_NE(s, nullptr);
  float row = -1.0f;
  for (float v = 760.0f; v < 802.0f && row < 0.0f; v += 0.5f) {
    update(s, v);
    if (s->body.carriers[6].warning_lane != 255 && s->body.carriers[7].warning_lane != 255) row = v;
  }
  ASSERT_GT(row, 0.0f) << "the two sweeps never warn together";
  StageObject* object = reinterpret_cast<StageObject*>(s);
  object->ops->reset(object);
  expect_golden(draw_at(s, row, Vec4{0, 0, 0, 1}, 22.0f), "curve_stage_sweeps_warning");
  expect_clean();
}

TEST_F(CurveStageGlGolden, TheSceneryLaunching) {
  if (!dev) return;
  CurveStage* s = build();
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->body.dodge_times.count, 1);
  ASSERT_TRUE(g_curve_assets.has_scenery_tracks);  // the built scenery's idle and launch clips
  EXPECT_EQ(s->body.start_items.count, 6);         // the rig's start burst throws its plates
  expect_golden(draw_at(s, s->body.dodge_times.times[0], Vec4{0, 0, 0, 1}, 22.0f), "curve_stage_scenery_launching");
  // At the launch row every piece plays its launch alone, half way through.
  for (const SceneryPiece& p : s->body.scenery) {
    ASSERT_EQ(p.count, 1);
    EXPECT_EQ(p.slots[0].player, &g_curve_assets.scenery_tracks.players[1]);
  }
  // The drawn pose: the base turned over about x, the fin shot out along it.
  ASSERT_EQ(g_curve_assets.scenery_node_count, 3u);
  Mat34 pose[3];
  stage_curve_pose_scenery(g_curve_assets.scenery_tracks, s->body.scenery[0], pose);
  EXPECT_NEAR(pose[0].r[1].y, -1.0f, 1e-3f);
  EXPECT_NEAR(pose[1].r[0].w, 0.4f + 0.35f, 1e-3f);
  expect_clean();
}

// Every carrier gets its arrival keyframes; long before its intro row the
// pose holds at the last keyframe and stays finite, and at the intro row
// the keyed pose takes over unchanged.
TEST_F(CurveStageGlGolden, TheArrivalHoldsItsLastFrameAndHandsOverAtTheIntroRow) {
  if (!dev) return;
  CurveStage* s = build();
  ASSERT_NE(s, nullptr);
  for (int32_t k = 0; k < kCurveCarriers; ++k) {
    SCOPED_TRACE(k);
    CurveCarrier& c = s->body.carriers[k];
    ASSERT_NE(c.intro, nullptr);
    std::vector<Mat34> early(c.node_count), keyed(c.node_count), bare(c.node_count);
    ASSERT_TRUE(stage_curve_pose_carrier(&s->body, k, c.intro_row - 1000.0f, early.data()));
    for (const Mat34& m : early)
      for (const Vec4& r : m.r) EXPECT_TRUE(std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.z) && std::isfinite(r.w));
    ASSERT_TRUE(stage_curve_pose_carrier(&s->body, k, c.intro_row, keyed.data()));
    IntroKeyframe* frames = c.intro;
    c.intro = nullptr;
    ASSERT_TRUE(stage_curve_pose_carrier(&s->body, k, c.intro_row, bare.data()));
    c.intro = frames;
    EXPECT_EQ(std::memcmp(keyed.data(), bare.data(), sizeof(Mat34) * keyed.size()), 0);
  }
}

// The arrivals' keyframes made in play (after a reset has drawn the rest
// sways afresh, a seek into the middle of them, a keyframe or so a frame,
// then a rewind) are, byte for byte, the falls made whole at build.
TEST_F(CurveStageGlGolden, TheArrivalsMadeInPlayAreTheFallsMadeAtBuild) {
  if (!dev) return;
  CurveStage* s = build();
  ASSERT_NE(s, nullptr);
  std::vector<IntroKeyframe> whole[kCurveCarriers];
  float last_intro = 0.0f;
  for (int32_t k = 0; k < kCurveCarriers; ++k) {
    CurveCarrier c = s->body.carriers[k];
    ASSERT_NE(c.intro, nullptr);
    whole[k].assign(c.intro, c.intro + kCurveIntroFrames);
    c.intro = whole[k].data();
    stage_curve_make_intro(&c, kCurveIntroFrames);
    last_intro = std::max(last_intro, c.intro_row);
  }
  auto step = [&](float row, float previous, bool reversed) {
    g_play.clock.prev_rows = previous;
    g_play.clock.now = SongPosition{row, row / 8.333333f};
    stage_curve_update_body(&s->body, &level, row, reversed);
  };
  auto expect_made_frames_match = [&](const char* when) {
    SCOPED_TRACE(when);
    for (int32_t k = 0; k < kCurveCarriers; ++k) {
      const CurveCarrier& c = s->body.carriers[k];
      ASSERT_GE(c.fall.made, 1);
      EXPECT_EQ(std::memcmp(c.intro, whole[k].data(), sizeof(IntroKeyframe) * size_t(c.fall.made)), 0) << k;
    }
  };
  stage_curve_reset_body(&s->body);
  // The seek lands half a second before the last arrival's intro row: the
  // frames shown there (15 and 16) are made at once.
  CurveCarrier& latest = *std::max_element(std::begin(s->body.carriers), std::end(s->body.carriers),
                                           [](const CurveCarrier& a, const CurveCarrier& b) { return a.intro_row < b.intro_row; });
  step(last_intro - 4.0f, last_intro - 4.0f, false);
  EXPECT_GE(latest.fall.made, 16);
  expect_made_frames_match("after the seek");
  float previous = 0.0f;
  for (float row = 0.0f; row <= last_intro + 2.0f; row += 0.5f) {
    step(row, previous, false);
    previous = row;
  }
  for (const CurveCarrier& c : s->body.carriers) EXPECT_EQ(c.fall.made, kCurveIntroFrames);
  expect_made_frames_match("played through");
  for (float row = last_intro + 2.0f; row >= 0.0f; row -= 0.5f) {
    step(row, previous, true);
    previous = row;
  }
  expect_made_frames_match("rewound");
}

// While both sweeps warn, each shows its lane's hue at its item nodes: lane
// 0 green, and the fifth lane, past the four the hues were first given
// for, its own (300 degrees).
TEST_F(CurveStageGlGolden, AWarnedSweepShowsItsLanesHueAtItsItemNodes) {
  if (!dev) return;
  CurveStage* s = build();
  ASSERT_NE(s, nullptr);
  float row = -1.0f;
  for (float v = 760.0f; v < 802.0f && row < 0.0f; v += 0.5f) {
    update(s, v);
    if (s->body.carriers[6].warning_lane != 255 && s->body.carriers[7].warning_lane != 255) row = v;
  }
  ASSERT_GT(row, 0.0f);
  std::vector<uint32_t> expected;
  for (int32_t k = 6; k < 8; ++k) {
    const uint8_t lane = s->body.carriers[k].warning_lane;
    ASSERT_TRUE(lane == 0 || lane == 4) << int(lane);
    expected.push_back(play_hue_table_colour(lane == 0 ? 120 : 300, 255, 1.0f));
  }
  std::memset(static_cast<void*>(layers), 0, sizeof(DrawLayer) * kDrawLayers);
  stage_curve_draw_body(&s->body, 0);
  std::vector<uint32_t> seen;
  for (uint32_t l = 0; l < kDrawLayers; ++l)
    for (const DrawRecord* r = layers[l].lists[GFX_CLASS_FUNCTION_COMMANDS].first; r; r = r->next) {
      const auto* c = reinterpret_cast<const FunctionCommandRecord*>(r);
      if (c->draw != gfx_draw_cmd_fx_record) continue;
      const auto* q = static_cast<const FxQuadCmd*>(c->user_data);
      if (q->half_size == 0.9f) seen.push_back(q->colour);
    }
  std::sort(expected.begin(), expected.end());
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, expected) << "one sprite at each sweep's item node";
  std::memset(static_cast<void*>(layers), 0, sizeof(DrawLayer) * kDrawLayers);
  g_gfx_frame_regions.draw_records.current = g_gfx_frame_regions.draw_records_base;
}

// The build spares posing a sweep carrier for a note whose ray keeps beyond
// its hit boxes' reach: every box corner of a keyed pose lies within that
// reach of the mount, and the note views and every key they push come out
// the same bytes with the bound as without it.
TEST_F(CurveStageGlGolden, ASweepCarriersBoxesStayWithinTheirReachAndTheBoundChangesNoNoteView) {
  if (!dev) return;
  CurveStage* s = build();
  ASSERT_NE(s, nullptr);
  CurveModelBinding& m = g_curve_assets.carrier_models[1];
  ASSERT_LT(m.box_reach, INFINITY);
  std::vector<Mat34> nodes(m.node_count);
  for (int32_t k = 6; k < 8; ++k)
    for (float t = s->body.carriers[k].intro_row + 0.5f; t < float(words.size()); t += 3.25f) {
      ASSERT_TRUE(stage_curve_pose_carrier(&s->body, k, t, nodes.data()));
      for (int32_t i = 0; i < 4; ++i) {
        Vec4 centre, half;
        stage_curve_joint_box(m, i, &centre, &half);
        for (int32_t corner = 0; corner < 8; ++corner) {
          const Vec4 local{centre.x + (corner & 1 ? half.x : -half.x), centre.y + (corner & 2 ? half.y : -half.y),
                           centre.z + (corner & 4 ? half.z : -half.z), 1.0f};
          const Vec4 p = mat34_transform_point(nodes[m.joints[i]], local);
          ASSERT_LE(std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z), m.box_reach) << k << " at " << t << ", box " << i;
        }
      }
    }
  auto views = [&] { return note_view_bytes(s); };
  const std::vector<uint8_t> bounded = views();
  const float reach = m.box_reach;
  m.box_reach = INFINITY;
  const std::vector<uint8_t> unbounded = views();
  m.box_reach = reach;
  EXPECT_EQ(bounded, unbounded);
}

// A note the rig certainly leaves alone is not posed at build: under
// either flash size, every such note lies beyond the rig's reach in its
// exact pose, and the note views and every key they push come out the same
// bytes as when every note is posed. The sweep carriers' boxes reach every
// lane's ray along the rows here, so the bound finds such notes once they
// are not bound.
TEST_F(CurveStageGlGolden, NotesTheRigLeavesAloneAreNotPosedAndTheViewsStayTheSame) {
  if (!dev) return;
  CurveStage* s = build();
  ASSERT_NE(s, nullptr);
  const uint64_t saved = g_play.play_modifiers;
  auto views = [&](bool every) { return note_view_bytes(s, every); };
  Mat34* sweep_nodes[2] = {s->body.carriers[6].nodes, s->body.carriers[7].nodes};
  int32_t alone = 0;
  for (int32_t sweeps = 0; sweeps < 2; ++sweeps)
    for (int32_t alternate = 0; alternate < 2; ++alternate) {
      SCOPED_TRACE(testing::Message() << "sweeps " << sweeps << ", alternate " << alternate);
      for (int32_t k = 6; k < 8; ++k) s->body.carriers[k].nodes = sweeps ? sweep_nodes[k - 6] : nullptr;
      g_play.play_modifiers = uint64_t(alternate) << (4 * kFlashAlternateNibble);
      // The build's poses: no lunge or tilt keys yet.
      s->body.lunge_curve = KeyedCurve{};
      s->body.tilt_curve = KeyedCurve{};
      for (int32_t i = 0; i < level.notes.count; ++i) {
        const JudgedNote& n = level.notes.items[i];
        const Vec4 p4 = play_row_lane_to_screen(0, 0.0f, 0.0f, float(n.lane), float(n.lane));
        const Vec4 p{p4.x, p4.y, 0.0f, 1.0f};
        if (!stage_curve_note_left_alone(&s->body, p, n.time)) continue;
        ++alone;
        Mat34 r, inverse;
        stage_curve_pose_at(&s->body, n.time, &r);
        mat34_inverse_orthogonal(&inverse, r);
        EXPECT_GT(std::fabs(mat34_transform_point(inverse, p).y), 2.738f) << "note " << i << " at " << n.time;
      }
      EXPECT_EQ(views(false), views(true));
    }
  EXPECT_GT(alone, 0);
  g_play.play_modifiers = saved;
}

// The content's rig in the game: its spheres lie along the beam across the
// middle three lanes, so notes there come out of it just before its row
// and lunge it, notes of the outer lanes (beyond its reach) do not, and the
// views are the bytes every note posed gives. Without its hit shapes no
// note lunges it.
//
// The outer lanes' rays along the rows meet the sweep carriers hanging
// beside the rig instead: those notes come out of a sweep's boxes a few
// rows before the rig's row (a ray along the screen's depth would give
// them the time line's row), and a hit on an arm's first three boxes
// pushes that arm.
TEST_F(CurveStageGlGolden, TheContentRigsHitShapesLungeItForNotesOfTheMiddleLanes) {
  if (!dev) return;
  CurveStage* s = build();
  ASSERT_NE(s, nullptr);
  ASSERT_TRUE(g_curve_assets.has_rig_shapes);
  const std::vector<uint8_t> spared = note_view_bytes(s);
  const uint16_t lunges = s->body.lunge_curve.count;
  int32_t hit[5] = {}, lanes[5] = {};
  std::vector<float> middle_times;
  for (int32_t i = 0; i < level.notes.count; ++i) {
    const JudgedNote& n = level.notes.items[i];
    ++lanes[n.lane];
    const bool middle = n.lane >= 1 && n.lane <= 3;
    if (middle) middle_times.push_back(n.time);
    if (n.extent == 10.0f || n.extent == s->body.near_row) continue;
    ++hit[n.lane];
    SCOPED_TRACE(testing::Message() << "note " << i << " in lane " << n.lane << " at " << n.time);
    EXPECT_GT(n.extent, s->body.near_row - (middle ? 1.5f : 4.0f));
    EXPECT_LT(n.extent, s->body.near_row);
  }
  EXPECT_EQ(spared, note_view_bytes(s, true));
  EXPECT_EQ(lunges, hit[1] + hit[2] + hit[3]);
  for (int32_t lane = 0; lane < 5; ++lane) EXPECT_GT(hit[lane], lanes[lane] / 2) << lane;
  for (int32_t i = 0; i < lunges; ++i) {
    const float t = s->body.lunge_curve.keys[i].time;
    EXPECT_NE(std::find(middle_times.begin(), middle_times.end(), t), middle_times.end()) << "a lunge at " << t;
  }
  int32_t pushed = 0;
  for (int32_t k = 6; k < 8; ++k)
    for (const KeyedCurve& c : s->body.carriers[k].arm_curves) pushed += c.count;
  EXPECT_GT(pushed, 0) << "the sweep hits push the arms";
  EXPECT_LE(pushed, hit[0] + hit[4]);
  const CollisionShapeList content = g_curve_assets.rig_shapes;
  g_curve_assets.has_rig_shapes = false;
  note_view_bytes(s);
  g_curve_assets.has_rig_shapes = true;
  g_curve_assets.rig_shapes = content;
  EXPECT_EQ(s->body.lunge_curve.count, 0);
}

// The rig keeps its last lane-flash transform for the next ask at the same
// time: whatever was asked before, and under either size, it is the bytes a
// fresh evaluation gives.
TEST_F(CurveStageGlGolden, TheRigsKeptTransformIsTheFreshOneWhateverWasAskedBefore) {
  if (!dev) return;
  CurveStage* s = build();
  ASSERT_NE(s, nullptr);
  const uint64_t saved = g_play.play_modifiers;
  const float times[] = {612.5f, 30.0f, 30.0f, 0.0f, -0.0f, 612.5f};
  Mat34 sizes[2];
  for (int32_t alternate = 0; alternate < 2; ++alternate) {
    g_play.play_modifiers = uint64_t(alternate) << (4 * kFlashAlternateNibble);
    for (float t : times) {
      SCOPED_TRACE(t);
      Mat34 kept, fresh;
      stage_curve_lateral_transform(&s->body, t, &kept);
      s->body.flash_cache.valid = 0;
      stage_curve_lateral_transform(&s->body, t, &fresh);
      EXPECT_EQ(std::memcmp(&kept, &fresh, sizeof kept), 0);
      sizes[alternate] = kept;
    }
  }
  g_play.play_modifiers = saved;
  EXPECT_NE(std::memcmp(&sizes[0], &sizes[1], sizeof(Mat34)), 0) << "the alternate size shows";
}

}  // namespace

