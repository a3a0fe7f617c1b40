// The built archive's background scenes drawn on the gl device: the game's
// database loaded with the mesh and model owners bound as the game binds
// them (so the scenes' models have their buffers and material instances),
// on top of the model-row fixture's device, lit-mesh kinds and layers; the
// song clock the kinds read comes from the test.
#pragma once
#include <gtest/gtest.h>

#include <memory>

#include "data/built_archive.h"
#include "env/play_hooks.h"
#include "env_model_gl_fixture.h"

// The song clock the kinds read through the play hooks.
struct BuiltSceneSongClock {
  static float& seconds() {
    static float s = 0.0f;
    return s;
  }
  static float& end_seconds() {
    static float s = 120.0f;
    return s;
  }
};

class BuiltSceneGlFixture : public EnvModelGlFixture {
 protected:
  void SetUp() override {
    EnvModelGlFixture::SetUp();
    if (!dev || HasFatalFailure()) return;
    world = std::make_unique<LoaderWorld>();
    // The models' rows bind and make their buffers as the game's load does.
    adb_set_record_type_owners(kMeshRecordOwners);
    adb_set_record_type_owners(kModelRecordOwners);
    adb_register_record_types();
    test_load_built_archive(world.get());
    if (HasFatalFailure()) return;
    hooks.song_seconds = [] { return BuiltSceneSongClock::seconds(); };
    hooks.song_end_seconds = [] { return BuiltSceneSongClock::end_seconds(); };
    env_set_play_hooks(&hooks);
  }
  void TearDown() override {
    env_set_play_hooks(nullptr);
    if (dev) {
      gfx_set_mesh_geometry_resolver(nullptr);
      gfx_reset_mesh_records();
      gfx_reset_model_records();
      world.reset();
    }
    EnvModelGlFixture::TearDown();
  }

  std::unique_ptr<LoaderWorld> world;
  EnvPlayHooks hooks{};
};
