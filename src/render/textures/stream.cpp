/*
 * Runs the two sides of texture streaming. The main thread reserves a holder for a requested
 * entry, locks its system-memory texture and posts a load; the worker queues it, decodes the
 * picture into the locked pixels and posts a reply, which the main thread turns into a usable
 * texture or an idle entry. Whichever path ends a load, the pixels are unlocked first. The buffers
 * must be laid out by tex_stream_start before a pool can be opened, and requests are answered only
 * while a pool is open. Binding lasts until the next frame tick, so users ask again each frame.
 */
#include "render/textures/stream.h"

#include <cstring>

#include "core/memory/arena.h"
#include "core/memory/dlist.h"
#include "data/archive/file_system.h"
#include "platform/os/os_thread.h"
#include "render/device/lifecycle.h"
#include "render/textures/image_decode.h"
#include "render/textures/resource.h"
#include "render/textures/table.h"

TexStreamer g_tex_stream;

namespace {

// Larger than any position tex_stream_request_set hands out, because its loops stop before this
// value. A plain comparison of positions therefore puts unlisted entries last in importance and
// first in line for eviction.
constexpr uint16_t kNotListed = 0xFFFF;
constexpr uint32_t kReplyPayload = 4;  // {pool, serial, entry16}
constexpr uint32_t kPathCapacity = 1024;

TexStreamer& S() { return g_tex_stream; }

// Waits on the main thread for the worker's next reply, looking again at
// least every millisecond.
void await_reply(uint32_t mark) { os_wake_wait(&S().replies.moved, mark, 1); }
uint32_t reply_mark() { return os_wake_mark(&S().replies.moved); }

GpuFormat format_of(const StreamSlot& slot) { return slot.colour ? GPU_FMT_A8R8G8B8 : GPU_FMT_L8; }

// Null for an index out of range and for a header without entries, that is, one not created yet or
// already cleared. Indexes taken from callers and from replies both pass through here before they
// reach a header.
TexturePool* pool_at(uint32_t pool) {
  if (pool >= kTexStreamPools || !S().headers) return nullptr;
  TexturePool* p = &S().headers[pool];
  return p->entries ? p : nullptr;
}

// The entry of a texture id in the given pool, or null.
StreamSlot* entry_of(uint32_t id, uint32_t pool, TexturePool** out_pool = nullptr) {
  TexturePool* p = pool_at(pool);
  if (!p || id >= kTexTableSize || !S().id_map) return nullptr;
  const StreamIdMap& m = S().id_map[id];
  // An unstreamed id maps to kTexStreamNoPool (255), which no index accepted by pool_at (0 to 3)
  // can equal, so the first test also rejects ids that were never added.
  if (m.pool != pool || m.entry >= p->count) return nullptr;
  if (out_pool) *out_pool = p;
  return &p->entries[m.entry];
}

bool worker_running() { return S().thread.running.load(std::memory_order_acquire) != 0; }

// ---- Holders ----

void release_textures(StreamHolder* holder) {
  if (holder->texture) tex_destroy(holder->texture);
  holder->texture = nullptr;
  if (holder->system_texture && gfx_dev()) gpu_release_texture(gfx_dev(), holder->system_texture);
  holder->system_texture = {};
}

// Holders on the free list have no textures, since they are released here on the way in. Only
// evict can pass a holder on with its textures still in it.
void free_holder(TexturePool* pool, StreamHolder* holder) {
  release_textures(holder);
  holder->next_free = pool->free_holders;
  pool->free_holders = holder;
}

StreamHolder* take_free_holder(TexturePool* pool) {
  StreamHolder* h = pool->free_holders;
  if (h) pool->free_holders = h->next_free;
  if (h) h->next_free = nullptr;
  return h;
}

void unlock(StreamHolder* holder) {
  if (holder && holder->system_texture && gfx_dev()) gpu_unlock_texture(gfx_dev(), holder->system_texture, 0, 0);
}

// The id stops showing the entry's texture.
void unbind(StreamSlot* slot) {
  // The id is cleared only when the table still shows this entry's own ref, so a texture that
  // something else has bound to the same id stays in place.
  if (tex_get(slot->texture_id) == &slot->ref) tex_clear_slot_key(slot->texture_id);
}

// The inverse of the packing in on_loaded: bits 0 to 2 are address_u, 3 to 5 address_v, 9 to 14
// the filter. A word with the low bits 2571 (5 << 9 | 1 << 3 | 3) gives u 3, v 1 and filter 5.
// Reading the ref back carries sampler or size changes made while loaded into the next load.
void desc_from_ref(StreamSlot* slot) {
  const uint32_t w = slot->ref.sampler.word;
  slot->desc.address_u = uint8_t(w & 7);
  slot->desc.address_v = uint8_t(w >> 3 & 7);
  slot->desc.filter = w >> 9 & 63;
  slot->desc.width = slot->ref.width;
  slot->desc.height = slot->ref.height;
}

// Back to idle without a holder; the holder returns to the free list with
// its textures released.
void reset_entry(TexturePool* pool, StreamSlot* entry) {
  // A loading entry's texture is still locked for the worker, so this may run only once the worker
  // has answered, dropped or can no longer touch that load.
  if (entry->state == TEX_SLOT_LOADING) unlock(entry->holder);
  if (entry->state == TEX_SLOT_LOADED) {
    // The id has to leave the table before free_holder destroys the texture, or the table would go
    // on showing a ref whose object is gone.
    unbind(entry);
    desc_from_ref(entry);
  }
  if (entry->holder) free_holder(pool, entry->holder);
  entry->holder = nullptr;
  entry->state = TEX_SLOT_IDLE;
}

// Detaches the victim's holder for a texture of the given size and format,
// keeping its textures when they fit.
StreamHolder* evict(StreamSlot* victim, uint32_t width, uint32_t height, GpuFormat format) {
  StreamHolder* h = victim->holder;
  unbind(victim);
  victim->state = TEX_SLOT_IDLE;
  victim->holder = nullptr;
  desc_from_ref(victim);
  GpuResourceDesc d;
  // Size and format must match exactly for reuse. Replacing a 256x256 texture with another of the
  // same format keeps both GPU textures; a 256x128 one releases both, and begin_load and on_loaded
  // create new ones.
  if (h->system_texture && (!gfx_dev() || gpu_failed(gpu_texture_desc(gfx_dev(), h->system_texture, 0, &d)) ||
                            d.width != width || d.height != height || d.format != format))
    release_textures(h);
  return h;
}

// ---- Requests ----

void post_load(uint32_t pool_index, TexturePool* texture_pool, StreamSlot* slot, uint32_t priority, const GpuMappedBox& box) {
  StreamRequest r = {};
  r.pool = uint8_t(pool_index);
  r.source_kind = slot->source_kind;
  // The request carries the entry's index rather than its address. The worker echoes it in the
  // reply, and reply_entry checks it against the pool's count before use.
  r.entry = uint16_t(slot - texture_pool->entries);
  r.zero = slot->zero;
  r.colour = slot->colour;
  r.fill = slot->fill;
  r.serial = slot->load_serial;
  r.width = slot->desc.width;
  r.height = slot->desc.height;
  r.pitch = box.row_pitch;
  r.priority = priority;
  r.source_size = slot->source_size;
  r.source = slot->source;
  r.file_offset = slot->source_kind == TEX_SOURCE_MEMORY ? 0 : slot->file_offset;
  r.destination = static_cast<uint8_t*>(box.data);
  r.user_value = texture_pool->user_value;
  // Waits for room instead of giving up: the slot is already marked as loading, and a lost request
  // would never get the reply that ends that state.
  tex_stream_post(TEX_REQ_LOAD, &r, sizeof r, false);
}

void begin_load(uint32_t pool_index, TexturePool* pool, StreamSlot* slot, StreamHolder* stream_holder, uint32_t priority) {
  slot->state = TEX_SLOT_LOADING;
  slot->wait = 1;
  slot->holder = stream_holder;
  // A new serial for every load lets reply_entry drop an answer to an earlier load of the same
  // slot. It is 8 bits wide and wraps from 255 to 0.
  slot->load_serial++;
  const GpuFormat format = format_of(*slot);
  GpuResourceDesc d;
  if (stream_holder->system_texture && (!gfx_dev() || gpu_failed(gpu_texture_desc(gfx_dev(), stream_holder->system_texture, 0, &d)) ||
                            d.width != slot->desc.width || d.height != slot->desc.height || d.format != format))
    release_textures(stream_holder);
  bool ok = gfx_dev() != nullptr && slot->desc.width && slot->desc.height;
  if (ok && !stream_holder->system_texture)
    ok = !gpu_failed(gpu_create_texture(gfx_dev(), slot->desc.width, slot->desc.height, 1, 0, format, GPU_POOL_SYSTEMMEM,
                                        &stream_holder->system_texture));
  GpuMappedBox box = {};
  // The lock stays held after this function returns, because the worker writes through box.data.
  // on_loaded or reset_entry releases it once the load is over.
  if (ok) ok = !gpu_failed(gpu_lock_texture(gfx_dev(), stream_holder->system_texture, 0, 0, nullptr, 0, &box));
  if (!ok) {
    // No texture to decode into: the load fails at once.
    slot->state = TEX_SLOT_IDLE;
    slot->holder = nullptr;
    slot->failed = 1;
    free_holder(pool, stream_holder);
    return;
  }
  post_load(pool_index, pool, slot, priority, box);
}

void post_priority(uint32_t pool, uint32_t entry, uint32_t priority) {
  // The entry index goes low byte first: 300 (0x012C) is sent as 0x2C, 0x01, and the worker
  // rebuilds it as 44 | 1 << 8. The priority is copied as raw bytes, since both ends run in the
  // same process.
  uint8_t m[8] = {uint8_t(pool), 0, uint8_t(entry), uint8_t(entry >> 8)};
  std::memcpy(m + 4, &priority, 4);
  // Sent without waiting. When the ring is full the change is dropped and the load merely keeps
  // the priority it had.
  tex_stream_post(TEX_REQ_PRIORITY, m, sizeof m, true);
}

void post_cancel(uint32_t pool, uint32_t entry) {
  const uint8_t m[4] = {uint8_t(pool), 0, uint8_t(entry), uint8_t(entry >> 8)};
  // Only asks. The entry stays loading, and its pixels locked, until the worker's answer arrives.
  tex_stream_post(TEX_REQ_CANCEL, m, sizeof m, false);
}

// ---- Replies ----

// The entry a reply names, when it still waits for that load.
StreamSlot* reply_entry(const uint8_t* data, TexturePool** out_pool) {
  TexturePool* p = pool_at(data[0]);
  const uint32_t entry = uint32_t(data[2] | data[3] << 8);
  if (!p || p->state == TEX_POOL_CLOSED || entry >= p->count) return nullptr;
  StreamSlot* e = &p->entries[entry];
  // All three tests are needed: the slot must still be loading, the serial must be that of its
  // current load, and there must be a holder to finish or free.
  if (e->state != TEX_SLOT_LOADING || e->load_serial != data[1] || !e->holder) return nullptr;
  *out_pool = p;
  return e;
}

void on_loaded(TexturePool* pool, StreamSlot* slot) {
  StreamHolder* h = slot->holder;
  // Unlocked before the copy below, because a texture that is still locked cannot serve as the
  // source of an update.
  unlock(h);
  const StreamDesc d = slot->desc;
  TextureRef& r = slot->ref;
  std::memset(&r, 0, sizeof r);
  r.spare = 0xFFFF;
  r.table_index = kTexNoIndex;
  // Packs the sampler fields at the bit positions desc_from_ref reads back. Bit 19 and the extras
  // lie outside the masks used there, or are ignored by them, so they do not leak into the desc.
  r.sampler = {uint32_t(d.address_u & 7) | uint32_t(d.address_v & 7) << 3 | (d.filter & 63) << 9 | 1u << 19 |
                   tex_ref_word_extras(TEX_REF_2D, 1),
               0,
               {0, 0}};
  r.width = d.width;
  r.height = d.height;
  r.depth = 1;
  r.format = GPU_FMT_A8R8G8B8;
  // A default-pool texture still in the holder survived evict, so its size and format match and
  // only its texels need refreshing. Otherwise one is created from the system-memory texture.
  if (h->texture) {
    h->texture->system_copy = h->system_texture;
    gfx_unbind_texture_object(&h->texture->object);
    if (h->texture->object.texture && gfx_dev()) gpu_update_texture(gfx_dev(), h->system_texture, h->texture->object.texture);
  } else {
    h->texture = tex_create_from_system_texture({d.width, d.height, 0, 0, GPU_FMT_A8R8G8B8}, h->system_texture);
  }
  if (!h->texture) {
    slot->state = TEX_SLOT_IDLE;
    slot->holder = nullptr;
    slot->failed = 1;
    free_holder(pool, h);
    return;
  }
  r.object = &h->texture->object;
  // Loading does not bind the id. The next tex_stream_request finds the loaded state and puts the
  // ref in the texture table.
  slot->state = TEX_SLOT_LOADED;
  slot->failed = 0;
}

// Reads one reply; false when none is complete. `type` receives its type.
bool read_reply(uint8_t* type, uint8_t payload[kReplyPayload]) {
  ByteRing* ring = &S().replies;
  const uint32_t start = ring->read_pos.load(std::memory_order_relaxed);
  uint32_t pos = fs_ring_read_bytes(type, start, ring, 1);
  if (pos == kRingShort) return false;
  const uint32_t length = *type == TEX_REPLY_DRAINED ? 0 : kReplyPayload;
  if (length) {
    pos = fs_ring_read_bytes(payload, pos, ring, length);
    if (pos == kRingShort) return false;
  }
  fs_ring_publish_read(ring, pos);
  return true;
}

void handle_reply(uint8_t type, const uint8_t* data) {
  TexturePool* p = nullptr;
  StreamSlot* e = type == TEX_REPLY_DRAINED ? nullptr : reply_entry(data, &p);
  if (!e) return;  // an answer to a load that is no longer waited for
  switch (type) {
    case TEX_REPLY_LOADED:
      on_loaded(p, e);
      break;
    case TEX_REPLY_FAILED:
      // The flag matters to tex_stream_request_wait, which stops asking for the entry. A plain
      // tex_stream_request ignores it and starts the load again.
      e->failed = 1;
      reset_entry(p, e);
      break;
    case TEX_REPLY_CANCELLED:
    // A full queue is treated like a cancel, not a failure: the entry goes idle with its failed
    // flag untouched, and a later request tries again.
    case TEX_REPLY_BUSY:
      reset_entry(p, e);
      break;
    default:
      break;
  }
}

// Visits the entries of created pools, closed ones included. The callback may change entries but
// must not unlink the pool, because p->next is read after the entries have been visited.
template <typename Fn>
void for_each_entry(Fn fn) {
  for (TexturePool* p = S().list.next; p && p != &S().list; p = p->next)
    for (uint32_t i = 0; i < p->count; i++) fn(p, &p->entries[i]);
}

// ---- Worker ----

void reply(uint8_t type, uint32_t pool, uint32_t serial, uint32_t entry) {
  const uint8_t m[5] = {type, uint8_t(pool), uint8_t(serial), uint8_t(entry), uint8_t(entry >> 8)};
  const RingPart part = {m, type == TEX_REPLY_DRAINED ? 1u : 5u};
  // Replies outstanding never exceed the loads in flight (at most
  // kTexStreamMaxHolders per pool) and one drain, far below the ring's size,
  // so this wait always ends.
  fs_ring_send(&S().replies, &part, 1);
}

// Fills the gap with the last request, so the queue keeps no order. That is enough because the
// next load is picked by priority, but a loop that removes several requests has to run backwards.
void remove_pending(uint32_t index) {
  TexStreamer& s = S();
  s.pending[index] = s.pending[s.pending_count - 1];
  s.pending_count--;
}

// 2 after a quit, 1 when it handled a request, else 0.
int read_requests() {
  TexStreamer& s = S();
  ByteRing* ring = &s.requests;
  int handled = 0;
  for (;;) {
    const uint32_t start = ring->read_pos.load(std::memory_order_relaxed);
    uint8_t type;
    uint32_t pos = fs_ring_read_bytes(&type, start, ring, 1);
    if (pos == kRingShort) return handled;
    uint32_t length = 0;
    // Each type has a fixed payload length, which is how the reader finds the next message. A type
    // missing here counts as one bare byte, so a new message with a payload needs its length added
    // or the stream loses step.
    switch (type) {
      case TEX_REQ_PRIORITY: length = 8; break;
      case TEX_REQ_LOAD: length = sizeof(StreamRequest); break;
      case TEX_REQ_CANCEL: length = 4; break;
      case TEX_REQ_CANCEL_POOL: length = 1; break;
      default: break;
    }
    alignas(8) uint8_t m[sizeof(StreamRequest)];
    if (length) {
      pos = fs_ring_read_bytes(m, pos, ring, length);
      if (pos == kRingShort) return handled;
    }
    // Published before the request is handled. The bytes are already in m, so the main thread can
    // reuse their room in the ring while the request is carried out.
    fs_ring_publish_read(ring, pos);
    handled = 1;
    switch (type) {
      case TEX_REQ_QUIT:
        return 2;
      case TEX_REQ_PRIORITY: {
        const uint32_t entry = uint32_t(m[2] | m[3] << 8);
        for (uint32_t i = 0; i < s.pending_count; i++)
          if (s.pending[i].pool == m[0] && s.pending[i].entry == entry) std::memcpy(&s.pending[i].priority, m + 4, 4);
        break;
      }
      case TEX_REQ_LOAD: {
        StreamRequest r;
        std::memcpy(&r, m, sizeof r);
        // Up to 64 loads can be in flight (four pools of 16 holders) but only 16 are queued, so a
        // load can be turned away. The reply lets the main thread unlock and free its holder.
        if (s.pending_count < kTexStreamPending) s.pending[s.pending_count++] = r;
        else reply(TEX_REPLY_BUSY, r.pool, r.serial, r.entry);
        break;
      }
      // Only a queued load can be cancelled. If the load has already been decoded, nothing matches
      // and no cancel reply is sent; the entry gets its loaded or failed reply instead, so each
      // load is answered once.
      case TEX_REQ_CANCEL: {
        const uint32_t entry = uint32_t(m[2] | m[3] << 8);
        for (uint32_t i = 0; i < s.pending_count; i++)
          if (s.pending[i].pool == m[0] && s.pending[i].entry == entry) {
            reply(TEX_REPLY_CANCELLED, m[0], s.pending[i].serial, entry);
            remove_pending(i);
            break;
          }
        break;
      }
      case TEX_REQ_CANCEL_POOL:
        // Runs backwards because remove_pending moves the last request into the gap. With queued
        // pools 0, 1, 0 and a cancel of pool 0, index 2 goes, index 1 stays, then index 0 goes and
        // the pool 1 request moves there, already checked.
        for (uint32_t i = s.pending_count; i-- > 0;)
          if (s.pending[i].pool == m[0]) {
            reply(TEX_REPLY_CANCELLED, m[0], s.pending[i].serial, s.pending[i].entry);
            remove_pending(i);
          }
        break;
      case TEX_REQ_DRAIN:
        // The dropped loads get no replies of their own. tex_stream_on_device_event resets every
        // entry that is not idle once it has read the drained reply.
        s.pending_count = 0;
        reply(TEX_REPLY_DRAINED, 0, 0, 0);
        break;
      default:
        break;  // not a request of ours: skipped
    }
  }
}

// The local path of "/mount/rest": the mount named by the text up to its
// second "/" turns the rest into a path on the disk.
bool resolve_source_path(const char* path, char* out) {
  const char* rest = path;
  if (path[0] == '/') {
    rest = std::strchr(path + 1, '/');
    if (!rest) rest = path + std::strlen(path);
  }
  LocalFileSystem* fs = fs_find_mount(path, uint32_t(rest - path));
  if (!fs) return false;
  return fs_resolve_path(fs, out, kPathCapacity, rest, uint32_t(std::strlen(rest))) > 0;
}

// Decodes the request's picture into its destination; true when the texels
// are there.
bool decode_request(const StreamRequest& request) {
  if (request.colour == 0 || g_tex_bmp_encoder_index < 0 || !request.source || !request.destination) return false;
  ImageInfo info;
  TexImageRecord record;
  DecodedImage* image = nullptr;
  if (request.source_kind == TEX_SOURCE_MEMORY) {
    image = tex_decode_image_from_memory(&info, request.source, request.source_size, &record);
  } else {
    char path[kPathCapacity];
    if (!resolve_source_path(static_cast<const char*>(request.source), path)) return false;
    image = request.source_size == 0 ? tex_decode_image_file(&info, path, &record)
                               : tex_decode_image_file_range(path, &info, request.file_offset, request.source_size, &record);
  }
  bool ok = false;
  // The destination was locked for exactly the requested size and nothing is scaled here, so a
  // picture of other dimensions is refused before anything is written to it.
  if (image && info.width == request.width && info.height == request.height) {
    MemWriteStream stream;
    tex_begin_texture_write(&stream, request.destination, request.pitch, request.fill, info);
    const int32_t status = img_save(image, g_tex_bmp_encoder, &stream);
    if (status != IMG_OK) image->status = status;
    ok = status == IMG_OK;
  }
  // Reached on every path after a decode was tried, whether it gave no picture, a wrong size or a
  // failed save, so the record is disposed of in each case.
  tex_dispose_image(&record);
  return ok;
}

}  // namespace

// ---- Start-up and shutdown ----------------------------------------------------

void tex_stream_init() {
  TexStreamer& s = S();
  // Without a buffer the ring's data stays null, and tex_stream_post returns false until
  // tex_stream_start supplies one.
  fs_ring_init(&s.requests, nullptr, kTexStreamRingBytes);
  fs_ring_init(&s.replies, nullptr, kTexStreamRingBytes);
  s.state = TEX_STREAM_OFF;
  s.open_pools = 0;
  s.frame = 0;
  s.pending = nullptr;
  s.pending_count = 0;
  s.listening = 0;
  s.headers = static_cast<TexturePool*>(arena_alloc(sizeof(TexturePool) * kTexStreamPools, 8));
  std::memset(s.headers, 0, sizeof(TexturePool) * kTexStreamPools);
  s.free_headers = nullptr;
  // Pushed from last to first, so that the free list hands out header 0 first and the first pools
  // created get indexes 0, 1, 2 and 3.
  for (uint32_t i = kTexStreamPools; i-- > 0;) {
    s.headers[i].next = s.free_headers;
    s.free_headers = &s.headers[i];
  }
  dlist_init(&s.list);
  s.id_map = static_cast<StreamIdMap*>(arena_alloc(sizeof(StreamIdMap) * kTexTableSize, 4));
  for (uint32_t i = 0; i < kTexTableSize; i++) s.id_map[i] = {kTexStreamNoPool, 0};
  thread_create(kThreadBelowNormal, "TexStr", &s.thread, 8192);
}

void tex_stream_teardown(CallbackEntry*) {
  TexStreamer& s = S();
  // A worker still running is stopped before its records go.
  if (worker_running() && s.requests.data) {
    tex_stream_post(TEX_REQ_QUIT, nullptr, 0, false);
    while (worker_running()) os_event_wait(s.thread.done, OS_WAIT_INFINITE);
  }
  s.state = TEX_STREAM_OFF;
  s.pending_count = 0;
  if (s.listening) gfx_remove_device_listener(nullptr, tex_stream_on_device_event);
  s.listening = 0;
  thread_close(&s.thread);
}

uint32_t tex_stream_start(void* buffer) {
  TexStreamer& s = S();
  const uintptr_t base = reinterpret_cast<uintptr_t>(buffer);
  // Rounds up to 16 bytes: a buffer at 0x1009 starts at 0x1010, and the 7 bytes skipped are
  // counted in the returned size.
  const uintptr_t aligned = (base + 15) & ~uintptr_t(15);
  const uint32_t used = uint32_t(aligned - base) + kTexStreamPending * sizeof(StreamRequest) + 2 * kTexStreamRingBytes;
  if (s.state == TEX_STREAM_STOPPING) {
    // The previous worker still reads the old rings: let it end first.
    while (worker_running()) os_event_wait(s.thread.done, OS_WAIT_INFINITE);
    s.state = TEX_STREAM_OFF;
  }
  // While the streamer is running, the new buffer is left unused and the worker keeps its queue
  // and rings in the old one, which must therefore stay allocated.
  if (s.state == TEX_STREAM_OFF) {
    uint8_t* p = reinterpret_cast<uint8_t*>(aligned);
    s.pending = reinterpret_cast<StreamRequest*>(p);
    s.pending_count = 0;
    p += kTexStreamPending * sizeof(StreamRequest);
    fs_ring_init(&s.requests, p, kTexStreamRingBytes);
    fs_ring_init(&s.replies, p + kTexStreamRingBytes, kTexStreamRingBytes);
  }
  // Removes the earlier registration first, so that a repeated start does not register the
  // listener twice.
  if (s.listening) gfx_remove_device_listener(nullptr, tex_stream_on_device_event);
  s.listening = gfx_add_device_listener(tex_stream_on_device_event, nullptr, false);
  return used;
}

uint32_t tex_stream_pool_bytes(uint32_t capacity, uint32_t holders) {
  if (holders > kTexStreamMaxHolders) holders = kTexStreamMaxHolders;
  // Each 8 covers one of the two round-ups in tex_stream_create_pool, before the entries and
  // before the holders. The holder limit has to match the one applied there.
  return 8 + capacity * uint32_t(sizeof(StreamSlot)) + 8 + holders * uint32_t(sizeof(StreamHolder));
}

int32_t tex_stream_create_pool(const TexturePoolConfig& config, void* buffer) {
  TexStreamer& s = S();
  TexturePool* p = s.free_headers;
  if (!p || !buffer) return -1;
  s.free_headers = p->next;
  dlist_push_back(&s.list, p);
  uintptr_t at = (reinterpret_cast<uintptr_t>(buffer) + 7) & ~uintptr_t(7);
  p->entries = reinterpret_cast<StreamSlot*>(at);
  at += uintptr_t(config.capacity) * sizeof(StreamSlot);
  at = (at + 7) & ~uintptr_t(7);
  p->holders = reinterpret_cast<StreamHolder*>(at);
  p->holder_count = config.holders > kTexStreamMaxHolders ? kTexStreamMaxHolders : config.holders;
  p->free_holders = nullptr;
  for (uint32_t i = p->holder_count; i-- > 0;) {
    p->holders[i] = {p->free_holders, {}, nullptr};
    p->free_holders = &p->holders[i];
  }
  p->count = 0;
  p->capacity = config.capacity;
  p->state = TEX_POOL_CLOSED;
  p->user_value = config.user_value;
  // The pool's index is its header's place in the array, which stays the same while pools around
  // it come and go.
  return int32_t(p - s.headers);
}

void tex_stream_open_pool(uint32_t pool) {
  TexStreamer& s = S();
  TexturePool* p = pool_at(pool);
  // Without a queue from tex_stream_start there is nothing for a worker to run on, so the pool
  // stays closed.
  if (!p || p->state != TEX_POOL_CLOSED || !s.pending) return;
  p->state = TEX_POOL_ACTIVE;
  s.open_pools++;
  if (s.state != TEX_STREAM_RUNNING) {
    s.state = TEX_STREAM_RUNNING;
    // Sets of ids use frame - position - 1 as priority. Starting at 1025 keeps that from wrapping
    // below zero for positions up to 1024.
    s.frame = kTexStreamFirstFrame;
    thread_start(tex_stream_worker, 0, &s.thread);  // joins a worker that is still stopping
  }
}

StreamSlot* tex_stream_add_entry(const StreamEntryDesc& desc, uint32_t texture_id, uint32_t pool, uint32_t source_size) {
  TexturePool* p = pool_at(pool);
  if (!p || p->count >= p->capacity || texture_id >= kTexTableSize) return nullptr;
  StreamSlot* e = &p->entries[p->count];
  // Clears the source too, and decode_request fails a load whose source is null, so the caller has
  // to fill it before the first request.
  std::memset(e, 0, sizeof *e);
  e->texture_id = uint16_t(texture_id);
  e->state = TEX_SLOT_IDLE;
  e->age = 255;
  e->colour = desc.colour;
  e->fill = desc.fill;
  e->desc = {desc.address_u, desc.address_v, desc.width, desc.height, desc.filter & 63};
  e->key = desc.key;
  e->source_size = source_size;
  e->list_position = kNotListed;
  // Adding an id a second time points it at the new entry; lookups by id then no longer reach the
  // earlier one.
  S().id_map[texture_id] = {uint8_t(pool), p->count};
  p->count++;
  return e;
}

// ---- Requests -------------------------------------------------------------------

bool tex_stream_request(uint32_t texture_id, uint32_t pool, bool send_priority) {
  TexturePool* p = nullptr;
  StreamSlot* e = entry_of(texture_id, pool, &p);
  if (!e || p->state == TEX_POOL_CLOSED) return false;
  e->age = 0;
  if (e->state == TEX_SLOT_LOADED) {
    // Keeps the texture from eviction for a while: tex_stream_frame takes this to 2, 1 and then 0,
    // so the holder can be taken after the third frame without a new request.
    e->wait = 3;
    if (tex_get(texture_id) != &e->ref) tex_set_slot_key(texture_id, &e->ref, e->key);
    return true;
  }
  if (e->state == TEX_SLOT_LOADING) {
    e->wait = 1;
    if (send_priority) post_priority(pool, uint32_t(e - p->entries), S().frame);
    return false;
  }
  StreamHolder* h = take_free_holder(p);
  if (!h) {
    StreamSlot* victim = nullptr;
    for (uint32_t i = 0; i < p->count; i++) {
      StreamSlot* c = &p->entries[i];
      // A loading entry's pixels belong to the worker, and a nonzero wait means a recent request,
      // so neither can give up its holder. Among the rest the greatest age wins, the lowest index
      // on a tie.
      if (!c->holder || c->state == TEX_SLOT_LOADING || c->wait) continue;
      if (!victim || c->age > victim->age) victim = c;
    }
    if (!victim) return false;
    h = evict(victim, e->desc.width, e->desc.height, format_of(*e));
  }
  begin_load(pool, p, e, h, S().frame);
  return false;
}

void tex_stream_request_set(uint32_t pool, const uint16_t* ids, uint32_t value) {
  TexturePool* p = pool_at(pool);
  if (!p || p->state == TEX_POOL_CLOSED || !ids) return;
  for (uint32_t i = 0; i < p->count; i++) p->entries[i].list_position = kNotListed;
  for (uint32_t i = 0; i < value && i < kNotListed; i++) {
    StreamSlot* e = entry_of(ids[i], pool);
    // The first mention of an id decides its place: in the list 5, 9, 5, id 5 gets position 0 and
    // id 9 position 1.
    if (e && e->list_position == kNotListed) e->list_position = uint16_t(i);
  }
  const uint32_t frame = S().frame;
  bool loading = false;
  StreamSlot* chosen = nullptr;
  uint32_t position = 0;
  for (uint32_t i = 0; i < value && i < kNotListed; i++) {
    StreamSlot* e = entry_of(ids[i], pool);
    if (!e) continue;
    if (e->state == TEX_SLOT_LOADING) {
      e->wait = 1;
      loading = true;
      // True when the age exceeds i + 1. In frame 2000 at position 2 the new priority is 1997; an
      // age of 5 gives 1995 and sends it, an age of 1 gives 1999 and does not.
      if (uint32_t(frame - e->age) < uint32_t(frame - i - 1)) post_priority(pool, uint32_t(e - p->entries), frame - i - 1);
    } else if (e->state == TEX_SLOT_IDLE && !chosen) {
      chosen = e;
      position = i;
    }
  }
  // One listed texture still in flight holds back the next load, so the set is filled in one by
  // one from the front.
  if (loading || !chosen) return;
  StreamHolder* h = take_free_holder(p);
  if (!h) {
    StreamSlot* victim = nullptr;
    for (uint32_t i = 0; i < p->count; i++) {
      StreamSlot* c = &p->entries[i];
      // Entries at or before the chosen position keep their holders, so a less important texture
      // never pushes out a more important one from the list.
      if (!c->holder || c->state == TEX_SLOT_LOADING || c->wait || c->list_position <= position) continue;
      if (!victim || c->list_position > victim->list_position ||
          (c->list_position == victim->list_position && c->age > victim->age))
        victim = c;
    }
    if (!victim) return;
    h = evict(victim, chosen->desc.width, chosen->desc.height, format_of(*chosen));
  }
  // Earlier ids get higher priorities: in frame 2000, position 0 gets 1999 and position 3 gets
  // 1996. A tex_stream_request of the same frame uses 2000 and goes ahead of both.
  begin_load(pool, p, chosen, h, frame - position - 1);
}

bool tex_stream_request_wait(uint32_t count, uint32_t pool, const uint16_t* ids) {
  if (!ids) return count == 0;
  // Failures from before this call are forgotten, so each texture gets a fresh try.
  for (uint32_t i = 0; i < count; i++)
    if (StreamSlot* e = entry_of(ids[i], pool)) e->failed = 0;
  for (bool first = true;; first = false) {
    bool all = true, loading = false;
    for (uint32_t i = 0; i < count; i++) {
      StreamSlot* e = entry_of(ids[i], pool);
      if (!e) return false;
      if (e->state == TEX_SLOT_IDLE && e->failed) {
        all = false;  // failed while we waited: not asked again
        continue;
      }
      if (!tex_stream_request(ids[i], pool, first)) {
        all = false;
        // Read after the request, which may just have started the load, or failed to start it and
        // left the entry idle.
        loading |= e->state == TEX_SLOT_LOADING;
      }
    }
    if (all) return true;
    // Nothing in flight can change the answer any more.
    if (!loading || !worker_running()) return false;
    // Taken before polling, so that a reply arriving between the poll and the wait moves the ring
    // past the mark.
    const uint32_t mark = reply_mark();
    if (!tex_stream_poll_replies()) await_reply(mark);
  }
}

bool tex_stream_pool_busy(uint32_t pool) {
  TexturePool* p = pool_at(pool);
  if (!p) return false;
  for (uint32_t i = 0; i < p->count; i++)
    if (p->entries[i].state == TEX_SLOT_LOADING || p->entries[i].wait) return true;
  return false;
}

// ---- Pools ----------------------------------------------------------------------

void tex_stream_suspend_pool(uint32_t pool, bool suspend) {
  TexturePool* p = pool_at(pool);
  if (!p || p->state == TEX_POOL_CLOSED) return;
  if (suspend && p->state == TEX_POOL_ACTIVE) {
    for (uint32_t i = 0; i < p->count; i++)
      if (p->entries[i].state == TEX_SLOT_LOADED) unbind(&p->entries[i]);
    const uint8_t m = uint8_t(pool);
    // Loads already being decoded are not stopped. Their entries, like the cancelled ones, stay
    // loading until the replies are polled.
    tex_stream_post(TEX_REQ_CANCEL_POOL, &m, 1, false);
  }
  p->state = suspend ? TEX_POOL_SUSPENDED : TEX_POOL_ACTIVE;
}

namespace {

bool any_loading(const TexturePool* pool) {
  for (uint32_t i = 0; i < pool->count; i++)
    if (pool->entries[i].state == TEX_SLOT_LOADING) return true;
  return false;
}

void pool_closed() {
  TexStreamer& s = S();
  if (s.open_pools) s.open_pools--;
  if (s.open_pools == 0 && s.state == TEX_STREAM_RUNNING) {
    tex_stream_post(TEX_REQ_QUIT, nullptr, 0, false);
    // Does not wait for the thread. tex_stream_frame, tex_stream_start or tex_stream_close_pool
    // later notices that it has ended and turns the state to off.
    s.state = TEX_STREAM_STOPPING;
  }
}

}  // namespace

void tex_stream_close_pool(uint32_t pool) {
  TexStreamer& s = S();
  TexturePool* p = pool_at(pool);
  if (!p) return;
  if (p->state != TEX_POOL_CLOSED) {
    if (p->state == TEX_POOL_ACTIVE) tex_stream_suspend_pool(pool, true);
    for (bool first = true; any_loading(p) && worker_running(); first = false) {
      const uint32_t mark = reply_mark();
      // The first round only polls, since the replies needed may already be in the ring.
      if (!first) await_reply(mark);
      tex_stream_poll_replies();
    }
    pool_closed();
    // Set only after the wait above, because reply_entry ignores replies for a closed pool and the
    // loading entries would never become idle.
    p->state = TEX_POOL_CLOSED;
  }
  if (s.open_pools == 0 && s.state != TEX_STREAM_OFF) {
    s.state = TEX_STREAM_OFF;
    while (worker_running()) os_event_wait(s.thread.done, OS_WAIT_INFINITE);
  }
  tex_stream_clear_pool(pool);
}

void tex_stream_drop_pool(uint32_t pool) {
  TexturePool* p = pool_at(pool);
  if (!p || p->state == TEX_POOL_CLOSED) return;
  // Nothing here waits for loads, and replies are ignored once the pool is closed, so an entry
  // still loading would stay that way. Drop only a pool with no load in flight.
  pool_closed();
  p->state = TEX_POOL_CLOSED;
}

void tex_stream_clear_pool(uint32_t pool) {
  TexStreamer& s = S();
  TexturePool* p = pool_at(pool);
  if (!p) return;
  for (uint32_t i = 0; i < p->count; i++) {
    StreamSlot* e = &p->entries[i];
    // The id may since have been added to another pool, whose mapping must survive.
    if (e->texture_id < kTexTableSize && s.id_map[e->texture_id].pool == pool)
      s.id_map[e->texture_id].pool = kTexStreamNoPool;
    if (e->state != TEX_SLOT_IDLE) reset_entry(p, e);
  }
  // Has to come before next is reused for the free list, while the links still join the pool's
  // neighbours.
  dlist_unlink(p);
  p->entries = nullptr;
  p->holders = nullptr;
  p->free_holders = nullptr;
  p->count = p->capacity = 0;
  p->holder_count = 0;
  p->user_value = 0;
  p->state = TEX_POOL_CLOSED;
  p->prev = nullptr;
  p->next = s.free_headers;
  s.free_headers = p;
}

// ---- Frames and device events ----------------------------------------------------

void tex_stream_frame() {
  TexStreamer& s = S();
  if (s.state == TEX_STREAM_STOPPING && !worker_running()) {
    s.state = TEX_STREAM_OFF;
    return;
  }
  if (s.state != TEX_STREAM_RUNNING) return;
  // Polled before the waits are counted down, so that a finished load is taken in rather than sent
  // a cancel.
  tex_stream_poll_replies();
  s.frame++;
  for_each_entry([](TexturePool* pool, StreamSlot* slot) {
    if (slot->state == TEX_SLOT_LOADED) unbind(slot);
    if (slot->wait) slot->wait--;
    else if (slot->state == TEX_SLOT_LOADING) post_cancel(uint32_t(pool - S().headers), uint32_t(slot - pool->entries));
    if (slot->age < 255) slot->age++;
  });
}

void tex_stream_on_device_event(int event, void*) {
  TexStreamer& s = S();
  if (event == 0 || s.state != TEX_STREAM_RUNNING) return;
  // The worker reads this between two decodes, so once the drained reply is back no picture is
  // being written, and the textures can be unlocked and released.
  tex_stream_post(TEX_REQ_DRAIN, nullptr, 0, false);
  // Replies before the drained one answer loads that are about to be dropped.
  for (;;) {
    uint8_t type, payload[kReplyPayload];
    const uint32_t mark = reply_mark();
    if (read_reply(&type, payload)) {
      if (type == TEX_REPLY_DRAINED) break;
      // The reply is discarded, but reading it makes room in the ring, without which the worker
      // could be stuck before it reaches the drain.
      continue;
    }
    if (!worker_running()) break;
    await_reply(mark);
  }
  for_each_entry([](TexturePool* pool, StreamSlot* slot) {
    if (slot->state != TEX_SLOT_IDLE) reset_entry(pool, slot);
  });
}

// ---- Rings ------------------------------------------------------------------------

bool tex_stream_post(uint8_t type, const void* payload, uint32_t length, bool no_wait) {
  ByteRing* ring = &S().requests;
  if (!ring->data) return false;
  // The type byte and the payload go out as parts of one send; a message without payload uses only
  // the first part.
  const RingPart parts[2] = {{&type, 1}, {payload, length}};
  const uint32_t count = length ? 2 : 1;
  if (no_wait) return fs_ring_try_send(ring, parts, count);
  fs_ring_send(ring, parts, count);
  return true;
}

bool tex_stream_poll_replies() {
  if (!S().replies.data) return false;
  bool any = false;
  uint8_t type, payload[kReplyPayload];
  while (read_reply(&type, payload)) {
    handle_reply(type, payload);
    any = true;
  }
  return any;
}

int tex_stream_worker_pass() {
  TexStreamer& s = S();
  // Requests are read before every decode and only one picture is decoded per pass, so cancels and
  // priority changes posted during a decode take effect before the next is chosen.
  const int handled = read_requests();
  if (handled == 2 || s.pending_count == 0) return handled;
  // The newest request is served first; the first one on equal priority.
  uint32_t best = 0;
  for (uint32_t i = 1; i < s.pending_count; i++)
    if (s.pending[i].priority > s.pending[best].priority) best = i;
  // Out of the queue before the work, so that a cancel arriving meanwhile
  // cannot answer it a second time.
  const StreamRequest r = s.pending[best];
  remove_pending(best);
  // The decode finishes before the reply is written, so the main thread does not unlock the
  // texture while texels are still going in.
  reply(decode_request(r) ? TEX_REPLY_LOADED : TEX_REPLY_FAILED, r.pool, r.serial, r.entry);
  return 1;
}

// With nothing to do, the worker sleeps until the next request.
void tex_stream_worker(WorkerThread*) {
  for (;;) {
    // Taken before the pass, so that a request posted after the pass found the ring empty still
    // ends the wait below.
    const uint32_t mark = os_wake_mark(&S().requests.moved);
    const int r = tex_stream_worker_pass();
    if (r == 2) return;
    if (r == 0) os_wake_wait(&S().requests.moved, mark, OS_WAIT_INFINITE);
  }
}
