/*
 * Decodes a crunched texture into raw 8- or 16-byte blocks, a piece at a time, while the file is
 * still arriving in a ring window. The first working step reads the whole header region into the
 * caller's work area: the row index, up to four palettes of endpoints and selectors, and the
 * Huffman models. Each later step decodes a band of chunk rows, where a chunk is two by two
 * blocks, turning coded deltas into palette indices and copying the entries out. Predictors,
 * leftover chunk bits and the bit reader live in the decoder and carry on from band to band.
 * Initialise the decoder before stepping it; a failed or finished result sticks.
 */
#include "render/textures/crn_decode.h"

#include <cstring>

#include "platform/os/byte_order.h"

namespace {

// ---- Small helpers ---------------------------------------------------------

uint32_t align16(uint32_t count) { return crn_align16(count); }

// A dimension stops at 1 however deep the level: 8 at level 2 gives 2, at level 5 it gives 1.
uint32_t level_dim(uint32_t size, uint32_t level) {
  const uint32_t d = size >> level;
  return d ? d : 1;
}
uint32_t blocks_of(uint32_t size, uint32_t level) { return crn_level_blocks(size, level); }
// Relies on the low bit of the class value being set for the classes whose blocks decode_band
// writes in two 8-byte halves.
uint32_t block_bytes_of(uint8_t block_class) { return (block_class & 1) ? 16u : 8u; }
// Predictors (and row-index fields) a block class uses.
uint32_t field_count_of(uint8_t block_class) { return (block_class & 1) ? 4u : 2u; }


// ---- Work area -------------------------------------------------------------

// Lasting allocations grow up from the base; temporary ones grow down from
// the top and are given back by restoring `high`.
struct WorkArea {
  uint8_t* base;
  // Offset of the first free byte. It stays at or below `high`, so the subtraction in both take
  // functions cannot wrap.
  uint32_t low;
  uint32_t high;
};

// A request for 0 bytes still gives a non-null pointer when the base is not null;
// decode_header_region counts on that for absent palettes, since it treats null as failure.
void* work_take(WorkArea* work, uint32_t bytes) {
  bytes = align16(bytes);
  if (bytes > work->high - work->low) return nullptr;
  void* p = work->base + work->low;
  work->low += bytes;
  return p;
}

// There is no release for a single block. A caller saves `high` first and puts it back to drop
// everything taken since, so no pointer from here may be used after that.
void* work_temp(WorkArea* work, uint32_t bytes) {
  bytes = align16(bytes);
  if (bytes > work->high - work->low) return nullptr;
  work->high -= bytes;
  return work->base + work->high;
}


// ---- Bit reader ------------------------------------------------------------

void reader_start(CrnBitReader* reader, const uint8_t* window, uint32_t mask, uint32_t begin, uint32_t end,
                  uint32_t available) {
  reader->bits = 0;
  reader->window = window;
  reader->mask = mask;
  // Positions are offsets from the start of the file; the mask is applied only when the window is
  // read, so they can be compared with section and level ends directly.
  reader->pos = begin;
  reader->end = end;
  reader->available = available;
  // Counts the zeros made up past the end, so that the number of consumed bits still comes out
  // right.
  reader->zero_bits = 0;
  reader->count = 0;
  reader->starved = 0;
  reader->invalid = 0;
}

// Tops the buffer up to more than 32 bits: whole aligned words where it can,
// single bytes up to the alignment and near the ends.
inline void reader_fill(CrnBitReader* reader) {
  // `bits` is left-aligned: the next bit is bit 63 and everything below the `count` valid bits is
  // zero. New input therefore only has to be shifted into place and ORed in.
  while (reader->count <= 32) {
    const uint32_t pos = reader->pos;
    if (pos >= reader->end || pos >= reader->available) {
      // Past the end the stream is zeros; a byte that has not arrived is
      // read as zeros too, and the step then fails.
      if (pos < reader->end) reader->starved = 1;
      // The low bits are zero already, so raising the count is enough to append 32 zeros.
      reader->count += 32;
      reader->zero_bits += 32;
      continue;
    }
    // The alignment also keeps the word in one piece in the ring: the window size is a power of
    // two, so an aligned word cannot straddle the wrap.
    if ((pos & 3) == 0 && reader->end - pos >= 4 && reader->available - pos >= 4) {
      reader->bits |= uint64_t(os_be32(reader->window + (pos & reader->mask))) << (32 - reader->count);
      reader->count += 32;
      reader->pos = pos + 4;
    } else {
      reader->bits |= uint64_t(reader->window[pos & reader->mask]) << (56 - reader->count);
      reader->count += 8;
      reader->pos = pos + 1;
    }
  }
}

// 0 to 32 bits.
inline uint32_t reader_bits(CrnBitReader* reader, uint32_t value) {
  // Zero-width fields occur in the row index, and a shift by 64 below would be undefined.
  if (value == 0) return 0;
  reader_fill(reader);
  const uint32_t v = uint32_t(reader->bits >> (64 - value));
  reader->bits <<= value;
  reader->count -= int32_t(value);
  return v;
}

// Bits taken so far, counted from the start of the file.
uint64_t reader_consumed_bits(const CrnBitReader* reader) {
  // Loaded bits minus those still buffered. Starting at byte 100, a fill loads 8 bytes (pos 108,
  // count 64); after taking 5 bits the result is 864 - 59 = 805, which is 800 + 5.
  return uint64_t(reader->pos) * 8 + reader->zero_bits - uint64_t(reader->count);
}

// Checked after a batch of reads, not at each one. Buffering zeros past the end is allowed; having
// consumed any of them is what fails here.
bool reader_within(const CrnBitReader* reader) {
  return !reader->starved && !reader->invalid && reader_consumed_bits(reader) <= uint64_t(reader->end) * 8;
}

// Decodes one symbol in two stages: a table indexed by the next bits settles the short codes, and
// a search over the per-length limits settles the rest. An empty model has no tables, so callers
// must rule out `symbols` of 0 first.
inline uint32_t huff_decode(CrnBitReader* reader, const CrnHuffman* huffman) {
  reader_fill(reader);
  const uint32_t k = uint32_t(reader->bits >> 48);
  const uint32_t e = huffman->lookup[k >> (16 - huffman->table_bits)];
  uint32_t len;
  uint32_t sym;
  // An entry holds the length in the high half and the symbol in the low half. Lengths are at
  // least 1, so 0 can only mean that no short code starts with these bits.
  if (e) {
    len = e >> 16;
    sym = e & 0xFFFF;
  } else {
    // The limits are left-aligned to 16 bits like k, so the first length whose limit lies above k
    // is the code's length.
    len = huffman->table_bits + 1u;
    const CrnHuffmanLengths* lens = huffman->lengths;
    while (len <= huffman->max_length && k >= lens->limit[len]) ++len;
    if (len > huffman->max_length) {
      // No code of this model starts with these bits.
      reader->invalid = 1;
      // One bit and symbol 0 let the caller carry on with an index still in range; the failure is
      // seen later through the flag.
      len = 1;
      sym = 0;
    } else {
      // The top `len` bits are the code itself, and the base turns it into a position in the
      // symbols sorted by length.
      sym = huffman->sorted[int32_t(k >> (16 - len)) + lens->base[len]];
    }
  }
  reader->bits <<= len;
  reader->count -= int32_t(len);
  return sym;
}

// ---- Huffman models --------------------------------------------------------

// Canonical codes from code lengths (shorter codes first, then by symbol).
// False for lengths above the maximum or an over-full code.
bool huff_build(CrnHuffman* huffman, const uint8_t* lengths, uint32_t symbols, uint32_t max_allowed, WorkArea* work,
                bool lasting) {
  // Indexed by length, so `max_allowed` may not exceed 16. Slot 0 collects the unused symbols and
  // is not read again.
  uint32_t count[17] = {};
  uint32_t max_length = 0;
  for (uint32_t s = 0; s < symbols; ++s) {
    const uint32_t l = lengths[s];
    if (l > max_allowed) return false;
    ++count[l];
    if (l > max_length) max_length = l;
  }
  // A code without a single used symbol is refused; an empty model is expressed by an alphabet of
  // 0 in huff_receive instead.
  if (max_length == 0) return false;
  auto take = [&](uint32_t bytes) { return lasting ? work_take(work, bytes) : work_temp(work, bytes); };
  CrnHuffmanLengths* lens = static_cast<CrnHuffmanLengths*>(take(sizeof(CrnHuffmanLengths)));
  if (!lens) return false;
  uint32_t first[17] = {};
  uint32_t first_index[17] = {};
  uint32_t code = 0;
  uint32_t index = 0;
  // Lengths {2,1,2} show the numbering: length 1 starts at code 0 with limit 0x8000; length 2
  // starts at code 2, position 1, so its base is -1. The sorted symbols become {1,0,2}, and code 3
  // finds position 2, symbol 2.
  for (uint32_t l = 1; l <= 16; ++l) {
    first[l] = code;
    first_index[l] = index;
    code += count[l];
    index += count[l];
    // More codes than the length has room for. A code with room left over passes, and its
    // unassigned patterns are caught in huff_decode.
    if (code > (1u << l)) return false;
    lens->limit[l] = code << (16 - l);
    lens->base[l] = int32_t(first_index[l]) - int32_t(first[l]);
    code <<= 1;
  }
  // Capping the index width bounds the table size; longer codes are left to the search over the
  // limits.
  const uint32_t table_bits = max_length < kCrnLookupBitsMax ? max_length : kCrnLookupBitsMax;
  const uint32_t table_bytes = (1u << table_bits) * 4;
  huffman->lengths = lens;
  huffman->lookup = static_cast<uint32_t*>(take(table_bytes));
  huffman->sorted = static_cast<uint16_t*>(take(index * 2));
  if (!huffman->lookup || !huffman->sorted) return false;
  // Entries not filled below must read as 0, the sign for taking the slow path.
  std::memset(huffman->lookup, 0, table_bytes);
  uint32_t next[17];
  std::memcpy(next, first_index, sizeof(next));
  for (uint32_t s = 0; s < symbols; ++s) {
    const uint32_t l = lengths[s];
    if (l == 0) continue;
    const uint32_t i = next[l]++;
    huffman->sorted[i] = uint16_t(s);
    if (l <= table_bits) {
      const uint32_t c = first[l] + (i - first_index[l]);
      const uint32_t shift = table_bits - l;
      const uint32_t entry = s | (l << 16);
      // A short code owns every index that begins with it. With 2 table bits, the 1-bit code 0
      // fills entries 0 and 1, so the bits after the code do not matter.
      for (uint32_t j = c << shift, e = (c + 1) << shift; j < e; ++j) huffman->lookup[j] = entry;
    }
  }
  huffman->symbols = uint16_t(symbols);
  huffman->table_bits = uint8_t(table_bits);
  huffman->max_length = uint8_t(max_length);
  return true;
}

// A model as sent in the file: its alphabet size, the lengths of the
// code-length code in their sending order, then the run-length coded code
// lengths. An alphabet above `max_symbols` is refused.
bool huff_receive(CrnBitReader* reader, CrnHuffman* huffman, uint32_t max_symbols, WorkArea* work, bool lasting) {
  // Leaves `symbols` at 0 and the pointers null for an empty model, which counts as success here;
  // each caller decides whether it can do without the model.
  std::memset(huffman, 0, sizeof(*huffman));
  const uint32_t symbols = reader_bits(reader, kCrnSymbolCountBits);
  if (symbols == 0) return true;
  if (symbols > max_symbols || symbols > kCrnMaxSymbols) return false;

  uint8_t cl_lengths[kCrnCodeLengthSymbols] = {};
  // Lengths that are not sent stay 0, so those symbols have no code.
  const uint32_t sent = reader_bits(reader, 5);
  if (sent > kCrnCodeLengthSymbols) return false;
  for (uint32_t i = 0; i < sent; ++i) cl_lengths[kCrnCodeLengthOrder[i]] = uint8_t(reader_bits(reader, 3));

  // Taken before the temporary tables. The early returns below leave `high` lowered, which does no
  // harm because a failure here fails the whole decoder.
  const uint32_t mark = work->high;
  CrnHuffman cl;
  if (!huff_build(&cl, cl_lengths, kCrnCodeLengthSymbols, kCrnMaxCodeLengthLength, work, false)) return false;
  uint8_t* lengths = static_cast<uint8_t*>(work_temp(work, symbols));
  if (!lengths) return false;
  uint32_t at = 0;
  while (at < symbols) {
    const uint32_t c = huff_decode(reader, &cl);
    // Tested on every symbol, because the lengths read here steer the rest of the parse.
    if (reader->invalid || reader->starved) return false;
    if (c <= kCrnMaxCodeLength) {
      lengths[at++] = uint8_t(c);
      continue;
    }
    uint32_t run;
    uint8_t value = 0;
    // The runs cover separate ranges: 3 to 10 zeros, 11 to 138 zeros, 3 to 6 repeats, 7 to 70
    // repeats.
    if (c == kCrnSmallZeroRun) {
      run = reader_bits(reader, 3) + 3;
    } else if (c == kCrnLargeZeroRun) {
      run = reader_bits(reader, 7) + 11;
    } else {
      run = c == kCrnSmallRepeat ? reader_bits(reader, 2) + 3 : reader_bits(reader, 6) + 7;
      // Repeats copy the previous length, so there must be one and it must not be 0; zeros have
      // their own two run codes.
      if (at == 0 || lengths[at - 1] == 0) return false;
      value = lengths[at - 1];
    }
    // Keeps the fill inside the array, which holds exactly `symbols` bytes.
    if (run > symbols - at) return false;
    std::memset(lengths + at, value, run);
    at += run;
  }
  bool ok;
  if (lasting) {
    // The finished tables go to the low end of the work area, so the lengths and the code-length
    // tables at the high end can be dropped at once.
    ok = huff_build(huffman, lengths, symbols, kCrnMaxCodeLength, work, true);
    work->high = mark;
  } else {
    // Temporary models stay below their lengths until the caller restores.
    ok = huff_build(huffman, lengths, symbols, kCrnMaxCodeLength, work, false);
  }
  return ok;
}

// ---- Header region ---------------------------------------------------------

struct Section {
  // Counted from the start of the file, like the reader's positions.
  uint32_t offset;
  uint32_t size;
};

// A section of the header region: inside [region_start, region_end).
bool section_inside(Section section, uint32_t region_start, uint32_t region_end) {
  // The offset is compared with the region end before the subtraction, which therefore cannot wrap
  // on a bad offset.
  return section.offset >= region_start && section.offset <= region_end && section.size <= region_end - section.offset;
}

bool decode_colour_endpoints(CrnDecoder* decoder, Section section, WorkArea* work, uint32_t* out, uint32_t count) {
  CrnBitReader r;
  // Everything before the first level has arrived when the header step runs, so that offset serves
  // as the available count.
  reader_start(&r, decoder->setup.window, decoder->setup.window_mask, section.offset, section.offset + section.size, decoder->setup.first_level_offset);
  const uint32_t mark = work->high;
  CrnHuffman m5, m6;  // 5-bit and 6-bit channel deltas
  if (!huff_receive(&r, &m5, 32, work, false) || !huff_receive(&r, &m6, 64, work, false)) return false;
  // Both models are used for every entry, and decoding with an empty one would read through a null
  // table.
  if (m5.symbols == 0 || m6.symbols == 0) return false;
  uint32_t a = 0, b = 0, c = 0, e = 0, f = 0, g = 0;
  for (uint32_t i = 0; i < count; ++i) {
    // Each channel is a running sum that wraps at its own width, so a fall is coded as a large
    // rise: 30 plus 5 in 5 bits gives 3.
    a = (a + huff_decode(&r, &m5)) & 31;
    b = (b + huff_decode(&r, &m6)) & 63;
    c = (c + huff_decode(&r, &m5)) & 31;
    e = (e + huff_decode(&r, &m5)) & 31;
    f = (f + huff_decode(&r, &m6)) & 63;
    g = (g + huff_decode(&r, &m5)) & 31;
    // Two 5:6:5 colours, the first in the low half. With a = 31 and b and c at 0 the low half is
    // 0xF800. Written little-endian, the word is the first half of a DXT1 block.
    out[i] = c | (b << 5) | (a << 11) | (g << 16) | (f << 21) | (e << 27);
  }
  // Drops both models and their tables; the decoded palette is in lasting memory and stays.
  work->high = mark;
  return reader_within(&r);
}

bool decode_colour_selectors(CrnDecoder* decoder, Section section, WorkArea* work, uint32_t* out, uint32_t count) {
  CrnBitReader r;
  reader_start(&r, decoder->setup.window, decoder->setup.window_mask, section.offset, section.offset + section.size, decoder->setup.first_level_offset);
  const uint32_t mark = work->high;
  CrnHuffman m;  // a pair of 2-bit deltas in -3..3 per symbol
  if (!huff_receive(&r, &m, 49, work, false) || m.symbols == 0) return false;
  // Selectors in linear order, carried from one entry to the next; each entry is coded as the
  // difference from the one before.
  uint8_t cur[16] = {};
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t v = 0;
    for (uint32_t j = 0; j < 8; ++j) {
      const uint32_t sym = huff_decode(&r, &m);
      // The symbol holds two base-7 digits, each 3 above its delta: 24 gives 3 and 3, no change
      // for either pixel. A negative sum wraps as unsigned and the mask brings it back, so 0 - 3
      // becomes 1.
      cur[j * 2] = uint8_t((cur[j * 2] + sym % 7 - 3) & 3);
      cur[j * 2 + 1] = uint8_t((cur[j * 2 + 1] + sym / 7 - 3) & 3);
    }
    // Running values stay linear for the next deltas; only the stored word gets the block format's
    // numbering, with pixel p at bits 2p and 2p + 1.
    for (uint32_t p = 0; p < 16; ++p) v |= uint32_t(kCrnDxt1FromLinear[cur[p]]) << (p * 2);
    out[i] = v;
  }
  work->high = mark;
  return reader_within(&r);
}

bool decode_alpha_endpoints(CrnDecoder* decoder, Section section, WorkArea* work, uint16_t* out, uint32_t count) {
  CrnBitReader r;
  reader_start(&r, decoder->setup.window, decoder->setup.window_mask, section.offset, section.offset + section.size, decoder->setup.first_level_offset);
  const uint32_t mark = work->high;
  CrnHuffman m;
  if (!huff_receive(&r, &m, 256, work, false) || m.symbols == 0) return false;
  uint32_t a = 0, b = 0;
  for (uint32_t i = 0; i < count; ++i) {
    // Both endpoints share one model and wrap at 8 bits, so 250 plus 10 gives 4.
    a = (a + huff_decode(&r, &m)) & 255;
    b = (b + huff_decode(&r, &m)) & 255;
    out[i] = uint16_t(a | (b << 8));
  }
  work->high = mark;
  return reader_within(&r);
}

bool decode_alpha_selectors(CrnDecoder* decoder, Section section, WorkArea* work, uint8_t* out, uint32_t count) {
  CrnBitReader r;
  reader_start(&r, decoder->setup.window, decoder->setup.window_mask, section.offset, section.offset + section.size, decoder->setup.first_level_offset);
  const uint32_t mark = work->high;
  CrnHuffman m;  // a pair of 3-bit deltas in -7..7 per symbol
  if (!huff_receive(&r, &m, 225, work, false) || m.symbols == 0) return false;
  uint8_t cur[16] = {};
  for (uint32_t i = 0; i < count; ++i) {
    for (uint32_t j = 0; j < 8; ++j) {
      const uint32_t sym = huff_decode(&r, &m);
      // Base-15 digits, each 7 above its delta: symbol 112 gives 7 and 7, which leaves both pixels
      // unchanged.
      cur[j * 2] = uint8_t((cur[j * 2] + sym % 15 - 7) & 7);
      cur[j * 2 + 1] = uint8_t((cur[j * 2 + 1] + sym / 15 - 7) & 7);
    }
    uint64_t v = 0;
    for (uint32_t p = 0; p < 16; ++p) v |= uint64_t(kCrnDxt5FromLinear[cur[p]]) << (p * 3);
    // Sixteen 3-bit selectors make 48 bits, stored low byte first in 6 bytes, so entry i starts at
    // byte 6i and can be copied into a block as it is.
    for (uint32_t k = 0; k < 6; ++k) out[i * 6 + k] = uint8_t(v >> (k * 8));
  }
  work->high = mark;
  return reader_within(&r);
}

// Rounds up, so 5 block rows make 3 chunk rows, the last one half outside the picture.
uint32_t chunk_rows_of(const TextureDesc& desc, uint32_t level) { return (blocks_of(desc.height, level) + 1) / 2; }

// Unpacks the row index that follows the level offsets: for each chunk row, the bit position where
// its coding starts, the leftover chunk bits and the predictors at that point. decode_band does
// not use the table; crn_decoder_row_entry hands it out.
bool decode_row_index(CrnDecoder* decoder, WorkArea* work) {
  const TextureDesc& desc = decoder->setup.desc;
  const uint32_t fields = field_count_of(desc.block_class);
  const uint32_t start = kCrnOffLevelOffsets + 4u * desc.levels;
  uint8_t* rows = static_cast<uint8_t*>(work_take(work, decoder->row_entries * decoder->row_entry_bytes));
  if (!rows) return false;
  CrnBitReader r;
  reader_start(&r, decoder->setup.window, decoder->setup.window_mask, start, decoder->setup.first_level_offset,
               decoder->setup.first_level_offset);
  uint32_t e = 0;
  uint64_t pos = 0;
  for (uint32_t l = 0; l < desc.levels; ++l) {
    const uint32_t delta_bits = reader_bits(&r, 5);
    uint32_t widths[4] = {};
    for (uint32_t k = 0; k < fields; ++k) widths[k] = reader_bits(&r, 4);
    // Positions restart at each level's own offset and then grow by the coded length of every row.
    pos = uint64_t(decoder->level_offsets[l]) * 8;
    const uint32_t n = chunk_rows_of(desc, l) * desc.faces;
    for (uint32_t i = 0; i < n; ++i) {
      // Seven bits suffice for leftover chunk bits: the largest value is 1023 shifted down by 3,
      // which is 127.
      const uint32_t s = reader_bits(&r, 7);
      const uint32_t delta = reader_bits(&r, delta_bits);
      uint8_t* p = rows + e * decoder->row_entry_bytes;
      // The position is stored before the row's delta is added, so it marks the row's start.
      // Shifting by 7 leaves it 25 bits of the word.
      os_put_le32(p, uint32_t(pos << 7) | s);
      for (uint32_t k = 0; k < fields; ++k) {
        const uint32_t f = reader_bits(&r, widths[k]);
        p[4 + 2 * k] = uint8_t(f);
        p[5 + 2 * k] = uint8_t(f >> 8);
      }
      pos += delta;
      ++e;
    }
  }
  // One closing entry holds the position after the last row, which is why `row_entries` is one
  // above the row count.
  uint8_t* end = rows + e * decoder->row_entry_bytes;
  std::memset(end, 0, decoder->row_entry_bytes);
  os_put_le32(end, uint32_t(pos << 7));
  decoder->rows = rows;
  return reader_within(&r);
}

// First step: everything before the first level, from the window start.
bool decode_header_region(CrnDecoder* decoder) {
  const CrnDecodeSetup& s = decoder->setup;
  const TextureDesc& desc = s.desc;
  const uint8_t* h = s.window;  // the region lies below the window size
  const uint32_t region_start = kCrnOffLevelOffsets + 4u * desc.levels;

  TextureDesc in_file;
  uint32_t first_level = 0, file_size = 0;
  if (!crn_desc_from_header(h, s.first_level_offset, &in_file, &first_level, &file_size)) return false;
  // The window's header must agree with the setup, because the output size and the step conditions
  // were worked out from the setup.
  if (std::memcmp(&in_file, &desc, sizeof(desc)) != 0 || first_level != s.first_level_offset ||
      file_size != s.file_size)
    return false;

  // Level offsets: ascending, the first at the end of the header region,
  // the last level running to the end of the file.
  for (uint32_t l = 0; l < desc.levels; ++l) decoder->level_offsets[l] = os_be32(h + kCrnOffLevelOffsets + 4 * l);
  // A closing offset, so that the end of any level can be read as the start of the next.
  decoder->level_offsets[desc.levels] = s.file_size;
  for (uint32_t l = 0; l < desc.levels; ++l)
    if (decoder->level_offsets[l] > decoder->level_offsets[l + 1]) return false;

  // The row table is sized from the description, so a differing count would mean a different row
  // index.
  if (os_be16(h + kCrnOffRowCount) != crn_row_count(desc)) return false;

  // This order gives palette_counts its meaning throughout: colour endpoints, colour selectors,
  // alpha endpoints, alpha selectors.
  const uint32_t palette_at[4] = {kCrnOffColourEndpoints, kCrnOffColourSelectors, kCrnOffAlphaEndpoints,
                                  kCrnOffAlphaSelectors};
  Section palettes[4];
  for (uint32_t i = 0; i < 4; ++i) {
    const uint8_t* p = h + palette_at[i];
    palettes[i] = {os_be24(p), os_be24(p + 3)};
    decoder->palette_counts[i] = os_be16(p + 6);
    if (decoder->palette_counts[i] > kCrnMaxSymbols) return false;
    // Offset and size of an absent palette are left unchecked, as nothing reads them.
    if (decoder->palette_counts[i] && !section_inside(palettes[i], region_start, s.first_level_offset)) return false;
  }
  // The palettes that the block class reads must be there; endpoints and
  // selectors come in pairs.
  const bool colour = desc.block_class == TEX_BLOCK_DXT1 || desc.block_class == TEX_BLOCK_DXT5;
  const bool alpha = desc.block_class != TEX_BLOCK_DXT1;
  if ((decoder->palette_counts[0] != 0) != (decoder->palette_counts[1] != 0)) return false;
  if ((decoder->palette_counts[2] != 0) != (decoder->palette_counts[3] != 0)) return false;
  if (colour && decoder->palette_counts[0] == 0) return false;
  if (alpha && decoder->palette_counts[2] == 0) return false;
  const Section tables{os_be24(h + kCrnOffTablesOffset), os_be16(h + kCrnOffTablesSize)};
  if (!section_inside(tables, region_start, s.first_level_offset)) return false;
  if (crn_work_bytes_needed(desc, decoder->palette_counts) > s.work_size) return false;

  WorkArea w{s.work, 0, s.work_size};
  // Runs before the palettes because both take lasting memory in turn; each palette's temporary
  // models are gone before the next one starts.
  if (!decode_row_index(decoder, &w)) return false;

  uint32_t* ce = static_cast<uint32_t*>(work_take(&w, decoder->palette_counts[0] * 4));
  uint32_t* cs = static_cast<uint32_t*>(work_take(&w, decoder->palette_counts[1] * 4));
  uint16_t* ae = static_cast<uint16_t*>(work_take(&w, decoder->palette_counts[2] * 2));
  uint8_t* as = static_cast<uint8_t*>(work_take(&w, decoder->palette_counts[3] * 6));
  if (!ce || !cs || !ae || !as) return false;
  if (decoder->palette_counts[0] && !decode_colour_endpoints(decoder, palettes[0], &w, ce, decoder->palette_counts[0])) return false;
  if (decoder->palette_counts[1] && !decode_colour_selectors(decoder, palettes[1], &w, cs, decoder->palette_counts[1])) return false;
  if (decoder->palette_counts[2] && !decode_alpha_endpoints(decoder, palettes[2], &w, ae, decoder->palette_counts[2])) return false;
  if (decoder->palette_counts[3] && !decode_alpha_selectors(decoder, palettes[3], &w, as, decoder->palette_counts[3])) return false;
  decoder->colour_endpoints = ce;
  decoder->colour_selectors = cs;
  decoder->alpha_endpoints = ae;
  decoder->alpha_selectors = as;

  // Models of the levels. A delta model's alphabet may not exceed its
  // palette, so one wrap keeps every index inside the palette.
  CrnBitReader r;
  reader_start(&r, s.window, s.window_mask, tables.offset, tables.offset + tables.size, s.first_level_offset);
  // A symbol carries three 3-bit chunk encodings, hence at most 512 values. The models follow each
  // other in one bit stream, so the order of these calls is fixed.
  if (!huff_receive(&r, &decoder->chunk_model, 512, &w, true) || decoder->chunk_model.symbols == 0) return false;
  if (decoder->palette_counts[0]) {
    if (!huff_receive(&r, &decoder->endpoint_model[0], decoder->palette_counts[0], &w, true)) return false;
    if (!huff_receive(&r, &decoder->selector_model[0], decoder->palette_counts[1], &w, true)) return false;
  }
  if (decoder->palette_counts[2]) {
    if (!huff_receive(&r, &decoder->endpoint_model[1], decoder->palette_counts[2], &w, true)) return false;
    if (!huff_receive(&r, &decoder->selector_model[1], decoder->palette_counts[3], &w, true)) return false;
  }
  if (!reader_within(&r)) return false;
  uint32_t per_chunk = 0;  // longest codes of the endpoint and selector deltas of one block
  if (colour) {
    // huff_receive accepts an empty model; it is refused only for the halves this block class
    // decodes.
    if (decoder->endpoint_model[0].symbols == 0 || decoder->selector_model[0].symbols == 0) return false;
    per_chunk += decoder->endpoint_model[0].max_length + decoder->selector_model[0].max_length;
  }
  if (alpha) {
    if (decoder->endpoint_model[1].symbols == 0 || decoder->selector_model[1].symbols == 0) return false;
    // The two-channel class codes both halves of a block with the alpha models, so their codes
    // count twice.
    const uint32_t n = desc.block_class == TEX_BLOCK_TWO ? 2 : 1;
    per_chunk += n * (decoder->endpoint_model[1].max_length + decoder->selector_model[1].max_length);
  }
  // An upper bound for band_rows: one chunk code and, for each of four blocks, an endpoint and a
  // selector delta. With longest codes of 10, 9 and 11 bits, a DXT1 chunk takes at most 10 + 4 *
  // 20 = 90 bits.
  decoder->worst_chunk_bits = decoder->chunk_model.max_length + 4 * per_chunk;
  return true;
}

// ---- Levels ----------------------------------------------------------------

void start_level(CrnDecoder* decoder) {
  // Predictors and reader restart per level only; the faces of one level continue from each other
  // in the same stream.
  std::memset(decoder->predictors, 0, sizeof(decoder->predictors));
  // A lone marker bit means no encodings are left, so the first chunk fetches a new code.
  decoder->chunk_bits = 1;
  decoder->face = 0;
  decoder->chunk_row = 0;
  decoder->status = decoder->level_offsets[decoder->level];
  // Nothing counts as available yet; crn_decoder_step sets the real amount before each band.
  reader_start(&decoder->reader, decoder->setup.window, decoder->setup.window_mask, decoder->level_offsets[decoder->level],
               decoder->level_offsets[decoder->level + 1], 0);
}

// Next palette index from a delta; the model's alphabet keeps it below 2n.
inline uint32_t next_index(CrnBitReader* reader, const CrnHuffman* huffman, uint32_t prev, uint32_t next) {
  // With 100 entries, index 90 and delta 25 give 115, which wraps to 15. One subtraction is enough
  // because both terms are below the palette size.
  uint32_t i = prev + huff_decode(reader, huffman);
  if (i >= next) i -= next;
  return i;
}

inline void write_alpha(uint8_t* bytes, uint16_t endpoints, const uint8_t* selectors) {
  bytes[0] = uint8_t(endpoints);
  bytes[1] = uint8_t(endpoints >> 8);
  std::memcpy(bytes + 2, selectors, 6);
}

// `rows` chunk rows of the current level and face.
void decode_band(CrnDecoder* decoder, uint32_t rows) {
  const TextureDesc& desc = decoder->setup.desc;
  const uint32_t bx_count = blocks_of(desc.width, decoder->level);
  const uint32_t by_count = blocks_of(desc.height, decoder->level);
  const uint32_t chunks_x = (bx_count + 1) / 2;
  const uint32_t bb = decoder->block_bytes;
  const uint32_t pitch = bx_count * bb;
  // Faces lie `face_stride` apart and level_output points at this level in the first face, so each
  // face holds its own run of levels.
  uint8_t* face_out = decoder->level_output + size_t(decoder->face) * decoder->face_stride;
  CrnBitReader* r = &decoder->reader;
  const uint8_t cls = desc.block_class;
  const uint32_t* pal_ce = decoder->colour_endpoints;
  const uint32_t* pal_cs = decoder->colour_selectors;
  const uint16_t* pal_ae = decoder->alpha_endpoints;
  const uint8_t* pal_as = decoder->alpha_selectors;
  const uint32_t n_ce = decoder->palette_counts[0], n_cs = decoder->palette_counts[1];
  const uint32_t n_ae = decoder->palette_counts[2], n_as = decoder->palette_counts[3];
  uint32_t p0 = decoder->predictors[0], p1 = decoder->predictors[1], p2 = decoder->predictors[2], p3 = decoder->predictors[3];
  uint32_t chunk_bits = decoder->chunk_bits;

  for (uint32_t y = decoder->chunk_row, y_end = decoder->chunk_row + rows; y < y_end; ++y) {
    const bool backwards = (y & 1) != 0;
    for (uint32_t i = 0; i < chunks_x; ++i) {
      // Odd rows run right to left, so each chunk follows a neighbour. The direction depends on
      // the row within the face, not within the band, so splitting into bands does not change the
      // result.
      const uint32_t x = backwards ? chunks_x - 1 - i : i;
      // The marker at bit 9 counts the three encodings off. Symbol 83 becomes 595, gives 3, 2 and
      // 1, and leaves 1 after the third shift.
      if (chunk_bits == 1) chunk_bits = huff_decode(r, &decoder->chunk_model) | 512;
      const uint32_t encoding = chunk_bits & 7;
      chunk_bits >>= 3;
      const uint32_t tiles = kCrnChunkTileCount[encoding];
      // Blocks mapped to the same tile share its endpoints, while every block has its own
      // selectors.
      const uint8_t* tile_of = kCrnChunkTiles[encoding];
      uint32_t ends_a[4], ends_b[4];  // per tile: colour or first channel, alpha or second channel
      switch (cls) {
        case TEX_BLOCK_DXT1:
          for (uint32_t t = 0; t < tiles; ++t) ends_a[t] = p0 = next_index(r, &decoder->endpoint_model[0], p0, n_ce);
          break;
        case TEX_BLOCK_DXT5:
          // In the stream all colour endpoints of the chunk come before its alpha endpoints, so
          // the two loops cannot be merged.
          for (uint32_t t = 0; t < tiles; ++t) ends_a[t] = p0 = next_index(r, &decoder->endpoint_model[0], p0, n_ce);
          for (uint32_t t = 0; t < tiles; ++t) ends_b[t] = p2 = next_index(r, &decoder->endpoint_model[1], p2, n_ae);
          break;
        case TEX_BLOCK_ONE:
          for (uint32_t t = 0; t < tiles; ++t) ends_a[t] = p0 = next_index(r, &decoder->endpoint_model[1], p0, n_ae);
          break;
        default:  // DXN
          for (uint32_t t = 0; t < tiles; ++t) ends_a[t] = p0 = next_index(r, &decoder->endpoint_model[1], p0, n_ae);
          for (uint32_t t = 0; t < tiles; ++t) ends_b[t] = p2 = next_index(r, &decoder->endpoint_model[1], p2, n_ae);
          break;
      }
      for (uint32_t b = 0; b < 4; ++b) {
        const uint32_t bx = x * 2 + (b & 1);
        const uint32_t by = y * 2 + (b >> 1);
        // With an odd block count the last chunk reaches past the edge. Its selectors are still
        // decoded, since they move the predictors and the stream, but nothing is written.
        const bool inside = bx < bx_count && by < by_count;
        uint8_t* out = face_out + size_t(by) * pitch + size_t(bx) * bb;
        const uint32_t t = tile_of[b];
        switch (cls) {
          case TEX_BLOCK_DXT1:
            p1 = next_index(r, &decoder->selector_model[0], p1, n_cs);
            if (inside) {
              os_put_le32(out, pal_ce[ends_a[t]]);
              os_put_le32(out + 4, pal_cs[p1]);
            }
            break;
          case TEX_BLOCK_DXT5:
            p1 = next_index(r, &decoder->selector_model[0], p1, n_cs);
            p3 = next_index(r, &decoder->selector_model[1], p3, n_as);
            if (inside) {
              // The alpha half comes first in the block, the colour half at byte 8.
              write_alpha(out, pal_ae[ends_b[t]], pal_as + size_t(p3) * 6);
              os_put_le32(out + 8, pal_ce[ends_a[t]]);
              os_put_le32(out + 12, pal_cs[p1]);
            }
            break;
          case TEX_BLOCK_ONE:
            p1 = next_index(r, &decoder->selector_model[1], p1, n_as);
            if (inside) write_alpha(out, pal_ae[ends_a[t]], pal_as + size_t(p1) * 6);
            break;
          default:  // DXN
            p1 = next_index(r, &decoder->selector_model[1], p1, n_as);
            p3 = next_index(r, &decoder->selector_model[1], p3, n_as);
            if (inside) {
              write_alpha(out, pal_ae[ends_a[t]], pal_as + size_t(p1) * 6);
              write_alpha(out + 8, pal_ae[ends_b[t]], pal_as + size_t(p3) * 6);
            }
            break;
        }
      }
    }
  }
  // The locals go back to the decoder so that the next band resumes exactly here.
  decoder->predictors[0] = p0;
  decoder->predictors[1] = p1;
  decoder->predictors[2] = p2;
  decoder->predictors[3] = p3;
  decoder->chunk_bits = chunk_bits;
}

// Chunk rows the next band may take with the input so far (0: not ready).
// Besides the rule that a band's raw blocks fit in the input that has
// arrived, the band's longest possible coding plus the reader's margin must
// fit too, so that a band never needs a byte that has not arrived.
uint32_t band_rows(const CrnDecoder* decoder, uint32_t available) {
  const TextureDesc& desc = decoder->setup.desc;
  const bool complete = available >= decoder->setup.file_size;
  const uint32_t bx_count = blocks_of(desc.width, decoder->level);
  const uint32_t chunks_x = (bx_count + 1) / 2;
  const uint32_t left = chunk_rows_of(desc, decoder->level) - decoder->chunk_row;
  uint32_t rows;
  if (complete) {
    // Limits a band to 1 MiB of blocks, counting two block rows per chunk row: at 8 bytes and 256
    // blocks across, that is 256 chunk rows.
    rows = 0x100000u / decoder->block_bytes / bx_count / 2;
  } else {
    // A level may start beyond what has arrived; returning here also keeps the subtraction below
    // from wrapping.
    if (available < decoder->status) return 0;
    const uint32_t have = available - decoder->status;
    if (have < level_dim(desc.width, decoder->level) * 8 + 256) return 0;
    // With 8192 bytes waiting, 8-byte blocks and 64 blocks across, this allows 8 chunk rows before
    // the worst-case bound is applied.
    rows = have / decoder->block_bytes / bx_count / 2;
    const uint64_t worst = uint64_t(chunks_x) * decoder->worst_chunk_bits;
    const uint64_t fit = (uint64_t(have - kCrnReadMargin) * 8) / worst;
    if (fit < rows) rows = uint32_t(fit);
  }
  // Once the file is complete there is nothing to wait for, so even a very wide level must advance
  // by a row.
  if (rows == 0 && complete) rows = 1;
  // 0 means no limit. crn_decoder_init clears the field, so a limit has to be set after it.
  if (decoder->band_limit && rows > decoder->band_limit) rows = decoder->band_limit;
  return rows < left ? rows : left;
}

int8_t fail(CrnDecoder* decoder) {
  decoder->result = kCrnStepFailed;
  return kCrnStepFailed;
}

}  // namespace

// ---- Public ----------------------------------------------------------------

bool crn_desc_from_header(const uint8_t* header, uint32_t size, TextureDesc* desc, uint32_t* first_level_offset,
                          uint32_t* file_size) {
  // The signature and the checksums are not read: the caller knows the
  // bytes are a crunched texture.
  if (size < kCrnMinHeaderBytes) return false;
  TextureDesc out{};
  if (!crn_format_desc(header[kCrnOffFormat], &out.format_index, &out.block_class)) return false;
  out.width = uint16_t(os_be16(header + kCrnOffWidth));
  out.height = uint16_t(os_be16(header + kCrnOffHeight));
  out.levels = header[kCrnOffLevels];
  out.faces = header[kCrnOffFaces];
  if (out.width == 0 || out.height == 0 || out.width > kCrnMaxWidth) return false;
  if (out.faces != 1 && out.faces != 6) return false;
  uint32_t max_levels = 1;
  // One level per halving down to 1: a longer side of 256 allows 9 levels.
  for (uint32_t d = out.width > out.height ? out.width : out.height; d > 1; d >>= 1) ++max_levels;
  if (out.levels == 0 || out.levels > max_levels || out.levels > kCrnMaxLevels) return false;
  const uint32_t first = os_be32(header + kCrnOffLevelOffsets);
  const uint32_t total = os_be32(header + kCrnOffDataSize);
  // The header, its level table and the window must hold everything before
  // the first level; the first level lies inside the file.
  if (first < kCrnOffLevelOffsets + 4u * out.levels || first > kCrnWindowBytes || first > total) return false;
  *desc = out;
  *first_level_offset = first;
  *file_size = total;
  // The outputs are written only on this path; a refused header leaves them untouched.
  return true;
}

bool crn_setup_valid(const CrnDecodeSetup& setup) {
  const TextureDesc& desc = setup.desc;
  bool ok = desc.block_class <= TEX_BLOCK_TWO && (desc.faces == 1 || desc.faces == 6) && desc.levels >= 1 &&
            desc.levels <= kCrnMaxLevels && desc.width >= 1 && desc.width <= kCrnMaxWidth && desc.height >= 1;
  // The format must be one that the block class decodes.
  bool known = false;
  static const uint8_t kCodes[] = {kCrnFormatDxt1, kCrnFormatDxt5, kCrnFormatDxt5Xgxr, kCrnFormatDxnXy,
                                   kCrnFormatDxt5a};
  // Accepts the description only if some listed format code yields exactly this pair of format
  // index and block class.
  for (uint8_t code : kCodes) {
    uint8_t index = 0, cls = 0;
    crn_format_desc(code, &index, &cls);
    if (index == desc.format_index && cls == desc.block_class) known = true;
  }
  ok = ok && known;
  ok = ok && setup.first_level_offset >= kCrnOffLevelOffsets + 4u * desc.levels &&
       setup.first_level_offset <= kCrnWindowBytes && setup.first_level_offset <= setup.file_size;
  ok = ok && setup.output && setup.output_size >= crn_output_bytes(desc);
  // The mask works as a ring only for a power of two. A mask of all ones makes the sum wrap to 0,
  // which the size test refuses.
  ok = ok && setup.window && setup.window_mask + 1 >= kCrnWindowBytes &&
       ((setup.window_mask + 1) & setup.window_mask) == 0;
  // Palettes, tables and structures are placed straight into the work area, so its base must be
  // aligned for them.
  ok = ok && setup.work && (reinterpret_cast<uintptr_t>(setup.work) & 15) == 0 && setup.work_size >= 256;
  return ok;
}

bool crn_decoder_init(CrnDecoder* decoder, const CrnDecodeSetup& setup) {
  std::memset(decoder, 0, sizeof(*decoder));
  decoder->setup = setup;
  decoder->result = kCrnStepMore;
  if (!crn_setup_valid(setup)) {
    // The result is kept, so stepping a decoder that was refused here reports failure without
    // touching the setup.
    decoder->result = kCrnStepFailed;
    return false;
  }
  const TextureDesc& desc = setup.desc;
  decoder->block_bytes = uint8_t(block_bytes_of(desc.block_class));
  decoder->face_stride = crn_face_bytes(desc);
  // A 4-byte word plus 2 bytes for each predictor: 4 + 8 for four, 4 + 4 for two.
  decoder->row_entry_bytes = uint8_t(field_count_of(desc.block_class) == 4 ? 12 : 8);
  decoder->row_entries = crn_row_count(desc) + 1;
  decoder->status = 0;
  return true;
}

// Applies the same conditions as crn_decoder_step without changing anything, so a caller can tell
// whether a step would make progress.
bool crn_decoder_ready(const CrnDecoder* decoder, uint32_t available) {
  if (decoder->result != kCrnStepMore) return false;
  if (!decoder->started) return available >= decoder->setup.first_level_offset;
  return band_rows(decoder, available) > 0;
}

// Does at most one piece of work per call, the header region or one band. A result of more can
// also mean that too little input has arrived and nothing was done.
int8_t crn_decoder_step(CrnDecoder* decoder, uint32_t available) {
  if (decoder->result != kCrnStepMore) return decoder->result;
  if (available > decoder->setup.file_size) available = decoder->setup.file_size;
  if (!decoder->started) {
    if (available < decoder->setup.first_level_offset) return kCrnStepMore;
    if (!decode_header_region(decoder)) return fail(decoder);
    decoder->started = 1;
    decoder->level = 0;
    decoder->level_output = decoder->setup.output;
    decoder->row_cursor = 0;
    // From here on only level data is read from the window; palettes, models and row index are in
    // the work area.
    start_level(decoder);
    return kCrnStepMore;
  }
  const uint32_t rows = band_rows(decoder, available);
  if (rows == 0) return kCrnStepMore;
  // Must be set before the band: the reader treats any byte at or beyond this count as missing.
  decoder->reader.available = available;
  decode_band(decoder, rows);
  // The band's blocks are already in the output at this point, so after a failure the output is
  // partly written.
  if (!reader_within(&decoder->reader)) return fail(decoder);
  decoder->chunk_row = uint16_t(decoder->chunk_row + rows);
  decoder->row_cursor += rows;
  // Bytes before this position are already in the reader's buffer or used up, so the window space
  // they hold is no longer needed.
  decoder->status = decoder->reader.pos;  // never past the level's end
  if (decoder->chunk_row < chunk_rows_of(decoder->setup.desc, decoder->level)) return kCrnStepMore;
  decoder->chunk_row = 0;
  // The next face starts at row 0 with predictors, chunk bits and reader left as they are.
  if (++decoder->face < decoder->setup.desc.faces) return kCrnStepMore;
  const TextureDesc& desc = decoder->setup.desc;
  // Steps over this level within one face; decode_band adds the face's own offset.
  decoder->level_output += blocks_of(desc.width, decoder->level) * blocks_of(desc.height, decoder->level) * decoder->block_bytes;
  if (++decoder->level == desc.levels) {
    decoder->status = decoder->setup.file_size;
    decoder->result = kCrnStepDone;
    return kCrnStepDone;
  }
  start_level(decoder);
  return kCrnStepMore;
}

// Returns false until the header step has built the table. The last valid index is the closing
// entry, which marks the end of the data.
bool crn_decoder_row_entry(const CrnDecoder* decoder, uint32_t index, CrnRowEntry* out) {
  if (!decoder->rows || index >= decoder->row_entries) return false;
  const uint8_t* p = decoder->rows + size_t(index) * decoder->row_entry_bytes;
  const uint32_t word = os_le32(p);
  *out = CrnRowEntry{};
  out->bit_position = word >> 7;
  out->chunk_bits = uint8_t(word & 0x7F);
  const uint32_t fields = decoder->row_entry_bytes == 12 ? 4 : 2;
  for (uint32_t k = 0; k < fields; ++k) out->fields[k] = os_le16(p + 4 + 2 * k);
  return true;
}

CrnRowEntry crn_decoder_position(const CrnDecoder* decoder) {
  CrnRowEntry e{};
  // Cut to 25 bits, the width the row index keeps, so the two kinds of entry can be compared.
  e.bit_position = uint32_t(reader_consumed_bits(&decoder->reader)) & 0x1FFFFFFu;
  e.chunk_bits = uint8_t(decoder->chunk_bits);
  const uint32_t fields = decoder->row_entry_bytes == 12 ? 4 : 2;
  for (uint32_t k = 0; k < fields; ++k) e.fields[k] = uint16_t(decoder->predictors[k]);
  return e;
}

// Decodes a file that is wholly in memory by using the buffer as the window. The work area and
// output must meet the same demands as for stepwise decoding.
bool crn_decode_buffer(const uint8_t* buffer, uint32_t mask, const TextureDesc& desc, uint32_t first_level_offset,
                       uint32_t file_size, uint8_t* output, uint32_t output_size, uint8_t* work, uint32_t work_size) {
  // The window must span the whole file, or masked offsets would wrap back to its start.
  if (uint64_t(mask) + 1 < file_size) return false;
  CrnDecoder d;
  const CrnDecodeSetup setup{desc, first_level_offset, file_size, output, output_size, buffer, mask, work, work_size};
  if (!crn_decoder_init(&d, setup)) return false;
  for (;;) {
    // With all input available every step finishes the header or at least one chunk row, or fails,
    // so the loop ends.
    const int8_t r = crn_decoder_step(&d, file_size);
    if (r != kCrnStepMore) return r == kCrnStepDone;
  }
}
