// The scrolling point field: its layout and the cameras and settings that
// give none, the depth distribution, the row generators, and the window
// sliding through time exactly as a rebuild at that time would fill it.
#include <gtest/gtest.h>

#include <optional>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <random>
#include <tuple>
#include <vector>

#include "core/memory/arena.h"
#include "core/math/mat34.h"
#include "core/math/random.h"
#include "env/scene/draw.h"
#include "env/scene/play_view.h"
#include "fx/play_view.h"
#include "env/field/scroll.h"
#include "env/scroll_field_fixture.h"
#include "env/field_pull_cases.h"
#include "render/draw/layer_passes.h"
#include "render/draw/vertex_colour.h"
#include "render/view/cameras.h"
#include "render/view/records.h"
#include "support/vertex_bytes.h"

namespace {

TEST_F(ScrollFieldTest, SpinningSkyLayoutIsUsableAndSpansTheView) {
  FieldLayout lay{};
  const ScrollFieldDesc& desc = kScrollFieldDescs[kFieldSpinningSky];
  env_layout_field(field_test_camera(), kWideView, &lay, desc);
  ASSERT_TRUE(lay.valid);
  EXPECT_GT(lay.width, 0.0f);
  EXPECT_FLOAT_EQ(lay.row_length, lay.stream_width / 9.0f);
  EXPECT_EQ(lay.items_per_row, (23000 + 4) / 9);
  EXPECT_EQ(lay.attractors_per_row, (15 + 4) / 9);
  EXPECT_FLOAT_EQ(lay.slot_length, 11.0f * lay.row_length / 12.0f);
  EXPECT_FLOAT_EQ(lay.cell_depth, 600.0f / 7.0f);
  // Both bounds pass through the camera.
  EXPECT_NEAR(lay.item_upper.offset, 0.0f, 1e-3f);
  EXPECT_NEAR(lay.item_lower.offset, 0.0f, 1e-3f);
}

// Cameras and settings that give no slab: the field stays empty and
// drawing it does nothing.
TEST_F(ScrollFieldTest, UnusableCamerasAndSettingsGiveAnEmptyField) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Mat34 level{{{1, 0, 0, 0}, {0, 0, 1, 0}, {0, -1, 0, 10}}};  // looks along the ground
  struct Case {
    const char* name;
    Mat34 camera;
    FieldViewShape shape;
    void (*change)(ScrollFieldDesc*);
  } cases[] = {
      {"corner rays along the ground", level, {1.0f, 0.0f}, nullptr},
      {"no vertical spread: parallel bounds", field_test_camera(), {1.0f, 0.0f}, nullptr},
      {"aspect not a number", field_test_camera(), {nan, 0.4f}, nullptr},
      {"camera not finite", Mat34{{{nan, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}}, kWideView, nullptr},
      {"near depth 0", field_test_camera(), kWideView, [](ScrollFieldDesc* desc) { desc->near_depth = 0.0f; }},
      {"far before near", field_test_camera(), kWideView, [](ScrollFieldDesc* desc) { desc->far_depth = 50.0f; }},
      {"no rows", field_test_camera(), kWideView, [](ScrollFieldDesc* desc) { desc->rows = 0; }},
      {"two slots", field_test_camera(), kWideView, [](ScrollFieldDesc* desc) { desc->slots = 2; }},
      {"no columns", field_test_camera(), kWideView, [](ScrollFieldDesc* desc) { desc->columns = 0; }},
      {"no depth rows", field_test_camera(), kWideView, [](ScrollFieldDesc* desc) { desc->depth_rows = 0; }},
      {"negative item count", field_test_camera(), kWideView, [](ScrollFieldDesc* desc) { desc->item_count = -5; }},
      {"infinite far depth", field_test_camera(), kWideView,
       [](ScrollFieldDesc* desc) { desc->far_depth = std::numeric_limits<float>::infinity(); }},
  };
  for (const Case& c : cases) {
    ScrollFieldDesc desc = kScrollFieldDescs[kFieldSpinningSky];
    if (c.change) c.change(&desc);
    auto* f = static_cast<ScrollField*>(arena_alloc(sizeof(ScrollField), 16));
    *f = ScrollField{};
    env_start_field(f, 77, &desc, c.camera, c.shape, 10.0);
    EXPECT_FALSE(f->layout.valid) << c.name;
    EXPECT_EQ(f->cells, nullptr) << c.name;
    f->time = 500.0;
    env_update_field(f);  // nothing to slide
    EXPECT_FALSE(env_queue_field(nullptr, f, 1.0f)) << c.name;
  }
}

TEST_F(ScrollFieldTest, QuadraticRootsAndNone) {
  struct Case {
    const char* name;
    float a, b, c;
    bool ok;
    float r0, r1;
  } cases[] = {
      {"two roots", 1, -3, 2, true, 2, 1},
      {"double root", 1, 2, 1, true, -1, -1},
      {"negative leading term", -0.5f, 0, 2, true, -2, 2},
      {"no real root", 1, 0, 1, false, 0, 0},
      {"not quadratic", 0, 2, 1, false, 0, 0},
  };
  for (const Case& c : cases) {
    float r0 = 0, r1 = 0;
    ASSERT_EQ(math_solve_quadratic(c.a, c.b, c.c, &r0, &r1), c.ok) << c.name;
    if (!c.ok) continue;
    EXPECT_FLOAT_EQ(r0, c.r0) << c.name;
    EXPECT_FLOAT_EQ(r1, c.r1) << c.name;
  }
}

// Depth words spread the points uniformly over the area from -F to -N.
TEST_F(ScrollFieldTest, DepthWordsRunFromTheFarToTheNearDepth) {
  FieldLayout lay{};
  env_layout_field(field_test_camera(), kWideView, &lay, kScrollFieldDescs[kFieldSpinningSky]);
  ASSERT_TRUE(lay.valid);
  const float f2 = 700.0f * 700.0f, n2 = 100.0f * 100.0f;
  struct Case {
    uint32_t word;
    float z;
  } cases[] = {{0u, -700.0f}, {0x80000000u, -std::sqrt(f2 - 0.5f * (f2 - n2))}, {0xFFFFFFFFu, -100.0f}};
  for (const Case& c : cases) {
    const Vec4 p = env_field_point(lay, 0x40000000u, c.word, 0x80000000u, 5.0f);
    EXPECT_NEAR(p.z, c.z, 0.05f) << c.word;
    EXPECT_NEAR(p.x, 5.0f + 0.25f * lay.row_length, 1e-3f);
    const float mid = 0.5f * (lay.item_upper.at(p.z) + lay.item_lower.at(p.z));
    EXPECT_NEAR(p.y, mid, 0.05f);
  }
}

TEST_F(ScrollFieldTest, RowStateFansOutFromTagAndSeed) {
  RandState a{}, b{};
  env_field_row_state(3, 0x10u, &a);
  const uint32_t k = 3u ^ 0x10u;
  uint32_t d = 1664525u * k + 1013904223u;
  EXPECT_EQ(a.s1, d + 0x102f4883u);
  d = 1664525u * d + 1013904223u;
  EXPECT_EQ(a.s2, d + 0x1a169245u);
  EXPECT_EQ(a.s3, 1664525u * d + 0x65b01663u);
  env_field_row_state(0x13, 0, &b);  // the same k
  EXPECT_EQ(a.s1, b.s1);
  EXPECT_EQ(a.s3, b.s3);
}

TEST_F(ScrollFieldTest, MusicMultipliers) {
  const float values[6] = {1.0f, 0.5f, 0.0f, 2.0f, 1.0f, 1.0f};
  struct Case {
    const char* name;
    uint32_t classes;
    float tint;
    float want[6];
  } cases[] = {
      {"no classes, no tint: all 1", 0, 0.0f, {1, 1, 1, 1, 1, 1}},
      {"no classes, full tint: all 1.5", 0, 1.0f, {1.5f, 1.5f, 1.5f, 1.5f, 1.5f, 1.5f}},
      {"five classes", 5, 0.0f, {1.3f, 1.15f, 1.0f, 1.6f, 1.3f, 1.0f}},
      {"five classes at half tint", 5, 0.5f, {1.625f, 1.4375f, 1.25f, 2.0f, 1.625f, 1.25f}},
  };
  for (const Case& c : cases) {
    float out[6];
    env_field_music_multipliers(out, 1.3f, c.classes, values, c.tint);
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(out[i], c.want[i], 1e-5f) << c.name << " " << i;
  }
}

TEST_F(ScrollFieldTest, ResetFillsTheWindowWithClassFiveItemsOfTheirRows) {
  ScrollField* f = make_field(kScrollFieldDescs[kFieldSpinningSky], 0x1234u, 300.0);
  ASSERT_NE(f->cells, nullptr);
  const FieldWindow w = env_field_window(*f);
  EXPECT_EQ(f->first_row, w.first_row);
  EXPECT_EQ(f->row_count, 11);
  size_t items = 0, glints = 0;
  for (int32_t i = 0; i < f->cell_count; ++i) {
    const FieldCell& cell = f->cells[i];
    for (uint32_t l = 0; l < kFieldLists; ++l)
      for (uint32_t k = 0; k < cell.counts[l]; ++k) {
        const FieldItem& it = cell.lists[l][k];
        const FieldItemOrigin& from = env_field_list_origins(cell.lists[l], cell.orders[l])[k];
        EXPECT_EQ(from.item_class, kFieldNoClass);  // no attractor classes
        EXPECT_LT(uint16_t(from.row_tag - f->first_row), f->row_count);
        EXPECT_GE(it.x, 0.0f);
        EXPECT_LT(it.x, f->layout.slot_length * 1.0001f);
        // The point write copies these as they are: never a negative zero.
        for (const float v : {it.y, it.z, it.size}) EXPECT_FALSE(v == 0.0f && std::signbit(v));
        (l == kFieldGlintList ? glints : items) += 1;
      }
    if (cell.counts[0] + cell.counts[1] + cell.counts[2] + cell.counts[3] == 0) {
      EXPECT_EQ(cell.sphere.w, 0.0f);
    }
  }
  // Most of the window's items land in the cells; few are large enough to glint.
  EXPECT_GT(items, size_t(11 * 2556 / 2));
  EXPECT_LE(items, size_t(11 * 2556));
  EXPECT_GT(glints, 0u);
  EXPECT_LT(glints, items / 10);
  // The same seed and time give the same field.
  ScrollField* g = make_field(kScrollFieldDescs[kFieldSpinningSky], 0x1234u, 300.0);
  EXPECT_EQ(field_contents(*f), field_contents(*g));
}

// The items keep their colours in vertex byte order; the point pass's
// vertices must read bytes R, G, B, A, and the glint points 0xAARRGGBB words
// the shared pass turns into vertices.
TEST_F(ScrollFieldTest, AnArgbOrangeReachesThePointVerticesAsBytesRedGreenBlueAlpha) {
  ScrollField* f = make_field(kScrollFieldDescs[kFieldSpinningSky], 0x1234u, 300.0);
  ASSERT_NE(f->cells, nullptr);
  for (int32_t i = 0; i < f->cell_count; ++i)
    for (uint32_t l = 0; l < kFieldLists; ++l)
      for (uint32_t k = 0; k < f->cells[i].counts[l]; ++k) f->cells[i].lists[l][k].colour = gfx_argb_to_vertex_colour(0xFFFF8000u);
  const ViewRecord saved_main = g_cam_main_view;
  ViewRecord view = {};
  view.camera = field_test_camera();
  gfx_init_view(&view, gfx_persp_params(0.8f, 1.0f, 1.0f, 2000.0f));
  gfx_reset_view_stack(&view);
  g_cam_main_view = view;
  EnvDrawCommand command = {};
  command.data = reinterpret_cast<const EnvGeometryHeader*>(f);
  command.visibility = 1.0f;
  const EnvPassGeometry* geometry = env_field_pass_geometry();
  EnvPassTotals totals;
  EnvPassFrame frame;
  void* state = nullptr;
  ASSERT_TRUE(geometry->cull(&command, &totals, &frame, &state));
  ASSERT_GT(totals.points[0], 0u);
  std::vector<EnvPointVertex> points(64);
  const uint32_t n = geometry->write_points(&command, state, 0, points.data(), 64);
  ASSERT_GT(n, 0u);
  for (uint32_t i = 0; i < n; ++i) EXPECT_EQ(vertex_bytes(points[i].colour), kOrangeVertexBytes) << i;
  // A glint point keeps the word; its quads take the half-bright colour
  // (0xFFC08141) in vertex byte order.
  EnvGlintPoint glint = {};
  ASSERT_EQ(geometry->glint_points(&command, state, &glint, 1), 1u);
  EXPECT_EQ(glint.colour, 0xFFFF8000u);
  glint = EnvGlintPoint{0.0f, 0.0f, 10.0f, 0.4f, 0xFFFF8000u};
  ViewRecord ahead = {};
  mat34_identity(&ahead.camera);
  gfx_init_view(&ahead, gfx_persp_params(1.5707964f, 1.0f, 1.0f, 1000.0f));
  EnvGlintVertex quads[12];
  ASSERT_EQ(env_build_glint_quads(quads, &glint, 1, ahead), 12u);
  EXPECT_EQ(vertex_bytes(quads[0].colour), (VertexBytes{0xC0, 0x81, 0x41, 0xFF}));
  gfx_reset_view_stack(nullptr);
  g_cam_main_view = saved_main;
}

// Items sit inside their slot and their cell whatever the sign and size of
// the time: the slot, column and depth row are floors of the point, also
// for negative positions and far from the start.
TEST_F(ScrollFieldTest, ItemsLieInsideTheirSlotsAndCellsAtAnyTime) {
  const ScrollFieldDesc& desc = kScrollFieldDescs[kFieldSpinningSky];
  for (const double time : {0.0, -40.0, -1234.5, 7.25, 1.0e6}) {
    ScrollField* f = make_field(desc, 0x51u, time);
    ASSERT_NE(f->cells, nullptr) << time;
    const FieldLayout& lay = f->layout;
    size_t items = 0;
    for (uint32_t d = 0; d < f->depth_row_count; ++d) {
      const FieldCellRow& row = f->cell_rows[d];
      for (int32_t s = 0; s < desc.slots; ++s)
        for (int32_t c = 0; c < row.end_column - row.first_column; ++c) {
          const FieldCell& cell = row.slots[s][c];
          for (uint32_t l = 0; l < kEnvPointPasses; ++l)
            for (uint32_t k = 0; k < cell.counts[l]; ++k) {
              const FieldItem& it = cell.lists[l][k];
              ++items;
              EXPECT_GE(it.x, 0.0f) << time;
              EXPECT_LE(it.x, lay.slot_length) << time;
              EXPECT_EQ(int32_t(std::floor((it.z - lay.grid_z0) / lay.cell_depth)), int32_t(d)) << time;
              EXPECT_EQ(int32_t(std::floor((it.y - lay.grid_y0) / lay.cell_width)), row.first_column + c) << time;
            }
        }
    }
    EXPECT_GT(items, size_t(11 * 2556 / 2)) << time;
    arena_restore(mark_);
  }
}

// A field whose memory does not fit in the arena stays empty instead of
// stopping the program.
TEST_F(ScrollFieldTest, MemoryThatDoesNotFitLeavesTheFieldEmpty) {
  const size_t room = arena_free_bytes();
  ASSERT_GT(room, size_t(1) << 20);
  arena_alloc(room - (size_t(1) << 20), 16);  // leave 1 MiB: less than the list arena
  auto* f = static_cast<ScrollField*>(arena_alloc(sizeof(ScrollField), 16));
  *f = ScrollField{};
  env_start_field(f, 5, &kScrollFieldDescs[kFieldSpinningSky], field_test_camera(), kWideView, 0.0);
  EXPECT_TRUE(f->layout.valid);
  EXPECT_EQ(f->cells, nullptr);
  EXPECT_FALSE(env_queue_field(nullptr, f, 1.0f));
}

// A digest of every item's bytes, origin and cell, and of every cell's
// sphere: the fields of these seeds, times and descriptors hold exactly the
// bytes they held when the digests were taken.
TEST_F(ScrollFieldTest, FieldsKeepTheirBytes) {
  struct Case {
    FieldKind kind;
    uint32_t seed;
    double time;
    uint64_t digest;
  };
  const Case cases[] = {
      {kFieldSpinningSky, 0x5EEDu, 500.0, 7907477604135334946ull},
      {kFieldSpinningSky, 7u, -12345.5, 15150526843536394491ull},
      {kFieldFlyby, 0xC0DEu, 42.25, 6069316794325023762ull},
      {kFieldModelStream, 99u, 3000.0, 1341699127933501451ull},
  };
  // Both forms of the pull and the row arithmetic.
  for (const bool wide : {false, true}) {
    for (const Case& c : cases) {
      env_select_field_paths(wide);
      const ArenaMark mark = arena_mark();
      ScrollField* f = make_field(kScrollFieldDescs[c.kind], c.seed, c.time);
      ASSERT_NE(f->cells, nullptr);
      uint64_t h = 1469598103934665603ull;
      auto mix = [&h](const void* bytes, size_t count) {
        for (size_t k = 0; k < count; ++k) h = (h ^ static_cast<const uint8_t*>(bytes)[k]) * 1099511628211ull;
      };
      for (const FieldItemKey& key : field_contents(*f)) {
        const uint16_t cell = std::get<0>(key), row = std::get<1>(key);
        const float v[4] = {std::get<2>(key), std::get<3>(key), std::get<4>(key), std::get<5>(key)};
        const uint32_t colour = std::get<6>(key);
        const uint8_t item_class = std::get<7>(key);
        mix(&cell, 2);
        mix(&row, 2);
        mix(v, sizeof v);
        mix(&colour, 4);
        mix(&item_class, 1);
      }
      for (uint32_t d = 0; d < f->depth_row_count; ++d)
        for (int32_t j = 0; j < f->desc->slots; ++j)
          for (int32_t k = 0; k < f->cell_rows[d].end_column - f->cell_rows[d].first_column; ++k)
            mix(&f->cell_rows[d].slots[j][k].sphere, sizeof(Vec4));
      EXPECT_EQ(h, c.digest) << "kind " << c.kind << " seed " << c.seed << " wide " << wide;
      arena_restore(mark);
    }
  }
  env_select_field_paths(true);
}

// With a hue table that writes its inputs into the colour (the hue, the
// alpha and the saturation's bits), every item's colour inputs are fixed
// to the bit, on both forms of the row arithmetic.
uint32_t field_test_hue_colour(int32_t hue, uint8_t alpha, float saturation) {
  uint32_t bits = 0;
  std::memcpy(&bits, &saturation, sizeof bits);
  return uint32_t(alpha) << 24 | uint32_t(hue & 0x1FF) << 12 | ((bits >> 11) & 0xFFFu);
}

TEST_F(ScrollFieldTest, ColourInputsKeepTheirBytes) {
  PlayView play;
  play.hue_colour = field_test_hue_colour;
  std::optional<EnvPlayViewScope> scope(std::in_place, play);
  struct Case {
    FieldKind kind;
    uint32_t seed;
    double time;
    uint64_t digest;
  };
  const Case cases[] = {
      {kFieldSpinningSky, 0x5EEDu, 500.0, 4896822487444475905ull},
      {kFieldFlyby, 0xC0DEu, 42.25, 16910600873706538346ull},
  };
  for (const bool wide : {false, true}) {
    for (const Case& c : cases) {
      env_select_field_paths(wide);
      const ArenaMark mark = arena_mark();
      ScrollField* f = make_field(kScrollFieldDescs[c.kind], c.seed, c.time);
      ASSERT_NE(f->cells, nullptr);
      uint64_t h = 1469598103934665603ull;
      size_t items = 0;
      for (const FieldItemKey& key : field_contents(*f)) {
        const uint32_t colour = std::get<6>(key);
        for (int k = 0; k < 4; ++k) h = (h ^ ((colour >> (8 * k)) & 0xFFu)) * 1099511628211ull;
        ++items;
      }
      EXPECT_GT(items, 0u);
      EXPECT_EQ(h, c.digest) << "kind " << c.kind << " wide " << wide;
      arena_restore(mark);
    }
  }
  env_select_field_paths(true);
  scope.reset();
}

// A reset lays every list's block out of an emptied arena: each block lies
// inside the arena, aligned to its size, apart from the others and held by
// the arena's map (what the arena still gives never overlaps one). With a
// smaller arena the blocks that do not fit are searched for, and the lists
// that find none stay empty.
TEST_F(ScrollFieldTest, AResetsBlocksAreApartInsideTheArenaAndHeldByIt) {
  for (const uint32_t shrink : {0u, 1u, 2u, 4u}) {
    SCOPED_TRACE(shrink);
    const ArenaMark mark = arena_mark();
    ScrollField* f = make_field(kScrollFieldDescs[kFieldSpinningSky], 0, 40.0);
    ASSERT_NE(f->cells, nullptr);
    if (shrink) {
      const size_t size = f->lists.size >> shrink;
      const size_t map_bytes = core_bitmap_size_for(size);
      ASSERT_TRUE(core_bitmap_init(arena_alloc(map_bytes, 16), map_bytes, &f->lists, f->lists.base, size));
    }
    f->seed = 77;
    env_reset_field(f);
    std::vector<std::pair<uintptr_t, uintptr_t>> blocks;
    uint64_t items = 0;
    const uintptr_t base = reinterpret_cast<uintptr_t>(f->lists.base);
    for (int32_t i = 0; i < f->cell_count; ++i)
      for (uint32_t l = 0; l < kFieldLists; ++l) {
        const FieldCell& cell = f->cells[i];
        if (!cell.lists[l]) {
          EXPECT_EQ(cell.counts[l], 0u);
          continue;
        }
        const uintptr_t at = reinterpret_cast<uintptr_t>(cell.lists[l]), bytes = uintptr_t(1) << cell.orders[l];
        EXPECT_EQ((at - base) % bytes, 0u);
        EXPECT_GE(at, base);
        EXPECT_LE(at + bytes, base + f->lists.size);
        EXPECT_LE(cell.counts[l], env_field_list_capacity(cell.orders[l]));
        items += cell.counts[l];
        blocks.emplace_back(at, at + bytes);
      }
    EXPECT_GT(items, 0u);
    while (void* more = core_bitmap_alloc(&f->lists, int(kFieldMinBlockOrder))) {
      const uintptr_t at = reinterpret_cast<uintptr_t>(more);
      blocks.emplace_back(at, at + (uintptr_t(1) << kFieldMinBlockOrder));
    }
    std::sort(blocks.begin(), blocks.end());
    for (size_t k = 1; k < blocks.size(); ++k) ASSERT_LE(blocks[k - 1].second, blocks[k].first) << k;
    arena_restore(mark);
  }
}

// Random walks through time (small steps, reversals, jumps and the 65536
// wrap of the row and slot tags) hold after every step what a rebuild at
// that time holds, cell by cell.
TEST_F(ScrollFieldTest, SlidingMatchesARebuildAfterEveryStep) {
  const ScrollFieldDesc* descs[] = {&kScrollFieldDescs[kFieldSpinningSky], &kScrollFieldDescs[kFieldFlyby]};
  for (const ScrollFieldDesc* desc : descs) {
    FieldLayout lay{};
    env_layout_field(field_test_camera(), kWideView, &lay, *desc);
    // Seconds for one row, and for 65536 rows (the wrap).
    const double row_seconds = double(lay.row_length) / desc->speed;
    const double wrap_seconds = 65536.0 * row_seconds;
    // Starts: early, just before the slot tags wrap, just before the row tags wrap.
    const double starts[] = {100.0, (65536.0 / double(lay.slot_ratio) - 6.0) * row_seconds,
                             (65536.0 - 6.0) * row_seconds};
    for (const double start : starts) {
    ScrollField* moving = make_field(*desc, 0xBEEFu, start);
    ScrollField* rebuilt = make_field(*desc, 0xBEEFu, start);
    ASSERT_NE(moving->cells, nullptr);
    ASSERT_NE(rebuilt->cells, nullptr);
    std::mt19937 rng(42);
    double t = start;
    for (int step = 0; step < 40; ++step) {
      const int kind = int(rng() % 10);
      if (kind < 5) t += row_seconds * (0.2 + 0.01 * double(rng() % 200));           // forward a few rows
      else if (kind < 8) t -= row_seconds * (0.2 + 0.01 * double(rng() % 200));      // backward
      else if (kind == 8) t += row_seconds * double(20 + rng() % 50);                // a jump: rebuild
      else t += (rng() % 2 ? 1.0 : -1.0) * wrap_seconds + row_seconds * 0.7;       // a whole wrap away
      moving->time = t;
      const uint16_t before_row = moving->first_row, before_slot = moving->base_slot;
      env_update_field(moving);
      rebuilt->time = t;
      env_reset_field(rebuilt);
      ASSERT_EQ(moving->first_row, rebuilt->first_row) << step;
      ASSERT_EQ(moving->base_slot, rebuilt->base_slot) << step;
      const std::vector<FieldItemKey> got = field_contents(*moving), want = field_contents(*rebuilt);
      if (got != want) {
        std::vector<FieldItemKey> extra, missing;
        std::set_difference(got.begin(), got.end(), want.begin(), want.end(), std::back_inserter(extra));
        std::set_difference(want.begin(), want.end(), got.begin(), got.end(), std::back_inserter(missing));
        ADD_FAILURE() << "step " << step << " at " << t << ": " << extra.size() << " extra, " << missing.size()
                      << " missing; first "
                      << (extra.empty() ? -1 : int(std::get<0>(extra[0]))) << "/"
                      << (extra.empty() ? -1 : int(std::get<1>(extra[0]))) << " "
                      << (missing.empty() ? -1 : int(std::get<0>(missing[0]))) << "/"
                      << (missing.empty() ? -1 : int(std::get<1>(missing[0]))) << " rows " << before_row << "->" << moving->first_row << " slots " << before_slot << "->"
                      << moving->base_slot;
        return;
      }
      // Every cell with items has a sphere.
      for (int32_t i = 0; i < moving->cell_count; ++i) {
        const FieldCell& c = moving->cells[i];
        if (c.counts[0] + c.counts[1] + c.counts[2] + c.counts[3]) {
          ASSERT_GT(c.sphere.w, 0.0f);
        }
      }
    }
    arena_restore(mark_);
    }
  }
}

// The view seen from a record's space: clip coordinates through the
// transposed rows equal the world view-projection of the moved point, the
// planes agree with the view's own on every point, and the axes are the
// camera's turned into the record.
TEST(ScrollFieldViewSpace, RowsPlanesAndAxesMatchTheWorldView) {
  ViewRecord view{};
  view.camera = Mat34{{{0.8f, 0.0f, 0.6f, 3.0f}, {0.0f, 1.0f, 0.0f, 15.0f}, {-0.6f, 0.0f, 0.8f, 50.0f}}};
  gfx_init_view(&view, gfx_persp_params(0.8f, 1.5f, 1.0f, 500.0f));
  struct Case {
    const char* name;
    Mat34 matrix;
  } cases[] = {
      {"identity", Mat34{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}}},
      {"translation to the camera", Mat34{{{1, 0, 0, 3}, {0, 1, 0, 15}, {0, 0, 1, 50}}}},
      {"quarter turn and move", Mat34{{{0, 0, 1, -7}, {0, 1, 0, 2}, {-1, 0, 0, 9}}}},
  };
  const Vec4 points[] = {{0, 0, 0, 1}, {4, -3, 20, 1}, {-40, 10, -30, 1}, {2, 14, 30, 1}, {600, 0, 0, 1}};
  for (const Case& c : cases) {
    Vec4 rows[4], planes[6];
    env_view_projection_rows(rows, view, c.matrix);
    env_view_planes_in(planes, view, c.matrix);
    for (const Vec4& p : points) {
      const Vec4 w = mat34_transform_point(c.matrix, p);
      for (int i = 0; i < 4; ++i) {
        const Vec4& r = view.view_projection.r[i];
        const float world = r.x * w.x + r.y * w.y + r.z * w.z + r.w;
        const float local = (&rows[0].x)[i] * p.x + (&rows[1].x)[i] * p.y + (&rows[2].x)[i] * p.z + (&rows[3].x)[i];
        EXPECT_NEAR(local, world, 1e-3f * (1.0f + std::fabs(world))) << c.name << " lane " << i;
      }
      for (int k = 0; k < 6; ++k) {
        const Vec4& a = view.planes.inward[k];
        const float world = a.x * w.x + a.y * w.y + a.z * w.z + a.w;
        const float local = planes[k].x * p.x + planes[k].y * p.y + planes[k].z * p.z + planes[k].w;
        EXPECT_NEAR(local, world, 1e-3f * (1.0f + std::fabs(world))) << c.name << " plane " << k;
      }
    }
    Vec4 right, up;
    env_view_axes(view, c.matrix, &right, &up);
    // Turned back into the world by the record's rotation.
    for (int i = 0; i < 3; ++i) {
      const Vec4& m = c.matrix.r[i];
      EXPECT_NEAR(m.x * right.x + m.y * right.y + m.z * right.z, view.camera.r[i].x, 1e-5f) << c.name;
      EXPECT_NEAR(m.x * up.x + m.y * up.y + m.z * up.z, view.camera.r[i].y, 1e-5f) << c.name;
    }
  }
}

}  // namespace
