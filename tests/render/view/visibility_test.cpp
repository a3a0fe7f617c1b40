// The box-and-sphere plane test, the visibility lists' appends and the
// choice of priority and colour volumes.
#include "render/view/visibility.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/memory/arena.h"

namespace {

// A box: half axes as columns (scaled by h), centre c.
Mat34 box(Vec4 colour, float hx, float hy, float hz) {
  // The argument called colour is the centre: its x, y and z become the w of the rows, and its
  // fourth component is dropped.
  Mat34 m;
  m.r[0] = Vec4{hx, 0, 0, colour.x};
  m.r[1] = Vec4{0, hy, 0, colour.y};
  m.r[2] = Vec4{0, 0, hz, colour.z};
  return m;
}
Mat34 cube(Vec4 colour, float height) { return box(colour, height, height, height); }

// |x|, |y| <= 10 and 0 <= z <= 100, as outer-side planes.
void slab_planes(PlaneGroup out[2]) {
  // A group holds four planes by component, one per lane. Lane 0 reads x - 10 and lane 1 reads -x
  // - 10, positive outside; lanes 2 and 3 do the same for y.
  out[0] = {{1, -1, 0, 0}, {0, 0, 1, -1}, {0, 0, 0, 0}, {-10, -10, -10, -10}};
  // Lane 0 is -z, positive behind z = 0, and lane 1 is z - 100. The two spare lanes repeat the far
  // plane, so they reject nothing that lane 1 would keep.
  out[1] = {{0, 0, 0, 0}, {0, 0, 0, 0}, {-1, 1, 1, 1}, {0, -100, -100, -100}};
}

// Half axes 2 and 0.5 along x and y turned 45 degrees about z, at (x, 0, 50).
Mat34 turned_box(float x) {
  const float c = std::sqrt(0.5f);
  Mat34 m;
  // The columns are the half axes, (2c, 2c, 0) and (-0.5c, 0.5c, 0). The reach toward +x is the
  // sum of the absolute values in this row, 2.5c or about 1.77.
  m.r[0] = Vec4{2 * c, -0.5f * c, 0, x};
  m.r[1] = Vec4{2 * c, 0.5f * c, 0, 0};
  m.r[2] = Vec4{0, 0, 1, 50};
  return m;
}

// The sphere is derived from the box itself, so the two tests describe the same object; a test
// that needs them to differ calls the function directly.
bool visible(const PlaneGroup* group, int count, const Mat34& matrix) { return gfx_box_visible_in_planes(group, count, gfx_box_sphere(matrix), matrix); }

TEST(PlaneTest, BoxesAgainstPlanes) {
  PlaneGroup g[2];
  slab_planes(g);
  // The thin box at x = 11 starts at 10.5, yet its sphere of radius 7.09 reaches back to 3.9, so
  // the box test must reject it. Touching counts as outside: 11 - 1 is exactly 10. The turned box
  // at 12 ends at 10.23 and is dropped, while at 11.5 it reaches 9.73 and stays; with rows and
  // columns confused, the first would reach 9.17 and pass.
  const struct {
    const char* name;
    Mat34 box;
    bool visible;
  } cases[] = {
      {"inside", cube({0, 0, 50, 1}, 1), true},
      {"straddling one plane", cube({10, 0, 50, 1}, 1), true},
      {"wholly outside", cube({13, 0, 50, 1}, 1), false},
      {"outside though its sphere reaches across", box({11, 0, 50, 1}, 0.5f, 5, 5), false},
      {"behind the near plane", cube({0, 0, -3, 1}, 2), false},
      {"beyond the far plane", cube({0, 0, 102, 1}, 1), false},
      {"beyond -x", cube({-13, 0, 50, 1}, 1), false},
      {"beyond +y", cube({0, 13, 50, 1}, 1), false},
      {"beyond -y", cube({0, -13, 50, 1}, 1), false},
      {"touching +x from outside", cube({11, 0, 50, 1}, 1), false},
      {"a hair inside +x", cube({10.99f, 0, 50, 1}, 1), true},
      // Half axes 2 and 0.5 turned 45 degrees about z: its corners reach
      // 1.77 toward +x (the turned rows would reach 2.83).
      {"turned, its corners short of +x", turned_box(12.0f), false},
      {"turned, a corner across +x", turned_box(11.5f), true},
  };
  for (const auto& c : cases) EXPECT_EQ(visible(g, 2, c.box), c.visible) << c.name;
  EXPECT_TRUE(visible(g, 0, cube({500, 0, 0, 1}, 1))) << "no plane group: everything passes";
  // The record's own sphere decides as well: one wholly outside drops the box.
  const Mat34 b = cube({9.5f, 0, 50, 1}, 1);
  EXPECT_FALSE(gfx_box_visible_in_planes(g, 2, Vec4{20, 0, 50, 1}, b));
  // Comparisons with NaN are false, so a box has to be kept by a comparison that holds, not by the
  // lack of one that rejects it.
  EXPECT_FALSE(gfx_box_visible_in_planes(g, 2, Vec4{0, 0, 50, NAN}, cube({0, 0, 50, 1}, 1))) << "a broken radius";
  // The radius is the length of the half diagonal: sqrt(1 + 4 + 4) = 3.
  EXPECT_NEAR(gfx_box_sphere(box({1, 2, 3, 1}, 1, 2, 2)).w, 3.0f, 1e-6f);
}

// Sets up the lists and then overwrites their first two plane groups with the slab, so the
// collecting calls test against known planes. The arena scope is declared first and therefore
// outlives the lists.
struct Lists : ::testing::Test {
  void SetUp() override {
    gfx_init_visibility_lists(&lists);
    slab_planes(lists.planes.groups);
  }
  ArenaScope arena;
  VisibilityLists lists;
};

TEST_F(Lists, AppendsOnlyVisibleBoxesWhileThereIsRoom) {
  EXPECT_EQ(lists.node_capacity, 512);
  EXPECT_EQ(lists.colour_entry_capacity, 16);
  EXPECT_EQ(lists.volume_entry_capacity, 8);
  // Pins the layout: from the start of the nodes to the end of the eighth volume entry is exactly
  // kVisibilityListBytes.
  EXPECT_EQ(reinterpret_cast<uint8_t*>(lists.volume_entries + 8) - reinterpret_cast<uint8_t*>(lists.nodes),
            int(kVisibilityListBytes));
  const uint32_t words[3] = {7, 8, 9};
  gfx_collect_visible_node(words, &lists, cube({30, 0, 50, 1}, 1), 0xff00ff00u, 2.0f, 8, 3);
  EXPECT_EQ(lists.colour_entry_count, 0);
  // The loop index serves as the colour, so entry 15 holding colour 15 shows that the last four
  // appends were dropped and overwrote nothing.
  for (int i = 0; i < 20; i++) gfx_collect_visible_node(words, &lists, cube({0, 0, 50, 1}, 1), uint32_t(i), 2.0f, 8, 3);
  ASSERT_EQ(lists.colour_entry_count, 16) << "a full list is left unchanged";
  const ColourVolumeEntry& e = lists.colour_entries[15];
  EXPECT_EQ(e.colour, 15u);
  EXPECT_EQ(e.minus_one, -1);
  EXPECT_EQ(e.payload[2], 9u);
  EXPECT_EQ(e.priority, 3);
  // The priorities run from 0 to 9; entry 7 keeping priority 7 shows that the last two were
  // refused.
  for (int i = 0; i < 10; i++) gfx_collect_visible_node_b(&lists, cube({0, 0, 50, 1}, 2), 1, int8_t(i));
  EXPECT_EQ(lists.volume_entry_count, 8);
  EXPECT_EQ(lists.volume_entries[7].priority, 7);
}

VolumeEntry volume(const Mat34& matrix, uint8_t flags, int8_t priority) {
  VolumeEntry e = {};
  e.flags = flags;
  e.priority = priority;
  e.box = matrix;
  return e;
}

TEST(PriorityVolumes, NumberingFadeAndCapacity) {
  PriorityVolumeArray a = {};
  a.capacity = 8;
  // All three are measured from the origin. The first centre lies 10 away, so its fade is 10 *
  // 0.05 + 0.1 = 0.6; the others lie at distance 0 and keep the base of 0.1.
  const VolumeEntry entries[3] = {volume(cube({10, 0, 0, 1}, 1), GFX_VOLUME_ID_RULE, 0),
                                  volume(cube({0, 0, 0, 1}, 1), 0, 0),
                                  volume(cube({0, 0, 0, 1}, 1), GFX_VOLUME_ID_RULE | GFX_VOLUME_CONTAIN, 0)};
  gfx_build_priority_volumes(&a, Vec4{0, 0, 0, 1}, 0.05f, 0.1f, entries, 3);
  ASSERT_EQ(a.count, 3);
  EXPECT_EQ(a.volumes[0].id, 1);
  EXPECT_EQ(a.volumes[1].id, 0) << "without flag 4 a volume has no id";
  // The id is the position plus one, not a running number of the volumes that have ids, which
  // would give 2 here.
  EXPECT_EQ(a.volumes[2].id, 3);
  EXPECT_NEAR(a.volumes[0].fade, 0.6f, 1e-6f);
  EXPECT_EQ(a.volumes[1].fade, 0.1f);
  EXPECT_NEAR(a.volumes[2].scales.x, 1.0f, 1e-5f);
  // A build appends to what the array holds, so entry 0 lands at index 3. Its fade of 10 * 1 is
  // capped at 1.
  gfx_build_priority_volumes(&a, Vec4{0, 0, 0, 1}, 1.0f, 0.0f, entries, 3);
  EXPECT_EQ(a.volumes[3].id, 4) << "ids continue from the count before the call";
  EXPECT_EQ(a.volumes[3].fade, 1.0f);
  // Six volumes are in place and three more would make nine, so the last one is dropped.
  gfx_build_priority_volumes(&a, Vec4{0, 0, 0, 1}, 1.0f, 0.0f, entries, 3);
  EXPECT_EQ(a.count, 8) << "stops at the capacity";
}

TEST(PriorityVolumes, TheFirstOfTheHighestPriorityThatQualifiesIsChosen) {
  Mat34 object = cube({0, 0, 0, 1}, 0.5f);
  const Vec4 sphere = {0, 0, 0, 0.8f};
  const uint8_t contain = GFX_VOLUME_ID_RULE | GFX_VOLUME_CONTAIN;
  // The last entry has the highest priority but lies at x = 50 and cannot contain the object, so
  // priority counts only among volumes that qualify. The two with priority 3 both qualify, and the
  // id 2 is that of the earlier, larger one.
  const VolumeEntry entries[4] = {volume(cube({0, 0, 0, 1}, 20), contain, 1),
                                  volume(cube({0, 0, 0, 1}, 10), contain, 3),
                                  volume(cube({0, 0, 0, 1}, 5), contain, 3),
                                  volume(cube({50, 0, 0, 1}, 5), contain, 9)};
  PriorityVolumeArray a = {};
  a.capacity = 8;
  gfx_build_priority_volumes(&a, Vec4{0, 0, 0, 1}, 0, 0, entries, 4);
  EXPECT_EQ(gfx_find_priority_volume(&a, sphere, object), 2) << "equal priorities: the earlier one";
  EXPECT_EQ(gfx_find_priority_volume(&a, Vec4{100, 0, 0, 0.5f}, cube({100, 0, 0, 1}, 0.5f)), 0);
  EXPECT_EQ(gfx_find_priority_volume(nullptr, sphere, object), 0);
}

TEST(PriorityVolumes, OverlapAndContainmentTests) {
  // In the overlap rows the volume's near face is at x = 4, and both the sphere and the box must
  // pass it: radius 4.5 does, half size 2 or radius 3.5 does not. In the containment rows the
  // volume spans -2 to 2 and either shape inside is enough, unless the box-only flag rules out the
  // sphere.
  const struct {
    const char* name;
    uint8_t flags;
    Mat34 volume;
    Vec4 sphere;
    Mat34 object;
    bool chosen;
  } cases[] = {
      {"overlap: box and sphere reach it", 0, cube({5, 0, 0, 1}, 1), {0, 0, 0, 4.5f}, cube({0, 0, 0, 1}, 4.5f), true},
      {"overlap: the sphere reaches it but the box does not", 0, cube({5, 0, 0, 1}, 1), {0, 0, 0, 4.5f},
       cube({0, 0, 0, 1}, 2), false},
      {"overlap: the box reaches it but the sphere does not", 0, cube({5, 0, 0, 1}, 1), {0, 0, 0, 3.5f},
       cube({0, 0, 0, 1}, 4.5f), false},
      {"containment: the box inside", GFX_VOLUME_CONTAIN, cube({0, 0, 0, 1}, 2), {0, 0, 0, 3}, cube({0, 0, 0, 1}, 1),
       true},
      {"containment: the sphere alone inside", GFX_VOLUME_CONTAIN, cube({0, 0, 0, 1}, 2), {0, 0, 0, 1.5f},
       cube({0, 0, 0, 1}, 3), true},
      {"containment: the sphere alone does not count with flag 2", GFX_VOLUME_CONTAIN | GFX_VOLUME_BOX_ONLY,
       cube({0, 0, 0, 1}, 2), {0, 0, 0, 1.5f}, cube({0, 0, 0, 1}, 3), false},
      {"containment: neither inside", GFX_VOLUME_CONTAIN, cube({0, 0, 0, 1}, 2), {0, 0, 0, 2.5f},
       cube({0, 0, 0, 1}, 3), false},
  };
  for (const auto& c : cases) {
    PriorityVolumeArray a = {};
    a.capacity = 8;
    // The id flag is added to each case because a chosen volume without an id would return 0, the
    // same as no choice.
    const VolumeEntry e = volume(c.volume, uint8_t(c.flags | GFX_VOLUME_ID_RULE), 0);
    gfx_build_priority_volumes(&a, Vec4{0, 0, 0, 1}, 0, 0, &e, 1);
    EXPECT_EQ(gfx_find_priority_volume(&a, c.sphere, c.object), c.chosen ? 1 : 0) << c.name;
  }
}

TEST(ColourVolumes, NumberingColourGradientAndTheColouredFlag) {
  ColourVolumeEntry e[2] = {};
  e[0].flags = GFX_VOLUME_COLOURED;
  e[0].priority = 2;
  e[0].colour = 0x80ff4000u;  // R 0, G 64, B 255, A 128
  e[0].gradient_scale = 0.5f;
  e[0].box = box({0, 10, 0, 1}, 4, 2, 4);  // bottom face at y = 8, height 4
  e[0].payload[1] = 77;
  // Both entries share one box, so the object below meets both and priority alone decides.
  e[1] = e[0];
  e[1].flags = GFX_VOLUME_ID_RULE | GFX_VOLUME_COLOURED | GFX_VOLUME_ALPHA_ZERO;
  e[1].priority = 5;
  ColourVolumeArray a = {};
  a.capacity = 16;
  gfx_build_colour_volumes(&a, e, 2);
  ASSERT_EQ(a.count, 2);
  EXPECT_EQ(a.volumes[0].id, 1);
  EXPECT_EQ(a.volumes[1].id, 0) << "flag 4 takes the id away from colour volumes";
  EXPECT_EQ(a.volumes[0].payload[1], 77u);
  const float k = 128.0f / 255.0f;
  // The colour is stored multiplied by its alpha: green is 64/255 * 128/255, about 0.126.
  EXPECT_NEAR(a.volumes[0].colour.y, 64.0f / 255.0f * k, 1e-6f);
  EXPECT_NEAR(a.volumes[0].colour.z, k, 1e-6f);
  EXPECT_NEAR(a.volumes[0].colour.w, k, 1e-6f);
  EXPECT_EQ(a.volumes[1].colour.w, 0.0f);
  // 1 on the bottom face, 0 at half the height above it.
  const Vec4& p = a.volumes[0].gradient_plane;
  auto ramp = [&](float y_value) { return p.x * 0 + p.y * y_value + p.z * 0 + p.w; };
  EXPECT_NEAR(ramp(8.0f), 1.0f, 1e-5f);
  EXPECT_NEAR(ramp(10.0f), 0.0f, 1e-5f);
  // Volume 1 (priority 5) wins but has no id; the flag says so.
  uint8_t coloured = 9;
  const Mat34 object = cube({0, 10, 0, 1}, 1);
  EXPECT_EQ(gfx_find_priority_volume_ex(&a, Vec4{0, 10, 0, 1}, object, &coloured), 0);
  EXPECT_EQ(coloured, 0);
  // Changed in the built array rather than in the entries, because the search reads the priorities
  // stored there.
  a.volumes[1].priority = 0;
  EXPECT_EQ(gfx_find_priority_volume_ex(&a, Vec4{0, 10, 0, 1}, object, &coloured), 1);
  EXPECT_EQ(coloured, 1);
  // No volume is near y = 100. The flag was left at 1 by the call before, so this shows that a
  // miss clears it.
  EXPECT_EQ(gfx_find_priority_volume_ex(&a, Vec4{0, 100, 0, 1}, cube({0, 100, 0, 1}, 1), &coloured), 0);
  EXPECT_EQ(coloured, 0);
}

}  // namespace
