/*
 * Runs each lane item through a small state machine: pending, then passed or hit, then done. The
 * update steps items forwards, or, when time runs back, lets the rewind step reopen them from
 * their end rows and stored events. Passes are scored by a separate settling call, which looks
 * only at items still pending. Skipping and cancelling store an event that was never applied, so a
 * later undo leaves the statistics alone. Lookups and drawing read the same array and rely on its
 * ascending times.
 */
#include "play/items/lane_items.h"

#include <algorithm>
#include <cmath>

#include "audio/sounds/cue_set.h"
#include "core/memory/arena.h"
#include "core/system/frame_state.h"
#include "core/math/random.h"
#include "fx/lanes/variants.h"
#include "play/draw/layout.h"
#include "play/level/seams.h"
#include "play/items/pickups.h"
#include "play/level/player_level.h"
#include "play/ship/steering.h"
#include "play/song/play.h"

namespace {

// The approach cue's sound: this slot plus the song's number.
constexpr uint32_t kLaneItemApproachSlot = 56;
constexpr uint32_t kLaneItemHitSlot = 53;
// Ends within one 2-row slot share an approach cue.
constexpr float kApproachSlotRows = 2.0f;
constexpr float kApproachSlotTolerance = 0.0001f;
// Display rows lag the hit line by this much.
constexpr float kDisplayLag = 0.25f;
// Rows of the playfield at which a pass pops up.
constexpr float kPassPopupRow = 10.0f;

// Wraps modulo 2^32 by unsigned arithmetic.
uint32_t lane_flicker_step(uint32_t size) { return size * 1664525u + 1013904223u; }

int32_t lane_player(const LaneItemList* list) { return list->owner ? list->owner->player : 0; }

ScreenPoint lane_point(const LaneItemList* list, float row_offset, int32_t lane) {
  const Vec4 p = play_row_lane_to_screen(lane_player(list), row_offset, row_offset, float(lane), float(lane));
  return ScreenPoint{p.x, p.y};
}

float lane_display_row() { return play_display_row(g_play.clock.now).x - kDisplayLag; }
float lane_prev_display_row() { return play_prev_display_row().x - kDisplayLag; }

// Ties go to the even multiple under the default rounding mode: an end of 5 gives 4, an end of 7
// gives 8.
float lane_round_to_slot(float end) { return kApproachSlotRows * std::nearbyint(end / kApproachSlotRows); }

// The event is stored even without an owner, so the item counts as scored and is not taken again.
void lane_score_passed(LaneItemList* list, LaneItem* item, float score) {
  item->scored.time = score;
  item->scored.type = kEventLaneItemPassed;
  item->scored_applied = 1;
  if (!list->owner) return;
  score_apply_event(list->owner, g_play.clock.now, &item->scored.part, kEventLaneItemPassed, item->lane,
                    lane_point(list, kPassPopupRow, item->lane), score, score);
}

// An applied event is undone through the statistics; one never applied is
// only emptied.
void lane_undo(LaneItemList* list, LaneItem* item) {
  // The flag must be cleared afterwards, or a second undo would take the same points back twice.
  if (item->scored_applied && list->owner) score_undo_event(list->owner, &item->scored);
  else item->scored = kEmptyEvent;
  item->scored_applied = 0;
}

// The event is recorded at the current rows, which later time both the fade and the undo. A pickup
// is given at most once: rewinding leaves the spent mark set, so a second hit on the same item
// gives none.
void lane_item_hit(LaneItemList* list, LaneItem* item, float value) {
  const ScreenPoint at = lane_point(list, item->time - value, item->lane);
  PlayerLevel* level = list->owner;
  item->state = kLaneItemHit;
  if (!level) return;
  snd_cue_play_at(&level->cues, CuePoint{at.x, at.y, 0.0f}, kLaneItemHitSlot, 1.0f, 255);
  score_record_event(&item->scored, kEventLaneItemHit, level, g_play.clock.now, value, item->lane, at);
  item->scored_applied = 1;
  if (item->pickup_armed) {
    play_give_harmful_pickup(level);
    item->pickup_armed = 0;
    item->pickup_spent = 1;
  }
}

void lane_item_step(LaneItemList* list, LaneItem* item, float value, float radius, int32_t ship_lane, float distance) {
  switch (item->state) {
    case kLaneItemPending: {
      // Tested before the hit, so an item whose end has been reached can no longer strike the
      // ship.
      if (item->end <= value) {
        item->state = kLaneItemPassed;
        return;
      }
      if (!item->pickup_spent) {
        const float appear = item->time - play_lane_item_appear_rows();
        // True just in the frame that crosses the line: with time 100 and 40 appear rows, a step
        // from display row 59.8 to 60.1 arms the item.
        const bool came_into_view = distance >= appear && lane_prev_display_row() < appear;
        const bool coached = list->owner && (list->owner->level_flags & kLevelNibble2);
        if (came_into_view && item->pickup_mark && !coached) item->pickup_armed = 1;
      }
      // The item must have been behind the previous frame's rows already, and by no more than 3.25
      // rows now: an item at 100 can hit until row 103.25.
      if (item->lane == ship_lane && item->time < g_play.clock.prev_rows && item->time - value >= kLaneItemHitReach)
        lane_item_hit(list, item, value);
      return;
    }
    case kLaneItemPassed:
      // The radius is rows per second and turns the linger into rows: at 8 rows per second, half a
      // second is 4 rows.
      if (distance >= item->end + kLaneItemPassedLingerSeconds * radius) item->state = kLaneItemDone;
      return;
    case kLaneItemHit:
      if (value >= item->scored.time + kLaneItemHitFadeSeconds * radius) item->state = kLaneItemDone;
      return;
    default: return;
  }
}

}  // namespace

float play_lane_item_appear_rows() {
  // The reach is divided by the row width to give rows; a width not yet set counts as 1 rather
  // than dividing by zero.
  const float row_width = g_play_view.row_width > 0.0f ? g_play_view.row_width : 1.0f;
  return g_lane_item_reach / row_width + g_play.layout.rows_ahead;
}

void play_init_lane_item(int32_t count, LaneItemList* list, float time, int32_t lane, float end, bool mark) {
  LaneItem& item = list->items[count];
  item = LaneItem{};
  item.time = time;
  item.lane = lane;
  item.end = end;
  item.state = kLaneItemPending;
  item.pickup_mark = mark || play_modifier_nibble(g_play.play_modifiers, 2) == 2;
  // Two draws per item from the shared generator; changing their number or order shifts what later
  // users of it receive.
  item.seed = rand_next(&g_rand_state);
  item.flicker_seed = rand_next(&g_rand_state);
  item.scored = kEmptyEvent;
}

void play_reset_lane_items(LaneItemList* list) {
  for (int32_t i = 0; i < list->count; ++i) {
    list->items[i].state = kLaneItemPending;
    list->items[i].scored = kEmptyEvent;
    list->items[i].scored_applied = 0;
  }
}

// Works on a sorted array of pointers in scratch memory, since grouping needs neighbours by end
// while the list itself must stay in time order. The scratch mark is restored before returning.
void play_schedule_lane_items(LaneItemList* list, CueSet* cues, int32_t song_number) {
  if (list->count <= 0 || !cues) return;
  uint8_t* mark = arena_scratch_mark();
  LaneItem** by_end = arena_scratch_array<LaneItem*>(uint64_t(list->count));
  for (int32_t i = 0; i < list->count; ++i) by_end[i] = &list->items[i];
  // Stable, so items with equal ends keep chart order and the same one leads the group, which
  // decides where the cue sounds.
  std::stable_sort(by_end, by_end + list->count, [](const LaneItem* first, const LaneItem* second) { return first->end < second->end; });
  const uint32_t slot = kLaneItemApproachSlot + uint32_t(std::max(song_number, 0));
  for (int32_t g = 0; g < list->count;) {
    const float first = lane_round_to_slot(by_end[g]->end);
    // Ends 15.2, 16.4 and 16.9 all round to 16 and share one cue; 17.3 rounds to 18 and starts the
    // next group.
    int32_t n = 1;
    while (g + n < list->count && lane_round_to_slot(by_end[g + n]->end) <= first + kApproachSlotTolerance) ++n;
    const LaneItem* lead = by_end[g];
    const ScreenPoint at = lane_point(list, lead->time - lead->end, lead->lane);
    // The last argument grows with the group's size: 0 for a single item, up to 3 for four or
    // more.
    snd_cue_push_flags(cues, slot, CuePoint{at.x, at.y, 0.0f}, first, 1.0f, uint8_t(std::min(n, 4) - 1));
    g += n;
  }
  arena_scratch_restore(mark);
}

// The three steps run in this order so that one call can carry an item all the way from done to
// pending after a long jump back. Done items are reopened first, then events at or after the new
// rows are undone, then passed items whose end lies ahead again become pending.
void play_rewind_lane_items(LaneItemList* list, float value, float rows_per_second) {
  const float d = lane_display_row();
  for (int32_t i = 0; i < list->count; ++i) {
    LaneItem* item = &list->items[i];
    if (item->state == kLaneItemDone) {
      const bool passed = item->scored.type == kEventLaneItemPassed;
      // A pass left unscored (its end came before time + 12) reopens as
      // passed too, or it would vanish for good on the way back.
      if ((passed || item->scored.empty()) && item->end + kLaneItemPassedLingerSeconds * rows_per_second >= d)
        item->state = kLaneItemPassed;
      else if (!passed && !item->scored.empty() && item->scored.time + kLaneItemHitFadeSeconds * rows_per_second >= value)
        item->state = kLaneItemHit;
    }
    // A hit at row 101 is undone once time is back at 101 or earlier, and the item can hit again.
    if (item->state == kLaneItemHit && item->scored.time >= value) {
      item->state = kLaneItemPending;
      lane_undo(list, item);
    } else if (item->scored.type == kEventLaneItemPassed && item->scored.time > value) {
      lane_undo(list, item);
    }
    if (item->state == kLaneItemPassed && item->end >= value) item->state = kLaneItemPending;
  }
}

void play_update_lane_items(LaneItemList* list, float time, float rows_per_second, bool reversed) {
  if (reversed) play_rewind_lane_items(list, time, rows_per_second);
  const PlayerLevel* level = list->owner;
  // Without a ship the lane is -1, which matches no ordinary lane, so items pass without hitting.
  const int32_t ship_lane = level && level->ship ? play_ship_current_lane(level->ship) : -1;
  const float d = lane_display_row();
  for (int32_t i = 0; i < list->count; ++i) {
    LaneItem* item = &list->items[i];
    if (item->state == kLaneItemDone) continue;
    if (!reversed) lane_item_step(list, item, time, rows_per_second, ship_lane, d);
    // Steps in both directions of time, so the flicker goes on while rewinding and is not itself
    // undone.
    item->flicker_seed = lane_flicker_step(item->flicker_seed);
  }
}

void play_settle_lane_items(LaneItemList* list, float x_value) {
  for (int32_t i = 0; i < list->count; ++i) {
    LaneItem* item = &list->items[i];
    // An item at 100 is scored once x reaches 112. The event takes row 112 rather than x, so the
    // undo falls on the same row whatever the frame rate. The empty test keeps it from scoring
    // twice.
    if (item->state == kLaneItemPending && item->scored.empty() && item->time + kLaneItemPassRows <= x_value)
      lane_score_passed(list, item, item->time + kLaneItemPassRows);
  }
}

void play_fire_pending_lane_items(LaneItemList* list) {
  for (int32_t i = 0; i < list->count; ++i) {
    LaneItem* item = &list->items[i];
    if (item->state != kLaneItemPending || !item->scored.empty()) continue;
    // The event keeps its regular row even when that lies beyond the song's end.
    lane_score_passed(list, item, item->time + kLaneItemPassRows);
    item->state = kLaneItemDone;
  }
}

void play_skip_passed_lane_items(LaneItemList* list, float x_value) {
  for (int32_t i = 0; i < list->count; ++i) {
    LaneItem* item = &list->items[i];
    if (item->time > x_value - kLaneItemPassRows) continue;
    item->state = kLaneItemDone;
    // The event is filled in so that the item reads as passed, but not marked applied: rewinding
    // before its row merely empties it.
    item->scored = ScoredEvent{item->time + kLaneItemPassRows, {0, 1, 0}, kEventLaneItemPassed};
    item->scored_applied = 0;
  }
}

void play_cancel_lane_items(LaneItemList* list) {
  for (int32_t i = 0; i < list->count; ++i) {
    LaneItem* item = &list->items[i];
    if (item->state == kLaneItemDone || !item->scored.empty()) continue;
    item->state = kLaneItemDone;
    // The row 1e30 lies beyond any song position, so the first rewind step empties the event and
    // the item can come back to life.
    item->scored = ScoredEvent{1e30f, {0, 0, 0}, kEventLaneItemPassed};
    item->scored_applied = 0;
  }
}

void play_close_lane_items(LaneItemList* list) {
  // Events stay untouched because the rewind step needs them to tell a hit from a pass when it
  // reopens items.
  for (int32_t i = 0; i < list->count; ++i) list->items[i].state = kLaneItemDone;
}

// Start is only a hint and is clamped into the list. The walk goes back while the previous item is
// still at or after x, or forwards until one is; running off the end gives null.
LaneItem* play_walk_to_lane_item(const LaneItemList* list, int32_t start, float x_value) {
  LaneItem* items = list->items;
  if (list->count <= 0 || !items) return nullptr;
  start = std::clamp(start, 0, list->count - 1);
  if (x_value == items[start].time) return &items[start];
  if (x_value < items[start].time) {
    while (start > 0 && x_value <= items[start - 1].time) --start;
    return &items[start];
  }
  while (start < list->count && items[start].time < x_value) ++start;
  return start < list->count ? &items[start] : nullptr;
}

LaneItem* play_find_lane_item_from(const LaneItemList* list, float x_value) {
  if (list->count <= 0 || !list->items) return nullptr;
  int32_t i = list->count / 2;
  if (list->count >= 8) {
    // Halving steps bring the hint close and the walk finishes exactly. For 32 items it starts at
    // 16 and moves by 8, 4 and 2, so it stays between 2 and 30; the steps add up to less than the
    // start, which keeps the index in bounds.
    for (int32_t step = i / 2; step > 1; step /= 2) i += x_value <= list->items[i].time ? -step : step;
  }
  return play_walk_to_lane_item(list, i, x_value);
}

LaneItem* play_find_item_at_time(const LaneItemList* list, float value) {
  if (!list || list->count <= 0) return nullptr;
  LaneItem* item = play_find_lane_item_from(list, value);
  return item && std::fabs(item->time - value) <= kLaneItemTimeTolerance ? item : nullptr;
}

int32_t play_collect_lane_item_draws(const LaneItemList* list, float draws, float value, float radius, LaneItemDraw* out,
                                     int32_t capacity) {
  const float appear = play_lane_item_appear_rows();
  int32_t n = 0;
  for (int32_t i = 0; i < list->count && n < capacity; ++i) {
    const LaneItem& item = list->items[i];
    if (item.state == kLaneItemDone || item.time > draws + appear || item.end < draws - kLaneItemPassedLingerSeconds * radius)
      continue;
    LaneItemDraw& draw = out[n++];
    draw.item = &item;
    draw.frozen = item.end <= draws;
    if (item.state == kLaneItemHit) {
      // Constant, so the item stands where it was struck: time 100 hit at 102.5 stays at -2.5.
      draw.row_offset = item.time - item.scored.time;
      const float q = (value - item.scored.time) / (kLaneItemHitFadeSeconds * radius);
      draw.alpha = 1.0f - std::clamp(q, 0.0f, 1.0f);
    } else {
      // Follows the display row until the end and then holds: with time 100 and end 104, the
      // offset is 10 at row 90 and stays at -4 from row 104 on.
      draw.row_offset = item.time - item.end + std::max(item.end - draws, 0.0f);
      draw.alpha = 1.0f;
    }
  }
  return n;
}
