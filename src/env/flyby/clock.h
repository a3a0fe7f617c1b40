// The flyby field's frame step: the two clocks it reads from the song play,
// the music envelope sampled ahead by the time an object takes to reach the
// view, and the choice between running forward and rewinding. Main thread
// only.
#pragma once

struct FlybyField;

// The field's clocks: envelope time (the song time, never before its
// start) and field time (the song position, negative in the lead-in), each
// with the display offset added; the song's end; the play's rewinding flag.
struct FlybyClock {
  float envelope_time;
  float field_time;
  float song_end;
  bool rewinding;
};

// The clocks of the play's view (env_play_view).
FlybyClock env_flyby_read_clock();
// The time the envelope is sampled at: envelope time + the start distance /
// speed, held to the song's end (a speed that is not positive reads now).
float env_flyby_sample_time(const FlybyField& field, const FlybyClock& clock);
// One frame: while rewinding, drops the objects spawned after field time
// (the bins stand still); else follows the envelope sampled ahead, then
// spawns up to field time. The time the envelope was sampled at; -1 when it
// was not read (rewinding, or no field to step).
float env_flyby_step(FlybyField* field, const FlybyClock& clock);
