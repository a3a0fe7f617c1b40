// Latency calibration: the audio and video offsets of the saved game, the
// menu that edits them in milliseconds (shared state 11) and the two
// measuring runs (13 audio: a tick every second through the mixer; 14
// video: markers reaching the hit line once a second) in which the player
// taps on 30 beats and the taps become an offset. Main thread only.
#pragma once
#include <cstdint>

#include "data/save/record.h"

struct FlowStack;

// One 60 Hz frame: an offset shown as 0 ms.
constexpr float kCalibFrameSeconds = kSaveOffsetDefault;
constexpr float kCalibMinOffset = kSaveOffsetMin;
constexpr float kCalibMaxOffset = kSaveOffsetMax;
constexpr int32_t kCalibMaxTaps = 30;
constexpr int32_t kCalibCountBeats = 4;    // the count-in before the first tapped beat
constexpr float kCalibLastBeatTime = 34.3f;
constexpr float kCalibTapWindow = 0.3f;    // beats either side of a beat
constexpr float kCalibMaxSpread = 0.15f;
constexpr int32_t kCalibMinInliers = 15;
constexpr int32_t kCalibLastBeat = kCalibCountBeats + kCalibMaxTaps;

// Milliseconds as the menu shows them, and back.
int32_t fe_calib_offset_ms(float offset);
float fe_calib_offset_from_ms(int32_t ms);

enum CalibRunState : int32_t { kCalibRunning = 0, kCalibCancelled = 1, kCalibMeasured = 2, kCalibFailed = 3 };

struct CalibTaps {
  float taps[kCalibMaxTaps + 1];  // offsets from the nearest beat, in beats
  int32_t count;
  int32_t last_tapped_beat;
};
void fe_calib_reset_taps(CalibTaps* taps);
// A tap at beat time x: kept when it lies within the window of a beat after
// the last tapped one (the count beats never are); true when kept.
bool fe_calib_record_tap(CalibTaps* taps, float x);

struct CalibMeasure {
  CalibRunState state;  // kCalibMeasured or kCalibFailed
  float offset;         // seconds, clamped to the range
};
// The offset the taps give: their mean without the outliers, or a failure
// for no taps, a spread of 0.15 or more or fewer than 15 consistent taps.
CalibMeasure fe_calib_measure(const CalibTaps& taps);

// The beat a run time (seconds, one beat a second) has reached.
int32_t fe_calib_beat(float seconds);

// What a run's step did.
enum CalibStepResult : int32_t {
  kCalibStepNone = 0,
  kCalibStepCancel = 1,
  kCalibStepTap = 2,
  kCalibStepEnded = 3,  // the run state says measured or failed
};
struct CalibRun {
  CalibTaps taps;
  float result;
  int32_t state;  // CalibRunState
  int32_t last_tick_beat;
  uint64_t start_counter;
};
// Back to the start: no taps, running, the clock from `now`.
void fe_calib_run_reset(CalibRun* run, uint64_t now);
// One update of a running run at beat time x: the pause cancels; a tap is
// recorded; past the last beat the taps are measured.
CalibStepResult fe_calib_run_step(CalibRun* run, float x, bool pause_pressed, bool tap_pressed);
// Progress over the 30 tapped beats, percent.
float fe_calib_progress(int32_t beat);

// Registers the calibration menu and the two runs in a stack.
void fe_calib_add_states(FlowStack* stack, int32_t id);
