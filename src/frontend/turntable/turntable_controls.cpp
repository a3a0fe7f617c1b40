// The turntable's pointer controls: hot-spots on the model's controls, and
// the drags of the crossfader, the tempo sliders and the platters.
#include <algorithm>
#include <cmath>

#include "core/math/rotation.h"
#include "frontend/turntable/turntable.h"
#include "frontend/turntable/turntable_parts.h"
#include "input/actions.h"
#include "input/controller_types.h"
#include "input/input.h"
#include "render/view/cameras.h"
#include "render/view/records.h"
#include "ui/nav/pointer.h"

namespace {

constexpr float kDragTravel = 0.36f;
constexpr float kSecondsPerRadian = 0.2864789f;  // the platter turns 200 degrees a second of music
constexpr float kStillAngle = 1.0f / 1024.0f;
constexpr uint32_t kPointerLeft = 1;
enum TtHotspot : uint32_t { kSpotFader, kSpotTempo, kSpotPlatter, kSpotPlay, kSpotLoad };

// The table stands in the near view, as the menu's ship does: its controls
// are the overlay's targets.
Mat34 table_frame() {
  ViewRecord view;
  cam_build_ui_view(&view);
  Mat34 frame;
  fe_tt_frame(&frame, view.camera);
  return frame;
}

// The pointer on the deck's top, in table units (x across, z away); false
// when the ray runs along the top.
bool pointer_on_table(float* x, float* z) {
  const Mat34 frame = table_frame();
  Mat34 lay_down;
  mat34_rotation_x_translate(&lay_down, Vec4{1, 0, 0, 0}, Vec4{0, 0, 0, 0}, Vec4{0, 0, 0, 0});
  Mat34 plane;
  mat34_mul(frame, lay_down, &plane);
  Vec4 p{};
  if (!ui_intersect_ray_z_plane(plane, g_ui_pointer.overlay_ray, &p)) return false;
  *x = p.x;
  *z = p.y;
  return std::isfinite(*x) && std::isfinite(*z);
}

float platter_angle(uint32_t deck, float x, float z) {
  Mat34 at;
  const float cx = fe_tt_node_rest(g_tt.decks[deck].nodes[kTtNodePlatter], &at) ? at.r[0].w : 0.0f;
  const float cz = fe_tt_node_rest(g_tt.decks[deck].nodes[kTtNodePlatter], &at) ? at.r[2].w : 0.0f;
  return std::atan2(z - cz, x - cx);
}

void start_drag(int32_t mode, uint32_t deck) {
  float x = 0.0f, z = 0.0f;
  if (!pointer_on_table(&x, &z)) return;
  TtDrag& d = g_tt.drag;
  d = TtDrag{};
  d.mode = mode;
  TtDeck& k = g_tt.decks[deck & 1u];
  if (mode == kTtDragFader) {
    d.start_x = x - g_tt.crossfader * kDragTravel;
  } else if (mode >= kTtDragPlatter) {
    d.time = std::max(0.0f, music_stems_position(&k.transport.stems));
    d.last_angle = platter_angle(deck & 1u, x, z);
  } else {
    // The slider keeps its place under the pointer.
    const float factor = (k.transport.speed - 1.0f) / 0.4f;
    d.start_x = z + kDragTravel * factor;
  }
}

int32_t spot_click(uint32_t kind, uint32_t deck, const Vec4&, const Vec4&) {
  if (kind != kSpotFader) g_tt.current = uint8_t(deck & 1u);
  switch (kind) {
    case kSpotFader: start_drag(kTtDragFader, 0); break;
    case kSpotTempo: start_drag(int32_t(kTtDragTempo + (deck & 1u)), deck); break;
    case kSpotPlatter: start_drag(int32_t(kTtDragPlatter + (deck & 1u)), deck); break;
    case kSpotPlay: fe_tt_play_or_load(deck & 1u); break;
    default: fe_tt_open_song_choice(deck & 1u); break;
  }
  return 1;
}

void add_spot(uint8_t node, uint32_t kind, uint32_t deck, const Mat34& frame, float hx, float hy, float hz) {
  Mat34 at;
  // A control whose node is missing gets no hot-spot.
  if (!fe_tt_node_rest(node, &at)) return;
  Mat34 world;
  mat34_mul(frame, at, &world);
  const float half[3] = {hx, hy, hz};
  ui_add_pick_target(&g_ui_pointer.overlay, PickCallbacks{spot_click, nullptr, nullptr, kind, deck}, world, half);
}

void drag_step(float dt) {
  TtDrag& d = g_tt.drag;
  const uint32_t deck = uint32_t(d.mode) & 1u;
  TtDeck& k = g_tt.decks[deck];
  if (!(g_pointer_current.buttons & kPointerLeft)) {
    if (d.mode >= kTtDragPlatter) {
      music_release_deck(&k.transport);
      fe_tt_sync_deck(deck);
    }
    d = TtDrag{};
    return;
  }
  float x = 0.0f, z = 0.0f;
  if (!pointer_on_table(&x, &z)) return;
  if (d.mode == kTtDragFader) {
    g_tt.crossfader = std::clamp((x - d.start_x) / kDragTravel, -1.0f, 1.0f);
  } else if (d.mode < kTtDragPlatter) {
    music_deck_set_speed_quantised(&k.transport, std::clamp(-(z - d.start_x) / kDragTravel, -1.0f, 1.0f));
  } else if (k.transport.stems.level) {
    const float a = platter_angle(deck, x, z);
    const float m = std::remainder(a - d.last_angle, 6.2831855f);
    // Held inside the record: before its start the platter does not wind up.
    d.time = std::clamp(d.time + m * kSecondsPerRadian, 0.0f, k.length);
    const int32_t direction = std::fabs(m) <= kStillAngle ? 0 : m > 0.0f ? 1 : -1;
    music_seek_deck(&k.transport, d.time, direction, dt);
    d.last_angle = a;
  }
}

}  // namespace

float fe_tt_axis(int action) { return inp_menu_action_axis(action, g_current_player); }

void fe_tt_pointer_controls(float dt) {
  if (g_tt.drag.mode != kTtNoDrag) {
    drag_step(dt);
    return;
  }
  const Mat34 frame = table_frame();
  add_spot(g_tt.crossfader_node, kSpotFader, 0, frame, 0.15f, 0.1f, 0.1f);
  for (uint32_t k = 0; k < 2; ++k) {
    const TtDeck& d = g_tt.decks[k];
    add_spot(d.nodes[kTtNodeTempo], kSpotTempo, k, frame, 0.15f, 0.1f, 0.1f);
    add_spot(d.nodes[kTtNodePlatter], kSpotPlatter, k, frame, 1.2f, 0.1f, 1.2f);
    add_spot(d.nodes[kTtNodePlay], kSpotPlay, k, frame, 0.5f, 0.5f, 0.5f);
    add_spot(d.nodes[kTtNodeLoad], kSpotLoad, k, frame, 0.5f, 0.5f, 0.5f);
  }
}

// The four extra tracks are not in the archive yet: their rows load an empty
// deck until their levels are made.
const LevelDescriptor* fe_tt_extra_track_level(uint32_t) { return nullptr; }
