// The engine's per-frame values and the frame timer that smooths frame times.
// Main thread only.
#pragma once
#include <cstdint>

#include "core/math/random.h"


struct FrameState {
  uint32_t frame_count;
  uint8_t quit;      // non-zero ends the main loop after the current frame
  uint8_t reserved;  // always 0
  float dt;          // smoothed frame time in seconds
  float raw_dt;      // newest unsmoothed frame time
  float game_time;   // set through core_set_game_time by the song play only
  RandState rand_state;  // the global generator, g_rand_state
};

extern FrameState g_frame_state;
// The global random state, kept inside the frame state.
extern RandState& g_rand_state;

// Ends the main loop after the current frame; any layer may ask.
void core_request_quit();
// The same, and the process then ends with `code` instead of 0 (a failure
// the user was told of); the first code asked for stays.
void core_request_exit(int code);
// What the process ends with: 0 unless core_request_exit asked otherwise.
int core_exit_code();
// The frame state of a new run: no time, no frame, no quit, the generator
// at `seed`.
void core_reset_frame_state(const RandState& seed);
// After the load: frame count, frame times and the timer's ring start again
// from now.
void core_restart_frame_timing();
// At the end of a frame: one timer sample gives the smoothed and the raw
// frame time, and the frame count advances.
void core_advance_frame();

constexpr int kFrameTimerRing = 32;

struct FrameTimer {
  int64_t prev_counter;
  float smoothed;
  float weight_step;  // 1.0
  float cap;          // 0.2 s: longer frames are hitches and do not count
  uint16_t ring_start;
  uint16_t ring_count;
  float ring[kFrameTimerRing];
};

extern FrameTimer g_frame_timer;

void core_frame_timer_init(FrameTimer* timer);
// Takes one sample from the performance counter; returns the new smoothed time.
float core_frame_timer_step(FrameTimer* timer);
// Weighted mean of the ring's samples, oldest first with weights 1, 2, 3 ...;
// samples above 0.2 s are skipped but still advance the weight. 0.2 when no
// sample counts.
float core_average_frame_times(const float* first, int first_count, const float* second, int second_count,
                               float weight_step);
// Newest sample of the ring, 0 when it is empty.
float core_frame_timer_newest(const FrameTimer* timer);

// The scene clock the song play keeps: seconds, never below 0 (a negative or
// NaN time sets 0). Main thread only.
void core_set_game_time(float seconds);
