// The staged asset loader: load masks, the group plan of the streamed data,
// chunk plans laid out for a mask, the loader that streams a package from
// the archive one step at a time (texture rows through a staging ring into
// the texture decoder, everything else straight into place), the chunk sets
// that attach a loaded package to the global database and detach it again,
// and the readiness update that runs the record types' create hooks.
// Main thread only, unless a declaration says otherwise.
#pragma once
#include <cstdint>

#include "data/database/asset_key.h"

struct CallbackEntry;
struct FileRequest;

// ---- Load masks ---------------------------------------------------------------

// A segment belongs to a package when (its mask AND the chosen mask) is not 0.
constexpr uint32_t kLoadMaskStartup = 1u;             // bit 0: the start-up package
constexpr uint32_t kLoadMaskAll = 0xFFFFFFFFu;        // every group
constexpr uint32_t load_mask_level(uint32_t level) { return 1u << (level + 1); }  // bit n + 1: level n
constexpr uint32_t load_mask_ship(uint32_t ship) { return 1u << (ship + 11); }    // bit i + 11: ship i

// The argument of the game module's mark_preloads: one mask word per row of every
// table of the global block and per resident-file record, all 0 before the
// hook ORs its bits in.
struct LoadMaskArrays {
  uint32_t** table_masks;        // [table number - 1][row]
  uint32_t* resident_file_masks; // [resident-file record]
};

// Bit 0 of g_loader_flags: the front end holds the start-up package back
// (set by on_chunks_planned, cleared when the front end is ready).
extern uint8_t g_loader_flags;
constexpr uint8_t kLoaderHoldFlag = 1;
// Holds the start-up package back (true) or lets it finish (false).
void adb_hold_startup_package(bool hold);
// Before the mount: archive mode 0 and no loader flags.
void adb_reset_load_state();

// ---- The group plan (built once by the global load) --------------------------------

// Segment flags.
enum : uint8_t {
  kSegmentChunkPlanFlag = 1,          // the chunk's second kind byte was 1
  kSegmentTexture = 2,        // texture rows: read through the staging ring and decoded
  kSegmentResidentFiles = 4,  // resident files: relocation rows are record numbers
};

// One row of a segment: where its data is in the file and in the segment's
// memory. The closing record of a segment holds the end offsets.
struct SegmentRelocation {
  uint32_t file_offset;
  uint32_t memory_offset;
  uint32_t row;  // AssetRowHandle bits, or the resident-file record number
};

// One read of consecutive rows of one chunk.
struct ChunkSegment {
  uint8_t flags;
  uint16_t relocation_count;  // rows; the relocation array holds one more, the closing record
  uint32_t file_offset;
  uint32_t stored_bytes;
  uint32_t memory_bytes;
  uint16_t alignment;
  SegmentRelocation* relocations;
};

// The segments of one distinct mask value.
struct ChunkGroup {
  uint32_t mask;
  uint16_t segment_count;
  uint16_t largest_alignment;
  ChunkSegment* segments;
  uint32_t total_stored;
  uint32_t total_memory;
  uint32_t total_rows;
};

// Builds the group plan of the global database into g_global_db (its group
// count and plan): mask words for every row and resident file, mark_preloads to
// mark them (every word 1 without it), one group per distinct non-zero
// value with anything to load, one segment per run of consecutive rows.
// Runs inside the global load.
void adb_plan_groups();

// ---- Chunk plans ------------------------------------------------------------------

// A row of a plan record: its file offset, its address and its handle (0
// once the loader has skipped it: a texture that could not be made).
struct PlanRelocation {
  uint32_t file_offset;
  uint8_t* address;
  uint32_t row;
};

// One segment of a chosen mask, laid out at its destination.
struct ChunkPlanRecord {
  uint8_t flags;  // kSegment...
  uint16_t relocation_count;
  uint32_t file_offset;
  uint32_t bytes;         // to read
  uint32_t memory_bytes;
  uint8_t* destination;
  PlanRelocation* relocations;  // relocation_count + 1, the last holding the ends
  uint16_t alignment;
  uint16_t next_texture_row;
  uint32_t bytes_done;
  uint32_t bytes_requested;
  uint64_t staging_position;  // where a texture record's data begins in the staging ring
};

// What a plan for a mask needs.
struct ChunkPlanSize {
  uint32_t largest_alignment;
  uint32_t total_bytes;  // of the loaded data, from a base at the largest alignment
  uint32_t record_count;
  uint32_t relocation_count;
};

// Where a plan is laid out: the data from `base` (at the largest alignment),
// the records and their relocations in the given memory.
struct ChunkPlanMemory {
  uint8_t* base;
  ChunkPlanRecord* records;
  PlanRelocation* relocations;
};

// Adds to `size` what adb_plan_chunks will lay out for the mask. False when
// the totals do not fit in 32 bits.
bool adb_plan_size(const ChunkGroup* groups, uint32_t group_count, ChunkPlanSize* size, uint32_t mask);
// Lays out the segments of the groups that match the mask from memory.base,
// each at its alignment, and writes their plan records; `size` receives the
// totals. Returns the number of records written.
uint32_t adb_plan_chunks(uint32_t group_count, const ChunkGroup* groups, ChunkPlanSize* size,
                         const ChunkPlanMemory& memory, uint32_t mask);

// ---- The staged loader --------------------------------------------------------------

enum : uint8_t {
  kLoaderIdle = 0,
  kLoaderStreaming = 1,
  kLoaderAllRequested = 3,  // every read sent and the request committed
  kLoaderFileClosed = 4,
  kLoaderDone = 5,
  kLoaderFailed = 6,   // a read failed: nothing of the package may be used
  kLoaderStopped = 7,
};

constexpr uint32_t kLoaderReadSlots = 4;
constexpr uint32_t kLoaderFeedSlots = 16;
constexpr uint32_t kLoaderDecodeJobs = 3;
constexpr uint32_t kLoaderStagingBytes = 0x200000;
constexpr uint32_t kLoaderStagingReserve = 0x210000;  // the ring sits on a 64 KiB boundary inside it
constexpr uint32_t kLoaderDecoderBytes = 595376;      // reserved for the texture decoder at 128 bytes
constexpr uint32_t kLoaderTextureHeadBytes = 74;      // a texture row starts once its head is in
constexpr uint32_t kDdsHeaderBytes = 128;

// Reserves the texture decoder's block and the staging ring, hands the block
// to the decoder when one is installed; state 0, queues empty. Tier 1.
void adb_loader_init();
// The step that gives every loaded sound event its instance slots once the
// start-up package is complete (after its create pass and the bound hook,
// before the archive mode becomes complete). Filled by app from audio's
// snd_alloc_event_slots.
void adb_loader_set_event_slot_step(void (*step)());
// Shutdown: a busy loader is stopped and waited for; then the texture
// decoder stops and its thread is waited for.
void adb_loader_shutdown(CallbackEntry* self);

// Opens the archive path (fs_open_path) and starts streaming the records:
// state 1, stop flag clear, queues and staging cleared. A path that cannot
// be opened ends the package at once in state 6.
void adb_loader_begin(const char* archive_path, ChunkPlanRecord* records, uint32_t count);
// The same on a request that is already open (the archive's, at start-up);
// the loader takes it over and releases it when the package is read.
void adb_loader_begin_on(FileRequest* request, ChunkPlanRecord* records, uint32_t count);
// One step of the loader; true when it did any work.
bool adb_loader_step();
// Steps until the state is 5, 6 or 7, sleeping 1 ms after a step that did
// nothing, and returns the state. Waiting longer than the wait limit
// without progress ends the process with a message.
uint8_t adb_loader_wait();
// State 5 becomes 7; a streaming loader finishes what is in flight, starts
// nothing new and ends in state 7.
void adb_loader_request_stop();
uint8_t adb_loader_state();
// After state 5: back to idle, so that the records can be attached and the
// next package can begin.
void adb_loader_set_idle();

// Milliseconds that adb_loader_wait (and the shutdown) may go without any
// progress of the file or texture worker (30,000 unless set); the same limit
// as the file system's own waits (fs_set_wait_limit).
void adb_loader_set_wait_limit(uint32_t milliseconds);
uint32_t adb_loader_wait_limit();

// Per frame while the archive is mounted: one step of the start-up package;
// once it is read, its attach at once (the loader idle again, the rows
// bound, the textures made), so that the front end's hold costs nothing when
// it ends; then, once the hold flag is clear, its completion:
// on_package_loaded, the create pass, on_package_bound, the sound events'
// slots, the archive complete, on_load_complete.
void adb_loader_frame();
// Lays out the start-up package's plan for the mask in the arena (data,
// then the records) and starts the loader on the archive's open request.
void adb_loader_plan_startup(FileRequest* archive, uint32_t mask);

// What became of the start-up package.
enum : uint8_t {
  kStartupNone = 0,
  kStartupStreaming = 1,
  kStartupStreamed = 2,  // read and attached, waiting for the hold flag
  kStartupComplete = 3,
  kStartupFailed = 4,    // a read failed or the plan did not fit: nothing attached
};
uint8_t adb_startup_package_state();

// ---- The texture hand-over --------------------------------------------------------
//
// Texture rows (segments of texture chunks) arrive in the staging ring and
// are handed to the texture decoder row by row. A row's memory is a 128-byte
// DDS header followed by the texture's levels; the decoder writes both.
// Crunched rows go to the "CrnDec" worker; other texture data is wrapped in a
// DDS header. The renderer installs the decoder; without one, texture rows
// are skipped (not attached).

struct LoaderTextureJob;

// What a row's head says about it.
struct LoaderTextureHead {
  uint32_t input_bytes;   // bytes of the row's stored data that make the texture, from its first byte
  uint32_t output_bytes;  // bytes written at the row's memory: the DDS header and every level
};

struct LoaderTextureOps {
  // Lays the decoder out in its block (kLoaderDecoderBytes at a 128-byte
  // boundary) and starts its worker. Main thread, at the loader's start-up.
  void (*init)(uint8_t* block);
  // Stops the worker and waits for its thread.
  void (*shutdown)();
  // Reads the first kLoaderTextureHeadBytes of a row. False when it is not a
  // texture the decoder can make.
  bool (*read_head)(const uint8_t* head, uint32_t size, LoaderTextureHead* out);
  // Writes the DDS header at `memory` and takes a job that writes the levels
  // behind it. Null when no job is free now (the loader tries again later).
  LoaderTextureJob* (*start)(const uint8_t* head, uint32_t size, const LoaderTextureHead& info, uint8_t* memory);
  // Hands the job the next bytes of the row, in order from its first byte.
  // The memory stays untouched until `consumed` passes it. False (nothing
  // taken) when the job takes no more now.
  bool (*submit)(LoaderTextureJob* job, const uint8_t* data, uint32_t size);
  // Bytes handed to the job that it no longer reads.
  uint32_t (*consumed)(const LoaderTextureJob* job);
  // Collects the worker's replies; true when anything changed.
  bool (*poll)();
  // 0 running, 1 done, 2 failed (its memory is not a texture).
  uint8_t (*status)(const LoaderTextureJob* job);
  // Gives a done or failed job back.
  void (*release)(LoaderTextureJob* job);
};
enum : uint8_t { kTextureJobRunning = 0, kTextureJobDone = 1, kTextureJobFailed = 2 };

// Installs the decoder (null removes it); an initialised loader hands it its
// block at once. Not while a package streams. Filled by app from render's
// gfx_loader_texture_ops.
void adb_loader_set_texture_ops(const LoaderTextureOps* ops);

// ---- Chunk sets: attaching and detaching a loaded package ---------------------------

struct ChunkSetRow {
  AssetRowHandle row;
  uint8_t* address;
  uint32_t size;
};
struct ChunkSetTable {
  uint32_t table;  // table number - 1
  uint32_t rows_supplied;
  ChunkSetRow* rows;     // ascending
  uint32_t* skip_bits;   // all ones, the supplied rows cleared; capacity a multiple of 32
  uint32_t capacity;
};
struct ChunkSetFile {
  uint32_t record;
  uint8_t* address;
  uint32_t size;
};
struct ChunkSet {
  uint16_t table_count;
  uint16_t resident_file_count;
  uint32_t row_count;
  ChunkSetTable* tables;
  ChunkSetFile* files;
};
// Counts of a set, from adb_plan_chunk_set_size.
struct ChunkSetInfo {
  uint32_t table_count;
  uint32_t resident_file_count;
  uint32_t row_count;
  uint32_t bit_words;
};

// Bytes of scratch that adb_build_chunk_set_plan needs for the records.
uint32_t adb_plan_chunk_set_size(ChunkSetInfo* info, const ChunkPlanRecord* records, uint32_t count);
void adb_build_chunk_set_plan(ChunkSet* set, void* scratch, const ChunkSetInfo& info, const ChunkPlanRecord* records,
                              uint32_t count);
// Resident files get their addresses; per table the rows' column-0 addresses,
// the attach hook, then the refresh hook; the rows become resident.
void adb_attach_chunk_set(const ChunkSet& set);
// The detach hook per table; the rows stop being resident and lose their
// addresses; the resident files lose theirs.
void adb_detach_chunk_set(const ChunkSet& set);
// Moves a loaded package: each record's memory to the next position from
// *destination at its alignment; addresses and records are rewritten.
void adb_copy_chunk_records(uint8_t** destination, uint32_t count, ChunkPlanRecord* records);

// ---- Readiness and creation ------------------------------------------------------

// Readiness update, then the create hook of every table with rows that
// became ready (pass 0 first, 1 later).
void adb_create_table_objects(uint32_t pass);
// Readiness update over every row, then the re-create hook of every table
// whose readiness changed (after a detach).
void adb_recreate_table_objects();

// ---- Dependencies and bit sets ---------------------------------------------------

// Every row that the given rows need loaded with them, themselves included,
// except rows whose data stays in the archive: an ascending list in the arena
// (null when empty) and its length.
AssetRowHandle* adb_gather_dependencies(uint32_t count, const AssetRowHandle* rows, uint32_t* out_count);
// ORs the mask into the mask word of each row.
void adb_mark_refs(uint32_t count, const AssetRowHandle* rows, uint32_t mask, uint32_t** table_masks);

uint32_t adb_first_clear_bit(const uint32_t* bits, uint32_t capacity);
// The last clear bit in [start, end), or end when there is none.
uint32_t adb_last_clear_bit(uint32_t start, const uint32_t* bits, uint32_t end);
void adb_clear_bit_range(uint32_t first, uint32_t end, uint32_t* bits);
uint32_t adb_count_set_bits(const uint32_t* words, uint32_t word_count);
// The element equal to the value in an ascending array, or `end`.
const uint32_t* adb_find_u32(const uint32_t* start, const uint32_t* end, uint32_t value);
