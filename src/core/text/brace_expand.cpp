/*
 * Expands brace placeholders by walking the text with a Sink that only counts, then again with one
 * that writes. Expander::expand copies plain runs and hands each placeholder to substitute, which
 * parses the key and picks the arguments or a table. A text value found goes through emit_text,
 * which calls expand again, one depth lower, if it holds braces. The whole recursion shares one
 * Sink, so its limits cover nested values too. The measured length becomes the second pass's room,
 * so both passes need the same context, arguments and table contents.
 */
#include "core/text/brace_expand.h"

#include <cstring>

#include "core/memory/arena.h"
#include "core/text/format.h"
#include "core/text/hash.h"
#include "core/text/parse.h"

namespace {

// Where the expansion goes: counted only (measuring) or written into a
// buffer of `room` bytes. Both passes walk the text the same way.
struct Sink {
  char* destination;  // null when measuring
  uint64_t room;
  uint64_t produced = 0;
  // Total length of the nested values expanded so far; it bounds the work even where they produce
  // little or nothing.
  uint64_t nested_scanned = 0;
  bool failed = false;

  void put(const char* bytes, uint64_t count) {
    if (failed) return;
    // produced never passes room, so the subtraction cannot wrap. A piece that does not fit is
    // dropped whole, not cut.
    if (count > room - produced) {
      failed = true;
      return;
    }
    if (destination) std::memcpy(destination + produced, bytes, count);
    produced += count;
  }
};

struct Expander {
  const VarContext* context;
  const FormatArg* args;
  uint32_t arg_count;
  Sink* sink;

  void expand(const char* text, uint32_t length, int depth);
  bool substitute(const char* inner, const char* inner_end, int depth);
  bool from_args(uint32_t value, bool is_index, int depth);
  bool from_table(const VarTable* table, uint32_t value, int depth);
  void emit_text(const char* text, uint32_t length, int depth);
  void emit_provider(const VarProvider* provider, uint32_t key);
};

// At depth 0 a value's braces are copied as they are, doubled ones included, which ends the
// recursion for a value that names itself.
void Expander::emit_text(const char* text, uint32_t length, int depth) {
  if (depth > 0 && format_find_brace(text, length)) {
    sink->nested_scanned += length;
    if (sink->nested_scanned > kFormatExpandMaxLength) {
      sink->failed = true;
      return;
    }
    expand(text, length, depth - 1);
  } else {
    sink->put(text, length);
  }
}

// Provider output is never expanded further.
void Expander::emit_provider(const VarProvider* provider, uint32_t key) {
  if (sink->failed) return;
  uint32_t length = provider->length(key, provider->user_data);
  if (length > sink->room - sink->produced) {
    sink->failed = true;
    return;
  }
  if (sink->destination) {
    uint32_t written = provider->write(sink->destination + sink->produced, key, provider->user_data);
    // produced grows by no more than the length checked above, even if write reports more. A
    // smaller count is kept, so the written text can end up shorter than the measured one.
    sink->produced += written < length ? written : length;
  } else {
    sink->produced += length;
  }
}

// An index past the arguments gives false, so the placeholder stays in the text. Keys are searched
// from the front, and the first of duplicates wins.
bool Expander::from_args(uint32_t value, bool is_index, int depth) {
  if (is_index) {
    if (value >= arg_count) return false;
    emit_text(args[value].text, args[value].length, depth);
    return true;
  }
  for (uint32_t i = 0; i < arg_count; ++i) {
    if (args[i].key == value) {
      emit_text(args[i].text, args[i].length, depth);
      return true;
    }
  }
  return false;
}

bool Expander::from_table(const VarTable* table, uint32_t value, int depth) {
  switch (table->kind) {
    case kVarKindText: {
      uint32_t length = 0;
      const char* text = vartable_find_text(table, value, &length);
      if (!text) return false;
      emit_text(text, length, depth);
      return true;
    }
    case kVarKindProvider: {
      const VarProvider* provider = vartable_find_provider(table, value);
      if (!provider) return false;
      emit_provider(provider, value);
      return true;
    }
    case kVarKindIndex: {
      int32_t index = vartable_find_index(table, value);
      // The table gives only a number here, and resolve_index turns it into text. A negative
      // index, no resolver or a null text all count as not found.
      if (index < 0 || !context->resolve_index) return false;
      uint32_t length = 0;
      const char* text = context->resolve_index(&length, static_cast<uint32_t>(index), context->user_data);
      if (!text) return false;
      emit_text(text, length, depth);
      return true;
    }
    default:
      return false;
  }
}

// Resolves the placeholder between the braces; false leaves it as written.
bool Expander::substitute(const char* inner, const char* inner_end, int depth) {
  const char* colon = nullptr;
  for (const char* p = inner; p < inner_end; ++p) {
    // The last colon wins: "a:b:c" has the name space "a:b" and the key "c".
    if (*p == ':') colon = p;
  }
  const char* key = colon ? colon + 1 : inner;
  const uint32_t key_length = static_cast<uint32_t>(inner_end - key);
  if (key_length == 0) return false;

  uint32_t value = 0;
  bool is_index = false;
  // A hexadecimal key leaves is_index false: among the arguments, "0x2" looks for the one whose
  // key is 2, while "2" takes the third argument.
  const bool is_hex = key_length > 2 && key[0] == '0' && (key[1] == 'x' || key[1] == 'X') &&
                      parse_hex32(key + 2, key_length - 2, &value);
  if (!is_hex) {
    is_index = parse_u32(key, key_length, &value);
    if (!is_index) value = hash_mul33(key, key_length);
  }

  if (colon) {
    const uint32_t space_length = static_cast<uint32_t>(colon - inner);
    if (space_length == context->own_length && core_bytes_equal(inner, space_length, context->own_name)) {
      return from_args(value, is_index, depth);
    }
    for (uint32_t t = 0; t < context->named_count; ++t) {
      const VarTable* table = &context->tables[t];
      if (table->name_length == space_length && core_bytes_equal(table->name, space_length, inner)) {
        return from_table(table, value, depth);
      }
    }
    return false;
  }
  // Without a name space, a decimal key means an argument even when default tables exist. Names
  // and hexadecimal keys reach the arguments only when there are no default tables.
  if (is_index || context->default_count == 0) return from_args(value, is_index, depth);
  for (uint32_t t = 0; t < context->default_count; ++t) {
    if (from_table(&context->tables[t], value, depth)) return true;
  }
  return false;
}

void Expander::expand(const char* text, uint32_t length, int depth) {
  const char* p = text;
  const char* end = text + length;
  while (p < end && !sink->failed) {
    if (*p == '{') {
      if (end - p > 1 && p[1] == '{') {
        sink->put("{", 1);
        p += 2;
        continue;
      }
      // The first closing brace ends the placeholder, so placeholders do not nest within one text:
      // "{a{b}" has the inner text "a{b".
      const char* close = static_cast<const char*>(std::memchr(p + 1, '}', static_cast<size_t>(end - p - 1)));
      if (!close) {
        sink->put(p, static_cast<uint64_t>(end - p));
        return;
      }
      if (!substitute(p + 1, close, depth)) sink->put(p, static_cast<uint64_t>(close + 1 - p));
      p = close + 1;
    } else if (*p == '}') {
      sink->put("}", 1);
      p += (end - p > 1 && p[1] == '}') ? 2 : 1;
    } else {
      const char* brace = format_find_brace(p, static_cast<uint32_t>(end - p));
      const char* stop = brace ? brace : end;
      sink->put(p, static_cast<uint64_t>(stop - p));
      p = stop;
    }
  }
}

}  // namespace

uint32_t format_expanded_length(const VarContext* context, const char* text, uint32_t length, const FormatArg* args,
                                uint32_t arg_count, int depth) {
  Sink sink{nullptr, kFormatExpandMaxLength};
  Expander{context, args, arg_count, &sink}.expand(text, length, depth);
  return sink.failed ? kFormatExpandFailed : static_cast<uint32_t>(sink.produced);
}

uint32_t format_expand_into(uint32_t room, const VarContext* context, char* destination, const char* text,
                            uint32_t length, const FormatArg* args, uint32_t arg_count, int depth) {
  // If the expansion outgrows room, the result holds the whole pieces put before the first one
  // that did not fit.
  Sink sink{destination, room};
  Expander{context, args, arg_count, &sink}.expand(text, length, depth);
  return static_cast<uint32_t>(sink.produced);
}

const char* format_expand_braces(const VarContext* context, uint32_t* out_length, const char* text, uint32_t length,
                                 const FormatArg* args, uint32_t arg_count, int depth) {
  // Measured first, so a failure leaves the arena untouched and the output
  // never meets other arena data.
  uint32_t expanded = format_expanded_length(context, text, length, args, arg_count, depth);
  if (expanded == kFormatExpandFailed) {
    *out_length = 0;
    return nullptr;
  }
  char* out = static_cast<char*>(arena_alloc(expanded + 1u, 1));
  uint32_t written = format_expand_into(expanded, context, out, text, length, args, arg_count, depth);
  out[written] = '\0';
  // Set from the bytes written, not those measured, so the space a shorter provider result left
  // over goes back to the arena.
  g_arena_top = reinterpret_cast<uint8_t*>(out + written + 1);
  *out_length = written;
  return out;
}
