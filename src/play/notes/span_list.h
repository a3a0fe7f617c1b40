// The deliveries of the song's lane events: for every delivery the stage's
// grid build records a span (the row it arrives in its lane, the lead at
// which the actor launches it and the actor's lane position then). The list
// keeps a cache of flight paths, each a random curve from the launch point
// to the span's lane on the judgement line that depends only on the span's
// index and the list's seed, so a rewind shows the same flights again.
// Main thread only.
#pragma once
#include <cstdint>

#include "core/math/mat34.h"
#include "fx/particles/batch.h"

struct PlayerLevel;
struct SpanPath;

struct Span {
  float time;  // arrival row
  int32_t lane;
  float lead;           // rows between launch and arrival
  float lane_position;  // lane coordinate of the actor's lead slot at launch
  uint32_t spark;       // its spark burst, 0 none
  SpanPath* path;       // its cached path, null none
};

constexpr int32_t kSpanPathNodes = 64;
constexpr int32_t kSpanPathRecords = 96;

struct SpanPath {
  SpanPath* next;
  SpanPath* prev;
  Mat34 nodes[kSpanPathNodes];  // node 0 at the arrival point
  int32_t node_count;
  int32_t span_index;
};

// A wobble added sideways along the path; rate per row until the build
// scales it per node.
struct SpanWobble {
  float amplitude, rate, phase;
};

// Draw layers of the flight emitters: the first, and the other three.
constexpr uint32_t kSpanFlightFirstLayer = 13, kSpanFlightLayer = 15;
// Their sort orders: the third draws over the others.
constexpr uint8_t kSpanFlightOrders[4] = {127, 127, 128, 127};
// The material layer modes the flying models draw with.
constexpr uint8_t kSpanLayerMode = 2, kSpanSecondLayerMode = 6;

// The launch sparks: a burst per span at its launch point in the two
// seconds before it flies, from one batch per lane colour.
constexpr int32_t kSpanSparkSlots = 30;
constexpr float kSpanSparkSeconds = 2.0f;
constexpr uint32_t kSpanSparkSalt = 0x9235fa23u;

struct SpanList {
  PlayerLevel* owner;
  Span* spans;
  int32_t count;
  ParticleBatch sparks[5];  // by lane colour, each the colour set's burst
  uint32_t seed;
  uint8_t lane_colours[5];
  float aspect;
  SpanPath* used;       // most recently used first
  SpanPath* free_list;  // singly linked by next
  int32_t capacity;
  SpanPath paths[kSpanPathRecords];
};

// The arrival and launch points of a span, and the rows a path is built
// over with fewer nodes, below which it is a straight line.
struct SpanPathInput {
  Vec4 arrival, launch, heading;
  float lead;
  float speed;  // units per row
  SpanWobble wobbles[3];
};

// Takes the list from the arena for the level (no spans yet).
SpanList* play_start_span_list(PlayerLevel* level);
// The stage's build hands over its spans (at most the chart's span rows).
void play_attach_spans(PlayerLevel* level, Span* spans, int32_t count);
void play_reset_span_list(SpanList* list);
// Every span forgets its path; all records go back to the free list.
void play_clear_span_paths(SpanList* list);
// A new display aspect forgets every path.
void play_update_spans(SpanList* list, float aspect);
// The launch sparks at song row `rows` (the last frame's `previous_rows`):
// a span within two seconds of its launch keeps a burst in its lane
// colour's batch at its launch point; a change of lane colours empties the
// batches and starts the bursts again; then every batch ages.
void play_update_span_sparks(SpanList* list, float rows, float previous_rows, int32_t player);
// Every live spark's emitters, queued for this frame.
void play_draw_span_sparks(SpanList* list);
// The span's path, built when it is not cached; null for a bad index.
const SpanPath* play_span_path(SpanList* list, int32_t index);
// The start values of span i's path from the list's seed.
SpanPathInput play_span_path_input(const SpanList* list, int32_t index, int32_t player);
// The flight emitters' longest lead: the largest life of the lane colour
// sets' four emitters.
float play_span_flight_lead();
// Starts the four flight emitters of each span's lane colour along its path
// from `lead_max` before its launch to its arrival, each once its own lead
// before the launch is reached; the first on the lower layer. Their seeds
// come from the span's index and the list's seed. Returns the instances.
int32_t play_spawn_span_flight_emitters(SpanList* list, float seconds_per_row, float rows, float lead_max);
// Builds nodes 0..n into `out` over `budget` nodes' worth of rows; returns n
// (the last node, within 1.5 of the launch point) or -1 when 64 nodes do
// not reach it.
int32_t play_build_span_path(const SpanPathInput& in, int32_t budget, SpanPath* out);
// Builds with a shrinking budget until a path reaches the launch point;
// below 8 nodes the path is a straight line. Returns the node count.
int32_t play_build_span_path_fitted(const SpanPathInput& in, SpanPath* out);
// The pose at f nodes from the arrival (0 .. node_count - 1).
Mat34 play_span_pose(const SpanPath& path, float factor);
// Launch-row order (time - lead), equal keys comparing equal.
int play_compare_span_launch(const Span* first, const Span* second);
// Fills out[0..count) with every span's address in launch order.
void play_sort_spans(Span** out, const SpanList* list);

// A delivery in flight this frame: its span and pose.
struct SpanPose {
  int32_t span;
  Mat34 pose;
};
// The spans between launch and arrival at `rows`, with their poses along
// their paths; at most `capacity`. Returns how many.
int32_t play_collect_span_poses(SpanList* list, float rows, SpanPose* out, int32_t capacity);
// Submits the flying deliveries as the drawn ship's span model, by lane.
void play_draw_spans(SpanList* list, float rows);

// The level's parts call these.
void play_reset_event_lists(PlayerLevel* level);
void play_update_event_lists(PlayerLevel* level, float rows);
