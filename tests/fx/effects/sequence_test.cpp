// Effect sequences: the ballistic pose, the mesh selection and parts the
// coming events decide, events fired within the look-ahead and armed again
// when time runs back, the timed entries read from writer-built rows (their
// times, the entries skipped and the fifth ignored), restart, and the
// sequences' cues.
#include "fx/effects/sequence.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <vector>

#include "audio/sounds/cue_set.h"
#include "core/memory/arena.h"
#include "core/system/frame_state.h"
#include "tools/adb_writer/adb_writer.h"

namespace fx_sequence_test {

// Timed-entry rows as the writer makes them, by name index, with their
// nodes; a name absent ends the search.
struct EntryRows {
  std::map<uint32_t, std::pair<Bytes, uint8_t>> rows;
  static bool find(void* context, uint32_t hash, uint32_t, SequenceEntryRow* row, uint8_t* node) {
    auto* self = static_cast<EntryRows*>(context);
    for (const auto& [n, r] : self->rows)
      if (fx_sequence_entry_hash(n) == hash) {
        if (r.first.size() < sizeof *row) return false;
        std::memcpy(row, r.first.data(), sizeof *row);
        *node = r.second;
        return true;
      }
    return false;
  }
};

Bytes carrier_of(uint32_t nodes) {
  ModelSource m;
  for (uint32_t i = 0; i < nodes; ++i) {
    m.nodes.push_back({1, 0, 0, float(i), 0, 1, 0, 0, 0, 0, 1, 0});
    m.parents.push_back(uint16_t(i));  // a chain: node i under node i - 1
  }
  m.levels = {{0, uint16_t(nodes), 0, 0}};
  Bytes row;
  std::string error;
  EXPECT_TRUE(model_row_write(m, &row, &error)) << error;
  return row;
}

struct Sequence : ::testing::Test {
  ArenaScope arena;
  uint8_t* scratch = arena_scratch_mark();
  Mat34 base;
  FxSequence seq = {};
  Bytes carrier = carrier_of(3);
  EntryRows entries;

  void SetUp() override {
    mat34_identity(&base);
    base.r[0].w = 1, base.r[1].w = 2, base.r[2].w = 3;
  }
  void TearDown() override { EXPECT_EQ(arena_scratch_mark(), scratch) << "counting scratch released"; }
  void load(const FxSequenceDef* def, float arrival) {
    FxSequenceSource src = {};
    src.carrier = carrier.data();
    src.carrier_bytes = uint32_t(carrier.size());
    src.find_entry = EntryRows::find;
    src.context = &entries;
    fx_load_sequence_from(def, src, &seq, base, arrival);
  }
};

TEST_F(Sequence, ThePoseArrivesOnAParabolaWhileSpinningAboutItsOwnX) {
  load(&kCurveStageSequence, 10);
  struct Case {
    float t;
    float r;  // seconds to go
  } cases[] = {{10, 0}, {12, 0}, {9, 1}, {7.5f, 2.5f}};
  for (const Case& c : cases) {
    Mat34 m;
    fx_sequence_pose_at(seq, Vec4{c.t, c.t, c.t, c.t}, &m);
    EXPECT_NEAR(m.r[0].w, 1 + 5 * c.r, 1e-4f) << c.t;
    EXPECT_NEAR(m.r[1].w, 2 - 5 * c.r * c.r, 1e-4f) << c.t;
    EXPECT_NEAR(m.r[2].w, 3, 1e-5f) << c.t;
    const float a = -0.1745329f * c.r;
    EXPECT_NEAR(m.r[1].y, std::cos(a), 1e-5f) << c.t;
    EXPECT_NEAR(m.r[2].y, std::sin(a), 1e-5f) << c.t;
    EXPECT_NEAR(m.r[1].z, -std::sin(a), 1e-5f) << c.t;
    EXPECT_FLOAT_EQ(m.r[0].x, 1) << "the X axis stays";
  }
}

TEST_F(Sequence, TheComingEventsDecideSelectionAndParts) {
  load(&kCurveStageSequence, 10);
  struct Case {
    float before_arrival;
    uint32_t selection, mask;
    float arrival = 10;  // 0.9 = 2 x 0.45 puts the time left exactly on 0.45
  } cases[] = {
      {2.0f, 0, 0},  // both events still to come: their bits are cleared
      {0.5f, 0, 0},
      {0.45f, 0, 0, 0.9f},  // exactly the 0.45 event's time left: still to come
      {std::nextafter(0.45f, 0.0f), 1, 7, 0.9f},  // just after it
      {0.3f, 1, 7},  // the 0.45 event has passed
      {0.1f, 1, 7},  // both passed: the initial values
      {-1.0f, 1, 7},
  };
  for (const Case& c : cases) {
    uint32_t selection = 99, mask = 99;
    seq.arrival = c.arrival;
    fx_sequence_look_at(seq, c.arrival - c.before_arrival, &selection, &mask);
    EXPECT_EQ(selection, c.selection) << c.before_arrival;
    EXPECT_EQ(mask, c.mask) << c.before_arrival;
  }
}

TEST_F(Sequence, AnEventFiresThreeAndAHalfSecondsAheadAndIsArmedAgainWhenTimeRunsBack) {
  const FxSequenceEvent one[] = {{{0, 0, 0}, {0, 0, 0}, 1.0f, 0, 0, 1}};
  FxSequenceDef def = kCurveStageSequence;
  def.events = one;
  def.event_count = 1;
  load(&def, 10);
  ASSERT_NE(seq.batches, nullptr);
  EXPECT_EQ(seq.batches[0].slot_count, 1u);
  EXPECT_FLOAT_EQ(seq.events[0].time, 9.0f);
  struct Step {
    float now;
    bool backwards;
    uint32_t state;
    uint32_t live;
  } steps[] = {
      {5.0f, false, 0, 0},
      {5.49f, false, 0, 0},
      {5.5f, false, 1, 1},  // arrival - 4.5: fired
      {6.0f, false, 1, 1},
      {5.4f, true, 0, 1},   // back past arrival - 4.5: armed again; its carrier is no longer refreshed
      {5.45f, false, 0, 0}, // and ages out
      {5.6f, false, 1, 1},  // then the event fires again
      {9.5f, false, 2, 1},
  };
  float before = 4.9f;
  for (const Step& s : steps) {
    fx_update_sequence(&seq, s.now, before, s.backwards);
    before = s.now;
    EXPECT_EQ(seq.events[0].state, s.state) << s.now;
    EXPECT_EQ(seq.batches[0].live_count, s.live) << s.now;
  }
  fx_restart_sequence(&seq);
  EXPECT_EQ(seq.events[0].state, 0u);
  EXPECT_EQ(seq.batches[0].live_count, 0u);
  EXPECT_FLOAT_EQ(seq.events[0].time, 9.0f) << "restart keeps the event times";
}

TEST_F(Sequence, TimedEntriesTakeTheirTimesAndSkipWhatTheCarrierCannotCarry) {
  auto row = [](uint8_t group, uint8_t bit) { return sequence_entry_row_bytes(group, bit); };
  entries.rows = {
      {0, {row(0, kEntryUntilArrival), 1}},  // until the arrival
      {1, {row(1, 3), 2}},                    // bit 3: the 0.25 event (0x78)
      {2, {row(2, 3), 0}},                    // no third group: skipped
      {3, {row(0, 3), 3}},                    // node past the carrier's three: skipped
      {4, {row(0, 32 + 1), 0}},               // bit 1 (mod 32): the 0.45 event
      {5, {row(1, 12), 0}},                   // no event has bit 12
      {6, {row(0, 0), 0}},                    // a fifth entry: ignored
      {8, {row(0, 0), 0}},                    // after the gap at "007": never reached
  };
  load(&kCurveStageSequence, 10);
  ASSERT_EQ(seq.entry_count, 4u);
  struct Expect {
    float time;
    uint8_t node, group;
  } expect[] = {{10, 1, 0}, {9.75f, 2, 1}, {9.55f, 0, 0}, {10 - 1000, 0, 1}};
  for (uint32_t i = 0; i < 4; ++i) {
    EXPECT_FLOAT_EQ(seq.entries[i].time, expect[i].time) << i;
    EXPECT_EQ(seq.entries[i].node, expect[i].node) << i;
    EXPECT_EQ(seq.entries[i].group, expect[i].group) << i;
  }
}

TEST_F(Sequence, TheItemSetIsReadFromItsRowAndABadCountLeavesItOut) {
  Bytes items = item_set_row_bytes({0, 0, 0, 1}, {{1, 0, 0, 0}, {0, 2, 0, 0}, {0, 0, 3, 0}}, {11, 22, 33});
  struct Case {
    const char* name;
    uint8_t count;  // written over the row's count byte
    size_t size;
    bool kept;
  } cases[] = {
      {"as written", 3, items.size(), true},
      {"count over 32", 33, items.size(), false},
      {"count past the row's bytes", 5, items.size(), false},
      {"row cut short", 3, 40, false},
  };
  for (const Case& c : cases) {
    ArenaScope scope;
    items[0] = c.count;
    FxSequenceSource src = {};
    src.item_set = items.data();
    src.item_set_bytes = uint32_t(c.size);
    fx_load_sequence_from(&kCurveStageSequence, src, &seq, base, 5);
    ASSERT_EQ(seq.items != nullptr, c.kept) << c.name;
    if (c.kept) {
      EXPECT_EQ(seq.items->count, 3u);
      EXPECT_EQ(seq.items->model_keys[2], 33u);
      EXPECT_FLOAT_EQ(seq.items->offsets[1].y, 2.0f);
      EXPECT_EQ(seq.batches[0].items, seq.items) << "the bursts throw the set's parts";
    }
  }
}

// The parts the draw asks models for: the shown bits of the mask, never a
// bit past the item set's parts.
std::vector<uint32_t> g_asked_keys;
const uint8_t* seq_test_model_for_key(uint32_t key) {
  g_asked_keys.push_back(key);
  return nullptr;
}

TEST_F(Sequence, TheDrawAsksForTheShownPartsOnly) {
  const Bytes items = item_set_row_bytes({0, 0, 0, 1}, {{1, 0, 0, 0}, {0, 1, 0, 0}}, {11, 22});
  FxSequenceSource src = {};
  src.item_set = items.data();
  src.item_set_bytes = uint32_t(items.size());
  fx_load_sequence_from(&kCurveStageSequence, src, &seq, base, 10);  // mask 7 once both events passed
  FxBatchItemSinks sinks = {};
  sinks.model_for_key = seq_test_model_for_key;
  fx_set_batch_item_sinks(&sinks);
  struct Case {
    float now;
    std::vector<uint32_t> keys;
  } cases[] = {
      {9.0f, {}},          // both events to come: no parts
      {9.7f, {11, 22}},    // parts 0-2 shown; the set has two
      {9.95f, {11, 22}},
      {10.0f, {11, 22}},   // exactly at the arrival: still drawn
      {std::nextafter(10.0f, 11.0f), {}},  // just after it: nothing
      {10.5f, {}},         // after the arrival nothing draws
  };
  for (const Case& c : cases) {
    g_asked_keys.clear();
    EXPECT_EQ(fx_draw_sequence(&seq, nullptr, 1, FxSequenceFrame{c.now, 1.0f / 60.0f, 1.0f}), 0u);
    EXPECT_EQ(g_asked_keys, c.keys) << c.now;
  }
  fx_set_batch_item_sinks(nullptr);
}

TEST_F(Sequence, EntryNamesHashFromTheirOwnStart) {
  // "000": ((0xEF4DA844 x 33 + '0') x 33 + '0') x 33 + '0'.
  uint32_t h = 0xEF4DA844u;
  for (int i = 0; i < 3; ++i) h = h * 33u + '0';
  EXPECT_EQ(fx_sequence_entry_hash(0), h);
  h = 0xEF4DA844u;
  for (char c : {'0', '4', '2'}) h = h * 33u + uint32_t(c);
  EXPECT_EQ(fx_sequence_entry_hash(42), h);
}

TEST_F(Sequence, WithoutEventsOrRowsNothingIsAllocated) {
  FxSequenceDef def = kPathStageSequence;
  def.event_count = 0;
  const ArenaMark before = arena_mark();
  FxSequenceSource none = {};
  fx_load_sequence_from(&def, none, &seq, base, 3);
  EXPECT_EQ(seq.batches, nullptr);
  EXPECT_EQ(seq.events, nullptr);
  EXPECT_EQ(seq.carrier, nullptr);
  EXPECT_EQ(seq.items, nullptr);
  EXPECT_EQ(seq.entry_count, 0u);
  EXPECT_EQ(arena_mark(), before);
  fx_update_sequence(&seq, 1, 0, false);
  fx_restart_sequence(&seq);
  // A carrier row too short for its header is no carrier.
  FxSequenceSource bad = {};
  bad.carrier = carrier.data();
  bad.carrier_bytes = 8;
  fx_load_sequence_from(&def, bad, &seq, base, 3);
  EXPECT_EQ(seq.carrier, nullptr);
}

TEST_F(Sequence, EachEventPushesItsCueAtItsPoseInRows) {
  load(&kPathStageSequence, 20);
  CueSet cues = {};
  snd_init_cue_set(&cues, 0, 1.0f, 4);
  fx_push_sequence_cues(&cues, seq, 8.0f);
  ASSERT_EQ(cues.staged_pushes, 4u);
  for (uint32_t i = 0; i < 4; ++i) {
    const Cue& c = cues.staging[i];
    EXPECT_EQ(c.slot, kSequenceCueSlot);
    EXPECT_FLOAT_EQ(c.end, (20 - kPathStageSequence.events[i].time) * 8.0f) << i;
    Mat34 m;
    const float t = seq.events[i].time;
    fx_sequence_pose_at(seq, Vec4{t, t, t, t}, &m);
    EXPECT_FLOAT_EQ(c.position.x, m.r[0].w) << i;
  }
  arena_scratch_restore(cues.staging_scratch_mark);
}

}  // namespace fx_sequence_test
