// Reversible flag streams: a byte-coded list of per-frame XOR changes to a
// state array, played forwards and backwards so that scene state follows the
// song when its time runs back. Main thread only.
//
// Record: unsigned 16-bit frame count at offset 0, a count n of 16-bit words
// at offset 2, the stream bytes from offset 12 + 2n. The stream is a chain of
// entries, each with a link byte L; the byte at an entry's position is the
// XOR of the previous entry's link and its own, so the chain can be walked
// both ways. L = 0 is a one-byte frame-end marker; otherwise the entry is a
// record {value v; start index, high byte first; L - 1 delta bytes}: the
// state byte at the index is XORed with v, then each delta below 0x80 moves
// the index on by itself and toggles there, and each delta b from 0x80 moves
// it on by ((b - 0x80) << 7) + 0x80 without a toggle. The stream holds the
// changes from frame 0 to each following frame, each batch closed by a marker.
#pragma once
#include <cstddef>
#include <cstdint>

struct FlagStreamCursor {
  uint16_t frame;
  uint8_t link;       // the link of the entry at the position
  uint32_t position;  // byte offset from the stream's start
};

// The stream record's frame count (0 for a record too short to hold one).
uint32_t curve_flag_stream_frames(const void* record, size_t size);
// Puts the cursor at frame 0, the stream's start; the caller's state bytes
// are those of frame 0. False for a record too short for its header.
bool curve_flag_stream_start(const void* record, size_t size, FlagStreamCursor* cursor);
// Moves the cursor to the frame, toggling state bytes on the way. The walk
// is checked before anything is written: a frame outside the record, an
// entry that leaves the stream, or an index outside the state_size bytes of
// state refuses the whole seek (false), leaving cursor and state as they
// were. Seeking to the cursor's own frame changes nothing. Other chapters
// call it curve_quant_seek.
bool curve_flag_stream_seek(const void* record, size_t size, FlagStreamCursor* cursor, uint8_t* state,
                            size_t state_size, uint32_t frame);
// The same walk over a bare stream of `size` bytes with `frame_count`
// frames (a file that keeps its stream without the record's header): the
// same checks, the same refusal.
bool curve_seek_flag_bytes(const uint8_t* stream, size_t size, uint32_t frame_count, FlagStreamCursor* cursor,
                           uint8_t* state, size_t state_size, uint32_t frame);
// Checks the walk from the cursor to the frame without touching any state
// and moves the cursor there; false (cursor kept) where a seek would refuse.
// A stream traced once end to end may then be replayed without the check.
bool curve_trace_flag_bytes(const uint8_t* stream, size_t size, uint32_t frame_count, FlagStreamCursor* cursor,
                            size_t state_size, uint32_t frame);
// The walk of a traced stream in one pass. Every index is still kept inside
// the state; on a stream that was not traced a refusal may leave the walk
// half done.
bool curve_replay_flag_bytes(const uint8_t* stream, size_t size, FlagStreamCursor* cursor, uint8_t* state,
                             size_t state_size, uint32_t frame);

// A stream decoded once into the bytes each frame changes, with their
// values before and after it, so that moving between two frames only
// stores bytes: frame after frame forwards, backwards in reverse. The state
// bytes and cursor come out exactly as a walk leaves them.
//
// A frame's changes fill groups of eight; the last is padded with repeats
// of its last change, which store the same byte again.
struct alignas(8) FlagChangeGroup {
  uint16_t index[8];
  uint8_t after[8];   // the byte at the end of the group's frame
  uint8_t before[8];  // at the end of the frame before
};
static_assert(sizeof(FlagChangeGroup) == 32, "a group is four words");

struct FlagChangeTable {
  uint32_t frames;
  const uint32_t* ends;       // per frame: groups that reach it (ends[0] = 0)
  const uint32_t* positions;  // per frame: the cursor's position on it
  const FlagChangeGroup* groups;
};
// Groups the decoded form of a stream of `frame_count` frames takes, walked
// from `start` (frame 0); false where a seek over it would refuse. The
// state may hold at most 65,536 bytes.
bool curve_measure_flag_changes(const uint8_t* stream, size_t size, uint32_t frame_count,
                                const FlagStreamCursor& start, size_t state_size, uint64_t* groups);
// Decodes into the caller's arrays: ends and positions of frame_count
// entries, `groups` of the measured count. `first` holds frame 0's state;
// `work` is room for twice its bytes. False as the measure says.
bool curve_decode_flag_changes(const uint8_t* stream, size_t size, uint32_t frame_count, const FlagStreamCursor& start,
                               const uint8_t* first, size_t state_size, uint8_t* work, uint32_t* ends,
                               uint32_t* positions, FlagChangeGroup* groups, uint64_t group_capacity);
// Turns the state of frame `from` into that of frame `to` (both below
// table.frames, either order).
void curve_apply_flag_changes(const FlagChangeTable& table, uint32_t from, uint32_t to, uint8_t* state);
// The link of the entry at a frame's first position (0 past the stream).
inline uint8_t curve_flag_frame_link(const uint8_t* stream, size_t size, uint32_t position) {
  return position < size ? stream[position] : 0;
}
