// The loader's test world: an archive with a start-up package, two level
// packages, a ship package and a texture chunk, built with the content
// writer; the record types' hooks and the game module's hooks write a trace;
// a texture decoder that runs on the test's thread. The archive is mounted
// through the local file system, whose worker is stopped once the mount's
// reads have arrived, so that every later read is served by the test's own
// passes and the loader's progress is the same on every run.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "archive_fixture.h"
#include "data/loading/loader.h"
#include "platform/os/byte_order.h"

// ---- Trace of hooks -----------------------------------------------------------

inline std::vector<std::string>& loader_trace() {
  static std::vector<std::string> trace;
  return trace;
}

// "what:type" and, for row hooks, ":first+span" and "*" when a skip set came.
inline void trace_rows(const char* what, RecordTypeDescriptor* type, uint32_t first, uint32_t span,
                       const uint32_t* skip) {
  loader_trace().push_back(std::string(what) + ":" + std::to_string(type - g_record_types) + ":" +
                           std::to_string(first) + "+" + std::to_string(span) + (skip ? "*" : ""));
}

// ---- The archive ------------------------------------------------------------------

// Load masks by package; every row's key namespace is its mask.
constexpr uint32_t kMaskStart = kLoadMaskStartup;
constexpr uint32_t kMaskLevel0 = load_mask_level(0);
constexpr uint32_t kMaskLevel1 = load_mask_level(1);
constexpr uint32_t kMaskShip0 = load_mask_ship(0);

// Files (references) and chunks, in the same order.
enum : uint16_t { kBoot, kStart, kLevel0, kLevel1, kShip0, kTex, kFileCount };

// Fake crunched texture rows: a 74-byte head ('H', 'x', bytes 6-9 the row's
// input size big-endian, bytes 10-13 the level bytes little-endian), then the
// level bytes that the decoder copies behind its DDS header.
inline Bytes fake_texture(uint32_t level_bytes, uint32_t seed, uint32_t input_extra = 0) {
  Bytes row(kLoaderTextureHeadBytes, 0);
  row[0] = 'H';
  row[1] = 'x';
  const uint32_t input = kLoaderTextureHeadBytes + level_bytes + input_extra;
  row[6] = uint8_t(input >> 24);
  row[7] = uint8_t(input >> 16);
  row[8] = uint8_t(input >> 8);
  row[9] = uint8_t(input);
  std::memcpy(row.data() + 10, &level_bytes, 4);
  Bytes levels = pattern_bytes(level_bytes, seed);
  row.insert(row.end(), levels.begin(), levels.end());
  return row;
}

// Rows: meshes (type 14) m0 in memory from the start, m1 start-up, m2 level 0,
// m3 level 1; samples (type 28, each needing the mesh whose key begins its
// data) s0 start-up -> m1, s1 level 0 -> m2, s2 ship 0 -> m3; textures (type 8)
// t0 start-up, t1 level 0; resident files of the start-up package and of
// level 0.
struct LoaderContent {
  Bytes files[kFileCount];
  std::vector<Bytes> mesh_rows, sample_rows, texture_rows;
  std::vector<uint32_t> texture_level_bytes = {200, 300};
  std::vector<uint32_t> texture_size_words;  // column 1 of the textures; defaults to the level bytes
  std::vector<uint32_t> texture_input_extra;  // added to a head's input size
  std::vector<uint32_t> texture_masks = {kMaskStart, kMaskLevel0};
  std::vector<Bytes> texture_override;  // rows used as they are in place of fake ones
  WadLayout layout;

  static AssetKey mesh_key(uint32_t index) {
    static const uint32_t masks[] = {0, kMaskStart, kMaskLevel0, kMaskLevel1};
    return AssetKey{masks[index], 0x140 + index};
  }
  static AssetKey sample_key(uint32_t index) {
    static const uint32_t masks[] = {kMaskStart, kMaskLevel0, kMaskShip0};
    return AssetKey{masks[index], 0x280 + index};
  }
  AssetKey texture_key(uint32_t index) const { return AssetKey{texture_masks[index], 0x80 + index}; }

  // Appends a row at 16 bytes and returns its offset.
  static uint32_t add(Bytes* file, const Bytes& row) {
    put_align(file, 16);
    const uint32_t at = static_cast<uint32_t>(file->size());
    file->insert(file->end(), row.begin(), row.end());
    return at;
  }

  Bytes image() {
    for (Bytes& f : files) f.clear();
    mesh_rows.clear();
    sample_rows.clear();
    texture_rows.clear();
    AdbSource db;
    db.refs = {"boot.bin", "start.bin", "level0.bin", "level1.bin", "ship0.bin", "tex.bin"};

    const uint16_t mesh_files[] = {kBoot, kStart, kLevel0, kLevel1};
    std::vector<uint16_t> refs;
    std::vector<uint32_t> offsets;
    AdbTableSource meshes{type_hash(14), {}, {}, {}, {}, {}};
    for (uint32_t i = 0; i < 4; ++i) {
      mesh_rows.push_back(pattern_bytes(32, 0x40 + i));
      meshes.keys.push_back(mesh_key(i));
      refs.push_back(mesh_files[i]);
      offsets.push_back(add(&files[mesh_files[i]], mesh_rows.back()));
    }
    meshes.columns = {adb_per_row_column(refs, offsets)};

    const uint16_t sample_files[] = {kStart, kLevel0, kShip0};
    refs.clear();
    offsets.clear();
    AdbTableSource samples{type_hash(28), {}, {}, {}, {}, {}};
    for (uint32_t i = 0; i < 3; ++i) {
      Bytes row = key_bytes(mesh_key(i + 1));
      put_u32(&row, 0x5A000000u + i);
      put_u32(&row, 0);
      sample_rows.push_back(row);
      samples.keys.push_back(sample_key(i));
      refs.push_back(sample_files[i]);
      offsets.push_back(add(&files[sample_files[i]], row));
    }
    samples.columns = {adb_per_row_column(refs, offsets)};

    refs.clear();
    offsets.clear();
    AdbTableSource textures{type_hash(8), {}, {}, {}, {}, {}};
    std::vector<Bytes> size_words;
    for (uint32_t i = 0; i < texture_level_bytes.size(); ++i) {
      if (i < texture_override.size()) {
        texture_rows.push_back(texture_override[i]);
      } else {
        texture_rows.push_back(fake_texture(texture_level_bytes[i], 0x70 + i,
                                            i < texture_input_extra.size() ? texture_input_extra[i] : 0));
      }
      textures.keys.push_back(texture_key(i));
      refs.push_back(kTex);
      offsets.push_back(add(&files[kTex], texture_rows.back()));
      Bytes word;
      put_u32(&word, i < texture_size_words.size() ? texture_size_words[i] : texture_level_bytes[i]);
      size_words.push_back(word);
    }
    textures.columns = {adb_per_row_column(refs, offsets), adb_pack_fixed(kBoot, &files[kBoot], size_words, 4)};
    // A row of type 84: the data carries a game module.
    AdbTableSource game{type_hash(84), {{0, 0x84}}, {}, {}, {}, {}};
    db.tables = {meshes, samples, textures, game};

    WadSource w;
    w.chunks = {WadChunk{}, WadChunk{kChunkStreamed}, WadChunk{kChunkStreamed}, WadChunk{kChunkStreamed},
                WadChunk{kChunkStreamed}, WadChunk{kChunkStreamed, 1}};
    w.files = {{"/adb/global.adb", write_adb(db), kBoot}};
    const char* names[] = {"boot.bin", "start.bin", "level0.bin", "level1.bin", "ship0.bin", "tex.bin"};
    for (uint16_t f = 0; f < kFileCount; ++f) w.files.push_back({std::string("/ad/") + names[f], files[f], f});
    w.files.push_back({"/rfr/pkg/start.txt", {'S', 'T', 'A', 'R', 'T'}, kStart});
    w.files.push_back({"/rfr/pkg/level0.txt", {'L', 'E', 'V', 'E', 'L', '0'}, kLevel0});
    return write_wad(w, &layout);
  }
};

// ---- A texture decoder on the test's thread ---------------------------------------------

// Jobs consume what they were handed only when polled, at most
// `consume_per_poll` bytes a poll, so that data the loader gave back to the
// staging ring too early would show in the output.
struct FakeDecoder {
  struct Job {
    bool used = false;
    uint8_t* memory = nullptr;
    LoaderTextureHead info{};
    std::vector<std::pair<const uint8_t*, uint32_t>> segments;  // submitted, not consumed yet
    Bytes input;
    uint8_t status = kTextureJobRunning;
  };
  Job jobs[3];
  uint32_t consume_per_poll = 0xFFFFFFFFu;
  uint32_t started = 0, max_running = 0;
  bool fail_all = false;
  uint8_t* block = nullptr;
  bool shut_down = false;

  static FakeDecoder*& current() {
    static FakeDecoder* d = nullptr;
    return d;
  }
  static Job* job(LoaderTextureJob* loader_texture_job) { return reinterpret_cast<Job*>(loader_texture_job); }
  static const Job* job(const LoaderTextureJob* loader_texture_job) { return reinterpret_cast<const Job*>(loader_texture_job); }

  static void init(uint8_t* bytes) { current()->block = bytes; }
  static void shutdown() { current()->shut_down = true; }
  static bool read_head(const uint8_t* head, uint32_t, LoaderTextureHead* out) {
    if (head[0] != 'H' || head[1] != 'x') return false;
    out->input_bytes = os_be32(head + 6);
    out->output_bytes = kDdsHeaderBytes + os_le32(head + 10);
    return true;
  }
  static LoaderTextureJob* start(const uint8_t*, uint32_t, const LoaderTextureHead& info, uint8_t* memory) {
    FakeDecoder* d = current();
    uint32_t running = 0;
    Job* free_job = nullptr;
    for (Job& j : d->jobs) {
      if (j.used) ++running;
      else if (!free_job) free_job = &j;
    }
    if (!free_job) return nullptr;
    *free_job = Job{};
    free_job->used = true;
    free_job->memory = memory;
    free_job->info = info;
    std::memset(memory, 0xDD, kDdsHeaderBytes);
    d->started++;
    if (running + 1 > d->max_running) d->max_running = running + 1;
    return reinterpret_cast<LoaderTextureJob*>(free_job);
  }
  static bool submit(LoaderTextureJob* loader_texture_job, const uint8_t* data, uint32_t size) {
    Job* job = FakeDecoder::job(loader_texture_job);
    if (job->segments.size() >= 4) return false;
    job->segments.push_back({data, size});
    return true;
  }
  static uint32_t consumed(const LoaderTextureJob* loader_texture_job) { return static_cast<uint32_t>(job(loader_texture_job)->input.size()); }
  static bool poll() {
    FakeDecoder* d = current();
    bool did = false;
    for (Job& j : d->jobs) {
      if (!j.used || j.status != kTextureJobRunning) continue;
      uint32_t budget = d->consume_per_poll;
      while (budget && !j.segments.empty()) {
        auto& s = j.segments.front();
        const uint32_t n = s.second < budget ? s.second : budget;
        j.input.insert(j.input.end(), s.first, s.first + n);
        s.first += n;
        s.second -= n;
        budget -= n;
        did = true;
        if (s.second == 0) j.segments.erase(j.segments.begin());
      }
      if (j.input.size() == j.info.input_bytes) {
        const uint32_t levels = j.info.output_bytes - kDdsHeaderBytes;
        if (d->fail_all || j.input.size() - kLoaderTextureHeadBytes != levels) {
          j.status = kTextureJobFailed;
        } else {
          std::memcpy(j.memory + kDdsHeaderBytes, j.input.data() + kLoaderTextureHeadBytes, levels);
          j.status = kTextureJobDone;
        }
        did = true;
      }
    }
    return did;
  }
  static uint8_t status(const LoaderTextureJob* loader_texture_job) { return job(loader_texture_job)->status; }
  static void release(LoaderTextureJob* loader_texture_job) { job(loader_texture_job)->used = false; }

  const LoaderTextureOps ops{init, shutdown, read_head, start, submit, consumed, poll, status, release};

  FakeDecoder() { current() = this; }
  ~FakeDecoder() { current() = nullptr; }
};

// ---- The world ------------------------------------------------------------------------

struct LoaderWorld {
  LocalFsFixture fs{true, true};
  ArenaScope arena;
  FakeDecoder decoder;
  RecordTypeHooks owner{};
  GameModuleHooks game{};
  bool hold_at_hook5 = false;

  LoaderWorld() {
    reset_global_database();
    loader_trace().clear();
    g_loader_flags = 0;
    adb_loader_set_texture_ops(&decoder.ops);
    adb_loader_init();
    owner.attach = [](RecordTypeDescriptor* type, const AdbTableRef&, uint32_t factor, uint32_t size, const uint32_t* values) {
      trace_rows("attach", type, factor, size, values);
    };
    owner.refresh = [](RecordTypeDescriptor* type, const AdbTableRef&, uint32_t factor, uint32_t size, const uint32_t* values) {
      trace_rows("refresh", type, factor, size, values);
    };
    owner.detach = [](RecordTypeDescriptor* type, const AdbTableRef&, uint32_t factor, uint32_t size, const uint32_t* values) {
      trace_rows("detach", type, factor, size, values);
    };
    owner.create = [](RecordTypeDescriptor* type, AssetDatabase*, const AdbTableRef&, uint32_t factor, uint32_t size,
                      const uint32_t* values) { trace_rows("create", type, factor, size, values); };
    owner.recreate = [](RecordTypeDescriptor* type, AssetDatabase*, const AdbTableRef&, uint32_t factor, uint32_t size,
                        const uint32_t* values) { trace_rows("recreate", type, factor, size, values); };
    // A sample needs the mesh whose key begins its data.
    owner.count_refs_b = [](const AdbTableRef&, const AssetRowHandle*, uint32_t count) { return count; };
    owner.gather_refs_b = [](AssetKey* keys, uint16_t* starts, uint32_t capacity, const AdbTableRef& table,
                             const AssetRowHandle* rows, uint32_t count) -> uint32_t {
      uint32_t n = 0;
      for (uint32_t i = 0; i < count; ++i) {
        starts[i] = static_cast<uint16_t>(n);
        AdbSpan data = adb_table_column(*table.block, table.index, 0, rows[i].row());
        if (data.size >= 8 && n < capacity) std::memcpy(&keys[n++], data.data, 8);
      }
      starts[count] = static_cast<uint16_t>(n);
      return n;
    };
    for (uint32_t id : {8u, 14u, 28u}) adb_set_record_type_owner(id, &owner);
    adb_register_record_types();

    game.priority = kGameModulePriority;
    game.mark_preloads = [](void* arg) {
      auto* masks = static_cast<LoadMaskArrays*>(arg);
      for (uint32_t t = 0; t < g_global_block.table_count; ++t)
        for (uint32_t r = 0; r < g_global_block.tables[t].row_count; ++r)
          masks->table_masks[t][r] |= adb_table_key(g_global_block, t, r).ns;
      const int32_t start = adb_find_archive_file("pkg", "start", ".txt");
      for (uint32_t i = 0; i < g_resident_files.count; ++i)
        masks->resident_file_masks[i] |= int32_t(i) == start ? kMaskStart : kMaskLevel0;
    };
    game.select_chunk_groups = []() -> uint32_t { return kMaskStart; };
    game.on_chunks_planned = [] { loader_trace().push_back("hook5"); };
    game.on_package_loaded = [] { loader_trace().push_back("hook6"); };
    game.on_package_bound = [] { loader_trace().push_back("hook7"); };
    game.on_load_complete = [] { loader_trace().push_back("hook8"); };
    offer_test_game(&game);
  }
  ~LoaderWorld() {
    // The loader lets go of this test's memory and decoder, whatever state
    // the test left it in.
    adb_loader_set_texture_ops(nullptr);
    adb_loader_set_idle();
    adb_loader_shutdown(nullptr);
    adb_close_archive();
    reset_global_database();
    g_archive_mode = 0;
  }

  // Mounts the archive as the program does and loads the global database;
  // the file worker then stops and the test serves the loader's reads.
  void load(const Bytes& image) {
    fs.dir.write("kelvo.wad", image);
    adb_mount_archive();
    ASSERT_EQ(g_archive_mode, kArchiveOpening);
    adb_request_wait_all();
    fs.fs->ops->stop(fs.fs);
    adb_load_global();
  }
  // One frame of the loader and one pass of the file worker.
  void frame() {
    adb_loader_frame();
    fs.pass();
  }
  // Frames until the start-up package has settled; false when it never did.
  bool run_startup(uint32_t limit = 10000) {
    for (uint32_t i = 0; i < limit; ++i) {
      const uint8_t s = adb_startup_package_state();
      if (s == kStartupComplete || s == kStartupFailed) return true;
      if (s == kStartupStreamed && (g_loader_flags & kLoaderHoldFlag)) return true;
      frame();
    }
    return false;
  }
  // Steps a package that adb_loader_begin started until it ends.
  uint8_t run_package(uint32_t limit = 10000) {
    for (uint32_t i = 0; i < limit && adb_loader_state() >= kLoaderStreaming && adb_loader_state() < kLoaderDone; ++i) {
      adb_loader_step();
      fs.pass();
    }
    return adb_loader_state();
  }

  AssetRowHandle row(AssetKey key) {
    const AdbHashNode* node = adb_hash_find(key, g_global_db.hash, &g_global_db);
    return node ? node->row : AssetRowHandle{};
  }
  AdbSpan data(AssetKey key) { return adb_row_column_span(row(key), 0, &g_global_db); }
  bool resident(AssetKey key) {
    const AssetRowHandle h = row(key);
    const RecordTypeState& s = g_record_type_states[g_global_block.tables[h.table() - 1].type_id];
    if (!s.resident_bits) return s.resident_rows != 0;
    return s.resident_bits[h.row() / 32] >> (h.row() % 32) & 1u;
  }
};

// A plan of a mask laid out in the arena, ready for adb_loader_begin.
struct PackagePlan {
  ChunkPlanSize size{};
  ChunkPlanRecord* records = nullptr;
  uint32_t count = 0;
  uint8_t* base = nullptr;

  explicit PackagePlan(uint32_t mask) {
    const auto* groups = static_cast<const ChunkGroup*>(g_global_db.group_plan);
    EXPECT_TRUE(adb_plan_size(groups, g_global_db.group_count, &size, mask));
    ChunkPlanMemory memory;
    memory.base = base = static_cast<uint8_t*>(arena_alloc(size.total_bytes + 1, size.largest_alignment));
    memory.records = records = static_cast<ChunkPlanRecord*>(arena_alloc(sizeof(ChunkPlanRecord) * (size.record_count + 1), 16));
    memory.relocations = static_cast<PlanRelocation*>(arena_alloc(sizeof(PlanRelocation) * (size.relocation_count + 1), 8));
    count = adb_plan_chunks(g_global_db.group_count, groups, &size, memory, mask);
  }
};

// A chunk set of plan records, in scratch kept until the end of the test.
struct PackageSet {
  ChunkSet set{};
  std::vector<uint8_t> scratch;
  PackageSet(const ChunkPlanRecord* records, uint32_t count) {
    ChunkSetInfo info;
    scratch.resize(adb_plan_chunk_set_size(&info, records, count) + 16);
    adb_build_chunk_set_plan(&set, scratch.data(), info, records, count);
  }
};
