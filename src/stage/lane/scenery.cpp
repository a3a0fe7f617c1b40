#include "stage/lane/scenery.h"

#include <cmath>
#include <cstring>

#include "core/memory/arena.h"
#include "core/text/hash.h"
#include "data/database/asset_database.h"
#include "data/database/asset_key.h"
#include "data/loading/loader.h"
#include "data_tables/render/model_row.h"
#include "materials/placed_models.h"
#include "play/draw/layout.h"
#include "play/queries.h"
#include "play/song/play.h"
#include "render/device/state_shadow.h"
#include "render/view/cameras.h"

namespace {

// The deck's own length and width (lane_floor.model).
constexpr float kDeckLength = 40.0f;
constexpr float kDeckWidth = 5.0f;
// How far behind the actors' plane the deck lies: past the depth of 5 the
// actors arrive from and leave to, and their own size, so that none passes
// behind it. The beacons' size.
constexpr float kDeckDepth = 6.5f;
constexpr float kBeaconScale = 1.5f;
// The rows the scenery covers, from behind the time line to far ahead.
constexpr float kSceneryFirstRow = -8.0f;
constexpr float kSceneryLastRow = 24.0f;
// The draw layers the scenery's routed material layers go to.
constexpr uint8_t kLaneSceneryLayer = 2, kLaneSceneryTranslucentLayer = 6;

const uint8_t* scenery_model(const char* name) {
  const AssetRowHandle row = adb_find_linked_model(kModelLinkNamespace, hash_mul33(name, uint32_t(std::strlen(name))));
  if (!row) return nullptr;
  const AdbSpan span = adb_row_column_span(row, 0, &g_global_db);
  ModelView view;
  return view.open(span.data, span.size) ? span.data : nullptr;
}

// A placement whose model axes x, y and z go to `x`, `y` and `z`, at `at`.
Mat34 scenery_frame(const Vec4& x_axis, const Vec4& y_axis, const Vec4& z_axis, const Vec4& at) {
  Mat34 m;
  m.r[0] = Vec4{x_axis.x, y_axis.x, z_axis.x, at.x};
  m.r[1] = Vec4{x_axis.y, y_axis.y, z_axis.y, at.y};
  m.r[2] = Vec4{x_axis.z, y_axis.z, z_axis.z, at.z};
  return m;
}

}  // namespace

void stage_mark_lane_scenery_assets(LoadMaskArrays* masks) {
  if (!masks || !g_global_db.block_count) return;
  AssetRowHandle rows[2];
  uint32_t count = 0;
  for (const char* name : {"lane_floor", "lane_beacon"})
    if (const AssetRowHandle row = adb_find_linked_model(kModelLinkNamespace, hash_mul33(name, uint32_t(std::strlen(name)))))
      rows[count++] = row;
  if (!count) return;
  // Every song level's bit (levels 0-9 are bits 1-10).
  constexpr uint32_t kSongLevelsMask = 0x7feu;
  uint32_t all_count = 0;
  const ArenaMark mark = arena_mark();
  if (AssetRowHandle* all = adb_gather_dependencies(count, rows, &all_count))
    adb_mark_refs(all_count, all, kSongLevelsMask, masks->table_masks);
  arena_restore(mark);
}

LaneScenery stage_find_lane_scenery() { return LaneScenery{scenery_model("lane_floor"), scenery_model("lane_beacon")}; }

int32_t stage_lane_scenery_placements(int32_t player, Mat34 out[kLaneSceneryPlacements]) {
  const int32_t n_layout = play_layout().lane_count;
  const int32_t lanes = n_layout > 0 && n_layout <= 5 ? n_layout : 5;
  const Vec4 a = play_row_lane_to_screen(player, kSceneryFirstRow, kSceneryLastRow, 0.0f, float(lanes - 1));
  // One lane step beyond the outer lanes on either side.
  const Vec4 e = play_row_lane_to_screen(player, 0.0f, 0.0f, -1.0f, float(lanes));
  const float length = a.z - a.x;
  const float width = std::fabs(e.w - e.y);
  // The side of the playfield plane the track's camera looks from: the
  // deck lies on the other side, behind the actors as that camera sees them.
  const float toward = g_game_camera.cur.rig.r[2].w > 0.0f ? 1.0f : -1.0f;
  const float depth = -toward * kDeckDepth;
  const Vec4 centre{0.5f * (a.x + a.z), 0.5f * (e.y + e.w), depth, 0};
  // The deck: its length along the rows, its width across the lanes, its
  // top towards the camera (a turn, not a mirror: width runs the other way).
  out[0] = scenery_frame(Vec4{0, toward * width / kDeckWidth, 0, 0}, Vec4{0, 0, toward, 0},
                         Vec4{length / kDeckLength, 0, 0, 0}, centre);
  int32_t n = 1;
  for (int32_t side = 0; side < 2; ++side) {
    const float y = side ? e.w : e.y;
    for (int32_t k = 0; k < kLaneBeaconsPerSide; ++k) {
      const float x = a.x + length * (float(k) + 0.5f) / float(kLaneBeaconsPerSide);
      // Standing up out of the deck towards the camera.
      out[n++] = scenery_frame(Vec4{kBeaconScale, 0, 0, 0}, Vec4{0, 0, toward * kBeaconScale, 0},
                               Vec4{0, -toward * kBeaconScale, 0, 0}, Vec4{x, y, depth, 0});
    }
  }
  return n;
}

void stage_draw_lane_scenery(const LaneScenery& scenery, int32_t player) {
  if (!scenery.floor && !scenery.beacon) return;
  Mat34 placements[kLaneSceneryPlacements];
  const int32_t n = stage_lane_scenery_placements(player, placements);
  // The stage's models go to the main view's opaque and translucent layers.
  const GfxLayerRoutes routes = gfx_set_layer_routes({kLaneSceneryLayer, kLaneSceneryTranslucentLayer});
  // The track moves under a flying camera: the previous frame's placement
  // comes through the previous track_to_world.
  for (int32_t i = 0; i < n; ++i)
    if (const uint8_t* model = i == 0 ? scenery.floor : scenery.beacon)
      mat_draw_moving_model(model, cam_track_to_world(placements[i]), cam_track_to_world(placements[i], true));
  gfx_set_layer_routes(routes);
}
