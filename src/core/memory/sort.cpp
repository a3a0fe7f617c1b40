/*
 * Sorts ranges in place through two engines, with thin entry points that supply only the element
 * size and the order. The comparison sorts all run introsort, which partitions around a median of
 * three, finishes short ranges by insertion and falls back to heap sort when a range has used up
 * its budget of partitions. An Ops type stands between engine and data, so the same loops serve
 * fixed sizes, run-time sizes and keys kept in a parallel array. The radix sorts move elements
 * back and forth between the range and the caller's scratch buffer, one key byte per pass.
 */
#include "core/memory/sort.h"

#include <bit>
#include <cstring>

#include "core/threads/static_reg.h"

namespace {

// The introsort shared by every instance. An Ops type gives the element size,
// greater(a, b) (a belongs after b) and swap(a, b).

constexpr size_t kInsertionLimit = 8;
// Pending ranges stay below log2 of the element count, since the smaller part
// is always taken first.
constexpr int kSortStackSize = 64;

// A range still to be sorted, with end one past its last element. The budget starts at the element
// count and falls to about three quarters at each partition, rounding down: 8, 6, 4, 3, 1, 0. At 0
// a range that is still long goes to heap sort, which bounds the work on inputs that split badly.
struct PendingRange {
  uint8_t* first;
  uint8_t* end;
  size_t budget;
};

// Elements up to this size are held aside and the greater ones shifted up
// one place each (one copy per step instead of a swap's three).
constexpr size_t kShiftLimit = 64;

// Moves each element left past every element that compares greater. Both
// forms make the same comparisons in the same order. Ops whose comparator
// must see only elements of the range (a caller's function) swap.
template <class Ops>
void insertion_sort(uint8_t* first, uint8_t* end, const Ops& ops) {
  const size_t s = ops.size();
  // Swapping in place keeps both arguments of the comparator inside the range, and it also serves
  // elements too big for the held buffer.
  if (!Ops::kMayHoldAside || s > kShiftLimit) {
    for (uint8_t* i = first + s; i < end; i += s) {
      for (uint8_t* j = i; j > first && ops.greater(j - s, j); j -= s) ops.swap(j - s, j);
    }
    return;
  }
  alignas(16) uint8_t held[kShiftLimit];
  for (uint8_t* i = first + s; i < end; i += s) {
    // An element already in place costs one comparison and no copy.
    if (!ops.greater(i - s, i)) continue;
    std::memcpy(held, i, s);
    uint8_t* j = i;
    // The first shift needs no test, since the check above has already found the left neighbour
    // greater. With 3 5 4, the 4 is held, 5 moves right, 3 is not greater, and 4 lands in the
    // middle slot. Testing j > first before comparing keeps j - s from reaching before the range.
    do {
      std::memcpy(j, j - s, s);
      j -= s;
    } while (j > first && ops.greater(j - s, held));
    std::memcpy(j, held, s);
  }
}

// Restores a max-heap below root, provided both subtrees of root are already heaps: the greater
// child rises until neither child is greater. The children of index r are 2r + 1 and 2r + 2, and
// count bounds the heap, so elements already sorted behind it are not touched.
template <class Ops>
void sift_down(uint8_t* base, size_t root, size_t count, const Ops& ops) {
  const size_t s = ops.size();
  for (;;) {
    size_t child = 2 * root + 1;
    if (child >= count) return;
    if (child + 1 < count && ops.greater(base + (child + 1) * s, base + child * s)) ++child;
    if (!ops.greater(base + child * s, base + root * s)) return;
    ops.swap(base + root * s, base + child * s);
    root = child;
  }
}

// Needs at least one element, because count - 1 would wrap at 0; introsort calls it only with
// kInsertionLimit elements or more.
template <class Ops>
void heap_sort(uint8_t* first, size_t count, const Ops& ops) {
  const size_t s = ops.size();
  // Leaves are heaps already, so building starts at the last parent and works back: with 9
  // elements, i takes 3, 2, 1, 0.
  for (size_t i = count / 2; i-- > 0;) sift_down(first, i, count, ops);
  // The greatest remaining element sits at the front; it goes to the end of the heap, which then
  // shrinks by one.
  for (size_t last = count - 1; last > 0; --last) {
    ops.swap(first, first + last * s);
    sift_down(first, 0, last, ops);
  }
}

// Works on one range at a time and keeps the others on a fixed stack, without recursion. Each
// partition puts one pivot in its final place, so both parts are strictly shorter than the range
// they came from.
template <class Ops>
void introsort(void* first_ptr, void* end_ptr, const Ops& ops) {
  const size_t s = ops.size();
  PendingRange stack[kSortStackSize];
  int pending = 0;
  uint8_t* first = static_cast<uint8_t*>(first_ptr);
  uint8_t* end = static_cast<uint8_t*>(end_ptr);
  // A null, empty or reversed range and a zero element size all leave here, before the division by
  // s.
  if (!first || end <= first || s == 0) return;
  const size_t count = static_cast<size_t>(end - first) / s;
  // The end is recomputed from whole elements, so trailing bytes short of one are left alone: 30
  // bytes of 8-byte elements sort as 3, ending at byte 24.
  PendingRange range{first, first + count * s, count};
  for (;;) {
    const size_t n = static_cast<size_t>(range.end - range.first) / s;
    if (n < kInsertionLimit) {
      insertion_sort(range.first, range.end, ops);
    } else if (range.budget == 0) {
      heap_sort(range.first, n, ops);
    } else {
      // Median of three into the first slot: second <= pivot <= last.
      uint8_t* f = range.first;
      uint8_t* second = f + s;
      uint8_t* last = range.end - s;
      // The samples are the middle, second and last elements; the old first element moves to the
      // middle slot. With middle 9, second 5 and last 2, the next swap gives second 2 and last 5,
      // and the one after gives first 5 and last 9, so the pivot is 5.
      ops.swap(f + (n / 2) * s, f);
      if (ops.greater(second, last)) ops.swap(second, last);
      if (ops.greater(f, last)) {
        ops.swap(f, last);
      } else if (ops.greater(second, f)) {
        ops.swap(f, second);
      }
      // The scans are bounded by the range as well, so that a comparator that
      // is not a strict order cannot walk them off its ends.
      uint8_t* i = second;
      uint8_t* j = last;
      // The pivot stays in the first slot until the end of the partition;
      // where the comparator allows, it is compared from a copy held aside.
      alignas(16) uint8_t held[kShiftLimit];
      // In the swapping form the pivot is read from the first slot, which stays unchanged because
      // the swaps in the loop below touch only slots from second to last.
      const uint8_t* pivot = f;
      if (Ops::kMayHoldAside && s <= kShiftLimit) {
        std::memcpy(held, f, s);
        pivot = held;
      }
      // Both scans stop at elements equal to the pivot and exchange them. That spreads duplicates
      // over both parts, where skipping them would leave one part nearly empty.
      for (;;) {
        while (i <= last && ops.greater(pivot, i)) i += s;
        while (j > f && ops.greater(j, pivot)) j -= s;
        if (j < i) break;
        ops.swap(i, j);
        i += s;
        j -= s;
      }
      // After the scans cross, j is the last slot whose element is not greater than the pivot, so
      // this exchange puts the pivot in its final place.
      ops.swap(f, j);
      const size_t budget = range.budget / 2 + range.budget / 4;
      PendingRange left{range.first, j, budget};
      PendingRange right{j + s, range.end, budget};
      // The longer part waits on the stack while the shorter is split further; the other choice
      // could leave far more ranges pending than the stack has room for.
      if (left.end - left.first >= right.end - right.first) {
        stack[pending++] = left;
        range = right;
      } else {
        stack[pending++] = right;
        range = left;
      }
      continue;
    }
    // Reached only once the current range is fully sorted by insertion or heap sort; a partition
    // continues the loop directly.
    if (pending == 0) return;
    range = stack[--pending];
  }
}

// Copying the bytes out lets a key sit at any offset, aligned or not, and be read as any trivially
// copyable type.
template <typename T>
T load(const uint8_t* bytes) {
  T v;
  std::memcpy(&v, bytes, sizeof v);
  return v;
}

void swap_bytes(uint8_t* first, uint8_t* second, size_t count) {
  for (size_t k = 0; k < count; ++k) {
    uint8_t t = first[k];
    first[k] = second[k];
    second[k] = t;
  }
}

// 32 bits at a time, then any bytes left over.
void swap_words(uint8_t* first, uint8_t* second, size_t count) {
  size_t k = 0;
  for (; k + 4 <= count; k += 4) {
    // Both words are read before either is written, so neither value is lost. A 10-byte record
    // swaps words at bytes 0 and 4, then the bytes at 8 and 9.
    uint32_t x = load<uint32_t>(first + k);
    uint32_t y = load<uint32_t>(second + k);
    std::memcpy(first + k, &y, 4);
    std::memcpy(second + k, &x, 4);
  }
  swap_bytes(first + k, second + k, count - k);
}

// Size is a compile-time constant, so element steps and copies have a fixed length. HoldAside must
// be false when greater_fn may see only addresses within the range.
template <size_t Size, class Greater, bool HoldAside = true>
struct FixedOps {
  static constexpr bool kMayHoldAside = HoldAside;
  Greater greater_fn;
  static constexpr size_t size() { return Size; }
  bool greater(const uint8_t* first, const uint8_t* second) const { return greater_fn(first, second); }
  void swap(uint8_t* first, uint8_t* second) const {
    uint8_t t[Size];
    std::memcpy(t, first, Size);
    std::memcpy(first, second, Size);
    std::memcpy(second, t, Size);
  }
};

template <size_t Size, bool HoldAside = true, class Greater>
void sort_fixed(void* first, void* end, Greater greater) {
  introsort(first, end, FixedOps<Size, Greater, HoldAside>{greater});
}

// The counterpart of FixedOps for a size known only at run time. Its swap works piecewise and so
// needs no buffer for a whole record.
template <class Greater, bool ByteSwap = false, bool HoldAside = true>
struct RecordOps {
  static constexpr bool kMayHoldAside = HoldAside;
  size_t record_size;
  Greater greater_fn;
  size_t size() const { return record_size; }
  bool greater(const uint8_t* first, const uint8_t* second) const { return greater_fn(first, second); }
  void swap(uint8_t* first, uint8_t* second) const {
    if (ByteSwap) {
      swap_bytes(first, second, record_size);
    } else {
      swap_words(first, second, record_size);
    }
  }
};

template <bool ByteSwap = false, bool HoldAside = true, class Greater>
void sort_records(void* first, void* end, size_t size, Greater greater) {
  introsort(first, end, RecordOps<Greater, ByteSwap, HoldAside>{size, greater});
}

// The element and its parallel key swap together.
template <typename T>
struct ParallelKeyOps {
  static constexpr bool kMayHoldAside = false;  // the key lives outside the element
  ptrdiff_t distance;
  static constexpr size_t size() { return sizeof(T); }
  // The distance counts bytes from the element, not elements: at distance 200, the element at byte
  // 6 has its key at byte 206.
  bool greater(const uint8_t* first, const uint8_t* second) const { return load<T>(first + distance) > load<T>(second + distance); }
  void swap(uint8_t* first, uint8_t* second) const {
    swap_bytes(first, second, sizeof(T));
    // At distance 0 the element is its own key, and a second swap would undo the first.
    if (distance != 0) swap_bytes(first + distance, second + distance, sizeof(T));
  }
};

// Subtracting unsigned lets the order run across the wrap: 5 comes after 0xFFFFFFFE, as the
// difference is 7. The order is consistent only while the values lie within less than 2^31 of each
// other; at exactly 2^31 apart neither is greater.
bool wrap_greater(uint32_t first, uint32_t second) { return static_cast<int32_t>(first - second) > 0; }

template <typename T>
int compare3(T first, T second) {
  return first < second ? -1 : (first > second ? 1 : 0);
}

// ---- Radix sorts ----
// Only the key bytes in which some elements differ are sorted on: one pass
// finds them, one counts a histogram for each, then one pass per byte moves
// the elements.

constexpr int kRadixBuckets = 256;

// Elem: the element type; Key: an unsigned integer type wide enough for the
// key; key_of gives an element's key; digit_of(element, bit) gives the 8
// bits of its key from `bit` up (zeros past the key's top).
template <typename Elem, typename Key, typename KeyOf, typename DigitOf>
void radix_sort(Elem* first, Elem* end, Elem* scratch, int shift, KeyOf key_of, DigitOf digit_of) {
  constexpr int kKeyBits = int(sizeof(Key) * 8);
  // The bound on shift also keeps the shift of differ below the key's width, as the language
  // requires.
  if (!first || end - first < 2 || shift < 0 || shift >= kKeyBits) return;
  const size_t n = size_t(end - first);
  const Key key0 = key_of(first[0]);
  Key differ = 0;
  // A bit ends up set exactly when some key differs there from the first, so a byte of zeros marks
  // a digit shared by the whole range.
  for (size_t i = 1; i < n; i++) differ |= key_of(first[i]) ^ key0;
  differ >>= shift;
  constexpr int kMaxDigits = kKeyBits / 8;
  int at[kMaxDigits];  // key bit of each byte sorted on, lowest first
  int digits = 0;
  // Digits are cut from shift upwards, not at byte boundaries of the key: with a 64-bit key and
  // shift 10 they start at bits 10, 18 and so on to 58, the last holding only 6 key bits.
  for (int bit = 0; bit < kKeyBits - shift; bit += 8)
    if ((differ >> bit) & 0xff) at[digits++] = shift + bit;
  // Keys equal from shift up are already in stable order.
  if (digits == 0) return;
  size_t counts[kMaxDigits][kRadixBuckets];
  std::memset(counts, 0, sizeof(size_t) * kRadixBuckets * size_t(digits));
  // One read of the elements fills every histogram; they stay valid through the passes, because
  // moving elements does not change how often a digit occurs.
  for (size_t i = 0; i < n; i++)
    for (int d = 0; d < digits; d++) counts[d][digit_of(first[i], at[d])]++;
  Elem* src = first;
  Elem* dst = scratch;
  for (int d = 0; d < digits; d++) {
    size_t* count = counts[d];
    size_t offset = 0;
    // Turns each count into the index where its bucket starts: counts 2, 0, 3 become 0, 2, 2.
    for (int b = 0; b < kRadixBuckets; b++) {
      const size_t c = count[b];
      count[b] = offset;
      offset += c;
    }
    const int bit = at[d];
    // Reading in ascending order and advancing the bucket's index keeps equal digits in their
    // previous order. Later passes rely on this to preserve the order made by the lower digits.
    for (size_t i = 0; i < n; i++) dst[count[digit_of(src[i], bit)]++] = src[i];
    Elem* t = src;
    src = dst;
    dst = t;
  }
  // After an odd number of passes the result lies in scratch and must be copied back.
  if (src != first) std::memcpy(first, src, n * sizeof(Elem));
}

// Two words, the low one first: the key's bytes lie in memory in their
// order, so a digit is two bytes read and shifted.
struct Words128 {
  uint64_t low;
  uint64_t high;
};
static_assert(sizeof(Words128) == 16, "16-byte records");
static_assert(std::endian::native == std::endian::little, "the key's bytes in order");

// Clamping the byte to 14 keeps the two-byte read inside the 16-byte record. Bit 20 reads bytes 2
// and 3 and shifts by 4; bit 123 reads bytes 14 and 15 and shifts by 11, leaving the top 5 key
// bits with zeros above. Bit must lie in 0 to 127.
size_t words128_digit(const Words128& words, int bit) {
  const int byte = (bit >> 3) < 14 ? bit >> 3 : 14;
  uint16_t pair;
  std::memcpy(&pair, reinterpret_cast<const uint8_t*>(&words) + byte, sizeof pair);
  return size_t(pair >> (bit - 8 * byte)) & 0xff;
}

}  // namespace

void sort_u64_radix_by_high_bits(uint64_t* first, uint64_t* end, uint64_t* scratch, int shift) {
  radix_sort<uint64_t, uint64_t>(
      first, end, scratch, shift, [](uint64_t value) { return value; },
      [](uint64_t value, int bit) { return size_t(value >> bit) & 0xff; });
}

// Both buffers are accessed as Words128 and need its alignment. The assembled 128-bit value serves
// only to find the differing bytes; the passes read their digits straight from memory.
void sort_records16_radix_by_u128(void* first, void* end, void* scratch, int shift) {
  radix_sort<Words128, unsigned __int128>(
      static_cast<Words128*>(first), static_cast<Words128*>(end), static_cast<Words128*>(scratch), shift,
      [](const Words128& words) { return (unsigned __int128)words.high << 64 | words.low; }, words128_digit);
}

void sort_i32(int32_t* first, int32_t* end) {
  sort_fixed<4>(first, end, [](const uint8_t* first, const uint8_t* second) { return load<int32_t>(first) > load<int32_t>(second); });
}

void sort_u32(uint32_t* first, uint32_t* end) {
  sort_fixed<4>(first, end, [](const uint8_t* first, const uint8_t* second) { return load<uint32_t>(first) > load<uint32_t>(second); });
}

void sort_i32_diff(uint32_t* first, uint32_t* end) {
  sort_fixed<4>(first, end,
                [](const uint8_t* first, const uint8_t* second) { return wrap_greater(load<uint32_t>(first), load<uint32_t>(second)); });
}

void sort_u16_by_parallel_key(uint16_t* first, uint16_t* end, ptrdiff_t key_distance) {
  introsort(first, end, ParallelKeyOps<uint16_t>{key_distance});
}

void sort_u32_by_parallel_key(uint32_t* first, uint32_t* end, ptrdiff_t key_distance) {
  introsort(first, end, ParallelKeyOps<uint32_t>{key_distance});
}

void sort_records_by_i32(void* first, void* end, size_t size, size_t key_offset) {
  sort_records(first, end, size, [key_offset](const uint8_t* first, const uint8_t* second) {
    return load<int32_t>(first + key_offset) > load<int32_t>(second + key_offset);
  });
}

void sort_records_by_u32(void* first, void* end, size_t size, size_t key_offset) {
  sort_records(first, end, size, [key_offset](const uint8_t* first, const uint8_t* second) {
    return load<uint32_t>(first + key_offset) > load<uint32_t>(second + key_offset);
  });
}

void sort_records_by_i32_diff(void* first, void* end, size_t size, size_t key_offset) {
  sort_records(first, end, size, [key_offset](const uint8_t* first, const uint8_t* second) {
    return wrap_greater(load<uint32_t>(first + key_offset), load<uint32_t>(second + key_offset));
  });
}

// Keys should hold no NaN: it compares as neither greater nor less than any number, so records
// around it may stay out of order. Negative and positive zero count as equal.
void sort_records_by_f32(void* first, void* end, size_t size, size_t key_offset) {
  sort_records(first, end, size, [key_offset](const uint8_t* first, const uint8_t* second) {
    return load<float>(first + key_offset) > load<float>(second + key_offset);
  });
}

// The 8-byte key must lie within the record, so key_offset is at most 8.
void sort_records16_by_u64(void* first, void* end, size_t key_offset) {
  sort_fixed<16>(first, end, [key_offset](const uint8_t* first, const uint8_t* second) {
    return load<uint64_t>(first + key_offset) > load<uint64_t>(second + key_offset);
  });
}

void sort_records16_by_i64(void* first, void* end, size_t key_offset) {
  sort_fixed<16>(first, end, [key_offset](const uint8_t* first, const uint8_t* second) {
    return load<int64_t>(first + key_offset) > load<int64_t>(second + key_offset);
  });
}

// The false HoldAside argument makes the engine swap in place, so cmp receives pointers to
// elements of the range and not to a held copy.
void sort_records_cmp(void* first, void* end, size_t size, SortCmpFn cmp, void* context) {
  sort_records<false, false>(first, end, size,
                             [cmp, context](const uint8_t* first, const uint8_t* second) { return cmp(first, second, context) > 0; });
}

void sort_records_cmp_bytes(void* first, void* end, size_t size, SortCmpFn cmp, void* context) {
  sort_records<true, false>(first, end, size,
                            [cmp, context](const uint8_t* first, const uint8_t* second) { return cmp(first, second, context) > 0; });
}

void sort_records_cmp_adapter(void* context, SortCmpFn cmp, size_t size, void* first, void* end) {
  sort_records_cmp(first, end, size, cmp, context);
}

void sort_u16_cmp(uint16_t* first, uint16_t* end, SortCmpFn cmp, void* context) {
  sort_fixed<2, false>(first, end, [cmp, context](const uint8_t* first, const uint8_t* second) { return cmp(first, second, context) > 0; });
}

void sort_u64(uint64_t* first, uint64_t* end) {
  sort_fixed<8>(first, end, [](const uint8_t* first, const uint8_t* second) { return load<uint64_t>(first) > load<uint64_t>(second); });
}

// Values that agree from shift up may end in any order: at shift 4, 0x1F and 0x12 are equal.
void sort_u64_by_high_bits(uint64_t* first, uint64_t* end, int shift) {
  sort_fixed<8>(first, end, [shift](const uint8_t* first, const uint8_t* second) {
    return load<uint64_t>(first) >> shift > load<uint64_t>(second) >> shift;
  });
}

void sort_records16_by_u128(void* first, void* end) {
  sort_fixed<16>(first, end, [](const uint8_t* first, const uint8_t* second) {
    const unsigned __int128 x = (unsigned __int128)load<uint64_t>(first + 8) << 64 | load<uint64_t>(first);
    const unsigned __int128 y = (unsigned __int128)load<uint64_t>(second + 8) << 64 | load<uint64_t>(second);
    return x > y;
  });
}

void sort_records24_a(void* first, void* end) {
  sort_fixed<24>(first, end, [](const uint8_t* first, const uint8_t* second) {
    // The subtraction is done unsigned and then read as signed, so this first key follows
    // wrap-around order while the tie-breakers below compare by plain value.
    const int32_t d = static_cast<int32_t>(load<uint32_t>(first + 4) - load<uint32_t>(second + 4));
    int c = compare3(d, 0);
    if (c == 0) c = compare3(load<int64_t>(first + 16), load<int64_t>(second + 16));
    if (c == 0) c = compare3(load<uint32_t>(first + 12), load<uint32_t>(second + 12));
    if (c == 0) c = compare3(load<uint16_t>(first + 8), load<uint16_t>(second + 8));
    return c > 0;
  });
}

void sort_records24_b(void* first, void* end) {
  sort_fixed<24>(first, end, [](const uint8_t* first, const uint8_t* second) {
    int c = compare3(load<int64_t>(first), load<int64_t>(second));
    if (c == 0) c = compare3(load<int64_t>(first + 8), load<int64_t>(second + 8));
    if (c == 0) c = compare3(load<int64_t>(first + 16), load<int64_t>(second + 16));
    return c > 0;
  });
}

// Bytes 16 to 23 take no part, so records equal in the first two keys end in no particular order.
void sort_records24_c(void* first, void* end) {
  sort_fixed<24>(first, end, [](const uint8_t* first, const uint8_t* second) {
    int c = compare3(load<int64_t>(first), load<int64_t>(second));
    if (c == 0) c = compare3(load<int64_t>(first + 8), load<int64_t>(second + 8));
    return c > 0;
  });
}

// The sort is not stable, so the position is compared explicitly to keep list order among equal
// priorities. Each node pointer is dereferenced and must not be null.
void core_sort_callback_nodes(CallbackNodePair* first, CallbackNodePair* end) {
  sort_fixed<sizeof(CallbackNodePair)>(first, end, [](const uint8_t* first, const uint8_t* second) {
    const CallbackNodePair pa = load<CallbackNodePair>(first);
    const CallbackNodePair pb = load<CallbackNodePair>(second);
    int c = compare3(pa.node->priority, pb.node->priority);
    if (c == 0) c = compare3(pa.position, pb.position);
    return c > 0;
  });
}
