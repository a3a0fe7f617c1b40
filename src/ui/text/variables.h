// The text toolkit's variable tables: the context that the brace expander
// searches before markup is laid out. Main thread only.
#pragma once
#include "core/text/brace_expand.h"

// Tables in search order: "global" texts, "global" string ids, "call" providers.
enum TextVarTable { kTextVarGlobal = 0, kTextVarStringIds = 1, kTextVarCall = 2, kTextVarTableCount = 3 };

extern VarTable g_text_var_tables[kTextVarTableCount];
// Three named and three default tables; the arguments' name space is "arg".
extern VarContext g_text_var_context;

// Creates the context and its three tables from the bump arena; they live
// until the program ends. The string-id lookup finds nothing until the front
// end's string table is up and turns it on.
void text_init_variables();
// Back to no context and no string lookup, as before the first init: for a
// run whose arena scope that held the tables goes away (tests).
void text_reset_variables();

// The string-id lookup: the front end's string table. Filled by app with
// frontend's fe_string_lookup_var.
void text_set_string_lookup(VarIndexResolver lookup, void* user_data);
// Turns the installed lookup on in the context once the strings it reads
// exist (the front end's string set-up), or off; the context finds no string
// while it is off.
void text_use_string_lookup(bool on);
// The string table's text of `id` through the installed lookup; "" (length
// 0) while there is none or it is off.
const char* text_lookup_string(uint32_t id, uint32_t* out_length);

// Which of the string table's text variants (languages) lookups read. Filled
// by app with frontend's fe_select_text_variant; the switch answers the
// variant that was current. Without one installed nothing changes (0).
using TextVariantSwitch = uint32_t (*)(uint32_t variant);
void text_set_variant_switch(TextVariantSwitch select);
uint32_t text_select_string_variant(uint32_t variant);
