#include "core/text/flag_streams.h"

#include <cstring>

namespace {

struct Stream {
  const uint8_t* bytes;
  size_t size;
  // The byte at a position; the position just past the end reads as 0 (the
  // chain closes there), beyond it as -1.
  int at(size_t position) const { return position < size ? bytes[position] : position == size ? 0 : -1; }
};

bool open_stream(const void* record, size_t size, Stream* out) {
  if (size < 12) return false;
  const auto* p = static_cast<const uint8_t*>(record);
  uint16_t words;
  std::memcpy(&words, p + 2, 2);
  const size_t start = 12 + 2 * size_t{words};
  if (start > size) return false;
  *out = {p + start, size - start};
  return true;
}

// Each delta byte's index step and toggle mask, so that a delta costs one
// add and one XOR with no branch on its kind: below 0x80 a step of itself
// that toggles, from 0x80 a skip of ((b - 0x80) << 7) + 0x80 that XORs 0.
struct FlagDeltaTable {
  uint16_t step[256];
  uint8_t keep[256];
};
constexpr FlagDeltaTable flag_delta_table() {
  FlagDeltaTable t = {};
  for (uint32_t b = 0; b < 256; ++b) {
    t.step[b] = static_cast<uint16_t>(b < 0x80 ? b : ((b - 0x80) << 7) + 0x80);
    t.keep[b] = b < 0x80 ? 0xFF : 0;
  }
  return t;
}
constexpr FlagDeltaTable kFlagDeltas = flag_delta_table();

// Applies (or, when Apply is false, only checks) the record at position q
// with link l.
template <bool Apply>
bool apply_record(const Stream& stream, size_t quotient, uint8_t length, uint8_t* state, size_t state_size) {
  if (quotient + length + 3 > stream.size) return false;
  const uint8_t* r = stream.bytes + quotient + 1;
  const uint8_t v = r[0];
  size_t index = (size_t{r[1]} << 8) | r[2];
  if (index >= state_size) return false;
  if constexpr (Apply) state[index] ^= v;
  const uint8_t* d = r + 3;
  const uint8_t* const end = d + (length - 1);
  for (; d < end; ++d) {
    const uint8_t b = *d;
    index += kFlagDeltas.step[b];
    // A skip may pass the end when no toggle follows it; a toggle may not.
    if (__builtin_expect(index >= state_size, 0)) {
      if (kFlagDeltas.keep[b]) return false;
      continue;
    }
    if constexpr (Apply) state[index] ^= static_cast<uint8_t>(v & kFlagDeltas.keep[b]);
  }
  return true;
}

// Walks from *cursor to frame `want`; the cursor ends at the frame (or
// wherever a refused walk stopped, the caller's copy decides).
template <bool Apply>
bool walk(const Stream& stream, FlagStreamCursor* cursor, uint8_t* state, size_t state_size, uint32_t want) {
  uint32_t f = cursor->frame;
  size_t p = cursor->position;
  uint8_t link = cursor->link;
  if (p > stream.size) return false;
  if (want > f) {
    while (f < want) {
      if (link == 0) {
        p += 1;
        f += 1;
      } else {
        if (!apply_record<Apply>(stream, p, link, state, state_size)) return false;
        p += size_t{link} + 3;
      }
      const int b = stream.at(p);
      if (b < 0) return false;
      link ^= static_cast<uint8_t>(b);
    }
  } else {
    for (;;) {
      const int b = stream.at(p);
      if (b < 0) return false;
      const uint8_t before = link ^ static_cast<uint8_t>(b);
      if (before == 0) {
        if (f == want) break;
        if (p == 0) return false;
        f -= 1;
        p -= 1;
      } else {
        if (p < size_t{before} + 3) return false;
        p -= size_t{before} + 3;
        if (!apply_record<Apply>(stream, p, before, state, state_size)) return false;
      }
      link = before;
    }
  }
  cursor->frame = static_cast<uint16_t>(f);
  cursor->position = static_cast<uint32_t>(p);
  cursor->link = link;
  return true;
}

}  // namespace

uint32_t curve_flag_stream_frames(const void* record, size_t size) {
  if (size < 2) return 0;
  uint16_t frames;
  std::memcpy(&frames, record, 2);
  return frames;
}

bool curve_flag_stream_start(const void* record, size_t size, FlagStreamCursor* cursor) {
  Stream s;
  if (!open_stream(record, size, &s)) return false;
  cursor->frame = 0;
  cursor->position = 0;
  cursor->link = static_cast<uint8_t>(s.at(0));
  return true;
}

bool curve_flag_stream_seek(const void* record, size_t size, FlagStreamCursor* cursor, uint8_t* state,
                            size_t state_size, uint32_t frame) {
  if (frame == cursor->frame) return true;
  Stream s;
  if (!open_stream(record, size, &s)) return false;
  return curve_seek_flag_bytes(s.bytes, s.size, curve_flag_stream_frames(record, size), cursor, state, state_size,
                               frame);
}

bool curve_seek_flag_bytes(const uint8_t* stream, size_t size, uint32_t frame_count, FlagStreamCursor* cursor,
                           uint8_t* state, size_t state_size, uint32_t frame) {
  if (frame == cursor->frame) return true;
  if (frame >= frame_count) return false;
  const Stream s = {stream, size};
  // Check the whole walk first, so that a bad stream changes nothing.
  FlagStreamCursor trial = *cursor;
  if (!walk<false>(s, &trial, state, state_size, frame)) return false;
  return walk<true>(s, cursor, state, state_size, frame);
}

bool curve_trace_flag_bytes(const uint8_t* stream, size_t size, uint32_t frame_count, FlagStreamCursor* cursor,
                            size_t state_size, uint32_t frame) {
  if (frame >= frame_count) return false;
  FlagStreamCursor trial = *cursor;
  if (!walk<false>(Stream{stream, size}, &trial, nullptr, state_size, frame)) return false;
  *cursor = trial;
  return true;
}

bool curve_replay_flag_bytes(const uint8_t* stream, size_t size, FlagStreamCursor* cursor, uint8_t* state,
                             size_t state_size, uint32_t frame) {
  return walk<true>(Stream{stream, size}, cursor, state, state_size, frame);
}

namespace {

// Where a decode writes; null arrays only count. `cur` follows the toggles,
// `start` holds the state at the frame's start.
struct ChangeSink {
  uint32_t* ends;
  uint32_t* positions;
  FlagChangeGroup* groups;
  uint64_t capacity;
  uint8_t* cur;
  uint8_t* start;
  uint64_t used = 0;        // groups closed
  uint64_t frame_first = 0; // the frame's first change, counted in changes
  uint64_t changes = 0;     // changes so far

  bool put(uint8_t value, size_t index) {
    if (value == 0) return true;  // toggles nothing
    if (groups) {
      if (changes / 8 >= capacity) return false;
      groups[changes / 8].index[changes % 8] = static_cast<uint16_t>(index);
      cur[index] ^= value;
    }
    ++changes;
    return true;
  }
  bool end_frame(uint32_t frame, size_t position) {
    if (changes % 8) {
      if (changes / 8 >= capacity) return false;
      if (groups) {  // the padding repeats the frame's last change
        FlagChangeGroup& g = groups[changes / 8];
        for (uint64_t k = changes % 8; k < 8; ++k) g.index[k] = g.index[(changes - 1) % 8];
      }
      changes += 8 - changes % 8;
    }
    if (groups) {
      // Values from the frame's whole walk, so that repeats agree; then the
      // frame's end becomes the next one's start.
      for (uint64_t k = frame_first; k < changes; ++k) {
        FlagChangeGroup& g = groups[k / 8];
        g.before[k % 8] = start[g.index[k % 8]];
        g.after[k % 8] = cur[g.index[k % 8]];
      }
      for (uint64_t k = frame_first; k < changes; ++k) start[groups[k / 8].index[k % 8]] = cur[groups[k / 8].index[k % 8]];
    }
    frame_first = changes;
    used = changes / 8;
    if (ends) ends[frame] = static_cast<uint32_t>(used), positions[frame] = static_cast<uint32_t>(position);
    return true;
  }
};

bool decode_changes(const Stream& stream, uint32_t frame_count, const FlagStreamCursor& start, size_t state_size,
                    ChangeSink* out) {
  if (start.frame != 0 || frame_count == 0 || state_size > 0x10000) return false;
  size_t p = start.position;
  uint8_t link = start.link;
  if (p > stream.size) return false;
  if (!out->end_frame(0, p)) return false;
  for (uint32_t f = 0; f + 1 < frame_count;) {
    if (link == 0) {
      p += 1;
      if (!out->end_frame(++f, p)) return false;
    } else {
      if (p + link + 3 > stream.size) return false;
      const uint8_t* r = stream.bytes + p + 1;
      const uint8_t v = r[0];
      size_t index = (size_t{r[1]} << 8) | r[2];
      if (index >= state_size || !out->put(v, index)) return false;
      for (const uint8_t* d = r + 3; d < r + 3 + (link - 1); ++d) {
        index += kFlagDeltas.step[*d];
        if (!kFlagDeltas.keep[*d]) continue;
        if (index >= state_size || !out->put(v, index)) return false;
      }
      p += size_t{link} + 3;
    }
    const int b = stream.at(p);
    if (b < 0) return false;
    link ^= static_cast<uint8_t>(b);
  }
  return p <= 0xFFFFFFFFu && out->used <= 0xFFFFFFFFu;
}

// Stores a group's eight bytes. The values come in one word and the
// indices are read before any store, which could otherwise alias them.
inline void store_group(uint8_t* state, const uint16_t* index, const uint8_t* values) {
  uint64_t w;
  std::memcpy(&w, values, 8);
  const uint32_t a = index[0], b = index[1], c = index[2], d = index[3];
  const uint32_t e = index[4], f = index[5], g = index[6], h = index[7];
  state[a] = uint8_t(w), state[b] = uint8_t(w >> 8), state[c] = uint8_t(w >> 16), state[d] = uint8_t(w >> 24);
  state[e] = uint8_t(w >> 32), state[f] = uint8_t(w >> 40), state[g] = uint8_t(w >> 48), state[h] = uint8_t(w >> 56);
}

}  // namespace

bool curve_measure_flag_changes(const uint8_t* stream, size_t size, uint32_t frame_count,
                                const FlagStreamCursor& start, size_t state_size, uint64_t* groups) {
  ChangeSink sink = {nullptr, nullptr, nullptr, ~uint64_t{0}, nullptr, nullptr};
  if (!decode_changes(Stream{stream, size}, frame_count, start, state_size, &sink)) return false;
  *groups = sink.used;
  return true;
}

bool curve_decode_flag_changes(const uint8_t* stream, size_t size, uint32_t frame_count, const FlagStreamCursor& start,
                               const uint8_t* first, size_t state_size, uint8_t* work, uint32_t* ends,
                               uint32_t* positions, FlagChangeGroup* groups, uint64_t group_capacity) {
  if (!ends || !positions || !first || !work || !groups) return false;
  std::memcpy(work, first, state_size);
  std::memcpy(work + state_size, first, state_size);
  ChangeSink sink = {ends, positions, groups, group_capacity, work, work + state_size};
  return decode_changes(Stream{stream, size}, frame_count, start, state_size, &sink);
}

void curve_apply_flag_changes(const FlagChangeTable& table, uint32_t from, uint32_t to, uint8_t* state) {
  // Bounds kept in locals: the byte stores could alias the table's fields.
  const FlagChangeGroup* const first = table.groups + table.ends[from];
  const FlagChangeGroup* const last = table.groups + table.ends[to];
  if (from < to) {
    for (const FlagChangeGroup* g = first; g != last; ++g) store_group(state, g->index, g->after);
  } else {
    for (const FlagChangeGroup* g = first; g != last;) --g, store_group(state, g->index, g->before);
  }
}
