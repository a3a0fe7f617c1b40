// The sound records and the binding of the sound table: samples register as
// their rows arrive and learn where their data lies, definitions have their
// sample numbers turned into sample indices, slot rows bind the table's
// slots, and preload marking brings in what the slots need.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "audio/sounds/event_slots.h"
#include "audio/music/gain.h"
#include "audio/voices/samples.h"
#include "audio/sounds/sfx_component.h"
#include "audio/sounds/records.h"
#include "audio/sounds/slots.h"
#include "data/database/refused_rows.h"
#include "data/loader_fixture.h"
#include "data_tables/play/sound_table.h"
#include "tools/adb_writer/adb_writer.h"

namespace {

// A 32-byte sample record followed by `data` bytes.
std::vector<uint8_t> sample_row(uint32_t data_bytes, uint32_t frames, uint16_t tag = 1, uint16_t channels = 1,
                                uint32_t rate = 48000, uint16_t bits = 16, uint8_t flags = 0, uint32_t stored = ~0u) {
  std::vector<uint8_t> r(32 + (stored == ~0u ? data_bytes : stored), 0);
  auto p16 = [&](size_t at, uint16_t value) { std::memcpy(&r[at], &value, 2); };
  auto p32 = [&](size_t at, uint32_t value) { std::memcpy(&r[at], &value, 4); };
  r[0] = flags;
  p32(8, data_bytes);
  p32(12, frames);
  p16(16, tag);
  p16(18, channels);
  p32(20, rate);
  const uint16_t align = static_cast<uint16_t>(channels * bits / 8);
  p32(24, rate * align);
  p16(28, align);
  p16(30, bits);
  return r;
}

TEST(SoundSamples, RecordsAreCheckedBeforeTheyRegister) {
  snd_reset_samples();
  struct Case {
    const char* what;
    std::vector<uint8_t> row;
    bool registers, playable;
  };
  const Case cases[] = {
      {"16-bit mono", sample_row(8, 4), true, true},
      {"float stereo", sample_row(32, 4, 3, 2, 48000, 32), true, true},
      {"other tag", sample_row(8, 4, 2), true, false},
      {"frames past the data", sample_row(8, 5), true, false},
      {"rate 0", sample_row(8, 4, 1, 1, 0), false, false},
      {"channels 0", sample_row(8, 4, 1, 0), false, false},
      {"length 0", sample_row(0, 4), false, false},
      {"no frames", sample_row(8, 0), false, false},
      {"data past the row", sample_row(8, 4, 1, 1, 48000, 16, 0, 6), false, false},
      {"streamed, data elsewhere", sample_row(4800, 2400, 1, 1, 48000, 16, 1, 0), true, true},
      // A stream that could never play would hold its song back: refused.
      {"streamed, other tag", sample_row(4800, 2400, 2, 1, 48000, 16, 1, 0), false, false},
      {"streamed, frames past the data", sample_row(4800, 2401, 1, 1, 48000, 16, 1, 0), false, false},
  };
  for (const Case& c : cases) {
    const int32_t i = snd_register_sample(c.row.data(), c.row.size());
    EXPECT_EQ(i >= 0, c.registers) << c.what;
    if (i >= 0) {
      EXPECT_EQ(snd_sample(i)->playable, c.playable) << c.what;
    }
  }
  EXPECT_EQ(snd_register_sample(cases[0].row.data(), cases[0].row.size()), 0);  // known: its index
  EXPECT_EQ(snd_register_sample(cases[0].row.data(), 31), 0);
  EXPECT_FLOAT_EQ(snd_sample(1)->length, 4.0f / 48000.0f);
}

TEST(SoundSamples, RemapRewritesVariationEntriesWithinTheDefinition) {
  // Sequence of three variations carrying references: header, then entries
  // with local numbers 1, 0 and 7 (past the map).
  std::vector<uint8_t> def = {0x01, 4, 0, 0,
                              0x00, 0, 3, 2,
                              0x01, 0, 1, 0, 1, 0, 0, 0,
                              0x09, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80, 0x3f,
                              0x01, 0, 7, 0, 7, 0, 0, 0};
  const int32_t map[] = {5, -1};
  EXPECT_EQ(snd_remap_packed_indices(def.data(), def.size(), map, 2), 3u);
  auto u16 = [&](size_t at) { return uint16_t(def[at] | def[at + 1] << 8); };
  auto u32 = [&](size_t at) { uint32_t v; std::memcpy(&v, &def[at], 4); return v; };
  EXPECT_EQ(u16(6), 0x0203);  // the header keeps its count and mode
  EXPECT_EQ(u16(10), 0xffff);
  EXPECT_EQ(u32(12), 0xffffffffu);
  EXPECT_EQ(u16(18), 5);
  EXPECT_EQ(u32(20), 5u);
  EXPECT_EQ(u16(30), 0xffff);
  // A definition cut inside its last entry: that entry is left alone.
  std::vector<uint8_t> cut = {0x00, 1, 0, 0, 0x09, 0, 0, 0, 0, 0};
  EXPECT_EQ(snd_remap_packed_indices(cut.data(), cut.size(), map, 2), 0u);
  EXPECT_EQ(cut[6], 0);
}

TEST(SoundSamples, MusicGainsFollowTheDriverOrTheReverseReplay) {
  static bool active = false, reverse = false;
  static const MusicGainHooks hooks{[] { return active; }, [] { return 0.25f; }, [] { return 0.125f; },
                                    [] { return reverse; }};
  snd_set_music_gain_hooks(&hooks);
  g_music_current = 0.5f;
  g_music_base = 0.8f;
  EXPECT_FLOAT_EQ(music_current_gain(), 0.5f);
  EXPECT_FLOAT_EQ(music_base_gain(), 0.8f);
  reverse = true;
  EXPECT_NEAR(music_current_gain(), 0.5f * 0.9015711f, 1e-6);
  EXPECT_NEAR(music_base_gain(), 0.8f * 0.5902011f, 1e-6);
  active = true;
  EXPECT_FLOAT_EQ(music_current_gain(), 0.25f);
  EXPECT_FLOAT_EQ(music_base_gain(), 0.125f);
  snd_set_music_gain_hooks(nullptr);
  g_music_current = g_music_base = 1.0f;
}

// An archive with two samples (one in memory, one whose column 1 is the data
// in a chunk that stays in the archive), three definitions and slot rows: slots 0 and 1
// share definition 1, slot 2 names a definition that is absent, slot 3's
// value is 12 bytes where a slot row holds 16, slot 39's definition is cut
// short, one row is not in the table.
std::string description() {
  const SoundTableRow& s0 = kSoundTable[0];
  const SoundTableRow& s1 = kSoundTable[1];
  const SoundTableRow& s2 = kSoundTable[2];
  const SoundTableRow& s3 = kSoundTable[3];
  const SoundTableRow& s39 = kSoundTable[39];
  const SoundTableRow& s65 = kSoundTable[65];
  char rows[1024];
  std::snprintf(rows, sizeof rows,
                "    row %u %u\n    row %u %u\n    row %u %u\n    row %u %u\n    row %u %u\n    row %u %u\n    row 7 7\n",
                s0.namespace_hash, s0.name_hash, s1.namespace_hash, s1.name_hash, s2.namespace_hash, s2.name_hash,
                s3.namespace_hash, s3.name_hash, s39.namespace_hash, s39.name_hash, s65.namespace_hash, s65.name_hash);
  const std::string header16 = "u8:0 u8:0 u16:0 u16:0 u16:0 ";
  return std::string(
             "chunk boot\nchunk stream in-archive\n"
             "file /ad/boot.bin chunk=boot\nfile /ad/stream.bin chunk=stream zero:4800\n"
             "database /adb/global.adb chunk=boot\n  ref boot.bin\n  ref stream.bin\n"
             "  table 28\n    row 0x5A 1\n    row 0x5A 2\n"
             "    column packed ref=0 align=16\n") +
         "      value " + header16 + "u32:8 u32:4 u16:1 u16:1 u32:48000 u32:96000 u16:2 u16:16 zero:8\n" +
         "      value u8:1 u8:0 u16:0 u16:0 u16:0 u32:4800 u32:2400 u16:1 u16:1 u32:48000 u32:96000 u16:2 u16:16\n"
         "    end\n    column per-row 0:0 1:0\n  end\n"
         "  table 29\n    row 0x5B 1\n    row 0x5B 2\n    row 0x5B 3\n"
         "    column packed ref=0 align=4\n"
         "      value u32:2 u32:8 key:0x5A:2 key:0x5A:1 u8:0 u8:1 u8:0 u8:0 u8:1 u8:0 u16:1\n"
         "      value u32:1 u32:8 key:0x5A:2 u8:2 u8:1 u8:3 u8:0 u8:1 u8:0 u16:0\n"
         "      value u32:0 u32:9 u8:0\n"
         "    end\n  end\n"
         "  table 46\n" +
         rows +
         "    column packed ref=0 align=4\n"
         "      value key:0x5B:1 f32:1.5 f32:0.5\n"
         "      value key:0x5B:1 f32:1.0 f32:0.25\n"
         "      value key:0x5B:9 f32:1.0 f32:1.0\n"
         "      value key:0x5B:1 f32:1.0\n"
         "      value key:0x5B:3 f32:1.0 f32:1.0\n"
         "      value key:0x5B:2 f32:2.0 f32:1.0\n"
         "      value key:0x5B:2 f32:1.0 f32:1.0\n"
         "    end\n  end\nend\n";
}

Bytes sound_archive() {
  WadSource source;
  Bytes image;
  std::string error;
  EXPECT_TRUE(wad_parse_description(description(), ".", &source, &error)) << error;
  EXPECT_TRUE(wad_write(source, &image, &error)) << error;
  return image;
}

int32_t table_of(uint16_t type) {
  for (uint32_t t = 0; t < g_global_block.table_count; ++t)
    if (g_global_block.tables[t].type_id == type) return static_cast<int32_t>(t);
  return -1;
}

struct SoundWorld : LoaderWorld {
  SoundWorld() {
    snd_reset_samples();
    snd_events_init(1);
    snd_reset_slots();
    adb_set_record_type_owners(kSoundRecordOwners);
    adb_register_record_types();
    load(sound_archive());
  }
  ~SoundWorld() { adb_set_record_type_owner(28, nullptr); }
};

TEST(SoundBinding, RecordsRegisterRemapAndBindTheirSlots) {
  SoundWorld w;
  ASSERT_EQ(snd_sample_count(), 2u);
  const SampleInfo* memory = snd_sample(0);
  const SampleInfo* streamed = snd_sample(1);
  EXPECT_EQ(memory->data, w.data(AssetKey{0x5A, 1}).data + 32);
  EXPECT_TRUE(streamed->streamed);
  ASSERT_NE(streamed->stream_path, nullptr);
  EXPECT_EQ(streamed->stream_bytes, 4800u);

  const int32_t t = table_of(46);
  ASSERT_GE(t, 0);
  adb_clear_refused_rows();
  snd_bind_sfx_table(global_table_ref(static_cast<uint32_t>(t)), &g_global_db);
  EXPECT_EQ(g_snd_sfx_bound, 3u);  // slots 0, 1 and 65
  // The rows that bind nothing are damaged and counted for the start-up's
  // line: slot 2's definition is missing, slot 3's value is short (its gain
  // would lie past the row), slot 39's unreadable, and the last row names
  // no slot.
  EXPECT_EQ(adb_refused_row_count(), 4u);
  adb_clear_refused_rows();
  EXPECT_EQ(g_sound_slots[0].event, g_sound_slots[1].event);  // one definition, one event
  EXPECT_FLOAT_EQ(g_sound_slots[0].params.gain, 0.5f);
  EXPECT_FLOAT_EQ(g_sound_slots[0].params.speed, 1.5f);
  EXPECT_EQ(g_sound_slots[0].params.group, kSoundTable[0].group);
  for (uint32_t unbound : {2u, 3u, 39u, 40u}) EXPECT_FALSE(g_sound_slots[unbound].bound) << unbound;
  // Slot 65's row raises its event's limit and entries to the table's.
  const SoundEvent& ev65 = g_snd_events[g_sound_slots[65].event];
  EXPECT_EQ(ev65.limit, 99);
  EXPECT_EQ(ev65.entry_capacity, 16);
  // Definition 1 named local sample 1, the in-memory sample; definition 2's
  // only sample is the streamed one.
  SoundVariation v;
  ASSERT_TRUE(snd_read_variation(g_snd_events[g_sound_slots[0].event].view, 0, &v));
  EXPECT_EQ(v.sample, 0);
  ASSERT_TRUE(snd_read_variation(ev65.view, 0, &v));
  EXPECT_EQ(v.sample, 1);
  EXPECT_NE(snd_play_slot(0, SoundPlayRequest{}), 0u);
  EXPECT_EQ(snd_play_slot(2, SoundPlayRequest{}), 0u);

  snd_alloc_event_slots();
  EXPECT_EQ(ev65.entries_allocated, 16);
  ASSERT_NE(ev65.entries, nullptr);
  EXPECT_EQ(ev65.entries[15].instance, 0xffff);
}

TEST(SoundBinding, ARowThatIsNoLongerReadyFallsSilentAndComesBackUnderItsIndex) {
  SoundWorld w;
  const uint32_t t = static_cast<uint32_t>(table_of(28));
  RecordTypeDescriptor* type = &g_record_types[28];
  ASSERT_NE(type->hooks.recreate, nullptr);
  RecordTypeState& st = g_record_type_states[28];
  std::vector<uint32_t> blocked(2, 0);
  uint32_t* const saved = st.blocked_bits;
  const uint32_t saved_capacity = st.blocked_capacity;
  st.blocked_bits = blocked.data();
  st.blocked_capacity = 64;
  blocked[0] = 1;  // row 0 left memory
  type->hooks.recreate(type, &g_global_db, global_table_ref(t), 0, 1, nullptr);
  EXPECT_EQ(snd_sample(0)->data, nullptr);
  blocked[0] = 0;  // and came back
  type->hooks.recreate(type, &g_global_db, global_table_ref(t), 0, 1, nullptr);
  EXPECT_EQ(snd_sample(0)->data, w.data(AssetKey{0x5A, 1}).data + 32);
  EXPECT_EQ(snd_sample_count(), 2u);  // the same index, no new record
  st.blocked_bits = saved;
  st.blocked_capacity = saved_capacity;
}

TEST(SoundBinding, AFullEventPoolLeavesTheSlotUnbound) {
  SoundWorld w;
  static const uint8_t def[] = {0, 1, 0, 0, 0x01, 0, 0, 0};
  for (uint32_t i = 0; i < SND_MAX_EVENTS; ++i) snd_event_for_definition(def + (i % 2), sizeof def, 0, 0);
  snd_event_for_definition(def, sizeof def, 0, 0);
  // Fill the pool with distinct definitions.
  std::vector<uint8_t> defs(SND_MAX_EVENTS * 8);
  for (uint32_t i = g_snd_event_count; i < SND_MAX_EVENTS; ++i) snd_event_for_definition(&defs[8 * i], 8, 0, 0);
  ASSERT_EQ(g_snd_event_count, SND_MAX_EVENTS);
  snd_bind_sfx_table(global_table_ref(static_cast<uint32_t>(table_of(46))), &g_global_db);
  EXPECT_EQ(g_snd_sfx_bound, 0u);
  EXPECT_FALSE(g_sound_slots[0].bound);
}

TEST(SoundBinding, MarkingBringsInTheSlotsAndWhatTheyNeed) {
  SoundWorld w;
  std::vector<std::vector<uint32_t>> words(g_global_block.table_count);
  std::vector<uint32_t*> tables;
  for (uint32_t t = 0; t < g_global_block.table_count; ++t) {
    words[t].assign(g_global_block.tables[t].row_count + 1, 0);
    tables.push_back(words[t].data());
  }
  std::vector<uint32_t> files(g_resident_files.count + 1, 0);
  LoadMaskArrays masks{tables.data(), files.data()};
  snd_mark_sfx_assets(&masks);
  const uint32_t slots = static_cast<uint32_t>(table_of(46)), defs = static_cast<uint32_t>(table_of(29)),
                 samples = static_cast<uint32_t>(table_of(28));
  EXPECT_EQ(words[slots][0], SND_MASK_FRONT_END);
  EXPECT_EQ(words[slots][4], SND_MASK_PLAY);                          // slot 39
  EXPECT_EQ(words[slots][5], SND_MASK_PLAY);                          // slot 65
  EXPECT_EQ(words[slots][6], 0u);                                     // not in the table
  EXPECT_EQ(words[defs][0], SND_MASK_FRONT_END);                      // slots 0 and 1
  EXPECT_EQ(words[defs][1], SND_MASK_PLAY);                           // slot 65
  EXPECT_EQ(words[samples][0], SND_MASK_FRONT_END);                   // in memory, for definition 1
  EXPECT_EQ(words[samples][1], 0u);                                   // streamed: stays in the archive
}

}  // namespace
