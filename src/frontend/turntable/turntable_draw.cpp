// The turntable's drawing: the model placed before the interface camera with
// its controls, needles, arms, platters and beat lights posed from the decks,
// the lights it is lit by, and each deck's dot-matrix display.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "core/math/mat44.h"
#include "core/math/rotation.h"
#include "core/memory/arena.h"
#include "core/text/format.h"
#include "data/database/asset_database.h"
#include "data_tables/render/model_row.h"
#include "env/display/dot_grid.h"
#include "frontend/module/strings.h"
#include "fx/shapes/ribbons.h"
#include "frontend/turntable/turntable.h"
#include "frontend/turntable/turntable_parts.h"
#include "play/song/play.h"
#include "render/lighting/level_lights.h"
#include "render/view/cameras.h"
#include "render/view/records.h"
#include "platform/gpu/gpu.h"
#include "render/device/lifecycle.h"
#include "render/draw/builtin_classes.h"
#include "render/draw/layer_passes.h"
#include "render/draw/records.h"
#include "ui/draw/items.h"
#include "ui/draw/model.h"

namespace {

constexpr float kFaderTravel = 0.36f;
constexpr float kNeedleRest = 1.7453293f, kNeedleSweep = 3.4906585f;  // +100 degrees to -100 degrees
constexpr float kPlatterRadiansPerSecond = 3.4906583f;               // 200 degrees a second
// The table's deck is 9.6 units across: at 14.5 units before the menu
// camera it fills about two thirds of the view's width with room for the
// title above and the song list beside it.
constexpr float kTableDistance = 14.5f, kTableHeight = 0.4f;
constexpr float kTableTilt = -0.87266463f;  // the deck's top turned 50 degrees toward the viewer
constexpr uint32_t kMaxNodes = kTtMaxNodes;
constexpr uint8_t kMenuLayerMode = 1, kMenuSecondLayerMode = 6;
constexpr uint16_t kStringNoTrack = 405, kStringTime = 461, kStringTempo = 462, kStringSpeed = 463;
constexpr uint32_t kDisplayOrder = 207;
// The dots add the LED boards' disc (texture 207) in the display's amber
// through the effect ribbons' pair (pack 1, vertex format 16: position,
// texture corner, colour), as triangle lists; the colour rides in each
// vertex's cell value, bytes R, G, B, A.
constexpr uint32_t kDisplayDotState = 0x24114, kDisplayDotStyle = 0x4188000, kDisplayDotTexture = 207;
constexpr uint32_t kDisplayAmber = 0xFF00A5FFu;
// Dots: 50 rows of 132 at a pitch of 0.027.
const DotGrid kDisplayGrid = {DrawStateWords{kDisplayDotState, kDisplayDotStyle | kDisplayDotTexture}, 0, kDisplayOrder,
                              kTtDisplayRows, kTtDisplayColumns, 0.027f, 0.0f, std::bit_cast<float>(kDisplayAmber)};

const DotGridOwner* g_display_owner = nullptr;
// The game's owner: the mesh commands of the interface's item layer, whose
// near view the table stands in, each dot quad moved by its display node.
DotGridMaterial g_game_display_material;
const DotGridOwner kGameDisplayOwner = {&g_game_display_material, 1};

const DotGridOwner* display_owner() {
  if (g_display_owner) return g_display_owner;
  if (!g_gfx_layers) return nullptr;
  uint32_t mesh = 0, item = 0;
  uint8_t overlay = 0;
  ui_resolve_draw_layer(0, &mesh, &item, &overlay);
  g_game_display_material.list = &g_gfx_layers[item].lists[GFX_CLASS_MESH_COMMANDS];
  g_game_display_material.calls = DrawCallTriples{};
  g_game_display_material.calls.item = env_dot_grid_upload_constants;
  return &kGameDisplayOwner;
}


// The three lights of the table: warm key, cool fill, cool rim; each the
// renderer's five-vector light record.
const float kLightRecords[3][20] = {
    {0, 0.125f, 0.1f, 0, 0, 1, 0.5f, 0.1f, 1, 0.95f, 0.5f, 1, 0.3f, 0.5f, 1, 1, 0.3f, 0.5f, 1, 0.1f},
    {0, 0, 0.125f, 0, 0, 0, 1, 0, 1, 0.95f, 0.5f, 1, 0.3f, 0.5f, 1, 1, 0.3f, 0.5f, 1, 0.1f},
    {0, 0.125f, 0, 0, 0, 1, 0, 0, 1, 0.95f, 0.5f, 1, 0.3f, 0.5f, 1, 1, 0.3f, 0.5f, 1, 0.1f},
};

const char* string_or(uint32_t id, const char* fallback) {
  uint32_t length = 0;
  const char* text = fe_string_lookup(&length, id);
  return text && length ? text : fallback;
}

bool valid_node(uint8_t node, uint32_t count) { return node != kTtNoNode && node < count; }

// A node's parts are hidden by collapsing its axes (its place is kept).
void hide_node(Mat34* m) {
  for (Vec4& row : m->r) row = Vec4{0, 0, 0, row.w};
}

void turn_about_y(Mat34* m, float angle) {
  Mat34 r;
  mat34_rotation_y(&r, angle);
  mat34_mul(*m, r, m);
}

float deck_display_seconds(const TtDeck& d) {
  const float p = music_stems_position(&d.transport.stems) + fe_tt_offset_seconds();
  return std::isfinite(p) ? std::max(0.0f, p) : 0.0f;
}

void pose_deck(const TtDeck& d, uint32_t k, Mat34* nodes, uint32_t count) {
  const bool loaded = d.transport.stems.level != nullptr;
  if (valid_node(d.nodes[kTtNodeTempo], count))
    mat34_translate_along_xyz(&nodes[d.nodes[kTtNodeTempo]], nodes[d.nodes[kTtNodeTempo]], 0, 0,
                              -(d.transport.speed - 1.0f) * 2.5f * kFaderTravel);
  if (valid_node(d.nodes[kTtNodeHighlight], count) && k != g_tt.current) hide_node(&nodes[d.nodes[kTtNodeHighlight]]);
  if (valid_node(d.nodes[kTtNodeTonearm], count)) {
    Mat34 swing;
    mat34_from_yaw_pitch_sc(&swing, Vec4{std::sin(d.wobble), std::sin(d.tonearm), 0, 0},
                            Vec4{std::cos(d.wobble), std::cos(d.tonearm), 1, 1});
    mat34_mul(nodes[d.nodes[kTtNodeTonearm]], swing, &nodes[d.nodes[kTtNodeTonearm]]);
  }
  uint32_t light = 0;
  if (loaded) {
    const float t = deck_display_seconds(d);
    const float bps = d.transport.bpm / 60.0f;
    const float offset = d.track < kTtTracks ? g_tt.tracks[d.track].beat_offset : 0.0f;
    light = fe_tt_beat_light(t * bps + offset, bps);
    if (valid_node(d.nodes[kTtNodePlatter], count))
      turn_about_y(&nodes[d.nodes[kTtNodePlatter]], std::remainder(t * kPlatterRadiansPerSecond, 6.2831855f));
  }
  for (uint32_t b = 0; b < 4; ++b)
    if (valid_node(d.nodes[kTtNodeBeat1 + b], count) && light != b + 1) hide_node(&nodes[d.nodes[kTtNodeBeat1 + b]]);
}

}  // namespace

void fe_tt_set_display_owner(const DotGridOwner* owner) { g_display_owner = owner; }

void fe_tt_set_lights() {
  const Vec4 one{1, 1, 1, 1};
  for (uint32_t i = 0; i < 3; ++i) {
    LightDesc desc;
    static_assert(sizeof desc == sizeof kLightRecords[i]);
    std::memcpy(&desc, kLightRecords[i], sizeof desc);
    gfx_set_light_slot(10 + i, kIdentityMat34, desc, one, one);
  }
}

void fe_tt_time_line(char* out, const char* label, float seconds, float length) {
  auto split = [](float s, int* minutes, float* rest) {
    s = std::isfinite(s) ? std::max(0.0f, s) : 0.0f;
    *minutes = int(std::floor(s / 60.0f));
    *rest = s - 60.0f * float(*minutes);
  };
  int pm = 0, lm = 0;
  float ps = 0, ls = 0;
  split(seconds, &pm, &ps);
  split(length, &lm, &ls);
  core_format_bounded(out, "%s: %i:%04.1f / %i:%04.1f", label, pm, double(ps), lm, double(ls));
}

void fe_tt_speed_line(char* out, const char* speed_label, float speed, const char* tempo_label, float bpm) {
  core_format_bounded(out, "%s: % 0.2f %s: % 6.1f", speed_label, double(speed), tempo_label, double(speed * bpm));
}

void fe_tt_fill_bar(uint32_t* bits, uint32_t band, int32_t height) {
  if (band >= kTtMeterBands || height <= 0) return;
  height = std::min<int32_t>(height, int32_t(kTtMeterTallest));
  for (int32_t r = 47 - height; r <= 46; ++r)
    for (uint32_t c = 2 + 13 * band; c <= 12 + 13 * band; ++c) env_set_dot_cell(bits, kDisplayGrid, uint32_t(r), c, true);
}

void fe_tt_draw_baseline(uint32_t* bits) {
  for (uint32_t c = 2; c <= 129; ++c) env_set_dot_cell(bits, kDisplayGrid, 47, c, true);
}

void fe_tt_build_display(uint32_t deck, uint32_t* bits) {
  if (deck > 1 || !bits) return;
  const TtDeck& d = g_tt.decks[deck];
  const bool loaded = d.transport.stems.level != nullptr && d.track < kTtTracks;
  const char* name = string_or(loaded ? g_tt.list[d.track].string_id : kStringNoTrack, "");
  env_print_dot_text(name, kDisplayGrid, bits, kTtDisplayWords, 0);
  if (loaded) {
    char line[256];
    const float t = deck_display_seconds(d);
    fe_tt_time_line(line, string_or(kStringTime, ""), t, d.length);
    env_print_dot_text(line, kDisplayGrid, bits, kTtDisplayWords, 10);
    fe_tt_speed_line(line, string_or(kStringSpeed, ""), d.transport.speed, string_or(kStringTempo, ""), d.transport.bpm);
    env_print_dot_text(line, kDisplayGrid, bits, kTtDisplayWords, 20);
    float env[kMusicValues] = {};
    play_sample_envelope(env, &d.transport.stems.spectra[0], t);
    for (uint32_t k = 0; k < kTtMeterBands; ++k) fe_tt_fill_bar(bits, k, fe_tt_meter_height(env[k + 1]));
  }
  fe_tt_draw_baseline(bits);
}

void fe_tt_draw() {
  if (g_tt.state == kTtOff) return;
  const AdbSpan span = g_tt.model ? adb_row_column_span(g_tt.model, 0, &g_global_db) : AdbSpan{};
  ModelView view;
  if (!span.data || !view.open(span.data, span.size)) return;
  const uint32_t count = std::min<uint32_t>(view.h.node_count, kMaxNodes);
  const ArenaScope scope;
  auto* nodes = static_cast<Mat34*>(arena_alloc(sizeof(Mat34) * std::max<uint32_t>(count, 1), 16));
  const auto* rest = static_cast<const uint8_t*>(view.node_block());
  if (!nodes || !rest || count != view.h.node_count) return;
  for (uint32_t i = 0; i < count; ++i) mat34_copy_from(&nodes[i], rest + i * kModelNodeMatrixSize);

  if (valid_node(g_tt.crossfader_node, count))
    mat34_translate_along_xyz(&nodes[g_tt.crossfader_node], nodes[g_tt.crossfader_node], g_tt.crossfader * kFaderTravel, 0, 0);
  for (uint32_t n = 0; n < 6; ++n)
    if (valid_node(g_tt.needle_nodes[n], count))
      turn_about_y(&nodes[g_tt.needle_nodes[n]], kNeedleRest - kNeedleSweep * g_tt.needles[n].value);
  for (uint32_t k = 0; k < 2; ++k) pose_deck(g_tt.decks[k], k, nodes, count);

  // The table stands in the near view before the interface camera, as the
  // interface's other models do.
  ViewRecord ui_view;
  cam_build_ui_view(&ui_view);
  Mat34 world;
  fe_tt_frame(&world, ui_view.camera);
  ui_draw_posed_model(0, span.data, kUiModelOpaqueState, 0, world, Vec4{1, 1, 1, 1}, nodes);

  // The displays: built every frame, drawn at their nodes.
  const DotGridOwner* owner = display_owner();
  for (uint32_t k = 0; k < 2; ++k) {
    auto* bits = static_cast<uint32_t*>(arena_alloc(kTtDisplayWords * sizeof(uint32_t), 16));
    if (!bits) return;
    std::memset(bits, 0, kTtDisplayWords * sizeof(uint32_t));
    fe_tt_build_display(k, bits);
    const uint8_t node = g_tt.decks[k].nodes[kTtNodeDisplay];
    if (!owner || !valid_node(node, count)) continue;
    // The node's place on the model: its parents' chain, root last.
    Mat34 placed = nodes[node];
    for (uint32_t p = view.parent(node), guard = 0; p != 0 && p - 1 < count && guard < count; p = view.parent(p - 1), ++guard)
      mat34_mul(nodes[p - 1], placed, &placed);
    mat34_mul(world, placed, &placed);
    // The grid's columns run along -x of the node: the viewer faces the
    // screen from the table's front, where the node's +x points left.
    for (Vec4& row : placed.r) row.x = -row.x;
    env_draw_dot_grid(*owner, kDisplayGrid, placed, bits, kTtDisplayWords);
  }
}

bool fe_tt_node_rest(uint8_t node, Mat34* out) {
  const AdbSpan span = g_tt.model ? adb_row_column_span(g_tt.model, 0, &g_global_db) : AdbSpan{};
  ModelView view;
  if (!span.data || !view.open(span.data, span.size)) return false;
  const auto* rest = static_cast<const uint8_t*>(view.node_block());
  const uint32_t count = view.h.node_count;
  if (!rest || !valid_node(node, count)) return false;
  mat34_copy_from(out, rest + node * kModelNodeMatrixSize);
  for (uint32_t p = view.parent(node), guard = 0; p != 0 && p - 1 < count && guard < count; p = view.parent(p - 1), ++guard) {
    Mat34 parent;
    mat34_copy_from(&parent, rest + (p - 1) * kModelNodeMatrixSize);
    mat34_mul(parent, *out, out);
  }
  return true;
}

void fe_tt_frame(Mat34* out, const Mat34& camera) {
  Mat34 tilt;
  mat34_rotation_x_translate(&tilt, Vec4{std::sin(kTableTilt), 0, 0, 0}, Vec4{std::cos(kTableTilt), 0, 0, 0},
                             Vec4{0, kTableHeight + g_tt.slide, kTableDistance, 0});
  mat34_mul(camera, tilt, out);
}
