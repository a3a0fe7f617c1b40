#include "core/flag_streams.h"

#include <bit>
#include <cstring>

namespace {

// The word path reads the first delta from the low byte.
static_assert(std::endian::native == std::endian::little);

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
  const int deltas = l - 1;
  int j = 0;
  // Eight deltas a word, without a branch per delta: the index only grows,
  // so when the word's last index lies inside the state every one does (a
  // skip toggles nothing: it XORs 0). A word that ends outside goes one
  // delta at a time below, to refuse exactly where the walk leaves.
  for (; j + 8 <= deltas; j += 8) {
    uint64_t word;
    std::memcpy(&word, r + 3 + j, 8);
    size_t at[8];
    uint8_t with[8];
    size_t last = index;
    for (int k = 0; k < 8; ++k) {
      const size_t b = (word >> (8 * k)) & 0xff;
      const bool skip = b >= 0x80;
      last += skip ? (b - 0x7f) << 7 : b;
      at[k] = last;
      with[k] = skip ? 0 : v;
    }
    if (last >= state_size) break;
    if constexpr (Apply)
      for (int k = 0; k < 8; ++k) state[at[k]] ^= with[k];
    index = last;
  }
  for (; j < deltas; ++j) {
    const uint8_t b = r[3 + j];
    if (b >= 0x80) {
      index += (size_t{b - 0x80u} << 7) + 0x80;
      continue;
    }
    index += b;
    if (index >= state_size) return false;
    if constexpr (Apply) state[index] ^= v;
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
