/*
 * Fills the tone's index buffer and trig-table vertex buffer and compares both with what the
 * geometry builders produce on the CPU. A second fill must keep the same index buffer, and a
 * device loss followed by a reset must bring both contents back.
 */
#include "play/song/tone_buffers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "render/device/gpu_buffer.h"
#include "render/draw/geometry_builders.h"
#include "render/device_resources.h"
#include "render/render_fixture.h"

namespace {

class ToneBuffersTest : public RenderFixture {
 protected:
  void TearDown() override {
    play_release_level_buffers();
    RenderFixture::TearDown();
  }
};

TEST_F(ToneBuffersTest, BothBuffersAreFilledOnceAndAgainAfterTheDeviceComesBack) {
  std::vector<uint16_t> indices(kDomeIndexCount);
  ASSERT_EQ(gfx_build_grid_indices(indices.data(), kDomeIndexCount, kDomeColumns - 1), kDomeIndexCount);
  std::vector<DomeVertex> table(kDomeRows * kDomeColumns);
  gfx_build_trig_table(table.data());
  // Indices are 16-bit, hence two bytes each.
  const uint32_t index_bytes = kDomeIndexCount * 2, table_bytes = uint32_t(table.size() * sizeof(DomeVertex));

  ASSERT_TRUE(play_fill_level_buffers());
  GpuBuffer* ib = g_tone_buffers.indices;
  GpuBuffer* vb = g_tone_buffers.trig_table;
  EXPECT_TRUE(buffer_holds(ib, indices.data(), index_bytes));
  EXPECT_TRUE(buffer_holds(vb, table.data(), table_bytes));
  ASSERT_TRUE(play_fill_level_buffers());
  EXPECT_EQ(g_tone_buffers.indices, ib) << "made once";

  // The present has to meet the lost state first, so that the loss is noted; NOT_RESET then lets
  // gfx_check_device reset the device.
  gpu_rec_set_device_state(dev(), GPU_DEVICE_LOST);
  gfx_present();
  gpu_rec_set_device_state(dev(), GPU_DEVICE_NOT_RESET);
  ASSERT_TRUE(gfx_check_device());
  // The pointers from before the loss are used on purpose: the GpuBuffer objects stay and get
  // their contents again.
  EXPECT_TRUE(buffer_holds(ib, indices.data(), index_bytes));
  EXPECT_TRUE(buffer_holds(vb, table.data(), table_bytes));
}

}  // namespace
