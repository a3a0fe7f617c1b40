/*
 * Checks brace expansion: placeholders such as {title} or {arg:n} are replaced from variable
 * tables, providers and arguments, and what cannot be resolved stays as written. The fixture
 * builds three tables and two arguments before each test, and its expand() runs one whole
 * expansion, checking the terminator and the arena top on the way. The first tests fix the syntax
 * and the order of the search; the later ones cover depth, the split into measuring and writing,
 * arena use, and the limits on output and work.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/memory/arena.h"
#include "core/text/brace_expand.h"
#include "core/text/hash.h"

namespace {

// Arguments and variables are stored under this hash, taken without the terminator, so a name in
// braces must hash the same way to find them.
uint32_t key_of(const char* name) { return hash_mul33(name, static_cast<uint32_t>(std::strlen(name))); }

// A provider is a pair of functions that must agree: this one announces 5 bytes and the next
// writes exactly 5, with no terminator.
uint32_t clock_length(uint32_t, void*) { return 5; }
uint32_t clock_write(char* destination, uint32_t, void*) {
  std::memcpy(destination, "12:30", 5);
  return 5;
}
// Provider output is final: its braces stay as written.
uint32_t braces_length(uint32_t, void*) { return 7; }
uint32_t braces_write(char* destination, uint32_t, void*) {
  std::memcpy(destination, "{arg:n}", 7);
  return 7;
}
// Writes as many bytes as its user data says.
uint32_t sized_length(uint32_t, void* user) { return *static_cast<uint32_t*>(user); }
uint32_t sized_write(char* destination, uint32_t, void* user) {
  uint32_t n = *static_cast<uint32_t*>(user);
  std::memset(destination, 'x', n);
  return n;
}

// Index 1 names a text with a placeholder of its own; index 2 names nothing.
const char* resolve_id(uint32_t* out_length, uint32_t value, void* user) {
  ++*static_cast<int*>(user);
  if (value != 1) return nullptr;
  *out_length = 14;
  // 4 bytes before the placeholder, 7 in it and 3 after make the 14.
  return "id1 {arg:n} ok";
}

// The toolkit's shape: "global" texts, "global" ids and "call" providers,
// all three named and searched by default, arguments under "arg".
struct ExpandFixture : ::testing::Test {
  std::vector<uint64_t> storage[3];
  VarTable tables[3]{};
  VarContext context{};
  int resolver_calls = 0;
  uint32_t sized = 0;
  // The second key is the bare number 0x10, so {arg:0x10} finds it by key, while {1} finds it by
  // position.
  FormatArg args[2] = {{key_of("n"), "7", 1}, {0x10, "sixteen", 7}};

  void make(int index, const char* name, uint8_t kind) {
    // Rounds the byte count up to whole 64-bit words: 17 bytes would take 3 words.
    storage[index].resize((vartable_storage_size(kind, 16, 16) + 7) / 8);
    vartable_init(name, &tables[index], kind, storage[index].data(), 16, 16);
  }

  void SetUp() override {
    make(0, "global", kVarKindText);
    // Shares its name with the table before it. A named lookup stops at the first, so these ids
    // are reached by the default search alone.
    make(1, "global", kVarKindIndex);
    make(2, "call", kVarKindProvider);
    context = VarContext{tables, 3, 3, 3, "arg", resolve_id, &resolver_calls};
    text("title", "Kelvo");
    text("greet", "hi {arg:n}");
    text("self", "<{self}>");
    text("plain_brace", "a}b");
    vartable_set_text(&tables[0], 0x10, "hex key", 7);
    vartable_set_text(&tables[0], 5, "number key", 10);
    vartable_set_index(&tables[1], key_of("id"), 1);
    vartable_set_index(&tables[1], key_of("lost"), 2);
    vartable_set_index(&tables[1], key_of("clock"), 2);  // no text: falls through to "call"
    vartable_set_provider(&tables[2], key_of("clock"), VarProvider{clock_length, clock_write, nullptr});
    vartable_set_provider(&tables[2], key_of("raw"), VarProvider{braces_length, braces_write, nullptr});
    // The provider reads the size through this pointer at each call, so a test can change it after
    // the setup.
    vartable_set_provider(&tables[2], key_of("sized"), VarProvider{sized_length, sized_write, &sized});
  }

  void text(const char* name, const char* value) {
    vartable_set_text(&tables[0], key_of(name), value, static_cast<uint32_t>(std::strlen(value)));
  }

  // Expands with the fixture's two arguments and copies the result out of the arena. A null result
  // becomes "<failed>", which keeps a failure apart from an expansion to nothing.
  std::string expand(const std::string& input, int depth = 4, const VarContext* ctx = nullptr) {
    ArenaScope scope;
    uint32_t length = 0;
    const char* out = format_expand_braces(ctx ? ctx : &context, &length, input.data(),
                                           static_cast<uint32_t>(input.size()), args, 2, depth);
    if (!out) return "<failed>";
    EXPECT_EQ(out[length], '\0');
    // The terminator takes arena space but is not counted in the length, hence the 1.
    EXPECT_EQ(g_arena_top, reinterpret_cast<const uint8_t*>(out + length + 1));
    return std::string(out, length);
  }
};

TEST_F(ExpandFixture, BracesAndArguments) {
  const struct {
    const char* name;
    const char* input;
    const char* output;
  } cases[] = {
      {"argument by name", "{arg:n} items", "7 items"},
      {"doubled braces", "{{arg:n}}", "{arg:n}"},
      {"argument by index", "{arg:0}", "7"},
      {"argument by hexadecimal key", "{arg:0x10}", "sixteen"},
      {"unknown argument", "{arg:m}", "{arg:m}"},
      {"index past the arguments", "{arg:2}", "{arg:2}"},
      {"unclosed brace", "{x", "{x"},
      {"unclosed after text", "ab {title", "ab {title"},
      {"single closing brace", "a}b", "a}b"},
      {"doubled closing brace", "a}}b", "a}b"},
      {"empty placeholder", "{}", "{}"},
      {"empty key", "{arg:}", "{arg:}"},
      {"index without a name space", "{1}", "sixteen"},
      {"plain text", "no braces", "no braces"},
      {"empty text", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(expand(c.input), c.output) << c.name;
}

TEST_F(ExpandFixture, NamedAndDefaultTables) {
  // The last colon splits a placeholder, so {a:global:title} asks for a name space "a:global",
  // which no table has. {clock} is found first as index 2, gets no text from the resolver, and
  // ends at the provider.
  const struct {
    const char* name;
    const char* input;
    const char* output;
  } cases[] = {
      {"named table", "{global:title}!", "Kelvo!"},
      {"default tables", "[{title}]", "[Kelvo]"},
      {"hexadecimal key", "{global:0x10}", "hex key"},
      {"decimal key in a named table", "{global:5}", "number key"},
      {"only the first table of a name is searched", "{global:id}", "{global:id}"},
      {"index table through the resolver, expanded again", "{id}", "id1 7 ok"},
      {"resolver without a text leaves it", "{lost}", "{lost}"},
      {"resolver without a text goes on to the next table", "{clock}", "12:30"},
      {"provider by name space", "at {call:clock}", "at 12:30"},
      {"provider output is not expanded", "{call:raw}", "{arg:n}"},
      {"unknown variable", "{nothing} here", "{nothing} here"},
      {"unknown name space", "{other:title}", "{other:title}"},
      {"last colon separates the name space", "{a:global:title}", "{a:global:title}"},
      {"arguments are not searched by default", "{n}", "{n}"},
      {"nested value with an argument", "{greet}", "hi 7"},
      {"nested unknown stays", "x{global:plain_brace}y", "xa}by"},
  };
  for (const auto& c : cases) EXPECT_EQ(expand(c.input), c.output) << c.name;
}

TEST_F(ExpandFixture, WithoutDefaultTablesArgumentsAreSearchedByKey) {
  VarContext no_defaults = context;
  // Only the default search is switched off. A bare {n} then reaches the arguments, though it
  // stays unresolved with the defaults in place, and tables can still be named.
  no_defaults.default_count = 0;
  EXPECT_EQ(expand("{n}", 4, &no_defaults), "7");
  EXPECT_EQ(expand("{title}", 4, &no_defaults), "{title}");
  EXPECT_EQ(expand("{global:title}", 4, &no_defaults), "Kelvo");
}

TEST_F(ExpandFixture, SelfReferenceStopsAtTheDepth) {
  // The first replacement happens even at depth 0; each further level adds one, so depth 2 gives
  // three pairs of angle brackets.
  EXPECT_EQ(expand("{self}", 0), "<{self}>");
  EXPECT_EQ(expand("{self}", 2), "<<<{self}>>>");
  EXPECT_EQ(expand("{self}", 4), "<<<<<{self}>>>>>");
}

TEST_F(ExpandFixture, MeasuringAndWritingHalvesAgree) {
  const char* input = "{title}: {greet} at {call:clock} {{ok}}";
  const uint32_t n = static_cast<uint32_t>(std::strlen(input));
  uint32_t length = format_expanded_length(&context, input, n, args, 2, 4);
  // "Kelvo: " is 7 bytes, "hi 7" 4, " at " 4, "12:30 " 6 and "{ok}" 4.
  ASSERT_EQ(length, 25u);
  std::string out(length, '#');
  EXPECT_EQ(format_expand_into(length, &context, out.data(), input, n, args, 2, 4), length);
  EXPECT_EQ(out, "Kelvo: hi 7 at 12:30 {ok}");
  // Less room writes no more than the room.
  char small[8];
  std::memset(small, '#', sizeof small);
  // The first value alone has 5 bytes, so a room of 4 ends inside it; the mark at index 4 must
  // survive.
  EXPECT_LE(format_expand_into(4, &context, small, input, n, args, 2, 4), 4u);
  EXPECT_EQ(small[4], '#');
}

TEST_F(ExpandFixture, ResultSitsAtTheArenaTop) {
  ArenaScope scope;
  uint8_t* before = arena_mark();
  uint32_t length = 0;
  const char* out = format_expand_braces(&context, &length, "{title}", 7, args, 2, 4);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(out), before);
  EXPECT_EQ(length, 5u);
  // Five letters and the terminator.
  EXPECT_EQ(g_arena_top, before + 6);
}

// A value that names itself many times would grow as the power of the depth;
// the expansion fails cleanly instead of filling the arena.
TEST_F(ExpandFixture, RunawayGrowthFailsWithoutTouchingTheArena) {
  std::string fan;
  // The value is 160 bytes, and each level multiplies the placeholders by 32. Depth 4 would leave
  // 32^5 of them, about 168 million bytes.
  for (int i = 0; i < 32; ++i) fan += "{fan}";
  text("fan", fan.c_str());
  EXPECT_EQ(format_expanded_length(&context, "{fan}", 5, args, 2, 4), kFormatExpandFailed);

  ArenaScope scope;
  uint8_t* before = arena_mark();
  // A nonzero start shows that a failure sets the length to 0 instead of leaving it alone.
  uint32_t length = 123;
  EXPECT_EQ(format_expand_braces(&context, &length, "{fan}", 5, args, 2, 4), nullptr);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(arena_mark(), before);
  // Shallow enough, the same value still expands.
  EXPECT_EQ(expand("{fan}", 1).size(), 32u * fan.size());
}

// Nested values that expand to nothing still cost their scanning.
TEST_F(ExpandFixture, RunawayScanningFails) {
  std::string a, b, c;
  for (int i = 0; i < 64; ++i) {
    a += "{b}";
    b += "{c}";
    c += "{d}";
  }
  text("a", a.c_str());
  text("b", b.c_str());
  text("c", c.c_str());
  text("d", "{e}");
  text("e", "");
  // The result would be empty, so the output length cannot be what fails here. It is the work: {a}
  // leads to 64 * 64 * 64 = 262,144 scans of "{d}", whereas {c} alone needs 64.
  EXPECT_EQ(format_expanded_length(&context, "{a}", 3, args, 2, 4), kFormatExpandFailed);
  EXPECT_EQ(expand("{c}"), "");
}

TEST_F(ExpandFixture, LengthLimitIsInclusive) {
  sized = kFormatExpandMaxLength;
  EXPECT_EQ(format_expanded_length(&context, "{call:sized}", 12, args, 2, 4), kFormatExpandMaxLength);
  EXPECT_EQ(expand("{call:sized}").size(), kFormatExpandMaxLength);
  // One byte more must fail both when measuring and in the whole expansion.
  sized = kFormatExpandMaxLength + 1;
  EXPECT_EQ(format_expanded_length(&context, "{call:sized}", 12, args, 2, 4), kFormatExpandFailed);
  EXPECT_EQ(expand("{call:sized}"), "<failed>");
}

}  // namespace
