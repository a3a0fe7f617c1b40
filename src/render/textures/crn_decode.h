// Decoder of crunched textures: the published crunch file (big-endian header,
// static Huffman models, palettes of endpoints and selectors, per level a
// stream of 2x2-block chunks) with this program's per-level row index, turned
// into DXT-style blocks in the DDS layout. The decoder reads its input from a
// circular window that the caller fills as the file arrives and decodes each
// level in bands of chunk rows as far as the input allows; the state of a
// level carries over from band to band.
//
// Every count, offset and size read from the file is checked against the
// file, the window and the work area; a file that fails a check, or whose
// level data runs past its end, makes the decoder report failure and write
// nothing further.
#pragma once
#include <cstdint>

#include "render/textures/dds_header.h"

// ---- File layout -----------------------------------------------------------

// Byte offsets of the header fields; multi-byte fields are big-endian.
enum : uint32_t {
  kCrnOffHeaderSize = 2,         // 16-bit
  kCrnOffHeaderCrc = 4,          // 16-bit, not checked
  kCrnOffDataSize = 6,           // 32-bit size of the whole file
  kCrnOffDataCrc = 10,           // 16-bit, not checked
  kCrnOffWidth = 12,             // 16-bit
  kCrnOffHeight = 14,            // 16-bit
  kCrnOffLevels = 16,            // 8-bit
  kCrnOffFaces = 17,             // 8-bit
  kCrnOffFormat = 18,            // 8-bit format code
  kCrnOffFlags = 19,             // 16-bit
  kCrnOffReserved = 21,          // 32-bit
  kCrnOffUserData0 = 25,         // 32-bit
  kCrnOffRowCount = 29,          // 16-bit: the row index's entry count minus one
  kCrnOffColourEndpoints = 33,   // palette records: 24-bit offset, 24-bit size, 16-bit count
  kCrnOffColourSelectors = 41,
  kCrnOffAlphaEndpoints = 49,
  kCrnOffAlphaSelectors = 57,
  kCrnOffTablesSize = 65,        // 16-bit
  kCrnOffTablesOffset = 67,      // 24-bit
  kCrnOffLevelOffsets = 70,      // 32-bit per level; the row index follows the table
};
constexpr uint32_t kCrnPaletteRecordBytes = 8;
// The header with one level offset: enough to describe a texture.
constexpr uint32_t kCrnMinHeaderBytes = 74;
constexpr uint32_t kCrnMaxLevels = 16;

// Format codes of the file.
enum : uint8_t {
  kCrnFormatDxt1 = 0,
  kCrnFormatDxt5 = 2,
  kCrnFormatDxt5Xgxr = 4,  // DXT5 blocks with the channels swizzled
  kCrnFormatDxnXy = 7,
  kCrnFormatDxt5a = 9,
};

// ---- Coding ----------------------------------------------------------------

constexpr uint32_t kCrnMaxSymbols = 8192;        // largest Huffman alphabet (and palette)
constexpr uint32_t kCrnSymbolCountBits = 14;     // bits of a model's alphabet size
constexpr uint32_t kCrnMaxCodeLength = 16;
constexpr uint32_t kCrnCodeLengthSymbols = 21;   // 0-16 literal lengths, then four run codes
constexpr uint32_t kCrnMaxCodeLengthLength = 7;  // sent in 3 bits
enum : uint8_t {
  kCrnSmallZeroRun = 17,    // 3 bits + 3 zeros
  kCrnLargeZeroRun = 18,    // 7 bits + 11 zeros
  kCrnSmallRepeat = 19,     // 2 bits + 3 copies of the previous length
  kCrnLargeRepeat = 20,     // 6 bits + 7 copies
};
// The order in which the lengths of the code-length code are sent.
inline constexpr uint8_t kCrnCodeLengthOrder[kCrnCodeLengthSymbols] = {17, 18, 19, 20, 0, 8, 7, 9, 6, 10, 5,
                                                                       11, 4, 12, 3, 13, 2, 14, 1, 15, 16};
// Chunk encodings: which endpoint tile each block of a 2x2 chunk takes
// (blocks in the order top left, top right, bottom left, bottom right).
constexpr uint32_t kCrnChunkEncodings = 8;
inline constexpr uint8_t kCrnChunkTileCount[kCrnChunkEncodings] = {1, 2, 2, 3, 3, 3, 3, 4};
inline constexpr uint8_t kCrnChunkTiles[kCrnChunkEncodings][4] = {
    {0, 0, 0, 0}, {0, 0, 1, 1}, {0, 1, 0, 1}, {0, 0, 1, 2},
    {1, 2, 0, 0}, {0, 1, 0, 2}, {1, 0, 2, 0}, {0, 1, 2, 3},
};
// Selector palettes hold selectors in linear order (first endpoint to
// second); the blocks use the DXT codes.
inline constexpr uint8_t kCrnDxt1FromLinear[4] = {0, 2, 3, 1};
inline constexpr uint8_t kCrnDxt5FromLinear[8] = {0, 2, 3, 4, 5, 6, 7, 1};

// ---- Fixed memory ----------------------------------------------------------

constexpr uint32_t kCrnWindowBytes = 0x10000;  // input window of a decode job
constexpr uint32_t kCrnWorkBytes = 0x20000;    // palettes, row index and Huffman tables of a job
// The widest level 0 whose chunk row, with the bit reader's margin, fits a window.
constexpr uint32_t kCrnMaxWidth = (kCrnWindowBytes - 256) / 8;
// Bytes of a band's input that the bit reader may fetch beyond the last bit
// it uses.
constexpr uint32_t kCrnReadMargin = 16;

// ---- Decoder ---------------------------------------------------------------

// A static Huffman code: a direct table for the short codes and, per length,
// the end of that length's codes for the long ones.
struct CrnHuffmanLengths {
  uint32_t limit[17];     // per length: end of its codes, left-justified to 16 bits
  int32_t base[17];       // per length: index in `sorted` minus the length's first code
};
struct CrnHuffman {
  uint32_t* lookup;       // 1 << table_bits entries: symbol | length << 16; 0 for longer codes
  uint16_t* sorted;       // symbols in code order
  CrnHuffmanLengths* lengths;
  uint16_t symbols;       // alphabet size; 0 for an empty model
  uint8_t table_bits;
  uint8_t max_length;
};

// Bits of the input, most significant first, from a circular window; bytes
// at and past `end` read as zeros.
struct CrnBitReader {
  uint64_t bits;       // the next bit is bit 63
  const uint8_t* window;
  uint32_t mask;       // window size - 1
  uint32_t pos;        // next byte to fetch
  uint32_t end;        // end of the section or level
  uint32_t available;  // bytes below this have arrived in the window
  uint32_t zero_bits;  // zeros fed past `end`
  int32_t count;       // bits held in `bits`
  uint8_t starved;     // a byte that had not arrived was needed
  uint8_t invalid;     // a bit pattern that is no code of its model
};

// One entry of the row index: where a chunk row's data starts and the
// decoding state there.
struct CrnRowEntry {
  uint32_t bit_position;  // in the file (modulo 2^25, as the index stores it)
  uint8_t chunk_bits;     // pending chunk encodings (1 when none)
  uint16_t fields[4];     // the delta predictors (two for 8-byte blocks)
};

// What the creator of a decode gives.
struct CrnDecodeSetup {
  TextureDesc desc;             // as read from the file's header
  uint32_t first_level_offset;  // header word at 70
  uint32_t file_size;           // header word at 6: the bytes that will arrive
  uint8_t* output;              // the first level of face 0
  uint32_t output_size;
  const uint8_t* window;        // input window: file byte p at window[p & window_mask]
  uint32_t window_mask;         // a power of two minus 1, at least kCrnWindowBytes - 1
  uint8_t* work;                // work area, 16-byte aligned
  uint32_t work_size;
};

enum : int8_t { kCrnStepMore = 0, kCrnStepDone = 1, kCrnStepFailed = -1 };

struct CrnDecoder {
  CrnDecodeSetup setup;
  uint32_t band_limit;      // most chunk rows per band; 0 when only the input limits it
  uint32_t status;          // input position up to which bytes are no longer needed
  int8_t result;            // kCrnStep...
  uint8_t started;          // the header region has been decoded
  uint8_t block_bytes;      // 8 or 16
  uint8_t level;
  uint8_t face;
  uint16_t chunk_row;       // next chunk row of the level and face
  uint32_t level_offsets[kCrnMaxLevels + 1];  // the last is the file size
  uint32_t face_stride;     // bytes of one face's mip chain
  uint8_t* level_output;    // face 0 of the current level
  uint32_t worst_chunk_bits;  // most bits one chunk can take
  // Palettes in the work area.
  const uint32_t* colour_endpoints;
  const uint32_t* colour_selectors;
  const uint16_t* alpha_endpoints;
  const uint8_t* alpha_selectors;  // 6 bytes each
  uint32_t palette_counts[4];      // colour endpoints, colour selectors, alpha endpoints, alpha selectors
  // Row index in the work area.
  const uint8_t* rows;
  uint32_t row_entries;     // rows + 1 (the end position)
  uint32_t row_cursor;      // entry of the next chunk row to decode
  uint8_t row_entry_bytes;  // 8 or 12
  // Huffman models of the levels: chunk encodings, then endpoint and
  // selector deltas of colour [0] and alpha [1].
  CrnHuffman chunk_model;
  CrnHuffman endpoint_model[2];
  CrnHuffman selector_model[2];
  // State carried within a level. The predictors are the last palette
  // indices: DXT1 colour endpoint and selector; DXT5 those, then alpha
  // endpoint and selector; DXT5A alpha endpoint and selector; DXN the X
  // channel's endpoint and selector, then the Y channel's.
  uint32_t predictors[4];
  uint32_t chunk_bits;
  CrnBitReader reader;
};

// The description of a format code; false for codes with no decoder.
inline bool crn_format_desc(uint8_t format_code, uint8_t* format_index, uint8_t* block_class) {
  uint8_t index = kTexFormatUnsupported, cls = 0;
  switch (format_code) {
    case kCrnFormatDxt1: index = TEX_FOURCC_DXT1; cls = TEX_BLOCK_DXT1; break;
    case kCrnFormatDxt5: index = TEX_FOURCC_DXT5; cls = TEX_BLOCK_DXT5; break;
    case kCrnFormatDxt5Xgxr: index = TEX_FOURCC_XGXR; cls = TEX_BLOCK_DXT5; break;
    case kCrnFormatDxnXy: index = TEX_FOURCC_ATI2; cls = TEX_BLOCK_TWO; break;
    case kCrnFormatDxt5a: index = TEX_FOURCC_ATI1; cls = TEX_BLOCK_ONE; break;
    default: break;
  }
  *format_index = index;
  *block_class = cls;
  return index != kTexFormatUnsupported;
}
// Reads the description, the first-level offset and the file size from a
// header of at least kCrnMinHeaderBytes; false when the bytes are not a
// texture this decoder takes (format, sizes, level and face counts, the
// first level's offset). The signature and checksums are not checked.
bool crn_desc_from_header(const uint8_t* header, uint32_t size, TextureDesc* desc, uint32_t* first_level_offset,
                          uint32_t* file_size);
// Blocks along one side of a level.
inline uint32_t crn_level_blocks(uint32_t size, uint32_t level) {
  const uint32_t d = size >> level;
  return ((d ? d : 1) + 3) / 4;
}
// Bytes of one face's mip chain.
inline uint32_t crn_face_bytes(const TextureDesc& desc) {
  uint32_t blocks = 0;
  for (uint32_t l = 0; l < desc.levels; ++l) blocks += crn_level_blocks(desc.width, l) * crn_level_blocks(desc.height, l);
  return blocks * ((desc.block_class & 1) ? 16u : 8u);
}
// Bytes of the decoded texture: every face's mip chain.
inline uint32_t crn_output_bytes(const TextureDesc& desc) { return crn_face_bytes(desc) * desc.faces; }
// Chunk rows of all levels and faces: the row index's entry count minus one.
inline uint32_t crn_row_count(const TextureDesc& desc) {
  uint32_t rows = 0;
  for (uint32_t l = 0; l < desc.levels; ++l) rows += (crn_level_blocks(desc.height, l) + 1) / 2;
  return rows * desc.faces;
}

// Work-area budget: the direct table of a model holds at most 1 << 10
// entries; temporary tables during the first step take at most 12 KiB.
constexpr uint32_t kCrnLookupBitsMax = 10;
constexpr uint32_t kCrnWorkTempBytes = 12 * 1024;
inline uint32_t crn_align16(uint32_t count) { return (count + 15u) & ~15u; }
inline uint32_t crn_model_bytes_bound(uint32_t symbols) {
  return (1u << kCrnLookupBitsMax) * 4 + crn_align16(symbols * 2) + crn_align16(sizeof(CrnHuffmanLengths));
}
// Upper bound of the work area that a file with these palette counts
// (colour endpoints, colour selectors, alpha endpoints, alpha selectors)
// needs; a file within the work area by this measure always fits.
inline uint32_t crn_work_bytes_needed(const TextureDesc& desc, const uint32_t counts[4]) {
  const uint32_t entry = (desc.block_class & 1) ? 12u : 8u;
  uint64_t n = crn_align16((crn_row_count(desc) + 1) * entry);
  n += crn_align16(counts[0] * 4) + crn_align16(counts[1] * 4) + crn_align16(counts[2] * 2) +
       crn_align16(counts[3] * 6);
  n += crn_model_bytes_bound(512);
  if (counts[0]) n += crn_model_bytes_bound(counts[0]) + crn_model_bytes_bound(counts[1]);
  if (counts[2]) n += crn_model_bytes_bound(counts[2]) + crn_model_bytes_bound(counts[3]);
  n += kCrnWorkTempBytes;
  return n > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(n);
}

// Checks the setup against itself: a format that the block class decodes,
// sizes within the decoder's limits, an output large enough, a window and a
// work area. False when no decode can succeed.
bool crn_setup_valid(const CrnDecodeSetup& setup);
// Readies the decoder; false (and the decoder failed) for a setup that
// crn_setup_valid refuses.
bool crn_decoder_init(CrnDecoder* decoder, const CrnDecodeSetup& setup);
// True when the next step can run with the bytes [0, available) of the file
// delivered to the window (those below `status` may have been overwritten).
bool crn_decoder_ready(const CrnDecoder* decoder, uint32_t available);
// One step: the header region first, then one band of one level and face.
// Returns kCrnStepMore (also when nothing could be done yet), kCrnStepDone
// after the last level, or kCrnStepFailed.
int8_t crn_decoder_step(CrnDecoder* decoder, uint32_t available);
// Entry `index` of the decoded row index; false past its end.
bool crn_decoder_row_entry(const CrnDecoder* decoder, uint32_t index, CrnRowEntry* out);
// The decoding state at the current chunk row, in the row index's terms:
// the bit position consumed, the pending chunk encodings and the predictors.
CrnRowEntry crn_decoder_position(const CrnDecoder* decoder);

// Decodes a whole file held in `buffer` (file byte p at buffer[p & mask],
// the buffer at least as large as the file) in one pass per level and face.
bool crn_decode_buffer(const uint8_t* buffer, uint32_t mask, const TextureDesc& desc, uint32_t first_level_offset,
                       uint32_t file_size, uint8_t* output, uint32_t output_size, uint8_t* work, uint32_t work_size);
