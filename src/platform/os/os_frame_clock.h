// The stepped frame clock for unattended runs (KELVO_FRAME_SECONDS=x): the
// performance counter stands still within a frame and moves by exactly x at
// each round of the main window's message pump, and the mixer renders the
// same x of sound then. The game's clock, its music and its song agree, and
// a four-minute song runs as fast as the machine draws its frames.
#pragma once

// The step in seconds from KELVO_FRAME_SECONDS (1/240 to 1; the frame pacer
// does not wait on a stepped clock), or 0: the real clock.
// A value out of range or not a number is reported once and ignored.
double os_harness_frame_seconds();
// The step a KELVO_FRAME_SECONDS text gives: decimal seconds from 1/240 to
// 1, else -1.
double os_harness_parse_frame_seconds(const char* text);
// Tests set the step directly (0: the real clock); the stepped counter goes
// on from where it stands.
void os_harness_set_frame_seconds(double seconds);
// One step: the counter moves by the step and the listener hears of it.
// Called by the window's message pump once per round; nothing without a step.
void os_harness_step_frame_clock();
// Told of each step, on the main thread (the mixer renders the step's sound).
using OsFrameStepListener = void (*)(double seconds);
void os_harness_set_frame_step_listener(OsFrameStepListener listener);
// The stepped counter's value in nanoseconds (os_perf_counter reads it).
int64_t os_harness_stepped_counter();
