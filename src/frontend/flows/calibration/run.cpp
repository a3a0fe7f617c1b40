/*
 * Turns a player's taps on a one-second beat into a latency offset. A run is reset, then stepped
 * with the current beat time; each step may cancel, record a tap or, past the last beat, measure
 * what was recorded. Only a running run reacts to a step, so its outcome stays until the next
 * reset.
 */
#include "frontend/flows/calibration/run.h"

#include <algorithm>
#include <cmath>

int32_t fe_calib_offset_ms(float offset) { return int32_t(std::lround((offset - kCalibFrameSeconds) * 1000.0f)); }

float fe_calib_offset_from_ms(int32_t ms) { return float(ms) * 0.001f + kCalibFrameSeconds; }

void fe_calib_reset_taps(CalibTaps* taps) {
  taps->count = 0;
  // The count beats are taken as already tapped, so the first beat that can count is the one after
  // them.
  taps->last_tapped_beat = kCalibCountBeats;
}

bool fe_calib_record_tap(CalibTaps* taps, float x) {
  const float n = std::nearbyint(x);
  const float d = x - n;
  // A tap at 7.2 is kept as 0.2 for beat 7; one at 7.4 is outside the window, and a second tap on
  // beat 7 is dropped.
  if (!(n > float(taps->last_tapped_beat)) || std::fabs(d) > kCalibTapWindow || taps->count >= kCalibMaxTaps)
    return false;
  taps->taps[taps->count++] = d;
  taps->last_tapped_beat = int32_t(n);
  return true;
}

CalibMeasure fe_calib_measure(const CalibTaps& taps) {
  const CalibMeasure failed{kCalibFailed, 0.0f};
  const int32_t n = std::clamp(taps.count, 0, kCalibMaxTaps);
  if (n == 0) return failed;  // nothing tapped: nothing to average
  float sum = 0.0f;
  for (int32_t i = 0; i < n; ++i) sum += taps.taps[i];
  const float mean = sum / float(n);
  float squares = 0.0f;
  for (int32_t i = 0; i < n; ++i) squares += (taps.taps[i] - mean) * (taps.taps[i] - mean);
  // Spread over the whole run, tapped or not: missed beats count against it.
  const float spread = std::sqrt(squares / float(kCalibMaxTaps));
  if (!(spread < kCalibMaxSpread)) return failed;
  float inlier_sum = 0.0f;
  int32_t inliers = 0;
  for (int32_t i = 0; i < n; ++i) {
    const float away = std::fabs(taps.taps[i] - mean);
    // Taps that agree exactly are all consistent, even with no spread.
    if (away < 2.0f * spread || away == 0.0f) inlier_sum += taps.taps[i], ++inliers;
  }
  if (inliers < kCalibMinInliers) return failed;
  const float inlier_mean = inlier_sum / float(inliers);
  // When dropping the outliers would turn a mean of zero or more negative, the full mean is used.
  const float offset = inlier_mean < 0.0f && mean >= 0.0f ? mean : inlier_mean;
  return CalibMeasure{kCalibMeasured, std::clamp(offset, kCalibMinOffset, kCalibMaxOffset)};
}

// Works as a floor with ties going to even: 2.9 gives 5.3, 5 and then 2, while 3.0 gives 5.5, 6
// and then 3.
int32_t fe_calib_beat(float seconds) { return int32_t(std::nearbyint(2.0f * seconds - 0.5f)) / 2; }

void fe_calib_run_reset(CalibRun* run, uint64_t now) {
  fe_calib_reset_taps(&run->taps);
  run->result = 0.0f;
  run->state = kCalibRunning;
  run->last_tick_beat = 0;
  run->start_counter = now;
}

CalibStepResult fe_calib_run_step(CalibRun* run, float x, bool pause_pressed, bool tap_pressed) {
  if (run->state != kCalibRunning) return kCalibStepNone;
  if (pause_pressed) {
    run->state = kCalibCancelled;
    return kCalibStepCancel;
  }
  // A tap returns before the end is tested, so the measuring waits for a step without one.
  if (tap_pressed) {
    fe_calib_record_tap(&run->taps, x);
    return kCalibStepTap;
  }
  if (x <= kCalibLastBeatTime) return kCalibStepNone;
  const CalibMeasure m = fe_calib_measure(run->taps);
  run->state = m.state;
  run->result = m.offset;
  return kCalibStepEnded;
}

// Beat 19 is 15 beats past the count-in, which gives 50.
float fe_calib_progress(int32_t beat) { return float(std::max(beat - kCalibCountBeats, 0)) * (100.0f / kCalibMaxTaps); }
