// The ship rigs on the gl device, compared with golden images: a model of
// the model tool with one node per rig node (found by the rig's name keys),
// posed by each of the four rigs at a fixed time, seed and weight during a
// cross-fade, its option nodes grown, and drawn through the lit-mesh class.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "data_tables/render/model_row.h"
#include "env/kinds/ship_rigs.h"
#include "../env_model_gl_fixture.h"

namespace {

// The rig's nodes as a model: node 0 a ball at the centre, the others bars
// on a ring around it (their parent), each tinted by its place on the ring.
std::string rig_model_text(uint32_t kind, const RigTable& rig) {
  std::string text = "model rig" + std::to_string(kind) + "\n" + kEnvGlHullMaterial;
  char line[160];
  std::snprintf(line, sizeof line, "  node n0 hash 0x%08x\n  sphere n0 hull 0.35 segments 10 colour c0c8d0ff\n",
                rig.keys[0]);
  text += line;
  const uint32_t ring = rig.node_count - 1;
  for (uint32_t i = 1; i < rig.node_count; i++) {
    const float a = 6.2831853f * float(i - 1) / float(ring);
    const uint32_t r = 0x40 + (i * 37) % 0xb0, g = 0x40 + (i * 71) % 0xb0, b = 0x40 + (i * 113) % 0xb0;
    std::snprintf(line, sizeof line,
                  "  node n%u parent n0 at %.3f %.3f 0 hash 0x%08x\n  box n%u hull 0.55 0.14 0.14 colour %02x%02x%02xff\n",
                  i, 1.3f * std::cos(a), 1.3f * std::sin(a), rig.keys[i], i, r, g, b);
    text += line;
  }
  return text + "end\n";
}

class GlShipRigs : public EnvModelGlFixture {};

TEST_F(GlShipRigs, EachRigPosesItsModelDuringACrossFade) {
  if (!dev) return;
  std::string text;
  for (uint32_t kind = 1; kind <= 4; kind++) text += rig_model_text(kind, *env_rig_table(kind));
  load_models(text);
  if (HasFatalFailure()) return;
  Mat34 camera;
  mat34_identity(&camera);
  camera.r[2].w = -3.2f;
  place_camera(camera, 0.5f, 20.0f);
  // Turned a little about x and y so the rig's depth shows.
  const float cx = std::cos(0.35f), sx = std::sin(0.35f), cy = std::cos(0.5f), sy = std::sin(0.5f);
  const Mat34 world{{{cy, sy * sx, sy * cx, 0}, {0, cx, -sx, 0}, {-sy, cy * sx, cy * cx, 0}}};
  for (uint32_t kind = 1; kind <= 4; kind++) {
    SCOPED_TRACE(kind);
    const RigTable& rig = *env_rig_table(kind);
    const std::string name = "rig" + std::to_string(kind);
    const uint8_t* row = model(name.c_str());
    ASSERT_NE(row, nullptr);
    ModelView v;
    ASSERT_TRUE(v.open(row, ModelView::stated_size(row)));
    uint8_t map[kRigMaxNodes];
    env_bind_rig_nodes(rig, v, map);
    for (uint32_t i = 0; i < rig.node_count; i++) ASSERT_EQ(map[i], i) << "every rig node found by its key";
    // 20.5 s: the schedule's clips cross-fading over the default.
    const RigDrawArgs args{map, nullptr, 20.5f, 5.25, 7, 0.6f, true};
    ASSERT_TRUE(env_draw_rig(7, row, 0, world, world, args, layers)) << "the plain model";
    const GlImage rest = draw_records();
    ASSERT_TRUE(env_draw_rig(kind, row, 0, world, world, args, layers));
    EXPECT_EQ(record_count(), rig.node_count) << "one record a part";
    const GlImage posed = draw_records();
    EXPECT_GT(covered(posed), 64u * 64u / 20u) << "the model fills part of the view";
    uint32_t differ = 0;
    for (uint32_t y = 0; y < posed.height; y++)
      for (uint32_t x = 0; x < posed.width; x++) differ += posed.argb(x, y) != rest.argb(x, y);
    EXPECT_GT(differ, 20u) << "the rig moves the model off its rest pose";
    expect_golden(posed, "env_rig_kind" + std::to_string(kind));
  }
  expect_clean();
}

}  // namespace
