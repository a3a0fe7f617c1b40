// The constant registers and samplers a shader pair's GLSL reads: a small
// preprocessor for the families' #if lines (the pair's defines applied)
// and a search of the lines it keeps. Tests compare them with what a draw
// routine set on the recording device.
#pragma once
#include <cctype>
#include <cstdint>
#include <cstring>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

// Evaluates the expression of an #if line by recursive descent: orr calls andd, andd calls
// compare, compare calls primary, and primary goes back to orr for parentheses. They share the
// cursor `at`, which moves forward through `s`. The macro map is held by reference and must
// outlive the evaluator.
struct GlslExpr {
  const std::map<std::string, std::string>& macros;
  std::string s;
  size_t at = 0;
  int depth = 0;

  void space() {
    while (at < s.size() && std::isspace(static_cast<unsigned char>(s[at]))) at++;
  }
  // Skips spaces, then consumes `op` if the text goes on with it. On a mismatch just the spaces
  // are consumed, so callers can try one operator after another.
  bool take(const char* op) {
    space();
    if (s.compare(at, std::strlen(op), op) == 0) {
      at += std::strlen(op);
      return true;
    }
    return false;
  }
  long primary() {
    space();
    if (take("(")) {
      const long v = orr();
      take(")");
      return v;
    }
    // Negation binds to the next operand alone: !A == B means (!A) == B.
    if (take("!")) return !primary();
    if (at < s.size() && std::isdigit(static_cast<unsigned char>(s[at]))) {
      size_t end = at;
      // Base 0 lets the prefix decide: 0x10 reads as 16 and 010 as 8. `end` becomes the count of
      // characters used.
      const long v = std::stol(s.substr(at), &end, 0);
      at += end;
      return v;
    }
    size_t end = at;
    while (end < s.size() && (std::isalnum(static_cast<unsigned char>(s[end])) || s[end] == '_')) end++;
    const std::string name = s.substr(at, end - at);
    at = end;
    if (name == "defined") {
      const bool paren = take("(");
      space();
      size_t e = at;
      while (e < s.size() && (std::isalnum(static_cast<unsigned char>(s[e])) || s[e] == '_')) e++;
      // The name is looked up but not evaluated, so a macro with an empty body counts as defined
      // although its value is 0.
      const bool d = macros.count(s.substr(at, e - at)) > 0;
      at = e;
      if (paren) take(")");
      return d;
    }
    const auto it = macros.find(name);
    // An unknown name is 0, as in the C preprocessor. The depth limit ends a macro that names
    // itself, which would otherwise recurse without end.
    if (it == macros.end() || depth > 8) return 0;
    GlslExpr inner{macros, it->second, 0, depth + 1};
    return inner.orr();
  }
  long compare() {
    long v = primary();
    for (;;) {
      // The two-character operators are tried before > and <; otherwise "A >= 2" would lose its >
      // and leave "= 2" behind.
      if (take("==")) v = v == primary();
      else if (take("!=")) v = v != primary();
      else if (take(">=")) v = v >= primary();
      else if (take("<=")) v = v <= primary();
      else if (take(">")) v = v > primary();
      else if (take("<")) v = v < primary();
      else return v;
    }
  }
  // The right side is parsed before v is tested. Written as v && compare(), a false left side
  // would skip the parse and leave the cursor in front of unread text. orr keeps the same order.
  long andd() {
    long v = compare();
    while (take("&&")) v = compare() && v;
    return v;
  }
  long orr() {
    long v = andd();
    while (take("||")) v = andd() || v;
    return v;
  }
};

// Names defined without arguments that stand for registers or samplers
// (registers.glsl), replaced by their bodies, a few levels deep.
inline std::string glsl_expand_names(std::string line, const std::map<std::string, std::string>& macros) {
  static const std::regex name("[A-Za-z_][A-Za-z0-9_]*");
  // Repeats because a body may hold further names. A pass without a change ends it early, and the
  // cap stops names that expand to themselves.
  for (int level = 0; level < 4; level++) {
    std::string out;
    bool changed = false;
    // End of the part of `line` already copied to `out`. The line itself is replaced after the
    // search, as the iterator points into it.
    size_t last = 0;
    for (std::sregex_iterator it(line.begin(), line.end(), name), end; it != end; ++it) {
      const auto found = macros.find(it->str());
      const bool reads = found != macros.end() && (found->second.find("vs_c") != std::string::npos ||
                                                   found->second.find("ps_c") != std::string::npos ||
                                                   found->second.find("ps_s") != std::string::npos);
      if (!reads) continue;
      out += line.substr(last, size_t(it->position()) - last) + found->second;
      last = size_t(it->position() + it->length());
      changed = true;
    }
    if (!changed) break;
    line = out + line.substr(last);
  }
  return line;
}

// The lines a source compiles, comments removed, register names expanded.
inline std::vector<std::string> glsl_active_lines(const std::string& source) {
  std::vector<std::string> lines, out;
  std::istringstream in(source);
  std::string line, pending;
  while (std::getline(in, line)) {
    const size_t comment = line.find("//");
    if (comment != std::string::npos) line.erase(comment);
    // Continued lines are joined first, so that a directive is seen with its whole body.
    if (!line.empty() && line.back() == '\\') {
      pending += line.substr(0, line.size() - 1) + " ";
      continue;
    }
    lines.push_back(pending + line);
    pending.clear();
  }
  std::map<std::string, std::string> macros;
  struct Level {
    // `active`: the current branch holds; `taken`: some branch of this #if has held already;
    // `parent`: the code around the #if was kept.
    bool active, taken, parent;
  };
  std::vector<Level> stack;
  // Looking at the innermost level is enough, because `parent` already carries the state of the
  // levels outside it.
  auto on = [&] { return stack.empty() || (stack.back().active && stack.back().parent); };
  for (const std::string& l : lines) {
    std::istringstream words(l);
    std::string head;
    words >> head;
    // Conditionals are followed inside dropped code too, so that each #endif closes its own #if.
    // The source must be balanced: the branches below use the top of the stack unchecked.
    if (head == "#if" || head == "#ifdef" || head == "#ifndef") {
      std::string rest;
      std::getline(words, rest);
      bool v;
      if (head == "#if") v = GlslExpr{macros, rest}.orr() != 0;
      else v = (macros.count(std::regex_replace(rest, std::regex("\\s"), "")) > 0) == (head == "#ifdef");
      stack.push_back({v, v, on()});
    } else if (head == "#elif") {
      std::string rest;
      std::getline(words, rest);
      Level& top = stack.back();
      const bool v = !top.taken && GlslExpr{macros, rest}.orr() != 0;
      top.active = v;
      top.taken = top.taken || v;
    } else if (head == "#else") {
      // For #if 0, #elif 1, #else: the #elif sets `taken`, so the #else stays off.
      stack.back().active = !stack.back().taken;
      stack.back().taken = true;
    } else if (head == "#endif") {
      stack.pop_back();
    } else if (head == "#define") {
      if (!on()) continue;
      std::string name, body;
      words >> name;
      std::getline(words, body);
      // A macro with parameters is stored under a name that includes its parenthesis, which no
      // identifier matches, so its uses stay as written.
      macros[name] = body;
    } else if (on() && head.rfind("#", 0) != 0) {
      // Expanded with the definitions seen up to this line, not with later ones.
      out.push_back(glsl_expand_names(l, macros));
    }
  }
  return out;
}

struct GlslReads {
  std::set<uint32_t> vs, ps, samplers;
  bool bones = false;  // vs_c indexed by a computed register
};

// The register set is chosen by the vs or ps in the name found, not by the source it was found in.
inline GlslReads glsl_reads(const std::string& vs_source, const std::string& ps_source) {
  GlslReads r;
  const std::regex constant("(vs|ps)_c\\[([^\\]]+)\\]"), sampler("ps_s([0-9]+)");
  for (int stage = 0; stage < 2; stage++) {
    for (const std::string& l : glsl_active_lines(stage ? ps_source : vs_source)) {
      // A declaration such as uniform vec4 vs_c[256] would otherwise count as a read of register
      // 256.
      if (l.find("uniform") != std::string::npos) continue;
      for (std::sregex_iterator it(l.begin(), l.end(), constant), end; it != end; ++it) {
        const std::string index = (*it)[2];
        // An index that does not start with a digit has no fixed register number, so just the flag
        // records it.
        if (!std::isdigit(static_cast<unsigned char>(index[0]))) {
          r.bones = true;
          continue;
        }
        ((*it)[1] == "vs" ? r.vs : r.ps).insert(uint32_t(std::stoul(index)));
      }
      for (std::sregex_iterator it(l.begin(), l.end(), sampler), end; it != end; ++it)
        r.samplers.insert(uint32_t(std::stoul((*it)[1])));
    }
  }
  return r;
}
