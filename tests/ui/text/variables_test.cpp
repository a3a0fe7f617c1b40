/*
 * Exercises the text variable tables through brace expansion: each test text goes through expand()
 * into an arena, while the tables themselves stay installed until text_reset_variables() runs.
 * Entries are keyed by a hash of the bare name, without braces or a table prefix.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/memory/arena.h"
#include "core/text/hash.h"
#include "ui/text/variables.h"

namespace {

uint32_t two_length(uint32_t, void*) { return 2; }
// Writes no terminator. The count returned here has to match two_length, which reports the size
// separately.
uint32_t two_write(char* destination, uint32_t, void*) {
  destination[0] = 'o';
  destination[1] = 'k';
  return 2;
}

// The result is copied into a std::string before the scope ends, because the expansion may live in
// arena memory. A null result becomes "<failed>", so a comparison fails with readable text.
std::string expand(const char* text) {
  ArenaScope scope;
  uint32_t length = 0;
  const char* out = format_expand_braces(&g_text_var_context, &length, text,
                                         static_cast<uint32_t>(std::char_traits<char>::length(text)), nullptr, 0, 4);
  return out ? std::string(out, length) : "<failed>";
}

TEST(TextVariables, ToolkitContextSearchesItsThreeTables) {
  text_init_variables();
  // The tables live in this test's arena: none stays installed after it.
  struct Forget {
    ~Forget() { text_reset_variables(); }
  } forget;
  EXPECT_STREQ(g_text_var_tables[kTextVarGlobal].name, "global");
  EXPECT_STREQ(g_text_var_tables[kTextVarStringIds].name, "global");
  EXPECT_STREQ(g_text_var_tables[kTextVarCall].name, "call");
  EXPECT_EQ(g_text_var_tables[kTextVarGlobal].mask, 2047);
  EXPECT_EQ(g_text_var_tables[kTextVarCall].capacity, 256);

  ASSERT_TRUE(vartable_set_text(&g_text_var_tables[kTextVarGlobal], hash_mul33("who", 3), "you", 3));
  ASSERT_TRUE(vartable_set_index(&g_text_var_tables[kTextVarStringIds], hash_mul33("id", 2), 3));
  ASSERT_TRUE(vartable_set_provider(&g_text_var_tables[kTextVarCall], hash_mul33("now", 3),
                                    VarProvider{two_length, two_write, nullptr}));
  EXPECT_EQ(expand("{who} {global:who} {call:now} {now}"), "you you ok ok");
  // Until the front end installs its string lookup, string ids name nothing.
  EXPECT_EQ(expand("{id} {arg:0}"), "{id} {arg:0}");
  EXPECT_EQ(expand("{{x}}"), "{x}");
}

}  // namespace
