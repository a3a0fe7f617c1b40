// What the note track draws, worked out apart from the drawing itself: the
// walk over the visible chains of runs (approach, straight segments, the
// S-curve connectors between lanes, the flare while a run is ridden), the
// trail nodes they leave, the trail cut at the judgement line with its
// length and width ramp, and the three ribbons' vertices along it.
// Main thread only.
#pragma once
#include <cstdint>

#include "core/math/mat34.h"
#include "core/math/vec4.h"
#include "fx/shapes/ribbons.h"

struct NoteTrack;

// A point of a chain's trail: rows relative to the display row in `value`
// (behind the judgement line when negative). Four aligned quads, so that
// the walk writes and the cut reads each in one go.
struct alignas(16) TrailNode {
  float position[3];
  float value;
  float direction[3];
  float unused;
  float side[2];  // the unit side (0, 0, 1) x direction (x, y), zero for a degenerate direction
  float unused_side[2];
  float colour[4];
};
static_assert(sizeof(TrailNode) == 64, "trail nodes are 64 bytes");

enum ChainPieceKind : uint8_t { kPieceApproach = 0, kPieceSegment = 1, kPieceConnector = 2, kPieceFlare = 3 };

// One thing the walk asks to draw. Rows are relative to the display row.
struct ChainPiece {
  uint8_t kind;
  uint32_t run;
  float from, to;  // approach: the lead and the run's end; flare: size and alpha in seconds
  float blend;     // connectors only
  float fade;      // seconds since the run broke, -1 when it did not
  uint32_t seed;
};

struct ChainView {
  float display_row;
  float song_rows;
  float seconds_per_row;
  float approach_rows;  // the approach effect's lead, rows
  int32_t player;
  Mat34 world;  // the playfield's world matrix
};

constexpr int32_t kChainSpans = 64;
struct ChainSpan {
  uint32_t seed;
  int32_t first_node, node_count;
};

struct ChainOutput {
  ChainPiece* pieces;
  int32_t piece_count, piece_room;
  TrailNode* nodes;
  int32_t node_count, node_room;
  ChainSpan spans[kChainSpans];
  int32_t span_count;
};

// Walks the chains from the first run and stops at the first chain beyond
// its lead; pieces and nodes that find no room are left out.
void play_walk_note_chains(const NoteTrack* track, const ChainView& view, ChainOutput* out);

// The trail colour of a lane colour index (0-7).
Vec4 play_trail_colour(int32_t colour_index);
// Alpha of a run that broke `fade` seconds ago (-1: intact).
float play_run_fade_alpha(float fade);
// The S-curve's ease and its rate.
float play_connector_ease(float progress);

// A point of the cut trail with its length along the trail and width scale.
struct TrailPoint {
  Vec4 position, direction;
  float distance, width_scale;
  float side[2];  // as the node's: the ribbons spread across it
  Vec4 colour;
};
// Each point's side worked out from its direction, for points not made by
// the cut below.
void play_fill_trail_sides(TrailPoint* points, int32_t count);
// Cuts the part behind the judgement line (value < 0), interpolating the
// cut point; returns the points written (at most `room`).
int32_t play_resample_trail(const TrailNode* nodes, int32_t count, TrailPoint* out, int32_t room);

struct RibbonShape {
  float side;  // +1 or -1
  float width, texture_rate, scroll;
};
// The three ribbons' shapes of a chain seed at song seconds ds.
void play_ribbon_shapes(uint32_t seed, float ds, RibbonShape out[3]);
// Writes the three ribbons (two vertices a point each, spread across the
// points' sides) into `write`; room
// for 6 x count vertices needed; grows the bounds. Returns vertices written.
int32_t play_build_trail_ribbons(const TrailPoint* points, int32_t count, uint32_t seed, float ds,
                                 RibbonVertex* write, Vec4* bounds_min, Vec4* bounds_max);
// Whether the ribbons take two points at a time where the processor allows
// (the same bytes as one at a time), and with it four where it allows that;
// tests clear them to run each width.
extern bool g_play_trail_wide;
extern bool g_play_trail_widest;

// The judgement line's point in lane position `lane`.
Vec4 play_flare_position(const ChainView& view, float lane);
// The flare of every flare piece, at the judgement line in the ship's lane:
// its time since the catch and, as alpha, the seconds left of the run.
void play_draw_track_flares(const NoteTrack* track, const ChainView& view, const ChainOutput& out);

// Draws the track's trails as ribbons on draw layer `layer` and the flare
// of a ridden run (the approach and spark effects along them are left to
// their presets). Nothing without runs, layers or a device.
constexpr uint32_t kNoteTrackLayer = 15;
void play_draw_note_track(const NoteTrack* track, uint32_t layer);
