#include "play/draw/note_groups.h"

#include <algorithm>

#include "core/memory/arena.h"
#include "core/math/mat34.h"
#include "fx/lanes/variants.h"
#include "fx/shapes/sphere_mesh.h"
#include "play/draw/layout.h"
#include "play/level/player_level.h"
#include "play/song/section_schedule.h"
#include "play/song/play.h"
#include "render/draw/records.h"
#include "render/view/cameras.h"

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

void play_draw_note_groups(const NoteGroupList* list, uint32_t) {
  if (!list || list->count <= 0 || play_visual_option_enabled(6) || !g_gfx_layers) return;
  ArenaScope scope;
  int32_t total = 0;
  for (int32_t i = 0; i < list->count; ++i) total += list->groups[i].count;
  auto* draws =
      static_cast<NoteSegmentDraw*>(arena_alloc(sizeof(NoteSegmentDraw) * size_t(total), alignof(NoteSegmentDraw)));
  if (!draws) return;
  const float d = play_display_row(g_play.clock.now).x;
  const int32_t n = play_collect_note_segment_draws(list, d, draws, total);
  const int32_t player = list->level ? list->level->player : 0;
  for (int32_t i = 0; i < n; ++i) {
    const Vec4 p = play_row_lane_to_screen(player, draws[i].at.row, draws[i].at.row, draws[i].at.lane, draws[i].at.lane);
    Mat34 m;
    mat34_identity(&m);
    m.r[0].x = m.r[1].y = m.r[2].z = kNoteSegmentSphereScale;
    m.r[0].w = p.x, m.r[1].w = p.y, m.r[2].w = 0.0f;
    const int32_t c = std::clamp(draws[i].colour, 0, kLaneCopies - 1);
    fx_draw_sphere_at(&g_lane_spheres[c], g_gfx_layers, cam_track_to_world(m));
  }
}
