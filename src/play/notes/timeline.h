// The timeline strip: thin lines across a player's lanes, one per row where
// something happens (beats, judged notes and tap spans ahead of the ship,
// upcoming lane items mirrored behind it), and faint bars over the note
// runs, all fading with their distance from the ship. Built every frame into
// sets that live one frame in the draw records. Main thread only.
#pragma once
#include <cstdint>

#include "play/song/position.h"

struct DrawLayer;
struct JudgedNote;
struct JudgedNotes;
struct NoteTrack;
struct PlayerLevel;
struct StageObject;
struct TapSpanList;

// A set holds at most this many entries: its count is a byte.
constexpr uint32_t kTimelineSetCapacity = 255;

struct TimelineMark {
  float offset;     // chart rows from the display row; negative behind the ship
  uint32_t colour;  // ARGB, already faded
};
struct TimelineMarkSet {
  uint8_t player;
  uint8_t count;
  TimelineMark marks[kTimelineSetCapacity];
};

struct TimelineBar {
  float start, end;  // offsets
  uint32_t start_colour, end_colour;
};
struct TimelineBarSet {
  uint8_t player;
  uint8_t count;
  TimelineBar bars[kTimelineSetCapacity];
};

// Mark colours by colour index (play_lane_colour_index).
extern const uint32_t kTimelineColours[8];

constexpr uint32_t kTimelineBeatAhead = 0x001E1E00u;
constexpr uint32_t kTimelineBeatMirrored = 0x00280028u;
constexpr uint32_t kTimelineMarker = 0x40800040u;

// The colour scaled by fade and by its distance: full while the offset lies
// within 20 rows of -2, nothing beyond 40.
uint32_t play_fade_colour_by_distance(uint32_t colour, float offset, float fade);

// Judged notes are in time order. The first note at or after t (within
// 2^-16), and the note at t (within 2^-16); null when there is none.
const JudgedNote* play_find_note_at_or_after(const JudgedNotes* notes, float value);
const JudgedNote* play_find_note_exact(const JudgedNotes* notes, float value);
// The lane of the tap span covering t (the last begun by t whose end is not
// before it), or -1.
int32_t play_tap_span_lane_at(const TapSpanList* spans, float amount);

// Appends a mark faded by distance; false (nothing added) when the faded
// colour is 0 or the set is full.
bool play_add_timeline_mark(TimelineMarkSet* set, uint32_t colour, float offset, float fade);
// Appends a bar with the colour faded at each end; false when the colour at
// the start fades to 0 or the set is full.
bool play_add_timeline_bar(TimelineBarSet* set, uint32_t colour, float start, float end);

// What one frame's strip is built from.
struct TimelineInputs {
  float display_row;
  float rows_per_beat;
  float visible_ahead, visible_behind;
  float fade;
  bool started;
  const JudgedNotes* notes;
  const TapSpanList* tap_spans;
  StageObject* stage;  // its lane_at answers the mirrored rows
  const NoteTrack* track;
};
// Fills both sets for one player.
void play_build_timeline(const TimelineInputs& in, uint8_t player, TimelineMarkSet* marks, TimelineBarSet* bars);

// Queue one draw command on draw layer 16 of the current view for the set,
// which is copied into the frame's draw records; false when nothing was
// queued (an empty set, no layers, the region full).
bool play_queue_timeline_draw(const TimelineMarkSet& set, DrawLayer* layers);
bool play_queue_timeline_bars_draw(const TimelineBarSet& set, DrawLayer* layers);

// The timeline display switch: 0 off, 1 on, 2 the saved game's option
// decides (the default).
bool play_timeline_display_on();

// The horizontal layout position of an offset (0 behind, 1 ahead) and the
// vertical span of a player's strip, in the layout's unit square.
float play_timeline_position(float offset);
void play_timeline_vertical_span(uint8_t player, uint8_t players, float* low, float* high);
