// Fills brace placeholders in user-visible text from an argument list, named
// variable tables and text providers. Main thread only (it writes into the
// bump arena).
//
//   "{{" and "}}" give single braces; "{key}", "{space:key}" name a value;
//   a key is "0x" and hexadecimal digits (a key value), decimal digits (an
//   argument index) or a name (its hash_mul33). A placeholder that does not
//   resolve is copied as written; a value holding braces is expanded again
//   while the depth lasts.
#pragma once
#include <cstdint>

#include "core/text/vartable.h"

// One argument of an expansion; the key is hash_mul33 of its name, or any
// number the caller chooses.
struct FormatArg {
  uint32_t key;
  const char* text;
  uint32_t length;
};

// Turns the value of an index-table entry into a text, or null.
using VarIndexResolver = const char* (*)(uint32_t* out_length, uint32_t value, void* user_data);

constexpr uint32_t kVarContextNameMax = 15;

struct VarContext {
  VarTable* tables;
  uint8_t named_count;    // tables searched by name space, from the first
  uint8_t default_count;  // tables searched without a name space, from the first
  uint8_t own_length;
  char own_name[kVarContextNameMax + 1];  // the name space of the arguments
  VarIndexResolver resolve_index;
  void* user_data;
};

// No expansion produces more than this many bytes, nor scans more than this
// many bytes of nested values: a value that names itself several times would
// otherwise grow as the power of the depth.
constexpr uint32_t kFormatExpandMaxLength = 0x100000;
constexpr uint32_t kFormatExpandFailed = 0xFFFFFFFFu;

// Writes the expanded text and a terminating zero at the arena top and leaves
// the top just past that zero; returns the text and its length (without the
// zero). The caller releases it with its arena mark. Past the limits above it
// returns null with length 0 and leaves the arena as it was. The system
// passes depth 4.
const char* format_expand_braces(const VarContext* context, uint32_t* out_length, const char* text, uint32_t length,
                                 const FormatArg* args, uint32_t arg_count, int depth);

// The measuring half: the expanded length, or kFormatExpandFailed past the limits.
uint32_t format_expanded_length(const VarContext* context, const char* text, uint32_t length, const FormatArg* args,
                                uint32_t arg_count, int depth);
// The writing half: writes at most `room` bytes (no terminating zero) and
// returns the bytes written; with the measured length as room it writes the
// whole expansion.
uint32_t format_expand_into(uint32_t room, const VarContext* context, char* destination, const char* text,
                            uint32_t length, const FormatArg* args, uint32_t arg_count, int depth);
