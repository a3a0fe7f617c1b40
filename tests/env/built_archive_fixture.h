// An environment test on the game's own built archive, loaded for each test,
// with the global generator seeded by `Seed` and given back afterwards.
#pragma once
#include <cstdint>
#include <memory>

#include "core/math/random.h"
#include "core/system/frame_state.h"
#include "data/built_archive.h"
#include "env/env_layer_fixture.h"

template <uint32_t Seed>
struct EnvBuiltArchiveFixture : EnvLayerFixture {
  void SetUp() override {
    EnvLayerFixture::SetUp();
    saved_rand = g_rand_state;
    rand_seed_taus88(Seed, &g_rand_state);
    world = std::make_unique<LoaderWorld>();
    test_load_built_archive(world.get());
  }
  void TearDown() override {
    world.reset();
    g_rand_state = saved_rand;
    EnvLayerFixture::TearDown();
  }
  std::unique_ptr<LoaderWorld> world;
  RandState saved_rand{};
};
