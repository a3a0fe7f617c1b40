/*
 * Packs a sequence of equally sized visibility cells into a header, the first and last cells in
 * full, and a stream of the differences between neighbours. pvs_read_text fills the cells, and
 * pvs_write_file checks them before pvs_encode_stream compares them pairwise. Differences are XOR
 * masks, so the same records turn a cell into the next or back again.
 */
#include "tools/pvs_writer/pvs_writer.h"

#include <cmath>
#include <cstring>
#include <map>
#include <sstream>

namespace {

constexpr uint32_t kMaxRecordSteps = 254;  // a record's length n = steps + 1 fits a byte

void put_be16(std::vector<uint8_t>* out, size_t at, uint32_t value) {
  (*out)[at] = uint8_t(value >> 8);
  (*out)[at + 1] = uint8_t(value);
}
void put_be32(std::vector<uint8_t>* out, size_t at, uint32_t value) {
  put_be16(out, at, value >> 16);
  put_be16(out, at + 2, value & 0xFFFF);
}

// One record's bytes: mask, first index (high byte first), steps.
struct PvsRecord {
  std::vector<uint8_t> bytes;
  // Counts the first index as one plus the steps. Only valid for a filled record: for the empty
  // boundary record the subtraction would wrap.
  uint32_t length() const { return uint32_t(bytes.size()) - 2; }
};

// The records that turn cell a into cell b: the changed bytes grouped by
// their XOR mask, each group as runs of steps from its first index.
void pvs_diff_records(const std::vector<uint8_t>& first, const std::vector<uint8_t>& second, std::vector<PvsRecord>* out) {
  // Indices are collected in rising order, so the gaps below are positive, and the map's order
  // makes the output repeatable. Both cells must have the same size, as second is indexed by
  // first's length.
  std::map<uint8_t, std::vector<uint32_t>> by_mask;
  for (uint32_t i = 0; i < first.size(); ++i)
    if (first[i] != second[i]) by_mask[uint8_t(first[i] ^ second[i])].push_back(i);
  for (const auto& [mask, indices] : by_mask) {
    PvsRecord r;
    uint32_t at = 0;
    uint32_t steps = 0;
    for (const uint32_t index : indices) {
      std::vector<uint8_t> moves;
      if (!r.bytes.empty()) {
        uint32_t gap = index - at;
        // A move with the top bit set skips 128 * k places, k being 1 to 128; the closing move, 0
        // to 127, lands on the changed byte. A gap of 300 becomes 81 2C: 2 * 128 + 44. A gap of
        // 256 still needs its closing 00.
        while (gap > 127) {
          const uint32_t k = gap / 128 < 128 ? gap / 128 : 128;
          moves.push_back(uint8_t(0x80 | (k - 1)));
          gap -= 128 * k;
        }
        moves.push_back(uint8_t(gap));
      }
      // When the moves would not fit, a new record starts at this index, given in full, and the
      // moves are dropped. A gap is therefore never split between records.
      if (r.bytes.empty() || steps + moves.size() > kMaxRecordSteps) {
        if (!r.bytes.empty()) out->push_back(r);
        r.bytes = {mask, uint8_t(index >> 8), uint8_t(index)};
        steps = 0;
      } else {
        r.bytes.insert(r.bytes.end(), moves.begin(), moves.end());
        steps += uint32_t(moves.size());
      }
      at = index;
    }
    // The group's last record is still pending here; it is never empty, since each mask has at
    // least one index.
    out->push_back(r);
  }
}

}  // namespace

std::vector<uint8_t> pvs_encode_stream(const PvsCells& in, uint32_t* last_cell_offset) {
  // Every transition's records, then an empty record: the cell boundary.
  std::vector<PvsRecord> chain;
  for (size_t c = 1; c < in.cells.size(); ++c) {
    pvs_diff_records(in.cells[c - 1], in.cells[c], &chain);
    chain.push_back({});
  }
  std::vector<uint8_t> out;
  uint32_t before = 0;
  // Each link byte is the XOR of the lengths on either side, so knowing one length gives the other
  // in both directions. One changed byte between two cells yields 01, mask, two index bytes, 01,
  // 00, with the last cell's offset at 5.
  for (const PvsRecord& r : chain) {
    const uint32_t n = r.bytes.empty() ? 0 : r.length();
    out.push_back(uint8_t(before ^ n));
    out.insert(out.end(), r.bytes.begin(), r.bytes.end());
    before = n;
  }
  *last_cell_offset = uint32_t(out.size());
  out.push_back(uint8_t(before));
  return out;
}

bool pvs_write_file(const PvsCells& in, std::vector<uint8_t>* out, std::string* error) {
  if (in.cells.empty() || in.cells.size() > 0xFFFF) {
    *error = "a visibility file holds 1 to 65535 cells";
    return false;
  }
  if (!std::isfinite(in.rate) || in.rate < 0.0f) {
    *error = "the cell rate must be finite and not negative";
    return false;
  }
  // The encoder relies on equal sizes, so this check must come before it.
  for (const auto& cell : in.cells)
    if (cell.size() != in.set_size) {
      *error = "every cell must hold " + std::to_string(in.set_size) + " bytes";
      return false;
    }
  uint32_t last = 0;
  const std::vector<uint8_t> stream = pvs_encode_stream(in, &last);
  out->assign(kPvsHeaderBytes, 0);
  out->at(0) = 'P';
  out->at(1) = 'V';
  out->at(2) = 'S';
  out->at(3) = 'F';
  out->at(4) = kPvsVersion;
  uint32_t rate_bits;
  static_assert(sizeof rate_bits == sizeof in.rate);
  std::memcpy(&rate_bits, &in.rate, 4);
  put_be32(out, 16, rate_bits);
  put_be16(out, 40, uint32_t(in.cells.size()));
  put_be16(out, 42, in.set_size);
  put_be32(out, 44, 0);
  // Both values are offsets within the stream, not the file: where the chain starts at the first
  // cell and where it ends at the last.
  put_be32(out, 48, last);
  out->insert(out->end(), in.cells.front().begin(), in.cells.front().end());
  out->insert(out->end(), in.cells.back().begin(), in.cells.back().end());
  out->insert(out->end(), stream.begin(), stream.end());
  return true;
}

bool pvs_read_text(const std::string& text, PvsCells* out, std::string* error) {
  *out = PvsCells{};
  std::istringstream lines(text);
  std::string line;
  int number = 0;
  bool have_size = false;
  while (std::getline(lines, line)) {
    ++number;
    if (const size_t hash = line.find('#'); hash != std::string::npos) line.resize(hash);
    std::istringstream words(line);
    std::string word;
    if (!(words >> word)) continue;
    const std::string where = "line " + std::to_string(number) + ": ";
    if (word == "rate") {
      // The comma operator stores the message first and then makes the return value false.
      if (!(words >> out->rate)) return *error = where + "rate needs a number", false;
    } else if (word == "size") {
      uint32_t s = 0;
      if (!(words >> s) || s > 0xFFFF) return *error = where + "size needs 0 to 65535", false;
      out->set_size = uint16_t(s);
      have_size = true;
    } else if (word == "cell") {
      if (!have_size) return *error = where + "size must come before the cells", false;
      std::string hex;
      // Joins the words, so hex digits may be spaced freely. The cell's length is checked against
      // size later, in pvs_write_file.
      for (std::string part; words >> part;) hex += part;
      if (hex.size() % 2 != 0) return *error = where + "odd number of hex digits", false;
      std::vector<uint8_t> cell;
      for (size_t i = 0; i < hex.size(); i += 2) {
        char* end = nullptr;
        const std::string pair = hex.substr(i, 2);
        const unsigned long v = std::strtoul(pair.c_str(), &end, 16);
        // Both characters must be consumed: "1G" stops after one digit and is refused.
        if (end != pair.c_str() + 2) return *error = where + "not a hex byte: " + pair, false;
        cell.push_back(uint8_t(v));
      }
      out->cells.push_back(std::move(cell));
    } else {
      return *error = where + "unknown word " + word, false;
    }
  }
  return true;
}
