/*
 * Keeps the per-frame values and derives the smoothed frame time. Each core_advance_frame call
 * puts one counter sample into a ring of 32 and averages the ring with weights that grow towards
 * the newest. core_frame_timer_init must run before the first step, as it sets the weight step.
 */
#include "core/system/frame_state.h"

#include "core/threads/timer.h"

FrameState g_frame_state{};
RandState& g_rand_state = g_frame_state.rand_state;
FrameTimer g_frame_timer{};

namespace {
constexpr float kSampleCap = 0.2f;
int g_exit_code = 0;
}  // namespace

void core_request_quit() { g_frame_state.quit = 1; }

void core_request_exit(int code) {
  // The first non-zero code wins: after 3, a request for 5 still exits with 3.
  if (g_exit_code == 0) g_exit_code = code;
  g_frame_state.quit = 1;
}

int core_exit_code() { return g_exit_code; }

void core_reset_frame_state(const RandState& seed) {
  g_frame_state.dt = 0.0f;
  g_frame_state.raw_dt = 0.0f;
  g_frame_state.game_time = 0.0f;
  g_frame_state.frame_count = 0;
  g_frame_state.quit = 0;
  g_frame_state.reserved = 0;
  g_exit_code = 0;
  g_frame_state.rand_state = seed;
}

void core_restart_frame_timing() {
  g_frame_state.frame_count = 0;
  // Taking the counter now keeps the load time out of the first sample. The weight step and cap
  // are left as they were.
  g_frame_timer.prev_counter = core_read_perf_counter();
  g_frame_timer.smoothed = 0.0f;
  g_frame_timer.ring_start = 0;
  g_frame_timer.ring_count = 0;
  g_frame_state.dt = 0.0f;
  g_frame_state.raw_dt = 0.0f;
}

void core_advance_frame() {
  // The step comes first, because it stores the sample that the next line reads back.
  g_frame_state.dt = core_frame_timer_step(&g_frame_timer);
  g_frame_state.raw_dt = core_frame_timer_newest(&g_frame_timer);
  g_frame_state.frame_count += 1;
}

void core_frame_timer_init(FrameTimer* timer) {
  timer->weight_step = 1.0f;
  timer->cap = kSampleCap;
  timer->ring_start = 0;
  timer->ring_count = 0;
  timer->prev_counter = core_read_perf_counter();
  timer->smoothed = 0.0f;
}

float core_average_frame_times(const float* first, int first_count, const float* second, int second_count,
                               float weight_step) {
  float weight = 1.0f;
  float sum = 0.0f;
  float total = 0.0f;
  auto walk = [&](const float* samples, int count) {
    for (int i = 0; i < count; ++i) {
      if (samples[i] <= kSampleCap) {
        sum += weight * samples[i];
        total += weight;
      }
      // Skipped samples still use up a weight: with step 1, samples 0.01, 0.5 and 0.04 weigh 1, 2
      // and 3, giving (0.01 + 0.12) / 4 = 0.0325.
      weight += weight_step;
    }
  };
  walk(first, first_count);
  walk(second, second_count);
  return total > 0.0f ? sum / total : kSampleCap;
}

float core_frame_timer_step(FrameTimer* timer) {
  const int64_t now = core_read_perf_counter();
  const float sample = static_cast<float>(static_cast<double>(now - timer->prev_counter) * g_seconds_per_tick);
  // A full ring gives up its oldest sample to make room.
  if (timer->ring_count == kFrameTimerRing) {
    timer->ring_start = static_cast<uint16_t>((timer->ring_start + 1) % kFrameTimerRing);
    timer->ring_count = static_cast<uint16_t>(timer->ring_count - 1);
  }
  timer->ring[(timer->ring_start + timer->ring_count) % kFrameTimerRing] = sample;
  timer->ring_count = static_cast<uint16_t>(timer->ring_count + 1);
  timer->prev_counter = now;

  // The ring is read as two runs, oldest first. With start 5 and count 32, the first run is slots
  // 5 to 31 (27 samples) and the second is slots 0 to 4.
  const int first_len = timer->ring_count < kFrameTimerRing - timer->ring_start ? timer->ring_count : kFrameTimerRing - timer->ring_start;
  const int over = timer->ring_start + timer->ring_count - kFrameTimerRing;
  const int second_len = over > 0 ? over : 0;
  timer->smoothed = first_len == 0
                    ? 0.0f
                    : core_average_frame_times(&timer->ring[timer->ring_start], first_len, &timer->ring[0], second_len, timer->weight_step);
  return timer->smoothed;
}

float core_frame_timer_newest(const FrameTimer* timer) {
  if (timer->ring_count == 0) return 0.0f;
  return timer->ring[(timer->ring_start + timer->ring_count - 1) % kFrameTimerRing];
}

void core_set_game_time(float seconds) { g_frame_state.game_time = seconds > 0.0f ? seconds : 0.0f; }
