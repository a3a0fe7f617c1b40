/*
 * Keeps the HUD's state and runs its update. The level's hooks copy a frame's inputs into g_hud,
 * and hud_update then moves each part between hidden, appearing, shown and hiding, calls the pose
 * and screen steps, animates the gauges and paints the boards. Motion comes from springs given a
 * target and a rate, with kicks added to their velocity when something changes. Several steps
 * react to a change of state by comparing it with the previous_* fields, so these are copied last.
 * Models are found in the global database and referenced there.
 */
#include "frontend/hud/state.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "core/system/frame_state.h"
#include "core/text/hash.h"
#include "core/math/scalar.h"
#include "core/math/random.h"
#include "data/database/asset_database.h"
#include "data/loading/global_load.h"
#include "data/loading/loader.h"
#include "core/memory/arena.h"
#include "data_tables/render/model_row.h"
#include "frontend/hud/draw.h"
#include "platform/os/os_harness_notes.h"
#include "play/draw/hud_hooks.h"

// Shared by all the HUD code; hud_reset or hud_play_start must bring the parts into a known state
// before the first update.
HudState g_hud;

namespace {

// The HUD models name their pivot, screen corners and lamp part
// (content/models/hud_*.model). A row without names falls back on the
// declaration order: root, pivot, corner a, corner b, lamps.
constexpr uint8_t kHudPivotNode = 1, kHudCornerNodeA = 2, kHudCornerNodeB = 3, kHudLampsNode = 4;

// A gauge panel's close start while it stays open.
constexpr double kHudPanelOpen = std::numeric_limits<double>::infinity();

// Rows of the HUD models get the load-mask bits of every level's package.
constexpr uint32_t kHudLoadMask = 0x7fe;

const HudElementConfig& hud_part_config(int32_t part) { return kHudConfigs[kHudPartDescs[part].config]; }

// Restarts a flash's timer when it has run past the config's limit.
void hud_restart_flash(HudFlash* flash, float limit) {
  // A flash repeated within the limit keeps its timer, so it brightens without kicking the board
  // again in hud_update_screen.
  if (limit < flash->timer) flash->timer = 0.0f;
}

// Restarts the clocks and draws new seeds from the global generator. The delay set here is counted
// down in the appearing state.
void hud_begin_appear(HudPart* part, const HudElementConfig& config) {
  part->delay = config.appear_delay;
  part->step_counter = 1;
  part->period_timer = 0.0f;
  for (uint32_t& seed : part->seeds) seed = rand_next(&g_rand_state);
  part->clock_a = part->clock_a_end = part->clock_b = part->clock_b_end = 0.0;
}

// Reached from appearing and from a hide that was called off. Only a screen that is off is powered
// up; one already opening or on keeps its progress.
void hud_enter_shown(HudPart* part, const HudElementConfig& config) {
  part->swing.target = 1.0f;
  hud_spring_set_rate(&part->swing, config.shown_rate);
  if (part->screen == kHudScreenOff) {
    part->power.target = 1.0f;
    hud_spring_set_rate(&part->power, config.power_rate);
    part->screen = kHudScreenPowering;
  }
  part->state = kHudShown;
}

// Puts every screen spring at its start with no velocity, so the next power-up begins the same way
// wherever this one stopped. The swing is not touched, as it belongs to the part and not to its
// screen.
void hud_screen_off(HudPart* part, const HudElementConfig& config) {
  part->power.value = part->power.target = part->power.velocity = 0.0f;
  hud_spring_set_rate(&part->power, config.power_off_rate);
  part->width.value = part->width.target = config.width_start;
  part->height.value = part->height.target = config.height_start;
  part->width.velocity = part->height.velocity = 0.0f;
  part->fade.value = part->fade.target = 1.0f;
  part->fade.velocity = 0.0f;
  part->screen = kHudScreenOff;
}

// One update of a part's state machine. It only sets targets and reads values; the swing itself is
// stepped later, in hud_update_screen. A part in the forced-reset state falls to the default and
// stays there until hud_reset_widgets hides it.
void hud_update_part(int32_t position) {
  HudPart* part = &g_hud.parts[position];
  const HudElementConfig& config = hud_part_config(position);
  switch (part->state) {
    case kHudHidden:
      if (!part->wanted) break;
      // The swing starts from rest here, since hud_hide_now leaves the last value in place.
      part->swing.value = part->swing.target = part->swing.velocity = 0.0f;
      hud_spring_set_rate(&part->swing, config.appear_rate);
      hud_begin_appear(part, config);
      part->state = kHudAppearing;
      break;
    case kHudAppearing:
      if (!part->wanted) {
        // The delay is not set anew, so whatever is left of the appear delay is waited out before
        // the part swings back.
        part->state = kHudHiding;
        part->hide_time = 0.0f;
        break;
      }
      part->delay -= kHudStep;
      if (part->delay > 0.0f) break;
      part->delay = 0.0f;
      part->swing.target = 1.0f;
      hud_spring_set_rate(&part->swing, config.shown_rate);
      if (part->swing.value >= 1.0f - config.tolerance) hud_enter_shown(part, config);
      break;
    case kHudShown:
      if (part->wanted) break;
      part->state = kHudHiding;
      part->delay = config.hide_delay;
      part->hide_time = 0.0f;
      break;
    case kHudHiding:
      // Wanted again while hiding: a part still swung in, as during the hide delay, is shown at
      // once. Otherwise it goes back to appearing from where it is.
      if (part->wanted) {
        if (part->swing.value >= 1.0f - config.tolerance) hud_enter_shown(part, config);
        else part->state = kHudAppearing;
        break;
      }
      if (part->delay > 0.0f) {
        part->delay -= kHudStep;
        if (part->delay > 0.0f) break;
      }
      part->delay = 0.0f;
      part->swing.target = 0.0f;
      hud_spring_set_rate(&part->swing, config.appear_rate);
      // Counts only after the hide delay has run out, so it measures the swing back and the fade
      // of the screen.
      part->hide_time += kHudStep;
      // The part is hidden once it has swung back and its board has gone dark. A hide_time of 1
      // ends the wait for LEDs still lit, but not the wait for the swing. Until then the alpha
      // falls as a square root, slowly at first: at 0.75 it is still 0.5.
      if (part->swing.value <= config.tolerance &&
          (part->board == 0 || hud_board_lit_count(part->board, kHudPartDescs[position].config) == 0 ||
           part->hide_time >= 1.0f))
        hud_hide_now(position);
      else
        part->screen_alpha = std::sqrt(std::max(0.0f, 1.0f - part->hide_time));
      break;
    default:
      break;
  }
}

// Clears the animation for a new appearance. The model comes from loading and the value was set
// earlier in the same frame, so both survive; keeping `valid` lets the next change still flash.
void hud_reset_gauge(HudGauge* gauge) {
  const uint8_t* model = gauge->model;
  const uint8_t value = gauge->value, valid = gauge->valid;
  *gauge = HudGauge{};
  gauge->model = model;
  gauge->value = value;
  gauge->valid = valid;
}

// Lights the lamps in sequence: row1 runs to 1 once the screen has power, then row2 climbs and
// switches on one lamp after another up to the number of charges.
void hud_update_lamps(HudGauge* gauge, const HudGaugeDesc& desc, const HudPart& part) {
  const int32_t n = g_hud.power_charges;
  const bool screen_on = part.screen != kHudScreenOff;
  // Read before row1 is stepped, so row2 starts on the update after row1 is full.
  const bool row_full = gauge->row1.value > 0.999f;
  gauge->row1.target = screen_on ? 1.0f : 0.0f;
  if (screen_on && part.previous_screen == kHudScreenOff) gauge->row1.velocity = desc.row1_kick;
  gauge->row2.target = row_full ? float(std::max(n - 1, 0)) : 0.0f;
  hud_spring3_step(&gauge->row1, desc.row1_rate);
  hud_spring3_step(&gauge->row2, desc.row2_rate);
  // With three charges row2 heads for 2: lamp 0 lights at once, lamp 1 when row2 reaches 0.9 and
  // lamp 2 at 1.9. The 0.1 is needed because the spring only creeps up on its target. Before row1
  // is full, -0.9 keeps every lamp off.
  const float t = gauge->row1.value > 0.999f ? gauge->row2.value + 0.1f : -0.9f;
  for (int32_t k = 0; k < 5; ++k) {
    HudLamp& lamp = gauge->lamps[k];
    const bool on = float(k) <= t && k < n;
    if (on) {
      lamp.on.target = 1.0f;
      // Only a lamp at rest near 0 gets the kick; one switched on again while fading keeps its own
      // velocity.
      if (std::fabs(lamp.on.value) < 0.001f) lamp.on.velocity = desc.lamp_on_kick;
    } else if (lamp.on.target != 0.0f) {
      // Clearing the target makes the knock happen once for each lamp that goes out. Its strength
      // comes from the first gauge's descriptor, whichever gauge this is.
      lamp.on.target = 0.0f;
      gauge->panel.bounce_offset += 0.5f * kHudGaugeDescs[0].shake_kick;
    }
    const float level = g_hud.power_levels[k];
    lamp.level.target = level;
    // A rising level speeds the lamp up in proportion: 0.5 gives a spin halfway between floor and
    // peak. A faster spin already running is not slowed, and the spring below brings it back to
    // the floor.
    if (level > g_hud.previous_power_levels[k]) {
      const float spin = desc.spin_floor + level * (desc.spin_peak - desc.spin_floor);
      if (spin > lamp.spin.value) {
        lamp.spin.value = spin;
        lamp.spin.velocity = 0.0f;
      }
    }
    lamp.spin.target = desc.spin_floor;
    hud_spring3_step(&lamp.level, desc.lamp_level_rate);
    hud_spring3_step(&lamp.on, desc.lamp_on_rate);
    hud_spring3_step(&lamp.spin, desc.spin_rate);
    // Wrapping to -pi..pi keeps the angle from growing until small steps are lost to float
    // precision.
    lamp.angle = std::remainder(lamp.angle + lamp.spin.value, kMathTwoPi);
  }
}

void hud_note_missing_model(AssetKey key) {
  char line[80];
  std::snprintf(line, sizeof line, "HUD model %08x %08x missing: its part is not drawn", key.ns, key.name);
  os_harness_note(line);
}

uint8_t hud_node_or_none(uint8_t node, uint32_t count) { return node < count ? node : kHudNoNode; }

// The node of that name among the slot's first `count` nodes, or kHudNoNode.
uint8_t hud_named_node_or_none(const ModelView& view, const char* name, uint32_t count) {
  // The count stops at the nodes the slot has copied, so a named node beyond it is treated as
  // absent and its index always fits a byte.
  const uint16_t node = view.find_node(hash_mul33(name, uint32_t(std::strlen(name))));
  return node < count ? uint8_t(node) : kHudNoNode;
}

}  // namespace

// The decay is stored so that stepping needs no exponential. Change the rate only through here, or
// the two disagree.
void hud_spring_set_rate(HudSpring* spring, float rate) {
  spring->rate = rate;
  spring->decay = std::exp(-rate);
}

// Exact solution of a critically damped spring over one update, so it stays stable at any positive
// rate; velocity and rate are per update. From value 0 at rest, target 1 and rate 1, decay is
// 0.368: c is -0.368, e is -0.736, the value becomes 0.264 and the velocity 0.368.
void hud_spring_step(HudSpring* spring) {
  const float d = spring->value - spring->target;
  const float c = spring->decay * (spring->rate * d + spring->velocity);
  const float e = c + spring->decay * d;
  spring->velocity = c - spring->rate * e;
  spring->value = spring->target + e;
}

// For springs that store no rate: a full one is built for the step, at the cost of an exponential
// each call.
void hud_spring3_step(HudSpring3* spring, float rate) {
  HudSpring full = {spring->value, spring->target, spring->velocity, 0.0f, 0.0f};
  hud_spring_set_rate(&full, rate);
  hud_spring_step(&full);
  spring->value = full.value;
  spring->velocity = full.velocity;
}

void hud_update_parts() {
  for (int32_t p = 0; p < kHudPartCount; ++p) hud_update_part(p);
}

// Hides a part at once, without swing or fade, and gives its board back. The full state machine,
// the reset and the release all end here.
void hud_hide_now(int32_t position) {
  HudPart* part = &g_hud.parts[position];
  const HudElementConfig& config = hud_part_config(position);
  if (part->board) hud_free_board(part->board, kHudPartDescs[position].config);
  part->board = 0;
  if (part->screen != kHudScreenOff) hud_screen_off(part, config);
  part->screen_alpha = 1.0f;
  // The largest timer means no restart is pending, and the next flash is past any ordinary limit
  // and so restarts it.
  part->bad = part->good = HudFlash{0.0f, 0.0f, FLT_MAX};
  part->sparkle_count = part->strip_count = 0.0f;
  part->state = kHudHidden;
}

// Brings every part to hidden, whatever its fields held before.
void hud_reset_widgets() {
  for (HudPart& part : g_hud.parts) {
    part.board = 0;
    // The forced state differs from hidden, so the second loop runs hud_hide_now for every part.
    part.state = part.previous_state = kHudForceReset;
    part.screen = part.previous_screen = kHudScreenOff;
    part.wanted = 0;
    part.scroll[0] = part.scroll[1] = 0.0f;
  }
  for (int32_t p = 0; p < kHudPartCount; ++p) {
    HudPart& part = g_hud.parts[p];
    // A forced reset leaves every spring of the part at its start.
    const HudElementConfig& config = hud_part_config(p);
    part.screen = kHudScreenPowering;
    hud_screen_off(&part, config);
    part.swing = HudSpring{};
    hud_spring_set_rate(&part.swing, config.appear_rate);
    if (part.state != kHudHidden) hud_hide_now(p);
    // Makes the next appearance look like a fresh one to hud_update_gauges, which then resets the
    // gauge.
    part.previous_state = kHudHidden;
  }
}

// Each part gives up its handle before the tables are emptied, so none is left naming a board that
// is gone.
void hud_release_led_boards() {
  for (int32_t p = 0; p < kHudPartCount; ++p) {
    if (g_hud.parts[p].state != kHudHidden) hud_hide_now(p);
    g_hud.parts[p].previous_state = kHudHidden;
  }
  hud_empty_board_tables();
}

// Names and declaration order are not mixed: in a model with node names, a missing name leaves
// that node as none.
void hud_find_slot_nodes(HudModelSlot* slot, const ModelView& view) {
  const uint32_t count = slot->node_count;
  if (view.has_node_names()) {
    slot->pivot = hud_named_node_or_none(view, "pivot", count);
    slot->corner_a = hud_named_node_or_none(view, "corner_a", count);
    slot->corner_b = hud_named_node_or_none(view, "corner_b", count);
    slot->lamps = hud_named_node_or_none(view, "lamps", count);
    return;
  }
  slot->pivot = hud_node_or_none(kHudPivotNode, count);
  slot->corner_a = hud_node_or_none(kHudCornerNodeA, count);
  slot->corner_b = hud_node_or_none(kHudCornerNodeB, count);
  slot->lamps = hud_node_or_none(kHudLampsNode, count);
}

// Fills the slots from the global database. A slot is cleared first, so a model that is missing or
// does not open leaves it with no nodes, and the HUD goes on without it.
void hud_load_models() {
  for (int32_t m = 0; m < kHudModelCount; ++m) {
    HudModelSlot& slot = g_hud.slots[m];
    const AssetKey key = kHudModelEntries[m].key;
    const AssetRowHandle row = g_global_db.block_count ? adb_find_linked_model(key.ns, key.name) : AssetRowHandle{};
    slot.model = nullptr;
    slot.node_count = 0;
    slot.pivot = slot.corner_a = slot.corner_b = slot.lamps = kHudNoNode;
    ModelView view;
    if (row) {
      const AdbSpan span = adb_row_column_span(row, 0, &g_global_db);
      // The slot points into the database's own data, so the models have to be looked up again
      // whenever that data is replaced.
      if (view.open(span.data, span.size)) slot.model = span.data;
    }
    if (!slot.model) {
      hud_note_missing_model(key);
      continue;
    }
    const uint32_t count = std::min<uint32_t>(view.h.node_count, kHudMaxNodes);
    slot.node_count = uint8_t(count);
    const uint8_t* nodes = static_cast<const uint8_t*>(view.node_block());
    for (uint32_t i = 0; i < count; ++i) {
      mat34_copy_from(&slot.nodes[i], nodes + i * kModelNodeMatrixSize);
      // Parents name earlier nodes (checked when the row bound): 0 a root, k node k - 1.
      const uint16_t parent = view.parent(i);
      // Node 3 with parent 2 stores 1. A parent beyond the node's own index is stored as none, so
      // a stored parent always comes before its child.
      slot.parents[i] = parent == 0 || parent > i ? kHudNoNode : uint8_t(parent - 1);
    }
    hud_find_slot_nodes(&slot, view);
    hud_seed_oscillators(&slot, *kHudModelEntries[m].ranges);
  }
}

void hud_load_gauge_models() {
  for (int32_t n = 0; n < 2; ++n) {
    const AssetKey key = kHudGaugeDescs[n].model_key;
    g_hud.gauges[n].model = nullptr;
    // A gauge without a model key is meant to have no model, so no note is written;
    // hud_update_gauges skips its lamps by the same test.
    if (key.is_null()) continue;
    const AssetRowHandle row = g_global_db.block_count ? adb_find_linked_model(key.ns, key.name) : AssetRowHandle{};
    ModelView view;
    if (row) {
      const AdbSpan span = adb_row_column_span(row, 0, &g_global_db);
      if (view.open(span.data, span.size)) g_hud.gauges[n].model = span.data;
    }
    if (!g_hud.gauges[n].model) hud_note_missing_model(key);
  }
}

// The boards go first, because hud_reset_widgets zeroes the handles without freeing them.
void hud_reset(uint64_t play_modifiers) {
  hud_release_led_boards();
  hud_load_models();
  hud_load_gauge_models();
  g_hud.score = HudValueState{};
  g_hud.ticker_length = 0;
  g_hud.ticker[0] = 0;
  hud_reset_widgets();
  // Lamps are on only when bits 36 to 39 of the modifiers are all clear; a value of 1 << 36
  // already turns them off.
  g_hud.power_lamps = ((play_modifiers >> 36) & 0xf) == 0;
}

// Sets a gauge's value, 0 for the first gauge and 1 for the second; other indices are ignored. The
// first value ever set only marks the gauge valid, and later changes flash. Values are held to
// 0..255 to fit a byte.
void hud_set_counter_value(int32_t count, int32_t item) {
  if (count < 0 || count > 1) return;
  HudGauge& gauge = g_hud.gauges[count];
  const HudGaugeDesc& desc = kHudGaugeDescs[count];
  HudPart& part = g_hud.parts[desc.part];
  const HudElementConfig& config = hud_part_config(desc.part);
  const uint8_t value = uint8_t(std::clamp(item, 0, 255));
  if (gauge.valid && value != gauge.value) {
    const bool loss = value < gauge.value;
    HudFlash& flash = loss ? part.bad : part.good;
    // Lifts a weak flash to the floor without lowering a stronger one. The velocity is cleared so
    // that an earlier decay does not pull the new flash down at once.
    flash.value = std::max(flash.value, desc.flash_floor);
    flash.spare = 0.0f;
    hud_restart_flash(&flash, config.flash_limit[loss ? 0 : 1]);
    if (loss) {
      gauge.panel.bounce_offset += 0.5f * desc.shake_kick;
    } else {
      // Only a spring already driven up is kicked, so a gain does not make a dark gauge flare.
      if (gauge.lit.target > 0.0f) gauge.lit.velocity += desc.lit_gain_kick;
      if (gauge.powered.target > 0.0f) gauge.powered.velocity += desc.powered_gain_kick;
    }
  }
  gauge.value = value;
  gauge.valid = 1;
}

// Flashes the score's screen for a change, or when the ticker gives way to the score. The first
// valid score does not flash by itself.
void hud_pulse_on_change(HudValueState* state, int32_t new_value, int32_t old_value) {
  HudPart& part = g_hud.parts[kHudPartScore];
  const HudElementConfig& config = hud_part_config(kHudPartScore);
  if ((new_value != old_value && state->valid) || state->ticker_on) {
    float amount = 1.5f, cap = 1.5f;
    bool good = true;
    if (!state->ticker_on) {
      // The difference of two 32-bit scores needs 33 bits.
      const int64_t d = int64_t(new_value) - int64_t(old_value);
      // Grows with the logarithm of the change: 1000 points add about 0.69, 10 points 0.23. The
      // values differ whenever this is reached, so the logarithm never gets 0.
      amount = 0.1f * float(std::log(double(d < 0 ? -d : d)));
      cap = 1.0f;
      good = new_value < old_value;
    }
    HudFlash& flash = good ? part.good : part.bad;
    flash.value = std::min(flash.value + amount, cap);
    hud_restart_flash(&flash, config.flash_limit[good ? 1 : 0]);
  }
  state->value = new_value;
  state->valid = 1;
  state->ticker_on = 0;
}

// Shows a text in place of the score until hud_pulse_on_change runs. The first text flashes at
// full strength; one that replaces a running ticker adds only 0.34, up to 1.5. Null gives an empty
// text, and longer ones are cut to leave room for the terminator.
void hud_set_ticker_text(const char* text) {
  HudPart& part = g_hud.parts[kHudPartScore];
  part.good.value = std::min(part.good.value + (g_hud.score.ticker_on ? 0.34f : 1.5f), 1.5f);
  hud_restart_flash(&part.good, hud_part_config(kHudPartScore).flash_limit[1]);
  int32_t n = 0;
  if (text)
    while (n < kHudTickerCapacity - 1 && text[n]) {
      g_hud.ticker[n] = text[n];
      ++n;
    }
  g_hud.ticker[n] = 0;
  g_hud.ticker_length = n;
  g_hud.score.ticker_on = 1;
}

void hud_update_gauges() {
  for (int32_t n = 0; n < 2; ++n) {
    HudGauge* gauge = &g_hud.gauges[n];
    const HudGaugeDesc& desc = kHudGaugeDescs[n];
    const HudPart& part = g_hud.parts[desc.part];
    if (part.state == kHudHidden) continue;
    // True only on the first update of an appearance, as previous_state is copied at the end of
    // hud_update.
    if (part.previous_state == kHudHidden) {
      hud_reset_gauge(gauge);
      ui_init_panel(&gauge->panel, rand_next(&g_rand_state), 0.0);
    }
    // An infinite close start keeps the panel open for as long as the part is.
    ui_update_panel_clock(gauge->panel.open_time + kHudStep, kHudPanelOpen, &gauge->panel, kFeStyleFront);
    const HudGaugeDesc& springs = kHudGaugeDescs[n];
    const bool screen_on = part.screen == kHudScreenOn;
    const bool powered = part.screen >= kHudScreenPowering;
    // The kicks compare with the old targets and so must come before the targets are set; each
    // then fires once per switch-on.
    if (screen_on && gauge->lit.target != 1.0f) gauge->lit.velocity = springs.lit_kick;
    if (powered && gauge->powered.target != 1.0f) gauge->powered.velocity = springs.powered_kick;
    gauge->lit.target = screen_on ? 1.0f : 0.0f;
    gauge->powered.target = powered ? 1.0f : 0.0f;
    hud_spring3_step(&gauge->lit, springs.lit_rate);
    hud_spring3_step(&gauge->powered, springs.powered_rate);
    if (g_hud.power_lamps && !desc.model_key.is_null()) hud_update_lamps(gauge, desc, part);
  }
  // Copied after both gauges, so each sees the same rise, and copied even when no lamps were
  // updated, so an old rise is not mistaken for a new one.
  for (int32_t k = 0; k < 5; ++k) g_hud.previous_power_levels[k] = g_hud.power_levels[k];
  hud_wobble_pod();
}

// Runs the steps in a fixed order. Part states come first as the rest depend on them, screens
// precede painting as they obtain the boards, and the previous states are saved last so that every
// step sees the same changes.
void hud_update() {
  hud_update_parts();
  hud_step_oscillators();
  hud_pose_pods();
  hud_pose_score_bar();
  hud_update_screens();
  hud_update_gauges();
  hud_paint_gauges();
  hud_paint_score();
  hud_update_board_tables();
  for (HudPart& part : g_hud.parts) {
    part.previous_state = part.state;
    part.previous_screen = part.screen;
  }
}

// Gives the position of the part's screen frame, with y repeated in the fourth lane. When the part
// is hidden or its screen is off, it returns false and leaves *out untouched.
bool hud_part_anchor(int32_t position, Vec4* out) {
  const HudPart& part = g_hud.parts[position];
  if (part.state == kHudHidden || part.screen == kHudScreenOff) return false;
  *out = Vec4{part.frame1.r[0].w, part.frame1.r[1].w, part.frame1.r[2].w, part.frame1.r[1].w};
  return true;
}

bool hud_fuel_anchor(Vec4* out) { return hud_part_anchor(kHudPartFuel, out); }
bool hud_rewind_anchor(Vec4* out) { return hud_part_anchor(kHudPartRewind, out); }

// The second gauge's lamp base, carried by the pose its lamps are drawn in.
bool hud_rewind_point(Vec4* out) {
  const HudPart& part = g_hud.parts[kHudPartRewind];
  if (part.state == kHudHidden || part.screen == kHudScreenOff) return false;
  Mat34 pose;
  hud_rewind_model_pose(&pose);
  *out = mat34_transform_point(pose, kHudGaugeDescs[1].lamp_base);
  return true;
}

// Marks the HUD's models and all they depend on in the load masks, so they count as needed by the
// levels. Models not found are skipped.
void hud_mark_models(LoadMaskArrays* masks) {
  if (!masks || !g_global_db.block_count) return;
  AssetRowHandle rows[kHudModelCount + 2];
  uint32_t count = 0;
  for (const HudModelEntry& entry : kHudModelEntries)
    if (const AssetRowHandle row = adb_find_linked_model(entry.key.ns, entry.key.name)) rows[count++] = row;
  for (const HudGaugeDesc& desc : kHudGaugeDescs)
    if (!desc.model_key.is_null())
      if (const AssetRowHandle row = adb_find_linked_model(desc.model_key.ns, desc.model_key.name))
        rows[count++] = row;
  if (!count) return;
  uint32_t all_count = 0;
  const ArenaMark mark = arena_mark();
  AssetRowHandle* all = adb_gather_dependencies(count, rows, &all_count);
  if (all) adb_mark_refs(all_count, all, kHudLoadMask, masks->table_masks);
  // Rewound only after the gathered rows have been read for marking.
  arena_restore(mark);
}

// ---- The level's hooks -------------------------------------------------------------

void hud_play_reset(uint64_t play_modifiers) { hud_reset(play_modifiers); }

// Looks the models up again and hides every part, but unlike hud_reset keeps the score, the ticker
// text and the lamp setting.
void hud_play_start() {
  hud_load_models();
  hud_load_gauge_models();
  hud_reset_widgets();
}

// Copies the frame's inputs into g_hud before the update, so that flashes started here reach the
// boards in the same frame.
void hud_play_update(const PlayHudFrame* frame) {
  g_hud.parts[kHudPartFuel].wanted = (frame->wanted & kHudWantFuel) ? 1 : 0;
  g_hud.parts[kHudPartRewind].wanted = (frame->wanted & kHudWantRewind) ? 1 : 0;
  g_hud.parts[kHudPartScore].wanted = (frame->wanted & kHudWantScore) ? 1 : 0;
  if (frame->ticker_streak > 0) {
    // The longest text, ten digits with " STREAK" and the terminator, takes 18 characters.
    char ticker[32];
    std::snprintf(ticker, sizeof ticker, "%d STREAK", int(frame->ticker_streak));
    hud_set_ticker_text(ticker);
  }
  // Comes after the ticker: if a frame carries both, the score wins, because the pulse switches
  // the ticker off. The change is measured against the score shown last.
  if (frame->pulse_score) hud_pulse_on_change(&g_hud.score, frame->score, g_hud.score.value);
  g_hud.power_charges = frame->power_charges;
  for (int32_t k = 0; k < 5; ++k) g_hud.power_levels[k] = frame->power_levels[k];
  for (int32_t j = 0; j < 11; ++j) g_hud.audio_levels[j] = frame->audio_levels[j];
  hud_set_counter_value(0, frame->fuel);
  hud_set_counter_value(1, frame->rewind);
  hud_update();
}

void hud_play_stop() { hud_release_led_boards(); }

void hud_play_draw() { hud_draw(); }
