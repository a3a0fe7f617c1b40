// The scene's row readers against writer-built rows corrupted field by field.
#include "env/scene/rows.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

#include "tools/adb_writer/scene_row_writer.h"

namespace {

// A valid chain to corrupt. Parents count from 1, with 0 for none, so {0, 1, 2} hangs each node on
// the one before it. Each local is three rows of four floats, with the node's index as its x
// translation to tell the matrices apart.
SceneNodeSource three_nodes() {
  SceneNodeSource n;
  n.values = {4, 4, 4};
  n.parents = {0, 1, 2};
  for (int i = 0; i < 3; ++i) n.locals.push_back({1, 0, 0, float(i), 0, 1, 0, 0, 0, 0, 1, 0});
  return n;
}

// Bytes copied to a 16-byte aligned buffer, as database values are.
struct AlignedRow {
  // The offset moves the row off the 16-byte boundary on purpose; size stays the row's own length,
  // without the offset.
  alignas(16) uint8_t bytes[512] = {};
  size_t size = 0;
  explicit AlignedRow(const Bytes& second, size_t offset = 0) : size(second.size()) {
    EXPECT_LE(second.size() + offset, sizeof bytes);
    std::memcpy(bytes + offset, second.data(), second.size());
  }
};

TEST(SceneRows, NodeTableReadsTheCountAfterItsValuesAndRefusesWhatDoesNotFit) {
  // `source` changes the input before the row is written, for faults the writer can express;
  // `bytes` damages the finished row, for those it can't.
  struct Case {
    const char* name;
    std::function<void(SceneNodeSource*)> source;
    std::function<void(Bytes*)> bytes;
    bool ok;
    uint16_t count;
  };
  auto same = [](SceneNodeSource*) {};
  auto none = [](Bytes*) {};
  // A parent must come before its child, so node i may hold 0 to i: node 1 holding 2 names itself,
  // and node 0 holding 3 names node 2. An empty table is valid and reads as count 0.
  const Case cases[] = {
      {"three values before the count", same, none, true, 3},
      {"no values", [](SceneNodeSource* node) { node->values.clear(); }, none, true, 3},
      {"no nodes", [](SceneNodeSource* node) { node->parents.clear(); node->locals.clear(); }, none, true, 0},
      {"a count past the matrices", [](SceneNodeSource* node) { node->stated_count = 4; }, none, false, 0},
      {"a value count past the row", same, [](Bytes* bytes) { (*bytes)[0] = 0xFF; (*bytes)[1] = 0xFF; }, false, 0},
      {"a parent naming itself", [](SceneNodeSource* node) { node->parents[1] = 2; }, none, false, 0},
      {"a parent naming a later node", [](SceneNodeSource* node) { node->parents[0] = 3; }, none, false, 0},
      {"the last matrix cut short", same, [](Bytes* bytes) { bytes->erase(bytes->end() - 4, bytes->end()); }, false, 0},
  };
  for (const auto& c : cases) {
    SceneNodeSource n = three_nodes();
    c.source(&n);
    Bytes row = scene_node_table_bytes(n);
    c.bytes(&row);
    const AlignedRow r(row);
    SceneNodeTable t = {};
    EXPECT_EQ(env_read_node_table(r.bytes, r.size, &t), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(t.count, c.count) << c.name;
      if (t.count == 3) {
        float x;
        // The third matrix starts at 2 * 48 bytes, and its x translation is the fourth float, 12
        // bytes further on. This also holds when the row has no values before its count.
        std::memcpy(&x, t.locals + 2 * 48 + 12, 4);
        EXPECT_EQ(x, 2.0f) << c.name;
      }
    }
  }
  // The same bytes that passed above, now 4 bytes off the boundary, so alignment alone must cause
  // the refusal.
  const AlignedRow shifted(scene_node_table_bytes(three_nodes()), 4);
  SceneNodeTable t = {};
  EXPECT_FALSE(env_read_node_table(shifted.bytes + 4, shifted.size, &t)) << "matrices off their alignment";
}

// One value record on node 1 with three entries, and two channel records of different lengths,
// both on node 0.
SceneAnimationSource two_records() {
  SceneAnimationSource a;
  a.length = 8.0f;
  a.values = {{1, {3, 4, 5}, {11, 12, 13}}};
  a.channels = {{0, kSceneChannelOrientation, 0, Bytes(4, 0)}, {0, 0, 2, {}}};
  return a;
}

TEST(SceneRows, AnimationChecksEveryRecordAgainstItsRowAndNodes) {
  struct Case {
    const char* name;
    std::function<void(SceneAnimationSource*)> source;
    std::function<void(Bytes*)> bytes;
    uint16_t nodes;
    bool ok;
  };
  auto none = [](Bytes*) {};
  auto same = [](SceneAnimationSource*) {};
  // These overwrite a field at a byte offset in the written row. The offsets follow the writer's
  // layout: if it changes, a case may damage another field and still be refused, for the wrong
  // reason.
  auto put16 = [](size_t at, uint16_t value) { return [at, value](Bytes* bytes) { std::memcpy(bytes->data() + at, &value, 2); }; };
  auto put32 = [](size_t at, uint32_t value) { return [at, value](Bytes* bytes) { std::memcpy(bytes->data() + at, &value, 4); }; };
  // With 3 nodes the valid indices are 0 to 2, so 3 is the first one refused. A length that is not
  // a number needs its own case because a plain "less than 0" test is false for it.
  const Case cases[] = {
      {"whole", same, none, 3, true},
      {"a value record's node past the table", [](SceneAnimationSource* animation) { animation->values[0].node = 3; }, none, 3, false},
      {"a channel's node past the table", [](SceneAnimationSource* animation) { animation->channels[1].node = 3; }, none, 3, false},
      {"a curve set past the row", same, put32(0, 4000), 3, false},
      {"more value records than the row holds", same, put16(6, 40), 3, false},
      {"a value count past the row", same, put16(18, 900), 3, false},
      {"more channel records than the row holds", same, put16(8, 9), 3, false},
      {"channel records past the row", same, put32(12, 4000), 3, false},
      {"a negative length", [](SceneAnimationSource* animation) { animation->length = -1.0f; }, none, 3, false},
      {"a length that is not a number", [](SceneAnimationSource* animation) { animation->length = std::nanf(""); }, none, 3, false},
      {"a row shorter than its head", same, [](Bytes* bytes) { bytes->resize(12); }, 3, false},
  };
  for (const auto& c : cases) {
    SceneAnimationSource a = two_records();
    c.source(&a);
    Bytes row = scene_animation_bytes(a);
    c.bytes(&row);
    SceneAnimationRow out = {};
    EXPECT_EQ(env_read_scene_animation(row.data(), row.size(), c.nodes, &out), c.ok) << c.name;
    // After a refusal the output is not looked at, so nothing here fixes what it holds.
    if (!c.ok) continue;
    EXPECT_FLOAT_EQ(out.length, 8.0f);
    const SceneValueRecord v = env_scene_value_record(out.first_value);
    EXPECT_EQ(v.node, 1);
    EXPECT_EQ(v.count, 3);
    uint32_t hash;
    // The hashes are raw bytes, four to each, so byte 8 starts the third one, 13; memcpy reads it
    // whatever its alignment.
    std::memcpy(&hash, v.hashes + 8, 4);
    EXPECT_EQ(hash, 13u);
    const SceneChannelRecord ch = env_scene_channel_record(out.first_channel);
    EXPECT_EQ(ch.flags, kSceneChannelOrientation);
    // A channel record's size follows from its mask and flags.
    EXPECT_EQ(env_scene_channel_record_bytes(ch.mask, ch.flags), 12u);
  }
}

}  // namespace
