/*
 * Turns one frame of a player's chart into thin lines and faint bars and gets them drawn.
 * PlayerLevel::draw_timeline gathers the inputs, play_build_timeline fills a mark set and a bar
 * set on the stack, and the queue functions copy the used part of each set into a draw record
 * beside a pointer to its draw routine. The routine runs later, when the command is executed, and
 * only then makes quads from the entries. Sets therefore hold row offsets and faded colours, while
 * layout scale, player offset and camera are read at draw time.
 */
#include "play/notes/timeline.h"

#include <cmath>
#include <cstring>

#include "core/math/mat34.h"
#include "core/math/mat44.h"
#include "core/math/scalar.h"
#include "core/math/vec4.h"
#include "play/notes/judgement.h"
#include "play/draw/layout.h"
#include "play/notes/note_track.h"
#include "play/level/player_level.h"
#include "play/song/section_schedule.h"
#include "play/song/play.h"
#include "play/level/stage_interface.h"
#include "play/notes/tap_spans.h"
#include "platform/gpu/gpu.h"
#include "render/device/dynamic_buffers.h"
#include "render/device/gpu_buffer.h"
#include "render/device/lifecycle.h"
#include "render/draw/command_push.h"
#include "render/draw/layer_passes.h"
#include "render/draw/records.h"
#include "render/draw/vertex_colour.h"
#include "render/view/records.h"
#include "render/view/cameras.h"

// The header's extern declaration gives this const table external linkage. The last three entries
// are 0, so an index of 5 to 7 yields no mark or bar, just like an index outside the table.
const uint32_t kTimelineColours[8] = {0x0000A000u, 0x000000A0u, 0x0000A0A0u, 0x00A00000u,
                                        0x000050A0u, 0u,          0u,          0u};

namespace {

// 2^-16 of a row: lets a note or span time that is a hair off a whole row still match that row.
constexpr float kTimeTolerance = 1.0f / 65536.0f;
constexpr uint32_t kTimelineLayer = 16;
constexpr uint8_t kTimelineOrder = 127;
constexpr uint32_t kTimelineStateWord = 0x914;
constexpr uint32_t kTimelineMarkStyle = 0x45C78E4u;
constexpr uint32_t kTimelineBarStyle = 0x4204800u;
constexpr float kTimelineBarShade = 0.2f;
constexpr float kTimelineSphereRadius = 100.0f;
// Marks beyond the visible span still fade in over these rows.
constexpr float kTimelineMargin = 4.0f;
// Pixel shader constant 5 of the marks.
constexpr float kTimelineMarkTone[4] = {0.125f, 0.125f, 0.125f, 0.126953125f};

// The colour of an index of play_lane_colour_index; 0 (dropped) outside
// the table.
uint32_t timeline_colour(int32_t index) {
  return index >= 0 && index < 8 ? kTimelineColours[index] : 0u;
}

// The beat >= 1 test comes first because a missing song gives 0 rows per beat, and fmod by 0 is
// NaN. With beat 4, row 8 passes and row 9 does not.
bool beat_row(float quotient, float beat) { return beat >= 1.0f && std::fmod(quotient, beat) == 0.0f; }

// The playfield's placement in the world, where the scene's camera puts the track.
Mat34 timeline_world() { return cam_track_to_world(kIdentityMat34); }

struct MarkVertex {
  float x, y, z, u, v;
  uint32_t colour;
};
// The size doubles as the stream stride and as the divisor for the base vertex, so padding or a
// new field must be matched in the vertex declaration.
static_assert(sizeof(MarkVertex) == 24);
struct BarVertex {
  float x, y, z;
  uint32_t colour;
};
static_assert(sizeof(BarVertex) == 16);

// Layout units to the player's view: (2v - 1) x scale + offset.
float timeline_view_x(uint8_t player, float u_coord) {
  // A u_coord of 0.5 lands on the player's offset, while 0 and 1 land one scale to either side.
  // The modulo keeps the index inside the offset table.
  return (2.0f * u_coord - 1.0f) * g_play_view.scale.x + g_play_view.offset[player % kPlayMaxPlayers].x;
}
float timeline_view_y(uint8_t player, float u_coord) {
  return (2.0f * u_coord - 1.0f) * g_play_view.scale.y + g_play_view.offset[player % kPlayMaxPlayers].y;
}

void timeline_upload_view(GpuDevice* dev, const ViewRecord* view) {
  Mat44 wvp;
  // The four rows of this product go to vertex shader constants 0 to 3, so vertices can stay in
  // the playfield's own space.
  mat44_mul_mat34(view->view_projection, timeline_world(), &wvp);
  gpu_set_vs_constants(dev, 0, &wvp.r[0].x, 4);
}

// Draw routine of the mark command. The record behind user is cut off after its last used mark, so
// nothing at or past count may be read. Returns 0 when nothing was drawn.
int timeline_draw_marks(const ShaderPair*, GpuVertexDecl*, uint32_t, uint32_t, void* user) {
  const auto* set = static_cast<const TimelineMarkSet*>(user);
  GpuDevice* dev = gfx_dev();
  const ViewRecord* view = gfx_current_view();
  if (!set || !set->count || !dev || !view || !g_gfx_dynamic.vertices) return 0;
  // Six vertices per mark, without an index buffer: 2 marks take 12 x 24 = 288 bytes.
  const uint32_t bytes = 6u * set->count * uint32_t(sizeof(MarkVertex));
  const DynamicRange range = gfx_alloc_vertices(bytes);
  auto* out = static_cast<MarkVertex*>(gfx_lock_dynamic_vertices(DynamicRange{range.offset, bytes}));
  if (!out) return 0;
  // Half the line's width in layout units, so a line is 8 / display_width wide. An unset display
  // width collapses the lines to zero width instead of dividing by 0.
  const float w = g_play_view.display_width > 0.0f ? 4.0f / g_play_view.display_width : 0.0f;
  float low, high;
  play_timeline_vertical_span(set->player, uint8_t(g_play.player_count), &low, &high);
  const float y0 = timeline_view_y(set->player, low), y1 = timeline_view_y(set->player, high);
  for (uint32_t i = 0; i < set->count; ++i) {
    const TimelineMark& m = set->marks[i];
    const float p = play_timeline_position(m.offset);
    const float x0 = timeline_view_x(set->player, p - w), x1 = timeline_view_x(set->player, p + w);
    const uint32_t c = gfx_argb_to_vertex_colour(m.colour);
    // The u coordinate crosses the line once, while v runs from 0 at the low edge to 45 at the
    // high edge.
    const MarkVertex a{x0, y0, 0, 0, 0, c}, b{x1, y0, 0, 1, 0, c}, d{x0, y1, 0, 0, 45, c}, e{x1, y1, 0, 1, 45, c};
    // Both triangles share the edge b-d and wind the same way; keep that order if the corners
    // change.
    const MarkVertex quad[6] = {a, b, d, d, b, e};
    std::memcpy(out + 6 * i, quad, sizeof quad);
  }
  gfx_unlock_dynamic_vertices();
  timeline_upload_view(dev, view);
  gpu_set_ps_constants(dev, 5, kTimelineMarkTone, 1);
  gpu_set_stream_source(dev, 0, g_gfx_dynamic.vertices, range.offset, sizeof(MarkVertex));
  gfx_set_base_vertex(int32_t(range.offset / sizeof(MarkVertex)));
  gpu_draw(dev, GPU_PT_TRIANGLELIST, 0, 2u * set->count);
  return 1;
}

// Follows the same steps as timeline_draw_marks, but its vertices carry no texture coordinates and
// it sets no pixel shader constant.
int timeline_draw_bars(const ShaderPair*, GpuVertexDecl*, uint32_t, uint32_t, void* user) {
  const auto* set = static_cast<const TimelineBarSet*>(user);
  GpuDevice* dev = gfx_dev();
  const ViewRecord* view = gfx_current_view();
  if (!set || !set->count || !dev || !view || !g_gfx_dynamic.vertices) return 0;
  const uint32_t bytes = 6u * set->count * uint32_t(sizeof(BarVertex));
  const DynamicRange range = gfx_alloc_vertices(bytes);
  auto* out = static_cast<BarVertex*>(gfx_lock_dynamic_vertices(DynamicRange{range.offset, bytes}));
  if (!out) return 0;
  float low, high;
  play_timeline_vertical_span(set->player, uint8_t(g_play.player_count), &low, &high);
  const float y0 = timeline_view_y(set->player, low), y1 = timeline_view_y(set->player, high);
  for (uint32_t i = 0; i < set->count; ++i) {
    const TimelineBar& b = set->bars[i];
    const float x0 = timeline_view_x(set->player, play_timeline_position(b.start));
    const float x1 = timeline_view_x(set->player, play_timeline_position(b.end));
    const uint32_t c0 = gfx_argb_to_vertex_colour(b.start_colour), c1 = gfx_argb_to_vertex_colour(b.end_colour);
    // Each end has its own colour, so interpolation across the quad gives the fade along the bar
    // without further vertices.
    const BarVertex a{x0, y0, 0, c0}, d{x0, y1, 0, c0}, e{x1, y0, 0, c1}, f{x1, y1, 0, c1};
    const BarVertex quad[6] = {a, e, d, d, e, f};
    std::memcpy(out + 6 * i, quad, sizeof quad);
  }
  gfx_unlock_dynamic_vertices();
  timeline_upload_view(dev, view);
  gpu_set_stream_source(dev, 0, g_gfx_dynamic.vertices, range.offset, sizeof(BarVertex));
  gfx_set_base_vertex(int32_t(range.offset / sizeof(BarVertex)));
  gpu_draw(dev, GPU_PT_TRIANGLELIST, 0, 2u * set->count);
  return 1;
}

// Copies a set into the frame's draw records (only its used entries) and
// queues its command.
bool timeline_push(const void* set, uint32_t bytes, uint32_t style, RecordDrawFn routine, DrawLayer* layers) {
  if (!layers) return false;
  // The command runs after the caller's stack set is gone, so it must point at a copy that lasts
  // as long as the frame's records.
  void* copy = gfx_alloc_draw_record(bytes, 16);
  if (!copy) return false;
  std::memcpy(copy, set, bytes);
  const Mat34 world = timeline_world();
  // The w components of the three rows are the matrix's translation, which puts the sphere's
  // centre at the playfield's origin.
  const Vec4 sphere{world.r[0].w, world.r[1].w, world.r[2].w, kTimelineSphereRadius};
  Mat34 box = {};
  box.r[0].x = box.r[1].y = box.r[2].z = 1e30f;
  return gfx_push_draw_command(&layers[kTimelineLayer], kTimelineOrder, sphere, kTimelineStateWord, style, routine,
                               copy, box) != nullptr;
}

}  // namespace

uint32_t play_fade_colour_by_distance(uint32_t colour, float offset, float fade) {
  // Distance is measured from -2, midway between the markers at 0 and -4. Offset 8 is 10 away and
  // gives 1.5, clamped to 1; offset 28 gives 0.5; offset 38 and beyond give 0.
  float f = (40.0f - math_abs(offset + 2.0f)) * 0.05f;
  f = f < 0.0f ? 0.0f : (f > 1.0f ? 1.0f : f);
  return color32_scale(colour, fade * f);
}

const JudgedNote* play_find_note_at_or_after(const JudgedNotes* notes, float value) {
  if (!notes || !notes->items || notes->count <= 0) return nullptr;
  // Binary search: items before lo are too early, items from hi on are not. It ends with lo on the
  // first match, or on count when every note is earlier.
  int32_t lo = 0, hi = notes->count;
  while (lo < hi) {
    const int32_t mid = lo + (hi - lo) / 2;
    if (notes->items[mid].time < value - kTimeTolerance) lo = mid + 1;
    else hi = mid;
  }
  return lo < notes->count ? &notes->items[lo] : nullptr;
}

const JudgedNote* play_find_note_exact(const JudgedNotes* notes, float value) {
  // The search returns the first note not too early, which may lie far ahead. For value 8 it can
  // return a note at 8.25, which the distance test then rejects.
  const JudgedNote* n = play_find_note_at_or_after(notes, value);
  return n && math_abs(n->time - value) <= kTimeTolerance ? n : nullptr;
}

int32_t play_tap_span_lane_at(const TapSpanList* spans, float amount) {
  if (!spans || !spans->spans) return -1;
  int32_t lane = -1;
  for (int32_t i = 0; i < spans->count; ++i) {
    const TapSpan& s = spans->spans[i];
    // Stopping here relies on spans being sorted by start.
    if (s.start - kTimeTolerance > amount) break;
    // No early exit, so a later span overrides an earlier one. With 4 to 8 on lane 0 and 6 to 10
    // on lane 2, row 5 gives 0 and row 7 gives 2.
    if (s.end + kTimeTolerance >= amount) lane = s.lane;
  }
  return lane;
}

bool play_add_timeline_mark(TimelineMarkSet* set, uint32_t colour, float offset, float fade) {
  const uint32_t faded = play_fade_colour_by_distance(colour, offset, fade);
  // The capacity test also keeps the byte-sized count from wrapping to 0.
  if (!faded || set->count >= kTimelineSetCapacity) return false;
  set->marks[set->count++] = TimelineMark{offset, faded};
  return true;
}

bool play_add_timeline_bar(TimelineBarSet* set, uint32_t colour, float start, float end) {
  const uint32_t at_start = play_fade_colour_by_distance(colour, start, 1.0f);
  // Only the start decides. A bar from 30 to 45 is kept, at 0.4 strength on its start and nothing
  // at its end.
  if (!at_start || set->count >= kTimelineSetCapacity) return false;
  set->bars[set->count++] = TimelineBar{start, end, at_start, play_fade_colour_by_distance(colour, end, 1.0f)};
  return true;
}

// Each row gets at most one mark. Both sets are reset first, so whatever they held before is lost.
void play_build_timeline(const TimelineInputs& in, uint8_t player, TimelineMarkSet* marks, TimelineBarSet* bars) {
  marks->player = bars->player = player;
  marks->count = bars->count = 0;
  const float d = in.display_row;
  const float beat = math_trunc(in.rows_per_beat);
  // Rows are walked as whole + n, with frac taken off their offset. At display row 10.25, row 11
  // has offset 0.75 and row 10, at -0.25, is skipped as already passed.
  const float whole = math_trunc(d);
  const float frac = d - whole;
  // The two fixed lines go in first, so a full set can never push them out.
  play_add_timeline_mark(marks, kTimelineMarker, 0.0f, in.fade);
  play_add_timeline_mark(marks, kTimelineMarker, -4.0f, in.fade);
  // Ahead: the notes and spans of the coming rows, else their beats.
  for (int32_t n = 0; float(n) <= in.visible_ahead + kTimelineMargin; ++n) {
    const float q = whole + float(n), r = float(n) - frac;
    if (r < 0.0f) continue;
    if (in.started) {
      const JudgedNote* note = play_find_note_exact(in.notes, q);
      // A note without a lane (-1) does not claim the row; the tap spans and then the beat still
      // get their turn.
      if (note && note->lane != -1) {
        play_add_timeline_mark(marks, timeline_colour(play_lane_colour_index(note->lane, kColourJudgedNotes)), r,
                               in.fade);
        // The row counts as taken even when the mark was dropped for its colour, so no beat line
        // replaces it.
        continue;
      }
      const int32_t lane = play_tap_span_lane_at(in.tap_spans, q);
      if (lane != -1) {
        play_add_timeline_mark(marks, timeline_colour(play_lane_colour_index(lane, kColourTapSpans)), r, in.fade);
        continue;
      }
    }
    if (beat_row(q, beat)) play_add_timeline_mark(marks, kTimelineBeatAhead, r, in.fade);
  }
  // Mirrored behind the ship: the same coming rows reflected about -2.
  for (int32_t n = 0; float(n) <= in.visible_behind + kTimelineMargin; ++n) {
    // Equals -4 minus the offset ahead: at display row 10.25, row 11 lies at 0.75 ahead and at
    // -4.75 here. The test below drops a row already passed, which would land between the markers.
    const float q = whole + float(n), r = frac - float(n) - 4.0f;
    if (r > -4.0f) continue;
    if (in.started && in.stage && in.stage->ops && in.stage->ops->lane_at) {
      const int32_t lane = in.stage->ops->lane_at(in.stage, q);
      if (lane != -1) {
        play_add_timeline_mark(marks, timeline_colour(play_lane_colour_index(lane, kColourLaneItems)), r, in.fade);
        continue;
      }
    }
    if (beat_row(q, beat)) play_add_timeline_mark(marks, kTimelineBeatMirrored, r, in.fade);
  }
  // Bars over the note runs in view.
  if (!in.track || !in.track->runs) return;
  const float e = d + in.visible_ahead + kTimelineMargin;
  // Runs are compared by whole rows. At display row 10.25 with 20 rows visible ahead, e is 34.25,
  // so runs starting after 34 or ending before 11 are left out. The break needs runs sorted by
  // start.
  const float last = std::floor(e), first = std::ceil(d);
  for (uint32_t i = 0; i < in.track->count; ++i) {
    const NoteRun& run = in.track->runs[i];
    if (float(run.start) > last) break;
    if (float(run.end) < first) continue;
    // Clips the run to the range from the display row to e. A run from 8 to 14 at display row
    // 10.25 becomes the bar 0 to 3.75.
    const float s = (float(run.start) > d ? float(run.start) : d) - d;
    const float t = (float(run.end) < e ? float(run.end) : e) - d;
    const uint32_t colour = color32_scale(timeline_colour(play_lane_colour_index(run.lane, kColourNoteRuns)),
                                          kTimelineBarShade);
    play_add_timeline_bar(bars, colour, s, t);
  }
}

bool play_queue_timeline_draw(const TimelineMarkSet& set, DrawLayer* layers) {
  if (!set.count) return false;
  // Header plus used entries: 3 marks need 4 + 3 x 8 = 28 bytes rather than the full 2044.
  const uint32_t bytes = uint32_t(offsetof(TimelineMarkSet, marks) + set.count * sizeof(TimelineMark));
  return timeline_push(&set, bytes, kTimelineMarkStyle, timeline_draw_marks, layers);
}

bool play_queue_timeline_bars_draw(const TimelineBarSet& set, DrawLayer* layers) {
  if (!set.count) return false;
  const uint32_t bytes = uint32_t(offsetof(TimelineBarSet, bars) + set.count * sizeof(TimelineBar));
  return timeline_push(&set, bytes, kTimelineBarStyle, timeline_draw_bars, layers);
}

static uint8_t g_timeline_display = 2;

bool play_timeline_display_on() {
  if (g_timeline_display == 2) return play_saved_timeline_option();
  return g_timeline_display != 0;
}

void PlayerLevel::draw_timeline(float fade, SongPosition now) {
  TimelineInputs in{};
  in.display_row = play_display_row(now).x;
  // Without a level or song this is 0, which turns the beat lines off and leaves the rest of the
  // strip working.
  in.rows_per_beat = g_play.level_desc && g_play.level_desc->song ? g_play.level_desc->song->rows_per_beat : 0.0f;
  in.visible_ahead = g_play_view.visible_ahead;
  in.visible_behind = g_play_view.visible_behind;
  in.fade = fade;
  in.started = started();
  in.notes = &notes;
  in.tap_spans = tap_spans;
  in.stage = stage;
  in.track = &note_track;
  // Both sets live on the stack; only their used entries reach the frame.
  TimelineMarkSet marks;
  TimelineBarSet bars;
  play_build_timeline(in, player, &marks, &bars);
  play_queue_timeline_draw(marks, g_gfx_layers);
  play_queue_timeline_bars_draw(bars, g_gfx_layers);
}

float play_timeline_position(float offset) { return play_row_to_unit(offset); }

void play_timeline_vertical_span(uint8_t player, uint8_t players, float* low, float* high) {
  // Every span is 1.5 high. A lone player's is centred on the unit square; with more, player 0's
  // reaches 0.5 below it and the others' 0.5 above.
  if (players < 2) {
    *low = -0.25f, *high = 1.25f;
  } else if (player == 0) {
    *low = -0.5f, *high = 1.0f;
  } else {
    *low = 0.0f, *high = 1.5f;
  }
}
