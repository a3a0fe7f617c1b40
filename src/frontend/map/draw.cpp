#include "frontend/map/draw.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/math/mat34.h"
#include "core/math/mat44.h"
#include "data/database/asset_database.h"
#include "data/loading/loader.h"
#include "data/save/saved_game.h"
#include "data_tables/play/song_tables.h"
#include "data_tables/render/model_row.h"
#include "frontend/map/graph.h"
#include "frontend/map/screen.h"
#include "frontend/pages/draw_routines.h"
#include "frontend/pages/text_style.h"
#include "platform/os/os_harness_notes.h"
#include "play/draw/ship.h"
#include "play/song/challenges.h"
#include "render/view/cameras.h"
#include "ui/draw/model.h"
#include "ui/panels/panel.h"
#include "ui/panels/panel_text.h"

namespace {

struct MapMarkerModel {
  uint32_t name;
  Vec4 colour;
  float scale;
};
// The start and junction marker, and the level node.
constexpr MapMarkerModel kMapMarkers[2] = {
    {0x65545f48u, {1.3f, 1.0f, 1.0f, 1.0f}, 1.0f},
    {0x7e365a83u, {1.3f, 0.3f, 0.4f, 1.0f}, 2.0f},
};
struct MapChallengeModel {
  uint32_t name;
  uint8_t axis;  // 1 y, 2 z
};
constexpr MapChallengeModel kMapChallengeModels[kMapChallengeKinds] = {
    {0x17ca6d4du, 1}, {0x4869ddecu, 1}, {0x263edeaau, 2}, {0x7c2f72d1u, 2}, {0x1d6b1133u, 1}, {0x3b8ff4a8u, 2},
    {0x1ffd77e0u, 1}, {0x231fa449u, 1}, {0x7daca4a4u, 2}, {0x3d1055d3u, 1}, {0x0d70cf53u, 1},
};
constexpr float kMapSpinRate = 1.0471976f;  // pi / 3 a second
constexpr float kMapPi = 3.14159265f;
constexpr Vec4 kMapDimLevel = {0.22f, 0.24f, 0.32f, 1.0f};
constexpr float kMapLabelSize = 24.0f;
constexpr uint32_t kMapShipSalt = 0x1232e7b8u;

struct MapModels {
  AssetRowHandle rows[kMapModelCount];  // marker, level, challenge kinds 0-10
};
MapModels g_map_models;

const uint8_t* map_model_row(int32_t i) {
  if (i < 0 || i >= kMapModelCount || !g_map_models.rows[i]) return nullptr;
  const AdbSpan span = adb_row_column_span(g_map_models.rows[i], 0, &g_global_db);
  ModelView view;
  return span.data && view.open(span.data, span.size) ? span.data : nullptr;
}

uint32_t map_model_name(int32_t i) { return i < 2 ? kMapMarkers[i].name : kMapChallengeModels[i - 2].name; }

float map_wrap_angle(double angle) {
  double a = std::fmod(angle + kMapPi, 2.0 * kMapPi);
  if (a < 0.0) a += 2.0 * kMapPi;
  return float(a - kMapPi);
}

// A world matrix: uniform scale, a turn about y or z, then the place.
Mat34 map_world(const Vec4& at, float scale, uint8_t axis, float angle) {
  const float c = std::cos(angle) * scale, s = std::sin(angle) * scale;
  Mat34 m = kIdentityMat34;
  if (axis == 1) {
    m.r[0] = Vec4{c, 0, s, at.x};
    m.r[1] = Vec4{0, scale, 0, at.y};
    m.r[2] = Vec4{-s, 0, c, at.z};
  } else if (axis == 2) {
    m.r[0] = Vec4{c, -s, 0, at.x};
    m.r[1] = Vec4{s, c, 0, at.y};
    m.r[2] = Vec4{0, 0, scale, at.z};
  } else {
    m.r[0] = Vec4{scale, 0, 0, at.x};
    m.r[1] = Vec4{0, scale, 0, at.y};
    m.r[2] = Vec4{0, 0, scale, at.z};
  }
  return m;
}

// The map stands in the interface's view: its points are in that camera's
// frame, drawn and picked through it.
ViewRecord g_map_view;

void map_draw_model(int32_t i, const Mat34& local, const Vec4& colour) {
  const uint8_t* row = map_model_row(i);
  if (!row) return;
  Mat34 world;
  mat34_mul(g_map_view.camera, local, &world);
  ui_draw_posed_model(0, row, 0, 0, world, colour, nullptr);
}

// The challenge's label at its point, when that lies in front of the camera.
void map_draw_label(const UiPanelFrame& frame, const MapNode& n) {
  char label[3];
  if (!fe_map_challenge_label(n.group_index(), label)) return;
  const Vec4 p = fe_map_node_point(float(n.column), float(n.row));
  const Vec4 world = mat34_transform_point(g_map_view.camera, Vec4{p.x, p.y - 2.0f, p.z, 1.0f});
  Vec4 ndc;
  float inv_w = 0.0f;
  if (!fe_project_point_with(g_map_view.view_projection, Vec4{world.x, world.y, world.z, 1.0f}, &ndc, &inv_w)) return;
  const float x = ndc.x, y = ndc.y;
  if (std::fabs(x) > 1.1f || std::fabs(y) > 1.1f) return;
  const float half_width = 360.0f * (g_ui_screen.aspect > 0.0f ? g_ui_screen.aspect : 16.0f / 9.0f);
  const float cx = x * half_width, cy = -y * 360.0f;
  constexpr uint8_t kCentre = kAnchorScreen | kAnchorHCentre | kAnchorVCentre;
  const AnchoredRect rect{cx - 30.0f, cy - 14.0f, cx + 30.0f, cy + 14.0f, kCentre, kCentre};
  TextParams params = fe_ui_text_params(kMapLabelSize, 1);
  // The tier's colour, its red and blue swapped into the text's order.
  const uint32_t argb =
      g_map_screen.tiers[std::min<int32_t>(play_challenge_at(n.group_index())->tier, kMapTiers - 1)].colour;
  params.style.colour = (argb & 0xFF00FF00u) | (argb >> 16 & 0xFFu) | (argb & 0xFFu) << 16;
  ui_draw_text_in_rect(2, label, rect, frame, 0, params, rect);
}

UiPanel g_map_label_panel;
uint8_t g_map_label_panel_ready;

}  // namespace

Vec4 fe_map_node_point(float column, float row) { return fe_map_node_point_out(column, row, 0.0f); }

Vec4 fe_map_node_point_out(float column, float row, float out) {
  const MapScreen& s = g_map_screen;
  const float aspect_y = g_cam_main_view.params.aspect > 0.0f ? 1.0f / g_cam_main_view.params.aspect : 9.0f / 16.0f;
  const float px = -kMapColumnUnits * column + s.cam_x.value;
  const float py = -kMapRowUnits * row + 0.3f * aspect_y * s.zoom.value - kMapRowUnits * s.cam_y.value;
  const float pz = s.zoom.value;
  const float a = px / kMapDrumRadius;
  // The drum's outward normal at the point (towards the camera at its front).
  const float nx = std::sin(a), nz = -std::cos(a);
  return Vec4{kMapDrumRadius * std::sin(a) + nx * out, py,
              kMapDrumRadius * (1.0f - std::cos(a)) + pz + nz * out, 1.0f};
}

void fe_map_bind_models() {
  uint32_t bound = 0;
  for (int32_t i = 0; i < kMapModelCount; ++i) {
    g_map_models.rows[i] = adb_find_linked_model(kMapModelNamespace, map_model_name(i));
    bound += map_model_row(i) != nullptr;
  }
  char text[48];
  std::snprintf(text, sizeof text, "map models bound %u", unsigned(bound));
  os_harness_note(text);
}

void fe_map_mark_preloads(LoadMaskArrays* masks) {
  if (!masks || !g_global_db.block_count) return;
  AssetRowHandle rows[kMapModelCount];
  uint32_t count = 0;
  for (int32_t i = 0; i < kMapModelCount; ++i)
    if (const AssetRowHandle row = adb_find_linked_model(kMapModelNamespace, map_model_name(i))) rows[count++] = row;
  if (!count) return;
  const ArenaMark mark = arena_mark();
  uint32_t all_count = 0;
  AssetRowHandle* all = adb_gather_dependencies(count, rows, &all_count);
  if (all) adb_mark_refs(all_count, all, 0x7ffffffu, masks->table_masks);
  arena_restore(mark);
}

int32_t fe_map_challenge_model_kind(int32_t challenge) {
  const Challenge* c = play_challenge_at(challenge);
  if (!c) return 0;
  if (g_save.load_mode != kSaveLoadRunning && challenge_best_saved_rank(g_save.live.challenge_ranks[challenge]) > 0)
    return kMapCompletedKind;
  const SongRecord* song = c->def->song < kSongSlots ? kSongRecords[c->def->song] : nullptr;
  const int32_t kind = song ? song->song_index : 0;
  return kind >= 0 && kind <= 9 ? kind : 0;
}

bool fe_map_challenge_label(int32_t challenge, char out[3]) {
  const Challenge* c = play_challenge_at(challenge);
  if (!c || c->tier == kChallengeNoPlace || c->tier >= 26 || c->position > 9) return false;
  out[0] = char('A' + c->tier);
  out[1] = char('0' + c->position);
  out[2] = 0;
  return true;
}

Vec4 fe_map_level_colour(const MapNode* n, uint64_t mask) {
  const uint32_t level = n->group_index();
  if (level < 64 && (mask >> level & 1)) return Vec4{1, 1, 1, 1};
  const MapWalkRecord& w = g_map_walk;
  if (w.reveal_state == kMapRevealGrow && level < 64 && (w.new_levels >> level & 1)) {
    for (int32_t i = 0; i < std::min(w.count, kMapWalkEdges); ++i) {
      if (w.edges[i].to != n) continue;
      const float f = std::min(1.0f, w.progress - float(w.edges[i].depth + 1));
      return Vec4{std::max(kMapDimLevel.x, f), std::max(kMapDimLevel.y, f), std::max(kMapDimLevel.z, f), 1.0f};
    }
  }
  return kMapDimLevel;
}

int32_t fe_map_level_bone() { return -1; }

void fe_map_draw() {
  const MapScreen& s = g_map_screen;
  if (g_map.mode == kMapInactive || !s.cursor.node) return;
  if (!g_map_label_panel_ready) {
    ui_init_panel(&g_map_label_panel, s.panel_word, 100.0);
    g_map_label_panel_ready = 1;
  }
  cam_build_ui_view(&g_map_view);
  const uint64_t mask = g_save.load_mode == kSaveLoadRunning ? 0 : g_save.live.unlocked_levels;
  const float spin_time = float(std::fmod(s.map_clock, 10000.0));
  // The labels' frame: the whole screen, the map's panel fully open.
  const AnchoredRect whole{0, 0, 0, 0, kAnchorScreen, kAnchorScreen | kAnchorRight | kAnchorBottom};
  AnchoredRect grown;
  UiPanelFrame label_frame;
  ui_fill_panel_frame(&label_frame, whole, &grown, g_map_label_panel, kFeStyleOverlay, false, 0);
  const UiPanelFrame* frame = &label_frame;
  for (int32_t i = 0; i < g_map.count; ++i) {
    const MapNode& n = g_map.nodes[i];
    if (n.column == kMapNoColumn) continue;
    const float col = n.column, row = n.row;
    switch (n.group()) {
      case kMapStart:
      case kMapJunction:
        map_draw_model(0, map_world(fe_map_node_point_out(col, row, -2.0f), 1.3f, 0, 0.0f), Vec4{1, 1, 1, 1});
        break;
      case kMapLevel:
        map_draw_model(1, map_world(fe_map_node_point(col, row), kMapMarkers[1].scale, 0, 0.0f),
                       fe_map_level_colour(&n, mask));
        break;
      case kMapChallenge: {
        const int32_t kind = fe_map_challenge_model_kind(n.group_index());
        const float angle = map_wrap_angle(double(kMapSpinRate) * s.map_clock);
        map_draw_model(2 + kind, map_world(fe_map_node_point(col, row), 1.0f, kMapChallengeModels[kind].axis, angle),
                       Vec4{1, 1, 1, 1});
        if (frame) map_draw_label(*frame, n);
        break;
      }
      default:  // warp gates and landings: the marker, turning
        map_draw_model(0, map_world(fe_map_node_point(col, row), 1.0f, 1, map_wrap_angle(spin_time * kMapPi)),
                       Vec4{0.5f, 0.9f, 1.3f, 1.0f});
        break;
    }
  }
  // The ship rests on the cursor, a little in front of the drum.
  const Vec4 at = fe_map_node_point_out(s.cursor.x, s.cursor.y, 1.5f);
  Mat34 ship;
  mat34_mul(g_map_view.camera, map_world(at, 0.45f, 0, 0.0f), &ship);
  play_draw_menu_ship(ship, s.effect_word ^ kMapShipSalt, true, float(s.map_clock * 8.0),
                      0.0f, 4.0f);
}
