// The read-ahead stream cache: streamed sounds and music read from disk in
// 32 KiB blocks through the file I/O worker while they play. All open streams
// share one pool of blocks; each reader is kept a fixed amount of data ahead
// of its play position, readers of the same file region share blocks,
// looping streams wrap around, and the oldest idle block is evicted when
// room is needed. Main thread only: the cache learns of finished reads from
// the requests' counters when it is polled.
#pragma once
#include <cstddef>
#include <cstdint>

struct FileRequest;

constexpr uint32_t kStreamBlockSize = 0x8000;
constexpr int kStreamRingBlocks = 8;
// File reads are aligned to this many bytes.
constexpr uint32_t kStreamReadAlign = 2048;
// The largest alignment unit a stream may have: a block must hold at least
// one whole unit after its read start has been rounded down.
constexpr uint32_t kStreamMaxAlignUnit = kStreamBlockSize - kStreamReadAlign;

struct StreamCacheCounts {
  uint8_t readers;
  uint8_t files;
  uint8_t blocks;
};

// Circular list links; each list has a sentinel.
struct StreamLink {
  StreamLink* next;
  StreamLink* prev;
};

enum : uint8_t {
  kStreamFileOpening = 0,
  kStreamFileOpen = 1,
  kStreamFileFailed = 2,
  kStreamFileFinished = 3,
};

struct StreamBlock {
  StreamLink link;  // in its file's block or cancelled list, or the free list
  uint32_t position;  // data position of the first whole alignment unit in the block
  uint32_t bytes;     // from that position to the block's end
  uint8_t* data;      // the payload at that position
  int32_t read_sequence;  // the read's sequence number; -1 once it finished
  uint32_t stamp;         // the clock when the read was issued
  uint16_t device_uses;   // raised by an audio voice while the data is queued to the device
  uint16_t reader_uses;   // the rings that hold the block
};

struct StreamFile {
  uint32_t data_start;   // byte offset of the stream's data in the file
  uint8_t state;
  uint8_t table_index;
  uint32_t data_length;  // 0 at open: up to the end of the file
  uint32_t align_unit;   // the stream's sample-frame block size in bytes
  FileRequest* request;
  uint32_t finished_mark;  // reads up to this sequence number are retired
  StreamLink readers;
  StreamLink blocks;     // being read or loaded
  StreamLink cancelled;  // reads cancelled and not finished yet
  StreamFile* next_free;
};

struct StreamReader {
  StreamLink link;  // in its file's reader list, or the free list
  StreamFile* file;
  uint8_t loop;
  uint8_t ring_head;
  uint8_t ring_count;
  uint8_t ring[kStreamRingBlocks];  // block indices covering the data from the position on, in order
  uint32_t position;    // data position, reduced modulo the length when looping
  uint32_t window;      // kept for the user; the cache does not read it
  uint32_t read_ahead;
};

struct StreamFileEntry {
  uint32_t key;
  StreamFile* file;
};

struct StreamCache {
  uint32_t block_size;
  uint32_t clock;  // advanced by the user once a frame
  StreamFileEntry* table;
  uint8_t table_count;
  uint8_t table_capacity;
  uint8_t needs_sort;
  StreamFile* free_files;
  uint32_t file_capacity;
  StreamFile* file_base;
  StreamLink free_readers;
  uint32_t reader_capacity;
  StreamReader* reader_base;
  StreamLink free_blocks;
  uint32_t block_capacity;
  StreamBlock* block_base;
  uint8_t* payload;  // block_capacity x kStreamBlockSize bytes
};

// One contiguous piece of a reader's data that is in memory.
struct StreamSpan {
  StreamBlock* block;
  uint32_t position;  // data position of the first byte
  uint32_t bytes;     // from there to the block's end
  const uint8_t* data;
};

// Bytes of the node area that fs_stream_cache_init needs for these counts.
size_t fs_stream_cache_node_bytes(StreamCacheCounts counts);
// Lays out the file table, files, readers and blocks in the node area
// (fs_stream_cache_node_bytes, aligned for pointers) and gives block n the
// payload at payload_area + n x kStreamBlockSize.
void fs_stream_cache_init(StreamCacheCounts counts, StreamCache* cache, void* node_area, uint8_t* payload_area);

// A reader at position 0 with an empty ring, on the file found by path and
// stream parameters or opened for it. Null when no reader is free, the
// alignment unit is 0 or above kStreamMaxAlignUnit, the table is full
// without an evictable file, or the path cannot be opened.
StreamReader* fs_stream_open(uint32_t data_start, uint32_t align_unit, StreamCache* cache, const char* path,
                             uint32_t window, uint32_t read_ahead, bool loop, uint32_t data_length);
// Gives the reader back; reads that only it needed are cancelled; a file
// left without readers or blocks is closed.
void fs_stream_close(StreamCache* cache, StreamReader* reader);
// Moves the reader: drops the blocks that no longer serve it and takes
// cached blocks of its file that continue its ring.
void fs_stream_seek(StreamReader* reader, StreamCache* cache, uint32_t position);
// Up to 8 consecutive spans of finished blocks from the position on; 0 when
// no finished block holds the position.
int fs_stream_peek_blocks(uint32_t position, StreamReader* reader, StreamCache* cache, StreamSpan spans[8]);
// Steps every file: finished opens, failures, retired reads, closing.
void fs_stream_cache_poll(StreamCache* cache);
// Issues the next block reads of every reader.
void fs_stream_cache_schedule(StreamCache* cache);
// Polls, frees every idle block and closes every file without readers and
// blocks. True when no file is left.
bool fs_stream_cache_flush(StreamCache* cache);
// Whether a file is still opening or a block read (cancelled ones too) has
// not been retired by a poll.
bool fs_stream_cache_reads_in_flight(const StreamCache* cache);

// The table key of a stream: its path (letters without case) and parameters.
uint32_t fs_stream_key(const char* path, uint32_t align_unit, uint32_t data_start, uint32_t data_length);
// Index of a block in the cache's pool.
uint8_t fs_stream_block_index(const StreamCache* cache, const StreamBlock* block);
