#include "core/flag_streams.h"

#include <cstring>

namespace {

struct Stream {
  const uint8_t* bytes;
  size_t size;
  // The byte at a position; the position just past the end reads as 0 (the
  // chain closes there), beyond it as -1.
  int at(size_t p) const { return p < size ? bytes[p] : p == size ? 0 : -1; }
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
bool apply_record(const Stream& s, size_t q, uint8_t l, uint8_t* state, size_t state_size) {
  if (q + l + 3 > s.size) return false;
  const uint8_t* r = s.bytes + q + 1;
  const uint8_t v = r[0];
  size_t index = (size_t{r[1]} << 8) | r[2];
  if (index >= state_size) return false;
  if constexpr (Apply) state[index] ^= v;
  const uint8_t* d = r + 3;
  const uint8_t* const end = d + (l - 1);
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
bool walk(const Stream& s, FlagStreamCursor* cursor, uint8_t* state, size_t state_size, uint32_t want) {
  uint32_t f = cursor->frame;
  size_t p = cursor->position;
  uint8_t link = cursor->link;
  if (p > s.size) return false;
  if (want > f) {
    while (f < want) {
      if (link == 0) {
        p += 1;
        f += 1;
      } else {
        if (!apply_record<Apply>(s, p, link, state, state_size)) return false;
        p += size_t{link} + 3;
      }
      const int b = s.at(p);
      if (b < 0) return false;
      link ^= static_cast<uint8_t>(b);
    }
  } else {
    for (;;) {
      const int b = s.at(p);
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
        if (!apply_record<Apply>(s, p, before, state, state_size)) return false;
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
