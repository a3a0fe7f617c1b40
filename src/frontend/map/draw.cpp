#include "frontend/map/draw.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/math/mat34.h"
#include "core/math/mat44.h"
#include "data/database/asset_database.h"
#include "data/database/refused_rows.h"
#include "data/loading/loader.h"
#include "data/save/saved_game.h"
#include "data_tables/play/song_tables.h"
#include "data_tables/render/model_row.h"
#include "frontend/map/graph.h"
#include "fx/particles/emitter_instance.h"
#include "fx/preset_names.h"
#include "fx/shapes/arc_ribbon.h"
#include "frontend/map/screen.h"
#include "frontend/pages/draw_routines.h"
#include "frontend/pages/text_style.h"
#include "platform/os/os_harness_notes.h"
#include "play/draw/ship.h"
#include "play/song/challenges.h"
#include "render/draw/command_push.h"
#include "render/view/cameras.h"
#include "ui/draw/calls.h"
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
// A label stands this far below its node (world units): just under the
// challenge model, which reaches 0.7 from its centre.
constexpr float kMapLabelDrop = 1.3f;
constexpr uint32_t kMapShipSalt = 0x1232e7b8u;
// Everything of the map (models, labels, strips, marks) on the interface's
// scene layer: drawn before the overlay, so the title sign, the info box and
// the menus' other panels stand over the map, never the map over them.
constexpr int32_t kMapUiLayer = -1;
// Colours in the interface's byte order (red lowest).
constexpr uint32_t kMapPathColour = 0xffffe0b0u, kMapPathGlowColour = 0x50ff9a50u;
constexpr float kMapPathGlowWidth = 3.0f;  // the glow strip, in strip widths
constexpr float kMapHaloRadius = 1.6f, kMapHaloMark = 0.35f;  // world units
constexpr float kMapCurveStep = 0.5f;  // columns a strip piece spans at most

// The level model's core turns about its own upright axis: the node its bone
// row names, at the row's turns a second (a row too short for them: this).
constexpr float kMapBoneTurnsPerSecond = 0.25f;
constexpr int32_t kMapPoseNodes = 16;  // a level model with more draws at rest

struct MapModels {
  AssetRowHandle rows[kMapModelCount];  // marker, level, challenge kinds 0-10
  int32_t level_bone = -1;
  float bone_turns = kMapBoneTurnsPerSecond;
};
MapModels g_map_models;

const uint8_t* map_model_row(int32_t i, ModelView* out = nullptr) {
  if (i < 0 || i >= kMapModelCount || !g_map_models.rows[i]) return nullptr;
  const AdbSpan span = adb_row_column_span(g_map_models.rows[i], 0, &g_global_db);
  ModelView view;
  if (!span.data || !view.open(span.data, span.size)) return nullptr;
  if (out) *out = view;
  return span.data;
}

// The bone row {kMapBoneRowNamespace, the level model's name}: byte 0 names
// the animated node, kept only when the level model has that node; a float
// at byte 4, when there, its turns a second.
void map_bind_level_bone() {
  g_map_models.level_bone = -1;
  g_map_models.bone_turns = kMapBoneTurnsPerSecond;
  ModelView model;
  if (!map_model_row(1, &model) || !g_global_db.hash) return;
  const AdbHashNode* node = adb_hash_find(AssetKey{kMapBoneRowNamespace, kMapMarkers[1].name}, g_global_db.hash, &g_global_db);
  const AdbSpan span = node && node->row ? adb_row_column_span(node->row, 0, &g_global_db) : AdbSpan{};
  if (!span.data) return;
  // A bone row naming no node of the model is damaged: named, and the
  // model stands still at rest.
  if (span.size < 1 || span.data[0] >= model.h.node_count || model.h.node_count > uint32_t(kMapPoseNodes)) {
    adb_note_refused_row(node->row);
    return;
  }
  g_map_models.level_bone = int32_t(span.data[0]);
  float turns = kMapBoneTurnsPerSecond;
  if (span.size >= 8) std::memcpy(&turns, span.data + 4, sizeof turns);
  // Turns too fast to see keep the usual rate, the row named.
  if (std::isfinite(turns) && std::fabs(turns) <= 4.0f) g_map_models.bone_turns = turns;
  else adb_note_refused_row(node->row);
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

// Solid and depth tested, as the interface's other models; the blending
// a caller names none of draws the map's plain vertex colours black.
void map_draw_model(int32_t i, const Mat34& local, const Vec4& colour, const Mat34* pose = nullptr) {
  const uint8_t* row = map_model_row(i);
  if (!row) return;
  Mat34 world;
  mat34_mul(g_map_view.camera, local, &world);
  ui_draw_posed_model(kMapUiLayer, row, kUiModelOpaqueState, 0, world, colour, pose);
}

// The level model's pose: its rest pose with the bone's node turned by
// `angle` about its own upright axis. False (draw at rest) without a bone.
bool map_level_pose(float angle, Mat34 pose[kMapPoseNodes]) {
  ModelView model;
  const int32_t bone = g_map_models.level_bone;
  if (bone < 0 || !map_model_row(1, &model) || model.h.node_count > uint32_t(kMapPoseNodes) ||
      uint32_t(bone) >= model.h.node_count)
    return false;
  std::memcpy(pose, model.node_block(), size_t(model.h.node_count) * sizeof(Mat34));
  const float c = std::cos(angle), s = std::sin(angle);
  Mat34 turn = kIdentityMat34;
  turn.r[0] = Vec4{c, 0, s, 0};
  turn.r[2] = Vec4{-s, 0, c, 0};
  mat34_mul(pose[bone], turn, &pose[bone]);
  return true;
}

// A tier colour (ARGB) in the interface's byte order.
uint32_t map_interface_colour(uint32_t argb) {
  return (argb & 0xFF00FF00u) | (argb >> 16 & 0xFFu) | (argb & 0xFFu) << 16;
}

// The same, halfway to white: the labels stay readable on dark scenery.
uint32_t map_label_colour(uint32_t argb) {
  uint32_t out = 0xFF000000u;
  for (int shift = 0; shift < 24; shift += 8) out |= (((argb >> shift & 0xFFu) + 0xFFu) / 2) << shift;
  return map_interface_colour(out);
}

// The challenge's label at its point, when that lies in front of the camera.
void map_draw_label(const UiPanelFrame& frame, const MapNode& n) {
  char label[3];
  if (!fe_map_challenge_label(n.group_index(), label)) return;
  const Vec4 p = fe_map_node_point(float(n.column), float(n.row));
  const Vec4 world = mat34_transform_point(g_map_view.camera, Vec4{p.x, p.y - kMapLabelDrop, p.z, 1.0f});
  Vec4 ndc;
  float inv_w = 0.0f;
  if (!fe_project_point_with(g_map_view.view_projection, Vec4{world.x, world.y, world.z, 1.0f}, &ndc, &inv_w)) return;
  const float x = ndc.x, y = ndc.y;
  if (std::fabs(x) > 1.1f || std::fabs(y) > 1.1f) return;
  const float half_width = 360.0f * (g_ui_screen.aspect > 0.0f ? g_ui_screen.aspect : 16.0f / 9.0f);
  const float cx = x * half_width, cy = -y * 360.0f;
  constexpr uint8_t kCentre = kAnchorScreen | kAnchorHCentre | kAnchorVCentre;
  // Room for the text's whole line: a line that does not fit is not drawn.
  const AnchoredRect rect{cx - 60.0f, cy - 30.0f, cx + 60.0f, cy + 30.0f, kCentre, kCentre};
  TextParams params = fe_ui_text_params(kMapLabelSize, kFePlaceCentre);
  params.style.colour = map_label_colour(
      g_map_screen.tiers[std::min<int32_t>(play_challenge_at(n.group_index())->tier, kMapTiers - 1)].colour);
  // The label's own frame on the map's panel: the text is laid out in it.
  UiPanelFrame own;
  AnchoredRect grown;
  ui_fill_panel_frame(&own, rect, &grown, g_map_screen.panel, kFeStyleOverlay, true, 0);
  own.fade[3] = std::min(own.fade[3], frame.fade[3]);
  ui_draw_text_in_rect(2, label, rect, own, kMapUiLayer, params, rect);
}


// A camera-local point through the map's view: its NDC point (y up), false
// behind the camera.
bool map_project(const Vec4& local, Vec4* ndc) {
  const Vec4 world = mat34_transform_point(g_map_view.camera, Vec4{local.x, local.y, local.z, 1.0f});
  float inv_w = 0.0f;
  return fe_project_point_with(g_map_view.view_projection, Vec4{world.x, world.y, world.z, 1.0f}, ndc, &inv_w);
}

float map_ndc_aspect() { return g_ui_screen.aspect > 0.0f ? g_ui_screen.aspect : 16.0f / 9.0f; }

// A quad's bounding box as a soft span (the strips' pieces are short and
// nearly straight along or across the screen, the marks small).
void map_push_quad(const UiPanelFrame& frame, const float quad[8], uint32_t colour) {
  float span[4] = {quad[0], quad[1], quad[0], quad[1]};
  for (int c = 1; c < 4; ++c) {
    span[0] = std::min(span[0], quad[2 * c]);
    span[2] = std::max(span[2], quad[2 * c]);
    span[1] = std::max(span[1], quad[2 * c + 1]);
    span[3] = std::min(span[3], quad[2 * c + 1]);
  }
  float rgba[4];
  for (int i = 0; i < 4; ++i) rgba[i] = float(colour >> (8 * i) & 0xFFu) / 255.0f;
  static const TextParams kPlain = fe_ui_text_params(kMapLabelSize, kFePlaceCentre);
  ui_draw_rotated_span(kPlain, span, frame, kMapUiLayer, rgba);
}

// One piece of a strip between two map positions, `width` world units wide.
void map_strip_piece(const UiPanelFrame& frame, float c0, float r0, float c1, float r1, float width, uint32_t colour) {
  Vec4 a, b, up;
  const Vec4 pa = fe_map_node_point(c0, r0);
  if (!map_project(pa, &a) || !map_project(fe_map_node_point(c1, r1), &b)) return;
  if (!map_project(Vec4{pa.x, pa.y + 0.5f * width, pa.z, 1.0f}, &up)) return;
  const float aspect = map_ndc_aspect();
  const float h = std::fabs(up.y - a.y);
  // The side offset, square in screen space.
  const float dx = (b.x - a.x) * aspect, dy = b.y - a.y;
  const float length = std::sqrt(dx * dx + dy * dy);
  if (!(length > 1e-6f)) return;
  const float ox = -dy / length * h / aspect, oy = dx / length * h;
  // The strip runs a half width past both ends so that pieces join.
  const float ex = dx / length * h / aspect, ey = dy / length * h;
  const float quad[8] = {a.x + ox - ex, a.y + oy - ey, a.x - ox - ex, a.y - oy - ey,
                         b.x - ox + ex, b.y - oy + ey, b.x + ox + ex, b.y + oy + ey};
  if (std::fabs(a.x) > 1.2f && std::fabs(b.x) > 1.2f && a.x * b.x > 0.0f) return;
  map_push_quad(frame, quad, colour);
}

// A visited link as a polyline of map positions: along the row, across at
// the middle column, along the target's row; both ends stop short of the
// nodes. Up to `shown` of its length is drawn.
void map_draw_link(const UiPanelFrame& frame, const MapNode& from, const MapNode& to, float shown) {
  if (!(shown > 0.0f)) return;
  const float c0 = from.column, r0 = from.row, c1 = to.column, r1 = to.row;
  const float sx = c1 >= c0 ? 1.0f : -1.0f, sy = r1 >= r0 ? 1.0f : -1.0f;
  float points[4][2];
  int32_t n = 0;
  if (c0 == c1) {
    points[n][0] = c0, points[n++][1] = r0 + sy * kMapPathInset;
    points[n][0] = c1, points[n++][1] = r1 - sy * kMapPathInset;
  } else {
    const float mid = 0.5f * (c0 + c1);
    points[n][0] = c0 + sx * kMapPathInset, points[n++][1] = r0;
    if (r0 != r1) {
      points[n][0] = mid, points[n++][1] = r0;
      points[n][0] = mid, points[n++][1] = r1;
    }
    points[n][0] = c1 - sx * kMapPathInset, points[n++][1] = r1;
  }
  float total = 0.0f;
  for (int32_t i = 1; i < n; ++i)
    total += std::fabs(points[i][0] - points[i - 1][0]) + std::fabs(points[i][1] - points[i - 1][1]);
  float left = std::min(shown, 1.0f) * total;
  for (int32_t i = 1; i < n && left > 0.0f; ++i) {
    const float x0 = points[i - 1][0], y0 = points[i - 1][1];
    const float full = std::fabs(points[i][0] - x0) + std::fabs(points[i][1] - y0);
    const float f = full > 0.0f ? std::min(1.0f, left / full) : 1.0f;
    left -= full;
    const float x1 = x0 + (points[i][0] - x0) * f, y1 = y0 + (points[i][1] - y0) * f;
    // Pieces of at most half a column follow the drum's curve.
    const int32_t pieces = std::max(1, int32_t(std::ceil(std::fabs(x1 - x0) / kMapCurveStep)));
    for (int32_t k = 0; k < pieces; ++k) {
      const float t0 = float(k) / float(pieces), t1 = float(k + 1) / float(pieces);
      const float ax = x0 + (x1 - x0) * t0, ay = y0 + (y1 - y0) * t0;
      const float bx = x0 + (x1 - x0) * t1, by = y0 + (y1 - y0) * t1;
      map_strip_piece(frame, ax, ay, bx, by, kMapPathWidth * kMapPathGlowWidth, kMapPathGlowColour);
      map_strip_piece(frame, ax, ay, bx, by, kMapPathWidth, kMapPathColour);
    }
  }
}

// Every visited link between nodes near the view.
void map_draw_paths(const UiPanelFrame& frame, float centre, float reach) {
  for (int32_t i = 0; i < g_map.count; ++i) {
    const MapNode& n = g_map.nodes[i];
    if (n.column == kMapNoColumn) continue;
    for (int32_t slot = 0; slot < 3; ++slot) {
      const MapNode* to = n.out_link[slot];
      if (!to || !(n.out_flag[slot] & kMapLinkTaken) || to->column == kMapNoColumn) continue;
      // A warp's jump is drawn by its effect, not as a path.
      if (n.group() == kMapGate && to->group() == kMapLanding) continue;
      const float lo = std::min<float>(n.column, to->column), hi = std::max<float>(n.column, to->column);
      if (hi < centre - reach || lo > centre + reach) continue;
      map_draw_link(frame, n, *to, fe_map_link_shown(&n, to));
    }
  }
}

// The tier's halo: its marks in a ring round the node, turning.
void map_draw_halo(const UiPanelFrame& frame, const MapNode& n, uint32_t colour, int32_t marks, float turn) {
  const Vec4 p = fe_map_node_point(float(n.column), float(n.row));
  for (int32_t k = 0; k < marks; ++k) {
    const float a = turn + 2.0f * kMapPi * float(k) / float(marks);
    const float cx = p.x + kMapHaloRadius * std::cos(a), cy = p.y + kMapHaloRadius * std::sin(a);
    // A small diamond pointing along the ring's radius.
    const float ux = std::cos(a) * kMapHaloMark, uy = std::sin(a) * kMapHaloMark;
    const Vec4 corners[4] = {{cx + ux, cy + uy, p.z, 1}, {cx - 0.5f * uy, cy + 0.5f * ux, p.z, 1},
                             {cx - ux, cy - uy, p.z, 1}, {cx + 0.5f * uy, cy - 0.5f * ux, p.z, 1}};
    float quad[8];
    bool ok = true;
    for (int32_t c = 0; c < 4 && ok; ++c) {
      Vec4 ndc;
      ok = map_project(corners[c], &ndc);
      quad[2 * c] = ndc.x;
      quad[2 * c + 1] = ndc.y;
    }
    if (ok) map_push_quad(frame, quad, colour);
  }
}

// The warps' lightning: four arc records (the gates use the first three and
// the first again), built once; drawn on the interface's effect layer.
constexpr int32_t kMapArcRecords = 4;
constexpr uint32_t kMapArcState = 0x24115;    // additive strips
constexpr uint32_t kMapArcStyle = 0x4547908;  // ribbon pair, soft glow texture
constexpr uint32_t kMapArcLayer = 18;  // the draw layer of kMapUiLayer
constexpr uint8_t kMapArcOrder = 0;
constexpr int32_t kMapArcUses[4] = {1, 2, 3, 1};
constexpr uint32_t kMapArcSeeds[4] = {0u, 0x315afe03u, 0xf30a8fddu, 0xacd49579u};
constexpr float kMapArcScale = 4.0f;     // the arcs' frame, world units
constexpr float kMapArcFarDepth = 72.0f;  // past this along the drum, the preset
// Cold blue-white lightning: three tight crackles growing wider, and a slow
// halo of sparks.
constexpr ArcStyle kMapArcStyles[kMapArcRecords] = {
    {{0.32f, 0.52f, 0.7f, 1.0f}, {0.62f, 0.82f, 1.0f, 1.0f}, {1, 1, 1, 1}, {1, 1, 1, 0}, 0.0f, {0.15f, 0.35f},
     {0.4f, 1.0f}, {5.0f, 11.0f}, {1, 1}, 0.12f, 0.02f, 0.0f, 2.0f, 22.0f, 0.08f, 6},
    {{0.38f, 0.52f, 0.7f, 1.0f}, {0.68f, 0.82f, 1.0f, 1.0f}, {1, 1, 1, 1}, {1, 1, 1, 0}, 0.0f, {0.15f, 0.35f},
     {0.6f, 1.3f}, {5.0f, 11.0f}, {1, 1}, 0.12f, 0.02f, 0.0f, 2.0f, 22.0f, 0.08f, 6},
    {{0.45f, 0.62f, 0.85f, 1.0f}, {0.75f, 0.82f, 1.0f, 1.0f}, {1, 1, 1, 1}, {1, 1, 1, 0}, 0.0f, {0.15f, 0.35f},
     {0.8f, 1.6f}, {5.0f, 11.0f}, {1, 1}, 0.12f, 0.02f, 0.0f, 2.0f, 22.0f, 0.08f, 6},
    {{0.52f, 0.62f, 0.85f, 1.0f}, {0.82f, 0.82f, 1.0f, 1.0f}, {1, 1, 1, 1}, {1, 1, 1, 0}, 0.0f, {0.5f, 0.9f},
     {1.0f, 1.9f}, {1.5f, 3.0f}, {1, 1}, 0.09f, 0.02f, 0.0f, 0.7f, 8.0f, 0.25f, 6},
};
ArcParams g_map_arc_params[kMapArcRecords];
bool g_map_arcs_built = false;

void map_build_arcs() {
  for (int32_t i = 0; i < kMapArcRecords; ++i) fx_compile_arc_style(kMapArcStyles[i], &g_map_arc_params[i]);
  g_map_arcs_built = true;
}

// A warp's lightning about its node, in a frame that faces the camera;
// nothing far round the drum or off the view.
void map_draw_warp(const MapNode& n, uint32_t effect_word, double clock) {
  const Vec4 p = fe_map_node_point(float(n.column), float(n.row));
  Vec4 ndc;
  if (!map_project(p, &ndc) || std::fabs(ndc.x) > 1.2f || std::fabs(ndc.y) > 1.2f) return;
  const Mat34& cam = g_map_view.camera;
  const Vec4 at = mat34_transform_point(cam, p);
  const float t = float(std::fmod(clock, 10000.0));
  const uint32_t s = uint32_t(n.group_index()) ^ effect_word;
  // Far round the drum the arcs would be specks: a swirl of the map's preset.
  if (kMapDrumRadius * (1.0f - std::cos(p.x / kMapDrumRadius)) > kMapArcFarDepth) {
    Mat34 place = kIdentityMat34;
    place.r[0].w = at.x, place.r[1].w = at.y, place.r[2].w = at.z;
    if (EmitterInstance* e = fx_spawn_emitter(place, &map_warp, s, 10000.0 + double(t))) fx_submit_emitter(e, kMapArcLayer);
    return;
  }
  if (!g_map_arcs_built) map_build_arcs();
  Mat34 frame;
  for (int r = 0; r < 3; ++r) {
    frame.r[r] = Vec4{cam.r[r].x * kMapArcScale, cam.r[r].y * kMapArcScale, cam.r[r].z * kMapArcScale, 0.0f};
  }
  frame.r[0].w = at.x, frame.r[1].w = at.y, frame.r[2].w = at.z;
  for (int32_t k = 0; k < 4; ++k) {
    const int32_t r = kMapArcUses[k];
    const ArcDrawParams params{kMapArcState, kMapArcStyle, kMapArcLayer, kMapArcOrder,
                               &kMapArcStyles[r], &g_map_arc_params[r], s ^ kMapArcSeeds[k]};
    gfx_submit_arc(&params, Vec4{t, t, t, t}, frame, Vec4{1, 1, 1, 1}, fx_build_arc_ribbon);
  }
}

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

bool fe_map_on_front(float column) {
  const float px = -kMapColumnUnits * column + g_map_screen.cam_x.value;
  return std::cos(px / kMapDrumRadius) > 0.0f;
}

void fe_map_bind_models() {
  uint32_t bound = 0;
  for (int32_t i = 0; i < kMapModelCount; ++i) {
    g_map_models.rows[i] = adb_find_linked_model(kMapModelNamespace, map_model_name(i));
    bound += map_model_row(i) != nullptr;
  }
  map_bind_level_bone();
  char text[64];
  std::snprintf(text, sizeof text, "map models bound %u, level bone %d", unsigned(bound), int(g_map_models.level_bone));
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

int32_t fe_map_level_bone() { return g_map_models.level_bone; }

float fe_map_link_shown(const MapNode* from, const MapNode* to) {
  const MapWalkRecord& w = g_map_walk;
  for (int32_t i = 0; i < std::min(w.count, kMapWalkEdges); ++i)
    if (w.edges[i].from == from && w.edges[i].to == to)
      return std::clamp(w.progress - float(w.edges[i].depth), 0.0f, 1.0f);
  return 1.0f;
}

void fe_map_draw() {
  const MapScreen& s = g_map_screen;
  if (g_map.mode == kMapInactive || !s.cursor.node || s.under_song) return;
  cam_build_ui_view(&g_map_view);
  const uint64_t mask = g_save.load_mode == kSaveLoadRunning ? 0 : g_save.live.unlocked_levels;
  const float spin_time = float(std::fmod(s.map_clock, 10000.0));
  // The labels' frame: the whole screen, on the map's panel.
  AnchoredRect grown;
  const UiPanelFrame* frame = ui_animate_panel_rect(kMapLabelRect, &grown, s.panel, kFeStyleOverlay, false, 0);
  const float aspect = g_cam_main_view.params.aspect > 0.0f ? g_cam_main_view.params.aspect : 16.0f / 9.0f;
  const float centre = s.cam_x.value / kMapColumnUnits, reach = aspect * s.zoom.value * 0.3f;
  if (frame) map_draw_paths(*frame, centre, reach);
  alignas(16) Mat34 level_pose[kMapPoseNodes];
  const bool level_posed =
      map_level_pose(map_wrap_angle(2.0 * kMapPi * double(g_map_models.bone_turns) * s.map_clock), level_pose);
  for (int32_t i = 0; i < g_map.count; ++i) {
    const MapNode& n = g_map.nodes[i];
    if (n.column == kMapNoColumn || !fe_map_on_front(n.column)) continue;
    const float col = n.column, row = n.row;
    switch (n.group()) {
      case kMapStart:
      case kMapJunction:
        map_draw_model(0, map_world(fe_map_node_point_out(col, row, -2.0f), 1.3f, 0, 0.0f), Vec4{1, 1, 1, 1});
        break;
      case kMapLevel:
        map_draw_model(1, map_world(fe_map_node_point(col, row), kMapMarkers[1].scale, 0, 0.0f),
                       fe_map_level_colour(&n, mask), level_posed ? level_pose : nullptr);
        break;
      case kMapChallenge: {
        const int32_t kind = fe_map_challenge_model_kind(n.group_index());
        const float angle = map_wrap_angle(double(kMapSpinRate) * s.map_clock);
        map_draw_model(2 + kind, map_world(fe_map_node_point(col, row), 1.0f, kMapChallengeModels[kind].axis, angle),
                       Vec4{1, 1, 1, 1});
        if (!frame || std::fabs(col - centre) > reach) break;
        map_draw_label(*frame, n);
        const Challenge* c = play_challenge_at(n.group_index());
        if (c && c->tier < kMapTiers)
          map_draw_halo(*frame, n, map_interface_colour(s.tiers[c->tier].colour), s.tiers[c->tier].mark,
                        map_wrap_angle(double(spin_time) * kMapPi));
        break;
      }
      default:  // warp gates and landings: the marker, turning, in lightning
        map_draw_model(0, map_world(fe_map_node_point(col, row), 1.0f, 1, map_wrap_angle(spin_time * kMapPi)),
                       Vec4{0.5f, 0.9f, 1.3f, 1.0f});
        map_draw_warp(n, s.effect_word, s.map_clock);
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
