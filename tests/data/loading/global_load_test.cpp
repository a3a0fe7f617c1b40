/*
 * Tests the load of the global database from a small archive written to disk. Recording hooks on
 * record types and on a game module append to one shared trace, so a test can compare the order of
 * calls as a list of strings. The fixture sets the owners, registers the types and offers the
 * module before anything is mounted; a test then adjusts its content, mounts the image, runs the
 * load and reads the resulting global tables, resident sets and file lookups. The failure tests
 * check that the load leaves no archive, no module and an empty trace.
 */
#include "data/loading/global_load.h"

#include <gtest/gtest.h>

#include <cstring>

#include <algorithm>
#include <string>
#include <vector>

#include "../archive_fixture.h"
#include "data/database/refused_rows.h"

namespace {

// Shared by the free hook functions, the module's lambdas and the tests. It outlives a single
// test, so SetUp empties it, and a test empties it again before a step it wants to see alone.
std::vector<std::string> g_trace;

// The type's number is its position in g_record_types, so the attach hook of type 14 leaves
// "attach:14".
void note(const char* what, RecordTypeDescriptor* type) {
  g_trace.push_back(std::string(what) + ":" + std::to_string(type - g_record_types));
}
void on_attach_column1(RecordTypeDescriptor* type, const AdbTableRef&, uint32_t, uint32_t) { note("attach_column1", type); }
void on_attach(RecordTypeDescriptor* type, const AdbTableRef&, uint32_t, uint32_t, const uint32_t*) { note("attach", type); }
void on_refresh(RecordTypeDescriptor* type, const AdbTableRef&, uint32_t, uint32_t, const uint32_t*) {
  note("refresh", type);
}
void on_table_loaded(RecordTypeDescriptor* type, AssetDatabase*, const AdbTableRef&) { note("table_loaded", type); }
void on_bind_main(RecordTypeDescriptor* type, AssetDatabase*, const AdbTableRef&) { note("bind_main", type); }
void on_bind_late(RecordTypeDescriptor* type, AssetDatabase*, const AdbTableRef&) { note("bind_late", type); }

// Owners that offer every hook they might have; the schema picks.
RecordTypeHooks recording_owner() {
  // Value-initialised, so a hook that is not assigned below stays null.
  RecordTypeHooks h{};
  h.attach_column1 = on_attach_column1;
  h.attach = on_attach;
  h.refresh = on_refresh;
  h.table_loaded = on_table_loaded;
  h.bind_main = on_bind_main;
  h.bind_late = on_bind_late;
  return h;
}

// Key of the mesh table's first row; hook1 looks it up to show that keys resolve by then.
constexpr AssetKey kMesh{0x14, 1};

// The initialisers are positional: the number in each traced name is the slot's index, counted
// from 0, and a nullptr holds the place of a slot left out. Adding or dropping an entry would
// shift the later hooks into other slots.
const GameModuleHooks kGame = {
    [] {
      g_trace.push_back("hook0");
      EXPECT_EQ(g_global_db.hash, nullptr);  // keys are not hashed yet
    },
    [] {
      g_trace.push_back("hook1");
      // The counterpart of the check in hook0: between the two hooks the key hash has been built,
      // so a typed lookup already succeeds here.
      EXPECT_TRUE(adb_find_typed(&g_global_db, kMesh, 14));
    },
    [] { g_trace.push_back("hook2"); },
    nullptr,
    []() -> uint32_t {
      g_trace.push_back("hook4");
      return 1;
    },
    [] { g_trace.push_back("hook5"); },
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    [] { g_trace.push_back("hook11"); },
    kGameModulePriority,
};

// Chunk 0 is read at mount, chunk 1 streamed, chunk 2 stays in the archive.
struct Content {
  // The constructor packs columns into data and kept, and image() copies them into the archive, so
  // their bytes must be complete before image() runs.
  Bytes data, late = Bytes(16, 5), kept = Bytes(16, 6);
  AdbSource db;
  WadSource wad;
  bool with_module = true;
  bool with_rfr = true;
  std::string db_path = "/adb/global.adb";

  // The order of db.tables matters, because tests use table indices: mesh is 1, the second table
  // of type 7 is 4, events is 8 and the unknown hash is 10. Insert a new table at the end or
  // adjust those numbers.
  Content() {
    db.refs = {"data.bin", "late.bin", "kept.bin"};
    AdbTableSource game{type_hash(84), {{0x84, 1}}, {}, {}, {}, {}};
    AdbTableSource mesh{type_hash(14), {kMesh, {0x14, 2}}, {}, {}, {}, {}};
    mesh.columns = {adb_pack_fixed(0, &data, {Bytes(16, 1), Bytes(16, 2)}, 16),
                    adb_pack_fixed(0, &data, {Bytes(4, 3), Bytes(4, 4)}, 4)};
    AdbTableSource texture{type_hash(8), {{0x8, 1}}, {adb_pack_offsets(0, &data, {Bytes(8, 7)})}, {}, {}, {}};
    AdbTableSource first7{type_hash(7), {{0x7, 1}}, {}, {}, {}, {}};
    AdbTableSource second7{type_hash(7), {{0x7, 2}, {0x7, 3}}, {}, {}, {}, {}};
    AdbTableSource empty2{type_hash(2), {}, {}, {}, {}, {}};
    AdbTableSource plain12{type_hash(12), {{0x12, 1}}, {adb_pack_fixed(0, &data, {Bytes(4, 9)}, 4)}, {}, {}, {}};
    // Rows in memory, streamed and kept in the archive.
    AdbTableSource samples{type_hash(28), {{0x28, 0}, {0x28, 1}, {0x28, 2}}, {}, {}, {}, {}};
    // Row i points at reference i, offset 0, and each referenced file lies in the chunk of the
    // same number. Row 0 is therefore in memory, row 1 streamed and row 2 kept in the archive.
    samples.columns = {adb_per_row_column({0, 1, 2}, {0, 0, 0})};
    AdbTableSource events{type_hash(29), {{0x29, 0}, {0x29, 1}}, {adb_pack_offsets(2, &kept, {Bytes(2), Bytes(3)})}, {}, {}, {}};
    AdbTableSource models{type_hash(15), {{0x15, 0}}, {adb_pack_fixed(0, &data, {Bytes(8, 1)}, 8)}, {}, {}, {}};
    AdbTableSource unknown{0x12345678u, {{0x99, 1}}, {}, {}, {}, {}};
    AdbTableSource curves{type_hash(3), {{0x3, 0}, {0x3, 1}, {0x3, 2}}, {}, {}, {}, {}};
    db.tables = {game, mesh, texture, first7, second7, empty2, plain12, samples, events, models, unknown, curves};
    wad.chunks = {WadChunk{}, WadChunk{kChunkStreamed}, WadChunk{kChunkInArchive}};
  }
  Bytes image() {
    // The module's table is the first one. Erasing it moves every other table down by one and
    // changes db itself, so image() should be called once on such a content.
    if (!with_module) db.tables.erase(db.tables.begin());
    WadSource w = wad;
    w.files = {{db_path, write_adb(db), 0}, {"/ad/data.bin", data, 0}, {"/ad/late.bin", late, 1},
               {"/ad/kept.bin", kept, 2}};
    if (with_rfr) {
      w.files.push_back({"/rfr/fonts/main.fnt", {'F'}, 0});
      w.files.push_back({"/rfr/fonts/big.fnt", {'B'}, 1});
      w.files.push_back({"/rfr/fonts/sub/x.fnt", {'X'}, 0});
    }
    return write_wad(w);
  }
};

// The type registry is given the address of owner, a member of the fixture, so SetUp has to set it
// again for each test's new object.
struct GlobalLoadTest : ::testing::Test {
  DiskArchive disk;
  RecordTypeHooks owner = recording_owner();

  void SetUp() override {
    g_trace.clear();
    for (uint32_t id : {8u, 14u, 15u, 29u, 2u, 12u}) adb_set_record_type_owner(id, &owner);
    adb_register_record_types();
    offer_test_game(&kGame);
  }
  // A failed ASSERT in this helper leaves only the helper, not the calling test. That is why the
  // callers check g_archive_mode before they go on.
  void load(Content& content) {
    ASSERT_TRUE(disk.mount(content.image()));
    adb_load_global();
  }
};

TEST_F(GlobalLoadTest, HooksRunInTheirFixedOrderAndTheGameModuleIsInstalled) {
  Content c;
  load(c);
  ASSERT_EQ(g_archive_mode, kArchiveMounted);
  EXPECT_EQ(g_game_module_hooks, &kGame);
  // Attach calls come in table order, yet "refresh:8" follows "attach:15" although the texture
  // table precedes the models table. Types 2 and 12 have the same owner and leave no entry: one
  // has no rows, the other takes no hooks.
  const std::vector<std::string> expected = {
      "attach_column1:14", "attach:14",          "attach:15", "refresh:8", "hook0",  "hook1", "table_loaded:14",
      "table_loaded:15",   "bind_main:29",          "bind_late:15", "hook2",     "hook4",  "hook5"};
  EXPECT_EQ(g_trace, expected);
  ASSERT_EQ(g_level_stack_depth, 1u);
  EXPECT_STREQ(g_level_stack[0].name, "kelvo_level");
  EXPECT_EQ(g_level_stack[0].object, test_game_object());

  // Emptied so that the comparison below sees only what the shutdown itself calls.
  g_trace.clear();
  adb_shutdown();
  EXPECT_EQ(g_trace, std::vector<std::string>{"hook11"});
  EXPECT_EQ(g_level_stack_depth, 0u);
}

TEST_F(GlobalLoadTest, TablesAreTypedMappedAndLookedUp) {
  Content c;
  load(c);
  ASSERT_EQ(g_archive_mode, kArchiveMounted);
  EXPECT_EQ(g_type_table_map[7], 4);  // the later of two tables
  EXPECT_EQ(g_type_table_map[14], 1);
  EXPECT_EQ(g_type_table_map[5], kNoTable);
  EXPECT_EQ(g_global_block.tables[10].type_id, 0);  // an unregistered hash
  EXPECT_TRUE(adb_find_typed(&g_global_db, AssetKey{0x99, 1}, 0));
  EXPECT_TRUE(adb_find_typed(&g_global_db, AssetKey{0x12, 1}, 12));  // a type without hooks
  EXPECT_EQ(*adb_row_column(adb_find_typed(&g_global_db, AssetKey{0x12, 1}, 12), 0, &g_global_db), 9);
  EXPECT_TRUE(g_record_type_states[7].has_rows);
  EXPECT_FALSE(g_record_type_states[2].has_rows);  // a table of no rows
  EXPECT_FALSE(g_record_type_states[5].has_rows);
}

TEST_F(GlobalLoadTest, ResidentRowsFollowWhereTheirDataIs) {
  Content c;
  load(c);
  ASSERT_EQ(g_archive_mode, kArchiveMounted);
  // Column 0 in memory: every row.
  EXPECT_EQ(g_record_type_states[14].resident_rows, 2u);
  // Null bits with a nonzero count mean that all rows are resident; a bit set is expected only
  // where rows differ or none is resident.
  EXPECT_EQ(g_record_type_states[14].resident_bits, nullptr);
  // Column 0 kept in the archive: resident, not bound.
  EXPECT_EQ(g_record_type_states[29].resident_rows, 2u);
  EXPECT_FALSE(g_global_block.columns[8][0].flags & kColumnBound);
  // Per row: the rows in memory and the rows kept in the archive.
  const RecordTypeState& samples = g_record_type_states[28];
  EXPECT_EQ(samples.resident_rows, 2u);
  ASSERT_NE(samples.resident_bits, nullptr);
  EXPECT_EQ(samples.resident_capacity, 32u);
  // Bits 0 and 2 are set, for the rows in chunks 0 and 2; bit 1 is clear because its row is in the
  // streamed chunk. Three rows still get a capacity of 32, one whole word.
  EXPECT_EQ(samples.resident_bits[0], 0b101u);
  // No data at all: an empty set sized for the table.
  const RecordTypeState& curves = g_record_type_states[3];
  EXPECT_EQ(curves.resident_rows, 0u);
  ASSERT_NE(curves.resident_bits, nullptr);
  EXPECT_EQ(curves.resident_capacity, 32u);
  EXPECT_EQ(curves.resident_bits[0], 0u);
}

TEST_F(GlobalLoadTest, ResidentFilesAreFoundUnderRfr) {
  Content c;
  load(c);
  ASSERT_EQ(g_archive_mode, kArchiveMounted);
  // The three .fnt files, big.fnt included although its chunk is not in memory; the folder "sub"
  // does not count.
  EXPECT_EQ(g_resident_files.count, 3);
  int32_t main = adb_find_archive_file("fonts", "main", ".fnt");
  ASSERT_GE(main, 0);
  EXPECT_EQ(adb_resident_file(main).data[0], 'F');
  int32_t big = adb_find_archive_file("fonts", "big", ".fnt");
  ASSERT_GE(big, 0);
  EXPECT_FALSE(adb_resident_file(big));  // its chunk is streamed
  int32_t x = adb_find_archive_file("fonts/sub", "x", ".fnt");
  ASSERT_GE(x, 0);
  EXPECT_EQ(adb_resident_file(x).data[0], 'X');
  // A name may hold folders below the directory, never climb to the root.
  const struct {
    const char* dir;
    const char* name;
    const char* suffix;
    int32_t expected;
  } names[] = {{"fonts", "sub/x", ".fnt", x},       {"", "fonts/sub/x", ".fnt", x},  {"fonts", "/fonts/main", ".fnt", -1},
               {"fonts", "none/x", ".fnt", -1},    {"fonts", "main/x", ".fnt", -1}, {"fonts", "sub/", "", -1}};
  // The first two cases split the same path differently between directory and name and must give
  // the same index. The others give -1: a leading slash, a folder that does not exist, a file used
  // as a folder, and a name that ends at a folder.
  for (const auto& n : names) EXPECT_EQ(adb_find_archive_file(n.dir, n.name, n.suffix), n.expected) << n.dir << " " << n.name;
  EXPECT_EQ(adb_find_archive_file("fonts", "none", ".fnt"), -1);
  EXPECT_EQ(adb_find_archive_file("fonts", "sub", ""), -1);  // a directory
  EXPECT_EQ(adb_find_archive_file("missing", "main", ".fnt"), -1);
  // Two damaged files: the line names the first.
  adb_clear_refused_rows();
  adb_note_refused_file(x);
  adb_note_refused_file(main);
  const std::string line = adb_refused_rows_line();
  EXPECT_NE(line.find("2 rows were refused and left out, the first the file "), std::string::npos) << line;
  EXPECT_NE(line.find("x.fnt"), std::string::npos) << line;
  EXPECT_EQ(line.find("main.fnt"), std::string::npos) << line;
  // The notes are global state and would otherwise stay behind after this test.
  adb_clear_refused_rows();
}

TEST_F(GlobalLoadTest, WithoutRfrThereAreNoResidentFiles) {
  Content c;
  c.with_rfr = false;
  load(c);
  ASSERT_EQ(g_archive_mode, kArchiveMounted);
  EXPECT_EQ(g_resident_files.count, 0);
  EXPECT_EQ(adb_find_archive_file("fonts", "main", ".fnt"), -1);
}

// SetUp has offered kGame here too; without a row of type 84 in the data the offer is not taken up
// and hook0 does not run.
TEST_F(GlobalLoadTest, DataWithoutAGameModuleInstallsNone) {
  Content c;
  c.with_module = false;
  load(c);
  ASSERT_EQ(g_archive_mode, kArchiveMounted);
  EXPECT_EQ(g_game_module_hooks, nullptr);
  EXPECT_EQ(std::count(g_trace.begin(), g_trace.end(), "hook0"), 0);
}

struct FailCase {
  const char* name;
  // Edits the content before image() builds the archive; a plain function pointer is enough
  // because the lambdas capture nothing.
  void (*change)(Content* content);
};

TEST_F(GlobalLoadTest, AMissingOrUnusableDatabaseEndsTheLoadCleanly) {
  // Each case breaks one thing in otherwise good content. In the last, a stride of 1000 puts the
  // mesh table's second row at byte 1000 of its column, far beyond the few dozen bytes of
  // data.bin.
  const FailCase cases[] = {
      {"no /adb/global.adb", [](Content* content) { content->db_path = "/adb/other.adb"; }},
      {"the database in a streamed chunk", [](Content* content) { content->wad.chunks[0].flags = kChunkStreamed; }},
      {"a reference that names nothing", [](Content* content) { content->db.refs[1] = "nothing.bin"; }},
      {"a column past its data", [](Content* content) { content->db.tables[1].columns[0].stride = 1000; }},
  };
  for (const FailCase& f : cases) {
    // All cases share one fixture, so the previous round's archive is closed and the module
    // pointer reset; the null check further down then speaks for this round's load.
    adb_close_archive();
    g_game_module_hooks = nullptr;
    Content c;
    f.change(&c);
    ASSERT_TRUE(disk.mount(c.image())) << f.name;
    g_trace.clear();
    adb_load_global();
    EXPECT_EQ(g_archive_mode, kArchiveNone) << f.name;
    EXPECT_EQ(adb_archive_fault(), kArchiveNoDatabase) << f.name;
    EXPECT_NE(std::strstr(adb_archive_failure(), "its asset database cannot be loaded"), nullptr) << f.name;
    EXPECT_EQ(g_archive.request, nullptr) << f.name;
    EXPECT_EQ(g_game_module_hooks, nullptr) << f.name;
    EXPECT_EQ(g_level_stack_depth, 0u) << f.name;
    EXPECT_TRUE(g_trace.empty()) << f.name;
    // As no module was installed, the shutdown must not reach hook11 either.
    adb_shutdown();
    EXPECT_TRUE(g_trace.empty()) << f.name;
  }
}

TEST_F(GlobalLoadTest, NothingLoadsAfterAFailedMount) {
  // Forty zero bytes are no archive, so the mount itself fails. The load that follows must do
  // nothing and must not replace the fault with kArchiveNoDatabase.
  ASSERT_FALSE(disk.mount(Bytes(40, 0)));
  adb_load_global();
  EXPECT_EQ(g_archive_mode, kArchiveNone);
  EXPECT_EQ(adb_archive_fault(), kArchiveNotAnArchive) << "the mount's reason stays";
  EXPECT_TRUE(g_trace.empty());
  adb_shutdown();
  EXPECT_TRUE(g_trace.empty());
}

}  // namespace
