// The models a song draws in its scene (the ship and what it flies, the
// actors, the dodge items, the lane deck and beacons, the background
// scene's structures) name the routed
// material layers, so that their drawers can put them on the main view's
// layers; a fixed layer such as 1 is the near view's, drawn from the
// interface camera, and the model never shows in the song.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "render/device/state_shadow.h"
#include "render/draw/model_submit.h"
#include "support/tool_paths.h"
#include "tools/model_builder/model_builder.h"

namespace {

// The models of content/models/`name`.model, parsed by the model tool.
void parse_content_model(const char* name, std::vector<model_builder::Model>* models) {
  const std::string path = std::string(KELVO_SOURCE_DIR) + "/content/models/" + name + ".model";
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  std::string error;
  ASSERT_TRUE(model_builder::parse_models(text.str(), path, models, &error)) << name << ": " << error;
  ASSERT_FALSE(models->empty()) << name;
}

TEST(SceneModelLayers, EveryMaterialOfASongsSceneModelIsRouted) {
  const char* const kSceneModels[] = {"ship",        "ship_arrow",   "ship_head",   "ship_beacon",
                                      "span_pod",    "span_dart",    "actor_scout", "actor_hauler",
                                      "actor_drone", "dodge_item",   "lane_floor",  "lane_beacon",
                                      // The mining station's, drawn by the background scene.
                                      "mining_conveyor", "mining_drum", "mining_gantry", "mining_ground",
                                      "mining_lamp",     "mining_spoil", "mining_tank",   "mining_tower"};
  for (const char* name : kSceneModels) {
    std::vector<model_builder::Model> models;
    ASSERT_NO_FATAL_FAILURE(parse_content_model(name, &models));
    for (const model_builder::Material& m : models[0].materials) {
      EXPECT_GE(m.layer, kFirstRedirectedLayer) << name << " " << m.name;
      EXPECT_LE(m.layer, kFirstRedirectedLayer + 1) << name << " " << m.name << ": the two routed layers";
    }
  }
}

// The deliveries fly as lit meshes whose state word is the material's own:
// a material without one blends zero with zero, and the pods drew as black
// beads over the scene, whatever the light.
TEST(SceneModelLayers, DeliveryModelsDrawOpaqueAndDepthTested) {
  for (const char* name : {"span_pod", "span_dart"}) {
    std::vector<model_builder::Model> models;
    ASSERT_NO_FATAL_FAILURE(parse_content_model(name, &models));
    for (const model_builder::Material& m : models[0].materials) {
      const RenderStateWord word{m.state[0]};
      EXPECT_EQ(word.src_blend_index(), 1u) << name << " " << m.name << ": source one";
      EXPECT_EQ(word.dst_blend_index(), 0u) << name << " " << m.name << ": destination zero";
      EXPECT_TRUE(word.depth_test() && word.depth_write()) << name << " " << m.name;
    }
  }
}

}  // namespace
