/*
 * Owns the three variable tables and the context that format_expand_braces searches, and routes
 * string-id lookups to a function installed from outside. text_init_variables must run first, as
 * it takes the tables' storage from the arena. The context calls the lookup only while one is both
 * installed and turned on, whichever of the two happens first.
 */
#include "ui/text/variables.h"

#include "core/memory/arena.h"

VarTable g_text_var_tables[kTextVarTableCount];
VarContext g_text_var_context;

namespace {

const char* find_no_string(uint32_t*, uint32_t, void*) { return nullptr; }

VarIndexResolver g_string_lookup = nullptr;
void* g_string_lookup_data = nullptr;
bool g_string_lookup_on = false;
TextVariantSwitch g_text_variant_switch = nullptr;

// Function and user data change together, so a lookup never runs with data that belongs to
// another.
void apply_string_lookup() {
  const bool live = g_string_lookup_on && g_string_lookup;
  g_text_var_context.resolve_index = live ? g_string_lookup : find_no_string;
  g_text_var_context.user_data = live ? g_string_lookup_data : nullptr;
}

void create_table(VarTable* table, const char* name, uint8_t kind, uint32_t buckets, uint32_t entries) {
  void* storage = arena_alloc(vartable_storage_size(kind, buckets, entries), 8);
  vartable_init(name, table, kind, storage, buckets, entries);
}

}  // namespace

void text_init_variables() {
  create_table(&g_text_var_tables[kTextVarGlobal], "global", kVarKindText, 2048, 1024);
  create_table(&g_text_var_tables[kTextVarStringIds], "global", kVarKindIndex, 2048, 1024);
  create_table(&g_text_var_tables[kTextVarCall], "call", kVarKindProvider, 512, 256);
  g_text_var_context = VarContext{g_text_var_tables, kTextVarTableCount, kTextVarTableCount, 3, "arg",
                                  find_no_string, nullptr};
  // An installed lookup is kept here, so it may be set before init; text_use_string_lookup(true)
  // then makes it live.
  g_string_lookup_on = false;
}

void text_reset_variables() {
  for (VarTable& table : g_text_var_tables) table = VarTable{};
  g_text_var_context = VarContext{};
  g_string_lookup = nullptr;
  g_string_lookup_data = nullptr;
  g_string_lookup_on = false;
}

void text_set_string_lookup(VarIndexResolver lookup, void* user_data) {
  g_string_lookup = lookup;
  g_string_lookup_data = user_data;
  apply_string_lookup();
}

void text_use_string_lookup(bool on) {
  g_string_lookup_on = on;
  apply_string_lookup();
}

const char* text_lookup_string(uint32_t id, uint32_t* out_length) {
  *out_length = 0;
  if (!g_string_lookup_on || !g_string_lookup) return "";
  const char* text = g_string_lookup(out_length, id, g_string_lookup_data);
  // Null becomes "" and the length is cleared again, since the lookup may have written it before
  // failing.
  if (!text) {
    *out_length = 0;
    return "";
  }
  return text;
}

void text_set_variant_switch(TextVariantSwitch select) { g_text_variant_switch = select; }

uint32_t text_select_string_variant(uint32_t variant) {
  return g_text_variant_switch ? g_text_variant_switch(variant) : 0;
}
