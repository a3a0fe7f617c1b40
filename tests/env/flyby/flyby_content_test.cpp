// The deep-space backdrop as the build made it: the built archive loaded,
// the kind's environment row found, and every model entry of the flyby
// field resolved through the content's link rows to a model row whose
// bounds the field can cull by.
#include <gtest/gtest.h>

#include "data/built_archive.h"
#include "env/flyby/field.h"
#include "env/scene/layers.h"

namespace {

TEST(FlybyContent, TheArchiveHoldsTheKindsRowAndEveryEntrysModel) {
  LoaderWorld world;
  test_load_built_archive(&world);
  if (HasFatalFailure()) return;
  EXPECT_TRUE(adb_find_typed(&g_global_db, AssetKey{0x4B564C4Fu, 0x132u}, kRecordFlyby)) << "the kind's row";
  FlybyModelInfo models[kFlybyModels];
  EXPECT_EQ(env_flyby_resolve_models(kFlybyParams, models), kFlybyModels);
  for (uint32_t i = 0; i < kFlybyModels; i++) {
    SCOPED_TRACE(i);
    EXPECT_NE(models[i].model, nullptr);
    EXPECT_GE(models[i].levels, 1u);
    EXPECT_GT(models[i].bound_radius, 1.0f) << "the row's own sphere, not the unit stand-in";
    EXPECT_LT(models[i].bound_radius, 12.0f);
  }
}

}  // namespace
