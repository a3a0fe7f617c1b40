/*
 * Draws the moving segments of note groups as spheres with lane-coloured emitters. A draw takes
 * the display row, finds the live segments and the emitters they need in arena memory, then places
 * both through the layout's row and lane mapping, whose view values must be current. Planning is
 * kept apart from spawning: the plan holds rows, lanes, seeds and times, and a replaceable spawner
 * turns it into emitter instances. Emitter times are worked out anew from the song position on
 * each draw.
 */
#include "play/draw/note_groups.h"

#include <algorithm>
#include <cmath>

#include "core/memory/arena.h"
#include "core/math/mat34.h"
#include "core/math/rotation.h"
#include "fx/lanes/effects.h"
#include "fx/lanes/variants.h"
#include "fx/particles/emitter_instance.h"
#include "fx/shapes/sphere_mesh.h"
#include "play/draw/layout.h"
#include "play/level/player_level.h"
#include "play/song/section_schedule.h"
#include "play/song/play.h"
#include "render/draw/records.h"
#include "render/view/cameras.h"

// The argument named draws is the display row. A segment's point is measured back from its end:
// with end 10, display row 8, position 4 and velocity 0.5 it stands at 4 + 2 x 0.5 = 5, and it
// nears 4 as row 10 comes.
int32_t play_collect_note_segment_draws(const NoteGroupList* list, float draws, NoteSegmentDraw* out, int32_t capacity) {
  int32_t n = 0;
  for (int32_t i = 0; i < list->count; ++i) {
    const NoteGroup& g = list->groups[i];
    for (int32_t k = 0; k < g.count && n < capacity; ++k) {
      const NoteSegment& s = g.segments[k];
      if (!(s.start <= draws && s.end - draws > 0.0f && draws <= s.hit_time)) continue;
      out[n++] = NoteSegmentDraw{RowLane{s.position[0] + (s.end - draws) * s.velocity[0],
                                         s.position[1] + (s.end - draws) * s.velocity[1]},
                                 play_lane_colour_index(s.lane, 5)};
    }
  }
  return n;
}

bool play_note_point_kept(int32_t player, int32_t players, float y, float y_lane0, float y_lane1) {
  if (players <= 1) return true;
  return player == 0 ? y < y_lane1 : y > y_lane0;
}

int32_t play_plan_note_group_emitters(const NoteGroupList* list, float d, const NoteGroupEmitterTiming& timing,
                                      NoteGroupSpawn* out, int32_t capacity, bool (*kept)(const RowLane&, void*),
                                      void* user) {
  int32_t n = 0;
  const float spr = timing.seconds_per_row;
  // Spawns beyond the capacity are dropped silently, so the returned count is what was written,
  // not what was wanted.
  const auto push = [&](const NoteGroupSpawn& spawn) {
    if (n < capacity) out[n++] = spawn;
  };
  for (int32_t gi = 0; list && gi < list->count; ++gi) {
    const NoteGroup& g = list->groups[gi];
    const bool run = g.kind != kNoteGroupFan;
    for (int32_t k = 0; k < g.count; ++k) {
      const NoteSegment& s = g.segments[k];
      if (!(s.start <= d && s.end - d > 0.0f && d <= s.hit_time)) continue;
      const RowLane at{s.position[0] + (s.end - d) * s.velocity[0], s.position[1] + (s.end - d) * s.velocity[1]};
      if (kept && !kept(at, user)) continue;
      const int32_t colour = play_lane_colour_index(s.lane, 5);
      // Built from the group and segment indices, so a segment keeps its seed from frame to frame
      // while its place in the list holds. The emitters are spawned again on each draw, and a
      // changing seed would give them different random values each time.
      const uint32_t seed = (uint32_t(gi) * 65536u + uint32_t(k)) ^ list->seed;
      const float left = (s.end - d) * spr;
      push({0, colour, at, RowLane{0.0f, 0.0f}, seed, left + (run ? 10.0f : 0.0f)});
      // Fans stop here; the other kinds add emitters at the segment's end point. Their time
      // reaches the full life 0.05 s before the end: with a life of 1.0 and 0.55 s left it is 0.5.
      if (!run || left > timing.block_lead + 0.05f) continue;
      for (int32_t e = 4; e <= 6; ++e)
        if (timing.lives[e] > left - 0.05f)
          push({e, colour, RowLane{s.position[0], s.position[1]}, RowLane{s.velocity[0], s.velocity[1]}, seed,
                timing.lives[e] - (left - 0.05f)});
    }
    // A fan's convergence, once per group at its first segment's point.
    if (run || g.count <= 0) continue;
    const NoteSegment& first = g.segments[0];
    const float left = (first.end - d) * spr;
    // Runs on for 0.2 s past the segment's end, so it can't hang on the live test above. With a
    // life of 1.0, 0.25 s left gives time 0.75.
    if (left > timing.group_lead || left < -0.2f) continue;
    const int32_t colour = play_lane_colour_index(first.lane, 5);
    for (int32_t e = 1; e <= 3; ++e)
      if (timing.lives[e] > left)
        push({e, colour, RowLane{first.position[0], first.position[1]}, RowLane{0.0f, 0.0f},
              uint32_t(gi) ^ list->seed, timing.lives[e] - left});
  }
  return n;
}

namespace {

// The lane colour's block: its lane emitter, then its two triples.
const EmitterDesc* ng_block_emitter(int32_t colour, int32_t emitter) {
  // The clamp is needed because play_lane_colour_index can return a raw lane or a palette value up
  // to 7. The emitter number must not be negative; above 6 the answer is null.
  const LaneEmitterSet& set = g_lane_emitter_sets[std::clamp(colour, 0, kLaneCopies - 1)];
  if (emitter == 0) return &set.lane_emitter;
  if (emitter <= 3) return &set.first_triple[emitter - 1];
  return emitter <= 6 ? &set.second_triple[emitter - 4] : nullptr;
}

struct NgSide {
  int32_t player, players;
};
bool ng_kept(const RowLane& at, void* user) {
  const NgSide& side = *static_cast<const NgSide*>(user);
  const float y = play_row_lane_to_screen(side.player, at.row, at.row, at.lane, at.lane).y;
  const float y0 = play_row_lane_to_screen(side.player, at.row, at.row, 0.0f, 0.0f).y;
  const float y1 = play_row_lane_to_screen(side.player, at.row, at.row, 1.0f, 1.0f).y;
  return play_note_point_kept(side.player, side.players, y, y0, y1);
}

void ng_spawn(int32_t player, const NoteGroupSpawn& s) {
  const EmitterDesc* desc = ng_block_emitter(s.colour, s.emitter);
  if (!desc) return;
  const Vec4 p = play_row_lane_to_screen(player, s.at.row, s.at.row, s.at.lane, s.at.lane);
  Mat34 m;
  mat34_identity(&m);
  if (s.heading.row != 0.0f || s.heading.lane != 0.0f) {
    // The heading is mapped as the difference of two screen points, because rows and lanes have
    // different scales and y runs against the lane number. A difference too short to give a
    // direction keeps the identity rotation.
    const Vec4 q = play_row_lane_to_screen(player, s.at.row + s.heading.row, s.at.row + s.heading.row,
                                           s.at.lane + s.heading.lane, s.at.lane + s.heading.lane);
    const Vec4 dir{q.x - p.x, q.y - p.y, 0.0f, 0.0f};
    if (dir.x * dir.x + dir.y * dir.y > 1e-12f) mat34_from_direction(dir, &m);
  }
  // The position goes in last, after the rotation has been written to the matrix.
  m.r[0].w = p.x, m.r[1].w = p.y, m.r[2].w = 0.0f;
  if (EmitterInstance* e = fx_spawn_emitter(cam_track_to_world(m), desc, s.seed, double(s.time)))
    fx_submit_emitter(e, kLaneEmitterLayer);
}

NoteGroupSpawner g_note_group_spawner = ng_spawn;

}  // namespace

// Null brings back the built-in spawner, so the draw can call the pointer without a test.
void play_set_note_group_spawner(NoteGroupSpawner spawner) { g_note_group_spawner = spawner ? spawner : ng_spawn; }

void play_draw_note_groups(const NoteGroupList* list, uint32_t) {
  if (!list || list->count <= 0 || play_visual_option_enabled(6) || !g_gfx_layers) return;
  // Both arrays below belong to this scope, so a spawner must not keep a pointer to the spawn it
  // is handed.
  ArenaScope scope;
  int32_t total = 0;
  for (int32_t i = 0; i < list->count; ++i) total += list->groups[i].count;
  auto* draws =
      static_cast<NoteSegmentDraw*>(arena_alloc(sizeof(NoteSegmentDraw) * size_t(total), alignof(NoteSegmentDraw)));
  if (!draws) return;
  const float d = play_display_row(g_play.clock.now).x;
  const int32_t n = play_collect_note_segment_draws(list, d, draws, total);
  const int32_t player = list->level ? list->level->player : 0;
  NgSide side{player, g_play.player_count};
  // The block emitters: per live segment at most four, per fan three.
  const int32_t room = total * 4 + list->count * 3;
  auto* spawns = static_cast<NoteGroupSpawn*>(arena_alloc(sizeof(NoteGroupSpawn) * size_t(room), alignof(NoteGroupSpawn)));
  // If this allocation fails, the emitters are left out and the spheres are still drawn.
  if (spawns) {
    NoteGroupEmitterTiming timing{};
    timing.seconds_per_row = g_play.clock.seconds_per_row > 0.0f ? g_play.clock.seconds_per_row : 1.0f;
    timing.block_lead = std::fmax(g_lane_emitter_life_b, 0.0f);
    timing.group_lead = std::fmax(g_lane_emitter_life_a, 0.0f);
    // Lives are read from colour 0's set and used for each colour, so the sets need matching lives
    // for the timing to fit. kNoteGroupBlockEmitters must not exceed 7, since ng_block_emitter
    // returns null past 6 and the result is read directly.
    for (int32_t e = 0; e < kNoteGroupBlockEmitters; ++e) timing.lives[e] = ng_block_emitter(0, e)->max_life;
    const int32_t count = play_plan_note_group_emitters(list, d, timing, spawns, room, ng_kept, &side);
    for (int32_t i = 0; i < count; ++i) g_note_group_spawner(player, spawns[i]);
  }
  for (int32_t i = 0; i < n; ++i) {
    // The collected segments have not been through the side test yet, while the planner applied it
    // itself through the callback; both use ng_kept, so a segment's sphere and its emitters vanish
    // together.
    if (!ng_kept(draws[i].at, &side)) continue;
    const Vec4 p = play_row_lane_to_screen(player, draws[i].at.row, draws[i].at.row, draws[i].at.lane, draws[i].at.lane);
    Mat34 m;
    mat34_identity(&m);
    m.r[0].x = m.r[1].y = m.r[2].z = kNoteSegmentSphereScale;
    m.r[0].w = p.x, m.r[1].w = p.y, m.r[2].w = 0.0f;
    const int32_t c = std::clamp(draws[i].colour, 0, kLaneCopies - 1);
    fx_draw_sphere_at(&g_lane_spheres[c], g_gfx_layers, cam_track_to_world(m));
  }
}
