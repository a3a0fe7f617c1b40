/*
 * Runs the sort routines over six input shapes and ten sizes and compares them with std::sort,
 * std::stable_sort or an order check. Keys are signed, unsigned, wrap-around, float, 64-bit and
 * 128-bit, inside records or in a parallel array. Records carry their original index, so a check
 * can prove that no record was lost, doubled or torn. Comparator versions pass a context pointer,
 * which the tests use to count calls, to watch for pointers outside the range and to feed hostile
 * answers.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <tuple>
#include <vector>

#include "core/memory/sort.h"
#include "core/threads/static_reg.h"

namespace {

// Inputs that break naive quicksorts, plus random ones (fixed seeds).
enum class Shape { kRandom, kSorted, kReversed, kAllEqual, kFewValues, kOrganPipe };
constexpr Shape kShapes[] = {Shape::kRandom,   Shape::kSorted,    Shape::kReversed,
                             Shape::kAllEqual, Shape::kFewValues, Shape::kOrganPipe};
// Covers empty and single-element ranges, the seven elements that are sorted by insertion alone,
// sizes just above that, and larger ranges that are not all round numbers.
constexpr size_t kSizes[] = {0, 1, 2, 7, 8, 9, 31, 100, 1000, 4099};

std::vector<int32_t> make_keys(Shape shape, size_t count, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<int32_t> v(count);
  for (size_t i = 0; i < count; ++i) {
    switch (shape) {
      case Shape::kRandom: v[i] = static_cast<int32_t>(rng()); break;
      // Starting at -50 puts negative keys in the input, so signed and unsigned sorts must give
      // different results.
      case Shape::kSorted: v[i] = static_cast<int32_t>(i) - 50; break;
      case Shape::kReversed: v[i] = static_cast<int32_t>(count - i); break;
      case Shape::kAllEqual: v[i] = 7; break;
      case Shape::kFewValues: v[i] = static_cast<int32_t>(rng() % 3) - 1; break;
      // Rises to the middle and falls again: eight elements give 0 1 2 3 4 3 2 1.
      case Shape::kOrganPipe: v[i] = static_cast<int32_t>(i < count / 2 ? i : count - i); break;
    }
  }
  return v;
}

// Runs `check` for every shape and size.
template <typename Fn>
void for_each_input(Fn check) {
  // Each input gets its own seed, but the sequence is the same on every run, so a failure can be
  // repeated.
  uint32_t seed = 1;
  for (Shape shape : kShapes) {
    for (size_t n : kSizes) check(make_keys(shape, n, seed++), static_cast<int>(shape));
  }
}

TEST(Sort, I32MatchesStdSort) {
  for_each_input([](std::vector<int32_t> items, int shape) {
    std::vector<int32_t> expected = items;
    std::sort(expected.begin(), expected.end());
    sort_i32(items.data(), items.data() + items.size());
    EXPECT_EQ(items, expected) << "shape " << shape << " size " << items.size();
  });
}

TEST(Sort, U32IsUnsigned) {
  for_each_input([](const std::vector<int32_t>& keys, int shape) {
    std::vector<uint32_t> v(keys.begin(), keys.end());
    std::vector<uint32_t> expected = v;
    std::sort(expected.begin(), expected.end());
    sort_u32(v.data(), v.data() + v.size());
    EXPECT_EQ(v, expected) << "shape " << shape << " size " << v.size();
  });
  // As signed numbers this pair is already in order; only an unsigned comparison swaps it.
  uint32_t pair[] = {0x80000000u, 0x7FFFFFFFu};
  sort_u32(pair, pair + 2);
  EXPECT_EQ(pair[0], 0x7FFFFFFFu);
}

// Takes the sign of the 32-bit difference: 0xFFFFFFFF - 1 is -2 as a signed number, so 0xFFFFFFFF
// comes before 1.
bool wrap_less(uint32_t first, uint32_t second) { return static_cast<int32_t>(first - second) < 0; }

TEST(Sort, WrapAroundDifference) {
  uint32_t pair[] = {0x80000000u, 0x7FFFFFFFu};
  sort_i32_diff(pair, pair + 2);
  EXPECT_EQ(pair[0], 0x7FFFFFFFu);  // difference 1: after, unlike the signed order
  uint32_t other[] = {0x00000001u, 0xFFFFFFFFu};
  sort_i32_diff(other, other + 2);
  EXPECT_EQ(other[0], 0xFFFFFFFFu);  // difference -2: before

  // Within a window narrower than 2^31 the order is total: sequence numbers
  // that wrapped past zero sort after the ones before it.
  for_each_input([](const std::vector<int32_t>& keys, int shape) {
    std::vector<uint32_t> v;
    // The keys cover 8192 values starting 4096 below the wrap: an offset of 0xFFF gives 0xFFFFFFFF
    // and 0x1000 gives 0.
    for (int32_t k : keys) v.push_back(0xFFFFF000u + static_cast<uint32_t>(k & 0x1FFF));
    std::vector<uint32_t> expected = v;
    std::sort(expected.begin(), expected.end(), wrap_less);
    sort_i32_diff(v.data(), v.data() + v.size());
    EXPECT_EQ(v, expected) << "shape " << shape << " size " << v.size();
  });
}

// 12-byte records: the key at byte 4 between two payload words.
struct Rec12 {
  uint32_t id;
  int32_t key;
  uint32_t tail;
};

std::vector<Rec12> make_records(const std::vector<int32_t>& keys) {
  std::vector<Rec12> v;
  // id is the original position and tail its complement, so a record put together from two others
  // no longer matches itself.
  for (size_t i = 0; i < keys.size(); ++i) v.push_back(Rec12{static_cast<uint32_t>(i), keys[i], ~static_cast<uint32_t>(i)});
  return v;
}

// Keys ascending by `less`, and the same records as before (the sort is not
// stable, so ties may come in any order).
template <typename Less>
void expect_sorted_permutation(const std::vector<Rec12>& before, std::vector<Rec12> after, Less less,
                               const char* what) {
  ASSERT_EQ(before.size(), after.size()) << what;
  for (size_t i = 1; i < after.size(); ++i) {
    // Asks only that no element is less than the one before it, which lets equal keys pass in any
    // order.
    EXPECT_FALSE(less(after[i], after[i - 1])) << what << " at " << i;
  }
  std::vector<uint32_t> ids;
  for (const Rec12& r : after) {
    // Must stop the test on failure, because the id is used as an index into before on the next
    // line.
    ASSERT_LT(r.id, before.size()) << what;
    EXPECT_EQ(r.key, before[r.id].key) << what;
    EXPECT_EQ(r.tail, ~r.id) << what;
    ids.push_back(r.id);
  }
  std::sort(ids.begin(), ids.end());
  // The sorted ids have to be exactly 0, 1, 2 and so on, so a lost or doubled record is found.
  for (size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(ids[i], i) << what;
}

TEST(Sort, RecordsByKeyAtOffset) {
  for_each_input([](const std::vector<int32_t>& keys, int) {
    const std::vector<Rec12> before = make_records(keys);
    std::vector<Rec12> v = before;
    sort_records_by_i32(v.data(), v.data() + v.size(), sizeof(Rec12), offsetof(Rec12, key));
    expect_sorted_permutation(before, v, [](const Rec12& first, const Rec12& second) { return first.key < second.key; }, "i32");

    v = before;
    // The same four bytes are now read as unsigned, so a key of -1 moves from the front to the
    // very end.
    sort_records_by_u32(v.data(), v.data() + v.size(), sizeof(Rec12), offsetof(Rec12, key));
    expect_sorted_permutation(before, v,
                              [](const Rec12& first, const Rec12& second) {
                                return static_cast<uint32_t>(first.key) < static_cast<uint32_t>(second.key);
                              },
                              "u32");

    // The wrap-around order is a true order only for keys within 2^31 of each other.
    std::vector<Rec12> narrow = before;
    // The window runs from 0x7FFFF000 to 0x80000FFF. It crosses the point where signed values turn
    // negative, so a plain signed sort would put the upper half first.
    for (Rec12& r : narrow) r.key = static_cast<int32_t>(0x7FFFF000u + static_cast<uint32_t>(r.key & 0x1FFF));
    v = narrow;
    sort_records_by_i32_diff(v.data(), v.data() + v.size(), sizeof(Rec12), offsetof(Rec12, key));
    expect_sorted_permutation(narrow, v,
                              [](const Rec12& first, const Rec12& second) {
                                return wrap_less(static_cast<uint32_t>(first.key), static_cast<uint32_t>(second.key));
                              },
                              "i32 diff");

    std::vector<Rec12> floats = before;
    for (Rec12& r : floats) {
      // Quarters within -249.75 to 249.75 are exact and never NaN, so the float order is well
      // defined. Negative floats have bit patterns that run the other way as integers, so a sort
      // on the raw bits would fail.
      float f = static_cast<float>(r.key % 1000) * 0.25f;
      std::memcpy(&r.key, &f, 4);
    }
    v = floats;
    sort_records_by_f32(v.data(), v.data() + v.size(), sizeof(Rec12), offsetof(Rec12, key));
    expect_sorted_permutation(floats, v,
                              [](const Rec12& first, const Rec12& second) {
                                float fa, fb;
                                std::memcpy(&fa, &first.key, 4);
                                std::memcpy(&fb, &second.key, 4);
                                return fa < fb;
                              },
                              "f32");
  });
}

TEST(Sort, Records16By64BitKey) {
  struct Rec16 {
    uint64_t value;
    uint64_t key;
  };
  for_each_input([](const std::vector<int32_t>& keys, int shape) {
    std::vector<Rec16> v;
    for (size_t i = 0; i < keys.size(); ++i) {
      // The key sits in the upper half and the lower half is the same for all. A source key of -1
      // is among the largest as unsigned and negative as signed, which separates the two sorts
      // below.
      v.push_back(Rec16{i, (static_cast<uint64_t>(static_cast<uint32_t>(keys[i])) << 32) ^ 0x80000000ull});
    }
    std::vector<Rec16> u = v;
    sort_records16_by_u64(u.data(), u.data() + u.size(), offsetof(Rec16, key));
    for (size_t i = 1; i < u.size(); ++i) EXPECT_LE(u[i - 1].key, u[i].key) << "shape " << shape;

    sort_records16_by_i64(v.data(), v.data() + v.size(), offsetof(Rec16, key));
    for (size_t i = 1; i < v.size(); ++i) {
      EXPECT_LE(static_cast<int64_t>(v[i - 1].key), static_cast<int64_t>(v[i].key)) << "shape " << shape;
    }
    // value still names the original position, so the key can be rebuilt from keys and compared.
    for (const Rec16& r : v) EXPECT_EQ(r.key, (static_cast<uint64_t>(static_cast<uint32_t>(keys[r.value])) << 32) ^ 0x80000000ull);
  });
}

// The radix sorts keep equal keys in their order: the same result as a
// stable sort by the bits from the shift up, with the bits below (here an
// element's index) riding along. Keys spread over chosen bytes, so that
// shared bytes are skipped and keys cross the middle of the 128-bit value.
TEST(Sort, RadixSortsAreStableByTheHighBits) {
  for_each_input([](const std::vector<int32_t>& keys, int shape) {
    const size_t n = keys.size();
    // The source key fills bits 31 to 62 and the index the bits below. Shift 0 sorts by both, 40
    // ignores the low nine bits of the key, and 63 leaves all keys equal, so the input order must
    // survive.
    for (int shift : {0, 7, 16, 40, 63}) {
      std::vector<uint64_t> v(n), scratch(n);
      for (size_t i = 0; i < n; ++i) v[i] = uint64_t(uint32_t(keys[i])) << 31 ^ (i & 0x7fffffff);
      std::vector<uint64_t> want = v;
      std::stable_sort(want.begin(), want.end(), [shift](uint64_t first, uint64_t second) { return first >> shift < second >> shift; });
      sort_u64_radix_by_high_bits(v.data(), v.data() + n, scratch.data(), shift);
      EXPECT_EQ(v, want) << "shape " << shape << " n " << n << " shift " << shift;
    }
    struct Words {
      uint64_t low, high;
      // Needed to compare whole vectors, including the bits below the shift.
      bool operator==(const Words&) const = default;
    };
    // Keys across the middle, and in the top bytes (the last byte read).
    for (const int place : {50, 96}) {
      // With the key at bit 50 it covers bits 50 to 81 and so both words; at 96 it fills the top
      // 32 bits. Shift 127 keeps one bit, so nearly everything is a tie and only stability decides
      // the order.
      for (int shift : {0, 20, 64, 100, 127}) {
        std::vector<Words> v(n), scratch(n);
        for (size_t i = 0; i < n; ++i) {
          const unsigned __int128 k = (unsigned __int128)uint32_t(keys[i]) << place | i;
          v[i] = Words{uint64_t(k), uint64_t(k >> 64)};
        }
        auto value = [](const Words& words) { return (unsigned __int128)words.high << 64 | words.low; };
        std::vector<Words> want = v;
        std::stable_sort(want.begin(), want.end(),
                         [&](const Words& first, const Words& second) { return value(first) >> shift < value(second) >> shift; });
        sort_records16_radix_by_u128(v.data(), v.data() + n, scratch.data(), shift);
        EXPECT_TRUE(v == want) << "shape " << shape << " n " << n << " place " << place << " shift " << shift;
      }
    }
  });
}

TEST(Sort, ParallelKeysMoveWithTheirElements) {
  for_each_input([](const std::vector<int32_t>& keys, int shape) {
    const size_t n = keys.size();
    // Elements first, then their keys, in one block.
    std::vector<uint32_t> block32(2 * n + 1);
    // The extra entry keeps the block from being empty when n is 0.
    std::vector<uint16_t> block16(2 * n + 1);
    for (size_t i = 0; i < n; ++i) {
      block32[i] = static_cast<uint32_t>(i);
      block32[n + i] = static_cast<uint32_t>(keys[i]);
      // The largest size is 4099, so an index fits in 16 bits without loss.
      block16[i] = static_cast<uint16_t>(i);
      block16[n + i] = static_cast<uint16_t>(keys[i]);
    }
    // The last argument is the distance in bytes from an element to its key, not a count of
    // elements: for n = 100 it is 400 here and 200 for the 16-bit sort.
    sort_u32_by_parallel_key(block32.data(), block32.data() + n, static_cast<ptrdiff_t>(n * 4));
    sort_u16_by_parallel_key(block16.data(), block16.data() + n, static_cast<ptrdiff_t>(n * 2));
    for (size_t i = 0; i < n; ++i) {
      // An element is its own original index, so keys[element] tells which key must have travelled
      // with it.
      EXPECT_EQ(block32[n + i], static_cast<uint32_t>(keys[block32[i]])) << "shape " << shape;
      EXPECT_EQ(block16[n + i], static_cast<uint16_t>(keys[block16[i]])) << "shape " << shape;
      if (i > 0) {
        EXPECT_LE(block32[n + i - 1], block32[n + i]) << "shape " << shape;
        EXPECT_LE(block16[n + i - 1], block16[n + i]) << "shape " << shape;
      }
    }
  });
}

// Counts calls and checks that every element handed over lies in the range.
struct CmpProbe {
  const uint8_t* first;
  const uint8_t* end;
  size_t size;
  uint64_t calls = 0;
  bool outside = false;
  void seen(const void* bytes) {
    const uint8_t* b = static_cast<const uint8_t*>(bytes);
    // Besides the bounds, the offset must be a multiple of the record size. A sort that compared
    // against a pivot copied to a buffer of its own would be reported too.
    if (b < first || b >= end || (b - first) % size != 0) outside = true;
  }
};

int cmp_rec12(const void* first, const void* second, void* context) {
  CmpProbe* probe = static_cast<CmpProbe*>(context);
  ++probe->calls;
  probe->seen(first);
  probe->seen(second);
  int32_t ka, kb;
  std::memcpy(&ka, static_cast<const uint8_t*>(first) + 4, 4);
  std::memcpy(&kb, static_cast<const uint8_t*>(second) + 4, 4);
  // Compared rather than subtracted, since the difference of two arbitrary 32-bit keys can
  // overflow.
  return ka < kb ? -1 : (ka > kb ? 1 : 0);
}

TEST(Sort, ComparatorSortsSeeOnlyTheRangeAndTheContext) {
  for_each_input([](const std::vector<int32_t>& keys, int shape) {
    const std::vector<Rec12> before = make_records(keys);
    auto less = [](const Rec12& first, const Rec12& second) { return first.key < second.key; };
    std::vector<Rec12> v = before;
    auto* first = reinterpret_cast<uint8_t*>(v.data());
    CmpProbe probe{first, first + v.size() * sizeof(Rec12), sizeof(Rec12)};
    sort_records_cmp(v.data(), v.data() + v.size(), sizeof(Rec12), cmp_rec12, &probe);
    EXPECT_FALSE(probe.outside) << "shape " << shape;
    expect_sorted_permutation(before, v, less, "cmp");

    // The probe keeps pointers into v's buffer. This assignment has the same size and reuses that
    // buffer, so the bounds stay valid; a new vector would need a new probe.
    v = before;
    probe.calls = 0;
    sort_records_cmp_adapter(&probe, cmp_rec12, sizeof(Rec12), v.data(), v.data() + v.size());
    EXPECT_FALSE(probe.outside) << "shape " << shape;
    expect_sorted_permutation(before, v, less, "cmp adapter");

    v = before;
    sort_records_cmp_bytes(v.data(), v.data() + v.size(), sizeof(Rec12), cmp_rec12, &probe);
    EXPECT_FALSE(probe.outside) << "shape " << shape;
    expect_sorted_permutation(before, v, less, "cmp bytes");
  });
}

int cmp_u16(const void* first, const void* second, void* context) {
  ++*static_cast<int*>(context);
  uint16_t x, y;
  std::memcpy(&x, first, 2);
  std::memcpy(&y, second, 2);
  // The subtraction cannot overflow: two 16-bit values widened to int differ by at most 65535.
  return static_cast<int>(x) - static_cast<int>(y);
}

TEST(Sort, U16Comparator) {
  for_each_input([](const std::vector<int32_t>& keys, int shape) {
    // Each key is cut to its low 16 bits here, and expected is built from the cut values.
    std::vector<uint16_t> v(keys.begin(), keys.end());
    std::vector<uint16_t> expected = v;
    std::sort(expected.begin(), expected.end());
    int calls = 0;
    sort_u16_cmp(v.data(), v.data() + v.size(), cmp_u16, &calls);
    EXPECT_EQ(v, expected) << "shape " << shape;
  });
}

// Records whose size is not a multiple of 4 keep every byte.
int cmp_first_byte(const void* first, const void* second, void*) {
  return static_cast<int>(*static_cast<const uint8_t*>(first)) - static_cast<int>(*static_cast<const uint8_t*>(second));
}

TEST(Sort, OddRecordSizesKeepEveryByte) {
  std::mt19937 rng(7);
  const size_t n = 500, size = 7;
  std::vector<uint8_t> v(n * size);
  for (size_t i = 0; i < n; ++i) {
    v[i * size] = static_cast<uint8_t>(rng());
    // The other six bytes follow from the first one, so any record can be checked wherever it
    // lands: a first byte of 2 must be followed by 63, 64 and so on up to 68.
    for (size_t k = 1; k < size; ++k) v[i * size + k] = static_cast<uint8_t>(v[i * size] * 31 + k);
  }
  // Both sorts share one signature, which lets the loop take them as function pointers. A size of
  // 7 means a sort that moved only whole 4-byte words would lose the last three bytes.
  for (auto sort : {sort_records_cmp, sort_records_cmp_bytes}) {
    std::vector<uint8_t> w = v;
    sort(w.data(), w.data() + w.size(), size, cmp_first_byte, nullptr);
    for (size_t i = 0; i < n; ++i) {
      if (i > 0) {
        EXPECT_LE(w[(i - 1) * size], w[i * size]);
      }
      for (size_t k = 1; k < size; ++k) EXPECT_EQ(w[i * size + k], static_cast<uint8_t>(w[i * size] * 31 + k));
    }
  }
}

struct Rec24 {
  int64_t a;
  int64_t b;
  int64_t c;
};

TEST(Sort, Records24OrdersOfTheDrawRecordBuilder) {
  std::mt19937 rng(24);
  std::vector<Rec24> v(3000);
  // The fields allow only 4 * 3 * 5 = 60 different records among 3000, so ties in the first field,
  // and in the first two, are plentiful.
  for (Rec24& r : v) r = Rec24{static_cast<int64_t>(rng() % 4) - 2, static_cast<int64_t>(rng() % 3),
                               static_cast<int64_t>(rng() % 5) - 1};
  // b and c: signed 64-bit words in order.
  auto by_words = [](const Rec24& rec, const Rec24& y_value) { return std::tie(rec.a, rec.b, rec.c) < std::tie(y_value.a, y_value.b, y_value.c); };
  std::vector<Rec24> w = v;
  sort_records24_b(w.data(), w.data() + w.size());
  EXPECT_TRUE(std::is_sorted(w.begin(), w.end(), by_words));
  w = v;
  sort_records24_c(w.data(), w.data() + w.size());
  // This order looks at the first two words only; the third may come out in any order.
  EXPECT_TRUE(std::is_sorted(w.begin(), w.end(), [](const Rec24& first, const Rec24& second) {
    return std::tie(first.a, first.b) < std::tie(second.a, second.b);
  }));

  // a: wrap-around difference at byte 4, signed 64-bit at 16, unsigned 32-bit
  // at 12, unsigned 16-bit at 8.
  struct Fields {
    uint32_t at4, at12;
    uint16_t at8;
    int64_t at16;
  };
  // The fields are copied out bytewise because they overlap the int64_t members of Rec24 at other
  // offsets and widths.
  auto fields = [](const Rec24& rec) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&rec);
    Fields f;
    std::memcpy(&f.at4, p + 4, 4);
    std::memcpy(&f.at8, p + 8, 2);
    std::memcpy(&f.at12, p + 12, 4);
    std::memcpy(&f.at16, p + 16, 8);
    return f;
  };
  std::vector<Rec24> recs(3000);
  for (Rec24& r : recs) {
    uint8_t* p = reinterpret_cast<uint8_t*>(&r);
    // Gives 0xFFFFFFFE, 0xFFFFFFFF, 0 and 1. The 12-byte field likewise straddles 0x80000000, so a
    // signed comparison there would show.
    uint32_t at4 = 0xFFFFFFFEu + rng() % 4;  // wraps past zero
    uint16_t at8 = static_cast<uint16_t>(0xFFFE + rng() % 3);
    uint32_t at12 = 0x7FFFFFFFu + rng() % 3;
    int64_t at16 = static_cast<int64_t>(rng() % 3) - 1;
    std::memset(p, 0, 24);
    std::memcpy(p + 4, &at4, 4);
    std::memcpy(p + 8, &at8, 2);
    std::memcpy(p + 12, &at12, 4);
    std::memcpy(p + 16, &at16, 8);
  }
  sort_records24_a(recs.data(), recs.data() + recs.size());
  for (size_t i = 1; i < recs.size(); ++i) {
    Fields x = fields(recs[i - 1]), y = fields(recs[i]);
    // Adding 2 moves the four values of at4 to 0, 1, 2 and 3, so the plain unsigned order of the
    // tuple equals the wrap-around order. at16, at12 and at8 then break ties in that sequence.
    auto key = [](const Fields& fields) { return std::make_tuple(fields.at4 + 2u, fields.at16, fields.at12, fields.at8); };
    EXPECT_FALSE(key(y) < key(x)) << i;
  }
}

// The key sorts hold an element aside and shift the greater ones; the
// comparator sorts swap. Both make the same comparisons, so records equal in
// their keys but not in their other bytes end in the same places, on
// adversarial shapes too (many equal keys, sorted, reversed, organ pipe).
int cmp_u64_at0(const void* first, const void* second, void*) {
  uint64_t x, y;
  std::memcpy(&x, first, 8);
  std::memcpy(&y, second, 8);
  return x < y ? -1 : (x > y ? 1 : 0);
}

int cmp_u64_above13(const void* first, const void* second, void*) {
  uint64_t x, y;
  std::memcpy(&x, first, 8);
  std::memcpy(&y, second, 8);
  // Drops the low 13 bits before comparing, so words that differ only there count as equal, as in
  // sort_u64_by_high_bits with a shift of 13.
  x >>= 13;
  y >>= 13;
  return x < y ? -1 : (x > y ? 1 : 0);
}

TEST(Sort, HoldingAsideMovesElementsLikeSwapping) {
  struct Rec16 {
    uint64_t key;
    uint64_t tag;
  };
  std::mt19937 rng(16);
  for (int shape = 0; shape < 5; shape++) {
    for (size_t n : {size_t(7), size_t(100), size_t(5000)}) {
      std::vector<Rec16> v(n);
      for (size_t i = 0; i < n; i++) {
        // Shape 0 has five values, 1 and 2 have runs of three equal keys rising or falling, 3 is
        // an organ pipe and 4 is random.
        const uint64_t k = shape == 0 ? rng() % 5 : shape == 1 ? i / 3 : shape == 2 ? (n - i) / 3
                           : shape == 3 ? (i < n / 2 ? i : n - i) : rng();
        v[i] = Rec16{k, i};
      }
      std::vector<Rec16> held = v, swapped = v;
      sort_records16_by_u64(held.data(), held.data() + n, 0);
      sort_records_cmp(swapped.data(), swapped.data() + n, sizeof(Rec16), cmp_u64_at0, nullptr);
      // The tags differ even where keys are equal, so a bytewise match proves that ties ended in
      // the same places and not just that both results are sorted.
      ASSERT_EQ(std::memcmp(held.data(), swapped.data(), n * sizeof(Rec16)), 0) << shape << " " << n;
      std::vector<uint64_t> keys(n), want(n);
      for (size_t i = 0; i < n; i++) keys[i] = want[i] = v[i].key;
      sort_u64(keys.data(), keys.data() + n);
      std::sort(want.begin(), want.end());
      EXPECT_EQ(keys, want);
      // The key in the high bits, the tag riding along below.
      std::vector<uint64_t> words(n), words_swapped(n);
      // The key is cut to 40 bits and placed above 13 bits of index. The largest n is 5000, below
      // 8192, so the index keeps every word distinct.
      for (size_t i = 0; i < n; i++) words[i] = words_swapped[i] = (v[i].key & 0xffffffffffull) << 13 | (i & 0x1fff);
      sort_u64_by_high_bits(words.data(), words.data() + n, 13);
      sort_records_cmp(words_swapped.data(), words_swapped.data() + n, 8, cmp_u64_above13, nullptr);
      ASSERT_EQ(words, words_swapped) << shape << " " << n;
      // As a 128-bit key (the tag is the low word): a total order.
      std::vector<Rec16> wide(n);
      // The members swap roles: the key field holds the tag as the low word and the tag field
      // holds the key as the high word. Tags are distinct, so the check can demand a strict
      // increase.
      for (size_t i = 0; i < n; i++) wide[i] = Rec16{v[i].tag, v[i].key};
      sort_records16_by_u128(wide.data(), wide.data() + n);
      for (size_t i = 1; i < n; i++)
        EXPECT_TRUE(std::tie(wide[i - 1].tag, wide[i - 1].key) < std::tie(wide[i].tag, wide[i].key));
    }
  }
}

TEST(Sort, CallbackNodesByPriorityThenPosition) {
  StaticRegNode nodes[3] = {};
  nodes[0].priority = 1;
  nodes[1].priority = 0;
  nodes[2].priority = 1;
  // Nodes 0 and 2 share priority 1, so their positions 0 and 2 decide between them, while node 1
  // with priority 0 goes first.
  CallbackNodePair pairs[3] = {{&nodes[0], 0}, {&nodes[1], 1}, {&nodes[2], 2}};
  core_sort_callback_nodes(pairs, pairs + 3);
  EXPECT_EQ(pairs[0].node, &nodes[1]);
  EXPECT_EQ(pairs[1].node, &nodes[0]);
  EXPECT_EQ(pairs[2].node, &nodes[2]);

  // Priorities and positions form a total order, so the result is exact.
  for_each_input([](const std::vector<int32_t>& keys, int shape) {
    // Sized up front and never grown, because the pairs keep pointers to its elements.
    std::vector<StaticRegNode> many(keys.size());
    std::vector<CallbackNodePair> v;
    for (size_t i = 0; i < keys.size(); ++i) {
      many[i].priority = keys[i] % 5;
      // Positions count down as i goes up, so nodes of equal priority must come out in the reverse
      // of their input order.
      v.push_back(CallbackNodePair{&many[i], static_cast<uint32_t>(keys.size() - 1 - i)});
    }
    std::vector<CallbackNodePair> expected = v;
    std::sort(expected.begin(), expected.end(), [](const CallbackNodePair& first, const CallbackNodePair& second) {
      return std::make_tuple(first.node->priority, first.position) < std::make_tuple(second.node->priority, second.position);
    });
    core_sort_callback_nodes(v.data(), v.data() + v.size());
    for (size_t i = 0; i < v.size(); ++i) EXPECT_EQ(v[i].node, expected[i].node) << "shape " << shape;
  });
}

int cmp_i32(const void* first, const void* second, void* context) {
  ++*static_cast<uint64_t*>(context);
  int32_t x, y;
  std::memcpy(&x, first, 4);
  std::memcpy(&y, second, 4);
  return x < y ? -1 : (x > y ? 1 : 0);
}

// Takes its input by value, sorts that copy, and returns how many times the comparator ran.
uint64_t comparisons(std::vector<int32_t> items) {
  uint64_t calls = 0;
  sort_records_cmp(items.data(), items.data() + items.size(), 4, cmp_i32, &calls);
  EXPECT_TRUE(std::is_sorted(items.begin(), items.end()));
  return calls;
}

TEST(Sort, SmallRangesUseInsertionOnly) {
  // Seven sorted elements: one comparison per neighbour; reversed: every pair.
  EXPECT_EQ(comparisons({1, 2, 3, 4, 5, 6, 7}), 6u);
  // Each of the 7 * 6 / 2 = 21 pairs is out of order, and insertion compares each of them once.
  EXPECT_EQ(comparisons({7, 6, 5, 4, 3, 2, 1}), 21u);
  EXPECT_EQ(comparisons({}), 0u);
  EXPECT_EQ(comparisons({5}), 0u);
}

TEST(Sort, SubrangeLeavesItsNeighbours) {
  // The outer values 100 and -100 are on the wrong sides on purpose: a sort that read or moved one
  // element too far would pull them inwards.
  std::vector<int32_t> v = {100, 5, 3, 9, 1, 8, 2, 7, 6, 4, 0, -100};
  sort_i32(v.data() + 1, v.data() + 11);
  EXPECT_EQ(v, (std::vector<int32_t>{100, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, -100}));
}

// McIlroy's adversary: it decides the values of the elements lazily, so as
// to make every partition as lopsided as possible.
struct Adversary {
  std::vector<int32_t> value;
  int32_t gas;
  int32_t solid = 0;
  int32_t candidate = 0;
  uint64_t calls = 0;
  // Fixes an undecided element at the next smallest value, so values decided early are lower than
  // those decided later.
  void freeze(int32_t x_value) { value[x_value] = solid++; }
};

int cmp_adversary(const void* pa, const void* pb, void* context) {
  Adversary* adv = static_cast<Adversary*>(context);
  ++adv->calls;
  int32_t x, y;
  std::memcpy(&x, pa, 4);
  std::memcpy(&y, pb, 4);
  // The sorted items are indices into value, and gas marks an undecided one. When two undecided
  // items meet, one must be fixed: the candidate, which was the last undecided item compared and
  // so probably the pivot. A pivot that gets a low value leaves nearly all the rest above it.
  if (adv->value[x] == adv->gas && adv->value[y] == adv->gas) adv->freeze(x == adv->candidate ? x : y);
  if (adv->value[x] == adv->gas) {
    adv->candidate = x;
  } else if (adv->value[y] == adv->gas) {
    adv->candidate = y;
  }
  // Values lie between 0 and gas, so the difference cannot overflow.
  return adv->value[x] - adv->value[y];
}

TEST(Sort, DegenerateInputsStayNearNLogN) {
  const size_t n = 100000;
  // For n = 100000 this is about 13.3 million comparisons, while a quadratic sort would need
  // billions.
  const double bound = 8.0 * n * std::log2(static_cast<double>(n));
  for (Shape shape : {Shape::kSorted, Shape::kReversed, Shape::kAllEqual, Shape::kOrganPipe, Shape::kRandom}) {
    EXPECT_LT(static_cast<double>(comparisons(make_keys(shape, n, 99))), bound) << static_cast<int>(shape);
  }
  Adversary adv;
  // gas has to exceed each fixed value. At most n items are fixed, numbered from 0, so n is large
  // enough.
  adv.gas = static_cast<int32_t>(n);
  adv.value.assign(n, adv.gas);
  std::vector<int32_t> index(n);
  for (size_t i = 0; i < n; ++i) index[i] = static_cast<int32_t>(i);
  sort_records_cmp(index.data(), index.data() + n, 4, cmp_adversary, &adv);
  EXPECT_LT(static_cast<double>(adv.calls), bound);
  // Checks through the values the adversary settled on that the result is in order as well as
  // cheap.
  for (size_t i = 1; i < n; ++i) ASSERT_LE(adv.value[index[i - 1]], adv.value[index[i]]);
}

// A comparator that is no order at all must still not lead the sort outside
// its range.
int cmp_random(const void* first, const void* second, void* context) {
  CmpProbe* probe = static_cast<CmpProbe*>(context);
  probe->seen(first);
  probe->seen(second);
  // The answer depends on the call count alone and ignores the records: the first call gives 2 - 1
  // = 1 and the second 4 - 1 = 3. Asking about a pair both ways round can therefore say greater
  // twice.
  return static_cast<int>(++probe->calls * 2654435761u >> 30) - 1;
}

TEST(Sort, InconsistentComparatorStaysInRange) {
  std::vector<Rec12> v = make_records(make_keys(Shape::kRandom, 5000, 3));
  const std::vector<Rec12> before = v;
  auto* first = reinterpret_cast<uint8_t*>(v.data());
  CmpProbe probe{first, first + v.size() * sizeof(Rec12), sizeof(Rec12)};
  sort_records_cmp(v.data(), v.data() + v.size(), sizeof(Rec12), cmp_random, &probe);
  EXPECT_FALSE(probe.outside);
  // With a comparison that is always false the order check passes for any sequence, so only the
  // permutation is tested: no record lost, doubled or torn.
  expect_sorted_permutation(before, v, [](const Rec12&, const Rec12&) { return false; }, "permutation");
}

}  // namespace
