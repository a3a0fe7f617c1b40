// The rewind property tests' stand-ins: the first song's stems rendered
// as in-memory sample records, and a stage that owns lane items only.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <random>
#include <vector>

#include "audio/engine.h"
#include "audio/sounds/event_slots.h"
#include "audio/voices/samples.h"
#include "audio/music/song_music.h"
#include "audio/sounds/slots.h"
#include "audio/voices/update.h"
#include "audio/voices/source_voices.h"
#include "level_fixture.h"
#include "play/song/chart.h"
#include "play/items/dodge_items.h"
#include "play/items/lane_items.h"
#include "play/notes/note_track.h"
#include "play/items/pickups.h"
#include "play/scoring/power_windows.h"
#include "play/notes/note_groups.h"
#include "play/draw/score_popups.h"
#include "play/ship/steering.h"
#include "play/level/stage_interface.h"
#include "play/song/stems.h"
#include "play/notes/tap_spans.h"
#include "support/tool_paths.h"
#include "tools/sound_synth/sound_synth.h"
#include "support/sample_record.h"

namespace {

// The first song's stems as the build renders them, each followed by its
// reversed copy, as 16-bit mono in-memory sample records; made once.
constexpr uint32_t kMixedStemRate = 24000;
constexpr uint32_t kMixedFramesPerTick = 800;  // 1/60 s at 48 kHz

// Takes 16-bit mono samples at the stems' rate; a reversed copy goes through the same call, so
// both directions carry the same 24000 Hz.
std::vector<uint8_t> mixed_stem_record(const std::vector<int16_t>& pcm) {
  return pcm16_sample_record(pcm, kMixedStemRate);
}

// base, lead A, lead B, each as forward and reversed records.
const std::vector<std::vector<uint8_t>>& mixed_stem_records() {
  // The lambda runs on the first call only, so later callers get a reference to the same records.
  // Stem k sits at index 2k forward and 2k + 1 reversed: lead A is 2 and 3.
  static const std::vector<std::vector<uint8_t>> records = [] {
    sound_synth::Recipes recipes;
    std::string error;
    const std::string path = std::string(KELVO_SOURCE_DIR) + "/content/sounds/sounds.txt";
    std::ifstream in(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_TRUE(sound_synth::parse_recipes(text, &recipes, &error, path)) << error;
    std::vector<std::vector<uint8_t>> out;
    for (const char* name : {"song0_base", "song0_lead_a", "song0_lead_b"}) {
      std::vector<int16_t> pcm;
      // The stems are looked up by name, so their order in the recipe text does not matter. A name
      // that is absent leaves the samples empty, which the expectation below reports without
      // stopping, and the later stems still keep their indices.
      for (size_t i = 0; i < recipes.sounds.size(); ++i)
        if (recipes.sounds[i].name == name) pcm = sound_synth::render_sound(recipes, i);
      EXPECT_FALSE(pcm.empty()) << name;
      out.push_back(mixed_stem_record(pcm));
      // Reverses in place, so the forward record has to be made before this step.
      std::reverse(pcm.begin(), pcm.end());
      out.push_back(mixed_stem_record(pcm));
    }
    return out;
  }();
  return records;
}

// A stand-in stage that owns lane items only: one every seven rows in a
// seeded lane, driven through the stage operations as the stage kinds do.
struct ItemStage {
  // Has to stay the first member: the stage operations receive a pointer to this object and cast
  // it back to the whole ItemStage.
  StageObject object;
  LaneItemList list;
  // With `g_hazards`: the chart's dodge items and fans too.
  DodgeItemList dodges;
  NoteGroupList groups;
};
// Read only while the stage is built, so a test has to set it before making the stage; changing it
// later adds or removes nothing.
bool g_hazards = false;
ItemStage g_item_stage;
// Owns the memory the lane item list points into. Resizing it outside item_build could leave that
// list pointing at freed items.
std::vector<LaneItem> g_item_storage;
std::vector<TapSpan> g_tap_storage;
// Falls back to one row a second when the level, its song or a positive rate is absent, so the
// item update is not handed a zero or negative rate.
float item_stage_rps() {
  const LevelDescriptor* d = g_play.level_desc;
  return d && d->song && d->song->rows_per_second > 0.0f ? d->song->rows_per_second : 1.0f;
}
LaneItemList* item_list(StageObject* self) { return &reinterpret_cast<ItemStage*>(self)->list; }
// Lays out the lane items, then empties the two hazard lists and fills them only when hazards are
// on. It needs a loaded chart with at least one lane, since the lane is a remainder by the lane
// count.
void item_build(StageObject* self, PlayerLevel* level, const LevelDescriptor*) {
  LaneItemList* list = item_list(self);
  g_item_storage.assign(214, LaneItem{});
  *list = LaneItemList{g_item_storage.data(), 0, level};
  // The fixed seed gives the same lanes on each build. The raw generator output is reduced by hand
  // because the standard fixes its sequence, while the library's distributions may differ between
  // platforms.
  std::mt19937 lanes(42);
  for (int32_t i = 0; i < int32_t(g_item_storage.size()); ++i) {
    // Items run from row 20 to row 1511 (20 + 7 x 213), in rising time order.
    const float time = 20.0f + 7.0f * float(i);
    // Now and then an end before time + 12: that pass is never scored.
    const float end = time + (i % 5 == 0 ? 8.0f : 14.0f);
    play_init_lane_item(i, list, time, int32_t(lanes() % uint32_t(g_chart.lane_count)), end, i % 3 == 0);
    ++list->count;
  }
  ItemStage* stage = reinterpret_cast<ItemStage*>(self);
  // The stage object is reused, so lists left by an earlier build with hazards on must not carry
  // over into this one.
  stage->dodges = DodgeItemList{};
  stage->groups = NoteGroupList{};
  if (!g_hazards) return;
  // The chart's kind-3 lanes as dodge items, its fans laid out ten rows
  // ahead of their gap lane.
  const int32_t dodges = chart_count_lanes_of_kind(kChartKindDodge, g_chart.row_count, g_chart.words);
  // The lanes are counted first to size the list; the row loop below then fills in the time and
  // lane of each item.
  play_build_dodge_items(&stage->dodges, level, dodges);
  play_build_note_groups(&stage->groups, level);
  int32_t d = 0, g = 0;
  for (int32_t row = 0; row < g_chart.row_count; ++row) {
    const ChartWord w = g_chart.words[row];
    if (chart_slot_a_kind(w) == kChartKindDodge)
      for (int32_t lane = 0; lane < g_chart.lane_count && d < dodges; ++lane)
        if (chart_slot_a_lanes(w) >> lane & 1u) {
          // One item for each marked lane: a mask of 0b11011 at row 10 gives four items at time
          // 10, in lanes 0, 1, 3 and 4.
          stage->dodges.items[d].time = float(row);
          stage->dodges.items[d].lane = lane;
          ++d;
        }
    // Here the slot's lanes field is a lane number, not a mask as for dodges. A group word at row
    // 30 with 3 in that field passes lane 3 and time 42.
    if (chart_slot_a_kind(w) == kChartKindGroup && g < stage->groups.count)
      play_build_note_group(g++, &stage->groups, RowLane{10.0f, float(chart_slot_a_lanes(w))}, float(row) + 12.0f,
                            int32_t(chart_slot_a_lanes(w)));
  }
}
ItemStage* item_stage(StageObject* self) { return reinterpret_cast<ItemStage*>(self); }
// Runs after a build as well as on its own, so it relies on all three lists being either filled or
// emptied there.
void item_reset(StageObject* self) {
  play_reset_lane_items(item_list(self));
  play_reset_dodge_items(&item_stage(self)->dodges);
  play_reset_note_groups(&item_stage(self)->groups);
}
void item_update(StageObject* self, const LevelDescriptor*, float time, float, int32_t, bool reversed) {
  play_update_lane_items(item_list(self), time, item_stage_rps(), reversed);
  play_update_note_groups(&item_stage(self)->groups);
  play_update_dodge_items(&item_stage(self)->dodges, time, reversed);
}
void item_settle(StageObject* self, float time) {
  play_settle_lane_items(item_list(self), time);
  play_settle_note_groups(&item_stage(self)->groups, time);
  play_settle_dodge_items(&item_stage(self)->dodges, time);
}
void item_draw(StageObject*, uint32_t, const LevelDescriptor*) {}
void item_none(StageObject*) {}
// Gives -1 when no item is found at that time, which keeps it apart from lane 0.
int32_t item_lane_at(StageObject* self, float time) {
  const LaneItem* item = play_find_item_at_time(item_list(self), time);
  return item ? item->lane : -1;
}
void item_fire(StageObject* self) { play_fire_pending_lane_items(item_list(self)); }
void item_skip(StageObject* self, float time) {
  play_skip_passed_lane_items(item_list(self), time);
  play_skip_passed_note_groups(&item_stage(self)->groups, time);
  play_skip_passed_dodge_items(&item_stage(self)->dodges, time);
}
// Lane items are touched only by a full save, which cancels them; note groups and dodge items are
// saved either way.
void item_save(StageObject* self, bool full) {
  if (full) play_cancel_lane_items(item_list(self));
  play_save_note_groups(&item_stage(self)->groups);
  play_save_dodge_items(&item_stage(self)->dodges);
}
// Lane items are closed rather than restored, as item_save keeps no copy of them; the other two
// lists go back to what was saved.
void item_restore(StageObject* self) {
  play_close_lane_items(item_list(self));
  play_restore_note_groups(&item_stage(self)->groups);
  play_restore_dodge_items(&item_stage(self)->dodges);
}
// Filled by position, so the entries must follow the member order of StageOps. Several share a
// signature, and swapping two of those would still compile.
const StageOps kItemStageOps = {item_build, item_reset, item_update, item_settle,   item_draw,  item_none,
                                item_lane_at, item_fire, item_list,  item_skip,     item_save,  item_restore};
// Build comes before reset because reset walks the lists that build sets up. A second call
// rebuilds the same global stage, so a pointer from an earlier call then sees the new contents.
StageObject* item_stage_make(PlayerLevel* level, const LevelDescriptor* desc) {
  g_item_stage.object.ops = &kItemStageOps;
  kItemStageOps.build(&g_item_stage.object, level, desc);
  kItemStageOps.reset(&g_item_stage.object);
  return &g_item_stage.object;
}

}  // namespace
