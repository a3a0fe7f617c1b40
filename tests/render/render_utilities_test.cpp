// Target copies and skinning matrices of the geometry utilities.
#include "core/anim/tracks.h"
#include "render/draw/geometry_builders.h"
#include "render/device/render_targets.h"
#include "render_fixture.h"

namespace {

class TargetCopy : public RenderFixture {
 protected:
  void SetUp() override {
    RenderFixture::SetUp();
    gfx_create_target_pools();
  }
};

TEST_F(TargetCopy, TheRectangleIsStretchedPointFilteredIntoANewTarget) {
  RenderTargetHandle* source = gfx_acquire_color_target(1, 256, 128, GPU_FMT_A8R8G8B8);
  ASSERT_NE(source, nullptr);
  gpu_rec_clear_log(dev());
  RenderTargetHandle* copy = nullptr;
  ASSERT_TRUE(gfx_copy_target_rect(TargetRect{16, 8, 64, 32}, &copy, source, 5, 32, 16, GPU_FMT_A8R8G8B8));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->caller_value, 5u);
  EXPECT_EQ(copy->width, 32u);
  ASSERT_EQ(gpu_rec_count(dev(), GPU_OP_STRETCH_RECT), 1u);
  const GpuCall* calls = gpu_rec_calls(dev());
  for (size_t i = 0; i < gpu_rec_call_count(dev()); i++)
    if (calls[i].op == GPU_OP_STRETCH_RECT) {
      EXPECT_EQ(calls[i].a[2], uint32_t(GPU_STRETCH_POINT));
    }
  gfx_release_target(copy);
  gfx_release_target(source);
}

// The copy once reported success when no target could be had.
TEST_F(TargetCopy, NoTargetIsFalse) {
  RenderTargetHandle* copy = reinterpret_cast<RenderTargetHandle*>(uintptr_t{1});
  EXPECT_FALSE(gfx_copy_target_rect(TargetRect{0, 0, 4, 4}, &copy, nullptr, 0, 4, 4, GPU_FMT_A8R8G8B8));
  EXPECT_EQ(copy, nullptr);
  RenderTargetHandle* source = gfx_acquire_color_target(1, 16, 16, GPU_FMT_A8R8G8B8);
  std::vector<RenderTargetHandle*> held;
  while (RenderTargetHandle* h = gfx_acquire_color_target(2, 8, 8, GPU_FMT_A8R8G8B8)) held.push_back(h);
  copy = reinterpret_cast<RenderTargetHandle*>(uintptr_t{1});
  EXPECT_FALSE(gfx_copy_target_rect(TargetRect{0, 0, 4, 4}, &copy, source, 0, 4, 4, GPU_FMT_A8R8G8B8));
  EXPECT_EQ(copy, nullptr);
  for (RenderTargetHandle* h : held) gfx_release_target(h);
  gfx_release_target(source);
}

// ---- Skinning matrices ----

// Node i of the pose moves by (i + 1, 0, 0).
void pose_by_index(Mat34* out, float, const AnimPlayer*) {
  for (int i = 0; i < 3; i++) mat34_from_translation(&out[i], Vec4{float(i + 1), 0, 0, 0});
}

// {n; indices; 16-aligned inverse binds}: binds move by (0, 10 j, 0).
struct alignas(16) PartRecord {
  uint16_t head[8];
  Mat34 binds[2];
};

TEST(SkinMatrices, PoseTimesInverseBindScaledByRow) {
  ArenaScope scope;
  AnimPlayer player = {};
  player.evaluate_pose = pose_by_index;
  player.speed = 1.0f;
  AnimSlot slot = {&player, 0.0f, 1.0f};
  Skeleton skeleton = {3, nullptr, nullptr};
  PartRecord good = {{2, 2, 0}, {}};
  PartRecord bad = {{2, 1, 3}, {}};  // bone 3 of three
  for (int j = 0; j < 2; j++) {
    mat34_from_translation(&good.binds[j], Vec4{0, 10.0f * float(j + 1), 0, 0});
    bad.binds[j] = good.binds[j];
  }
  const void* parts[3] = {&good, &bad, nullptr};
  uint8_t* scratch = arena_scratch_mark();
  const SkinPartMatrices* t = gfx_build_skin_matrices(&slot, 1, &skeleton, Vec4{2, 1, 1, 1}, parts, 3, 0);
  EXPECT_EQ(arena_scratch_mark(), scratch);  // the pose is released
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(t[0].count, 2u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(t[0].matrices) % 16, 0u);
  // Bone 2 moves by 3 in x, its bind by 10 in y; row 0 doubled.
  EXPECT_FLOAT_EQ(t[0].matrices[0].r[0].w, 3.0f);
  EXPECT_FLOAT_EQ(t[0].matrices[0].r[0].x, 2.0f);
  EXPECT_FLOAT_EQ(t[0].matrices[0].r[1].w, 10.0f);
  EXPECT_FLOAT_EQ(t[0].matrices[1].r[0].w, 1.0f);
  EXPECT_FLOAT_EQ(t[0].matrices[1].r[1].w, 20.0f);
  // A bone outside the skeleton: the part gets nothing rather than reading
  // past the pose.
  EXPECT_EQ(t[1].count, 0u);
  EXPECT_EQ(t[1].matrices, nullptr);
  EXPECT_EQ(t[2].count, 0u);
}

}  // namespace
