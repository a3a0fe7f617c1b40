// The backend choice of the device layer.
#include <gtest/gtest.h>

#include "platform/gpu/gpu_choice.h"
#include "platform/gpu/gpu_recording.h"

namespace {

// Checks what gpu_runtime_create_chosen hands out, first with the recording backend chosen and
// then with a factory set that builds the runtime instead. Choice and factory both outlive a test,
// so the first test restores the old choice and the second clears its factory.
TEST(GpuChoice, TheRecordingStandInTakesTheDisplaysModesAndKeepsNoLog) {
  GpuBackendKind before = gpu_chosen_backend();
  gpu_choose_backend(GPU_BACKEND_RECORDING);
  GpuRuntime* rt = gpu_runtime_create_chosen();
  ASSERT_NE(rt, nullptr);
  EXPECT_EQ(gpu_runtime_kind(rt), GPU_BACKEND_RECORDING);
  ASSERT_GE(gpu_adapter_count(rt), 1u);
  EXPECT_EQ(gpu_adapter_monitor(rt, 0), 1u);
  EXPECT_GE(gpu_adapter_mode_count(rt, 0, GPU_FMT_X8R8G8B8), 1u);
  GpuPresentParams params = {};
  params.back_buffer_format = GPU_FMT_A8R8G8B8;
  params.windowed = 1;
  GpuDevice* dev = nullptr;
  ASSERT_EQ(gpu_create_device(rt, 0, nullptr, &params, nullptr, &dev), GPU_OK);
  gpu_present(dev);
  // Read after a present, so a count of zero shows that the call left no entry.
  EXPECT_EQ(gpu_rec_call_count(dev), 0u);
  gpu_release_device(dev);
  gpu_runtime_release(rt);
  gpu_choose_backend(before);
}

TEST(GpuChoice, ATestsFactoryStandsInForTheChoice) {
  // Static, so that the lambda below can name it without a capture.
  static GpuRecordingConfig config;
  gpu_rec_default_config(&config);
  config.adapter_count = 2;
  config.adapters[1] = config.adapters[0];
  gpu_set_runtime_factory([] { return gpu_rec_create_runtime(&config); });
  GpuRuntime* rt = gpu_runtime_create_chosen();
  EXPECT_EQ(gpu_adapter_count(rt), 2u);
  gpu_runtime_release(rt);
  gpu_set_runtime_factory(nullptr);
}

}  // namespace
