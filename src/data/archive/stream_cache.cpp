/*
 * Keeps streamed files read ahead in 32 KiB blocks from one fixed pool. fs_stream_open finds or
 * creates a file entry by hashed key and attaches a reader. fs_stream_cache_poll moves files from
 * opening to open and retires finished reads; only then can fs_stream_cache_schedule issue block
 * reads and push the blocks onto the readers' rings, from which fs_stream_peek_blocks hands out
 * loaded spans. A block in the pool sits on the free list or on its file's block or cancelled
 * list, while rings hold indices counted in reader_uses. A loaded block without users stays cached
 * until it is evicted or flushed.
 */
#include "data/archive/stream_cache.h"

#include <cstring>

#include "core/memory/dlist.h"
#include "data/archive/file_system.h"
#include "data/archive/local_file_system.h"

namespace {

// Ages are clamped to this value when blocks are ranked, so older ones tie and pool order decides.
constexpr uint32_t kMaxEvictionAge = 0x3FFFFF;

// The link is each record's first member.
StreamBlock* as_block(StreamLink* link) { return reinterpret_cast<StreamBlock*>(link); }
StreamReader* as_reader(StreamLink* link) { return reinterpret_cast<StreamReader*>(link); }

// ---- Blocks and rings ----------------------------------------------------------

uint8_t* payload_of(StreamCache* cache, const StreamBlock* block) {
  return cache->payload + static_cast<size_t>(fs_stream_block_index(cache, block)) * kStreamBlockSize;
}

// The mask works because the ring size is a power of two: with head 6, index 3 lands in slot 1.
StreamBlock* ring_at(StreamCache* cache, const StreamReader* rd, int index) {
  return &cache->block_base[rd->ring[(rd->ring_head + index) & (kStreamRingBlocks - 1)]];
}

// The caller must have checked that the ring is not full, or the head would be overwritten, and
// must count the use in reader_uses itself.
void ring_push(StreamCache* cache, StreamReader* rd, StreamBlock* block) {
  rd->ring[(rd->ring_head + rd->ring_count) & (kStreamRingBlocks - 1)] = fs_stream_block_index(cache, block);
  ++rd->ring_count;
}

bool read_finished(const StreamBlock* block) { return block->read_sequence == -1; }
// A block may be reused only when no ring holds it, no voice has it queued and no read is still
// writing into its payload.
bool block_idle(const StreamBlock* block) { return block->reader_uses == 0 && block->device_uses == 0 && read_finished(block); }
// Subtracting after the first test avoids both an underflow and an overflow of position + bytes;
// the end itself is outside.
bool contains(const StreamBlock* block, uint32_t position) {
  return position >= block->position && position - block->position < block->bytes;
}

// The block must already be off its old list, since this only links it. Freed blocks join the back
// and take_block pops the front, so the one freed longest ago is reused first.
void free_block(StreamCache* cache, StreamBlock* block) {
  block->reader_uses = 0;
  block->read_sequence = -1;
  dlist_push_back(&cache->free_blocks, &block->link);
}

// A ring lets go of a block; a read that no ring wants any more is cancelled
// and the block waits in the cancelled list until the worker has finished it.
void release_from_ring(StreamFile* file, StreamBlock* block) {
  if (block->reader_uses) --block->reader_uses;
  // A finished block stays in the file's block list even at zero uses; that is what lets a later
  // reader pick it up.
  if (block->reader_uses == 0 && !read_finished(block)) {
    fs_request_cancel(file->request, block->read_sequence);
    dlist_remove(&block->link);
    dlist_push_back(&file->cancelled, &block->link);
  }
}

// Ring positions on one line: block i starts at start[i] (a looping ring that
// wraps past the end of the data counts the blocks after the wrap one length
// later). Returns the covered end, or `empty_end` for an empty ring.
int64_t ring_line(StreamCache* cache, const StreamReader* rd, int64_t* start, int64_t empty_end) {
  const uint32_t length = rd->file->data_length;
  int64_t offset = 0;
  int64_t end = empty_end;
  for (int i = 0; i < rd->ring_count; ++i) {
    const StreamBlock* b = ring_at(cache, rd, i);
    // Equal positions count as a wrap too, for a short loop whose one block follows itself. With
    // length 80000, blocks at 65536 and 0 start at 65536 and 80000 on the line.
    if (i > 0 && rd->loop && b->position <= ring_at(cache, rd, i - 1)->position) offset += length;
    start[i] = offset + b->position;
    end = start[i] + b->bytes;
  }
  return end;
}

// ---- Files and the table -------------------------------------------------------------

uint32_t round_down(uint64_t value, uint32_t unit) { return static_cast<uint32_t>(value - value % unit); }

uint32_t completed_of(const StreamFile* file) { return fs_request_completed(file->request); }

// Finished reads of blocks lose their sequence numbers; finished cancelled
// reads give their blocks back.
void retire(StreamCache* cache, StreamFile* file) {
  if (!file->request) return;
  const uint32_t done = completed_of(file);
  // No read has completed since the last call, so neither list can hold anything new to retire.
  if (done <= file->finished_mark) return;
  for (StreamLink* l = file->blocks.next; l != &file->blocks; l = l->next) {
    StreamBlock* b = as_block(l);
    // Sequence numbers are compared with the completed count: when it stands at 5, every read
    // numbered up to 5 is taken as finished.
    if (!read_finished(b) && static_cast<uint32_t>(b->read_sequence) <= done) b->read_sequence = -1;
  }
  for (StreamLink* l = file->cancelled.next; l != &file->cancelled;) {
    // The successor is saved first because free_block relinks this node into the free list.
    StreamLink* next = l->next;
    if (static_cast<uint32_t>(as_block(l)->read_sequence) <= done) {
      dlist_remove(l);
      free_block(cache, as_block(l));
    }
    l = next;
  }
  file->finished_mark = done;
}

void close_request(StreamFile* file) {
  if (file->request) fs_request_close(file->request, nullptr);
  // Clearing the pointer makes a second close harmless and lets retire return early, which a
  // failed file relies on when it later leaves the table.
  file->request = nullptr;
}

// Frees every block of the file and empties its readers' rings.
void drop_all_blocks(StreamCache* cache, StreamFile* file) {
  while (StreamLink* l = dlist_pop_front(&file->blocks)) free_block(cache, as_block(l));
  while (StreamLink* l = dlist_pop_front(&file->cancelled)) free_block(cache, as_block(l));
  // The rings must be emptied as well: their indices would otherwise name blocks that may soon
  // hold another file's data.
  for (StreamLink* l = file->readers.next; l != &file->readers; l = l->next) as_reader(l)->ring_count = 0;
}

// The last entry fills the hole, so removing index 1 of 4 moves entry 3 to 1. That breaks the key
// order, hence needs_sort. It relies on table_index being current, which find_file restores after
// each sort.
void remove_from_table(StreamCache* cache, StreamFile* stream_file) {
  const uint8_t i = stream_file->table_index;
  cache->table[i] = cache->table[--cache->table_count];
  if (i < cache->table_count) cache->table[i].file->table_index = i;
  cache->needs_sort = 1;
  stream_file->next_free = cache->free_files;
  cache->free_files = stream_file;
}

// Callers make sure that the file has no readers and no blocks left on its lists, as its slot goes
// straight back to the free files.
void close_file(StreamCache* cache, StreamFile* file) {
  close_request(file);
  remove_from_table(cache, file);
}

StreamFile* find_file(StreamCache* cache, uint32_t key) {
  // Sorting is put off until a lookup needs it, so several opens and closes in between cost one
  // insertion sort.
  if (cache->needs_sort) {
    for (int i = 1; i < cache->table_count; ++i) {
      const StreamFileEntry e = cache->table[i];
      int j = i;
      for (; j > 0 && cache->table[j - 1].key > e.key; --j) cache->table[j] = cache->table[j - 1];
      cache->table[j] = e;
    }
    // remove_from_table finds an entry through its file's table_index, so the sort must be
    // followed by renumbering.
    for (int i = 0; i < cache->table_count; ++i) cache->table[i].file->table_index = static_cast<uint8_t>(i);
    cache->needs_sort = 0;
  }
  // A lower-bound search: for key 20 in 10, 20, 30 the range shrinks from 0..3 to 0..1 and then to
  // 1..1, and entry 1 matches. An absent key ends on its larger neighbour or the table's end,
  // which the last test rejects.
  int lo = 0, hi = cache->table_count;
  while (lo < hi) {
    const int mid = (lo + hi) / 2;
    if (cache->table[mid].key < key) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo < cache->table_count && cache->table[lo].key == key ? cache->table[lo].file : nullptr;
}

// Makes room in a full table: a file without readers, cancelled reads or
// blocks in use; one without blocks at once, else the one whose youngest
// block is the oldest (the later one on a tie). False when none qualifies.
bool evict_file(StreamCache* cache) {
  StreamFile* chosen = nullptr;
  uint32_t chosen_age = 0;
  for (int i = 0; i < cache->table_count; ++i) {
    StreamFile* f = cache->table[i].file;
    if (!dlist_empty(&f->readers)) continue;
    // Reads that completed since the last poll should not make the file look busy.
    retire(cache, f);
    if (!dlist_empty(&f->cancelled)) continue;
    if (dlist_empty(&f->blocks)) {
      chosen = f;
      break;
    }
    bool in_use = false;
    uint32_t youngest = 0xFFFFFFFFu;
    for (StreamLink* l = f->blocks.next; l != &f->blocks; l = l->next) {
      const StreamBlock* b = as_block(l);
      if (!block_idle(b)) in_use = true;
      // Unsigned subtraction survives a wrap of the clock: clock 5 and stamp 0xFFFFFFFE give age
      // 7.
      const uint32_t age = cache->clock - b->stamp;
      if (age < youngest) youngest = age;
    }
    if (in_use) continue;
    // A file is as young as its most recent block: with ages 3 and 50 it counts as 3 and loses its
    // place to a file whose only block is 20 old.
    if (!chosen || youngest >= chosen_age) {
      chosen = f;
      chosen_age = youngest;
    }
  }
  if (!chosen) return false;
  while (StreamLink* l = dlist_pop_front(&chosen->blocks)) free_block(cache, as_block(l));
  close_file(cache, chosen);
  return true;
}

// Steps one file; true when it has finished and left the table.
bool step_file(StreamCache* cache, StreamFile* file) {
  // Opening leads to open or failed, open to failed or finished, and failed to finished. A failed
  // file keeps its table entry while readers are attached, because they still point to it. A file
  // that reaches finished is closed in the same call.
  switch (file->state) {
    case kStreamFileOpening: {
      if (completed_of(file) == 0) break;
      // After the open completes, any worker state other than busy counts as a failure.
      bool ok = fs_request_worker_state(file->request) == kFsWorkerBusy;
      const int64_t size = file->request->size.load(std::memory_order_acquire);
      if (ok && size > static_cast<int64_t>(file->data_start)) {
        const int64_t available = size - file->data_start;
        // A length of 0 takes the rest of the file: 100000 bytes with data_start 2048 give 97952.
        // A length given by the caller must fit, or the open fails.
        if (file->data_length == 0) {
          // Offsets of reads are 32-bit: data beyond 4 GiB cannot be reached.
          file->data_length = static_cast<uint32_t>(available < 0xFFFFFFFFll - file->data_start ? available
                                                                                           : 0xFFFFFFFFll - file->data_start);
        } else if (file->data_length > available) {
          ok = false;
        }
        // Added in 64 bits so that the sum cannot wrap before it is compared.
        if (static_cast<uint64_t>(file->data_start) + file->data_length > 0xFFFFFFFFull) ok = false;
      } else {
        ok = false;
      }
      if (ok && file->data_length > 0) {
        file->state = kStreamFileOpen;
        // The open itself is completion 1, so retire has work only once a later request completes.
        file->finished_mark = 1;
      } else {
        close_request(file);
        file->state = kStreamFileFailed;
      }
      break;
    }
    case kStreamFileOpen:
      if (fs_request_worker_state(file->request) != kFsWorkerBusy) {
        // A read failed: the file is closed and its data is gone.
        close_request(file);
        drop_all_blocks(cache, file);
        file->state = kStreamFileFailed;
        break;
      }
      retire(cache, file);
      // Loaded blocks alone keep a file without readers in the table, so that opening the same
      // stream again finds its data. Such a file finishes once eviction has taken its last block.
      if (dlist_empty(&file->readers) && dlist_empty(&file->blocks) && dlist_empty(&file->cancelled)) {
        file->state = kStreamFileFinished;
      }
      break;
    case kStreamFileFailed:
      if (dlist_empty(&file->readers)) file->state = kStreamFileFinished;
      break;
    default:
      break;
  }
  if (file->state != kStreamFileFinished) return false;
  close_file(cache, file);
  return true;
}

// ---- Scheduling --------------------------------------------------------------------

struct EvictionList {
  StreamBlock* blocks[256];
  int count = 0;
  int next = 0;
  bool built = false;
};

// Every idle block of every file, oldest first, lower index first on equal age.
void build_eviction_list(StreamCache* cache, EvictionList* list) {
  list->built = true;
  for (int i = 0; i < cache->table_count; ++i) {
    StreamFile* f = cache->table[i].file;
    for (StreamLink* l = f->blocks.next; l != &f->blocks; l = l->next) {
      if (block_idle(as_block(l))) list->blocks[list->count++] = as_block(l);
    }
  }
  auto age = [cache](const StreamBlock* block) {
    const uint32_t a = cache->clock - block->stamp;
    return a < kMaxEvictionAge ? a : kMaxEvictionAge;
  };
  auto before = [&](const StreamBlock* first, const StreamBlock* second) {
    if (age(first) != age(second)) return age(first) > age(second);
    // The blocks come from one array, so the lower address is the lower index.
    return first < second;
  };
  for (int i = 1; i < list->count; ++i) {
    StreamBlock* b = list->blocks[i];
    int j = i;
    for (; j > 0 && before(b, list->blocks[j - 1]); --j) list->blocks[j] = list->blocks[j - 1];
    list->blocks[j] = b;
  }
}

// The block comes back on no list, so the caller must link it to a file or pass it to free_block.
// An evicted block may belong to any file, this one included. Null means that the free list is
// empty and no idle block is left.
StreamBlock* take_block(StreamCache* cache, EvictionList* list) {
  if (StreamLink* l = dlist_pop_front(&cache->free_blocks)) return as_block(l);
  if (!list->built) build_eviction_list(cache, list);
  if (list->next >= list->count) return nullptr;
  StreamBlock* b = list->blocks[list->next++];
  dlist_remove(&b->link);
  return b;
}

// Issues reads until the ring reaches the target, is full, two requests are outstanding or no
// block can be had. The file must be open, which guarantees a request and a length above 0 for the
// modulo below.
void schedule_reader(StreamCache* cache, StreamFile* file, StreamReader* rd, EvictionList* evict) {
  const uint32_t length = file->data_length;
  const uint32_t unit = file->align_unit;
  const int64_t size = file->request->size.load(std::memory_order_acquire);
  int64_t start[kStreamRingBlocks];
  int64_t covered = ring_line(cache, rd, start, rd->position);
  for (;;) {
    int64_t target = static_cast<int64_t>(rd->position) + rd->read_ahead;
    if (rd->loop) {
      // A looping ring covers at most one full length from its first block. With length 80000, a
      // first block at 65536, position 70000 and read-ahead 100000, the target drops from 170000
      // to 145536.
      const int64_t first = rd->ring_count ? ring_at(cache, rd, 0)->position : rd->position;
      if (target > first + length) target = first + length;
    } else if (target > length) {
      target = length;
    }
    // The limit of two is per file, so readers sharing a file also share it, and a reader may have
    // to wait for a later call.
    const int32_t outstanding = file->request->issued - static_cast<int32_t>(completed_of(file));
    if (outstanding >= 2 || covered >= target || rd->ring_count >= kStreamRingBlocks) return;
    StreamBlock* b = take_block(cache, evict);
    if (!b) return;

    const uint32_t p = static_cast<uint32_t>(covered % length);
    // The start is rounded down to a whole unit and then to the read alignment. Take data_start
    // 44, unit 36 and length 100000: for p = 65484 the byte at 65528 rounds down to file offset
    // 63488, so v, the payload's first data position, is 63444.
    const uint64_t file_offset = (static_cast<uint64_t>(file->data_start) + round_down(p, unit)) & ~uint64_t(kStreamReadAlign - 1);
    const int64_t v = static_cast<int64_t>(file_offset) - file->data_start;
    // The end is the last whole unit that fits: 63444 + 32768 = 96212 rounds down to 96192. The
    // last block ends at the data length even if that splits a unit.
    int64_t end = static_cast<int64_t>(round_down(static_cast<uint64_t>(v + kStreamBlockSize), unit));
    if (end > length) end = length;
    // The unit limit in fs_stream_open keeps end above p: aligning the start costs at most 2047
    // bytes, which leaves room for one whole unit of up to 30720.
    if (end <= p) {
      // Nothing of the data after p would land in the block.
      free_block(cache, b);
      return;
    }
    int64_t count = (end - v + kStreamReadAlign - 1) & ~int64_t(kStreamReadAlign - 1);
    // The rounding may reach past the end of the file; a read must stop there
    // to be whole.
    if (count > size - static_cast<int64_t>(file_offset)) count = size - static_cast<int64_t>(file_offset);
    // The first whole unit at or after v; 63444 becomes 63468, and data then points 24 bytes into
    // the payload. When v is negative the read began before the stream's data, so position is 0
    // and data skips the foreign bytes.
    int64_t position = v < 0 ? 0 : (v + unit - 1) / unit * unit;

    uint8_t* payload = payload_of(cache, b);
    b->position = static_cast<uint32_t>(position);
    b->bytes = static_cast<uint32_t>(end - position);
    b->data = payload + (position - v);
    b->read_sequence = fs_request_read(file->request, static_cast<uint32_t>(file_offset), payload,
                                       static_cast<uint32_t>(count), nullptr);
    // Age runs from the issue of the read; sharing the block later in fs_stream_seek does not
    // renew it.
    b->stamp = cache->clock;
    b->reader_uses = 1;
    dlist_push_back(&file->blocks, &b->link);
    ring_push(cache, rd, b);
    // Only new bytes count. The example block holds 63468 to 96192 but adds just 96192 - 65484 =
    // 30708, because its start overlaps the block before.
    covered += end - p;
  }
}

}  // namespace

// Hashes the path first, then the parameters byte by byte from the low end, so one path with
// different parameters makes separate files. "Ab" and "ab" both give 97 * 33 + 98 = 3299 before
// the parameters.
uint32_t fs_stream_key(const char* path, uint32_t align_unit, uint32_t data_start, uint32_t data_length) {
  uint32_t h = 0;
  for (const char* c = path; *c; ++c) {
    // The explicit signed type gives bytes above 127 the same value whether or not the platform's
    // char is signed.
    int8_t ch = static_cast<int8_t>(*c);
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<int8_t>(ch - 'A' + 'a');
    h = h * 33u + static_cast<uint32_t>(static_cast<int32_t>(ch));
  }
  const uint32_t words[3] = {align_unit, data_start, data_length};
  for (uint32_t w : words) {
    for (int i = 0; i < 4; ++i) h = (h * 16777619u) ^ ((w >> (8 * i)) & 0xFFu);
  }
  return h;
}

// The block must come from this cache's pool; the index fits in a byte because the block count
// does.
uint8_t fs_stream_block_index(const StreamCache* cache, const StreamBlock* block) {
  return static_cast<uint8_t>(block - cache->block_base);
}

// The terms must match the pieces that fs_stream_cache_init carves from the area, which follow
// each other without padding.
size_t fs_stream_cache_node_bytes(StreamCacheCounts counts) {
  return sizeof(StreamFileEntry) * counts.files + sizeof(StreamFile) * counts.files +
         sizeof(StreamReader) * counts.readers + sizeof(StreamBlock) * counts.blocks;
}

void fs_stream_cache_init(StreamCacheCounts counts, StreamCache* cache, void* node_area, uint8_t* payload_area) {
  uint8_t* p = static_cast<uint8_t*>(node_area);
  cache->block_size = kStreamBlockSize;
  cache->clock = 0;
  cache->table = reinterpret_cast<StreamFileEntry*>(p);
  p += sizeof(StreamFileEntry) * counts.files;
  cache->table_count = 0;
  cache->table_capacity = counts.files;
  cache->needs_sort = 0;

  cache->file_base = reinterpret_cast<StreamFile*>(p);
  p += sizeof(StreamFile) * counts.files;
  cache->file_capacity = counts.files;
  cache->free_files = nullptr;
  // Pushing from the last to the first leaves file 0 at the head of the free list.
  for (int i = counts.files - 1; i >= 0; --i) {
    cache->file_base[i].next_free = cache->free_files;
    cache->free_files = &cache->file_base[i];
  }

  cache->reader_base = reinterpret_cast<StreamReader*>(p);
  p += sizeof(StreamReader) * counts.readers;
  cache->reader_capacity = counts.readers;
  dlist_init(&cache->free_readers);
  for (int i = 0; i < counts.readers; ++i) dlist_push_back(&cache->free_readers, &cache->reader_base[i].link);

  cache->block_base = reinterpret_cast<StreamBlock*>(p);
  cache->block_capacity = counts.blocks;
  cache->payload = payload_area;
  dlist_init(&cache->free_blocks);
  for (int i = 0; i < counts.blocks; ++i) {
    StreamBlock* b = &cache->block_base[i];
    std::memset(b, 0, sizeof(*b));
    // A zeroed sequence number would read as a read still in flight, so the idle value is set
    // explicitly.
    b->read_sequence = -1;
    b->data = payload_area + static_cast<size_t>(i) * kStreamBlockSize;
    dlist_push_back(&cache->free_blocks, &b->link);
  }
}

StreamReader* fs_stream_open(uint32_t data_start, uint32_t align_unit, StreamCache* cache, const char* path,
                             uint32_t window, uint32_t read_ahead, bool loop, uint32_t data_length) {
  // A unit of 0 or one that a block cannot hold whole would never advance.
  if (align_unit == 0 || align_unit > kStreamMaxAlignUnit) return nullptr;
  // Tested before any file is opened, so that running out of readers cannot leave behind a file
  // that nobody uses.
  if (dlist_empty(&cache->free_readers)) return nullptr;
  const uint32_t key = fs_stream_key(path, align_unit, data_start, data_length);
  StreamFile* f = find_file(cache, key);
  if (!f) {
    if (cache->table_count >= cache->table_capacity && !evict_file(cache)) return nullptr;
    if (!cache->free_files) return nullptr;
    // The path is opened before a slot leaves the free list, so a failure here needs no undoing.
    FileRequest* request = fs_open_path(path);
    if (!request) return nullptr;
    f = cache->free_files;
    cache->free_files = f->next_free;
    f->data_start = data_start;
    f->state = kStreamFileOpening;
    f->data_length = data_length;
    f->align_unit = align_unit;
    f->request = request;
    f->finished_mark = 0;
    dlist_init(&f->readers);
    dlist_init(&f->blocks);
    dlist_init(&f->cancelled);
    // The new entry goes at the end, where its index holds until find_file sorts the table.
    f->table_index = cache->table_count;
    cache->table[cache->table_count++] = StreamFileEntry{key, f};
    cache->needs_sort = 1;
  }
  StreamReader* rd = as_reader(dlist_pop_front(&cache->free_readers));
  rd->file = f;
  rd->loop = loop ? 1 : 0;
  rd->ring_head = 0;
  rd->ring_count = 0;
  rd->position = 0;
  rd->window = window;
  rd->read_ahead = read_ahead;
  dlist_push_back(&f->readers, &rd->link);
  return rd;
}

void fs_stream_close(StreamCache* cache, StreamReader* rd) {
  StreamFile* f = rd->file;
  // Blocks still being read that only this ring held move to the cancelled list here, which the
  // tests below take into account.
  for (int i = 0; i < rd->ring_count; ++i) release_from_ring(f, ring_at(cache, rd, i));
  rd->ring_count = 0;
  dlist_remove(&rd->link);
  dlist_push_back(&cache->free_readers, &rd->link);
  if (!dlist_empty(&f->readers)) return;
  // Picks up reads that have completed since the last poll, so the file can often be closed now
  // and not at a later poll.
  retire(cache, f);
  if (dlist_empty(&f->blocks) && dlist_empty(&f->cancelled)) close_file(cache, f);
}

void fs_stream_seek(StreamReader* rd, StreamCache* cache, uint32_t position) {
  StreamFile* f = rd->file;
  const uint32_t length = f->data_length;
  // The length is 0 while a file opened without a given length is still opening, so the modulo
  // must wait.
  if (rd->loop && length) position %= length;
  if (position == rd->position) return;
  rd->position = position;

  // Blocks before the position.
  while (rd->ring_count && !contains(ring_at(cache, rd, 0), position)) {
    // Blocks leave from the front until one holds the position, and a far jump empties the ring.
    // In a loop of 80000, moving from 79990 to 10 drops the block at 65536 and makes the one at 0
    // the head.
    release_from_ring(f, ring_at(cache, rd, 0));
    rd->ring_head = (rd->ring_head + 1) & (kStreamRingBlocks - 1);
    --rd->ring_count;
  }
  // Blocks beyond the read-ahead: the data before the last block reaches it.
  const int64_t want = static_cast<int64_t>(position) + rd->read_ahead;
  int64_t start[kStreamRingBlocks];
  ring_line(cache, rd, start, position);
  while (rd->ring_count > 1) {
    const int last = rd->ring_count - 1;
    // With position 0, read-ahead 40000 and blocks ending at 32768, 65536 and 98304, the third
    // goes because 65536 already suffices; the second stays because 32768 does not.
    const int64_t before_last_end = start[last - 1] + ring_at(cache, rd, last - 1)->bytes;
    if (before_last_end < want) break;
    release_from_ring(f, ring_at(cache, rd, last));
    --rd->ring_count;
  }

  // Cached blocks of the file that continue the ring.
  int64_t covered = ring_line(cache, rd, start, position);
  if (dlist_empty(&f->blocks) || rd->ring_count >= kStreamRingBlocks || covered >= want) return;
  struct Candidate {
    StreamBlock* block;
    int64_t start;
  };
  Candidate candidates[256];
  int n = 0;
  for (StreamLink* l = f->blocks.next; l != &f->blocks; l = l->next) {
    StreamBlock* b = as_block(l);
    int64_t s = b->position;
    // A block qualifies if the covered end lies no more than a quarter into it, so that it adds
    // mostly new data. With covered at 30000 and blocks of 32768 bytes, one at 24576 qualifies and
    // one at 16384 does not. In a loop, a block that falls short is tried one length later.
    const bool reaches = s + b->bytes / 4 >= covered;
    if (rd->loop) {
      if (!reaches) s += length;
    } else if (!reaches) {
      continue;
    }
    int j = n++;
    for (; j > 0 && candidates[j - 1].start > s; --j) candidates[j] = candidates[j - 1];
    candidates[j] = Candidate{b, s};
  }
  // The candidates are sorted by start, so the first one past the covered end marks a gap that no
  // later one can fill.
  for (int i = 0; i < n && candidates[i].start <= covered; ++i) {
    if (covered >= want || rd->ring_count >= kStreamRingBlocks) break;
    StreamBlock* b = candidates[i].block;
    // The covered end has moved since the candidates were gathered, so the quarter rule is tested
    // again.
    if (candidates[i].start + b->bytes / 4 < covered) continue;
    // The block may still be loading; the extra use keeps its read from being cancelled when
    // another ring lets go.
    ++b->reader_uses;
    ring_push(cache, rd, b);
    covered = candidates[i].start + b->bytes;
  }
}

// Works on the reader's ring without moving the reader or raising a use count, so the spans do not
// hold their blocks by themselves.
int fs_stream_peek_blocks(uint32_t position, StreamReader* rd, StreamCache* cache, StreamSpan spans[8]) {
  const uint32_t length = rd->file->data_length;
  if (rd->loop && length) position %= length;
  int64_t start[kStreamRingBlocks];
  ring_line(cache, rd, start, position);
  int first = 0;
  while (first < rd->ring_count && !contains(ring_at(cache, rd, first), position)) ++first;
  if (first == rd->ring_count) return 0;
  int64_t at = start[first] + (position - ring_at(cache, rd, first)->position);
  int count = 0;
  for (int i = first; i < rd->ring_count && count < kStreamRingBlocks; ++i) {
    StreamBlock* b = ring_at(cache, rd, i);
    // Spans must be consecutive, so a block still loading ends the list even if later ones are
    // ready.
    if (!read_finished(b)) break;
    const int64_t end = start[i] + b->bytes;
    // Blocks overlap a little; each span begins where the last one ended.
    if (at < start[i] || at >= end) break;
    // If the last span ended at 65484 and this block starts at 63468, the first 2016 bytes are
    // skipped.
    const uint32_t offset = static_cast<uint32_t>(at - start[i]);
    spans[count++] = StreamSpan{b, b->position + offset, b->bytes - offset, b->data + offset};
    at = end;
  }
  return count;
}

void fs_stream_cache_poll(StreamCache* cache) {
  for (int i = 0; i < cache->table_count;) {
    // A file that leaves the table is replaced by the last entry.
    if (!step_file(cache, cache->table[i].file)) ++i;
  }
}

void fs_stream_cache_schedule(StreamCache* cache) {
  // Shared by all files, so eviction picks the oldest idle block of the whole cache; files earlier
  // in the table are served first.
  EvictionList evict;
  for (int i = 0; i < cache->table_count; ++i) {
    StreamFile* f = cache->table[i].file;
    if (f->state != kStreamFileOpen) continue;
    for (StreamLink* l = f->readers.next; l != &f->readers; l = l->next) schedule_reader(cache, f, as_reader(l), &evict);
  }
}

bool fs_stream_cache_flush(StreamCache* cache) {
  fs_stream_cache_poll(cache);
  for (int i = 0; i < cache->table_count; ++i) {
    StreamFile* f = cache->table[i].file;
    for (StreamLink* l = f->blocks.next; l != &f->blocks;) {
      StreamLink* next = l->next;
      // Blocks held by a ring, a voice or a running read survive, so the caller may have to flush
      // again later.
      if (block_idle(as_block(l))) {
        dlist_remove(l);
        free_block(cache, as_block(l));
      }
      l = next;
    }
  }
  for (int i = 0; i < cache->table_count;) {
    StreamFile* f = cache->table[i].file;
    if (dlist_empty(&f->readers) && dlist_empty(&f->blocks) && dlist_empty(&f->cancelled)) {
      // The index stays put because the last table entry has moved into this place.
      close_file(cache, f);
    } else {
      ++i;
    }
  }
  return cache->table_count == 0;
}

bool fs_stream_cache_reads_in_flight(const StreamCache* cache) {
  for (int i = 0; i < cache->table_count; ++i) {
    const StreamFile* f = cache->table[i].file;
    if (f->state == kStreamFileOpening) return true;
    for (const StreamLink* l = f->blocks.next; l != &f->blocks; l = l->next)
      if (reinterpret_cast<const StreamBlock*>(l)->read_sequence != -1) return true;
    // A cancelled read keeps its block until retire sees it complete, so its payload still counts
    // as busy.
    if (f->cancelled.next != &f->cancelled) return true;
  }
  return false;
}
