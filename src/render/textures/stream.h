// Texture streaming: up to four pools of textures decoded on demand from
// pictures (files, byte ranges of files, or bytes in memory) while the game
// runs. Each pool has entries (one per streamable texture id) and a smaller
// number of holders, each able to keep one decoded texture; a request for a
// texture without a holder takes a free one or evicts the least recently
// used loaded entry. The "TexStr" worker decodes pictures straight into a
// locked system-memory texture; the main thread copies it into a
// default-pool texture and binds the id in the texture table for the frames
// in which the texture is requested. The two threads share only two byte
// rings and the locked pixels. All functions but the worker's run on the
// main thread.
#pragma once
#include <cstdint>

#include "core/memory/byte_ring.h"
#include "core/threads/thread.h"
#include "render/textures/ref.h"

struct CallbackEntry;
struct TextureResource;

constexpr uint32_t kTexStreamPools = 4;
constexpr uint32_t kTexStreamPending = 16;  // loads the worker keeps queued
constexpr uint32_t kTexStreamRingBytes = 1024;
constexpr uint32_t kTexStreamMaxHolders = 16;  // per pool
constexpr uint32_t kTexStreamFirstFrame = 1025;
constexpr uint8_t kTexStreamNoPool = 255;

enum : uint8_t { TEX_STREAM_OFF = 0, TEX_STREAM_RUNNING = 1, TEX_STREAM_STOPPING = 2 };
enum : uint8_t { TEX_POOL_CLOSED = 0, TEX_POOL_ACTIVE = 1, TEX_POOL_SUSPENDED = 2 };
enum : uint8_t { TEX_SLOT_IDLE = 0, TEX_SLOT_LOADING = 1, TEX_SLOT_LOADED = 2 };
enum : uint8_t { TEX_SOURCE_FILE = 0, TEX_SOURCE_MEMORY = 1 };

// One decoded texture a pool can keep: the system-memory texture the worker
// writes and the default-pool copy. Both are kept across evictions when the
// next texture has the same size and format.
struct StreamHolder {
  StreamHolder* next_free;
  GpuTexture system_texture;
  TextureResource* texture;
};

// The sampler fields and size of an entry's texture.
struct StreamDesc {
  uint8_t address_u;
  uint8_t address_v;
  uint16_t width;
  uint16_t height;
  uint32_t filter;  // min, mag and mip filter fields of the SamplerWord (6 bits)
};

// One streamable texture.
struct StreamSlot {
  uint16_t texture_id;
  uint8_t state;   // TEX_SLOT_*
  uint8_t wait;    // 1 by a request while loading, 3 once loaded; counts down each frame
  uint8_t age;     // frames since the last request, up to 255
  uint8_t colour;  // nonzero: A8R8G8B8; zero: L8 (not decoded)
  uint8_t fill;    // alpha of every decoded texel
  uint8_t source_kind;  // TEX_SOURCE_*
  uint8_t zero;
  uint8_t load_serial;  // tells the replies of one load from those of an earlier one
  uint8_t failed;       // the last load failed
  uint16_t list_position;  // scratch of tex_stream_request_set
  uint32_t source_size;    // bytes; for a file, 0 = the whole file
  const void* source;      // the bytes, or the path text ("/mount/rest")
  uint64_t file_offset;    // of the picture in the file (path sources with a size)
  StreamHolder* holder;    // while loading or loaded
  StreamDesc desc;
  TextureRef ref;  // while loaded
  uint64_t key;    // the id's key in the texture table
};

struct TexturePool {
  TexturePool* next;  // the list of open pools, or the free headers
  TexturePool* prev;
  uint16_t count;
  uint16_t capacity;
  uint8_t state;  // TEX_POOL_*
  StreamSlot* entries;
  uint32_t user_value;  // copied into every load request
  StreamHolder* free_holders;
  uint32_t holder_count;
  StreamHolder* holders;
};

struct StreamIdMap {
  uint8_t pool;  // kTexStreamNoPool: not streamed
  uint16_t entry;
};

// A load request, main thread to worker.
struct StreamRequest {
  uint8_t pool;
  uint8_t source_kind;
  uint16_t entry;
  uint8_t zero;
  uint8_t colour;
  uint8_t fill;
  uint8_t serial;
  uint16_t width;
  uint16_t height;
  uint32_t pitch;     // of the locked destination
  uint32_t priority;  // larger is served first
  uint32_t source_size;
  const void* source;
  uint64_t file_offset;
  uint8_t* destination;
  uint32_t user_value;
};

// Messages: request ring (main thread to worker) and reply ring.
enum : uint8_t {
  TEX_REQ_QUIT = 2,
  TEX_REQ_PRIORITY = 3,     // {pool, unused, entry16, priority32}
  TEX_REQ_LOAD = 4,         // StreamRequest
  TEX_REQ_CANCEL = 5,       // {pool, unused, entry16}
  TEX_REQ_CANCEL_POOL = 6,  // {pool}
  TEX_REQ_DRAIN = 7,
};
enum : uint8_t {
  TEX_REPLY_LOADED = 0,     // {pool, serial, entry16}: the texels are in the destination
  TEX_REPLY_CANCELLED = 1,  // {pool, serial, entry16}
  TEX_REPLY_DRAINED = 2,
  TEX_REPLY_FAILED = 3,     // {pool, serial, entry16}: the picture could not be read into the texture
  TEX_REPLY_BUSY = 4,       // {pool, serial, entry16}: the worker's queue was full
};

struct TexStreamer {
  uint8_t state;  // TEX_STREAM_*
  uint8_t open_pools;
  uint32_t frame;  // stamps requests; their priority
  TexturePool* headers;  // kTexStreamPools, from the arena
  TexturePool* free_headers;
  TexturePool list;  // sentinel of the open pools, in order of creation
  StreamIdMap* id_map;  // one per texture-table id, from the arena
  WorkerThread thread;
  ByteRing requests;
  ByteRing replies;
  StreamRequest* pending;  // the worker's queue (kTexStreamPending)
  uint8_t pending_count;   // worker only
  uint8_t listening;       // the device listener is registered
};
extern TexStreamer g_tex_stream;

// What tex_stream_add_entry takes of a picture.
struct StreamEntryDesc {
  uint8_t colour;
  uint8_t fill;
  uint8_t address_u;
  uint8_t address_v;
  uint16_t width;
  uint16_t height;
  uint32_t filter;
  uint64_t key;
};

struct TexturePoolConfig {
  uint32_t user_value;
  uint16_t capacity;  // entries
  uint8_t holders;    // at most kTexStreamMaxHolders are used
};

// Tier 2 of start-up: the pool headers and the id map from the arena, the
// worker's record (its thread not started).
void tex_stream_init();
// Shutdown: stops a worker still running, then closes its event and thread.
void tex_stream_teardown(CallbackEntry* self);

// Bytes tex_stream_start lays out (with the worst alignment).
constexpr uint32_t kTexStreamStartBytes = 16 + kTexStreamPending * sizeof(StreamRequest) + 2 * kTexStreamRingBytes;
// Lays out the worker's queue and both rings in the caller's buffer (kept
// while the streamer runs), empties the rings and registers the device
// listener; returns the bytes used. While a worker runs it keeps its rings.
uint32_t tex_stream_start(void* buffer);
// Bytes a pool's buffer needs (with the worst alignment).
uint32_t tex_stream_pool_bytes(uint32_t capacity, uint32_t holders);
// A pool over the caller's buffer: its index, or -1 when all four exist.
// The pool starts closed, without entries.
int32_t tex_stream_create_pool(const TexturePoolConfig& config, void* buffer);
// Makes the pool active; the first open pool starts the worker (frame
// counter 1025).
void tex_stream_open_pool(uint32_t pool);
// Appends an entry for the texture id; the caller fills its source kind,
// source and file offset. Null when the pool is full or the id outside the
// table.
StreamSlot* tex_stream_add_entry(const StreamEntryDesc& desc, uint32_t texture_id, uint32_t pool, uint32_t source_size);

// True when the texture is loaded (its id is then bound for this frame);
// otherwise starts or speeds up its load when it can.
bool tex_stream_request(uint32_t texture_id, uint32_t pool, bool send_priority);
// Requests a set in priority order (the first id most important): loads one
// texture at a time, evicting only entries further down the list.
void tex_stream_request_set(uint32_t pool, const uint16_t* ids, uint32_t value);
// Waits until every id is loaded. False when one of them failed to load or
// can never be given a holder (the wait then ends instead of hanging).
bool tex_stream_request_wait(uint32_t count, uint32_t pool, const uint16_t* ids);
bool tex_stream_pool_busy(uint32_t pool);
// Suspending an active pool unbinds its loaded ids and cancels its queued
// loads.
void tex_stream_suspend_pool(uint32_t pool, bool suspend);
// Suspends the pool, waits until none of its entries loads, closes it (the
// last open pool stops the worker and waits for it) and clears it.
void tex_stream_close_pool(uint32_t pool);
// Closes the pool without waiting and without releasing anything.
void tex_stream_drop_pool(uint32_t pool);
// Releases the pool's textures and gives its header back. Only once none of
// its entries loads (after tex_stream_close_pool, or a drop of an idle pool).
void tex_stream_clear_pool(uint32_t pool);

// Once a frame: replies, the frame counter, unbinding, cancels and ages.
void tex_stream_frame();
// The device listener: before the device goes, every queued load is dropped
// and every texture of every pool released.
void tex_stream_on_device_event(int event, void* argument);

// Writes a request; when the ring is full, fails at once with no_wait, else
// sleeps 1 ms and tries again.
bool tex_stream_post(uint8_t type, const void* payload, uint32_t length, bool no_wait);
// Handles every complete reply; true when there was one.
bool tex_stream_poll_replies();
// The "TexStr" thread: worker passes, sleeping 1 ms when one found nothing.
void tex_stream_worker(WorkerThread* self);
// The worker's side, one pass: handles every complete request, then decodes
// the most urgent queued picture into its texture and replies. 2 after a
// quit, 1 when it did something, else 0. Tests run it on their own thread
// while no worker thread runs.
int tex_stream_worker_pass();
