// The songs' scene layers in the built archive, a row per level: the game
// record names layer n for level n, the layer's environment is of the kind
// the level plays over (a mesh background with the description its scene
// was written for, or a sky kind's own row), the lane songs bring two to
// four actor types whose models resolve, and every key resolves. The sky
// flight's placement and path resolve and its camera follows the path.
#include <gtest/gtest.h>

#include <cstring>

#include "data/database/asset_database.h"
#include "env/built_archive_fixture.h"
#include "env/kinds/mesh_background.h"
#include "env/scene/camera_path.h"
#include "env/sky/flight.h"
#include "generated/content_ids.h"

namespace {

constexpr uint32_t kKvlo = 0x4B564C4Fu;

struct LevelLayerCase {
  int level;
  uint16_t kind;        // the environment's record type
  uint32_t background;  // a mesh background's description hash; 0: another kind
  uint8_t min_elements, max_elements;
};
const LevelLayerCase kLevelLayerCases[] = {
    {0, kRecordMeshBackground, 0x1d145dc0u, 3, 3}, {1, kRecordTurningWorld, 0, 2, 4},
    {2, kRecordModelStream, 0, 2, 4},              {3, kRecordMeshBackground, 0x6fbb86f8u, 0, 0},
    {4, kRecordSkyFlight, 0, 2, 4},                {5, kRecordMeshBackground, 0x6b09c8d7u, 2, 4},
    {6, kRecordOpenSky, 0, 0, 0},                  {7, kRecordMeshBackground, 0x6056d288u, 2, 4},
    {8, kRecordMeshBackground, 0x1288e014u, 2, 4}, {9, kRecordFlyby, 0, 0, 0},
};

AssetKey level_key_at(const uint8_t* bytes) {
  AssetKey k{};
  std::memcpy(&k.ns, bytes, 4);
  std::memcpy(&k.name, bytes + 4, 4);
  return k;
}

// Column 0 of a key's row of a record type, empty when the key names none.
AdbSpan level_record(AssetKey key, uint16_t type) {
  const AssetRowHandle row = adb_find_typed(&g_global_db, key, type);
  return row ? adb_row_column_span(row, 0, &g_global_db) : AdbSpan{};
}

using LevelLayers = EnvBuiltArchiveFixture<88>;

TEST_F(LevelLayers, EveryLevelHasItsLayerKindAndActors) {
  if (HasFatalFailure()) return;
  const AdbSpan game = level_record(AssetKey{kKvlo, 0x84u}, kRecordGameModule);
  ASSERT_GE(game.size, 80u) << "the game record's ten layer keys";
  for (const LevelLayerCase& c : kLevelLayerCases) {
    SCOPED_TRACE(testing::Message() << "level " << c.level);
    const AdbSpan layer = level_record(level_key_at(game.data + 8 * c.level), kRecordSceneLayer);
    ASSERT_GE(layer.size, 41u) << "a layer record";
    const AssetKey environment = level_key_at(layer.data);
    const AdbSpan env = level_record(environment, c.kind);
    ASSERT_TRUE(env) << "the environment is of kind " << c.kind;
    if (c.background) {
      ASSERT_GE(env.size, kMeshBackgroundRecordBytes);
      uint32_t hash;
      std::memcpy(&hash, env.data + kMeshBackgroundHashOffset, 4);
      EXPECT_EQ(hash, c.background);
      // The description's scene is in the archive under that hash.
      uint32_t prefix = 0xFFFFFFFFu;
      adb_find_name_record(&g_global_db, hash, &prefix);
      EXPECT_NE(prefix, 0xFFFFFFFFu) << "the scene's rows";
      EXPECT_EQ(env_find_background_desc(hash)->name_hash, hash) << "a description shows it";
    }
    const uint8_t elements = layer.data[40];
    EXPECT_GE(elements, c.min_elements);
    EXPECT_LE(elements, c.max_elements);
    for (uint8_t e = 0; e < elements && e < 4; ++e) {
      const AdbSpan element = level_record(level_key_at(layer.data + 8 + 8 * e), kRecordSceneElement);
      ASSERT_GE(element.size, 8u) << "actor type " << int(e);
      const AssetKey model = level_key_at(element.data);
      EXPECT_EQ(model.ns, kModelLinkNamespace);
      EXPECT_TRUE(adb_find_linked_model(model.ns, model.name)) << "actor type " << int(e) << "'s model";
    }
  }
}

TEST_F(LevelLayers, TheSkyFlightFliesItsPath) {
  if (HasFatalFailure()) return;
  const AdbSpan game = level_record(AssetKey{kKvlo, 0x84u}, kRecordGameModule);
  ASSERT_GE(game.size, 80u);
  const AdbSpan layer = level_record(level_key_at(game.data + 8 * 4), kRecordSceneLayer);
  ASSERT_GE(layer.size, 41u);
  const AssetRowHandle row = adb_find_typed(&g_global_db, level_key_at(layer.data), kRecordSkyFlight);
  ASSERT_TRUE(row);
  const AdbSpan env = adb_row_column_span(row, 0, &g_global_db);
  ASSERT_GE(env.size, kSkyFlightRecordBytes);
  const AdbSpan place = level_record(level_key_at(env.data + kSkyFlightPlacementKeyOffset), kRecordCameraPlacement);
  ASSERT_GE(place.size, kPlacementRecordBytes);
  const AdbSpan path = level_record(level_key_at(place.data + kPlacementPathKeyOffset), kRecordCameraPath);
  CameraPath read{};
  ASSERT_TRUE(env_read_camera_path(path.data, path.size, &read));
  EXPECT_EQ(read.kind, 5) << "a smooth route of degree 5";
  EXPECT_GE(read.count, 6u);

  // Made by the kind: the path found, the camera moving along it and away
  // from its start over the song.
  auto* flight = static_cast<SkyFlight*>(kSkyFlightOps.create(row));
  ASSERT_NE(flight, nullptr);
  EXPECT_TRUE(flight->has_path);
  const uint32_t n = env_path_sample_count(120.0f);
  std::vector<PathSample> samples(n);
  env_sample_camera_path(flight->path, flight->placement, 120.0f, samples.data(), n);
  const Mat34 start = env_path_camera(samples.data(), n, 0.0f), middle = env_path_camera(samples.data(), n, 60.0f);
  const float dx = middle.r[0].w - start.r[0].w, dz = middle.r[2].w - start.r[2].w;
  EXPECT_GT(dx * dx + dz * dz, 200.0f * 200.0f) << "the camera travels";
  // The placement lifts the route 60 units: its node's frame is applied.
  EXPECT_NEAR(samples[0].position.y, 140.0f, 1.0f);
}

}  // namespace
