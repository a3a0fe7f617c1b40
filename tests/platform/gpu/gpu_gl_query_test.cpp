// Queries on the gl device: occlusion queries count the samples that pass
// the depth test; event queries tell when the work before them is done.
#include <cstring>

#include "support/gpu_gl_fixture.h"

namespace {

class GlQuery : public GlDeviceTest {
 protected:
  // The count of a query, once everything drawn is finished.
  uint32_t result(GpuQuery query) {
    read_back_buffer();  // waits for every draw
    uint32_t value = 0xdeadbeef;
    EXPECT_EQ(gpu_query_data(dev, query, &value, sizeof value, GPU_GETDATA_FLUSH), GPU_OK) << gpu_gl_last_error(dev);
    return value;
  }
  uint32_t count_rect(GpuQuery query, float x0, float y0, float x1, float y1, float z_value) {
    EXPECT_EQ(gpu_issue_query(dev, query, GPU_ISSUE_BEGIN), GPU_OK);
    draw_rect(x0, y0, x1, y1, 0xffffffff, z_value);
    EXPECT_EQ(gpu_issue_query(dev, query, GPU_ISSUE_END), GPU_OK);
    return result(query);
  }
};

TEST_F(GlQuery, AnOcclusionQueryCountsTheSamplesThatPassTheDepthTest) {
  ASSERT_EQ(gpu_clear(dev, 0, nullptr, GPU_CLEAR_TARGET | GPU_CLEAR_ZBUFFER, 0xff000000, 1.0f, 0), GPU_OK);
  GpuQuery q = {};
  ASSERT_EQ(gpu_create_query(dev, GPU_QUERY_OCCLUSION, &q), GPU_OK);
  EXPECT_EQ(count_rect(q, 0, 0, 10, 10, 0.5f), 100u);
  // An occluder over the left half of the next rectangle, nearer.
  draw_rect(20, 0, 25, 10, 0xff0000ff, 0.2f);
  EXPECT_EQ(count_rect(q, 20, 0, 30, 10, 0.5f), 50u);
  // Behind what is drawn: nothing; colour writes off still count.
  EXPECT_EQ(count_rect(q, 0, 0, 10, 10, 0.9f), 0u);
  ASSERT_EQ(gpu_set_render_state(dev, GPU_RS_COLORWRITEENABLE, 0), GPU_OK);
  EXPECT_EQ(count_rect(q, 40, 40, 48, 44, 0.5f), 32u);
  gpu_release_query(dev, q);
  expect_clean();
}

TEST_F(GlQuery, QueriesRefuseTheWrongOrder) {
  GpuQuery a = {}, b = {}, e = {};
  ASSERT_EQ(gpu_create_query(dev, GPU_QUERY_OCCLUSION, &a), GPU_OK);
  ASSERT_EQ(gpu_create_query(dev, GPU_QUERY_OCCLUSION, &b), GPU_OK);
  ASSERT_EQ(gpu_create_query(dev, GPU_QUERY_EVENT, &e), GPU_OK);
  uint32_t value = 0;
  EXPECT_EQ(gpu_query_data(dev, a, &value, 4, 0), GPU_INVALID_CALL);  // never issued
  EXPECT_EQ(gpu_issue_query(dev, a, GPU_ISSUE_END), GPU_INVALID_CALL);
  ASSERT_EQ(gpu_issue_query(dev, a, GPU_ISSUE_BEGIN), GPU_OK);
  EXPECT_EQ(gpu_issue_query(dev, b, GPU_ISSUE_BEGIN), GPU_INVALID_CALL);  // one counts at a time
  EXPECT_EQ(gpu_query_data(dev, a, &value, 4, 0), GPU_INVALID_CALL);      // not ended
  ASSERT_EQ(gpu_issue_query(dev, a, GPU_ISSUE_END), GPU_OK);
  EXPECT_EQ(gpu_issue_query(dev, e, GPU_ISSUE_BEGIN), GPU_INVALID_CALL);  // events have no begin
  ASSERT_EQ(gpu_issue_query(dev, e, GPU_ISSUE_END), GPU_OK);
  read_back_buffer();
  EXPECT_EQ(gpu_query_data(dev, e, &value, 4, GPU_GETDATA_FLUSH), GPU_OK);
  EXPECT_EQ(value, 1u);
  EXPECT_EQ(gpu_query_data(dev, a, &value, 4, GPU_GETDATA_FLUSH), GPU_OK);
  EXPECT_EQ(value, 0u);
  EXPECT_EQ(gpu_query_data(dev, a, &value, 2, 0), GPU_INVALID_CALL);  // too small for the answer
  gpu_release_query(dev, a);
  gpu_release_query(dev, b);
  gpu_release_query(dev, e);
  gpu_gl_clear_error(dev);
  expect_clean();
}

}  // namespace
