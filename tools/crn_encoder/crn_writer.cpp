/*
 * Turns block-compressed texture data into a compressed texture file, and fills the input for that
 * from a DDS file in memory. crn_write gathers distinct endpoints and selectors into palettes,
 * replaces each block by palette indices and records the levels as delta symbols while counting
 * them. Codes can be built only once all levels are counted, so writing the bits is a second pass
 * over the recorded symbols. The bit position of each chunk row goes into a row index along with
 * the predictors and pending chunk encodings held there. Layout, header fields and checksums come
 * last, because they depend on the finished streams.
 */
#include "crn_encoder/crn_writer.h"

#include <algorithm>
#include <cstring>
#include <queue>
#include <unordered_map>

#include "platform/img/img_headers.h"
#include "platform/os/byte_order.h"
#include "render/textures/crn_decode.h"

namespace {

// ---- Bits ------------------------------------------------------------------

// Bits most significant first, as the decoder reads them.
struct BitWriter {
  std::vector<uint8_t> bytes;
  uint64_t total = 0;  // bits written
  uint64_t acc = 0;
  uint32_t held = 0;   // bits in acc not yet in bytes

  void put(uint32_t value, uint32_t count) {
    if (count == 0) return;
    // Shifting a 32-bit one by 32 would be undefined, so a full-width count gets its mask
    // directly. Bits of value above count are dropped here and cannot spill into those already
    // held.
    const uint64_t mask = count >= 32 ? 0xFFFFFFFFull : ((1ull << count) - 1);
    acc = (acc << count) | (value & mask);
    held += count;
    total += count;
    while (held >= 8) {
      // The oldest bits leave first. With 3 bits held and 7 put, held is 10, so the top 8 go out
      // and 2 stay behind.
      bytes.push_back(uint8_t(acc >> (held - 8)));
      held -= 8;
    }
    // Fewer than 8 bits remain after each put, so the next one needs at most 39 bits of acc.
    acc &= (1ull << held) - 1;
  }
  void flush() {
    // The last partial byte is filled with zero bits at its low end. total is left alone, so it
    // still tells where the real bits ended.
    if (held) bytes.push_back(uint8_t(acc << (8 - held)));
    acc = 0;
    held = 0;
  }
};

// Gives the width that holds value: 300 needs 9 bits, and 0 needs none, so a field that is zero
// throughout takes no room.
uint32_t bits_for(uint64_t value) {
  uint32_t n = 0;
  while (value) {
    ++n;
    value >>= 1;
  }
  return n;
}

// ---- Huffman codes ---------------------------------------------------------

// Code lengths of at most `limit` bits for the counts; a lone symbol gets a
// 1-bit code. Counts are flattened until the tree is shallow enough.
std::vector<uint8_t> code_lengths(const std::vector<uint32_t>& counts, uint32_t limit) {
  std::vector<uint8_t> lengths(counts.size(), 0);
  std::vector<uint32_t> used;
  for (uint32_t s = 0; s < counts.size(); ++s)
    if (counts[s]) used.push_back(s);
  if (used.empty()) return lengths;
  if (used.size() == 1) {
    // A tree of one leaf has depth 0, and a 0-bit code would write nothing for the symbol, hence
    // the separate case.
    lengths[used[0]] = 1;
    return lengths;
  }
  std::vector<uint64_t> weight(used.size());
  for (size_t i = 0; i < used.size(); ++i) weight[i] = counts[used[i]];
  for (;;) {
    const size_t m = used.size();
    // Nodes 0 to m-1 are the used symbols and m to 2m-2 the merged pairs. The root keeps parent
    // -1, which ends the depth walk below.
    std::vector<int32_t> parent(2 * m - 1, -1);
    using Node = std::pair<uint64_t, uint32_t>;  // weight, node id (ties by id)
    std::priority_queue<Node, std::vector<Node>, std::greater<Node>> heap;
    for (uint32_t i = 0; i < m; ++i) heap.push({weight[i], i});
    uint32_t next = uint32_t(m);
    while (heap.size() > 1) {
      // The two lightest nodes are joined each time. Ties go to the lower id, so equal counts give
      // the same lengths on every run.
      const Node a = heap.top();
      heap.pop();
      const Node b = heap.top();
      heap.pop();
      parent[a.second] = int32_t(next);
      parent[b.second] = int32_t(next);
      heap.push({a.first + b.first, next++});
    }
    uint32_t deepest = 0;
    std::vector<uint32_t> depth(m);
    for (uint32_t i = 0; i < m; ++i) {
      uint32_t d = 0;
      for (int32_t p = parent[i]; p >= 0; p = parent[uint32_t(p)]) ++d;
      depth[i] = d;
      deepest = std::max(deepest, d);
    }
    if (deepest <= limit) {
      for (uint32_t i = 0; i < m; ++i) lengths[used[i]] = uint8_t(depth[i]);
      return lengths;
    }
    // Halving evens out the weights and the tree is built anew. With a limit of 3, weights 1, 1,
    // 2, 4, 8 reach depth 4, while their halves 1, 1, 1, 2, 4 reach 3. The floor of 1 keeps rare
    // symbols in the code. Once all weights are 1 the tree is balanced, so the loop ends provided
    // that limit bits can number all used symbols.
    for (uint64_t& w : weight) w = std::max<uint64_t>(1, w >> 1);
  }
}

// Canonical codes: shorter codes first, then by symbol.
std::vector<uint32_t> canonical_codes(const std::vector<uint8_t>& lengths) {
  uint32_t count[17] = {};
  for (uint8_t l : lengths) ++count[l];
  // Length 0 marks an unused symbol, which must not take up code space.
  count[0] = 0;
  uint32_t next[17] = {};
  uint32_t code = 0;
  for (uint32_t l = 1; l <= 16; ++l) {
    next[l] = code;
    // The first code of the next length follows the last of this one with a zero appended. Lengths
    // 1, 2, 3, 3 give 0, 10, 110 and 111, none a prefix of another.
    code = (code + count[l]) << 1;
  }
  std::vector<uint32_t> codes(lengths.size(), 0);
  for (size_t s = 0; s < lengths.size(); ++s)
    if (lengths[s]) codes[s] = next[lengths[s]]++;
  return codes;
}

// One Huffman alphabet, used in a fixed order: count all symbols, build once, then put. A symbol
// with no count at build time has length 0 and would write no bits.
struct Model {
  std::vector<uint32_t> counts;  // sized to the last used symbol + 1
  std::vector<uint8_t> lengths;
  std::vector<uint32_t> codes;

  void count(uint32_t symbol) {
    if (symbol >= counts.size()) counts.resize(symbol + 1, 0);
    ++counts[symbol];
  }
  void build(uint32_t limit = kCrnMaxCodeLength) {
    lengths = code_lengths(counts, limit);
    codes = canonical_codes(lengths);
  }
  void put(BitWriter* writer, uint32_t symbol) const { writer->put(codes[symbol], lengths[symbol]); }
};

// A model as the decoder receives it: alphabet size, the code-length code's
// lengths in sending order, then the run-length coded lengths.
void send_model(BitWriter* writer, const Model& model) {
  // counts ends at the last used symbol, so the last length is nonzero and no trailing zeros are
  // sent.
  const uint32_t total = uint32_t(model.lengths.size());
  writer->put(total, kCrnSymbolCountBits);
  if (total == 0) return;
  struct Item {
    uint8_t symbol;
    uint8_t extra_bits;
    uint32_t extra;
  };
  std::vector<Item> items;
  uint32_t i = 0;
  while (i < total) {
    const uint8_t l = model.lengths[i];
    uint32_t run = 0;
    while (i + run < total && model.lengths[i + run] == l) ++run;
    if (l == 0) {
      if (run >= 11) {
        // Seven extra bits hold 0 to 127, so one item covers 11 to 138 zeros. A run of 140 becomes
        // one item of 138 and then two single zeros.
        const uint32_t r = std::min<uint32_t>(run, 138);
        items.push_back({kCrnLargeZeroRun, 7, r - 11});
        i += r;
      } else if (run >= 3) {
        items.push_back({kCrnSmallZeroRun, 3, run - 3});
        i += run;
      } else {
        items.push_back({0, 0, 0});
        ++i;
      }
      continue;
    }
    // The length itself goes first, since the repeat items that follow carry only a count, not a
    // length.
    items.push_back({l, 0, 0});
    ++i;
    run -= 1;
    // Large repeats cover 7 to 70 and small ones 3 to 6. Nine equal lengths become the literal and
    // a large repeat of 8 with extra value 1. One or two left over go back to the outer loop and
    // are sent as literals.
    while (run >= 3) {
      uint32_t r;
      if (run >= 7) {
        r = std::min<uint32_t>(run, 70);
        items.push_back({kCrnLargeRepeat, 6, r - 7});
      } else {
        r = std::min<uint32_t>(run, 6);
        items.push_back({kCrnSmallRepeat, 2, r - 3});
      }
      i += r;
      run -= r;
    }
  }
  Model cl;
  // This alphabet has a fixed size, since the lengths are looked up below through the sending
  // order, which can name symbols that no item uses.
  cl.counts.assign(kCrnCodeLengthSymbols, 0);
  for (const Item& it : items) ++cl.counts[it.symbol];
  // The limit matters here because each of these lengths is sent in a 3-bit field.
  cl.build(kCrnMaxCodeLengthLength);
  uint32_t sent = 0;
  // Lengths after the last nonzero one in sending order are left out, and the number sent tells
  // where they stop.
  for (uint32_t k = 0; k < kCrnCodeLengthSymbols; ++k)
    if (cl.lengths[kCrnCodeLengthOrder[k]]) sent = k + 1;
  writer->put(sent, 5);
  for (uint32_t k = 0; k < sent; ++k) writer->put(cl.lengths[kCrnCodeLengthOrder[k]], 3);
  for (const Item& it : items) {
    cl.put(writer, it.symbol);
    writer->put(it.extra, it.extra_bits);
  }
}

// Symbols of one stream before the codes exist.
struct Symbol {
  // Index into the array of models given to write_symbols, so one list can mix symbols of several
  // alphabets in stream order.
  uint8_t model;
  uint32_t value;
};

void write_symbols(BitWriter* writer, const std::vector<Symbol>& symbols, const Model* models) {
  for (const Symbol& s : symbols) models[s.model].put(writer, s.value);
}

// ---- Palettes --------------------------------------------------------------

template <typename T>
struct Palette {
  // Both members grow together: values[index[v]] is v. Indices follow first appearance, and a
  // repeated value gets its earlier index back.
  std::unordered_map<T, uint32_t> index;
  std::vector<T> values;
  uint32_t add(T value) {
    auto it = index.find(value);
    if (it != index.end()) return it->second;
    const uint32_t i = uint32_t(values.size());
    index.emplace(value, i);
    values.push_back(value);
    return i;
  }
};

std::vector<uint8_t> encode_colour_endpoints(const std::vector<uint32_t>& values) {
  std::vector<Symbol> syms;
  Model models[2];  // 5-bit and 6-bit channel deltas
  uint32_t prev[6] = {};
  for (uint32_t v : values) {
    const uint32_t c0 = v & 0xFFFF, c1 = v >> 16;
    // Two 5-6-5 colours, the first in the low half of the value, split into six channels that are
    // predicted separately from the previous entry.
    const uint32_t ch[6] = {c0 >> 11, (c0 >> 5) & 63, c0 & 31, c1 >> 11, (c1 >> 5) & 63, c1 & 31};
    static const uint8_t kWide[6] = {0, 1, 0, 0, 1, 0};
    for (uint32_t k = 0; k < 6; ++k) {
      const uint32_t mask = kWide[k] ? 63 : 31;
      // Differences wrap within the channel's width, so a fall needs no sign: from 30 to 2 in a
      // 5-bit channel is (2 - 30) & 31 = 4.
      const uint32_t d = (ch[k] - prev[k]) & mask;
      prev[k] = ch[k];
      syms.push_back({kWide[k], d});
      models[kWide[k]].count(d);
    }
  }
  BitWriter w;
  for (Model& m : models) {
    m.build();
    send_model(&w, m);
  }
  write_symbols(&w, syms, models);
  w.flush();
  return w.bytes;
}

// Selector sets as linear values per texel, sent as pairs of deltas.
// `bits` is 2 for colour (deltas -3..3) and 3 for alpha (-7..7).
std::vector<uint8_t> encode_selectors(const std::vector<uint64_t>& values, uint32_t bits) {
  const uint32_t mask = (1u << bits) - 1;
  const uint32_t span = 2 * mask + 1;  // 7 or 15 deltas per texel
  // Inverse of the linear-order tables: it maps a selector as stored in the block to its rank
  // along the ramp, where neighbouring shades have neighbouring numbers. With 2 bits only the
  // first four entries are filled, and the mask keeps lookups within them.
  uint8_t linear_of[8];
  if (bits == 2) {
    for (uint32_t i = 0; i < 4; ++i) linear_of[kCrnDxt1FromLinear[i]] = uint8_t(i);
  } else {
    for (uint32_t i = 0; i < 8; ++i) linear_of[kCrnDxt5FromLinear[i]] = uint8_t(i);
  }
  std::vector<Symbol> syms;
  Model model[1];
  uint32_t cur[16] = {};
  for (uint64_t v : values) {
    uint32_t lin[16];
    for (uint32_t p = 0; p < 16; ++p) lin[p] = linear_of[(v >> (p * bits)) & mask];
    for (uint32_t j = 0; j < 8; ++j) {
      const uint32_t d0 = (lin[2 * j] - cur[2 * j]) & mask;
      const uint32_t d1 = (lin[2 * j + 1] - cur[2 * j + 1]) & mask;
      // Two texels share one symbol. The masked deltas are 0 to mask, so adding mask places them
      // in the upper half of the signed range. For colour, deltas 1 and 3 give (1 + 3) + 7 * (3 +
      // 3) = 46.
      const uint32_t sym = (d0 + mask) + span * (d1 + mask);
      syms.push_back({0, sym});
      model[0].count(sym);
      cur[2 * j] = lin[2 * j];
      cur[2 * j + 1] = lin[2 * j + 1];
    }
  }
  BitWriter w;
  model[0].build();
  send_model(&w, model[0]);
  write_symbols(&w, syms, model);
  w.flush();
  return w.bytes;
}

std::vector<uint8_t> encode_alpha_endpoints(const std::vector<uint16_t>& values) {
  std::vector<Symbol> syms;
  Model model[1];
  uint32_t a = 0, b = 0;
  for (uint16_t v : values) {
    // Both endpoint bytes are predicted from the same byte of the previous entry, modulo 256, and
    // the two deltas share one model.
    const uint32_t da = ((v & 255u) - a) & 255, db = ((v >> 8) - b) & 255;
    a = v & 255u;
    b = v >> 8;
    syms.push_back({0, da});
    syms.push_back({0, db});
    model[0].count(da);
    model[0].count(db);
  }
  BitWriter w;
  model[0].build();
  send_model(&w, model[0]);
  write_symbols(&w, syms, model);
  w.flush();
  return w.bytes;
}

// ---- Levels ----------------------------------------------------------------

uint64_t le48(const uint8_t* bytes) {
  uint64_t v = 0;
  // Six bytes, lowest first: the sixteen 3-bit selectors of an alpha block, with the first texel
  // in the lowest bits.
  for (int i = 5; i >= 0; --i) v = (v << 8) | bytes[i];
  return v;
}

// Palette indices of one block: endpoints and selectors of the colour (or
// first) channel, then of the alpha (or second) channel.
struct BlockRef {
  // Formats with one channel use e0 and s0 whatever their palette, and leave e1 and s1 at 0.
  uint32_t e0, s0, e1, s1;
};

enum : uint8_t { kModelChunk = 0, kModelEndpoint0, kModelSelector0, kModelEndpoint1, kModelSelector1 };

// The decoding state where a chunk row starts.
struct RowMark {
  // Taken before the row's first chunk is emitted, so it holds what a reader needs to begin there
  // without decoding earlier rows.
  size_t symbol;  // first symbol of the row
  uint32_t chunk_bits;
  uint32_t predictors[4];
};

struct LevelSymbols {
  std::vector<Symbol> symbols;
  std::vector<RowMark> rows;
};

struct Chunk {
  uint8_t encoding;
  uint8_t valid;  // bit b: block b lies inside the level
  BlockRef blocks[4];
};

// Blocks that share a tile share its endpoints in both channels, so two-channel classes must match
// in e0 and e1 alike.
bool same_endpoints(uint8_t cls, const BlockRef& first, const BlockRef& second) {
  if (cls == TEX_BLOCK_DXT1 || cls == TEX_BLOCK_ONE) return first.e0 == second.e0;
  return first.e0 == second.e0 && first.e1 == second.e1;
}

// Takes the lowest-numbered encoding whose tiles join only blocks with equal endpoints. Blocks
// outside the level are not compared, so at an edge they do not stand in the way of joining the
// others. If no encoding fits, the last is used.
uint8_t choose_encoding(uint8_t cls, const Chunk& chunk) {
  for (uint8_t e = 0; e < kCrnChunkEncodings; ++e) {
    bool ok = true;
    for (uint32_t a = 0; a < 4 && ok; ++a)
      for (uint32_t b = a + 1; b < 4 && ok; ++b)
        if ((chunk.valid >> a & 1) && (chunk.valid >> b & 1) && kCrnChunkTiles[e][a] == kCrnChunkTiles[e][b])
          ok = same_endpoints(cls, chunk.blocks[a], chunk.blocks[b]);
    if (ok) return e;
  }
  return kCrnChunkEncodings - 1;
}

// Emits a palette index as a delta from its predictor.
void emit_delta(std::vector<Symbol>* out, Model* models, uint8_t model, uint32_t* predictor, uint32_t value,
                uint32_t item) {
  // Wraps at the palette size, here item. With 10 entries, predictor 8 and value 2 the delta is (2
  // + 10 - 8) % 10 = 4. Adding item first keeps the unsigned difference from going below zero,
  // which needs the predictor to be below item.
  const uint32_t d = (value + item - *predictor) % item;
  *predictor = value;
  out->push_back({model, d});
  models[model].count(d);
}

}  // namespace

// All refusals come before out is first written, so a failed call leaves it as it was. error and
// stats may be null.
bool crn_write(const CrnWriterInput& in, std::vector<uint8_t>* out, std::string* error, CrnWriterStats* stats) {
  auto refuse = [&](const char* why) {
    if (error) *error = why;
    return false;
  };
  TextureDesc desc{};
  if (!crn_format_desc(in.format_code, &desc.format_index, &desc.block_class)) return refuse("unsupported format");
  desc.width = in.width;
  desc.height = in.height;
  desc.levels = in.levels;
  desc.faces = in.faces;
  if (in.width == 0 || in.height == 0) return refuse("empty texture");
  if (in.width > kCrnMaxWidth) return refuse("texture too wide for the decoder's window");
  if (in.faces != 1 && in.faces != 6) return refuse("face count must be 1 or 6");
  uint32_t max_levels = 1;
  // Counts the halvings down to 1 of the longer side: 256 allows 9 levels.
  for (uint32_t d = std::max(in.width, in.height); d > 1; d >>= 1) ++max_levels;
  if (in.levels == 0 || in.levels > max_levels || in.levels > kCrnMaxLevels) return refuse("bad level count");
  if (in.size != crn_output_bytes(desc)) return refuse("block data size does not match the texture");

  const uint8_t cls = desc.block_class;
  // An odd class means 16-byte blocks with two channels. The row index applies the same test to
  // choose between two and four predictors.
  const uint32_t bb = (cls & 1) ? 16 : 8;
  const bool colour = cls == TEX_BLOCK_DXT1 || cls == TEX_BLOCK_DXT5;
  const bool alpha = cls != TEX_BLOCK_DXT1;

  // Palettes and each block's indices, level by level, face by face.
  Palette<uint32_t> ce, cs;
  Palette<uint16_t> ae;
  Palette<uint64_t> as;
  std::vector<std::vector<BlockRef>> refs(size_t(in.levels) * in.faces);  // [level * faces + face]
  const uint32_t face_bytes = crn_face_bytes(desc);
  // The input holds one face after another, each with its full chain of levels, while refs puts
  // the faces of a level side by side, as the level streams need them.
  for (uint32_t f = 0; f < in.faces; ++f) {
    const uint8_t* p = in.blocks + size_t(f) * face_bytes;
    for (uint32_t l = 0; l < in.levels; ++l) {
      const uint32_t n = crn_level_blocks(in.width, l) * crn_level_blocks(in.height, l);
      std::vector<BlockRef>& r = refs[size_t(l) * in.faces + f];
      r.resize(n);
      for (uint32_t i = 0; i < n; ++i, p += bb) {
        BlockRef& b = r[i];
        b = {};
        switch (cls) {
          case TEX_BLOCK_DXT1:
            b.e0 = ce.add(os_le32(p));
            b.s0 = cs.add(os_le32(p + 4));
            break;
          case TEX_BLOCK_DXT5:
            // The alpha half comes first in the block and the colour half 8 bytes later, yet
            // colour takes e0 and s0.
            b.e1 = ae.add(os_le16(p));
            b.s1 = as.add(le48(p + 2));
            b.e0 = ce.add(os_le32(p + 8));
            b.s0 = cs.add(os_le32(p + 12));
            break;
          case TEX_BLOCK_ONE:
            b.e0 = ae.add(os_le16(p));
            b.s0 = as.add(le48(p + 2));
            break;
          default:
            // Both channels draw on the same two palettes, so equal endpoints or selectors in
            // either are stored once.
            b.e0 = ae.add(os_le16(p));
            b.s0 = as.add(le48(p + 2));
            b.e1 = ae.add(uint16_t(p[8] | (p[9] << 8)));
            b.s1 = as.add(le48(p + 10));
            break;
        }
      }
    }
  }
  // This order, colour endpoints, colour selectors, alpha endpoints, alpha selectors, is also that
  // of the palette streams and header records. Palettes the format lacks count 0.
  const uint32_t counts[4] = {uint32_t(ce.values.size()), uint32_t(cs.values.size()), uint32_t(ae.values.size()),
                              uint32_t(as.values.size())};
  for (uint32_t c : counts)
    if (c > kCrnMaxSymbols) return refuse("more distinct endpoints or selectors than a palette holds");
  if (crn_work_bytes_needed(desc, counts) > kCrnWorkBytes) return refuse("palettes too large for the decoder's work area");

  // Symbols of every level in decoding order, with the state at each chunk row.
  Model models[5];
  std::vector<LevelSymbols> levels(in.levels);
  for (uint32_t l = 0; l < in.levels; ++l) {
    const uint32_t bx = crn_level_blocks(in.width, l), by = crn_level_blocks(in.height, l);
    // A chunk is 2 by 2 blocks, rounded up, so odd sizes leave blocks outside the level.
    const uint32_t cx = (bx + 1) / 2, cy = (by + 1) / 2;
    std::vector<Chunk> chunks;
    std::vector<size_t> row_starts;
    for (uint32_t f = 0; f < in.faces; ++f) {
      const std::vector<BlockRef>& r = refs[size_t(l) * in.faces + f];
      for (uint32_t y = 0; y < cy; ++y) {
        row_starts.push_back(chunks.size());
        for (uint32_t i = 0; i < cx; ++i) {
          // Rows run alternately left to right and right to left, starting afresh with each face.
          // With three chunks across, row 0 goes 0, 1, 2 and row 1 goes 2, 1, 0, so the chunk
          // after a turn lies directly below the one before it.
          const uint32_t x = (y & 1) ? cx - 1 - i : i;
          Chunk c{};
          for (uint32_t b = 0; b < 4; ++b) {
            const uint32_t px = x * 2 + (b & 1), py = y * 2 + (b >> 1);
            if (px < bx && py < by) {
              c.valid |= uint8_t(1u << b);
              c.blocks[b] = r[size_t(py) * bx + px];
            }
          }
          c.encoding = choose_encoding(cls, c);
          chunks.push_back(c);
        }
      }
    }
    LevelSymbols& ls = levels[l];
    // Predictors and chunk bits start over at each level but carry on from one face to the next.
    uint32_t pred[4] = {};
    uint32_t chunk_bits = 1;
    size_t next_row = 0;
    for (size_t ci = 0; ci < chunks.size(); ++ci) {
      if (next_row < row_starts.size() && row_starts[next_row] == ci) {
        RowMark m{ls.symbols.size(), chunk_bits, {pred[0], pred[1], pred[2], pred[3]}};
        ls.rows.push_back(m);
        ++next_row;
      }
      const Chunk& c = chunks[ci];
      if (chunk_bits == 1) {
        uint32_t group = 0;
        // Groups of three ignore row and face borders. At the level's end the missing encodings
        // stay 0.
        for (uint32_t k = 0; k < 3 && ci + k < chunks.size(); ++k) group |= uint32_t(chunks[ci + k].encoding) << (3 * k);
        ls.symbols.push_back({kModelChunk, group});
        models[kModelChunk].count(group);
        // The extra bit 512 marks the end of the group as encodings are shifted out. Encodings 2,
        // 0, 5 give 322, with the mark 834, and then 104, 13 and 1, where 1 means a new group is
        // due.
        chunk_bits = group | 512;
      }
      chunk_bits >>= 3;
      const uint32_t tiles = kCrnChunkTileCount[c.encoding];
      // A tile's endpoints come from a block inside the level that uses it;
      // a tile with none repeats its predictor.
      auto tile_value = [&](uint32_t time, bool second, uint32_t predictor) {
        for (uint32_t b = 0; b < 4; ++b)
          if ((c.valid >> b & 1) && kCrnChunkTiles[c.encoding][b] == time) return second ? c.blocks[b].e1 : c.blocks[b].e0;
        return predictor;
      };
      // All four selectors are sent even for blocks outside the level. Those repeat the predictor,
      // which gives delta 0 and leaves the prediction for the next block unchanged.
      auto block_value = [&](uint32_t value, bool second, uint32_t predictor) {
        if (!(c.valid >> value & 1)) return predictor;
        return second ? c.blocks[value].s1 : c.blocks[value].s0;
      };
      std::vector<Symbol>* s = &ls.symbols;
      switch (cls) {
        // The order of the symbols within a chunk is part of the format: endpoints of the first
        // channel by tile, then of the second, then the selectors by block, interleaved when there
        // are two channels.
        case TEX_BLOCK_DXT1:
          for (uint32_t t = 0; t < tiles; ++t)
            emit_delta(s, models, kModelEndpoint0, &pred[0], tile_value(t, false, pred[0]), counts[0]);
          for (uint32_t b = 0; b < 4; ++b)
            emit_delta(s, models, kModelSelector0, &pred[1], block_value(b, false, pred[1]), counts[1]);
          break;
        case TEX_BLOCK_DXT5:
          for (uint32_t t = 0; t < tiles; ++t)
            emit_delta(s, models, kModelEndpoint0, &pred[0], tile_value(t, false, pred[0]), counts[0]);
          for (uint32_t t = 0; t < tiles; ++t)
            emit_delta(s, models, kModelEndpoint1, &pred[2], tile_value(t, true, pred[2]), counts[2]);
          for (uint32_t b = 0; b < 4; ++b) {
            emit_delta(s, models, kModelSelector0, &pred[1], block_value(b, false, pred[1]), counts[1]);
            emit_delta(s, models, kModelSelector1, &pred[3], block_value(b, true, pred[3]), counts[3]);
          }
          break;
        // The values sit in the first channel's fields and predictors, but come from the alpha
        // palettes, hence the second pair of models and counts[2] and counts[3].
        case TEX_BLOCK_ONE:
          for (uint32_t t = 0; t < tiles; ++t)
            emit_delta(s, models, kModelEndpoint1, &pred[0], tile_value(t, false, pred[0]), counts[2]);
          for (uint32_t b = 0; b < 4; ++b)
            emit_delta(s, models, kModelSelector1, &pred[1], block_value(b, false, pred[1]), counts[3]);
          break;
        // The channels share models and palettes but keep separate predictors, so each is
        // predicted from its own past values.
        default:
          for (uint32_t t = 0; t < tiles; ++t)
            emit_delta(s, models, kModelEndpoint1, &pred[0], tile_value(t, false, pred[0]), counts[2]);
          for (uint32_t t = 0; t < tiles; ++t)
            emit_delta(s, models, kModelEndpoint1, &pred[2], tile_value(t, true, pred[2]), counts[2]);
          for (uint32_t b = 0; b < 4; ++b) {
            emit_delta(s, models, kModelSelector1, &pred[1], block_value(b, false, pred[1]), counts[3]);
            emit_delta(s, models, kModelSelector1, &pred[3], block_value(b, true, pred[3]), counts[3]);
          }
          break;
      }
    }
  }
  // One set of codes serves all levels, so this has to wait until the last level is counted.
  for (Model& m : models) m.build();

  // Tables: the chunk-encoding model, then the delta models of the
  // palettes that exist.
  BitWriter tables;
  send_model(&tables, models[kModelChunk]);
  if (colour) {
    send_model(&tables, models[kModelEndpoint0]);
    send_model(&tables, models[kModelSelector0]);
  }
  if (alpha) {
    send_model(&tables, models[kModelEndpoint1]);
    send_model(&tables, models[kModelSelector1]);
  }
  tables.flush();

  // Level streams, noting the bit offset of every chunk row.
  std::vector<std::vector<uint8_t>> level_bytes(in.levels);
  std::vector<std::vector<uint64_t>> row_bits(in.levels);  // row starts, then the level's end
  for (uint32_t l = 0; l < in.levels; ++l) {
    BitWriter w;
    const LevelSymbols& ls = levels[l];
    size_t next_row = 0;
    for (size_t i = 0; i <= ls.symbols.size(); ++i) {
      while (next_row < ls.rows.size() && ls.rows[next_row].symbol == i) {
        // Noted before the row's first symbol is written, so the offset points at that symbol.
        row_bits[l].push_back(w.total);
        ++next_row;
      }
      if (i < ls.symbols.size()) models[ls.symbols[i].model].put(&w, ls.symbols[i].value);
    }
    // The end is taken before flush, which keeps the padding bits out of the last row's length.
    row_bits[l].push_back(w.total);
    w.flush();
    level_bytes[l] = std::move(w.bytes);
  }

  // Row index: per level the field widths, then per chunk row its pending
  // chunk encodings, the distance to the next row and the predictors.
  const uint32_t fields = (cls & 1) ? 4 : 2;
  BitWriter index;
  for (uint32_t l = 0; l < in.levels; ++l) {
    const LevelSymbols& ls = levels[l];
    uint64_t max_delta = 0;
    uint32_t max_field[4] = {};
    for (size_t r = 0; r < ls.rows.size(); ++r) {
      // The extra entry for the level's end gives the last row a distance too, so r + 1 is valid
      // for each row.
      max_delta = std::max(max_delta, row_bits[l][r + 1] - row_bits[l][r]);
      for (uint32_t k = 0; k < fields; ++k) max_field[k] = std::max(max_field[k], ls.rows[r].predictors[k]);
    }
    const uint32_t delta_bits = bits_for(max_delta);
    // The width itself is sent in 5 bits, which hold at most 31.
    if (delta_bits > 31) return refuse("level too large for the row index");
    index.put(delta_bits, 5);
    uint32_t widths[4];
    for (uint32_t k = 0; k < fields; ++k) {
      widths[k] = bits_for(max_field[k]);
      index.put(widths[k], 4);
    }
    for (size_t r = 0; r < ls.rows.size(); ++r) {
      // Seven bits suffice: at a row start the value is 1, or a group with its mark shifted once
      // (64 to 127) or twice (8 to 15).
      index.put(ls.rows[r].chunk_bits, 7);
      index.put(uint32_t(row_bits[l][r + 1] - row_bits[l][r]), delta_bits);
      for (uint32_t k = 0; k < fields; ++k) index.put(ls.rows[r].predictors[k], widths[k]);
    }
  }
  index.flush();

  // Palette streams.
  std::vector<uint8_t> palettes[4];
  if (colour) {
    palettes[0] = encode_colour_endpoints(ce.values);
    // Widened to 64 bits so that one function serves both the 32-bit colour selectors and the
    // 48-bit alpha ones.
    palettes[1] = encode_selectors(std::vector<uint64_t>(cs.values.begin(), cs.values.end()), 2);
  }
  if (alpha) {
    palettes[2] = encode_alpha_endpoints(ae.values);
    palettes[3] = encode_selectors(as.values, 3);
  }

  // Layout: header and level table, row index, palettes, tables, levels.
  const uint32_t header_size = kCrnOffLevelOffsets + 4u * in.levels;
  uint32_t at = header_size + uint32_t(index.bytes.size());
  uint32_t palette_at[4];
  for (uint32_t i = 0; i < 4; ++i) {
    // Offset 0 stands for a palette the format does not have; a real one lies after the header.
    palette_at[i] = palettes[i].empty() ? 0 : at;
    at += uint32_t(palettes[i].size());
  }
  const uint32_t tables_at = at;
  // The size is stored in a 16-bit header field.
  if (tables.bytes.size() > 0xFFFF) return refuse("Huffman tables too large");
  at += uint32_t(tables.bytes.size());
  if (at > kCrnWindowBytes) return refuse("header, palettes and tables exceed the decoder's window");
  const uint32_t first_level = at;
  uint64_t total = at;
  // Summed in 64 bits so the check below sees the true size. Passing it also means that no 32-bit
  // level offset can wrap.
  for (const auto& b : level_bytes) total += b.size();
  if (total > 0xFFFFFFFFull) return refuse("file too large");

  std::vector<uint8_t>& o = *out;
  o.assign(header_size, 0);
  // Header numbers are stored with the high byte first. These helpers index into o, so the header
  // must already have its full size.
  auto put16 = [&](uint32_t off, uint32_t value) {
    o[off] = uint8_t(value >> 8);
    o[off + 1] = uint8_t(value);
  };
  auto put24 = [&](uint32_t off, uint32_t value) {
    o[off] = uint8_t(value >> 16);
    o[off + 1] = uint8_t(value >> 8);
    o[off + 2] = uint8_t(value);
  };
  auto put32 = [&](uint32_t off, uint32_t value) {
    put16(off, value >> 16);
    put16(off + 2, value & 0xFFFF);
  };
  o[0] = 'H';  // the format's signature
  o[1] = 'x';
  put16(kCrnOffHeaderSize, header_size);
  put32(kCrnOffDataSize, uint32_t(total));
  put16(kCrnOffWidth, in.width);
  put16(kCrnOffHeight, in.height);
  o[kCrnOffLevels] = in.levels;
  o[kCrnOffFaces] = in.faces;
  o[kCrnOffFormat] = in.format_code;
  put16(kCrnOffRowCount, crn_row_count(desc));
  const uint32_t record_at[4] = {kCrnOffColourEndpoints, kCrnOffColourSelectors, kCrnOffAlphaEndpoints,
                                 kCrnOffAlphaSelectors};
  for (uint32_t i = 0; i < 4; ++i) {
    put24(record_at[i], palette_at[i]);
    put24(record_at[i] + 3, uint32_t(palettes[i].size()));
    put16(record_at[i] + 6, counts[i]);
  }
  put16(kCrnOffTablesSize, uint32_t(tables.bytes.size()));
  put24(kCrnOffTablesOffset, tables_at);
  // Level offsets count from the start of the file, and the levels are appended below in the same
  // order.
  uint32_t level_at = first_level;
  for (uint32_t l = 0; l < in.levels; ++l) {
    put32(kCrnOffLevelOffsets + 4 * l, level_at);
    level_at += uint32_t(level_bytes[l].size());
  }
  o.insert(o.end(), index.bytes.begin(), index.bytes.end());
  for (const auto& p : palettes) o.insert(o.end(), p.begin(), p.end());
  o.insert(o.end(), tables.bytes.begin(), tables.bytes.end());
  for (const auto& b : level_bytes) o.insert(o.end(), b.begin(), b.end());

  // The published checksums (CRC-16, polynomial 0x1021, inverted before and
  // after): the data after the header, then the header from its size word on.
  auto crc16 = [](const uint8_t* bytes, size_t count) {
    uint32_t crc = 0xFFFF;
    for (size_t i = 0; i < count; ++i) {
      // Handles a whole byte with a few shifts in place of a table. A single zero byte gives q =
      // 0xFF, r = 0xF0 and crc = 0xE1F0, returned inverted as 0x1E0F.
      const uint32_t q = (bytes[i] ^ (crc >> 8)) & 0xFF;
      uint32_t r = q ^ (q >> 4);
      crc = ((crc << 8) ^ r ^ (r << 5) ^ (r << 12)) & 0xFFFF;
    }
    return ~crc & 0xFFFF;
  };
  // The sums wait until all fields and streams are in place. The header's is taken last, so no
  // byte it covers changes afterwards.
  put16(kCrnOffDataCrc, crc16(o.data() + header_size, o.size() - header_size));
  put16(kCrnOffHeaderCrc, crc16(o.data() + kCrnOffDataSize, header_size - kCrnOffDataSize));

  if (stats) {
    for (uint32_t i = 0; i < 4; ++i) stats->palette_counts[i] = counts[i];
    stats->first_level_offset = first_level;
    stats->file_size = uint32_t(total);
  }
  return true;
}

// Copies no pixels: out->blocks points into data, which must stay alive until crn_write is done.
// out is set only on success.
bool crn_input_from_dds(const uint8_t* data, size_t size, CrnWriterInput* out, std::string* error) {
  auto refuse = [&](const char* why) {
    if (error) *error = why;
    return false;
  };
  ImgDdsHeader dds;
  if (!img_read_dds_header(data, size, &dds)) return refuse("not a DDS file");
  CrnWriterInput in{};
  const uint32_t height = dds.height, width = dds.width, mips = dds.levels;
  // Checked before the casts below, which would otherwise cut a larger size down to a plausible
  // smaller one.
  if (width > 0xFFFF || height > 0xFFFF) return refuse("texture too large");
  in.width = uint16_t(width);
  in.height = uint16_t(height);
  // A level count of 0 is taken as 1. Clamping to 255 keeps the cast from wrapping 257 to 1;
  // crn_write then judges whether the count suits the size.
  in.levels = uint8_t(mips == 0 ? 1 : (mips > 255 ? 255 : mips));
  if (dds.caps2 & IMG_DDSCAPS2_VOLUME) return refuse("volume textures are not crunched");
  if (dds.shape == IMG_DDS_PARTIAL_CUBE) return refuse("a cube map needs all six faces");
  in.faces = dds.shape == IMG_DDS_CUBE ? 6 : 1;
  struct Code {
    const char* fourcc;
    uint8_t code;
  };
  static const Code kCodes[] = {{"DXT1", kCrnFormatDxt1}, {"DXT5", kCrnFormatDxt5}, {"xGxR", kCrnFormatDxt5Xgxr},
                                {"ATI2", kCrnFormatDxnXy}, {"ATI1", kCrnFormatDxt5a}};
  bool known = false;
  for (const Code& c : kCodes) {
    // The four characters are read as a little-endian word to match the header's field.
    if (dds.fourcc == os_le32(reinterpret_cast<const uint8_t*>(c.fourcc))) {
      in.format_code = c.code;
      known = true;
    }
  }
  if (!(dds.pf_flags & IMG_DDPF_FOURCC) || !known) return refuse("no supported block format");
  in.blocks = data + kImgDdsHeaderBytes;
  // Everything after the header counts as block data. crn_write requires the exact size, so
  // surplus bytes at the end make it refuse.
  in.size = size - kImgDdsHeaderBytes;
  *out = in;
  return true;
}
